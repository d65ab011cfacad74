// Parsing a module and specialising it with the five raster constants, folding on. Specialisation
// runs once per new draw description on a shader worker, so it must stay far below a pipeline
// build: target at most 50 us per specialisation of the small test module, at most 2 ms per
// description for the raster pixel module (about 75 KiB, the largest the cache specialises), and
// no allocation once the output and the thread's scratch have grown. The baseline copies the
// pixel module's words, which every specialisation does first.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "render/resources/resources.h"
#include "shaders/rasterSpecPS.h"
#include "shaders/specializeBranchesCS.h"

namespace {

void parseModule(benchmark::State& run) {
    Kiln::SpirvSpecializer module;
    for (auto _ : run) {
        benchmark::DoNotOptimize(module.parse(zvk::shaders::specializeBranchesCS, zvk::shaders::specializeBranchesCSSize));
    }
}
BENCHMARK(parseModule);

/// Specialises `module` with a new one of eight descriptions each round.
void specializeRounds(benchmark::State& run, const Kiln::SpirvSpecializer& module,
                      const Kiln::ShaderDescription (&descriptions)[8]) {
    std::vector<Kiln::SpecConstant> constants(Kiln::rasterSpecConstantCount);
    std::vector<std::uint8_t> output;
    std::uint32_t round = 0;
    for (auto _ : run) {
        const Kiln::ShaderDescription& description = descriptions[round];
        for (std::uint32_t id = 0; id < Kiln::rasterSpecConstantCount; id++) {
            constants[id].specId = id;
            constants[id].values.assign(1, Kiln::rasterSpecConstantValue(description, id));
        }
        benchmark::DoNotOptimize(Kiln::SpirvSpecializer::specialize(module, constants.data(),
                                                                    Kiln::rasterSpecConstantCount, output, true));
        round = (round + 1) & 7;
    }
}

void specializeModule(benchmark::State& run) {
    Kiln::SpirvSpecializer module;
    module.parse(zvk::shaders::specializeBranchesCS, zvk::shaders::specializeBranchesCSSize);
    Kiln::ShaderDescription descriptions[8];
    for (std::uint32_t i = 0; i < 8; i++) descriptions[i] = {i << 28, i * 60, i & 4, i, i & 3};
    specializeRounds(run, module, descriptions);
}
BENCHMARK(specializeModule);

// Descriptions of the kinds the cartridge and a game draw: shaded, flat, textured, two-cycle,
// copy and decal, smooth shade only (the pixel module of smooth shading).
constexpr Kiln::ShaderDescription rasterDescriptions[8] = {
    {0xFCFFFFFF, 0xFFFE793C, 0x0F0A4000, 0x00000000, 1u << 3},
    {0xFC121824, 0xFF33FFFF, 0x00552078, 0x00100000, 1u << 3},
    {0xFCFFF9FC, 0x00FFFFFF, 0x0F0A4030, 0x00200000, 1u << 3 | 1u << 17},
    {0xFC26A004, 0x1F1093FF, 0xC8112078, 0x00080000, 1u << 3 | 1u << 17 | 1u << 7},
    {0xFC127E24, 0xFFFFF3F9, 0x00504B50, 0x00000000, 1u << 3 | 1u << 2},
    {0xFCFFFFFF, 0xFFFCF279, 0x0F0A4D58, 0x00100000, 1u << 3 | 1u << 1},
    {0xFC121624, 0xFF2FFFFF, 0x00550C10, 0x00000000, 1u << 3 | 1u << 27},
    {0xFC167E03, 0xFF0FFDFF, 0x0C184240, 0x00080000, 1u << 3 | 1u << 17 | 1u << 19},
};

void parseRasterPixelModule(benchmark::State& run) {
    Kiln::SpirvSpecializer module;
    for (auto _ : run) {
        benchmark::DoNotOptimize(module.parse(zvk::shaders::rasterSpecPS, zvk::shaders::rasterSpecPSSize));
    }
}
BENCHMARK(parseRasterPixelModule);

void specializeRasterPixelModule(benchmark::State& run) {
    Kiln::SpirvSpecializer module;
    module.parse(zvk::shaders::rasterSpecPS, zvk::shaders::rasterSpecPSSize);
    specializeRounds(run, module, rasterDescriptions);
}
BENCHMARK(specializeRasterPixelModule)->Unit(benchmark::kMicrosecond);

void copyRasterPixelModule(benchmark::State& run) {
    std::vector<std::uint8_t> output(zvk::shaders::rasterSpecPSSize);
    for (auto _ : run) {
        std::memcpy(output.data(), zvk::shaders::rasterSpecPS, output.size());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(copyRasterPixelModule)->Unit(benchmark::kMicrosecond);

}  // namespace
