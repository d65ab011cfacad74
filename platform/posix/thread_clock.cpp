/*
 * Gives the calling thread's CPU time in nanoseconds, not processor cycles; a failed clock read
 * returns a default-made result.
 */
#include "platform/thread_clock.h"

#include <ctime>

namespace zvk::platform {

ThreadCycles thread_cycle_time() noexcept {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
        return {};
    }
    return {static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec), true};
}

}  // namespace zvk::platform
