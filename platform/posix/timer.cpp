/*
 * Reads the monotonic clock in nanoseconds and sleeps until absolute times on that same clock, so
 * changes to the wall clock do not move a deadline.
 */
#include "platform/timer.h"

#include <cerrno>
#include <ctime>

namespace zvk::platform {

std::int64_t steady_now_ns() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t performance_counter() noexcept { return steady_now_ns(); }

std::int64_t performance_frequency() noexcept { return 1'000'000'000; }

std::unique_ptr<AbsoluteTimer> AbsoluteTimer::create() noexcept {
    timespec resolution{};
    if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) return nullptr;
    return std::make_unique<AbsoluteTimer>();
}

AbsoluteTimer::~AbsoluteTimer() = default;

bool AbsoluteTimer::wait_until(std::int64_t deadline_ns) noexcept {
    // Already past, and the division below would give a negative nanosecond part, which the sleep
    // rejects.
    if (deadline_ns < 0) return true;
    const timespec deadline{static_cast<time_t>(deadline_ns / 1'000'000'000), static_cast<long>(deadline_ns % 1'000'000'000)};
    for (;;) {
        if (steady_now_ns() >= deadline_ns) return true;
        // With an absolute time, a sleep repeated after a signal does not lengthen the wait.
        const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        if (rc == 0) continue;           // re-read the clock: the deadline decides, not the wake-up
        if (rc != EINTR) return false;
    }
}

}  // namespace zvk::platform
