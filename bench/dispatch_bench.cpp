// One guest call through get_function and `dispatch` to a translated leaf, beside a plain call of
// the same translated leaf. Both run the leaf's timing calls against the cycle model.
#include <benchmark/benchmark.h>

#include <vector>

#include "guest_programs/guest_os_dispatch_program.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::boot {
namespace {

namespace program = zvk::guest_programs::guest_os_dispatch_program;
namespace sym = program::symbols;

struct Guest {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(execution::rdram_size + 16);
    execution::CacheLine icache[execution::icache_lines]{};
    execution::CacheLine dcache[execution::dcache_lines]{};
    execution::TimingStatistics statistics{};
    std::uint64_t epoch = 0;
    std::uint64_t count = 0;
    execution::CpuTimingState timing{};
    execution::ExecutionSession execution{};
    DispatchSession session;
    zadezo_context ctx{};

    Guest() {
        prepare_function_lookup();
        set_section_address(0, 0, 0);
        for (const translated::ProgramSection& s : program::program_sections())
            if (s.index == 0) translated::load_program_section(ram.data(), s, s.vram);
        execution::init_timing_memory_map(timing);
        timing.rdram = ram.data();
        timing.icache_tags = icache;
        timing.dcache_tags = dcache;
        timing.statistics = &statistics;
        timing.epoch_source = &epoch;
        timing.count_mirror = &count;
        timing.cycle_model = 1;
        timing.unbounded = 1;
        timing.deadline = ~0ull;
        execution::attach_execution_session(timing, execution);
        session_timing_pointer = &timing;
        session.timing = &timing;
        session.translated_os = true;
        session.bindings.assign(linked_sdk_bindings());
        register_dispatch(session);
    }
    ~Guest() {
        unregister_dispatch(session);
        session_timing_pointer = nullptr;
    }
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

BENCHMARK(plain_call_of_translated_leaf);
BENCHMARK(guest_call_through_dispatch);

}  // namespace
}  // namespace zvk::boot
