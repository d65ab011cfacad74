// The presenting thread's cost of the performance panel once its text is cached: the F8 look, the
// five lines formatted and compared, and the draw recorded; target at most 2 µs per present. And
// the skip prompt's ring, made again every frame it shows: at most 100 µs. And the rain mask of a
// display frame between two rain draws of 500 drops with 5,000 changed pixels: at most 300 µs.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <memory>

#include "graphics/frame_diagnostics.h"
#include "graphics/frame_end_overlay.h"
#include "graphics/performance_overlay.h"
#include "render/app/overlay_compositor.h"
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

/// A rain draw of `drops` streaks 8 pixels long, each drop moved 2 pixels right per frame, with
/// `pixels` changed pixels.
std::shared_ptr<const zvk::rain::ProjectedRain> rainDraw(std::uint64_t frame, std::uint32_t drops, std::uint32_t pixels) {
    auto rain = std::make_shared<zvk::rain::ProjectedRain>();
    rain->frame = frame;
    rain->drop_count = drops;
    for (std::uint32_t i = 0; i < drops; ++i) {
        const std::uint32_t x = (i * 37 + 2 * static_cast<std::uint32_t>(frame)) % 300, y = (i * 53) % 220;
        const float position = static_cast<float>(2 * frame);
        rain->strokes.push_back({i, x, y, x + 2, y + 8, 0xF8F8F802u, {std::bit_cast<std::uint32_t>(position), 0, 0}});
    }
    for (std::uint32_t i = 0; i < pixels; ++i)
        rain->changes.push_back({(i * 15) % (320 * 240), 0x0001, 0xFFFF, static_cast<std::uint8_t>(i & 1)});
    return rain;
}

void BM_BuildRainMask(benchmark::State& state) {
    Kiln::OverlayCompositor compositor(rhi::RenderShaderFormat::SPIRV);
    const Kiln::RainPair pair{Kiln::RainFrame::from(rainDraw(10, 500, 5000)), Kiln::RainFrame::from(rainDraw(11, 500, 5000))};
    for (auto _ : state) {
        const bool built = compositor.buildRainMask(pair, 0.5f, nullptr);
        benchmark::DoNotOptimize(built);
    }
    if (compositor.interpolatedDrops() != 500) state.SkipWithError("not every drop was interpolated");
}
BENCHMARK(BM_BuildRainMask)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
