// The transform matching over synthetic workloads: the projection groups of a frame state, which
// camera, world matrix, tile and look-at record of the workload before each one continues, and the
// deltas and histories the interpolated display frames are drawn with.

#include "render/core/transform_matching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "render/core/buffer_uploader.h"
#include "render/core/host_device_fixture.h"
#include "render/core/matrix_fixture.h"
#include "render/core/render_worker.h"

namespace Kiln {
namespace {

using test::at;
using test::perspective;

/// Fills one Workload of the queue the way the interpreter records one: pairs, cameras,
/// projections, world matrices with their vertices, draws.
struct Recorder {
    // Borrowed, not owned: the workload must outlive the recorder, and recording through it
    // changes the queue's own entry.
    Workload& w;

    explicit Recorder(Workload& workload) : w(workload) {
        w.reset(1);
        // The first two values are the wrap sizes of s and t, so the texture-coordinate tests
        // count with periods of 64 in s and 32 in t.
        w.extendedPair = {64.0f, 32.0f, 0.0f, 0.0f};
    }
    DrawData& d() { return w.drawData; }

    // Returns the record's index, which cameras and world matrices store, and not the id. An id of
    // -1 becomes the largest unsigned value, the bit pattern of anyTransformGroup. Translation and
    // rotation are on and kind 1 matches through draws; a test switches on whatever else it needs
    // through groupRecord.
    std::uint32_t group(std::int32_t id, std::uint8_t kind = 1) {
        TransformGroup g;
        g.identifier = static_cast<std::uint32_t>(id);
        g.settings[TransformGroupSetting::translation] = 1;
        g.settings[TransformGroupSetting::rotation] = 1;
        g.settings[TransformGroupSetting::kind] = kind;
        d().transformGroups.push_back(g);
        return static_cast<std::uint32_t>(d().transformGroups.size() - 1);
    }
    // The reference lasts until the next group() call, since appending a record may move the
    // others.
    TransformGroup& groupRecord(std::uint32_t index) { return d().transformGroups[index]; }

    std::uint32_t pair(std::uint32_t color = 0x100000, std::uint32_t depth = 0x200000, bool usesDepth = true) {
        const std::uint32_t p = w.framebufferPairCount++;
        FramebufferPairList::resize(w.framebufferPairs, w.framebufferPairCount);
        FramebufferPair& pair = w.framebufferPairs[p];
        pair.reset();
        pair.colorAddress = color;
        pair.colorSize = 2;
        pair.colorWidth = 320;
        pair.depthAddress = depth;
        // Only this flag tells whether the pair uses depth. The address is stored in either case,
        // so a test can give a pair a different depth address that must not count.
        pair.depthRead = usesDepth ? 1 : 0;
        return p;
    }
    // The four arrays grow in step, so the one returned index finds the view, the projection,
    // their product and the group. The product is view times projection, the order for row
    // vectors, whose translation lies in row 3.
    std::uint32_t camera(const Matrix& view, std::uint32_t group, const Matrix& projection = perspective()) {
        d().viewMatrices.push_back(view);
        d().projectionMatrices.push_back(projection);
        d().viewProjectionMatrices.push_back(multiplyMatrix(view, projection));
        d().projectionGroupIndices.push_back(group);
        return static_cast<std::uint32_t>(d().viewMatrices.size() - 1);
    }
    // The index returned counts within this pair, across projections of every kind. Kinds 1 and 2
    // are grouped for matching, while kind 3 is left out.
    std::uint32_t projection(std::uint32_t pair, std::uint32_t kind, std::uint32_t camera) {
        return w.framebufferPairs[pair].addProjection(camera, kind);
    }
    /// One group of `id`, one pair and one kind-1 projection through an identity camera of it.
    struct Scene {
        std::uint32_t group;
        std::uint32_t pair;
        std::uint32_t projection;
    };
    // The default id of -1 matches any counterpart, so in tests that use it the group ids never
    // decide a match.
    Scene scene(std::int32_t id = -1) {
        const std::uint32_t g = group(id);
        const std::uint32_t p = pair();
        return {g, p, projection(p, 1, camera(identityMatrix(), g))};
    }
    /// A world matrix with `vertices` vertices of its own.
    std::uint32_t world(const Matrix& m, std::uint32_t group, std::size_t vertices = 0) {
        // Taken before the append, so it is the new matrix's own index, and each vertex added
        // below names it in worldIndices.
        const auto index = static_cast<std::uint32_t>(d().worldMatrices.size());
        d().worldMatrices.push_back(m);
        d().worldGroupIndices.push_back(group);
        // Read before the vertices are added, so it is the first of them. A matrix without
        // vertices gets the same number as the matrix after it.
        d().worldFirstVertices.push_back(static_cast<std::uint32_t>(d().positions.size()));
        for (std::size_t v = 0; v < vertices; ++v) {
            // Vertex v starts at (v, 1, 2) with texture coordinate (v, 0). The expected deltas
            // further down are differences from these values.
            d().positions.push_back({static_cast<float>(v), 1.0f, 2.0f});
            d().texcoords.push_back({static_cast<float>(v), 0.0f});
            d().velocities.push_back({});
            d().extraPerVertex.push_back({});
            d().worldIndices.push_back(static_cast<std::uint16_t>(index));
            // Zero means no look-at record. lookAt() overwrites it with a value whose lowest bit
            // is set.
            d().lookAtIndices.push_back(0);
        }
        return index;
    }
    // The world indices are the lowest and highest matrix the draw uses; passing the same index
    // twice ties the draw to one matrix. Draws that keep the default combiner have equal render
    // state, so the transforms must decide between them. The returned reference holds until the
    // next draw is added to the same projection.
    DrawCallRecord& draw(std::uint32_t pair, std::uint32_t projection, std::uint32_t minWorld, std::uint32_t maxWorld,
                         std::uint64_t combine = 1) {
        DrawCall call;
        call.initialize();
        call.combine = combine;
        call.minWorldIndex = static_cast<std::uint16_t>(minWorld);
        call.maxWorldIndex = static_cast<std::uint16_t>(maxWorld);
        call.triangleCount = 1;
        Projection& p = w.framebufferPairs[pair].projections[projection];
        p.addDrawCall(call);
        return p.drawCalls[p.drawCallCount - 1];
    }
    /// A tile (and its texture record) of 16 x 8 texels at the given coordinates, for `draw`.
    void tile(DrawCallRecord& draw, float uls, float ult, std::uint64_t texture = 0x77) {
        // A draw stores only its first tile and a count, so all its tiles must be added before any
        // other draw gets one. Otherwise its range would cover foreign records.
        if (draw.tileCount == 0) draw.firstTile = static_cast<std::uint32_t>(d().tileRecords.size());
        draw.tileCount++;
        TileRecord t{};
        t.format = 2;
        t.size = 2;
        t.stride = 32;
        t.uls = uls;
        t.ult = ult;
        // Corners are in quarter texels and inclusive: 60 / 4 = 15 gives 16 texels across, and 28
        // / 4 = 7 gives 8 texels down.
        t.lrs = uls + 60;
        t.lrt = ult + 28;
        d().tileRecords.push_back(t);
        TextureRecord r{};
        r.hash = texture;
        r.width = 16;
        r.height = 8;
        // Pushed together with the tile record, so both lists share one index.
        d().textureRecords.push_back(r);
    }
    /// Texture generation for the draw's first vertex (the first vertex of world matrix `world`)
    /// from a new look-at record.
    void lookAt(DrawCallRecord& draw, std::uint32_t world, const LookAtRecord& record) {
        draw.geometryMode |= 0x60000;
        // Read before the append, so the draw's single triangle is the one added below. All three
        // of its corners are the same vertex, which therefore has to exist: the matrix must have
        // been recorded with at least one.
        draw.triangleIndexStart = static_cast<std::uint32_t>(d().faceIndices.size());
        const std::uint32_t vertex = d().worldFirstVertices[world];
        d().faceIndices.insert(d().faceIndices.end(), {vertex, vertex, vertex});
        // Bit 0 marks the entry as used and the record number starts at bit 2. Record 0 gives 1
        // and record 1 gives 5. The number is the list's size before the append, so the push must
        // come after this line.
        d().lookAtIndices[vertex] = static_cast<std::uint16_t>(1 | (d().lookAtRecords.size() << 2));
        d().lookAtRecords.push_back(record);
    }
};

/// The previous index each of the matches was matched to, -1 for none.
std::vector<int> previousIndices(const std::vector<TransformMatch>& matches) {
    std::vector<int> out;
    // An unmatched entry also holds previousIndex 0, so the index alone can't be told from a match
    // to entry 0. The -1 makes the difference visible.
    for (const TransformMatch& m : matches) out.push_back(m.matched != 0 ? static_cast<int>(m.previousIndex) : -1);
    return out;
}

/// A queue whose workloads are shown one after another through two frame states, as the render
/// thread flips them.
class TransformMatchingTest : public ::testing::Test {
protected:
    Workload& workload(std::size_t i) { return queue->workloads[i]; }
    /// Prepares the next frame state from workload `index` and matches it to the one before.
    TransformMatchFlags show(std::uint32_t index, BufferUploader* uploader = nullptr) {
        // The state shown last becomes the previous one, and the older state is reused for the new
        // frame. With the starting values 1 and 0, the first call fills state 1 and compares it
        // with the still empty state 0.
        std::swap(previous, current);
        const std::uint32_t list[] = {index};
        // Must run before the matching: it builds the projection groups the matching compares and
        // empties the interpolation records the matching fills.
        prepareFrameState(state(current), *queue, list);
        return matchWorkloadTransforms(state(current), uploader != nullptr ? &worker : nullptr, *queue,
                                       state(previous), uploader);
    }
    FrameState& state(std::size_t i) { return states[i]; }
    /// A new queue and frame states, as for a new renderer.
    void restart() {
        // Recorders and references taken from the old queue dangle after this, so each case makes
        // new ones.
        queue = std::make_unique<WorkloadQueue>();
        states = {};
        previous = 1;
        current = 0;
    }
    // Indexed by the workload's place in the queue, not by its place in the shown list. It reads
    // the current state, so a reference must be fetched again after each show().
    WorkloadInterpolation& record(std::uint32_t workloadIndex) {
        return state(current).interpolationRecords[workloadIndex];
    }

    test::HostDevice device;
    // Declared after the device because its initialiser takes the device's address; members are
    // built in order of declaration and destroyed in reverse.
    RenderWorker worker{&device, "Workload Graphics", rhi::RenderCommandListType::DIRECT};
    std::unique_ptr<WorkloadQueue> queue = std::make_unique<WorkloadQueue>();
    std::array<FrameState, 2> states;
    std::size_t previous = 1;
    std::size_t current = 0;
};

/// One kind-1 projection of camera `view` over `worlds`, each with one draw of its own.
void recordScene(Recorder& r, const Matrix& view, const std::vector<Matrix>& worlds, std::int32_t groupId = -1) {
    // On a freshly reset workload this is group 0, which is how the tests reach it through
    // groupRecord(0) afterwards.
    const std::uint32_t g = r.group(groupId);
    const std::uint32_t p = r.pair();
    const std::uint32_t k = r.projection(p, 1, r.camera(view, g));
    for (const Matrix& m : worlds) {
        // Three vertices for each matrix, so matrix n owns vertices 3n to 3n + 2.
        const std::uint32_t i = r.world(m, g, 3);
        r.draw(p, k, i, i);
    }
}

TEST_F(TransformMatchingTest, EveryTransformOfTheWorkloadBeforeIsFoundAndHistoriesCarryOn) {
    // The matrices lie 10 apart but move only one unit a frame, so the nearest candidate is always
    // the matrix's own predecessor.
    const std::vector<Matrix> worlds = {at(0, 0, 0), at(10, 0, 0), at(0, 10, 0)};
    for (const std::uint32_t w : {0u, 1u, 2u}) {
        Recorder r(workload(w));
        std::vector<Matrix> moved = worlds;
        for (Matrix& m : moved) m[3][2] = static_cast<float>(w);  // one unit a frame along z
        // The camera moves as well, from -20 to -21 to -22, so the projection match has to bridge
        // a step too.
        recordScene(r, at(0, 0, -20.0f - static_cast<float>(w)), moved);
        r.groupRecord(0).settings[TransformGroupSetting::decompose] = 1;
        // Mode 2 is automatic: whether translation is blended depends on how well the last step
        // predicted the move.
        r.groupRecord(0).settings[TransformGroupSetting::translation] = 2;
    }
    show(0);
    EXPECT_EQ(record(0).enabled, 0) << "the first frame has nothing before it";
    show(1);
    ASSERT_EQ(record(1).enabled, 1);
    EXPECT_EQ(record(1).previousWorkload, 0u);
    ASSERT_EQ(record(1).projectionMatches.size(), 1u);
    EXPECT_EQ(record(1).projectionMatches[0].matched, 1);
    ASSERT_EQ(record(1).worldMatches.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(record(1).worldMatches[i].matched, 1) << i;
        EXPECT_EQ(record(1).worldMatches[i].previousIndex, i);
        // Automatic translation: the first move after none counts as a jump.
        EXPECT_FALSE(record(1).worldMatches[i].history.translation);
        // The step is learnt even though translation isn't blended: z goes from 0 to 1 while the
        // other parts stay. The next frame's prediction starts from it.
        EXPECT_EQ(record(1).worldMatches[i].history.previousStep, (Vector4{0, 0, 1, 0}));
    }
    // The next frame takes the histories on: a steady step is smooth, and the two decomposed
    // matrices blend halfway.
    show(2);
    for (std::uint32_t i = 0; i < 3; ++i) {
        // The learnt step of 1 takes z from 1 to the predicted 2, exactly where the matrix now is,
        // so automatic translation turns on.
        const TransformMatch& m = record(2).worldMatches[i];
        ASSERT_EQ(m.matched, 1) << i;
        EXPECT_TRUE(m.history.translation);
        // One slot holds the previous frame's decomposition and the other the current one's.
        // Blending two decomposed matrices needs both.
        EXPECT_TRUE(m.history.slots[0].valid && m.history.slots[1].valid);
        const Matrix halfway = m.history.interpolate(0.5f, workload(1).drawData.worldMatrices[i],
                                                     workload(2).drawData.worldMatrices[i], true);
        // Between z = 1 in workload 1 and z = 2 in workload 2, a weight of 0.5 gives 1.5.
        EXPECT_NEAR(halfway[3][2], 1.5f, 1e-5f);
    }
    EXPECT_EQ(state(current).matched, 1u);
}

TEST_F(TransformMatchingTest, TheNearestCandidateWinsAndAMirroredOneNeverMatches) {
    // Only 0.1 from the previous matrix at the origin, nearer than the 0.5 of the true
    // continuation. By distance alone this one would take that candidate.
    Matrix mirrored = at(0.1f, 0, 0);
    // Negating one axis flips the sign of the determinant, which is what marks the matrix as a
    // mirror.
    mirrored[0][0] = -1.0f;
    {
        Recorder r(workload(0));
        recordScene(r, identityMatrix(), {at(0, 0, 0), at(10, 0, 0), at(30, 0, 0)});
    }
    {
        // The same draws in another order, each slightly moved; the last one mirrored.
        Recorder r(workload(1));
        recordScene(r, identityMatrix(), {at(10.5f, 0, 0), at(0.5f, 0, 0), mirrored});
    }
    show(0);
    show(1);
    // at(30) is still free, but a mirror of it is no continuation.
    EXPECT_EQ(previousIndices(record(1).worldMatches), (std::vector<int>{1, 0, -1}));
    // Indexed by the previous workload's matrices: the one at 30 was claimed by nobody.
    EXPECT_FALSE(record(1).usedWorlds[2]);

    const TransformScore score =
        transformMatchScore(mirrored, identityMatrix(), at(0, 0, 0), identityMatrix(), nullptr);
    EXPECT_FALSE(score.valid);
    // A perfect match also totals 0, so valid has to be read before totals are compared.
    EXPECT_EQ(score.total(), 0.0f) << "every part is left out";
}

TEST(TransformMatchScore, PartsOfTheScore) {
    Matrix turned = at(3, 4, 0);
    // The old x axis (1, 0, 0) and the new (0, 2, 0) are at right angles, so 1 - cos is 1; the
    // length doesn't count. The y axis adds another 1 and the z axis 0, giving 2. The determinant
    // is 2, still positive, so this is no mirror.
    turned[0] = {0, 2, 0, 0};  // the x axis turned a quarter, and longer
    turned[1] = {-1, 0, 0, 0};
    const Matrix view = perspective();
    const TransformScore plain = transformMatchScore(turned, view, at(0, 0, 0), view, nullptr);
    ASSERT_TRUE(plain.valid);
    EXPECT_FLOAT_EQ(plain.translationDistance, 5.0f);
    EXPECT_FLOAT_EQ(plain.orientation, 2.0f);  // two axes at right angles, one unchanged
    TransformHistory history;
    // The previous origin plus this step lands on (3, 4, 0), the current position, so the distance
    // falls from 5 to 0.
    history.previousStep = {3, 4, 0, 0};
    const TransformScore predicted = transformMatchScore(turned, view, at(0, 0, 0), view, &history);
    EXPECT_FLOAT_EQ(predicted.translationDistance, 0.0f) << "the last step predicts the move";
    // On screen: both points through the projection and divided by w.
    const TransformScore screen = transformMatchScore(at(0, 0, -10), view, at(1, 0, -10), view, nullptr);
    EXPECT_FLOAT_EQ(screen.screenDistance, 0.15f);
    EXPECT_FLOAT_EQ(screen.total(), screen.translationDistance + screen.orientation + screen.screenDistance);
    // A zero-length axis gives no orientation part; the others still count.
    Matrix flat = at(2, 0, 0);
    // The determinant is now 0, which has no sign opposite to the other's, so the score stays
    // valid. Normalising the empty axis gives NaN, and total() drops that part.
    flat[0] = {0, 0, 0, 0};
    const TransformScore degenerate = transformMatchScore(flat, view, at(0, 0, 0), view, nullptr);
    EXPECT_TRUE(degenerate.valid);
    EXPECT_TRUE(std::isnan(degenerate.orientation));
    EXPECT_FLOAT_EQ(degenerate.total(), 2.0f + degenerate.screenDistance);
}

TEST_F(TransformMatchingTest, AProjectionGroupWithoutCounterpartKeepsDefaultHistories) {
    {
        Recorder r(workload(0));
        recordScene(r, at(0, 0, -20), {at(0, 0, 0)});
    }
    {
        // Two cameras: the first matches the group before, the second has nothing to match.
        Recorder r(workload(1));
        const std::uint32_t g = r.group(-1);
        const std::uint32_t p = r.pair();
        // Half a unit from the previous camera, against 500 for the other one.
        const std::uint32_t near = r.projection(p, 1, r.camera(at(0, 0, -20.5f), g));
        const std::uint32_t far = r.projection(p, 1, r.camera(at(500, 0, -20), g));
        r.draw(p, near, r.world(at(0, 0, 0), g, 3), 0);
        // The second matrix equals the previous workload's only matrix in place and render state.
        // It must still stay unmatched, because its camera's group has no counterpart.
        r.draw(p, far, r.world(at(0, 0, 0), g, 3), 1);
    }
    show(0);
    show(1);
    // Two cameras in one framebuffer pair form two groups, as their view matrices differ.
    ASSERT_EQ(state(current).firstProjectionGroups.size(), 2u);
    const WorkloadInterpolation& r = record(1);
    EXPECT_EQ(previousIndices(r.projectionMatches), (std::vector<int>{0, -1}));
    EXPECT_EQ(previousIndices(r.worldMatches), (std::vector<int>{0, -1}));
    for (const TransformMatch& m : {r.projectionMatches[1], r.worldMatches[1]}) {
        EXPECT_EQ(m.matched, 0);
        // Zero is the untouched default here and not a match to entry 0; matched has to be read
        // first.
        EXPECT_EQ(m.previousIndex, 0u);
        EXPECT_FALSE(m.history.translation || m.history.rotation);
        EXPECT_FALSE(m.history.slots[0].valid || m.history.slots[1].valid);
    }
}

TEST_F(TransformMatchingTest, EqualGroupIdsPairInOrderOfAppearance) {
    // Groups of kind 0 are matched by id alone, whatever their draws: the n-th matrix of an id
    // continues the n-th of that id before.
    for (const std::uint32_t w : {0u, 1u}) {
        // No pair, camera or draw is recorded, so a match can only come from the ids.
        Recorder r(workload(w));
        const std::uint32_t seven = r.group(7, 0);
        const std::uint32_t nine = r.group(9, 0);
        const std::uint32_t none = r.group(0, 0);
        // Everything moves 100 units between the frames, to show that distance has no say in
        // matching by id.
        const float shift = static_cast<float>(w) * 100;
        r.world(at(1 + shift, 0, 0), seven);
        r.world(at(2 + shift, 0, 0), nine);
        r.world(at(3 + shift, 0, 0), seven);
        r.world(at(4 + shift, 0, 0), none);
        if (w == 1) {
            // Id 7 now has matrices 0, 2 and 4 but had only 0 and 2 before. The first two pair up
            // in order and matrix 4 is left over.
            r.world(at(5, 0, 0), seven);  // a third of id 7, one more than before
        } else {
            r.world(at(5, 0, 0), r.group(8, 0));
        }
    }
    show(0);
    show(1);
    // Matrix 3 has group id 0, no group; the third of id 7 has no counterpart.
    EXPECT_EQ(previousIndices(record(1).worldMatches), (std::vector<int>{0, 1, 2, -1, -1}));
    // The list names the matrix of group id 0. Matrix 4 also has no counterpart, but its group has
    // an id, so it isn't listed.
    EXPECT_EQ(workload(1).transformResetList, (std::vector<std::uint32_t>{3}));
}

TEST_F(TransformMatchingTest, CamerasMatchByTheirGroupIds) {
    struct Case {
        const char* name;
        std::int32_t before;
        std::int32_t now;
        bool matched;
        bool decomposed;  // the group's own settings are used
    };
    const Case cases[] = {
        {"any id, on without decomposing", 5, -1, true, false},
        {"no group", 0, 0, false, false},
        {"equal ids, the group's settings", 5, 5, true, true},
        {"other ids", 5, 6, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        for (const std::uint32_t w : {0u, 1u}) {
            Recorder r(workload(w));
            const std::uint32_t g = r.group(w == 0 ? c.before : c.now);
            // Set in every case, so a difference in the decomposed result comes from the ids. With
            // -1 the match goes ahead, but this setting is not used.
            r.groupRecord(g).settings[TransformGroupSetting::decompose] = 1;
            const std::uint32_t p = r.pair();
            r.projection(p, 1, r.camera(at(0, 0, -20.0f - static_cast<float>(w)), g));
        }
        show(0);
        show(1);
        const TransformMatch& m = record(1).projectionMatches[0];
        EXPECT_EQ(m.matched != 0, c.matched);
        EXPECT_EQ(m.history.translation, c.matched);
        // A valid current slot shows that the camera was decomposed for this frame.
        EXPECT_EQ(m.history.slots[m.history.currentSlot].valid, c.decomposed);
    }
}

TEST_F(TransformMatchingTest, VertexAndTextureCoordinateDeltasAreUploadedWhenTheyChanged) {
    for (const std::uint32_t w : {0u, 1u}) {
        Recorder r(workload(w));
        recordScene(r, identityMatrix(), {at(0, 0, 0), at(10, 0, 0)});
        TransformGroup& g = r.groupRecord(0);
        g.settings[TransformGroupSetting::vertexSwitch] = 1;
        g.settings[TransformGroupSetting::texcoordMode] = 1;
    }
    // Only the later workload is changed, so every delta below is one of these edits less the
    // recorded starting value.
    DrawData& d = workload(1).drawData;
    d.positions[0] = {100, -50, 3};         // positions never wrap
    d.texcoords[1] = {1.0f + 64.0f, 0.0f};  // wrapped by one whole wrap size (64): no real move
    d.texcoords[2] = {2.0f - 40.0f, 3.0f};  // -40 is beyond half of 64: 24 after one period
    BufferUploader uploader(&device);
    show(0);
    const TransformMatchFlags flags = show(1, &uploader);
    // The upload buffers may only be read once the submitted work has finished.
    uploader.wait();
    EXPECT_TRUE(flags.uploaded);
    // From (0, 1, 2) to (100, -50, 3).
    EXPECT_EQ(d.velocities[0], (Float3{100, -51, 1}));
    EXPECT_EQ(d.velocities[3], (Float3{0, 0, 0})) << "the second matrix's vertices did not move";
    EXPECT_EQ(d.extraPerVertex[1], (Float2{0, 0}));
    // In s, -38 - 2 = -40 lies beyond half the wrap size of 64, so one period is added: 24. In t
    // the change of 3 is below half of 32 and stays.
    EXPECT_EQ(d.extraPerVertex[2], (Float2{24, 3}));
    // Both arrays, whole, as floats.
    const auto uploaded = [&](Stream stream, std::size_t floats) {
        const UploadTarget& target = workload(1).streamBuffers[static_cast<std::size_t>(stream)];
        // An ASSERT would not compile here, because it returns without a value and this lambda
        // returns a vector. The null check below therefore guards the read, and a missing buffer
        // yields zeros.
        EXPECT_NE(target.uploadBuffer, nullptr);
        std::vector<float> out(floats);
        if (target.uploadBuffer != nullptr) {
            // The cast holds because the buffer comes from the fixture's host device, whose
            // buffers keep their bytes in ordinary memory.
            const auto& bytes = static_cast<const test::HostBuffer&>(*target.uploadBuffer).bytes;
            std::memcpy(out.data(), bytes.data(), floats * sizeof(float));
        }
        return out;
    };
    EXPECT_EQ(uploaded(Stream::velocities, 3), (std::vector<float>{100, -51, 1}));
    // Six floats are the s and t deltas of vertices 0 to 2.
    EXPECT_EQ(uploaded(Stream::extraPerVertex, 6), (std::vector<float>{0, 0, 0, 0, 24, 3}));
}

TEST(VertexMotion, TheGroupsSettingsDecideWhichDeltasAreStored) {
    struct Case {
        const char* name;
        std::uint8_t vertexSwitch;
        std::uint8_t texcoordMode;
        bool move;
        bool positions;       // stored and reported
        bool texcoordStored;  // reported whenever the mode is not 0
    };
    const Case cases[] = {
        {"vertices off", 0, 0, true, false, false},
        {"vertices on, moved", 1, 0, true, true, false},
        {"vertices on, still", 1, 0, false, false, false},
        {"coordinates always", 0, 1, true, false, true},
        {"coordinates while still, moved", 1, 2, true, true, false},
        {"coordinates while still, still", 0, 2, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto now = std::make_unique<Workload>();
        auto before = std::make_unique<Workload>();
        // Both workloads are recorded alike, so the edits to the newer one below are the only
        // differences.
        for (Workload* w : {now.get(), before.get()}) {
            Recorder r(*w);
            const std::uint32_t g = r.group(-1);
            r.groupRecord(g).settings[TransformGroupSetting::vertexSwitch] = c.vertexSwitch;
            r.groupRecord(g).settings[TransformGroupSetting::texcoordMode] = c.texcoordMode;
            r.world(identityMatrix(), g, 2);
        }
        if (c.move) now->drawData.positions[1][0] += 2.0f;
        // Changed in every case, so the mode alone decides whether a delta is stored. The change
        // of 5 is below half of the wrap size 32, so no period is taken off.
        now->drawData.texcoords[0][1] = 5.0f;
        const VertexDeltas deltas = computeVertexMotion(*now, *before, 0, 0);
        EXPECT_EQ(deltas.positions, c.positions);
        EXPECT_EQ(now->drawData.velocities[1][0], c.positions ? 2.0f : 0.0f);
        // Mode 2 with moved vertices reports true while the stored delta is 0, so the array is
        // still due for upload.
        EXPECT_EQ(deltas.texcoords, c.texcoordMode != 0);
        EXPECT_EQ(now->drawData.extraPerVertex[0][1], c.texcoordStored ? 5.0f : 0.0f);
    }
    // Another vertex count for the matrix: nothing at all.
    auto now = std::make_unique<Workload>();
    auto before = std::make_unique<Workload>();
    Recorder longer(*now);
    longer.world(identityMatrix(), longer.group(-1), 3);
    Recorder shorter(*before);
    shorter.world(identityMatrix(), shorter.group(-1), 2);
    // The switch is on and a vertex has moved, so the differing counts of 3 and 2 are all that can
    // hold the delta back.
    now->drawData.transformGroups[0].settings[TransformGroupSetting::vertexSwitch] = 1;
    now->drawData.positions[0][0] = 9.0f;
    EXPECT_FALSE(computeVertexMotion(*now, *before, 0, 0).positions);
}

TEST_F(TransformMatchingTest, ProjectionsOfDifferentPairsMatchOnlyWithEqualImagesAndDepth) {
    struct Case {
        const char* name;
        std::uint32_t color;
        std::uint16_t width;
        std::uint8_t format;
        std::uint32_t depth;
        bool usesDepth;
        Matrix view;
        bool grouped;
    };
    const Case cases[] = {
        {"the same images", 0x100000, 320, 0, 0x200000, true, identityMatrix(), true},
        {"another colour address", 0x180000, 320, 0, 0x200000, true, identityMatrix(), false},
        {"another width", 0x100000, 640, 0, 0x200000, true, identityMatrix(), false},
        {"another format", 0x100000, 320, 3, 0x200000, true, identityMatrix(), false},
        {"another depth address", 0x100000, 320, 0, 0x280000, true, identityMatrix(), false},
        {"another depth address, unused", 0x100000, 320, 0, 0x280000, false, identityMatrix(), true},
        {"the camera 1e-5 away", 0x100000, 320, 0, 0x200000, true, at(1e-5f, 0, 0), false},
        {"the camera 1e-7 away", 0x100000, 320, 0, 0x200000, true, at(1e-7f, 0, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        Recorder r(workload(0));
        const std::uint32_t g = r.group(-1);
        const std::uint32_t first = r.pair();
        r.projection(first, 1, r.camera(identityMatrix(), g));
        // Equal to the first pair unless the case changes it. Turning depth off on this pair alone
        // is enough to ignore the depth address, since the rule asks for depth in both pairs.
        const std::uint32_t second = r.pair(c.color, c.depth, c.usesDepth);
        workload(0).framebufferPairs[second].colorWidth = c.width;
        workload(0).framebufferPairs[second].colorFormat = c.format;
        r.projection(second, 1, r.camera(c.view, g));
        // Each reference names workload, pair and projection, in that order.
        EXPECT_EQ(projectionsMatch(*queue, {0, first, 0}, {0, second, 0}), c.grouped);
        const std::uint32_t list[] = {0};
        prepareFrameState(state(0), *queue, list);
        EXPECT_EQ(state(0).firstProjectionGroups.size(), c.grouped ? 1u : 2u);
    }
    // In one pair the images are one: the cameras alone decide.
    restart();
    Recorder r(workload(0));
    const std::uint32_t g = r.group(-1);
    const std::uint32_t p = r.pair();
    r.projection(p, 2, r.camera(identityMatrix(), g));
    r.projection(p, 2, r.camera(identityMatrix(), g));
    // The view is the same as before and only the projection matrix differs, so comparing views
    // alone would wrongly join them.
    r.projection(p, 2, r.camera(identityMatrix(), g, at(0, 1e-5f, 0)));
    EXPECT_TRUE(projectionsMatch(*queue, {0, p, 0}, {0, p, 1}));
    EXPECT_FALSE(projectionsMatch(*queue, {0, p, 0}, {0, p, 2})) << "the second camera matrices differ";
    // A projection index past the end gives false.
    EXPECT_FALSE(projectionsMatch(*queue, {0, p, 0}, {0, p, 7})) << "no such projection";
}

TEST_F(TransformMatchingTest, PrepareFrameStateGroupsByKindAndGivesSceneLightsOnce) {
    Recorder r(workload(2));
    const std::uint32_t g = r.group(-1);
    const std::uint32_t p = r.pair();
    const std::uint32_t camera = r.camera(identityMatrix(), g);
    // The four calls take indices 0 to 3 in order, so the kind-1 projections are 0 and 3 and the
    // kind-2 one is 1.
    r.projection(p, 1, camera);
    r.projection(p, 2, camera);
    r.projection(p, 3, camera);  // rectangles are not matched
    r.projection(p, 1, camera);
    PointLight light{};
    light.pointRadius = 4.0f;
    workload(2).pointLights = {light, light};
    FrameState& s = state(0);
    // The state is filled with leftovers first, so the checks below show what preparing it clears
    // and what it keeps.
    s.matched = 1;
    s.presetScene.enabled = false;
    s.presetScene.tonemapWhite = 9.0f;
    s.interpolationRecords.assign(2, WorkloadInterpolation{});
    s.interpolationRecords[1].enabled = 1;
    const std::uint32_t list[] = {2};
    prepareFrameState(s, *queue, list);
    prepareFrameState(s, *queue, list);  // shown again: no second copy of the lights
    EXPECT_EQ(s.matched, 0u);
    EXPECT_EQ(s.workloadIndices, (std::vector<std::uint32_t>{2}));
    ASSERT_EQ(s.firstProjectionGroups.size(), 1u);
    ASSERT_EQ(s.firstProjectionGroups[0].size(), 2u);
    // Projection 3 joins the group of projection 0 because both use the same camera in the same
    // pair, although other kinds lie between them.
    EXPECT_EQ(s.firstProjectionGroups[0][1].projectionIndex, 3u);
    ASSERT_EQ(s.secondProjectionGroups.size(), 1u);
    EXPECT_EQ(s.secondProjectionGroups[0][0].projectionIndex, 1u);
    const std::vector<Projection>& projections = workload(2).framebufferPairs[p].projections;
    EXPECT_EQ(projections[0].pointLightCount, 2u);
    EXPECT_EQ(projections[3].pointLightCount, 2u);
    EXPECT_EQ(projections[1].pointLightCount, 0u) << "kind 2";
    EXPECT_EQ(projections[0].pointLights[1].pointRadius, 4.0f);
    EXPECT_FALSE(s.presetScene.enabled) << "the base record is kept";
    // The 9 set above is gone and the preset's default is back, while enabled kept its value.
    EXPECT_EQ(s.presetScene.tonemapWhite, 1.05f);
    // The state held two records before, so preparing also restores the number.
    ASSERT_EQ(s.interpolationRecords.size(), 5u);
    EXPECT_EQ(s.interpolationRecords[1].enabled, 0);
}

TEST_F(TransformMatchingTest, DrawsPairOnlyWithTheSameRenderStateWhereverTheyLie) {
    for (const std::uint32_t w : {0u, 1u}) {
        Recorder r(workload(w));
        const auto [g, p, k] = r.scene();
        std::uint32_t firstFace = 0;
        if (w == 1) {
            // A new draw in front, with 40 triangles: the later draws still find theirs.
            DrawCallRecord& first = r.draw(p, k, r.world(at(50, 0, 0), g), 0, 9);
            first.triangleCount = 40;
            // 40 triangles of three indices each, so the draws after it start at index 120. A
            // match that relied on equal index positions would fail.
            firstFace = 120;
        }
        const std::uint32_t a = r.world(at(0, 0, 0), g);
        const std::uint32_t b = r.world(at(1, 0, 0), g);
        r.draw(p, k, a, a, 1).triangleIndexStart = firstFace;
        // The matrix is in the same place in both frames and only the combiner differs, so the
        // render state is what prevents the match.
        r.draw(p, k, b, b, w == 0 ? 2 : 3).triangleIndexStart = firstFace + 3;  // another combiner
    }
    show(0);
    show(1);
    // The new matrix has no draw of its kind before it, matrix 1 finds the old matrix 0 despite
    // the shifted index, and matrix 2 has another combiner.
    EXPECT_EQ(previousIndices(record(1).worldMatches), (std::vector<int>{-1, 0, -1}));
}

TEST_F(TransformMatchingTest, TilesCarryTheirStepAcrossFrames) {
    // A tile scrolling 8 (10.2) a frame along s, one whose t jumps by a wrap period and back, and
    // one of another texture.
    const float s[] = {0, 8, 16, 24};
    for (const std::uint32_t w : {0u, 1u, 2u, 3u}) {
        Recorder r(workload(w));
        const auto [g, p, k] = r.scene();
        r.groupRecord(g).settings[TransformGroupSetting::tileMode] = 2;
        // The reference stays usable through the tile calls below because no further draw is added
        // to this projection.
        DrawCallRecord& draw = r.draw(p, k, r.world(identityMatrix(), g), 0);
        r.tile(draw, s[w], 0);
        r.tile(draw, 0, w % 2 == 1 ? 32.0f : 0.0f);  // 4 x 8 texels: one whole period in t
        r.tile(draw, 0, 0, w == 3 ? 0x99 : 0x77);
    }
    show(0);
    TransformMatchFlags flags = show(1);
    EXPECT_TRUE(flags.tileDeltas);
    const std::vector<TileMatch>* t = &record(1).tileMatches;
    ASSERT_EQ(t->size(), 3u);
    // The first move: nothing predicted it, so this frame shows no motion and learns the step.
    EXPECT_EQ((*t)[0].matched, 1);
    // The base is the current position less the predicted step. No step is known yet, so it is 8 -
    // 0 = 8, while the stored step becomes the observed 8.
    EXPECT_EQ((*t)[0].base[0], 8.0f);
    EXPECT_EQ((*t)[0].step[0], 8.0f);
    EXPECT_EQ((*t)[1].step[1], 0.0f) << "a move of one whole wrap period (4 x 8 texels) continues no step";
    // The base follows the tile to its new coordinate even though the jump counts as no motion.
    EXPECT_EQ((*t)[1].base[1], 32.0f);
    show(2);
    t = &record(2).tileMatches;
    EXPECT_EQ((*t)[0].base[0], 8.0f) << "16 less the step learnt";
    EXPECT_EQ((*t)[0].step[0], 8.0f);
    EXPECT_EQ((*t)[1].base[1], 0.0f);
    flags = show(3);
    t = &record(3).tileMatches;
    // 24 less the steady step of 8.
    EXPECT_EQ((*t)[0].base[0], 16.0f);
    EXPECT_EQ((*t)[2].matched, 0) << "another texture";
    EXPECT_TRUE(flags.tileDeltas);

    // Without a move no tile delta is reported.
    restart();
    // Both frames put the tile at the same coordinates, so it is matched without having moved.
    for (const std::uint32_t w : {0u, 1u}) {
        Recorder r(workload(w));
        const auto [g, p, k] = r.scene();
        r.groupRecord(g).settings[TransformGroupSetting::tileMode] = 1;
        r.tile(r.draw(p, k, r.world(identityMatrix(), g), 0), 4, 4);
    }
    show(0);
    flags = show(1);
    EXPECT_EQ(record(1).tileMatches[0].matched, 1);
    EXPECT_FALSE(flags.tileDeltas);
}

TEST_F(TransformMatchingTest, LookAtRecordsOfTextureGenerationDrawsGetTheirChange) {
    for (const std::uint32_t w : {0u, 1u}) {
        Recorder r(workload(w));
        const auto [g, p, k] = r.scene();
        const std::uint32_t i = r.world(identityMatrix(), g, 3);
        const float f = static_cast<float>(w);
        // In frame w the x direction is (1, w, 0) and the y direction (0, 1, 2w), so the changes
        // from frame 0 to 1 are (0, 1, 0) and (0, 0, 2).
        r.lookAt(r.draw(p, k, i, i), i, {{1, f, 0}, {0, 1, 2 * f}});
        const std::uint32_t plain = r.world(identityMatrix(), g, 3);
        r.draw(p, k, plain, plain, 5);  // no texture generation
    }
    show(0);
    const TransformMatchFlags flags = show(1);
    EXPECT_TRUE(flags.extendedDeltas);
    // One entry for the one look-at record; the second draw brings none.
    ASSERT_EQ(record(1).lookAtMatches.size(), 1u);
    const LookAtMatch& m = record(1).lookAtMatches[0];
    EXPECT_EQ(m.matched, 1);
    EXPECT_EQ(m.deltaX, (Vector4{0, 1, 0, 0}));
    EXPECT_EQ(m.deltaY, (Vector4{0, 0, 2, 0}));
}

}  // namespace
}  // namespace Kiln
