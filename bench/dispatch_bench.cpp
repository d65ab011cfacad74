// One guest call through get_function and `dispatch` to a translated leaf, beside a plain call of
// the same translated leaf. Both run the leaf's timing calls against the cycle model.
#include <benchmark/benchmark.h>

#include "bench/dispatch_guest.h"

namespace zvk::boot {
namespace {

namespace program = zvk::guest_programs::guest_os_dispatch_program;
namespace sym = program::symbols;

struct Guest : bench::DispatchGuest {
    Guest() : DispatchGuest(true) {}
};

void plain_call_of_translated_leaf(benchmark::State& state) {
    Guest g;
    GuestFunction volatile leaf = lookup_guest_function(sym::leaf_add);
    for (auto _ : state) {
        leaf(g.ram.data(), &g.ctx);
        benchmark::DoNotOptimize(g.ctx.gpr[2]);
    }
}

void guest_call_through_dispatch(benchmark::State& state) {
    Guest g;
    for (auto _ : state) {
        get_function(static_cast<std::int32_t>(sym::leaf_add))(g.ram.data(), &g.ctx);
        benchmark::DoNotOptimize(g.ctx.gpr[2]);
    }
    state.counters["dispatches"] = static_cast<double>(g.session.dispatches);
}

// The same call with the per-call steps in the table, none of which matches the leaf: the goal
// is at most 5 ns more than the call without them.
void guest_call_through_dispatch_with_steps(benchmark::State& state) {
    Guest g;
    guest_os::add_call_steps(g.session.steps);
    for (auto _ : state) {
        get_function(static_cast<std::int32_t>(sym::leaf_add))(g.ram.data(), &g.ctx);
        benchmark::DoNotOptimize(g.ctx.gpr[2]);
    }
    state.counters["dispatches"] = static_cast<double>(g.session.dispatches);
}

BENCHMARK(plain_call_of_translated_leaf);
BENCHMARK(guest_call_through_dispatch);
BENCHMARK(guest_call_through_dispatch_with_steps);

}  // namespace
}  // namespace zvk::boot
