// The frame submission's replay of TMEM loads and the per-draw upload of an already uploaded
// texture. Targets: at most 2 us to replay a 4,096-byte load block or a 32 x 32 16-bit load tile;
// at most 1 us per uploadTMEM of a texture the tracker already holds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "render/core/core.h"

namespace {

struct Setup {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x800000);
    Kiln::State state{ram.data(), ram.size(), nullptr, {}};
    Kiln::RDP& rdp = *state.rdp;

    Setup() {
        for (std::size_t i = 0; i < ram.size(); i++) {
            ram[i] = static_cast<std::uint8_t>(i * 13);
        }
    }
};

void replayLoadBlock(benchmark::State& run) {
    Setup s;
    Kiln::TileDescriptor tile{};
    tile.siz = 2;
    tile.lrs = 2047;  // 512 words
    tile.lrt = 0x80;  // dxt of 64-texel rows
    const Kiln::TextureImage image{0x10000, 0, 2, 64};
    for (auto _ : run) {
        s.rdp.loadBlockOperation(tile, image, false);
        benchmark::DoNotOptimize(s.rdp.tmem.data());
    }
}
BENCHMARK(replayLoadBlock);

void replayLoadTile(benchmark::State& run) {
    Setup s;
    Kiln::TileDescriptor tile{};
    tile.siz = 2;
    tile.line = 8;
    tile.lrs = 31 * 4;
    tile.lrt = 31 * 4;
    const Kiln::TextureImage image{0x10000, 0, 2, 320};
    for (auto _ : run) {
        s.rdp.loadTileOperation(tile, image, false);
        benchmark::DoNotOptimize(s.rdp.tmem.data());
    }
}
BENCHMARK(replayLoadTile);

void uploadKnownTMEM(benchmark::State& run) {
    Setup s;
    Kiln::TextureCache cache;
    Kiln::TextureRecord record{};
    record.tile.siz = 2;
    record.tile.line = 8;
    for (std::size_t i = 0; i < s.rdp.tmem.size(); i++) {
        s.rdp.tmem[i] = static_cast<std::uint8_t>(i * 7);
    }
    s.state.textureUploadTracker.uploadTMEM(s.state, record, cache, 0, 32, 32, 0);
    for (auto _ : run) {
        benchmark::DoNotOptimize(s.state.textureUploadTracker.uploadTMEM(s.state, record, cache, 0, 32, 32, 0));
    }
    if (cache.uploadQueue.size() != 1) {
        run.SkipWithError("an already uploaded texture was queued again");
    }
}
BENCHMARK(uploadKnownTMEM);

}  // namespace

BENCHMARK_MAIN();
