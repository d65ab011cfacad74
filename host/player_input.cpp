/*
 * Turns the mapped actions of one modern player into the console pad, a flag byte and a look
 * vector. translate_modern_player first settles weapon choice and the aim toggle, because the aim
 * bit it rewrites is what the console input and the look vector depend on; the A guard then edits
 * the finished pad, and free movement, roll and flags follow. Presses are found by comparing with
 * the previous poll's values in PlayerInputRecords, so each player needs its own records, passed
 * in again at every poll. The wheel and Back/Start helpers keep their small state in variables of
 * the caller.
 */
#include "host/player_input.h"

#include <bit>
#include <cstdlib>

namespace zvk::host {

namespace {

namespace button = console_button;

// Action bits of the modern set, by binding row.
constexpr std::size_t aim = 0, fire = 1, jump = 2, crouch = 3, interact = 4, weapon_previous = 5, weapon_next = 6;
// These flag masks are also applied directly to the action word, without a shift. The three scope
// actions must therefore keep the same bit positions as their flags.
constexpr std::uint64_t scope_bits =
    modern_flag::scope_cycle | modern_flag::scope_increase | modern_flag::scope_decrease;
constexpr std::int32_t menu_fire_clicks = 11, menu_save_page = 5;
constexpr std::uint32_t save_item_bit = 0x100;
constexpr std::int8_t menu_stick = 80;

bool bit(std::uint64_t actions, std::size_t index) { return (actions >> index) & 1u; }
std::uint16_t when(bool held, std::uint16_t value) { return held ? value : 0; }

// Types 6 and 7 are protected throughout, type 9 only while the upper half of menu_word is below
// 6: 0x5'0000'0000 is protected, 0x6'0000'0000 is not. An invalid snapshot is not protected.
bool is_protected(const MenuSnapshot& s) {
    return s.valid && (s.type == 6 || s.type == 7 || (s.type == 9 && (s.menu_word >> 32) < 6));
}

/// The D-pad and pause, the same in every situation.
std::uint16_t shared_buttons(std::uint64_t a) {
    return when(bit(a, binding::dpad_up), button::d_up) | when(bit(a, binding::dpad_down), button::d_down) |
           when(bit(a, binding::dpad_left), button::d_left) |
           when(bit(a, binding::dpad_right), button::d_right) | when(bit(a, binding::pause), button::start);
}

/// Aim, fire, jump, crouch, interact and the weapon cycle as play has them.
std::uint16_t play_buttons(std::uint64_t a) {
    return when(bit(a, aim), button::r) | when(bit(a, fire), button::z) | when(bit(a, jump), button::c_up) |
           when(bit(a, crouch), button::c_down) | when(bit(a, interact), button::a) |
           when(bit(a, weapon_previous), button::l) | when(bit(a, weapon_next), button::b);
}

// A single direction action gives 80 or -80 and overrides the stick. With none held, or both at
// once, the difference is 0 and the stick value passes through.
std::int8_t menu_axis(bool positive, bool negative, std::int8_t otherwise) {
    const int value = (positive ? 1 : 0) - (negative ? 1 : 0);
    return value != 0 ? static_cast<std::int8_t>(value * menu_stick) : otherwise;
}

// The order of the branches is the priority. A race wins even while blocked, whereas a blocked
// companion or boss situation falls through to the menu branch. `a` is passed separately because
// its aim bit may differ from the one in actions.actions.
PlayerPad console_input(const PlayerInputSettings& settings, std::uint64_t a, const ModernActionState& actions,
                        const ModernSituation& s, std::int32_t device) {
    PlayerPad pad;
    pad.connected = 1;
    pad.buttons = shared_buttons(a);
    pad.stick_x = actions.stick_x;
    pad.stick_y = actions.stick_y;
    if (s.race) {
        pad.buttons |= when(bit(a, fire), button::z) | when(bit(a, jump) || bit(a, interact), button::a) |
                       when(bit(a, crouch), button::b);
    } else if (s.companion && !s.blocked) {
        pad.buttons |= when(bit(a, fire), button::z);
        if (s.companion_mode) {
            if (device == device_keyboard_mouse) {
                // Keyboard forward and back become A and B here, and the axis is cleared so that
                // the same input does not also arrive as stick movement.
                pad.buttons |= when(actions.stick_y > 0, button::a) | when(actions.stick_y < 0, button::b);
                pad.stick_y = 0;
            } else {
                // The axis is negated unless the setting is on. -128 has no positive counterpart
                // in eight bits, so it becomes 127.
                if (!settings.pad_tavro_flight_invert_y)
                    pad.stick_y = static_cast<std::int8_t>(actions.stick_y == -128 ? 127 : -actions.stick_y);
                pad.buttons |= when(bit(a, jump) || bit(a, interact), button::a) | when(bit(a, crouch), button::b);
            }
        }
    } else if (s.boss && !s.blocked) {
        // Sideways movement is sent as C-left or C-right, and both axes are then zeroed so it is
        // not sent twice.
        pad.buttons |= play_buttons(a) | when(actions.stick_x < 0, button::c_left) |
                       when(actions.stick_x > 0, button::c_right);
        pad.stick_x = pad.stick_y = 0;
    } else if (s.blocked) {
        const MenuSnapshot& m = s.menu;
        // Fire reaches a menu only on type 11, and the save action only on type 5 when its bit is
        // set in the menu's mask. Elsewhere in menus neither produces Z.
        pad.buttons |= when(bit(a, binding::menu_confirm), button::a) | when(bit(a, binding::menu_back), button::b) |
                       when(bit(a, fire) && m.valid && m.type == menu_fire_clicks, button::z) |
                       when(bit(a, binding::menu_save) && m.valid && m.type == menu_save_page &&
                                (m.mask & save_item_bit) != 0,
                            button::z);
        pad.stick_x = menu_axis(bit(a, binding::menu_right), bit(a, binding::menu_left), actions.stick_x);
        pad.stick_y = menu_axis(bit(a, binding::menu_up), bit(a, binding::menu_down), actions.stick_y);
    } else {
        pad.buttons |= play_buttons(a);
    }
    return pad;
}

// Works on whole presses: the decision is made when A goes down and holds until it is released. A
// press begun in a protected menu is sent as B; if the menu then changes, the rest of the press is
// swallowed. For example, A held from type 6 into type 3 gives B in the first menu and nothing in
// the second.
void apply_a_guard(PlayerPad& pad, const MenuSnapshot& snapshot, AGuard& guard) {
    if ((pad.buttons & button::a) == 0) {
        guard.held = guard.turned_into_b = guard.cancelled = false;
        return;
    }
    if (!guard.held) {
        guard.turned_into_b = is_protected(snapshot);
        guard.saved = snapshot;
    } else if (!snapshot.valid || snapshot.type != guard.saved.type || snapshot.menu_word != guard.saved.menu_word) {
        // A press begun in play has an invalid snapshot and comes through here at every poll, but
        // it is cancelled only once a protected menu appears. The flag stays set even if the first
        // menu returns.
        if (guard.turned_into_b || is_protected(snapshot) || is_protected(guard.saved)) guard.cancelled = true;
    }
    guard.held = true;
    if (guard.cancelled) {
        pad.buttons &= static_cast<std::uint16_t>(~button::a);
    } else if (guard.turned_into_b) {
        pad.buttons = static_cast<std::uint16_t>((pad.buttons & ~button::a) | button::b);
    }
}

std::uint8_t roll_bits(const PlayerInputSettings& settings, std::uint64_t a, const ModernActionState& actions,
                       std::int32_t device) {
    const bool left = bit(a, binding::roll_left), right = bit(a, binding::roll_right);
    // An explicit roll takes precedence over the automatic one. Both held together cancel out, and
    // the next line then also rules out the automatic roll.
    if (left != right) return left ? modern_flag::roll_left : modern_flag::roll_right;
    if (left || !settings.roll_automatic || actions.stick_x == 0) return 0;
    const std::int64_t x = std::abs(std::int64_t{actions.stick_x}), y = std::abs(std::int64_t{actions.stick_y});
    // The pad test is y/x <= tan 22.5° = √2 - 1 without roots or division. With x = 100, y = 41
    // passes (10000 >= 9881) and y = 42 fails (10000 < 10164). On the keyboard a held forward or
    // back key prevents the roll even when stick_y is 0.
    const bool sideways = device == device_keyboard_mouse
                              ? !bit(a, binding::move_forward) && !bit(a, binding::move_back) && actions.stick_y == 0
                              : x * x >= y * (y + 2 * x);   // within 22.5 degrees of horizontal
    if (!sideways) return 0;
    return actions.stick_x < 0 ? modern_flag::roll_left : modern_flag::roll_right;
}

}  // namespace

ModernPlayerResult translate_modern_player(const PlayerInputSettings& settings, const ModernActionState& actions,
                                           const ModernSituation& s, std::int32_t device, const PadState* pad_state,
                                           PlayerInputRecords& records) {
    std::uint64_t a = actions.actions;
    const bool free_to_act = !s.input_suspended && s.active;

    // Weapon choice: a newly pressed equip key on the keyboard chooses, the lowest one first.
    WeaponChoice& weapon = records.weapon;
    // Moves the 15 equip actions down to bits 0 to 14, so that bit k stands for action 30 + k.
    const auto equip = static_cast<std::uint16_t>((a >> binding::equip_pistol) & ((1u << equip_action_count) - 1));
    if (device == device_keyboard_mouse && !s.blocked && !s.race && !s.companion && free_to_act) {
        const auto fresh = static_cast<std::uint16_t>(equip & ~weapon.previous_equip);
        // Fresh bits 2 and 5 together give 1 + 2 = 3, the lower key. Without a fresh key an
        // earlier choice stays pending, since it is cleared here only when choosing is not
        // allowed.
        if (fresh != 0) weapon.pending = static_cast<std::uint8_t>(1 + std::countr_zero(fresh));
    } else {
        weapon.pending = 0;
    }
    // Stored in every situation, so a key held since before a menu closed does not count as newly
    // pressed afterwards.
    weapon.previous_equip = equip;

    // Aim toggle: each press of aim flips the latch, which then stands for the aim action.
    AimToggle& toggle = records.aim;
    const bool mapped_aim = bit(a, aim);
    if (!s.blocked && free_to_act) {
        if (settings.aim_toggle) {
            if (mapped_aim && toggle.previous == 0) toggle.latch ^= 1u;
            a = (a & ~std::uint64_t{1}) | toggle.latch;
        } else {
            toggle.latch = 0;
        }
    } else {
        // While blocked, suspended or inactive, aim is removed and the latch dropped, so toggled
        // aim has to be pressed again afterwards.
        a &= ~std::uint64_t{1};
        toggle.latch = 0;
    }
    // Keeps the mapped action, not the latched bit in `a`; otherwise a latched aim would look like
    // a held button and hide the next press.
    toggle.previous = mapped_aim ? 1 : 0;

    ModernPlayerResult result;
    result.neutral = actions.neutral;
    result.pad = console_input(settings, a, actions, s, device);
    // Outside menus the guard gets an empty snapshot, so closing a menu with A still held counts
    // as a change of menu.
    apply_a_guard(result.pad, s.blocked ? s.menu : MenuSnapshot{}, records.a_guard);

    // Free movement follows its setting until the toggle action flips it.
    FreeMovement& free = records.free_movement;
    const bool toggle_bit = bit(a, binding::movement_toggle);
    // The first poll, another device or a changed setting starts again from the setting.
    // previous_toggle is carried over so that a toggle held across the reset is not taken for a
    // new press.
    if (!free.known || free.device != device || free.setting != settings.movement_free) {
        free = {true, free.previous_toggle, settings.movement_free, settings.movement_free, device};
    } else if (toggle_bit && !free.previous_toggle && !s.blocked && !s.race && !s.companion && free_to_act) {
        free.state = !free.state;
    }
    free.previous_toggle = toggle_bit;

    const std::uint8_t roll = s.blocked ? 0 : roll_bits(settings, a, actions, device);
    result.flags = static_cast<std::uint8_t>((s.blocked ? 0 : (a & scope_bits)) | roll |
                                             (free.state ? modern_flag::free_movement : 0) | modern_flag::modern_path);
    // Must come after console_input: the R button stands for aim with the toggle already applied.
    // The companion counts as aiming regardless of R.
    if (device >= 0 && pad_state != nullptr && !s.blocked && !s.race)
        result.look = map_look_stick(settings.pc, *pad_state, settings.movement_stick,
                                     s.companion || (result.pad.buttons & button::r) != 0, s.companion);
    return result;
}

// Two forward notches give 256, 0, 256, 0 over four polls. The empty poll between them makes each
// notch a separate press, and negative counts climb towards 0 in the same way.
std::int32_t next_wheel_key(std::int32_t& notches, bool& pulse) noexcept {
    if (pulse) {
        pulse = false;
        return 0;
    }
    if (notches == 0) return 0;
    const std::int32_t key = notches > 0 ? key_wheel_forward : key_wheel_backward;
    notches += notches > 0 ? -1 : 1;
    pulse = true;
    return key;
}

// The latch is judged on the device's real state before both buttons are masked. It clears only
// when both are up, so letting go of Back first does not let the held Start through.
void apply_back_start_latch(PadState& pad, bool& latch) noexcept {
    bool& back = pad.buttons[pad_button::back];
    bool& start = pad.buttons[pad_button::start];
    if (back && start) latch = true;
    if (!back && !start) latch = false;
    if (latch) back = start = false;
}

bool has_activity(const PlayerPad& pad, const LookVector& look) noexcept {
    return pad.buttons != 0 || pad.stick_x != 0 || pad.stick_y != 0 || look.x != 0 || look.y != 0;
}

}  // namespace zvk::host
