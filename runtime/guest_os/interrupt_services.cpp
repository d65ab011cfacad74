#include "runtime/guest_os/interrupt_services.h"

#include <algorithm>

#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/native_devices.h"
#include "runtime/guest_os/thread_scheduler.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;

constexpr std::uint64_t run_loop_steps = 1'000'000;
constexpr std::uint64_t highest_clock_frequency = 999'999'999;

const EventRegistration* registration(const DispatchSession& s, std::uint32_t event) {
    const auto it = s.event_registrations.find(event);
    return it != s.event_registrations.end() ? &it->second : nullptr;
}

void trace_window(DispatchSession& s, std::string_view point, std::uint32_t guest_address) {
    if (s.timing_trace != nullptr) diagnostics::trace_execution_window(*s.timing_trace, timing_trace_state(s), point, guest_address);
}

void trace_si(DispatchSession& s, std::string_view point, std::uint32_t queue, std::int32_t result) {
    if (s.timing_trace != nullptr) diagnostics::trace_si_timing(*s.timing_trace, timing_trace_state(s), point, queue, 0, result);
}

// A delivery readied a receiver: let the run loop choose it if it now ranks first.
void give_way(DispatchSession& s) {
    if (s.native_threads && s.scheduler->current_thread() >= 0) s.scheduler->yield_current();
}

}  // namespace

diagnostics::TimingTraceState timing_trace_state(const DispatchSession& s) {
    diagnostics::TimingTraceState t;
    t.active = s.timing_trace != nullptr;
    t.window = s.focus_window;
    const execution::GuestProgress& p = s.progress();
    t.updates = p.completed_updates;
    t.vi_frames = p.vi_frames;
    t.vi_retraces = p.vi_retraces;
    t.controller_polls = p.controller_polls;
    t.guest_clock = s.guest_clock();
    t.retired = s.timing != nullptr ? s.timing->retired : 0;
    t.service_names = s.bindings.names();
    t.service_counters = s.hle_counts;
    t.dispatches = &s.recent_dispatch;
    if (const EventRegistration* si = registration(s, os_event_si)) t.si_event_queue = si->queue;
    return t;
}

void submit_si_deadline(DispatchSession& s, std::uint32_t guest_address) {
    const EventRegistration* si = registration(s, os_event_si);
    const std::uint64_t now = s.guest_clock();
    if (si == nullptr || s.si_pending != 1 || s.si_deadline.armed || now > ~0ull - si_completion_ticks)
        s.fail(category::si, "deadline-submission", guest_address);
    s.si_deadline = {now + si_completion_ticks, true, si->queue, si->message};
}

void deliver_si_deadline(DispatchSession& s, std::uint32_t guest_address) {
    if (!s.si_deadline.armed || s.guest_clock() < s.si_deadline.deadline) return;
    s.si_deadline.armed = false;
    if (s.scheduler == nullptr || s.si_pending != 1) s.fail(category::si, "deadline-ownership", guest_address);
    const std::int32_t r = s.scheduler->post_message(s.si_deadline.queue, s.si_deadline.message, false);
    // A full queue keeps the completion owed: the next retrace posts it again, so the
    // controller thread is never left waiting for a message nothing will send.
    if (r == 0) s.si_pending = 0;
    trace_si(s, "deadline-deliver", s.si_deadline.queue, r);
    if (r != 0) return;
    s.interrupt_events.si_completions += 1;
    give_way(s);
}

void deliver_due_timers(DispatchSession& s, std::uint32_t guest_address) {
    if (s.timers.empty()) return;
    if (s.scheduler == nullptr) s.fail(category::timer, "missing-scheduler", guest_address);
    const std::uint64_t now = s.guest_clock();
    if (!s.timers.due(now)) return;
    const guest_os::GuestMemoryView ram{s.timing->rdram, execution::rdram_size, guest_os::host_order_words};
    TimerFireResult result;
    if (!s.timers.fire_due(ram, now, *s.scheduler, result)) s.fail(category::timer, "invalid-timer-state", guest_address);
    // The console drops a timer's message to a full queue (a periodic timer keeps its phase);
    // here the loss is at least seen.
    for (const DroppedTimerMessage& d : result.dropped) {
        s.interrupt_events.timer_messages_dropped += 1;
        if (s.gameplay_trace != nullptr && s.gameplay_trace->recording()) {
            const std::uint64_t values[] = {s.progress().vi_retraces, d.timer, d.queue, d.message};
            s.gameplay_trace->record_span("timer-message-dropped", values, 4);
        }
    }
    if (result.posted) give_way(s);
}

void deliver_due_guest_work(DispatchSession& s, std::uint32_t guest_address) {
    // Every native OS call comes here: the usual nothing-due case stays two tests.
    if (s.si_deadline.armed) deliver_si_deadline(s, guest_address);
    if (!s.timers.empty()) deliver_due_timers(s, guest_address);
}

void serve_vi_interval(DispatchSession& s, std::uint32_t guest_address) {
    trace_window(s, "vi-service-entry", guest_address);
    execution::GuestProgress& progress = s.progress();
    progress.vi_frames += 1;
    const std::uint64_t target = s.retrace_target != nullptr ? *s.retrace_target : 0;
    if (target != 0 && progress.vi_frames > vi_frame_budget_factor * target)
        s.fail(category::vi, "frame-budget", guest_address);
    std::uint64_t& clock = s.timing->clock;
    const std::uint64_t vi_deadline = clock + vi_field_ticks;
    for (;;) {
        // The earliest of the next timer and the armed SI completion; a tie takes the timer,
        // and both are delivered in the same step anyway.
        std::uint64_t event = s.timers.earliest_deadline();
        if (s.si_deadline.armed) event = std::min(event, s.si_deadline.deadline);
        if (event == GuestTimerQueue::none_due && !s.si_deadline.armed) break;
        if (event > vi_deadline) break;
        clock = std::max(clock, event);
        deliver_si_deadline(s, guest_address);
        deliver_due_timers(s, guest_address);
        if (s.scheduler != nullptr && s.scheduler->run_guest_threads(run_loop_steps) == run_result::step_limit)
            s.fail(category::timer, "scheduler-step-budget", guest_address);
        if (clock >= vi_deadline) break;
    }
    clock = std::max(clock, vi_deadline);
    progress.last_vi_clock = clock;
    trace_window(s, "vi-deadline", guest_address);
}

void deliver_retrace(DispatchSession& s, std::uint32_t guest_address) {
    serve_vi_interval(s, guest_address);
    s.empty_poll_counts.clear();
    s.interrupt_events.retraces += 1;
    // The field is processed (and a frame drawn for it presented) before the graphics work
    // queued for it goes to the renderer.
    if (s.host != nullptr) s.host->process_vi_field(guest_address);
    if (RspTaskBridge* bridge = s.devices.rsp_bridge; bridge != nullptr) bridge->submit_graphics_task(guest_address, 0);
    if (s.next_framebuffer != 0) {
        s.current_framebuffer = s.next_framebuffer;
        if (s.host != nullptr && !s.host->latch_vi_field(s.current_framebuffer))
            s.fail(category::renderer, "vi-field", guest_address);
    }

    // Without deadline mode an owed SI completion goes out at the retrace; so does one whose
    // timed delivery met a full queue.
    if (s.si_pending != 0 && !s.si_deadline.armed) {
        const EventRegistration* si = registration(s, os_event_si);
        if (si == nullptr || s.scheduler == nullptr) s.fail(category::controller, "si-delivery", guest_address);
        const std::int32_t r = s.scheduler->post_message(si->queue, si->message, false);
        if (r == 0) s.si_pending -= 1;
        trace_si(s, "deliver", si->queue, r);
        if (r == 0) s.interrupt_events.si_completions += 1;
    }

    const std::uint32_t count = s.vi_event.retrace_count;
    if (count == 0 || s.progress().vi_frames % count != 0) {
        if (count == 0) s.fail(category::vi, "interrupt-delivery", guest_address);
        return;
    }
    if (s.scheduler == nullptr ||
        s.scheduler->post_message(s.vi_interrupt_event.queue, s.vi_interrupt_event.message, false) != 0)
        s.fail(category::vi, "interrupt-delivery", guest_address);
    s.progress().vi_interrupts += 1;
    s.interrupt_events.events += 1;
}

bool attach_guest_clock(console::FlashDevice& clock_record, console::FlashStore* store, std::uint32_t mode,
                        std::uint64_t frequency, std::uint64_t origin) {
    if (frequency == 0 || frequency > highest_clock_frequency) return false;
    return clock_record.attach(store, mode, frequency, origin);
}

}  // namespace zvk::guest_os
