#pragma once
// The mouse in the game's menus: the window's pointer mapped onto the 320 x 240 picture, the
// menu item under it, and what a hover or a click asks of port 0.

#include <cstdint>

#include "host/player_input.h"
#include "host/window_input.h"

namespace zvk::host {

/// A pointer position in game coordinates.
struct GamePointer {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool valid = false;
    bool inside = false;   // over the picture

    bool operator==(const GamePointer&) const = default;
};

/// `client` x and y inside a client area of width x height, with the picture w x h centred and
/// scaled to fit; a zero side of the picture counts as 4:3.
GamePointer map_menu_pointer(std::int32_t client_x, std::int32_t client_y, std::int32_t client_width,
                             std::int32_t client_height, std::uint32_t picture_width, std::uint32_t picture_height,
                             bool valid) noexcept;

/// The item under the pointer whose bit is in the menu's item mask; -1 for none, a menu that is
/// not valid or a pointer that is not.
std::int32_t menu_pointer_hit_test(const MenuSnapshot& menu, const GamePointer& pointer) noexcept;

struct MenuPointerFlags {
    bool left = false;
    bool right = false;
    bool pointer_mode = false;
    bool port0_has_input = false;
};

struct MenuPointerResult {
    std::uint16_t buttons = 0;
    std::int32_t item = -1;   // the item chosen this poll, -1 none
    std::int8_t stick_x = 0;
    std::int8_t stick_y = 0;

    bool empty() const noexcept { return buttons == 0 && item < 0 && stick_x == 0 && stick_y == 0; }
    bool operator==(const MenuPointerResult&) const = default;
};

/// The menu's two context words: the high and low halves of its menu word.
inline std::uint32_t menu_context_word(const MenuSnapshot& menu, int k) noexcept {
    return static_cast<std::uint32_t>(k == 0 ? menu.menu_word >> 32 : menu.menu_word);
}

/// One poll of the pointer over the menu. A menu seen for the first time (or again after it
/// changed) gives nothing, so a click that opened it does not also choose in it.
MenuPointerResult update_menu_pointer(MenuPointerState& state, const MenuSnapshot& menu, const GamePointer& pointer,
                                      const MenuPointerFlags& flags) noexcept;

}  // namespace zvk::host
