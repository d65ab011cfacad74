#pragma once
// From one device's raw state to what the game reads: the console controller's buttons and
// stick (classic control), or the modern actions with a movement stick and the look vector.
// Pure functions of the state and the player's settings records.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "host/controller_config.h"
#include "host/modern_controls.h"
#include "host/pad_state.h"
#include "host/pc_input.h"

namespace zvk::host {

/// Console button bits by map index (`map0`..`map13`, `key0`..`key13`): A, B, Z, Start, D-pad up,
/// down, left, right, L, R, C-up, C-down, C-left, C-right. 0x0080 and 0x0040 are never set.
inline constexpr std::array<std::uint16_t, console_button_count> console_button_bits{
    0x8000, 0x4000, 0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100, 0x0020, 0x0010, 0x0008, 0x0004, 0x0002, 0x0001};
inline constexpr std::uint16_t console_button_a = 0x8000;
inline constexpr std::int32_t console_stick_range = 80;
inline constexpr std::int32_t console_stick_fast = 127;

/// The console controller as the game reads it: x right and y up positive.
struct ConsoleInput {
    std::uint16_t buttons = 0;
    std::int8_t stick_x = 0;
    std::int8_t stick_y = 0;

    bool operator==(const ConsoleInput&) const = default;
};

/// The poll's keys: the window's key-down and pressed-since-last-poll tables by virtual-key
/// code, and the wheel key of this poll (256, 257 or 0).
struct KeyState {
    std::span<const std::uint8_t, 256> down;
    std::span<const std::uint8_t, 256> pressed;
    std::int32_t wheel_key = key_unbound;
};

struct ModernActionState {
    std::uint64_t actions = 0;   // bit i: binding i of `modern_bindings`
    std::int8_t stick_x = 0;
    std::int8_t stick_y = 0;
    bool from_pad = false;
    bool neutral = true;
    bool roll_automatic = true;

    bool operator==(const ModernActionState&) const = default;
};

struct LookVector {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const LookVector&) const = default;
};

/// Whether a pad source code (-1 unbound, 0..14 buttons, 15..26 axis directions) is true;
/// `stick_threshold` serves the four stick axes, `trigger_threshold` the triggers.
bool pad_source_held(const PadState& pad, std::int32_t code, std::int32_t stick_threshold,
                     std::int32_t trigger_threshold) noexcept;

/// Whether a key code (1..255 virtual keys, 256 and 257 the wheel) is held in this poll.
bool key_held(const KeyState& keys, std::int32_t code) noexcept;

/// A host stick vector as console stick bytes, x in the low byte and y in the high byte: a radial
/// dead zone, the rest stretched so that the host square's edge reaches ±80 on the larger axis.
std::uint16_t scale_stick_to_guest(std::int32_t x, std::int32_t y, std::int32_t deadzone) noexcept;

ConsoleInput map_pad_to_n64_input(const ControllerConfig& config, const PadState& pad) noexcept;
ConsoleInput map_keyboard_to_n64_input(const PcInputSettings& settings, const KeyState& keys) noexcept;

ModernActionState map_pad_to_modern_actions(const PlayerInputSettings& settings, const PadState& pad) noexcept;
/// `menu_type` is that of the current menu snapshot, 0 outside menus.
ModernActionState map_keyboard_to_modern_actions(const PlayerInputSettings& settings, const KeyState& keys,
                                                 std::int32_t menu_type) noexcept;

/// The camera or aim vector from the stick not used for movement; at full deflection its length
/// (its larger component in square mode) is 2048 times the sensitivity.
LookVector map_look_stick(const PcInputSettings& settings, const PadState& pad, std::int32_t movement_stick,
                          bool aiming, bool square) noexcept;

}  // namespace zvk::host
