/*
 * Exercises the draw data containers through googletest: the workload queue, framebuffer pairs,
 * projections with their draws and lights, and the names of draw attribute bits. Draws are built
 * by one helper that packs two 32-bit halves into the other-mode word, so a case can set just the
 * bits it is about. Much of what is checked concerns reuse: resetting sets the counts back to zero
 * while the backing vectors keep their records, so a count, not a vector's size, says how many
 * entries are live.
 */
#include "render/core/draw_data.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Kiln::DrawCall;
using Kiln::FramebufferPair;
using Kiln::IntRect;

// Packs the halves into one 64-bit word. The cast comes before the shift because shifting a 32-bit
// value by 32 is undefined. Bit 20 of high therefore ends up as bit 52 of the result.
DrawCall drawWithOtherMode(std::uint32_t low, std::uint32_t high) {
    DrawCall call;
    call.initialize();
    call.otherMode = (static_cast<std::uint64_t>(high) << 32) | low;
    return call;
}

// Both bits of the two-bit cycle field at bits 20 and 21 of the high half, so it goes in the
// second argument of drawWithOtherMode.
constexpr std::uint32_t fillCycle = 3u << 20;

TEST(Workload, AddFramebufferPairReusesAnEmptyPair) {
    Kiln::WorkloadQueue queue;
    EXPECT_EQ(queue.writeCursor, 0);
    EXPECT_EQ(queue.barrierCursor, 4);
    EXPECT_EQ(queue.threadCursor, 0);
    Kiln::Workload& workload = queue.current();
    EXPECT_TRUE(workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    // The pair added just before has no draws yet, so this call overwrites it and returns false:
    // the count stays 1 and the fields checked below are the new ones.
    EXPECT_FALSE(workload.addFramebufferPair(0x300000, 0, 3, 640, 0x400000));
    EXPECT_EQ(workload.framebufferPairCount, 1u);
    EXPECT_EQ(workload.currentPairIndex(), 0);
    EXPECT_EQ(workload.currentPair().colorAddress, 0x300000u);
    EXPECT_EQ(workload.currentPair().colorWidth, 640);
    EXPECT_EQ(workload.currentPair().depthAddress, 0x400000u);

    // A draw makes the pair non-empty, which is why the next add opens index 1 instead of
    // overwriting index 0.
    workload.currentPair().addProjection(0, 3);
    workload.currentPair().addDrawCall(drawWithOtherMode(0, fillCycle));
    EXPECT_TRUE(workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    EXPECT_EQ(workload.currentPairIndex(), 1);

    workload.reset(7);
    EXPECT_EQ(workload.identifier, 7u);
    EXPECT_EQ(workload.framebufferPairCount, 0u);
    EXPECT_EQ(workload.currentPairIndex(), 0);
    EXPECT_GE(workload.framebufferPairs.size(), 2u);  // kept for reuse
}

TEST(FramebufferPair, ProjectionsAndDrawFlags) {
    FramebufferPair pair;
    pair.reset();
    EXPECT_FALSE(pair.currentProjectionMatches(0, 0));
    EXPECT_TRUE(pair.isEmpty());
    EXPECT_EQ(pair.fillRectanglesOnly, 1);
    EXPECT_EQ(pair.addProjection(0, 3), 0u);
    EXPECT_TRUE(pair.currentProjectionMatches(0, 3));
    EXPECT_FALSE(pair.currentProjectionMatches(0, 1));

    // Dither selection sits in bits 6 and 7 of the high half, so 2 << 6 is counted in
    // ditherCounts[2]. Fill mode in the same word keeps fillRectanglesOnly set.
    pair.addDrawCall(drawWithOtherMode(0, fillCycle | (2u << 6)));
    EXPECT_EQ(pair.fillRectanglesOnly, 1);
    EXPECT_EQ(pair.ditherCounts[2], 1u);
    EXPECT_FALSE(pair.isEmpty());

    EXPECT_EQ(pair.addProjection(5, 1), 1u);
    // 0x30 sets bits 4 and 5 of the low half, which turn on depthRead and depthWrite for the whole
    // pair.
    pair.addDrawCall(drawWithOtherMode(0x30, 0));
    EXPECT_EQ(pair.fillRectanglesOnly, 0);
    EXPECT_EQ(pair.depthRead, 1);
    EXPECT_EQ(pair.depthWrite, 1);
    EXPECT_EQ(pair.drawCount, 2u);

    pair.reset();
    EXPECT_EQ(pair.projectionCount, 0u);
    EXPECT_GE(pair.projections.size(), 2u);
    EXPECT_EQ(pair.fillRectanglesOnly, 1);
}

TEST(FramebufferPair, RectangleBlendMatch) {
    // One rectangle in one-cycle mode with force blend and blender inputs A = 3, M = 2, B = 1.
    const std::uint32_t blend = (3u << 26) | (2u << 22) | (1u << 18);
    const std::uint32_t forceBlend = 1u << 14;
    struct Case {
        std::uint32_t kind, low, high;
        bool expected;
    };
    // A row gives false only when a kind 3 draw has force blend and the 3, 2, 1 inputs in a cycle
    // that runs. Shifting blend right by 2 moves the inputs from bits 26, 22 and 18 to 24, 20 and
    // 16, the fields of the second cycle, while the force blend bit stays where it is.
    const Case cases[] = {
        {3, blend | forceBlend, 0, false},
        {3, blend, 0, true},                          // the only active cycle is not examined
        {3, (blend >> 2) | forceBlend, 1u << 20, false},  // two-cycle mode, cycle 1
        {3, blend | forceBlend, fillCycle, true},     // no active cycle in fill mode
        {1, blend | forceBlend, 0, true},
    };
    for (const Case& c : cases) {
        FramebufferPair pair;
        pair.reset();
        pair.addProjection(0, c.kind);
        pair.addDrawCall(drawWithOtherMode(c.low, c.high));
        EXPECT_EQ(pair.findRectangleBlendMatch(), c.expected) << c.low << " " << c.high;
    }
}

TEST(Projection, DrawCallsReuseRecordsAndMergeScissors) {
    Kiln::Projection projection;
    projection.reset();
    DrawCall call = drawWithOtherMode(0, 0);
    call.scissor = IntRect(0, 0, 40, 40);
    projection.addDrawCall(call);
    // A default rectangle must leave the union as the first draw made it.
    call.scissor = IntRect();
    projection.addDrawCall(call);
    EXPECT_EQ(projection.drawCallCount, 2u);
    EXPECT_EQ(projection.scissorUnion, IntRect(0, 0, 40, 40));
    projection.drawCalls[0].rectIndexStart = 9;
    projection.reset();
    EXPECT_EQ(projection.drawCallCount, 0u);
    EXPECT_EQ(projection.drawCalls.size(), 2u);
    EXPECT_TRUE(projection.scissorUnion.isEmpty());
    EXPECT_TRUE(projection.usesViewport() == false);
    projection.kind = 2;
    EXPECT_TRUE(projection.usesViewport());

    // The light list counts its lights and keeps its records over a reset, as the draws do.
    Kiln::PointLight light{};
    light.pointRadius = 3.0f;
    Kiln::appendProjectionLight(projection, light);
    Kiln::appendProjectionLight(projection, light);
    EXPECT_EQ(projection.pointLightCount, 2u);
    EXPECT_EQ(projection.pointLights.size(), 2u);
    projection.reset();
    EXPECT_EQ(projection.pointLightCount, 0u);
    light.pointRadius = 5.0f;
    Kiln::appendProjectionLight(projection, light);
    EXPECT_EQ(projection.pointLightCount, 1u);
    EXPECT_EQ(projection.pointLights.size(), 2u) << "reused, not grown";
    EXPECT_EQ(projection.pointLights[0].pointRadius, 5.0f);
}

TEST(ProjectionLights, MergeOnlyEqualDirections) {
    Kiln::ProjectionLights lights;
    lights.addDirectional({127, 0, 0}, {255, 0, 0});
    lights.addDirectional({127, 0, 0}, {0, 255, 0});
    // One unit of difference in z is enough to keep this light apart, so three lights give two
    // entries. The first two share a direction and add up to weight 2, with red and green each 255
    // / 255 = 1.
    lights.addDirectional({127, 0, 1}, {0, 0, 255});
    ASSERT_EQ(lights.directional.size(), 2u);
    EXPECT_EQ(lights.directional[0].direction, (Kiln::Vector4{1.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(lights.directional[0].weight, 2.0f);
    EXPECT_EQ(lights.directional[0].weightedColor[0], 1.0f);
    EXPECT_EQ(lights.directional[0].weightedColor[1], 1.0f);
    lights.addAmbient({255, 51, 0});
    EXPECT_EQ(lights.ambientCount, 1u);
    // 51 / 255 = 0.2, so ambient colours are scaled from bytes to the range 0 to 1.
    EXPECT_EQ(lights.ambientSum[1], 0.2f);
    lights.reset();
    EXPECT_TRUE(lights.directional.empty());
    EXPECT_EQ(lights.ambientCount, 0u);
}

TEST(DrawAttributes, NamedBitsAndUnknownOnes) {
    const std::map<std::uint32_t, std::string> named = {
        {0, "Zero"},       {1, "UID"},           {2, "Tris"},       {5, "Scissor"},   {7, "Combine"},
        {8, "Texture"},    {9, "OtherMode"},     {11, "GeometryMode"}, {12, "PrimColor"}, {13, "EnvColor"},
        {14, "FogColor"},  {15, "FillColor"},    {16, "BlendColor"}, {18, "Lights"},   {26, "Extended"}};
    // Walks the full 32-bit range so that the gaps between named bits are checked as well as the
    // names.
    for (std::uint32_t bit = 0; bit < 32; bit++) {
        const auto it = named.find(bit);
        EXPECT_STREQ(Kiln::drawAttributeName(bit), it != named.end() ? it->second.c_str() : "Unknown") << bit;
    }
    EXPECT_STREQ(Kiln::drawAttributeName(3), "Unknown");
}

}  // namespace
