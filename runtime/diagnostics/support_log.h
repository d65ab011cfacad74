#pragma once
// The support log named by ZVK_SUPPORT_LOG: short machine-readable tags, one a line, appended by
// parent and child alike, and the support files placed in the same folder.

#include <cstddef>
#include <cstdint>
#include <span>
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

/// Remembers the support log's path for appends from a signal handler; call at set-up.
void prepare_signal_safe_support_log() noexcept;
/// As `append_support_log`, async-signal-safe: the prepared path, no allocation. Nothing before
/// the preparation.
void append_support_log_signal_safe(std::string_view tag) noexcept;

/// The support log's folder (up to its last '\' or '/') followed by `file_name`; false without a
/// support log, without a separator, or when the result would reach 32,768 characters.
bool support_log_sibling_path(std::string_view file_name, std::string& out);

/// As above over a given support log path (the variable's value).
bool sibling_path_of(std::string_view support_log, std::string_view file_name, std::string& out);

inline constexpr std::string_view support_wer_variable = "ZVK_SUPPORT_WER";
/// The crash module, beside the game program.
inline constexpr std::string_view crash_module_name = "zvk-wer-capture.so";
inline constexpr std::size_t registration_block_size = 2056;
inline constexpr std::size_t registration_path_units = 1024;

/// Registers the crash module for this process when ZVK_SUPPORT_WER is exactly "1": fills the
/// registration block with the crash record path and records the module and the block's address
/// in the user's settings under "wer/runtime-exception-module/<pid>". Tags the support log with
/// "capture_monitor=wer" or "capture_monitor=wer-unavailable". Keys of processes that no
/// longer exist are removed first: a process that crashed never removed its own.
bool register_wer_capture();
/// Removes this process's registration, if it made one; every orderly end calls it, so the
/// settings hold a key only for the life of its process.
void unregister_wer_capture() noexcept;

/// The registration block: "ZVEW", version 1 (little-endian), the crash record path in UTF-16LE.
/// It stays at one address for the life of the process.
std::span<const std::uint8_t, registration_block_size> registration_block() noexcept;

/// The UTF-16 units of UTF-8 text; false for malformed text.
bool to_utf16(std::string_view text, std::u16string& out);

}  // namespace zvk::diagnostics
