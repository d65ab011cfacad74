// The frame submission's CPU steps over a 1,000-draw frame: the tile checks, finishing the draws
// (flags, blender kinds, records) and the materials with their lights; the GPU work and its
// waits are not part of it. Target: at most 400 ns per draw.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "render/core/core.h"

namespace {

constexpr std::uint32_t drawCount = 1000;

struct Frame {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x400000);
    Kiln::InterpreterSession session{ram.data(), ram.size()};
    Kiln::UserConfiguration user;

    Frame() {
        Kiln::State& state = session.state;
        state.userConfiguration = &user;
        Kiln::Workload& workload = state.currentWorkload();
        workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        Kiln::DrawData& data = workload.drawData;
        for (std::uint32_t i = 0; i < drawCount; i++) {
            Kiln::FramebufferPair& pair = workload.currentPair();
            // Triangles and rectangles alternate every 10 draws, so projections change too.
            const std::uint32_t kind = (i / 10) % 2 == 0 ? 1 : 3;
            if (!pair.currentProjectionMatches(0, kind)) pair.addProjection(0, kind);
            Kiln::DrawCall call;
            call.initialize();
            call.triangleCount = 2;
            call.otherMode = (i % 3 == 0 ? 0x30u : 0xC10u) | (std::uint64_t{1} << 52) | (1u << 14) | (1u << 22);
            call.combine = 0xFC121824FF33FFFFull;
            call.rectValues[0] = 1024;
            call.rectValues[1] = 1024;
            call.firstTile = static_cast<std::uint32_t>(data.tileRecords.size());
            call.tileCount = 2;
            for (int t = 0; t < 2; t++) {
                Kiln::TileRecord tile{};
                tile.cms = t;
                tile.samplerClass = 3;
                data.tileRecords.push_back(tile);
                Kiln::TextureRecord texture{};
                texture.inUse = 1;
                texture.tile.masks = 5;
                texture.tile.maskt = 5;
                texture.tile.lrs = 124;
                texture.tile.lrt = 124;
                texture.exceedsTMEM = t;
                texture.texcoordBounds = Kiln::IntRect(0, 0, 31, 31);
                data.textureRecords.push_back(texture);
            }
            pair.addDrawCall(call);
            pair.drawCount++;
        }
    }
};

void fullSyncDrawSteps(benchmark::State& run) {
    Frame frame;
    Kiln::State& state = frame.session.state;
    Kiln::Workload& workload = state.currentWorkload();
    Kiln::DrawData& data = workload.drawData;
    for (auto _ : run) {
        data.drawParams.clear();
        data.renderParams.clear();
        data.drawMaterials.clear();
        workload.pointLights.clear();
        Kiln::checkTextureTiles(state, workload);
        Kiln::finishDraws(state, workload);
        Kiln::addLightsAndMaterials(state, workload);
        benchmark::DoNotOptimize(data.drawMaterials.data());
    }
    // Time per iteration / 1,000 is the time per draw.
    run.SetItemsProcessed(static_cast<std::int64_t>(run.iterations()) * drawCount);
}
BENCHMARK(fullSyncDrawSteps);

}  // namespace

BENCHMARK_MAIN();
