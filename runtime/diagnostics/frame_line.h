#pragma once
// The frame line: the one record of a stack frame in every crash and hang capture,
// "frame=<thread>/<index>/<module>/<stamp>/<image size>/<offset>\n". Async-signal-safe.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/crash_signal_io.h"

namespace zvk::diagnostics {

inline constexpr std::size_t frame_line_capacity = 256;
inline constexpr std::size_t module_name_capacity = 97;  // 96 bytes and the terminator

/// The module field of a file's base name: A-Z lowered, a-z 0-9 - . _ kept, each other UTF-16
/// unit one '_', at most 96 units; "unknown" for an empty name.
void sanitize_module_name(std::string_view file_name, char (&out)[module_name_capacity]) noexcept;

/// Formats one frame line into `out` (NUL-terminated); returns its length without the NUL.
std::size_t format_frame_line(char (&out)[frame_line_capacity], std::uint32_t thread_id, std::uint32_t frame_index,
                              const char* module, std::uint32_t stamp, std::uint32_t image_size,
                              std::uint64_t offset) noexcept;

/// Writes the frame line of a code address inside a loaded image of this process in one write;
/// false, and nothing written, when no loaded image holds the address.
bool write_frame_line(platform::SignalSafeFile file, std::uint32_t thread_id, std::uint32_t frame_index,
                      std::uint64_t address) noexcept;

}  // namespace zvk::diagnostics
