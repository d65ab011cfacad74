// The player gate that the input poll and the observers ask most, over binding tables of the
// game's row counts (228 data, 394 instruction rows), beside one name lookup of the same tables.
#include <benchmark/benchmark.h>

#include "game/bindings/bindings.h"
#include "game/bindings/game_state_fixture.h"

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

BENCHMARK(one_name_lookup);
BENCHMARK(is_player_unlocked);   // goal: at most 5 us

}  // namespace
}  // namespace zvk::game
