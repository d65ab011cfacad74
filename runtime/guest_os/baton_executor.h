#pragma once
// Runs participants, each a task on a stack of its own, so that exactly one of them or the owner
// runs at any moment. The owner hands the baton to a participant and waits until it comes back
// (the participant yields or its task ends). Participants are host threads waiting on their own
// condition variable, or fibers of the owner's thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace zvk::guest_os {

inline constexpr std::string_view timing_after_spawn = "timing must be configured before spawn";
inline constexpr std::string_view spin_budget_after_spawn = "spin budget must be configured before spawn";
inline constexpr std::string_view spin_budget_too_large = "spin budget exceeds 100 microseconds";
inline constexpr std::string_view fiber_mode_after_spawn = "fiber mode must be configured before spawn";
inline constexpr std::string_view nested_fiber_transport = "nested or externally owned fiber transport";
inline constexpr std::string_view fiber_owner_moved = "fiber scheduler must stay on its owning stack and thread";
inline constexpr std::string_view fiber_yield_outside = "fiber yield outside guest stack";
inline constexpr std::string_view spawn_after_shutdown = "spawn after executor shutdown";
inline constexpr std::string_view fiber_participant_range = "fiber participant";
inline constexpr std::string_view baton_participant_range = "baton participant";
inline constexpr std::string_view baton_yield_outside = "baton yield outside participant";

inline constexpr std::uint32_t max_spin_budget_us = 100;
/// The system's name of every participant thread (the guest's threads).
inline constexpr const char* guest_thread_name = "zvk-guest";
inline constexpr std::uint32_t fiber_owner_bit = 0x8000'0000u;

/// Thrown inside a participant that receives the baton after shutdown; its start routine
/// discards it once it has unwound the participant's stack.
struct ExecutorShutdown {};

struct SwitchTiming {
    std::uint64_t switches = 0;         // baton receipts measured
    std::uint64_t total_wait_ns = 0;
    std::uint64_t longest_wait_ns = 0;
};

struct CycleSample {
    std::uint64_t cycles = 0;
    std::uint32_t owner = 0;   // host thread id, or fiber participant index | fiber_owner_bit
    bool valid = false;
};

/// The calling thread's processor time and id.
CycleSample sample_thread_cycles() noexcept;
/// The participant running on this thread or fiber; -1 for an owner or a foreign thread.
std::int32_t current_participant_index() noexcept;

class FiberTransport;
struct FiberParticipant;
class BatonExecutor;

/// The statistics records read the guest run's executor through these: the cycles of the guest
/// execution running now (the calling thread's own while the run has no executor yet), and the
/// executor's hand-off timing (zero without one).
CycleSample sample_guest_executor_cycles(const BatonExecutor* executor);
SwitchTiming guest_executor_switch_timing(const BatonExecutor* executor);

class BatonExecutor {
public:
    using Task = std::function<void(BatonExecutor&, std::int32_t)>;

    BatonExecutor();
    ~BatonExecutor();
    BatonExecutor(const BatonExecutor&) = delete;
    BatonExecutor& operator=(const BatonExecutor&) = delete;

    /// Measure hand-off latency and per-fiber cycles; before the first spawn only.
    void configure_timing(bool on);
    /// Receivers spin up to `microseconds` (at most 100) before blocking; before the first spawn.
    void configure_spin_budget(std::uint32_t microseconds);
    /// Participants become fibers of the calling thread, which becomes their owner.
    void configure_fiber_mode(bool on);

    /// Adds a participant that runs `task` from its first baton; returns its index.
    std::int32_t spawn(Task task);
    /// Hands the baton to the participant and waits for it; rethrows what its task threw, else
    /// tells whether its task has ended.
    bool wait_participant(std::int32_t index);
    /// Gives the baton back to the owner from the running participant and waits for it again;
    /// throws `ExecutorShutdown` when the executor was shut down meanwhile.
    void yield();
    /// Finishes every participant (each unfinished one unwinds with `ExecutorShutdown`) and joins
    /// their threads, or shuts the fiber transport down.
    void join_all();

    SwitchTiming switch_timing() const;
    /// Cycles of the running participant (fiber transport) or of the calling thread.
    CycleSample sample_cycles() const;

private:
    friend class FiberTransport;
    friend void participant_fiber_main(void* parameter);

    struct BatonParticipant {
        std::thread thread;
        std::unique_ptr<std::condition_variable> wake;   // keeps its address when the table grows
        bool done = false;
        std::exception_ptr exception;
    };

    void hand_baton(std::int32_t index);
    /// Returns the shutdown flag read once the baton has arrived.
    bool wait_for_baton(std::int32_t index);
    void run_participant(std::int32_t index, Task& task);
    std::condition_variable& condition_of(std::int32_t index);
    // Both with the mutex held; nothing when timing is off.
    void stamp_hand_off();
    void record_switch();
    void stamp_hand_off_locking();
    void record_switch_locking();
    void join_threads();

    std::unique_ptr<FiberTransport> m_fiber_transport;
    bool m_timing = false;
    SwitchTiming m_switch_timing;
    std::int64_t m_hand_off_stamp = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_owner_condition;
    std::atomic<std::int32_t> m_current{-1};
    std::uint32_t m_spin_budget_us = 0;
    bool m_shutdown = false;
    std::vector<BatonParticipant> m_participants;
};

}  // namespace zvk::guest_os
