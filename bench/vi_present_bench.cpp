// The VI present's partial import, which every presented field runs: the displayed 320 x 240
// 16-bit image (153,600 bytes) copied from guest RAM into the renderer's RAM image with its range
// recorded, beside a plain copy of the same bytes. Target: at most twice the copy.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "graphics/renderer_host.h"

namespace {

constexpr std::uint64_t framebuffer = 0x300000;
constexpr std::uint64_t image_bytes = 320 * 240 * 2;
constexpr std::uint64_t guest_span = 4u << 20;

std::vector<std::uint8_t> guest_ram() {
    std::vector<std::uint8_t> guest(guest_span);
    for (std::size_t i = 0; i < guest.size(); i++) guest[i] = static_cast<std::uint8_t>(i * 7);
    return guest;
}

void BM_PartialImportOfTheShownImage(benchmark::State& state) {
    const std::vector<std::uint8_t> guest = guest_ram();
    std::vector<std::uint8_t> ram_image(zvk::graphics::renderer_ram_size);
    std::vector<zvk::graphics::ByteRange> written_back;
    written_back.reserve(8);
    for (auto _ : state) {
        // The next task upload takes the ranges and empties the list.
        written_back.clear();
        const std::uint32_t result = zvk::graphics::import_guest_range(
            guest, ram_image, {framebuffer, framebuffer + image_bytes}, written_back);
        if (result != 0) {
            state.SkipWithError("the import was refused");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image_bytes));
}
BENCHMARK(BM_PartialImportOfTheShownImage);

void BM_CopyOfTheShownImageBaseline(benchmark::State& state) {
    const std::vector<std::uint8_t> guest = guest_ram();
    std::vector<std::uint8_t> ram_image(zvk::graphics::renderer_ram_size);
    for (auto _ : state) {
        std::memcpy(ram_image.data() + framebuffer, guest.data() + framebuffer, image_bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image_bytes));
}
BENCHMARK(BM_CopyOfTheShownImageBaseline);

}  // namespace
