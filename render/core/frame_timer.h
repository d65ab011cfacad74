#pragma once
// An accumulating steady-clock timer with a ring of past values, behind the renderer's timing
// statistics (the renderer's ProfilingTimer). No lock: each timer is used by one thread at a time.

#include <cstdint>
#include <vector>

namespace Kiln {

/// (end - start) / 1000, truncated toward zero: the renderer's one conversion of steady-clock
/// nanoseconds into microseconds.
constexpr std::int64_t elapsedMicroseconds(std::int64_t startNs, std::int64_t endNs) {
    return (endNs - startNs) / 1000;
}

class FrameTimer {
public:
    using Clock = std::int64_t (*)();  // nanoseconds of a steady clock

    /// `historyLength` entries of 0.0; not running.
    explicit FrameTimer(std::uint32_t historyLength, Clock clock = nullptr);

    void start();
    /// Adds the whole microseconds since start to `total` (as milliseconds); only a running timer
    /// is stopped.
    void stop();
    /// Starts the timer when it is not running, then closes the measurement: stops, pushes the
    /// total, clears it and starts again.
    void lap();
    void push(double value);
    void pushTotal();
    /// Clears the total; the history, the cursor and a running measurement stay.
    void clear();
    /// The mean of the history entries.
    double average() const;

    std::uint32_t cursor() const { return m_cursor; }
    std::uint32_t length() const { return static_cast<std::uint32_t>(m_history.size()); }
    double total() const { return m_total; }
    bool running() const { return m_startStamp != 0; }
    const std::vector<double>& history() const { return m_history; }

private:
    std::vector<double> m_history;
    std::uint32_t m_cursor = 0;
    double m_total = 0.0;
    std::int64_t m_startStamp = 0;  // 0 when not running
    Clock m_clock;
};

}  // namespace Kiln
