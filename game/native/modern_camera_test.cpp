// The orbit step and the camera boom as the camera hooks use them, over a probe that stands in
// for the game's scenery routine: a wall that pushes any camera past z = 100 back to z = 96.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "game/native/modern_camera.h"

namespace zvk::game {
namespace {

// ---- The orbit ---------------------------------------------------------------------------------

OrbitInput chase_input(float distance, std::uint64_t poll, LookDelta look = {}) {
    // Leaves `aim` and the aim angles at their defaults, so a test sees the chase orbit unless it
    // sets them. With the default look of zero, a yaw other than 0x1000 can only come from what
    // the record kept.
    OrbitInput in;
    in.head = {0, 40, 0};
    in.desired = {0, 40, -distance};   // level behind the head: elevation 0
    in.camera_yaw = 0x1000;
    in.actor = 0x8010'0000;
    in.poll = poll;
    in.look = look;
    return in;
}

TEST(ModernOrbit, OrbitsOnlyWithinFortyToAThousandUnitsOfTheHead) {
    struct Case {
        float distance;
        bool orbits;
    };
    // Both limits are inclusive: 40 and 1000 orbit, while one unit beyond either does not.
    for (const Case c : {Case{39, false}, Case{40, true}, Case{1000, true}, Case{1001, false}}) {
        OrbitRecord orbit;
        const OrbitPoint p = step_orbit(orbit, chase_input(c.distance, 7));
        EXPECT_EQ(p.orbits, c.orbits) << c.distance;
        EXPECT_EQ(orbit.active, c.orbits ? 1 : 0) << "no orbit leaves the record alone: " << c.distance;
        if (!c.orbits) continue;
        EXPECT_EQ(p.yaw, 0x1000) << "seeded from the game's camera";
        EXPECT_EQ(p.pitch, 0);
        // At pitch 0 the whole distance lies in the horizontal plane, and the head is at x = 0, z
        // = 0, so the point's x and z alone give it.
        EXPECT_NEAR(std::hypot(p.point[0], p.point[2]), c.distance, 0.01f);
    }
    OrbitRecord orbit;
    // The distance of 200 is within range, so only the infinite head height can refuse this orbit.
    OrbitInput in = chase_input(200, 7);
    in.head[1] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(step_orbit(orbit, in).orbits);
}

TEST(ModernOrbit, PitchStopsAtItsLimitsWhateverTheLook) {
    // One record runs through consecutive polls, so each step starts from the pitch the last one
    // stored. A negative look y raises the pitch.
    OrbitRecord orbit;
    EXPECT_EQ(step_orbit(orbit, chase_input(200, 1, {0, -100'000})).pitch, orbit_pitch_max);
    EXPECT_EQ(step_orbit(orbit, chase_input(200, 2, {0, -1})).pitch, orbit_pitch_max);
    EXPECT_EQ(step_orbit(orbit, chase_input(200, 3, {0, 100'000})).pitch, orbit_pitch_min);
    EXPECT_EQ(step_orbit(orbit, chase_input(200, 4, {0, 8})).pitch, orbit_pitch_min);
    // The pitch leaves its limit by the full 16 at once: the excess of the earlier 100,000 was
    // dropped at the clamp, not stored to be worked off first.
    EXPECT_EQ(step_orbit(orbit, chase_input(200, 5, {0, -16})).pitch, orbit_pitch_min + 16);
    // The yaw wraps as a 16-bit angle.
    EXPECT_EQ(step_orbit(orbit, chase_input(200, 6, {0x7800, 0})).yaw, -0x8000 + 0x0800);
}

TEST(ModernOrbit, AnOrbitIdleForSixteenPollsOrOfAnotherActorIsSeededAgain) {
    struct Case {
        const char* what;
        std::uint64_t poll;
        std::uint32_t actor;
        bool seeded;
    };
    // Polls are measured from the first step's 10: poll 25 is 15 later and keeps the orbit, poll
    // 26 is 16 later and seeds it again.
    const Case cases[] = {
        {"the next poll", 11, 0x8010'0000, false},
        {"15 polls later", 25, 0x8010'0000, false},
        {"16 polls later", 26, 0x8010'0000, true},
        {"another actor", 11, 0x8010'0200, true},
        {"a poll count that went back", 9, 0x8010'0000, true},
    };
    for (const Case& c : cases) {
        OrbitRecord orbit;
        step_orbit(orbit, chase_input(200, 10, {0x300, -0x100}));   // yaw 0x1300, pitch 0x100
        // This second step has no look, so it shows either the kept angles or the seeded ones. The
        // stamp and the actor are taken over in both cases.
        OrbitInput in = chase_input(200, c.poll);
        in.actor = c.actor;
        const OrbitPoint p = step_orbit(orbit, in);
        EXPECT_EQ(p.yaw, c.seeded ? 0x1000 : 0x1300) << c.what;
        EXPECT_EQ(p.pitch, c.seeded ? 0 : 0x100) << c.what;
        EXPECT_EQ(orbit.stamp, c.poll) << c.what;
        EXPECT_EQ(orbit.actor, c.actor) << c.what;
    }
}

TEST(ModernOrbit, TheAimViewSitsTwoHundredUnitsOutAtTheViewsAngles) {
    OrbitRecord orbit;
    // The desired camera is 120 units out and the look is not zero, so a result of 200 units at
    // the aim angles shows that neither was used.
    OrbitInput in = chase_input(120, 3, {0x500, 0x500});
    in.aim = true;
    in.aim_yaw = 0x2000;
    in.aim_pitch = -0x400;
    const OrbitPoint p = step_orbit(orbit, in);
    ASSERT_TRUE(p.orbits);
    EXPECT_EQ(p.distance, 200.0f);
    // The aim yaw is negated and turned by half a circle: -0xA000, which wraps to 0x6000 in 16
    // bits. The aim pitch passes through with its sign.
    EXPECT_EQ(p.yaw, static_cast<std::int16_t>(-0x2000 - 0x8000)) << "the look delta plays no part";
    EXPECT_EQ(p.pitch, -0x400);
    const CameraPoint d = direction_from_yaw_pitch(p.yaw, p.pitch, 200);
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(p.point[c], in.head[c] + d[c]) << c;
}

// ---- The boom ----------------------------------------------------------------------------------

/// The game's scenery routine of the tests: a wall at z = 100 (while `wall` is set) pushes the
/// camera back to z = 96. Counts its runs.
struct WallProbe {
    bool wall = true;
    int runs = 0;
    // Doesn't count a run, so tests can work out the game's own first result with it and `runs`
    // holds only the probes the boom asked for. A point at exactly z = 100 is left alone.
    CameraPoint push(CameraPoint p) const {
        if (wall && p[2] > 100.0f) p[2] = 96.0f;
        return p;
    }
    // The probe carries a pointer to this object, which must outlive each use of it.
    CameraProbe probe() {
        return {[](void* data, const CameraPoint& p) {
                    auto& self = *static_cast<WallProbe*>(data);
                    ++self.runs;
                    return self.push(p);
                },
                this};
    }
};

const CameraPoint focus{0, 40, 0};
const CameraPoint desired{0, 40, 200};   // 200 units straight out along z

// The boom runs along z from a focus at z = 0, so the returned z is also the boom's length. The
// game's point passed in is 96 with the wall standing and 200 without.
float step_boom(ModernCameraRecord& boom, WallProbe& game, float seconds) {
    const CameraPoint p = update_pc_camera_follow(boom, false, focus, desired, game.push(desired), seconds,
                                                  game.probe());
    return p[2];
}

TEST(ModernBoom, SnapsInAtAWallHoldsAfterItFallsAndEasesOut) {
    ModernCameraRecord boom;
    reset_modern_camera_record(boom);
    WallProbe game;
    game.wall = false;
    const float step = 1.0f / 60.0f;
    EXPECT_FLOAT_EQ(step_boom(boom, game, step), 200.0f);
    EXPECT_FLOAT_EQ(boom.boom_length, 200.0f);
    EXPECT_EQ(boom.boom_probed, 0);
    EXPECT_EQ(game.runs, 0) << "a free boom asks the game nothing more";

    // Blocked: in at once, in front of where the game puts the camera; held while blocked.
    game.wall = true;
    // The boom goes from 200 to its blocked length in a single step, with no easing inwards.
    const float blocked = step_boom(boom, game, step);
    EXPECT_LE(blocked, 96.0f);
    EXPECT_GT(blocked, 80.0f);
    EXPECT_EQ(boom.boom_probed, 1);
    EXPECT_GE(boom.boom_probes, 1u);
    EXPECT_FLOAT_EQ(boom.boom_hold, 0.08f);
    EXPECT_FLOAT_EQ(step_boom(boom, game, step), blocked);
    EXPECT_FLOAT_EQ(boom.boom_hold, 0.08f) << "the hold waits for the wall to fall";

    // Free: 0.08 s at the same length, then the 0.18 s ease toward 200.
    game.wall = false;
    // The test's own model of the hold and the ease. At 1/60 s a step, four steps use up 0.0667 s
    // of the 0.08 s; the fifth spends the last 0.0133 s and eases for the remaining 0.0033 s, so a
    // step that straddles the end of the hold is split.
    float hold = 0.08f, expected = boom.boom_length;
    for (int i = 0; i < 12; ++i) {
        const float k = std::exp(-std::max(step - hold, 0.0f) / 0.18f);
        hold = std::max(hold - step, 0.0f);
        expected = 200.0f - k * (200.0f - expected);
        EXPECT_NEAR(step_boom(boom, game, step) - focus[2], expected, 0.001f) << "step " << i;
        if (i < 4) {
            EXPECT_FLOAT_EQ(boom.boom_length, blocked) << "held, step " << i;
        }
    }
    // Twelve steps are 0.2 s, of which 0.12 s ease: about 49% of the gap to 200 is closed, or some
    // 50 units from a blocked length of 96.
    EXPECT_GT(boom.boom_length, blocked + 20.0f);
}

TEST(ModernBoom, AStepCountsAtMostAQuarterSecond) {
    for (const float seconds : {0.25f, 0.5f, 10.0f, std::numeric_limits<float>::infinity()}) {
        ModernCameraRecord boom;
        reset_modern_camera_record(boom);
        // Drawn in to 100 of 200 units with no hold pending, so the whole counted time goes into
        // the ease.
        boom.boom_length = 100.0f;
        boom.boom_full_length = 200.0f;
        WallProbe game;
        game.wall = false;
        step_boom(boom, game, seconds);
        // 0.25 s leaves exp(-0.25 / 0.18), about 0.249, of the gap: a length near 175.1, the same
        // for 0.5 s and 10 s. An infinite step counts as no time, so the length stays 100.
        const float c = std::isfinite(seconds) ? 0.25f : 0.0f;
        EXPECT_NEAR(boom.boom_length, 200.0f - std::exp(-c / 0.18f) * 100.0f, 0.001f) << seconds;
    }
}

TEST(ModernBoom, ShortOrBadBoomsTakeTheGamesPointAndUnsetTheBoom) {
    struct Case {
        const char* what;
        CameraPoint desired;
        CameraPoint game;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"shorter than 4 units", {0, 40, 3.9f}, {0, 41, 3.9f}},
        {"a game point that is not finite", {0, 40, 50}, {0, nan, 50}},
        {"a desired point that is not finite", {nan, 40, 50}, {0, 40, 50}},
    };
    for (const Case& c : cases) {
        ModernCameraRecord boom;
        // Starts from a set boom, so that the unset values below must have been written by the
        // call.
        boom.boom_length = 50.0f;
        boom.boom_full_length = 50.0f;
        boom.boom_hold = 0.05f;
        WallProbe game;
        // Calls the damping directly, without the pull-in that `update_pc_camera_follow` applies
        // after a fallback, so the game's point must come back as it is.
        const CameraPoint p = damp_camera_follow(boom, focus, c.desired, c.game, 0.1f, game.probe());
        // NaN is unequal even to itself, so the components are first matched by whether they are
        // NaN, and the points compared only where the game's has none.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(std::isnan(p[i]), std::isnan(c.game[i])) << c.what;
        if (!std::isnan(c.game[1])) {
            EXPECT_EQ(p, c.game) << c.what;
        }
        EXPECT_EQ(boom.boom_length, -1.0f) << c.what;
        EXPECT_EQ(boom.boom_full_length, -1.0f) << c.what;
        EXPECT_EQ(boom.boom_hold, 0.0f) << c.what;
        EXPECT_EQ(boom.boom_fallback, 1) << c.what;
        // These booms are refused before any probe is asked for.
        EXPECT_EQ(game.runs, 0) << c.what;
    }
}

TEST(ModernBoom, ABoomThatFindsNoClearLengthFallsBackToTheGamesPoint) {
    ModernCameraRecord boom;
    reset_modern_camera_record(boom);
    // A game that moves every point sideways: no length is ever clear.
    const CameraProbe sideways{[](void*, const CameraPoint& p) { return CameraPoint{p[0] + 5, p[1], p[2]}; }, nullptr};
    const CameraPoint game{5, 40, 200};
    // The game's point is shifted by the same 5 units as each probe's answer, so the boom counts
    // as blocked from the start and has to search.
    const CameraPoint p = update_pc_camera_follow(boom, false, focus, desired, game, 0.1f, sideways);
    EXPECT_EQ(boom.boom_fallback, 1);
    EXPECT_EQ(boom.boom_probed, 1);
    EXPECT_EQ(boom.boom_length, -1.0f);
    EXPECT_LE(boom.boom_probes, 8u + 1u) << "eight passes and the last clear test at most";
    EXPECT_EQ(p, camera_target_pullin(focus, desired, game)) << "pulled in after the fallback";
}

TEST(ModernBoom, SwimmingUnsetsTheBoomAndTakesThePulledInPoint) {
    ModernCameraRecord boom;
    // A drawn-in boom with probe counts left from an earlier step: swimming must clear the counts
    // as well as the lengths, without asking the game again.
    boom.boom_length = 80.0f;
    boom.boom_full_length = 200.0f;
    boom.boom_probes = 3;
    boom.boom_probed = 1;
    WallProbe game;
    const CameraPoint wall_point = game.push(desired);
    const CameraPoint p = update_pc_camera_follow(boom, true, focus, desired, wall_point, 0.1f, game.probe());
    EXPECT_EQ(p, camera_target_pullin(focus, desired, wall_point));
    EXPECT_EQ(boom.boom_length, -1.0f);
    EXPECT_EQ(boom.boom_full_length, -1.0f);
    EXPECT_EQ(boom.boom_probes, 0u);
    EXPECT_EQ(boom.boom_probed, 0);
    EXPECT_EQ(game.runs, 0);
}

}  // namespace
}  // namespace zvk::game
