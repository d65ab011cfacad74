/*
 * Tests capturing shadow casters and receivers from guest RAM, and widening a shadow's ground quad
 * to cover its model. Tests that need guest memory fill a SceneRam at the addresses and offsets
 * from shadow_bindings(), call the function under test, and check the record, the result or the
 * RAM words afterwards. Receiver tests use ReceiverRig, where emit must run before capture,
 * because capture reads the counters, polygons and vertices that emit lays out. Footprint tests
 * use FootprintRig, whose constructor builds the model and the query's stack frame, so that a test
 * can damage one field and then call run.
 */
#include "graphics/shadow_capture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <vector>

#include "graphics/shadow_fixture.h"

namespace zvk::graphics {
namespace {

using testing::put_float;
using testing::SceneRam;
using testing::shadow_bindings;
namespace fx = testing::scene_fixture;
namespace sf = testing::shadow_fixture;

// Both addresses lie apart from the blocks that shadow_fixture places, so filling them does not
// overwrite the model, palettes or stack.
constexpr std::uint32_t vertex_array = 0x8029'0000;
constexpr std::uint32_t request = 0x802A'0000;

// ---- Casters -----------------------------------------------------------------------------------------

TEST(ShadowCaster, OnlyCountsThreeToEightUnderAClipIndexBelow256AreStored) {
    // Both limits are probed from each side: counts 2 and 9 fail next to 3 and 8, and index 256
    // fails next to 255. Index 0 is an ordinary key, not an unset one.
    struct Case {
        std::uint32_t count, key;
        bool stored;
    };
    for (const Case c : {Case{2, 5, false}, Case{9, 5, false}, Case{3, 256, false}, Case{3, 255, true}, Case{8, 0, true}}) {
        SceneRam ram;
        SceneCaptureRecord record{shadow_bindings()};
        // The index is not an argument: it is taken from this RAM word, which therefore has to be
        // written before the call.
        ram.word(record.bindings.diagnostic_shadow_clip_state, c.key);
        ShadowCasterRecord caster;
        caster.footprint_hash = 7;
        record.capture_shadow_caster(ram.view(), caster, c.count);
        EXPECT_EQ(record.shadow_casters.contains(c.key), c.stored) << c.count << " " << c.key;
    }
}

// Rebuilds the footprint hash by hand, then breaks one input at a time. The good reading comes
// first, so a later refusal can be pinned on the value just changed.
TEST(ShadowCaster, TheClipReadingHashesTheReceiverIdAndTriangle) {
    SceneRam ram;
    const std::uint32_t receiver = 0x8029'0000, vertices = 0x8029'1000, block = 0x8029'2000;
    ram.word(receiver + 8, 0x1234);
    for (std::uint32_t i = 0; i < 3; ++i) {
        put_float(ram, vertices + 16 * i, static_cast<float>(i + 1));
        put_float(ram, vertices + 16 * i + 4, 99.0f);   // y is not read
        // Negative zero is planted here while the expected list holds 0.0f. The two differ in the
        // sign bit, so the reading has to turn -0.0 into +0.0 before it hashes the bits.
        put_float(ram, vertices + 16 * i + 8, i == 0 ? -0.0f : static_cast<float>(10 * i));
    }
    for (std::uint32_t i = 0; i < 8; ++i) put_float(ram, block + 4 * i, static_cast<float>(i));
    const ShadowClipReading r = read_shadow_receiver(ram.view(), receiver, vertices, 3, block, 4);
    ASSERT_TRUE(r.valid);
    // These are the 64-bit FNV-1a constants, but each step takes in a whole 32-bit word instead of
    // a byte. The id goes first, then x, zero and z of each vertex, so the planted y of 99 appears
    // as 0.0.
    std::uint64_t hash = (0x1234u ^ 0xCBF2'9CE4'8422'2325ull) * 0x100'0000'01B3ull;
    for (const float v : {1.0f, 0.0f, 0.0f, 2.0f, 0.0f, 10.0f, 3.0f, 0.0f, 20.0f})
        hash = (hash ^ std::bit_cast<std::uint32_t>(v)) * 0x100'0000'01B3ull;
    EXPECT_EQ(r.caster.footprint_hash, hash);
    EXPECT_EQ(r.caster.quad[7], 7.0f);

    EXPECT_FALSE(read_shadow_receiver(ram.view(), receiver, vertices, 4, block, 4).valid);
    EXPECT_FALSE(read_shadow_receiver(ram.view(), receiver, vertices, 3, block, 3).valid);
    // This address has the offset of a good one but another top byte, so it must not be folded
    // onto RAM.
    EXPECT_FALSE(read_shadow_receiver(ram.view(), receiver, 0x2029'1000, 3, block, 4).valid);
    // Only 16 bytes remain between this address and 0x80400000.
    EXPECT_FALSE(read_shadow_receiver(ram.view(), receiver, 0x803F'FFF0, 3, block, 4).valid) << "48 bytes do not fit";
    put_float(ram, block + 12, NAN);
    EXPECT_FALSE(read_shadow_receiver(ram.view(), receiver, vertices, 3, block, 4).valid);
    put_float(ram, block + 12, -INFINITY);
    EXPECT_FALSE(read_shadow_receiver(ram.view(), receiver, vertices, 3, block, 4).valid) << "an infinite block value";
    // Block word 3 gets its first value back, so that the next refusal is due to the vertex alone.
    put_float(ram, block + 12, 3.0f);
    put_float(ram, vertices + 16, INFINITY);
    EXPECT_FALSE(read_shadow_receiver(ram.view(), receiver, vertices, 3, block, 4).valid) << "an infinite vertex";
}

// ---- Geometry ----------------------------------------------------------------------------------------

ShadowCasterRecord unit_caster() {
    // The triangle holds x, y, z triples and the quad x, z pairs. They share the corners (0, 0),
    // (10, 0) and (0, 10), so only quad corner 2 at (10, 10) belongs to the quad alone.
    ShadowCasterRecord c;
    c.triangle = {0, 0, 0, 10, 0, 0, 0, 0, 10};
    c.quad = {0, 0, 10, 0, 10, 10, 0, 10};
    return c;
}

// The codes are 256 + i for triangle point i, 512 + i for quad corner i, 768 for triangle edge 0
// together with quad edge 0, and 0 for no match. A corner beats an edge, and y plays no part: the
// first point has y = 5 and still matches.
TEST(ShadowGeometry, ReceiverPointCodes) {
    const ShadowCasterRecord c = unit_caster();
    // Triangle point 0 coincides with quad point 0: the triangle wins.
    EXPECT_EQ(classify_receiver_point(c, {0.01f, 5.0f, -0.01f}), 256u);
    // 0.015 is just under the tolerance of 1/64 = 0.015625, so this still counts as triangle point
    // 1.
    EXPECT_EQ(classify_receiver_point(c, {10.0f, 0.0f, 0.015f}), 257u);
    EXPECT_EQ(classify_receiver_point(c, {10.0f, 0.0f, 10.0f}), 514u);
    EXPECT_EQ(classify_receiver_point(c, {0.02f, 0.0f, 0.0f}), 768u) << "beyond 1/64 of the corner";
    ShadowCasterRecord folded = c;
    // Edge 1 runs from (10, 0) back to (5, 0). At x = 7 both edges match, which is ambiguous and
    // gives 0; at x = 2 only edge 0 is present.
    folded.quad = {0, 0, 10, 0, 5, 0, 5, 10};   // quad edges 0 and 1 both lie on triangle edge 0
    EXPECT_EQ(classify_receiver_point(folded, {7.0f, 0.0f, 0.0f}), 0u) << "two edge pairs";
    EXPECT_EQ(classify_receiver_point(folded, {2.0f, 0.0f, 0.0f}), 768u);
    // On triangle edge 0 (0,0)-(10,0) and quad edge 0 (0,0)-(10,0) only.
    EXPECT_EQ(classify_receiver_point(c, {5.0f, 0.0f, 0.0f}), 768u);
    EXPECT_EQ(classify_receiver_point(c, {5.0f, 0.0f, 3.0f}), 0u);
    EXPECT_EQ(classify_receiver_point(c, {NAN, 0.0f, 0.0f}), 0u);
}

TEST(ShadowGeometry, ProjectionOffsetLimitsTheSlope) {
    // A turn has 65,536 units, so 16,384 is a quarter turn. As the second angle it puts the light
    // straight overhead, and the offset must be exactly zero.
    const GroundOffset quarter = shadow_projection_offset(0, 16'384);
    EXPECT_EQ(quarter.dx, 0.0f);
    EXPECT_EQ(quarter.dz, 0.0f);
    // With a second angle of 0, cos / sin has no finite value and the offset is held at length 2.
    // The first angle then turns that length from z onto x.
    const GroundOffset flat = shadow_projection_offset(16'384, 0);
    EXPECT_FLOAT_EQ(flat.dx, 2.0f);
    EXPECT_NEAR(flat.dz, 0.0f, 1e-6f);
    // 12,000 units are about 65.9 degrees, where cos / sin is about 0.447. That is below 2, so the
    // plain ratio must come back.
    const double p = 12'000.0 * 2.0 * std::numbers::pi / 65'536.0;
    EXPECT_FLOAT_EQ(shadow_projection_offset(0, 12'000).dz, static_cast<float>(std::cos(p) / std::sin(p)));
}

// ---- Receivers ---------------------------------------------------------------------------------------

struct ReceiverRig {
    SceneRam ram;
    SceneCaptureRecord record{shadow_bindings()};
    // Refers into this rig's record, so record has to stay declared above it, and a copied rig
    // would still refer to the first one's bindings.
    const game::PresentationBindings& b = record.bindings;

    // Prepares what capture reads besides the batch. Request word 0 is the actor, and word 1 is a
    // marker that must come back as request_word1.
    ReceiverRig() {
        fx::place_actor(ram, fx::actor);
        ram.word(request, fx::actor);
        ram.word(request + 4, 0x55);
        ram.word(b.diagnostic_shadow_vertex_start, vertex_array);
        put_float(ram, fx::control + b.layout_shadow_control_scale, 2.0f);
        record.sync_level(0);
    }
    /// `polygons` clip polygons of `count` unclipped points each, points i at (i, 4.25, 2i).
    void emit(std::uint32_t start, std::uint32_t written, std::vector<std::uint8_t> counts) {
        // This word takes the index after the batch's last vertex, while the batch's start reaches
        // capture as an argument. Neither is derived from counts, so a test can make them
        // disagree.
        ram.word(b.diagnostic_shadow_batch_start, written);
        ram.word(b.diagnostic_shadow_clip_state, static_cast<std::uint32_t>(counts.size()));
        std::uint32_t vertex = start;
        for (std::uint32_t j = 0; j < counts.size(); ++j) {
            // A polygon record is 12 bytes: the count, a zero, then up to eight point indices. The
            // i < 8 bound keeps a larger count from writing indices into the next record.
            const std::uint32_t polygon = b.renderer_shadow_polygons + 12 * j;
            ram.byte(polygon, counts[j]);
            ram.byte(polygon + 1, 0);
            for (std::uint32_t i = 0; i < counts[j] && i < 8; ++i) ram.byte(polygon + 2 + i, static_cast<std::uint8_t>(i));
            for (std::uint32_t i = 0; i < counts[j] && i < 8; ++i, ++vertex) {
                // A vertex is 10 bytes: 16-bit x, y and z, and alpha in byte 9, where 255 becomes
                // 1.0. Its y is 4 while the float points below hold 4.25, so a test can tell which
                // one was kept.
                ram.half(vertex_array + 10 * vertex, static_cast<std::uint16_t>(i));
                ram.half(vertex_array + 10 * vertex + 2, 4);
                ram.half(vertex_array + 10 * vertex + 4, static_cast<std::uint16_t>(2 * i));
                ram.byte(vertex_array + 10 * vertex + 9, 255);
            }
        }
        for (std::uint32_t i = 0; i < 8; ++i) {
            const std::uint32_t point = b.renderer_shadow_unclipped_points + 16 * i;
            put_float(ram, point, static_cast<float>(i));
            put_float(ram, point + 4, 4.25f);
            put_float(ram, point + 8, static_cast<float>(2 * i));
        }
    }
    void capture(std::uint32_t start, std::uint32_t light = 0) {
        // The final 3 is the retrace number expected back as vi_retrace.
        record.capture_shadow_receiver(ram.view(), request, fx::control, light, start, 3);
    }
};

TEST(ShadowReceiver, OneEntryPerPolygonKeyedByItsVertices) {
    ReceiverRig rig;
    // Seven vertices from index 2 end at index 9. Polygon 0 starts at byte 2 * 10 = 20 and takes
    // 30 bytes, so polygon 1 is keyed 30 bytes later and takes 40.
    rig.emit(2, 9, {3, 4});
    rig.capture(2);
    ASSERT_EQ(rig.record.shadow_receivers.size(), 2u);
    // Keys are RAM offsets, so the mask drops the top byte of the address.
    const std::uint32_t first = (vertex_array & 0xFF'FFFF) + 20, second = first + 30;
    const ShadowReceiverEntry& e = rig.record.shadow_receivers.at(second);
    EXPECT_EQ(e.vertices.size(), 40u);
    EXPECT_EQ(e.receiver.owner, fx::actor);
    EXPECT_EQ(e.receiver.vertex_start, second);
    EXPECT_EQ(e.receiver.request_word1, 0x55u);
    EXPECT_EQ(e.receiver.codes, (std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(e.receiver.on_caster, 0);
    EXPECT_FLOAT_EQ(e.receiver.alpha, 1.0f);
    EXPECT_EQ(e.receiver.light_valid, 1) << "a null light stays valid";
    EXPECT_EQ(e.receiver.projection_dx, 0.0f);
    EXPECT_EQ(e.vi_retrace, 3u);
    EXPECT_TRUE(rig.record.shadow_receivers.contains(first));
}

TEST(ShadowReceiver, HostileCountsAndArraysCaptureNothing) {
    struct Case {
        const char* what;
        std::uint32_t start, written, polygons, array;
    };
    for (const Case c : {Case{"257 records", 0, 257, 1, vertex_array}, Case{"257 polygons", 0, 3, 257, vertex_array},
                         Case{"odd array", 0, 3, 1, vertex_array + 1}, Case{"batch going back", 4, 3, 1, vertex_array},
                         Case{"array past RAM", 0, 3, 1, 0x803F'FFFE}}) {
        ReceiverRig rig;
        rig.record.shadow_receivers[(vertex_array & 0xFF'FFFF) + 0] = {};
        rig.record.shadow_receivers.begin()->second.vertices.resize(10);
        rig.emit(c.start, c.written, {3});
        // emit has just written a polygon count of 1, so the case's own count must overwrite it
        // afterwards. Only the array pointer changes below; the vertices stay at vertex_array.
        rig.ram.word(rig.b.diagnostic_shadow_clip_state, c.polygons);
        rig.ram.word(rig.b.diagnostic_shadow_vertex_start, c.array);
        rig.capture(c.start);
        EXPECT_EQ(rig.record.shadow_receivers.size(), 1u) << c.what << ": the old entry stays, nothing new";
    }
}

TEST(ShadowReceiver, OverlapErasesAndTheLoopStopsAtABadPolygon) {
    ReceiverRig rig;
    const std::uint32_t base = vertex_array & 0xFF'FFFF;
    rig.record.shadow_receivers[base + 40].vertices.resize(20);    // overlapped by [30, 60)
    rig.record.shadow_receivers[base + 100].vertices.resize(10);   // apart
    // Start 3 puts polygon 0 at bytes 30 to 60. The old entry at 40 covers 40 to 60 and must go,
    // while the one at 100 covers 100 to 110 and must stay. The count-2 polygon would begin at
    // byte 60.
    rig.emit(3, 9, {3, 2, 3});
    rig.capture(3);
    EXPECT_FALSE(rig.record.shadow_receivers.contains(base + 40));
    EXPECT_TRUE(rig.record.shadow_receivers.contains(base + 100));
    EXPECT_TRUE(rig.record.shadow_receivers.contains(base + 30));
    EXPECT_FALSE(rig.record.shadow_receivers.contains(base + 60)) << "stopped at the count-2 polygon";
}

TEST(ShadowReceiver, HeightOffsetRuleKeepsTheFullPointOnlyWithinOneTo32) {
    // 0.5 lies below the range and 40 above it, so both are expected to give the record's whole y
    // of 4. The height 1.0 sits on the lower bound and keeps the fraction.
    struct Case {
        float height;
        float y;
    };
    // The stored records hold y = 4: 4.25 + 0.5 and 4.25 + 40 do not truncate to it.
    for (const Case c : {Case{0.5f, 4.0f}, Case{40.0f, 4.0f}, Case{1.0f, 4.0f}}) {
        ReceiverRig rig;
        // Request word 5 is the height offset, stored as raw float bits and expected back in the
        // same form.
        rig.ram.word(request + 20, std::bit_cast<std::uint32_t>(c.height));
        rig.emit(0, 3, {3});
        if (c.height == 1.0f)   // 4.25 + 1 truncates to 5: the records say 5 and keep full precision
            for (std::uint32_t v = 0; v < 3; ++v) rig.ram.half(vertex_array + 10 * v + 2, 5);
        rig.capture(0);
        ASSERT_EQ(rig.record.shadow_receivers.size(), 1u);
        const auto& points = rig.record.shadow_receivers.begin()->second.receiver.points;
        ASSERT_EQ(points.size(), 3u);
        EXPECT_EQ(points[1][1], c.height == 1.0f ? 5.25f : c.y) << c.height;
        EXPECT_EQ(rig.record.shadow_receivers.begin()->second.receiver.height_offset,
                  std::bit_cast<std::uint32_t>(c.height));
    }
}

TEST(ShadowReceiver, CasterCodesFlatShadowAndLight) {
    ReceiverRig rig;
    ShadowCasterRecord caster = unit_caster();
    // These are the points that emit writes, x = i and z = 2i, so the polygon's points match
    // triangle points 0, 1 and 2.
    caster.triangle = {0, 0, 0, 1, 0, 2, 2, 0, 4};
    caster.footprint_hash = 42;
    // Polygon 0 finds its caster under key 0.
    rig.record.shadow_casters[0] = caster;
    // A flat shadow: the header's model count is 0.
    rig.ram.byte(fx::header + rig.b.layout_object_header_model_count, 0);
    put_float(rig.ram, fx::actor + rig.b.layout_actor_x, 1.5f);
    // With both light angles 0 the slope has no finite value, so the offset must be held at 2
    // along z.
    rig.ram.half(sf::light, 0);
    rig.ram.half(sf::light + 2, 0);
    rig.emit(0, 3, {3});
    rig.capture(0, sf::light);
    const ShadowReceiverRecord& r = rig.record.shadow_receivers.begin()->second.receiver;
    EXPECT_EQ(r.caster_hash, 42u);
    EXPECT_EQ(r.codes, (std::vector<std::uint32_t>{256, 257, 258}));
    EXPECT_EQ(r.on_caster, 1);
    EXPECT_EQ(r.object, fx::actor);
    EXPECT_EQ(r.position[0], 1.5f);
    EXPECT_EQ(r.position[3], 20.0f);
    EXPECT_EQ(r.position_valid, 1);
    EXPECT_FLOAT_EQ(r.projection_dz, 2.0f);

    ReceiverRig outside;
    outside.ram.byte(fx::header + outside.b.layout_object_header_model_count, 1);
    outside.emit(0, 3, {3});
    // The light address lies outside RAM. The receiver is still stored and only its light is
    // marked invalid.
    outside.capture(0, 0x8050'0000);
    EXPECT_EQ(outside.record.shadow_receivers.begin()->second.receiver.light_valid, 0);
    EXPECT_EQ(outside.record.shadow_receivers.begin()->second.receiver.object, 0u) << "not flat";
}

// ---- Enhanced footprint ------------------------------------------------------------------------------

constexpr GroundQuad small_quad = {{{1, 1}, {-1, 1}, {-1, -1}, {1, -1}}};

// The default model spans 0 to 100 in x and z. 100 + 16 fits in 128, the margin is 128 / 64 + 1 =
// 3, and the small quad grows to -3 to 103.
struct FootprintRig {
    SceneRam ram;
    game::PresentationBindings b = shadow_bindings();
    /// A square of `side` model units scaled by `scale`.
    explicit FootprintRig(std::int16_t side = 100, double scale = 1.0) {
        // The points form two triples: 0 to 2 follow bone 0, and 3 to 5 follow bone 1.
        const std::int16_t points[6][3] = {{0, 0, 0}, {side, 0, 0}, {0, 0, side}, {side, 0, side}, {0, 5, 0}, {side, 5, side}};
        testing::shadow_fixture::skinned_model(ram, points, 6, scale);
        testing::shadow_fixture::query_frame(ram, small_quad);
    }
    // The default arguments are those of the expected call site. A run that changes the quad
    // rewrites it in this rig's RAM, so a second run starts from the wider one.
    ShadowFootprintResult run(bool enhanced = true, std::uint32_t a0 = 4, std::uint32_t a1 = sf::stack + 84) {
        return enhance_shadow_footprint(b, {ram.data(), scene_live_ram_size}, b.game_shadow_bounding_box,
                                        b.native_query_capture_return, sf::stack, a0, a1, enhanced);
    }
    // Word 2i is the x of corner i and word 2i + 1 its z, so word 5 is the z of corner 2.
    float input(std::uint32_t word) const { return scene_read_f32(ram.view(), sf::stack + 84 + 4 * word); }
};

TEST(ShadowFootprint, TheQueryOnlyAtItsSiteWithEnhancedShadows) {
    struct Case {
        const char* what;
        bool enhanced;
        std::uint32_t a0, a1;
    };
    for (const Case c : {Case{"off", false, 4, sf::stack + 84}, Case{"a0", true, 3, sf::stack + 84},
                         Case{"a1", true, 4, sf::stack + 88}}) {
        FootprintRig rig;
        EXPECT_EQ(rig.run(c.enhanced, c.a0, c.a1).valid, 0) << c.what;
        EXPECT_EQ(rig.input(0), 1.0f) << c.what;
    }
    FootprintRig rig;
    const ShadowFootprintResult r = rig.run();
    ASSERT_EQ(r.valid, 1);
    EXPECT_EQ(r.changed, 1u);
    // Each of the six points counts once, although it is projected for two palettes and two
    // heights.
    EXPECT_EQ(r.projected, 6u);
    EXPECT_EQ(rig.input(0), r.points[0].x);
    EXPECT_EQ(rig.input(5), r.points[2].z);
}

TEST(ShadowFootprint, ExtentsChooseTheSquare) {
    // 1,119 and 1,121 units at a scale of 0.1 are extents of 111.9 and 112.1.
    struct Case {
        std::int16_t side;
        float low, high;
    };
    for (const Case c : {Case{1'119, -3.0f, 115.0f}, Case{1'121, -5.0f, 118.0f}}) {
        // 111.9 + 16 = 127.9 fits in 128, so the margin is 3 and the edges are -3 and ceil(114.9)
        // = 115. 112.1 + 16 = 128.1 needs 256, so the margin is 5 and the edges are -5 and
        // ceil(117.1) = 118.
        FootprintRig rig(c.side, 0.1);
        const ShadowFootprintResult r = rig.run();
        ASSERT_EQ(r.valid, 1) << c.side;
        EXPECT_EQ(r.points[0].x, c.high) << c.side;
        EXPECT_EQ(r.points[2].x, c.low) << c.side;
        EXPECT_EQ(r.points[2].z, c.low) << c.side;
    }
}

TEST(ShadowFootprint, ASquareInsideTheQuadWritesNothing) {
    FootprintRig rig;
    const GroundQuad wide = {{{500, 500}, {-500, 500}, {-500, -500}, {500, -500}}};
    testing::shadow_fixture::query_frame(rig.ram, wide);
    const ShadowFootprintResult r = rig.run();
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.changed, 0u);
    EXPECT_EQ(r.points[0].x, 500.0f);
    EXPECT_EQ(rig.input(0), 500.0f);
}

TEST(ShadowFootprint, LightAndDegenerateModels) {
    FootprintRig null_light;
    EXPECT_EQ(null_light.run().valid, 1);
    FootprintRig outside;
    outside.ram.word(sf::stack + 364, 0x8050'0000);
    EXPECT_EQ(outside.run().valid, 0);
    FootprintRig degenerate;
    // A repeated index in both faces leaves no vertex marked, so the query is refused instead of
    // returning a box around nothing.
    for (std::uint32_t f = 0; f < 2; ++f) {
        degenerate.ram.byte(sf::faces + 16 * f + 1, 1);
        degenerate.ram.byte(sf::faces + 16 * f + 2, 1);
    }
    EXPECT_EQ(degenerate.run().valid, 0);
    EXPECT_EQ(degenerate.input(0), 1.0f);
}

TEST(ShadowFootprint, BoneFormatsAndRanges) {
    // A fixed-point w of 1 + 1/65,536 is refused.
    FootprintRig fixed;
    // Fraction halves start 32 bytes into a bone, so this adds 1/65,536 to element 15.
    fixed.ram.half(sf::palette0 + 32 + 2 * 15, 1);
    EXPECT_EQ(fixed.run().valid, 0);

    // The same matrix in the float queue: its last column is forced.
    FootprintRig queued;
    for (const std::uint32_t palette : {sf::palette0, sf::palette1})
        for (std::uint32_t bone = 0; bone < 2; ++bone)
            for (std::uint32_t e = 0; e < 16; ++e)
                put_float(queued.ram, palette + 64 * bone + 4 * e,
                          e == 15 ? 1.0000153f : (e % 5 == 0 ? 1.0f : 0.0f));
    // A queue entry is 8 bytes: the palette address, then the bone count at byte 4. Both palettes
    // must be listed, since an unlisted one would be read as fixed point.
    queued.ram.word(queued.b.renderer_matrix_queue_count, 2);
    queued.ram.word(queued.b.renderer_matrix_queue, sf::palette0);
    queued.ram.half(queued.b.renderer_matrix_queue + 4, 2);
    queued.ram.word(queued.b.renderer_matrix_queue + 8, sf::palette1);
    queued.ram.half(queued.b.renderer_matrix_queue + 12, 2);
    EXPECT_EQ(queued.run().valid, 1);
    queued.ram.half(queued.b.renderer_matrix_queue + 12, 3);
    EXPECT_EQ(queued.run().valid, 0) << "a listed array with another bone count";

    // A vertex moved to x = 32,761.
    FootprintRig far;
    // Only bone 1 of the second palette moves, by 32,661. Point 3 has x = 100 and lands one past
    // the limit of 32,760, so reading just the first palette would miss it.
    testing::shadow_fixture::fixed_bone(far.ram, sf::palette1 + 64, 1.0, 32'761 - 100);
    EXPECT_EQ(far.run().valid, 0);
}

TEST(ShadowFootprint, OffsetLimit) {
    FootprintRig rig;
    const game::PresentationBindings& b = rig.b;
    // The limit is 2.001, so the held length of 2 passes and 2.01 does not.
    EXPECT_EQ(compute_shadow_footprint(b, rig.ram.view(), fx::actor, small_quad, {2.0f, 0.0f}, {0, 0}).valid, 1);
    EXPECT_EQ(compute_shadow_footprint(b, rig.ram.view(), fx::actor, small_quad, {0.0f, 2.01f}, {0, 0}).valid, 0);
}

TEST(ShadowFootprint, TheCallersRoundingModeSurvivesEveryPath) {
    // Rounding to nearest is not in the list: the code switches to that mode itself, so a failure
    // to restore would go unnoticed.
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        FootprintRig good;
        FootprintRig bad_light;
        bad_light.ram.word(sf::stack + 364, 0x8050'0000);
        FootprintRig bad_model;
        bad_model.ram.byte(sf::model + bad_model.b.layout_model_skinned, 0);
        // The rigs are built before the mode changes and the mode is put back before the results
        // are checked, so neither step runs under it.
        ASSERT_EQ(std::fesetround(mode), 0);
        const std::uint8_t valid[] = {good.run().valid, bad_light.run().valid, bad_model.run().valid,
                                      good.run(false).valid};
        const int after = std::fegetround();
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(after, mode);
        EXPECT_EQ(valid[0], 1);
        EXPECT_EQ(valid[1] | valid[2] | valid[3], 0);
    }
}

TEST(ShadowFootprint, InsideQuadAcceptsBothWindingsAndEdges) {
    const GroundQuad reversed = {{{1, -1}, {-1, -1}, {-1, 1}, {1, 1}}};
    // (1, 0) and (0, 1) lie on edges and (-1, -1) on a corner, where an edge test gives exactly 0.
    const GroundQuad on_edge = {{{1, 0}, {0, 1}, {0, 0}, {-1, -1}}};
    EXPECT_TRUE(footprint_inside_quad(on_edge, small_quad));
    EXPECT_TRUE(footprint_inside_quad(on_edge, reversed));
    const GroundQuad out = {{{2, 0}, {0, 0}, {0, 0}, {0, 0}}};
    EXPECT_FALSE(footprint_inside_quad(out, small_quad));
}

}  // namespace
}  // namespace zvk::graphics
