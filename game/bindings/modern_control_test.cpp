/*
 * Exercises the modern control passes against a fixture that holds game RAM, camera records and
 * input state, and logs the guest calls made. The predicates come first, then the shoulder and
 * take-off pass, the air aim, the aim camera, layout resolution, animation families and the view
 * reset trace. A test sets the state, runs a pass over a session made from the fixture, and
 * compares RAM fields, camera records or logged calls. Refusal tests keep a full copy of RAM
 * beforehand, so a stray write anywhere shows up.
 */
#include "game/bindings/modern_control.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>

#include "game/bindings/internal/modern_control_fixture.h"
#include "runtime/diagnostics/diagnostics.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

using F = testing::ModernFixture;
// Routine addresses handed to the pass as the place it was called from: in the air the take-off
// runs at the update routine and not at the animation routine.
constexpr std::uint32_t mirv_update = 0x00F0'5ED4, mirv_animation = 0x00F0'5328;

using testing::error_of;


// One named edit of a fresh fixture; the name labels the failure message.
struct Change {
    const char* name;
    std::function<void(F&)> change;
};

// Establishes that aim applies in the air and while standing with a held aim, then breaks one
// condition at a time. A refusal can therefore be traced to its own row, because the state before
// the edit would aim.
TEST(ModernControlPredicates, AimNeedsTheViewTheInputAndRInAirAimOrAHeldStand) {
    const Change refusals[] = {
        {"swimming view mode", [](F& f) { f.cameras[0].view_mode = 4; }},
        {"R released", [](F& f) { f.hold_r(false); }},
        {"modern actions off", [](F& f) { f.input.frames[0].action_flags = 0; }},
        {"look source without look", [](F& f) { f.input.frames[0].look_source = 1; }},
        {"pad not connected", [](F& f) { f.input.pads[0].connected = 0; }},
        {"takeover", [](F& f) { f.input.takeover = 1; }},
        {"master switch off", [](F& f) { f.master_switch = 0; }},
        {"slot disabled", [](F& f) { f.slot_enabled[0] = 0; }},
        {"the record holds another actor", [](F& f) { f.cameras[0].actor = F::second_actor; }},
        {"paused", [](F& f) { f.put_global_u8("globals.pauseActive", 1); }},
        {"the actor points at another record", [](F& f) { f.put_u32(F::actor + f.layout.control, F::second_control); }},
        {"standing without a held aim", [](F& f) { f.movement(0); }},
        {"port without a player slot", [](F& f) { f.put_global_u32("globals.playerPorts", 0x0401'0404); }},
    };
    F base;
    base.movement(3);
    base.hold_r(true);
    EXPECT_TRUE(modern_aim_applies(base.session(), F::actor, F::control));
    // Movement 0 is standing, which aims only because aim_hold is already set; the refusal row
    // that stands without it is the counterpart.
    base.movement(0);
    base.cameras[0].aim_hold = 1;
    EXPECT_TRUE(modern_aim_applies(base.session(), F::actor, F::control)) << "standing while already holding";
    for (const Change& c : refusals) {
        F f;
        f.movement(3);
        f.hold_r(true);
        c.change(f);
        EXPECT_FALSE(modern_aim_applies(f.session(), F::actor, F::control)) << c.name;
    }
}

TEST(ModernControlPredicates, SlotsAndTheShoulderActor) {
    F f;
    EXPECT_EQ(player_slot_of_actor(f.session(), F::actor), 0u);
    EXPECT_EQ(player_slot_of_actor(f.session(), 0x9000'0000u), no_port);
    // Port bytes 0 to 3 name a port, so 7 must be refused before it can index the per-port arrays.
    f.put_u8(F::control + f.layout.port, 7);
    EXPECT_EQ(player_slot_of_actor(f.session(), F::actor), no_port) << "a port byte of 4 or more";
    f.put_u8(F::control + f.layout.port, 0);
    f.put_u32(F::actor + f.layout.control, 0x803F'FC00);   // 1,024 bytes before the end of RAM
    EXPECT_EQ(player_slot_of_actor(f.session(), F::actor), no_port) << "a control record without 1,520 bytes";

    F g;
    EXPECT_TRUE(is_manual_aim_ready(g.session(), 0, F::actor));
    EXPECT_FALSE(is_manual_aim_ready(g.session(), 4, F::actor));
    EXPECT_TRUE(is_modern_aim_active(g.session(), 0, F::actor));
    // Movement state 4 rules out manual aim, yet the aim stays active through the shoulder actor.
    // Clearing that actor below takes away the last reason for it.
    g.movement(4);
    EXPECT_FALSE(is_manual_aim_ready(g.session(), 0, F::actor)) << "swimming";
    EXPECT_TRUE(is_control_state_four(g.session(), F::actor));
    EXPECT_TRUE(is_modern_aim_active(g.session(), 0, F::actor)) << "the shoulder actor in state four";
    g.shoulder_actor = 0;
    EXPECT_FALSE(is_modern_aim_active(g.session(), 0, F::actor));
}

TEST(ModernShoulder, HoldingRWhileStandingKeepsOnlyAnAimAlreadyHeld) {
    // Runs with the hold clear and set: R alone must not start an aim on the ground, and must not
    // drop one either.
    for (const std::uint8_t previous : {0, 1}) {
        F f;
        f.movement(0);
        f.hold_r(true);
        f.cameras[0].aim_hold = previous;
        apply_shoulder_and_takeoff(f.session(), mirv_update, f.call_context());
        EXPECT_EQ(f.cameras[0].aim_hold, previous);
        EXPECT_EQ(f.cameras[0].shoulder_transition, previous) << "the pose follows the hold";
        // With the hold kept, the aim fields take the camera's angles. Pitch is stored in 16 bits,
        // so -500 is compared as 0xFE0C.
        if (previous != 0) {
            EXPECT_EQ(f.field_u16("layout.playerControl.aimYaw"), 0x1234);
            EXPECT_EQ(f.field_u16("layout.playerControl.manualPitch"), static_cast<std::uint16_t>(-500));
        }
    }
}

TEST(ModernShoulder, AirAimTakesOffOnceAtTheUpdateRoutineAndAimsEveryCall) {
    F f;
    f.movement(3);
    f.hold_r(true);
    // With a result of 0 no zoom call follows the manual aim, so the call count below rises by one
    // for each pass.
    f.manual_aim_result = 0;
    // The vector (3, 4) has length 5. Take-off puts the whole speed into the forward velocity,
    // leaves the side velocity at 0 and turns the heading towards the vector instead.
    f.cameras[0].movement_x = 3.0f;
    f.cameras[0].movement_y = 4.0f;
    f.cameras[0].base_heading = 100;
    f.put_u8(F::control + f.offset("layout.playerControl.direction"), 1);
    const std::vector<std::uint8_t> before = f.ram;
    apply_shoulder_and_takeoff(f.session(), mirv_animation, f.call_context());
    EXPECT_EQ(f.ram, before) << "nothing at an animation routine in the air";
    EXPECT_TRUE(f.calls.empty());

    apply_shoulder_and_takeoff(f.session(), mirv_update, f.call_context());
    EXPECT_EQ(f.cameras[0].view_mode, 3u);
    EXPECT_FLOAT_EQ(f.field_float("layout.playerControl.forwardVelocity"), 5.0f);
    EXPECT_EQ(f.field_float("layout.playerControl.sideVelocity"), 0.0f);
    // A full turn is 65536 units: atan2(3, 4) is about 0.6435 radians, or 6712 units, so the
    // heading ends at 100 + 6712 = 6812.
    const std::int32_t turn = static_cast<std::int32_t>(std::lround(std::atan2(3.0f, 4.0f) * 65536.0f / 6.2831855f));
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].function, F::manual_aim);

    // Clearing the velocity makes a second take-off visible, since that would write 5.0 again.
    f.put_field_u16("layout.playerControl.forwardVelocity", 0);   // the game moved on
    apply_shoulder_and_takeoff(f.session(), mirv_update, f.call_context());
    EXPECT_EQ(f.calls.size(), 2u) << "the air aim runs every call";
    EXPECT_EQ(f.field_u16("layout.playerControl.forwardVelocity"), 0) << "but the take-off only once";
    EXPECT_EQ(f.field_u16("layout.playerControl.heading"), static_cast<std::uint16_t>(100 + turn))
        << "the air aim restores the heading the take-off wrote";
}

TEST(ModernShoulder, TakeOffWithoutMovementKeepsTheBaseHeading) {
    F f;
    f.movement(3);
    f.hold_r(true);
    f.cameras[0].base_heading = -2;
    // 0x4120 in the upper half of a big-endian float is 10.0 when the lower half is 0. The stale
    // speed must not survive a take-off with a zero vector.
    f.put_field_u16("layout.playerControl.forwardVelocity", 0x4120);
    apply_shoulder_and_takeoff(f.session(), mirv_update, f.call_context());
    EXPECT_EQ(f.field_float("layout.playerControl.forwardVelocity"), 0.0f);
    // The signed base heading wraps into 16 bits: -2 is stored as 0xFFFE.
    EXPECT_EQ(f.field_u16("layout.playerControl.heading"), 0xFFFE);
}

// One ground pass: look source and smoothing switch, raw stick words, the record's movement
// vector, the frame delta, then the expected side and forward velocities.
struct GroundCase {
    const char* name;
    std::uint8_t look_source, smoothing;
    std::uint32_t stick_x, stick_y;
    float vx, vy, frame_delta;
    float side, forward;
};

TEST(ModernShoulder, StandingLocomotionFromTheStickOrTheSmoothedVector) {
    // Stick units become velocity at 1/16 each, after the stick's length is limited to 65. For the
    // corner (127, 127) the length is about 179.6, so each axis ends near 2.873. Forward is the
    // negated stick y.
    const float scale = 65.0f / std::hypot(127.0f, 127.0f) * 0.0625f;
    // The blend uses at most 120 steps, so a delta of 200 gives 0.95^120, about 0.0021. The
    // forward speed then falls from 2.0 to about 0.004.
    const float n120 = std::pow(0.95f, 120.0f);
    const float inf = std::numeric_limits<float>::infinity();
    // Look source 5 reads the stick directly, while 3 goes through the movement vector. The stick
    // word 0xFFFF'FE00 is -512 signed and clamps to -65, giving -4.0625. With smoothing off, a
    // stick of 16 gives 1.0 at once, whatever the old vector was. The vector (30, 40) has length
    // 50 and is scaled by 4.0625 / 50 to (2.4375, 3.25); an infinite length cannot be scaled and
    // becomes zero.
    const GroundCase cases[] = {
        {"stick corner scaled to 65", 5, 0, 127, 127, 0, 0, 1.0f, 127 * scale, -127 * scale},
        {"stick beyond its range clamps", 5, 0, 0xFFFF'FE00u, 0, 0, 0, 1.0f, -65 * 0.0625f, 0.0f},
        {"smoothing switch off", 3, 0, 16, 0, 1.0f, 2.0f, 200.0f, 1.0f, 0.0f},
        {"delta 200 blends by 0.95^120", 3, 1, 16, 0, 1.0f, 2.0f, 200.0f, 1.0f + (1.0f - 1.0f) * (1 - n120), 2.0f + (0.0f - 2.0f) * (1 - n120)},
        {"delta 0.5 keeps the vector", 3, 1, 16, 0, 1.0f, 2.0f, 0.5f, 1.0f, 2.0f},
        {"a long vector is cut to 4.0625", 3, 1, 0, 0, 30.0f, 40.0f, -1.0f, 2.4375f, 3.25f},
        {"a vector of no finite length is 0", 3, 1, 0, 0, inf, 1.0f, 0.5f, 0.0f, 0.0f},
    };
    for (const GroundCase& c : cases) {
        F f;
        f.movement(0);
        f.input.frames[0].look_source = c.look_source;
        f.movement_smoothing[0] = c.smoothing;
        f.put_global_u32("globals.controlStickX", c.stick_x);
        f.put_global_u32("globals.controlStickY", c.stick_y);
        f.cameras[0].movement_x = c.vx;
        f.cameras[0].movement_y = c.vy;
        // Non-zero starting values, so that the zeros expected below prove the pass cleared both
        // turn fields.
        f.put_field_u16("layout.playerControl.turnBank", 77);
        f.put_field_u16("layout.playerControl.turnDelta", 55);
        // The context takes a raw register word, so the float delta travels as its bit pattern.
        apply_shoulder_and_takeoff(f.session(), mirv_update, f.call_context(std::bit_cast<std::uint32_t>(c.frame_delta)));
        EXPECT_NEAR(f.field_float("layout.playerControl.sideVelocity"), c.side, 1e-4) << c.name;
        EXPECT_NEAR(f.field_float("layout.playerControl.forwardVelocity"), c.forward, 1e-4) << c.name;
        // The direction byte is 1 only for a positive forward speed; standing still and moving
        // backwards both give 0.
        EXPECT_EQ(f.context().read_u8(F::control + f.offset("layout.playerControl.direction")), c.forward > 0 ? 1 : 0) << c.name;
        EXPECT_EQ(f.field_u16("layout.playerControl.turnBank"), 0) << c.name;
        EXPECT_EQ(f.field_u16("layout.playerControl.turnDelta"), 0) << c.name;
        EXPECT_EQ(f.field_u16("layout.playerControl.heading"), 0x1234) << c.name;
        EXPECT_EQ(f.context().read_u16(F::actor), 0x1234) << c.name << ": the actor faces the camera";
    }
}

// KSEG1 is the uncached view of the same physical memory as KSEG0, 0x2000'0000 higher. Writes
// through the alias must therefore be visible when the fields are read at the KSEG0 address.
TEST(ModernShoulder, AKseg1ControlRecordGetsItsVelocities) {
    F f;
    constexpr std::uint32_t kseg1 = F::control + 0x2000'0000u;
    f.put_u32(F::actor + f.layout.control, kseg1);
    // The camera record must name the same address as the actor's pointer, because a mismatch is
    // refused.
    f.cameras[0].control = kseg1;
    f.movement(0);
    f.put_global_u32("globals.controlStickY", 0xFFFF'FFC0u);   // -64: forward 4
    zadezo_context ctx = f.call_context();
    // The 64-bit register holds a 32-bit guest address sign-extended, as MIPS does, and register 5
    // is the second argument.
    ctx.gpr[5] = 0xFFFF'FFFF'0000'0000ull | kseg1;
    apply_shoulder_and_takeoff(f.session(), mirv_update, ctx);
    EXPECT_EQ(f.field_float("layout.playerControl.forwardVelocity"), 4.0f);
    EXPECT_EQ(f.context().read_u8(F::control + f.offset("layout.playerControl.direction")), 1);
}

TEST(ModernShoulder, RefusedRecordsLeaveRamUnchanged) {
    const Change cases[] = {
        {"a misaligned control record",
         [](F& f) {
             // The actor's pointer and the camera record move together, so they still agree and
             // only the alignment can cause the refusal.
             f.put_u32(F::actor + f.layout.control, F::control + 2);
             f.cameras[0].control = F::control + 2;
         }},
        {"slot 4", [](F& f) { f.put_global_u32("globals.playerPorts", 0x0401'0404); }},
    };
    for (const Change& c : cases) {
        F f;
        f.movement(0);
        // A deflected stick means that a pass which was not refused would write a non-zero
        // velocity.
        f.put_global_u32("globals.controlStickX", 40);
        c.change(f);
        const std::vector<std::uint8_t> before = f.ram;
        apply_shoulder_and_takeoff(f.session(), mirv_update, f.call_context());
        EXPECT_EQ(f.ram, before) << c.name;
    }
    F f;
    f.movement(10);
    // This is the state in which the aim camera resets the boom on landing, so the check of the
    // camera's range has to come before those resets.
    f.cameras[0].shoulder_transition = 1;
    f.put_global_u32("globals.controlledCamera", 0x8040'0000u - 75);
    const std::vector<std::uint8_t> before = f.ram;
    apply_aim_camera(f.session(), F::update_camera, F::actor, F::control);
    EXPECT_EQ(f.ram, before) << "a camera of 75 bytes";
    EXPECT_EQ(f.cameras[0].boom_length, -1.0f);
    // A reset would set this to 1, whereas the boom length is -1 both by default and after a
    // reset.
    EXPECT_EQ(f.cameras[0].smoothing_armed, 0) << "nothing reset either";
}

// Follows one air aim from start to end: the heading is swapped for the camera yaw, the game's
// manual aim is called on a new stack frame, the heading is put back, the angle fields are written
// and the zoom is set. The fixture notes what the heading and pitch were during the call, which
// RAM no longer shows afterwards.
TEST(ModernAirAim, RunsTheGamesManualAimOnTheCamerasAngles) {
    F f;
    f.movement(3);
    f.hold_r(true);
    // Differs from the camera yaw 0x1234, so both the swap and the restore can be seen.
    f.put_field_u16("layout.playerControl.heading", 0x0777);
    // The bits of 1.0f; the zoom call below must receive them unchanged in its second argument.
    f.put_u32(F::control + f.offset("layout.playerControl.zoom"), 0x3F80'0000u);
    test_support::TempFolder folder;
    diagnostics::GameplayTrace trace([] { return std::int64_t{0}; });
    ASSERT_TRUE(trace.open(folder / "trace.tsv", 1 << 16, true));
    ModernControlSession s = f.session();
    s.trace = &trace;
    apply_air_aim(s, F::actor, F::control, f.call_context(0x1357'9BDF));

    ASSERT_EQ(f.calls.size(), 2u);
    const F::Call& aim = f.calls[0];
    // The call gets a frame 64 bytes below the caller's stack pointer, which leaves the caller's
    // own stack contents alone.
    constexpr std::uint32_t frame = F::stack_top - 64;
    EXPECT_EQ(aim.function, F::manual_aim);
    EXPECT_EQ(aim.sp, frame);
    EXPECT_EQ((std::array<std::uint32_t, 4>{aim.a[0], aim.a[1], aim.a[2], aim.a[3]}),
              (std::array<std::uint32_t, 4>{F::actor, F::control, 3640, 3640}));
    // As a signed word this is -10922, so the two stack arguments are opposite limits of equal
    // size.
    EXPECT_EQ(aim.stack[0], 0xFFFF'D556u);
    EXPECT_EQ(aim.stack[1], 10'922u);
    const GameMemoryContext m = f.context();
    // Four arguments go in registers and the rest on the stack from offset 16, so offsets 24, 28
    // and 32 hold the seventh to ninth. The first two of these point at half-words inside the same
    // frame, at 48 and 50.
    EXPECT_EQ(m.read_u32(frame + 24), frame + 48);
    EXPECT_EQ(m.read_u32(frame + 28), frame + 50);
    // The word given to the call context is handed on unchanged.
    EXPECT_EQ(m.read_u32(frame + 32), 0x1357'9BDFu);
    EXPECT_EQ(aim.heading_seen, 0x1234) << "the camera yaw as heading";
    EXPECT_EQ(aim.manual_pitch_seen, static_cast<std::uint16_t>(-500));
    EXPECT_EQ(f.field_u16("layout.playerControl.heading"), 0x0777) << "the heading is back";
    // The heading alone is restored; these yaw and pitch fields keep the camera's angles after the
    // call.
    for (const char* name : {"layout.playerControl.cameraYaw", "layout.playerControl.aimYaw"})
        EXPECT_EQ(f.field_u16(name), 0x1234) << name;
    for (const char* name : {"layout.playerControl.cameraPitch", "layout.playerControl.aimPitch",
                             "layout.playerControl.viewPitch", "layout.playerControl.weaponPitch"})
        EXPECT_EQ(f.field_u16(name), static_cast<std::uint16_t>(-500)) << name;
    const F::Call& zoom = f.calls[1];
    EXPECT_EQ(zoom.function, F::set_zoom);
    EXPECT_EQ(zoom.a[0], 0u);
    EXPECT_EQ(zoom.a[1], 0x3F80'0000u);
    EXPECT_EQ(f.cameras[0].shoulder_transition, 1);
    EXPECT_EQ(f.cameras[0].aim_hold, 1);
    trace.close();
    const std::string text = test_support::read_file(folder / "trace.tsv");
    // Values are written in hexadecimal without a prefix. The heading column shows 777, the value
    // from before the swap, and the pitch -500 appears as the 16-bit fe0c.
    EXPECT_NE(text.find("\tpc-air-aim\t9\t80200000\t3\t777\t1234\tfe0c\n"), std::string::npos) << text;
}

// By the time the call throws, the heading already holds the camera yaw. It must be put back while
// the exception passes through, or the player would keep facing the camera.
TEST(ModernAirAim, TheHeadingComesBackWhenTheCallThrows) {
    F f;
    f.movement(3);
    f.hold_r(true);
    f.put_field_u16("layout.playerControl.heading", 0x0777);
    ModernControlSession s = f.session();
    s.guest_call.call = [](void*, const zadezo_context&, std::uint32_t, std::uint32_t, const std::array<std::uint32_t, 4>&,
                           std::uint32_t, std::uint32_t) -> std::int32_t {
        throw GameMemoryError(memory_error::invalid_range);
    };
    EXPECT_EQ(error_of([&] { apply_air_aim(s, F::actor, F::control, f.call_context()); }), memory_error::invalid_range);
    EXPECT_EQ(f.field_u16("layout.playerControl.heading"), 0x0777);
}

// Two conditions are tested before the frame is written or the routine is called: enough stack
// below the pointer, and the expected first instruction word at the manual aim's address.
TEST(ModernAirAim, StackAndGuardMustHold) {
    const Change cases[] = {
        {"a stack without 1,600 bytes below it", [](F&) {}},
        {"the routine's first word changed", [](F& f) { f.put_u32(F::manual_aim, 0x27BD'FFA0); }},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        F f;
        f.movement(3);
        f.hold_r(true);
        cases[i].change(f);
        zadezo_context ctx = f.call_context();
        // The stack pointer lives in the call context and not in the fixture, so this case is
        // applied here. It lies 0x400 = 1,024 bytes above the start of RAM, short of the 1,600
        // needed.
        if (i == 0) ctx.gpr[29] = 0xFFFF'FFFF'8000'0400ull;
        const std::vector<std::uint8_t> before = f.ram;
        apply_air_aim(f.session(), F::actor, F::control, ctx);
        EXPECT_TRUE(f.calls.empty()) << cases[i].name;
        EXPECT_EQ(f.ram, before) << cases[i].name;
    }
}

// The boom and smoothing fields start with values that a reset must replace, so leftovers from
// before the landing would be noticed.
TEST(ModernAimCamera, WritesTheCameraAndResetsTheBoomOnLanding) {
    F f;
    f.movement(10);
    f.cameras[0].shoulder_transition = 1;
    f.cameras[0].boom_length = 3.0f;
    f.cameras[0].boom_probes = 4;
    f.cameras[0].smoothing_active = 1;
    f.cameras[0].smoothing_offset = {1.0f, 2.0f, 3.0f};
    // An address four bytes off must do nothing: the pass compares the exact routine address.
    apply_aim_camera(f.session(), F::update_camera + 4, F::actor, F::control);
    EXPECT_EQ(f.context().read_u16(F::camera), 0) << "another routine";
    apply_aim_camera(f.session(), F::update_camera, F::actor, F::control);
    // The camera's yaw is half a turn minus the record's: 0x8000 - 0x1234 = 0x6DCC. The pitch is
    // negated, from -500 to 500.
    EXPECT_EQ(f.context().read_u16(F::camera), 0x8000 - 0x1234);
    EXPECT_EQ(f.context().read_u16(F::camera + 2), 500);
    const ModernCameraRecord& r = f.cameras[0];
    EXPECT_EQ(r.boom_length, -1.0f);
    EXPECT_EQ(r.boom_full_length, -1.0f);
    EXPECT_EQ(r.boom_probes, 0u);
    EXPECT_EQ(r.smoothing_armed, 1);
    EXPECT_EQ(r.smoothing_active, 0);
    EXPECT_EQ(r.smoothing_offset, (std::array<float, 3>{}));
}

TEST(ModernLayoutCheck, AFieldOutsideItsRecordIsRefusedBeforeAnyWrite) {
    F f;
    // The member's offset sits in the low 16 bits of a load instruction, so changing that word to
    // carry 1486 moves the field.
    for (auto& row : f.instructions)
        if (row.name == "layout.playerControl.zoom") row.expected_word = 0x8E02'0000u | 1486;
    f.relink();
    EXPECT_EQ(error_of([&] { (void)resolve_modern_layout(f.context()); }), memory_error::invalid_member);
    ModernControlSession s = f.session();
    // Without a layout in the session the pass has to resolve one itself, so it meets the same
    // error, and must do so before its first write.
    s.layout = nullptr;
    f.movement(0);
    const std::vector<std::uint8_t> before = f.ram;
    EXPECT_EQ(error_of([&] { apply_shoulder_and_takeoff(s, mirv_update, f.call_context()); }), memory_error::invalid_member);
    EXPECT_EQ(f.ram, before);
}

TEST(AnimationFamily, ReadByViewAndByRam) {
    F f;
    const ModernControlSession s = f.session();
    // The arguments are character and view row. The third character's last row is 27, so row 28 is
    // refused, as is a fourth character.
    EXPECT_EQ(read_animation_family(s, f.overlays(), 0, 0), 0u);
    EXPECT_EQ(read_animation_family(s, f.overlays(), 0, 52), 59u);
    EXPECT_EQ(read_animation_family(s, f.overlays(), 1, 3), 3u);
    EXPECT_EQ(read_animation_family(s, f.overlays(), 2, 27), 34u);
    EXPECT_EQ(read_animation_family(s, f.overlays(), 2, 28), no_family) << "Kaddo has 28 rows";
    EXPECT_EQ(read_animation_family(s, f.overlays(), 3, 0), no_family);

    // The copy moved into RAM: read there.
    constexpr std::uint32_t copy = 0x8030'0000;
    const F::Character& sarn = F::characters[1];
    // Bytes in the window are stored within host-order 32-bit words, so XOR 3 finds the guest
    // byte: offset 0 is at 3 and offset 5 at 6.
    for (std::uint32_t i = 0; i < sarn.text + F::overlay_data; ++i)
        f.put_u8(copy + i, f.window.at((sarn.vram - F::window_base + i) ^ 3u));
    f.live[3] = copy;
    // A row takes 5 bytes, so row 20 starts 100 bytes into the table. Only the RAM copy is
    // changed, so reading 200 proves that the window was not used.
    f.put_u8(copy + sarn.text + sarn.table + 5 * 20, 200);
    EXPECT_EQ(read_animation_family(s, f.overlays(), 1, 20), 200u);

    f.published.erase(4);
    EXPECT_EQ(read_animation_family(s, f.overlays(), 2, 5), no_family) << "not published";
    // Offset 15 is the first byte of row 3. Row 5 is untouched, yet its lookup fails too, because
    // the signature has to match before a row is trusted.
    f.put_window_u8(F::characters[0].vram + F::characters[0].text + F::characters[0].table + 15, 9);
    EXPECT_EQ(read_animation_family(s, f.overlays(), 0, 5), no_family) << "the signature's row 3";
}

}  // namespace
}  // namespace zvk::game

namespace zvk::game {
namespace {

// Sets poll members to distinct values and finds each in its column of the trace row, after trying
// two slots that must write nothing.
TEST(ModernViewReset, TheInputPollsMembersGoIntoTheRecordOfAnAcquiredSlot) {
    F f;
    f.movement(3);
    f.input.takeover = 1;
    f.input.frames[0].look_source = look_source::mouse_keyboard;
    f.input.input_words[0] = 0x0000'0102u;
    f.input.reset_bytes[0] = 1;
    f.cameras[0].pitch = -3;
    test_support::TempFolder folder;
    diagnostics::GameplayTrace trace([] { return std::int64_t{0}; });
    ASSERT_TRUE(trace.open(folder / "trace.tsv", 1 << 16, true));
    ModernControlSession s = f.session();
    s.trace = &trace;
    record_view_reset_cause(s, 0, 2);
    record_view_reset_cause(s, 1, 2);   // owns no player
    // Slot 4 is past the four ports and must be refused before it is used as an index.
    record_view_reset_cause(s, 4, 2);
    trace.close();
    const std::string text = test_support::read_file(folder / "trace.tsv");
    // All columns are hexadecimal: pitch -3 is sign-extended to 64 bits, and state word 27 is
    // master switch 1, pad 2, unlocked player 4 and reset byte 1 shifted to 32.
    EXPECT_NE(text.find("\tpc-view-reset-cause\t9\t2\t0\t80200000\t80201000\t1234\tfffffffffffffffd\t1\t3\t80\t102\t27\t3\n"),
              std::string::npos)
        << text;
    // The first and last occurrence coincide only if the name appears exactly once.
    EXPECT_EQ(text.find("pc-view-reset-cause"), text.rfind("pc-view-reset-cause")) << "one record only";
}

}  // namespace
}  // namespace zvk::game
