/*
 * Checks the mapping functions with hand-made pad and key states, comparing whole results or
 * single fields with worked-out numbers. Many inputs sit exactly on a dead zone or threshold and
 * then one step past it, because the comparisons are strict and an equal value still counts as
 * rest. Several tests change the same settings object as they go, so the order of statements
 * inside them matters. Expectations that build on default settings break when those defaults
 * change.
 */
#include "host/pad_mapping.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace zvk::host {
namespace {

struct Stick {
    int x;
    int y;
    bool operator==(const Stick&) const = default;
};

// The casts to int8 come before the widening to int; without them the byte 0xB0 would read as 176
// instead of -80.
Stick scale(std::int32_t x, std::int32_t y, std::int32_t deadzone) {
    const std::uint16_t packed = scale_stick_to_guest(x, y, deadzone);
    return {static_cast<std::int8_t>(packed & 0xFF), static_cast<std::int8_t>(packed >> 8)};
}

TEST(ScaleStickToGuest, RadialDeadZoneAndSquareEdges) {
    struct Case {
        std::int32_t x, y, deadzone;
        Stick expected;
    };
    // The inputs cover the axes, the corners, values beyond the host range and dead zones outside
    // 0 to 30000. A dead zone of -5 acts as 0. For 31400 with the zone capped at 30000, 1400 of
    // 2767 units are used, so 80 * 0.506 = 40.5 rounds to 40.
    const std::vector<Case> cases{
        {32767, 0, 7849, {80, 0}},
        {32767, 32767, 0, {80, 80}},
        {23170, 23170, 0, {57, 57}},
        {-32768, 32767, 0, {-80, 80}},
        {7849, 0, 7849, {0, 0}},
        {0, -7849, 7849, {0, 0}},
        {5550, 5550, 7849, {0, 0}},     // length 7848.9
        {0, 0, 0, {0, 0}},
        {-32767, 0, -5, {-80, 0}},
        {1'000'000, -1'000'000, 0, {80, -80}},
        {32767, 0, 40000, {80, 0}},     // acts as 30000
        {31400, 0, 40000, {40, 0}},
        {30000, 0, 40000, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scale(c.x, c.y, c.deadzone), c.expected) << c.x << "," << c.y << " dz " << c.deadzone;
    // Any vector no longer than the dead zone rests.
    for (int degrees = 0; degrees < 360; degrees += 15) {
        // The conversion to int32 cuts towards zero, so rounding cannot push a vector past the
        // 7849 limit.
        const double a = degrees * 3.14159265358979 / 180.0;
        EXPECT_EQ(scale(static_cast<std::int32_t>(7849 * std::cos(a)), static_cast<std::int32_t>(7849 * std::sin(a)), 7849),
                  (Stick{0, 0}))
            << degrees;
    }
}

TEST(MapPadToN64Input, SourcesAndStickChoice) {
    ControllerConfig config;
    // Clears the default bindings so that the button bits below come from the four entries set
    // here alone.
    config.map.fill(pad_source_none);
    config.map[2] = 23;    // Z on the left trigger
    config.map[10] = 22;   // C-up on the right stick pushed up
    config.map[0] = 0;
    config.map[3] = 27;    // beyond the last source: never true
    PadState pad;
    // Exactly at the trigger threshold, which is not yet held; one unit more sets Z in the next
    // check.
    pad.lt = config.trigger;
    EXPECT_EQ(map_pad_to_n64_input(config, pad).buttons, 0);
    pad.lt = config.trigger + 1;
    pad.ry = -config.threshold - 1;
    pad.buttons[pad_button::a] = true;
    // The three bits are A from map[0], Z from map[2] and C-up from map[10]. Start (0x1000) stays
    // clear because its code 27 is out of range.
    EXPECT_EQ(map_pad_to_n64_input(config, pad).buttons, 0x8000 | 0x2000 | 0x0008);

    // The sticks point in opposite vertical directions, so the sign of stick_y tells which one was
    // read: the right one pushed down gives -80, the left one pushed up gives 80.
    PadState down;
    down.ry = 32767;
    down.ly = -32768;
    config.stick = 1;
    EXPECT_EQ(map_pad_to_n64_input(config, down).stick_y, -80);
    config.invert_y = 1;
    EXPECT_EQ(map_pad_to_n64_input(config, down).stick_y, 80);
    config.stick = 0;
    config.invert_y = 0;
    EXPECT_EQ(map_pad_to_n64_input(config, down).stick_y, 80);   // left stick pushed up
    PadState right;
    right.lx = 32767;
    config.invert_x = 1;
    EXPECT_EQ(map_pad_to_n64_input(config, right).stick_x, -80);
}

// Owns the tables that a KeyState views through spans, so it must outlive the state. Later changes
// to the tables show through an existing state, but the wheel value is copied; the tests therefore
// call state() afresh for each mapping.
struct Keys {
    std::array<std::uint8_t, 256> down{};
    std::array<std::uint8_t, 256> pressed{};
    std::int32_t wheel = 0;
    KeyState state() const { return {down, pressed, wheel}; }
};

TEST(MapKeyboardToN64Input, ButtonsAndStickKeys) {
    const PcInputSettings settings;
    struct Case {
        std::vector<std::size_t> held;   // indices of `settings.key`
        ConsoleInput expected;
    };
    // Key 18 raises the amplitude from 80 to 127, keys 14 and 15 cancel each other, and key 19
    // gives A just as key 0 does. Keys 13 and 9 stand for C-right and R.
    const std::vector<Case> cases{
        {{18, 14}, {0, 0, 127}},
        {{14, 15}, {0, 0, 0}},
        {{14}, {0, 0, 80}},
        {{16, 18}, {0, -127, 0}},
        {{19}, {0x8000, 0, 0}},
        {{0, 13, 9}, {0x8000 | 0x0001 | 0x0010, 0, 0}},
    };
    for (const Case& c : cases) {
        Keys keys;
        // Turns an index into its key code before marking it. This works for the default keys,
        // which are all below 256; a wheel code would run past the table.
        for (std::size_t i : c.held) keys.down[static_cast<std::size_t>(settings.key[i])] = 1;
        EXPECT_EQ(map_keyboard_to_n64_input(settings, keys.state()), c.expected) << c.held.size();
    }
    // A key pressed and released since the last poll counts; the wheel keys count by the poll's wheel.
    PcInputSettings wheel = settings;
    wheel.key[1] = key_wheel_backward;
    Keys keys;
    // Marked in pressed while down stays 0, so A depends on the pressed table alone.
    keys.pressed[static_cast<std::size_t>(settings.key[0])] = 1;
    keys.wheel = key_wheel_backward;
    EXPECT_EQ(map_keyboard_to_n64_input(wheel, keys.state()).buttons, 0x8000 | 0x4000);
    keys.wheel = key_wheel_forward;
    EXPECT_EQ(map_keyboard_to_n64_input(wheel, keys.state()).buttons, 0x8000);
}

TEST(MapPadToModernActions, AllowedBindingsStickAndNeutral) {
    PlayerInputSettings settings;
    settings.pad[binding::move_forward] = 0;   // a row that forbids pads: never evaluated
    PadState pad;
    pad.buttons[pad_button::a] = true;
    ModernActionState out = map_pad_to_modern_actions(settings, pad);
    EXPECT_EQ(out.actions & (std::uint64_t{1} << binding::move_forward), 0u);
    EXPECT_NE(out.actions & (std::uint64_t{1} << 2), 0u);   // jump on A
    EXPECT_TRUE(out.from_pad);
    EXPECT_FALSE(out.neutral);

    // Every value used here lies right on its limit, which still counts as neutral; lt then goes
    // one above and ends it.
    PadState rest;
    rest.lx = settings.movement_deadzone;
    rest.ry = -settings.movement_deadzone;
    rest.rt = settings.trigger_threshold;
    out = map_pad_to_modern_actions(settings, rest);
    EXPECT_TRUE(out.neutral);
    EXPECT_EQ(out.actions, 0u);
    rest.lt = settings.trigger_threshold + 1;
    EXPECT_FALSE(map_pad_to_modern_actions(settings, rest).neutral);

    // The left stick points up and the right one to the right, so the axis that moves shows which
    // stick drives movement.
    PadState moved;
    moved.ly = -32768;
    moved.rx = 32767;
    settings.roll_automatic = false;
    out = map_pad_to_modern_actions(settings, moved);
    EXPECT_EQ(out.stick_y, 80);
    EXPECT_EQ(out.stick_x, 0);
    EXPECT_FALSE(out.roll_automatic);
    settings.movement_stick = 1;
    out = map_pad_to_modern_actions(settings, moved);
    EXPECT_EQ(out.stick_x, 80);
    EXPECT_EQ(out.stick_y, 0);
}

TEST(MapKeyboardToModernActions, MouseButtonsInMenus) {
    PlayerInputSettings settings;
    settings.key[binding::equip_pistol] = vk::left_button;
    // The expectations below need fire on the left button by default, so the test stops here if
    // that changes.
    ASSERT_EQ(settings.key[1], vk::left_button);   // fire
    Keys keys;
    keys.down[vk::left_button] = 1;
    const std::uint64_t fire = std::uint64_t{1} << 1, pistol = std::uint64_t{1} << binding::equip_pistol;
    struct Case {
        std::int32_t menu_type;
        std::uint64_t expected;
    };
    // Both bindings share the left button. Menu type 5 drops fire but keeps equip_pistol, which
    // lies beyond last_gameplay_binding; type 11 lets both through.
    for (const Case& c : std::vector<Case>{{0, fire | pistol}, {11, fire | pistol}, {5, pistol}})
        EXPECT_EQ(map_keyboard_to_modern_actions(settings, keys.state(), c.menu_type).actions, c.expected) << c.menu_type;
    // Another binding on the fire key is let through in menu type 11 as well.
    settings.key[0] = vk::left_button;
    EXPECT_EQ(map_keyboard_to_modern_actions(settings, keys.state(), 11).actions, fire | pistol | 1u);
    EXPECT_EQ(map_keyboard_to_modern_actions(settings, keys.state(), 5).actions, pistol);
}

TEST(MapKeyboardToModernActions, MovementKeysAndNeutral) {
    PlayerInputSettings settings;
    settings.key[binding::menu_up] = vk::up;   // arrow keys never trigger a binding
    Keys keys;
    keys.down[vk::up] = 1;
    ModernActionState out = map_keyboard_to_modern_actions(settings, keys.state(), 0);
    EXPECT_TRUE(out.neutral);
    EXPECT_FALSE(out.from_pad);
    keys.down[static_cast<std::size_t>(vk::of('W'))] = 1;
    keys.down[static_cast<std::size_t>(vk::of('A'))] = 1;
    out = map_keyboard_to_modern_actions(settings, keys.state(), 0);
    EXPECT_EQ(out.stick_y, 80);
    EXPECT_EQ(out.stick_x, -80);
    EXPECT_FALSE(out.neutral);
    // Shift raises the amplitude to 127, and S cancels the W still held from before, so just the
    // leftward movement remains.
    keys.down[vk::shift] = 1;
    keys.down[static_cast<std::size_t>(vk::of('S'))] = 1;
    out = map_keyboard_to_modern_actions(settings, keys.state(), 0);
    EXPECT_EQ(out.stick_y, 0);
    EXPECT_EQ(out.stick_x, -127);
}

TEST(MapLookStick, CurveSensitivityAndInversion) {
    PcInputSettings settings;
    settings.aim_curve = 2;
    settings.camera_sensitivity = 150;
    // Half of the travel beyond the dead zone: 7849 + 24918 / 2 = 20308, so t = 0.5. The cubic
    // curve makes that 0.125, and 2048 * 0.125 = 256 before the sensitivity of 150 percent.
    const std::int32_t halfway = settings.aim_deadzone + (32767 - settings.aim_deadzone) / 2;
    PadState pad;
    pad.rx = halfway;
    const LookVector half = map_look_stick(settings, pad, 0, false, false);
    EXPECT_NEAR(half.x, 256 * 1.5, 1);
    EXPECT_EQ(half.y, 0);

    settings.aim_curve = 0;
    settings.aim_sensitivity = 1000;   // acts as 300
    pad.rx = 32767;
    EXPECT_EQ(map_look_stick(settings, pad, 0, true, false), (LookVector{2048 * 3, 0}));
    EXPECT_EQ(map_look_stick(settings, pad, 1, true, false), LookVector{});   // left stick looks
    PadState up;
    up.ly = -32768;
    settings.stick_vertical_sensitivity = 50;
    settings.camera_sensitivity = 100;
    // Pushing up gives a positive y, halved by the vertical sensitivity: 2048 * 50 / 100 = 1024.
    EXPECT_EQ(map_look_stick(settings, up, 1, false, false), (LookVector{0, 1024}));
    settings.aim_invert_y = 1;
    settings.aim_invert_x = 1;
    PadState corner;
    corner.lx = 32767;
    corner.ly = 32767;
    settings.stick_vertical_sensitivity = 100;
    // Pushed right and down, the corner gives (2048, -2048) before both inversions flip it.
    EXPECT_EQ(map_look_stick(settings, corner, 1, false, true), (LookVector{-2048, 2048}));
    const LookVector round = map_look_stick(settings, corner, 1, false, false);
    EXPECT_EQ(round.x, -1448);
    EXPECT_EQ(round.y, 1448);
    PadState resting;
    resting.rx = settings.aim_deadzone;
    EXPECT_EQ(map_look_stick(settings, resting, 0, false, false), LookVector{});
}

}  // namespace
}  // namespace zvk::host
