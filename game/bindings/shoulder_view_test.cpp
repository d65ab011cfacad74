/*
 * Runs the shoulder view's begin and end calls around a made-up player update and checks what they
 * leave in game memory, the port's camera record, the shoulder actor and the trace. A test
 * prepares the fixture, builds a session that points into it, calls `begin_shoulder_view` with a
 * routine address and a register context, and may hand the returned view to `end_shoulder_view`.
 * The mouse flags and stick accumulators live in the fixture, so they carry over from one session
 * to the next. Angles are 16-bit, with 65,536 units to a full turn. The last two tests call the
 * stick accumulator and the camera smoothing on plain structs, without the fixture.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "game/bindings/internal/modern_control_fixture.h"
#include "game/bindings/modern_control.h"
#include "runtime/diagnostics/diagnostics.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

/// The modern fixture with the two guarded entry words of the game's player update (the base
/// fixture's `game.controlPlayer`) and the four port cameras; slot 0's record starts empty, as
/// before the first player update.
using testing::us;

struct ShoulderFixture : testing::ModernFixture {
    static constexpr std::uint32_t control_player = 0x8002'B400, entry0 = 0x27BD'FFE8, entry4 = 0xAFBF'0014;
    static constexpr std::uint32_t cameras_offset = 0x300;

    ShoulderFixture() {
        // The rows name the routine by its distance from 0x80000400, so 0x8002B400 becomes
        // 0x2B000.
        const std::uint32_t offset = control_player - 0x8000'0400u;
        instructions.push_back({"guard.game.controlPlayer.entry0", {us, 0, offset}, entry0});
        instructions.push_back({"guard.game.controlPlayer.entry4", {us, 0, offset + 4}, entry4});
        data.push_back({"globals.cameraActors", {us, 0, 1, cameras_offset, 304, 4}, 1});
        // The new rows must be in the tables before this call, and the routines and the layout are
        // resolved after it, so that both come from the extended tables.
        relink();
        // RAM gets the same two words as the rows. The refusal test zeroes them one at a time to
        // break the match.
        put_u32(control_player, entry0);
        put_u32(control_player + 4, entry4);
        routines = resolve_modern_routines(descriptor, bindings);
        fields_layout = resolve_modern_layout(context());
        cameras[0] = ModernCameraRecord{};
        shoulder_actor = 0;
    }

    // The base fixture's check has already passed over the tables without these rows.
    GameMemoryContext context() { return GameMemoryContext({ram.data(), ram.size()}, true, shoulder_check); }
    std::uint16_t field(std::string_view name) { return context().read_u16(control + offset(name)); }
    // A port camera takes 76 bytes, so the four ports fill the 304 bytes declared for the global,
    // and port 1 starts at +76.
    std::uint32_t port_camera(std::uint32_t port) { return global("globals.cameraActors") + 76 * port; }
    // The session holds pointers to fixture members, so it must not outlive the fixture. A second
    // session from the same fixture sees what the first one consumed or accumulated.
    ModernControlSession shoulder_session() {
        ModernControlSession s = session();
        s.check = &shoulder_check;
        s.mouse_delta_consumed = &consumed;
        s.stick_look = &stick_look;
        return s;
    }
    zadezo_context player_update(std::uint32_t a1 = 1) const {
        zadezo_context ctx = call_context();
        // Register 5 is a1 in the MIPS calling convention; `begin_shoulder_view` hands the value
        // back as `view.a1`.
        ctx.gpr[5] = a1;
        return ctx;
    }
    std::uint16_t actor_yaw() { return context().read_u16(actor + offset("layout.actor.yaw")); }

    GameDataCheck shoulder_check{linked};
    // One flag per port, set when that port's mouse delta has been used. Clearing the array stands
    // for a new poll.
    std::array<std::uint8_t, 4> consumed{};
    std::array<StickLookAccumulator, 4> stick_look{};
};
using F = ShoulderFixture;

struct Change {
    const char* name;
    std::function<void(F&)> change;
};

// Every condition of the modern view: when one fails the record is reset and nothing is written.
TEST(ShoulderView, TheViewNeedsTheSlotTheInputAPlayableCharacterAndTheGuardedRoutine) {
    const Change refusals[] = {
        {"slot disabled", [](F& f) { f.slot_enabled[0] = 0; }},
        {"master switch off", [](F& f) { f.master_switch = 0; }},
        {"modern actions off", [](F& f) { f.input.frames[0].action_flags = 0; }},
        {"look source without look", [](F& f) { f.input.frames[0].look_source = 1; }},
        {"pad not connected", [](F& f) { f.input.pads[0].connected = 0; }},
        {"no playable character", [](F& f) { f.put_u8(F::control + f.layout.character_flags, 3); }},
        {"movement 5", [](F& f) { f.movement(5); }},
        {"paused", [](F& f) { f.put_global_u8("globals.pauseActive", 1); }},
        {"static camera", [](F& f) { f.put_global_u32("globals.cutsceneCameraActive", 1); }},
        {"entry word changed", [](F& f) { f.put_u32(F::control_player, 0); }},
        {"second entry word changed", [](F& f) { f.put_u32(F::control_player + 4, 0); }},
    };
    // Each case gets a fixture of its own, so exactly one condition is broken at a time. The
    // change comes after the setup and just before the call.
    for (const Change& c : refusals) {
        F f;
        // Leftover values that a reset must remove; with an empty record the checks below could
        // not tell a reset from a call that did nothing.
        f.cameras[0].acquired = 1;
        f.cameras[0].yaw = 77;
        f.put_field_u16("layout.playerControl.heading", 0x0100);
        c.change(f);
        const ShoulderView view = begin_shoulder_view(f.shoulder_session(), F::control_player, f.player_update());
        EXPECT_EQ(view.actor, 0u) << c.name;
        EXPECT_EQ(f.cameras[0].acquired, 0) << c.name;
        EXPECT_EQ(f.cameras[0].yaw, 0) << c.name;
        EXPECT_EQ(f.cameras[0].boom_length, -1.0f) << c.name << ": the boom restarts";
        EXPECT_EQ(f.shoulder_actor, 0u) << c.name;
        EXPECT_EQ(f.field("layout.playerControl.heading"), 0x0100) << c.name;
    }
    F f;
    // No condition is broken here; only the routine address differs from the guarded one.
    EXPECT_EQ(begin_shoulder_view(f.shoulder_session(), F::update_camera, f.player_update()).actor, 0u)
        << "another routine";
    EXPECT_EQ(f.shoulder_actor, 0u);
}

// The first update acquires the player at its heading and the port camera's pitch (clamped), the
// stick look turns the record, the player faces the new yaw and its movement vector is turned
// into it; the end traces the call and clears the shoulder actor.
TEST(ShoulderView, AcquiresTurnsByTheStickAndTurnsThePlayer) {
    F f;
    f.put_field_u16("layout.playerControl.heading", 0x0400);
    // The camera's pitch is the halfword at +2. The value 12,000 lies above the limit of 10,922,
    // which is a sixth of a turn, or about 60 degrees.
    f.put_u16(f.port_camera(0) + 2, 12'000);
    // Side 1 and forward 0 make a unit vector, so the turned vector shows the cosine and sine of
    // the turn directly.
    f.put_u32(F::control + f.offset("layout.playerControl.sideVelocity"), std::bit_cast<std::uint32_t>(1.0f));
    f.put_u32(F::control + f.offset("layout.playerControl.forwardVelocity"), 0);
    // This test passes 2 as a1 and gets 800 * 2 / 8 = 200 units. The wrap test leaves a1 at 1 and
    // gets 256 / 8 = 32.
    f.input.frames[0].look_x = 800;    // scale 2: 200 units
    f.input.frames[0].look_y = -8;     // 2 units: pitch already at the limit
    test_support::TempFolder folder;
    diagnostics::GameplayTrace trace([] { return std::int64_t{0}; });
    ASSERT_TRUE(trace.open(folder / "trace.tsv", 1 << 16, true));
    ModernControlSession s = f.shoulder_session();
    s.trace = &trace;

    const ShoulderView view = begin_shoulder_view(s, F::control_player, f.player_update(2));
    EXPECT_EQ(view.actor, F::actor);
    EXPECT_EQ(view.control, F::control);
    EXPECT_EQ(view.a1, 2u);
    EXPECT_EQ(f.shoulder_actor, F::actor);
    const ModernCameraRecord& r = f.cameras[0];
    EXPECT_EQ(r.acquired, 1);
    EXPECT_EQ(r.pitch, 10'922) << "the camera's pitch, clamped";
    EXPECT_EQ(r.yaw, 0x0400 - 200);
    EXPECT_EQ(r.base_heading, 0x0400 - 200);
    EXPECT_EQ(r.shoulder_transition, 0);
    EXPECT_EQ(f.actor_yaw(), 0x0400 - 200);
    EXPECT_EQ(f.field("layout.playerControl.heading"), 0x0400 - 200);
    // The 200 units in radians, about 0.0192. The yaw went down by 200, which gives the y
    // component its minus sign.
    const double turn = 200 * 6.283185307179586 / 65536.0;
    EXPECT_NEAR(r.movement_x, std::cos(turn), 1e-6);
    EXPECT_NEAR(r.movement_y, -std::sin(turn), 1e-6);

    end_shoulder_view(s, view);
    EXPECT_EQ(f.shoulder_actor, 0u);
    trace.close();
    const std::string text = test_support::read_file(folder / "trace.tsv");
    // The trace prints angles in hex: the heading before the turn is 400, the clamped pitch 10,922
    // is 2aaa, and the new yaw 1,024 - 200 = 824 is 338 in the line below.
    EXPECT_NE(text.find("\tpc-shoulder-acquire\t9\t80200000\t80201000\t400\t2aaa\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tpc-shoulder\t9\t80200000\t0\t338\t2aaa\t338\t338\t"), std::string::npos) << text;
}

// The mouse delta is taken once per poll, however often the player update runs in it.
TEST(ShoulderView, TheMouseDeltaIsUsedOncePerPoll) {
    F f;
    f.input.frames[0].look_source = look_source::mouse_keyboard;
    f.input.frames[0].look_x = 30;
    f.input.frames[0].look_y = 0;
    for (int call = 0; call < 2; ++call) {
        // The session is rebuilt on both passes, so only the flag in the fixture can stop the
        // second pass from using the 30 units again.
        const ModernControlSession s = f.shoulder_session();
        end_shoulder_view(s, begin_shoulder_view(s, F::control_player, f.player_update()));
    }
    EXPECT_EQ(f.cameras[0].yaw, -30);
    EXPECT_EQ(f.consumed[0], 1);
    f.consumed = {};   // the next poll
    const ModernControlSession s = f.shoulder_session();
    end_shoulder_view(s, begin_shoulder_view(s, F::control_player, f.player_update()));
    EXPECT_EQ(f.cameras[0].yaw, -60);
}

// The yaw wraps at the half turn; movement 3 keeps the facing on the control heading.
TEST(ShoulderView, TheYawWrapsAndTheAimKeepsTheControlHeading) {
    F f;
    f.put_field_u16("layout.playerControl.heading", 0x8010);   // -32,752
    f.input.frames[0].look_x = 0x100;                          // 32 units at scale 1
    const ModernControlSession s = f.shoulder_session();
    begin_shoulder_view(s, F::control_player, f.player_update());
    // The sum is -32,784, below the signed 16-bit range; adding a full turn of 65,536 gives
    // 32,752.
    EXPECT_EQ(f.cameras[0].yaw, 32'752) << "-32,752 - 32 wrapped";

    f.movement(3);
    // This heading is far from the yaw in the record, so the checks below can tell which of the
    // two the player was turned to.
    f.put_field_u16("layout.playerControl.heading", 0x0123);
    begin_shoulder_view(s, F::control_player, f.player_update());
    EXPECT_EQ(f.actor_yaw(), 0x0123);
    EXPECT_EQ(f.field("layout.playerControl.heading"), 0x0123) << "the yaw does not overwrite it";
}

// R in the aim: the aim hold is kept and the pitch comes from the manual pitch, with no look.
TEST(ShoulderView, HoldingRInTheAimTakesThePitchFromTheManualAim) {
    F f;
    f.movement(3);
    f.hold_r(true);
    // The manual pitch has the opposite sign to the record's pitch: -700, stored as 0xFD44, must
    // come out as 700.
    f.put_field_u16("layout.playerControl.manualPitch", static_cast<std::uint16_t>(-700));
    // At a1 = 1 this stick value would turn the view by 100 units, so a yaw of 0 shows that the
    // look was left out.
    f.input.frames[0].look_x = 800;
    begin_shoulder_view(f.shoulder_session(), F::control_player, f.player_update());
    const ModernCameraRecord& r = f.cameras[0];
    EXPECT_EQ(r.aim_hold, 1);
    EXPECT_EQ(r.shoulder_transition, 1);
    EXPECT_EQ(r.pitch, 700);
    EXPECT_EQ(r.yaw, 0) << "no look in a transition";
}

TEST(StickLook, ScalesCarriesFractionsAndResetsForANewOwnerOrABadScale) {
    StickLookAccumulator a;
    // c = 1 * 256 / 2048 = 0.125: 12 * 0.125 = 1.5 twice is 3.
    EXPECT_EQ(accumulate_stick_look(a, {12, 12}, 1.0f, 7).x, 1);
    // The first call returned 1 of 1.5 and kept 0.5 on both axes. On x, 0.5 + 1.5 gives 2; on y,
    // the zero delta discards the 0.5.
    const LookDelta second = accumulate_stick_look(a, {12, 0}, 1.0f, 7);
    EXPECT_EQ(second.x, 2) << "the half carried";
    EXPECT_EQ(a.y, 0.0) << "a zero delta drops its fraction";
    EXPECT_EQ(accumulate_stick_look(a, {12, 0}, 1.0f, 8).x, 1) << "a new owner starts from zero";
    // Without the limits this would be 100,000 * 9 / 8 = 112,500.
    EXPECT_EQ(accumulate_stick_look(a, {100'000, 0}, 9.0f, 8).x, 11'520) << "delta and scale limited";
    // A NaN scale yields no movement and also releases the accumulator: its owner goes from 8 back
    // to 0.
    const LookDelta none = accumulate_stick_look(a, {12, 12}, std::numeric_limits<float>::quiet_NaN(), 8);
    EXPECT_EQ(none.x, 0);
    EXPECT_EQ(a.owner, 0u);
}

TEST(CameraSmoothing, ReturnsFromTheCapturedPointAndEndsBelowAHundredth) {
    ModernCameraRecord r;
    EXPECT_FALSE(capture_camera_smoothing(r, {0, 0, 0})) << "not armed";
    r.smoothing_armed = 1;
    EXPECT_FALSE(capture_camera_smoothing(r, {std::numeric_limits<float>::quiet_NaN(), 0, 0}));
    EXPECT_EQ(r.smoothing_active, 0) << "a NaN start never becomes active";
    // While no smoothing is active, the target passes through unchanged.
    EXPECT_EQ(smooth_camera_position(r, {5, 5, 5}, 0.1f), (CameraPoint{5, 5, 5}));

    r.smoothing_armed = 1;
    ASSERT_TRUE(capture_camera_smoothing(r, {10, 0, 0}));
    const CameraPoint first = smooth_camera_position(r, {0, 0, 0}, 0.0f);
    EXPECT_FLOAT_EQ(first[0], 10.0f) << "no time: the whole offset";
    const CameraPoint later = smooth_camera_position(r, {0, 0, 0}, 1.0f);
    // The remaining share after t seconds is exp(-t / T) * (1 + t / T) with T = 0.12, which starts
    // out flat. At t = 0.25 it is about 0.384, so 3.84 of the 10 units are left.
    const float e = std::exp(-0.25f / 0.12f) * (0.25f + 0.12f) / 0.12f;
    EXPECT_FLOAT_EQ(later[0], 10.0f * e) << "a second counts as 0.25 s";
    EXPECT_FLOAT_EQ(smooth_camera_position(r, {0, 0, 0}, -1.0f)[0], 10.0f * e) << "a negative step counts 0";
    // On this curve about 0.022 units remain at 1.0 s and 0.003 at 1.25 s, so the offset drops
    // below a hundredth on the fourth step. The bound of 40 only keeps a failing test from looping
    // forever.
    for (int i = 0; i < 40 && r.smoothing_active != 0; ++i) smooth_camera_position(r, {0, 0, 0}, 0.25f);
    EXPECT_EQ(r.smoothing_active, 0);
    EXPECT_EQ(smooth_camera_position(r, {1, 2, 3}, 0.1f), (CameraPoint{1, 2, 3}));

    r.smoothing_armed = 1;
    ASSERT_TRUE(capture_camera_smoothing(r, {10, 0, 0}));
    smooth_camera_position(r, {std::numeric_limits<float>::infinity(), 0, 0}, 0.1f);
    EXPECT_EQ(r.smoothing_active, 0) << "a non-finite target clears the block";
    EXPECT_EQ(r.smoothing_offset, (CameraPoint{}));
}

}  // namespace
}  // namespace zvk::game
