/*
 * Runs guest tasks one at a time by passing a baton between an owner and its participants, which
 * are threads waiting on condition variables or, in fiber mode, fibers on the owner's thread.
 * m_current holds the index whose turn it is, or -1 for the owner. The owner gives a turn through
 * wait_participant; a yield or the end of the task gives it back, and a task's exception is stored
 * and rethrown on the owner's side. Shutdown sets a flag and resumes unfinished participants,
 * whose yield then throws ExecutorShutdown. Mode, timing and spin budget must be set before the
 * first spawn.
 */
#include "runtime/guest_os/baton_executor.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "platform/fault_handler.h"
#include "platform/fiber.h"
#include "platform/thread_name.h"
#include "platform/thread_time.h"
#include "runtime/guest_os/execution_local_context.h"

namespace zvk::guest_os {

namespace {

// A participant thread sets this once and keeps it. Fibers share the owner's thread, so in fiber
// mode it is rewritten at each switch, and -1 means that no participant is running here.
thread_local std::int32_t t_participant_index = -1;

std::int64_t steady_now_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void cpu_pause() noexcept { __builtin_ia32_pause(); }

[[noreturn]] void throw_logic(std::string_view text) { throw std::logic_error(std::string(text)); }

}  // namespace

CycleSample sample_thread_cycles() noexcept {
    // A thread's id never changes while it lives: the system is asked once, not at every sample
    // (the profiles sample twice a call).
    thread_local const std::uint32_t id = platform::current_thread_id();
    const platform::ThreadCycles now = platform::thread_cycle_time();
    return {now.cycles, id, now.valid};
}

std::int32_t current_participant_index() noexcept { return t_participant_index; }

// Fiber-side state of a participant; its done flag lives in the executor's entry with the same
// index. The fiber gets this object's raw address, so the object is held by pointer and stays in
// place when the vector grows.
struct FiberParticipant {
    BatonExecutor* executor = nullptr;
    std::int32_t index = 0;
    BatonExecutor::Task task;
    platform::Fiber fiber = nullptr;
    std::exception_ptr exception;
    // The thread's cycle count when the current turn began. All fibers use up the same thread
    // counter, so only the difference from this stamp belongs to the participant.
    std::uint64_t cycle_stamp = 0;
    std::uint64_t accumulated_cycles = 0;
    // Once false it stays false, because a failed reading leaves a gap that the total cannot make
    // up.
    bool cycles_valid = true;
    ExecutionLocalContext context;
};

void participant_fiber_main(void* parameter);

// The fiber half of BatonExecutor, bound to the thread that creates it. It keeps its own list of
// participants next to the executor's and works on the executor's mutex, m_current and shutdown
// flag.
class FiberTransport {
public:
    FiberTransport(BatonExecutor& executor, platform::Fiber owner_fiber)
        : m_executor(executor), m_owner_thread(std::this_thread::get_id()), m_owner_fiber(owner_fiber) {}

    bool on_owner_thread() const noexcept { return std::this_thread::get_id() == m_owner_thread; }

    // The caller must be the owner fiber itself, not just its thread: a participant that calls
    // spawn or resume runs on another fiber and is refused here.
    void check_owner() const {
        if (!on_owner_thread() || !platform::is_thread_a_fiber() || platform::current_fiber() != m_owner_fiber) {
            throw_logic(fiber_owner_moved);
        }
    }

    std::int32_t spawn(BatonExecutor::Task task) {
        check_owner();
        std::lock_guard lock(m_executor.m_mutex);
        if (m_executor.m_shutdown) {
            throw_logic(spawn_after_shutdown);
        }
        auto participant = std::make_unique<FiberParticipant>();
        participant->executor = &m_executor;
        participant->index = static_cast<std::int32_t>(m_executor.m_participants.size());
        participant->task = std::move(task);
        FiberParticipant* raw = participant.get();
        // Both lists grow together so that one index serves both, and a failed fiber creation
        // removes both entries again.
        m_executor.m_participants.emplace_back();
        m_participants.push_back(std::move(participant));
        int error = 0;
        raw->fiber = platform::create_fiber(0, &participant_fiber_main, raw, error);
        if (raw->fiber == nullptr) {
            m_participants.pop_back();
            m_executor.m_participants.pop_back();
            throw std::system_error(error, std::system_category(), "CreateFiberEx");
        }
        return raw->index;
    }

    bool resume(std::int32_t index) {
        check_owner();
        if (index < 0 || static_cast<std::size_t>(index) >= m_participants.size()) {
            throw std::out_of_range(std::string(fiber_participant_range));
        }
        return run(*m_participants[static_cast<std::size_t>(index)]);
    }

    void shutdown() {
        check_owner();
        {
            std::lock_guard lock(m_executor.m_mutex);
            // Set before the participants are resumed, since each one looks at the flag when its
            // switch returns.
            m_executor.m_shutdown = true;
        }
        for (auto& participant : m_participants) {
            if (!done(*participant)) {
                check_owner();
                run(*participant);   // its yield throws ExecutorShutdown and it ends
            } else if (participant->exception) {
                std::rethrow_exception(std::exchange(participant->exception, nullptr));
            }
            if (!done(*participant)) {
                std::abort();   // a participant that swallowed the shutdown cannot be freed
            }
            // The owner fiber does the deletion after the participant has left, because deleting
            // the running fiber would end the whole thread.
            platform::delete_fiber(std::exchange(participant->fiber, nullptr));
        }
        m_participants.clear();
        set_current_execution_context(nullptr);
        // Turning the thread back into a plain one lets a later executor on it pass the
        // nested-fiber check of configure_fiber_mode.
        if (!platform::convert_fiber_to_thread()) {
            std::abort();
        }
        m_owner_fiber = nullptr;
    }

    void yield() {
        const std::int32_t index = t_participant_index;
        if (!on_owner_thread() || index < 0 || static_cast<std::size_t>(index) >= m_participants.size() ||
            platform::current_fiber() != m_participants[static_cast<std::size_t>(index)]->fiber) {
            throw_logic(fiber_yield_outside);
        }
        FiberParticipant& participant = *m_participants[static_cast<std::size_t>(index)];
        // Must come before the switch: afterwards the thread's counter also holds what the owner
        // and other fibers spent.
        account_cycles(participant);
        give_back();
        // Returns when the owner next resumes this participant; run() has set the index and the
        // context again by then.
        platform::switch_to_fiber(m_owner_fiber);
        m_executor.record_switch_locking();
        std::lock_guard lock(m_executor.m_mutex);
        if (m_executor.m_shutdown) {
            // Throwing unwinds the task's stack and runs its destructors, which deleting the fiber
            // would not do.
            throw ExecutorShutdown{};
        }
    }

    // Ends the running participant's turn: the owner runs next.
    void give_back() {
        m_executor.stamp_hand_off_locking();
        m_executor.m_current.exchange(-1);
        // Index and context belong to the thread, not to the fiber. Left in place, they would make
        // the owner pass for the participant, for example in sample_cycles.
        t_participant_index = -1;
        set_current_execution_context(nullptr);
    }

    void account_cycles(FiberParticipant& participant) const noexcept {
        if (!m_executor.m_timing) {
            return;
        }
        const platform::ThreadCycles now = platform::thread_cycle_time();
        // A failed reading or one below the stamp spoils the total for good instead of adding a
        // wrapped difference.
        if (participant.cycles_valid && now.valid && now.cycles >= participant.cycle_stamp) {
            participant.accumulated_cycles += now.cycles - participant.cycle_stamp;
        } else {
            participant.cycles_valid = false;
        }
    }

    CycleSample sample_cycles() const {
        if (!on_owner_thread()) {
            return {};
        }
        const std::int32_t index = t_participant_index;
        if (index == -1) {
            return sample_thread_cycles();
        }
        if (index < 0 || static_cast<std::size_t>(index) >= m_participants.size()) {
            return {};
        }
        const FiberParticipant& participant = *m_participants[static_cast<std::size_t>(index)];
        // Thread ids and participant numbers are returned in the same field; the bit marks this
        // value as a participant number.
        const std::uint32_t owner = static_cast<std::uint32_t>(index) | fiber_owner_bit;
        const platform::ThreadCycles now = platform::thread_cycle_time();
        if (m_executor.m_timing && participant.cycles_valid && now.valid && now.cycles >= participant.cycle_stamp) {
            // The open turn is added to the closed ones: 5,000 accumulated, a stamp of 20,000 and
            // a count of 20,300 give 5,300.
            return {participant.accumulated_cycles + now.cycles - participant.cycle_stamp, owner, true};
        }
        return {0, owner, false};
    }

    platform::Fiber owner_fiber() const noexcept { return m_owner_fiber; }

private:
    bool done(const FiberParticipant& participant) const {
        std::lock_guard lock(m_executor.m_mutex);
        return m_executor.m_participants[static_cast<std::size_t>(participant.index)].done;
    }

    bool run(FiberParticipant& participant) {
        // A finished fiber must not be switched to again, as its main function has left for good;
        // such a call just reports true.
        if (!done(participant)) {
            m_executor.stamp_hand_off_locking();
            m_executor.m_current.exchange(participant.index);
            t_participant_index = participant.index;
            set_current_execution_context(&participant.context);
            // The stamp is taken last before the switch, so the owner's preparations are not
            // charged to the participant.
            if (m_executor.m_timing) {
                const platform::ThreadCycles now = platform::thread_cycle_time();
                participant.cycle_stamp = now.cycles;
                participant.cycles_valid = participant.cycles_valid && now.valid;
            }
            platform::switch_to_fiber(participant.fiber);
            m_executor.record_switch_locking();
        }
        // A throw cannot unwind from one fiber's stack into another, so the exception crosses as a
        // pointer. The exchange clears it, so it is reported once.
        if (participant.exception) {
            std::rethrow_exception(std::exchange(participant.exception, nullptr));
        }
        return done(participant);
    }

    BatonExecutor& m_executor;
    std::thread::id m_owner_thread;
    platform::Fiber m_owner_fiber;
    std::vector<std::unique_ptr<FiberParticipant>> m_participants;
};

void participant_fiber_main(void* parameter) {
    FiberParticipant& participant = *static_cast<FiberParticipant*>(parameter);
    BatonExecutor& executor = *participant.executor;
    // The first entry does not come out of a switch inside yield(), so it has to be counted here.
    executor.record_switch_locking();
    {
        bool stop = false;
        {
            std::lock_guard lock(executor.m_mutex);
            stop = executor.m_shutdown;
        }
        try {
            // A participant first resumed by shutdown ends without its task having started.
            if (stop) {
                throw ExecutorShutdown{};
            }
            participant.task(executor, participant.index);
        } catch (const ExecutorShutdown&) {
        } catch (...) {
            participant.exception = std::current_exception();
        }
        executor.m_fiber_transport->account_cycles(participant);
        std::lock_guard lock(executor.m_mutex);
        // Must be set before control goes back, because run() reads it right after the switch to
        // tell an ended task from a yield.
        executor.m_participants[static_cast<std::size_t>(participant.index)].done = true;
    }
    FiberTransport& transport = *executor.m_fiber_transport;
    transport.give_back();
    // Nothing with a destructor may live on this stack past here: it is never resumed.
    platform::leave_to_fiber(transport.owner_fiber());
}

BatonExecutor::BatonExecutor() = default;

// join_all rethrows what a task threw, and here that ends the process. An owner that wants to
// handle such exceptions must call join_all before destruction.
BatonExecutor::~BatonExecutor() {
    try {
        join_all();
    } catch (...) {
        std::terminate();
    }
}

void BatonExecutor::configure_timing(bool on) {
    std::lock_guard lock(m_mutex);
    // m_timing is read without the lock during switches, so it may change only while there are no
    // participants. The same holds for the spin budget.
    if (!m_participants.empty()) {
        throw_logic(timing_after_spawn);
    }
    m_timing = on;
}

void BatonExecutor::configure_spin_budget(std::uint32_t microseconds) {
    std::lock_guard lock(m_mutex);
    if (!m_participants.empty()) {
        throw_logic(spin_budget_after_spawn);
    }
    if (microseconds > max_spin_budget_us) {
        throw std::invalid_argument(std::string(spin_budget_too_large));
    }
    m_spin_budget_us = microseconds;
}

void BatonExecutor::configure_fiber_mode(bool on) {
    std::unique_lock lock(m_mutex);
    if (!m_participants.empty() || m_shutdown) {
        throw_logic(fiber_mode_after_spawn);
    }
    if (on && !m_fiber_transport) {
        // The transport takes over the thread's fiber state and its execution context, so it
        // refuses a thread where either is already in use.
        if (platform::is_thread_a_fiber() || current_execution_context() != nullptr) {
            throw_logic(nested_fiber_transport);
        }
        int error = 0;
        platform::Fiber owner = platform::convert_thread_to_fiber(nullptr, error);
        if (owner == nullptr) {
            throw std::system_error(error, std::system_category(), "ConvertThreadToFiberEx");
        }
        set_current_execution_context(nullptr);
        m_fiber_transport = std::make_unique<FiberTransport>(*this, owner);
    } else if (!on && m_fiber_transport) {
        // shutdown() and the participants it resumes lock this mutex themselves, so keeping it
        // here would deadlock.
        lock.unlock();
        m_fiber_transport->shutdown();
        m_fiber_transport.reset();
        lock.lock();
        // shutdown() leaves the flag set, and every later spawn in thread mode would throw.
        m_shutdown = false;
    }
}

std::int32_t BatonExecutor::spawn(Task task) {
    if (m_fiber_transport) {
        return m_fiber_transport->spawn(std::move(task));
    }
    std::lock_guard lock(m_mutex);
    // A participant spawned now would only ever receive ExecutorShutdown.
    if (m_shutdown) {
        throw_logic(spawn_after_shutdown);
    }
    const auto index = static_cast<std::int32_t>(m_participants.size());
    // The condition variable sits on the heap because hand_baton notifies it after unlocking, when
    // a growing vector could already have moved the entry.
    m_participants.push_back({{}, std::make_unique<std::condition_variable>(), false, {}});
    try {
        // The thread starts at once but the task does not: run_participant first waits for the
        // baton, which arrives with the first wait_participant.
        m_participants.back().thread = std::thread([this, index, task = std::move(task)]() mutable {
            run_participant(index, task);
        });
    } catch (...) {
        // No thread will ever take this entry's baton: leave no participant that join_all would wait for.
        m_participants.pop_back();
        throw;
    }
    return index;
}

bool BatonExecutor::wait_participant(std::int32_t index) {
    if (m_fiber_transport) {
        return m_fiber_transport->resume(index);
    }
    {
        std::lock_guard lock(m_mutex);
        if (index < 0 || static_cast<std::size_t>(index) >= m_participants.size()) {
            throw std::out_of_range(std::string(baton_participant_range));
        }
        // A finished participant has no thread left to give the baton back.
        if (m_participants[static_cast<std::size_t>(index)].done) {
            return true;
        }
    }
    // The owner blocks from here until the participant yields or ends. The result is false after a
    // yield and true after the end.
    hand_baton(index);
    wait_for_baton(-1);
    std::lock_guard lock(m_mutex);
    BatonParticipant& participant = m_participants[static_cast<std::size_t>(index)];
    if (participant.exception) {
        std::rethrow_exception(std::exchange(participant.exception, nullptr));
    }
    return participant.done;
}

void BatonExecutor::yield() {
    if (m_fiber_transport) {
        m_fiber_transport->yield();
        return;
    }
    const std::int32_t index = t_participant_index;
    {
        std::lock_guard lock(m_mutex);
        // The index is local to the thread, so m_current has to confirm that this participant
        // holds the baton before it may give it away.
        if (index < 0 || static_cast<std::size_t>(index) >= m_participants.size() || m_current.load() != index) {
            throw_logic(baton_yield_outside);
        }
        stamp_hand_off();
        m_current.exchange(-1);
    }
    // Notifying after the unlock spares the owner from waking into a held mutex. No wake-up is
    // lost, since m_current changed under that mutex and the waiter tests it there.
    m_owner_condition.notify_one();
    if (wait_for_baton(index)) {
        throw ExecutorShutdown{};
    }
}

void BatonExecutor::join_all() {
    if (m_fiber_transport) {
        m_fiber_transport->shutdown();
        m_fiber_transport.reset();
        return;
    }
    for (std::size_t i = 0;; ++i) {
        std::unique_lock lock(m_mutex);
        if (i >= m_participants.size()) {
            break;
        }
        // A task that catches ExecutorShutdown and yields again gets the baton until it ends.
        while (!m_participants[i].done) {
            // Set only when an unfinished participant turns up; if all have ended, the executor
            // still accepts new ones afterwards.
            m_shutdown = true;
            lock.unlock();
            hand_baton(static_cast<std::int32_t>(i));
            wait_for_baton(-1);
            lock.lock();
            if (m_participants[i].exception) {
                std::exception_ptr stored = std::exchange(m_participants[i].exception, nullptr);
                lock.unlock();
                // Leaves with later participants possibly still waiting. Another join_all passes
                // over the finished entries and goes on with the rest.
                std::rethrow_exception(stored);
            }
        }
    }
    join_threads();
}

void BatonExecutor::join_threads() {
    for (std::size_t i = 0;; ++i) {
        std::thread thread;
        {
            std::lock_guard lock(m_mutex);
            if (i >= m_participants.size()) {
                return;
            }
            // The handle is moved out under the lock and joined without it. A repeated call finds
            // an empty handle, which is not joinable, and skips it.
            thread = std::move(m_participants[i].thread);
        }
        if (thread.joinable()) {
            thread.join();
        }
    }
}

CycleSample sample_guest_executor_cycles(const BatonExecutor* executor) {
    return executor != nullptr ? executor->sample_cycles() : sample_thread_cycles();
}

SwitchTiming guest_executor_switch_timing(const BatonExecutor* executor) {
    return executor != nullptr ? executor->switch_timing() : SwitchTiming{};
}

SwitchTiming BatonExecutor::switch_timing() const {
    std::lock_guard lock(m_mutex);
    return m_switch_timing;
}

CycleSample BatonExecutor::sample_cycles() const {
    if (!m_fiber_transport) {
        return sample_thread_cycles();
    }
    return m_fiber_transport->sample_cycles();
}

void BatonExecutor::hand_baton(std::int32_t index) {
    std::condition_variable* condition = nullptr;
    {
        std::lock_guard lock(m_mutex);
        stamp_hand_off();
        m_current.exchange(index);
        // Looked up under the lock, because a spawn may be moving the entries of m_participants.
        condition = &condition_of(index);
    }
    condition->notify_one();
}

bool BatonExecutor::wait_for_baton(std::int32_t index) {
    // With a budget of 0, or when the baton is already here, the spin is skipped.
    if (m_spin_budget_us != 0 && m_current.load(std::memory_order_acquire) != index) {
        // The clock is read once every 32 pauses: a quick return of the baton costs no kernel wait.
        const std::int64_t deadline = steady_now_ns() + std::int64_t{m_spin_budget_us} * 1000;
        bool arrived = false;
        while (!arrived) {
            for (int pause = 0; pause < 32; ++pause) {
                cpu_pause();
                if (m_current.load(std::memory_order_acquire) == index) {
                    arrived = true;
                    break;
                }
            }
            // Running out of budget is no failure; the thread then sleeps in the wait below.
            if (!arrived && steady_now_ns() >= deadline) {
                break;
            }
        }
    }
    std::unique_lock lock(m_mutex);
    // Also passed after a successful spin, when the condition holds at once. Taking the mutex
    // makes what the other side wrote before its hand-off, such as done or an exception, visible
    // here.
    condition_of(index).wait(lock, [&] { return m_current.load() == index; });
    record_switch();
    // Participants turn a true result into ExecutorShutdown, while the owner's calls ignore it.
    return m_shutdown;
}

void BatonExecutor::run_participant(std::int32_t index, Task& task) {
    t_participant_index = index;
    // The guest's threads show as one kind, so profilers and the run benchmark can tell them apart.
    platform::set_current_thread_name(guest_thread_name);
    // The task waits for its first turn here; if that turn comes from join_all, the task body is
    // skipped.
    const bool stop = wait_for_baton(index);
    try {
        if (stop) {
            throw ExecutorShutdown{};
        }
        task(*this, index);
    } catch (const ExecutorShutdown&) {
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_participants[static_cast<std::size_t>(index)].exception = std::current_exception();
    }
    {
        std::lock_guard lock(m_mutex);
        // Setting done and returning the baton under one lock keeps the owner from seeing the
        // baton back while done is still false, and so from handing it to a thread that is about
        // to end.
        m_participants[static_cast<std::size_t>(index)].done = true;
        stamp_hand_off();
        m_current.exchange(-1);
    }
    m_owner_condition.notify_one();
}

// Callers hold m_mutex, since this indexes m_participants; a negative index stands for the owner.
std::condition_variable& BatonExecutor::condition_of(std::int32_t index) {
    return index < 0 ? m_owner_condition : *m_participants[static_cast<std::size_t>(index)].wake;
}

void BatonExecutor::stamp_hand_off() {
    if (m_timing) {
        m_hand_off_stamp = steady_now_ns();
    }
}

void BatonExecutor::record_switch() {
    if (!m_timing) {
        return;
    }
    // The side that gives the baton away sets the stamp, so this is the delay of the hand-over,
    // not the time the other side ran. One turn of a participant counts two switches, there and
    // back.
    const std::int64_t waited = steady_now_ns() - m_hand_off_stamp;
    const std::uint64_t d = waited > 0 ? static_cast<std::uint64_t>(waited) : 0;
    ++m_switch_timing.switches;
    m_switch_timing.total_wait_ns += d;
    if (d > m_switch_timing.longest_wait_ns) {
        m_switch_timing.longest_wait_ns = d;
    }
}

// For the fiber paths, which do not hold the mutex at this point; with timing off it is not taken
// at all.
void BatonExecutor::stamp_hand_off_locking() {
    if (m_timing) {
        std::lock_guard lock(m_mutex);
        stamp_hand_off();
    }
}

void BatonExecutor::record_switch_locking() {
    if (m_timing) {
        std::lock_guard lock(m_mutex);
        record_switch();
    }
}

}  // namespace zvk::guest_os
