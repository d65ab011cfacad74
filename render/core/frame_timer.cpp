/*
 * Adds timed spans into a running total and stores past totals in a ring that overwrites its
 * oldest value. A start stamp of 0 means not running, so the clock must give nonzero stamps.
 */
#include "render/core/frame_timer.h"

#include <numeric>

#include "platform/timer.h"

namespace Kiln {

namespace {

std::int64_t steadyNow() { return zvk::platform::steady_now_ns(); }

}  // namespace

FrameTimer::FrameTimer(std::uint32_t historyLength, Clock clock)
    : m_history(historyLength, 0.0), m_clock(clock != nullptr ? clock : &steadyNow) {}

void FrameTimer::start() { m_startStamp = m_clock(); }

void FrameTimer::stop() {
    // The integer conversion drops the part below a microsecond first, so 2,500,999 ns adds 2.5
    // ms.
    m_total += static_cast<double>(elapsedMicroseconds(m_startStamp, m_clock())) / 1000.0;
    m_startStamp = 0;
}

void FrameTimer::lap() {
    if (!running()) {
        m_total = 0.0;
        start();
    }
    stop();
    push(m_total);
    m_total = 0.0;
    start();
}

void FrameTimer::push(double value) {
    if (m_history.empty()) {
        return;
    }
    m_history[m_cursor] = value;
    m_cursor = (m_cursor + 1) % static_cast<std::uint32_t>(m_history.size());
}

void FrameTimer::pushTotal() { push(m_total); }

void FrameTimer::clear() { m_total = 0.0; }

double FrameTimer::average() const {
    if (m_history.empty()) {
        return 0.0;
    }
    // Slots not yet filled still count as 0.0: one push of 4.0 into four slots averages 1.0.
    return std::accumulate(m_history.begin(), m_history.end(), 0.0) / static_cast<double>(m_history.size());
}

}  // namespace Kiln
