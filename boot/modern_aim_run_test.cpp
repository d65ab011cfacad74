// The modern manual aim in a real run of the game program: while the D-pad holds an aim the
// cartridge's player update asks game.controlGetManualAim for the aim (movement 10, through the
// sniper scope, or in a boss fight with the boss routine's frame), runs the player aim update
// before it and Sarn's aim routine after it; a replayed modern player looks, cycles the scope's
// zoom, fights the boss and jumps with C-up while aiming.

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/bindings/modern_control.h"
#include "tools/test_support/modern_probe.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

using test_support::modern_run::cartridge_symbol;
using test_support::modern_run::ModernProbe;
using test_support::modern_run::run_modern_probe;

constexpr int aim = 0x0400, scope = 0x0800, boss = 0x0100, c_up = 0x0008;

using Phase = test_support::modern_run::ModernPhase;
using test_support::modern_run::modern_script;

TEST(ModernAimRun, TheLookAimsTheScopeCyclesTheBossAimIsLimitedAndCUpJumps) {
    // A boss fight on the stick (look 18,000 a poll, far past the boss aim's reach), then a mouse
    // aim (300, -20 a poll), the scope with the cycle key three times, and an aim in which C-up
    // is pressed once; the pad's stick stands at (20, -30) in the first two and the last.
    const std::vector<Phase> phases = {
        {22, 27, boss, 20, -30, 5, 18000, -400}, {28, 33, aim, 20, -30, 3, 300, -20},
        {34, 38, scope, 0, 0, 5, 0, 0},          {49, 50, aim, 0, 0, 5, 0, 0},
        {51, 51, aim | c_up, 0, 0, 5, 0, 0},     {52, 56, aim, 20, -30, 5, 0, 0},
    };
    ModernProbe probe;
    ASSERT_NO_FATAL_FAILURE(run_modern_probe(modern_script(phases, 60, {34, 36, 38}), 56, probe));
    const std::string& text = probe.trace;
    const auto value = [](const std::string& field) { return std::stoull(field, nullptr, 16); };
    const auto s16 = [&](const std::string& field) { return static_cast<std::int16_t>(value(field)); };
    const std::uint64_t actor = cartridge_symbol("player_actor");
    const std::uint32_t control = cartridge_symbol("player_control");

    const auto aims = test_support::trace_records(text, "pc-aim");
    ASSERT_GE(aims.size(), 20u) << text;
    std::vector<std::vector<std::string>> boss_aims, mouse_aims;
    for (const auto& a : aims) {
        ASSERT_EQ(a.size(), 11u);
        if (value(a[8]) == 32) boss_aims.push_back(a);
        if (value(a[8]) == 10 && value(a[3]) == 3) mouse_aims.push_back(a);
    }

    // The boss fight: the cartridge's call holds the contract from the first call on (traced at
    // call 0), the aim stays within the boss aim's reach of the base yaw 0x0400, and what lies
    // beyond it is the residual the boss routine finds at sp + 86 and sp + 84.
    const auto contracts = test_support::trace_records(text, "pc-boss-contract");
    ASSERT_EQ(contracts.size(), 1u) << text;
    const auto& contract = contracts[0];
    ASSERT_EQ(contract.size(), 15u);
    EXPECT_EQ(value(contract[2]), 32u) << "movement";
    EXPECT_EQ(value(contract[3]), cartridge_symbol("aim_boss_actor"));
    EXPECT_EQ(value(contract[6]), 3640u);
    EXPECT_EQ(value(contract[7]), 3640u);
    EXPECT_EQ(static_cast<std::int32_t>(value(contract[8])), -10922);
    EXPECT_EQ(value(contract[9]), 10922u);
    EXPECT_EQ(value(contract[10]), value(contract[5]) + 86) << "the yaw output";
    EXPECT_EQ(value(contract[11]), value(contract[5]) + 84) << "the pitch output";
    EXPECT_EQ(value(contract[14]), 1u) << "the contract holds";
    const auto bosses = test_support::trace_records(text, "pc-boss-aim");
    ASSERT_EQ(bosses.size(), boss_aims.size()) << text;
    ASSERT_GE(bosses.size(), 4u);
    for (std::size_t i = 0; i < bosses.size(); ++i) {
        const auto& b = bosses[i];
        ASSERT_EQ(b.size(), 12u);
        EXPECT_EQ(value(b[3]), actor);
        EXPECT_EQ(value(b[6]), 0x400u) << "base yaw";
        EXPECT_LE(std::abs(static_cast<std::int64_t>(value(b[7])) - 0x400), 10240) << i;
        EXPECT_EQ(value(b[11]), 3640u) << "the rate at zoom 1";
        EXPECT_EQ(value(b[7]) & 0xFFFF, value(boss_aims[i][6])) << "the heading written";
    }
    EXPECT_NE(static_cast<std::int64_t>(value(bosses.back()[9])), 0) << "the yaw past the reach";
    // The halfwords the cartridge found after its last boss call are that call's residuals.
    const std::uint32_t found = cartridge_symbol("boss_aim_seen");
    EXPECT_EQ(test_support::captured_word(probe.ram, found), value(bosses.back()[9]) & 0xFFFF) << "yaw";
    EXPECT_EQ(test_support::captured_word(probe.ram, found + 4), value(bosses.back()[10]) & 0xFFFF) << "pitch";

    // The mouse aim in movement 10: each poll's delta (300, -20) once, the heading turned by -300
    // and the pitch (the modern flags invert it) by -20; the strafe speeds follow the pad stick.
    ASSERT_GE(mouse_aims.size(), 4u) << text;
    for (std::size_t i = 1; i < mouse_aims.size(); ++i) {
        const auto& a = mouse_aims[i];
        EXPECT_EQ(value(a[4]), 300u);
        EXPECT_EQ(s16(a[5]), -20);
        EXPECT_EQ(static_cast<std::int16_t>(s16(a[6]) - s16(mouse_aims[i - 1][6])), -300) << i;
        EXPECT_EQ(s16(a[7]) - s16(mouse_aims[i - 1][7]), -20) << i;
        const game::AimRates rates = game::stick_to_aim_rates(20, -30, false);
        EXPECT_EQ(value(a[9]), std::bit_cast<std::uint32_t>(rates.forward));
        EXPECT_EQ(value(a[10]), std::bit_cast<std::uint32_t>(rates.side));
    }

    // The scope: the cycle key takes the zoom 1 -> 3 -> 5 -> 1, and the zoomed aims say so.
    const auto scopes = test_support::trace_records(text, "modern-scope");
    ASSERT_EQ(scopes.size(), 3u) << text;
    const float zooms[] = {1.0f, 3.0f, 5.0f, 1.0f};
    for (std::size_t i = 0; i < scopes.size(); ++i) {
        EXPECT_EQ(value(scopes[i][2]), std::bit_cast<std::uint32_t>(zooms[i])) << i;
        EXPECT_EQ(value(scopes[i][3]), std::bit_cast<std::uint32_t>(zooms[i + 1])) << i;
    }
    const auto zoomed = test_support::trace_records(text, "pc-scope");
    ASSERT_FALSE(zoomed.empty());
    for (const auto& z : zoomed) EXPECT_NE(value(z[2]), std::bit_cast<std::uint32_t>(1.0f)) << "zoom 1 is no scope";

    // C-up while aiming: Sarn's aim routine gives way to its movement handler, whose jump
    // (movement 12) stays; R is not in the buttons the handler saw.
    const auto jumps = test_support::trace_records(text, "modern-aim-jump");
    ASSERT_EQ(jumps.size(), 1u) << text;
    EXPECT_EQ(value(jumps[0][1]), actor);
    EXPECT_EQ(value(jumps[0][2]), 10u) << "old movement";
    EXPECT_EQ(value(jumps[0][3]), 12u) << "the jump";
    EXPECT_EQ(value(jumps[0][4]), static_cast<std::uint64_t>(aim | c_up)) << "the buttons";

    // Guest RAM at the end: the routine met the sticks at rest under aim input, the game's
    // absolute sticks are back at the pad's (20, -30), and the heading and manual pitch are the
    // last aim's.
    const std::uint32_t seen = cartridge_symbol("manual_aim_inputs_seen");
    EXPECT_EQ(test_support::captured_word(probe.ram, seen), 0u);
    EXPECT_EQ(test_support::captured_word(probe.ram, seen + 4), 0u);
    EXPECT_EQ(test_support::captured_word(probe.ram, cartridge_symbol("control_absolute_stick_x")), 20u);
    EXPECT_EQ(static_cast<std::int32_t>(test_support::captured_word(probe.ram, cartridge_symbol("control_absolute_stick_y"))),
              -30);
    EXPECT_EQ(test_support::captured_word(probe.ram, control + 284) >> 16, value(aims.back()[6])) << "heading";
    EXPECT_EQ(test_support::captured_word(probe.ram, control + 480) & 0xFFFF, value(aims.back()[7])) << "manual pitch";
}

}  // namespace
}  // namespace zvk::boot::native
