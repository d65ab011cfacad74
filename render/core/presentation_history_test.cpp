// The presentation-history registry's publication: replacing, erasing and the presentation map.

#include <gtest/gtest.h>

#include <memory>

#include "render/core/presentation_history.h"

namespace zvk {
namespace {

struct RegistryKeys : ::testing::Test {
    // Keys no other test of this program publishes under.
    static constexpr std::uint64_t first = 0x7E57'0001, second = 0x7E57'0002, slot = 0x7E57'0010;
    ~RegistryKeys() override {
        publish_presentation_history(first, nullptr);
        publish_presentation_history(second, nullptr);
        std::lock_guard lock(presentation_history_registry().mutex);
        presentation_history_registry().displaySlotTimings.erase(slot);
    }
    static bool has_timing() { return presentation_history_registry().displaySlotTiming(slot).has_value(); }
};

TEST_F(RegistryKeys, PublishingReplacesTakesTheCallersPointerAndKeepsOtherKeys) {
    auto a = std::make_shared<PresentationHistoryFrame>();
    a->frame = 10;
    std::weak_ptr<PresentationHistoryFrame> watch = a;
    publish_presentation_history(first, std::move(a));
    EXPECT_EQ(a, nullptr) << "the caller's pointer is left empty";
    auto b = std::make_shared<PresentationHistoryFrame>();
    b->frame = 20;
    publish_presentation_history(second, std::move(b));

    // A reader's copy outlives a re-publish of its key.
    const std::shared_ptr<PresentationHistoryFrame> held = Kiln::findTraceRecord(first);
    auto c = std::make_shared<PresentationHistoryFrame>();
    c->frame = 11;
    publish_presentation_history(first, std::move(c));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->frame, 10u);
    EXPECT_EQ(Kiln::findTraceRecord(first)->frame, 11u);
    EXPECT_EQ(Kiln::findTraceRecord(second)->frame, 20u) << "another workload's record stays";
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(PresentationHistoryFrame{}.rate, 60u) << "a fresh record's rate";
}

TEST_F(RegistryKeys, AnEmptyPointerErasesAndTheLastErasureClearsThePresentationMap) {
    publish_presentation_history(first, std::make_shared<PresentationHistoryFrame>());
    publish_presentation_history(second, std::make_shared<PresentationHistoryFrame>());
    presentation_history_registry().recordDisplaySlotTiming(slot, {5, 1, 60, 0, 0});
    publish_presentation_history(first, nullptr);
    EXPECT_EQ(Kiln::findTraceRecord(first), nullptr);
    EXPECT_TRUE(has_timing()) << "records are left";
    publish_presentation_history(second, nullptr);
    bool empty = false;
    {
        std::lock_guard lock(presentation_history_registry().mutex);
        empty = presentation_history_registry().frames.empty();
    }
    // Other tests of the program may still hold records; only an emptied map clears the timings.
    if (empty) {
        EXPECT_FALSE(has_timing());
    }
    // An absent key changes nothing else.
    publish_presentation_history(first, nullptr);
    EXPECT_EQ(Kiln::findTraceRecord(second), nullptr);
}

}  // namespace
}  // namespace zvk
