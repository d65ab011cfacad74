// The maths leaves and the camera sites' precise sine at their dispatch points: the cartridge's
// translated program in a real guest window, `dispatch` registered with the session's call steps
// and translated-call path, the natives attached as a session attaches them, and the cartridge's
// camera routine entered through `dispatch` in the budget state, with the native leaves on and off.
#include "game/native/native.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "game/bindings/bindings.h"
#include "game/native/testing/cartridge_window.h"
#include "guest_programs/test_cartridge_program.h"
#include "runtime/console/console.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "runtime/guest_os/translated_call_path.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

namespace sym = guest_programs::test_cartridge_program::symbols;

constexpr std::uint32_t stack_top = 0x8038'0000, camera_value = 0x800F'A638;

struct DispatchRig : testing::CartridgeWindow {
    std::atomic<std::uint8_t> fixes{1};
    NativeRoutines natives{session, console::linked_render_hook_addresses(), &fixes};
    zadezo_context ctx{};

    explicit DispatchRig(bool leaves) {
        ctx.status = execution::status_fr_bit | execution::status_cu1_bit;
        execution::apply_float_register_mode(ctx);
        session.replacements.native_spans = true;
        session.call_steps.native_math_leaves = leaves;
        natives.attach();
        natives.attach(path);
        session.translated_calls = &path;
        EXPECT_TRUE(guest_os::register_dispatch(session));
        call(sym::maths_init, 0);   // the tables, outside the budget state
        session.replacements.bug_fixes_enabled = true;   // as the main update latches the launcher's switch
        arm_budget(100'000, ctx.status);
    }
    ~DispatchRig() { guest_os::unregister_dispatch(session); }
    GameMemoryContext memory() { return GameMemoryContext({space.base(), execution::rdram_size}, true); }
    void call(std::uint32_t function, std::uint32_t a2) {
        ctx.gpr[6] = execution::sign_extend_32(a2);
        ctx.gpr[16] = execution::sign_extend_32(sym::maths_results);
        ctx.gpr[29] = execution::sign_extend_32(stack_top);
        ctx.gpr[31] = execution::sign_extend_32(0x8000'0400u);
        ASSERT_EQ(guest_os::dispatch(&session, static_cast<std::int32_t>(function), space.base(), &ctx), 1);
    }
    float result(std::uint32_t k) {
        const std::uint32_t w = memory().read_u32(sym::maths_results + 4 * k);
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
};

TEST(MathsDispatch, TheCameraSitesGetThePreciseSineWithTheLeavesOnAndOff) {
    const std::uint32_t angles[3] = {0x1234, 0x5678, 0x9ABC};   // the first camera record's
    for (const bool leaves : {true, false}) {
        SCOPED_TRACE(leaves ? "native leaves" : "translated routines");
        auto rig = std::make_unique<DispatchRig>(leaves);
        const console::RenderHookAddresses& hooks = rig->natives.hooks();

        rig->call(sym::camera_trig_first, camera_value);
        for (std::uint32_t k = 0; k < 6; ++k) {
            const std::uint32_t angle = angles[k / 2] + ((k & 1) ? 0x4000u : 0u);
            const std::optional<float> precise = interpolated_sine(hooks, rig->space.base(), execution::rdram_size, angle);
            ASSERT_TRUE(precise);
            EXPECT_EQ(rig->result(k), *precise) << "site " << k;
        }
        EXPECT_EQ(rig->natives.camera_trig().steps(), 6u);
        EXPECT_EQ(rig->session.call_steps.native_sin_cos_calls, leaves ? 6u : 0u);

        // Another a2: the game's own table value, the step not run.
        rig->call(sym::camera_trig_first, camera_value + 4);
        EXPECT_EQ(rig->natives.camera_trig().steps(), 6u);
        EXPECT_EQ(rig->session.call_steps.native_sin_cos_calls, leaves ? 12u : 0u);
        for (std::uint32_t k = 0; k < 6; ++k) {
            zadezo_context sine = rig->ctx;
            sine.gpr[4] = (angles[k / 2] + ((k & 1) ? 0x4000u : 0u)) & 0xFFFF;
            rig->timing.s.budget = 100'000;
            ASSERT_EQ(guest_os::dispatch(&rig->session, static_cast<std::int32_t>(hooks.game_sinf), rig->space.base(), &sine), 1);
            std::uint32_t table;
            std::memcpy(&table, &sine.fpr[0], 4);
            std::uint32_t kept;
            const float value = rig->result(k);
            std::memcpy(&kept, &value, 4);
            EXPECT_EQ(kept, table) << "site " << k;
        }

        // The bug fixes off: the table value at the camera sites too.
        rig->session.replacements.bug_fixes_enabled = false;
        rig->call(sym::camera_trig_first, camera_value);
        EXPECT_EQ(rig->natives.camera_trig().steps(), 6u);
    }
}

TEST(MathsDispatch, ABudgetBelowTheLargestChargeRunsTheTranslatedRoutine) {
    DispatchRig rig(true);
    const console::RenderHookAddresses& hooks = rig.natives.hooks();
    for (const std::uint32_t budget : {20u, 21u}) {
        rig.timing.s.budget = budget;
        rig.ctx.gpr[4] = 0x1234;
        rig.ctx.gpr[31] = execution::sign_extend_32(0x8000'0400u);
        ASSERT_EQ(guest_os::dispatch(&rig.session, static_cast<std::int32_t>(hooks.game_sinf), rig.space.base(), &rig.ctx), 1);
    }
    EXPECT_EQ(rig.session.call_steps.native_sin_cos_calls, 1u) << "20 left runs the translation, 21 the leaf";
}

}  // namespace
}  // namespace zvk::game
