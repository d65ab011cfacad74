#pragma once
// One game pad's state as both controller back ends report it, before any mapping.

#include <array>
#include <cstddef>
#include <cstdint>

namespace zvk::host {

/// Buttons in the game-controller order: A, B, X, Y, Back, Guide, Start, left and right stick
/// press, left and right shoulder, D-pad up, down, left, right.
inline constexpr std::size_t pad_button_count = 15;

namespace pad_button {
inline constexpr std::size_t a = 0, b = 1, x = 2, y = 3, back = 4, guide = 5, start = 6, left_stick = 7,
                             right_stick = 8, left_shoulder = 9, right_shoulder = 10, dpad_up = 11,
                             dpad_down = 12, dpad_left = 13, dpad_right = 14;
}

struct PadState {
    std::array<bool, pad_button_count> buttons{};
    /// Sticks nominally -32768..32767 with Y positive downwards; triggers 0..32767.
    std::int32_t lx = 0, ly = 0, rx = 0, ry = 0;
    std::int32_t lt = 0, rt = 0;

    bool operator==(const PadState&) const = default;
};

}  // namespace zvk::host
