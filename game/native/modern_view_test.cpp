// The modern view's hooks over the test cartridge's own program and data: its resident section in
// RAM, the hooks in a dispatch session's chain at the cartridge's routines, each entered as
// `dispatch` enters it. The cartridge's transparent-actor routine answers 255 less the word
// transparent_game_fade, its weapon update counts up the fire counter, its joypad read copies
// the pad's sticks into the absolute stick globals, its companion update keeps the sticks it
// meets and its velocity step writes 2 units along z.
#include "game/native/modern_view.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "game/bindings/bindings.h"
#include "game/native/testing/modern_rig.h"
#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

using guest_os::DispatchCall;
using guest_os::HookOutcome;

using testing::cartridge_symbol;
using testing::float_bits;
// Trace fields are hexadecimal text. A negative value fills all sixteen digits, and a field that
// is no number throws, which fails the test.
std::uint64_t hex(const std::string& field) { return std::stoull(field, nullptr, 16); }

// The stack pointer enter passes by default; velocity lays out the flight frame from here.
constexpr std::uint32_t stack = 0x8030'0000;
// The same offsets the hooks fall back on, written out so that the tests check the record's bytes
// directly.
constexpr std::uint32_t heading_yaw = 96, heading_pitch = 98, turn_yaw = 102, aim_x = 72, aim_y = 76;

// One player with a joined companion, close enough to the camera to fade. The hooks ask for the
// session at each call, so a test can change the fields after construction and the next entry sees
// it.
struct Rig : testing::ModernRig {
    // Nothing in the rig clears these flags, so one rig stands for a single poll as far as the
    // mouse delta goes.
    std::array<std::uint8_t, 4> consumed{};
    std::array<AimMathRecords, 4> maths{};
    std::array<PlayerFadeEntry, 4> fades{};
    ModernCameraState camera_state;
    std::uint8_t master = 1, transparency = 0;
    // Well above the idle limit of 16, so that orbit stamps can be placed that many polls back
    // without going below zero.
    std::uint64_t poll = 40;
    ModernViewWork work;
    const std::uint32_t companion = cartridge_symbol("sidekick_record"), companion_control = cartridge_symbol("sidekick_control");
    const std::uint32_t near_camera = cartridge_symbol("camera_actors") + 228;

    Rig() {
        work.routines = &routines;
        // The rig passes itself as data and builds a fresh session for each call from its present
        // fields.
        work.session = [](void* d) { return static_cast<Rig*>(d)->modern_session(); };
        work.permits_modern_input = [](void*) { return true; };
        work.camera = &camera_state;
        work.fades = &fades;
        work.data = this;
        // Comes after the pointers are set, because attach_modern_view enters no hook while
        // routines, session or permits_modern_input is null.
        attach_modern_view(session.hooks, work);
        testing::place_linked_sections({0x8000'0400u});   // the resident program

        // The player of port 0 as the cartridge's start leaves it, its companion joined (the
        // owner's sidekick mode 1), the near camera 12 units beside the body and 30 above it.
        list_the_player();
        const GameMemoryContext m = memory();
        // The join is found through links in memory: the companion points to its control record,
        // that record names the player as owner, and the global names the companion.
        testing::write_word(m, companion + m.member_offset("layout.actor.control"), companion_control);
        testing::write_word(m, companion_control + m.member_offset("layout.sidekickControl.owner"), actor);
        m.write_u8(control + m.member_offset("layout.playerControl.sidekickMode"), 1);
        word("globals.sidekickActor", companion);
        place(actor, {10.0f, 0.0f, -40.0f});
        place(near_camera, {10.0f, 30.0f, -28.0f});
        word("globals.controlledCamera", near_camera);
        // Both are needed by default: the action flag lets the companion hooks act, and the
        // connected pad is asked for by the fade and the companion alike.
        input.frames[0] = {1, look_source::controller, 0, 0, action_flag::modern_actions};
        input.pads[0].connected = 1;
    }

    ModernControlSession modern_session() {
        ModernControlSession s = base_session(master, poll);
        s.combat_transparency = {transparency, 0, 0, 0};
        s.mouse_delta_consumed = &consumed;
        s.aim_maths = &maths;
        return s;
    }
    // Writes the three floats where actor_position reads them, so it serves for actors and camera
    // records alike.
    void place(std::uint32_t record, const CameraPoint& p) {
        for (std::uint32_t i = 0; i < 3; ++i) testing::write_word(memory(), record + 12 + 4 * i, float_bits(p[i]));
    }
    void far_camera() { place(near_camera, {10.0f, 30.0f, 200.0f}); }
    // Marks port 0's orbit active for the player at the given poll; the fade measures its
    // freshness from that stamp.
    void orbit(std::uint64_t stamp) { camera_state.orbits[0] = {1, actor, stamp, 0, 0}; }

    // Enters the hook chain as a call from the guest would. The context is cleared each time, so
    // nothing from an earlier entry remains in v0. Addresses are sign-extended as on the console:
    // 0x80300000 becomes FFFFFFFF80300000.
    HookOutcome enter(std::uint32_t address, std::uint32_t a0, std::uint32_t a1, std::uint32_t ra = 0,
                      std::uint32_t sp = stack) {
        ctx = {};
        ctx.gpr[4] = execution::sign_extend_32(a0);
        ctx.gpr[5] = execution::sign_extend_32(a1);
        ctx.gpr[29] = execution::sign_extend_32(sp);
        ctx.gpr[31] = execution::sign_extend_32(ra);
        DispatchCall call{session, address, ram.data(), &ctx};
        return session.hooks.run_after_checks(call);
    }
    std::uint32_t v0() const { return static_cast<std::uint32_t>(ctx.gpr[2]); }
    HookOutcome draw(std::uint32_t game_alpha = 255) {
        // The cartridge's routine answers 255 less this word, so an alpha of 100 is asked for by
        // storing 155.
        testing::write_word(memory(), cartridge_symbol("transparent_game_fade"), 255 - game_alpha);
        return enter(routines.track_draw_transparent_actors, actor, 0);
    }
    HookOutcome joypad(std::uint32_t ra) { return enter(routines.control_read_joypad, 0, 0, ra); }
    // The hook compares both arguments with the companion it finds, so they have to be exactly
    // these two addresses.
    HookOutcome tavro() { return enter(routines.control_update_tavro, companion, companion_control); }
    HookOutcome velocity(std::int8_t stick) {
        input.pads[0].stick_x = stick;
        input.frames[0].look_source = look_source::mouse_keyboard;
        const GameMemoryContext m = memory();
        // Builds the frame the hook expects: the integer speed at +292, the velocity at +200 as
        // second argument and the flight's own return address. Change one of them and the hook
        // lets the call pass.
        testing::write_word(m, stack + 292, 6);
        return enter(routines.math_one_float_py, companion_control + heading_yaw, stack + 200, cartridge_symbol("sidekick_flight_return"));
    }
    std::vector<std::vector<std::string>> records(const char* event) {
        // The trace is closed so that all its records are in the file before it is read. Ask for
        // records only after the last entry that should be traced.
        trace.close();
        return test_support::trace_records(test_support::read_file(folder.path() / "trace.tsv"), event);
    }
};

TEST(ModernView, TheCartridgesRoutinesAreTheOnesTheHooksServe) {
    Rig rig;
    // attach_modern_view skips a routine at address 0 without a word, so an unresolved one would
    // otherwise show up only as a hook that never acts.
    for (const std::uint32_t a : {rig.routines.control_update_weapon, rig.routines.track_draw_transparent_actors,
                                  rig.routines.control_read_joypad, rig.routines.math_one_float_py,
                                  rig.routines.control_update_tavro, rig.routines.main_change_level})
        EXPECT_NE(a, 0u);
    EXPECT_EQ(rig.routines.control_update_tavro, 0x8003'1090u);
    // Confirms that the links the constructor wrote read back as a joined companion on port 0,
    // which the companion tests below build on.
    const SidekickJoinState join = read_sidekick_join_state(rig.memory());
    EXPECT_EQ(join.sidekick, rig.companion);
    EXPECT_EQ(join.slot, 0u);
    EXPECT_TRUE(join.joined);
}

// The player's own view fades it by the near camera's distance to its body band (8 to 60 units
// above its origin), whatever the game drew; the fade record is the graphics bridge's.
TEST(ModernView, ThePlayersViewFadesItByTheCameraDistance) {
    struct Case {
        CameraPoint camera;
        std::uint32_t alpha;
    };
    // The body band runs from y 8 to 60. The first camera is level with it and 12 units to the
    // side, the second 10 units above its top, and both give 24. The last two are 100 units to the
    // side and 108 below, and give 255.
    for (const Case c : {Case{{10, 30, -28}, 24}, Case{{10, 70, -40}, 24}, Case{{10, 30, 60}, 255},
                         Case{{10, -100, -40}, 255}}) {
        // A new rig for each case, because reading the records closes the trace.
        Rig rig;
        rig.place(rig.near_camera, c.camera);
        // Two different numbers, so that swapped counters in the fade record would be noticed.
        rig.session.progress().vi_retraces = 90;
        rig.session.progress().completed_updates = 45;
        EXPECT_EQ(rig.draw(), HookOutcome::call_performed);
        EXPECT_EQ(rig.v0(), c.alpha) << c.camera[1];
        EXPECT_EQ(rig.fades[0].actor, rig.actor);
        EXPECT_EQ(rig.fades[0].word104, rig.control);
        EXPECT_EQ(rig.fades[0].opacity, c.alpha);
        EXPECT_EQ(rig.fades[0].vi_retraces, 90u);
        EXPECT_EQ(rig.fades[0].game_updates, 45u);
        const auto opacity = rig.records("pc-combat-opacity");
        ASSERT_EQ(opacity.size(), 1u);
        // Column 2 is what the game returned and column 3 what the hook put in its place; the
        // game's 255 must stay visible even when the hook returns 24.
        EXPECT_EQ(hex(opacity[0][2]), 255u) << "the game's alpha";
        EXPECT_EQ(hex(opacity[0][3]), c.alpha);
    }
}

// With combat transparency on the orbit camera fades only what the game drew opaque, while the
// orbit was used within the last 16 polls.
TEST(ModernView, TheOrbitCameraFadesOnlyWhatTheGameDrewOpaqueWhileTheOrbitIsFresh) {
    // The returned alpha and the recorded opacity are separate columns, because they differ when
    // the game has faded the actor itself.
    struct Case {
        std::uint32_t game_alpha;
        std::uint64_t age;
        bool fades;
        std::uint32_t v0, record;
    };
    // Ages 15 and 16 stand on either side of the idle limit. In the last case the game's 100 is
    // returned and the record says 255, no camera fade.
    for (const Case c : {Case{255, 0, true, 24, 24}, Case{255, 15, true, 24, 24}, Case{255, 16, false, 255, 0},
                         Case{100, 3, true, 100, 255}}) {
        Rig rig;
        // Combat transparency closes the direct path, which is tried first, so the draw reaches
        // the orbit path.
        rig.transparency = 1;
        rig.orbit(rig.poll - c.age);
        EXPECT_EQ(rig.draw(c.game_alpha), c.fades ? HookOutcome::call_performed : HookOutcome::go_on) << c.age;
        if (!c.fades) {
            EXPECT_EQ(rig.fades[0].actor, 0u) << "no record";
            continue;
        }
        EXPECT_EQ(rig.v0(), c.v0) << c.game_alpha;
        EXPECT_EQ(rig.fades[0].opacity, c.record);
        EXPECT_TRUE(rig.records("pc-combat-opacity").empty());
        // The record is written in the last case too: the camera's alpha differs from the game's
        // 100 even though the hook does not return it.
        EXPECT_EQ(rig.records("pc-camera-fade").size(), 1u) << "the alpha changed";
    }
}

TEST(ModernView, TheFadeLeavesTheGamesRoutineAloneWhenItsConditionsFail) {
    Rig far;
    far.far_camera();
    far.transparency = 1;   // neither the direct path nor an orbit
    EXPECT_EQ(far.draw(), HookOutcome::go_on);
    Rig off;
    off.master = 0;
    EXPECT_EQ(off.draw(), HookOutcome::go_on);
    Rig paused;
    paused.memory().write_u8(paused.memory().range_address("globals.pauseActive", 0, 1, 1), 1);
    // Pausing alone is enough: this rig otherwise has the near camera that makes the plain draw
    // fade.
    EXPECT_EQ(paused.draw(), HookOutcome::go_on);
    Rig bad;
    // The other conditions hold in this rig, so the position really is read. A bad coordinate is
    // reported as an error and not passed over with go_on.
    bad.place(bad.actor, {std::nanf(""), 0.0f, 0.0f});
    EXPECT_THROW(bad.draw(), GameMemoryError) << "a non-finite actor coordinate";
}

TEST(ModernView, TheWeaponTraceReadsTheSelectedWeaponOnlyWhileTheTraceRecords) {
    struct Case {
        std::uint8_t weapon, character;
        bool records;
    };
    // Weapon 15 is the last one accepted and 16 the first refused. Character 3 fits in the two
    // flag bits but is not accepted as a save character.
    for (const Case c : {Case{3, 0, true}, Case{15, 1, true}, Case{16, 0, false}, Case{2, 3, false}}) {
        Rig rig;
        const GameMemoryContext m = rig.memory();
        const std::uint32_t save = cartridge_symbol("save_game");
        m.write_u8(rig.control + m.member_offset("layout.playerControl.characterFlags"), c.character);
        const std::uint32_t record = save + 348 + 118 * (c.character & 3u);
        // Character 3 gets no write, since its computed record would lie past those of the three
        // accepted characters.
        if (c.character < 3) m.write_u8(record + m.member_offset("layout.saveCharacter.selectedWeapon"), c.weapon);
        // A marker in the save's word for this weapon, looked for again in column 8. Weapon 16 is
        // skipped, as the table ends at 15.
        if (c.weapon < 16) testing::write_word(m, save + 1140 + 4 * c.weapon, 0xABCD);
        EXPECT_EQ(rig.enter(rig.routines.control_update_weapon, rig.actor, rig.control), HookOutcome::go_on);
        const auto weapons = rig.records("pc-weapon-state");
        ASSERT_EQ(weapons.size(), c.records ? 1u : 0u) << int{c.weapon} << " " << int{c.character};
        if (!c.records) continue;
        ASSERT_EQ(weapons[0].size(), 13u);
        EXPECT_EQ(hex(weapons[0][3]), c.character);
        EXPECT_EQ(hex(weapons[0][4]), c.weapon);
        EXPECT_EQ(hex(weapons[0][8]), 0xABCDu);
    }
    Rig off;
    off.trace.close();
    off.session.gameplay_trace = nullptr;
    EXPECT_EQ(off.enter(off.routines.control_update_weapon, off.actor, 0xFFFF'FFF0u), HookOutcome::go_on)
        << "nothing is read: a control record outside RAM does not throw";
}

// Mouse look flies the joined companion by its heading; its aim and the stick rest for its
// control update.
TEST(ModernView, TheMouseWithTheCompanionJoinedRestsItsAimAndTheStick) {
    Rig rig;
    const GameMemoryContext m = rig.memory();
    rig.input.frames[0] = {1, look_source::mouse_keyboard, 300, -20, action_flag::modern_actions};
    // Starts from an aim, an accumulator and a stick that are not zero, so the zeros checked below
    // can come only from the hook.
    testing::write_word(m, rig.companion_control + aim_x, float_bits(40.0f));
    testing::write_word(m, rig.companion_control + aim_y, float_bits(-40.0f));
    rig.maths[0].sidekick_aim = {10.0, 10.0, 5, 1};
    rig.word("globals.controlAbsoluteStickX", 33);
    EXPECT_EQ(rig.tavro(), HookOutcome::call_performed);
    // The cartridge's update keeps the sticks it met, x first and y four bytes on, which shows
    // what the routine saw during the call.
    const std::uint32_t seen = cartridge_symbol("tavro_sticks_seen");
    EXPECT_EQ(rig.read(seen), 0u);
    EXPECT_EQ(rig.read(seen + 4), 0u);
    EXPECT_EQ(rig.read(rig.companion_control + aim_x), 0u);
    EXPECT_EQ(rig.read(rig.companion_control + aim_y), 0u);
    EXPECT_EQ(rig.maths[0].sidekick_aim.active, 0u);
    EXPECT_EQ(rig.read(rig.global("globals.controlAbsoluteStickX")), 33u) << "the game's stick again after the call";
}

// Controller look gives the companion an absolute stick from this poll's delta, clamped to +-65.
TEST(ModernView, ControllerLookGivesAnAbsoluteStickClampedTo65) {
    struct Case {
        std::int16_t look_x, look_y;
        std::int32_t stick_x, stick_y;
    };
    // The vertical axis is reversed: look -1024 gives stick +33 and 30000 gives -65. The second
    // case would pass the limit on both axes; the third shows that no look gives a centred stick.
    for (const Case c : {Case{1024, -1024, 33, 33}, Case{30000, 30000, 65, -65}, Case{0, 0, 0, 0}}) {
        Rig rig;
        rig.input.frames[0] = {1, look_source::controller, c.look_x, c.look_y, action_flag::modern_actions};
        // The second entry must give the same stick as the first. Had the controller's look been
        // added up, 33 would have grown.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(rig.tavro(), HookOutcome::call_performed);
        const std::uint32_t seen = cartridge_symbol("tavro_sticks_seen");
        EXPECT_EQ(static_cast<std::int32_t>(rig.read(seen)), c.stick_x) << "not accumulated: " << c.look_x;
        EXPECT_EQ(static_cast<std::int32_t>(rig.read(seen + 4)), c.stick_y) << c.look_y;
        EXPECT_EQ(rig.records("modern-tavro-input").size(), 2u);
    }
}

// Other readers in the same frame see the game's sticks again: the routine alone meets the
// companion's.
TEST(ModernView, TheCompanionUpdatePutsTheGamesSticksBackAfterTheCall) {
    Rig rig;
    rig.input.frames[0] = {1, look_source::controller, 30000, 0, action_flag::modern_actions};
    // Two different values, neither of them what the hook sets, so a missed or swapped restore
    // would show.
    rig.word("globals.controlAbsoluteStickX", 7);
    rig.word("globals.controlAbsoluteStickY", 9);
    EXPECT_EQ(rig.tavro(), HookOutcome::call_performed);
    EXPECT_EQ(static_cast<std::int32_t>(rig.read(cartridge_symbol("tavro_sticks_seen"))), 65) << "the routine met the stick";
    EXPECT_EQ(rig.read(rig.global("globals.controlAbsoluteStickX")), 7u);
    EXPECT_EQ(rig.read(rig.global("globals.controlAbsoluteStickY")), 9u);
}

TEST(ModernView, TheJoypadReadTurnsTheCompanionOnlyFromItsOwnCode) {
    for (const bool own : {true, false}) {
        Rig rig;
        const GameMemoryContext m = rig.memory();
        rig.input.frames[0] = {1, look_source::mouse_keyboard, 300, -20, action_flag::modern_actions};
        m.write_u16(rig.companion_control + heading_yaw, 0x1000);
        m.write_u16(rig.companion_control + turn_yaw, 77);
        // Puts a stick value in the pad that the game's read copies to the global, so the zero
        // expected below proves that the hook cleared it after the read.
        m.write_u8(cartridge_symbol("cartridge_pad") + 2, 40);
        // The second address lies in ordinary cartridge code, so it stands for another reader of
        // the same joypad routine.
        const std::uint32_t ra = own ? cartridge_symbol("sidekick_owner_return") : cartridge_symbol("modern_view_frame") + 8;
        EXPECT_EQ(rig.joypad(ra), own ? HookOutcome::call_performed : HookOutcome::go_on);
        if (!own) {
            EXPECT_EQ(m.read_u16(rig.companion_control + heading_yaw), 0x1000u) << "untouched";
            // A call that is let pass must not spend the mouse delta, or the companion's own read
            // would find nothing.
            EXPECT_EQ(rig.consumed[0], 0u);
            continue;
        }
        // A look of 300 to the right lowers the yaw from 4096 to 3796, and a look of -20 raises
        // the pitch from 0 to 20.
        EXPECT_EQ(m.read_u16(rig.companion_control + heading_yaw), 0x1000u - 300);
        EXPECT_EQ(m.read_u16(rig.companion_control + heading_pitch), 20u);
        EXPECT_EQ(m.read_u16(rig.companion_control + turn_yaw), 0u);
        EXPECT_EQ(rig.read(rig.global("globals.controlAbsoluteStickX")), 0u) << "the game's read has no say";
        EXPECT_EQ(rig.read(cartridge_symbol("joypad_reads")), 1u) << "the game's routine ran";
    }
}

// The mouse delta of a poll turns the companion once: whichever of the joypad read and the
// companion update comes first takes it.
TEST(ModernView, TheJoypadReadAndTheCompanionUpdateTakeOnePollsMouseDeltaOnce) {
    for (const bool joypad_first : {true, false}) {
        Rig rig;
        const GameMemoryContext m = rig.memory();
        rig.input.frames[0] = {1, look_source::mouse_keyboard, 300, -20, action_flag::modern_actions};
        m.write_u16(rig.companion_control + heading_yaw, 0x1000);
        if (!joypad_first) {
            EXPECT_EQ(rig.tavro(), HookOutcome::call_performed);
        }
        EXPECT_EQ(rig.joypad(cartridge_symbol("sidekick_owner_return")), HookOutcome::call_performed);
        if (joypad_first) {
            EXPECT_EQ(rig.tavro(), HookOutcome::call_performed);
        }
        // If the update comes first it takes the delta and, as the companion is joined, only rests
        // the aim. The later joypad read then turns by zero, so the heading stays at 0x1000.
        EXPECT_EQ(m.read_u16(rig.companion_control + heading_yaw), joypad_first ? 0x1000u - 300 : 0x1000u);
        const auto flights = rig.records("modern-tavro-flight");
        // The flight is traced even when its delta was already taken; the look in column 3 is then
        // 0.
        ASSERT_EQ(flights.size(), 1u);
        EXPECT_EQ(hex(flights[0][3]), joypad_first ? 300u : 0u);
    }
    // A cooperative companion (not the player's own) accumulates the delta, once a poll too.
    Rig rig;
    const GameMemoryContext m = rig.memory();
    rig.input.frames[0] = {1, look_source::mouse_keyboard, 300, -20, action_flag::modern_actions};
    m.write_u8(rig.control + m.member_offset("layout.playerControl.sidekickMode"), 0);
    m.write_u8(rig.companion_control + m.member_offset("layout.sidekickControl.flags"), 0x80);
    m.write_u8(cartridge_symbol("cooperative_game"), 1);
    m.write_u8(cartridge_symbol("player_ports") + 1, 0);   // the second player's port is port 0's
    // If the setup above still left the companion joined, the mouse would rest its aim and the
    // checks below would test the wrong branch.
    ASSERT_FALSE(read_sidekick_join_state(m).joined);
    EXPECT_EQ(rig.tavro(), HookOutcome::call_performed);
    EXPECT_NE(rig.read(cartridge_symbol("tavro_sticks_seen")), 0u);
    // With the accumulator emptied, a stick other than zero could come only from the delta being
    // given out a second time.
    rig.maths[0].sidekick_aim = {};
    EXPECT_EQ(rig.tavro(), HookOutcome::call_performed);
    EXPECT_EQ(rig.read(cartridge_symbol("tavro_sticks_seen")), 0u) << "the delta was taken";
}

TEST(ModernView, TheVelocityStepStrafesOnlyWithTheStickOff) {
    // Stick 0 must leave the call to the game; 40 is a plain sideways push.
    for (const std::int8_t stick : {0, 40}) {
        Rig rig;
        const GameMemoryContext m = rig.memory();
        m.write_u16(rig.companion_control + heading_yaw, 0x4000);
        EXPECT_EQ(rig.velocity(stick), stick == 0 ? HookOutcome::go_on : HookOutcome::call_performed);
        if (stick == 0) {
            EXPECT_TRUE(rig.records("modern-tavro-strafe").empty());
            continue;
        }
        // The velocity the cartridge's step writes. The expected result is steered from it with
        // speed 6, the number velocity puts in the frame.
        CameraPoint game{0.0f, 0.0f, 2.0f};
        const CameraPoint steered = steer_tavro_velocity(game, 0x4000, stick, 6.0f);
        for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(rig.read(stack + 200 + 4 * i), float_bits(steered[i])) << i;
        // The length in the frame has to follow the steered vector, not the game's 2 units.
        EXPECT_EQ(rig.read(stack + 168), float_bits(std::hypot(steered[0], steered[1], steered[2])));
        EXPECT_EQ(rig.records("modern-tavro-strafe").size(), 1u);
    }
}

TEST(ModernView, TheLevelChangeForgetsTheModernViewWhileModernControlsAreOn) {
    for (const std::uint8_t master : {1, 0}) {
        Rig rig;
        rig.master = master;
        // Each port gets values unlike the cleared ones, so a port the reset left out would be
        // found.
        for (std::size_t p = 0; p < 4; ++p) {
            rig.cameras[p].boom_length = 50.0f;
            rig.cameras[p].yaw = 300;
            rig.camera_state.orbits[p] = {1, rig.actor, 5, 10, 20};
            rig.maths[p].sidekick_aim = {1.0, 2.0, 3, 1};
            rig.maths[p].manual_aim.active = 1;
        }
        // The hook answers go_on even when it clears everything, because the level change itself
        // is the game's work. 214 is the first argument and comes back in column 1.
        EXPECT_EQ(rig.enter(rig.routines.main_change_level, 214, 0), HookOutcome::go_on);
        for (std::size_t p = 0; p < 4; ++p) {
            // A cleared camera record holds -1 as its boom length, not 0. The full length was
            // never set here, so it reads -1 with the switch on or off.
            EXPECT_EQ(rig.cameras[p].boom_length, master != 0 ? -1.0f : 50.0f) << p;
            EXPECT_EQ(rig.cameras[p].boom_full_length, -1.0f);
            EXPECT_EQ(rig.cameras[p].yaw, master != 0 ? 0 : 300);
            EXPECT_EQ(rig.camera_state.orbits[p].active, master != 0 ? 0u : 1u);
            EXPECT_EQ(rig.maths[p].sidekick_aim.active, master != 0 ? 0u : 1u);
            EXPECT_EQ(rig.maths[p].manual_aim.active, master != 0 ? 0u : 1u);
        }
        const auto resets = rig.records("pc-view-area-reset");
        // With the master switch off the hook returns before the loop, so there is neither a reset
        // nor a record of one.
        ASSERT_EQ(resets.size(), master != 0 ? 1u : 0u);
        if (master != 0) {
            EXPECT_EQ(hex(resets[0][1]), 214u);
        }
    }
}

}  // namespace
}  // namespace zvk::game
