#pragma once
// The processor time charged to the calling thread, for per-thread and per-fiber cycle profiles.

#include <cstdint>

namespace zvk::platform {

/// One reading of the calling thread's processor time.
struct ThreadCycles {
    std::uint64_t cycles = 0;   // monotonic per thread; nanoseconds of processor time here
    bool valid = false;         // false when the system could not be queried
};

/// The calling thread's processor time.
ThreadCycles thread_cycle_time() noexcept;

}  // namespace zvk::platform
