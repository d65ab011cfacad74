// The present-time transform preparation over 1,000 interpolated matrices: a workload with 1,000
// matched projections (one projection group over them) and one with 1,000 matched world
// matrices, each interpolated from the workload recorded before it. Target: at most 200 ns per
// matrix. The decomposed variants give every match the two decomposed slots the transform
// matching pushes, so that each matrix is recomposed from its blended parts.
#include <benchmark/benchmark.h>

#include <memory>

#include "render/core/core.h"

namespace {

// Times the preparation of projection and world transforms for a frame blended between two
// workloads. The fixture fills workload 0 as the current one and workload 1 as the previous one,
// and an interpolation record matches their matrices index by index. Both benchmarks build this
// same fixture outside the timed loop and pass its context to one preparation method each, once
// with decomposed histories and once without.
constexpr std::uint32_t matrixCount = 1000;

// Matrices made here differ only in element [3][0], so x is all that changes between a matrix and
// its match.
Kiln::Matrix moved(float x) {
    Kiln::Matrix m = Kiln::identityMatrix();
    m[3][0] = x;
    m[2][3] = -1.0f;
    return m;
}

struct Frame {
    explicit Frame(bool decomposed) {
        slot.workloadIndices = {0};
        // Sized before the reference to record is taken, since a later resize could leave that
        // reference dangling.
        slot.interpolationRecords.resize(Kiln::WorkloadQueue::workloadCount);
        Kiln::WorkloadInterpolation& record = slot.interpolationRecords[0];
        record.enabled = 1;
        record.previousWorkload = 1;
        interpolationSlot.matched = 1;
        Kiln::Workload& current = queue->workloads[0];
        Kiln::Workload& previous = queue->workloads[1];
        current.framebufferPairCount = 1;
        Kiln::FramebufferPair& pair = current.framebufferPairs[0];
        pair.scissorUnion = Kiln::IntRect(0, 0, 1280, 960);
        Kiln::ProjectionGroup group;
        for (std::uint32_t i = 0; i < matrixCount; ++i) {
            // Must come before projections[i] is used on the next line.
            pair.addProjection(i, 1);
            pair.projections[i].scissorUnion = pair.scissorUnion;
            group.push_back({0, 0, i});
            for (Kiln::Workload* w : {&current, &previous}) {
                // Current matrix i holds x = i and its previous counterpart holds 0, so match 10
                // blends between 0 and 10. At i = 0 the two are equal.
                const float x = w == &current ? static_cast<float>(i) : 0.0f;
                Kiln::DrawData& d = w->drawData;
                d.viewMatrices.push_back(moved(x));
                d.projectionMatrices.push_back(moved(x));
                d.viewProjectionMatrices.push_back(moved(x));
                d.worldMatrices.push_back(moved(x));
                d.projectionGroupIndices.push_back(0);
                d.viewports.push_back({{160.0f, 120.0f, 1.0f}, {160.0f, 120.0f, 0.0f}});
                d.clipRatios.push_back({1, 1, -1, -1});
                d.viewportOrigins.push_back(2048);
            }
            Kiln::TransformMatch match;
            match.matched = 1;
            match.previousIndex = i;
            match.history.translation = true;
            match.history.rotation = true;
            if (decomposed) {
                // The previous matrix goes in first and the current one second, with the same x
                // values as the workloads: 0 and then i. Without these pushes the history has its
                // flags set but no decomposed slots.
                match.history.push(moved(0.0f), true);
                match.history.push(moved(static_cast<float>(i)), true);
            }
            record.projectionMatches.push_back(match);
            record.worldMatches.push_back(match);
        }
        current.drawData.transformGroups.emplace_back();
        previous.drawData.transformGroups.emplace_back();
        slot.firstProjectionGroups = {group};
    }
    // The context points into this object, so the Frame must outlive it and stay in place while it
    // is used.
    Kiln::TransformUploadContext context() {
        return {nullptr, queue.get(), &slot, &interpolationSlot, 0.5f, 0.75f, 1.0f};
    }

    std::unique_ptr<Kiln::WorkloadQueue> queue = std::make_unique<Kiln::WorkloadQueue>();
    Kiln::FrameState slot;
    Kiln::FrameState interpolationSlot;
    Kiln::TransformUploadSlot upload;
};

void prepareProjections(benchmark::State& run) {
    Frame frame(run.range(0) != 0);
    const Kiln::TransformUploadContext c = frame.context();
    for (auto _ : run) {
        frame.upload.prepareProjections(c);
        benchmark::DoNotOptimize(frame.queue->workloads[0].presentViewProjectionMatrices.data());
    }
    // Counts matrices rather than passes: 200 ns per matrix is 200 µs for a pass of 1,000, or 5
    // million items per second.
    run.SetItemsProcessed(static_cast<std::int64_t>(run.iterations() * matrixCount));
}
BENCHMARK(prepareProjections)->ArgName("decomposed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void prepareWorlds(benchmark::State& run) {
    Frame frame(run.range(0) != 0);
    const Kiln::TransformUploadContext c = frame.context();
    for (auto _ : run) {
        frame.upload.prepareWorlds(c);
        benchmark::DoNotOptimize(frame.queue->workloads[0].inverseWorldMatrices.data());
    }
    // One item is one world matrix, so the rate compares directly with that of prepareProjections.
    run.SetItemsProcessed(static_cast<std::int64_t>(run.iterations() * matrixCount));
}
BENCHMARK(prepareWorlds)->ArgName("decomposed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
