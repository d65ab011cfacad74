// Parsing a module and specialising it with the five raster constants, folding on. Specialisation
// runs once per new draw description on a shader worker, so it must stay far below a pipeline
// build: target at most 50 us per specialisation of this small module, and no allocation once the
// output and the thread's scratch have grown.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "render/resources/resources.h"
#include "shaders/specializeBranchesCS.h"

namespace {

void parseModule(benchmark::State& run) {
    Kiln::SpirvSpecializer module;
    for (auto _ : run) {
        benchmark::DoNotOptimize(module.parse(zvk::shaders::specializeBranchesCS, zvk::shaders::specializeBranchesCSSize));
    }
}
BENCHMARK(parseModule);

void specializeModule(benchmark::State& run) {
    Kiln::SpirvSpecializer module;
    module.parse(zvk::shaders::specializeBranchesCS, zvk::shaders::specializeBranchesCSSize);
    std::vector<Kiln::SpecConstant> constants(Kiln::rasterSpecConstantCount);
    std::vector<std::uint8_t> output;
    std::uint32_t round = 0;
    for (auto _ : run) {
        const Kiln::ShaderDescription description{round << 28, round * 60, round & 4, round, round & 3};
        for (std::uint32_t id = 0; id < Kiln::rasterSpecConstantCount; id++) {
            constants[id].specId = id;
            constants[id].values.assign(1, Kiln::rasterSpecConstantValue(description, id));
        }
        benchmark::DoNotOptimize(Kiln::SpirvSpecializer::specialize(module, constants.data(),
                                                                    Kiln::rasterSpecConstantCount, output, true));
        round = (round + 1) & 7;
    }
}
BENCHMARK(specializeModule);

}  // namespace
