/*
 * Hooks host audio delivery and one-time clock changes onto the return of translated guest calls.
 * The callbacks get the NativeClockWork back from an untyped pointer and run its methods, which
 * share the session's timing state and the execution's clock boundary. The boundary event can
 * switch timing to budget mode and anchor the guest clock to host time; the release event needs
 * budget mode on and anchors the clock afresh. A broken precondition is reported through the
 * session's fail with a category and a guest address.
 */
#include "runtime/guest_os/native_clock_work.h"

#include <cfenv>
#include <span>
#include <vector>

#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;

void audio_delivery(void* data, TranslatedCall& call) { static_cast<NativeClockWork*>(data)->deliver_audio(call); }

void clock_events(void* data, TranslatedCall&) {
    auto& self = *static_cast<NativeClockWork*>(data);
    // The boundary goes first: when both events fall due in one update, it can turn on the budget
    // mode that the release requires.
    self.run_boundary();
    self.run_release();
}

}  // namespace

bool start_native_clock(execution::NativeClockBoundary& boundary, std::uint64_t count, std::int64_t host_ns) noexcept {
    // A second start would move the anchor, so a caller that means to restart must reset the
    // boundary first, as run_release does.
    if (boundary.started != 0) return false;
    boundary.start(count, host_ns);
    return true;
}

bool release_clock_tape_prefix(execution::ClockSampleLog& tape, std::uint64_t clock) noexcept {
    // The last sample must sit exactly at the release clock: a tape ending at 41 is refused at
    // clock 40.
    if (tape.output == nullptr || !tape.output->good() || tape.stopped != 0 || tape.closed != 0 || tape.samples == 0 ||
        tape.last_count != clock)
        return false;
    // Drops the only pointer to the stream held here, so the caller must have copied it beforehand
    // in order to close it.
    tape.output = nullptr;
    tape.closed = 1;
    return true;
}

std::array<std::uint32_t, 8> ram_digest_words(const std::uint8_t* ram, std::size_t size) noexcept {
    diagnostics::Sha256 hash;
    hash.update(std::span<const std::uint8_t>(ram, size));
    const diagnostics::Sha256::Digest digest = hash.finish();
    std::array<std::uint32_t, 8> words{};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = std::uint32_t{digest[4 * i]} << 24 | std::uint32_t{digest[4 * i + 1]} << 16 |
                   std::uint32_t{digest[4 * i + 2]} << 8 | std::uint32_t{digest[4 * i + 3]};
    return words;
}

// The path receives this as a raw pointer, so the object must stay at its address for as long as
// the path can call it.
void NativeClockWork::attach(GameCallPath& path) {
    if (m_settings.native_audio) path.after(AfterCall::audio_delivery).add({&audio_delivery, this, audio_ai_submit});
    if (m_settings.boundary_vi != 0 || m_settings.release_vi != 0)
        path.after(AfterCall::clock_boundary).add({&clock_events, this, game_main_update});
}

void NativeClockWork::deliver_audio(const TranslatedCall& call) {
    const execution::CpuTimingState* timing = m_session.timing;
    // Only the low 32 bits of register 2 are tested; zero there lets the delivery go ahead.
    if (timing == nullptr || timing->budget_mode == 0 || !m_settings.native_audio ||
        static_cast<std::uint32_t>(call.ctx().gpr[2]) != 0)
        return;
    // The pump runs with floating-point traps off and rounding to nearest, whatever mode the guest
    // had set.
    std::fenv_t saved;
    if (std::feholdexcept(&saved) != 0) m_session.fail(category::audio, "save-fenv", call.guest_address());
    const bool rounded = std::fesetround(FE_TONEAREST) == 0;
    // A throw must not leave the guest under the held environment: it is a failed pump.
    bool pumped = false;
    try {
        pumped = rounded && m_host.pump_host_audio();
    } catch (...) {
    }
    // fesetenv puts back the guest's flags and rounding and discards exceptions the pump raised,
    // which feupdateenv would raise again.
    const bool restored = std::fesetenv(&saved) == 0;
    if (!rounded || !pumped || !restored) {
        if (!restored) std::fesetenv(&saved);
        m_session.fail(category::audio, "immediate-host-delivery", call.guest_address());
    }
}

void NativeClockWork::record(const char* event, std::initializer_list<std::uint64_t> head,
                             const std::array<std::uint32_t, 8>& digest) {
    diagnostics::GameplayTrace* trace = m_session.gameplay_trace;
    if (trace == nullptr) return;
    std::vector<std::uint64_t> values(head);
    values.insert(values.end(), digest.begin(), digest.end());
    trace->record(event, values);
}

void NativeClockWork::run_boundary() {
    const execution::GuestProgress& progress = m_session.progress();
    // The comparison is not for equality because the count may jump between updates: with a
    // boundary at 2, updates seen at 1 and then 3 fire it at 3.
    if (m_settings.boundary_vi == 0 || boundary_done || progress.vi_retraces < m_settings.boundary_vi) return;
    execution::CpuTimingState& timing = *m_session.timing;
    const std::uint64_t polls = progress.controller_polls;
    // Recorded before the switch below, so the traced clock and digest describe the state the old
    // timing left.
    record("clock-boundary", {progress.vi_retraces, polls, timing.clock, m_settings.reference_play_clock ? 1u : 0u},
           ram_digest_words(timing.rdram, execution::rdram_size));
    boundary_done = true;
    if (m_host.replay_running()) {
        // The boundary must fall inside the recording: with 10 recorded polls, 9 is the last poll
        // count accepted.
        if (polls >= m_host.recorded_poll_events())
            m_session.fail(category::recorded_input, "boundary-past-recording", game_main_update);
        m_host.store_boundary_poll(polls);
    }
    if (!m_settings.reference_play_clock) return;
    timing.budget_mode = 1;
    if (m_monitor != nullptr) m_monitor->models().inline_budget_copy = 1;
    if (m_settings.native_audio && (m_monitor == nullptr || !console::ai_set_queue_capacity(m_monitor->models().ai, 4)))
        m_session.fail(category::audio, "native-queue-capacity", game_main_update);
    timing.cycle_model = 0;
    timing.budget = 0;
    execution::HostClock& clock = m_session.clock();
    if (!start_native_clock(m_execution.clock_boundary, timing.clock, clock.now_ns()))
        m_session.fail(category::native_clock, "boundary-initialization", game_main_update);
    if (m_settings.stall_ms == 0) return;
    diagnostics::GameplayTrace* trace = m_session.gameplay_trace;
    if (trace != nullptr) trace->record("native-stall-begin", {progress.vi_retraces, timing.clock, m_settings.stall_ms});
    clock.sleep_ms(m_settings.stall_ms);
    // Derived from the new anchor and the host time after the sleep, so the count reflects the
    // stall; all ones are traced when it cannot be derived.
    const execution::GuestCount now = execution::guest_count_at(m_execution.clock_boundary, clock.now_ns());
    if (trace != nullptr) trace->record("native-stall-end", {progress.vi_retraces, now.ok ? now.count : ~0ull});
}

void NativeClockWork::run_release() {
    const execution::GuestProgress& progress = m_session.progress();
    if (m_settings.release_vi == 0 || release_done || progress.vi_retraces < m_settings.release_vi) return;
    execution::CpuTimingState& timing = *m_session.timing;
    const std::array<std::uint32_t, 8> digest = ram_digest_words(timing.rdram, execution::rdram_size);
    execution::ClockSampleLog& tape = m_execution.clock_samples;
    // Saved now because a successful release sets tape.output to null.
    std::ostream* stream = tape.output;
    if (timing.budget_mode == 0 || !release_clock_tape_prefix(tape, timing.clock))
        m_session.fail(category::native_clock_tape, "invalid-prefix-release", game_main_update);
    m_host.close_clock_tape(*stream);
    record("native-clock-release", {progress.vi_retraces, progress.controller_polls, timing.clock, timing.retired, tape.samples},
           digest);
    // start_native_clock refuses a boundary that has started, so the old anchor is cleared before
    // the clock starts again from the current count.
    m_execution.clock_boundary = execution::NativeClockBoundary{};
    timing.budget_armed = 0;
    timing.budget = 0;
    if (!start_native_clock(m_execution.clock_boundary, timing.clock, m_session.clock().now_ns()))
        m_session.fail(category::native_clock_tape, "release-clock-start", game_main_update);
    release_done = true;
}

}  // namespace zvk::guest_os
