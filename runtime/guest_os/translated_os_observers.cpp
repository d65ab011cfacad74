/*
 * Runs a guest OS routine through its translated body, or a replacement the host supplies, and
 * keeps the session's view of the OS in step. Counts and host notices that belong ahead of the
 * routine are made first; state that depends on its result is recorded from the arguments and v0
 * once it returns. Queue traffic is compared with the registered VI event to recognise fields sent
 * and retraces consumed. An optional clock trace brackets the body.
 */
#include "runtime/guest_os/internal/translated_os_observers.h"

#include <cinttypes>
#include <cstdio>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/dispatch_session.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;

// With no timing state the trace has no instruction limit. The test is made separately before and
// after the body, so a call that crosses the limit gets a call line but no return line.
bool clock_trace_on(const DispatchSession& s) noexcept {
    return s.os_clock_trace != nullptr &&
           (s.timing == nullptr || s.timing->retired < os_clock_trace_instruction_limit);
}

void write_call_line(DispatchCall& call) {
    DispatchSession& s = call.session;
    // The longest line fits: 5 characters for the tag and tab, 36 for four hex words with tabs, 20
    // for the clock and a newline make 62, plus the terminator.
    char line[96];
    const int n = std::snprintf(line, sizeof line, "call\t%" PRIx32 "\t%" PRIx32 "\t%" PRIx32 "\t%" PRIx32 "\t%" PRIu64 "\n",
                                call.guest_address, call.args[0], call.args[1], call.args[2], s.guest_clock());
    s.os_clock_trace->write(line, n);
}

void write_return_line(DispatchCall& call) {
    DispatchSession& s = call.session;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "return\t%" PRIx32 "\t%" PRIu64 "\n", call.guest_address, s.guest_clock());
    s.os_clock_trace->write(line, n);
    // Flushing at each return pushes out the finished call's pair of lines together.
    s.os_clock_trace->flush();
}

// These counts are of attempts: they rise before the body runs, whatever it later returns.
void observe_before(DispatchCall& call, SdkRoutine routine) {
    DispatchSession& s = call.session;
    DispatchHost* host = s.host;
    switch (routine) {
    case SdkRoutine::cont_start_read_data:
        s.progress().controller_polls += 1;
        if (host != nullptr) host->controller_read_start_before();
        break;
    case SdkRoutine::cont_get_read_data:
        s.controller_get_data_calls += 1;
        if (host != nullptr) host->controller_get_data_before();
        break;
    case SdkRoutine::sp_task_load: {
        std::uint32_t type = 0;
        // An active host task fails the load without the type being read; otherwise the type is
        // the word at the address in the first argument, and an unreadable one fails the same way.
        if ((host != nullptr && host->sp_task_active()) || !guest_os::read_guest_word(call.view(), call.args[0], type))
            s.fail(category::guest_rsp, "task-load-state", call.guest_address);
        s.rsp_tasks().loaded_type = type;
        s.rsp_tasks().loaded_task = call.args[0];
        s.sp_task_load_calls += 1;
        break;
    }
    case SdkRoutine::sp_task_start_go:
        s.sp_task_start_calls += 1;
        if (host != nullptr) host->sp_task_start(call.args[0]);
        break;
    case SdkRoutine::recv_mesg: s.queue_recv_calls += 1; break;
    case SdkRoutine::send_mesg: s.queue_send_calls += 1; break;
    default: break;
    }
}

void retrace_step(DispatchSession& s) {
    s.progress().vi_retraces += 1;
    if (s.host != nullptr) s.host->retrace_consumed();
}

void observe_after(DispatchCall& call, SdkRoutine routine, std::uint64_t v0) {
    DispatchSession& s = call.session;
    DispatchHost* host = s.host;
    const std::uint32_t a0 = call.args[0];
    const std::uint32_t a1 = call.args[1];
    const std::uint32_t a2 = call.args[2];
    if (routine == SdkRoutine::cont_start_read_data && host != nullptr) host->controller_read_start_after(v0 == 0);
    // The host hears of the return before the switch below, so it still finds the session fields
    // as they were before this call's updates.
    if (host != nullptr) host->os_call_returned(routine, call, v0);
    switch (routine) {
    case SdkRoutine::initialize: s.os_initialized = true; break;
    // Follows the latest result rather than latching: a later nonzero return clears it.
    case SdkRoutine::cont_init: s.controller_initialized = v0 == 0; break;
    case SdkRoutine::create_mesg_queue:
        s.known_queues.insert(a0);
        s.queue_create_calls += 1;
        break;
    // Keyed by event, so registering the same event again replaces its queue and message.
    case SdkRoutine::set_event_mesg: s.event_registrations[a0] = {a1, a2}; break;
    case SdkRoutine::vi_set_event: s.vi_event = {a0, a1, a2}; break;
    case SdkRoutine::vi_set_mode:
        // The mode is checked before it is stored; without a host it is stored unchecked.
        if (host != nullptr && !host->validate_vi_mode(call.view(), a0))
            s.fail(category::guest_vi, "invalid-mode", call.guest_address);
        s.vi_mode = a0;
        break;
    case SdkRoutine::vi_set_special_features:
        s.vi_special_features = a0;
        // The host derives the new control value from the current one, so successive calls build
        // on each other.
        if (host != nullptr) s.vi_registers.control = host->apply_vi_special_features(a0, s.vi_registers.control);
        break;
    case SdkRoutine::vi_black:
        s.vi_black = a0 != 0;
        if (host != nullptr) host->apply_vi_black(s.vi_black);
        break;
    case SdkRoutine::vi_swap_buffer:
        if (host != nullptr) host->vi_buffer_swapped(a0);
        s.vi_swap_calls += 1;
        // The old next buffer becomes current before the new one is stored. With current A and
        // next B, swapping in C leaves current B and next C.
        s.current_framebuffer = s.next_framebuffer;
        s.next_framebuffer = a0;
        break;
    case SdkRoutine::send_mesg:
        // The send must have succeeded and match both queue and message; another message on the
        // same queue is not a VI delivery.
        if (v0 == 0 && a0 == s.vi_event.queue && a1 == s.vi_event.message) {
            s.progress().vi_messages_delivered += 1;
            if (host != nullptr) host->process_vi_field(call.guest_address);
        }
        break;
    case SdkRoutine::recv_mesg:
        // On a nonzero result no message was stored at a1, and a null a1 means the caller
        // discarded it, so neither case can be compared or counted as a retrace.
        if (v0 == 0 && a0 == s.vi_event.queue && a1 != 0) {
            std::uint32_t message;
            if (!guest_os::read_guest_word(call.view(), a1, message))
                s.fail(category::guest_vi, "message-unreadable", call.guest_address);
            if (message == s.vi_event.message) retrace_step(s);
        }
        break;
    default: break;
    }
}

}  // namespace

void serve_translated_os_call(DispatchCall& call, SdkRoutine routine) {
    DispatchSession& s = call.session;
    // The body is looked up before any state changes, and is required even when the host goes on
    // to replace it.
    const GuestFunction body = ::lookup_guest_function(call.guest_address);
    if (body == nullptr) s.fail(category::guest_os, "original-body-unavailable", call.guest_address);
    observe_before(call, routine);
    if (clock_trace_on(s)) write_call_line(call);
    // A replacement must leave its result in register 2 as the body would, because the observation
    // below reads v0 from there on both paths.
    if (s.host != nullptr && s.host->replace_os_body(routine, call))
        s.host_replaced_bodies += 1;
    else
        body(call.rdram, call.ctx);
    // The routine may have blocked and let other guest threads run: session fields are read afresh.
    observe_after(call, routine, call.ctx->gpr[2]);
    if (clock_trace_on(s)) write_return_line(call);
}

}  // namespace zvk::guest_os
