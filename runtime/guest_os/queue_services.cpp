/*
 * Carries out five guest calls on message queues. Each handler copies the call's arguments, works
 * on the queue through mesg_queue_op or the session's thread scheduler, and leaves any answer in
 * register 2. Creation enters the queue's address in known_queues, and sending or tying an event
 * to a queue fails unless it is there, so creation has to come first. Calls that must wait are
 * parked in the scheduler and need native threads. Successful receives end in retrace_check, which
 * moves the retrace count that the rest of the session reads.
 */
#include "runtime/guest_os/queue_services.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "runtime/execution/execution.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/interrupt_services.h"
#include "runtime/guest_os/internal/service_journal.h"
#include "runtime/guest_os/thread_scheduler.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;

constexpr std::uint32_t os_event_vi = 7;
constexpr std::uint32_t retrace_consumed_event = 9;

// The game's scheduler, clone-done and clock queues: their calls are traced in the focus window.
constexpr std::uint32_t traced_queues[] = {0x800F'E4B8u, 0x800F'E8A8u, 0x800F'EB80u};
// Number of entries note_si_receive fills in last_si_dispatch_trace, so that array must hold at
// least 16.
constexpr std::size_t si_dispatch_places = 16;
// The stack pointer must also be a multiple of 8, so the highest value that passes is 0x803FFFF0
// although the upper bound reads 0x803FFFF4.
constexpr std::uint32_t lowest_leaf_stack = 0x8000'0028u;
constexpr std::uint32_t highest_leaf_stack = 0x803F'FFF4u;

// Register 2 holds a MIPS function's return value. The 32-bit answer is sign-extended to fill it,
// so -1 becomes sixty-four one bits, the same pattern check_empty_poll_leaf expects from the guest
// routine.
void set_result(DispatchCall& call, std::int32_t value) {
    call.ctx->gpr[2] = execution::sign_extend_32(static_cast<std::uint32_t>(value));
}

bool traced(std::uint32_t queue) {
    for (const std::uint32_t q : traced_queues)
        if (q == queue) return true;
    return false;
}

void trace_window(DispatchSession& s, std::string_view point, std::uint32_t queue) {
    if (s.timing_trace != nullptr) diagnostics::trace_execution_window(*s.timing_trace, timing_trace_state(s), point, queue);
}

void trace_si(DispatchSession& s, std::string_view point, std::uint32_t queue, std::uint32_t ra, std::int64_t value) {
    if (s.timing_trace != nullptr) diagnostics::trace_si_timing(*s.timing_trace, timing_trace_state(s), point, queue, ra, value);
}

// Every call on a traced queue: its execution-window record and, inside the focus window, the
// "game-queue-call" line with the call's arguments and return address.
void trace_queue_call(DispatchSession& s, const DispatchCall& call, MesgOp op) {
    const std::uint32_t queue = call.args[0];
    if (!traced(queue)) return;
    trace_window(s, op == MesgOp::receive ? "recv" : "queue-call", queue);
    // The window is tested with the number after the last completed update: with 10 updates
    // completed the test uses 11, while the line below still prints 10.
    if (s.timing_trace == nullptr || !diagnostics::update_in_window(s.focus_window, s.progress().completed_updates + 1))
        return;
    // A jam is written as "send", so the trace does not tell the two apart.
    const char* kind = op == MesgOp::receive ? "recv" : op == MesgOp::create ? "create" : "send";
    const std::int32_t thread = s.scheduler != nullptr ? s.scheduler->current_thread() : -1;
    // With every number at full width the line is 136 characters long, so it fits and n is the
    // length really written.
    char line[192];
    const int n = std::snprintf(line, sizeof line, "game-queue-call\t%llu\t%llu\t0\t%s\t%llu\t%d\t%x:%x:%x:%x\n",
                                static_cast<unsigned long long>(s.progress().vi_frames),
                                static_cast<unsigned long long>(s.progress().vi_retraces), kind,
                                static_cast<unsigned long long>(s.progress().completed_updates), static_cast<int>(thread),
                                static_cast<unsigned>(queue), static_cast<unsigned>(call.args[1]),
                                static_cast<unsigned>(call.args[2]), static_cast<unsigned>(call.ra()));
    s.timing_trace->write(line, n);
}

// A receive on the SI event's queue: its return address and block flag, and for a blocking one
// the calls that led to it.
void note_si_receive(DispatchSession& s, const DispatchCall& call) {
    // Until the guest has registered the SI event there is no queue to compare with, and nothing
    // is recorded.
    const auto si = s.event_registrations.find(os_event_si);
    if (si == s.event_registrations.end() || si->second.queue != call.args[0]) return;
    s.si_receive_calls += 1;
    s.last_si_receive_return = call.ra();
    s.last_si_receive_block = call.args[2];
    if (call.args[2] != 1) return;
    const diagnostics::DispatchRing& ring = s.recent_dispatch;
    // The ring's total can exceed its capacity, so the smaller of the two is the number of entries
    // that can still be read.
    const auto kept = static_cast<std::int64_t>(std::min<std::uint64_t>(ring.total(), diagnostics::DispatchRing::capacity));
    for (std::size_t j = 0; j < si_dispatch_places; ++j) {
        // Aligns the newest entry with the last place and fills missing older ones with 0. With 5
        // entries kept, places 0 to 10 get negative indexes and store 0, and places 11 to 15 take
        // entries 0 to 4.
        const std::int64_t i = kept - static_cast<std::int64_t>(si_dispatch_places) + static_cast<std::int64_t>(j);
        s.last_si_dispatch_trace[j] = i < 0 ? 0 : ring.oldest(static_cast<std::size_t>(i));
    }
}

// Under the leaf checks an empty poll without a destination also runs the game's own
// osRecvMesg, which must answer -1 and leave the stack and the Status register as they were.
void check_empty_poll_leaf(DispatchSession& s, DispatchCall& call) {
    const std::uint32_t sp = call.reg(29);
    if ((sp & 7u) != 0 || sp < lowest_leaf_stack || sp > highest_leaf_stack)
        s.fail(category::guest_leaf, "queue-stack-range", call.guest_address);
    const GuestFunction body = ::lookup_guest_function(call.guest_address);
    if (body == nullptr) s.fail(category::guest_leaf, "queue-unavailable", call.guest_address);
    // Stack pointer and Status are captured before the routine runs, because it works on the
    // caller's own context and would overwrite them.
    const std::uint64_t sp_before = call.ctx->gpr[29];
    const std::uint32_t status_before = ::cop0_status_read(call.ctx);
    trace_window(s, "guest-queue-empty-entry", call.guest_address);
    // This runs on live registers and guest memory, not on a copy, so what the routine changes
    // stays changed. os_recv_mesg writes register 2 again afterwards.
    body(call.rdram, call.ctx);
    trace_window(s, "guest-queue-empty-return", call.guest_address);
    if (call.ctx->gpr[2] != ~std::uint64_t{0} || call.ctx->gpr[29] != sp_before || ::cop0_status_read(call.ctx) != status_before)
        s.fail(category::guest_leaf, "queue-empty-result", call.guest_address);
}

// A queue address of 0 means that no VI event has been registered.
bool registered_vi_queue(const DispatchSession& s) { return s.vi_interrupt_event.queue != 0; }

// A successful receive of the game's retrace message counts a retrace only while a delivered
// message is still unconsumed.
void retrace_check(DispatchSession& s, std::uint32_t queue, std::uint32_t destination, const guest_os::GuestMemoryView& view) {
    // The trace call comes before the tests, so it sees every successful receive, including those
    // that are not retrace messages.
    const ViReceiveClosure closure{true, queue, destination, &s, view};
    trace_vi_queue_receive(closure);
    // Keeps the consumed count from passing the delivered count. With 5 delivered and 4 consumed
    // this receive counts as the fifth; another matching one before the next delivery changes
    // nothing.
    if (!is_vi_event_receive(closure) || s.progress().vi_retraces >= s.progress().vi_messages_delivered) return;
    s.progress().vi_retraces += 1;
    if (s.host != nullptr) s.host->write_event_line("vi-consumed");
    // The count was raised above, so the journal entry carries the number of the retrace just
    // consumed.
    append_journal_event(s.journal, retrace_consumed_event, static_cast<std::int32_t>(queue),
                         static_cast<std::int32_t>(destination), static_cast<std::int32_t>(s.progress().vi_retraces));
    if (s.host != nullptr) s.host->retrace_consumed();
}

// Turns a refused operation into the most specific failure name the arguments allow, and does not
// return.
[[noreturn]] void queue_not_handled(DispatchSession& s, const DispatchCall& call, guest_os::MesgOp op) {
    const std::uint32_t queue = call.args[0], argument = call.args[1], mode = call.args[2];
    if (s.known_queues.contains(queue)) {
        const char* operation = "invalid-message-output";
        // For a known queue a bad mode is reported first. A receive with a nonzero destination
        // outside 0x80000000 to 0x803FFFFC, such as 0x80400000, keeps the default name; in the
        // remaining cases the arguments give no reason, so the queue record is blamed.
        if (mode >= 2) {
            operation = "invalid-block-mode";
        } else if (op != guest_os::MesgOp::receive || argument == 0 || (argument >= 0x8000'0000u && argument <= 0x803F'FFFCu)) {
            operation = "corrupt-queue";
        }
        s.fail(category::hle, operation, call.guest_address);
    }
    char operation[32];
    std::snprintf(operation, sizeof operation, "unknown-queue-%08x", static_cast<unsigned>(queue));
    s.fail(category::hle, operation, call.guest_address);
}

void os_create_mesg_queue(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    s.queue_create_calls += 1;
    trace_queue_call(s, call, guest_os::MesgOp::create);
    const std::uint32_t queue = call.args[0], array = call.args[1], count = call.args[2];
    const guest_os::MesgQueueResult r = guest_os::mesg_queue_op(
        call.view(), {static_cast<std::uint32_t>(guest_os::MesgOp::create), queue, array, static_cast<std::int32_t>(count)});
    if (r.kind != guest_os::MesgResultKind::done) queue_not_handled(s, call, guest_os::MesgOp::create);
    // Entered only after the operation succeeded, so a refused creation does not make the address
    // acceptable to later sends or event registrations.
    s.known_queues.insert(queue);
    append_journal_event(s.journal, journal_event::queue_created, static_cast<std::int32_t>(queue),
                         static_cast<std::int32_t>(array), static_cast<std::int32_t>(count));
}

// Shared body of osSendMesg and osJamMesg, which differ only in the jam flag handed on to the
// scheduler. It tries to post without waiting first and parks the thread only if that fails in
// blocking mode.
void send(DispatchCall& call, bool jam) {
    DispatchSession& s = call.session;
    s.queue_send_calls += 1;
    trace_queue_call(s, call, jam ? guest_os::MesgOp::jam : guest_os::MesgOp::send);
    const std::uint32_t queue = call.args[0], message = call.args[1], mode = call.args[2];
    if (s.scheduler == nullptr || !s.known_queues.contains(queue) || mode >= 2)
        s.fail(category::hle, "invalid-send", call.guest_address);
    ThreadScheduler& scheduler = *s.scheduler;
    if (scheduler.post_message(queue, message, jam) == 0) {
        // The result is stored before the yield, so it is already in place while other threads
        // run.
        set_result(call, 0);
        // A receiver the message woke may outrank the sender.
        if (s.native_threads) scheduler.yield_current();
        return;
    }
    if (mode == 0) {
        set_result(call, -1);
        return;
    }
    // Waiting means parking the calling thread. A negative current_thread means there is none to
    // park.
    if (!s.native_threads || scheduler.current_thread() < 0)
        s.fail(category::hle, "blocking-send-outside-thread", call.guest_address);
    const guest_os::MesgOp op = jam ? guest_os::MesgOp::jam : guest_os::MesgOp::send;
    // The post has just failed, so a sound queue must now answer must_block. Any other answer
    // means the record cannot be waited on, and parking the thread is refused.
    if (guest_os::mesg_queue_op(call.view(), {static_cast<std::uint32_t>(op), queue, message, 1}).kind !=
        guest_os::MesgResultKind::must_block)
        s.fail(category::hle, "blocking-send-invalid-queue", call.guest_address);
    set_result(call, scheduler.send(queue, message, jam));
}

void os_send_mesg(void*, DispatchCall& call) { send(call, false); }
void os_jam_mesg(void*, DispatchCall& call) { send(call, true); }

void os_recv_mesg(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    s.queue_recv_calls += 1;
    trace_queue_call(s, call, guest_os::MesgOp::receive);
    const std::uint32_t queue = call.args[0], destination = call.args[1], mode = call.args[2];
    // Read once at entry so that the trace lines before and after a wait carry the same return
    // address.
    const std::uint32_t ra = call.ra();
    trace_si(s, "recv-entry", queue, ra, mode);
    note_si_receive(s, call);
    const guest_os::GuestMemoryView view = call.view();
    // The first attempt does not wait. It ends in one of three ways: done with 0 or -1 as the
    // value, not_handled for a refused record or argument, or must_block when the caller has to be
    // parked.
    const guest_os::MesgQueueResult r = guest_os::mesg_queue_op(
        view, {static_cast<std::uint32_t>(guest_os::MesgOp::receive), queue, destination, static_cast<std::int32_t>(mode)});
    if (s.guest_leaf_checks && destination == 0 && mode == 0 && r.kind == guest_os::MesgResultKind::done && r.value == -1)
        check_empty_poll_leaf(s, call);
    if (r.kind == guest_os::MesgResultKind::not_handled) queue_not_handled(s, call, guest_os::MesgOp::receive);
    if (r.kind == guest_os::MesgResultKind::must_block) {
        if (s.scheduler == nullptr || !s.native_threads) s.fail(category::hle, "blocking-recv", call.guest_address);
        s.blocking_receives += 1;
        // Queue and flags are stored before the wait, so they describe this receive while its
        // thread is parked. The result can be stored only after the thread resumes.
        s.last_receive_queue = queue;
        s.last_receive_flags = mode;
        const std::int32_t v = s.scheduler->receive(queue, destination);
        if (traced(queue)) trace_window(s, "recv-resume", queue);
        trace_si(s, "recv-resume", queue, ra, v);
        set_result(call, v);
        s.last_receive_result = static_cast<std::uint32_t>(v);
        if (v != 0) return;
        s.successful_receives += 1;
        retrace_check(s, queue, destination, view);
        return;
    }
    trace_si(s, "recv-return", queue, ra, r.value);
    if (traced(queue)) trace_window(s, "recv-return", queue);
    set_result(call, r.value);
    // A message has left the queue, so the scheduler is told that there is room again.
    if (r.value == 0 && s.scheduler != nullptr) s.scheduler->notify_space(queue);
    s.last_receive_queue = queue;
    s.last_receive_flags = mode;
    s.last_receive_result = static_cast<std::uint32_t>(r.value);
    (r.value != 0 ? s.failed_receives : s.successful_receives) += 1;
    if (r.value == 0) {
        // The limit applies to consecutive empty polls, so one success starts this queue's count
        // afresh.
        s.empty_poll_counts.erase(queue);
        retrace_check(s, queue, destination, view);
        return;
    }
    if (mode != 0) return;
    // A thread polling an empty queue without end would starve the retraces: stop it, and the
    // boot loop delivers the next one.
    if (++s.empty_poll_counts[queue] >= empty_poll_limit && s.native_threads && s.scheduler != nullptr &&
        s.scheduler->current_thread() >= 0 && registered_vi_queue(s)) {
        // Reached on the 2,048th empty poll in a row, not the 2,047th. All counts are cleared
        // before the stop, so the thread starts from zero when it polls again.
        s.empty_poll_counts.clear();
        s.forced_yields += 1;
        s.scheduler->stop_current();
    }
}

void os_set_event_mesg(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    const std::uint32_t event = call.args[0], queue = call.args[1], message = call.args[2];
    if (!s.known_queues.contains(queue)) s.fail(category::hle, "unknown-queue", call.guest_address);
    // A later registration for the same event replaces the earlier one.
    s.event_registrations[event] = {queue, message};
    // The VI event is kept a second time in its own field, which registered_vi_queue reads before
    // a polling thread may be stopped.
    if (event == os_event_vi) s.vi_interrupt_event = {queue, message};
}

}  // namespace

bool register_queue_services(NativeServiceTable& table) noexcept {
    // Registration stops at the first name that is refused; names registered before it stay in the
    // table.
    return table.register_service("osCreateMesgQueue", {&os_create_mesg_queue, nullptr}) &&
           table.register_service("osSendMesg", {&os_send_mesg, nullptr}) &&
           table.register_service("osJamMesg", {&os_jam_mesg, nullptr}) &&
           table.register_service("osRecvMesg", {&os_recv_mesg, nullptr}) &&
           table.register_service("osSetEventMesg", {&os_set_event_mesg, nullptr});
}

}  // namespace zvk::guest_os
