// A 1280 x 760 frame of the main document (its tiles' box shadows go through a layer and the
// drop-shadow filter) recorded and submitted through the Vulkan back end on the device, waited
// for but never presented, beside an empty frame. Target: at most 16 ms, the UI tick.
#include <benchmark/benchmark.h>

#include "bench/ui_bench_support.h"
#include "launcher/backend/backend.h"

namespace {

struct Offscreen {
    std::unique_ptr<zvk::launcher::FrontendSurface> surface;
    Offscreen() {
        std::uint32_t error = 0;
        surface = zvk::launcher::FrontendSurface::CreateOffscreen(1280, 760, error);
    }
};

void mainDocumentFrame(benchmark::State& state) {
    Offscreen offscreen;  // outlives the engine, which gives its textures back at Shutdown
    if (!offscreen.surface) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    zvk::bench::MainDocument main(&offscreen.surface->GetRenderInterface());
    for (auto _ : state) {
        offscreen.surface->BeginFrame();
        main.context->Render();
        benchmark::DoNotOptimize(offscreen.surface->Present());
    }
    state.counters["draws/frame"] = benchmark::Counter(offscreen.surface->GetRenderInterface().GetCounters().draws, benchmark::Counter::kAvgIterations);
}
BENCHMARK(mainDocumentFrame)->Unit(benchmark::kMillisecond);

void emptyFrame(benchmark::State& state) {
    Offscreen offscreen;
    if (!offscreen.surface) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        offscreen.surface->BeginFrame();
        benchmark::DoNotOptimize(offscreen.surface->Present());
    }
}
BENCHMARK(emptyFrame)->Unit(benchmark::kMillisecond);

}  // namespace
