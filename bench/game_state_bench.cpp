// The player gate that the input poll and the observers ask most, over binding tables of the
// game's row counts (228 data, 394 instruction rows), beside one name lookup of the same tables;
// the menu snapshot of the pause menu's options page, as the pause screen's pre step reads it; and
// the world readers' object list of 1,024 actors and track mesh of 512 blocks and 16,384 faces;
// a navigation tick that publishes nothing over 1,024 actors, and a live.json of 256 actors.
#include <benchmark/benchmark.h>

#include <sstream>

#include "game/bindings/bindings.h"
#include "game/bindings/game_state_fixture.h"
#include "game/bindings/live_export.h"
#include "game/bindings/navigation_tick.h"
#include "game/bindings/menu_page_fixture.h"
#include "game/bindings/world_fixture.h"
#include "game/bindings/world_readers.h"

namespace zvk::game {
namespace {

using testing::GateFixture;

GateFixture& fixture() {
    static GateFixture f(testing::Layout{}, 228, 394);
    return f;
}

void one_name_lookup(benchmark::State& state) {
    GateFixture& f = fixture();
    const GameMemoryContext m = f.context();
    for (auto _ : state) benchmark::DoNotOptimize(m.read_resident_u32("globals.gameMode", 0));
}

void is_player_unlocked(benchmark::State& state) {
    GateFixture& f = fixture();
    const GameMemoryContext m = f.context();
    if (f.bindings.data.size() != 228 || f.bindings.instructions.size() != 394 ||
        !m.is_player_unlocked(GateFixture::actor))
        state.SkipWithError("the fixture must hold an unlocked player in tables of the game's sizes");
    for (auto _ : state) benchmark::DoNotOptimize(m.is_player_unlocked(GateFixture::actor));
}

// The context and the locator are made per call, as the pre step makes them; the trace is off.
void read_options_page_snapshot(benchmark::State& state) {
    static testing::PageFixture f;
    f.paused_on(6);
    f.put_field("menu.options.page", 3);
    f.put_field("menu.options.selected", 2);
    if (read_menu_snapshot(f.context(), f.overlays()).kind != menu_kind::options_page)
        state.SkipWithError("the fixture must show the options page");
    for (auto _ : state) benchmark::DoNotOptimize(read_menu_snapshot(f.context(), f.overlays()));
}

void list_game_objects_of_1024_actors(benchmark::State& state) {
    static testing::WorldFixture f;
    if (f.count == 0)
        for (std::uint32_t i = 0; i < 1024; ++i) f.add_actor(61, static_cast<float>(i), 0, 0);
    const GameMemoryContext m = f.context();
    if (list_game_objects(m).size() != 1024) state.SkipWithError("the fixture must list 1,024 actors");
    for (auto _ : state) benchmark::DoNotOptimize(list_game_objects(m));
}

void export_track_mesh_of_512_blocks(benchmark::State& state) {
    static testing::WorldFixture f;
    f.build_track(512, 32);
    const GameMemoryContext m = f.context();
    if (export_track_mesh(m, testing::WorldFixture::track).triangles.size() != 16'384)
        state.SkipWithError("the fixture must hold 16,384 faces");
    for (auto _ : state) benchmark::DoNotOptimize(export_track_mesh(m, testing::WorldFixture::track));
}

/// `n` actors of the kinds the live export describes, each with a header of an empty name.
void lay_out_actors(testing::WorldFixture& f, std::uint32_t n) {
    constexpr std::int16_t kinds[] = {61, 66, 109, 1, 7};
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t a = f.add_actor(kinds[i % std::size(kinds)], static_cast<float>(i), 0, 0);
        f.put_field_u32(a, "layout.actor.header", 0x8038'0000);
        f.put_field_u32(a, "layout.actor.control", testing::WorldFixture::record(0));
    }
}

void navigation_tick_without_publication_over_1024_actors(benchmark::State& state) {
    static testing::WorldFixture f;
    if (f.count == 0) lay_out_actors(f, 1024);
    NavigationState navigation;
    navigation.live_output_enabled = 1;
    NavigationTickSession session;
    session.navigation = &navigation;
    session.ram = {f.ram.data(), f.ram.size()};
    session.check = &f.check;
    for (auto _ : state) {
        navigation.tick = 0;  // the tick becomes 1: no document
        run_navigation_tick(session);
    }
    if (navigation.invalid_reads != 0) state.SkipWithError("the tick must read the fixture");
}

void live_json_of_256_actors(benchmark::State& state) {
    static testing::WorldFixture f;
    if (f.count == 0) {
        f.build_save();
        lay_out_actors(f, 256);
    }
    const GameMemoryContext m = f.context();
    const GameObjectList objects = list_game_objects(m);
    NavigationState navigation;
    if (objects.size() != 256) state.SkipWithError("the fixture must list 256 actors");
    for (auto _ : state) {
        std::ostringstream out;
        write_live_state_json(navigation, out, m, objects, 1, false, 0);
        benchmark::DoNotOptimize(out.str());
    }
}

BENCHMARK(one_name_lookup);
BENCHMARK(is_player_unlocked);   // goal: at most 5 us
BENCHMARK(read_options_page_snapshot);   // goal: at most 5 us
BENCHMARK(list_game_objects_of_1024_actors)->Unit(benchmark::kMicrosecond);   // goal: at most 300 us
BENCHMARK(export_track_mesh_of_512_blocks)->Unit(benchmark::kMillisecond);    // goal: at most 15 ms
BENCHMARK(navigation_tick_without_publication_over_1024_actors)->Unit(benchmark::kMicrosecond);  // goal: at most 300 us
BENCHMARK(live_json_of_256_actors)->Unit(benchmark::kMillisecond);   // goal: at most 5 ms

}  // namespace
}  // namespace zvk::game
