// Loading the game image: one read of 32 MiB, byte-order normalisation and the SHA-1 identity, beside
// a plain copy of the same bytes. Target: the whole load within 150 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runtime/console/console.h"
#include "tools/cartridge/test_cartridge.h"

namespace {

using namespace zvk::console;

std::vector<std::uint8_t> read_cartridge() {
    std::ifstream in(zvk::cartridge::test_cartridge_path, std::ios::binary);
    std::vector<std::uint8_t> image(game_image_size);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return image;
}

/// The cartridge stored word-swapped, so that the load does the full normalisation pass.
class SwappedCartridgeFile {
public:
    SwappedCartridgeFile() {
        std::vector<std::uint8_t> image = read_cartridge();
        for (std::size_t i = 0; i < image.size(); i += 4) std::reverse(image.begin() + i, image.begin() + i + 4);
        std::random_device random;
        m_path = (std::filesystem::temp_directory_path() / ("zvk-image-bench-" + std::to_string(random()))).string();
        std::ofstream out(m_path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    ~SwappedCartridgeFile() { std::filesystem::remove(m_path); }
    const char* path() const { return m_path.c_str(); }

private:
    std::string m_path;
};

void copy_baseline(benchmark::State& state) {
    const std::vector<std::uint8_t> source = read_cartridge();
    std::vector<std::uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * game_image_size);
}

void load_game_image_word_swapped(benchmark::State& state) {
    const SwappedCartridgeFile file;
    GameImage image;
    for (auto _ : state) {
        if (!load_game_image(file.path(), image, linked_game_data())) state.SkipWithError("image refused");
        benchmark::DoNotOptimize(image.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * game_image_size);
}

void normalise_word_swapped(benchmark::State& state) {
    std::vector<std::uint8_t> image = read_cartridge();
    for (auto _ : state) {
        image[0] = 0x40, image[1] = 0x12, image[2] = 0x37, image[3] = 0x80;
        normalise_byte_order(image);
        benchmark::DoNotOptimize(image.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * game_image_size);
}

void sha1_of_image(benchmark::State& state) {
    const std::vector<std::uint8_t> image = read_cartridge();
    for (auto _ : state) benchmark::DoNotOptimize(sha1_digest(image));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * game_image_size);
    state.SetLabel(sha1_engine_available(Sha1Engine::cpu_extensions) ? "SHA extensions" : "portable");
}

void sha1_of_image_portable(benchmark::State& state) {
    const std::vector<std::uint8_t> image = read_cartridge();
    for (auto _ : state) benchmark::DoNotOptimize(sha1_digest(image, Sha1Engine::portable));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * game_image_size);
}

BENCHMARK(copy_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(load_game_image_word_swapped)->Unit(benchmark::kMillisecond);
BENCHMARK(normalise_word_swapped)->Unit(benchmark::kMillisecond);
BENCHMARK(sha1_of_image)->Unit(benchmark::kMillisecond);
BENCHMARK(sha1_of_image_portable)->Unit(benchmark::kMillisecond);

}  // namespace
