// lookup_guest_function over a table of 4,000 functions, beside a plain indexed load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "runtime/execution/execution.h"

namespace zvk::execution {
namespace {

void leaf(std::uint8_t*, zadezo_context*) {}

const SectionRecord sections[] = {{0x1000, 0x8000'0400, 0x50, 0x100, 0, 0, 0}};
const std::uint32_t defaults[] = {0x8000'0400};
const SectionRelocationRange ranges[] = {{0, 0}};
constexpr std::size_t function_count = 4000;

// Rows come out in ascending offset order, one function every 0x40 bytes, so row 2 has offset 0x80
// and index 2.
std::vector<GuestFunctionEntry> make_functions() {
    std::vector<GuestFunctionEntry> rows;
    for (std::uint32_t i = 0; i < function_count; ++i) rows.push_back({0, i * 0x40, leaf, i, 0});
    return rows;
}
const std::vector<GuestFunctionEntry> functions = make_functions();

// Holds each function's address exactly once, from 0x80000400 to 0x8003EBC0, out of order so that
// successive lookups don't walk the table in sequence. The fixed seed repeats the order, giving
// both benchmarks the same one.
std::vector<std::uint32_t> shuffled_addresses() {
    std::vector<std::uint32_t> addresses;
    for (std::uint32_t i = 0; i < function_count; ++i) addresses.push_back(0x8000'0400 + i * 0x40);
    std::shuffle(addresses.begin(), addresses.end(), std::mt19937(7));
    return addresses;
}

}  // namespace

// Defined outside the unnamed namespaces so that other translation units can link to it. The image
// keeps a raw pointer into `functions`, which must therefore be filled before the first call and
// never resized.
const TranslatedImage& linked_translated_image() noexcept {
    static const TranslatedImage image{1, sections, defaults, ranges, nullptr, nullptr, nullptr, 0,
                                       functions.data(), functions.size()};
    return image;
}

namespace {

void indexed_load(benchmark::State& state) {
    const auto addresses = shuffled_addresses();
    std::vector<GuestFunction> table(function_count, leaf);
    std::size_t i = 0;
    for (auto _ : state) {
        // The least a lookup can cost: address 0x80000480 gives (0x80) / 0x40 = index 2.
        benchmark::DoNotOptimize(table[(addresses[i] - 0x8000'0400) / 0x40]);
        i = (i + 1) % function_count;
    }
}

void lookup(benchmark::State& state) {
    static std::array<std::uint32_t, 4096> live{};
    // Installed before the loop, so the timing covers the lookups alone.
    install_section_addresses(live.data(), 4096);
    const auto addresses = shuffled_addresses();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup_guest_function(addresses[i]));
        i = (i + 1) % function_count;
    }
}

BENCHMARK(indexed_load);
BENCHMARK(lookup);

}  // namespace
}  // namespace zvk::execution
