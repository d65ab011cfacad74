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
/// The code point at `i`, moving `i` past it. A byte that starts no valid sequence (truncated,
/// overlong, a surrogate, above U+10FFFF) is U+FFFD and moves one byte.
std::uint32_t DecodeUtf8(std::string_view text, std::size_t& i);
/// Splits on white space, dropping empty pieces.
std::vector<String> SplitWords(std::string_view text);

/// Calls `visit(text, line)` for each ';'-separated piece of a declaration block that is not
/// blank, trimmed, with the line of its first character (counted from `first_line`). Semicolons
/// inside quotes or parentheses do not split.
template <typename Visit>
void ForEachDeclaration(std::string_view block, int first_line, Visit&& visit) {
    std::size_t start = 0;
    int line_at_start = first_line;  // the line of block[start]
    int line = first_line;           // the line of block[i]
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i <= block.size(); ++i) {
        const bool end = i == block.size();
        const char c = end ? ';' : block[i];
        if (!end && quote != 0) {
            if (c == quote) quote = 0;
        } else if (!end && (c == '"' || c == '\'')) {
            quote = c;
        } else if (!end && c == '(') {
            ++depth;
        } else if (!end && c == ')' && depth > 0) {
            --depth;
        } else if (end || (c == ';' && depth == 0)) {
            std::size_t lead = start;
            int piece_line = line_at_start;
            while (lead < i && IsSpace(block[lead])) {
                if (block[lead] == '\n') ++piece_line;
                ++lead;
            }
            const std::string_view piece = Trim(block.substr(lead, i - lead));
            if (!piece.empty()) visit(piece, piece_line);
            start = i + 1;
            line_at_start = line;
            depth = 0;
            quote = 0;
        }
        if (!end && c == '\n') ++line;
    }
}

}  // namespace Rml::detail
