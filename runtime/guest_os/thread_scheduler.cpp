/*
 * Runs guest threads one at a time by passing a baton between the run loop and the thread it has
 * chosen. A thread gives the baton back by yielding or ending, and the loop chooses again from the
 * states in the records. A blocked send or receive parks its thread, and the matching operation
 * later makes it ready to try again. The records, the waiting list and the current index have no
 * lock; they rely on only the baton holder touching them.
 */
#include "runtime/guest_os/thread_scheduler.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace zvk::guest_os {

ThreadScheduler::ThreadScheduler(const guest_os::GuestMemoryView& view) : m_view(view) {}

ThreadScheduler::~ThreadScheduler() {
    try {
        // The executor is declared before the thread tables and so is destroyed after them.
        // Joining here, in the body, lets the guest threads end while those tables still exist.
        m_executor.join_all();
    } catch (...) {
        std::terminate();
    }
}

std::int32_t ThreadScheduler::create_thread(std::uint32_t priority, Entry entry) {
    const auto index = static_cast<std::int32_t>(m_threads.size());
    // A thread's index doubles as its executor participant index, so a record and a participant
    // must be added together and in the same order. Growing the vector can move the records, so no
    // reference to one may be used after a yield.
    m_threads.push_back({priority, thread_state::none, 0, wait_kind::receive});
    try {
        m_executor.spawn([this, entry = std::move(entry)](BatonExecutor&, std::int32_t participant) {
            entry(*this, participant);
        });
    } catch (...) {
        m_threads.pop_back();   // record index and participant index stay the same
        throw;
    }
    return index;
}

void ThreadScheduler::start_thread(std::int32_t index) {
    // Only state none can become ready. A call for a waiting thread would otherwise run it while
    // it is still in the waiting list.
    if (valid(index) && record(index).state == thread_state::none) {
        record(index).state = thread_state::ready;
    }
}

bool ThreadScheduler::set_priority(std::int32_t index, std::uint32_t priority) {
    if (!valid(index)) {
        return false;
    }
    // This does not switch threads. The new value counts at the next choice or wake-up.
    record(index).priority = priority;
    return true;
}

std::optional<std::uint32_t> ThreadScheduler::get_priority(std::int32_t index) const {
    if (!valid(index)) {
        return std::nullopt;
    }
    return record(index).priority;
}

std::optional<GuestThreadInfo> ThreadScheduler::thread_info(std::int32_t index) const {
    if (!valid(index)) {
        return std::nullopt;
    }
    const GuestThreadRecord& thread = record(index);
    return GuestThreadInfo{thread.priority, thread.state, thread.waited_queue};
}

std::optional<std::int32_t> ThreadScheduler::choose_next() const {
    std::optional<std::int32_t> best;
    for (std::size_t i = 0; i < m_threads.size(); ++i) {
        if (m_threads[i].state == thread_state::ready &&
            (!best || m_threads[i].priority > record(*best).priority)) {
            best = static_cast<std::int32_t>(i);
        }
    }
    return best;
}

std::int32_t ThreadScheduler::run_guest_threads(std::uint64_t max_steps) {
    std::uint64_t runs = 0;
    for (;;) {
        const std::optional<std::int32_t> next = choose_next();
        if (!next) {
            break;
        }
        // Tested after the choice, so a spent budget is reported only if a thread is still ready.
        // With max_steps 0 and a ready thread, the result is step_limit and nothing runs.
        if (runs >= max_steps) {
            return run_result::step_limit;
        }
        m_current = *next;
        if (m_observer) {
            m_observer(*next, true);
        }
        const bool done = m_executor.wait_participant(*next);
        if (m_observer) {
            m_observer(*next, false);
        }
        ++m_steps;
        // Reading and clearing the request together makes it end one call of the loop only; the
        // next call goes on normally.
        const bool stop = std::exchange(m_stop_requested, false);
        m_current = -1;
        if (done) {
            record(*next).state = thread_state::finished;
            record(*next).waited_queue = 0;
        }
        ++runs;
        if (stop) {
            return run_result::stop_requested;
        }
    }
    // With no threads at all this is true, so an empty scheduler reports all_finished.
    const bool all_finished = std::all_of(m_threads.begin(), m_threads.end(), [](const GuestThreadRecord& thread) {
        return thread.state == thread_state::finished;
    });
    return all_finished ? run_result::all_finished : run_result::none_ready;
}

// The thread stays ready and can be chosen again at once. If threads 0 and 1 have equal priority,
// a yield by 0 runs 0 again.
void ThreadScheduler::yield_current() {
    if (valid(m_current)) {
        m_executor.yield();
    }
}

void ThreadScheduler::stop_current() {
    if (valid(m_current)) {
        m_stop_requested = true;
        m_executor.yield();
    }
}

void ThreadScheduler::pause_current() {
    // Started again later, the thread passes here once more and parks itself again.
    while (valid(m_current)) {
        record(m_current).state = thread_state::none;
        record(m_current).waited_queue = 0;
        m_executor.yield();
    }
}

// The caller must have checked that a thread is current. State and list entry are set before the
// yield, because the run loop chooses again as soon as it has the baton.
void ThreadScheduler::park_current(std::uint32_t queue, std::uint32_t kind) {
    GuestThreadRecord& thread = record(m_current);
    thread.state = thread_state::waiting;
    thread.waited_queue = queue;
    thread.wait_kind = kind;
    m_waiting.push_back(m_current);
    m_executor.yield();
}

void ThreadScheduler::yield_if_outranked(std::optional<std::int32_t> woken) {
    // The woken thread is already ready; equal priority does not interrupt the current one.
    if (woken && valid(m_current) && record(*woken).priority > record(m_current).priority) {
        m_executor.yield();
    }
}

std::int32_t ThreadScheduler::receive(std::uint32_t queue, std::uint32_t destination) {
    std::int32_t result = guest_os::receive_mesg(m_view, queue, destination);
    // Being woken does not reserve the message. Another thread may take it before this one runs,
    // so the receive is tried again and the thread parks again if the queue is empty.
    while (result != 0) {
        if (!valid(m_current)) {
            return result;
        }
        park_current(queue, wait_kind::receive);
        result = guest_os::receive_mesg(m_view, queue, destination);
    }
    // Taking a message has freed a slot, so one parked sender may now retry.
    yield_if_outranked(wake_waiter(queue, wait_kind::send));
    return 0;
}

std::int32_t ThreadScheduler::send(std::uint32_t queue, std::uint32_t message, bool jam) {
    std::int32_t result = guest_os::send_mesg(m_view, queue, message, jam);
    while (result != 0) {
        if (!valid(m_current)) {
            return result;
        }
        park_current(queue, wait_kind::send);
        result = guest_os::send_mesg(m_view, queue, message, jam);
    }
    yield_if_outranked(wake_waiter(queue, wait_kind::receive));
    return 0;
}

std::int32_t ThreadScheduler::post_message(std::uint32_t queue, std::uint32_t message, bool jam) {
    const std::int32_t result = guest_os::send_mesg(m_view, queue, message, jam);
    if (result != 0) {
        return result;
    }
    // The woken index is dropped on purpose: the receiver becomes ready, but the caller keeps
    // running and the next choice decides.
    wake_waiter(queue, wait_kind::receive);
    return 0;
}

void ThreadScheduler::notify_space(std::uint32_t queue) { yield_if_outranked(wake_waiter(queue, wait_kind::send)); }

std::optional<std::int32_t> ThreadScheduler::wake_waiter(std::uint32_t queue, std::uint32_t kind) {
    std::optional<std::size_t> kept;
    for (std::size_t i = 0; i < m_waiting.size(); ++i) {
        const std::int32_t index = m_waiting[i];
        if (!valid(index)) {
            continue;
        }
        const GuestThreadRecord& thread = record(index);
        if (thread.state != thread_state::waiting || thread.waited_queue != queue || thread.wait_kind != kind) {
            continue;
        }
        // The list is in parking order, so the strict comparison favours the earliest among
        // equals: parked priorities 10, 30, 30 wake the second. The kept value is a position in
        // the list, not a thread index, as the erase needs.
        if (!kept || thread.priority > record(m_waiting[*kept]).priority) {
            kept = i;
        }
    }
    if (!kept) {
        return std::nullopt;
    }
    const std::int32_t woken = m_waiting[*kept];
    m_waiting.erase(m_waiting.begin() + static_cast<std::ptrdiff_t>(*kept));
    record(woken).state = thread_state::ready;
    record(woken).waited_queue = 0;
    return woken;
}

bool ThreadScheduler::init_queue(std::uint32_t queue, std::uint32_t message_array, std::int32_t count) {
    return guest_os::init_mesg_queue(m_view, queue, message_array, count);
}

bool ThreadScheduler::set_transport_callback(Observer observer) {
    if (valid(m_current) || m_steps != 0) {
        return false;   // the given callable dies here; the installed one stays
    }
    m_observer = std::move(observer);
    return true;
}

}  // namespace zvk::guest_os
