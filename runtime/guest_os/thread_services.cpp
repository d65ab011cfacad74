/*
 * Implements five guest OS calls on top of the session's scheduler. Initialisation sets a flag
 * that thread creation requires; creation records the guest thread address beside its scheduler
 * index; starting and priority calls translate the address back through that map. The first start,
 * made while native_threads is false, runs the scheduler in a loop and delivers a retrace whenever
 * the threads come to rest. Calls made by guest threads arrive inside that loop, and there a start
 * or a change of the caller's own priority ends in a yield. Results go back to the guest in
 * register 2.
 */
#include "runtime/guest_os/thread_services.h"

#include <cstdio>
#include <optional>
#include <ostream>

#include "runtime/execution/execution.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/guest_calls.h"
#include "runtime/guest_os/interrupt_services.h"
#include "runtime/guest_os/internal/service_journal.h"
#include "runtime/guest_os/thread_scheduler.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;

constexpr std::uint32_t os_event_vi = 7;
constexpr std::uint32_t os_event_counter = 3;
// Under the leaf checks, each created thread gets this same value in thread_mask_indices.
constexpr std::uint32_t thread_mask_index = 63;

// The 64-bit register must hold a 32-bit result in sign-extended form: 0x8000'0000 becomes
// 0xFFFF'FFFF'8000'0000.
void set_result(DispatchCall& call, std::uint32_t value) { call.ctx->gpr[2] = execution::sign_extend_32(value); }

// Turns a guest thread address into a scheduler index. The return after the check relies on fail
// not coming back, since the iterator would then be the end of the map.
std::int32_t thread_index(DispatchSession& s, const DispatchCall& call, std::uint32_t thread) {
    const auto it = s.thread_index_by_address.find(thread);
    if (s.scheduler == nullptr || it == s.thread_index_by_address.end())
        s.fail(category::hle, "unknown-thread", call.guest_address);
    return it->second;
}

// Tells a call made by a running guest thread from one made by the boot code, for which priority
// calls use boot_priority.
bool guest_thread_current(const DispatchSession& s) {
    return s.native_threads && s.scheduler != nullptr && s.scheduler->current_thread() >= 0;
}

void os_initialize(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    // Under the leaf checks the translated osInitialize runs against the PIF model, calling only
    // the routines its closure allows, and must end the PIF boot.
    if (s.guest_leaf_checks) {
        const GuestFunction body = ::lookup_guest_function(call.guest_address);
        const ConsolePort* console = s.devices.console;
        // With the checks on, a second initialisation is an error; without them, repeating the
        // call merely sets the flag again.
        if (body == nullptr || s.os_initialized || console == nullptr || !console->pif_status_present())
            s.fail(category::guest_leaf, "initialize-state", call.guest_address);
        // The flag is raised just for the duration of the translated body, so the wider set of
        // permitted calls does not outlast it.
        s.initialize_closure = true;
        body(call.rdram, call.ctx);
        s.initialize_closure = false;
        if (!console->pif_boot_terminated()) s.fail(category::guest_leaf, "initialize-pif", call.guest_address);
    }
    s.os_initialized = true;
}

void os_create_thread(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    const std::uint32_t thread = call.args[0], entry = call.args[2], argument = call.args[3];
    const auto id = static_cast<std::int32_t>(call.args[1]);
    const guest_os::GuestMemoryView view = call.view();
    // Register 29 is the stack pointer. The first four arguments arrive in registers, so the fifth
    // and sixth, stack top and priority, are read at sp + 16 and sp + 20.
    const std::uint32_t sp = call.reg(29);
    std::uint32_t stack_top = 0, priority = 0;
    const bool readable = guest_os::read_guest_word(view, sp + 16, stack_top) && guest_os::read_guest_word(view, sp + 20, priority);
    // Everything is checked before the scheduler or the session is changed. A guest address that
    // already has a thread is refused, because the map can hold one index per address.
    if (!s.os_initialized || s.scheduler == nullptr || !readable || thread == 0 || entry == 0 || stack_top < 16 ||
        s.thread_index_by_address.contains(thread))
        s.fail(category::hle, "malformed-thread", call.guest_address);

    const GuestFunction entry_function = ::lookup_guest_function(entry);
    // The substitution happens once per session: a second thread with the same entry takes its
    // translated function like other threads, and fails if there is none.
    const bool substitute = entry == vi_manager_entry && !s.vi_manager_substituted &&
                            s.event_registrations.contains(os_event_vi) && s.event_registrations.contains(os_event_counter);
    if (entry_function == nullptr && !substitute) s.fail(category::generated, "thread-entry-unresolved", entry);

    // The closure is captured by value below because the thread's body runs after this call has
    // returned. The sign of id picks between two constants that differ in bit 26.
    const ThreadEntryClosure closure{&s,
                                     call.rdram,
                                     entry,
                                     argument,
                                     stack_top,
                                     entry_function,
                                     substitute ? s.event_registrations.at(os_event_vi).queue : 0,
                                     id < 0 ? 0xFF03u : 0x0400'FF03u,
                                     substitute,
                                     {}};
    const std::int32_t index = s.scheduler->create_thread(
        priority, [closure](ThreadScheduler& scheduler, std::int32_t i) { guest_thread_entry(closure, scheduler, i); });
    s.vi_manager_substituted = s.vi_manager_substituted || substitute;
    if (s.guest_leaf_checks) {
        // The vector is addressed by scheduler index, so its size before the push must equal the
        // new index: thread 2 needs exactly two entries already there.
        if (s.thread_mask_indices.size() != static_cast<std::size_t>(index))
            s.fail(category::guest_leaf, "thread-mask-index", call.guest_address);
        s.thread_mask_indices.push_back(thread_mask_index);
    }
    // The thread exists but is not started. These three records must be added together, as
    // thread_entries has no key of its own and matches threads by position.
    s.thread_index_by_address[thread] = index;
    s.threads.push_back({thread, index});
    s.thread_entries.push_back(entry);
    append_journal_event(s.journal, journal_event::thread_created, static_cast<std::int32_t>(thread),
                         static_cast<std::int32_t>(entry), static_cast<std::int32_t>(priority));
}

// The boot loop's line before each retrace it delivers inside the focus window: why the threads
// stopped, and the state they left (scene records, owed SI completions, scheduler steps, the
// waiting threads and their queues, the event registrations).
void trace_vi_service(const DispatchSession& s, std::int32_t r) {
    // The window is tested against the update in progress, hence completed_updates + 1.
    if (s.timing_trace == nullptr || !diagnostics::update_in_window(s.focus_window, s.progress().completed_updates + 1))
        return;
    std::ostream& out = *s.timing_trace;
    const execution::GuestProgress& p = s.progress();
    const std::size_t scenes = s.devices.rsp_bridge != nullptr ? s.devices.rsp_bridge->scene_records() : 0;
    out << "vi-service\t" << p.vi_frames << '\t' << p.vi_retraces << "\t0\t"
        << (r == run_result::none_ready ? "quiescent" : "timeslice") << '\t' << p.completed_updates << '\t'
        << s.forced_yields << '\t' << scenes << ':' << s.si_pending << ':' << s.scheduler->steps() << ':';
    // The longest item is a comma, an 11-character index, the at sign and 8 hex digits: 21
    // characters plus the terminator fit in 32.
    char item[32];
    // Empty before the first item and a comma afterwards, giving lists such as
    // 0@80001000,2@80001100, or nothing when no thread waits.
    const char* separator = "";
    for (const NativeThread& t : s.threads) {
        const std::optional<GuestThreadInfo> info = s.scheduler->thread_info(t.index);
        if (!info || info->state != thread_state::waiting) continue;
        std::snprintf(item, sizeof item, "%s%d@%08x", separator, static_cast<int>(t.index),
                      static_cast<unsigned>(info->waited_queue));
        out << item;
        separator = ",";
    }
    out << ':';
    separator = "";
    for (const auto& [event, registration] : s.event_registrations) {
        std::snprintf(item, sizeof item, "%s%u@%08x", separator, static_cast<unsigned>(event),
                      static_cast<unsigned>(registration.queue));
        out << item;
        separator = ",";
    }
    out << '\n';
}

// A null pointer or a target of 0 means no limit. With a target of 100, the loop goes on at 99
// retraces and stops at 100.
bool below_retrace_target(const DispatchSession& s) {
    const std::uint32_t target = s.retrace_target != nullptr ? *s.retrace_target : 0;
    return target == 0 || s.progress().vi_retraces < target;
}

// Has two modes, chosen by native_threads: a start from a guest thread returns soon, while the
// boot start stays here and runs the threads.
void os_start_thread(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    const std::uint32_t thread = call.args[0];
    const std::int32_t index = thread_index(s, call, thread);
    ThreadScheduler& scheduler = *s.scheduler;
    scheduler.start_thread(index);
    append_journal_event(s.journal, journal_event::thread_started, static_cast<std::int32_t>(thread), index, 0);
    if (s.native_threads) {
        // A newly started thread that outranks the caller runs first.
        scheduler.yield_current();
        return;
    }
    // The boot start: the game's boot code gets this call back only when the run is over.
    s.native_threads = true;
    std::int32_t r = scheduler.run_guest_threads(boot_loop_steps);
    // Parked threads or a requested stop lead to another retrace, provided the guest has set up a
    // retrace count and an interrupt queue; otherwise nothing could wake them. When all threads
    // have finished, the loop ends at once.
    while ((r == run_result::none_ready || r == run_result::stop_requested) && below_retrace_target(s) &&
           s.vi_event.retrace_count != 0 && s.vi_interrupt_event.queue != 0) {
        trace_vi_service(s, r);
        deliver_retrace(s, call.guest_address);
        // Each pass gets a fresh step budget, so a long game does not use it up; only a single run
        // that never comes to rest does.
        r = scheduler.run_guest_threads(boot_loop_steps);
    }
    s.native_threads = false;
    if (r == run_result::step_limit) s.fail(category::scheduler, "step-budget", call.guest_address);
}

// Thread 0 stands for the caller. Before guest threads run, that is the boot code, whose priority
// is merely stored.
void os_set_thread_pri(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    const std::uint32_t thread = call.args[0], priority = call.args[1];
    if (thread != 0) {
        if (!s.scheduler->set_priority(thread_index(s, call, thread), priority))
            s.fail(category::hle, "unknown-thread", call.guest_address);
        return;
    }
    if (!guest_thread_current(s)) {
        s.boot_priority = priority;
        return;
    }
    if (!s.scheduler->set_priority(s.scheduler->current_thread(), priority))
        s.fail(category::hle, "unknown-thread", call.guest_address);
    // The caller may have dropped below another ready thread, so the scheduler must choose again.
    s.scheduler->yield_current();
}

// Uses the same meaning of thread 0 as the setter, so boot code reads back the value it stored.
void os_get_thread_pri(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    const std::uint32_t thread = call.args[0];
    std::optional<std::uint32_t> priority;
    if (thread != 0) {
        priority = s.scheduler->get_priority(thread_index(s, call, thread));
    } else {
        priority = guest_thread_current(s) ? s.scheduler->get_priority(s.scheduler->current_thread()) : s.boot_priority;
    }
    if (!priority) s.fail(category::hle, "unknown-thread", call.guest_address);
    set_result(call, *priority);
}

}  // namespace

// Registration stops at the first name that is refused, and the names before it stay registered.
bool register_thread_services(NativeServiceTable& table) noexcept {
    return table.register_service("osInitialize", {&os_initialize, nullptr}) &&
           table.register_service("osCreateThread", {&os_create_thread, nullptr}) &&
           table.register_service("osStartThread", {&os_start_thread, nullptr}) &&
           table.register_service("osSetThreadPri", {&os_set_thread_pri, nullptr}) &&
           table.register_service("osGetThreadPri", {&os_get_thread_pri, nullptr});
}

}  // namespace zvk::guest_os
