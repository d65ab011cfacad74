// The enhanced footprint of a 500-vertex skinned model (goal: at most 100 us a query) and one
// shadow receiver call that emits 8 polygons against their casters (goal: at most 10 us a call).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iterator>

#include "graphics/shadow_fixture.h"

namespace zvk::graphics {
namespace {

namespace fx = testing::scene_fixture;
namespace sf = testing::shadow_fixture;

// The RAM, model and light are set up once; each timed round then rebuilds the query frame and
// runs the footprint over all 500 points.
void skinned_footprint(benchmark::State& state) {
    testing::SceneRam ram;
    static std::int16_t points[500][3];
    // Spreads the points over a grid of 25 columns and 20 rows with a small ripple in height:
    // point 499 becomes (24 * 4, 499 % 7, 19 * 5) = (96, 2, 95).
    for (std::size_t i = 0; i < std::size(points); ++i) {
        points[i][0] = static_cast<std::int16_t>(i % 25 * 4);
        points[i][1] = static_cast<std::int16_t>(i % 7);
        points[i][2] = static_cast<std::int16_t>(i / 25 * 5);
    }
    sf::skinned_model(ram, points, static_cast<std::uint32_t>(std::size(points)));
    ram.word(sf::stack + 364, sf::light);
    ram.half(sf::light + 2, 12'000);
    const game::PresentationBindings b = testing::shadow_bindings();
    std::uint32_t projected = 0;
    for (auto _ : state) {
        // Runs inside the timed loop, so its writes count towards the measured time.
        sf::query_frame(ram, {{{1, 1}, {-1, 1}, {-1, -1}, {1, -1}}}, sf::light, 0, 40);
        const ShadowFootprintResult r = enhance_shadow_footprint(b, {ram.data(), scene_live_ram_size},
                                                                 b.game_shadow_bounding_box, b.native_query_capture_return,
                                                                 sf::stack, 4, sf::stack + 84, true);
        projected = r.projected;
        benchmark::DoNotOptimize(r);
    }
    // Holds the count from the last round only, not a sum over the rounds.
    state.counters["projected"] = projected;
}

void receiver_call(benchmark::State& state) {
    testing::SceneRam ram;
    SceneCaptureRecord record{testing::shadow_bindings()};
    // A reference into the record, so the addresses filled below come from the same bindings the
    // record holds.
    const game::PresentationBindings& b = record.bindings;
    constexpr std::uint32_t request = 0x802A'0000, vertices = 0x8029'0000;
    fx::place_actor(ram, fx::actor);
    ram.word(request, fx::actor);
    ram.word(b.diagnostic_shadow_vertex_start, vertices);
    ram.word(b.diagnostic_shadow_batch_start, 24);
    ram.word(b.diagnostic_shadow_clip_state, 8);
    // Polygon j takes the points 3j to 3j + 2, so no two polygons share one: j = 7 writes the
    // indices 21, 22 and 23 at byte offset 84 + 2 onwards, and point 23 gets 23 and 46 at offsets
    // 368 and 376.
    for (std::uint32_t j = 0; j < 8; ++j) {
        ram.byte(b.renderer_shadow_polygons + 12 * j, 3);
        ShadowCasterRecord caster;
        for (std::uint32_t i = 0; i < 3; ++i) {
            const std::uint32_t point = 3 * j + i;
            ram.byte(b.renderer_shadow_polygons + 12 * j + 2 + i, static_cast<std::uint8_t>(point));
            testing::put_float(ram, b.renderer_shadow_unclipped_points + 16 * point, static_cast<float>(point));
            testing::put_float(ram, b.renderer_shadow_unclipped_points + 16 * point + 8, static_cast<float>(2 * point));
            // The caster's corners repeat the values just written to RAM, so each polygon has a
            // caster with the same coordinates.
            caster.triangle[3 * i] = static_cast<float>(point);
            caster.triangle[3 * i + 2] = static_cast<float>(2 * point);
        }
        // Gives the casters distinct, nonzero hashes, 1 to 8.
        caster.footprint_hash = j + 1;
        record.shadow_casters[j] = caster;
    }
    record.sync_level(0);
    // One record serves all rounds, so whatever a call leaves in it is there for the next.
    for (auto _ : state) record.capture_shadow_receiver(ram.view(), request, fx::control, 0, 0, 1);
    state.counters["receivers"] = static_cast<double>(record.shadow_receivers.size());
}

BENCHMARK(skinned_footprint);
BENCHMARK(receiver_call);

}  // namespace
}  // namespace zvk::graphics
