// Looking an uploaded texture up in the loaded texture packs: `findReplacement` over three packs
// of 10,000 entries each (target: at most 2 us per upload), beside the three hash-map lookups it
// cannot do without. Cases: a hit in the first pack (every pack searched), a miss everywhere, and
// the same hit when the first pack is of hash version 4, which hashes the TMEM image once more.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "render/core/texture_cache.h"
#include "render/core/texture_descs.h"
#include "render/core/texture_upload.h"

namespace {

constexpr std::uint32_t packCount = 3;
constexpr std::uint32_t entriesPerPack = 10000;

struct Packs {
    Kiln::TextureCache cache;
    std::vector<std::uint8_t> tmem = std::vector<std::uint8_t>(Kiln::tmemSize);
    Kiln::TileDescriptor tile;
    std::vector<std::uint64_t> firstPackHashes;

    explicit Packs(std::uint32_t firstVersion) {
        std::mt19937_64 random(7);
        for (std::uint8_t& byte : tmem) byte = static_cast<std::uint8_t>(random());
        tile.fmt = 0;
        tile.siz = 2;
        tile.line = 8;
        Kiln::ReplacementMap& map = cache.slotMap.replacementMap;
        map.packs.resize(packCount);
        for (std::uint32_t p = 0; p < packCount; p++) {
            map.packs[p].hashVersion = p == 0 ? firstVersion : 5;
            for (std::uint32_t i = 0; i < entriesPerPack; i++) {
                Kiln::ReplacementEntry entry;
                entry.packIndex = p;
                entry.hash = random();
                entry.path = "textures/" + std::to_string(entry.hash) + ".dds";
                if (p == 0) firstPackHashes.push_back(entry.hash);
                map.packs[p].index.emplace(entry.hash, entry);
            }
        }
        map.hashVersions = firstVersion == 5 ? std::vector<std::uint32_t>{5} : std::vector<std::uint32_t>{firstVersion, 5};
    }
};

void lookUp(benchmark::State& state, Packs& packs, bool hit) {
    std::vector<Kiln::ReplacementCheck> found;
    std::size_t i = 0;
    std::lock_guard lock(packs.cache.packMutex);
    for (auto _ : state) {
        const std::uint64_t hash = hit ? packs.firstPackHashes[i++ % entriesPerPack] : 0x1234'5678'9abc'def0ull + i++;
        packs.cache.findReplacement(hash, 32, 32, 0, packs.tile, packs.tmem, true, found, 0);
        benchmark::DoNotOptimize(found.data());
        found.clear();
    }
}

void baseline_three_lookups(benchmark::State& state) {
    static Packs packs(5);
    std::size_t i = 0;
    const auto& list = packs.cache.slotMap.replacementMap.packs;
    for (auto _ : state) {
        const std::uint64_t hash = packs.firstPackHashes[i++ % entriesPerPack];
        for (std::uint32_t p = packCount; p-- > 0;) benchmark::DoNotOptimize(list[p].index.find(hash));
    }
}

void find_replacement_hit_in_first_pack(benchmark::State& state) {
    static Packs packs(5);
    lookUp(state, packs, true);
}

void find_replacement_miss(benchmark::State& state) {
    static Packs packs(5);
    lookUp(state, packs, false);
}

void find_replacement_version_4_pack(benchmark::State& state) {
    static Packs packs(4);
    // The version-4 pack is keyed by the texture's version-4 hash, which every lookup makes anew.
    Kiln::ReplacementMap& map = packs.cache.slotMap.replacementMap;
    const std::uint64_t version4 = Kiln::hashTMEM(packs.tmem.data(), packs.tile, 32, 32, 0, 4);
    map.packs[0].index.emplace(version4, Kiln::ReplacementEntry{0, version4, "old.png"});
    std::vector<Kiln::ReplacementCheck> found;
    std::lock_guard lock(packs.cache.packMutex);
    for (auto _ : state) {
        packs.cache.findReplacement(0x42, 32, 32, 0, packs.tile, packs.tmem, true, found, 0);
        benchmark::DoNotOptimize(found.data());
        found.clear();
    }
}

}  // namespace

BENCHMARK(baseline_three_lookups);
BENCHMARK(find_replacement_hit_in_first_pack);
BENCHMARK(find_replacement_miss);
BENCHMARK(find_replacement_version_4_pack);
