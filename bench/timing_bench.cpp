// The per-instruction accounting routes of the timing model, in ns per guest instruction, beside
// the least possible version of the same work: a counter update and a plain call.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/execution/execution.h"

namespace zvk::execution {
namespace {

const SectionRecord sections[] = {{0x1000, 0x8000'0400, 0x50, 0x100, 0, 0, 0}};
const std::uint32_t defaults[] = {0x8000'0400};
const SectionRelocationRange ranges[] = {{0, 0}};

}  // namespace

const TranslatedImage& linked_translated_image() noexcept {
    static const TranslatedImage image{1, sections, defaults, ranges, nullptr, nullptr, nullptr, 0, nullptr, 0};
    return image;
}

namespace {

/// A published timing record in cycle mode with no deadline, over its own RAM.
struct BenchState {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(rdram_size);
    std::uint64_t epoch = 0;
    std::uint64_t count = 0;
    CpuTimingState s{};
    ExecutionSession session{};
    zadezo_context ctx{};

    explicit BenchState(bool budget_mode) {
        s.epoch_source = &epoch;
        s.count_mirror = &count;
        init_timing_memory_map(s);
        s.rdram = ram.data();
        s.cycle_model = budget_mode ? 0 : 1;
        s.budget_mode = budget_mode ? 1 : 0;
        s.unbounded = 1;
        s.deadline = ~0ull;
        attach_execution_session(s, session);
    }
};

constexpr std::uint32_t code = 0x8000'1000;

void baseline_counter_update(benchmark::State& state) {
    BenchState b(false);
    CpuTimingState* volatile published = &b.s;
    std::uint32_t i = 0;
    for (auto _ : state) {
        CpuTimingState& s = *published;
        s.retired += 1;
        s.last_pc = code + ((i++ & 7) << 2);
        benchmark::DoNotOptimize(s.retired);
    }
    state.SetItemsProcessed(state.iterations());
}

[[gnu::noinline]] void plain_leaf(std::uint32_t, std::uint32_t pc, std::uint32_t, zadezo_context* ctx) {
    ctx->gpr[2] += pc;
}
void (*volatile g_plain)(std::uint32_t, std::uint32_t, std::uint32_t, zadezo_context*) = plain_leaf;

void baseline_plain_call(benchmark::State& state) {
    zadezo_context ctx{};
    std::uint32_t i = 0;
    for (auto _ : state) {
        g_plain(0, code + ((i++ & 7) << 2), 0, &ctx);
        benchmark::DoNotOptimize(ctx.gpr[2]);
    }
    state.SetItemsProcessed(state.iterations());
}

void step_instruction_fast_path(benchmark::State& state) {
    BenchState b(false);
    std::uint32_t i = 0;
    for (auto _ : state) {
        step_instruction(0, code + ((i++ & 7) << 2), 0, &b.ctx);
        benchmark::DoNotOptimize(b.s.clock);
    }
    state.SetItemsProcessed(state.iterations());
}

void inline_accounting(benchmark::State& state) {
    BenchState b(true);
    CpuTimingState* volatile published = &b.s;
    b.s.budget_armed = 1;
    std::uint32_t i = 0;
    for (auto _ : state) {
        CpuTimingState* s = published;
        if (s->budget < 2) s->budget = 1u << 30;               // the slow path's refill, outside the measure
        if (inline_permit(s, b.ctx, 0)) account_inline(*s, code + ((i++ & 7) << 2), 0, false);
        benchmark::DoNotOptimize(s->retired);
    }
    state.SetItemsProcessed(state.iterations());
}

// The inline update of an 8-instruction block as translated code performs it; per instruction.
void inline_block_of_8(benchmark::State& state) {
    BenchState b(true);
    CpuTimingState* volatile published = &b.s;
    b.s.budget_armed = 1;
    b.s.inline_blocks = 1;
    for (auto _ : state) {
        CpuTimingState* s = published;
        if (s->budget < 9) s->budget = 1u << 30;               // the slow path's refill, outside the measure
        if (inline_block_permit(s, b.ctx, 8, false)) account_inline_block(*s, 8, code + 28, 0);
        benchmark::DoNotOptimize(s->retired);
    }
    state.SetItemsProcessed(state.iterations() * 8);             // the time column is per block
}

void account_integer_block_of_8(benchmark::State& state) {
    BenchState b(false);
    for (auto _ : state) benchmark::DoNotOptimize(account_integer_block(code, 8, 0, &b.ctx));
    state.SetItemsProcessed(state.iterations() * 8);             // the time column is per block
}

BENCHMARK(baseline_counter_update);
BENCHMARK(baseline_plain_call);
BENCHMARK(step_instruction_fast_path);
BENCHMARK(inline_accounting);
BENCHMARK(inline_block_of_8);
BENCHMARK(account_integer_block_of_8);

}  // namespace
}  // namespace zvk::execution
