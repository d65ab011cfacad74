// One guest call through get_function + one_shot_dispatch with a trivial handler, beside a plain
// indirect call of the same leaf.
#include <benchmark/benchmark.h>

#include "runtime/execution/execution.h"

namespace zvk::execution {
namespace {

void leaf(std::uint8_t*, zadezo_context* ctx) { ctx->gpr[2] += 1; }

const SectionRecord sections[] = {{0x1000, 0x8000'0400, 0x50, 0x100, 0, 0, 0}};
const std::uint32_t defaults[] = {0x8000'0400};
const SectionRelocationRange ranges[] = {{0, 0}};
const GuestFunctionEntry functions[] = {{0, 0, leaf, 0, 0}};

}  // namespace

// Defined outside the unnamed namespaces so that the runtime can link to it as its function table.
// The image is built on the first call, and the reference stays valid afterwards.
const TranslatedImage& linked_translated_image() noexcept {
    static const TranslatedImage image{1, sections, defaults, ranges, nullptr, nullptr, nullptr, 0, functions, 1};
    return image;
}

namespace {

// Volatile forces a fresh load of the pointer for each call, so the compiler cannot inline the
// leaf. Both benchmarks reach the leaf through it.
GuestFunction volatile g_leaf = leaf;

int trivial_handler(void*, std::int32_t, std::uint8_t* rdram, zadezo_context* ctx) {
    g_leaf(rdram, ctx);
    return 1;
}

void plain_indirect_call(benchmark::State& state) {
    zadezo_context ctx{};
    for (auto _ : state) {
        g_leaf(nullptr, &ctx);
        benchmark::DoNotOptimize(ctx.gpr[2]);
    }
}

void guest_call_through_get_function(benchmark::State& state) {
    // Preparation and registration stay ahead of the loop, so their cost is not timed.
    prepare_function_lookup();
    register_one_shot_handler(trivial_handler, nullptr);
    zadezo_context ctx{};
    for (auto _ : state) {
        // The lookup is repeated in every iteration as part of the measured cost. Null RAM will do
        // because the leaf touches only ctx.
        get_function(static_cast<std::int32_t>(0x8000'0400))(nullptr, &ctx);
        benchmark::DoNotOptimize(ctx.gpr[2]);
    }
    unregister_one_shot_handler(trivial_handler, nullptr);
}

BENCHMARK(plain_indirect_call);
BENCHMARK(guest_call_through_get_function);

}  // namespace
}  // namespace zvk::execution
