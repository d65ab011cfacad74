// The modern orbit camera and the camera boom in a real run of the game program: the cartridge's
// player update calls game.controlUpdateCamera every frame, which asks game.levelGetCamera for its
// camera, moves it out of the scenery with game.controlCameraSceneryCollision and makes its height
// move; a replayed mouse player first looks around (the orbit follows the deltas), then with the
// corridor's walls standing (D-left) the side probes meet them, then aims, and the aim camera's
// boom snaps in at the wall, probing with the routine's bounds-checked tree linked into the
// program, and, once the wall is down, holds and eases out. While the D-pad aims,
// its camera-movement update casts the aim ray with game.trackNearestIntersection.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/test_support/modern_probe.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

using test_support::modern_run::cartridge_symbol;
using test_support::modern_run::ModernProbe;
using test_support::modern_run::run_modern_probe;

TEST(ModernCameraRun, TheOrbitFollowsTheMouseAndTheBoomHoldsAndEasesAtTheWall) {
    std::string script = "zvk-phase8-input-v9\n";
    for (int i = 0; i < 80; ++i) {
        const bool aim = i >= 26;
        const bool wall = (i >= 23 && i < 26) || (i >= 28 && i < 32);
        const int buttons = (aim ? 0x10 : 0) | (wall ? 0x200 : 0);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", buttons);
        script += std::to_string(i) + "," + std::to_string(i + 1) + ",1," + hex + ",0,0,3," +
                  (aim ? "0,0" : "300,-20") + "," + (aim ? "128" : "0") + ",0,0,0,1\n";
    }
    ModernProbe probe;
    ASSERT_NO_FATAL_FAILURE(run_modern_probe(script, 40, probe));
    const std::string& text = probe.trace;
    const auto value = [](const std::string& field) { return std::stoull(field, nullptr, 16); };
    const auto real = [&](const std::string& field) { return std::bit_cast<float>(static_cast<std::uint32_t>(value(field))); };
    const std::uint64_t actor = cartridge_symbol("player_actor");

    // The chase camera: before the cartridge's pause and after it, each poll turns the orbit by
    // the mouse delta (300, -20) once; the first orbit after the pause (more than 16 polls idle)
    // starts again from the game's camera yaw (0).
    const auto orbits = test_support::trace_records(text, "pc-orbit");
    ASSERT_GE(orbits.size(), 10u) << text;
    std::size_t chase = 0;
    for (std::size_t i = 0; i < orbits.size(); ++i) {
        const auto& o = orbits[i];
        ASSERT_EQ(o.size(), 8u);
        if (value(o[6]) != 300) break;   // the aim view's orbits have no look delta
        ++chase;
        EXPECT_EQ(value(o[2]), 0u) << "slot";
        EXPECT_EQ(value(o[7]), 0xFFFF'FFECu) << "look pitch";
        const bool reseeded = i == 0 || value(o[0]) - value(orbits[i - 1][0]) >= 16;
        if (reseeded) {
            EXPECT_EQ(value(o[3]), 300u) << "seeded from the camera's yaw 0, then turned: poll " << value(o[0]);
        } else {
            EXPECT_EQ(value(o[0]), value(orbits[i - 1][0]) + 1) << "one orbit a poll";
            EXPECT_EQ(value(o[3]), (value(orbits[i - 1][3]) + 300) & 0xFFFF) << "yaw follows the delta";
            EXPECT_EQ(value(o[4]), value(orbits[i - 1][4]) + 20) << "pitch follows the delta";
        }
        EXPECT_NEAR(real(o[5]), std::hypot(20.0f, 150.0f), 0.01f) << "the game's camera distance";
    }
    EXPECT_GE(chase, 8u);

    // With the walls standing the side probes meet a wall's face at z = -90 and pull the camera in
    // front of it, where the game's own routine had left it behind the face at -96.
    const auto bodies = test_support::trace_records(text, "pc-camera-body");
    ASSERT_GE(bodies.size(), 2u) << text;
    for (const auto& b : bodies) {
        EXPECT_EQ(value(b[1]), 0u) << "a second pass finds nothing more";
        EXPECT_EQ(real(b[4]), -90.0f) << "the hit on the face";
        EXPECT_GT(real(b[7]), -90.0f) << "the camera in front of it";
    }

    // The aim view: the boom is fully out (200), snaps in at the wall in one step, keeps its
    // length while the wall stands and for the 0.08 s hold after it falls, then eases out with
    // the 0.18 s time constant at 1/60 s a step.
    const auto booms = test_support::trace_records(text, "pc-camera-boom");
    ASSERT_GE(booms.size(), 10u) << text;
    std::vector<float> length;
    std::vector<std::uint64_t> probed;
    for (const auto& b : booms) {
        length.push_back(real(b[1]));
        probed.push_back(value(b[3]));
        EXPECT_EQ(real(b[5]), 1.0f) << "the update's frame time";
        EXPECT_EQ(value(b[4]), 0u) << "no fallback";
    }
    EXPECT_NEAR(length[0], 200.0f, 0.01f);
    std::size_t blocked = 0;
    while (blocked < length.size() && probed[blocked] == 0) ++blocked;
    ASSERT_LT(blocked, length.size()) << "the wall is met";
    const float clear = length[blocked];
    EXPECT_LT(clear, 100.0f) << "in front of the wall at 96";
    std::size_t free = blocked;
    while (free < length.size() && probed[free] == 1) EXPECT_EQ(length[free++], clear) << "held at the wall";
    const float step = 1.0f / 60.0f;
    float hold = 0.08f, expected = clear;
    for (std::size_t i = free; i < length.size(); ++i) {
        const float k = std::exp(-std::max(step - hold, 0.0f) / 0.18f);
        hold = std::max(hold - step, 0.0f);
        expected = 200.0f - k * (200.0f - expected);
        EXPECT_NEAR(length[i], expected, 0.01f) << "step " << i - free << " after the wall fell";
    }
    ASSERT_GE(length.size() - free, 6u) << "the run outlasts the hold";
    EXPECT_EQ(length[free + 3], clear) << "still held 0.067 s after";
    EXPECT_GT(length.back(), clear + 10.0f) << "easing out";

    // Each aim update writes the boom's point, the view's yaw and pitch into the controlled
    // camera, and drops the game's camera height move; the RDRAM capture holds the last point.
    const auto shoulder = test_support::trace_records(text, "pc-shoulder-camera");
    const auto clearance = test_support::trace_records(text, "pc-camera-clearance");
    ASSERT_EQ(shoulder.size(), booms.size());
    ASSERT_FALSE(clearance.empty());
    const auto& last = clearance.back();
    for (int c = 0; c < 3; ++c) EXPECT_EQ(value(shoulder.back()[4 + c]), value(last[7 + c])) << c;
    EXPECT_EQ(test_support::trace_records(text, "pc-camera-push-suppressed").size(), booms.size());
    const std::uint32_t camera = cartridge_symbol("camera_actors");
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(test_support::captured_word(probe.ram, camera + 12 + 4 * c), value(last[7 + c]))
            << "the controlled camera at the last point, coordinate " << c;
    for (const auto& c : test_support::trace_records(text, "pc-camera-context")) EXPECT_EQ(value(c[1]), actor);
    // The boom's probes ran the scenery routine's bounds-checked tree over a copy of RAM: every
    // probe of a step was a sandboxed run, and the routine's pushes out of the wall in the game's
    // own RAM are only those of the steps' first runs, where the game's point left the desired one.
    const auto probe_runs = test_support::trace_records(text, "pc-camera-probes");
    ASSERT_FALSE(probe_runs.empty()) << "the boom probed at the wall";
    for (const auto& r : probe_runs) EXPECT_EQ(value(r[2]), value(r[1])) << "sandboxed runs, poll " << value(r[0]);
    std::uint32_t first_run_pushes = 0;
    for (const auto& c : clearance) first_run_pushes += value(c[6]) != value(c[3]) ? 1 : 0;
    EXPECT_GT(first_run_pushes, 0u);
    EXPECT_EQ(test_support::captured_word(probe.ram, cartridge_symbol("camera_wall_pushes")), first_run_pushes)
        << "no probe pushed the camera in the game's RAM";
    // Every scenery step reports its work; the aim steps' probe counts are the boom's.
    const auto work = test_support::trace_records(text, "pc-camera-work");
    ASSERT_EQ(work.size(), clearance.size());
    for (std::size_t i = 0; i < booms.size(); ++i)
        EXPECT_EQ(value(work[work.size() - booms.size() + i][6]), value(booms[i][2])) << i;
}

// The aim ray: while the D-pad aims from the ground (movement 10) the cartridge's camera-movement
// update asks game.trackNearestIntersection along a 100-unit ray from its own frame; with the
// camera option off the query meets the ray stretched to 180 units, unless the sniper scope
// (weapon 7) is chosen, which keeps the game's reach.
TEST(ModernCameraRun, TheAimingUpdatesRayReachesAHundredAndEightyUnitsButTheScopesKeepsItsOwn) {
    struct Case {
        const char* what;
        int buttons;
        float reach;
    };
    for (const Case c : {Case{"the aim", 0x0400, 180.0f}, Case{"the sniper scope", 0x0800, 100.0f}}) {
        SCOPED_TRACE(c.what);
        const std::vector<test_support::modern_run::ModernPhase> phases = {{22, 40, c.buttons, 0, 0, 5, 0, 0}};
        host::PlayerInputSettings modern;
        modern.combat_transparency = false;
        ModernProbe probe;
        ASSERT_NO_FATAL_FAILURE(run_modern_probe(test_support::modern_run::modern_script(phases, 44), 40, probe, modern));
        const auto value = [](const std::string& field) { return std::stoull(field, nullptr, 16); };
        const auto real = [](std::uint32_t bits) { return std::bit_cast<float>(bits); };
        const std::uint64_t actor = cartridge_symbol("player_actor");

        const auto requests = test_support::trace_records(probe.trace, "pc-combat-camera-request");
        ASSERT_GE(requests.size(), 8u) << probe.trace;
        for (const auto& r : requests) {
            ASSERT_EQ(r.size(), 4u);
            EXPECT_EQ(value(r[1]), actor);
            EXPECT_EQ(real(static_cast<std::uint32_t>(value(r[2]))), 100.0f) << "the game's ray";
            EXPECT_NEAR(real(static_cast<std::uint32_t>(value(r[3]))), c.reach, 0.001f) << "poll " << value(r[0]);
        }
        // The game's query met the ray's end where the hook left it: along x from the player.
        const std::uint32_t seen = cartridge_symbol("aim_ray_seen");
        const float player_x = real(test_support::captured_word(probe.ram, static_cast<std::uint32_t>(actor) + 12));
        EXPECT_NEAR(real(test_support::captured_word(probe.ram, seen)), player_x + c.reach, 0.001f);
        EXPECT_GE(test_support::captured_word(probe.ram, seen + 12), requests.size()) << "a ray every aiming frame";
    }
}

}  // namespace
}  // namespace zvk::boot::native
