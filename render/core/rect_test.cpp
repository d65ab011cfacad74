/*
 * Pins the rounding of quarter-pixel edges, outward scaling, the empty and zero-size states, and
 * the exact edges that merging and intersection produce.
 */
#include "render/core/rect.h"

#include <gtest/gtest.h>

namespace {

using Kiln::FixedRect;
using Kiln::IntRect;

TEST(FixedRect, PixelEdgesDownAndUp) {
    struct Case {
        std::int32_t value;
        bool up;
        std::int32_t pixels;
    };
    // The value 4 stays at 1 even upwards, and -1 downwards tells the flooring shift from a
    // truncating division, which would give 0.
    const Case cases[] = {{5, true, 2}, {4, true, 1}, {7, false, 1}, {-1, false, -1}, {-1, true, 0}};
    for (const Case& c : cases) {
        const FixedRect rect(c.value, c.value, c.value, c.value);
        EXPECT_EQ(rect.left(c.up), c.pixels) << c.value;
        EXPECT_EQ(rect.bottom(c.up), c.pixels) << c.value;
    }
    const FixedRect rect(4, 8, 22, 13);
    // Left is 4 >> 2 = 1 and right 25 >> 2 = 6; for the height, top is 11 >> 2 = 2 and bottom 13
    // >> 2 = 3.
    EXPECT_EQ(rect.width(false, true), 5);
    EXPECT_EQ(rect.height(true, false), 1);
}

TEST(FixedRect, ScaledCoversTheScaledArea) {
    EXPECT_EQ(FixedRect(1, 1, 5, 5).scaled(2.0f, 2.0f), IntRect(0, 0, 16, 16));
    // The empty state saturates instead of overflowing.
    const FixedRect empty;
    // Left saturates at 2147483644 instead of INT32_MAX, so the result is still empty but differs
    // from the default state; hence isEmpty and not equality.
    const FixedRect scaled = empty.scaled(4.0f, 4.0f);
    EXPECT_TRUE(scaled.isEmpty());
}

TEST(IntRect, EmptyAndNull) {
    EXPECT_TRUE(IntRect().isEmpty());
    EXPECT_TRUE(IntRect().isNull());
    const IntRect line(3, 0, 3, 10);
    EXPECT_TRUE(line.isNull());
    EXPECT_FALSE(line.isEmpty());
    EXPECT_FALSE(IntRect(0, 0, 1, 1).isNull());
    IntRect rect(1, 2, 3, 4);
    EXPECT_EQ(rect.reset(), IntRect());
}

TEST(IntRect, MergeAndIntersection) {
    IntRect merged;
    merged.merge(IntRect(1, 2, 3, 4));
    EXPECT_EQ(merged, IntRect(1, 2, 3, 4));
    merged.merge(IntRect());
    EXPECT_EQ(merged, IntRect(1, 2, 3, 4));
    merged.merge(IntRect(-5, 3, 2, 9));
    EXPECT_EQ(merged, IntRect(-5, 2, 3, 9));

    const IntRect disjoint = IntRect(0, 0, 10, 10).intersection(IntRect(20, 0, 30, 10));
    EXPECT_TRUE(disjoint.isEmpty());
    // The larger left is 20 and the smaller right is 10; the inverted edges are kept, not replaced
    // by the empty state.
    EXPECT_EQ(disjoint, IntRect(20, 0, 10, 10));
    EXPECT_EQ(IntRect(0, 0, 10, 10).intersection(IntRect()), IntRect());
    EXPECT_EQ(IntRect().intersection(IntRect(0, 0, 10, 10)), IntRect());
    EXPECT_EQ(IntRect(0, 0, 10, 10).intersection(IntRect(5, -5, 15, 5)), IntRect(5, 0, 10, 5));

    EXPECT_TRUE(IntRect(0, 0, 10, 10).containsRect(IntRect(0, 0, 10, 10)));
    EXPECT_FALSE(IntRect(0, 0, 10, 10).containsRect(IntRect(0, 0, 11, 10)));
}

}  // namespace
