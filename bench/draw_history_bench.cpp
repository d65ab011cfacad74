// The draw transform history over 10,000 keyed draws of 250 identities that repeat the frame
// before, each moved a little: one iteration is one frame's update. Target: at most 2 ms. Its
// "allocations" counter must stay 0, as both tables, the output and the scratch lists keep their
// storage once the index has grown.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/allocation_counter.h"
#include "graphics/draw_history.h"

namespace {

using namespace zvk::graphics;

constexpr std::size_t draws = 10'000;
constexpr std::size_t draws_per_identity = 40;

std::vector<DrawKeyRecord> frame_draws() {
    std::vector<DrawKeyRecord> list(draws);
    for (std::size_t i = 0; i < draws; ++i) {
        DrawKeyRecord& r = list[i];
        r.identity = 1 + i / draws_per_identity;
        r.attribute = (0x8010'0000ull + 0x100 * r.identity) << 32;
        r.object_key = r.identity;
        r.tag = 1;
        r.sixth = i % draws_per_identity;
        r.position = {static_cast<float>(i % 100), static_cast<float>(i / 100), 0.0f};
        r.matrix = Kiln::identityMatrix();
        r.matrix[3][3] = 500.0f;
        r.keyed = 1;
    }
    return list;
}

void BM_DrawHistoryUpdate(benchmark::State& bench) {
    std::vector<DrawKeyRecord> list = frame_draws();
    DrawTransformHistory history;
    std::vector<PreviousTransform> out;
    std::uint64_t frame = 1;
    const auto run = [&] {
        for (DrawKeyRecord& r : list) r.position[2] += 0.25f;
        update_draw_transform_history(history, list, frame, true, true, out);
        frame += 2;
    };
    run();
    run();
    const std::uint64_t before = zvk::bench::allocations.load();
    for (auto _ : bench) run();
    bench.counters["allocations"] = static_cast<double>(zvk::bench::allocations.load() - before);
    std::size_t matched = 0;
    for (const PreviousTransform& t : out) matched += t.has_previous;
    bench.counters["matched"] = static_cast<double>(matched);
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
}
BENCHMARK(BM_DrawHistoryUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
