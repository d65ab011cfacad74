/*
 * Keeps the armed timers in a host-side list and mirrors their fields into the guest's timer
 * structure. `arm` validates, writes the structure and adds an entry; `fire_due` takes expired
 * entries in deadline order, posts their messages through the scheduler and re-adds the periodic
 * ones. `m_earliest` caches the smallest deadline and has to follow each change of the list.
 */
#include "runtime/guest_os/internal/guest_timer_queue.h"

#include <algorithm>

#include "runtime/guest_os/thread_scheduler.h"

namespace zvk::guest_os {
bool GuestTimerQueue::arm(const guest_os::GuestMemoryView& view, std::uint64_t now, std::uint32_t timer,
                          std::uint64_t countdown, std::uint64_t interval, std::uint32_t queue, std::uint32_t message) {
    // The upper bound leaves 32 bytes from `timer` before the 32-bit address space ends.
    if ((timer & 7u) != 0 || timer > 0xFFFF'FFE0u) return false;
    const std::uint64_t first = countdown != 0 ? countdown : interval;
    // Compares by subtraction because `now + first` could overflow.
    if (first > none_due - now) return false;
    // Reads the whole structure before writing, so one that runs out of RAM is refused with
    // nothing changed.
    for (std::uint32_t offset = 0; offset < os_timer::size; offset += 4) {
        std::uint32_t word = 0;
        if (!guest_os::read_guest_word(view, timer + offset, word)) return false;
    }
    if (!guest_os::write_guest_word(view, timer + os_timer::next, 0) ||
        !guest_os::write_guest_word(view, timer + os_timer::prev, 0) ||
        !guest_os::write_guest_u64(view, timer + os_timer::interval, interval) ||
        !guest_os::write_guest_u64(view, timer + os_timer::value, first) ||
        !guest_os::write_guest_word(view, timer + os_timer::queue, queue) ||
        !guest_os::write_guest_word(view, timer + os_timer::message, message))
        return false;
    // Arming a timer again replaces its entry. This waits until the writes have succeeded, so a
    // refused call keeps the old one.
    cancel(timer);
    m_entries.push_back({timer, queue, message, now + first, interval, m_next_sequence++});
    m_earliest = std::min(m_earliest, now + first);
    return true;
}

bool GuestTimerQueue::fire_due(const guest_os::GuestMemoryView& view, std::uint64_t now, ThreadScheduler& scheduler,
                               TimerFireResult& result) {
    while (!m_entries.empty()) {
        const std::size_t index = first_due();
        const GuestTimerEntry entry = m_entries[index];
        if (entry.deadline > now) break;
        // The entry was copied above because erasing shifts the list. From here a failure return
        // leaves this timer disarmed.
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
        if (!guest_os::write_guest_u64(view, entry.timer + os_timer::value, entry.interval)) {
            refresh_earliest();
            return false;
        }
        if (entry.interval != 0) {
            if (entry.interval > none_due - entry.deadline) {
                refresh_earliest();
                return false;
            }
            // Counts from the old deadline, not from `now`, so late calls cause no drift: deadline
            // 100, interval 50 and `now` 210 fire for 100, 150 and 200, leaving 250.
            m_entries.push_back({entry.timer, entry.queue, entry.message, entry.deadline + entry.interval,
                                 entry.interval, m_next_sequence++});
        }
        if (entry.queue != 0) {
            if (scheduler.post_message(entry.queue, entry.message, false) == 0)
                result.posted = true;
            else
                result.dropped.push_back({entry.timer, entry.queue, entry.message});
        }
        refresh_earliest();
    }
    return true;
}

void GuestTimerQueue::cancel(std::uint32_t timer) noexcept {
    std::erase_if(m_entries, [timer](const GuestTimerEntry& e) { return e.timer == timer; });
    refresh_earliest();
}

// Equal deadlines go by sequence, the order of arming. The list must not be empty, since 0 is
// returned then too.
std::size_t GuestTimerQueue::first_due() const noexcept {
    std::size_t best = 0;
    for (std::size_t i = 1; i < m_entries.size(); ++i) {
        const GuestTimerEntry& e = m_entries[i];
        const GuestTimerEntry& b = m_entries[best];
        if (e.deadline < b.deadline || (e.deadline == b.deadline && e.sequence < b.sequence)) best = i;
    }
    return best;
}

void GuestTimerQueue::refresh_earliest() noexcept {
    m_earliest = none_due;
    for (const GuestTimerEntry& e : m_entries) m_earliest = std::min(m_earliest, e.deadline);
}

}  // namespace zvk::guest_os
