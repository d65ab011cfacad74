// The game's sine (the test cartridge's game.Sinf at 0x80049C34, in the game's shape) called
// through get_function and `dispatch` in the budget state: served by the native maths leaf behind
// the budget gate, beside the same call running the translated routine. Target: the native leaf at
// most half the translated routine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>

#include "game/native/native.h"
#include "guest_programs/test_cartridge_program.h"
#include "runtime/console/console.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "tools/test_support/test_support.h"
#include "tools/translator/support/guest_program.h"

namespace zvk::guest_os {
namespace {

namespace program = guest_programs::test_cartridge_program;

/// The cartridge program in a real guest window with its tables built, the dispatcher registered
/// over a timing record in the budget state, and the session's call steps with the maths leaves.
struct Cartridge {
    explicit Cartridge(bool leaves) : hooks(console::linked_render_hook_addresses()), math(hooks) {
        const execution::TranslatedImage& image = execution::linked_translated_image();
        if (!console::build_guest_address_space(space, {image.sections, image.section_count})) std::abort();
        prepare_function_lookup();
        set_section_address(0, 0, 0);
        rig.emplace(space.base(), true);
        ctx.status = execution::status_fr_bit | execution::status_cu1_bit;
        execution::apply_float_register_mode(ctx);
        ctx.gpr[29] = execution::sign_extend_32(0x8030'0000u);
        program::fn_maths_init(space.base(), &ctx);
        execution::CpuTimingState& s = rig->s;
        s.budget_mode = 1;
        s.budget_armed = 1;
        s.inline_blocks = 1;
        s.expected_status = ctx.status;
        session.timing = &rig->s;
        session.translated_os = true;
        session.bindings.assign(linked_sdk_bindings());
        session.replacements.native_spans = true;
        add_call_steps(session.steps);
        session.call_steps.math = &math;
        session.call_steps.native_math_leaves = leaves;
        if (!register_dispatch(session)) std::abort();
    }
    ~Cartridge() {
        unregister_dispatch(session);
        rig.reset();   // before the window the record points into goes
        space.teardown();
    }

    console::GuestAddressSpace space;
    const console::RenderHookAddresses& hooks;
    game::NativeMathLeaves math;
    DispatchSession session;
    zadezo_context ctx{};
    std::optional<test_support::TimingRig> rig;
};

void run(benchmark::State& state, bool leaves) {
    Cartridge c(leaves);
    std::uint32_t angle = 0;
    for (auto _ : state) {
        c.rig->s.budget = 1'000'000;   // the budget the timing model arms at its slow path
        c.ctx.gpr[4] = (angle += 0x111) & 0xFFFF;
        get_function(static_cast<std::int32_t>(c.hooks.game_sinf))(c.space.base(), &c.ctx);
        benchmark::DoNotOptimize(c.ctx.fpr[0]);
    }
    state.counters["native"] = static_cast<double>(c.session.call_steps.native_sin_cos_calls) /
                               static_cast<double>(state.iterations());
}

void native_sin_cos_through_dispatch(benchmark::State& state) { run(state, true); }   // target: at most half the next
void translated_sinf_through_dispatch(benchmark::State& state) { run(state, false); }

BENCHMARK(native_sin_cos_through_dispatch);
BENCHMARK(translated_sinf_through_dispatch);

}  // namespace
}  // namespace zvk::guest_os
