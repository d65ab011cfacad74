// The modern aim's hooks over the test cartridge's own program and data: its resident section in
// RAM, the hooks in a dispatch session's chain at the cartridge's routines, each entered as
// `dispatch` enters it; the cartridge's manual-aim routine keeps what it met (the absolute sticks,
// the buttons, the heading), its player aim update counts its runs, and its movement handlers
// start a jump on C-up.
#include "game/native/modern_aim.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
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

// Guest address the test's call frame is built at. `frame` clears and fills 96 bytes from here,
// and `enter` passes it as the stack pointer.
constexpr std::uint32_t stack = 0x8030'0000;
constexpr std::uint32_t manual_aim_calls_seen = 44;   // manual_aim_seen's call count

// One player aiming in a fresh session. The hooks keep `work.data` pointing at this object, and
// the session they ask for points into its members, so a Rig must stay where it was built and not
// be copied. The tests build a new one for each case, which also gives each case its own trace and
// limiter state.
struct Rig : testing::ModernRig {
    ModernLayout layout;
    std::uint32_t shoulder = 0;
    std::array<std::uint8_t, 4> consumed{};
    std::array<StickLookAccumulator, 4> stick_look{};
    std::array<AimMathRecords, 4> maths{};
    std::vector<std::int32_t> zoom_keys;   // what the input poll queued for the next scope call
    bool zoom_fails = false;                // the scope's zoom keys cannot be read
    ModernAimWork work;

    Rig() {
        // Resolved before anything else because `movement` below writes through `layout`, and
        // `modern_session` hands its address to the hooks.
        layout = resolve_modern_layout(memory());
        work.routines = &routines;
        // The session is made anew at each request from the rig's current members, so a change a
        // test makes between two calls reaches the next one.
        work.session = [](void* d) { return static_cast<Rig*>(d)->modern_session(); };
        work.permits_modern_input = [](void*) { return true; };
        // Hands over the queued zoom keys and empties the list, so that a key press steps the zoom
        // in one call and not again in the next. The failing branch throws before it touches the
        // queue.
        work.take_zoom_steps = [](void* d, std::uint32_t, std::uint32_t, ZoomStepQueue& q) {
            if (static_cast<Rig*>(d)->zoom_fails) throw GameMemoryError(memory_error::invalid_range);
            for (const std::int32_t k : static_cast<Rig*>(d)->zoom_keys) q.steps[q.count++] = k;
            static_cast<Rig*>(d)->zoom_keys.clear();
        };
        work.data = this;
        // Attached by reference: the counters the tests read later from `work.state` are the ones
        // the hooks raise.
        attach_modern_aim(session.hooks, work);
        testing::place_linked_sections({0x8000'0400u, 0x0100'0000u});   // the resident program, Sarn's overlay

        // The player as the cartridge's start leaves it, acquired by the modern view of slot 0,
        // aiming with the stick (modern actions on) in movement 10.
        const GameMemoryContext m = memory();
        // Links the actor to its control record. The modern view below names the same pair; the
        // case "another control record" breaks this link to see the hooks stand back.
        testing::write_word(m, actor + m.member_offset("layout.actor.control"), control);
        movement(10);
        input.frames[0] = {1, look_source::controller, 0, 0, action_flag::modern_actions};
        input.pads[0].connected = 1;
        ModernCameraRecord& r = cameras[0];
        r.acquired = 1;
        r.actor = actor;
        r.control = control;
        shoulder = actor;
        // 11 and -12 are neither zero nor equal to a look delta used here, so a check for them
        // after a call shows a real restore and not a leftover rest value or delta.
        word("globals.controlAbsoluteStickX", 11);
        word("globals.controlAbsoluteStickY", static_cast<std::uint32_t>(-12));
        // Bits 0x0008 and 0x0004, C-up and C-down, are held from the start so that the scope test
        // can see them hidden and brought back.
        word("globals.controlButtons", 0x000C);
        // The mode table's fourth word says the modern set is in force.
        const std::uint32_t table = m.range_address("globals.normalControlTable", 0, 36, 4);
        testing::write_word(m, table + 12, 8);
        word("globals.controlModeTable", table);
        word("globals.selectedPlayer", cartridge_symbol("save_game"));
        // Gives the rig a default call frame; a test that needs other limits or outputs writes
        // over it before it enters the hook.
        frame();
    }

    // Adds the aim's own records to the base session as pointers, not copies. What one call leaves
    // in them, such as a consumed mouse delta or an active limiter, is therefore met by the next
    // call of the same rig.
    ModernControlSession modern_session() {
        ModernControlSession s = base_session(1, 7);
        s.shoulder_actor = &shoulder;
        s.mouse_delta_consumed = &consumed;
        s.stick_look = &stick_look;
        s.aim_maths = &maths;
        s.layout = &layout;
        return s;
    }
    using ModernRig::read;
    // This overload would hide the base's `read` by address, which it calls itself; the using
    // declaration above keeps both visible.
    std::uint32_t read(const char* name) { return read(global(name)); }
    // Reads a 16-bit field of the control record, unsigned. A heading of -300 comes back as
    // 65,236, so the tests cast to a signed 16-bit value before they compare with a negative
    // angle.
    std::uint16_t field(const char* name) { return memory().read_u16(control + memory().member_offset(name)); }
    void put_field(const char* name, std::uint16_t v) { memory().write_u16(control + memory().member_offset(name), v); }
    // Writes a whole 32-bit field; floats such as the zoom go in as their bits.
    void put_field_word(const char* name, std::uint32_t v) {
        testing::write_word(memory(), control + memory().member_offset(name), v);
    }
    void movement(std::uint8_t m) { memory().write_u8(control + layout.movement, m); }
    /// The call's frame as the boss routine builds it: limits, output pointers, scale 1.0, base
    /// yaw 0x0400 at sp + 90.
    void frame(std::int32_t lo = -10922, std::int32_t hi = 10922) {
        const GameMemoryContext m = memory();
        // Clears the whole frame first, so the residual outputs at sp + 84 and sp + 86 start at
        // zero.
        for (std::uint32_t i = 0; i < 96; i += 4) testing::write_word(m, stack + i, 0);
        // The first four arguments travel in registers and the stack arguments begin at sp + 16:
        // lower limit, upper limit, yaw output, pitch output, then the scale at sp + 32.
        testing::write_word(m, stack + 16, static_cast<std::uint32_t>(lo));
        testing::write_word(m, stack + 20, static_cast<std::uint32_t>(hi));
        testing::write_word(m, stack + 24, stack + 86);
        testing::write_word(m, stack + 28, stack + 84);
        testing::write_word(m, stack + 32, float_bits(1.0f));
        // A big-endian word of 0x00000400 at sp + 88 leaves 0 in the halfword at sp + 88 and
        // 0x0400 in the one at sp + 90, where the base yaw is read.
        testing::write_word(m, stack + 88, 0x0400);
    }
    // Enters `address` with the actor and control record as the first two arguments and answers
    // what the hook chain decided: `call_performed` when a hook did the call, `go_on` when the
    // game's routine is still to run. Registers start from zero, so nothing carries over from an
    // earlier call.
    HookOutcome enter(std::uint32_t address, std::uint32_t a2 = 3640, std::uint32_t a3 = 3640) {
        ctx = {};
        // Guest registers are 64 bits wide and hold 32-bit addresses sign-extended: 0x80300000
        // becomes 0xFFFFFFFF80300000.
        ctx.gpr[4] = execution::sign_extend_32(actor);
        ctx.gpr[5] = execution::sign_extend_32(control);
        ctx.gpr[6] = a2;
        ctx.gpr[7] = a3;
        ctx.gpr[29] = execution::sign_extend_32(stack);
        // The return address of a call made by the first instruction of `modern_aim_frame`: a MIPS
        // call returns past itself and its delay slot, eight bytes on.
        ctx.gpr[31] = execution::sign_extend_32(cartridge_symbol("modern_aim_frame") + 8);
        DispatchCall call{session, address, ram.data(), &ctx};
        return session.hooks.run_after_checks(call);
    }
    HookOutcome aim(std::uint32_t a2 = 3640) { return enter(routines.manual_aim, a2); }
    // The counter lives in guest RAM and is raised by the cartridge's routine itself, so a rise of
    // one shows that the game's code ran exactly once under the hook.
    std::uint32_t routine_calls() { return read(cartridge_symbol("manual_aim_seen") + manual_aim_calls_seen); }
    // What the routine met at its last run, by byte offset: 0 stick X, 4 stick Y, 8 the buttons,
    // 12 the zoom's bits.
    std::uint32_t seen(std::uint32_t offset) { return read(cartridge_symbol("manual_aim_inputs_seen") + offset); }
    // Closes the trace before reading it, so that the rows are in the file. Ask for records after
    // the last hook call of a test.
    std::vector<std::vector<std::string>> records(const char* event) {
        trace.close();
        return test_support::trace_records(test_support::read_file(folder.path() / "trace.tsv"), event);
    }
};

// Parses a hexadecimal trace field and keeps its low 16 bits as a signed angle: FFFFF1C8 and F1C8
// both give -3640.
std::int16_t s16(const std::string& field) { return static_cast<std::int16_t>(std::stoull(field, nullptr, 16)); }

TEST(ModernAim, TheCartridgesPlayerIsOneTheHooksServe) {
    Rig rig;
    EXPECT_NE(rig.routines.manual_aim, 0u);
    EXPECT_NE(rig.routines.update_player_aim, 0u);
    for (const std::uint32_t a : rig.routines.aim_motion) EXPECT_NE(a, 0u);
    EXPECT_EQ(rig.routines.aim_motion[3], 0x0100'4440u) << "Sarn's aim routine where the game has it";
    EXPECT_EQ(rig.routines.movement_handler[1], 0x0100'2708u);
    const GameMemoryContext m = rig.memory();
    EXPECT_TRUE(m.is_player_unlocked(rig.actor));
    EXPECT_EQ(player_port(m, 0), 0u);
}

// Look source 1 is mouse without aim input: the game reads the delta through the absolute sticks;
// sources 3 to 5 aim here, and the game meets the sticks at rest. Either way the sticks are back
// after the call.
TEST(ModernAim, TheLookSourceDecidesWhatTheGamesSticksCarry) {
    struct Case {
        std::uint8_t source;
        std::int32_t stick_x, stick_y;   // what the routine met
        bool aims;
    };
    for (const Case c : {Case{1, 40, -24, false}, Case{3, 0, 0, true}, Case{4, 0, 0, true}, Case{5, 0, 0, true}}) {
        Rig rig;
        rig.input.frames[0].look_source = c.source;
        rig.input.frames[0].look_x = 40;
        rig.input.frames[0].look_y = -24;
        // The routine's heading starts away from zero, so a changed value shows an aim made here
        // and an unchanged one shows that the delta went only to the sticks.
        rig.put_field("layout.playerControl.heading", 0x1000);
        const std::uint32_t before = rig.routine_calls();
        EXPECT_EQ(rig.aim(), HookOutcome::call_performed) << int{c.source};
        EXPECT_EQ(rig.routine_calls(), before + 1) << "the game's routine ran";
        EXPECT_EQ(static_cast<std::int32_t>(rig.seen(0)), c.stick_x) << int{c.source};
        EXPECT_EQ(static_cast<std::int32_t>(rig.seen(4)), c.stick_y) << int{c.source};
        EXPECT_EQ(rig.read("globals.controlAbsoluteStickX"), 11u) << "restored";
        EXPECT_EQ(static_cast<std::int32_t>(rig.read("globals.controlAbsoluteStickY")), -12) << "restored";
        EXPECT_EQ(rig.field("layout.playerControl.heading") != 0x1000, c.aims) << int{c.source};
        EXPECT_EQ(rig.records("pc-aim").size(), 1u);
    }
}

TEST(ModernAim, TheMouseDeltaCountsOncePerPoll) {
    Rig rig;
    // A delta of 300 right lowers the heading from 0 to -300. The look's -20 goes into the manual
    // pitch as it is, while the camera record holds the opposite sign, 20.
    rig.input.frames[0] = {1, look_source::mouse_keyboard, 300, -20, action_flag::modern_actions};
    rig.put_field("layout.playerControl.heading", 0);
    rig.put_field("layout.playerControl.manualPitch", 0);
    rig.aim();
    EXPECT_EQ(static_cast<std::int16_t>(rig.field("layout.playerControl.heading")), -300);
    EXPECT_EQ(static_cast<std::int16_t>(rig.field("layout.playerControl.manualPitch")), -20) << "pitch inverted";
    EXPECT_EQ(rig.cameras[0].yaw, -300) << "the view follows";
    EXPECT_EQ(rig.cameras[0].pitch, 20);
    // The poll has not moved on, so the delta counts as spent and the heading stays at -300. The
    // call still writes the aim, which is why the write counter reaches 2.
    rig.aim();
    EXPECT_EQ(static_cast<std::int16_t>(rig.field("layout.playerControl.heading")), -300) << "taken already";
    EXPECT_EQ(rig.work.state.aim_writes, 2u);
    EXPECT_EQ(rig.work.state.manual_aim_calls, 2u);
}

TEST(ModernAim, TheScopeStepsTheZoomWithTheCButtonsHiddenForTheCall) {
    Rig rig;
    const GameMemoryContext m = rig.memory();
    // Stops here on a null character record, since the weapon is written through this pointer
    // next.
    ASSERT_NE(m.player_character(rig.control), 0u);
    m.write_u8(m.player_character(rig.control) + m.member_offset("layout.saveCharacter.selectedWeapon"), 7);
    rig.put_field_word("layout.playerControl.zoom", float_bits(5.0f));
    // Any non-zero value will do: the check below wants the spring cleared by the zoom step.
    rig.put_field_word("layout.playerControl.cameraSpring", 0x1234);
    rig.zoom_keys = {1};
    // The new zoom has to be in the control record before the game's routine runs, and the buttons
    // hidden by then, or the routine would work with the old zoom and see the C buttons.
    rig.aim();
    EXPECT_EQ(rig.seen(12), float_bits(1.0f)) << "the routine met the new zoom";
    EXPECT_EQ(rig.seen(8), 0u) << "C-up and C-down hidden";
    EXPECT_EQ(rig.read("globals.controlButtons"), 0x000Cu) << "and back after";
    EXPECT_EQ(rig.read(rig.control + m.member_offset("layout.playerControl.cameraSpring")), 0u);
    const auto scopes = rig.records("modern-scope");
    ASSERT_EQ(scopes.size(), 1u);
    // Fields 2 and 3 are the old and new zoom as float bits: 5.0 is 40A00000 and 1.0 is 3F800000.
    EXPECT_EQ(std::stoull(scopes[0][2], nullptr, 16), float_bits(5.0f));
    EXPECT_EQ(std::stoull(scopes[0][3], nullptr, 16), float_bits(1.0f));
}

TEST(ModernAim, TheGamesSticksAndButtonsComeBackWhenTheCallFails) {
    Rig rig;
    const GameMemoryContext m = rig.memory();
    m.write_u8(m.player_character(rig.control) + m.member_offset("layout.saveCharacter.selectedWeapon"), 7);
    // Weapon 7 and a zoom between 1 and 5 make this a scoped aim, so the hook asks for the zoom
    // keys and meets the error.
    rig.put_field_word("layout.playerControl.zoom", float_bits(3.0f));
    rig.zoom_fails = true;
    // The error leaves through the hook to the caller, so the sticks and buttons must be put back
    // while it unwinds and not only after a normal return.
    EXPECT_THROW(rig.aim(), GameMemoryError);
    EXPECT_EQ(rig.read("globals.controlAbsoluteStickX"), 11u);
    EXPECT_EQ(static_cast<std::int32_t>(rig.read("globals.controlAbsoluteStickY")), -12);
    EXPECT_EQ(rig.read("globals.controlButtons"), 0x000Cu);
}

TEST(ModernAim, OnlyAZoomAboveOneAndUpToFiveIsAScopedAim) {
    struct Case {
        float zoom;
        bool scoped;
    };
    // The bounds differ: 1.0 itself is not scoped, 5.0 itself is.
    for (const Case c : {Case{1.0f, false}, Case{3.0f, true}, Case{5.0f, true}, Case{5.5f, false}}) {
        Rig rig;
        const GameMemoryContext m = rig.memory();
        m.write_u8(m.player_character(rig.control) + m.member_offset("layout.saveCharacter.selectedWeapon"), 7);
        rig.put_field_word("layout.playerControl.zoom", float_bits(c.zoom));
        rig.input.frames[0].look_x = 800;
        rig.aim();
        EXPECT_EQ(rig.records("pc-scope").size(), c.scoped ? 1u : 0u) << c.zoom;
    }
}

// A call that matches the boss routine's in every word is a boss aim; one that differs in any is
// an ordinary aim, and the boss aim's limiter starts over.
TEST(ModernAim, ABossCallDifferingInAnyWordIsAnOrdinaryAim) {
    struct Case {
        const char* what;
        void (*change)(Rig&);
        std::uint32_t a2;
        bool boss;
    };
    // Apart from the first and last rows, each row changes a single word, movement or record,
    // often by the smallest step, such as 3641 for 3640 or -10921 for -10922. The last row shows
    // that movement 35 counts as a boss aim just as 32 does.
    const Case cases[] = {
        {"the boss routine's call", [](Rig&) {}, 3640, true},
        {"another rate", [](Rig&) {}, 3641, false},
        {"another pitch limit", [](Rig& r) { r.frame(-10921, 10922); }, 3640, false},
        {"another yaw output", [](Rig& r) { testing::write_word(r.memory(), stack + 24, stack + 80); }, 3640, false},
        {"another pitch output", [](Rig& r) { testing::write_word(r.memory(), stack + 28, stack + 86); }, 3640, false},
        {"a pattern word above 0xFFFF", [](Rig& r) { testing::write_word(r.memory(), stack + 88, 0x1'0400); }, 3640, false},
        {"no boss record", [](Rig& r) { r.put_field_word("layout.playerControl.boss", 0); }, 3640, false},
        {"the other boss movement", [](Rig& r) { r.movement(35); }, 3640, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.movement(32);
        rig.put_field_word("layout.playerControl.boss", cartridge_symbol("aim_boss_actor"));
        rig.input.frames[0].look_x = 18000;
        rig.aim();   // a boss aim far past the reach: the limiter keeps the overshoot
        // Without an active limiter the check after the second call would pass for an ordinary aim
        // whatever the hook did.
        ASSERT_EQ(rig.maths[0].manual_aim.active, 1) << c.what;
        // Changed only after the first boss aim, so that the altered call meets a limiter already
        // holding an overshoot.
        c.change(rig);
        rig.aim(c.a2);
        EXPECT_EQ(rig.records("pc-boss-aim").size(), c.boss ? 2u : 1u) << c.what;
        EXPECT_EQ(rig.maths[0].manual_aim.active, c.boss ? 1 : 0) << c.what << ": the limiter";
    }
}

TEST(ModernAim, TheBossAimsResidualGoesToTheRoutinesOutputs) {
    Rig rig;
    rig.movement(32);
    rig.put_field_word("layout.playerControl.boss", cartridge_symbol("aim_boss_actor"));
    rig.put_field("layout.playerControl.heading", 0x0400);
    rig.input.frames[0].look_x = 18000;   // 2,250 a call at scale 1
    // A stick deflection counts on each call, unlike the mouse delta. Seven calls ask for 7 x
    // 2,250 = 15,750, which is 5,510 past the reach of 10,240 and so above the rate of 3,640. Six
    // would ask for 13,500, only 3,260 past it, and would not show the cap.
    for (int i = 0; i < 7; ++i) rig.aim();
    const auto bosses = rig.records("pc-boss-aim");
    ASSERT_EQ(bosses.size(), 7u);
    const auto& last = bosses.back();
    EXPECT_EQ(s16(last[7]), 0x0400 - 10240) << "held at the reach";
    EXPECT_EQ(s16(last[9]), -3640) << "the overshoot, at most the rate";
    // The yaw residual lands where the word at sp + 24 points, sp + 86. The pitch output at sp +
    // 84 stays zero because the look has no vertical part.
    EXPECT_EQ(rig.memory().read_u16(stack + 86), static_cast<std::uint16_t>(-3640));
    EXPECT_EQ(rig.memory().read_u16(stack + 84), 0u);
    const auto contracts = rig.records("pc-boss-contract");
    ASSERT_EQ(contracts.size(), 1u) << "the first of every 120 calls";
    EXPECT_EQ(std::stoull(contracts[0][14], nullptr, 16), 1u);
}

TEST(ModernAim, LimitsThatAreNoRangeLeaveTheAimToTheGame) {
    struct Case {
        std::int32_t lo, hi;
    };
    // Three ways to be no range: the lower limit above the upper, a lower limit of -32,769 and an
    // upper one of 32,768, each just outside a signed 16-bit angle.
    for (const Case c : {Case{100, -100}, Case{-0x8001, 10922}, Case{-10922, 0x8000}}) {
        Rig rig;
        rig.frame(c.lo, c.hi);
        rig.input.frames[0].look_x = 800;
        rig.put_field("layout.playerControl.heading", 0x1000);
        const std::uint32_t before = rig.routine_calls();
        // The hook still performs the call and traces it, but writes no aim: the game's routine
        // runs once and the heading stays as it was.
        EXPECT_EQ(rig.aim(), HookOutcome::call_performed);
        EXPECT_EQ(rig.routine_calls(), before + 1) << c.lo << ".." << c.hi;
        EXPECT_EQ(rig.field("layout.playerControl.heading"), 0x1000) << c.lo << ".." << c.hi;
        EXPECT_EQ(rig.work.state.aim_writes, 0u);
        EXPECT_EQ(rig.records("pc-aim").size(), 1u) << c.lo << ".." << c.hi;
    }
}

TEST(ModernAim, WithoutModernInputTheGamesRoutineRunsUnchanged) {
    struct Case {
        const char* what;
        void (*change)(Rig&);
    };
    // Each row takes away one condition for modern input. The hook must then answer `go_on` before
    // it touches the sticks or writes a trace row.
    const Case cases[] = {
        {"look source 0", [](Rig& r) { r.input.frames[0].look_source = 0; }},
        {"a takeover", [](Rig& r) { r.input.takeover = 1; }},
        {"no pad", [](Rig& r) { r.input.pads[0].connected = 0; }},
        {"another control record", [](Rig& r) { testing::write_word(r.memory(), r.actor + 0x68, r.control + 8); }},
    };
    for (const Case& c : cases) {
        Rig rig;
        c.change(rig);
        rig.input.frames[0].look_x = 800;
        EXPECT_EQ(rig.aim(), HookOutcome::go_on) << c.what;
        EXPECT_TRUE(rig.records("pc-aim").empty()) << c.what;
        EXPECT_EQ(rig.read("globals.controlAbsoluteStickX"), 11u) << c.what;
    }
}

// ---- The player aim update ------------------------------------------------------------------

TEST(ModernAim, ThePlayerAimUpdateKeepsTheViewImpulseOffTheModernAim) {
    struct Case {
        std::uint8_t active, timer;
        std::uint32_t step;
        std::uint8_t timer_after;
    };
    // The step is taken off the timer only when the impulse was already active, and stops at zero:
    // 9 - 5 = 4, while 3 - 5 gives 0 and not the 254 a byte would wrap to. An inactive impulse
    // keeps its 9 and is only marked active.
    for (const Case c : {Case{0, 9, 5, 9}, Case{1, 3, 5, 0}, Case{1, 9, 5, 4}}) {
        Rig rig;
        rig.movement(3);   // the air aim, R held: the modern aim owns the player
        rig.word("globals.controlButtons", 0x10);
        const GameMemoryContext m = rig.memory();
        const std::uint32_t active = rig.control + m.member_offset("layout.playerControl.viewImpulseActive");
        const std::uint32_t timer = rig.control + m.member_offset("layout.playerControl.viewImpulseTimer");
        m.write_u8(active, c.active);
        // Marks the byte after each field, so that a write wider than one byte shows up.
        m.write_u8(active + 1, 0x5A);
        m.write_u8(timer, c.timer);
        m.write_u8(timer + 1, 0xA5);
        // For this routine the word at sp + 28 is the timer's step; it replaces the pitch output
        // pointer the default frame put there.
        testing::write_word(m, stack + 28, c.step);
        const std::uint32_t runs = rig.read(cartridge_symbol("player_aim_update_runs"));
        EXPECT_EQ(rig.enter(rig.routines.update_player_aim), HookOutcome::call_performed);
        EXPECT_EQ(rig.read(cartridge_symbol("player_aim_update_runs")), runs) << "the game's update did not run";
        EXPECT_EQ(m.read_u8(timer), c.timer_after);
        EXPECT_EQ(m.read_u8(active), 1);
        EXPECT_EQ(m.read_u8(active + 1), 0x5A) << "neighbour kept";
        EXPECT_EQ(m.read_u8(timer + 1), 0xA5) << "neighbour kept";
    }
    Rig rig;   // standing without R: the game's update runs
    rig.movement(0);
    rig.word("globals.controlButtons", 0);
    EXPECT_EQ(rig.enter(rig.routines.update_player_aim), HookOutcome::go_on);
}

// ---- The jump while aiming ------------------------------------------------------------------

TEST(ModernAim, CUpWhileAimingRunsTheMovementHandler) {
    struct Case {
        const char* what;
        bool blocked;
        std::uint8_t after;
    };
    for (const Case c : {Case{"a jump starts", false, 12}, Case{"no jump", true, 10}}) {
        Rig rig;
        // C-up newly pressed; the held buttons on the next line add 0x10, R, to it.
        rig.word("globals.controlPressedButtons", 0x0008);
        rig.word("globals.controlButtons", 0x0018);
        // Makes the cartridge's movement handler decline the jump, so the movement stays 10
        // instead of becoming 12.
        testing::write_word(rig.memory(), cartridge_symbol("aim_jump_blocked"), c.blocked ? 1 : 0);
        rig.memory().write_u8(rig.control + rig.layout.direction, 1);
        EXPECT_EQ(rig.enter(rig.routines.aim_motion[3]), HookOutcome::call_performed) << c.what;
        EXPECT_EQ(rig.memory().read_u8(rig.control + rig.layout.movement), c.after) << c.what;
        EXPECT_EQ(rig.memory().read_u8(rig.control + rig.layout.direction), 1) << c.what << ": direction kept";
        EXPECT_EQ(rig.read("globals.controlButtons"), 0x0018u) << "restored";
        const auto jumps = rig.records("modern-aim-jump");
        ASSERT_EQ(jumps.size(), 1u) << c.what;
        EXPECT_EQ(std::stoull(jumps[0][2], nullptr, 16), 10u);
        // Field 3 is the movement the jump led to, 0 when none started; field 2 is the movement
        // before and field 4 the buttons held.
        EXPECT_EQ(std::stoull(jumps[0][3], nullptr, 16), c.blocked ? 0u : 12u);
        EXPECT_EQ(std::stoull(jumps[0][4], nullptr, 16), 0x18u);
    }
    Rig rig;   // no C-up: the aim routine runs
    rig.word("globals.controlPressedButtons", 0);
    EXPECT_EQ(rig.enter(rig.routines.aim_motion[3]), HookOutcome::go_on);
}

}  // namespace
}  // namespace zvk::game
