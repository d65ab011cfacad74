// The modern camera's hooks over the test cartridge's own program and data: its resident section
// in RAM, the camera hooks in a dispatch session's chain at the cartridge's routines. The aim ray
// with the segment query entered as `dispatch` enters it, the ray's two points in the frame below
// the aiming camera-movement update's stack pointer, and the gate that arms that update's record;
// the scenery step entered from an armed camera update's frame, its side probes and its boom's
// sandboxed probes; the camera update wrap, its calls reaching the chain through `dispatch`.
#include "game/native/modern_camera.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "game/bindings/bindings.h"
#include "game/native/testing/modern_rig.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

using guest_os::DispatchCall;
using guest_os::HookOutcome;

using testing::cartridge_symbol;
using testing::float_bits;

std::uint64_t hex(const std::string& field) { return std::stoull(field, nullptr, 16); }

constexpr std::uint32_t update_stack = 0x8030'0000;   // the camera-movement update's stack pointer
constexpr std::uint32_t sniper = 7;

struct Rig : testing::ModernRig {
    std::uint32_t shoulder_actor = 0;
    std::uint8_t master = 1, camera_option = 0;
    AimCameraCallRecord record;
    ModernCameraWork work;

    Rig() {
        work.routines = &routines;
        work.session = [](void* d) { return static_cast<Rig*>(d)->modern_session(); };
        work.permits_modern_input = [](void*) { return true; };
        work.aim_call = &record;
        work.data = this;
        attach_modern_camera(session.hooks, work);
        testing::place_linked_sections({0x8000'0400u});

        // Port 0's player aiming from the ground (movement 10) in the shoulder view, its weapon 0.
        list_the_player();
        movement(10);
        weapon(0);
        ModernCameraRecord& r = cameras[0];
        r.acquired = 1;
        r.actor = actor;
        r.control = control;
        r.shoulder_transition = 1;
        shoulder_actor = actor;
        record = {actor, update_stack};
        input.pads[0].connected = 1;
    }

    std::array<std::uint8_t, 4> mouse_consumed{};

    ModernControlSession modern_session() {
        ModernControlSession s = base_session(master, 40);
        s.combat_transparency = {camera_option, 0, 0, 0};
        s.shoulder_actor = &shoulder_actor;
        s.mouse_delta_consumed = &mouse_consumed;
        return s;
    }
    void movement(std::uint8_t v) { memory().write_u8(control + memory().member_offset("layout.playerControl.movement"), v); }
    /// The selected weapon of each of the save game's three characters.
    void weapon(std::uint8_t v) {
        const std::uint32_t save = cartridge_symbol("save_game");
        const std::uint16_t selected = memory().member_offset("layout.saveCharacter.selectedWeapon");
        for (std::uint32_t c = 0; c < 3; ++c) memory().write_u8(save + 348 + 118 * c + selected, v);
    }
    void place(std::uint32_t at, const CameraPoint& p) {
        for (std::uint32_t i = 0; i < 3; ++i) testing::write_word(memory(), at + 4 * i, float_bits(p[i]));
    }
    CameraPoint point(std::uint32_t at) {
        CameraPoint p{};
        for (std::uint32_t i = 0; i < 3; ++i) p[i] = std::bit_cast<float>(memory().read_u32(at + 4 * i));
        return p;
    }
    /// The segment query for a0 with the ray's origin at a1 and its end at a2, from `sp`.
    HookOutcome query(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t sp) {
        ctx = {};
        ctx.gpr[4] = execution::sign_extend_32(a0);
        ctx.gpr[5] = execution::sign_extend_32(a1);
        ctx.gpr[6] = execution::sign_extend_32(a2);
        ctx.gpr[29] = execution::sign_extend_32(sp);
        DispatchCall call{session, routines.track_nearest_intersection, ram.data(), &ctx};
        return session.hooks.run_after_checks(call);
    }
    std::vector<std::vector<std::string>> records(const char* event) {
        trace.close();
        return test_support::trace_records(test_support::read_file(folder.path() / "trace.tsv"), event);
    }

    /// The corridor's walls standing (D-left held), so that the cartridge's scenery routine and
    /// segment query meet them.
    void walls(bool standing) { memory().write_u16(cartridge_symbol("cartridge_pad"), standing ? 0x0200 : 0); }
    /// The scenery step as an armed camera update's call meets it: the player at the origin, the
    /// focus at the frame's +152, the camera at its +140.
    HookOutcome scenery_step(const CameraPoint& focus, const CameraPoint& camera) {
        work.state.actor = actor;
        work.state.control = control;
        work.state.frame = step_frame;
        work.state.frame_time = 1.0f;
        place(actor + 12, {0.0f, 0.0f, 0.0f});
        place(step_frame + 152, focus);
        place(step_frame + 140, camera);
        ctx = {};
        ctx.gpr[4] = execution::sign_extend_32(step_frame + 152);
        ctx.gpr[5] = execution::sign_extend_32(step_frame + 140);
        ctx.gpr[29] = execution::sign_extend_32(step_frame);
        DispatchCall call{session, routines.camera_scenery_collision, ram.data(), &ctx};
        return session.hooks.run_after_checks(call);
    }
    std::uint32_t scenery_runs() { return read(cartridge_symbol("camera_scenery_runs")); }
    std::uint32_t wall_pushes() { return read(cartridge_symbol("camera_wall_pushes")); }

    static constexpr std::uint32_t step_frame = 0x8030'0000 - 240;
};

// The ray from 40 units above the player runs 100 units along x; its frame sits `depth` bytes
// below the update's stack pointer, the origin at `origin` and the end at `end` bytes above it.
struct RayCase {
    const char* what;
    std::uint32_t depth, origin, end;
    std::uint8_t weapon, option;
    float reach;   // 0: the hook leaves the ray and records nothing
};

TEST(ModernAimRay, TheAimingUpdatesRayReaches180UnitsUnlessTheScopeOrTheCameraOptionKeepsIt) {
    const RayCase cases[] = {
        {"a ray in the update's callee frame", 96, 32, 48, 0, 0, 180.0f},
        {"512 bytes below the update", 512, 32, 48, 0, 0, 180.0f},
        {"the end 12 bytes below the update's stack pointer", 96, 32, 84, 0, 0, 180.0f},
        {"the sniper scope keeps the game's reach", 96, 32, 48, sniper, 0, 100.0f},
        {"the camera option keeps the game's reach", 96, 32, 48, 0, 1, 100.0f},
        {"513 bytes below the update", 513, 32, 48, 0, 0, 0.0f},
        {"the origin in the callee's argument words", 96, 28, 48, 0, 0, 0.0f},
        {"the end reaching the update's frame", 96, 32, 88, 0, 0, 0.0f},
        {"one point for both", 96, 48, 48, 0, 0, 0.0f},
    };
    for (const RayCase& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.weapon(c.weapon);
        rig.camera_option = c.option;
        const std::uint32_t sp = update_stack - c.depth;
        rig.place(sp + c.origin, {10.0f, 40.0f, -40.0f});
        if (c.end != c.origin) rig.place(sp + c.end, {110.0f, 40.0f, -40.0f});
        EXPECT_EQ(rig.query(rig.actor, sp + c.origin, sp + c.end, sp), HookOutcome::go_on) << "the game's query runs";
        const auto requests = rig.records("pc-combat-camera-request");
        if (c.reach == 0.0f) {
            EXPECT_TRUE(requests.empty());
            if (c.end != c.origin) {
                EXPECT_EQ(rig.point(sp + c.end)[0], 110.0f) << "the ray is the game's";
            }
            continue;
        }
        EXPECT_FLOAT_EQ(rig.point(sp + c.end)[0], 10.0f + c.reach);
        EXPECT_EQ(rig.point(sp + c.end)[1], 40.0f) << "along the ray";
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(hex(requests[0][0]), 40u) << "the poll";
        EXPECT_EQ(hex(requests[0][1]), rig.actor);
        EXPECT_EQ(hex(requests[0][2]), float_bits(100.0f)) << "the game's length";
        EXPECT_FLOAT_EQ(std::bit_cast<float>(static_cast<std::uint32_t>(hex(requests[0][3]))), c.reach);
    }
}

// Only the query of the aiming update's own actor, while that player still aims in the shoulder
// view, and with the ray's points in RAM; a hostile stack pointer changes nothing.
TEST(ModernAimRay, OtherQueriesAndHostileFramesRunTheGamesQueryUnchanged) {
    struct Case {
        const char* what;
        void (*setup)(Rig&);
        std::uint32_t a0_offset = 0;
    };
    const Case cases[] = {
        {"no aiming update", [](Rig& r) { r.record = {}; }},
        {"another actor's query", [](Rig&) {}, 4},
        {"the shoulder transition undone", [](Rig& r) { r.cameras[0].shoulder_transition = 0; }},
        {"the manual aim not ready", [](Rig& r) { r.shoulder_actor = 0; }},
        {"the aim camera's frame at the end of RAM", [](Rig& r) { r.record.aim_camera_call_stack = 0x8040'0040u; }},
        {"the aim camera's frame at the top of the address space",
         [](Rig& r) { r.record.aim_camera_call_stack = 0xFFFF'FFF0u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        c.setup(rig);
        const std::uint32_t top = rig.record.aim_camera_call_stack != 0 ? rig.record.aim_camera_call_stack : update_stack;
        const std::uint32_t sp = top - 96;
        if (rig.memory().contains(sp, 96)) {
            rig.place(sp + 32, {10.0f, 40.0f, -40.0f});
            rig.place(sp + 48, {110.0f, 40.0f, -40.0f});
        }
        EXPECT_EQ(rig.query(rig.actor + c.a0_offset, sp + 32, sp + 48, sp), HookOutcome::go_on);
        EXPECT_TRUE(rig.records("pc-combat-camera-request").empty());
        if (rig.memory().contains(sp, 96)) {
            EXPECT_EQ(rig.point(sp + 48)[0], 110.0f);
        }
    }
}

// The height push is dropped only at the camera update's own call of game.objMoveXYZ, for its
// camera actor, while the player aims; a move from anywhere else is the game's.
TEST(ModernCameraHeightPush, OnlyTheCameraHeightCallWhileAimingIsDropped) {
    struct Case {
        const char* what;
        bool from_height_site, camera_actor, aiming, dropped;
    };
    for (const Case c : {Case{"the height call while aiming", true, true, true, true},
                         Case{"another call site", false, true, true, false},
                         Case{"another actor", true, false, true, false},
                         Case{"not aiming", true, true, false, false}}) {
        SCOPED_TRACE(c.what);
        Rig rig;
        if (!c.aiming) rig.shoulder_actor = 0;
        rig.work.state.actor = rig.actor;
        rig.work.state.control = rig.control;
        const std::uint32_t ra = c.from_height_site ? cartridge_symbol("camera_height_return") : cartridge_symbol("camera_height_call");
        rig.ctx = {};
        rig.ctx.gpr[4] = execution::sign_extend_32(c.camera_actor ? rig.actor : rig.actor + 4);
        rig.ctx.gpr[5] = execution::sign_extend_32(0x11);
        rig.ctx.gpr[31] = execution::sign_extend_32(ra);
        DispatchCall call{rig.session, rig.routines.obj_move_xyz, rig.ram.data(), &rig.ctx};
        EXPECT_EQ(rig.session.hooks.run_after_checks(call),
                  c.dropped ? HookOutcome::call_performed : HookOutcome::go_on);
        const auto pushes = rig.records("pc-camera-push-suppressed");
        ASSERT_EQ(pushes.size(), c.dropped ? 1u : 0u);
        if (c.dropped) {
            EXPECT_EQ(hex(pushes[0][2]), 0x11u) << "a1 of the move";
        }
    }
}

TEST(ModernAimRay, TheCameraMovementUpdateIsArmedOnlyForAGroundAimInTheShoulderView) {
    struct Case {
        const char* what;
        void (*setup)(Rig&);
        bool arms;
    };
    const Case cases[] = {
        {"aiming, movement 10", [](Rig&) {}, true},
        {"aiming at a crouch, movement 11", [](Rig& r) { r.movement(11); }, true},
        {"standing, movement 0", [](Rig& r) { r.movement(0); }, false},
        {"the air aim, movement 3", [](Rig& r) { r.movement(3); }, false},
        {"the camera option set", [](Rig& r) { r.camera_option = 1; }, false},
        {"modern controls off", [](Rig& r) { r.master = 0; }, false},
        {"no shoulder transition", [](Rig& r) { r.cameras[0].shoulder_transition = 0; }, false},
        {"not the shoulder view's player", [](Rig& r) { r.shoulder_actor = 0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        c.setup(rig);
        EXPECT_EQ(arms_aim_camera_call(rig.modern_session(), rig.actor, rig.control), c.arms);
    }
    Rig rig;
    EXPECT_FALSE(arms_aim_camera_call(rig.modern_session(), rig.actor, rig.control + 4)) << "not the actor's record";
    EXPECT_FALSE(arms_aim_camera_call(rig.modern_session(), rig.actor, 0x803F'FA40u)) << "1,488 bytes leave RAM";
    EXPECT_FALSE(arms_aim_camera_call(rig.modern_session(), 0x803F'FFC0u, rig.control)) << "the actor leaves RAM";
}


// ---- The scenery step --------------------------------------------------------------------------

// The chase camera's side probes: each pass asks the game's segment query from the player and two
// points beside it, and only a hit moves the camera and runs the game's routine once more; a
// focus behind the wall's face keeps every pass hitting, and the second pass is the last.
TEST(ModernSceneryStep, SideProbesRunAtMostTwoPassesAndOnlyAHitCallsTheGameAgain) {
    struct Case {
        const char* what;
        bool walls;
        CameraPoint focus, camera;
        std::size_t passes;
    };
    const Case cases[] = {
        {"no side hit: no second call", false, {0.0f, 48.0f, -95.0f}, {0.0f, 8.0f, -99.0f}, 0},
        {"a hit, then the camera in front of the face", true, {0.0f, 48.0f, 0.0f}, {0.0f, 8.0f, -99.0f}, 1},
        {"a hit at every pass", true, {0.0f, 48.0f, -95.0f}, {0.0f, 8.0f, -99.0f}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.shoulder_actor = 0;   // not aiming: the side probes
        rig.walls(c.walls);
        const std::uint32_t runs = rig.scenery_runs();
        EXPECT_EQ(rig.scenery_step(c.focus, c.camera), HookOutcome::call_performed);
        EXPECT_EQ(rig.scenery_runs() - runs, 1 + c.passes) << "the first run and one a pass";
        const auto bodies = rig.records("pc-camera-body");
        ASSERT_EQ(bodies.size(), c.passes);
        for (std::size_t pass = 0; pass < bodies.size(); ++pass) {
            EXPECT_EQ(hex(bodies[pass][1]), pass);
            EXPECT_EQ(std::bit_cast<float>(static_cast<std::uint32_t>(hex(bodies[pass][4]))), -90.0f) << "the face";
        }
        const auto work = rig.records("pc-camera-work");
        ASSERT_EQ(work.size(), 1u);
        EXPECT_LE(hex(work[0][6]), 6u) << "three queries a pass";
        const auto clearance = rig.records("pc-camera-clearance");
        ASSERT_EQ(clearance.size(), 1u);
        const CameraPoint final = rig.point(Rig::step_frame + 140);
        if (c.passes == 0) {
            EXPECT_EQ(final, c.camera) << "the game's point, which the routine left";
        } else {
            EXPECT_GT(final[2], c.camera[2]) << "pulled in";
            EXPECT_EQ(std::bit_cast<float>(static_cast<std::uint32_t>(hex(bodies.back()[7]))), final[2]);
        }
    }
}

// Runs the linked tree, trapping from the `trap_from`-th run on (counted from 1; 0: never).
int trap_from = 0, sandbox_calls = 0;
int trapping_sandbox(std::uint8_t* memory, std::uint64_t size, zadezo_context* ctx, std::uint32_t permit) {
    sandbox_calls += 1;
    if (trap_from != 0 && sandbox_calls >= trap_from) return 0;
    return execution::run_sandboxed_guest_math(memory, size, ctx, permit);
}

// The aim view's boom: its probes run the scenery routine's bounds-checked tree over a copy of RAM,
// so the game's RAM sees only the step's first run; a trap sends the step's remaining probes to
// the game's routine itself, with the same result. The boom, drawn in to 50 units, meets the wall
// 200 units out: one probe finds the clear length 84, one more checks where it eases out to.
TEST(ModernSceneryStep, TheBoomProbesInTheSandboxAndATrapRunsTheRestLive) {
    struct Case {
        const char* what;
        int trap_from;
    };
    const Case cases[] = {{"every probe sandboxed", 0}, {"a trap at the first probe", 1}, {"a trap at the second", 2}};
    std::optional<CameraPoint> sandboxed_point;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.work.sandboxed_run = &trapping_sandbox;
        trap_from = c.trap_from;
        sandbox_calls = 0;
        rig.walls(true);
        rig.cameras[0].boom_length = 50.0f;
        rig.cameras[0].boom_full_length = 200.0f;
        const std::uint32_t runs = rig.scenery_runs(), pushes = rig.wall_pushes();
        const CameraPoint focus{0.0f, 48.0f, 0.0f}, desired{0.0f, 48.0f, -200.0f};
        EXPECT_EQ(rig.scenery_step(focus, desired), HookOutcome::call_performed);
        const auto probes = rig.records("pc-camera-probes");
        ASSERT_EQ(probes.size(), 1u);
        const std::uint64_t n = hex(probes[0][1]), sandboxed = hex(probes[0][2]);
        ASSERT_EQ(n, 2u) << "the search and the eased length";
        const std::uint64_t expected_sandboxed = c.trap_from == 0 ? n : static_cast<std::uint64_t>(c.trap_from - 1);
        EXPECT_EQ(sandboxed, expected_sandboxed);
        EXPECT_EQ(sandbox_calls, static_cast<int>(c.trap_from == 0 ? n : expected_sandboxed + 1)) << "none after the trap";
        EXPECT_EQ(rig.scenery_runs() - runs, 1 + n - sandboxed) << "the first run and the live probes";
        if (c.trap_from == 0) {
            EXPECT_EQ(rig.wall_pushes() - pushes, 1u) << "only the first run's push";
        }
        const CameraPoint final = rig.point(Rig::step_frame + 140);
        EXPECT_NEAR(std::bit_cast<float>(static_cast<std::uint32_t>(hex(rig.records("pc-camera-boom")[0][1]))),
                    84.0f - std::exp(-1.0f / 60.0f / 0.18f) * 34.0f, 0.01f)
            << "eased out from 50 toward 84";
        if (!sandboxed_point) sandboxed_point = final;
        EXPECT_EQ(final, *sandboxed_point) << "live probes find what the sandbox found";
        EXPECT_EQ(static_cast<std::uint32_t>(rig.ctx.gpr[29]), Rig::step_frame) << "the first run's registers";
    }
}

// ---- The camera update wrap --------------------------------------------------------------------

// An update entered while another update's step inputs are armed (the game's update calling
// itself, or a second player's in its callees) runs as the game's, leaving the armed inputs.
TEST(ModernCameraUpdate, ASecondUpdateWhileArmedIsNotTaken) {
    Rig rig;
    rig.input.frames[0].look_source = look_source::mouse_keyboard;
    rig.work.state.actor = rig.actor;
    rig.work.state.control = rig.control;
    rig.work.state.frame = 0x8020'0000;
    rig.work.state.look = {300, -20};
    rig.ctx = {};
    rig.ctx.gpr[4] = execution::sign_extend_32(rig.actor);
    rig.ctx.gpr[5] = execution::sign_extend_32(rig.control);
    rig.ctx.gpr[6] = float_bits(1.0f);
    rig.ctx.gpr[29] = execution::sign_extend_32(0x8030'0000);
    DispatchCall call{rig.session, rig.routines.update_camera, rig.ram.data(), &rig.ctx};
    EXPECT_EQ(rig.session.hooks.run_after_checks(call), HookOutcome::go_on);
    EXPECT_EQ(rig.work.state.actor, rig.actor);
    EXPECT_EQ(rig.work.state.frame, 0x8020'0000u) << "the outer update's frame";
    EXPECT_EQ(rig.work.state.look.x, 300);
    EXPECT_TRUE(rig.records("pc-camera-context").empty());
}

// The mouse's look delta belongs to the poll: the first camera update of a poll turns the orbit
// by it, a second update in the same poll orbits without it, and the next poll's delta turns it
// again. The updates run through `dispatch`, which brings their calls to the chain.
TEST(ModernCameraUpdate, TheMouseDeltaTurnsTheOrbitOncePerPoll) {
    Rig rig;
    rig.shoulder_actor = 0;   // the chase camera
    rig.movement(0);
    ModernInputFrame& frame = rig.input.frames[0];
    frame.look_source = look_source::mouse_keyboard;
    frame.look_x = 300;
    frame.look_y = -20;
    ASSERT_TRUE(guest_os::register_dispatch(rig.session));
    const auto update = [&] {
        rig.ctx = {};
        rig.ctx.gpr[4] = execution::sign_extend_32(rig.actor);
        rig.ctx.gpr[5] = execution::sign_extend_32(rig.control);
        rig.ctx.gpr[6] = float_bits(1.0f);
        rig.ctx.gpr[29] = execution::sign_extend_32(0x8030'0000);
        EXPECT_EQ(guest_os::dispatch(&rig.session, static_cast<std::int32_t>(rig.routines.update_camera),
                                     rig.ram.data(), &rig.ctx),
                  1);
    };
    update();
    update();
    rig.mouse_consumed = {};   // the input layer's next poll
    update();
    EXPECT_TRUE(guest_os::unregister_dispatch(rig.session));
    const auto orbits = rig.records("pc-orbit");
    ASSERT_EQ(orbits.size(), 3u);
    const std::uint64_t looks[3][2] = {{300, 0xFFFF'FFEC}, {0, 0}, {300, 0xFFFF'FFEC}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(hex(orbits[i][6]), looks[i][0]) << i;
        EXPECT_EQ(hex(orbits[i][7]), looks[i][1]) << i;
    }
    EXPECT_EQ(hex(orbits[1][3]), hex(orbits[0][3])) << "no turn without the delta";
    EXPECT_EQ(hex(orbits[2][3]), (hex(orbits[1][3]) + 300) & 0xFFFF);
}

}  // namespace
}  // namespace zvk::game
