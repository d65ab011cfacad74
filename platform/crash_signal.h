#pragma once
// Crash-time services of the process: what a crash writer needs from inside a fatal-signal
// handler. Everything here except the set-up calls is async-signal-safe: no allocation, no locks.

#include <cstddef>
#include <cstdint>

#include "platform/fault_handler.h"

namespace zvk::platform {

/// Calendar time in UTC.
struct UtcTime {
    std::uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
UtcTime utc_now() noexcept;

/// Copies `length` bytes at `address` of this process; false (and nothing read) when any of them
/// cannot be read. Never faults.
bool read_own_memory(std::uint64_t address, void* out, std::size_t length) noexcept;

/// A loaded executable image of this process.
struct LoadedImage {
    std::uint64_t base = 0;       // lowest mapped address of the image
    std::uint64_t size = 0;       // span of its loaded segments
    std::uint64_t code_base = 0;  // lowest address of its executable segments
    std::uint64_t code_size = 0;  // their span (0 without one)
    std::uint64_t unwind_table = 0;  // address of its unwind table's search index, 0 without one
    std::uint32_t build_stamp = 0;  // the first four bytes of its build id, 0 without one
    char file_name[256] = {};     // base name of its file, NUL-terminated (cut at 255 bytes)
};

/// Records the images loaded now. Not signal-safe: call at set-up and after loading libraries.
void refresh_loaded_images() noexcept;
/// The recorded image that holds `address`.
bool find_loaded_image(std::uint64_t address, LoadedImage& out) noexcept;

/// The crash code of a fatal signal in the exception-code form the crash records carry
/// (access violation 0xC0000005, illegal instruction 0xC000001D, ...).
std::uint32_t crash_code_of(int signal_number, const void* native_info) noexcept;

using FatalSignalHandler = void (*)(FaultContext& context) noexcept;
/// Runs `handler` for the fatal signals that the fault dispatcher does not take (SIGILL,
/// SIGFPE), then hands the signal to the disposition found at installation.
bool set_fatal_signal_handler(FatalSignalHandler handler) noexcept;

}  // namespace zvk::platform
