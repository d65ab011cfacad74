// The frame matcher's call tagging, its anchor, texture and HUD list passes, the vertex motion and
// billboard corners it writes after the worker, and its colour history, each over a workload the
// test builds.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "graphics/matcher_fixture.h"
#include "render/core/core.h"

namespace zvk::graphics {
namespace {

// The upper halves are zero, so in a signature each word shows up as its value followed by 0.
constexpr std::array<std::uint64_t, 4> billboard_data{0x11, 0x22, 0x33, 0x44};
constexpr std::array<std::uint64_t, 4> rigid_key{0x51, 0x52, 0x53, 0x54};

struct PassFixture : MatcherFixture {
    // Built after the base constructor has attached the queue, so workload() already refers to
    // that queue's state.
    const WorkloadView view{&workload()};
    std::shared_ptr<PresentationSceneIdentity> scene = std::make_shared<PresentationSceneIdentity>();

    PassFixture() { context.scene_identity = scene; }

    /// The calls' shapes from the workload, with one default vertex record per slot.
    void shapes() {
        // resize leaves records that already exist as they are. ATriangles' corner test and others
        // depend on that when they change a record and call shapes again.
        context.vertex_records.resize(workload().drawData.worldIndices.size());
        build_call_shapes(context, view);
    }
    // at throws for a slot beyond the records, so a wrong index fails the test instead of reading
    // past the end.
    VertexInterpolationRecord& record(std::size_t slot) { return context.vertex_records.at(slot); }
    const CallShape& shape(std::size_t call) const { return context.call_shape_list.at(call); }
};

// Row 3 holds the translation, as row_times in the passes expects; a w other than 1 scales the
// position after division.
Kiln::Matrix translated(float x, float y, float w = 1.0f) {
    Kiln::Matrix m = Kiln::identityMatrix();
    m[3][0] = x;
    m[3][1] = y;
    m[3][3] = w;
    return m;
}

// ---- Call tagging ------------------------------------------------------------------------------

TEST_F(PassFixture, ABillboardBecomesItsDataUnlessItsSignatureWasAlreadyAltered) {
    add_call(Kiln::identityMatrix());
    add_call(Kiln::identityMatrix(), 4, 1.0f);
    shapes();
    // Two calls of four corners make eight slots, and each gets the same billboard data and
    // attachment.
    for (std::size_t slot = 0; slot < 8; ++slot) {
        record(slot).billboard = billboard_data;
        record(slot).billboard_attachment = {1, 2, 3, 4};
        record(slot).billboard_present = 1;
    }
    context.call_shape_list[1].signature[12] = 0;  // no end marker at 3n any more
    const std::vector<std::uint32_t> altered = shape(1).signature;
    tag_billboards(context, view);
    // The whole signature is replaced by the marker and the four data words, each split into
    // 32-bit halves with the low half first.
    EXPECT_EQ(shape(0).signature, (std::vector<std::uint32_t>{signature_billboard, 0x11, 0, 0x22, 0, 0x33, 0, 0x44, 0}));
    EXPECT_EQ(shape(1).signature, altered);
    // The attachment point is taken over in both calls, even where the altered signature was kept.
    for (const std::size_t call : {0u, 1u}) {
        ASSERT_TRUE(shape(call).attached_point.has_value()) << call;
        EXPECT_EQ(*shape(call).attached_point, (std::array<float, 4>{1, 2, 3, 4}));
    }
}

// Each case tags one quad and checks three results apart: whether the signature carries the rigid
// block, whether the call got a camera, and whether its transform may still be interpolated. The
// camera is given only where the product of its matrices equals the call's transform.
TEST_F(PassFixture, RigidCallsTakeTheirKeyAndACameraWhoseProductIsTheirTransform) {
    // The camera's product is the identity, the calls' transform.
    static const Matrices3 identity_camera = [] {
        Matrices3 m{};
        for (Floats16& f : m) f = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        m[2] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};  // a projection: [11] 1, [15] 0
        return m;
    }();
    struct Case {
        const char* name;
        bool billboard;
        bool second_key;
        bool product_holds;
        bool rigid_block;
        bool camera;
        bool interpolable;
    };
    for (const Case& t : {Case{"billboard and rigid", true, false, false, true, false, true},
                          Case{"a failed product check", false, false, false, true, false, true},
                          Case{"a product that holds", false, false, true, true, true, true},
                          Case{"two keys in one call", false, true, true, false, false, false}}) {
        SCOPED_TRACE(t.name);
        new_frame(1);
        Kiln::Matrix transform = Kiln::identityMatrix();
        // Elements 8 to 15 of the projection are the rows (0, 0, 1, 1) and (0, 0, 0, 0), so the
        // product differs from the identity only in [2][3] and [3][3].
        if (t.product_holds) {
            transform[2][3] = 1.0f;  // identity x identity x the projection
            transform[3][3] = 0.0f;
        }
        add_call(transform);
        shapes();
        for (std::size_t slot = 0; slot < 4; ++slot) {
            record(slot).rigid_key = rigid_key;
            // The records store a pointer, which is why the matrices are static and outlive each
            // case.
            record(slot).camera = &identity_camera;
            if (t.billboard) record(slot).billboard = billboard_data;
        }
        // One differing word in the last vertex is enough: the call then has no single key, gets
        // no rigid block and is no longer interpolable.
        if (t.second_key) record(3).rigid_key[1] = 0x99;
        tag_billboards(context, view);
        tag_rigid_calls(context, view, false);
        const std::vector<std::uint32_t>& s = shape(0).signature;
        const auto rigid = std::find(s.begin(), s.end(), signature_rigid);
        EXPECT_EQ(rigid != s.end(), t.rigid_block);
        if (t.billboard) {
            EXPECT_EQ(s.front(), signature_billboard) << "'BILL' comes first";
        }
        if (t.rigid_block) {
            // Exactly the four key words follow the marker, low half first, and nothing comes
            // after them.
            EXPECT_EQ(std::vector<std::uint32_t>(rigid + 1, s.end()),
                      (std::vector<std::uint32_t>{0x51, 0, 0x52, 0, 0x53, 0, 0x54, 0}));
        }
        EXPECT_EQ(shape(0).rigid_camera.has_value(), t.camera);
        EXPECT_EQ(shape(0).transform_interpolable, t.interpolable ? 1 : 0);
    }
}

// The corner count is set directly in the candidate, so the test covers only the decision in
// tag_sight_and_tracked, not the counting of triangles.
TEST_F(PassFixture, OnlyTwelveSightCornersMarkTheAimSight) {
    scene->sights.push_back({0x100, 0x1000, 0x2000, {7, 8, 9}});
    for (const std::uint32_t corners : {11u, 12u, 13u}) {
        new_frame(1);
        add_call(Kiln::identityMatrix());
        shapes();
        // Candidates are indexed by call, so this one entry belongs to call 0. It points into
        // scene->sights, which must not grow while the pointer is in use.
        context.sight_candidates = {{&scene->sights[0], corners}};
        tag_sight_and_tracked(context, view);
        EXPECT_EQ(shape(0).aim_sight, corners == 12 ? 1 : 0) << corners;
        const std::vector<std::uint32_t>& s = shape(0).signature;
        // The marker and the sight's three words are appended, so they are the last four words of
        // the signature.
        if (corners == 12) {
            EXPECT_EQ(std::vector<std::uint32_t>(s.end() - 4, s.end()),
                      (std::vector<std::uint32_t>{signature_sight, 7, 8, 9}));
        }
    }
}

// First one group names the call's address and its pose is taken; then the same group is listed
// twice, and the call can no longer be assigned to one of them, even though both are equal.
TEST_F(PassFixture, ACallsOneTrackedGroupGivesItsPoseAndTwoGiveNone) {
    TrackedDrawGroup group;
    group.key = 0x100;  // the fixture's first call identifier
    group.key_word = 0xA;
    group.sequence = 0xB;
    group.flag_a = 1;
    scene->tracked_groups.push_back(group);
    add_call(Kiln::identityMatrix());
    shapes();
    tag_sight_and_tracked(context, view);
    ASSERT_TRUE(shape(0).tracked_key.has_value());
    // The sequence comes first in the key and the key word second.
    EXPECT_EQ(*shape(0).tracked_key, (std::array<std::uint64_t, 2>{0xB, 0xA}));
    EXPECT_TRUE(shape(0).tracked_camera.has_value());
    EXPECT_FALSE(shape(0).tracked_extra.has_value()) << "block B is absent";
    scene->tracked_groups.push_back(group);
    // The shapes are built anew so that the second tagging does not start from the shapes tagged
    // above.
    shapes();
    tag_sight_and_tracked(context, view);
    EXPECT_FALSE(shape(0).tracked_key.has_value());
    EXPECT_FALSE(shape(0).tracked_camera.has_value());
}

TEST_F(PassFixture, TheTrianglesOfOneCallCountTheSightsCorners) {
    scene->sights.push_back({0x100, 0x1000, 0x2000, {7, 8, 9}});
    add_call(Kiln::identityMatrix(), 12);
    Kiln::DrawData& d = workload().drawData;
    // add_call made one triangle of the first three corners; the loop replaces it with four
    // triangles that use each of the twelve corners once.
    d.faceIndices.clear();
    for (std::uint32_t i = 0; i < 12; ++i) d.faceIndices.push_back(i);
    shapes();
    for (std::uint32_t i = 0; i < 12; ++i) {
        // The addresses run from 0x1000, the sight's second value, in steps of 10 up to 0x106E.
        // The texture coordinate address 0x2004 lies 4 past the sight's third value.
        record(i).address = static_cast<std::int32_t>(0x1000 + 10 * (i % 12));
        record(i).texcoord_address = 0x2004;
    }
    scan_triangles(context, view, find_hud_index_limit(workload()));
    ASSERT_EQ(context.sight_candidates.size(), 1u);
    EXPECT_EQ(context.sight_candidates[0].corners, 12u);
    // A single corner with such an address takes the sight away from the whole call, though the
    // other eleven are unchanged.
    record(5).texcoord_address = 0x2010;  // a row start
    shapes();
    scan_triangles(context, view, find_hud_index_limit(workload()));
    EXPECT_EQ(context.sight_candidates[0].sight, nullptr);
}

// A triangle across two calls past the HUD limit names its corners in both calls' signatures;
// before the limit, or with a corner of a scene object, it only tells whether the calls share
// their transform.
TEST_F(PassFixture, ATriangleAcrossCallsPastTheHudLimitSignsItsCornersInEachCall) {
    struct Case {
        const char* what;
        std::uint64_t hud_limit;
        bool object_corner;
        bool signed_corners;
    };
    // The only triangle starts at face index 0. A limit of 0 therefore puts it past the limit, and
    // a limit of 3 before it.
    for (const Case& t : {Case{"past the limit", 0, false, true}, Case{"before the limit", 3, false, false},
                          Case{"an object's corner", 0, true, false}}) {
        SCOPED_TRACE(t.what);
        workload().drawData.clear();
        // Calls of two corners and one corner get no triangle from add_call, so the single one set
        // below spans both calls.
        add_call(Kiln::identityMatrix(), 2);
        add_call(Kiln::identityMatrix(), 1, 1.0f);
        Kiln::DrawData& d = workload().drawData;
        d.faceIndices = {0, 1, 2};
        shapes();
        for (std::uint32_t i = 0; i < 3; ++i) {
            record(i).address = static_cast<std::int32_t>(0x1000 + 10 * i);
            record(i).texcoord_address = static_cast<std::int32_t>(0x2000 + 4 * i);
        }
        // One corner with a nonzero identity is enough to keep the triangle out of the signatures.
        if (t.object_corner) record(1).header.identity = 5;
        // Taken before the scan, so that only the words the scan appends are compared.
        const std::size_t before = shape(1).signature.size();
        const TriangleScan scan = scan_triangles(context, view, t.hud_limit);
        EXPECT_EQ(scan.cross_call, 1u);
        if (t.signed_corners) {
            EXPECT_EQ(scan.shared_transform, 0u);
            const std::vector<std::uint32_t> tail(shape(1).signature.begin() + static_cast<std::ptrdiff_t>(before),
                                                  shape(1).signature.end());
            // After the marker come three words for each corner: its address, its texture
            // coordinate address, and 1 if the corner belongs to this call. Call 1 owns only the
            // third corner, so the flags read 0, 0, 1.
            EXPECT_EQ(tail, (std::vector<std::uint32_t>{0xFFFFFFFD, 0x1000, 0x2000, 0, 0x100A, 0x2004, 0, 0x1014,
                                                         0x2008, 1}));
            EXPECT_EQ(shape(0).signature.back(), 0u) << "its third corner is the other call's";
            EXPECT_EQ(shape(0).transform_unique, 1);
        } else {
            EXPECT_EQ(scan.shared_transform, 1u) << "the two calls share the identity";
            EXPECT_EQ(shape(1).signature.size(), before);
            // When a triangle is not signed, two calls that share a transform lose the uniqueness
            // that hud_list_rotation asks for before it gives a matrix.
            EXPECT_EQ(shape(0).transform_unique, 0);
        }
    }
}

// ---- Anchor and texture passes -----------------------------------------------------------------

TEST(AnchorPass, TwoAnchoredDrawsOfOneKeyWithDifferentPreviousPointsGiveNone) {
    const AnchorKey key{1, 2, 3, 4, 5};
    AnchorHistory history;
    MatrixHistory before{{key, {Kiln::identityMatrix(), Kiln::identityMatrix(), 1}}};
    AnchorTransforms out;
    // Frame 10 has no records; the run only stores its matrices as the previous ones for frame 11.
    collect_anchor_transforms(history, out, before, {}, 10, true, true);
    MatrixHistory now = before;
    // The model moves by 1 in x, so the point (1, 1, 1) was at (1, 1, 1) in frame 10 and is at (2,
    // 1, 1) now.
    now[key].model = translated(1, 0);
    AnchorRecord a;
    a.draw.identity = 9;
    a.draw.keyed = 1;
    a.draw.matrix = Kiln::identityMatrix();
    a.key = key;
    a.point = {1, 1, 1};
    a.draw.position = {2, 1, 1};  // the point under the current model matrix
    collect_anchor_transforms(history, out, now, std::vector<AnchorRecord>{a}, 11, true, true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.begin()->second.has_previous, 1);
    EXPECT_EQ(out.begin()->second.position, (std::array<float, 3>{1, 1, 1}));
    AnchorRecord b = a;
    // Frame 11's matrices are now the previous ones, so the two points were at x 2 and x 2.01.
    // Both anchors fit their own draw's position and share one draw key, but their previous
    // positions disagree.
    b.point = {1.01f, 1, 1};
    b.draw.position = {2.01f, 1, 1};
    collect_anchor_transforms(history, out, now, std::vector<AnchorRecord>{a, b}, 12, true, true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.begin()->second.has_previous, 0);
}

// From 250 to 2 over 256 the shortest way is 8 forward, not 248 back. A period of 256.5 is above
// the accepted range, so that record never enters the history and its delta stays zero.
TEST(TexturePasses, GlassScrollsWithinHalfItsPeriod) {
    struct Case {
        float from, to, period;
        bool accepted;
        float delta;
    };
    for (const Case& t : {Case{250, 2, 256, true, 8}, Case{10, 12, 256.5f, false, 0}, Case{10, 12, 256, true, 2}}) {
        GlassTextureHistory history;
        GlassTextureRecord r{{1, 2, 3, 4}, 0x100, t.from, 0, t.period, t.period};
        std::vector<std::array<float, 2>> out(1);
        // The first run has no previous frame and only fills the history for the run of frame 11.
        glass_texture_deltas(history, std::span(&r, 1), 10, out);
        r.s = t.to;
        glass_texture_deltas(history, std::span(&r, 1), 11, out);
        EXPECT_EQ(out[0][0], t.delta) << t.from << " to " << t.to << " over " << t.period;
        // After the swap, previous holds what the second run collected, so its size tells whether
        // the record was accepted.
        EXPECT_EQ(history.previous.size(), t.accepted ? 1u : 0u);
    }
}

// From 31 to 1 the difference of -30 becomes 2. A step of 16 is exactly half the period: the
// quotient 0.5 rounds to the even 0, so 16 stays 16, and -16 stays -16 in the other direction.
TEST(TexturePasses, BeamsScrollOverThirtyTwoWithTiesToEven) {
    for (const auto& [from, to, delta] : {std::array<float, 3>{31, 1, 2}, {0, 16, 16}, {16, 0, -16}}) {
        BeamTextureHistory history;
        // The first and fourth draw words and the address are nonzero, as beam_usable requires,
        // and the last value marks a previous transform. The s of 0.5 stays the same, without
        // which no delta would be given.
        BeamTextureRecord r{{1, 0, 0, 2, vertex_tag::beam, 0}, 0x200, 0.5f, from, 1};
        std::vector<std::array<float, 2>> out(1);
        beam_texture_deltas(history, std::span(&r, 1), 10, true, out);
        r.t = to;
        beam_texture_deltas(history, std::span(&r, 1), 11, true, out);
        EXPECT_EQ(out[0], (std::array<float, 2>{0, delta})) << from << " to " << to;
    }
}

TEST(TexturePasses, ASecondRunOfOneFrameReturnsZerosAndKeepsTheHistories) {
    GlassTextureHistory glass;
    GlassTextureRecord g{{1, 2, 3, 4}, 0x100, 10, 0, 256, 256};
    BeamTextureHistory beam;
    BeamTextureRecord b{{1, 0, 0, 2, vertex_tag::beam, 0}, 0x200, 0.5f, 3, 1};
    std::vector<std::array<float, 2>> out(1);
    glass_texture_deltas(glass, std::span(&g, 1), 10, out);
    beam_texture_deltas(beam, std::span(&b, 1), 10, true, out);
    // New coordinates in the same frame would show up in the history if the second run stored
    // anything.
    g.s = b.t = 20;
    // Filled with 5 so that a zero afterwards proves that the pass wrote it.
    out[0] = {5, 5};
    glass_texture_deltas(glass, std::span(&g, 1), 10, out);
    EXPECT_EQ(out[0], (std::array<float, 2>{}));
    out[0] = {5, 5};
    beam_texture_deltas(beam, std::span(&b, 1), 10, true, out);
    EXPECT_EQ(out[0], (std::array<float, 2>{}));
    // Still the values of the first run; had the second run swapped, previous would hold 20.
    EXPECT_EQ(glass.previous.at(0).values[0], 10.0f);
    EXPECT_EQ(beam.previous.at(0).values[1], 3.0f);
}

// ---- HUD lists ---------------------------------------------------------------------------------

/// A HUD list of `entries` quads a spacing apart in y. A list scrolled by `shift` entries shows
/// each entry's content `shift` places on, half a spacing lower as it slides into place.
struct HudFixture : PassFixture {
    std::vector<HudListRecord> lists;

    void list(std::uint32_t entries, std::int32_t shift, float spacing = 0.1f, std::uint32_t position = 0,
              std::uint32_t right = 100) {
        HudListRecord r;
        // Words 2 to 4 make up the identity, so lists with the same right edge are the same list.
        // The width used by the slot check is right - 10, and the last word is the position that
        // may change.
        r.slot = {0, 0, 10, 20, right, position, position};
        for (std::uint32_t i = 0; i < entries; ++i) {
            // With a spacing of 0.1, shift 0 gives y 0, 0.1, 0.2 and shift 1 gives 0.05, 0.15,
            // 0.25, while the textures go from 0, 1, 2 to 1, 2, 3.
            const float y = spacing * (static_cast<float>(i) + 0.5f * static_cast<float>(shift));
            // The index is taken before add_call appends the matrix, so it is the one the new call
            // will get.
            r.calls.push_back(static_cast<std::uint32_t>(workload().drawData.worldMatrices.size()));
            r.textures.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(i) + shift));
            add_call(translated(0.0f, y));
        }
        lists.push_back(r);
    }
    /// Runs the frame's rotation; the record has continuity.
    PresentationHistoryFrame rotate(std::uint64_t frame) {
        shapes();
        PresentationHistoryFrame out;
        out.scene = 1;
        // Zero elapsed frames or a zero VI rate would make the pass skip both the rotation and the
        // slot changes.
        out.interval = {1, 60, 0, 0};
        // One entry for each shape, none interpolated yet; a shorter list would make the rotation
        // refuse the calls.
        out.callEntries.assign(context.call_shape_list.size(), CallHistoryEntry{});
        context.frame_number = frame;
        rotate_hud_lists(context, lists, out);
        return out;
    }
    // Clears the workload and the records, but not context.hud_history, which carries the last
    // list over to this frame.
    void next_frame(std::uint64_t frame) {
        new_frame(frame);
        lists.clear();
    }
    static std::uint32_t interpolated(const PresentationHistoryFrame& out) {
        std::uint32_t n = 0;
        for (const CallHistoryEntry& e : out.callEntries) n += e.interpolate;
        return n;
    }
};

// Three entries overlap by two after a scroll, which is enough for two different textures to
// match. Two entries are below the minimum in both passes, so such a list is neither stored nor
// rotated.
TEST_F(HudFixture, AListOfThreeThatScrolledByOneRotatesAndTwoNever) {
    struct Case {
        std::uint32_t entries;
        bool rotates;
    };
    for (const Case& t : {Case{3, true}, Case{2, false}}) {
        next_frame(1);
        list(t.entries, 0);
        rotate(1);
        next_frame(2);
        list(t.entries, 1);  // every entry shows the texture of the one below it before
        const PresentationHistoryFrame out = rotate(2);
        EXPECT_EQ(interpolated(out) > 0, t.rotates) << t.entries;
    }
}

TEST_F(HudFixture, UnevenSpacingAndTwoListsOfOneIdentityAreLeftAlone) {
    next_frame(1);
    list(3, 0);
    rotate(1);
    next_frame(2);
    list(3, 1);
    // The gap becomes 0.106 against a spacing of 0.1, and the tolerance is only 0.0025.
    workload().drawData.worldMatrices[2][3][1] += 0.006f;  // the last gap is 6 % larger
    EXPECT_EQ(interpolated(rotate(2)), 0u) << "uneven";

    next_frame(3);
    // Both lists get the same slot words. They are ambiguous twice over: frame 3 leaves two stored
    // matches, and frame 4 has two records of one identity.
    list(3, 0);
    list(3, 0);
    rotate(3);
    next_frame(4);
    list(3, 1);
    list(3, 1);
    EXPECT_EQ(interpolated(rotate(4)), 0u) << "two lists of one identity";
}

// The limit is tested on both sides: widths of 2 and 3 against a step of 3. The scroll by one
// entry is needed too, because a slot change is recorded only if one of the list's calls is
// interpolated.
TEST_F(HudFixture, ASlotChangeNeedsTheListWideEnoughForTheStep) {
    for (const auto& [right, recorded] : {std::pair{12u, false}, std::pair{13u, true}}) {
        next_frame(1);
        list(3, 0, 0.1f, 0, right);
        rotate(1);
        next_frame(2);
        list(3, 1, 0.1f, 3, right);  // the position moved by 3; the list is right - 10 wide
        const PresentationHistoryFrame out = rotate(2);
        // Asserted and not just expected, because the lines below read the first element.
        ASSERT_EQ(out.hudSlotChanges.size(), recorded ? 1u : 0u) << right;
        if (recorded) {
            EXPECT_EQ(out.hudSlotChanges[0].startBottom, 0) << "the previous position";
            EXPECT_EQ(out.hudSlotChanges[0].endBottom, 3);
            EXPECT_EQ(out.hudSlotChanges[0].values[2], static_cast<std::int32_t>(right));
        }
    }
}

// ---- Vertex motion and billboard corners -------------------------------------------------------

struct MotionFixture : PassFixture {
    PresentationHistoryFrame out;

    /// One call of four keyed slots, with the worker's previous transforms.
    void keyed_call(const Kiln::Matrix& model) {
        add_call(Kiln::identityMatrix());
        Kiln::DrawData& d = workload().drawData;
        // add_call leaves the velocities alone, so they are sized here to match the positions
        // before the passes write to them.
        d.velocities.assign(d.positions.size(), {});
        shapes();
        context.draw_keys.assign(d.positions.size(), DrawKeyRecord{});
        context.previous_transforms.assign(d.positions.size(), PreviousTransform{});
        for (std::size_t j = 0; j < d.positions.size(); ++j) {
            // Starts at 7 so that no slot has the identity 0, and each slot has its own.
            context.draw_keys[j].identity = 7 + j;
            record(j).model = model;
        }
        out.callEntries.assign(1, CallHistoryEntry{});
    }
};

TEST_F(MotionFixture, TheLastIdentitySlotOfACallDecidesAndACarriedSlotDoesNotMove) {
    // The model is moved by 5 in x, so a previous world position of (5, 0, 0.5) becomes (0, 0,
    // 0.5) in model space.
    keyed_call(translated(5, 0));
    for (std::size_t j = 0; j < 3; ++j) {
        context.previous_transforms[j].has_previous = 1;
        context.previous_transforms[j].position = {5, 0, 0.5f};
    }
    const VertexMotionCounts counts = apply_vertex_motion(context, workload(), out);
    EXPECT_EQ(counts.keyed, 4u);
    EXPECT_EQ(counts.previous, 3u);
    EXPECT_EQ(out.callEntries[0].interpolate, 0) << "the last slot has no previous transform";
    // The previous point (5, 0, 0.5) is the model space's origin plane point (0, 0, 0.5).
    EXPECT_EQ(workload().drawData.velocities[1], (Kiln::Float3{0.1f, 0, 0}));

    // With the last slot filled in, the same call becomes interpolated and blended; the other
    // three slots were not changed.
    context.previous_transforms[3].has_previous = 1;
    context.previous_transforms[3].position = {5, 0, 0.5f};
    apply_vertex_motion(context, workload(), out);
    EXPECT_EQ(out.callEntries[0].interpolate, 1);
    EXPECT_EQ(out.callEntries[0].blended, 1);

    // Every slot is now carried and has no previous position of its own.
    for (PreviousTransform& t : context.previous_transforms) t = {{}, Kiln::identityMatrix(), 0, 1, {0, 0, 0, 1}};
    // A value that no pass would produce, so the zero checked below must have been written by the
    // run.
    workload().drawData.velocities[1] = {9, 9, 9};
    apply_vertex_motion(context, workload(), out);
    EXPECT_EQ(workload().drawData.velocities[1], (Kiln::Float3{}));
    EXPECT_FALSE(context.call_inverse_valid[0]) << "no inverse for a carried call";
    EXPECT_EQ(out.callEntries[0].interpolate, 1);
}

// The step of 0.05 is accepted. The step of 2 is larger than 0.5, the largest coordinate of the
// current corners, and a billboard without stored corners has nothing to compare with. In both
// refused cases the velocities stay zero.
TEST_F(MotionFixture, BillboardCornersMoveOnlyWhenSeenBeforeAndNotTooFar) {
    struct Case {
        const char* name;
        float step;
        bool written;
    };
    for (const Case& t : {Case{"seen first", 0.0f, false}, Case{"a step of 0.05", 0.05f, true},
                          Case{"farther than the largest coordinate", 2.0f, false}}) {
        SCOPED_TRACE(t.name);
        new_frame(2);
        keyed_call(Kiln::identityMatrix());
        // A step of 0 stands for the first case, where no corners may be left in the context.
        if (t.step == 0.0f) context.billboard_corners.clear();
        for (std::size_t j = 0; j < 4; ++j) record(j).billboard = billboard_data;
        tag_billboards(context, view);
        if (t.step != 0.0f) {
            // The previous frame: the same corners t.step lower in x.
            Kiln::DrawData& d = workload().drawData;
            // The positions are lowered, run once so that they are remembered, and then raised
            // again, which gives the second run a previous frame that lies exactly one step away.
            for (Kiln::Float3& p : d.positions) p[0] -= t.step;
            out.callEntries[0].interpolate = 0;
            apply_billboard_corners(context, workload(), out, true);
            for (Kiln::Float3& p : d.positions) p[0] += t.step;
        }
        // The motion is looked for only in this second run, with the call marked as interpolated.
        out.callEntries[0].interpolate = 1;
        const std::array<std::uint64_t, 2> counts = apply_billboard_corners(context, workload(), out, true);
        EXPECT_EQ(counts[0], 1u);
        EXPECT_EQ(counts[1], t.written ? 1u : 0u);
        const Kiln::Float3 expected = t.written ? Kiln::Float3{t.step, 0, 0} : Kiln::Float3{};
        for (const Kiln::Float3& v : workload().drawData.velocities) {
            // Subtracting and adding the step again rounds, so x is compared with a tolerance,
            // while y was never changed and must be exactly 0.
            EXPECT_NEAR(v[0], expected[0], 1e-6f);
            EXPECT_EQ(v[1], 0.0f);
        }
        EXPECT_EQ(context.billboard_corners.size(), 4u) << "this frame's corners are remembered";
    }
}

// The vertices carry the glass tag in both runs. Only the entry in scene->glass is missing at
// first, and without it no vertex reaches the texture history.
TEST_F(MotionFixture, AGlassVertexWithoutItsEntryTakesNoPart) {
    keyed_call(Kiln::identityMatrix());
    Kiln::DrawData& d = workload().drawData;
    d.texcoords.assign(d.positions.size(), {10, 0});
    d.extraPerVertex.assign(d.positions.size(), {});
    for (std::size_t j = 0; j < 4; ++j) {
        // The second word packs 0x8030 into the upper half and 0x40 into the lower one, the two
        // values that the scene's entry lists separately after 0x61.
        record(j).rigid_key = {0x61, std::uint64_t{0x8030} << 32 | 0x40, vertex_tag::glass, 1};
        record(j).address = static_cast<std::int32_t>(0x1000 + 10 * j);
    }
    context.frame_number = 1;
    apply_texture_histories(context, workload(), out, 1, true, 4);
    EXPECT_TRUE(context.glass_history.previous.empty());
    scene->glass.push_back({0x61, 0x8030, 0x40, 0, 0, 256, 256});
    // The frame number has to advance, because glass_texture_deltas returns early when it runs
    // twice for one frame.
    context.frame_number = 2;
    apply_texture_histories(context, workload(), out, 1, true, 4);
    // The addresses are 10 apart, so the four vertices have four different keys and none is
    // merged.
    EXPECT_EQ(context.glass_history.previous.size(), 4u);
}

// ---- Colour history ----------------------------------------------------------------------------

struct ColourFixture : PassFixture {
    PresentationHistoryFrame out;

    /// A pair with one rectangle projection of draws of the given pixel sizes and prim colours.
    void rectangles(const std::vector<std::pair<std::array<std::int32_t, 2>, float>>& draws) {
        add_pair(0x100000);
        Kiln::FramebufferPair& pair = workload().framebufferPairs[0];
        // The list is sized before the reference to its first element is taken, as a later resize
        // could move it.
        pair.projections.resize(1);
        pair.projectionCount = 1;
        Kiln::Projection& p = pair.projections[0];
        p.reset();
        p.kind = 3;
        for (const auto& [size, red] : draws) {
            Kiln::DrawCall call;
            call.initialize();
            // Rectangle coordinates are in quarter pixels, so a width of 160 pixels is stored as
            // 640.
            call.rect = {0, 0, 4 * size[0], 4 * size[1]};
            call.primColor = {red, 0, 0, 1};
            p.addDrawCall(call);
        }
    }
    Kiln::DrawCallRecord& draw(std::size_t n) { return workload().framebufferPairs[0].projections[0].drawCalls[n]; }
};

// Two rectangles of equal size can be told apart only by their order. The second must therefore be
// compared with the second of the previous frame, and the changed colour of the small third one
// must not count.
TEST_F(ColourFixture, LargeRectanglesAreKeyedByOccurrenceAndComparedWithTheirOwnCounterpart) {
    rectangles({{{160, 120}, 0.5f}, {{160, 120}, 0.5f}, {{73, 263}, 0.5f}});
    EXPECT_EQ(apply_color_blend(context, workload(), out), (std::array<std::uint64_t, 2>{2, 0}))
        << "19,200 square pixels are keyed, 19,199 are not";
    new_frame(2);
    // The first rectangle stays at 0.5, the second goes from 0.5 to 0.75, and the third changes
    // but is too small to be keyed: two are keyed and one differs.
    rectangles({{{160, 120}, 0.5f}, {{160, 120}, 0.75f}, {{73, 263}, 0.9f}});
    EXPECT_EQ(apply_color_blend(context, workload(), out), (std::array<std::uint64_t, 2>{2, 1}));
    EXPECT_EQ(draw(0).previousColorWeight, 0.0f) << "unchanged colours get no previous colours";
    EXPECT_EQ(draw(1).previousColorWeight, 1.0f);
    // The previous colour is the 0.5 of the second rectangle in the frame before, with the other
    // components unchanged.
    EXPECT_EQ(draw(1).previousColors[0], (Kiln::Vector4{0.5f, 0, 0, 1}));
}

TEST_F(ColourFixture, VertexColoursGiveDeltasUnlessTheCallsVertexCountChanged) {
    // Each call of this lambda is the next frame with one draw of the given corners and one red
    // value, and it returns the counts of the pass.
    const auto frame = [&](std::uint32_t corners, std::uint8_t red) {
        new_frame(context.frame_number + 1);
        add_call(Kiln::identityMatrix(), corners);
        workload().drawData.colors.assign(corners, {red, 0, 0, 255});
        shapes();
        out.callEntries.assign(1, CallHistoryEntry{});
        return apply_vertex_colors(context, workload(), out);
    };
    // Fills the history only; its counts are not looked at.
    frame(4, 100);
    EXPECT_EQ(frame(4, 100), (std::array<std::uint64_t, 2>{1, 0})) << "unchanged";
    // One call is matched and all four of its vertices changed, each by 130 - 100 = 30 in red.
    EXPECT_EQ(frame(4, 130), (std::array<std::uint64_t, 2>{1, 4}));
    EXPECT_EQ(workload().drawData.vertexScratch[2], (Kiln::Vector4{30, 0, 0, 0}));
    // The call has three corners where it had four, so the vertices cannot be paired. The deltas
    // are zero even though red went from 130 to 160.
    EXPECT_EQ(frame(3, 160), (std::array<std::uint64_t, 2>{0, 0})) << "another vertex count";
    EXPECT_EQ(workload().drawData.vertexScratch[0], (Kiln::Vector4{}));
}

}  // namespace
}  // namespace zvk::graphics

namespace zvk::graphics {
namespace {

// The matcher's run wires the passes: a billboard that grew between two frames keeps its
// signature by its data, so the shape history matches its call, and its corners move back by
// how far each moved; its pulsing vertex colour gets a delta.
TEST_F(PassFixture, AGrowingBillboardIsMatchedByItsDataAndItsCornersAndColourMoveBack) {
    // Runs the whole preparation for two frames on the same workload, which new_frame clears in
    // between; only the context carries anything over.
    for (const std::uint64_t frame : {10u, 12u}) {
        new_frame(frame);
        add_pair(0x100000);
        add_call(Kiln::identityMatrix());
        Kiln::DrawData& d = workload().drawData;
        const float growth = frame == 10 ? 1.0f : 1.5f;
        // In frame 12 corner 3 moves from (0.1, 0.1) to (0.15, 0.15), and z stays the same. The
        // world matrix is the identity in both frames, so only the vertices show the growth.
        for (Kiln::Float3& p : d.positions) p = {p[0] * growth, p[1] * growth, p[2]};
        d.velocities.assign(d.positions.size(), {});
        // Red goes from 64 to 192, which gives the delta of 128 checked at the end.
        d.colors.assign(d.positions.size(), {static_cast<std::uint8_t>(frame == 10 ? 0x40 : 0xC0), 0, 0, 0xFF});
        // assign replaces all records, so nothing from the first frame stays in them; the
        // billboard data is then set again.
        context.vertex_records.assign(d.positions.size(), {});
        for (VertexInterpolationRecord& r : context.vertex_records) r.billboard = billboard_data;
        // Comes last in the loop, once positions, colours and vertex records are complete.
        prepare_interpolation(context, state, 4);
    }
    const auto record = published();
    // Asserted first because the checks below dereference the record.
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->callEntries.size(), 1u);
    EXPECT_EQ(record->callEntries[0].interpolate, 1) << "the same billboard data in both frames";
    const Kiln::DrawData& d = workload().drawData;
    ASSERT_EQ(d.velocities.size(), 4u);
    EXPECT_NEAR(d.velocities[3][0], 0.05f, 1e-6f) << "(0.15, 0.15) now, (0.1, 0.1) before";
    EXPECT_NEAR(d.velocities[3][1], 0.05f, 1e-6f);
    EXPECT_EQ(d.velocities[3][2], 0.0f);
    EXPECT_EQ(d.vertexScratch.at(3), (Kiln::Vector4{128, 0, 0, 0}));
}

}  // namespace
}  // namespace zvk::graphics
