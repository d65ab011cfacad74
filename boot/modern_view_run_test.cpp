// The modern view in a real run of the game program: each frame the cartridge runs the weapon
// update and game.trackDrawTransparentActors for the player (with C-left its controlled camera
// comes within 12 units of the body), and from frame 60 its companion is the player's own, whose
// flight code reads the joypad and steps its velocity before the companion's control update. A
// replayed modern player with combat transparency off flies the companion with the mouse and
// strafes it with the stick.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "game/bindings/modern_control.h"
#include "tools/test_support/modern_probe.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

using test_support::modern_run::cartridge_symbol;
using test_support::modern_run::ModernPhase;
using test_support::modern_run::ModernProbe;

constexpr int near_camera = 0x0002;  // C-left

std::uint64_t value(const std::string& field) { return std::stoull(field, nullptr, 16); }

TEST(ModernViewRun, TheWeaponIsTracedTheNearCameraFadesThePlayerAndTheMouseFliesTheCompanion) {
    // Controller look at rest with the camera near for a while, then from poll 64 the mouse
    // (300, -20 a poll) with the pad's stick at 20 and the camera near to the end.
    const std::vector<ModernPhase> phases = {{20, 30, near_camera, 0, 0, 5, 0, 0},
                                             {64, 90, near_camera, 20, 0, 3, 300, -20}};
    host::PlayerInputSettings modern;
    modern.combat_transparency = false;
    ModernProbe probe;
    ASSERT_NO_FATAL_FAILURE(
        test_support::modern_run::run_modern_probe(test_support::modern_run::modern_script(phases, 90), 88, probe, modern));
    const std::string& text = probe.trace;
    const std::uint64_t actor = cartridge_symbol("player_actor");
    const std::uint64_t companion = cartridge_symbol("sidekick_record");
    const std::uint32_t companion_control = cartridge_symbol("sidekick_control");

    // The level change of the boot (level 214) forgets the modern view.
    const auto resets = test_support::trace_records(text, "pc-view-area-reset");
    ASSERT_FALSE(resets.empty()) << text;
    EXPECT_EQ(value(resets[0][1]), 214u);

    // One weapon record a weapon update: the player, slot 0, Mirv's weapon 0 with the save
    // game's word for it, and the fire counter the cartridge's routine counts up.
    const auto weapons = test_support::trace_records(text, "pc-weapon-state");
    ASSERT_GE(weapons.size(), 40u) << text;
    for (std::size_t i = 0; i < weapons.size(); ++i) {
        const auto& w = weapons[i];
        ASSERT_EQ(w.size(), 13u);
        EXPECT_EQ(value(w[1]), actor);
        EXPECT_EQ(value(w[2]), 0u) << "slot";
        EXPECT_EQ(value(w[4]), 0u) << "weapon";
        EXPECT_EQ(value(w[8]), 0x321u) << "the save game's weapon word";
        if (i > 0) {
            EXPECT_GT(value(w[9]), value(weapons[i - 1][9])) << "the fire counter";
        }
    }

    // The player's own view fades it by the controlled camera: the near camera to 24 whatever the
    // game drew (255), port 0's chase camera, 150 units behind, not at all. A poll's pad reaches
    // the cartridge's frame of the next poll; the cartridge keeps the 24 it got back last.
    const auto opacities = test_support::trace_records(text, "pc-combat-opacity");
    ASSERT_GE(opacities.size(), 40u) << text;
    std::size_t near = 0;
    for (const auto& o : opacities) {
        ASSERT_EQ(o.size(), 6u);
        const std::uint64_t poll = value(o[0]);
        const bool camera_near = std::any_of(phases.begin(), phases.end(), [&](const ModernPhase& p) {
            return poll >= static_cast<std::uint64_t>(p.first) + 1 && poll <= static_cast<std::uint64_t>(p.last) + 1;
        });
        near += camera_near ? 1 : 0;
        EXPECT_EQ(value(o[1]), actor);
        EXPECT_EQ(value(o[2]), 255u) << "the game's alpha";
        EXPECT_EQ(value(o[3]), camera_near ? 24u : 255u)
            << "poll " << poll << (camera_near ? ": within 20 units in the body band" : ": 150 units away");
        EXPECT_EQ(value(o[5]), 0u) << "slot";
    }
    EXPECT_GE(near, 20u);
    EXPECT_GE(opacities.size() - near, 20u);
    EXPECT_EQ(test_support::captured_word(probe.ram, cartridge_symbol("transparent_alpha_stored")), 24u);

    // The companion after frame 60: its joypad read turns its heading by each poll's mouse delta
    // (yaw - 300, pitch + 20), its velocity step strafes it with the stick, its control update
    // runs with the stick at rest (the joined companion's aim rests under the mouse).
    const auto flights = test_support::trace_records(text, "modern-tavro-flight");
    const auto strafes = test_support::trace_records(text, "modern-tavro-strafe");
    const auto inputs = test_support::trace_records(text, "modern-tavro-input");
    ASSERT_GE(flights.size(), 10u) << text;
    ASSERT_GE(strafes.size(), 10u) << text;
    ASSERT_GE(inputs.size(), 10u) << text;
    for (std::size_t i = 0; i < flights.size(); ++i) {
        const auto& f = flights[i];
        ASSERT_EQ(f.size(), 7u);
        EXPECT_EQ(value(f[2]), companion);
        EXPECT_EQ(value(f[3]), 300u);
        EXPECT_EQ(static_cast<std::int64_t>(value(f[4])), -20);
        if (i > 0) {
            EXPECT_EQ(static_cast<std::uint16_t>(value(f[5]) - value(flights[i - 1][5])), static_cast<std::uint16_t>(-300));
            EXPECT_EQ(value(f[6]) - value(flights[i - 1][6]), 20u);
        }
    }
    for (const auto& s : strafes) {
        ASSERT_EQ(s.size(), 7u);
        EXPECT_EQ(value(s[2]), companion);
        EXPECT_EQ(value(s[3]), 20u) << "stick x";
    }
    for (const auto& in : inputs) {
        ASSERT_EQ(in.size(), 8u);
        EXPECT_EQ(value(in[2]), companion);
        EXPECT_EQ(value(in[3]), 1u) << "joined";
        EXPECT_EQ(value(in[6]), 0u);
        EXPECT_EQ(value(in[7]), 0u);
    }

    // Guest RAM at the end: the heading is the last flight record's, the velocity the last
    // strafe's, and the companion update met the stick at rest.
    const std::uint32_t heading = test_support::captured_word(probe.ram, companion_control + 96);
    EXPECT_EQ(heading >> 16, value(flights.back()[5]));
    EXPECT_EQ(heading & 0xFFFF, value(flights.back()[6]));
    const std::uint32_t velocity = cartridge_symbol("companion_velocity_seen");
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(test_support::captured_word(probe.ram, velocity + 4 * i), value(strafes.back()[4 + i])) << i;
    const std::uint32_t sticks = cartridge_symbol("tavro_sticks_seen");
    EXPECT_EQ(test_support::captured_word(probe.ram, sticks), 0u);
    EXPECT_EQ(test_support::captured_word(probe.ram, sticks + 4), 0u);
    EXPECT_GE(test_support::captured_word(probe.ram, sticks + 8), inputs.size());
}

}  // namespace
}  // namespace zvk::boot::native
