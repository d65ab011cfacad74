#pragma once
// One player's mouse-and-keyboard record and its file ("pc-input.ini", "pc-input-<n>.ini"),
// read in every older version with the keys a version lacks filled with fixed values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zvk::host {

/// Key code: a Windows virtual-key code 1 to 255, 0 unbound, 256 one wheel notch forward,
/// 257 one notch backward.
inline constexpr std::int32_t key_unbound = 0;
inline constexpr std::int32_t key_wheel_forward = 256;
inline constexpr std::int32_t key_wheel_backward = 257;
inline constexpr std::int32_t key_code_last = 257;

inline constexpr std::size_t pc_key_count = 20;
inline constexpr std::size_t pc_input_file_byte_limit = 4096;

namespace vk {
inline constexpr std::int32_t left_button = 0x01, right_button = 0x02, middle_button = 0x04, backspace = 0x08,
                              tab = 0x09, enter = 0x0D, shift = 0x10, control = 0x11, space = 0x20, left = 0x25,
                              up = 0x26, right = 0x27, down = 0x28, f5 = 0x74;
/// The key of a digit or an upper-case letter.
constexpr std::int32_t of(char c) { return static_cast<std::int32_t>(c); }
}  // namespace vk

/// Defaults are those of a stand-alone record; a modern profile's own record differs.
struct PcInputSettings {
    std::int32_t modern = 0;
    std::int32_t rumble_strength = 0;
    std::int32_t mouse_aim = 0;
    std::int32_t mouse_sensitivity = 100;
    std::int32_t mouse_invert_y = 0;
    std::int32_t dual_stick = 0;
    std::int32_t aim_sensitivity = 100;
    std::int32_t aim_deadzone = 7849;
    std::int32_t aim_invert_y = 0;
    std::int32_t mouse_aim_sensitivity = 100;
    std::int32_t camera_sensitivity = 100;
    std::int32_t aim_curve = 0;
    std::int32_t mouse_vertical_sensitivity = 100;
    std::int32_t stick_vertical_sensitivity = 100;
    std::int32_t mouse_invert_x = 0;
    std::int32_t aim_invert_x = 0;
    std::array<std::int32_t, pc_key_count> key{
        vk::space,  vk::of('X'), vk::of('C'), vk::enter,   vk::up,      vk::down,    vk::left,
        vk::right,  vk::of('Q'), vk::of('E'), vk::of('I'), vk::of('K'), vk::of('J'), vk::of('L'),
        vk::of('W'), vk::of('S'), vk::of('A'), vk::of('D'), vk::shift,  vk::of('Z')};

    bool operator==(const PcInputSettings&) const = default;
};

/// Reads a mouse-and-keyboard text; `out` is replaced whole on success and untouched otherwise.
bool parse_pc_input(std::string_view text, PcInputSettings& out);

/// The record as a version 5 text, keys in file order.
std::string format_pc_input(const PcInputSettings& settings);

}  // namespace zvk::host
