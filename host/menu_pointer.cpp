/*
 * Turns the window's pointer into menu input for port 0. The position is mapped onto the 320 x 240
 * picture, compared with fixed rectangles for the menu's type, and filtered by the menu's item
 * mask. The hit and the mouse buttons then become pad buttons, a stick push or a chosen item.
 * Between polls only the menu's type and context words are kept, to tell a menu just shown from
 * one already seen.
 */
#include "host/menu_pointer.h"

#include <algorithm>

#include "host/extended_port_input.h"

namespace zvk::host {
namespace {

// The upper bounds are exclusive: 64..112 covers x 64 to 111.
bool within(const GamePointer& p, std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1) noexcept {
    return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1;
}

// Finds the item by position alone; whether the menu offers it is left to the mask test in the
// caller.
std::int32_t raw_hit(const MenuSnapshot& menu, const GamePointer& p) noexcept {
    const auto current = static_cast<std::int32_t>(menu.item);
    switch (menu.type) {
    case 1: return 0;
    case 2:
        // Three boxes 48 wide, 72 apart: x = 140 falls in the second, 136 to 183, and gives item
        // 1.
        for (std::int32_t i = 0; i < 3; ++i)
            if (within(p, 64 + 72 * i, 112 + 72 * i, 170, 231)) return i;
        return -1;
    case 3:
        for (std::int32_t i = 0; i < 6; ++i)
            if (within(p, 76 + 29 * i, 100 + 29 * i, 174, 198)) return i;
        // The panel above the row stands for the item already current, so a click there confirms
        // it and a hover changes nothing.
        return within(p, 90, 230, 95, 149) ? current : -1;
    case 4:
        if (within(p, 93, 117, 174, 198)) return 0;
        return current == 0 && within(p, 90, 230, 95, 149) ? 0 : -1;
    case 5:
        for (std::int32_t i = 0; i < 8; ++i) {
            // Even items are in the left column, odd ones in the right, two to a row: item 5
            // covers x 227 to 257 and y 107 to 136.
            const std::int32_t x0 = i % 2 == 0 ? 63 : 227;
            if (within(p, x0, x0 + 31, 43 + 32 * (i / 2), 73 + 32 * (i / 2))) return i;
        }
        return within(p, 118, 211, 189, 207) ? 8 : -1;
    case 7:
        if (within(p, 66, 112, 165, 197)) return 0;
        if (within(p, 208, 254, 165, 197)) return 1;
        return within(p, 113, 207, 172, 197) ? 2 : -1;
    case 8:
        for (std::int32_t i = 0; i < 8; ++i) {
            const std::int32_t x0 = i % 2 == 0 ? 70 : 218;
            if (within(p, x0, x0 + 32, 54 + 34 * (i / 2), 86 + 34 * (i / 2))) return i;
        }
        return -1;
    default: return -1;
    }
}

}  // namespace

GamePointer map_menu_pointer(std::int32_t client_x, std::int32_t client_y, std::int32_t client_width,
                             std::int32_t client_height, std::uint32_t picture_width, std::uint32_t picture_height,
                             bool valid) noexcept {
    GamePointer out;
    if (!valid || client_width <= 0 || client_height <= 0) return out;
    const double w = picture_width == 0 ? 4.0 : picture_width;
    const double h = picture_height == 0 ? 3.0 : picture_height;
    // The smaller ratio fits the whole picture and leaves bars on the other axis. A 320 x 240
    // picture in a 1920 x 1080 client scales by 4.5 to 1440 x 1080 with 240 at the left, so client
    // (960, 540) becomes (160, 120).
    const double scale = std::min(client_width / w, client_height / h);
    const double image_w = w * scale;
    const double image_h = h * scale;
    const double left = (client_width - image_w) / 2.0;
    const double top = (client_height - image_h) / 2.0;
    const double x = client_x - left;
    const double y = client_y - top;
    out.valid = true;
    // Over the bars the result is valid but not inside, and x and y stay 0, so `inside` must be
    // checked before they are used.
    out.inside = x >= 0.0 && y >= 0.0 && x < image_w && y < image_h;
    if (out.inside) {
        out.x = static_cast<std::int32_t>(x * 320.0 / image_w);
        out.y = static_cast<std::int32_t>(y * 240.0 / image_h);
    }
    return out;
}

std::int32_t menu_pointer_hit_test(const MenuSnapshot& menu, const GamePointer& pointer) noexcept {
    if (!menu.valid || !pointer.valid) return -1;
    const std::int32_t item = raw_hit(menu, pointer);
    // The hit may be the menu's own current item, so its range is checked before it is used as a
    // shift count.
    if (item < 0 || item >= 32 || (menu.mask >> item & 1u) == 0) return -1;
    return item;
}

MenuPointerResult update_menu_pointer(MenuPointerState& state, const MenuSnapshot& menu, const GamePointer& pointer,
                                      const MenuPointerFlags& flags) noexcept {
    // Clearing the state makes the next usable menu count as new, which costs it one poll without
    // a result.
    if (!flags.pointer_mode || flags.port0_has_input || !menu.valid || menu.type == 0) {
        state = {};
        return {};
    }
    const auto type = static_cast<std::uint32_t>(menu.type);
    if (state.type != type || state.context[0] != menu_context_word(menu, 0) ||
        state.context[1] != menu_context_word(menu, 1)) {
        state.type = type;
        state.context = {menu_context_word(menu, 0), menu_context_word(menu, 1)};
        return {};
    }
    MenuPointerResult out;
    if (!pointer.inside) return out;
    // Right is tested before the hit, so it backs out from anywhere over the picture and wins over
    // left.
    if (flags.right) {
        out.buttons = console_button::b;
        return out;
    }
    const std::int32_t hit = menu_pointer_hit_test(menu, pointer);
    if (hit < 0) return out;
    switch (menu.type) {
    case 1:
        if (flags.left) out.buttons = console_button::a;
        return out;
    case 7:
        // This menu is worked by the stick: the left and right boxes push it to -80 or 80, the
        // middle one sends B, and hovering does nothing.
        if (!flags.left) return out;
        if (hit == 2) out.buttons = console_button::b;
        if (hit == 0) out.stick_x = -80;
        if (hit == 1) out.stick_x = 80;
        return out;
    default: break;
    }
    // Item 8 is answered with Z, not A, and only on a click, so it must be handled before the
    // general case below.
    if (menu.type == 5 && hit == 8) {
        if (flags.left) {
            out.buttons = console_button::z;
            out.item = 8;
        }
        return out;
    }
    // A click reports its item even when that is already current; a hover reports only a different
    // one, so a resting pointer leaves the result empty.
    if (flags.left) {
        out.buttons = console_button::a;
        out.item = hit;
    } else if (hit != static_cast<std::int32_t>(menu.item)) {
        out.item = hit;
    }
    return out;
}

}  // namespace zvk::host
