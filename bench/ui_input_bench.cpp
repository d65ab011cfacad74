// Pointer moves over the main document, each moving the hover (with its restyle) to the element
// under the pointer, beside the bare hit test a move starts with. Target: at most 50 us a move.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/ui_bench_support.h"

namespace {

using zvk::bench::MainDocument;

// A fixed walk over the window: most steps land on another element than the last.
std::vector<Rml::Vector2i> Walk() {
    std::vector<Rml::Vector2i> points;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 256; ++i) {
        seed = seed * 1664525u + 1013904223u;
        points.push_back({static_cast<int>((seed >> 8) % 1280), static_cast<int>((seed >> 20) % 760)});
    }
    return points;
}

void processMouseMove(benchmark::State& state) {
    MainDocument main;
    const std::vector<Rml::Vector2i> walk = Walk();
    std::size_t step = 0;
    for (auto _ : state) {
        const Rml::Vector2i point = walk[step++ % walk.size()];
        benchmark::DoNotOptimize(main.context->ProcessMouseMove(point.x, point.y, 0));
    }
}
BENCHMARK(processMouseMove)->Unit(benchmark::kMicrosecond);

void hitTest(benchmark::State& state) {
    MainDocument main;
    const std::vector<Rml::Vector2i> walk = Walk();
    std::size_t step = 0;
    for (auto _ : state) {
        const Rml::Vector2i point = walk[step++ % walk.size()];
        benchmark::DoNotOptimize(main.context->GetElementAtPoint({static_cast<float>(point.x), static_cast<float>(point.y)}));
    }
}
BENCHMARK(hitTest)->Unit(benchmark::kMicrosecond);

}  // namespace
