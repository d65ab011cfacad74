/*
 * Tests the stores that pair each rain or reticle payload with a clean copy of its image and
 * reduce it to a list of changed pixels. A test submits a clean image with store_frame_image,
 * publishes a payload along with the image as it stands after drawing, then reads the newest slot
 * back. Both stores are process-wide rings, each with its own mutex. The fixture empties them
 * around each test while their counts run on, so slot positions are worked out from the counts.
 * Image buffers are indexed by host halfword, which is the guest pixel number with its lowest bit
 * flipped.
 */
#include "runtime/presentation_capture/presentation_capture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zvk {
namespace {

using Image = std::vector<std::uint16_t>;

constexpr std::uint32_t image_address = 0x000A0000;

/// Each test starts from empty stores.
class PresentationCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        release_presentation_captures();
        clear_presentation_payload_slots();
    }
    // The stores outlive the fixture, so they are emptied again for whatever runs next in the
    // process.
    void TearDown() override { SetUp(); }
};

Image filled(std::uint16_t value) { return Image(capture_image_pixels, value); }

// The change list stays empty here; publish_rain_history derives it from the before and after
// images it is given.
std::shared_ptr<rain::ProjectedRain> rain_at(std::uint64_t frame) {
    auto payload = std::make_shared<rain::ProjectedRain>();
    payload->frame = frame;
    payload->image = image_address;
    payload->drop_count = 1;
    return payload;
}

std::shared_ptr<const rain::ProjectedRain> newest_rain() {
    PresentationCaptureStore& store = presentation_capture_store();
    std::lock_guard lock(store.mutex);
    // Adding 5 modulo 6 steps back one slot from the count without going below zero: a count of 7
    // gives 12 % 6 = 0, the slot the seventh rain took. The pointer is copied under the lock, so
    // the payload outlives the overwriting of its slot.
    return store.rain[(store.rain_count + 5) % 6];
}

std::shared_ptr<const reticle::Frame> newest_reticle() {
    PresentationPayloadSlots& slots = presentation_payload_slots();
    std::lock_guard lock(slots.mutex);
    // The same step back in a ring of eight: a count of 9 gives 16 & 7 = 0.
    return slots.frames[(slots.publish_count + 7) & 7];
}

// The index is a guest pixel number, signed so that a test can pass a negative one. No test here
// looks at the second field, so it is the same for every pixel.
reticle::ReticleLinePixel pixel(std::int32_t index, std::uint16_t before, std::uint16_t after) {
    return {index, 0x1F0000, before, after};
}

// Each inner vector becomes one line, in drawing order; the order matters because a later line may
// draw over an earlier one's pixels. The lists are taken by value so that they can be moved into
// the payload.
std::shared_ptr<reticle::Frame> reticle_at(std::uint64_t frame, std::vector<std::vector<reticle::ReticleLinePixel>> lines) {
    auto payload = std::make_shared<reticle::Frame>();
    payload->frame = frame;
    payload->image = image_address;
    for (auto& pixels : lines) {
        reticle::ReticleLine line;
        line.pixels = std::move(pixels);
        payload->lines.push_back(std::move(line));
    }
    return payload;
}

TEST_F(PresentationCaptureTest, RainChangesAreGuestIndexedAndMarkWhereTheyMatchTheCleanImage) {
    const Image clean = filled(0x1111);
    store_frame_image(image_address, 100, clean.data());
    Image before = clean;
    before[6] = 0x2222;  // the game drew there before the rain
    Image now = before;
    now[5] = 0x7FFF;
    now[6] = 0x7FFF;
    ASSERT_TRUE(publish_rain_history(rain_at(104), before.data(), now.data()));
    const auto published = newest_rain();
    ASSERT_NE(published, nullptr);
    ASSERT_EQ(published->changes.size(), 2u);
    EXPECT_EQ(published->changes[0].index, 4u);  // host halfword 5 is guest pixel 4
    EXPECT_EQ(published->changes[0].before, 0x1111);
    EXPECT_EQ(published->changes[0].after, 0x7FFF);
    EXPECT_EQ(published->changes[0].matches_clean, 1);
    EXPECT_EQ(published->changes[1].index, 7u);
    EXPECT_EQ(published->changes[1].matches_clean, 0);
}

TEST_F(PresentationCaptureTest, RainWithoutACleanImageIsNotPublished) {
    const Image clean = filled(0);
    store_frame_image(image_address, 100, clean.data());
    // Lookup goes by address as well as frame, so this image must not serve the payloads below.
    // The offset 0x25800 is 153,600 bytes, the size of 76,800 16-bit pixels.
    store_frame_image(image_address + 0x25800, 120, clean.data());  // another image's newer frame
    struct Case {
        std::uint64_t frame;
        bool published;
    };
    // The cases sit on both edges of the accepted range: frame 99 precedes the clean image, 108 is
    // eight frames after it and still accepted, 109 is one too many. Before and after are equal,
    // so a payload with no changes still counts as published.
    for (const Case& c : {Case{99, false}, Case{100, true}, Case{108, true}, Case{109, false}}) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(publish_rain_history(rain_at(c.frame), clean.data(), clean.data()), c.published);
    }
}

TEST_F(PresentationCaptureTest, TheCleanImageIsTheNewestNotAboveThePayloadsFrame) {
    store_frame_image(image_address, 100, filled(1).data());
    store_frame_image(image_address, 103, filled(2).data());
    store_frame_image(image_address, 106, filled(3).data());
    PresentationCaptureStore& store = presentation_capture_store();
    // The result of find_clean_image points into the store, so the lock is held until the last use
    // of it.
    std::lock_guard lock(store.mutex);
    const FrameImageSlot* found = find_clean_image(store, image_address, 105);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->frame, 103u);
    EXPECT_EQ(find_clean_image(store, image_address, 99), nullptr);
}

TEST_F(PresentationCaptureTest, TheSeventhRainOverwritesTheFirstAndTheNinthReticleTheFirst) {
    const Image clean = filled(0);
    // One clean image at frame 1 serves the whole test: the last reticle, frame 9, is exactly
    // eight frames later.
    store_frame_image(image_address, 1, clean.data());
    PresentationCaptureStore& store = presentation_capture_store();
    PresentationPayloadSlots& slots = presentation_payload_slots();
    std::uint32_t first_rain = 0, first_reticle = 0;  // the counts run on across tests
    {
        std::lock_guard lock(store.mutex);
        first_rain = store.rain_count % 6;
    }
    {
        std::lock_guard lock(slots.mutex);
        first_reticle = slots.publish_count & 7;
    }
    // Frames 1 to 6 fill the six slots from first_rain on and frame 7 wraps onto the first, so the
    // slot after it still holds frame 2. The reticle ring wraps the same way at frame 9.
    for (std::uint64_t frame = 1; frame <= 7; ++frame)
        ASSERT_TRUE(publish_rain_history(rain_at(frame), clean.data(), clean.data()));
    for (std::uint64_t frame = 1; frame <= 9; ++frame) publish_reticle_history(reticle_at(frame, {}), clean.data());
    {
        std::lock_guard lock(store.mutex);
        EXPECT_EQ(store.rain[first_rain]->frame, 7u);
        EXPECT_EQ(store.rain[(first_rain + 1) % 6]->frame, 2u);
    }
    std::lock_guard lock(slots.mutex);
    EXPECT_EQ(slots.frames[first_reticle]->frame, 9u);
    EXPECT_EQ(slots.frames[(first_reticle + 1) & 7]->frame, 2u);
}

// Merging keeps a pixel's first before and last after. Pixel 5 goes 0x0001, 0x00F0, 0x0001 and
// drops out; pixel 320 goes 0x0001, 0x0F00, 0x00FF and leaves one change from 0x0001 to 0x00FF.
// Both lines are kept as they were drawn.
TEST_F(PresentationCaptureTest, ReticleLinesMergeIntoNetChanges) {
    const Image clean = filled(0x0001);
    store_frame_image(image_address, 10, clean.data());
    Image now = clean;
    now[320 ^ 1] = 0x00FF;  // pixel 320 ends drawn; pixel 5 is drawn and restored
    publish_reticle_history(reticle_at(11, {{pixel(5, 0x0001, 0x00F0), pixel(320, 0x0001, 0x0F00)},
                                            {pixel(5, 0x00F0, 0x0001), pixel(320, 0x0F00, 0x00FF)}}),
                            now.data());
    const auto published = newest_reticle();
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(published->lines.size(), 2u);
    ASSERT_EQ(published->changes.size(), 1u);
    EXPECT_EQ(published->changes[0].index, 320u);
    EXPECT_EQ(published->changes[0].before, 0x0001);
    EXPECT_EQ(published->changes[0].after, 0x00FF);
    EXPECT_EQ(published->changes[0].matches_clean, 1);
}

TEST_F(PresentationCaptureTest, AnInconsistentReticleFrameIsPublishedWithoutLinesOrChanges) {
    const Image clean = filled(0);
    struct Case {
        const char* name;
        std::vector<std::vector<reticle::ReticleLinePixel>> lines;
        bool store_clean;
    };
    // The last three cases use a before and after of 0, which agree with the image, so only the
    // named condition can cause the refusal.
    const std::vector<Case> cases = {
        {"a later line's before differs", {{pixel(7, 0, 0x10)}, {pixel(7, 0x11, 0x12)}}, true},
        {"the game redrew the pixel", {{pixel(8, 0, 0x20)}}, true},  // guest RAM still holds 0
        {"no clean image", {{pixel(9, 0, 0)}}, false},
        {"an index past the image", {{pixel(76'800, 0, 0)}}, true},
        {"a negative index", {{pixel(-1, 0, 0)}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a clean image from an earlier case would satisfy the one that needs none,
        // and newest_reticle could return an earlier case's payload.
        SetUp();
        if (c.store_clean) store_frame_image(image_address, 20, clean.data());
        publish_reticle_history(reticle_at(21, c.lines), clean.data());
        const auto published = newest_reticle();
        ASSERT_NE(published, nullptr);
        EXPECT_EQ(published->frame, 21u);
        EXPECT_TRUE(published->lines.empty());
        EXPECT_TRUE(published->changes.empty());
    }
}

TEST_F(PresentationCaptureTest, AFrameAfterAnInconsistentOneMergesOnlyItsOwnPixelsInAscendingOrder) {
    const Image clean = filled(0);
    store_frame_image(image_address, 20, clean.data());
    // Refused midway: pixel 300 was merged before the disagreement at pixel 7.
    publish_reticle_history(reticle_at(21, {{pixel(300, 0, 0x30), pixel(7, 0, 0x10)}, {pixel(7, 0x11, 0x12)}}),
                            clean.data());
    Image now = clean;
    now[70'000 ^ 1] = 0x40;
    now[64 ^ 1] = 0x41;
    // Pixels go in as 70,000 then 64 and must come out ascending. A total of two also shows that
    // nothing merged for the refused frame, such as pixel 300, leaked into this one.
    const ReticlePublication published =
        publish_reticle_history(reticle_at(22, {{pixel(70'000, 0, 0x40)}, {pixel(64, 0, 0x41)}}), now.data());
    EXPECT_EQ(published.lines, 2u);
    EXPECT_EQ(published.changes, 2u);
    EXPECT_EQ(published.clean_changes, 2u);
    const auto frame = newest_reticle();
    ASSERT_EQ(frame->changes.size(), 2u);
    EXPECT_EQ(frame->changes[0].index, 64u);
    EXPECT_EQ(frame->changes[1].index, 70'000u);
}

TEST_F(PresentationCaptureTest, AfterTheReleaseNoCaptureFindsACleanImageUntilTheNextSubmission) {
    const Image clean = filled(0);
    store_frame_image(image_address, 30, clean.data());
    record_rain_fade(31);
    release_presentation_captures();
    // The clean image of frame 30 would be recent enough for frame 31, so the refusal comes from
    // the release alone.
    EXPECT_FALSE(publish_rain_history(rain_at(31), clean.data(), clean.data()));
    {
        PresentationCaptureStore& store = presentation_capture_store();
        std::lock_guard lock(store.mutex);
        EXPECT_EQ(store.fade_frames[0], 0u);
        // The count survives a release, so the value 1 relies on no other test in this file
        // recording a fade.
        EXPECT_EQ(store.fade_count, 1u);  // counts keep running
    }
    store_frame_image(image_address, 32, clean.data());
    EXPECT_TRUE(publish_rain_history(rain_at(33), clean.data(), clean.data()));
}

TEST_F(PresentationCaptureTest, ReadersKeepPayloadsWhileTheGameThreadPublishes) {
    const Image clean = filled(0x4242);
    store_frame_image(image_address, 1, clean.data());
    Image now = clean;
    now[100] = 0x7FFF;
    std::thread writer([&] {
        for (std::uint64_t frame = 1; frame <= 200; ++frame) {
            // Renewing the clean image every eighth frame keeps it within the accepted age for all
            // 200 frames.
            if (frame % 8 == 0) store_frame_image(image_address, frame, clean.data());
            publish_rain_history(rain_at(frame), clean.data(), now.data());
            // Guest pixel 100 ^ 1 = 101 is host halfword 100, the one altered in the image, so
            // rain and reticle each yield exactly one change.
            publish_reticle_history(reticle_at(frame, {{pixel(100 ^ 1, 0x4242, 0x7FFF)}}), now.data());
        }
    });
    // Every payload a reader holds is whole: its one change, whatever the writer replaced since.
    for (int i = 0; i < 400; ++i) {
        // Null is allowed here because the reader may get in before the writer's first
        // publication; after the join it no longer is.
        const auto rain = newest_rain();
        if (rain != nullptr) {
            EXPECT_EQ(rain->changes.size(), 1u);
        }
        const auto reticle = newest_reticle();
        if (reticle != nullptr) {
            EXPECT_EQ(reticle->changes.size(), 1u);
        }
    }
    writer.join();
    EXPECT_EQ(newest_rain()->changes.size(), 1u);
    EXPECT_EQ(newest_reticle()->changes.size(), 1u);
}

}  // namespace
}  // namespace zvk
