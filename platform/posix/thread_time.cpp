#include "platform/thread_time.h"

#include <ctime>

namespace zvk::platform {

bool thread_time(std::uint64_t& out) noexcept {
    timespec now{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return false;
    out = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
    return true;
}

}  // namespace zvk::platform
