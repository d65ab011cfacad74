#pragma once
// One player's modern-controls profile ("modern-controls.ini", "modern-controls-<n>.ini"): the
// settings, a pad and a key binding for each of the 45 actions, and the profile's own
// mouse-and-keyboard record. Older versions read with what they lack filled in; the canonical
// text tells whether two profiles differ.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/pc_input.h"

namespace zvk::host {

inline constexpr std::size_t modern_binding_count = 45;
inline constexpr std::size_t modern_controls_file_byte_limit = 8192;

/// Category bits of a binding: where the action is available.
namespace binding_category {
inline constexpr std::uint8_t play = 1, scope_view = 2, menus = 4;
}

struct ModernBinding {
    std::string_view name;       // the file key after "pad." or "key."
    std::uint8_t categories;
    bool pad_allowed;            // false: the pad binding can only be -1
    std::int32_t default_pad;
    std::int32_t default_key;
};

inline constexpr std::array<ModernBinding, modern_binding_count> modern_bindings{{
    {"aim", 3, true, 23, vk::right_button},
    {"fire", 3, true, 25, vk::left_button},
    {"jump", 3, true, 0, vk::space},
    {"crouch", 3, true, 1, vk::control},
    {"interact", 3, true, 2, vk::of('E')},
    {"weapon_previous", 3, true, 9, key_wheel_backward},
    {"weapon_next", 3, true, 10, key_wheel_forward},
    {"scope_cycle", 2, true, 8, vk::middle_button},
    {"scope_increase", 2, true, -1, key_unbound},
    {"scope_decrease", 2, true, -1, key_unbound},
    {"pause", 7, true, 6, vk::tab},
    {"menu_confirm", 4, true, 0, vk::of('E')},
    {"menu_back", 4, true, 1, vk::of('Q')},
    {"move_forward", 7, false, -1, vk::of('W')},
    {"move_back", 7, false, -1, vk::of('S')},
    {"move_left", 7, false, -1, vk::of('A')},
    {"move_right", 7, false, -1, vk::of('D')},
    {"move_fast", 3, false, -1, vk::shift},
    {"menu_up", 4, true, -1, key_unbound},
    {"menu_down", 4, true, -1, key_unbound},
    {"menu_left", 4, true, -1, key_unbound},
    {"menu_right", 4, true, -1, key_unbound},
    {"menu_save", 4, true, 2, vk::f5},
    {"roll_left", 3, true, -1, key_unbound},
    {"roll_right", 3, true, -1, key_unbound},
    {"movement_toggle", 3, true, -1, key_unbound},
    {"dpad_up", 7, true, 11, key_unbound},
    {"dpad_down", 7, true, 12, key_unbound},
    {"dpad_left", 7, true, 13, key_unbound},
    {"dpad_right", 7, true, 14, key_unbound},
    {"equip_pistol", 3, false, -1, vk::of('1')},
    {"equip_homing_missiles", 3, false, -1, vk::of('8')},
    {"equip_machine_gun", 3, false, -1, vk::of('2')},
    {"equip_plasma_shotgun", 3, false, -1, vk::of('3')},
    {"equip_shocker", 3, false, -1, vk::of('5')},
    {"equip_tri_rocket_launcher", 3, false, -1, vk::of('7')},
    {"equip_flamethrower", 3, false, -1, vk::of('6')},
    {"equip_sniper_rifle", 3, false, -1, vk::of('4')},
    {"equip_grenades", 3, false, -1, vk::of('9')},
    {"equip_shurikens", 3, false, -1, key_unbound},
    {"equip_fish_food", 3, false, -1, key_unbound},
    {"equip_timed_mines", 3, false, -1, key_unbound},
    {"equip_remote_mines", 3, false, -1, key_unbound},
    {"equip_flares", 3, false, -1, key_unbound},
    {"equip_cluster_bombs", 3, false, -1, key_unbound},
}};

/// Binding rows by name, for the version fills and the players of the profile.
namespace binding {
inline constexpr std::size_t pause = 10, menu_confirm = 11, menu_back = 12, move_forward = 13, move_back = 14,
                             move_left = 15, move_right = 16, menu_up = 18, menu_down = 19, menu_left = 20,
                             menu_right = 21, menu_save = 22, roll_left = 23, roll_right = 24,
                             movement_toggle = 25, dpad_up = 26, dpad_down = 27, dpad_left = 28, dpad_right = 29,
                             equip_pistol = 30,
                             last = modern_binding_count - 1;
}

namespace detail {
template <std::int32_t ModernBinding::*Field>
constexpr std::array<std::int32_t, modern_binding_count> binding_defaults() {
    std::array<std::int32_t, modern_binding_count> values{};
    for (std::size_t i = 0; i < modern_binding_count; ++i) values[i] = modern_bindings[i].*Field;
    return values;
}
constexpr PcInputSettings modern_pc_defaults() {
    PcInputSettings pc;
    pc.modern = 1;
    pc.mouse_aim = 1;
    pc.dual_stick = 1;
    return pc;
}
}  // namespace detail

struct PlayerInputSettings {
    bool enabled = false;
    bool aim_toggle = false;
    bool roll_automatic = true;
    bool movement_free = false;
    bool combat_transparency = true;
    bool pad_tavro_flight_invert_y = true;
    bool mouse_original_acceleration = false;
    std::int32_t glyph_style = 0;
    std::int32_t movement_stick = 0;
    std::int32_t movement_deadzone = 7849;
    std::int32_t mouse_scope_sensitivity = 100;
    std::int32_t pad_scope_sensitivity = 100;
    std::int32_t axis_threshold = 8689;
    std::int32_t trigger_threshold = 3855;
    std::array<std::int32_t, modern_binding_count> pad = detail::binding_defaults<&ModernBinding::default_pad>();
    std::array<std::int32_t, modern_binding_count> key = detail::binding_defaults<&ModernBinding::default_key>();
    PcInputSettings pc = detail::modern_pc_defaults();   // the "look." lines
};

/// Sets the first `count` profiles to the defaults.
void init_player_input_settings(std::span<PlayerInputSettings> settings, std::size_t count);

/// Reads a modern-controls text; `out` is replaced whole on success and untouched otherwise.
bool parse_modern_controls(std::string_view text, PlayerInputSettings& out);

/// The canonical version 9 text; two profiles are equal exactly when these are.
std::string format_modern_controls(const PlayerInputSettings& settings);

}  // namespace zvk::host
