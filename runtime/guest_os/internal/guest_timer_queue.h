#pragma once
// The guest timers behind osSetTimer: one entry per armed timer, fired in deadline order (arming
// order among equal deadlines). The guest's OSTimer record is written as the console OS would
// leave it, so the game can read its interval and value.

#include <cstdint>
#include <limits>
#include <vector>

#include "runtime/guest_os/guest_memory_view.h"

namespace zvk::guest_os {

class ThreadScheduler;

struct GuestTimerEntry {
    std::uint32_t timer = 0;       // guest address of the OSTimer
    std::uint32_t queue = 0;
    std::uint32_t message = 0;
    std::uint64_t deadline = 0;    // guest clock
    std::uint64_t interval = 0;    // 0: one-shot
    std::uint64_t sequence = 0;    // order of arming
};

/// A fired timer whose message the full queue refused.
struct DroppedTimerMessage {
    std::uint32_t timer = 0;
    std::uint32_t queue = 0;
    std::uint32_t message = 0;
};

struct TimerFireResult {
    bool posted = false;                         // some fired timer's message was stored
    std::vector<DroppedTimerMessage> dropped;    // refused by a full queue, in firing order
};

namespace os_timer {
inline constexpr std::uint32_t next = 0, prev = 4, interval = 8, value = 16, queue = 24, message = 28;
inline constexpr std::uint32_t size = 32;
}  // namespace os_timer

class GuestTimerQueue {
public:
    static constexpr std::uint64_t none_due = std::numeric_limits<std::uint64_t>::max();

    /// osSetTimer: writes the OSTimer and queues its first expiry `countdown` (or, when 0,
    /// `interval`) ticks after `now`, replacing any earlier entry of the timer. False for a timer
    /// address that is not 8-aligned or not fully readable, or a deadline past the clock's range.
    bool arm(const guest_os::GuestMemoryView& view, std::uint64_t now, std::uint32_t timer, std::uint64_t countdown,
             std::uint64_t interval, std::uint32_t queue, std::uint32_t message);
    /// Fires every entry due at `now`, periodic ones re-armed on their phase. A timer's message to
    /// a full queue is lost, as on the console, and listed in `result`. False when an OSTimer can
    /// no longer be written or a period would leave the clock's range.
    bool fire_due(const guest_os::GuestMemoryView& view, std::uint64_t now, ThreadScheduler& scheduler,
                  TimerFireResult& result);
    /// Removes every entry of `timer`; the others keep their order.
    void cancel(std::uint32_t timer) noexcept;

    bool empty() const noexcept { return m_entries.empty(); }
    const std::vector<GuestTimerEntry>& entries() const noexcept { return m_entries; }
    /// The earliest deadline, `none_due` when empty.
    std::uint64_t earliest_deadline() const noexcept { return m_earliest; }
    /// Nothing is due at `now`: the one test of the per-call delivery.
    bool due(std::uint64_t now) const noexcept { return m_earliest <= now; }

private:
    void refresh_earliest() noexcept;
    std::size_t first_due() const noexcept;

    std::vector<GuestTimerEntry> m_entries;
    std::uint64_t m_next_sequence = 0;
    std::uint64_t m_earliest = none_due;
};

}  // namespace zvk::guest_os
