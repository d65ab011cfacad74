// The render thread's own work for one workload, with a workload render that draws nothing: the
// frame parameters, the frame-state flip and preparation, target selection, transform matching
// of a one-pair workload, the cadence, the display slot and its four display frames at 120 Hz of
// a 1/30 s game frame (weights, targets, records, publishing) and the ring release. Target: at
// most 30 us per workload. Baseline: the same workload shown at the game's own rate, one display
// frame, nothing interpolated.
#include <benchmark/benchmark.h>

#include <memory>

#include "render/core/core.h"
#include "render/core/presentation_history.h"
#include "render/core/testing/render_thread_fixture.h"

namespace {

void drawNothing(Kiln::WorkloadQueue&, const Kiln::PresentRecording& recording) {
    benchmark::DoNotOptimize(recording.weight);
}

void renderWorkloads(benchmark::State& state, std::uint32_t rate) {
    Kiln::FixedRatePresentation presentation(rate);
    auto queue = std::make_unique<Kiln::WorkloadQueue>();
    queue->presentation = &presentation;
    queue->workloadRender = drawNothing;
    queue->running = true;  // no threads: the benchmark is the render thread
    Kiln::Workload& workload = queue->workloads[0];
    workload.reset(1);
    workload.rate = 60;
    const auto history = Kiln::publishGameFrame(workload, 0);
    const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&workload));

    std::uint64_t id = 0;
    for (auto _ : state) {
        ++id;
        workload.submissionId = id;
        workload.presentId = id;
        history->frame = id;
        queue->renderWorkload(0);
    }
    Kiln::DisplaySlot slot;
    {
        const std::lock_guard lock(presentation.exchange.slotMutex);
        slot = presentation.exchange.currentSlot();
    }
    state.counters["display_frames"] = slot.planned;
    zvk::presentation_history_registry().erase(key);
    queue->running = false;
}

void interpolated_at_120hz(benchmark::State& state) { renderWorkloads(state, 120); }
void own_rate_baseline(benchmark::State& state) { renderWorkloads(state, 0); }

}  // namespace

BENCHMARK(own_rate_baseline);
BENCHMARK(interpolated_at_120hz);
