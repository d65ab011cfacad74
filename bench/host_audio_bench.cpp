// One AI buffer of 2,048 bytes (1,024 samples) as the host audio output takes it: converted
// from guest byte order, then scaled by the master volume, beside a plain copy of the same bytes.
// The goal is at most 1 ns a sample.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "audio/audio.h"

namespace {

constexpr std::uint32_t buffer_bytes = 2048;
constexpr std::uint32_t address = 0x1000;

const std::vector<std::uint8_t>& guest_ram() {
    static const std::vector<std::uint8_t> ram = [] {
        std::vector<std::uint8_t> bytes(0x2000);
        std::mt19937 rng(41);
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
        return bytes;
    }();
    return ram;
}

void set_samples(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * buffer_bytes / 2);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * buffer_bytes);
}

void BM_CopyBaseline(benchmark::State& state) {
    std::vector<std::uint8_t> out(buffer_bytes);
    const std::uint8_t* ram = guest_ram().data();
    for (auto _ : state) {
        std::memcpy(out.data(), ram + address, buffer_bytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_samples(state);
}
BENCHMARK(BM_CopyBaseline);

/// Arguments: the steady gain, and whether a ramp toward it runs through the buffer.
void BM_ConvertAndScale(benchmark::State& state) {
    std::vector<std::uint8_t> out(buffer_bytes);
    const std::uint8_t* ram = guest_ram().data();
    const auto gain = static_cast<std::int32_t>(state.range(0));
    const bool ramp = state.range(1) != 0;
    for (auto _ : state) {
        // A ramp of 160 frames (5 ms at 32,000 Hz) from unity; otherwise the gain stands.
        zvk::audio::VolumeRamp volume = ramp ? zvk::audio::VolumeRamp{65'536, gain, 160} : zvk::audio::VolumeRamp{gain, gain, 0};
        zvk::audio::convert_ai_buffer(ram, address, buffer_bytes, out.data());
        zvk::audio::apply_volume_ramp(volume, out.data(), buffer_bytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_samples(state);
}
BENCHMARK(BM_ConvertAndScale)
    ->ArgNames({"gain", "ramp"})
    ->Args({65'536, 0})
    ->Args({32'768, 0})
    ->Args({655, 0})
    ->Args({0, 0})
    ->Args({32'768, 1});

}  // namespace
