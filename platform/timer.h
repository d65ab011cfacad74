#pragma once
// The host's steady clock and a high-resolution wait until an absolute point of it, so that waits
// shorter than a millisecond keep their precision and a late wake-up never adds up.

#include <cstdint>
#include <memory>

namespace zvk::platform {

/// Nanoseconds of the host's monotonic clock.
std::int64_t steady_now_ns() noexcept;

/// The host's performance counter and its ticks per second; 0 when the frequency cannot be read.
/// Here the counter is the steady clock in nanoseconds.
std::int64_t performance_counter() noexcept;
std::int64_t performance_frequency() noexcept;

class AbsoluteTimer {
public:
    /// Null when the host has no high-resolution timer.
    static std::unique_ptr<AbsoluteTimer> create() noexcept;
    AbsoluteTimer() = default;
    ~AbsoluteTimer();
    AbsoluteTimer(const AbsoluteTimer&) = delete;
    AbsoluteTimer& operator=(const AbsoluteTimer&) = delete;

    /// Blocks until `steady_now_ns()` reaches `deadline_ns`; true at once when it already has,
    /// false when the wait failed.
    bool wait_until(std::int64_t deadline_ns) noexcept;
};

}  // namespace zvk::platform
