/*
 * Holds a thread until a steady-clock deadline. The default path sleeps in short steps while the
 * time left exceeds a learned estimate of one step, and the optional timer path wakes early by a
 * learned margin; both finish with a busy-wait. The estimate, the margin and the timer are kept
 * per thread, so threads do not influence each other.
 */
#include "render/app/frame_pacing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/timer.h"

namespace Kiln {

namespace {

constexpr std::int64_t shortSleepNs = 100000;

bool presentTimerSwitch() {
    // The variable is read once, on the first call, so later changes to it have no effect.
    static const bool on = [] {
        const char* value = std::getenv("ZVK_DIAGNOSTIC_PRESENT_TIMER");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return on;
}

void spinUntil(std::int64_t deadlineNs) {
    while (steadyNanoseconds() < deadlineNs) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

// The thread's high-resolution timer, made on its first timed wait and kept for later ones; a
// timer that cannot be made is tried again at the next wait.
bool timerWaitUntil(std::int64_t deadlineNs) {
    thread_local std::unique_ptr<zvk::platform::AbsoluteTimer> timer;
    thread_local std::int64_t spinMarginNs = 750000;
    const std::int64_t now = steadyNanoseconds();
    if (now >= deadlineNs) return true;
    const std::int64_t wakeAt = deadlineNs - spinMarginNs;
    if (now < wakeAt) {
        if (timer == nullptr) timer = zvk::platform::AbsoluteTimer::create();
        // On false the caller falls back to the short sleeps.
        if (timer == nullptr || !timer->wait_until(wakeAt)) return false;
        spinMarginNs = adaptSpinMargin(spinMarginNs, steadyNanoseconds() - wakeAt);
    }
    spinUntil(deadlineNs);
    return true;
}

}  // namespace

// The clock the platform's absolute timer waits on.
std::int64_t steadyNanoseconds() { return zvk::platform::steady_now_ns(); }

// The count starts at 1, so the first recorded sleep divides by 2 for the mean and by 1 for the
// variance, not by zero. A first sleep of 0.3 ms moves the mean to 0.2 ms and the estimate to
// about 0.48 ms.
void SleepStatistics::record(double observed) {
    if (observed >= 0.002) return;
    count += 1;
    const double delta = observed - meanSeconds;
    meanSeconds += delta / static_cast<double>(count);
    squaredDeviationSum += delta * (observed - meanSeconds);
    const double deviation = std::sqrt(squaredDeviationSum / static_cast<double>(count - 1));
    estimateSeconds = meanSeconds + 2.0 * deviation;
}

std::int64_t adaptSpinMargin(std::int64_t marginNs, std::int64_t lateNs) {
    // With a margin of 750000, a wake-up 50000 late gives 749000, while one 900000 late gives
    // 1050000.
    const std::int64_t late = lateNs + 150000;
    return std::clamp<std::int64_t>(std::max(marginNs - 1000, late), 500000, 2000000);
}

void preciseSleepUntil(std::int64_t deadlineNs) {
    if (presentTimerSwitch() && timerWaitUntil(deadlineNs)) return;
    thread_local SleepStatistics statistics;
    const std::int64_t remaining = deadlineNs - steadyNanoseconds();
    if (remaining < 0) return;
    double seconds = static_cast<double>(remaining) / 1e9;
    while (seconds > statistics.estimateSeconds) {
        const std::int64_t start = steadyNanoseconds();
        std::this_thread::sleep_for(std::chrono::nanoseconds(shortSleepNs));
        const double observed = static_cast<double>(steadyNanoseconds() - start) / 1e9;
        seconds -= observed;
        statistics.record(observed);
    }
    spinUntil(deadlineNs);
}

}  // namespace Kiln
