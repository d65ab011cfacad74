/*
 * Finds the device deadlines that the COUNT clock has reached and carries out what they stand for:
 * interrupts raised, transfers completed, RSP tasks run. Compare's deadline lives in COP0 state
 * and the others in the device port; listing and delivery read both through one helper. A task
 * launch arms the RSP and RDP deadlines that a later delivery pass finds due, and the task type it
 * records selects the work done then. Failed checks end the run through the session trap, which
 * does not return, so the code after a check relies on it.
 */
#include "runtime/execution/device_events.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "runtime/execution/cache_model.h"
#include "runtime/execution/guest_memory.h"

namespace zvk::execution {
namespace {

// Modelled task durations, added to the launch clock: a launch at 5,000 completes at 6,000 for
// graphics and at 9,000 for audio.
inline constexpr std::uint64_t graphics_task_ticks = 1'000;
inline constexpr std::uint64_t audio_task_ticks = 4'000;
// A task with a flag bit outside this mask is refused at launch: flags 0 and 2 pass, 3 does not.
inline constexpr std::uint32_t task_flags_allowed = 0x2;

constexpr std::uint32_t source_index(EventSource s) noexcept { return static_cast<std::uint32_t>(s); }

DeviceDeadline source_deadline(const ExecutionSession& s, EventSource source) noexcept {
    // Compare is answered before the null check, so the timer still works without a device port;
    // the other sources then read as unarmed.
    if (source == EventSource::compare) return {s.cop0.compare_deadline, s.cop0.compare_armed != 0};
    if (s.devices == nullptr) return {};
    return listed_deadline(source, s.devices->deadline(source));
}

/// The task's flags word, when the task lies in RAM.
bool read_task_flags(const CpuTimingState& t, std::uint32_t task, std::uint32_t& flags) noexcept {
    const std::uint32_t address = task + 4;
    // The first comparison catches wraparound: task 0xFFFFFFFC would give address 0. The last
    // keeps all four bytes of the word inside RAM.
    if (t.rdram == nullptr || address < task || !is_kseg0(address) || (address & 3) != 0 ||
        window_offset(address) > t.rdram_size - 4)
        return false;
    flags = load_u32(t.rdram, address);
    return true;
}

void probe_delivery(ExecutionSession& s, const zadezo_context& ctx, DeviceEventPhase phase, const ArmedSource& a,
                    std::uint32_t pc, std::uint32_t word) {
    if (s.device_event_probe != nullptr && s.device_event_probe->active())
        s.device_event_probe->record(ctx, phase, source_index(a.source) + 1, pc, word, a.deadline);
}

// Prints every armed source, not just the tied ones, and flushes before the trap ends the run.
[[noreturn]] void fail_tie(ExecutionSession& s, std::span<const ArmedSource> listed, std::uint32_t pc) {
    std::fprintf(stderr, "guest-event-tie Count=%" PRIu64 " VI=%" PRIu64, s.timing->clock, s.progress.vi_retraces);
    for (const ArmedSource& a : listed)
        std::fprintf(stderr, " source=%" PRIu32 " deadline=%" PRIu64, source_index(a.source), a.deadline);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    s.fail("guest-device", "unqualified-event-tie", pc);
}

// The VI source is never disarmed; advance_vi must predict the next retrace, or the old deadline
// would still be due on the next pass.
void deliver_vi(ExecutionSession& s, std::uint32_t pc) {
    CpuTimingState& t = *s.timing;
    DevicePort* port = s.devices;
    if (port == nullptr) return;
    port->raise_mi_interrupt(mi_interrupt::vi);
    ++s.progress.vi_interrupts;
    ++s.progress.vi_frames;
    s.progress.last_vi_clock = t.clock;
    if (s.event_hooks != nullptr) s.event_hooks->vi_retrace(t.clock);
    if (!port->advance_vi(t.clock)) s.fail("guest-device", "vi-clock-overflow", pc);
    if (s.event_hooks != nullptr && !s.event_hooks->pump_host_audio()) s.fail("audio", "host-device", pc);
}

void deliver_rsp(ExecutionSession& s, std::uint32_t pc) {
    RspTasks& r = s.rsp;
    switch (r.active_type) {
    case rsp_task_type::graphics:
        if (s.event_hooks != nullptr) s.event_hooks->submit_graphics_task(pc);
        break;
    case rsp_task_type::audio:
        if (s.event_hooks == nullptr || !s.event_hooks->run_audio_task(r.active_task))
            s.fail("guest-rsp", "audio-task-rejected", pc);
        break;
    default: s.fail("guest-rsp", "completion-without-task", pc);
    }
    // This also disarms the RSP deadline, so the same completion is not delivered twice.
    if (s.devices == nullptr || !s.devices->complete_rsp_task()) s.fail("guest-rsp", "completion-status", pc);
    // A nonzero active type makes the next launch trap, so both fields are cleared once the task
    // is done.
    r.active_task = 0;
    r.active_type = 0;
}

}  // namespace

// The result points into the caller's array, which must outlive it. Enumeration order puts RSP
// ahead of RDP, which the tie check in deliver_due_events depends on.
std::span<const ArmedSource> list_armed_sources(const ExecutionSession& s, ArmedSource (&out)[event_source_count]) noexcept {
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < event_source_count; ++i) {
        const auto source = static_cast<EventSource>(i);
        const DeviceDeadline d = source_deadline(s, source);
        if (d.armed) out[n++] = {source, d.clock};
    }
    return {out, n};
}

std::uint64_t DevicePort::earliest_deadline() const noexcept {
    return earliest_port_deadline([this](EventSource source) { return deadline(source); }, flash_deadline());
}

std::uint64_t device_deadline_minimum(const ExecutionSession& s) noexcept {
    const DeviceDeadline compare = source_deadline(s, EventSource::compare);
    const std::uint64_t minimum = compare.armed ? compare.clock : no_device_deadline;
    return s.devices != nullptr ? std::min(minimum, s.devices->earliest_deadline()) : minimum;
}

std::uint32_t pending_interrupt_bits(const ExecutionSession& s) noexcept {
    std::uint32_t pending = s.cop0.cause & pending_ip::software;
    // A raised MI interrupt counts only if its mask bit is set as well: bits 0x8 with mask 0x1 add
    // nothing.
    if (s.devices != nullptr && (s.devices->mi_interrupt_bits() & s.devices->mi_mask()) != 0) pending |= pending_ip::mi;
    if (s.cop0.timer_pending != 0) pending |= pending_ip::timer;
    return pending;
}

bool native_event_delivery(const ExecutionSession& s) noexcept {
    return s.timing->budget_mode != 0 || s.scene_path_events;
}

void run_flash_step(ExecutionSession& s, std::uint32_t pc) {
    // Without a device port this yields a refusal text and therefore traps, unlike the other steps
    // here, which just skip.
    const char* refusal = s.devices != nullptr ? s.devices->step_flash(s.timing->clock) : "flash-clock-or-completion";
    if (refusal != nullptr) s.fail("guest-device", refusal, pc);
}

void launch_pending_rsp_task(ExecutionSession& s, std::uint32_t pc) {
    DevicePort* port = s.devices;
    if (port == nullptr) return;
    const std::optional<RspLaunch> launch = port->pending_rsp_launch();
    if (!launch) return;
    RspTasks& r = s.rsp;
    std::uint32_t flags = 0;
    const bool known_type = r.loaded_type == rsp_task_type::graphics || r.loaded_type == rsp_task_type::audio;
    // One task runs at a time, and the launched type must match the loaded one. The clock limit
    // uses the longer audio duration, so neither addition below can wrap.
    if (r.active_type != 0 || r.loaded_task == 0 || !known_type || r.loaded_type != launch->type ||
        !read_task_flags(*s.timing, r.loaded_task, flags) || (flags & ~task_flags_allowed) != 0 ||
        launch->clock > no_device_deadline - audio_task_ticks)
        s.fail("guest-rsp", "unqualified-task-launch", pc);
    r.active_task = r.loaded_task;
    r.active_type = r.loaded_type;
    if (r.active_type == rsp_task_type::graphics) {
        // An armed RDP deadline means the previous graphics task has not finished. Preparation
        // stands last, so it runs only when the other conditions hold.
        if (port->deadline(EventSource::rdp).armed || s.event_hooks == nullptr ||
            !s.event_hooks->graphics_queue_empty() || !s.event_hooks->prepare_graphics_stages(r.active_task))
            s.fail("guest-rsp", "graphics-task-rejected", pc);
        port->arm_deadline(EventSource::rsp, launch->clock + graphics_task_ticks);
        // Both deadlines are equal on purpose: this is the one tie that exact delivery accepts.
        port->arm_deadline(EventSource::rdp, launch->clock + graphics_task_ticks);
    } else {
        port->arm_deadline(EventSource::rsp, launch->clock + audio_task_ticks);
    }
    // Left pending, this launch would be seen again on the next call and trap on the active task.
    port->clear_rsp_launch();
}

void deliver_event(ExecutionSession& s, EventSource source, std::uint32_t pc) {
    CpuTimingState& t = *s.timing;
    const DeviceDeadline d = source_deadline(s, source);
    // Only the transfers and Compare consult this. VI, RSP and RDP are delivered regardless, so
    // callers must know that those are due.
    const bool due = d.armed && t.clock >= d.clock;
    switch (source) {
    case EventSource::vi: deliver_vi(s, pc); break;
    case EventSource::pi:
    case EventSource::si:
    case EventSource::ai:
        if (due && s.devices != nullptr) s.devices->complete_transfer(source, t.clock);
        break;
    case EventSource::compare:
        if (due) {
            s.cop0.timer_pending = 1;
            // Disarming keeps the same match from firing on every later pass; the pending flag
            // carries the interrupt from here.
            s.cop0.compare_armed = 0;
        }
        break;
    case EventSource::rsp: deliver_rsp(s, pc); break;
    case EventSource::rdp:
        if (s.devices != nullptr) {
            s.devices->raise_mi_interrupt(mi_interrupt::dp);
            s.devices->disarm_deadline(EventSource::rdp);
        }
        break;
    }
    if (s.devices != nullptr) s.devices->sync_mi_interrupts();
}

void deliver_due_events(ExecutionSession& s, const zadezo_context& ctx, std::uint32_t pc, std::uint32_t word) {
    const std::uint64_t clock = s.timing->clock;
    ArmedSource storage[event_source_count];
    const std::span<const ArmedSource> listed = list_armed_sources(s, storage);
    std::uint64_t earliest = no_device_deadline;
    std::uint32_t due = 0;
    for (const ArmedSource& a : listed) {
        if (clock < a.deadline) continue;
        ++due;
        earliest = std::min(earliest, a.deadline);
    }
    if (due == 0) return;
    ArmedSource batch[event_source_count];
    std::uint32_t size = 0;
    // With clock 1,000 and deadlines PI 900, SI 900 and AI 950, the batch is PI and SI; AI stays
    // armed for a later pass. Exact delivery would trap on that tie.
    for (const ArmedSource& a : listed)
        if (clock >= a.deadline && a.deadline == earliest) batch[size++] = a;
    if (native_event_delivery(s)) {
        if (size > 1 && s.gameplay_trace != nullptr) s.gameplay_trace->native_device_batch(clock, earliest, size);
    } else if (size > 1) {
        // Only the RSP task and the RDP it drew for may finish together: the task goes first.
        if (size != 2 || batch[0].source != EventSource::rsp || batch[1].source != EventSource::rdp)
            fail_tie(s, listed, pc);
        // The RDP half of the permitted tie stays armed and is delivered by a later pass.
        size = 1;
    }
    for (std::uint32_t i = 0; i < size; ++i) {
        // Both records use the deadline copied at listing time, because delivery may disarm or
        // re-arm the source.
        probe_delivery(s, ctx, DeviceEventPhase::dispatch, batch[i], pc, word);
        deliver_event(s, batch[i].source, pc);
        probe_delivery(s, ctx, DeviceEventPhase::state, batch[i], pc, word);
    }
}

}  // namespace zvk::execution
