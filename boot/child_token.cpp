/*
 * Writes a token and a handle number as hexadecimal text, and checks such a pair of texts against
 * inherited memory. The check decodes the token, then the marker, and reads the memory only once
 * both have parsed, so malformed text fails before the platform call.
 */
#include "boot/child_token.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/shared_memory.h"

namespace zvk::boot {
namespace {

int lower_hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string format_token_hex(const ChildToken& token) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : token) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string format_marker(std::uint64_t handle) {
    // A 64-bit value takes at most 16 digits and the terminator, so the text is never cut short.
    char text[19];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(handle));
    return text;
}

bool verify_child_token(const char* token, const char* marker) {
    if (token == nullptr || marker == nullptr || std::strlen(token) != 32) return false;
    ChildToken expected{};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const int high = lower_hex_value(token[2 * i]);
        const int low = lower_hex_value(token[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // The pair "a7" gives 10 << 4 | 7 = 167, the reverse of format_token_hex.
        expected[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (*marker == '\0') return false;
    char* end = nullptr;
    // strtoull reports overflow through errno but never clears it, so a stale error would reject a
    // good marker.
    errno = 0;
    const unsigned long long handle = std::strtoull(marker, &end, 16);
    if (errno != 0 || end == nullptr || *end != '\0' || handle == 0) return false;
    ChildToken inherited{};
    if (!platform::read_inherited_memory(handle, inherited)) return false;
    return inherited == expected;
}

}  // namespace zvk::boot
