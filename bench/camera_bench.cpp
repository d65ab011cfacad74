// The modern camera's scenery index: built once per camera step from a track of 64 blocks and
// 8,192 triangles (goal: at most 2 ms), and one boom segment tested against all of it, which the
// step does a few times (goal: at most 40 us per test). The segment misses everything, so every
// model and triangle is tested.
#include <benchmark/benchmark.h>

#include "game/bindings/world_fixture.h"
#include "game/native/modern_camera.h"

namespace zvk::game {
namespace {

testing::WorldFixture& track_of_8192_triangles() {
    static testing::WorldFixture f;
    static const bool built = (f.build_track(64, 128), true);
    (void)built;
    return f;
}

void build_track_block_index(benchmark::State& state) {
    testing::WorldFixture& f = track_of_8192_triangles();
    const GameMemoryContext m = f.context();
    if (TrackBlockIndex(m).mesh().triangles.size() != 8192 || !TrackBlockIndex(m).usable())
        state.SkipWithError("the fixture must hold a usable track of 8,192 triangles");
    for (auto _ : state) benchmark::DoNotOptimize(TrackBlockIndex(m));
}

void segment_blocked_by_scenery_over_8192_triangles(benchmark::State& state) {
    testing::WorldFixture& f = track_of_8192_triangles();
    const TrackBlockIndex index(f.context());
    const CameraPoint a{400, 50, 400}, b{420, 60, 380};
    if (!index.usable() || segment_blocked_by_scenery(index, a, b))
        state.SkipWithError("the segment must miss a usable index");
    for (auto _ : state) benchmark::DoNotOptimize(segment_blocked_by_scenery(index, a, b));
}

BENCHMARK(build_track_block_index)->Unit(benchmark::kMicrosecond);
BENCHMARK(segment_blocked_by_scenery_over_8192_triangles)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zvk::game
