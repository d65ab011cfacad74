/*
 * Ends a play session: checks that it ran cleanly, drains audio, writes saves and captures, and
 * gathers the counters for the result line. The steps run in a fixed order and the first failure
 * returns a trap, which skips the rest. A session that passes them all yields a formatted line,
 * and the last function hands either outcome to the code that ends the process.
 */
#include "boot/play_session_end.h"

#include <algorithm>
#include <string>

#include "boot/session_digest.h"
#include "runtime/execution/execution.h"

namespace zvk::boot::native::detail {

guest_os::GuestMemoryView guest_ram_view(const State& state) noexcept { return guest_os::session_ram_view(state.timing); }

// Reads one byte of guest memory through the aligned word that holds it. A failed read gives 0,
// which a caller cannot tell from a stored 0.
std::uint32_t read_front_mode(const State& state) noexcept {
    std::uint32_t word = 0;
    if (!guest_os::read_guest_word(guest_ram_view(state), front_mode_address & ~3u, word)) return 0;
    // The lowest address is the highest byte. For an address ending in 1 the shift is 8 * (3 - 1)
    // = 16, so the word 0x11223344 gives 0x22.
    return (word >> (8 * (3 - (front_mode_address & 3u)))) & 0xFFu;   // guest bytes are big-endian
}

bool mmio_clean(const State& state) noexcept {
    const console::MmioMonitor* monitor = state.os_state.mmio_monitor;
    // A missing monitor counts as not clean, since nothing then vouches for the accesses.
    return monitor != nullptr && monitor->counters().invalid_accesses == 0;
}

AudioDeviceCounters audio_device_counters(const State& state) noexcept {
    const audio::HostAudioOutput& out = state.host_audio;
    AudioDeviceCounters counters;
    counters.initialized = out.is_open();
    counters.started = out.started();
    counters.frequency = out.rate();
    counters.buffers = out.submitted_chunks();
    counters.queued_bytes = out.total_queued_bytes();
    counters.consumed_bytes = out.consumed_bytes();
    counters.consumed_ms = out.played_ms();
    counters.underruns = out.underruns();
    counters.overruns = out.overfills();
    return counters;
}

ControllerCounters controller_counters(const State& state) noexcept {
    ControllerCounters counters;
    // The reads served to the game, and what the input poll saw of port 0.
    counters.samples = session_totals(state).controller_samples;
    // Counted by the input poll, not by the served reads above, so the two numbers need not move
    // together.
    counters.non_neutral_samples = state.input_poll.active_polls;
    // The pad arrays the native OS wrote with a button held.
    counters.non_neutral_writes = state.dispatch.devices.nonzero_button_reads;
    counters.disconnects = state.input_poll.disconnects;
    counters.reconnects = state.input_poll.connects;
    // What the game kept of them, as the native controller services observed it.
    const guest_os::NativeDeviceState& devices = state.dispatch.devices;
    counters.game_pressed_observations = devices.game_pressed_observations;
    counters.last_game_pressed_buttons = devices.last_game_pressed;
    counters.game_stick_observations = devices.game_stick_observations;
    counters.last_game_stick_x = devices.last_game_stick_x;
    counters.last_game_stick_y = devices.last_game_stick_y;
    counters.menu_stick_observations = devices.menu_stick_observations;
    counters.last_menu_stick_x = devices.last_menu_stick_x;
    counters.last_menu_stick_y = devices.last_menu_stick_y;
    return counters;
}

diagnostics::CaptureSession capture_session(const State& state, bool unbounded) {
    diagnostics::CaptureSession captures;
    captures.rdram = state.timing.rdram;
    captures.rdram_capture_path = state.rdram_capture_path;
    captures.frame_capture_path = state.frame_capture_path;
    captures.transition_images = state.graphics_state.cinematic_images;
    // A borrowed pointer: the session state keeps the renderer, so the capture session must not
    // outlive it.
    captures.renderer_host = state.graphics_state.capture_renderer.get();
    captures.unbounded = unbounded;
    return captures;
}

PlayLineValues play_line_values(const State& state, bool frame_captured) {
    // Takes its own totals, so the values reflect the moment of this call, after the captures when
    // the session end calls it.
    const SessionTotals counters = session_totals(state);
    PlayLineValues v;
    v.vi_retraces = counters.vi_retraces;
    v.graphics_tasks = counters.graphics_tasks;
    v.presented_frames = counters.presented_frames;
    v.decoded_audio_tasks = state.audio_graphics_state.decoded_audio_tasks;
    v.audio = audio_device_counters(state);
    v.frame_captured = frame_captured;
    v.controller = controller_counters(state);
    v.front_mode = read_front_mode(state);
    v.journal_overflow = journal_snapshot(state).overflow;
    return v;
}

SessionEnd end_play_session(State& state) {
    // The hook is optional, and calling an empty one would throw.
    if (state.trap.flush_pending_input_row) state.trap.flush_pending_input_row();
    diagnostics::append_support_log("native=closed");
    if (!mmio_clean(state)) return SessionEnd::trap(diagnostics::trap_category::play, "invalid-clean-exit");
    // Drained before the audio counters are read, so the result line includes the last queued
    // records.
    if (!drain_host_audio(state)) return SessionEnd::trap(diagnostics::trap_category::audio, "host-device-final");
    // Saves come before the captures, so a failed capture cannot keep them from being written.
    if (SessionEnd saves = write_end_saves(state); saves.failed()) return saves;
    diagnostics::CaptureSession captures = capture_session(state, true);
    const SessionTotals counters = session_totals(state);
    if (!diagnostics::write_frame_captures(
            captures, {counters.vi_retraces, counters.controller_samples, counters.presented_frames})) {
        return SessionEnd::trap(diagnostics::trap_category::renderer, "frame-capture");
    }
    // Reached only after the capture call succeeded, so a set path means a frame capture was asked
    // for and did not fail.
    const bool frame_captured = !captures.frame_capture_path.empty();
    if (!diagnostics::write_rdram_capture(captures)) return SessionEnd::trap(diagnostics::trap_category::runtime, "rdram-capture");
    const PlayLineValues values = play_line_values(state, frame_captured);
    // The row must be written here, because closing the session closes this trace. Its third
    // number is a constant 0.
    if (state.timing_trace.is_open()) {
        state.timing_trace << "play-health\t" << counters.vi_frames << '\t' << counters.vi_retraces << "\t0\t"
                           << values.audio.underruns << '\t' << values.audio.overruns << '\t'
                           << counters.completed_updates << '\t' << values.controller.samples << '\n';
    }
    // The empty category marks success, which makes the caller print the line instead of raising a
    // trap.
    return {{}, {}, format_play_line(values)};
}

// Does not return: a failed end goes to the trap, and a good one prints its line and exits with
// code 0.
void finish_play_session(State& state) { conclude_session(state, end_play_session(state)); }

}  // namespace zvk::boot::native::detail
