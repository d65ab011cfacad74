#pragma once
// Sleeping to a steady-clock deadline more precisely than one plain sleep can: short sleeps while
// more than their observed length remains, then a busy-wait to the deadline. With
// ZVK_DIAGNOSTIC_PRESENT_TIMER=1 an absolute high-resolution timer wakes the thread a margin early
// instead, and the margin follows how late its wake-ups come.

#include <cstdint>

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

std::int64_t elapsedMicroseconds(std::int64_t startNs, std::int64_t endNs);

}  // namespace Kiln
