// The renderer tools' per-draw costs: resolving the presets of a draw whose key was seen before
// (50 presets in the library), beside the one hash lookup it comes down to; and packing a colour
// as RGBA8, beside truncating its four channels.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/core/color_decode.h"
#include "render/tools/draw_call_presets.h"

namespace {

constexpr int presetCount = 50;

// Everything not set here is zero, so two keys from this function differ only in their first TMEM
// hash.
Kiln::DrawCallModRecord keyOf(std::uint64_t hash) {
    Kiln::DrawCallModRecord key{};
    key.tmemHashes[0] = hash;
    key.combineL = 0x00FFFFFF;
    key.otherModeH = 0x00300000;
    return key;
}

void hash_lookup(benchmark::State& state) {
    std::unordered_map<std::uint64_t, std::vector<std::int32_t>> seen;
    // The product wraps modulo 2^64, but the multiplier is odd, so the 50 keys stay distinct.
    for (int i = 0; i < presetCount; i++) seen[0x9E3779B97F4A7C15ull * (i + 1)] = {i};
    // Equals the key stored for i = 6, so every timed find is a hit.
    const std::uint64_t key = 0x9E3779B97F4A7C15ull * 7;
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        benchmark::DoNotOptimize(seen.find(key));
    }
}

void resolve_seen_key(benchmark::State& state) {
    Kiln::DrawCallPresetResolver resolver;
    std::map<std::string, Kiln::PresetMaterial> materials;
    for (int i = 0; i < presetCount; i++) {
        const std::string name = "preset-" + std::to_string(i);
        materials[name].description.roughnessFactor = static_cast<float>(i);
        Kiln::PresetDrawCall& preset = resolver.library[name];
        // Ten hashes shared by fifty presets: 0x1003 belongs to presets 3, 13, 23, 33 and 43.
        preset.key = keyOf(0x1000 + static_cast<std::uint64_t>(i % 10));
        preset.mask.attribute = 0x100;
        preset.materialPresetName = name;
    }
    const Kiln::DrawCallModRecord key = keyOf(0x1003);
    // This untimed call checks for the expected 50 / 10 = 5 matches and also makes the key a seen
    // one before timing starts. On a mismatch the error keeps the loop below from running.
    if (resolver.resolve(key, materials).size() != presetCount / 10) state.SkipWithError("unexpected matches");
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        benchmark::DoNotOptimize(resolver.resolve(key, materials));
    }
}

void truncate_channels(benchmark::State& state) {
    Kiln::Vector4 color = {0.25f, 0.5f, 0.75f, 1.0f};
    for (auto _ : state) {
        // Makes the compiler assume the colour may have changed, so the packing can't be folded to
        // a constant or moved out of the loop.
        benchmark::DoNotOptimize(color);
        // Truncates without rounding or clamping: 0.25 * 255 = 63.75 becomes 63, and the whole
        // colour packs to 0x3F7FBFFF. Channels must lie in 0 to 1, as a larger one would spill
        // into its neighbour's bits.
        const std::uint32_t packed = static_cast<std::uint32_t>(color[0] * 255.0f) << 24 |
                                     static_cast<std::uint32_t>(color[1] * 255.0f) << 16 |
                                     static_cast<std::uint32_t>(color[2] * 255.0f) << 8 |
                                     static_cast<std::uint32_t>(color[3] * 255.0f);
        benchmark::DoNotOptimize(packed);
    }
}

void pack_rgba8(benchmark::State& state) {
    // The same colour as in the truncating baseline, so the two timings differ only by the
    // packing.
    Kiln::Vector4 color = {0.25f, 0.5f, 0.75f, 1.0f};
    for (auto _ : state) {
        benchmark::DoNotOptimize(color);
        benchmark::DoNotOptimize(Kiln::packRgba8(color));
    }
}

}  // namespace

BENCHMARK(hash_lookup);
BENCHMARK(resolve_seen_key);
BENCHMARK(truncate_channels);
BENCHMARK(pack_rgba8);
