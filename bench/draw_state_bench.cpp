// A combiner and other-mode change followed by the draw-call refresh that rebuilds the draw's two
// tile and texture records, as every state change between two textured draws does. The TMEM
// range list holds a few framebuffer regions that do not cover the tiles. Target: at most 300 ns
// per refresh.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "render/core/core.h"

namespace {

void drawStateRefresh(benchmark::State& run) {
    std::vector<std::uint8_t> ram(0x800000);
    Kiln::State state(ram.data(), ram.size(), nullptr, {});
    Kiln::WorkloadQueue queue;
    const Kiln::EmulatorConfig config;
    state.workloadQueue = &queue;
    state.emulatorConfig = &config;
    Kiln::Workload& workload = queue.current();
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    workload.currentPair().addProjection(0, 1);
    for (std::uint32_t i = 0; i < 4; i++) {
        state.framebufferManager.insertTMEMRanges(0x100000, 0x100 + i * 0x20, 0x10, 0x1FF, false, true, nullptr);
    }

    Kiln::RDP& rdp = *state.rdp;
    rdp.setTile(0, 0, 2, 8, 0, 0, 0, 2, 5, 5, 0, 0);
    rdp.setTileSize(0, 0, 0, 31 * 4, 31 * 4);
    rdp.setTile(1, 0, 2, 8, 0x80, 0, 0, 0, 5, 5, 0, 0);
    rdp.setTileSize(1, 0, 0, 31 * 4, 31 * 4);
    state.drawCall.textureOn = 1;
    state.updateDrawCall();

    // Two two-cycle combiners that both read texel 1 in their first cycle.
    const std::uint64_t combines[2] = {(2u << 20) | (1u << 15), (2u << 20) | (8u << 15)};
    const std::uint32_t otherModes[2] = {0x00100C00, 0x00100CF0};
    Kiln::DrawData& data = workload.drawData;
    std::uint32_t flip = 0;
    for (auto _ : run) {
        rdp.setCombine(combines[flip]);
        rdp.setOtherMode(otherModes[flip], 0x00504340);
        state.updateDrawCall();
        benchmark::DoNotOptimize(state.drawCall.tileCount);
        flip ^= 1;
        if (data.tileRecords.size() >= 8192) {
            data.tileRecords.clear();  // a frame's worth; storage kept as between frames
            data.textureRecords.clear();
        }
    }
    if (state.drawCall.tileCount != 2) {
        run.SkipWithError("the refresh did not build two tiles");
    }
}
BENCHMARK(drawStateRefresh);

}  // namespace
