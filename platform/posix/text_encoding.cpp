/*
 * Converts between UTF-8 and UTF-16, checks UTF-8 and counts code points. The three functions that
 * read UTF-8 share decode_utf8 and step by the length it reports, which is at least 1, so they end
 * on any input. Ill-formed input is replaced by U+FFFD in conversions, while valid_utf8 refuses
 * it.
 */
#include "platform/text_encoding.h"

namespace zvk::platform {

namespace {

constexpr char32_t replacement = 0xFFFD;

// The code point at `at` and the bytes it takes; an ill-formed sequence gives U+FFFD over the
// longest prefix that could have begun a well-formed one (at least one byte).
char32_t decode_utf8(std::string_view text, std::size_t at, std::size_t& length) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    length = 1;
    if (lead < 0x80) return lead;
    std::size_t count = 0;
    char32_t value = 0;
    // Bounds for the next byte. Some leads narrow them for the second byte only, to shut out
    // overlong forms, surrogates and values above U+10FFFF: after 0xE0, 0x80 is refused because
    // the value would fit in two bytes.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return replacement;
    }
    for (std::size_t i = 1; i <= count; ++i) {
        if (at + i >= text.size()) return replacement;
        const unsigned char next = byte(at + i);
        // length covers only the bytes accepted so far, so the offending one is decoded afresh: E2
        // 82 41 gives one U+FFFD over two bytes and then the letter A.
        if (next < low || next > high) return replacement;
        low = 0x80;
        high = 0xBF;
        // E2 82 AC starts with 2, then becomes 0x82 and finally 0x20AC.
        value = value << 6 | (next & 0x3F);
        length = i + 1;
    }
    return value;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

bool valid_utf8(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const char32_t c = decode_utf8(text, at, length);
        // A literal U+FFFD is three bytes; a replaced sequence is shorter or ill-formed.
        if (c == replacement && !(length == 3 && text.substr(at, 3) == "\xEF\xBF\xBD")) return false;
        at += length;
    }
    return true;
}

std::u16string utf16_of_utf8(std::string_view text) {
    std::u16string out;
    // Enough for any input: no sequence gives more UTF-16 units than it has bytes.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const char32_t c = decode_utf8(text, at, length);
        at += length;
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits give 0xD83D, its lower ten
            // 0xDE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::string utf8_of_utf16(std::u16string_view text) {
    std::string out;
    // A single unit needs at most three bytes, and a surrogate pair four for its two units.
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form.
            append_utf8(out, replacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

// Each replaced sequence counts as one, matching what utf16_of_utf8 would emit.
std::size_t code_point_count(std::string_view text) noexcept {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        std::size_t length = 0;
        decode_utf8(text, at, length);
        at += length;
    }
    return count;
}

}  // namespace zvk::platform
