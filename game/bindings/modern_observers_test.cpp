/*
 * Runs the observer pairs against the fixture's guest memory and checks three things: what begin
 * changes, what end puts back or writes, and that a refused call leaves the game's values alone. A
 * session is built anew from the fixture for the calls, so a test can change the fixture between
 * begin and end to play the part of the game. Several tests also read the gameplay trace, whose
 * fields stand in the order the observer recorded them, numbered from 0 and written in
 * hexadecimal.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "game/bindings/internal/modern_observer_fixture.h"
#include "game/bindings/modern_control.h"
#include "runtime/diagnostics/diagnostics.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

/// The observer fixture with a gameplay trace of its own.
struct TracedObserverFixture : testing::ObserverFixture {
    // The trace is attached only while it is recording, so tests that do not open one run the
    // observers without it. The session points into this fixture and must not outlive it.
    ModernControlSession observers() {
        ModernControlSession s = ObserverFixture::observers();
        s.trace = trace.recording() ? &trace : nullptr;
        return s;
    }
    // Declared before the trace, so it is destroyed after it and the folder outlasts the trace
    // object.
    test_support::TempFolder folder;
    diagnostics::GameplayTrace trace;
    bool trace_closed = false;
};
using F = TracedObserverFixture;

// A failed assertion here leaves only this helper; the calling test goes on.
void open_trace(F& f) { ASSERT_TRUE(f.trace.open(f.folder.path() / "trace.tsv", 1 << 16, true)); }
/// The records of one event, once the fixture's trace is written.
std::vector<std::vector<std::string>> records(F& f, const char* name) {
    // The first request closes the trace, so ask for records after the last traced call. Later
    // requests read the same finished file again.
    if (!f.trace_closed) {
        f.trace.close();
        f.trace_closed = true;
    }
    return test_support::trace_records(test_support::read_file(f.folder.path() / "trace.tsv"), name);
}

TEST(ModernActionsObserver, InstallsTheModernSetOnlyOverTheGameSetsAndRestoresThem) {
    struct Case {
        const char* name;
        std::function<void(F&)> change;
        bool installs;
    };
    // The first row shows that the untouched fixture passes, so the others fail through their one
    // change. Byte 32 is the last of a table's nine words, which proves the comparison reaches the
    // end, and the entry word at byte 4 breaks one of the two instruction guards.
    const Case cases[] = {
        {"the game's sets", [](F&) {}, true},
        {"the tables swapped", [](F& f) { f.put_tables(expert_control_set, normal_control_set); }, false},
        {"the modern set already", [](F& f) { f.put_tables(modern_control_set, modern_control_set); }, false},
        {"one word else", [](F& f) { f.put_u32(f.global("globals.expertControlTable") + 32, 5); }, false},
        {"the takeover", [](F& f) { f.input.takeover = 1; }, false},
        {"the master switch off", [](F& f) { f.master_switch = 0; }, false},
        {"the slot off", [](F& f) { f.slot_enabled[0] = 0; }, false},
        {"no modern actions", [](F& f) { f.input.frames[0].action_flags = 0; }, false},
        {"paused", [](F& f) { f.put_global_u8("globals.pauseActive", 1); }, false},
        {"the entry word changed", [](F& f) { f.put_u32(F::control_player + 4, 0); }, false},
        {"another routine", [](F& f) { f.routines.control_player = F::walking_back; }, false},
    };
    for (const Case& c : cases) {
        F f;
        open_trace(f);
        c.change(f);
        // Taken after the change, so a refused call is compared with the altered tables and not
        // with the game's sets.
        const auto normal = f.table("globals.normalControlTable"), expert = f.table("globals.expertControlTable");
        ModernActions o;
        ASSERT_EQ(begin_modern_actions(f.observers(), F::control_player, F::actor, o), c.installs) << c.name;
        if (!c.installs) {
            EXPECT_EQ(f.table("globals.normalControlTable"), normal) << c.name << ": installs nothing";
            EXPECT_EQ(f.table("globals.expertControlTable"), expert) << c.name;
            EXPECT_TRUE(records(f, "modern-actions").empty()) << c.name;
            continue;
        }
        EXPECT_EQ(f.table("globals.normalControlTable"), modern_control_set);
        EXPECT_EQ(f.table("globals.expertControlTable"), modern_control_set);
        EXPECT_EQ(f.action_context.actor, F::actor);
        EXPECT_EQ(f.action_context.control, F::control);
        end_modern_actions(f.observers(), o);
        EXPECT_EQ(f.table("globals.normalControlTable"), normal_control_set);
        EXPECT_EQ(f.table("globals.expertControlTable"), expert_control_set);
        EXPECT_EQ(f.action_context.actor, 0u) << "the context restored";
        const auto traced = records(f, "modern-actions");
        ASSERT_EQ(traced.size(), 1u);
        // Field 2 is the frame's action flags.
        EXPECT_EQ(std::stoull(traced[0][2], nullptr, 16), 0x80u);
    }
}

TEST(ModernActionsObserver, AWeaponKeyIsUsedOnlyFreshForThePlayerOwnedAndNotSelected) {
    struct Case {
        const char* name;
        std::uint8_t slot;            // weapon + 1
        std::uint32_t actor;
        std::uint64_t poll;           // the session's poll count is 9
        bool writes, traced;
    };
    // Weapon 1 is selected in the fixture. Ages of 6 and 7 polls stand on either side of the
    // limit. Rows that are not traced failed on freshness or actor, before a character was looked
    // up; rows traced without a write were fresh but refused by number, selection or ownership.
    const Case cases[] = {
        {"fresh", 4, F::actor, 5, true, true},
        {"6 polls old", 4, F::actor, 3, true, true},
        {"7 polls old", 4, F::actor, 2, false, false},
        {"from a later poll", 4, F::actor, 10, false, false},
        {"for another actor", 4, F::second_actor, 9, false, false},
        {"weapon 15", 16, F::actor, 9, false, true},
        {"the selected one", 2, F::actor, 9, false, true},
        {"one not owned", 3, F::actor, 9, false, true},
    };
    for (const Case& c : cases) {
        F f;
        open_trace(f);
        f.request = {c.slot, c.actor, 1, c.poll};
        ModernActions o;
        ASSERT_TRUE(begin_modern_actions(f.observers(), F::control_player, F::actor, o)) << c.name;
        EXPECT_EQ(f.request.slot, 0) << c.name << ": the request is used once";
        // Slot 4 asks for weapon 3; in the refused rows the byte keeps the selected weapon, 1.
        EXPECT_EQ(f.byte(F::control + F::weapon_request), c.writes ? c.slot - 1 : 1) << c.name;
        end_modern_actions(f.observers(), o);
        // Nothing here plays the game's selection, so the end finds weapon 1 still selected and
        // withdraws the request.
        EXPECT_EQ(f.byte(F::control + F::weapon_request), 1) << c.name << ": not selected, so asked back";
        const auto traced = records(f, "weapon-key-request");
        ASSERT_EQ(traced.size(), c.traced ? 1u : 0u) << c.name;
        if (c.traced) {
            // Field 4 is the address written, or 0 when the request was refused.
            EXPECT_EQ(std::stoull(traced[0][4], nullptr, 16), c.writes ? F::control + F::weapon_request : 0u);
        }
        EXPECT_EQ(records(f, "weapon-key-result").size(), c.writes ? 1u : 0u) << c.name;
    }

    // A control record already asking for another weapon is left alone.
    F other;
    // The byte says 0 while weapon 1 is selected, so the two disagree and begin must not write.
    other.put_u8(F::control + F::weapon_request, 0);
    other.request = {4, F::actor, 1, 9};
    ModernActions o;
    ASSERT_TRUE(begin_modern_actions(other.observers(), F::control_player, F::actor, o));
    EXPECT_EQ(other.byte(F::control + F::weapon_request), 0);
    end_modern_actions(other.observers(), o);

    // The game selected the weapon during the call: the request stays the game's.
    F selected;
    open_trace(selected);
    selected.request = {4, F::actor, 1, 9};
    ASSERT_TRUE(begin_modern_actions(selected.observers(), F::control_player, F::actor, o));
    // Stands in for the game selecting weapon 3 during the call; byte 112 is where the end reads
    // the selected weapon.
    selected.put_u8(F::character + 112, 3);
    end_modern_actions(selected.observers(), o);
    EXPECT_EQ(selected.byte(F::control + F::weapon_request), 3);
    const auto result = records(selected, "weapon-key-result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(std::stoull(result[0][3], nullptr, 16), 3u) << "the selected weapon after the call";
}

TEST(ModernRemapObservers, TheSidestepZeroesTheSticksOrPressesACButtonOnlyThroughAModernTable) {
    // Of the four combinations only one acts: the modern set in the normal table with the mode
    // pointer left on it.
    for (const bool modern_table : {true, false}) {
        for (const bool elsewhere : {false, true}) {
            F f;
            f.crawl_sidestep(8);
            // The expert table holds the modern set in every round, so a refusal shows that the
            // table not pointed at does not count.
            f.put_tables(modern_table ? modern_control_set : normal_control_set, modern_control_set);
            // Points the mode at neither table, which must refuse even with the modern set in
            // both.
            if (elsewhere) f.put_global_u32("globals.controlModeTable", F::actor);
            f.put_global_u32("globals.controlStickX", 40);
            f.put_global_u32("globals.controlStickY", 0xFFFF'FFC0u);
            f.put_global_u32("globals.controlButtons", 0x8000);
            // The top bit is set so that a heading passed without sign extension would fail the
            // check below.
            f.put_u16(F::control + f.offset("layout.playerControl.heading"), 0x9000);
            const bool acts = modern_table && !elsewhere;
            // A word on the guest stack, passed as a2, which the stick remap must set to 0.
            const std::uint32_t turn = F::stack_top - 16;
            f.put_u32(turn, 77);
            zadezo_context ctx = f.call_context(turn, 0);
            ModernStickRemap stick;
            ASSERT_EQ(begin_modern_stick_remap(f.observers(), F::walking_back, ctx, stick), acts)
                << modern_table << elsewhere;
            if (acts) {
                EXPECT_EQ(f.word(turn), 0u);
                EXPECT_EQ(ctx.gpr[7], 0xFFFF'FFFF'FFFF'9000ull) << "the heading, sign-extended";
                EXPECT_EQ(f.word(f.global("globals.controlStickX")), 0u);
                end_modern_stick_remap(f.observers(), stick);
            }
            // Checked in all rounds: restored where the remap acted, untouched where it was
            // refused.
            EXPECT_EQ(f.word(f.global("globals.controlStickX")), 40u);
            EXPECT_EQ(f.word(f.global("globals.controlStickY")), 0xFFFF'FFC0u);

            ModernButtonRemap buttons;
            // The 2 is the movement argument and has to match the crawling record.
            ASSERT_EQ(begin_modern_button_remap(f.observers(), f.routines.movement[0], f.call_context(2), buttons),
                      acts);
            if (acts) {
                EXPECT_EQ(f.word(f.global("globals.controlButtons")), 0x8002u) << "C-left";
                end_modern_button_remap(f.observers(), buttons);
            }
            EXPECT_EQ(f.word(f.global("globals.controlButtons")), 0x8000u);
        }
    }
}

TEST(ModernWalkBackObserver, TheCrawlWalksBackByTheStickOrKeepsTheDirection) {
    struct Case {
        std::int32_t stick_y;
        std::uint8_t direction, expected;
    };
    // Back gives 1 from direction 0, forward gives 0 from direction 1, and the centred stick is
    // tried with both directions to show that it keeps them.
    for (const Case& c : {Case{-30, 0, 1}, Case{0, 1, 1}, Case{0, 0, 0}, Case{30, 1, 0}}) {
        F f;
        f.movement(2);
        f.put_u8(F::control + F::crawl_transition, 0);
        f.put_u8(F::control + 1385, c.direction);
        f.put_global_u32("globals.controlStickY", static_cast<std::uint32_t>(c.stick_y));
        ModernWalkBack o;
        ASSERT_TRUE(begin_modern_walk_back(f.observers(), F::walking_back, f.call_context(), o)) << c.stick_y;
        EXPECT_EQ(o.backward, c.expected) << c.stick_y << " direction " << int{c.direction};
        // Plays a routine that turns the player during the call; the 7 must be replaced by the
        // direction begin worked out.
        f.put_u8(F::control + 1385, 7);
        end_modern_walk_back(f.observers(), o);
        EXPECT_EQ(f.byte(F::control + 1385), c.expected);
        EXPECT_EQ(f.byte(F::control + f.layout.movement), 2);
        EXPECT_EQ(f.word(f.global("globals.crawlTurnTimeout")), 0u) << "the timeout halfword cleared";
    }
    F off;
    off.movement(2);
    off.input.takeover = 1;
    ModernWalkBack o;
    EXPECT_FALSE(begin_modern_walk_back(off.observers(), F::walking_back, off.call_context(), o));
}

TEST(ModernLocomotionObservers, TheStandingPlayersAnimationFollowsItsVelocity) {
    struct Case {
        const char* name;
        std::uint8_t character;
        float forward, side;
        std::uint32_t requested, expected;
    };
    // Row r of each family table holds family r + 7, but rows 0, 1 and 3.
    const Case cases[] = {
        {"no speed", 0, 0.05f, 0.0f, 3, 3},
        {"strafing left", 0, 0.5f, -2.0f, 3, 9},
        {"side and forward equal, not forward", 0, -2.0f, 2.0f, 3, 1},
        {"forward", 1, 2.0f, 0.0f, 1, 3},
        {"backward slowly, family below 3", 0, -1.0f, 0.0f, 1, 1},
        {"backward fast", 0, -3.5f, 0.0f, 3, 2},
        {"Kaddo walking back", 2, -2.5f, 0.0f, 3, 1},
        {"Sarn below its run", 1, -3.2f, 0.0f, 3, 1},
        {"a family above 3", 0, -3.5f, 0.0f, 4, 4},
        {"not finite", 0, std::numeric_limits<float>::infinity(), 0.0f, 3, 3},
    };
    // The rows sit close to the limits: 3.5 exceeds character 0's 3.0, while 3.2 does not exceed
    // Sarn's 3.5. Equal side and forward speeds show that strafing needs a strictly larger side.
    for (const Case& c : cases) {
        F f;
        open_trace(f);
        f.movement(0);
        f.put_u8(F::control + 1, c.character);
        // Velocities are stored as the raw bits of a float, forward at byte 4 and side at byte 16.
        f.put_u32(F::control + 4, std::bit_cast<std::uint32_t>(c.forward));
        f.put_u32(F::control + 16, std::bit_cast<std::uint32_t>(c.side));
        const std::uint32_t animation = f.routines.animation[c.character];
        zadezo_context ctx = f.call_context();
        PcLocomotion outer, inner;
        // The outer call must come first: it stores the actor, and the finalize call leaves a2
        // alone for any other.
        ASSERT_TRUE(begin_pc_locomotion(f.observers(), animation, ctx, outer)) << c.name;
        EXPECT_EQ(f.locomotion_actor, F::actor);
        ctx.gpr[6] = c.requested;
        ASSERT_TRUE(begin_pc_locomotion(f.observers(), f.routines.control_finalize[c.character], ctx, inner));
        EXPECT_EQ(ctx.gpr[6], c.expected) << c.name;
        // Ended innermost first. The inner end puts back the actor it found and the outer one puts
        // back 0; in the other order the actor would stay set.
        end_pc_locomotion(f.observers(), inner);
        end_pc_locomotion(f.observers(), outer);
        EXPECT_EQ(f.locomotion_actor, 0u) << "restored";
        const auto traced = records(f, "pc-locomotion");
        ASSERT_EQ(traced.size(), 1u) << c.name;
        EXPECT_EQ(std::stoull(traced[0][4], nullptr, 16), c.expected);
        // Field 4 is the family passed on and field 10 the one the game asked for, so the trace
        // shows both sides of a replacement.
        EXPECT_EQ(std::stoull(traced[0][10], nullptr, 16), c.requested);
    }
}

TEST(ModernAimObservers, TheAimingPlayerFacesTheCameraAndTheConsumersSeeTheAirAim) {
    F f;
    // Movement 3 is aiming, which the character update observer requires.
    f.movement(3);
    f.hold_r(true);
    f.cameras[0].aim_hold = 1;
    f.cameras[0].yaw = 0x2222;
    ModernCharacterUpdate update;
    ASSERT_TRUE(begin_modern_character_update(f.observers(), f.routines.update[1], f.call_context(), update));
    // Nothing is written until the end, so the yaw checked next comes from it.
    end_modern_character_update(f.observers(), update);
    EXPECT_EQ(f.observer_context().read_u16(F::actor), 0x2222) << "the actor's yaw";

    const std::uint16_t heading = f.offset("layout.playerControl.heading");
    f.put_u16(F::control + heading, 0x0100);
    // Gives direction a value other than 0, so the check after the end can tell a restored byte
    // from a cleared one.
    f.put_u8(F::control + 1385, 1);
    PcAirAimConsumer consumer;
    ASSERT_TRUE(begin_pc_air_aim_consumer(f.observers(), F::apply_pose, f.call_context(), consumer));
    // During the call the consumer sees movement 11 and the camera's yaw as its heading;
    // afterwards the 3 and 0x0100 must be back.
    EXPECT_EQ(f.byte(F::control + f.layout.movement), 11);
    EXPECT_EQ(f.observer_context().read_u16(F::control + heading), 0x2222);
    end_pc_air_aim_consumer(f.observers(), consumer);
    EXPECT_EQ(f.byte(F::control + f.layout.movement), 3);
    EXPECT_EQ(f.byte(F::control + 1385), 1);
    EXPECT_EQ(f.observer_context().read_u16(F::control + heading), 0x0100);

    // Without modern aim (R released) neither acts.
    f.hold_r(false);
    EXPECT_FALSE(begin_pc_air_aim_consumer(f.observers(), F::apply_pose, f.call_context(), consumer));
    // Movement 0 is not aiming, so the character update is refused on the movement byte itself.
    f.movement(0);
    EXPECT_FALSE(begin_modern_character_update(f.observers(), f.routines.update[1], f.call_context(), update));
}

}  // namespace
}  // namespace zvk::game
