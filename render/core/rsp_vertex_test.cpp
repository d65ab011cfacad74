/*
 * Checks, through Google Test, what the RSP records in a Workload when vertices are loaded,
 * modified and drawn. A load copies vertices from the fixture's memory into slots, vertexIndices
 * maps a slot to its entry in the per-vertex arrays, and a triangle turns its slots into
 * faceIndices and into the count of the current draw. Matrices, lights and fog are recorded by a
 * load and not at the moment they are set, so the order of set, load and draw matters. Fixtures
 * are built afresh for each test or table row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "render/core/vertex_fixture.h"

namespace {

using Kiln::test::VertexFixture;
namespace t = Kiln::test;

// A count of zero adds no position, yet the load still records the pending matrices and lowers
// both change flags.
TEST(VertexLoad, EmptyLoadStillRecordsWorldAndProjection) {
    VertexFixture f;
    f.rsp.loadVertices(0x1000, 0, 10);
    EXPECT_EQ(f.data().worldMatrices.size(), 1u);
    EXPECT_EQ(f.data().viewMatrices.size(), 1u);
    EXPECT_EQ(f.data().worldFirstVertices, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(f.pair().projectionCount, 1u);
    EXPECT_EQ(f.rsp.currentProjection, 0);
    EXPECT_TRUE(f.data().positions.empty());
    EXPECT_EQ(f.rsp.modelViewChanged, 0);
    EXPECT_EQ(f.rsp.projectionChanged, 0);
}

TEST(VertexLoad, EachGroupStackRecordsItsDefaultEntryOnFirstUse) {
    VertexFixture f;
    f.rsp.loadVertices(0x1000, 1, 0);
    const Kiln::DrawData& d = f.data();
    ASSERT_EQ(d.worldGroupIndices.size(), 1u);
    ASSERT_EQ(d.projectionGroupIndices.size(), 1u);
    ASSERT_EQ(d.transformGroups.size(), 2u);
    EXPECT_NE(d.worldGroupIndices[0], d.projectionGroupIndices[0]);
    for (const std::uint32_t index : {d.worldGroupIndices[0], d.projectionGroupIndices[0]}) {
        EXPECT_EQ(d.transformGroups[index].identifier, 0xFFFFFFFFu);
        const auto& settings = d.transformGroups[index].settings;
        EXPECT_TRUE(std::equal(std::begin(settings), std::end(settings), Kiln::RSP::defaultGroupSettings.begin()));
    }
    // A projection group set now reaches the next projection only.
    Kiln::RSP::Settings settings{};
    f.rsp.setTransformGroup(7, false, true, settings, false, false);
    // Raised by hand: a group is picked up when a projection is recorded, and without a change the
    // second load would record none.
    f.rsp.projectionChanged = 1;
    f.rsp.loadVertices(0x1000, 1, 0);
    ASSERT_EQ(d.projectionGroupIndices.size(), 2u);
    EXPECT_EQ(d.transformGroups[d.projectionGroupIndices[1]].identifier, 7u);
    EXPECT_EQ(d.transformGroups[d.worldGroupIndices.back()].identifier, 0xFFFFFFFFu);
}

// A load is refused whole. Slots run from 0 to 255, so 250 + 7 = 257 is one too many and the six
// vertices that would fit are dropped as well, while 250 + 6 = 256 just fits. Vertices take 16
// bytes: two from 0xFFF0 end at 0x10010, past the image's end at 0x10000.
TEST(VertexLoad, SlotRangeAndImageBounds) {
    struct Case {
        std::uint32_t address;
        std::uint32_t count;
        std::uint32_t first;
        std::size_t loaded;
    };
    const Case cases[] = {
        {0x1000, 7, 250, 0},    // past slot 255
        {0x1000, 6, 250, 6},    // up to slot 255
        {0x1000, 1, 256, 0},    // no such slot
        {0xFFF0, 1, 0, 1},      // the image's last 16 bytes
        {0xFFF0, 2, 0, 0},      // runs past the image
        {0x20000, 1, 0, 0},     // outside the image
    };
    for (const Case& c : cases) {
        VertexFixture f;
        f.rsp.loadVertices(c.address, c.count, c.first);
        EXPECT_EQ(f.data().positions.size(), c.loaded) << c.address << " " << c.count << " " << c.first;
        EXPECT_EQ(f.data().worldMatrices.size(), c.loaded > 0 ? 1u : 0u);  // a refused load records nothing
    }
}

TEST(VertexLoad, PerVertexValues) {
    VertexFixture f;
    f.putVertex(0x1000, 10, -20, 30, 32, -64, 0x11223344);
    // Scales are fractions of 65,536: 0x8000 is one half, and 0xFFFF is one unit short of 1.0.
    // Together with the 32 steps per texel of the raw coordinate that makes the divisor 65,536 x
    // 32 = 2^21.
    f.rsp.textureScaleS = 0x8000;
    f.rsp.textureScaleT = 0xFFFF;
    f.rsp.loadVertices(0x1000, 1, 5);
    ASSERT_EQ(f.data().positions.size(), 1u);
    EXPECT_EQ(f.data().positions[0], (Kiln::Float3{10, -20, 30}));
    EXPECT_EQ(f.data().colors[0], (std::array<std::uint8_t, 4>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_FLOAT_EQ(f.data().texcoords[0][0], 0.5f);  // 32 x 32,768 x 2^-21
    EXPECT_FLOAT_EQ(f.data().texcoords[0][1], -64.0f * 65535.0f / 2097152.0f);
    // Screen y has the opposite sign of clip y: -20 becomes 20. The position itself reaches clip
    // space unchanged, with w 1.
    EXPECT_EQ(f.data().screenPositions[0], (Kiln::Vector4{10, 20, 30, 0}));
    EXPECT_EQ(f.data().clipPositions[0], (Kiln::Vector4{10, -20, 30, 1}));
    EXPECT_EQ(f.rsp.vertexIndices[5], 0u);
    EXPECT_EQ(f.data().velocities[0], (Kiln::Float3{0, 0, 0}));
    EXPECT_EQ(f.data().fogIndices[0], 0);
    EXPECT_EQ(f.data().lightCounts[0], 0);
    EXPECT_EQ(f.data().lookAtIndices[0], 0);
    EXPECT_EQ(f.data().extraPerVertex.size(), 1u);
}

TEST(VertexLoad, LightsFogAndLookAtIndices) {
    VertexFixture f;
    f.rsp.setLightCount(2);
    f.rsp.lights[0] = {};
    // Light 0: colour (255, 0, 0), direction (127, 0, 0); light 1 direction (0, -127, 0); ambient.
    const auto setLight = [&](std::size_t slot, std::uint32_t color, std::uint32_t direction) {
        // Words are copied in host order: colour at byte 0, its copy at byte 4, direction at byte
        // 8. The top byte is the first component, so 0x7F000000 is x = 127 and 0x00810000 is y =
        // 0x81, which is -127 as a signed byte.
        std::memcpy(f.rsp.lights[slot].data(), &color, 4);
        std::memcpy(f.rsp.lights[slot].data() + 4, &color, 4);
        std::memcpy(f.rsp.lights[slot].data() + 8, &direction, 4);
    };
    setLight(0, 0xFF000000, 0x7F000000);
    setLight(1, 0x00FF0000, 0x00810000);
    setLight(2, 0x20202000, 0);
    f.rsp.setGeometryMode(t::lighting);
    f.putVertex(0x1000, 1, 1, 1);
    f.rsp.loadVertices(0x1000, 1, 0);
    ASSERT_EQ(f.data().lightRecords.size(), 3u);
    EXPECT_EQ(f.data().lightRecords[0].position[0], 127.0f);
    EXPECT_EQ(f.data().lightRecords[0].color[0], 1.0f);
    EXPECT_EQ(f.data().lightRecords[1].position[1], -127.0f);
    EXPECT_EQ(f.data().lightRecords[1].colorCopy[1], 1.0f);
    EXPECT_FLOAT_EQ(f.data().lightRecords[2].color[2], 32.0f / 255.0f);
    EXPECT_EQ(f.data().lightRecords[2].attenuation[0], 0.0f);
    // Index 0 is also what an unlit vertex gets at the end of this test, so lightCounts tells the
    // two apart: 3 here, 0 there.
    EXPECT_EQ(f.data().lightIndices[0], 0);
    EXPECT_EQ(f.data().lightCounts[0], 3);
    EXPECT_EQ(f.data().fogIndices[0], 0);
    EXPECT_TRUE((f.state.dirtyMask >> 18) & 1);

    // Unchanged lights are recorded once; fog gets its record index + 1.
    f.rsp.setGeometryMode(t::fog);
    f.rsp.loadVertices(0x1000, 1, 1);
    EXPECT_EQ(f.data().lightRecords.size(), 3u);
    EXPECT_EQ(f.data().lightCounts[1], 3);
    EXPECT_EQ(f.data().fogRecords.size(), 1u);
    EXPECT_EQ(f.data().fogIndices[1], 1);

    // A new light count makes the next load record the lights again although no light byte has
    // changed. One light and the ambient go after the first three, so the vertex starts at record
    // 3 and the total is 5.
    f.rsp.setLightCount(1);
    f.rsp.loadVertices(0x1000, 1, 2);
    EXPECT_EQ(f.data().lightRecords.size(), 5u);
    EXPECT_EQ(f.data().lightIndices[2], 3);
    EXPECT_EQ(f.data().lightCounts[2], 2);

    f.rsp.clearGeometryMode(t::lighting);
    f.rsp.loadVertices(0x1000, 1, 3);
    EXPECT_EQ(f.data().lightIndices[3], 0);
    EXPECT_EQ(f.data().lightCounts[3], 0);
}

TEST(VertexLoad, PointLightKeepsPositionAndAttenuation) {
    VertexFixture f;
    Kiln::RSPLight light{};
    // Guest bytes: colour, kc 2, colour copy, kl 3, position (100, -50, 7), kq 4.
    const std::uint8_t guest[16] = {10, 20, 30, 2, 10, 20, 30, 3, 0, 100, 0xFF, 0xCE, 0, 7, 4, 0};
    // Guest bytes are big-endian within 32-bit words and the light is held in host order, so byte
    // i goes to i ^ 3: guest byte 8 lands at 11 and guest byte 14 at 13.
    for (std::size_t i = 0; i < 16; i++) {
        light[i ^ 3] = guest[i];
    }
    f.rsp.lights[0] = light;
    // Read as a point light, bytes 8 to 13 are three signed 16-bit values, 0xFFCE being -50, and
    // the attenuation comes from bytes 3, 7 and 14.
    const Kiln::LightRecord point = f.rsp.makeLightRecord(0, true);
    EXPECT_EQ(point.position[0], 100.0f);
    EXPECT_EQ(point.position[1], -50.0f);
    EXPECT_EQ(point.position[2], 7.0f);
    EXPECT_EQ(point.attenuation[0], 2.0f);
    EXPECT_EQ(point.attenuation[1], 3.0f);
    EXPECT_EQ(point.attenuation[2], 4.0f);
    // Read as a directional light, the same record yields signed bytes instead: byte 8 is 0 and
    // byte 9 is 100. The attenuation is 0 although byte 3 still holds 2.
    const Kiln::LightRecord directional = f.rsp.makeLightRecord(0, false);
    EXPECT_EQ(directional.position[0], 0.0f);
    EXPECT_EQ(directional.position[1], 100.0f);
    EXPECT_EQ(directional.attenuation[0], 0.0f);
}

TEST(VertexLoad, VertexSourceReplacesExactlyTheLoadedPositions) {
    VertexFixture f;
    for (std::uint32_t i = 0; i < 4; i++) {
        f.putVertex(0x1000 + 16 * i, 1, 2, 3);
    }
    // Floats for the array's vertices 0 to 3; the load takes vertices 2 and 3.
    for (std::uint32_t i = 0; i < 12; i++) {
        const float value = 100.0f + static_cast<float>(i);
        std::memcpy(f.ram.data() + 0x3000 + 4 * i, &value, 4);
    }
    f.rsp.setVertexSource(1, 0, 0x3000, 0x1000);
    // 0x1020 lies 0x20 bytes into the array at 0x1000, which is vertex 2 at 16 bytes each. Its
    // three floats start at 0x3000 + 2 x 12 = 0x3018 and read 106, 107 and 108.
    f.rsp.loadVertices(0x1020, 2, 0);
    ASSERT_EQ(f.data().positions.size(), 2u);
    EXPECT_EQ(f.data().positions[0], (Kiln::Float3{106, 107, 108}));
    EXPECT_EQ(f.data().positions[1], (Kiln::Float3{109, 110, 111}));
    // The transform has to use the replaced position, or clip space would still show the 1 stored
    // in the vertex.
    EXPECT_EQ(f.data().clipPositions[0][0], 106.0f);

    // A first argument of 0 switches the replacement off even though both addresses are still
    // given, and the vertex's own 1, 2, 3 comes back.
    f.rsp.setVertexSource(0, 0, 0x3000, 0x1000);
    f.rsp.loadVertices(0x1000, 1, 2);
    EXPECT_EQ(f.data().positions[2], (Kiln::Float3{1, 2, 3}));
}

TEST(VertexLoad, VelocityVertices) {
    VertexFixture f;
    f.putVertex(0x1000, 10, 20, 30);
    // The 16 bytes after the vertex hold the earlier position (7, 25, -2). The velocity is the
    // current position minus that one: 10 - 7 = 3, 20 - 25 = -5 and 30 + 2 = 32.
    f.putWord(0x1010, VertexFixture::halves(7, 25));
    f.putWord(0x1014, VertexFixture::halves(-2, 0));
    f.rsp.loadVelocityVertices(0x1000, 1, 0);
    ASSERT_EQ(f.data().velocities.size(), 1u);
    EXPECT_EQ(f.data().velocities[0], (Kiln::Float3{3, -5, 32}));
    EXPECT_EQ(f.data().positions.size(), 1u);
    EXPECT_EQ(f.data().extraPerVertex.size(), 1u);
}

TEST(VertexLoad, AfterAWorkloadResetTheMatricesAreRecordedAgain) {
    VertexFixture f;
    f.putVertex(0x1000, 1, 2, 3);
    f.rsp.loadVertices(0x1000, 1, 0);
    f.rsp.projectionChanged = 1;
    f.rsp.loadVertices(0x1000, 1, 1);
    EXPECT_EQ(f.data().worldMatrices.size(), 1u);
    EXPECT_EQ(f.data().viewMatrices.size(), 2u);
    EXPECT_EQ(f.data().projectionIndices[1], 1);

    // The reset empties the arrays while the RSP lives on. With no change flag raised, the next
    // load must still record the matrices, or its vertices would refer to entries such as
    // projection 1 that no longer exist.
    f.workload().reset(2);
    f.workload().addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    f.rsp.loadVertices(0x1000, 1, 0);
    ASSERT_EQ(f.data().worldMatrices.size(), 1u);
    EXPECT_EQ(f.data().worldIndices[0], 0);
    f.rsp.drawTriangle(0, 0, 0);
    ASSERT_EQ(f.data().viewMatrices.size(), 1u);
    EXPECT_EQ(f.pair().projections[0].transformIndex, 0u);
    EXPECT_EQ(f.data().projectionIndices[0], 0);
}

TEST(VertexModify, InPlaceThenDuplicatedAfterUse) {
    VertexFixture f;
    f.loadTriangle(0, {{{0, 0}, {10, 0}, {0, 10}}});
    // The second argument is the byte offset of the field: 16 is the colour, 20 the texture
    // coordinates, 24 screen x and y, 28 screen z. Slot 1 has not been drawn yet, so its entry is
    // overwritten in place.
    f.rsp.modifyVertex(1, 16, 0x01020304);
    EXPECT_EQ(f.data().colors[1], (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(f.data().positions.size(), 3u);

    f.rsp.drawTriangle(0, 1, 2);
    // The drawn triangle refers to entry 1, so changing that entry would recolour it. The vertex
    // is copied to the end instead, as entry 3, and the slot moves to the copy.
    f.rsp.modifyVertex(1, 16, 0x0A0B0C0D);
    ASSERT_EQ(f.data().positions.size(), 4u);
    EXPECT_EQ(f.rsp.vertexIndices[1], 3u);
    EXPECT_EQ(f.data().colors[3], (std::array<std::uint8_t, 4>{10, 11, 12, 13}));
    EXPECT_EQ(f.data().colors[1], (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(f.data().faceIndices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(f.data().screenPositions[3], f.data().screenPositions[1]);

    // Slot 2 was drawn too and moves to entry 4. Screen x and y come in quarter pixels: 40 / 4 =
    // 10 and -8 / 4 = -2.
    f.rsp.modifyVertex(2, 24, VertexFixture::halves(40, -8));
    EXPECT_EQ(f.data().screenPositions[4][0], 10.0f);
    EXPECT_EQ(f.data().screenPositions[4][1], -2.0f);
    // Entry 4 has not been drawn since it was copied, so this change is made in place. Depth is a
    // fraction of 65,536: 0x8000 is 0.5.
    f.rsp.modifyVertex(2, 28, 0x8000);
    EXPECT_EQ(f.data().screenPositions[4][2], 0.5f);
    // An override names entry and field in one number, twice the entry for x and y and one more
    // for z: 2 x 4 = 8, then 9.
    EXPECT_EQ(f.data().screenOverrides,
              (std::vector<std::array<std::uint32_t, 2>>{{8, VertexFixture::halves(40, -8)}, {9, 0x8000}}));
    // Slot 0 gets entry 5. The halves are in 1/32 of a texel, so 64 gives 2 and -32 gives -1.
    f.rsp.modifyVertex(0, 20, VertexFixture::halves(64, -32));
    EXPECT_EQ(f.data().texcoords[5], (Kiln::Float2{2, -1}));
}

TEST(VertexModify, SlotWithoutAWorkloadVertexChangesNothing) {
    VertexFixture f;
    f.rsp.modifyVertex(7, 16, 0x01020304);  // never loaded
    f.rsp.modifyVertex(300, 16, 0x01020304);
    EXPECT_TRUE(f.data().colors.empty());

    f.loadTriangle(0, {{{0, 0}, {10, 0}, {0, 10}}});
    f.workload().reset(2);  // slots 0 to 2 now belong to a finished Workload
    f.workload().addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    // The one vertex of the new Workload is entry 0, the number slot 0 held before the reset.
    // Testing that number against the array size would let slot 0 recolour slot 9's vertex, so the
    // slot itself must count as stale.
    f.rsp.loadVertices(0x1000, 1, 9);
    f.rsp.modifyVertex(0, 16, 0x01020304);
    EXPECT_EQ(f.data().colors, (std::vector<std::array<std::uint8_t, 4>>{{0xFF, 0xFF, 0xFF, 0xFF}}));
}

}  // namespace

namespace {

using Kiln::IntRect;

TEST(Triangle, WithoutGBIConstantsNothingIsDrawn) {
    VertexFixture f(false);
    f.loadTriangle(0, {{{0, 0}, {10, 0}, {0, 10}}});
    f.rsp.drawTriangle(0, 1, 2);
    EXPECT_TRUE(f.data().faceIndices.empty());
    EXPECT_EQ(f.state.drawCall.triangleCount, 0u);
}

TEST(Triangle, CullBothRecordsNothingNotEvenTextureSettings) {
    VertexFixture f;
    f.loadTriangle(0, {{{0, 0}, {10, 0}, {0, 10}}});
    f.rsp.setGeometryMode(t::cullBoth);
    f.rsp.setTexture(3, 1, 1, 0xFFFF, 0xFFFF);
    // Cleared after the setters, so a bit seen below could come only from the draw.
    f.state.dirtyMask = 0;
    f.rsp.drawTriangle(0, 1, 2);
    EXPECT_TRUE(f.data().faceIndices.empty());
    EXPECT_EQ(f.state.drawCall.textureOn, 0);
    EXPECT_EQ(f.state.dirtyMask, 0u);
    EXPECT_FALSE(f.rsp.usedVertices.test(0));
}

TEST(Triangle, WindingFacingAndPairRectangles) {
    // Rectangles are in quarter pixels: a triangle 10 pixels wide covers 0 to 40, and the 1280 by
    // 960 scissor is 320 by 240 pixels. A triangle facing away under back culling is still
    // recorded in `faces`, but it widens no rectangle.
    struct Case {
        const char* name;
        std::uint32_t cull;
        std::array<std::array<std::int16_t, 2>, 3> screen;
        IntRect scissor;
        std::vector<std::uint32_t> faces;
        bool scissorMerged;
        IntRect drawn;  // default: none
    };
    const IntRect wide(0, 0, 1280, 960);
    // Front culling reverses the corners, 0, 1, 2 to 2, 1, 0. A triangle outside the scissor still
    // merges the scissor but adds nothing to the drawn rectangle: its corner at pixel 100 is at
    // 400, beyond the edge at 40.
    const Case cases[] = {
        // Screen y grows downwards: (0,0), (0,10), (10,0) faces the viewer.
        {"no culling", 0, {{{0, 0}, {10, 0}, {0, 10}}}, wide, {0, 1, 2}, true, IntRect(0, 0, 40, 40)},
        {"back culling, facing", t::cullBack, {{{0, 0}, {0, 10}, {10, 0}}}, wide, {0, 1, 2}, true,
         IntRect(0, 0, 40, 40)},
        {"back culling, back-facing", t::cullBack, {{{0, 0}, {10, 0}, {0, 10}}}, wide, {0, 1, 2}, false, IntRect()},
        {"front culling swaps a and c", t::cullFront, {{{0, 0}, {10, 0}, {0, 10}}}, wide, {2, 1, 0}, true,
         IntRect(0, 0, 40, 40)},
        {"outside the scissor", 0, {{{100, 100}, {110, 100}, {100, 110}}}, IntRect(0, 0, 40, 40), {0, 1, 2}, true,
         IntRect()},
        {"clipped to the scissor", 0, {{{0, 0}, {10, 0}, {0, 10}}}, IntRect(0, 0, 20, 8), {0, 1, 2}, true,
         IntRect(0, 0, 20, 8)},
    };
    // The entry for corners their caller has checked draws what the checking one draws.
    for (const bool checked : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(checked ? "checked corners" : "drawTriangle");
            VertexFixture f;
            f.rsp.viewportStack[0] = Kiln::ViewportRecord{{1, 1, 1}, {0, 0, 0}};
            f.rsp.clipRatios = {-2000, -2000, 2000, 2000};  // a clip rectangle wider than the screen
            f.rdp.scissorStack[1] = c.scissor;
            f.loadTriangle(0, c.screen);
            f.rsp.setGeometryMode(c.cull);
            if (checked) f.rsp.drawCheckedTriangle(0, 1, 2);
            else f.rsp.drawTriangle(0, 1, 2);
            EXPECT_EQ(f.data().faceIndices, c.faces) << c.name;
            EXPECT_EQ(f.state.drawCall.triangleCount, 1u) << c.name;
            EXPECT_EQ(f.pair().scissorUnion, c.scissorMerged ? c.scissor : IntRect()) << c.name;
            EXPECT_EQ(f.pair().drawnRect, c.drawn) << c.name;
            EXPECT_EQ(f.pair().depthWrittenRect, IntRect()) << c.name;
            // Three marks in total, and these three slots among them, show that no other slot is
            // marked, even for the culled triangle.
            EXPECT_EQ(f.rsp.usedVertices.count(), 3u) << c.name;
            EXPECT_TRUE(f.rsp.usedVertices.test(0) && f.rsp.usedVertices.test(1) && f.rsp.usedVertices.test(2)) << c.name;
        }
    }
    // Culling both faces draws nothing through either entry.
    for (const bool checked : {false, true}) {
        VertexFixture f;
        f.loadTriangle(0, {{{0, 0}, {10, 0}, {0, 10}}});
        f.rsp.setGeometryMode(t::cullBoth);
        if (checked) f.rsp.drawCheckedTriangle(0, 1, 2);
        else f.rsp.drawTriangle(0, 1, 2);
        EXPECT_TRUE(f.data().faceIndices.empty()) << checked;
        EXPECT_EQ(f.rsp.usedVertices.count(), 0u) << checked;
    }
}

TEST(Triangle, AScreenAlignedRectangleOfAnOrthographicProjectionIsTwoQuadDraws) {
    using Screen = std::array<std::array<std::int16_t, 2>, 3>;
    // `opening` and `closing` are the two halves of the rectangle from (20, 0) to (30, 10), cut
    // along the same diagonal. `elsewhere` has the closing shape but belongs to a rectangle at x
    // 40, and `slanted` has no vertical edge.
    const Screen slanted = {{{0, 0}, {10, 0}, {5, 10}}};
    const Screen opening = {{{20, 0}, {30, 0}, {30, 10}}};
    const Screen closing = {{{20, 0}, {30, 10}, {20, 10}}};
    const Screen elsewhere = {{{40, 0}, {50, 10}, {40, 10}}};
    // Word 0 marks both halves and word 1 the one drawn first, so a pair reads 0x11, then 0x10,
    // whichever shape comes first. A half leaves the shared draw when its partner follows;
    // followed by `elsewhere` it stays, and the three triangles count together.
    struct Case {
        const char* name;
        bool perspective;
        std::vector<Screen> triangles;
        std::vector<std::uint32_t> counts;     // per draw
        std::vector<std::uint32_t> quadWords;  // per draw, both words in one: 0x11, 0x10 or 0
    };
    const Case cases[] = {
        {"split off the draw before and from the one after", false, {slanted, opening, closing, slanted},
         {1, 1, 1, 1}, {0, 0x11, 0x10, 0}},
        {"a rectangle opening a draw", false, {opening, closing}, {1, 1}, {0x11, 0x10}},
        {"halves of two rectangles share one draw", false, {slanted, opening, elsewhere}, {3}, {0}},
        {"the closing half first", false, {closing, opening}, {1, 1}, {0x11, 0x10}},
        {"a perspective projection keeps its draw", true, {slanted, opening, closing, slanted}, {4}, {0}},
    };
    for (const bool checked : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(checked ? "checked corners" : "drawTriangle");
            VertexFixture f;
            if (c.perspective) f.rsp.perspectiveStack[0][3][3] = 0.0f;
            f.rdp.setCombine(0x1122334455667788ull);
            f.rdp.setOtherMode(0x00100000, 0x0F0A4000);
            for (std::size_t i = 0; i < c.triangles.size(); ++i) {
                const auto first = static_cast<std::uint32_t>(3 * i);
                f.loadTriangle(first, c.triangles[i]);
                if (checked) f.rsp.drawCheckedTriangle(first, first + 1, first + 2);
                else f.rsp.drawTriangle(first, first + 1, first + 2);
            }
            ASSERT_EQ(f.drawCount(), c.counts.size()) << c.name;
            const Kiln::Projection& projection = f.pair().projections[0];
            for (std::size_t d = 0; d < c.counts.size(); ++d) {
                const Kiln::DrawCallRecord& draw = projection.drawCalls[d];
                EXPECT_EQ(draw.triangleCount, c.counts[d]) << c.name << " draw " << d;
                EXPECT_EQ(draw.quadWords[0] << 4 | draw.quadWords[1], c.quadWords[d]) << c.name << " draw " << d;
                // Untextured: no key; the state words are the combiner's and the other mode's low word.
                EXPECT_EQ(draw.keyWord, 0u) << c.name;
                EXPECT_EQ(std::vector<std::uint32_t>(std::begin(draw.stateWords), std::end(draw.stateWords)),
                          (std::vector<std::uint32_t>{0x55667788, 0x11223344, 0x0F0A4000}))
                    << c.name;
            }
        }
    }
}

TEST(Triangle, BothHalvesOfATexturedRectangleKeyTheLoadOfItsTile) {
    using Screen = std::array<std::array<std::int16_t, 2>, 3>;
    VertexFixture f;
    f.rdp.setCombine(0xFFFCF279FCFFFFFFull);  // texel 0
    f.rsp.textureOn = 1;
    f.rsp.textureTile = 0;
    f.rsp.textureLevels = 1;
    // Two rectangles, each after a load of its own image into TMEM 0.
    for (const std::uint32_t image : {0x2000u, 0x2020u, 0x2000u}) {
        f.rdp.setTextureImage(0, 2, 1, image);
        f.rdp.setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        f.rdp.loadBlock(7, 0, 0, 15, 0x800);
        f.rdp.setTile(0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0);
        for (const Screen& half : {Screen{{{20, 0}, {30, 0}, {30, 10}}}, Screen{{{20, 0}, {30, 10}, {20, 10}}}}) {
            f.loadTriangle(0, half);
            f.rsp.drawTriangle(0, 1, 2);
        }
    }
    ASSERT_EQ(f.drawCount(), 6u);
    const auto& draws = f.pair().projections[0].drawCalls;
    EXPECT_NE(draws[0].keyWord, 0u);
    EXPECT_EQ(draws[1].keyWord, draws[0].keyWord) << "one rectangle, one source";
    EXPECT_NE(draws[2].keyWord, draws[0].keyWord) << "another image";
    EXPECT_EQ(draws[4].keyWord, draws[0].keyWord) << "the first image again";
    for (std::size_t d = 0; d < 6; ++d) EXPECT_EQ(draws[d].quadWords[1], d % 2 == 0 ? 1u : 0u) << d;
}

TEST(Triangle, DepthUpdateWidensDepthWrittenRect) {
    VertexFixture f;
    f.rsp.clipRatios = {-2000, -2000, 2000, 2000};
    // Bit 5 of the low word turns depth writing on. The winding cases do not set it and their
    // depthWrittenRect stays empty; here it becomes the drawn 10 pixels times 4.
    f.rdp.setOtherMode(0, 1u << 5);
    f.loadTriangle(0, {{{0, 0}, {10, 0}, {0, 10}}});
    f.rsp.drawTriangle(0, 1, 2);
    EXPECT_EQ(f.pair().depthWrittenRect, IntRect(0, 0, 40, 40));
}

// Kind 1 is a perspective projection and kind 2 an orthographic one. Perspective needs element
// [3][3] to be zero and [1][1] to be clearly different from zero: 1e-7 is taken as zero, while
// -2e-6 is not, whatever its sign.
TEST(Triangle, ProjectionKind) {
    struct Case {
        float m33;
        float m11;
        std::uint32_t kind;
    };
    for (const Case c : {Case{0.0f, 1e-7f, 2}, Case{0.0f, 1.0f, 1}, Case{1.0f, 1.0f, 2}, Case{0.0f, -2e-6f, 1}}) {
        VertexFixture f;
        f.rsp.perspectiveStack[0][3][3] = c.m33;
        f.rsp.perspectiveStack[0][1][1] = c.m11;
        f.loadTriangle(0, {{{0, 0}, {10, 0}, {0, 10}}});
        f.rsp.drawTriangle(0, 1, 2);
        ASSERT_EQ(f.pair().projectionCount, 1u);
        EXPECT_EQ(f.pair().projections[0].kind, c.kind) << c.m33 << " " << c.m11;
    }
}

TEST(Triangle, TwoTrianglesShareADrawUntilAStateChange) {
    VertexFixture f;
    f.loadTriangle(0, {{{0, 0}, {10, 0}, {0, 10}}});
    f.rsp.drawTriangle(0, 1, 2);
    f.rsp.drawTriangle(2, 1, 0);
    EXPECT_EQ(f.state.drawCall.triangleCount, 2u);
    f.rdp.setEnvColor(0x01020304);
    f.rsp.drawTriangle(0, 1, 2);
    EXPECT_EQ(f.drawCount(), 2u);
    ASSERT_EQ(f.pair().projectionCount, 1u);
    EXPECT_EQ(f.pair().projections[0].drawCalls[0].triangleCount, 2u);
    EXPECT_EQ(f.pair().projections[0].drawCalls[1].triangleCount, 1u);

    // A new projection matrix starts a projection of its own at the next load.
    f.rsp.projectionChanged = 1;
    f.loadTriangle(3, {{{0, 0}, {10, 0}, {0, 10}}});
    f.rsp.drawTriangle(3, 4, 5);
    EXPECT_EQ(f.pair().projectionCount, 2u);
    EXPECT_EQ(f.pair().projections[1].transformIndex, 1u);
    EXPECT_EQ(f.data().viewMatrices.size(), 2u);
}

TEST(Triangle, CornerWithoutAWorkloadVertexDropsTheTriangle) {
    VertexFixture f;
    f.loadTriangle(0, {{{0, 0}, {10, 0}, {0, 10}}});
    f.rsp.drawTriangle(0, 1, 3);  // slot 3 never loaded
    // addTriangle takes entries of the Workload rather than slots; the three loaded vertices are 0
    // to 2, so 3 is out of range.
    f.rsp.addTriangle(0, 1, 3, true);  // no Workload vertex 3
    EXPECT_TRUE(f.data().faceIndices.empty());
    f.workload().reset(2);
    f.workload().addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    f.rsp.drawTriangle(0, 1, 2);  // loaded into the Workload before its reset
    EXPECT_TRUE(f.data().faceIndices.empty());
    EXPECT_EQ(f.state.drawCall.triangleCount, 0u);
    f.rsp.endVertexTest();  // a marker end without a begin names no vertex
    EXPECT_TRUE(f.data().faceIndices.empty());
}

TEST(Triangle, VertexTestMarkersFormTheirOwnDraws) {
    VertexFixture f;
    f.loadTriangle(0, {{{0, 0}, {10, 0}, {0, 10}}});
    f.rsp.drawTriangle(0, 1, 2);
    f.rsp.beginVertexTest(1);
    f.rsp.drawTriangle(0, 1, 2);
    f.rsp.drawTriangle(0, 1, 2);
    f.rsp.endVertexTest();
    f.rsp.drawTriangle(0, 1, 2);
    // The five draws are a triangle, the begin marker, two triangles sharing a draw, the end
    // marker and a last triangle.
    EXPECT_EQ(f.drawCount(), 5u);
    const auto& draws = f.pair().projections[0].drawCalls;
    EXPECT_EQ(draws[1].vertexTestMode, 1);
    EXPECT_EQ(draws[1].vertexTestIndex, 1u);
    EXPECT_EQ(draws[2].triangleCount, 2u);
    EXPECT_EQ(draws[3].vertexTestMode, 2);
    EXPECT_EQ(draws[4].vertexTestMode, 0);
    // A marker adds one triangle, which is three indices: 2 markers make 6, and with 4 drawn
    // triangles x 3 = 12 the total is 18.
    EXPECT_EQ(f.workload().vertexTestTriangleVertices, 6u);
    EXPECT_EQ(f.data().faceIndices.size(), 18u);
}

TEST(Triangle, TextureBoundsOfTheDrawsTextures) {
    VertexFixture f;
    f.rsp.textureScaleS = 0xFFFF;
    f.rsp.textureScaleT = 0xFFFF;
    f.putVertex(0x1000, 0, 0, 0, 32 * 3, 32 * 2);
    f.putVertex(0x1010, 10, 0, 0, -16, 32 * 5);
    f.putVertex(0x1020, 0, -10, 0, 32 * 7, 16);
    f.rsp.loadVertices(0x1000, 3, 0);
    f.state.dirtyMask = 0;
    f.data().textureRecords.resize(1);
    f.data().textureRecords[0].texcoordBounds = IntRect();
    f.state.drawCall.firstTile = 0;
    f.state.drawCall.tileCount = 1;
    f.rsp.drawTriangle(0, 1, 2);
    // Texels just under 3, -0.5, 5 and 7 (the scale is one unit short of 1.0).
    EXPECT_EQ(f.data().textureRecords[0].texcoordBounds, IntRect(0, 0, 7, 5));
}

}  // namespace
