// The presenting thread's cost of the performance panel once its text is cached: the F8 look, the
// five lines formatted and compared, and the draw recorded; target at most 2 µs per present. And
// the skip prompt's ring, made again every frame it shows: at most 100 µs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "graphics/frame_diagnostics.h"
#include "graphics/frame_end_overlay.h"
#include "graphics/performance_overlay.h"
#include "render/app/present_renderer.h"
#include "render/core/host_device_fixture.h"
#include "tools/test_support/test_support.h"

namespace {

void BM_PresentWithCachedPanelText(benchmark::State& state) {
    zvk::test_support::TempFolder folder;
    zvk::test_support::write_file(folder.path() / "performance.ini", "enabled=1\n");
    std::atomic<std::uint32_t> starts{0};
    zvk::diagnostics::SceneCounters scene;
    zvk::graphics::FrameDiagnosticsEnvironment e = zvk::graphics::process_frame_diagnostics_environment(folder.path());
    e.starts = &starts;
    e.scene = &scene;
    e.key_down = [](std::uint32_t) { return false; };
    static int window = 0;
    zvk::graphics::FrameDiagnostics diagnostics(std::move(e));
    diagnostics.start(&window, 0, false, true);
    Kiln::test::HostDevice device;
    device.descriptorSets = true;
    int pipelineObject = 0, layoutObject = 0;
    const Kiln::OverlayPipeline pipeline{reinterpret_cast<const rhi::RenderPipeline*>(&pipelineObject),
                                         reinterpret_cast<const rhi::RenderPipelineLayout*>(&layoutObject), nullptr};
    Kiln::test::HostCommandList list;
    zvk::graphics::draw_performance_overlay(diagnostics, &list, 1920, 1080, &device, &pipeline);  // the upload
    for (auto _ : state) {
        list.draws.clear();
        zvk::graphics::draw_performance_overlay(diagnostics, &list, 1920, 1080, &device, &pipeline);
        benchmark::ClobberMemory();
    }
    if (list.copies.size() != 1 || list.draws.size() != 1) state.SkipWithError("the panel was uploaded again");
}
BENCHMARK(BM_PresentWithCachedPanelText)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MakeProgressRing(benchmark::State& state) {
    float progress = 0.0f;
    for (auto _ : state) {
        progress = progress >= 1.0f ? 0.01f : progress + 0.01f;
        auto ring = zvk::graphics::make_progress_ring(progress);
        benchmark::DoNotOptimize(ring);
    }
}
BENCHMARK(BM_MakeProgressRing)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
