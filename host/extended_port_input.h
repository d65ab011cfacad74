#pragma once
// The per-port poll record: what the poll hook decides for a port, what the modern-controls
// features read, and the payload of input-script entries and input-record lines.

#include <cstdint>

namespace zvk::host {

namespace console_button {
inline constexpr std::uint16_t a = 0x8000, b = 0x4000, z = 0x2000, start = 0x1000;
inline constexpr std::uint16_t d_up = 0x0800, d_down = 0x0400, d_left = 0x0200, d_right = 0x0100;
inline constexpr std::uint16_t l = 0x0020, r = 0x0010;
inline constexpr std::uint16_t c_up = 0x0008, c_down = 0x0004, c_left = 0x0002, c_right = 0x0001;
}  // namespace console_button

namespace pointer_kind {
inline constexpr std::uint8_t none = 0, classic_mouse = 1, classic_stick = 2, modern_mouse = 3;
inline constexpr std::uint8_t script_only = 4, modern_stick = 5;
}  // namespace pointer_kind

namespace modern_flag {
inline constexpr std::uint8_t scope_cycle = 0x01, scope_increase = 0x02, scope_decrease = 0x04;
inline constexpr std::uint8_t roll_left = 0x08, roll_right = 0x10, free_movement = 0x20;
inline constexpr std::uint8_t modern_path = 0x80;
inline constexpr std::uint8_t rolls = roll_left | roll_right;
}  // namespace modern_flag

namespace device_class {
inline constexpr std::uint8_t none = 0, game_pad = 1, mouse_and_keyboard = 2;
}  // namespace device_class

/// Fields in the order of the script columns.
struct ExtendedPortInput {
    std::uint8_t enabled = 1;        // 1 when the record counts (connected)
    std::uint16_t buttons = 0;
    std::int8_t stick_x = 0;
    std::int8_t stick_y = 0;
    std::uint8_t pointer_kind = 0;
    std::int16_t pointer_x = 0;
    std::int16_t pointer_y = 0;
    std::uint8_t modern_flags = 0;
    std::uint8_t menu_type = 0;      // menu chosen with the pointer this poll, 0 none
    std::uint8_t menu_item = 0;      // chosen item + 1
    std::uint8_t weapon_slot = 0;    // 0 none
    std::uint8_t device_class = 0;

    friend bool operator==(const ExtendedPortInput&, const ExtendedPortInput&) = default;
};

/// Enabled, everything else 0: the record of a poll that no script entry covers, and the
/// state every port starts a poll from.
constexpr ExtendedPortInput neutral_port_input() noexcept { return ExtendedPortInput{}; }

}  // namespace zvk::host
