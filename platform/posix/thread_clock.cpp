#include "platform/thread_clock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace zvk::platform {

ThreadCycles thread_cycle_time() noexcept {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
        return {};
    }
    return {static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec), true};
}

std::uint32_t current_thread_id() noexcept { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

}  // namespace zvk::platform
