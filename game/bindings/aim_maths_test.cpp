/*
 * Checks the aim and camera functions against values worked out by hand, including the answers for
 * NaN, out-of-range and reversed limits. The tests for functions that keep state make several
 * calls on one object, so the order of the calls in them matters: later expectations rest on what
 * earlier calls left behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game/bindings/modern_control.h"

namespace zvk::game {
namespace {

// NaN compares unequal even to itself, so a NaN result has to be checked with std::isnan.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(AimMaths, StickRatesAreRadialOrPerAxis) {
    const AimRates radial = stick_to_aim_rates(80, 80, false);
    const float k = 1.0f / std::sqrt(2.0f);
    EXPECT_NEAR(radial.side, 2.5f * k, 1e-5f) << "scaled by 1/sqrt(2) before the factors";
    EXPECT_NEAR(radial.forward, -3.0f * k, 1e-5f);
    const AimRates clamped = stick_to_aim_rates(127, 0, false);
    EXPECT_FLOAT_EQ(clamped.side, 2.5f) << "clamped to 80";
    // Half a stick sideways gives 1.25 although y is at its full 80, which shows that the axes
    // don't affect each other here.
    const AimRates up = stick_to_aim_rates(40, 80, true), down = stick_to_aim_rates(0, -80, true);
    EXPECT_FLOAT_EQ(up.side, 1.25f);
    EXPECT_FLOAT_EQ(up.forward, -4.0625f);
    EXPECT_FLOAT_EQ(down.forward, 3.0f);
}

TEST(AimMaths, TheZoomDividesTheAimRateAndStepsThroughItsThreeLevels) {
    struct Case {
        std::int32_t rate;
        float zoom;
        std::int32_t expected;
    };
    // The divisors are 11, 4 and 1 for zooms 5, 3 and 1, and 330 is 330.9 cut down. Zooms of 0.5
    // and NaN divide by 1; the last two cases hit the rate's limits of 32767 and 0.
    for (const Case& c : {Case{3640, 5.0f, 330}, Case{3640, 3.0f, 910}, Case{3640, 1.0f, 3640}, Case{3640, 0.5f, 3640},
                          Case{3640, nan, 3640}, Case{99999, 1.0f, 32767}, Case{-5, 2.0f, 0}})
        EXPECT_EQ(zoom_aim_rate(c.rate, c.zoom), c.expected) << c.rate << " at " << c.zoom;

    ZoomStepQueue q;
    q.steps[0] = 1;
    q.count = 1;
    // 4 is none of the three levels, so the cycle step takes it up to the next one.
    float zoom = step_aim_zoom(q, 4.0f);
    EXPECT_EQ(zoom, 5.0f);
    EXPECT_EQ(q.count, 0u);
    // Only the count was cleared, so raising it again replays the step still stored in slot 0.
    q.count = 1;
    EXPECT_EQ(step_aim_zoom(q, zoom), 1.0f) << "a further cycle";
    // From 1 the zoom goes to 3, to 5 and back to 3; the code 3 falls into the default case, which
    // steps down.
    q.steps = {2, 2, 3};
    q.count = 3;
    EXPECT_EQ(step_aim_zoom(q, 1.0f), 3.0f) << "up, up, down";
    q.count = 2;
    EXPECT_TRUE(std::isnan(step_aim_zoom(q, nan)));
    EXPECT_EQ(q.count, 0u) << "cleared for a zoom out of range too";
}

TEST(AimMaths, TheManualAimKeepsItsOvershootForTheSameOwner) {
    ManualAimLimiter l;
    const LookDelta rate{3640, 3640};
    // Input -12,000 pushes the yaw past its reach of 10,240: 1,760 stays in the offset.
    ManualAim a = clamp_manual_aim(l, {0, 0}, 0, {-12000, 0}, -10922, 10922, rate, 7, {});
    EXPECT_EQ(a.aim.x, 10240);
    EXPECT_EQ(a.offset.x, 1760);
    EXPECT_EQ(l.active, 1);
    // The next call for the same owner, with the aim where it was left and no input, consumes it.
    a = clamp_manual_aim(l, {10240, 0}, 0, {9000, 0}, -10922, 10922, rate, 7, {});
    // 12000 is carried in and 9000 taken off, leaving 3000, which is within reach and so empties
    // the offset.
    EXPECT_EQ(a.aim.x, 10240 + 1760 - 9000);
    EXPECT_EQ(a.offset.x, 0);
    // Another owner starts from its initial offset.
    a = clamp_manual_aim(l, {0, 0}, 0, {0, 0}, -10922, 10922, rate, 8, {100, -50});
    EXPECT_EQ(a.aim.x, 100);
    EXPECT_EQ(a.aim.y, -50);
    // The pitch overshoot past min..max is kept too.
    a = clamp_manual_aim(l, {0, 10000}, 0, {0, -2000}, -10922, 10922, rate, 8, {});
    // The sum of 12000 is under the widened limit of 10922 + 3640 = 14562, so nothing is lost and
    // 1078 stays in the offset.
    EXPECT_EQ(a.aim.y, 10922);
    EXPECT_EQ(a.offset.y, 10000 + 2000 - 10922);
    // max < min: the current aim and a cleared limiter.
    a = clamp_manual_aim(l, {123, 45}, 0, {1, 1}, 10, -10, rate, 8, {});
    EXPECT_EQ(a.aim.x, 123);
    EXPECT_EQ(a.aim.y, 45);
    EXPECT_EQ(a.offset.x, 0);
    EXPECT_EQ(l.active, 0);
    // The limiter had owner 8 until now, so a zero shows that it was reset as a whole.
    EXPECT_EQ(l.owner, 0u);
}

TEST(AimMaths, ANearCameraFadesTheActor) {
    const CameraPoint actor{0.0f, 0.0f, 0.0f};
    struct Case {
        CameraPoint camera;
        std::uint32_t alpha, expected;
    };
    // In order: exactly 20 units away, nearer than that, 80 away, and 140 above the segment's top
    // at 60. Then a lower alpha that must not rise, the midpoint where 139.5 rounds to 140, and
    // two inputs handed back unchanged.
    for (const Case& c : {Case{{20.0f, 30.0f, 0.0f}, 255, 24}, Case{{5.0f, 8.0f, 0.0f}, 255, 24},
                          Case{{80.0f, 30.0f, 0.0f}, 255, 255}, Case{{0.0f, 200.0f, 0.0f}, 255, 255},
                          Case{{80.0f, 30.0f, 0.0f}, 100, 100}, Case{{50.0f, 30.0f, 0.0f}, 255, 140},
                          Case{{nan, 0.0f, 0.0f}, 200, 200}, Case{{0.0f, 0.0f, 0.0f}, 300, 300}})
        EXPECT_EQ(near_camera_actor_alpha(actor, c.camera, c.alpha), c.expected)
            << c.camera[0] << "," << c.camera[1] << " alpha " << c.alpha;
}

TEST(AimMaths, LookDeltasAccumulatorsAndAngles) {
    // A sensitivity of 0 would give no movement for source 4, but source 3 doesn't look at it.
    EXPECT_EQ(scale_look_delta(3, {7, -9}, 0.0f).x, 7);
    const LookDelta scaled = scale_look_delta(4, {10, -10}, 9.0f);
    EXPECT_EQ(scaled.x, 160) << "sensitivity at most 5: x 5 * 256 / 80";
    EXPECT_EQ(scaled.y, -160);
    EXPECT_EQ(scale_look_delta(4, {10, 10}, nan).x, 0);
    EXPECT_EQ(scale_look_delta(5, {10, 10}, 1.0f).x, 0);

    ZoomDeltaDivider d;
    LookDelta out = zoom_divide_aim_delta(d, {7, -7}, 2.0f, 1);
    // 3.5 is cut toward zero on both signs, leaving 0.5 and -0.5 for the next call.
    EXPECT_EQ(out.x, 3);
    EXPECT_EQ(out.y, -3);
    out = zoom_divide_aim_delta(d, {1, -1}, 2.0f, 1);
    EXPECT_EQ(out.x, 1) << "the remainder carried";
    EXPECT_EQ(out.y, -1);
    EXPECT_EQ(zoom_divide_aim_delta(d, {5, 5}, 1.0f, 1).x, 5) << "zoom 1: unchanged";
    EXPECT_EQ(d.owner, 0u) << "and cleared";

    SidekickAimAccumulator s;
    // The position (80, -80) seeds the cursor at (65, 65), because y is turned over.
    out = accumulate_tavro_aim(s, {0, 0}, true, 3, 80.0f, -80.0f);
    EXPECT_EQ(out.x, 65);
    EXPECT_EQ(out.y, 65);
    // The zeros passed as position are ignored for an owner already known; -8192 moves the cursor
    // by -65 from where it was.
    out = accumulate_tavro_aim(s, {-8192, 0}, true, 3, 0.0f, 0.0f);
    EXPECT_EQ(out.x, 0) << "added to the same owner's cursor";
    out = accumulate_tavro_aim(s, {1024, 1024}, false, 3, 0.0f, 0.0f);
    // 1024 * 65 / 2048 = 32.5, which rounds away from zero on both axes.
    EXPECT_EQ(out.x, 33) << "absolute";
    EXPECT_EQ(out.y, -33);

    const LookDelta clamped = clamp_aim_pitch_range(100, 0, {-32700, 20000}, -10922, 10922);
    // 100 + 32700 = 32800 passes the 16-bit range and wraps to -32736, while the pitch of -20000
    // stops at the minimum.
    EXPECT_EQ(clamped.x, static_cast<std::int16_t>(32800));
    EXPECT_EQ(clamped.y, -10922);
    EXPECT_EQ(clamp_aim_pitch_range(1, 2, {5, 5}, 5, -5).y, 2) << "max < min: unchanged";
    // The difference of -40000 is held at a quarter turn, not wrapped.
    EXPECT_EQ(relative_aim_angles({10, 20000}, 0, -20000).y, -16384);
    EXPECT_EQ(invert_aim_pitch({1, 5}, true).y, -5);
    EXPECT_TRUE(flag_clear_or_mode_3_or_4(false, 9));
    EXPECT_TRUE(flag_clear_or_mode_3_or_4(true, 4));
    EXPECT_FALSE(flag_clear_or_mode_3_or_4(true, 2));
}

TEST(AimMaths, CameraPointsProbesAndSteering) {
    // 16384 is a quarter turn, which faces +x. The tolerance covers the rounded angle factor.
    const CameraPoint forward = direction_from_yaw_pitch(16384, 0, 10.0f);
    EXPECT_NEAR(forward[0], 10.0f, 1e-3f);
    EXPECT_NEAR(forward[2], 0.0f, 1e-3f);
    const auto probes = camera_side_probes({0, 0, 0}, {0, 5, 10});
    // The camera is off along z, so the side probes fall on x, to both sides of the middle one.
    EXPECT_FLOAT_EQ(probes[1][0], 20.0f);
    EXPECT_FLOAT_EQ(probes[2][0], -20.0f);
    EXPECT_FLOAT_EQ(camera_side_probes({1, 0, 1}, {1, 9, 1})[1][0], 21.0f) << "straight above: along x";
    const CameraPoint far = extend_probe_180({0, 0, 0}, {0, 0, 90}, false, false);
    EXPECT_FLOAT_EQ(far[2], 180.0f);
    EXPECT_FLOAT_EQ(extend_probe_180({0, 0, 0}, {0, 0, 90}, true, false)[2], 90.0f);
    EXPECT_FLOAT_EQ(distance_squared({1, 2, 3}, {4, 6, 3}), 25.0f);
    // A hit on the line from the probe origin to the camera pulls the camera in toward the focus.
    const CameraPoint pulled = camera_collision_pullback({0, 0, 0}, {0, 0, 100}, {0, 0, 0}, {0, 0, 50});
    // The hit at 50 less the 12-unit gap.
    EXPECT_NEAR(pulled[2], 38.0f, 1e-3f);
    // 30 units off the line is 900 squared, far over the limit of 1.
    EXPECT_FLOAT_EQ(camera_collision_pullback({0, 0, 0}, {0, 0, 100}, {0, 0, 0}, {0, 30, 50})[2], 100.0f)
        << "a hit off the line";
    const CameraPoint in = camera_target_pullin({0, 0, 0}, {0, 0, 50}, {0, 0, 40});
    // The camera at 40 lies between the two points and comes 12 units nearer to the first.
    EXPECT_FLOAT_EQ(in[2], 28.0f);
    CameraPoint v{0, 0, 0};
    // The stick of 160 counts as 80, which gives the full speed of 2 at heading 0. The result is
    // read from v, as the function changes it in place.
    steer_tavro_velocity(v, 0, 160, 2.0f);
    EXPECT_FLOAT_EQ(v[0], -2.0f);
    // Starting from the -2 left in v, the second push makes -4, which is scaled back to the speed.
    EXPECT_FLOAT_EQ(steer_tavro_velocity(v, 0, 80, 2.0f)[0], -2.0f) << "limited to the speed";
}

}  // namespace
}  // namespace zvk::game
