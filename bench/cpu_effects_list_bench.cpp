// One frame's work of the display-list call observer on the game's CPU-effects list: the set-up
// check at the debug print site, the wipe's geometry, the fade gate and 200 rain pixels recoloured
// under the wipe published the frame before (goal: at most 40 us for the frame, the game's own
// routines standing in as the fixture's bodies included). The rain capture is off, so its image
// copy is not part of it.
#include <benchmark/benchmark.h>

#include "game/native/testing/display_list_fixture.h"

namespace zvk::game {
namespace {

void observer_frame_under_a_wipe(benchmark::State& state) {
    CpuEffectLinks links;
    links.rain_capture = false;
    testing::DisplayListFixture f(std::vector<std::uint8_t>(execution::rdram_size), links);
    testing::DisplayListFixture::Frame wipe{.fade = testing::DisplayListFixture::Fade::wipe, .fade_on = 1, .strokes = {}};
    for (std::uint32_t i = 0; i < 20; ++i) wipe.strokes.push_back({10 + 15 * i, 20 + 9 * i, 10 + 15 * i, 29 + 9 * i});
    f.frame(wipe);
    if (f.frame(wipe) != 0 || f.effects->recoloured_pixels() != 200)
        state.SkipWithError("the frame must recolour 200 pixels under the published wipe");
    for (auto _ : state) benchmark::DoNotOptimize(f.frame(wipe));
}

BENCHMARK(observer_frame_under_a_wipe)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zvk::game
