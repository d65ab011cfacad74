// Checked game memory beside the runtime's raw word read: building a context (one test of the
// one-time check) and a read by name that walks a data table of the game's 228 rows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "game/bindings/bindings.h"
#include "game/bindings/game_memory_fixture.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::game {
namespace {

// The fixture's revision with the data table padded to 228 rows; the name read comes last.
struct Tables : testing::GameMemoryFixture {
    std::vector<std::string> names;
    GameDataCheck check{linked};
    Tables() {
        const console::DataBinding sought = data.front();
        data.erase(data.begin());
        for (std::size_t i = data.size(); i < 227; ++i) names.push_back("globals.padding" + std::to_string(i));
        for (std::uint32_t i = 0; i < names.size(); ++i)
            data.push_back({names[i], {testing::us, 0, 0, 0x100 + 4 * i, 4, 4}, 1});
        data.push_back(sought);
        relink();
        put_u32(0x800FD7C4, 0x12345678);
        GameMemoryContext({ram.data(), ram.size()}, true, check);   // the one-time check
    }
};

Tables& tables() {
    static Tables t;
    return t;
}

void raw_read_guest_word(benchmark::State& state) {
    Tables& t = tables();
    const guest_os::GuestMemoryView view{t.ram.data(), t.ram.size(), guest_os::host_order_words};
    for (auto _ : state) {
        std::uint32_t word = 0;
        benchmark::DoNotOptimize(guest_os::read_guest_word(view, 0x800FD7C4, word));
        benchmark::DoNotOptimize(word);
    }
}

void build_context(benchmark::State& state) {
    Tables& t = tables();
    for (auto _ : state) {
        const GameMemoryContext m({t.ram.data(), t.ram.size()}, true, t.check);
        benchmark::DoNotOptimize(&m);
    }
}

void build_context_over_linked_tables(benchmark::State& state) {
    Tables& t = tables();
    for (auto _ : state) {
        const GameMemoryContext m({t.ram.data(), t.ram.size()}, true);
        benchmark::DoNotOptimize(&m);
    }
}

void read_resident_u32_by_name(benchmark::State& state) {
    Tables& t = tables();
    const GameMemoryContext m({t.ram.data(), t.ram.size()}, true, t.check);
    if (t.bindings.data.size() != 228) state.SkipWithError("the table must have 228 rows");
    for (auto _ : state) benchmark::DoNotOptimize(m.read_resident_u32("globals.gameMode", 0));
}

BENCHMARK(raw_read_guest_word);
BENCHMARK(build_context);                      // goal: at most 10 ns
BENCHMARK(build_context_over_linked_tables);
BENCHMARK(read_resident_u32_by_name);          // goal: at most 500 ns

}  // namespace
}  // namespace zvk::game
