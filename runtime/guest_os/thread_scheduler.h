#pragma once
// The guest thread scheduler of the native OS mode: one record per guest thread, the highest
// priority ready thread runs (lowest index among equals), and blocking message receive and send
// park the running thread on the guest queue. The guest threads are participants of the
// scheduler's own baton executor, so exactly one of them runs at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "runtime/guest_os/baton_executor.h"
#include "runtime/guest_os/guest_memory_view.h"

namespace zvk::guest_os {

namespace thread_state {
inline constexpr std::uint32_t none = 0;       // created, or taken out of scheduling
inline constexpr std::uint32_t ready = 1;
inline constexpr std::uint32_t waiting = 2;    // parked on a queue
inline constexpr std::uint32_t finished = 3;
}  // namespace thread_state

namespace wait_kind {
inline constexpr std::uint32_t receive = 0;    // the queue was empty
inline constexpr std::uint32_t send = 1;       // the queue was full
}  // namespace wait_kind

/// Results of `ThreadScheduler::run_guest_threads`.
namespace run_result {
inline constexpr std::int32_t none_ready = 1;
inline constexpr std::int32_t all_finished = 2;
inline constexpr std::int32_t step_limit = 3;
inline constexpr std::int32_t stop_requested = 4;
}  // namespace run_result

struct GuestThreadRecord {
    std::uint32_t priority = 0;
    std::uint32_t state = thread_state::none;
    std::uint32_t waited_queue = 0;
    std::uint32_t wait_kind = wait_kind::receive;   // keeps its last value after the wait
};

struct GuestThreadInfo {
    std::uint32_t priority = 0;
    std::uint32_t state = 0;
    std::uint32_t waited_queue = 0;
    friend bool operator==(const GuestThreadInfo&, const GuestThreadInfo&) = default;
};

class ThreadScheduler {
public:
    using Entry = std::function<void(ThreadScheduler&, std::int32_t)>;
    using Observer = std::function<void(std::int32_t index, bool entering)>;

    explicit ThreadScheduler(const guest_os::GuestMemoryView& view);
    /// Finishes every guest thread before the tables they use go away.
    ~ThreadScheduler();
    ThreadScheduler(const ThreadScheduler&) = delete;
    ThreadScheduler& operator=(const ThreadScheduler&) = delete;

    /// A thread in state none whose body is `entry`; it runs once started and chosen.
    std::int32_t create_thread(std::uint32_t priority, Entry entry);
    void start_thread(std::int32_t index);
    bool set_priority(std::int32_t index, std::uint32_t priority);
    std::optional<std::uint32_t> get_priority(std::int32_t index) const;
    std::optional<GuestThreadInfo> thread_info(std::int32_t index) const;
    std::int32_t current_thread() const noexcept { return m_current; }
    std::uint64_t steps() const noexcept { return m_steps; }
    /// Threads parked on a queue, which only a message or the end of the process releases.
    std::size_t parked_threads() const noexcept { return m_waiting.size(); }

    /// Runs threads until none is ready, all finished, `max_steps` runs, or a stop request.
    std::int32_t run_guest_threads(std::uint64_t max_steps);
    void yield_current();
    /// The run loop returns `run_result::stop_requested` after the current run.
    void stop_current();
    /// Takes the current thread out of scheduling for good.
    void pause_current();

    /// Blocking receive; 0 when a message was taken, the queue's -1 when no thread can block.
    std::int32_t receive(std::uint32_t queue, std::uint32_t destination);
    /// Blocking send or jam; 0 when stored, the queue's -1 when no thread can block.
    std::int32_t send(std::uint32_t queue, std::uint32_t message, bool jam);
    /// Non-blocking send that readies a receiver without switching threads.
    std::int32_t post_message(std::uint32_t queue, std::uint32_t message, bool jam);
    /// A message left `queue` another way: ready one sender and give way to it if it outranks.
    void notify_space(std::uint32_t queue);
    /// Readies the best thread waiting on (queue, kind): highest priority, first parked among equals.
    std::optional<std::int32_t> wake_waiter(std::uint32_t queue, std::uint32_t kind);
    bool init_queue(std::uint32_t queue, std::uint32_t message_array, std::int32_t count);

    /// Installs the observer of every thread run; only before the first run.
    bool set_transport_callback(Observer observer);

private:
    bool valid(std::int32_t index) const noexcept {
        return index >= 0 && static_cast<std::size_t>(index) < m_threads.size();
    }
    GuestThreadRecord& record(std::int32_t index) { return m_threads[static_cast<std::size_t>(index)]; }
    const GuestThreadRecord& record(std::int32_t index) const { return m_threads[static_cast<std::size_t>(index)]; }
    std::optional<std::int32_t> choose_next() const;
    void park_current(std::uint32_t queue, std::uint32_t kind);
    void yield_if_outranked(std::optional<std::int32_t> woken);

    guest_os::GuestMemoryView m_view;
    BatonExecutor m_executor;
    std::vector<GuestThreadRecord> m_threads;
    std::vector<std::int32_t> m_waiting;   // parked threads in the order they parked
    std::int32_t m_current = -1;
    std::uint64_t m_steps = 0;
    bool m_stop_requested = false;
    Observer m_observer;
};

}  // namespace zvk::guest_os
