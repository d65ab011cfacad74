#pragma once
// Path texts as the programs handle them: narrow UTF-8 byte strings of 1 to 32,767 bytes. The
// Windows rules of absolute paths and separators are restated here for this platform.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zvk::platform {

inline constexpr std::size_t max_path_text = 32767;

/// 1 to 32,767 bytes, no LF, CR or NUL.
bool is_valid_path_text(std::string_view text) noexcept;

/// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

/// The absolute, lexically normal form of `text` ("." removed, ".." resolved, one separator
/// between elements); false when the text fails the path rule, the working folder cannot be
/// read, or the result fails the rule.
bool make_absolute_path(std::string_view text, std::string& out);

/// `folder` and `name` joined by the platform separator (none added when `folder` ends in one).
std::string join_path(std::string_view folder, std::string_view name);

/// The path for file access of a path text.
std::filesystem::path to_file_path(std::string_view text);

}  // namespace zvk::platform
