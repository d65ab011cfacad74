/*
 * Connects the input session to the modern-control edits and hooks. Installing resolves the
 * routines, fills work records kept in the session and attaches them: the shoulder edits to the
 * translated-call path, the camera, aim and view work to the dispatch hooks. The records carry
 * callbacks and the session's address as untyped data, so the session has to stay at that address
 * while they are in use. Callbacks that need game state build a new view of the session when
 * called.
 */
#include "host/modern_control_edits.h"

#include "game/bindings/dispatch_edits.h"
#include "host/menu_page_step.h"
#include "runtime/execution/execution.h"

namespace zvk::host {
namespace {

// The edits' view: the session with the record layout, resolved at the first call that needs it
// (a bad layout binding throws `memory_error::invalid_member` there).
game::ModernControlSession edit_session(void* data) {
    auto& state = *static_cast<InputSession*>(data);
    game::ModernControlSession s = modern_control_session(state);
    // The layout is resolved once and then kept in the session. Without guest RAM nothing is
    // resolved, so an unresolved layout goes out as null and a later call tries again.
    if (!state.modern_layout && s.ram.bytes != nullptr) state.modern_layout = game::resolve_modern_layout(s.memory());
    s.layout = state.modern_layout ? &*state.modern_layout : nullptr;
    return s;
}

bool permits_modern_input(void* data) { return modern_input_permitted(*static_cast<const InputSession*>(data)); }

bool arms_aim_camera_call(void* data, std::uint32_t actor, std::uint32_t control) {
    return game::arms_aim_camera_call(edit_session(data), actor, control);
}

// The scope keys the input poll queued for the slot's player become the aim zoom's steps; the
// poll's queue is emptied, so each press steps the zoom once.
void take_zoom_steps(void* data, std::uint32_t slot, std::uint32_t actor, game::ZoomStepQueue& queue) {
    auto& state = *static_cast<InputSession*>(data);
    if (slot >= player_count) return;
    ScopeActionQueue& keys = state.input_poll.players[slot].scope_actions;
    // Keys queued for another actor are not turned into steps, but the clearing below still drops
    // them, so they cannot reach a later player of the slot.
    if (keys.actor == actor) {
        // Stops at whichever ends first, the keys or the room in the queue; keys that do not fit
        // are dropped with the rest. A cycle gives 1, an increase 2 and any other event 3.
        for (std::size_t i = 0; i < keys.count && queue.count < queue.steps.size(); ++i)
            queue.steps[queue.count++] = keys.events[i] == scope_event::cycle      ? 1
                                         : keys.events[i] == scope_event::increase ? 2
                                                                                   : 3;
    }
    keys.events.fill(0);
    keys.count = 0;
}

}  // namespace

bool modern_input_permitted(const InputSession& state) noexcept {
    return state.any_modern_controls && (state.play || state.replay_source.active) &&
           state.input_poll.recorder.keeps_modern_input();
}

game::ModernInputMembers modern_input_members(const InputSession& state) noexcept {
    game::ModernInputMembers in;
    const InputPoll& poll = state.input_poll;
    for (std::size_t p = 0; p < player_count; ++p) {
        const host::ExtendedPortInput& port = poll.ports[p];
        in.frames[p] = {port.enabled, port.pointer_kind, port.pointer_x, port.pointer_y, port.modern_flags};
        const host::PlayerPad& pad = state.input_state.pads[p];
        // Buttons 0x8010 become flags 0x10, as the cast keeps one byte.
        in.pads[p] = {static_cast<std::uint8_t>(pad.buttons & 0xFF), pad.stick_x, pad.stick_y, pad.connected};
    }
    in.input_words = poll.input_words;
    in.reset_bytes = poll.reset_bytes;
    in.takeover = poll.takeover;
    return in;
}

// Mixes copies with pointers: the input members, profile bytes and poll count are values of this
// moment, while the cameras, consumed marks and weapon requests point into the session, so writes
// through them last. A view kept across a poll would hold old input beside live records.
game::ModernControlSession modern_control_session(InputSession& state) {
    game::ModernControlSession s;
    if (state.timing.rdram != nullptr) s.ram = {state.timing.rdram, execution::rdram_size};
    s.master_switch = state.any_modern_controls ? 1 : 0;
    for (std::size_t p = 0; p < player_count; ++p) {
        // The profile's bytes 0, 6 and 4.
        const host::PlayerInputSettings& profile = state.player_input[p];
        s.slot_enabled[p] = profile.enabled ? 1 : 0;
        s.movement_smoothing[p] = profile.mouse_original_acceleration ? 1 : 0;
        s.combat_transparency[p] = profile.combat_transparency ? 1 : 0;
    }
    s.input = modern_input_members(state);
    s.cameras = &state.modern_play_state.cameras;
    s.shoulder_actor = &state.modern_play_state.shoulder_actor;
    s.mouse_delta_consumed = &state.input_poll.mouse_delta_consumed;
    s.stick_look = &state.modern_play_state.stick_look;
    s.aim_maths = &state.modern_play_state.aim_maths;
    for (std::size_t p = 0; p < player_count; ++p) s.weapon_requests[p] = &state.input_poll.players[p].weapon_request;
    s.action_context = &state.modern_play_state.action_context;
    s.locomotion_actor = &state.modern_play_state.locomotion_actor;
    s.overlays = session_loaded_overlays(state);
    s.trace = state.gameplay_trace.recording() ? &state.gameplay_trace : nullptr;
    s.poll_count = state.execution.progress.controller_polls;
    s.routines = &state.modern_routines;
    s.guest_call = game::dispatch_guest_call_port(state.dispatch);
    return s;
}

void install_modern_control_edits(InputSession& state, game::DispatchEdits* edits) {
    const console::LinkedGameData& data = console::linked_game_data();
    if (data.descriptor == nullptr || data.bindings == nullptr || state.call_path == nullptr) return;
    state.modern_routines = game::resolve_modern_routines(*data.descriptor, *data.bindings);
    // The resolved set stays in the session even when it names no routine, but nothing is attached
    // then.
    if (!state.modern_routines.any()) return;
    // Starts from an empty record, so nothing of an earlier install remains in fields not set
    // below.
    state.modern_control_work = {};
    state.modern_control_work.routines = &state.modern_routines;
    state.modern_control_work.session = &edit_session;
    state.modern_control_work.data = &state;
    game::attach_modern_control_edits(*state.call_path, state.modern_control_work);
    game::ModernCameraWork& camera = state.modern_play_state.camera_work;
    camera.routines = &state.modern_routines;
    camera.session = &edit_session;
    camera.permits_modern_input = &permits_modern_input;
    camera.data = &state;
    // Null edits are allowed: the camera, aim and view hooks are attached all the same, and
    // aim_call is left as it was.
    if (edits != nullptr) {
        edits->attach_aim_camera_record(*state.call_path, state.modern_routines.update_camera_movement,
                                        {&arms_aim_camera_call, &state});
        // Points into edits, which therefore has to outlive the camera work's use of it.
        camera.aim_call = &edits->aim_camera_call;
    }
    game::attach_modern_camera(state.dispatch.hooks, camera);
    game::ModernAimWork& aim = state.modern_play_state.aim_work;
    aim.routines = &state.modern_routines;
    aim.session = &edit_session;
    aim.permits_modern_input = &permits_modern_input;
    aim.take_zoom_steps = &take_zoom_steps;
    aim.data = &state;
    game::attach_modern_aim(state.dispatch.hooks, aim);
    game::ModernViewWork& view = state.modern_play_state.view_work;
    view.routines = &state.modern_routines;
    view.session = &edit_session;
    view.permits_modern_input = &permits_modern_input;
    // The view gets the camera work's own state, not a copy, so both hooks share the same values.
    view.camera = &camera.state;
    view.fades = state.modern_play_state.player_fades;
    view.data = &state;
    game::attach_modern_view(state.dispatch.hooks, view);
}

}  // namespace zvk::host
