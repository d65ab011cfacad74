// The render thread's transform matching of one workload: two workloads of 1,000 world matrices
// (four moving vertices each, vertex interpolation on) in 20 kind-1 projections of their own
// cameras, five render states per projection; the previous frame state was matched before, so
// every history is carried on. One iteration prepares the frame state and matches it, as the
// render thread does per workload; the vertex deltas are computed but not uploaded. Target: at
// most 1 ms per workload. And one TransformHistory::interpolate, of two decomposed matrices and
// by the matrix blend. Target: at most 200 ns.
#include <benchmark/benchmark.h>

#include <memory>

#include "render/core/core.h"
#include "render/core/matrix_fixture.h"

namespace {

constexpr std::uint32_t projectionCount = 20;
constexpr std::uint32_t worldsPerProjection = 50;
constexpr std::uint32_t verticesPerWorld = 4;

Kiln::Matrix placed(float angle, float x, float y, float z) { return Kiln::test::turnedAboutZ(angle, {x, y, z, 1}); }

using Kiln::test::perspective;

void record(Kiln::Workload& w, float frame) {
    w.reset(1);
    Kiln::DrawData& d = w.drawData;
    Kiln::TransformGroup group;  // id -1: matched through the draws
    group.settings[Kiln::TransformGroupSetting::decompose] = 1;
    group.settings[Kiln::TransformGroupSetting::translation] = 2;
    group.settings[Kiln::TransformGroupSetting::rotation] = 2;
    group.settings[Kiln::TransformGroupSetting::vertexSwitch] = 1;
    d.transformGroups.push_back(group);
    w.framebufferPairCount = 1;
    Kiln::FramebufferPair& pair = w.framebufferPairs[0];
    pair.colorAddress = 0x100000;
    pair.colorSize = 2;
    pair.colorWidth = 320;
    for (std::uint32_t p = 0; p < projectionCount; ++p) {
        const Kiln::Matrix view = placed(0.0f, static_cast<float>(p) * 40.0f + frame * 0.1f, 0.0f, -50.0f);
        d.viewMatrices.push_back(view);
        d.projectionMatrices.push_back(perspective());
        d.viewProjectionMatrices.push_back(Kiln::multiplyMatrix(view, perspective()));
        d.projectionGroupIndices.push_back(0);
        Kiln::Projection& projection = pair.projections[pair.addProjection(p, 1)];
        for (std::uint32_t i = 0; i < worldsPerProjection; ++i) {
            const auto index = static_cast<std::uint32_t>(d.worldMatrices.size());
            const float x = static_cast<float>(i % 10) * 3.0f + frame * 0.2f;
            const float y = static_cast<float>(i / 10) * 3.0f;
            d.worldMatrices.push_back(placed(frame * 0.05f + static_cast<float>(i), x, y, 0.0f));
            d.worldGroupIndices.push_back(0);
            d.worldFirstVertices.push_back(static_cast<std::uint32_t>(d.positions.size()));
            for (std::uint32_t v = 0; v < verticesPerWorld; ++v) {
                d.positions.push_back({static_cast<float>(v) + frame, 0.0f, 1.0f});
                d.texcoords.push_back({0.0f, 0.0f});
                d.velocities.push_back({});
                d.extraPerVertex.push_back({});
                d.worldIndices.push_back(static_cast<std::uint16_t>(index));
            }
            Kiln::DrawCall call;
            call.initialize();
            call.combine = 0x100 + i % 5;
            call.minWorldIndex = call.maxWorldIndex = static_cast<std::uint16_t>(index);
            call.triangleCount = 2;
            projection.addDrawCall(call);
        }
    }
}

struct Frames {
    Frames() {
        record(queue->workloads[0], 0.0f);
        record(queue->workloads[1], 1.0f);
        record(queue->workloads[2], 2.0f);
        show(0);
        show(1);
    }
    Kiln::TransformMatchFlags show(std::uint32_t index) {
        std::swap(current, previous);
        const std::uint32_t list[] = {index};
        Kiln::prepareFrameState(states[current], *queue, list);
        return Kiln::matchWorkloadTransforms(states[current], nullptr, *queue, states[previous], nullptr);
    }

    std::unique_ptr<Kiln::WorkloadQueue> queue = std::make_unique<Kiln::WorkloadQueue>();
    std::array<Kiln::FrameState, 2> states;
    std::size_t current = 1;
    std::size_t previous = 0;
};

void matchWorkloadTransforms(benchmark::State& run) {
    Frames frames;
    std::size_t matched = 0;
    for (auto _ : run) {
        benchmark::DoNotOptimize(frames.show(2));
        matched = 0;
        for (const Kiln::TransformMatch& m : frames.states[frames.current].interpolationRecords[2].worldMatches) {
            matched += m.matched;
        }
        // Back, so that the next iteration shows workload 2 after workload 1 again.
        std::swap(frames.current, frames.previous);
    }
    if (matched != projectionCount * worldsPerProjection) run.SkipWithError("not every world matrix was matched");
    run.SetItemsProcessed(static_cast<std::int64_t>(run.iterations()));
}
BENCHMARK(matchWorkloadTransforms)->Unit(benchmark::kMicrosecond);

void interpolateHistory(benchmark::State& run) {
    const bool decomposed = run.range(0) != 0;
    const Kiln::Matrix previous = placed(0.2f, 1.0f, 2.0f, 3.0f);
    const Kiln::Matrix current = placed(0.9f, 4.0f, 2.0f, -1.0f);
    Kiln::TransformHistory history;
    history.measureTranslation(previous, current, 1);
    history.measureRotation(previous, current, 2, 2, 2);
    history.push(previous, decomposed);
    history.push(current, decomposed);
    float t = 0.0f;
    for (auto _ : run) {
        t = t < 1.0f ? t + 0.125f : 0.0f;
        benchmark::DoNotOptimize(history.interpolate(t, previous, current, true));
    }
}
BENCHMARK(interpolateHistory)->ArgName("decomposed")->Arg(0)->Arg(1);

}  // namespace
