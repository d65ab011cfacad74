// The retained CPU overlays' slot choice over a presentation log of the test's own.

#include <gtest/gtest.h>

#include <memory>

#include "graphics/cpu_overlay.h"

namespace zvk::graphics {
namespace {

// Starts out published so that a test can see take_overlay_slot clear the flag.
std::shared_ptr<CpuOverlayFrame> published_frame(std::uint64_t frame) {
    auto overlay = std::make_shared<CpuOverlayFrame>();
    overlay->frameNumber = frame;
    overlay->published = true;
    return overlay;
}

TEST(RetainedOverlaySlots, FirstEmptyElseTheUnheldOneOfTheSmallestFrame) {
    PresentationLog log;
    // The log is the sole owner of both overlays, so each counts as free. Without the rule for
    // empty slots, frame 3 in the last slot would be chosen.
    log.overlays = {published_frame(5), nullptr, published_frame(3)};
    // Stays in scope to the end of the test, which keeps slot 1 held during the later calls.
    const std::shared_ptr<CpuOverlayFrame> first = take_overlay_slot(log);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, log.overlays[1]) << "the empty slot, though an older overlay is free";
    EXPECT_FALSE(first->published);
    first->frameNumber = 9;

    // Presentation holds the frame-3 overlay: the frame-5 one is the oldest free.
    const std::shared_ptr<CpuOverlayFrame> shown = log.overlays[2];
    // Slots 1 and 2 now have a second owner, leaving slot 0 as the one candidate although its
    // frame 5 is newer than 3.
    const std::shared_ptr<CpuOverlayFrame> second = take_overlay_slot(log);
    EXPECT_EQ(second, log.overlays[0]);
    EXPECT_EQ(second->frameNumber, 5u);
    EXPECT_FALSE(second->published);
    EXPECT_TRUE(shown->published) << "a held overlay is left as it is";

    // All three held: nothing.
    EXPECT_EQ(take_overlay_slot(log), nullptr);
    EXPECT_EQ(log.sequence, 0u) << "choosing a slot publishes nothing";
}

TEST(RetainedOverlaySlots, SubmitContextsNestPerThread) {
    EXPECT_EQ(current_submit_context(), nullptr);
    {
        SubmitContextScope outer(4);
        {
            SubmitContextScope inner(5);
            EXPECT_EQ(current_submit_context(), &inner.context);
            EXPECT_EQ(inner.context.previous, &outer.context);
            EXPECT_EQ(inner.context.frame_number, 5u);
        }
        // The inner scope's destructor has put the outer context back.
        EXPECT_EQ(current_submit_context(), &outer.context);
    }
    EXPECT_EQ(current_submit_context(), nullptr);
}

}  // namespace
}  // namespace zvk::graphics
