#pragma once
// Sleeping to a steady-clock deadline more precisely than one plain sleep can: short sleeps while
// more than their observed length remains, then a busy-wait to the deadline. With
// ZVK_DIAGNOSTIC_PRESENT_TIMER=1 the thread's high-resolution timer (the renderer's
// HighResolutionTimer: platform/timer.h's absolute sleep, made on the thread's first timed wait)
// wakes it a margin early instead, and the margin follows how late its wake-ups come. The
// timings' microseconds come from `elapsedMicroseconds` (render/core/frame_timer.h).

#include <cstdint>

#include "render/core/frame_timer.h"

namespace Kiln {

/// Steady-clock nanoseconds.
std::int64_t steadyNanoseconds();

/// Returns once the steady clock has reached `deadlineNs` (at once for a deadline passed).
void preciseSleepUntil(std::int64_t deadlineNs);

/// The sleep loop's per-thread statistics of what a short sleep really takes (seconds).
struct SleepStatistics {
    double estimateSeconds = 0.0001;
    double meanSeconds = 0.0001;
    double squaredDeviationSum = 0.0;
    std::uint64_t count = 1;

    /// A sleep that took `observed` seconds; outliers of 2 ms or more are left out.
    void record(double observed);
};

/// The timer path's margin after a wake-up `lateNs` past its wake time: it shrinks by 1 µs per
/// wake-up unless the lateness (plus 150 µs) asks for more, within 0.5 to 2 ms.
std::int64_t adaptSpinMargin(std::int64_t marginNs, std::int64_t lateNs);

}  // namespace Kiln
