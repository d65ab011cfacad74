/*
 * Builds the session record, links its members to one another and makes it reachable from the rest
 * of the program. The constructor lets the members come up in declaration order, then takes the
 * input and graphics views of the finished ones, and only then joins execution, trap and
 * dispatcher. Both views are given members of the same record, so they depend on it staying at one
 * address. Once built, the record is published through two global pointers, and hash_session
 * copies its counters out for the hash records.
 */
#include "boot/session_state.h"

#include "boot/play_session_end.h"
#include "boot/session_ports.h"
#include "boot/session_progress.h"

#include <optional>

#include "platform/environment.h"
#include "platform/process.h"

namespace zvk::boot::native::detail {

// Null until publish_session runs, so code that can run earlier has to allow for that.
State* session_state_pointer = nullptr;

namespace {


// Matches the handler signature of execution.trap. The cast holds because the constructor
// registers this function together with the address of the record's own TrapSession; registering
// it with other data would break it.
void trap_session(void* data, std::string_view category, std::string_view operation,
                  std::uint32_t guest_target) noexcept {
    diagnostics::fail_closed_trap(*static_cast<diagnostics::TrapSession*>(data), category, operation, guest_target);
}

// The values fill host::InputSession by position, so the list has to keep that type's field order.
// Neighbours of one type, such as window_keys and window_pressed, could change places without a
// compile error.
host::InputSession input_session_of(State& s) noexcept {
    return {s.startup_controller_config,
            s.excluded_device_keys,
            s.controller_configs,
            s.assigned_device_slot,
            s.device_slots,
            s.controller_library,
            s.any_modern_controls,
            s.menu_shortcut_available,
            s.controls_folder,
            s.controls_reader,
            s.controls_reload,
            s.pc_input,
            s.player_input,
            s.modern_play_state,
            s.modern_routines,
            s.modern_layout,
            s.modern_control_work,
            s.input_state,
            s.mouse_diagnostics,
            s.mouse_log,
            s.window_input,
            s.stop_request,
            s.window_keys,
            s.window_pressed,
            s.pointer_sample,
            s.menu_pointer,
            s.rumble_envelopes,
            s.mouse_look,
            s.input_suspended,
            s.last_menu_snapshot,
            s.player_mouse_status,
            s.frame_gaps,
            s.widescreen_canvas,
            s.display_aspect,
            s.vi_mode_registers,
            s.field_pacer,
            s.input_poll,
            s.replay_source,
            s.menu_pointer_replay,
            s.pointer_capture_active,
            s.pointer_capture_request,
            s.game_window,
            s.cutscene_skip,
            s.timing,
            s.execution,
            s.trap,
            s.gameplay_trace,
            s.flight_trace,
            s.timing_trace,
            s.input_record,
            s.diagnostic_streams.poll_trace,
            s.dispatch,
            s.cold_overlay,
            s.update_records,
            s.call_path,
            s.host_audio,
            s.host_audio_pump,
            s.probe_run.play,
            s.probe_run.poll_target,
            &s.graphics_frames};
}

// Takes s.input and builds the audio pump's session from s, so it must run after input is
// constructed. Both lambdas keep a reference to s and stay valid just as long as the record does.
graphics::GraphicsSession graphics_session_of(State& s) noexcept {
    return {s.graphics_state,
            s.audio_graphics_state,
            s.timing,
            s.execution,
            s.game_image,
            s.game_window,
            s.trap,
            s.trap_captures,
            s.frame_capture_path,
            s.rdram_capture_path,
            s.cutscene_flash_capture,
            s.gameplay_trace,
            s.timing_trace,
            s.flight_trace,
            s.scene_trace,
            s.dispatch,
            s.cold_overlay,
            s.host_audio,
            s.input,
            audio_pump_session(s),
            s.probe_run.play,
            s.probe_run.realtime_replay,
            s.probe_run.retrace_target,
            [&s](std::string_view stage) { write_progress_snapshot(s, stage); },
            [&s] { finish_play_session(s); },
            s.scene_capture};
}

}  // namespace

// Initialisers run in declaration order, whatever order is written here: snapshots, host_audio,
// input, graphics. Moving input or graphics above a member they name would hand them something not
// yet constructed.
State::State(const SessionRecordSettings& settings, zvk::audio::AudioDeviceCalls& audio_calls)
    : snapshots(nullptr, snapshot_submission_limit), host_audio(audio_calls), input(input_session_of(*this)),
      graphics(graphics_session_of(*this)) {
    // graphics_frames is declared before graphics and starts with graphics_state alone, so it can
    // be given the graphics session only now.
    graphics_frames.attach(graphics);
    execution::attach_execution_session(timing, execution);
    execution.trap = {&trap_session, &trap};
    // One record of retraces, polls and updates and one of the RSP tasks: the dispatcher
    // advances the execution session's.
    dispatch.share_execution_records(execution.progress, execution.rsp);
    // The trap is declared above these three traces, so it gets their addresses here, whether or
    // not they are open.
    trap.input_record = &input_record;
    trap.timing_trace = &timing_trace;
    trap.gameplay_trace = &gameplay_trace;
    cutscene_flash_capture = settings.cutscene_flash_capture;
    // Last step of construction: no device deadline until the first slow-path pass sets one.
    timing.deadline = ~0ull;
}

State::~State() = default;

// Stores addresses without taking ownership, so the record must outlive each use of the pointers.
// As timing is the first member, both pointers hold the same address.
void publish_session(State& state) noexcept {
    session_state_pointer = &state;
    session_timing_pointer = &state.timing;
}

// Fills a fresh HashSession at each call, so the counts are those of the moment of the call and a
// kept result does not advance.
diagnostics::HashSession hash_session(const State& state) noexcept {
    const execution::GuestProgress& progress = state.execution.progress;
    diagnostics::HashSession hash;
    hash.rdram = state.timing.rdram;
    hash.player_actor = state.dispatch.call_steps.player_actor;
    hash.vi_retraces = progress.vi_retraces;
    hash.controller_polls = progress.controller_polls;
    hash.completed_updates = progress.completed_updates;
    hash.controller_get_data_calls = state.dispatch.controller_get_data_calls;
    // Every read start is a counted poll, natively and on the game's own OS.
    hash.controller_read_start_calls = progress.controller_polls;
    hash.update_hashing = state.diagnostic_streams.update_hash.is_open();
    // Port 0 alone supplies the sample. Its connected field is reduced to a bool, so 1 and 2 both
    // become true.
    const host::PlayerPad& port0 = state.input_state.pads[0];
    hash.last_sample = {port0.buttons, port0.stick_x, port0.stick_y, port0.connected != 0};
    return hash;
}

}  // namespace zvk::boot::native::detail
