/*
 * Runs a table of motions through convert_mouse_aim and compares the steps and the rest on both
 * axes, covering the two pointer kinds, inversion, the limits and a sensitivity of zero.
 */
#include "host/mouse_aim.h"

#include <gtest/gtest.h>

#include "host/extended_port_input.h"

namespace zvk::host {
namespace {

PcInputSettings settings(std::int32_t sensitivity, std::int32_t aim, std::int32_t vertical, bool invert_x,
                         bool invert_y) {
    PcInputSettings s;
    s.mouse_sensitivity = sensitivity;
    s.mouse_aim_sensitivity = aim;
    s.mouse_vertical_sensitivity = vertical;
    s.mouse_invert_x = invert_x ? 1 : 0;
    s.mouse_invert_y = invert_y ? 1 : 0;
    return s;
}

TEST(MouseAim, ConversionsWithTheirRemaindersAndLimits) {
    struct Case {
        const char* name;
        std::uint8_t kind;
        PcInputSettings s;
        bool aiming;
        double ax, ay;
        MouseAim out;
    };
    // Gives 18 steps per count for kind 3, 9 when aiming, and 0.5 for kind 1. So 9 counts of kind
    // 1 make 4.5, cut to 4, and the rest is 9 - 4 / 0.5 = 1.
    const PcInputSettings plain = settings(100, 50, 100, false, false);
    // At 50 % a count is worth 9, so 1.5 counts make 13.5: 13 steps and 1.5 - 13 / 9 left over.
    // Exactly 127 is not past the limit, so that case goes through the normal rest calculation.
    const Case cases[] = {
        // Kind 3: 100 % is 18 per count; y turns over unless inverted.
        {"kind 3", pointer_kind::modern_mouse, plain, false, 10.0, 2.0, {180, -36, 0.0, 0.0}},
        {"kind 3 rest", pointer_kind::modern_mouse, settings(50, 50, 100, false, false), false, 1.5, 0.0,
         {13, 0, 1.5 - 13.0 / 9.0, 0.0}},
        {"kind 3 aiming", pointer_kind::modern_mouse, plain, true, 10.0, 0.0, {90, 0, 0.0, 0.0}},
        {"kind 3 inverted", pointer_kind::modern_mouse, settings(100, 50, 50, true, true), false, 10.0, 10.0,
         {-180, 90, 0.0, 0.0}},
        {"kind 3 limit", pointer_kind::modern_mouse, plain, false, 4'096.0, -4'096.0, {16'384, 16'384, 0.0, 0.0}},
        // Kind 1: the aim sensitivity per count, limited to a signed byte.
        {"kind 1", pointer_kind::classic_mouse, plain, false, 9.0, 4.0, {4, -2, 1.0, 0.0}},
        {"kind 1 limit", pointer_kind::classic_mouse, settings(100, 200, 100, false, false), false, 100.0, 0.0,
         {127, 0, 0.0, 0.0}},
        {"kind 1 at the limit", pointer_kind::classic_mouse, settings(100, 100, 100, false, false), false, 127.0, 0.5,
         {127, 0, 0.0, 0.5}},
        {"zero sensitivity", pointer_kind::modern_mouse, settings(0, 0, 100, false, false), false, 5.0, 5.0, {}},
    };
    for (const Case& c : cases) {
        const MouseAim got = convert_mouse_aim(c.kind, c.s, c.aiming, c.ax, c.ay);
        EXPECT_EQ(got.x, c.out.x) << c.name;
        EXPECT_EQ(got.y, c.out.y) << c.name;
        // The rest comes out of a division, so it is compared with a tolerance.
        EXPECT_NEAR(got.rest_x, c.out.rest_x, 1e-9) << c.name;
        EXPECT_NEAR(got.rest_y, c.out.rest_y, 1e-9) << c.name;
    }
}

}  // namespace
}  // namespace zvk::host
