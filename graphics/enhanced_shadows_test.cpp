/*
 * Checks enhanced shadows from their inputs to the finished frame. The inventory tests append draw
 * calls slot by slot, with keys and previous transforms in parallel lists, pass them to
 * build_enhanced_shadow_frame and look at the actors, receivers and unresolved ranges it returns.
 * The input tests put receivers into a scene and vertices into the context and run the collecting
 * functions on them. The last group feeds texture records to shadow_texture_deltas frame after
 * frame, with a history that carries state between the calls, so the frame number has to move on
 * for a delta to appear.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "graphics/matcher_fixture.h"
#include "runtime/diagnostics/interpolation_trace_events.h"
#include "runtime/diagnostics/presentation_diagnostics.h"
#include "tools/test_support/test_support.h"

namespace zvk::graphics {
namespace {

using diagnostics::EnhancedShadowFrame;

// Casters, blobs, producers and receivers here share this object. It is what joins a shadow to its
// caster, through the high half of the attribute or the producer's object field.
constexpr std::uint32_t actor = 0x8020'0000u;
constexpr std::uint64_t shadow_tag = 0x53484144;

DrawKeyRecord caster(float x, float y, float z, std::uint64_t sixth, std::uint64_t identity = 7) {
    DrawKeyRecord k;
    k.identity = identity;
    k.attribute = std::uint64_t{actor} << 32;
    k.object_key = 1;
    k.tag = 5;
    k.sixth = sixth;
    k.position = {x, y, z};
    k.keyed = 1;
    return k;
}

// Has the casters' object in the attribute's high half but another identity, object key and tag,
// so the object alone joins it to them.
DrawKeyRecord blob(float x, float z, std::uint64_t sixth) {
    DrawKeyRecord k;
    k.identity = 0x99;
    k.attribute = std::uint64_t{actor} << 32;
    k.object_key = 2;
    k.tag = shadow_tag;
    k.sixth = sixth;
    k.position = {x, 0.5f, z};
    k.keyed = 1;
    return k;
}

/// A workload whose draw calls the tests append, with the inventory's inputs slot by slot.
struct ShadowScene : MatcherFixture {
    // These lists grow together, one entry per slot. The builder returns null when previous is
    // shorter than keys and throws when casters is.
    std::vector<DrawKeyRecord> keys, casters;
    std::vector<PreviousTransform> previous, caster_previous;
    std::vector<ReceiverVertex> receivers;
    std::vector<ProducerRecord> producers;

    ShadowScene() {
        new_frame(10);
        add_pair(0x10'0000);
    }

    /// One slot outside every draw call.
    void slot(const DrawKeyRecord& key, const DrawKeyRecord& caster_key, std::uint16_t call) {
        keys.push_back(key);
        casters.push_back(caster_key);
        previous.emplace_back();
        caster_previous.emplace_back();
        Kiln::DrawData& d = workload().drawData;
        d.worldIndices.push_back(call);
        d.positions.push_back({key.position[0], key.position[1], key.position[2]});
    }
    /// One draw call of the keys, a triangle each three, into the pair.
    void draw(const std::vector<DrawKeyRecord>& draw_keys, bool casting, std::uint16_t call, float alpha = 1.0f,
              std::size_t pair = 0) {
        Kiln::DrawData& d = workload().drawData;
        for (const DrawKeyRecord& k : draw_keys) {
            // The index is taken before slot() adds the key, so it is the number of the slot about
            // to be made.
            d.faceIndices.push_back(static_cast<std::uint32_t>(keys.size()));
            slot(k, casting ? k : DrawKeyRecord{}, call);
        }
        Kiln::FramebufferPair& p = workload().framebufferPairs[pair];
        if (p.projectionCount == 0) p.addProjection(0, 1);
        Kiln::DrawCall dc{};
        dc.triangleCount = static_cast<std::uint32_t>(draw_keys.size() / 3);
        dc.primColor = {1, 1, 1, alpha};
        p.addDrawCall(dc);
    }
    // A triangle at height 10, extent wide in x and 1 deep in z. The first parameter shifts the
    // sixth fields, so that a second triangle can avoid reusing the keys of the first.
    void caster_triangle(float extent, std::uint64_t identity = 7, std::uint64_t first = 0) {
        draw({caster(0, 10, 0, first, identity), caster(extent, 10, 0, first + 1, identity),
              caster(0, 10, 1, first + 2, identity)},
             true, 0);
    }
    void blob_draw(float alpha = 1.0f, std::size_t pair = 0) {
        draw({blob(0, 0, 0), blob(4, 0, 1), blob(0, 4, 2)}, false, 1, alpha, pair);
    }
    // Without caster mode the caster lists are passed empty, not as lists of default keys, which
    // leaves the producers to cast.
    std::shared_ptr<EnhancedShadowFrame> build(bool caster_mode = true) {
        return build_enhanced_shadow_frame(
            workload(), {keys, previous, receivers, caster_mode ? std::span<const DrawKeyRecord>(casters)
                                                                : std::span<const DrawKeyRecord>{},
                         caster_mode ? std::span<const PreviousTransform>(caster_previous)
                                     : std::span<const PreviousTransform>{},
                         producers});
    }
};

using ShadowInventory = ShadowScene;
/// A fresh scene inside a test, for tables of cases.
struct SceneCase final : ShadowScene {
    // TestBody is pure virtual in the base class, so a scene could not be created by hand without
    // this. Nothing runs SetUp on such an object; its setup has to sit in constructors.
    void TestBody() override {}
};

// Slots 0 to 2 cast and slots 3 to 5 are the blob, which gives the receiver first index 3. The
// actor's caster and receiver vertices are separate runs in frame->vertices.
TEST_F(ShadowInventory, BlobShadowOfACastingActorBecomesItsReceiver) {
    caster_triangle(40);
    blob_draw(0.5f);
    const auto frame = build();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->unresolved_count, 0u);
    EXPECT_TRUE(frame->unresolved_ranges.empty());
    ASSERT_EQ(frame->actors.size(), 1u);
    const diagnostics::ShadowActor& a = frame->actors[0];
    EXPECT_EQ(a.object, actor);
    EXPECT_EQ(a.caster_identity, 7u);
    EXPECT_EQ(a.caster_count, 3u);
    EXPECT_EQ(a.receiver_count, 3u);
    ASSERT_EQ(frame->receivers.size(), 1u);
    EXPECT_EQ(frame->receivers[0].first_index, 3u);
    EXPECT_EQ(frame->receivers[0].index_count, 3u);
    // The grouped copy of the receiver's vertices, at half the call's alpha.
    EXPECT_FLOAT_EQ(frame->vertices[a.receiver_start].opacity, 0.5f);
    // The square region holds every caster vertex.
    for (std::uint32_t v = a.caster_start; v < a.caster_start + a.caster_count; ++v) {
        EXPECT_GE(frame->vertices[v].x, a.bounds[0]);
        EXPECT_LE(frame->vertices[v].x, a.bounds[0] + a.bounds[2]);
        EXPECT_GE(frame->vertices[v].z, a.bounds[1]);
        EXPECT_LE(frame->vertices[v].z, a.bounds[1] + a.bounds[2]);
    }
}

TEST_F(ShadowInventory, RegionDoublesOnlyWhenTheExtentAndMarginPassIt) {
    struct Case {
        float extent;
        float size;
    };
    // The cases fit a margin of 16 and a side that doubles: 112 + 16 = 128 still fits, 113 + 16 =
    // 129 needs 256, 240 + 16 = 256 fits, and 241 + 16 = 257 needs 512.
    for (const Case c : {Case{112, 128}, Case{113, 256}, Case{240, 256}, Case{241, 512}}) {
        SceneCase scene;
        scene.caster_triangle(c.extent);
        scene.blob_draw();
        const auto frame = scene.build();
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->actors.size(), 1u) << c.extent;
        EXPECT_EQ(frame->actors[0].bounds[2], c.size) << c.extent;
        EXPECT_EQ(frame->actors[0].bounds[3], 1.0f / c.size) << c.extent;
    }
}

// Both caster triangles name the same object, but under identities 7 and 9. The builder does not
// pick one: the actor is dropped and the blob becomes unresolved, from index 6 because the casters
// take 0 to 5.
TEST_F(ShadowInventory, CastersOfTwoIdentitiesGiveNoActorAndAnUnresolvedReceiver) {
    test_support::TempFolder folder;
    caster_triangle(40, 7, 0);
    caster_triangle(40, 9, 10);
    blob_draw();
    std::shared_ptr<EnhancedShadowFrame> frame;
    {
        diagnostics::ScopedInterpolationTrace trace(folder.path() / "trace.tsv");
        frame = build();
        trace.object().finish();
    }
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->actors.empty());
    EXPECT_EQ(frame->unresolved_count, 1u);
    ASSERT_EQ(frame->unresolved_ranges.size(), 1u);
    EXPECT_EQ(frame->unresolved_ranges[0].first_index, 6u);
    const std::string text = test_support::read_file(folder.path() / "trace.tsv");
    EXPECT_NE(text.find("enhanced-caster-conflict\t"), std::string::npos) << text;
    // Kind 2: no actor for the receiver.
    EXPECT_NE(text.find("enhanced-shadow-missing\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\t0\t2\t6\t6\t3\t"), std::string::npos) << text;
    EXPECT_NE(text.find("enhanced-caster-required\t"), std::string::npos) << text;
}

// A triangle repeated with its corners in another order adds nothing, so the count stays 3. In the
// second scene key 2 is first at (0, 10, 1) and then at (0, 10, 5), while keys 7 and 8 are new;
// the one moved key is enough to lose the actor.
TEST_F(ShadowInventory, CasterRecordsCountATriangleOnceAndAKeyAtOnePosition) {
    caster_triangle(40);
    // The same three keys again, in another order: counted once.
    draw({caster(0, 10, 1, 2), caster(0, 10, 0, 0), caster(40, 10, 0, 1)}, true, 0);
    blob_draw();
    auto frame = build();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->actors.size(), 1u);
    EXPECT_EQ(frame->actors[0].caster_count, 3u);
    // One of the keys drawn somewhere else: the actor's casters conflict.
    SceneCase moved;
    moved.caster_triangle(40);
    moved.draw({caster(0, 10, 5, 2), caster(7, 10, 0, 7), caster(9, 10, 0, 8)}, true, 0);
    moved.blob_draw();
    frame = moved.build();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->actors.empty());
    EXPECT_EQ(frame->unresolved_count, 1u);
}

// The blob is drawn in the second pair. It gets a range but is neither a receiver nor part of
// unresolved_count, so a range alone does not mean a failure.
TEST_F(ShadowInventory, OffScreenBlobOnlyAddsARange) {
    caster_triangle(40);
    add_pair(0x20'0000, 256);
    blob_draw(1.0f, 1);
    const auto frame = build();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->unresolved_count, 0u);
    ASSERT_EQ(frame->unresolved_ranges.size(), 1u);
    EXPECT_EQ(frame->unresolved_ranges[0].first_index, 3u);
    EXPECT_TRUE(frame->receivers.empty());
}

// An alpha of 1.5 adds to the count and the ranges like a missing actor, but writes no
// enhanced-shadow-missing line, so the count and the trace need not agree.
TEST_F(ShadowInventory, CallAlphaOutsideZeroToOneCountsWithoutATrace) {
    test_support::TempFolder folder;
    caster_triangle(40);
    blob_draw(1.5f);
    std::shared_ptr<EnhancedShadowFrame> frame;
    {
        diagnostics::ScopedInterpolationTrace trace(folder.path() / "trace.tsv");
        frame = build();
        trace.object().finish();
    }
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->unresolved_count, 1u);
    EXPECT_EQ(frame->unresolved_ranges.size(), 1u);
    EXPECT_TRUE(frame->receivers.empty());
    EXPECT_EQ(test_support::read_file(folder.path() / "trace.tsv").find("enhanced-shadow-missing"), std::string::npos);
}

TEST_F(ShadowInventory, FewerCasterKeysThanDrawKeysIsMalformed) {
    caster_triangle(40);
    blob_draw();
    casters.pop_back();
    try {
        build();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Enhanced shadows: malformed caster stream");
    }
    // The casters are still one short here, so a null result instead of the exception shows that
    // previous is checked first.
    previous.pop_back();
    EXPECT_EQ(build(), nullptr) << "draw keys without their previous transforms give nothing";
}

// The builder goes by the draw calls' indices: a blob slot that no triangle refers to makes no
// receiver, and casters without a receiver give null, not an empty frame.
TEST_F(ShadowInventory, ActorsWithoutBlobDrawsGiveNoFrame) {
    caster_triangle(40);
    slot(blob(0, 0, 0), {}, 1);  // a receiver vertex no draw call uses
    EXPECT_EQ(build(), nullptr);
}

ProducerRecord producer(float x, std::uint64_t owner = 0x55) {
    ProducerRecord p;
    p.object = actor;
    p.owner = owner;
    p.pose = {x, 10, 0, 8};
    p.previous_pose = {x - 2, 10, 0, 8};
    p.last_size = 8;
    p.previous_last_size = 8;
    p.position_valid = 1;
    return p;
}

// The producer is at x 20 and was at 18, with a reach of 8 to either side, so the squares run from
// 18 - 8 = 10 to 20 + 8 = 28 and the region must hold the earlier one too. The producer's owner
// serves as caster identity. A second producer for the same actor throws.
TEST_F(ShadowInventory, FlatShadowIsCastByItsProducer) {
    producers.push_back(producer(20));
    blob_draw();
    const auto frame = build(false);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->actors.size(), 1u);
    EXPECT_EQ(frame->actors[0].has_producer, 1);
    EXPECT_EQ(frame->actors[0].caster_count, 0u);
    EXPECT_EQ(frame->actors[0].caster_identity, 0x55u);
    // Both poses' squares, from x 10 to 28, inside the region.
    EXPECT_LE(frame->actors[0].bounds[0], 10.0f);
    EXPECT_GE(frame->actors[0].bounds[0] + frame->actors[0].bounds[2], 28.0f);
    producers.push_back(producer(30));
    try {
        build(false);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Enhanced shadows: ambiguous sprite caster");
    }
}

// ---- Matcher inputs ------------------------------------------------------------------------------

ShadowReceiverEntry receiver_entry(std::uint32_t start, std::size_t vertices) {
    ShadowReceiverEntry e;
    ShadowReceiverRecord& r = e.receiver;
    r.object = actor;
    r.reserved0 = 0x55;
    r.owner = actor;
    r.vertex_start = start;
    r.light = 0x8000'1000u;
    r.control = 0x40;
    r.flat_light = r.light;
    r.flat_control = r.control;
    // Ten different values, so that a mix-up shows: 1 to 4 are the pose, 5 to 8 the earlier pose,
    // 9 and 10 the two sizes.
    r.position = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    r.position_valid = 1;
    r.codes.assign(vertices, 256);
    r.ground_points.assign(vertices, {0, 0});
    r.height_offset = std::bit_cast<std::uint32_t>(2.0f);
    r.projection_dx = 0.25f;
    return e;
}

struct ShadowInputs : MatcherFixture {
    std::shared_ptr<PresentationSceneIdentity> scene = std::make_shared<PresentationSceneIdentity>();

    ShadowInputs() {
        context.enhanced_shadows = true;
        context.scene_identity = scene;
        new_frame(10);
    }
    void vertex(std::uint32_t address, std::array<float, 3> world) {
        VertexInterpolationRecord v;
        v.address = static_cast<std::int32_t>(address);
        context.vertex_records.push_back(v);
        Kiln::DrawData& d = workload().drawData;
        d.positions.push_back({world[0], world[1], world[2]});
        d.worldIndices.push_back(0);
        d.colors.push_back({255, 255, 255, 51});
    }
};

// The first point truncates from 12.7 to the stored 12 and replaces it; the second is 13.0, which
// does not fit the stored 12, so that stays. 0x1005 is 5 bytes past the start, no multiple of 10,
// and its entry keeps its defaults.
TEST_F(ShadowInputs, ReceiverPointReplacesTheWorldPositionItTruncatesTo) {
    ShadowReceiverEntry e = receiver_entry(0x1000, 2);
    e.receiver.points = {{12.7f, 5.0f, 3.0f}, {13.0f, 5.0f, 3.0f}};
    scene->shadow_receivers.push_back(e);
    vertex(0x1000, {12, 5, 3});
    vertex(0x100A, {12, 5, 3});
    vertex(0x1005, {12, 5, 3});  // between two records: no receiver
    const std::vector<ReceiverVertex> out = collect_receiver_vertices(context, {&workload()});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FLOAT_EQ(out[0].position[0], 12.7f);
    EXPECT_FLOAT_EQ(out[1].position[0], 12.0f);
    EXPECT_EQ(out[0].object, actor);
    EXPECT_EQ(out[0].valid, 1);
    EXPECT_FLOAT_EQ(out[0].alpha, 0.2f);
    EXPECT_FLOAT_EQ(out[0].height_offset, 2.0f);
    EXPECT_EQ(out[0].light_control, std::uint64_t{0x8000'1000u} << 32 | 0x40);
    EXPECT_EQ(out[2].object, 0u);
}

// Two vertices of one receiver make one producer, and their equal poses do not throw in strict
// mode. With nothing in the history, the receiver's own second pose and size stay.
TEST_F(ShadowInputs, OneProducerPerKeyKeepingItsOwnSecondPoseWhenNew) {
    scene->shadow_receivers.push_back(receiver_entry(0x1000, 2));
    vertex(0x1000, {0, 0, 0});
    vertex(0x100A, {0, 0, 0});
    const std::vector<ProducerRecord> out = update_producer_history(context, true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].owner, 0x55u);
    EXPECT_EQ(out[0].pose, (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(out[0].previous_pose, (std::array<float, 4>{5, 6, 7, 8}));
    EXPECT_EQ(out[0].last_size, 9.0f);
    EXPECT_EQ(out[0].previous_last_size, 10.0f);
}

// In frame 11 the receiver's own earlier pose is all zeros, so the expected 1, 2, 3, 4 and size 9
// must come from the history filled in frame 10.
TEST_F(ShadowInputs, ProducerSeenAgainTakesThePoseOfTheFrameBefore) {
    scene->shadow_receivers.push_back(receiver_entry(0x1000, 1));
    vertex(0x1000, {0, 0, 0});
    context.interpolation = true;
    update_producer_history(context, true);
    context.frame_number = 11;
    scene->shadow_receivers[0].receiver.position = {11, 2, 3, 4, 0, 0, 0, 0, 9, 0};
    const std::vector<ProducerRecord> out = update_producer_history(context, true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pose, (std::array<float, 4>{11, 2, 3, 4}));
    EXPECT_EQ(out[0].previous_pose, (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(out[0].previous_last_size, 9.0f);
}

TEST(ShadowProducers, ConflictingPosesThrowWhenStrictAndCountOtherwise) {
    ProducerRecord first;
    first.pose = {1, 2, 3, 4};
    ProducerRecord other = first;
    other.pose[0] = 2;
    ProducerMap map;
    enter_producer(map, {1, 2}, first, true);
    enter_producer(map, {1, 2}, first, true);  // the same pose again
    try {
        enter_producer(map, {1, 2}, other, true);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Enhanced shadows: conflicting sprite producer poses");
    }
    // The count belongs to the whole process and other tests may have added to it, so it is
    // compared with its value just before.
    const std::uint64_t before = producer_conflict_count();
    enter_producer(map, {1, 2}, other, false);
    EXPECT_EQ(producer_conflict_count(), before + 1);
    EXPECT_EQ(map.at({1, 2}).pose[0], 1.0f) << "the first pose stays";
}

TEST(ShadowProducers, StrictSwitchDefaultsToTheTraceSwitch) {
    EXPECT_TRUE(parse_enhanced_shadows_strict("1", false));
    EXPECT_FALSE(parse_enhanced_shadows_strict("0", true));
    EXPECT_TRUE(parse_enhanced_shadows_strict(std::nullopt, true));
    EXPECT_FALSE(parse_enhanced_shadows_strict(std::nullopt, false));
    EXPECT_FALSE(parse_enhanced_shadows_strict("yes", false));
}

// 0x1014 is 20 bytes in, the third of three vertices, while 0x101E is 30 bytes in and would be the
// fourth. The entries are listed by ascending vertex_start, as the search needs.
TEST(ShadowReceivers, CoveringReceiverByVertexStart) {
    PresentationSceneIdentity scene;
    scene.shadow_receivers = {receiver_entry(0x1000, 3), receiver_entry(0x2000, 1)};
    EXPECT_EQ(find_shadow_receiver(scene, 0x0FF6), nullptr);
    EXPECT_EQ(find_shadow_receiver(scene, 0x1014), &scene.shadow_receivers[0]);
    EXPECT_EQ(find_shadow_receiver(scene, 0x101E), nullptr) << "past its three vertices";
    EXPECT_EQ(find_shadow_receiver(scene, 0x2000), &scene.shadow_receivers[1]);
    EXPECT_EQ(find_shadow_receiver(scene, 0x2001), nullptr);
}

TEST_F(ShadowScene, EnhancedShadowsWithoutInterpolationPublishAShadowFrameWithoutSteps) {
    context.interpolation = false;
    context.enhanced_shadows = true;
    caster_triangle(40);
    blob_draw();
    // Copies the scene's lists into the context, with a caster key at the same index as its vertex
    // record, since prepare_interpolation is given the context and not these lists.
    for (std::size_t j = 0; j < keys.size(); ++j) {
        VertexInterpolationRecord v;
        v.header = keys[j];
        context.vertex_records.push_back(v);
        context.vertex_shadow_records.push_back(casters[j]);
    }
    prepare_interpolation(context, state, 4);
    const auto record = published();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(state.interpolationStepOverride, 0);
    EXPECT_EQ(record->scene, 1);
    ASSERT_NE(record->shadowFrame, nullptr);
    EXPECT_EQ(record->shadowFrame->actors.size(), 1u);
    EXPECT_EQ(record->shadowFrame->receivers.size(), 1u);
}

// ---- Shadow texture deltas -----------------------------------------------------------------------

ShadowTextureRecord shadow_vertex(std::uint64_t sixth, float u, float v, float s, float t) {
    // The keys differ by sixth alone. The u and v arguments become the receiver coordinates, which
    // place the vertex for the fit; s and t are the texture coordinates, whose change is the
    // delta.
    ShadowTextureRecord r;
    r.key = blob(0, 0, sixth);
    r.s = s;
    r.t = t;
    r.receiver_s = u;
    r.receiver_t = v;
    r.receiver_found = 1;
    return r;
}

std::vector<std::array<double, 4>> members(std::initializer_list<std::array<double, 4>> list) { return list; }

// A member is two receiver coordinates and the two texture coordinates they map to. On s = u / 10
// the point (5, 5) should give 0.5: 0.55 is accepted, 0.57 is not. The slope stays at 0.1 within
// 1e-12 in the accepted case, so the member that is off checks the map without bending it.
TEST(ShadowTextureFit, DegenerateOrOffMapGroupsHaveNoFit) {
    EXPECT_FALSE(fit_receiver_affine(members({{0, 0, 0, 0}, {10, 0, 1, 0}})).valid) << "two members";
    EXPECT_FALSE(fit_receiver_affine(members({{0, 0, 0, 0}, {10, 0, 1, 0}, {5, 0.05, 0.5, 0}})).valid)
        << "on a line";
    const auto fit = fit_receiver_affine(members({{0, 0, 0, 0}, {10, 0, 1, 0}, {0, 10, 0, 1}, {5, 5, 0.55, 0.5}}));
    EXPECT_TRUE(fit.valid) << "0.05 off";
    EXPECT_NEAR(fit.forward[0], 0.1, 1e-12);
    EXPECT_NEAR(fit.forward[3], 0.1, 1e-12);
    EXPECT_FALSE(fit_receiver_affine(members({{0, 0, 0, 0}, {10, 0, 1, 0}, {0, 10, 0, 1}, {5, 5, 0.57, 0.5}})).valid)
        << "0.07 off";
}

/// A group on the map s = u / 10, t = v / 10 (shifted in the second frame), and one carried probe.
std::vector<std::array<float, 2>> carried_probe(float u, float shift) {
    ShadowTextureHistory history;
    std::vector<ShadowTextureRecord> frame{shadow_vertex(0, 0, 0, 0, 0), shadow_vertex(1, 10, 0, 1, 0),
                                           shadow_vertex(2, 0, 10, 0, 1)};
    std::vector<std::array<float, 2>> out(4);
    // The first run fills the history at frame 10. The three known vertices then move by shift in
    // s, and the probe, absent in frame 10, has to be placed by the fit through them.
    shadow_texture_deltas(history, frame, 10, true, out);
    for (ShadowTextureRecord& r : frame) {
        r.s += shift;
        r.has_previous = 1;
    }
    ShadowTextureRecord probe = shadow_vertex(3, u, 0, u / 10 + shift, 0);
    probe.carried = 1;
    frame.push_back(probe);
    shadow_texture_deltas(history, frame, 11, true, out);
    return out;
}

TEST(ShadowTextureDeltas, CarriedVertexPlacedThroughThePreviousFit) {
    struct Case {
        float u, shift, expected;
    };
    // Weights (1.5, 0) sum to 2 and pass; (3, 0) sum to 5 and do not; a delta past 16 is dropped.
    for (const Case c : {Case{15, 0.5f, 0.5f}, Case{30, 0.5f, 0.0f}, Case{5, 2.0f, 2.0f}, Case{5, 16.5f, 0.0f}}) {
        const auto out = carried_probe(c.u, c.shift);
        EXPECT_NEAR(out[3][0], c.expected, 1e-5) << c.u << " " << c.shift;
        EXPECT_EQ(out[3][1], 0.0f);
        // The limit of 16 does not apply to a vertex known from both frames: its 16.5 comes
        // through in the last case.
        EXPECT_NEAR(out[0][0], c.shift, 1e-5) << "seen in both frames: direct";
    }
}

// In frame 11 one key has both s 2 and s 3, so there is no single change from 1 to report and both
// slots get zero. The key stays in the history, marked as moved.
TEST(ShadowTextureDeltas, KeyMetTwiceWithOtherCoordinatesGetsNoDelta) {
    ShadowTextureHistory history;
    std::vector<ShadowTextureRecord> frame{shadow_vertex(0, 0, 0, 1, 1)};
    std::vector<std::array<float, 2>> out(2);
    shadow_texture_deltas(history, frame, 10, true, out);
    frame = {shadow_vertex(0, 0, 0, 2, 1), shadow_vertex(0, 0, 0, 3, 1)};
    for (ShadowTextureRecord& r : frame) r.has_previous = 1;
    shadow_texture_deltas(history, frame, 11, true, out);
    EXPECT_EQ(out[0], (std::array<float, 2>{}));
    EXPECT_EQ(out[1], (std::array<float, 2>{}));
    // A second run for the same frame changes nothing and gives nothing.
    shadow_texture_deltas(history, frame, 11, true, out);
    EXPECT_EQ(history.last_frame, 11u);
    EXPECT_TRUE(history.previous.begin()->second.moved);
}

// Counted from frame 10, frame 16 is a gap of 6 and still gives 2 - 1 = 1, while 17 is a gap of 7
// and gives zero. Without continuity even the next frame gives zero.
TEST(ShadowTextureDeltas, DirectDeltaNeedsContinuityAndARecentFrame) {
    struct Case {
        bool continuity;
        std::uint64_t second;
        float expected;
    };
    for (const Case c : {Case{true, 11, 1.0f}, Case{false, 11, 0.0f}, Case{true, 16, 1.0f}, Case{true, 17, 0.0f}}) {
        ShadowTextureHistory history;
        std::vector<std::array<float, 2>> out(1);
        shadow_texture_deltas(history, std::vector{shadow_vertex(0, 0, 0, 1, 1)}, 10, true, out);
        ShadowTextureRecord r = shadow_vertex(0, 0, 0, 2, 1);
        r.has_previous = 1;
        shadow_texture_deltas(history, std::vector{r}, c.second, c.continuity, out);
        EXPECT_EQ(out[0][0], c.expected) << c.second;
    }
}

}  // namespace
}  // namespace zvk::graphics
