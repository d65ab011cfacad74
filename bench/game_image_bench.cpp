// Loading the game image: one read of 32 MiB, byte-order normalisation and the SHA-1 identity, beside
// a plain copy of the same bytes. Target: the whole load within 150 ms. The SHA-1 rows say how many
// copies of the image their time is ("x_memcpy"), and the floor row times the one dependent chain
// that any SHA-1 of one message with the CPU's SHA extensions must run: four rounds per
// instruction, twenty per 64-byte block, each waiting for the last. Decoding the NPC catalogue of
// the image's asset sections 8, 9 and 10 (45 groups, every offer derived once): at most 2 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "boot/services/rom_asset_directory.h"
#include "game/bindings/npc_catalogue.h"
#include "runtime/console/console.h"
#include "tools/cartridge/test_cartridge.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

void load_npc_catalogue_of_image(benchmark::State& state) {
    const std::vector<std::uint8_t> image = read_cartridge();
    const LinkedGameData& data = linked_game_data();
    zvk::game::NpcCatalogue catalogue;
    for (auto _ : state) {
        const zvk::boot::services::RomAssetDirectory directory(image, data.asset_directory,
                                                               data.asset_directory.revision_id);
        if (!catalogue.read_npc_catalogue(directory.section(8), directory.section(9), directory.section(10)))
            state.SkipWithError("catalogue refused");
        benchmark::DoNotOptimize(catalogue.choice_table_count());
    }
}

/// CPU time of this thread: a loaded machine's preemptions stay out of the ratios.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/// The fastest of a few copies of the image, in seconds: the unit of the "x_memcpy" counters.
double image_copy_seconds() {
    static const double seconds = [] {
        const std::vector<std::uint8_t> source = read_cartridge();
        std::vector<std::uint8_t> target(source.size());
        double best = 1e9;
        for (int i = 0; i < 8; ++i) {
            const double start = thread_seconds();
            std::memcpy(target.data(), source.data(), source.size());
            benchmark::ClobberMemory();
            best = std::min(best, thread_seconds() - start);
        }
        benchmark::DoNotOptimize(target.data());
        return best;
    }();
    return seconds;
}

/// Runs `body` once per iteration and reports the image's bytes and the time in image copies.
template <typename Body>
void per_image(benchmark::State& state, Body body) {
    double seconds = 0;
    for (auto _ : state) {
        const double start = thread_seconds();
        body();
        seconds += thread_seconds() - start;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * game_image_size);
    state.counters["x_memcpy"] = seconds / static_cast<double>(state.iterations()) / image_copy_seconds();
}

void sha1_of_image(benchmark::State& state) {
    const std::vector<std::uint8_t> image = read_cartridge();
    per_image(state, [&] { benchmark::DoNotOptimize(sha1_digest(image)); });
    state.SetLabel(sha1_engine_available(Sha1Engine::cpu_extensions) ? "SHA extensions" : "portable");
}

void sha1_of_image_portable(benchmark::State& state) {
    const std::vector<std::uint8_t> image = read_cartridge();
    per_image(state, [&] { benchmark::DoNotOptimize(sha1_digest(image, Sha1Engine::portable)); });
}

#if defined(__x86_64__)
/// The dependent round chain of one image-sized message, without loads or message schedule.
__attribute__((target("sha,sse4.1"))) __m128i round_chain(__m128i abcd, __m128i e, std::size_t blocks) {
    for (std::size_t i = 0; i < blocks; ++i) {
        for (int r = 0; r < 5; ++r) {
            abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
            abcd = _mm_sha1rnds4_epu32(abcd, e, 1);
            abcd = _mm_sha1rnds4_epu32(abcd, e, 2);
            abcd = _mm_sha1rnds4_epu32(abcd, e, 3);
        }
    }
    return abcd;
}

void sha1_round_chain_floor(benchmark::State& state) {
    if (!sha1_engine_available(Sha1Engine::cpu_extensions)) {
        state.SkipWithError("no SHA extensions on this CPU");
        return;
    }
    const __m128i seed = _mm_set1_epi32(static_cast<int>(state.range(0)));
    per_image(state, [&] { benchmark::DoNotOptimize(round_chain(seed, seed, game_image_size / 64)); });
}
#endif

BENCHMARK(copy_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(load_npc_catalogue_of_image)->Unit(benchmark::kMicrosecond);
BENCHMARK(load_game_image_word_swapped)->Unit(benchmark::kMillisecond);
BENCHMARK(normalise_word_swapped)->Unit(benchmark::kMillisecond);
BENCHMARK(sha1_of_image)->Unit(benchmark::kMillisecond);
BENCHMARK(sha1_of_image_portable)->Unit(benchmark::kMillisecond);
#if defined(__x86_64__)
BENCHMARK(sha1_round_chain_floor)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
