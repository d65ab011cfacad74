#include "boot/orderly_close.h"

#include <cstdio>
#include <cstdlib>

#include "boot/session_ports.h"
#include "boot/session_progress.h"
#include "graphics/graphics_bridge.h"

namespace zvk::boot::native::detail {

bool save_session_controller_pak(State& state) {
    const std::filesystem::path& path = state.save_paths.controller_pak;
    if (path.empty()) return true;
    if (!state.accessory_slots) return false;
    try {
        return state.accessory_slots->save_slot(state.accessory_slots->controller_pak_at(0), path) ==
               console::SaveResult::done;
    } catch (...) {
        return false;
    }
}

bool save_pending_flash(State& state) {
    const std::filesystem::path& path = state.save_paths.flash;
    if (path.empty() || !state.flash.pending_state().pending) return true;
    try {
        if (state.flash.commit_and_save(path) != console::SaveResult::done) return false;
        ++state.saves.flash_saves;
        return true;
    } catch (...) {
        return false;
    }
}

SessionEnd write_end_saves(State& state) {
    if (!save_session_controller_pak(state)) return SessionEnd::trap(diagnostics::trap_category::save, "controller-pak-persist");
    if (!save_pending_flash(state)) return SessionEnd::trap(diagnostics::trap_category::guest_device, "flash-persist");
    return {};
}

void install_trap_save_hook(State& state) {
    // Only the pak: a flash operation still pending at a trap is left as the game last saw it.
    state.trap.persist_saves = [&state] { save_session_controller_pak(state); };
}

bool drain_host_audio(State& state) { return audio::pump_host_audio(audio_pump_session(state), false); }

void flush_diagnostic_streams(DiagnosticStreams& streams) {
    for (std::ofstream* stream :
         {&streams.poll_trace, &streams.retrace_hash, &streams.update_hash, &streams.update_word,
          &streams.controller_return, &streams.poll_hash, &streams.event_trace, &streams.watch_word,
          &streams.entry_arguments, &streams.entry_fpu, &streams.entry_memory, &streams.entry_gpr,
          &streams.instruction_probe, &streams.point_probe}) {
        if (stream->is_open()) stream->flush();
    }
}

void close_session_sinks(State& state) {
    std::fflush(stdout);
    write_final_progress_document(state);
    // The presentation diagnostics end before the traces close: the performance capture first, so
    // nothing new reaches the files being completed.
    diagnostics::finish_active_frame_diagnostics();
    diagnostics::finish_interpolation_diagnostics();
    diagnostics::flush_blur_audit();
    state.host_audio.finish();
    // The renderer's threads end before the traces they may still write to close.
    graphics::release_renderer_host(state.graphics_state);
    state.timing_trace.close();
    state.input_record.close();
    state.flight_trace.close();    // the timing-capture trace
    state.gameplay_trace.close();
    state.os_clock_trace.close();
    state.snapshots.stop();
    state.movement_samples.close();
    state.jump_samples.close();
    // _Exit runs no destructors: buffered trace lines would be lost.
    flush_diagnostic_streams(state.diagnostic_streams);
    state.instruction_effect_trace.flush();
    state.device_event_trace.flush();
    if (state.trap.stop_rumble_worker) state.trap.stop_rumble_worker();
    diagnostics::unregister_wer_capture();
    std::fflush(stdout);
    std::fflush(stderr);
}

void orderly_close(State& state) {
    try {
        close_session_sinks(state);
    } catch (...) {
        // The result line is out; a sink that fails while closing does not change the outcome.
    }
    std::_Exit(0);
}

}  // namespace zvk::boot::native::detail

namespace zvk::boot::native::detail {

void conclude_session(State& state, const SessionEnd& end) {
    if (end.failed()) diagnostics::fail_closed_trap(state.trap, end.category, end.operation, 0);
    std::fwrite(end.line.data(), 1, end.line.size(), stdout);
    std::fflush(stdout);
    orderly_close(state);
}

}  // namespace zvk::boot::native::detail
