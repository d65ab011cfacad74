/*
 * Keeps the modern features' per-player records in step with each poll, and starts them over when
 * a player may no longer use them. One pass works from eligibility alone; the other needs the
 * final ports and pads, because it reads their flags, pointer values and buttons. Both write the
 * same PollPlayerRecords inside the session, which outlive the poll, so a skipped reset would
 * carry old aim or scope presses into the next one. Guest memory is read only after a check that
 * the session has RAM.
 */
#include "host/input_poll_modern.h"

#include "host/input_devices.h"

namespace zvk::host {
namespace {

constexpr std::uint16_t dpad_buttons = 0x0F00;
constexpr std::uint8_t in_game = 16;
// The control record states a player looks through a scope in.
constexpr std::uint8_t scoped_states[] = {3, 4};

game::GameMemoryContext poll_memory(const InputSession& state) { return game::GameMemoryContext(session_guest_ram(state), true); }

// Zero means no actor, and is also the answer without guest RAM, so callers must test it before
// using it as an address.
std::uint32_t actor_for_port(const InputSession& state, std::uint32_t port) {
    if (state.timing.rdram == nullptr) return 0;
    return poll_memory(state).player_actor_for_port(port);
}

// The player's control record state; a control record outside RAM throws.
bool scoped(const InputSession& state, std::uint32_t actor) {
    if (actor == 0 || state.timing.rdram == nullptr) return false;
    const game::GameMemoryContext memory = poll_memory(state);
    // The actor holds the guest address of its control record, and the state byte lies in that
    // second record, hence two reads.
    const std::uint32_t control = memory.read_u32(actor + memory.member_offset("layout.actor.control"));
    const std::uint8_t value = memory.read_u8(control + memory.member_offset("layout.playerControl.movement"));
    return value == scoped_states[0] || value == scoped_states[1];
}

// Clears the aim toggle as well, but leaves the camera records and aim maths alone. The index is
// not checked, so callers must keep it below player_count.
void reset_modern_port_records(InputSession& state, std::size_t p) noexcept {
    state.input_state.players[p].aim = {};
    PollPlayerRecords& records = state.input_poll.players[p];
    records.scope_actions = {};
    records.scoped_aim = {};
}

// The weapon shortcuts may show while the launcher has them on and the player is in play.
bool weapon_shortcuts_shown(const InputSession& state) {
    if (host::live_game_settings().weapon_shortcuts.load() == 0 || state.timing.rdram == nullptr) return false;
    const game::GameMemoryContext memory = poll_memory(state);
    return memory.player_actor_for_port(0) != 0 && memory.read_resident_u8("globals.frontendMode", 0) == in_game &&
           memory.read_resident_u8("globals.pauseActive", 0) == 0;
}

}  // namespace

void clear_out_of_play_records(InputSession& state, const PollEligibility& eligibility) {
    InputPoll& poll = state.input_poll;
    for (std::size_t p = 0; p < player_count; ++p) {
        PollPlayerRecords& records = poll.players[p];
        const ModernEligibility& e = eligibility[p];
        // The conditions are independent: an eligible player that may not aim keeps its scoped aim
        // but loses its camera, and suspension alone leaves the camera.
        if (state.input_suspended || !e.eligible) records.scoped_aim = {};
        if (!e.aimable) {
            game::reset_modern_camera_record(state.modern_play_state.cameras[p]);
            state.modern_play_state.aim_maths[p] = {};
        }
        // Assigned on every call, so a join cannot outlast the poll that granted it.
        records.companion_join = e.eligible && !state.input_suspended && e.companion ? e.join : game::SidekickJoinState{};
    }
}

void update_port_records(InputSession& state, const PollEligibility& eligibility, const PortRecordPoll& poll_facts) {
    InputPoll& poll = state.input_poll;
    InputState& input = state.input_state;
    for (std::size_t p = 0; p < player_count; ++p) {
        host::ExtendedPortInput& port = poll.ports[p];
        PollPlayerRecords& records = poll.players[p];
        // Tested first so that a focus hold also resets a port whose flags still have modern_path.
        if (poll_facts.focus_hold) {
            port.modern_flags &= host::modern_flag::modern_path | host::modern_flag::free_movement;
            reset_modern_port_records(state, p);
        } else if ((port.modern_flags & host::modern_flag::modern_path) == 0) {
            reset_modern_port_records(state, p);
        } else {
            const std::uint32_t actor = actor_for_port(state, static_cast<std::uint32_t>(p));
            const bool stick = port.pointer_kind == host::pointer_kind::modern_stick;
            // The pointer kind is tested first, so other kinds cost no guest read. Leaving the
            // scope clears the record in the branch below.
            if ((port.pointer_kind == host::pointer_kind::modern_mouse || stick) && scoped(state, actor)) {
                const PlayerInputSettings& settings = state.player_input[p];
                scale_scoped_aim(records.scoped_aim, actor, port.pointer_kind,
                                 stick ? settings.pad_scope_sensitivity : settings.mouse_scope_sensitivity,
                                 port.pointer_x, port.pointer_y);
            } else {
                records.scoped_aim = {};
            }
            // Polls without a scope press must be passed on too, since the queue needs to see the
            // release before the same press can count again.
            host::push_scope_actions(records.scope_actions, port.modern_flags, actor);
        }
        // In a replay the port already carries the record's slot, which the pending value would
        // overwrite.
        if (!poll_facts.replaying) {
            // The device class was decided with the port's final connection.
            port.weapon_slot = input.players[p].weapon.pending;
            // Cleared even if the request is refused below, so a press made while suspended is
            // dropped, not delayed.
            input.players[p].weapon.pending = 0;
        }
    }

    const std::uint16_t dpad = input.pads[0].buttons & dpad_buttons;
    if (poll.ports[0].device_class == host::device_class::game_pad && weapon_shortcuts_shown(state)) {
        // Only newly pressed directions count: 0x0800 followed by 0x0C00 leaves 0x0400 and renews
        // the note, while holding 0x0C00 leaves 0 and keeps the old retrace.
        if ((dpad & ~poll.dpad_previous) != 0) poll.dpad_note = poll_facts.retrace;
    } else {
        poll.dpad_note.reset();
    }
    // Stored even while the shortcuts are hidden, so a direction already held when they appear is
    // not taken for a new press.
    poll.dpad_previous = dpad;

    for (std::size_t p = 0; p < player_count; ++p) {
        const std::uint8_t slot = poll.ports[p].weapon_slot;
        // Slot 0 means no shortcut. Skipping a player leaves its earlier request untouched; a new
        // one replaces it whole, with the actor it was made for.
        if (slot == 0 || !eligibility[p].eligible || state.input_suspended || poll_facts.menu_choice) continue;
        if (p == 0 && input.pads[0].connected == 0) continue;
        poll.players[p].weapon_request = {slot, actor_for_port(state, static_cast<std::uint32_t>(p)), poll_facts.retrace,
                                          poll_facts.polls};
    }
}

// Unlike reset_modern_port_records, this leaves the aim toggle alone and ignores a player out of
// range.
void reset_poll_player_records(InputSession& state, std::size_t player) noexcept {
    if (player >= player_count) return;
    PollPlayerRecords& records = state.input_poll.players[player];
    records.scope_actions = {};
    records.scoped_aim = {};
    game::reset_modern_camera_record(state.modern_play_state.cameras[player]);
    state.modern_play_state.aim_maths[player] = {};
}

void reset_scope_actions(InputSession& state, std::size_t player) noexcept {
    if (player < player_count) state.input_poll.players[player].scope_actions = {};
}

}  // namespace zvk::host
