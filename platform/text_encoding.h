#pragma once
// Conversions between UTF-8 and UTF-16, as the system's text interfaces (the clipboard, the input
// method, character messages) speak UTF-16 where our text is UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace zvk::platform {

/// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms, nothing past U+10FFFF).
bool valid_utf8(std::string_view text) noexcept;
/// UTF-16 of UTF-8 text; each ill-formed byte sequence becomes U+FFFD.
std::u16string utf16_of_utf8(std::string_view text);
/// UTF-8 of UTF-16 text; each unpaired surrogate becomes U+FFFD.
std::string utf8_of_utf16(std::u16string_view text);
/// The code points of UTF-8 text (an ill-formed sequence counts as one).
std::size_t code_point_count(std::string_view text) noexcept;

}  // namespace zvk::platform
