// The renderer debugger's window over a workload of 1,000 rectangle draws, its headers closed, as
// one frame of a headless Dear ImGui context draws it; beside the same frame with nothing in it.
// Target: at most 1 ms per frame.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "render/core/draw_data.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/vi_history.h"
#include "render/tools/headless_imgui.h"
#include "render/tools/renderer_inspector.h"

namespace {

constexpr std::uint32_t drawCount = 1000;

Kiln::Workload thousandDraws() {
    Kiln::Workload workload;
    workload.framebufferPairs.resize(1);
    workload.framebufferPairCount = 1;
    Kiln::FramebufferPair& pair = workload.framebufferPairs[0];
    pair.projections.resize(1);
    pair.projectionCount = 1;
    Kiln::Projection& projection = pair.projections[0];
    projection.kind = 3;
    projection.drawCalls.resize(drawCount);
    projection.drawCallCount = drawCount;
    for (std::uint32_t i = 0; i < drawCount; i++) {
        projection.drawCalls[i] = {};
        projection.drawCalls[i].rect = Kiln::IntRect(0, 0, static_cast<std::int32_t>(4 * i), 40);
    }
    return workload;
}

void empty_frame(benchmark::State& state) {
    Kiln::HeadlessImGui context(1280.0f, 720.0f);
    for (auto _ : state) benchmark::DoNotOptimize(context.frame([] {}));
}

void debugger_frame(benchmark::State& state) {
    Kiln::HeadlessImGui context(1280.0f, 720.0f);
    Kiln::Workload workload = thousandDraws();
    Kiln::RendererInspector inspector;
    inspector.viewNativeSamplers = true;  // the highlight pass colours every draw
    const Kiln::VI vi;
    const Kiln::TileCopyMap tileCopies;
    Kiln::DrawCallModRecord record{};
    bool created = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(context.frame(
            [&] { inspector.drawDebuggerWindow(vi, workload, tileCopies, nullptr, record, created); }));
    }
}

}  // namespace

BENCHMARK(empty_frame);
BENCHMARK(debugger_frame);
