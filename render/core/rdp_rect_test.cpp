/*
 * Exercises rectangles and raw triangles through the public drawing calls and reads the results
 * back from the draw call, the framebuffer pair and the vertex arrays. Rectangle edges are in
 * quarter pixels, texture starts in 10.5 and steps in 5.10, so 0x400 is one texel per pixel. Raw
 * triangle positions are in pixels. Each test builds its own fixture, since draws accumulate in
 * the workload.
 */
#include <gtest/gtest.h>

#include "render/core/vertex_fixture.h"

namespace {

using Kiln::IntRect;
using Kiln::test::VertexFixture;

// The cycle type sits at bits 20-21 of the high mode word.
constexpr std::uint32_t copyCycle = 2u << 20;
constexpr std::uint32_t fillCycle = 3u << 20;

struct RectFixture : VertexFixture {
    // A scissor of 320 x 240 pixels, written to entry 1, the one in use while nothing has been
    // pushed.
    RectFixture() { rdp.scissorStack[1] = IntRect(0, 0, 1280, 960); }
    /// One texture record of the draw, its bounds empty, and no refresh pending that would rebuild it.
    void giveDrawATexture() {
        state.dirtyMask = 0;
        // These are the values texRect sets for tile 0, so it finds no difference and leaves the
        // texture state unmarked.
        state.drawCall.textureOn = 1;
        state.drawCall.textureTile = 0;
        state.drawCall.textureLevels = 1;
        data().textureRecords.assign(1, {});
        data().textureRecords[0].texcoordBounds = IntRect();
        state.drawCall.firstTile = 0;
        state.drawCall.tileCount = 1;
    }
};

TEST(FillRect, InvertedRectangleChangesNothing) {
    RectFixture f;
    // One call is inverted horizontally, the other vertically; each must return before a
    // projection or any vertex is added.
    f.rdp.fillRect(100, 0, 96, 40);
    f.rdp.fillRect(0, 40, 96, 36);
    EXPECT_EQ(f.pair().projectionCount, 0u);
    EXPECT_TRUE(f.data().rdpPositions.empty());
    EXPECT_EQ(f.state.drawCall.triangleCount, 0u);
    EXPECT_EQ(f.pair().scissorUnion, IntRect());
}

TEST(FillRect, FillCycleIncludesTheLastPixel) {
    RectFixture f;
    f.enhancements.fixRectLR = false;  // else the edges within a pixel of the scissor snap to 1,280 x 960
    f.rdp.setOtherMode(fillCycle, 0);
    // The fill cycle turns 1276 into 1279 and 956 into 959.
    f.rdp.fillRect(0, 0, 1276, 956);
    const Kiln::FixedRect rect(f.state.drawCall.rect);
    EXPECT_EQ(f.state.drawCall.rect, IntRect(0, 0, 1279, 959));
    EXPECT_EQ(rect.width(true, true), 320);
    EXPECT_EQ(rect.height(true, true), 240);
    EXPECT_EQ(f.state.drawCall.triangleCount, 2u);
    ASSERT_EQ(f.data().rdpPositions.size(), 6u);
    EXPECT_EQ(f.data().rdpPositions[0], (Kiln::Vector4{-1, 1, 0, 1}));
    EXPECT_EQ(f.data().rdpPositions[3], (Kiln::Vector4{1, -1, 0, 1}));
    EXPECT_EQ(f.data().rdpColors.size(), 6u);
    EXPECT_EQ(f.data().rdpTexcoords.size(), 6u);
    EXPECT_EQ(f.pair().drawnRect, IntRect(0, 0, 1279, 959));
    EXPECT_EQ(f.drawCount(), 1u);
    EXPECT_EQ(f.pair().fillRectanglesOnly, 1);
}

TEST(TexRect, CopyCycleStepsOneTexelPerPixel) {
    RectFixture f;
    f.rdp.setOtherMode(copyCycle, 0);
    // The right edge is 40 + 63 = 103, whose low bits are already set, so the rectangle covers
    // pixels 10 to 25. The start of 32 * 5 is texel 5, and 16 steps lead to 21.
    f.rdp.texRect(40, 40, 40 + 4 * 16 - 1, 40 + 4 * 8 - 1, 2, 32 * 5, 32 * 3, 0x1000, 0x400, false);
    EXPECT_EQ(f.state.drawCall.rectValues[0], 0x400);
    EXPECT_EQ(f.state.drawCall.textureTile, 2);
    EXPECT_EQ(f.state.drawCall.textureOn, 1);
    const auto& st = f.data().rdpTexcoords;
    ASSERT_EQ(st.size(), 6u);
    EXPECT_EQ(st[0], (Kiln::Float2{5, 3}));
    EXPECT_EQ(st[3], (Kiln::Float2{5 + 16, 3 + 8}));  // 16 x 8 pixels
    EXPECT_EQ(st[1], (Kiln::Float2{21, 3}));
    EXPECT_EQ(st[2], (Kiln::Float2{5, 11}));
}

TEST(TexRect, FlipExchangesTheAxes) {
    RectFixture f;
    // 16 pixels wide and 8 high: flipped, s runs to 8 with the height and t to 16 with the width.
    // Vertex 3 is the bottom right corner, vertex 1 the top right.
    f.rdp.texRect(0, 0, 4 * 16, 4 * 8, 0, 0, 0, 0x400, 0x400, true);
    const auto& st = f.data().rdpTexcoords;
    ASSERT_EQ(st.size(), 6u);
    EXPECT_EQ(st[3], (Kiln::Float2{8, 16}));
    EXPECT_EQ(st[1], (Kiln::Float2{0, 16}));
}

TEST(TexRect, FixLowerRightWithScissor) {
    struct Case {
        bool on;
        std::int32_t right;
        std::int32_t expected;
    };
    // The distances from 1280 are 3, 5, 3 and 3. The second is just too far to snap, the third has
    // the option off, and the last is pulled back from beyond the scissor.
    for (const Case c : {Case{true, 1277, 1280}, Case{true, 1275, 1275}, Case{false, 1277, 1277},
                         Case{true, 1283, 1280}}) {
        RectFixture f;
        f.enhancements.fixRectLR = c.on;
        f.rdp.texRect(0, 0, c.right, 400, 0, 0, 0, 0x400, 0x400, false);
        EXPECT_EQ(f.state.drawCall.rect.right, c.expected) << c.on << " " << c.right;
    }
}

TEST(TexRect, OutsideTheScissorIsADrawWithoutBounds) {
    RectFixture f;
    f.rdp.scissorStack[1] = IntRect(0, 0, 400, 400);
    f.giveDrawATexture();
    // The rectangle starts past the 400 edge. Its triangles and the scissor are still recorded,
    // but the drawn area and texture bounds must stay empty.
    f.rdp.texRect(800, 800, 880, 880, 0, 0, 0, 0x400, 0x400, false);
    EXPECT_EQ(f.state.drawCall.triangleCount, 2u);
    EXPECT_EQ(f.pair().drawnRect, IntRect());
    EXPECT_EQ(f.pair().scissorUnion, IntRect(0, 0, 400, 400));
    EXPECT_EQ(f.data().textureRecords[0].texcoordBounds, IntRect());
    EXPECT_EQ(f.drawCount(), 1u);
}

TEST(TexRect, TextureBoundsFollowTheScissoredPart) {
    RectFixture f;
    f.giveDrawATexture();
    f.rdp.texRect(0, 0, 4 * 32, 4 * 16, 0, 0, 0, 0x400, 0x400, false);
    EXPECT_EQ(f.data().textureRecords[0].texcoordBounds, IntRect(0, 0, 32, 16));

    RectFixture clipped;
    // The scissor spans pixels 8 to 24 across and 0 to 4 down, so at one texel per pixel the
    // bounds are those same numbers.
    clipped.rdp.scissorStack[1] = IntRect(4 * 8, 0, 4 * 24, 4 * 4);
    clipped.giveDrawATexture();
    clipped.rdp.texRect(0, 0, 4 * 32, 4 * 16, 0, 0, 0, 0x400, 0x400, false);
    EXPECT_EQ(clipped.data().textureRecords[0].texcoordBounds, IntRect(8, 0, 24, 4));
    EXPECT_EQ(clipped.pair().drawnRect, IntRect(4 * 8, 0, 4 * 24, 4 * 4));
}

TEST(Rect, TwoRectanglesAreTwoDrawsInOneProjection) {
    RectFixture f;
    f.rdp.fillRect(0, 0, 40, 40);
    f.rdp.fillRect(40, 40, 80, 80);
    EXPECT_EQ(f.drawCount(), 2u);
    // Equal kind and transform index let the second rectangle reuse the projection, although it is
    // a separate draw.
    ASSERT_EQ(f.pair().projectionCount, 1u);
    EXPECT_EQ(f.pair().projections[0].kind, 3u);
    EXPECT_EQ(f.pair().projections[0].transformIndex, 0u);
    EXPECT_EQ(f.pair().drawnRect, IntRect(0, 0, 80, 80));
}

TEST(Rect, OriginsAndOffsetsOfTheRecord) {
    RectFixture f;
    // The origin is scaled by the colour image width, so this must be set before the draw: 320
    // pixels put the right edge at 1280.
    f.rdp.colorImage.width = 320;
    Kiln::AlignmentRecord record;
    record.rightOrigin = 1024;  // the right edge of the colour image
    record.leftOrigin = 1024;
    record.leftOffset = -40;
    record.topOffset = 8;
    // Left and right are both 0, which passes the inversion test; the width of 40 comes wholly
    // from the record's left offset.
    f.rdp.fillRectFrom(0, 0, 0, 40, record);
    EXPECT_EQ(f.state.drawCall.rect, IntRect(1280 - 40, 8, 1280, 40));
    EXPECT_EQ(f.state.drawCall.rectOrigins[0], 1024);
}

// One triangle with corners at pixels (0, 0), (10, 0) and (0, 10), laid out as x, y, z, w.
const float rawTriangle[12] = {0, 0, 0, 1, 10, 0, 0, 1, 0, 10, 0, 1};
const float rawTexcoords[6] = {0, 0, 1, 0, 0, 1};
const float rawColors[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

TEST(RawTriangles, ShareADrawAndFollowRectanglesInANewProjection) {
    RectFixture f;
    f.rdp.fillRect(0, 0, 40, 40);
    f.rdp.drawTriangles(1, rawTriangle, rawTexcoords, rawColors, 1, 0);
    ASSERT_EQ(f.pair().projectionCount, 2u);
    EXPECT_EQ(f.pair().projections[0].drawCallCount, 1u);  // the rectangle's draw, flushed
    EXPECT_EQ(f.pair().projections[1].kind, 4u);
    // The same tile, level and projection as the call before, so its triangle joins the open draw.
    f.rdp.drawTriangles(1, rawTriangle, rawTexcoords, rawColors, 1, 0);
    EXPECT_EQ(f.state.drawCall.triangleCount, 2u);
    EXPECT_EQ(f.state.drawCall.textureTile, 1);
    EXPECT_EQ(f.state.drawCall.textureLevels, 1);
    EXPECT_EQ(f.drawCount(), 2u);
    EXPECT_EQ(f.pair().projections[1].drawCallCount, 1u);
    // Six vertices from the rectangle and three from each triangle. Index 7 is therefore the
    // second vertex of the first triangle.
    EXPECT_EQ(f.data().rdpPositions.size(), 12u);
    EXPECT_EQ(f.data().rdpPositions[7], (Kiln::Vector4{10, 0, 0, 1}));
    EXPECT_EQ(f.pair().drawnRect, IntRect(0, 0, 40, 40));
}

TEST(RawTriangles, BoundsLeaveOutValuesBeyond32Bits) {
    RectFixture f;
    // The second vertex has an unusable x but gives y = 8, and the third gives x = 8 but no y.
    // Both axes thus span 4 to 8 pixels, or 16 to 32 in quarter pixels.
    const float positions[12] = {4, 4, 0, 1, 1e20f, 8, 0, 1, 8, -1e20f, 0, 1};
    f.rdp.drawTriangles(1, positions, rawTexcoords, rawColors, 0, 0);
    EXPECT_EQ(f.pair().drawnRect, IntRect(16, 16, 32, 32));
}

}  // namespace
