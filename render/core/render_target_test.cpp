/*
 * Checks how a target's size follows from a scale, how the manager picks between its own target
 * and an override, and what a target holds before it has storage. The sizing tests run tables of
 * inputs through free functions that need no device. The manager test compares the addresses of
 * returned references, so it shows which object was returned and not just that two objects look
 * alike.
 */
#include "render/core/render_target.h"

#include <gtest/gtest.h>

namespace Kiln {
namespace {

// The width is multiplied by scale[0], rounded, held to 16384 and raised to an even number. The
// function then rewrites scale[0] to the ratio really reached, so 3 at 1.0 gives a width of 4 and
// a scale of 4/3.
TEST(RenderTargetSizing, EvenScaledWidth) {
    struct Case {
        std::uint32_t width;
        float scale;
        std::uint32_t expectedWidth;
        float expectedScale;
    };
    const Case cases[] = {
        {320, 1.5f, 480, 1.5f},
        {321, 1.5f, 482, 482.0f / 321.0f},  // 481.5 rounds to 482, already even
        {320, 0.0f, 2, 2.0f / 320.0f},      // a product of 0 gives 1, then 2
        {100000, 1.0f, 16384, 16384.0f / 100000.0f},
        {3, 1.0f, 4, 4.0f / 3.0f},
    };
    for (const Case& c : cases) {
        std::array<float, 4> scale{c.scale, 2.0f, 7.0f, 9.0f};
        const EvenScaledWidth result = evenScaledWidth(c.width, scale);
        EXPECT_EQ(result.width, c.expectedWidth) << c.width;
        EXPECT_FLOAT_EQ(scale[0], c.expectedScale) << c.width;
        EXPECT_EQ(result.scale, scale);
        EXPECT_EQ(scale[1], 2.0f);
    }
    std::array<float, 4> scale{1.5f, 1.0f, 0.0f, 0.0f};
    EXPECT_EQ(evenScaledWidth(0, scale).width, 2u);
    EXPECT_EQ(scale[0], 1.5f);  // no ratio to a width of 0
}

TEST(RenderTargetSizing, TargetSizeForScaleStaysWithinTheLimits) {
    struct Case {
        std::uint32_t width, height;
        float sx, sy;
        TargetSize expected;
    };
    const Case cases[] = {
        {320, 240, 2.0f, 2.0f, {640, 480, 0}},
        {0, 0, 2.0f, 2.0f, {1, 1, 0}},
        {320, 240, 0.0f, 0.0f, {1, 1, 0}},
        {200000, 200000, 4.0f, 4.0f, {16384, 16384, 0}},
        // d = 960 against 640: half 160, h = 3: (3 - 160 mod 3) mod 3 = 2.
        {320, 240, 2.0f, 3.0f, {640, 720, 2}},
    };
    for (const Case& c : cases) {
        const TargetSize size = targetSizeForScale(c.width, c.height, {c.sx, c.sy, 0.0f, 0.0f});
        EXPECT_EQ(size.width, c.expected.width) << c.width << " " << c.sx;
        EXPECT_EQ(size.height, c.expected.height) << c.width << " " << c.sy;
        EXPECT_EQ(size.misalignment, c.expected.misalignment) << c.width << " " << c.sy;
    }
}

TEST(RenderTargetManager, AnOverrideWinsUnlessBypassed) {
    RenderTargetManager manager;
    manager.highPrecision = 1;
    const RenderTargetKey key{0x100000, 320, 2, 1};
    RenderTarget& owned = manager.get(key);
    EXPECT_TRUE(owned.isEmpty());
    EXPECT_EQ(owned.address, 0x100000u);
    EXPECT_EQ(owned.usage, 1u);
    EXPECT_EQ(owned.highPrecision, 1);
    EXPECT_EQ(&manager.get(key), &owned);
    // Differs from key in its last field alone, which is enough to get a separate target.
    EXPECT_NE(&manager.get({0x100000, 320, 2, 2}), &owned);

    // Has another address than the key, so the last check can tell that installing and removing it
    // did not rewrite it for the key.
    RenderTarget replacement(0x200000, 1, {}, false);
    manager.setOverride(key, &replacement);
    EXPECT_EQ(&manager.get(key), &replacement);
    EXPECT_EQ(&manager.get(key, true), &owned);
    manager.removeOverride(key);
    EXPECT_EQ(&manager.get(key), &owned);
    EXPECT_EQ(replacement.address, 0x200000u);  // left alone
}

TEST(RenderTarget, StartsWithoutStorage) {
    const RenderTarget target(0x1000, RenderTarget::colorUsage, {}, false);
    EXPECT_TRUE(target.isEmpty());
    EXPECT_EQ(target.format, rhi::RenderFormat::UNKNOWN);
    EXPECT_EQ(target.resolutionScale, (std::array<float, 4>{1.0f, 1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(target.downsampleFactor, 1u);
    EXPECT_EQ(target.getResolvedTexture(), nullptr);
}

}  // namespace
}  // namespace Kiln
