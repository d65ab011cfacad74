/*
 * Builds a small game state in fake guest RAM, disturbs it in one way, and checks what the state
 * gates answer about the player, the camera, the boss, the ports and the sidekick join. The table
 * part runs a change on a fresh fixture and compares the full set of answers, so an effect on an
 * unrelated gate fails too. The later tests cover gates outside that set and keep one context
 * while the RAM under it changes, since a context reads the current bytes. There the order of the
 * writes matters, because each check builds on the state left by the ones before it.
 */
#include "game/bindings/bindings.h"

#include <gtest/gtest.h>

#include <functional>

#include "game/bindings/game_state_fixture.h"

namespace zvk::game {
namespace {

using testing::GateFixture;
using F = GateFixture;

// One fixture state as the gates see it. The defaulted equality compares all fields at once, so a
// case states its whole result. A join_slot of 4 means no slot, and joined is separate from it:
// the baseline holds slot 1 without being joined.
struct Answers {
    bool controllable, unlocked, static_camera, boss;
    std::uint32_t port0_actor, character, join_slot;
    bool joined;
    friend bool operator==(const Answers&, const Answers&) = default;
};

// googletest finds this by argument-dependent lookup and prints both sides of a failed comparison
// with it. Hex makes the actor and character addresses readable; the bools come out as 0 or 1.
std::ostream& operator<<(std::ostream& out, const Answers& a) {
    return out << std::hex << "{controllable " << a.controllable << ", unlocked " << a.unlocked << ", static camera "
               << a.static_camera << ", boss " << a.boss << ", port 0 actor " << a.port0_actor << ", character "
               << a.character << ", join slot " << a.join_slot << ", joined " << a.joined << "}";
}

// Builds the context from the fixture as it stands, so the case's change must already be applied.
// Most gates take the actor, but player_character is given the control record.
Answers answers(F& f) {
    const GameMemoryContext m = f.context();
    const SidekickJoinState join = read_sidekick_join_state(m);
    // The values fill Answers by position. The first four are all bool, so swapping two gates here
    // would still compile and would compare the wrong fields.
    return {m.is_player_controllable(F::actor), m.is_player_unlocked(F::actor), m.is_static_camera_active(F::actor),
            m.is_boss_encounter(F::actor), m.player_actor_for_port(0), m.player_character(F::control), join.slot,
            join.joined};
}

// Character records are 118 bytes apart from here: character index 1 is expected at
// first_character + 118, and index 3 yields 0.
constexpr std::uint32_t first_character = F::save + 348;
// The undisturbed answers: controllable and unlocked, no static camera, no boss, the actor found
// on port 0, the first character, and slot 1 kept for a sidekick that has not joined. Expected
// results below are edits of this value.
constexpr Answers player{true, true, false, false, F::actor, first_character, 1, false};

// The change runs on a newly built fixture and may write any RAM; expected is the complete result,
// including the answers that must stay as they were.
struct Case {
    const char* name;
    std::function<void(F&)> change;
    Answers expected;
};

// Many cases break one link of a pointer chain or one guard word. The gate that depends on it must
// then fall back to false, 0 or slot 4 without throwing, while the other answers hold.
std::vector<Case> edge_cases() {
    Answers a = player;
    // Takes the base by value, so an edit changes a copy and the shared baseline stays intact for
    // the cases after it.
    const auto with = [](Answers base, const std::function<void(Answers&)>& edit) {
        edit(base);
        return base;
    };
    // Shared by the cases that take away control as well as the unlocked state. Other locks, such
    // as a race or a sidekick mode, clear unlocked alone.
    const auto blocked = with(a, [](Answers& x) { x.controllable = x.unlocked = false; });
    return {
        {"the unlocked player, sidekick joined in mode 0", [](F&) {}, a},
        {"scripted movement at the scripted camera object",
         [](F& f) { f.put_u32(F::control + f.layout.scripted, F::scripted_object); },
         with(blocked, [](Answers& x) { x.static_camera = true; x.join_slot = 4; })},
        {"scripted movement at another object",
         [](F& f) { f.put_u32(F::control + f.layout.scripted, F::scripted_object + 0x100); }, blocked},
        {"scripted movement at a misaligned object",
         [](F& f) { f.put_u32(F::control + f.layout.scripted, F::scripted_object + 2); }, blocked},
        {"cutscene camera", [](F& f) { f.put_global_u32("globals.cutsceneCameraActive", 1); },
         with(blocked, [](Answers& x) { x.static_camera = true; x.join_slot = 4; })},
        {"static camera record", [](F& f) { f.put_global_u32("globals.staticCamera", F::static_camera); },
         with(a, [](Answers& x) { x.unlocked = false; x.static_camera = true; x.join_slot = 4; })},
        {"static camera record at the end of RAM", [](F& f) { f.put_global_u32("globals.staticCamera", 0x803FFFEC); }, a},
        {"static camera record with a changed guard",
         [](F& f) {
             // The camera record itself is valid here, and the same write alone gives a static
             // camera in an earlier case. The altered code word is therefore what turns the answer
             // back to the baseline.
             f.put_global_u32("globals.staticCamera", F::static_camera);
             f.put_u32(0x80042724, 0x03E00009);
         },
         a},
        {"boss fight", [](F& f) { f.build_boss(); }, with(a, [](Answers& x) { x.unlocked = false; x.boss = true; })},
        {"boss call guard with another jump target",
         [](F& f) {
             f.build_boss();
             // The top six bits of a MIPS instruction are its opcode. 0x0C000000 still has 3
             // there, a jal, with the target cleared, and the boss is still recognised: the guard
             // accepts any call target.
             f.put_u32(0x80033034, 0x0C000000);
         },
         with(a, [](Answers& x) { x.unlocked = false; x.boss = true; })},
        {"boss call guard with another opcode",
         [](F& f) {
             f.build_boss();
             // The top six bits are now 2, a plain jump instead of a call, so the boss gate
             // refuses. The player stays locked, as in all the boss cases here, because unlocked
             // does not depend on this guard.
             f.put_u32(0x80033034, 0x0801514C);
         },
         with(a, [](Answers& x) { x.unlocked = false; })},
        {"boss branch guard changed",
         [](F& f) {
             f.build_boss();
             f.put_u32(0x80032FE0, 0x11A0001F);
         },
         with(a, [](Answers& x) { x.unlocked = false; })},
        {"boss movement 35",
         [](F& f) {
             f.build_boss();
             // Movement 35 keeps the boss answer while 33 in the next case drops it, so the pair
             // pins down which movement values the gate accepts.
             f.put_u8(F::control + f.layout.movement, 35);
         },
         with(a, [](Answers& x) { x.unlocked = false; x.boss = true; })},
        {"boss movement 33",
         [](F& f) {
             f.build_boss();
             f.put_u8(F::control + f.layout.movement, 33);
         },
         with(a, [](Answers& x) { x.unlocked = false; })},
        {"boss record past RAM",
         [](F& f) {
             f.build_boss();
             // RAM ends at 0x80400000, so this pointer leaves 16 bytes, too few for the record.
             // The boss gate answers false instead of reading past the end.
             f.put_u32(F::control + f.layout.boss, 0x803FFFF0);
         },
         with(a, [](Answers& x) { x.unlocked = false; })},
        {"two players on port 0",
         [](F& f) {
             // The second control record keeps its port byte at 0, so both listed players resolve
             // to port 0. An ambiguous port yields no actor rather than the first match.
             f.put_u32(F::list + 4, F::second_actor);
             f.put_global_u32("globals.playerCount", 2);
             f.put_u32(F::second_actor + f.layout.control, F::second_control);
         },
         with(a, [](Answers& x) { x.port0_actor = 0; })},
        {"a second player on port 1",
         [](F& f) {
             f.put_u32(F::list + 4, F::second_actor);
             f.put_global_u32("globals.playerCount", 2);
             f.put_u32(F::second_actor + f.layout.control, F::second_control);
             // The port byte selects an entry of playerPorts, and entry 1 holds port 1. With that,
             // port 0 has a single match again and the baseline holds.
             f.put_u8(F::second_control + f.layout.port, 1);
         },
         a},
        {"a list entry past RAM, then the player",
         [](F& f) {
             // Only 64 bytes remain after this address, fewer than the 164 an actor needs. The
             // entry is skipped and the scan goes on; the count of 2 lets it reach the real player
             // behind it.
             f.put_u32(F::list, 0x803FFFC0);
             f.put_u32(F::list + 4, F::actor);
             f.put_global_u32("globals.playerCount", 2);
         },
         a},
        {"five players in the list", [](F& f) { f.put_global_u32("globals.playerCount", 5); },
         with(a, [](Answers& x) { x.port0_actor = 0; })},
        {"no players in the list", [](F& f) { f.put_global_u32("globals.playerCount", 0); },
         with(a, [](Answers& x) { x.port0_actor = 0; })},
        {"a misaligned list", [](F& f) { f.put_global_u32("globals.playerList", F::list + 2); },
         with(a, [](Answers& x) { x.port0_actor = 0; })},
        {"port byte 4", [](F& f) { f.put_u8(F::control + f.layout.port, 4); },
         with(a, [](Answers& x) { x.port0_actor = 0; })},
        {"player port entry 9", [](F& f) { f.put_global_u32("globals.playerPorts", 0x0901'0404); },
         with(a, [](Answers& x) { x.port0_actor = 0; })},
        {"a changed player list guard", [](F& f) { f.put_u32(0x8000E474, 0); },
         with(a, [](Answers& x) { x.port0_actor = 0; })},
        {"multiplayer with one player", [](F& f) { f.put_global_u8("globals.multiPlayerGame", 1); },
         with(a, [](Answers& x) { x.controllable = false; x.join_slot = 4; })},
        {"multiplayer with two players",
         [](F& f) {
             f.put_global_u8("globals.multiPlayerGame", 1);
             f.put_global_u8("globals.numberOfPlayers", 2);
         },
         with(a, [&](Answers& x) {
             x.controllable = false;
             x.join_slot = 4;
             // With two players the character comes from the table of globals instead of the save
             // game. With multiplayer set but one player, the previous case still expects the save
             // record.
             x.character = 0x800B0C70 + 22;
         })},
        {"multiplayer on a port past the players",
         [](F& f) {
             f.put_global_u8("globals.multiPlayerGame", 1);
             f.put_global_u8("globals.numberOfPlayers", 2);
             f.put_u8(F::control + f.layout.port, 2);
             // The word is read as bytes 0, 1, 0, 4. Port byte 2 selects the third, port 0, so the
             // actor is still found there. Index 2 is not below the player count of 2, however, so
             // there is no character.
             f.put_global_u32("globals.playerPorts", 0x0001'0004);
         },
         with(a, [](Answers& x) {
             x.controllable = false;
             x.join_slot = 4;
             x.character = 0;
         })},
        {"multiplayer with five players",
         [](F& f) {
             f.put_global_u8("globals.multiPlayerGame", 1);
             // This count bounds the character lookup. The list length is a separate global, left
             // alone here, so the port 0 actor is still found.
             f.put_global_u8("globals.numberOfPlayers", 5);
         },
         with(a, [](Answers& x) {
             x.controllable = false;
             x.join_slot = 4;
             x.character = 0;
         })},
        {"a race", [](F& f) { f.put_global_u8("globals.racingInGame", 1); }, with(a, [](Answers& x) { x.unlocked = false; })},
        {"a multiplayer race",
         [](F& f) {
             f.put_global_u8("globals.multiPlayerGame", 1);
             // Game type 4 makes a multiplayer game count as a race without racingInGame.
             // Multiplayer alone leaves the player unlocked; this adds the lock.
             f.put_global_u8("globals.multiGameType", 4);
         },
         with(a, [](Answers& x) { x.controllable = x.unlocked = false; x.join_slot = 4; })},
        {"controller disabled", [](F& f) { f.put_global_u32("globals.controllerDisabled", 1); }, blocked},
        {"game mode 1", [](F& f) { f.put_global_u32("globals.gameMode", 1); },
         with(blocked, [](Answers& x) { x.join_slot = 4; })},
        {"paused", [](F& f) { f.put_global_u8("globals.pauseActive", 1); }, with(a, [](Answers& x) { x.join_slot = 4; })},
        {"the second character", [](F& f) { f.put_u8(F::control + f.layout.character_flags, 1); },
         with(a, [](Answers& x) { x.character = first_character + 118; })},
        {"character index 3", [](F& f) { f.put_u8(F::control + f.layout.character_flags, 3); },
         with(a, [](Answers& x) { x.character = 0; })},
        {"save game running past RAM", [](F& f) { f.put_global_u32("globals.selectedPlayer", 0x803FFC00); },
         with(a, [](Answers& x) { x.character = 0; })},
        {"a changed character guard", [](F& f) { f.put_u32(0x80047C80, 0); }, with(a, [](Answers& x) { x.character = 0; })},
        {"sidekick mode 1", [](F& f) { f.put_u8(F::control + f.layout.sidekick_mode, 1); },
         with(a, [](Answers& x) { x.unlocked = false; x.joined = true; })},
        {"sidekick mode 2", [](F& f) { f.put_u8(F::control + f.layout.sidekick_mode, 2); },
         with(a, [](Answers& x) { x.unlocked = false; x.join_slot = 4; })},
        {"sidekick for the first player", [](F& f) { f.put_u8(F::sidekick_control + f.layout.sidekick_flags, 0); },
         with(a, [](Answers& x) { x.join_slot = 4; })},
        {"sidekick for the first player in mode 1",
         [](F& f) {
             f.put_u8(F::sidekick_control + f.layout.sidekick_flags, 0);
             // Mode 1 keeps slot 0 valid for the first player's sidekick. In mode 0 the same flags
             // give slot 4, as the case before this one expects.
             f.put_u8(F::control + f.layout.sidekick_mode, 1);
         },
         with(a, [](Answers& x) { x.unlocked = false; x.join_slot = 0; x.joined = true; })},
        {"not a cooperative game", [](F& f) { f.put_global_u8("globals.cooperativeGame", 0); },
         with(a, [](Answers& x) { x.join_slot = 4; })},
        {"second player without a port", [](F& f) { f.put_global_u32("globals.playerPorts", 0x0004'0404); },
         with(a, [](Answers& x) { x.join_slot = 4; })},
        {"misaligned sidekick", [](F& f) { f.put_global_u32("globals.sidekickActor", F::sidekick + 2); },
         with(a, [](Answers& x) { x.join_slot = 4; })},
        {"sidekick owner past RAM", [](F& f) { f.put_u32(F::sidekick_control + f.layout.owner, 0x803FFFA0); },
         with(a, [](Answers& x) { x.join_slot = 4; })},
        {"a changed sidekick guard", [](F& f) { f.put_u32(0x8002F7A4, 0x24040002); },
         with(a, [](Answers& x) { x.join_slot = 4; })},
    };
}

// The same answers whatever displacements the layout words carry: the gates take every field
// offset from the bindings.
TEST(GameStateGates, EdgeCasesOverBothLayouts) {
    for (const testing::Layout& layout : {testing::Layout{}, testing::moved_layout()}) {
        for (const Case& c : edge_cases()) {
            // A fresh fixture for each case and layout keeps one case's writes out of the next.
            F f(layout);
            c.change(f);
            // The control displacement serves only to label the failure message: 0x68 marks the
            // default layout.
            EXPECT_EQ(answers(f), c.expected) << c.name << (layout.control == 0x68 ? "" : " (moved layout)");
        }
    }
}

TEST(GameStateGates, EachLockByteAloneLocksThePlayer) {
    for (const testing::Layout& layout : {testing::Layout{}, testing::moved_layout()}) {
        for (std::size_t i = 0; i < testing::lock_names.size(); ++i) {
            F f(layout);
            // lock_names has the sidekick mode at index 7, which is not in layout.locks, so later
            // names sit one place further on: name 6 uses locks[6], name 7 the sidekick mode, name
            // 8 locks[7].
            const std::uint16_t offset = i == 7 ? layout.sidekick_mode : layout.locks[i < 7 ? i : i - 1];
            f.put_u8(F::control + offset, 3);
            const GameMemoryContext m = f.context();
            EXPECT_FALSE(m.is_player_unlocked(F::actor)) << testing::lock_names[i];
            EXPECT_TRUE(m.is_player_controllable(F::actor)) << testing::lock_names[i];
            // Without a boss the gate would answer false anyway. Building one leaves the lock byte
            // as the reason for the refusal, and m sees it because it reads the same RAM.
            f.build_boss();
            EXPECT_FALSE(m.is_boss_encounter(F::actor)) << testing::lock_names[i];
        }
        F f(layout);
        f.put_u8(F::control + layout.aim_inhibited, 1);
        EXPECT_TRUE(f.context().is_player_unlocked(F::actor)) << "the aim inhibitor is the boss gate's alone";
        f.build_boss();
        EXPECT_FALSE(f.context().is_boss_encounter(F::actor));
        // Clearing the byte brings the boss back, which proves that the inhibitor alone held the
        // gate shut.
        f.put_u8(F::control + layout.aim_inhibited, 0);
        EXPECT_TRUE(f.context().is_boss_encounter(F::actor));
    }
}

TEST(GameStateGates, ActorsAndPorts) {
    F f;
    const GameMemoryContext m = f.context();
    // From here to 0x80400000 there are 160 bytes, four short of an actor record.
    EXPECT_FALSE(m.is_player_controllable(0x803FFF60)) << "fewer than 164 bytes left in RAM";
    EXPECT_FALSE(m.is_player_controllable(0));
    // The offset would lie inside RAM, but an address without a kernel segment prefix is refused.
    EXPECT_FALSE(m.is_player_controllable(0x00200000));
    EXPECT_TRUE(m.is_player_controllable(F::actor | 0x2000'0000u)) << "KSEG1 reads the same record";
    EXPECT_EQ(player_port(m, 0), 0u);
    EXPECT_EQ(player_port(m, 1), 1u);
    EXPECT_EQ(player_port(m, 2), 4u);
    EXPECT_EQ(m.player_actor_for_port(1), 0u);
    EXPECT_EQ(m.player_actor_for_port(4), 0u);
    EXPECT_EQ(m.player_actor_for_port(0xFFFF'FFFF), 0u);
    f.put_global_u32("globals.cutsceneCameraActive", 1);
    EXPECT_TRUE(m.is_static_camera_active(0)) << "any actor, even 0";
    // An index of 4 or more is answered without reading memory: RAM here ends before the ports.
    const GameMemoryContext small({f.ram.data(), 0x1000}, true, f.check);
    EXPECT_EQ(player_port(small, 7), 4u);
    // Index 0 does need memory, so a RAM that is too short throws. A null RAM is different: there
    // the same call answers 4.
    EXPECT_THROW(player_port(small, 0), GameMemoryError);
}

TEST(GameStateGates, AirModernAndRaceGates) {
    F f;
    const GameMemoryContext m = f.context();
    for (const std::uint8_t movement : {6, 7, 8, 12}) {
        f.put_u8(F::control + f.layout.movement, movement);
        EXPECT_TRUE(m.is_air_movement(F::actor)) << int{movement};
    }
    // Movement is still 12 from the loop, a value that just passed, so the flag bit alone causes
    // the refusal.
    f.put_u8(F::control + f.layout.character_flags, 2);
    EXPECT_FALSE(m.is_air_movement(F::actor)) << "character flag bit 1";
    f.put_u8(F::control + f.layout.character_flags, 0);
    // 9 lies between the accepted 8 and 12, which shows that the gate tests a set of values and
    // not a range.
    f.put_u8(F::control + f.layout.movement, 9);
    EXPECT_FALSE(m.is_air_movement(F::actor));

    f.put_u8(F::control + f.layout.movement, 0);
    f.put_u8(F::control + f.layout.locks[0], 1);            // the animation timer runs
    f.put_u8(F::actor + f.layout.animation, 26);
    EXPECT_TRUE(m.is_modern_movement_ready(F::actor, false));
    f.put_u8(F::actor + f.layout.animation, 25);
    EXPECT_FALSE(m.is_modern_movement_ready(F::actor, false)) << "character 0 needs animation 26";
    // Animation is still 25; switching to character 1 is enough to make it acceptable.
    f.put_u8(F::control + f.layout.character_flags, 1);
    EXPECT_TRUE(m.is_modern_movement_ready(F::actor, false));
    // From here the second argument matters: with the timer at 0, true asks for the path that
    // needs a disabled controller, and false is refused.
    f.put_u8(F::control + f.layout.locks[0], 0);
    EXPECT_FALSE(m.is_modern_movement_ready(F::actor, true)) << "timer 0 needs a disabled controller";
    f.put_global_u32("globals.controllerDisabled", 1);
    f.put_u8(F::actor + f.layout.animation, 0);
    EXPECT_TRUE(m.is_modern_movement_ready(F::actor, true)) << "the animation test is skipped";
    EXPECT_FALSE(m.is_modern_movement_ready(F::actor, false));
    f.put_u8(F::control + f.layout.locks[7], 1);            // the script lock
    EXPECT_FALSE(m.is_modern_movement_ready(F::actor, true));

    EXPECT_FALSE(m.is_race_active());
    EXPECT_FALSE(m.is_race_player_controllable(F::actor, 0));
    // Undoes the disabling used above. The script lock stays set, and race control is granted all
    // the same, so that lock does not apply to it.
    f.put_global_u32("globals.controllerDisabled", 0);
    f.put_global_u8("globals.racingInGame", 1);
    EXPECT_TRUE(m.is_race_player_controllable(F::actor, 0));
    EXPECT_FALSE(m.is_race_player_controllable(F::actor, 1));
    EXPECT_FALSE(m.is_race_player_controllable(0, 0));
    f.put_global_u8("globals.pauseActive", 1);
    EXPECT_FALSE(m.is_race_player_controllable(F::actor, 0));
}

TEST(GameStateGates, MultiplayerControlNeedsThePortsPlayer) {
    F f;
    f.put_global_u8("globals.multiPlayerGame", 1);
    const GameMemoryContext m = f.context();
    EXPECT_TRUE(m.accepts_player_control(F::actor));
    f.put_global_u32("globals.playerPorts", 0x0100'0404);     // player index 0 plays on port 1: the same actor
    EXPECT_TRUE(m.accepts_player_control(F::actor));
    // The one list entry now names another actor whose port byte is also 0, so it takes over port
    // 1. The first actor's own record is unchanged; it loses control only because the list no
    // longer leads to it.
    f.put_u32(F::list, F::second_actor);                      // the list's player on that port is another
    f.put_u32(F::second_actor + f.layout.control, F::second_control);
    EXPECT_FALSE(m.accepts_player_control(F::actor));
    EXPECT_TRUE(m.accepts_player_control(F::second_actor)) << "its control record is clear too";
}

TEST(GameStateGates, NoRamAnswersWithoutReading) {
    F f;
    // The size claims a full RAM while the pointer is null, so a check of ranges alone would let
    // reads through. The gates must notice the missing buffer and give their negative answers.
    const GameMemoryContext m({nullptr, execution::rdram_size}, true, f.check);
    EXPECT_FALSE(m.is_player_controllable(F::actor));
    EXPECT_FALSE(m.accepts_player_control(F::actor));
    EXPECT_FALSE(m.is_static_camera_active(F::actor));
    EXPECT_FALSE(m.is_player_unlocked(F::actor));
    EXPECT_FALSE(m.is_air_movement(F::actor));
    EXPECT_FALSE(m.is_modern_movement_ready(F::actor, true));
    EXPECT_FALSE(m.is_boss_encounter(F::actor));
    EXPECT_FALSE(m.is_race_active());
    EXPECT_FALSE(m.is_race_player_controllable(F::actor, 0));
    EXPECT_EQ(player_port(m, 0), 4u);
    EXPECT_EQ(m.player_actor_for_port(0), 0u);
    EXPECT_EQ(m.player_character(F::control), 0u);
    const SidekickJoinState join = read_sidekick_join_state(m);
    EXPECT_EQ(join.slot, 4u);
    EXPECT_EQ(join.sidekick, 0u);
    EXPECT_FALSE(m.contains(0x80000000, 1));
    EXPECT_THROW(m.read_u8(0x80000000), GameMemoryError) << "the raw reads refuse rather than fault";
}

// The table compares just the slot and the joined flag; this also checks the sidekick, its control
// record and its owner.
TEST(GameStateGates, TheJoinOfTheCooperativeSidekick) {
    F f;
    const SidekickJoinState join = read_sidekick_join_state(f.context());
    EXPECT_EQ(join.sidekick, F::sidekick);
    EXPECT_EQ(join.sidekick_control, F::sidekick_control);
    EXPECT_EQ(join.owner, F::actor);
    EXPECT_EQ(join.slot, 1u);
    EXPECT_FALSE(join.joined) << "mode 0: the slot is kept, the sidekick is not joined";
}

}  // namespace
}  // namespace zvk::game
