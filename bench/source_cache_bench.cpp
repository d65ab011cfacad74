// A hit in the game's audio source cache with all 76 windows used, the request in the last one:
// the lookup checks every entry and both lists before it answers. The goal is at most 2 us.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/guest_os/guest_os.h"

namespace zvk::guest_os {
namespace {

void source_cache_hit_in_a_full_cache(benchmark::State& state) {
    constexpr SourceCacheLayout layout = game_source_cache;
    std::vector<std::uint8_t> ram(0x40'0000, 0);
    std::vector<std::uint8_t> image(0x10'0000, 0x5A);
    const GuestMemoryView view{ram.data(), ram.size(), host_order_words};
    const std::uint32_t head[4] = {0x3C09'0000u | ((layout.header + 0x8000u) >> 16), 0x2529'0000u | (layout.header & 0xFFFFu),
                                   0x27BD'FFB0u, 0x8D28'0004u};
    for (std::uint32_t i = 0; i < 4; ++i) write_guest_word(view, layout.routine + 4 * i, head[i]);
    write_guest_word(view, layout.header + 8, layout.entries);
    for (std::uint32_t i = 0; i < source_cache_entries; ++i) {
        const std::uint32_t at = layout.entries + source_entry_bytes * i;
        write_guest_word(view, at, i + 1 < source_cache_entries ? at + source_entry_bytes : 0);
        write_guest_word(view, at + 4, i == 0 ? 0 : at - source_entry_bytes);
        write_guest_word(view, at + 16, 0x8020'0000u + source_window_bytes * i);
    }
    const ImageView rom{image.data(), image.size()};
    for (std::uint32_t i = 0; i < source_cache_entries; ++i) native_source_cache_lookup(view, layout, rom, 0x1000 * (i + 1), 2);
    const std::uint32_t last = 0x1000 * source_cache_entries + 100;
    for (auto _ : state) {
        const auto answer = native_source_cache_lookup(view, layout, rom, last, 64);
        benchmark::DoNotOptimize(answer);
        if (!answer || !answer->hit) state.SkipWithError("not a hit");
    }
}

BENCHMARK(source_cache_hit_in_a_full_cache);

}  // namespace
}  // namespace zvk::guest_os
