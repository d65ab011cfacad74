#pragma once
// The crash capture tools: frame lines of code addresses in another process, the capture tool
// zvk-support-capture (a crashed thread's frames, or a hang record of a running game) and the
// crash record writer of the crash module zvk-wer-capture.

#include <cstdint>
#include <string_view>

#include "platform/child_process.h"
#include "platform/error_reporting.h"

namespace zvk::capture {

/// Writes the frame line of `address`, a code address in process `pid`, to `output` with one
/// write; false, and nothing written, when no 64-bit image of the process holds the address.
bool write_frame_line(int output, int pid, std::uint32_t thread_id, std::uint32_t frame_index,
                      std::uint64_t address) noexcept;

/// Writes a NUL-terminated text with one write; the result is not looked at.
void write_text(int output, const char* text) noexcept;

/// Exit codes of the capture tool.
namespace capture_exit {
inline constexpr int complete = 0;
inline constexpr int cannot_open = 2;
inline constexpr int identity = 3;
inline constexpr int cannot_open_target = 4;
inline constexpr int snapshot_failed = 5;
inline constexpr int no_frame = 6;
inline constexpr int usage = 64;
}  // namespace capture_exit

inline constexpr unsigned frames_per_thread = 48;
inline constexpr unsigned hang_thread_limit = 64;
inline constexpr unsigned hang_line_limit = 256;

/// The capture tool: "--crash <pid> <tid> <creation>" or "<pid> <creation>"; output on `output`
/// (the standard output), the exit code returned.
int capture_main(int argc, const char* const* argv, int output = 1) noexcept;

/// Walks thread `tid` of the stopped process `pid` from its registers, frames 1 to 48; true when
/// at least one frame line was written.
bool walk_crash_thread(int pid, int tid, int output) noexcept;

/// The program file of the capture tool beside a module.
inline constexpr std::string_view capture_tool_name = "zvk-support-capture";
inline constexpr std::uint32_t fail_fast_code = 0xC0000409u;
inline constexpr int capture_wait_ms = 3000;
inline constexpr int capture_end_wait_ms = 1000;

/// Writes the crash record into `report` (an open file it takes over, flushes and closes): the
/// head text, the exception, the frame line of its address, then the capture tool's frames of the
/// faulting thread (the tool found beside the module that holds `module_address`, or beside the
/// running program when null) or the diagnostic of why there are none.
void write_crash_record(platform::StreamFile report, int pid, int tid, const platform::EXCEPTION_RECORD64& exception,
                        const char* head_text, const void* module_address) noexcept;

}  // namespace zvk::capture
