// The aim ray of the modern camera over the test cartridge's own program and data: its resident
// section in RAM, the camera hooks in a dispatch session's chain at the cartridge's routines, the
// segment query entered as `dispatch` enters it with the ray's two points in the frame below the
// aiming camera-movement update's stack pointer; and the gate that arms that update's record.
#include "game/native/modern_camera.h"

#include <gtest/gtest.h>

#include <bit>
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

    ModernControlSession modern_session() {
        ModernControlSession s = base_session(master, 40);
        s.combat_transparency = {camera_option, 0, 0, 0};
        s.shoulder_actor = &shoulder_actor;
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

}  // namespace
}  // namespace zvk::game
