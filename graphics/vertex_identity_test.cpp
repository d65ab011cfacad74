#include "graphics/vertex_identity.h"

#include <gtest/gtest.h>

namespace zvk::graphics {
namespace {

constexpr std::uint32_t object = 0x8010'0000;
constexpr std::uint64_t owner = 7;
constexpr std::uint32_t matrix = 0x12'0000;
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

Kiln::Matrix product_of(const ModelMatrixCapture& c) {
    return Kiln::multiplyMatrix(to_matrix(c.matrices[0]),
                                Kiln::multiplyMatrix(to_matrix(c.matrices[1]), to_matrix(c.matrices[2])));
}

IdentityPart part_at(std::uint32_t vertices, std::uint32_t count, std::uint32_t instance) {
    IdentityPart p;
    p.identity = owner;
    p.object = object;
    p.instance = instance;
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
    for (const Case c : {Case{0, 8, true}, Case{70, 1, true}, Case{80, 1, false}, Case{70, 2, false}, Case{5, 1, false}}) {
        SCOPED_TRACE(c.past);
        const VertexSources sources = find_vertex_sources(scene, slot, 0x20'0000 + c.past, c.count, true, false);
        EXPECT_EQ(sources.beam != nullptr, c.inside);
        if (!c.inside) continue;
        const VertexRecordFrame frame{&scene, false, true};
        const VertexInterpolationRecord r =
            build_vertex_records(frame, slot, 0x20'0000 + c.past, {1, 2, 3}, sources, {}, nullptr);
        EXPECT_EQ(r.header.tag, vertex_tag::beam);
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
    scene.parts.push_back(part_at(0x30'0000 + 30, 4, 0x8014'0000));  // shares vertex 3 with the first
    const std::vector<VertexAssociation> entries = associate_vertex_parts(scene, matrix + 64, 0x30'0000, 6);
    ASSERT_EQ(entries.size(), 6u);
    for (const VertexAssociation& e : entries) {
        EXPECT_EQ(e.palette, &scene.parts[0]);
        EXPECT_EQ(e.bone, 1u);
    }
    EXPECT_EQ(entries[0].part, &scene.parts[0]);
    EXPECT_EQ(entries[2].part, &scene.parts[0]);
    EXPECT_EQ(entries[3].part, nullptr) << "claimed by both";
    EXPECT_EQ(entries[4].part, &scene.parts[1]);
    EXPECT_EQ(entries[4].index, 1u);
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
        tracer.identity[0] = scale;  // determinant = scale
        scene.tracers.push_back(tracer);
        SlotBinding slot;
        slot.matrix_address = matrix;
        slot.matrix = Kiln::identityMatrix();
        const VertexSources sources = find_vertex_sources(scene, slot, 0x20'000A, 1, true, false);
        ASSERT_NE(sources.tracer, nullptr);
        const VertexRecordFrame frame{&scene, false, true};
        const VertexInterpolationRecord r = build_vertex_records(frame, slot, 0x20'000A, {2, 0, 0}, sources, {}, nullptr);
        EXPECT_EQ(r.header.tag, keyed ? vertex_tag::tracer : 0u);
        EXPECT_EQ(r.header.keyed, keyed ? 1 : 0);
        if (keyed) {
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
    EXPECT_EQ(r.header.identity, (std::uint64_t{1} << 63) | 9);
    EXPECT_EQ(r.header.object_key, viewport);
}

TEST(VertexIdentity, RigidPartKeysNameTheOnePartHoldingTheLoad) {
    PresentationSceneIdentity scene;
    scene.model_captures.push_back(capture_of());
    scene.parts.push_back(part_at(0x30'0000, 8, 0x8013'0000));
    const RigidPartKey key = find_rigid_part_key(scene, matrix, 0x30'0000 + 20, 4);
    EXPECT_EQ(key[0], owner);
    EXPECT_EQ(key[1], std::uint64_t{object} << 32 | 0x8013'0000);
    EXPECT_EQ(key[3], viewport);
    EXPECT_EQ(find_rigid_part_key(scene, matrix, 0x30'0000 + 50, 4), RigidPartKey{}) << "runs past the part";
    scene.model_captures.push_back(capture_of());
    EXPECT_EQ(find_rigid_part_key(scene, matrix, 0x30'0000, 1), RigidPartKey{}) << "two captures of one matrix";
}

TEST(VertexIdentity, TheBridgeSwitchIsOnUnlessSetToAnythingButOne) {
    EXPECT_TRUE(bridge_vertices_value(nullptr));
    EXPECT_TRUE(bridge_vertices_value("1"));
    EXPECT_FALSE(bridge_vertices_value("0"));
    EXPECT_FALSE(bridge_vertices_value(""));
    EXPECT_FALSE(bridge_vertices_value("11"));
}

}  // namespace
}  // namespace zvk::graphics
