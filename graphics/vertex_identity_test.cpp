/*
 * Checks how a vertex load is matched to the objects of a scene identity, and which key its
 * vertices then get. The tests fill a scene by hand, look a load up for its sources, parts or
 * shadow receiver, and in several cases hand the result to the record builder and read back the
 * header. Addresses step by 10 bytes per vertex and 64 per matrix, and the boundary cases rest on
 * those sizes. Lookups return pointers into the scene's vectors, so a scene must outlive those
 * results and must not grow while they are in use.
 */
#include "graphics/vertex_identity.h"

#include <gtest/gtest.h>

namespace zvk::graphics {
namespace {

constexpr std::uint32_t object = 0x8010'0000;
constexpr std::uint64_t owner = 7;
constexpr std::uint32_t matrix = 0x12'0000;
// Two different halves, so a key that swapped or dropped one of them would not compare equal.
constexpr std::uint64_t viewport = std::uint64_t{1} << 32 | 0x40;

Floats16 identity16() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

/// A capture of the object's model matrix under a camera whose product is the identity.
ModelMatrixCapture capture_of(std::uint32_t key = matrix) {
    ModelMatrixCapture c;
    c.key = key;
    c.object = object;
    c.owner = owner;
    c.viewport = viewport;
    Floats16 projection = identity16();
    projection[11] = 1.0f;  // w takes z, as a projection does
    projection[15] = 0.0f;
    c.matrices = {identity16(), identity16(), projection};
    return c;
}

// The last two matrices are multiplied first, then the first by that result. In these captures the
// first two are identities, so the product is the projection itself.
Kiln::Matrix product_of(const ModelMatrixCapture& c) {
    return Kiln::multiplyMatrix(to_matrix(c.matrices[0]),
                                Kiln::multiplyMatrix(to_matrix(c.matrices[1]), to_matrix(c.matrices[2])));
}

// Leaves the palette fields at their defaults; a test that wants the part found through a matrix
// sets palette0 and bone_count itself.
IdentityPart part_at(std::uint32_t vertices, std::uint32_t count, std::uint32_t instance) {
    IdentityPart p;
    p.identity = owner;
    p.object = object;
    p.instance = instance;
    // Kept different from the instance, so a key built from the wrong one of the two fails the
    // comparison.
    p.model = instance + 0x100;
    p.vertices = vertices;
    p.vertex_count = count;
    return p;
}

TEST(VertexIdentity, ABeamHoldsItsEightVerticesOnly) {
    PresentationSceneIdentity scene;
    scene.model_captures.push_back(capture_of());
    scene.beams.push_back({owner, object, 0x8011'0000, 0x8012'0000, 0x20'0000, 3, 0});
    SlotBinding slot;
    slot.matrix_address = matrix;
    slot.matrix = product_of(scene.model_captures[0]);
    struct Case {
        std::uint32_t past;
        std::uint32_t count;
        bool inside;
    };
    // Eight vertices of 10 bytes cover offsets 0 to 79. One vertex at 70 is the last that fits,
    // one at 80 starts past the end, two at 70 run over it, and offset 5 falls between two
    // vertices.
    for (const Case c : {Case{0, 8, true}, Case{70, 1, true}, Case{80, 1, false}, Case{70, 2, false}, Case{5, 1, false}}) {
        SCOPED_TRACE(c.past);
        const VertexSources sources = find_vertex_sources(scene, slot, 0x20'0000 + c.past, c.count, true, false);
        EXPECT_EQ(sources.beam != nullptr, c.inside);
        if (!c.inside) continue;
        const VertexRecordFrame frame{&scene, false, true};
        const VertexInterpolationRecord r =
            build_vertex_records(frame, slot, 0x20'0000 + c.past, {1, 2, 3}, sources, {}, nullptr);
        EXPECT_EQ(r.header.tag, vertex_tag::beam);
        // The sixth key word is the vertex's index in the beam, so offset 70 gives 7.
        EXPECT_EQ(r.header.sixth, c.past / 10);
        EXPECT_EQ(r.header.keyed, 1);
    }
}

TEST(VertexIdentity, AVertexTwoPartsClaimBelongsToNeitherWhileTheOthersKeepTheirs) {
    PresentationSceneIdentity scene;
    IdentityPart palette = part_at(0x30'0000, 4, 0x8013'0000);
    palette.palette0 = matrix;
    palette.bone_count = 2;
    scene.parts.push_back(palette);
    // The first part covers vertices 0 to 3 and this one 3 to 6, so a load of six from the first
    // start reaches both and contains the shared vertex.
    scene.parts.push_back(part_at(0x30'0000 + 30, 4, 0x8014'0000));  // shares vertex 3 with the first
    // One matrix past palette0 is 64 bytes on, which selects bone 1 of the two the palette holds.
    const std::vector<VertexAssociation> entries = associate_vertex_parts(scene, matrix + 64, 0x30'0000, 6);
    ASSERT_EQ(entries.size(), 6u);
    for (const VertexAssociation& e : entries) {
        // The palette follows from the matrix alone, so even vertices that lie in the second part,
        // or in neither, report the first part's palette.
        EXPECT_EQ(e.palette, &scene.parts[0]);
        EXPECT_EQ(e.bone, 1u);
    }
    EXPECT_EQ(entries[0].part, &scene.parts[0]);
    EXPECT_EQ(entries[2].part, &scene.parts[0]);
    EXPECT_EQ(entries[3].part, nullptr) << "claimed by both";
    EXPECT_EQ(entries[4].part, &scene.parts[1]);
    // Byte 40 of the load is 10 bytes into the second part, hence index 1 there and not 4.
    EXPECT_EQ(entries[4].index, 1u);
    // One more than the 32 vertices a load may have gives an empty list, not a shortened one.
    EXPECT_TRUE(associate_vertex_parts(scene, matrix, 0x30'0000, 33).empty());
}

TEST(VertexIdentity, ATracerNeedsADeterminantBetweenHalfAndTwo) {
    for (const auto& [scale, keyed] : {std::pair{0.4f, false}, std::pair{2.1f, false}, std::pair{1.0f, true}}) {
        SCOPED_TRACE(scale);
        PresentationSceneIdentity scene;
        ObjectMatrixEntry tracer;
        tracer.zero = owner;
        tracer.selector = 1;
        tracer.object = object;
        tracer.control = 0x8011'0000;
        tracer.position = 0x20'0000;
        tracer.matrix = matrix;
        tracer.identity = identity16();
        // The other diagonal entries are 1 and the rest 0, so this single entry is the whole
        // determinant.
        tracer.identity[0] = scale;  // determinant = scale
        scene.tracers.push_back(tracer);
        SlotBinding slot;
        slot.matrix_address = matrix;
        slot.matrix = Kiln::identityMatrix();
        const VertexSources sources = find_vertex_sources(scene, slot, 0x20'000A, 1, true, false);
        // The lookup finds the tracer for all three scales; the determinant is judged only when
        // the record is built, where a rejected one leaves the tag and keyed byte at zero.
        ASSERT_NE(sources.tracer, nullptr);
        const VertexRecordFrame frame{&scene, false, true};
        const VertexInterpolationRecord r = build_vertex_records(frame, slot, 0x20'000A, {2, 0, 0}, sources, {}, nullptr);
        EXPECT_EQ(r.header.tag, keyed ? vertex_tag::tracer : 0u);
        EXPECT_EQ(r.header.keyed, keyed ? 1 : 0);
        if (keyed) {
            // The load starts 10 bytes past the tracer's position, which is its second vertex.
            EXPECT_EQ(r.header.sixth, 1u);
        }
    }
}

TEST(VertexIdentity, AReflectionBoundSlotGivesIdentitiesWithTheTopBitSet) {
    PresentationSceneIdentity scene;
    IdentityPart palette = part_at(0x30'0000, 4, 0x8013'0000);
    palette.palette0 = matrix;
    palette.bone_count = 1;
    scene.parts.push_back(palette);
    TransformEntry reflection;
    reflection.object = object;
    reflection.zero0 = 9;
    scene.reflections.push_back(reflection);
    const std::vector<VertexAssociation> entries = associate_vertex_parts(scene, matrix, 0x30'0000, 1);
    ASSERT_EQ(entries.size(), 1u);
    // Model and camera are identities, so the position comes out as it went in, whether or not a
    // matrix is applied to it.
    SlotBinding slot;
    slot.object_key = viewport;
    slot.model = Kiln::identityMatrix();
    slot.camera = Kiln::identityMatrix();
    slot.finite = true;
    const VertexRecordFrame frame{&scene, false, true};
    VertexInterpolationRecord r = build_vertex_records(frame, slot, 0x30'0000, {1, 2, 3}, {}, entries[0], nullptr);
    EXPECT_EQ(r.header.identity, owner) << "no reflection: the palette's owner";
    EXPECT_EQ(r.header.keyed, 1);
    EXPECT_EQ(r.header.position, (std::array<float, 3>{1, 2, 3}));
    slot.reflection = &scene.reflections[0];
    r = build_vertex_records(frame, slot, 0x30'0000, {1, 2, 3}, {}, entries[0], nullptr);
    // The reflection's own number, 9, takes the place of the owner, and bit 63 keeps it apart from
    // an unreflected identity of the same value. The object key still comes from the slot.
    EXPECT_EQ(r.header.identity, (std::uint64_t{1} << 63) | 9);
    EXPECT_EQ(r.header.object_key, viewport);
}

TEST(VertexIdentity, RigidPartKeysNameTheOnePartHoldingTheLoad) {
    PresentationSceneIdentity scene;
    scene.model_captures.push_back(capture_of());
    scene.parts.push_back(part_at(0x30'0000, 8, 0x8013'0000));
    // Byte 20 is vertex 2, so four vertices end at 5, inside the part's eight. From byte 50 they
    // would be 5 to 8, one past the last.
    const RigidPartKey key = find_rigid_part_key(scene, matrix, 0x30'0000 + 20, 4);
    EXPECT_EQ(key[0], owner);
    EXPECT_EQ(key[1], std::uint64_t{object} << 32 | 0x8013'0000);
    EXPECT_EQ(key[3], viewport);
    EXPECT_EQ(find_rigid_part_key(scene, matrix, 0x30'0000 + 50, 4), RigidPartKey{}) << "runs past the part";
    scene.model_captures.push_back(capture_of());
    // A single vertex at the start fits the part, so only the second capture can make this lookup
    // fail.
    EXPECT_EQ(find_rigid_part_key(scene, matrix, 0x30'0000, 1), RigidPartKey{}) << "two captures of one matrix";
}

/// A scene with one flat shadow's receiver of three vertex records at 0x30'0000 and the tracked
/// camera it is drawn under.
struct ReceiverScene {
    static constexpr std::uint32_t start = 0x30'0000, light = 0x8040'0000, control = 0x5000;
    static constexpr std::uint64_t sequence = 9, camera_key = std::uint64_t{2} << 32 | 0x40;
    PresentationSceneIdentity scene;
    SlotBinding slot;
    ReceiverScene() {
        ShadowReceiverEntry e;
        // The two reserved words carry what becomes the record's identity and second attribute.
        e.receiver.reserved0 = owner;
        e.receiver.reserved1 = sequence;
        e.receiver.owner = object;
        e.receiver.light = light;
        e.receiver.control = control;
        e.receiver.vertex_start = start;
        // A known pose puts the receiver in use even with enhanced shadows off; the cases below
        // clear it to test the other branch.
        e.receiver.position_valid = 1;
        e.receiver.codes = {1, 1, 1};
        // The first two points truncate to (-2, 0, -10) and (18, 0, -10), the stored vertices the
        // tests pass. The third has y 3 and is tested against a stored y of 2, so it must not
        // match.
        e.receiver.points = {{-2.0f, 0.5f, -10.0f}, {18.25f, 0.5f, -10.0f}, {8.0f, 3.0f, 10.0f}};
        scene.shadow_receivers.push_back(e);
        TrackedDrawGroup camera;
        camera.key = matrix;
        camera.key_word = camera_key;
        camera.block_a = capture_of().matrices;
        camera.flag_a = 1;
        scene.tracked_groups.push_back(camera);
        // The same product as the camera's block gives, which is what ties the slot to that
        // camera.
        slot.matrix = product_of(capture_of());
    }
    // On success the record points into this object's scene, so the ReceiverScene has to outlive
    // it.
    bool record(std::uint32_t vertex, const std::array<float, 3>& position, VertexInterpolationRecord& r,
                bool enhanced = false) const {
        return shadow_receiver_record({&scene, false, true, enhanced}, slot, vertex, position, r);
    }
};

TEST(VertexIdentity, ABlobShadowVertexIsKeyedToItsReceiverAndCamera) {
    const ReceiverScene f;
    VertexInterpolationRecord r;
    ASSERT_TRUE(f.record(ReceiverScene::start + 10, {18.0f, 0.0f, -10.0f}, r));
    EXPECT_EQ(r.header.identity, owner);
    EXPECT_EQ(r.header.attribute, std::uint64_t{object} << 32 | ReceiverScene::control);
    EXPECT_EQ(r.header.second_attribute, ReceiverScene::sequence);
    EXPECT_EQ(r.header.object_key, ReceiverScene::camera_key);
    EXPECT_EQ(r.header.tag, vertex_tag::shadow);
    EXPECT_EQ(r.header.sixth, 1u);
    EXPECT_EQ(r.header.keyed, 1);
    EXPECT_EQ(r.header.position, (std::array<float, 3>{18.25f, 0.5f, -10.0f})) << "the receiver's own point";
    EXPECT_EQ(r.camera, &f.scene.tracked_groups[0].block_a);

    // A point that does not truncate to the stored vertex leaves the vertex's position.
    VertexInterpolationRecord third;
    // Only y differs, 3 against 2, and one coordinate is enough to reject the point; the vertex is
    // still keyed.
    ASSERT_TRUE(f.record(ReceiverScene::start + 20, {8.0f, 2.0f, 10.0f}, third));
    EXPECT_EQ(third.header.position, (std::array<float, 3>{8.0f, 2.0f, 10.0f}));

    // Through the whole record: a vertex with no palette takes the receiver's key.
    const VertexRecordFrame frame{&f.scene, false, true, false};
    const VertexInterpolationRecord built =
        build_vertex_records(frame, f.slot, ReceiverScene::start, {-2.0f, 0.0f, -10.0f}, {}, {}, nullptr);
    EXPECT_EQ(built.header.tag, vertex_tag::shadow);
    EXPECT_EQ(built.header.sixth, 0u);
}

TEST(VertexIdentity, ABlobShadowVertexNeedsItsReceiverInUseAndOneCamera) {
    struct Case {
        const char* name;
        void (*change)(ReceiverScene&);
        std::uint32_t vertex;
        bool enhanced;
        bool keyed;
    };
    // Every row starts from a working scene and changes one thing. Two cameras sharing a key word
    // still name one key, while two key words leave the choice open and the vertex unkeyed.
    const Case cases[] = {
        {"between two records", [](ReceiverScene&) {}, ReceiverScene::start + 5, false, false},
        {"past the receiver's records", [](ReceiverScene&) {}, ReceiverScene::start + 30, false, false},
        {"a receiver without a pose, enhanced shadows off",
         [](ReceiverScene& f) { f.scene.shadow_receivers[0].receiver.position_valid = 0; }, ReceiverScene::start,
         false, false},
        {"a receiver without a pose, enhanced shadows on",
         [](ReceiverScene& f) { f.scene.shadow_receivers[0].receiver.position_valid = 0; }, ReceiverScene::start, true,
         true},
        {"a camera whose product is another matrix", [](ReceiverScene& f) { f.slot.matrix[3][0] = 5.0f; },
         ReceiverScene::start, false, false},
        {"a camera without its block", [](ReceiverScene& f) { f.scene.tracked_groups[0].flag_a = 0; },
         ReceiverScene::start, false, false},
        {"two matching cameras of one key", [](ReceiverScene& f) { f.scene.tracked_groups.push_back(f.scene.tracked_groups[0]); },
         ReceiverScene::start, false, true},
        {"two matching cameras of two keys",
         [](ReceiverScene& f) {
             f.scene.tracked_groups.push_back(f.scene.tracked_groups[0]);
             f.scene.tracked_groups[1].key_word += 1;
         },
         ReceiverScene::start, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one row's change cannot leak into the next.
        ReceiverScene f;
        c.change(f);
        VertexInterpolationRecord r;
        EXPECT_EQ(f.record(c.vertex, {-2.0f, 0.0f, -10.0f}, r, c.enhanced), c.keyed);
        // On failure the record keeps its defaults, so the tag stays 0.
        EXPECT_EQ(r.header.tag, c.keyed ? vertex_tag::shadow : 0u);
    }
}

TEST(VertexIdentity, ALoadTouchesAReceiverWhenAnyOfItsRecordsIsLoaded) {
    ReceiverScene f;
    EXPECT_TRUE(load_overlaps_shadow_receiver(f.scene, ReceiverScene::start, 3, false));
    // The first vertex lies just before the receiver and the second is its first record, so one
    // shared vertex is enough; with a count of 1 the load ends where the receiver starts.
    EXPECT_TRUE(load_overlaps_shadow_receiver(f.scene, ReceiverScene::start - 10, 2, false));
    // The address's top bit is ignored, and a load may run past the receiver as long as it begins
    // on its last record.
    EXPECT_TRUE(load_overlaps_shadow_receiver(f.scene, 0x8000'0000 | (ReceiverScene::start + 20), 4, false));
    EXPECT_FALSE(load_overlaps_shadow_receiver(f.scene, ReceiverScene::start - 10, 1, false));
    EXPECT_FALSE(load_overlaps_shadow_receiver(f.scene, ReceiverScene::start + 30, 1, false));
    f.scene.shadow_receivers[0].receiver.position_valid = 0;
    EXPECT_FALSE(load_overlaps_shadow_receiver(f.scene, ReceiverScene::start, 3, false));
    EXPECT_TRUE(load_overlaps_shadow_receiver(f.scene, ReceiverScene::start, 3, true));
}

TEST(VertexIdentity, TheBridgeSwitchIsOnUnlessSetToAnythingButOne) {
    EXPECT_TRUE(bridge_vertices_value(nullptr));
    EXPECT_TRUE(bridge_vertices_value("1"));
    EXPECT_FALSE(bridge_vertices_value("0"));
    EXPECT_FALSE(bridge_vertices_value(""));
    // The whole value is compared, not just its first character.
    EXPECT_FALSE(bridge_vertices_value("11"));
}

}  // namespace
}  // namespace zvk::graphics
