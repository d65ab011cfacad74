// The present step's decisions about display frames, each over the cases that tell them apart.

#include <gtest/gtest.h>

#include <memory>

#include "render/app/display_frames.h"

namespace Kiln {
namespace {

TEST(DisplayFrames, TargetNumbersOfEachFrame) {
    // One sample: frame 0 is the game's own target, frames 1.. the entries of the slot.
    EXPECT_EQ(displayTargetNumber(false, 0, 1, 0, false, 1), -1);
    for (std::uint32_t c = 1; c < 4; ++c) {
        EXPECT_EQ(displayTargetNumber(false, 0, 1, c, false, 0), static_cast<std::int32_t>(2 * (c - 1)));
        EXPECT_EQ(displayTargetNumber(false, 0, 1, c, false, 1), static_cast<std::int32_t>(1 + 2 * (c - 1)));
    }
    // Several samples: every frame is interpolated, frame c on target c.
    for (std::uint32_t c = 0; c < 4; ++c)
        EXPECT_EQ(displayTargetNumber(false, 0, 4, c, false, 0), static_cast<std::int32_t>(2 * c));
    // Open-ended slots alternate between two targets; a repeat shows its repeat target.
    EXPECT_EQ(displayTargetNumber(false, 0, 1, 1, true, 1), 0);
    EXPECT_EQ(displayTargetNumber(false, 0, 1, 2, true, 1), 1);
    EXPECT_EQ(displayTargetNumber(false, 0, 1, 3, true, 1), 0);
    EXPECT_EQ(displayTargetNumber(true, 5, 1, 0, false, 1), 5);
}

TEST(DisplayFrames, ExpiryAfterANewerField) {
    // Field 10 of a run from 8 is shown at 60 Hz (one refresh 16,667 µs); 1,000 µs of lateness.
    ReadBudgetFields record;
    record.runStartId = 8;
    record.lastPublishUs = 100'000;
    record.latenessUs = 1'000;
    struct Case {
        std::uint64_t lastPublished;
        std::uint64_t nowUs;
        std::uint32_t remaining;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {12, 100'001, 3, 3},                    // two ids newer: all remaining at once
        {11, 100'000 + 1'000, 3, 0},            // one newer, within the lateness
        {11, 100'000 + 1'000 + 16'666, 3, 0},   // less than one refresh past it
        {11, 100'000 + 1'000 + 16'667, 3, 1},   // one refresh past it
        {11, 100'000 + 1'000 + 2 * 16'667, 3, 2},
        {11, 100'000 + 1'000 + 9 * 16'667, 3, 3},  // never more than remain
        {10, 200'000, 3, 0},                    // the field itself is the newest
        {11, 100'000, 3, 0},                    // no time has passed since it was published
        {12, 200'000, 0, 0},                    // nothing remains
    };
    for (const Case& c : cases) {
        record.lastPublishedId = c.lastPublished;
        EXPECT_EQ(expiredDisplayFrames(record, 10, c.remaining, 60, c.nowUs), c.expected)
            << c.lastPublished << " at " << c.nowUs;
    }
    record.lastPublishedId = 12;
    EXPECT_EQ(expiredDisplayFrames(record, 7, 3, 60, 200'000), 0u) << "before the run";
    EXPECT_EQ(expiredDisplayFrames(record, 0, 3, 60, 200'000), 0u) << "no present id";
    EXPECT_EQ(expiredDisplayFrames(record, 10, 3, 0, 200'000), 0u) << "no rate";
    record.runStartId = 0;
    EXPECT_EQ(expiredDisplayFrames(record, 10, 3, 60, 200'000), 0u) << "no run";
}

TEST(DisplayFrames, ANewerSceneWithinTheDisplayedTimeSupersedes) {
    zvk::PresentationHistoryRegistry registry;
    const auto publish = [&](std::uint64_t key, std::uint64_t id, std::uint32_t videoRate, bool scene) {
        auto frame = std::make_shared<zvk::PresentationHistoryFrame>();
        frame->frame = id;
        frame->rate = videoRate;
        frame->scene = scene;
        registry.publish(key, std::shared_ptr(frame));
    };
    publish(1, 100, 60, true);   // the game frame shown
    publish(2, 103, 60, true);
    publish(3, 102, 60, false);  // not a scene
    publish(4, 101, 30, true);   // not the game's own field rate
    // At 120 Hz, c display frames cover c x 60 / 120 game frames.
    EXPECT_EQ(supersedingGameFrame(registry, 100, 4, 120), std::nullopt);  // 2 frames: 103 is too far
    EXPECT_EQ(supersedingGameFrame(registry, 100, 6, 120), std::optional<std::uint64_t>(103));
    publish(5, 102, 50, true);
    EXPECT_EQ(supersedingGameFrame(registry, 100, 6, 120), std::optional<std::uint64_t>(102)) << "the oldest wins";
    EXPECT_EQ(supersedingGameFrame(registry, 103, 60, 120), std::nullopt) << "nothing newer";
    EXPECT_EQ(supersedingGameFrame(registry, 0, 6, 120), std::nullopt) << "no history frame";
}

TEST(DisplayFrames, PacingAndTheInputDeadline) {
    // One game frame per 1/30 s against a 60 Hz display is slower; per 1/60 s it is not.
    EXPECT_TRUE(slowerThanDisplay({1, 1, 30, 0, 0}, 0, 60));
    EXPECT_FALSE(slowerThanDisplay({1, 1, 60, 0, 0}, 0, 60));
    EXPECT_TRUE(slowerThanDisplay({1, 1, 60, 1001, 30000}, 0, 60)) << "c / d holds when d is set";
    EXPECT_TRUE(slowerThanDisplay({}, 30, 60)) << "without an interval the source rate decides";
    EXPECT_FALSE(slowerThanDisplay({}, 0, 60));

    // 1/30 s per game frame (a 1, c 1, d 30): period 33,333 µs; two display frames at 60 Hz to come.
    const zvk::DisplaySlotTiming timing{7, 1, 30, 1, 30};
    ReadBudgetFields record;
    record.runStartId = 5;
    record.lastPublishedId = 9;
    EXPECT_EQ(inputReadDeadline(record, 9, timing, 2, 60, 1'000'000), std::optional<std::uint64_t>(1'000'000))
        << "33,333 µs of frames less a period of margin leaves nothing";
    EXPECT_EQ(inputReadDeadline(record, 9, timing, 3, 60, 1'000'000), std::optional<std::uint64_t>(1'016'667));
    record.marginUs = 2'000;  // below one refresh: the refresh is the margin
    EXPECT_EQ(inputReadDeadline(record, 9, timing, 2, 60, 1'000'000), std::optional<std::uint64_t>(1'016'666));
    record.marginUs = 20'000;
    EXPECT_EQ(inputReadDeadline(record, 9, timing, 2, 60, 1'000'000), std::optional<std::uint64_t>(1'013'333));
    EXPECT_EQ(inputReadDeadline(record, 8, timing, 2, 60, 1'000'000), std::nullopt) << "not the newest field";
    EXPECT_EQ(inputReadDeadline(record, 9, {7, 1, 30, 1, 0}, 2, 60, 1'000'000), std::nullopt) << "no interval";
}

}  // namespace
}  // namespace Kiln
