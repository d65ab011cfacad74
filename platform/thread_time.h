#pragma once
// Processor time charged to the calling thread, for host profiling spans.

#include <cstdint>

namespace zvk::platform {

/// Reads the calling thread's processor time in nanoseconds (monotonic per thread); false when
/// the system cannot report it, and `out` is left as it was.
bool thread_time(std::uint64_t& out) noexcept;

/// One reading of the calling thread's processor time, for per-thread and per-fiber cycle profiles.
struct ThreadCycles {
    std::uint64_t cycles = 0;   // monotonic per thread; nanoseconds of processor time here
    bool valid = false;         // false when the system could not be queried
};

inline ThreadCycles thread_cycle_time() noexcept {
    ThreadCycles reading;
    reading.valid = thread_time(reading.cycles);
    return reading;
}

/// Kernel and user time of the calling thread or of the whole process, in 100 ns units, and its
/// processor time in nanoseconds as the cycle count. This system has no thread cycle counter: the
/// thread's processor-time clock stands for one wherever a profile asks for thread cycles.
struct CpuTimes {
    std::uint64_t kernel_100ns = 0;
    std::uint64_t user_100ns = 0;
    std::uint64_t cycles = 0;
    bool valid = false;         // false when the system could not be queried
};

CpuTimes current_thread_times() noexcept;
CpuTimes process_times() noexcept;

}  // namespace zvk::platform
