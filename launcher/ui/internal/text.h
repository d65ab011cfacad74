// Small text helpers shared by the markup, selector and style-sheet parsers.
#pragma once

#include "launcher/ui/ui.h"

#include <string_view>

namespace Rml::detail {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
/// Letters, digits, '-' and '_': the characters of tag, attribute, class and property names.
inline bool IsNameChar(char c) { return IsAsciiLetter(c) || IsDigit(c) || c == '-' || c == '_'; }

std::string_view Trim(std::string_view text);
/// A whole decimal floating-point number, surrounding white space allowed; false for anything
/// else, an empty text, an infinity or a NaN.
bool ParseNumber(std::string_view text, double& out);
/// Appends the UTF-8 form of a code point; an invalid one (a surrogate or above U+10FFFF)
/// becomes U+FFFD.
void AppendUtf8(String& out, std::uint32_t code_point);
/// Splits on white space, dropping empty pieces.
std::vector<String> SplitWords(std::string_view text);

}  // namespace Rml::detail
