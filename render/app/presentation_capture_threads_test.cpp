// The capture stores between their three threads: the game thread publishing rain and reticle
// captures, the graphics bridge storing clean frame images, and the renderer taking pairs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "render/app/overlay_compositor.h"

namespace Kiln {
namespace {

constexpr std::uint32_t image = 0x000A0000;
constexpr std::uint64_t frames = 300;

// Runs the three roles at once over 300 frames of one image and checks whatever pairs the renderer
// gets: a half-published capture would show as a wrong count or as a previous frame that is not
// older than the current one. The capture stores outlive a test, so they are emptied before the
// start and again at the end.
TEST(PresentationCaptureThreads, PairsTakenWhileTheGameThreadPublishesAndTheBridgeStoresImagesAreWhole) {
    zvk::release_presentation_captures();
    zvk::clear_presentation_payload_slots();
    const std::vector<std::uint16_t> clean(zvk::capture_image_pixels, 0x0101);
    std::vector<std::uint16_t> now = clean;
    // The single pixel that differs from the clean image, which is why a capture is expected to
    // hold exactly one change.
    now[41] = 0x7FFF;
    // The bridge's images come before the frames that use them: the game thread waits for each.
    std::atomic<std::uint64_t> stored{0};
    std::atomic<bool> done{false};

    std::thread bridge([&] {
        for (std::uint64_t frame = 1; frame <= frames; ++frame) {
            zvk::store_frame_image(image, frame, clean.data());
            // Stored with release order after the image and read by the game thread with acquire,
            // so a frame number seen there means that its image is already in the store.
            stored.store(frame, std::memory_order_release);
        }
    });
    std::thread game([&] {
        for (std::uint64_t frame = 1; frame <= frames; ++frame) {
            while (stored.load(std::memory_order_acquire) < frame) std::this_thread::yield();
            auto rain = std::make_shared<zvk::rain::ProjectedRain>();
            rain->frame = frame;
            rain->image = image;
            rain->drop_count = 1;
            rain->strokes.push_back({0, 1, 0, 1, 0, 0x7FFF, {}});
            zvk::publish_rain_history(std::move(rain), clean.data(), now.data());
            auto reticle = std::make_shared<zvk::reticle::Frame>();
            reticle->frame = frame;
            reticle->image = image;
            zvk::reticle::ReticleLine line;
            // 41 ^ 1 is 40: the line's pixel index has its lowest bit flipped against the index
            // changed in now.
            line.pixels.push_back({41 ^ 1, 0x1F0000, 0x0101, 0x7FFF});
            reticle->lines.push_back(std::move(line));
            zvk::publish_reticle_history(std::move(reticle), now.data());
        }
        done.store(true, std::memory_order_release);
    });
    std::uint64_t rain_pairs = 0, reticle_pairs = 0;
    std::thread renderer([&] {
        // Goes through all 300 frames even if the game thread finishes early, and keeps asking for
        // frame 300 while it has not. An empty pair is accepted here, since a lookup may come
        // before the publication.
        for (std::uint64_t n = 1; !done.load(std::memory_order_acquire) || n <= frames; ++n) {
            const std::uint64_t at = std::min(n, frames);
            const RainPair rain = rainFramePair(image, at);
            if (rain.current != nullptr) {
                EXPECT_EQ(rain.current->pixels().size(), 1u);
                EXPECT_LT(rain.previous->frame(), rain.current->frame());
                ++rain_pairs;
            }
            const ReticlePair reticle = reticleFramePair(image, at);
            if (reticle.second != nullptr) {
                EXPECT_EQ(reticle.second->changes.size(), 1u);
                EXPECT_EQ(reticle.second->lines.size(), 1u);
                ++reticle_pairs;
            }
        }
    });
    bridge.join();
    game.join();
    renderer.join();
    // After the last frame both pairs are there, whatever the threads' interleaving was.
    EXPECT_NE(rainFramePair(image, frames).current, nullptr);
    EXPECT_NE(reticleFramePair(image, frames).second, nullptr);
    zvk::release_presentation_captures();
    zvk::clear_presentation_payload_slots();
}

}  // namespace
}  // namespace Kiln
