// The two publishers of the presentation capture stores on the game thread: a rain draw's diff of
// the whole 320 x 240 image (76,800 halfwords, one pixel in 16 changed) under the store mutex, with
// a goal of at most 60 us a publication; and a reticle output of 100 lines of 40 pixels merged,
// checked against guest RAM and the clean image, with a goal of at most 50 us a publication.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "runtime/presentation_capture/presentation_capture.h"

namespace zvk {
namespace {

constexpr std::uint32_t image = 0x0030'0000;

void publish_rain(benchmark::State& state) {
    const std::vector<std::uint16_t> before(capture_image_pixels, 0x0101);
    std::vector<std::uint16_t> now = before;
    for (std::uint32_t i = 0; i < capture_image_pixels; i += 16) now[i] = 0x7FFF;
    store_frame_image(image, 100, before.data());
    for (auto _ : state) {
        auto payload = std::make_shared<rain::ProjectedRain>();
        payload->frame = 104;
        payload->image = image;
        payload->drop_count = 1;
        payload->changes.reserve(capture_image_pixels / 16);
        benchmark::DoNotOptimize(publish_rain_history(std::move(payload), before.data(), now.data()));
    }
    release_presentation_captures();
}

void publish_reticle(benchmark::State& state) {
    std::vector<std::uint16_t> now(capture_image_pixels, 0x0101);
    store_frame_image(image, 100, now.data());
    // 100 lines of 40 pixels, each line a row of its own.
    std::vector<std::vector<reticle::ReticleLinePixel>> lines(100);
    for (std::int32_t l = 0; l < 100; ++l)
        for (std::int32_t x = 0; x < 40; ++x) {
            const std::int32_t index = (l * 2 + 10) * 320 + 20 + x;
            lines[static_cast<std::size_t>(l)].push_back({index, 0x1F0000, 0x0101, 0x7C01});
            now[static_cast<std::uint32_t>(index) ^ 1u] = 0x7C01;
        }
    for (auto _ : state) {
        state.PauseTiming();
        auto frame = std::make_shared<reticle::Frame>();
        frame->frame = 104;
        frame->image = image;
        for (const auto& pixels : lines) {
            reticle::ReticleLine line;
            line.pixels = pixels;
            frame->lines.push_back(std::move(line));
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(publish_reticle_history(std::move(frame), now.data()));
    }
    clear_presentation_payload_slots();
    release_presentation_captures();
}

BENCHMARK(publish_rain)->Unit(benchmark::kMicrosecond);
BENCHMARK(publish_reticle)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zvk
