// The frame matcher over a game frame of 200 draw calls and 4,000 vertices that repeats the one
// before: one iteration is one frame's run at the full sync (call shapes, triangles, the shape
// history and the publication). Target: at most 1 ms. And the matching alone into a kept record:
// its "allocations" counter must stay 0, as both tables, the shapes and the scratch lists keep
// their storage from the second frame on.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/allocation_counter.h"
#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "render/core/core.h"
#include "render/core/presentation_history.h"

namespace {

using namespace zvk::graphics;

constexpr std::uint32_t calls = 200;
constexpr std::uint32_t vertices_per_call = 20;

struct Frame {
    std::vector<std::uint32_t> ram = std::vector<std::uint32_t>(0x800000 / 4, 0);
    std::uint32_t mi = 0;
    Kiln::WorkloadQueue queue;
    Kiln::State state{reinterpret_cast<std::uint8_t*>(ram.data()), 0x800000, &mi, [] {}};
    Context context{state, true, [] {
                        GameHookSettings s;
                        s.hooks_enabled = true;
                        return s;
                    }()};

    Frame() {
        state.workloadQueue = &queue;
        context.ram_view = {reinterpret_cast<std::uint8_t*>(ram.data()), 0x800000};
        Kiln::Workload& w = state.currentWorkload();
        w.reset(1);
        w.framebufferPairCount = 1;
        Kiln::FramebufferPair& pair = w.framebufferPairs[0];
        pair.colorAddress = 0x100000;
        pair.colorSize = 2;
        pair.colorWidth = 320;
        pair.fillRectanglesOnly = 0;
        pair.scissorUnion = {0, 0, 320, 240};
        Kiln::DrawData& d = w.drawData;
        d.viewProjectionMatrices.push_back(Kiln::identityMatrix());
        for (std::uint32_t c = 0; c < calls; ++c) {
            Kiln::Matrix world = Kiln::identityMatrix();
            world[3][0] = 0.001f * static_cast<float>(c);
            world[3][3] = 2.0f;
            d.worldMatrices.push_back(world);
            d.worldFirstVertices.push_back(static_cast<std::uint32_t>(d.positions.size()));
            d.worldMatrixAddresses.push_back(0x200000 + 64 * c);
            const auto first = static_cast<std::uint32_t>(d.positions.size());
            for (std::uint32_t v = 0; v < vertices_per_call; ++v) {
                d.positions.push_back({static_cast<float>(c), 0.01f * static_cast<float>(v), 0.5f});
                d.worldIndices.push_back(static_cast<std::uint16_t>(c));
                d.projectionIndices.push_back(0);
            }
            for (std::uint32_t t = 0; t + 2 < vertices_per_call; t += 3)
                for (const std::uint32_t k : {0u, 1u, 2u}) d.faceIndices.push_back(first + t + k);
        }
    }
    ~Frame() {
        for (const Kiln::Workload& w : queue.workloads)
            zvk::publish_presentation_history(reinterpret_cast<std::uintptr_t>(&w), nullptr);
    }
};

void BM_FrameMatcherRun(benchmark::State& bench) {
    Frame f;
    std::uint64_t frame = 2;
    for (auto _ : bench) {
        f.context.frame_number = frame;
        frame += 2;
        prepare_interpolation(f.context, f.state, 4);
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
}
BENCHMARK(BM_FrameMatcherRun)->Unit(benchmark::kMicrosecond);

void BM_FrameMatchingKeepsItsStorage(benchmark::State& bench) {
    Frame f;
    const WorkloadView view{&f.state.currentWorkload()};
    zvk::PresentationHistoryFrame record;
    std::uint64_t frame = 2;
    const auto run = [&] {
        f.context.frame_number = frame;
        frame += 2;
        build_call_shapes(f.context, view);
        scan_triangles(f.context, view, find_hud_index_limit(*view.workload));
        update_shape_history(f.context.shape_histories[0], record, f.context.call_shape_list, f.context.frame_number,
                             true, false, {});
    };
    run();
    run();
    const std::uint64_t before = zvk::bench::allocations.load();
    for (auto _ : bench) run();
    bench.counters["allocations"] = static_cast<double>(zvk::bench::allocations.load() - before);
    bench.counters["matched"] = record.callEntries.empty() ? 0.0 : record.callEntries[0].interpolate;
}
BENCHMARK(BM_FrameMatchingKeepsItsStorage)->Unit(benchmark::kMicrosecond);

}  // namespace
