/*
 * Turns the raw state of a pad or keyboard into console controller values, modern action bits and
 * look vectors. Pad bindings are tested through pad_source_held and key bindings through key_held,
 * while both movement paths for pads share scale_stick_to_guest. Host sticks grow downwards, so y
 * is negated before scaling and the player's own inversion comes on top of that. In the modern
 * keyboard path the stick is derived from the action bits, so the binding loop has to run first.
 */
#include "host/pad_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace zvk::host {

namespace {

// Full deflection on both sides: -32768 is clamped to -32767, so opposite directions scale alike.
constexpr std::int32_t stick_limit = 32767;
// Capping the dead zone here leaves at least 2767 units of travel, which keeps the scalers'
// divisors above zero.
constexpr std::int32_t deadzone_limit = 30000;
constexpr std::int32_t first_axis_code = 15;
constexpr std::int32_t mouse_left = 1, mouse_right = 2;
constexpr std::int32_t menu_none = 0, menu_fire_clicks = 11;
constexpr std::size_t last_gameplay_binding = binding::dpad_right;
constexpr std::size_t move_fast = 17;

constexpr std::int32_t axis_value(const PadState& pad, std::int32_t axis) {
    switch (axis) {
    case 0: return pad.lx;
    case 1: return pad.ly;
    case 2: return pad.rx;
    case 3: return pad.ry;
    case 4: return pad.lt;
    default: return pad.rt;
    }
}

std::int32_t clamp_stick(std::int32_t value) { return std::clamp(value, -stick_limit, stick_limit); }

/// Minus a stick value, safe for the most negative one; the scalers clamp the result anyway.
std::int32_t negated(std::int32_t value) { return -std::max(value, -std::numeric_limits<std::int32_t>::max()); }

struct StickBytes {
    std::int8_t x;
    std::int8_t y;
};

// Undoes the packing of scale_stick_to_guest. The casts restore the sign: 0xB050 gives x = 80 from
// 0x50 and y = -80 from 0xB0.
StickBytes scaled(std::int32_t x, std::int32_t y, std::int32_t deadzone) {
    const std::uint16_t packed = scale_stick_to_guest(x, y, deadzone);
    return {static_cast<std::int8_t>(packed & 0xFF), static_cast<std::int8_t>(packed >> 8)};
}

std::int32_t held(const KeyState& keys, std::int32_t code) { return key_held(keys, code) ? 1 : 0; }

bool bit(std::uint64_t actions, std::size_t index) { return (actions >> index) & 1u; }

}  // namespace

bool pad_source_held(const PadState& pad, std::int32_t code, std::int32_t stick_threshold,
                     std::int32_t trigger_threshold) noexcept {
    if (code < 0 || code > pad_source_last) return false;
    if (code < first_axis_code) return pad.buttons[static_cast<std::size_t>(code)];
    // Two codes share an axis, the even offset for its positive side. Code 22 has offset 7, hence
    // axis 3 (ry) and the negative side: the right stick pushed up.
    const std::int32_t axis = (code - first_axis_code) / 2;
    // Held in 64 bits so that -threshold cannot overflow, even for the lowest 32-bit value.
    const std::int64_t threshold = axis < 4 ? stick_threshold : trigger_threshold;
    const std::int64_t value = axis_value(pad, axis);
    return (code - first_axis_code) % 2 == 0 ? value > threshold : value < -threshold;
}

bool key_held(const KeyState& keys, std::int32_t code) noexcept {
    if (code >= 1 && code <= 255) return keys.down[static_cast<std::size_t>(code)] != 0 || keys.pressed[static_cast<std::size_t>(code)] != 0;
    if (code == key_wheel_forward || code == key_wheel_backward) return keys.wheel_key == code;
    return false;
}

std::uint16_t scale_stick_to_guest(std::int32_t x, std::int32_t y, std::int32_t deadzone) noexcept {
    const double dx = clamp_stick(x), dy = clamp_stick(y);
    const double zone = std::clamp(deadzone, 0, deadzone_limit);
    const double m = std::hypot(dx, dy);
    // A centred stick leaves here too, as zone is at least 0; the divisions by m below rely on
    // that.
    if (!(m > zone)) return 0;
    const double u = std::max(std::abs(dx), std::abs(dy)) / m;
    // stick_limit / u is the distance from the centre to the square's edge in this direction. With
    // zone 0, (23170, 23170) has length 32767 against an edge at 46340, so t = 0.707 and both axes
    // get 80 * 0.707 = 56.6, rounded to 57.
    const double t = std::clamp((m - zone) / (stick_limit / u - zone), 0.0, 1.0);
    const auto component = [&](double v) {
        const long scaled_value = std::lround(console_stick_range / u * v / m * t);
        // Passing through int8 to uint8 keeps the sign bits of a negative x out of the y byte when
        // the two are joined.
        return static_cast<std::uint8_t>(static_cast<std::int8_t>(
            std::clamp<long>(scaled_value, -console_stick_range, console_stick_range)));
    };
    return static_cast<std::uint16_t>(component(dx) | (component(dy) << 8));
}

ConsoleInput map_pad_to_n64_input(const ControllerConfig& config, const PadState& pad) noexcept {
    ConsoleInput out;
    for (std::size_t i = 0; i < console_button_count; ++i)
        if (pad_source_held(pad, config.map[i], config.threshold, config.trigger)) out.buttons |= console_button_bits[i];
    const bool right = config.stick == 1;
    std::int32_t x = right ? pad.rx : pad.lx;
    std::int32_t y = negated(right ? pad.ry : pad.ly);   // host Y grows downwards
    if (config.invert_x) x = negated(x);
    if (config.invert_y) y = negated(y);
    const StickBytes stick = scaled(x, y, config.deadzone);
    out.stick_x = stick.x;
    out.stick_y = stick.y;
    return out;
}

ConsoleInput map_keyboard_to_n64_input(const PcInputSettings& settings, const KeyState& keys) noexcept {
    ConsoleInput out;
    for (std::size_t i = 0; i < console_button_count; ++i)
        if (key_held(keys, settings.key[i])) out.buttons |= console_button_bits[i];
    if (key_held(keys, settings.key[19])) out.buttons |= console_button_a;
    const std::int32_t amplitude = key_held(keys, settings.key[18]) ? console_stick_fast : console_stick_range;
    // Opposite keys cancel to 0; otherwise ±1 times 80 or 127 still fits a signed byte.
    out.stick_x = static_cast<std::int8_t>((held(keys, settings.key[17]) - held(keys, settings.key[16])) * amplitude);
    out.stick_y = static_cast<std::int8_t>((held(keys, settings.key[14]) - held(keys, settings.key[15])) * amplitude);
    return out;
}

ModernActionState map_pad_to_modern_actions(const PlayerInputSettings& settings, const PadState& pad) noexcept {
    ModernActionState out;
    for (std::size_t i = 0; i < modern_binding_count; ++i) {
        if (!modern_bindings[i].pad_allowed) continue;
        if (pad_source_held(pad, settings.pad[i], settings.axis_threshold, settings.trigger_threshold))
            out.actions |= std::uint64_t{1} << i;
    }
    const bool right = settings.movement_stick == 1;
    const StickBytes stick =
        scaled(right ? pad.rx : pad.lx, negated(right ? pad.ry : pad.ly), settings.movement_deadzone);
    out.stick_x = stick.x;
    out.stick_y = stick.y;
    out.from_pad = true;
    // Neutral is judged from the raw state, so a pressed button without a binding ends it as well.
    const bool buttons_up = std::none_of(pad.buttons.begin(), pad.buttons.end(), [](bool b) { return b; });
    const std::array<std::int32_t, 4> sticks{pad.lx, pad.ly, pad.rx, pad.ry};
    const bool sticks_rest = std::all_of(sticks.begin(), sticks.end(), [&](std::int32_t v) {
        // The clamp comes first because std::abs of the lowest int would overflow.
        return std::abs(clamp_stick(v)) <= settings.movement_deadzone;
    });
    out.neutral = buttons_up && sticks_rest && pad.lt <= settings.trigger_threshold && pad.rt <= settings.trigger_threshold;
    out.roll_automatic = settings.roll_automatic;
    return out;
}

ModernActionState map_keyboard_to_modern_actions(const PlayerInputSettings& settings, const KeyState& keys,
                                                 std::int32_t menu_type) noexcept {
    ModernActionState out;
    const std::int32_t fire_key = settings.key[1];
    for (std::size_t i = 0; i < modern_binding_count; ++i) {
        const std::int32_t code = settings.key[i];
        // The arrow keys belong to the menus' own navigation.
        if (code == key_unbound || (code >= vk::left && code <= vk::down)) continue;
        // In a menu, the left and right mouse buttons are ignored for bindings up to
        // last_gameplay_binding. Menu type 11 exempts the button that fire is bound to: with fire
        // on the left button, a click sets bit 1 there but not in type 5.
        if (menu_type != menu_none && (code == mouse_left || code == mouse_right) && i <= last_gameplay_binding &&
            !(menu_type == menu_fire_clicks && code == fire_key))
            continue;
        if (key_held(keys, code)) out.actions |= std::uint64_t{1} << i;
    }
    // Tests the action bit, not the key, so a key skipped in the loop cannot change the speed.
    const std::int32_t amplitude = bit(out.actions, move_fast) ? console_stick_fast : console_stick_range;
    out.stick_y = static_cast<std::int8_t>((bit(out.actions, binding::move_forward) - bit(out.actions, binding::move_back)) * amplitude);
    out.stick_x = static_cast<std::int8_t>((bit(out.actions, binding::move_right) - bit(out.actions, binding::move_left)) * amplitude);
    out.from_pad = false;
    out.neutral = out.actions == 0;
    out.roll_automatic = settings.roll_automatic;
    return out;
}

LookVector map_look_stick(const PcInputSettings& settings, const PadState& pad, std::int32_t movement_stick,
                          bool aiming, bool square) noexcept {
    // Picks the stick that map_pad_to_modern_actions leaves free, for movement_stick 0 and 1
    // alike.
    const bool right = movement_stick == 0;
    const double x = clamp_stick(right ? pad.rx : pad.lx);
    const double y = clamp_stick(negated(right ? pad.ry : pad.ly));
    const double m = std::hypot(x, y);
    const double zone = std::clamp(settings.aim_deadzone, 0, deadzone_limit);
    if (!(m > zone)) return {};
    // The clamp matters near the corners, where m can reach about 46340 and exceed stick_limit.
    double t = std::clamp((m - zone) / (stick_limit - zone), 0.0, 1.0);
    if (settings.aim_curve == 1) t = t * t;
    else if (settings.aim_curve == 2) t = t * t * t;
    const double s = std::clamp(aiming ? settings.aim_sensitivity : settings.camera_sensitivity, 10, 300) / 100.0;
    // At sensitivity 100, dividing by the larger component brings a corner to 2048 on both axes;
    // dividing by the length gives about 1448 on each.
    const double d = square ? std::max(std::abs(x), std::abs(y)) : m;
    const double k = t * 2048.0 * s / d;
    const double v = std::clamp(settings.stick_vertical_sensitivity, 10, 300);
    LookVector out{static_cast<std::int32_t>(std::lround(k * x)), static_cast<std::int32_t>(std::lround(v * k * y / 100.0))};
    if (settings.aim_invert_x) out.x = -out.x;
    if (settings.aim_invert_y) out.y = -out.y;
    return out;
}

}  // namespace zvk::host
