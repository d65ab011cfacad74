// The game's sine (the test cartridge's game.Sinf at 0x80049C34, in the game's shape) called
// through get_function and `dispatch` in the budget state: served by the native maths leaf behind
// the budget gate, beside the same call running the translated routine. Target: the native leaf at
// most half the translated routine.
#include <benchmark/benchmark.h>

#include "bench/cartridge_guest_window.h"
#include "game/native/native.h"
#include "guest_programs/test_cartridge_program.h"

namespace zvk::guest_os {
namespace {

namespace program = guest_programs::test_cartridge_program;

/// The cartridge program in a guest window with its tables built, the dispatcher registered over
/// a timing record in the budget state, and the session's call steps with the maths leaves.
struct Cartridge {
    explicit Cartridge(bool leaves) : hooks(console::linked_render_hook_addresses()), math(hooks) {
        ctx.status = execution::status_fr_bit | execution::status_cu1_bit;
        execution::apply_float_register_mode(ctx);
        ctx.gpr[29] = execution::sign_extend_32(0x8030'0000u);
        program::fn_maths_init(window.space.base(), &ctx);
        execution::CpuTimingState& s = window.rig->s;
        s.budget_mode = 1;
        s.budget_armed = 1;
        s.inline_blocks = 1;
        s.expected_status = ctx.status;
        DispatchSession& session = window.session;
        session.replacements.native_spans = true;
        add_call_steps(session.steps);
        session.call_steps.math = &math;
        session.call_steps.native_math_leaves = leaves;
        window.open();
    }

    bench::CartridgeGuestWindow window;
    const console::RenderHookAddresses& hooks;
    game::NativeMathLeaves math;
    zadezo_context ctx{};
};

void run(benchmark::State& state, bool leaves) {
    Cartridge c(leaves);
    std::uint32_t angle = 0;
    for (auto _ : state) {
        c.window.rig->s.budget = 1'000'000;   // the budget the timing model arms at its slow path
        c.ctx.gpr[4] = (angle += 0x111) & 0xFFFF;
        get_function(static_cast<std::int32_t>(c.hooks.game_sinf))(c.window.space.base(), &c.ctx);
        benchmark::DoNotOptimize(c.ctx.fpr[0]);
    }
    state.counters["native"] = static_cast<double>(c.window.session.call_steps.native_sin_cos_calls) /
                               static_cast<double>(state.iterations());
}

void native_sin_cos_through_dispatch(benchmark::State& state) { run(state, true); }   // target: at most half the next
void translated_sinf_through_dispatch(benchmark::State& state) { run(state, false); }

BENCHMARK(native_sin_cos_through_dispatch);
BENCHMARK(translated_sinf_through_dispatch);

}  // namespace
}  // namespace zvk::guest_os
