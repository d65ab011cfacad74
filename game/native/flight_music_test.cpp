// The flight music correction over the test cartridge's own program and data: its resident
// section in RAM as the boot loader leaves it, the natives in a dispatch session's hook chain at
// the cartridge's dispatch points, and each hook entered as `dispatch` enters it.
#include "game/native/native.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/bindings/bindings.h"
#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "game/native/testing/cartridge_ram.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

using guest_os::DispatchCall;
using guest_os::HookOutcome;

// The tests drive the flight music natives through the same hook chain the guest's dispatch uses,
// over a RAM image that each Rig owns. A script sets the switch, runs the main update so that the
// session copies it, writes a pending transition, queries the tune, starts the level and plays it.
// The outcome is read from v0, from the header's music byte and from the natives' pending and
// current entries. Two further tests call the correction functions directly, one under another
// revision's name and one as a table of decisions. The natives use the session, hooks and switch,
// so Rig declares those before them.
struct Rig {
    std::vector<std::uint8_t> ram = testing::cartridge_resident_ram();
    guest_os::DispatchSession session;
    std::atomic<std::uint8_t> bug_fix_switch{1};
    const console::RenderHookAddresses& hooks = console::linked_render_hook_addresses();
    NativeRoutines natives{session, hooks, &bug_fix_switch};
    zadezo_context ctx{};
    std::int64_t query_v0 = 0x5555;   // what the last transition query left in v0; the guest's to set

    Rig() {
        natives.attach();
    }
    GameMemoryContext memory() { return GameMemoryContext({ram.data(), ram.size()}, true); }
    // Resolves a binding's name to its guest address, so the tests hold no fixed addresses of
    // their own.
    std::uint32_t address(const char* name) { return memory().range_address(name, 0, 1, 1); }
    std::uint32_t transition_return() { return memory().instruction_address("guard.flight.transition_call") + 8; }
    std::uint32_t header_music() {
        const GameMemoryContext m = memory();
        return m.read_u8(m.read_resident_u32("globals.levelHeader", 0) + m.member_offset("layout.levelHeader.music"));
    }

    /// The cartridge's transition to `level` and `group` as it stands in RAM before the query.
    void pend(std::uint32_t level, std::uint32_t group) {
        const GameMemoryContext m = memory();
        m.write_u16(address("globals.pendingLevel"), static_cast<std::uint16_t>(level));
        m.write_u16(address("globals.pendingCutsceneGroup"), static_cast<std::uint16_t>(group));
    }
    /// The level starting: level, group and the cartridge's header of level 15 with music `music`.
    void start(std::uint32_t level, std::uint32_t group, std::uint8_t music = 2) {
        const GameMemoryContext m = memory();
        const auto word = [&](const char* name, std::uint32_t value) { testing::write_word(m, address(name), value); };
        word("globals.currentLevel", level);
        word("globals.cutsceneGroup", group);
        // Every start uses the header of level 15, whatever level is passed. Writing the music
        // byte again also undoes the rewrite of an earlier play; the default 2 is the value the
        // rule for level 15 expects.
        const std::uint32_t header = address("cartridge.levelHeader15");
        word("globals.levelHeader", header);
        m.write_u8(header + m.member_offset("layout.levelHeader.music"), music);
    }
    HookOutcome enter(std::uint32_t routine, std::uint32_t a0 = 0, std::uint32_t ra = 0x8000'0400) {
        // v0 starts with a marker value, so a hook that leaves the register alone can be told from
        // one that answers a tune.
        ctx.gpr[2] = 0x5555;
        ctx.gpr[4] = execution::sign_extend_32(a0);
        // The 64-bit registers hold 32-bit addresses sign-extended: 0x80000400 becomes
        // 0xFFFFFFFF80000400.
        ctx.gpr[31] = execution::sign_extend_32(ra);
        DispatchCall call{session, routine, ram.data(), &ctx};
        return session.hooks.run_before_checks(call);
    }
    void main_update() { enter(hooks.game_main_update); }
    HookOutcome query(std::uint32_t level) {
        const HookOutcome outcome = enter(hooks.game_level_get_tune, level, transition_return());
        // Kept apart from ctx because the next enter puts the marker back into v0.
        query_v0 = ctx.gpr[2];
        return outcome;
    }
    // The play hook only edits the header and then lets the guest routine go on, so go_on is
    // expected whether or not a fix applied.
    void play() { EXPECT_EQ(enter(hooks.game_level_tune_play), HookOutcome::go_on) << "the guest routine plays"; }
};

TEST(FlightMusic, TheCartridgesDispatchPointsAreItsRoutinesAndTheGamesAreTyped) {
    Rig rig;
    const GameMemoryContext m = rig.memory();
    EXPECT_EQ(rig.hooks.revision_id, "zvk-us-r0");
    for (const std::uint32_t address : {rig.hooks.game_main_update, rig.hooks.game_main_change_level,
                                        rig.hooks.game_level_get_tune, rig.hooks.game_level_tune_play})
        EXPECT_NE(address, 0u);
    EXPECT_EQ(rig.hooks.game_main_update, zvk_us_r0_render_hooks().game_main_update) << "placed where the game has it";
    EXPECT_TRUE(m.instruction_matches("guard.flight.transition_call"));
    EXPECT_EQ(m.member_offset("layout.levelHeader.music"), 114u);
    // The total is 4 + 5 + 8 + 1 = 18. A native added to or removed from the chain changes it, and
    // the message below must then follow.
    EXPECT_EQ(rig.session.hooks.size(), 18u)
        << "four flight music natives, five of the cutscene's, the audio trace at the eight sound and music routines "
           "the cartridge binds, and the display list's fog query";
}

TEST(FlightMusic, TheTransitionsQueryAnswersTheCorrectedTuneAndTheLevelPlaysIt) {
    Rig rig;
    // The main update comes first because it copies the switch into the session, where the query
    // looks for it.
    rig.main_update();
    rig.pend(15, 1);
    EXPECT_EQ(rig.query(15), HookOutcome::call_performed) << "the guest routine does not run";
    EXPECT_EQ(rig.ctx.gpr[2], 7);
    EXPECT_TRUE(rig.natives.flight_music.pending.valid);
    rig.start(15, 1);
    rig.play();
    EXPECT_EQ(rig.header_music(), 7u);
    // The play moved the pending entry into current, so pending is no longer valid while current
    // now is.
    EXPECT_FALSE(rig.natives.flight_music.pending.valid);
    EXPECT_TRUE(rig.natives.flight_music.current.valid);
    // The query answered 7 and the header was rewritten to 7, yet the count for the whole
    // transition is one.
    EXPECT_EQ(rig.natives.flight_tunes_corrected, 1u);
}

// The edge cases, each a short script over the same cartridge.
TEST(FlightMusic, TheEdgeCases) {
    struct Case {
        const char* name;
        void (*script)(Rig&);
        std::int64_t v0;          // after the query; 0x5555: left to the guest routine
        std::uint32_t music;      // the header's music byte the guest plays
    };
    // Each row runs on a fresh Rig with the fixes latched on and level 15, group 1 already started
    // with music 2. A script that never plays therefore ends with 2, and one that never calls
    // query ends with v0 at 0x5555.
    const Case cases[] = {
        {"fixes off after the query: the level still plays 7",
         [](Rig& r) {
             // The query stores a pending entry with the fix on. The later main update turns the
             // session's copy off, but the play takes the pending entry, so the header goes from 2
             // to 7.
             r.main_update();
             r.pend(15, 1);
             r.query(15);
             r.bug_fix_switch = 0;
             r.main_update();
             r.start(15, 1);
             r.play();
         },
         7, 7},
        {"fixes off at the query: the pending entry says so, the guest computes its tune",
         [](Rig& r) {
             // The opposite order: the pending entry is stored with the fix off, and turning the
             // switch on before the play does not change it.
             r.bug_fix_switch = 0;
             r.main_update();
             r.pend(15, 1);
             EXPECT_EQ(r.query(15), HookOutcome::go_on);
             EXPECT_TRUE(r.natives.flight_music.pending.valid);
             r.bug_fix_switch = 1;
             r.main_update();
             r.start(15, 1);
             r.play();
         },
         0x5555, 2},
        {"a second play of the level reuses the current entry, not the switch",
         [](Rig& r) {
             // There is no query here, so the first play makes the current entry from the
             // session's copy. The second start puts 2 back, which shows that the second play
             // rewrites the byte again.
             r.main_update();
             r.start(15, 1);
             r.play();
             r.bug_fix_switch = 0;
             r.main_update();
             r.start(15, 1, 2);
             r.play();
         },
         0x5555, 7},
        {"a second play reuses an entry made with the fixes off",
         [](Rig& r) {
             // The first play records the fix as off for this level and group, so the second
             // leaves music 2 although the switch is on by then.
             r.bug_fix_switch = 0;
             r.main_update();
             r.start(15, 1);
             r.play();
             r.bug_fix_switch = 1;
             r.main_update();
             r.play();
         },
         0x5555, 2},
        {"a level change drops the current entry: the switch decides again",
         [](Rig& r) {
             r.bug_fix_switch = 0;
             r.main_update();
             r.start(15, 1);
             r.play();
             r.bug_fix_switch = 1;
             r.main_update();
             // Entering the level change hook makes the next play take the session's copy again,
             // even though the level and group are the same as before.
             r.enter(r.hooks.game_main_change_level, 15);
             r.play();
         },
         0x5555, 7},
        {"a query from anywhere but the transition runs the guest",
         [](Rig& r) {
             r.main_update();
             r.pend(15, 1);
             // One instruction past the expected return address is enough to be another caller.
             // The hook is entered directly, so query_v0 keeps its initial marker.
             EXPECT_EQ(r.enter(r.hooks.game_level_get_tune, 15, r.transition_return() + 4), HookOutcome::go_on);
             EXPECT_FALSE(r.natives.flight_music.pending.valid);
         },
         0x5555, 2},
        {"a level and group of no rule", [](Rig& r) {
             // Level 15 has a rule only for group 1, so with group 0 neither the query nor the
             // play changes anything.
             r.main_update();
             r.pend(15, 0);
             EXPECT_EQ(r.query(15), HookOutcome::go_on);
             r.start(15, 0);
             r.play();
         },
         0x5555, 2},
        {"the switch reaches the session only at the main update",
         [](Rig& r) {
             r.bug_fix_switch = 0;
             // The pending entry is made before the main update, from the copy that is still on.
             // The update then turns the copy off, and the play still follows the entry.
             r.pend(15, 1);
             EXPECT_EQ(r.query(15), HookOutcome::call_performed) << "still the session's earlier copy";
             r.main_update();
             r.start(15, 1);
             r.play();
         },
         7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Set directly, so that a script may query before its first main update and still find the
        // fixes on.
        rig.session.replacements.bug_fixes_enabled = true;
        rig.start(15, 1);
        c.script(rig);
        EXPECT_EQ(rig.query_v0, c.v0);
        EXPECT_EQ(rig.header_music(), c.music);
    }
}

// The same data under another revision's name: nothing is corrected.
TEST(FlightMusic, AnotherRevisionChangesNothing) {
    Rig rig;
    // RAM is set up so that the US revision's rule for level 15 would match, which leaves the
    // revision's name as the reason for no change.
    rig.pend(15, 1);
    rig.start(15, 1);
    const console::LinkedGameData& us = console::linked_game_data();
    const std::string_view other = us.revisions[2].revision_id;   // an NTSC revision, as the cartridge's
    std::vector<console::SymbolBinding> symbols(us.bindings->symbols.begin(), us.bindings->symbols.end());
    std::vector<console::DataBinding> data(us.bindings->data.begin(), us.bindings->data.end());
    std::vector<console::InstructionBinding> instructions(us.bindings->instructions.begin(), us.bindings->instructions.end());
    std::vector<console::GameEntryAlias> aliases(us.descriptor->aliases.begin(), us.descriptor->aliases.end());
    // Every binding, alias and the entry carry the revision's name, so all of them are renamed
    // together to keep the descriptor and bindings consistent.
    for (auto& s : symbols) s.reference.revision = other;
    for (auto& d : data) d.reference.revision = other;
    for (auto& i : instructions) i.reference.revision = other;
    for (auto& a : aliases) a.revision = other;
    console::GameDescriptor descriptor = *us.descriptor;
    descriptor.revision_id = other;
    descriptor.rom_sha1 = us.revisions[2].sha1_text;
    descriptor.aliases = aliases;
    descriptor.entry.revision = other;
    console::GameBindings bindings = *us.bindings;
    bindings.revision = other;
    bindings.symbols = symbols;
    bindings.data = data;
    bindings.instructions = instructions;
    // This holds pointers to the local descriptor and bindings, so they must stay alive for as
    // long as the memory context is used.
    const console::LinkedGameData linked{us.revisions, &descriptor, &bindings, us.asset_directory};
    GameDataCheck check(linked);
    const GameMemoryContext memory({rig.ram.data(), rig.ram.size()}, true, check);
    const std::vector<std::uint8_t> before = rig.ram;
    EXPECT_FALSE(select_pending_flight_music(memory, 15, rig.transition_return()).ok);
    // The fix is passed as on, so the refusal cannot come from the switch.
    EXPECT_FALSE(retune_flight_level_music(memory, true));
    EXPECT_EQ(rig.ram, before);
}

TEST(FlightMusic, TheTuneDecisionTable) {
    struct Case {
        FlightMusicChoice before;
        std::uint32_t level, group;
        bool latched, answer;
        FlightMusicEntry pending, current;
    };
    const FlightMusicEntry none{};
    // Entries read level, group, apply_fix, valid. The first two rows show a pending entry beating
    // the latch both ways, and the third a current entry being reused. In the fourth another level
    // replaces the current entry, and in the last the pending entry for level 88 stays while level
    // 15 takes the latch.
    const Case cases[] = {
        {{{15, 1, 1, true}, none}, 15, 1, false, true, {15, 1, 1, false}, {15, 1, 1, true}},
        {{{15, 1, 0, true}, none}, 15, 1, true, false, {15, 1, 0, false}, {15, 1, 0, true}},
        {{none, {15, 1, 1, true}}, 15, 1, false, true, none, {15, 1, 1, true}},
        {{none, {15, 1, 1, true}}, 20, 0, false, false, none, {20, 0, 0, true}},
        {{{88, 0, 1, true}, none}, 15, 1, false, false, {88, 0, 1, true}, {15, 1, 0, true}},
    };
    for (const Case& c : cases) {
        FlightMusicChoice choice = c.before;
        EXPECT_EQ(resolve_flight_fix(choice, c.level, c.group, c.latched), c.answer);
        EXPECT_EQ(choice.pending.valid, c.pending.valid);
        // A consumed entry keeps its old level and group, so only a valid one is compared by
        // level.
        if (c.pending.valid) {
            EXPECT_EQ(choice.pending.level, c.pending.level);
        }
        EXPECT_EQ(choice.current.valid, c.current.valid);
        EXPECT_EQ(choice.current.level, c.current.level);
        EXPECT_EQ(choice.current.group, c.current.group);
        EXPECT_EQ(choice.current.apply_fix, c.current.apply_fix);
    }
}

}  // namespace
}  // namespace zvk::game
