// One baton round trip (the owner hands the baton to a participant, the participant yields it
// back) for each transport, beside the least possible version of the same work: a plain call of
// the participant's step, and a bare pair of fiber switches. Goals: fibers 0.5 us, spinning
// threads 2 us, waiting threads 30 us per round trip.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/fiber.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::guest_os {
namespace {

std::uint64_t volatile g_steps = 0;
void (*volatile g_step)() = [] { g_steps = g_steps + 1; };

void plain_call(benchmark::State& state) {
    for (auto _ : state) {
        g_step();
    }
}

struct RawPair {
    platform::Fiber owner = nullptr;
    platform::Fiber participant = nullptr;
};

void raw_fiber_body(void* parameter) {
    auto* pair = static_cast<RawPair*>(parameter);
    for (;;) {
        g_step();
        platform::switch_to_fiber(pair->owner);
    }
}

void raw_fiber_switch_pair(benchmark::State& state) {
    RawPair pair;
    int error = 0;
    pair.owner = platform::convert_thread_to_fiber(nullptr, error);
    pair.participant = platform::create_fiber(0, &raw_fiber_body, &pair, error);
    if (pair.owner == nullptr || pair.participant == nullptr) {
        state.SkipWithError("fibers unavailable");
        return;
    }
    for (auto _ : state) {
        platform::switch_to_fiber(pair.participant);
    }
    platform::delete_fiber(pair.participant);
    platform::convert_fiber_to_thread();
}

enum Transport : std::int64_t { fibers = 0, spinning_threads = 1, waiting_threads = 2 };

void baton_round_trip(benchmark::State& state) {
    BatonExecutor executor;
    switch (state.range(0)) {
    case fibers: executor.configure_fiber_mode(true); break;
    case spinning_threads: executor.configure_spin_budget(max_spin_budget_us); break;
    default: break;
    }
    executor.spawn([](BatonExecutor& self, std::int32_t) {
        for (;;) {
            g_step();
            self.yield();
        }
    });
    for (auto _ : state) {
        benchmark::DoNotOptimize(executor.wait_participant(0));
    }
    executor.join_all();
}

BENCHMARK(plain_call);
BENCHMARK(raw_fiber_switch_pair);
BENCHMARK(baton_round_trip)->ArgName("fibers")->Arg(fibers);
BENCHMARK(baton_round_trip)->ArgName("spinning_threads")->Arg(spinning_threads)->UseRealTime();
BENCHMARK(baton_round_trip)->ArgName("waiting_threads")->Arg(waiting_threads)->UseRealTime();

}  // namespace
}  // namespace zvk::guest_os
