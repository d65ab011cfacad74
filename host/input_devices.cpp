/*
 * Works out, for one poll, what each player feeds the game from the keyboard, the mouse and the
 * pads. update_input_devices clears the per-poll results, fills a slot-indexed table of pads and
 * their presence, gives each player a device, and maps that device through the modern or the
 * classic path. The release rule then runs over the mapped players and replaces the input of those
 * not yet active with neutral values. Results live in the session's input_state, whose latches and
 * release records carry over between polls, so the order of the steps matters.
 */
#include "host/input_devices.h"

#include <algorithm>

#include "host/controls_reload.h"
#include "host/modern_control_edits.h"
#include "host/input_poll_modern.h"
#include "platform/shared_library.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::host {

namespace {

// The overlay number that must appear in the runlink pairs before a race can be recognised.
constexpr std::uint32_t race_overlay = 30;

using host::PadState;
using host::PlayerPad;

// Without guest RAM, has_modern_controls is false as well, so such a player takes the classic
// mapping.
bool has_guest_ram(const InputSession& state) noexcept { return state.timing.rdram != nullptr; }

bool race_overlay_resident(const InputSession& state) noexcept {
    if (!has_guest_ram(state)) return false;
    const guest_os::GuestMemoryView view{state.timing.rdram, execution::rdram_size, guest_os::host_order_words};
    return guest_os::find_runlink_entry(view, guest_os::runlink_pairs_address, guest_os::runlink_pair_count,
                                       race_overlay) == guest_os::RunlinkResult::found;
}

// `active` and `menu` come from stored state. During the mapping loop `active` is therefore still
// the previous poll's verdict, because the release rule runs after it.
host::ModernSituation situation_of(const InputSession& state, const game::GameMemoryContext& memory, std::uint32_t p) {
    host::ModernSituation s;
    const std::uint32_t actor = memory.player_actor_for_port(p);
    const game::SidekickJoinState join = game::read_sidekick_join_state(memory);
    s.companion = join.slot == p;
    s.companion_mode = s.companion && join.joined;
    s.boss = memory.is_boss_encounter(actor);
    s.race = race_overlay_resident(state) && memory.is_race_player_controllable(actor, p);
    // Needs race, companion and boss to be set already. A race is never blocked, even with
    // pauseActive set. A companion or a boss fight is excused only from the unlocked check, so a
    // pause or a static camera still blocks them.
    s.blocked = !s.race && (memory.read_resident_u8("globals.pauseActive", 0) != 0 ||
                            (!s.companion && !s.boss && !memory.is_player_unlocked(actor)) ||
                            memory.is_static_camera_active(actor));
    s.input_suspended = state.input_suspended;
    s.active = state.input_state.players[p].active;
    s.menu = state.input_state.menu_snapshot;
    return s;
}

/// The release rule's reset: the player feeds neutral input and its modern records start over.
void reset_player(InputSession& state, const game::GameMemoryContext& memory, std::size_t p) {
    // Recorded first, while the pad, look and aim records still hold the values that are cleared
    // below.
    record_view_reset_cause(state, memory, static_cast<std::uint32_t>(p), 1);
    InputState& input = state.input_state;
    PlayerPad& pad = input.pads[p];
    // `connected` is left alone, so a pad waiting for release still shows as plugged in, with
    // neutral input.
    pad.buttons = 0;
    pad.stick_x = pad.stick_y = 0;
    input.look[p] = {};
    input.modern_flags[p] = 0;
    input.players[p].aim = {};
    reset_poll_player_records(state, p);
    // The session has one mouse_look, so only a reset of the player on keyboard and mouse may drop
    // its movement and queued wheel notches.
    if (input.devices[p] == host::device_keyboard_mouse) {
        host::MouseLook& look = state.mouse_look;
        look.x = look.y = 0.0;
        look.wheel_remainder = look.wheel_notches = 0;
        look.wheel_pressed = false;
    }
}

// After a change of device or connection the player waits until a poll finds nothing held. If a
// pad is plugged back in with A down, waiting is set and every poll is neutral; the first poll
// with A up clears waiting and activates the player, so the next press of A gets through.
void apply_release_rule(InputSession& state, const game::GameMemoryContext& memory, std::size_t p) {
    InputState& input = state.input_state;
    host::PlayerInputRecords& records = input.players[p];
    host::ReleaseRecord& release = records.release;
    const PlayerPad& pad = input.pads[p];
    // Read before any reset clears the pad. The neutral flag adds modern actions that are held but
    // show in neither the pad nor the look.
    const bool activity = host::has_activity(pad, input.look[p]) || (has_modern_controls(state, p) && !input.neutral[p]);
    if (input.devices[p] != release.device || pad.connected != release.connected) {
        release.waiting = true;
        release.device = input.devices[p];
        release.connected = pad.connected;
    }
    // Returns before waiting can be cleared, so being unplugged never counts as having released
    // everything.
    if (pad.connected == 0) {
        records.active = false;
        reset_player(state, memory, p);
        return;
    }
    if (release.waiting && !activity) release.waiting = false;
    records.active = !release.waiting;
    if (release.waiting) reset_player(state, memory, p);
}

}  // namespace

host::ModernSituation modern_situation(const InputSession& state, const game::GameMemoryContext& memory, std::uint32_t p) {
    return situation_of(state, memory, p);
}

void update_input_devices(InputSession& state, bool refresh) { update_input_devices(state, refresh, game::linked_game_data_check()); }

void update_input_devices(InputSession& state, bool refresh, game::GameDataCheck& check) {
    const diagnostics::HostStageScope stage(state.gameplay_trace, "host-profile-devices",
                                            state.controls_reload.stage_profiling, state.execution.progress.vi_retraces,
                                            state.execution.progress.controller_polls);
    host_apply_controls_config(state);
    InputState& input = state.input_state;
    host::MouseLook& look = state.mouse_look;
    // Uses up the wheel's queue one poll at a time, a key and then a release: two notches forward
    // give 256, 0, 256, 0.
    input.wheel_key = host::next_wheel_key(look.wheel_notches, look.wheel_pressed);

    // The player loop can skip a player, so last poll's values must go first. `neutral` starts
    // true so that an unmapped player does not count as holding something.
    input.look.fill({});
    input.modern_flags.fill(0);
    input.neutral.fill(true);
    input.player1_actions = 0;
    input.player1_buttons = 0;
    std::array<PadState, device_slot_count> pads{};
    host::DevicePresence present{};

    // Without a refresh, or during a replay, the loop below uses whatever the slots already hold.
    if (refresh && !state.replay_source.active) {
        state.controller_library.load_sdl2_game_controllers(platform::executable_folder());
        host::update_sdl_device_slots(state.device_slots, state.controller_library.refresh_sdl_controllers());
    }
    for (std::size_t d = host::first_controller_slot; d < device_slot_count; ++d) {
        const DeviceSlot& slot = state.device_slots[d];
        pads[d] = slot.pad;
        // A session_only slot counts as absent, so a player given it receives no input.
        present[d] = slot.connected && !slot.session_only;
    }
    host::XInputLibrary& xinput = session_xinput(state);
    // XInput pads fill the slots from 0, so a pad's number is also its device index.
    for (std::uint32_t d = 0; d < host::xinput_pad_count; ++d) present[d] = host::poll_xinput_pad(xinput, d, pads[d]);

    // Runs once all pads are read and before any is mapped, so hidden Back and Start presses never
    // reach a player.
    if (state.menu_shortcut_available)
        for (std::size_t d = 0; d < device_slot_count; ++d) host::apply_back_start_latch(pads[d], input.back_start_latch[d]);

    input.devices = host::assign_player_devices(state.controller_configs, state.assigned_device_slot,
                                                state.excluded_device_keys, present, state.device_slots);
    const game::GameMemoryContext memory(session_guest_ram(state), true, check);
    const host::KeyState keys{state.window_keys, state.window_pressed, input.wheel_key};

    for (std::size_t p = 0; p < player_count; ++p) {
        PlayerPad& pad = input.pads[p];
        // Leaves `connected` at 0, which is how the release rule sees a player whose device is
        // missing.
        pad = {};
        const std::int32_t device = input.devices[p];
        const bool keyboard = device == host::device_keyboard_mouse;
        // The sign is tested before the cast, since a negative device would turn into a huge
        // index.
        const bool pad_present = device >= 0 && static_cast<std::size_t>(device) < device_slot_count &&
                                 present[static_cast<std::size_t>(device)];
        const PadState* device_pad = pad_present ? &pads[static_cast<std::size_t>(device)] : nullptr;
        host::PlayerInputRecords& records = input.players[p];
        // A modern player whose pad is absent falls through to the classic branch, loses its
        // weapon record there and ends at the `continue`.
        if (has_modern_controls(state, p) && (keyboard || pad_present)) {
            const PlayerInputSettings& settings = state.player_input[p];
            const host::ModernActionState actions =
                keyboard ? host::map_keyboard_to_modern_actions(settings, keys, input.menu_snapshot.type)
                         : host::map_pad_to_modern_actions(settings, *device_pad);
            input.neutral[p] = actions.neutral;
            if (p == 0) input.player1_actions = static_cast<std::uint32_t>(actions.actions);
            const host::ModernPlayerResult result = host::translate_modern_player(
                settings, actions, situation_of(state, memory, static_cast<std::uint32_t>(p)), device, device_pad,
                records);
            pad = result.pad;
            input.modern_flags[p] = result.flags;
            input.look[p] = result.look;
            continue;
        }
        records.weapon = {};
        host::ConsoleInput mapped{};
        if (keyboard) {
            mapped = host::map_keyboard_to_n64_input(state.pc_input[p], keys);
        } else if (pad_present) {
            mapped = host::map_pad_to_n64_input(state.controller_configs[p], *device_pad);
        } else {
            continue;
        }
        pad = {mapped.buttons, mapped.stick_x, mapped.stick_y, 1};
    }
    // Taken before the release rule, so it holds player 1's mapped buttons even when the rule then
    // withholds them from the game.
    input.player1_buttons = input.pads[0].buttons;
    for (std::size_t p = 0; p < player_count; ++p) apply_release_rule(state, memory, p);

    host::copy_controller_config(state.startup_controller_config, state.controller_configs[0]);
    // The copied configuration names the configured device; this replaces it with the one assigned
    // in this poll.
    state.startup_controller_config.device = input.devices[0];
}

void record_view_reset_cause(InputSession& state, const game::GameMemoryContext& memory, std::uint32_t slot,
                             std::uint32_t cause) {
    game::record_view_reset_cause(modern_control_session(state), memory, slot, cause);
}

bool has_modern_controls(const InputSession& state, std::size_t player) noexcept {
    return state.any_modern_controls && state.player_input[player].enabled && has_guest_ram(state);
}

game::RamView session_guest_ram(const InputSession& state) noexcept {
    if (!has_guest_ram(state)) return {};
    // The size is capped, so a larger rdram_size never widens the view past execution::rdram_size.
    return {state.timing.rdram, std::min<std::uint64_t>(state.timing.rdram_size, execution::rdram_size)};
}

host::XInputLibrary& session_xinput(InputSession& state) {
    return state.input_state.xinput != nullptr ? *state.input_state.xinput : host::load_xinput();
}

// Ports 0 and 2 connected give binary 101, which is 5. During a replay the pads are not consulted.
std::uint8_t connected_controller_mask(const InputSession& state) noexcept {
    if (state.replay_source.active) return 1;
    std::uint8_t mask = 0;
    for (std::size_t p = 0; p < player_count; ++p)
        if (state.input_state.pads[p].connected != 0) mask = static_cast<std::uint8_t>(mask | (1u << p));
    return mask;
}

}  // namespace zvk::host
