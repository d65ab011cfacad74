#pragma once
// The support log named by ZVK_SUPPORT_LOG: short machine-readable tags, one a line, appended by
// parent and child alike, and the support files placed in the same folder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zvk::diagnostics {

inline constexpr std::string_view support_log_variable = "ZVK_SUPPORT_LOG";
/// An append is written only while the log is at most this size, so one writer alone never
/// grows it beyond 65,535 bytes.
inline constexpr std::uint64_t support_log_size_gate = 65374;
inline constexpr std::size_t max_support_tag = 160;
/// Paths are 1 to 32,767 characters; a sibling path must stay below 32,768.
inline constexpr std::size_t support_path_capacity = 32768;

/// 1 to 160 bytes, each from "abcdefghijklmnopqrstuvwxyz0123456789=_-/".
bool is_support_tag(std::string_view tag) noexcept;

/// Appends the tag and a line feed in one write; bad tags and every failure are silent.
void append_support_log(std::string_view tag) noexcept;

/// The support log's folder (up to its last '\' or '/') followed by `file_name`; false without a
/// support log, without a separator, or when the result would reach 32,768 characters.
bool support_log_sibling_path(std::string_view file_name, std::string& out);

/// As above over a given support log path (the variable's value).
bool sibling_path_of(std::string_view support_log, std::string_view file_name, std::string& out);

}  // namespace zvk::diagnostics
