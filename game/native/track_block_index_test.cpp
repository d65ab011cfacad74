// The track block index over a synthetic level, and its box, triangle and radius tests as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game/bindings/world_fixture.h"
#include "game/native/modern_camera.h"

namespace zvk::game {
namespace {

using testing::WorldFixture;

// Ordinary comparisons with NaN are false, so a plain range check could call such input clear; the
// tables expect blocked.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct BoxCase {
    const char* what;
    CameraPoint a, b, lower, upper;
    bool blocked;
};

// With corners at 0 and 10 the grown box spans -1 to 11 on each axis, bounds included. Rows with
// equal ends test a single point. Broken input blocks even where another axis separates the two: x
// from -30 to -20 misses the box, yet a NaN in the upper z gives true.
TEST(TrackBlockPrimitives, SegmentAgainstABoxGrownByOneUnit) {
    const CameraPoint lo{0, 0, 0}, hi{10, 10, 10};
    const BoxCase cases[] = {
        {"parallel to the top face, exactly 1 unit above", {-5, 11, 5}, {15, 11, 5}, lo, hi, true},
        {"parallel to the top face, 1.01 above", {-5, 11.01f, 5}, {15, 11.01f, 5}, lo, hi, false},
        {"through the box", {-5, 5, 5}, {15, 5, 5}, lo, hi, true},
        {"ends 2 units short of the box", {-20, 5, 5}, {-3, 5, 5}, lo, hi, false},
        {"a point 1 unit beside a face", {-1, 5, 5}, {-1, 5, 5}, lo, hi, true},
        {"a point 1.01 beside a face", {-1.01f, 5, 5}, {-1.01f, 5, 5}, lo, hi, false},
        {"a non-finite end", {-5, 5, 5}, {nan, 5, 5}, lo, hi, true},
        {"a non-finite corner on an axis after a clear one", {-30, 50, 5}, {-20, 50, 5}, lo, {10, 10, nan}, true},
        {"lower above upper", {-30, 50, 5}, {-20, 50, 5}, {0, 0, 20}, hi, true},
    };
    for (const BoxCase& c : cases) EXPECT_EQ(segment_touches_box(c.a, c.b, c.lower, c.upper), c.blocked) << c.what;
}

struct TriangleCase {
    const char* what;
    CameraPoint a, b;
    bool blocked;
};

TEST(TrackBlockPrimitives, SegmentAgainstATriangleWithItsTolerances) {
    // The floor triangle x + z <= 10 at y = 0: u runs along x / 10, v along z / 10.
    const CameraPoint v0{0, 0, 0}, v1{10, 0, 0}, v2{0, 0, 10};
    const TriangleCase cases[] = {
        {"straight through the middle", {2, 5, 2}, {2, -5, 2}, true},
        {"u = -0.005 just outside an edge", {-0.05f, 5, 2}, {-0.05f, -5, 2}, true},
        {"u = -0.02 outside the tolerance", {-0.2f, 5, 2}, {-0.2f, -5, 2}, false},
        {"u + v = 1.02 beyond the long edge", {5.1f, 5, 5.1f}, {5.1f, -5, 5.1f}, false},
        {"t = 1.04 just past the segment's end", {2, 1.04f, 2}, {2, 0.04f, 2}, true},
        {"t = 1.06 past the tolerance", {2, 1.06f, 2}, {2, 0.06f, 2}, false},
        {"t = -0.04 just before its start", {2, -0.04f, 2}, {2, -1.04f, 2}, true},
        {"in the plane, half a unit above it", {1, 0.5f, 1}, {3, 0.5f, 1}, true},
        {"parallel to the plane, outside the triangle's box", {1, 1.5f, 1}, {3, 1.5f, 1}, false},
        {"a non-finite end", {2, 5, 2}, {2, nan, 2}, true},
    };
    for (const TriangleCase& c : cases) EXPECT_EQ(segment_touches_triangle(c.a, c.b, v0, v1, v2), c.blocked) << c.what;
    // A degenerate triangle blocks whatever meets its box, and nothing else.
    const CameraPoint d0{0, 0, 0}, d1{5, 0, 0}, d2{10, 0, 0};
    // The three points lie on the x axis, so their box grown by one unit covers z from -1 to 1: z
    // = 0.5 meets it and z = 4 doesn't.
    EXPECT_TRUE(segment_touches_triangle({3, 5, 0.5f}, {3, -5, 0.5f}, d0, d1, d2));
    EXPECT_FALSE(segment_touches_triangle({3, 5, 4}, {3, -5, 4}, d0, d1, d2));
}

struct RadiusCase {
    const char* what;
    CameraPoint p;
    float radius;
    bool blocked;
};

// Reach is the radius plus 0.25, measured to the nearest point of the triangle. In the corner row
// the distance is sqrt(8), about 2.83, within 2.6 + 0.25 = 2.85. A negative or NaN radius blocks
// at a distance too, so bad input can't pass for a clear spot.
TEST(TrackBlockPrimitives, PointWithinARadiusOfATriangle) {
    const CameraPoint v0{0, 0, 0}, v1{10, 0, 0}, v2{0, 0, 10};
    const RadiusCase cases[] = {
        {"above the face within r + 0.25", {2, 16.2f, 2}, 16, true},
        {"above the face beyond r + 0.25", {2, 16.3f, 2}, 16, false},
        {"beside an edge within reach", {-3, 0, 5}, 3, true},
        {"beside an edge out of reach", {-3.3f, 0, 5}, 3, false},
        {"near a corner", {-2, 0, -2}, 2.6f, true},
        {"a zero radius on the face", {2, 0, 2}, 0, true},
        {"a negative radius", {100, 100, 100}, -1, true},
        {"a non-finite radius", {100, 100, 100}, nan, true},
        {"a non-finite point", {nan, 0, 0}, 1, true},
    };
    for (const RadiusCase& c : cases)
        EXPECT_EQ(point_within_triangle_radius(c.p, c.radius, v0, v1, v2), c.blocked) << c.what;
}

/// One block over the floor triangle of the primitives' tests (10 units a side, at y = 0) and,
/// with `faces` = 2, a second face over vertices 1, 2 and 3.
struct IndexFixture : WorldFixture {
    // Vertex 3 completes a square, so the second face covers the half with x + z >= 10 that the
    // first leaves open.
    explicit IndexFixture(std::uint32_t faces = 1) {
        build_track(1, faces);
        vertex(0, 0, 0, 0);
        vertex(1, 10, 0, 0);
        vertex(2, 0, 0, 10);
        if (faces > 1) vertex(3, 10, 0, 10);
    }
    // Vertex records are 10 bytes apart; this writes the coordinates at offsets 0, 2 and 4 and
    // leaves the other four bytes alone. The unsigned cast keeps the bits of a negative value.
    void vertex(std::uint32_t v, std::int16_t x, std::int16_t y, std::int16_t z) {
        const std::uint32_t p = mesh_data + 10 * v;
        put_u16(p, static_cast<std::uint16_t>(x));
        put_u16(p + 2, static_cast<std::uint16_t>(y));
        put_u16(p + 4, static_cast<std::uint16_t>(z));
    }
    // Builds a new index at each call, so a test edits guest memory first and calls this
    // afterwards.
    TrackBlockIndex index() { return TrackBlockIndex(context()); }
};

// At (8, 8) x + z is 16, so the first face can't be what blocks there. The segment ending at y = 2
// stops above the floor, and heights 15 and 17 lie either side of the 16.25 reach.
TEST(TrackBlockIndex, ReadsTheTrackAndItsScenery) {
    IndexFixture f(2);
    const TrackBlockIndex index = f.index();
    ASSERT_TRUE(index.usable());
    EXPECT_TRUE(index.consistent());
    EXPECT_EQ(index.mesh().triangles.size(), 2u);
    EXPECT_TRUE(index.scenery().known);
    EXPECT_TRUE(segment_blocked_by_scenery(index, {2, 5, 2}, {2, -5, 2}));
    EXPECT_TRUE(segment_blocked_by_scenery(index, {8, 5, 8}, {8, -5, 8}));   // the second face
    EXPECT_FALSE(segment_blocked_by_scenery(index, {2, 5, 2}, {2, 2, 2}));
    EXPECT_FALSE(segment_blocked_by_scenery(index, {30, 5, 2}, {30, -5, 2}));
    EXPECT_TRUE(point_near_scenery(index, {2, 15, 2}, 16));
    EXPECT_FALSE(point_near_scenery(index, {2, 17, 2}, 16));
}

TEST(TrackBlockIndex, AnEnabledSceneryBoxBlocksAndADisabledOneDoesNot) {
    for (const bool enabled : {true, false}) {
        IndexFixture f;
        f.add_bridge(1, enabled);   // its box spans -10..10 on every axis
        const TrackBlockIndex index = f.index();
        ASSERT_TRUE(index.usable()) << enabled;
        ASSERT_EQ(index.scenery().models.size(), 1u);
        // Negative x and z keep these probes off the floor triangle, so the box alone can block.
        // An end at x = -20 is clear in both passes; one at x = -11 just touches the grown face.
        EXPECT_EQ(segment_blocked_by_scenery(index, {-50, 5, -5}, {-20, 5, -5}), false) << enabled;
        EXPECT_EQ(segment_blocked_by_scenery(index, {-50, 5, -5}, {-11, 5, -5}), enabled) << enabled;
        // The point is 5 units from the face at x = -10 but 4 from the grown one at -11, so a
        // radius of 4 reaches it.
        EXPECT_EQ(point_near_scenery(index, {-15, 5, -5}, 4), enabled) << enabled;
    }
}

TEST(TrackBlockIndex, ADegenerateTriangleBlocksEverySegmentThatMeetsItsBox) {
    IndexFixture f(2);
    f.vertex(3, 20, 0, 20);   // 1, 2 and 3 on one line: the second face has no area
    const TrackBlockIndex index = f.index();
    ASSERT_TRUE(index.usable());
    EXPECT_TRUE(segment_blocked_by_scenery(index, {15, 0.5f, 15}, {16, 0.5f, 15}));
    EXPECT_FALSE(segment_blocked_by_scenery(index, {15, 5, 15}, {16, 5, 15}));
}

TEST(TrackBlockIndex, AFaceCountPastTheLastBatchKeepsSegmentTestsButBlocksRadiusTests) {
    IndexFixture f;
    // The block now claims two faces while its batch covers one. Segments are still tested against
    // the mesh, but a radius test can't rule out the unaccounted face, so it blocks even 500 units
    // away.
    f.put_field_u16(WorldFixture::block_record(0), "layout.trackBlock.faceCount", 2);
    const TrackBlockIndex index = f.index();
    EXPECT_TRUE(index.usable());
    EXPECT_FALSE(index.consistent());
    EXPECT_FALSE(segment_blocked_by_scenery(index, {30, 5, 2}, {30, -5, 2}));
    EXPECT_TRUE(segment_blocked_by_scenery(index, {2, 5, 2}, {2, -5, 2}));
    EXPECT_TRUE(point_near_scenery(index, {500, 500, 500}, 1));
}

TEST(TrackBlockIndex, AGapBetweenBatchesBlocksRadiusTests) {
    IndexFixture f(2);
    f.build_track(1, 2, 2);
    // Batch records are 16 bytes apart, with the first face at offset 8. Checking this layout
    // first shows that the later failure comes from the gap: once both batches start at face 1,
    // face 0 belongs to neither.
    f.put_u16(WorldFixture::mesh_data + 0x70000 + 16 + 8, 1);   // batch 1 starts where batch 0 ends: consistent
    EXPECT_TRUE(f.index().consistent());
    f.put_u16(WorldFixture::mesh_data + 0x70000 + 8, 1);   // batch 0 starts at face 1: a gap before it
    f.put_u16(WorldFixture::mesh_data + 0x70000 + 16 + 8, 1);
    const TrackBlockIndex index = f.index();
    EXPECT_FALSE(index.consistent());
    EXPECT_TRUE(point_near_scenery(index, {500, 500, 500}, 1));
}

TEST(TrackBlockIndex, NoTrackOrAnUnreadableBlockBlocksEveryTest) {
    struct Case {
        const char* what;
        void (*spoil)(IndexFixture&);
    };
    const Case cases[] = {
        {"no current track", [](IndexFixture& f) { f.put_u32(WorldFixture::current_track, 0); }},
        {"blocks outside RAM",
         [](IndexFixture& f) { f.put_field_u32(WorldFixture::track, "layout.track.blocks", 0x8FF0'0000); }},
        {"a batch array outside RAM",
         [](IndexFixture& f) {
             f.put_field_u32(WorldFixture::block_record(0), "layout.trackBlock.batches", 0x8FF0'0000);
         }},
        {"scenery unknown", [](IndexFixture& f) {
             f.put_u32(WorldFixture::guard_address("guard.collision.accessor_3"), 0);
         }},
    };
    for (const Case& c : cases) {
        IndexFixture f;
        c.spoil(f);
        const TrackBlockIndex index = f.index();
        EXPECT_FALSE(index.usable()) << c.what;
        // The probes lie far from the fixture's geometry, so true can come only from the rule that
        // an unusable index blocks everything.
        EXPECT_TRUE(segment_blocked_by_scenery(index, {500, 500, 500}, {501, 500, 500})) << c.what;
        EXPECT_TRUE(point_near_scenery(index, {500, 500, 500}, 1)) << c.what;
    }
    EXPECT_TRUE(segment_blocked_by_scenery(TrackBlockIndex(), {500, 500, 500}, {501, 500, 500}));
}

// A push counts when it is vertical and its start, not its end, is clear: the row from y = 10
// fails although it ends at y = 35. A move of 0.005 is too small to count as a push.
TEST(TrackBlockIndex, AVerticalPushKeepsAPointClearOfTheSceneryBySixteenUnits) {
    IndexFixture f;   // the floor triangle at y = 0
    const TrackBlockIndex index = f.index();
    struct Case {
        const char* what;
        CameraPoint from, to;
        bool keeps;
    };
    const CameraPoint focus{2, 60, 2};
    const Case cases[] = {
        {"pushed up from 20 units above the floor", {2, 20, 2}, {2, 35, 2}, true},
        {"pushed up from 10 units above it", {2, 10, 2}, {2, 35, 2}, false},
        {"pushed down", {2, 30, 2}, {2, 25, 2}, true},
        {"pushed sideways as well", {2, 20, 2}, {2.5f, 35, 2}, false},
        {"not moved", {2, 20, 2}, {2, 20.005f, 2}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_vertical_push(c.from, c.to) && clear_for_height(index, focus, c.from), c.keeps) << c.what;
    // Out of the focus's sight: the floor lies between them.
    EXPECT_FALSE(clear_for_height(index, {2, -30, 2}, {2, 20, 2}));
}

}  // namespace
}  // namespace zvk::game
