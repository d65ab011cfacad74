// The present-time transform uploads over a host-memory device: which matrices a presentation
// shows, what each upload sends, and the recorded data put back after an upload that overwrote it.

#include "render/core/present_transforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "render/core/draw_data.h"
#include "render/core/host_device_fixture.h"
#include "render/core/pair_recording.h"
#include "render/core/presentation_history.h"
#include "render/core/render_worker.h"
#include "render/core/transform_matching.h"

namespace Kiln {
namespace {

// The fourth diagonal element stays 1, so a product with a translation keeps its homogeneous row:
// multiplyMatrix(translated(3), scaled(2)) has 6 in [3][0] and 1 in [3][3].
Matrix scaled(float s) {
    Matrix m{};
    for (std::size_t i = 0; i < 4; ++i) m[i][i] = i < 3 ? s : 1.0f;
    return m;
}

// The offset lies in row 3, so vectors are rows and multiplyMatrix(a, b) applies a first. The
// expected values below depend on that order: scaled(2) times translated(2) keeps the offset 2,
// the reverse order would give 4.
Matrix translated(float x) {
    Matrix m = identityMatrix();
    m[3][0] = x;
    return m;
}

// Every element is equal, the fourth column included. Blending filled(0) to filled(1) therefore
// shows the effective weight in any element, and filled(100) in an entry that must not be read
// would stand out in the result.
Matrix filled(float value) {
    Matrix m;
    for (Vector4& row : m) row.fill(value);
    return m;
}

// Reads what the device would see, not the CPU-side present vectors. Call it only after waitAll,
// since the copy runs on an uploader's thread, and only for a target that was submitted:
// uploadBuffer is null before that, and count elements must fit into it.
template <typename Element>
std::vector<Element> uploadedElements(const UploadTarget& target, std::size_t count) {
    std::vector<Element> out(count);
    const auto& bytes = static_cast<const test::HostBuffer&>(*target.uploadBuffer).bytes;
    std::memcpy(out.data(), bytes.data(), count * sizeof(Element));
    return out;
}

class PresentTransformsTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue = std::make_unique<WorkloadQueue>();
        queue->renderWorker = &worker;
        for (std::size_t i = 0; i < uploaders.size(); ++i) {
            // Each upload slot has an uploader of its own. The index fixes the kind throughout
            // these tests: 0 projections, 1 worlds, 2 tile coordinates, 3 look-ats, which is also
            // the order of the flags runPresentUploads returns.
            uploaders[i] = std::make_unique<BufferUploader>(&device);
            queue->transformUploadSlots[i].uploader = uploaders[i].get();
        }
        slot.workloadIndices = {0};
        slot.interpolationRecords.resize(WorkloadQueue::workloadCount);
        // The tests fill the match records in slot, not here. This second state is handed over
        // only to switch interpolation on, with matched saying that the records are ready to be
        // used.
        interpolationSlot.matched = 1;
    }
    void TearDown() override {
        waitAll();  // the uploaders copy from the workloads on their own threads
        // The registry is keyed by address and outlives the queue. A record left behind could be
        // found by a later test whose queue is allocated at the same address. Tests of this
        // fixture publish for workload 0 alone, so one key is enough.
        zvk::presentation_history_registry().erase(key(0));
    }

    Workload& workload(std::size_t i) { return queue->workloads[i]; }
    // The address serves as the key, so it is valid only while the queue lives and its workloads
    // stay in place.
    std::uint64_t key(std::size_t i) { return reinterpret_cast<std::uintptr_t>(&workload(i)); }

    /// One pair with one projection of `kind` over transform 0, drawn over the whole 320 x 240 screen.
    void addProjection(std::size_t w, std::uint32_t kind, const Matrix& view, const Matrix& projection) {
        Workload& W = workload(w);
        W.framebufferPairCount = 1;
        FramebufferPair& pair = W.framebufferPairs[0];
        // Taken before the push_backs below, so it is the index the new matrices are about to get.
        // A second call for the same workload appends to the same pair: its projection refers to
        // transform 1, a third one to transform 2.
        const std::uint32_t t = static_cast<std::uint32_t>(W.drawData.viewMatrices.size());
        pair.addProjection(t, kind);
        // Scissor coordinates are in quarter pixels: 320 x 4 = 1280 and 240 x 4 = 960. The pair
        // gets the same rectangle, so the projection spans it until a test narrows the
        // projection's own.
        pair.projections[pair.projectionCount - 1].scissorUnion = IntRect(0, 0, 1280, 960);
        pair.scissorUnion = IntRect(0, 0, 1280, 960);
        DrawData& d = W.drawData;
        d.viewMatrices.push_back(view);
        d.projectionMatrices.push_back(projection);
        d.viewProjectionMatrices.push_back(multiplyMatrix(view, projection));
        d.projectionGroupIndices.push_back(0);
        d.viewports.push_back({{160.0f, 120.0f, 1.0f}, {160.0f, 120.0f, 0.0f}});
        d.clipRatios.push_back({1, 1, -1, -1});
        // 2048 marks a viewport without an origin; the automatic aspect test writes 0 here to give
        // it one.
        d.viewportOrigins.push_back(2048);
        // All projections of a workload share group 0, which is created by the first call.
        // setAspect writes into that group and so must come after addProjection.
        if (d.transformGroups.empty()) d.transformGroups.emplace_back();
    }
    void setAspect(std::size_t w, std::uint8_t setting) {
        workload(w).drawData.transformGroups[0].settings[TransformGroupSetting::aspect] = setting;
    }

    TransformUploadContext context(float weight, bool interpolated = false, float aspect = 1.0f) {
        // Both weights get the same value here. Tests that need them to differ call
        // applyHistoryWorlds directly.
        return {&worker, queue.get(), &slot, interpolated ? &interpolationSlot : nullptr, weight, weight, aspect};
    }
    /// Workload 1 recorded before workload 0.
    void interpolateFromWorkload1() {
        slot.interpolationRecords[0].enabled = 1;
        // The match vectors are still empty after this. A test sizes them to workload 0's own
        // transforms and marks the ones that continue; their previousIndex stays 0, the first
        // transform of workload 1.
        slot.interpolationRecords[0].previousWorkload = 1;
    }
    void waitAll() {
        for (auto& uploader : uploaders) uploader->wait();
    }

    // Members are destroyed in reverse order, so the queue goes before the uploaders, and those
    // before the worker and the device. The uploaders must therefore be idle before destruction
    // starts, which TearDown ensures.
    test::HostDevice device;
    RenderWorker worker{&device, "Present", rhi::RenderCommandListType::DIRECT};
    std::array<std::unique_ptr<BufferUploader>, 4> uploaders;
    std::unique_ptr<WorkloadQueue> queue;
    FrameState slot;
    FrameState interpolationSlot;
    TransformUploadSlot& projections() { return queue->transformUploadSlots[0]; }
    TransformUploadSlot& worlds() { return queue->transformUploadSlots[1]; }
};

// Setting 2 with aspect factor 2 would turn the x scale from 2 into 1, as the next test shows, so
// the unchanged matrices can only come from the empty scissor union.
TEST_F(PresentTransformsTest, AnEmptyScissorUnionKeepsTheRecordedMatrices) {
    addProjection(0, 1, translated(3.0f), scaled(2.0f));
    workload(0).framebufferPairs[0].projections[0].scissorUnion.resetEmpty();
    setAspect(0, 2);
    slot.firstProjectionGroups = {{{0, 0, 0}}};
    projections().prepareProjections(context(1.0f, false, 2.0f));
    EXPECT_EQ(workload(0).presentProjectionMatrices[0], scaled(2.0f));
    EXPECT_EQ(workload(0).secondViewProjectionMatrices[0], workload(0).drawData.viewProjectionMatrices[0]);
}

TEST_F(PresentTransformsTest, AspectSettingTwoHalvesTheXColumnAndPresentsViewTimesThatProjection) {
    addProjection(0, 1, translated(3.0f), scaled(2.0f));
    setAspect(0, 2);
    slot.firstProjectionGroups = {{{0, 0, 0}}};
    const TransformUploadContext c = context(1.0f, false, 2.0f);
    projections().prepareProjections(c);
    Matrix expected = scaled(2.0f);
    // Column 0 is divided by the aspect factor, 2 / 2 = 1, and [0][0] is its only element that is
    // not zero. The view-projection matrix has to be multiplied anew from the view: its x offset
    // becomes 3 x 1 = 3, where the recorded product has 6.
    expected[0][0] = 1.0f;
    EXPECT_EQ(workload(0).presentProjectionMatrices[0], expected);
    EXPECT_EQ(workload(0).presentViewProjectionMatrices[0], multiplyMatrix(translated(3.0f), expected));
    projections().submitProjections(c);
    waitAll();
    const auto sent = uploadedElements<Matrix>(workload(0).streamBuffers[UploadTargetIndex::viewProjectionMatrices], 1);
    EXPECT_EQ(sent[0], multiplyMatrix(translated(3.0f), expected));
}

TEST_F(PresentTransformsTest, AutomaticAspectKeepsFactorOneUnlessTheViewportSpansAWideUnanchoredArea) {
    struct Case {
        const char* name;
        IntRect scissor;
        std::uint16_t origin;
        float expectedX;
    };
    // The recorded x scale is 2 and the aspect factor 2, so an expected 1 means the projection was
    // narrowed and 2 that it was left alone. The group keeps its default aspect setting, which
    // leaves the choice to the scissor rectangle and the viewport origin.
    const Case cases[] = {
        {"wide, spanning, no origin", IntRect(0, 0, 1280, 960), 2048, 1.0f},
        {"taller than wide", IntRect(0, 0, 400, 960), 2048, 2.0f},
        {"not spanning the pair", IntRect(40, 0, 1280, 960), 2048, 2.0f},
        {"viewport with an origin", IntRect(0, 0, 1280, 960), 0, 2.0f},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The workload is emptied for each case, so that addProjection again creates projection 0
        // over transform 0, which the lines below modify.
        queue->workloads[0].reset(0);
        addProjection(0, 1, identityMatrix(), scaled(2.0f));
        workload(0).framebufferPairs[0].projections[0].scissorUnion = test.scissor;
        workload(0).drawData.viewportOrigins[0] = test.origin;
        slot.firstProjectionGroups = {{{0, 0, 0}}};
        projections().prepareProjections(context(1.0f, false, 2.0f));
        EXPECT_EQ(workload(0).presentProjectionMatrices[0][0][0], test.expectedX);
    }
}

// The matches are complete and the weight is 0.5, so an interpolated view would be halfway between
// 0 and 4, at 2, and the projection at 1.5. Finding 4 and 2 at the position without the override
// shows that the override turns interpolation off for the whole workload.
TEST_F(PresentTransformsTest, ACameraOverrideStopsInterpolationAndReplacesOnlyKindOneAtItsPosition) {
    addProjection(0, 1, translated(4.0f), scaled(2.0f));  // transform 0, group position 0
    addProjection(0, 3, translated(4.0f), scaled(2.0f));  // transform 1, rectangles
    addProjection(0, 1, translated(4.0f), scaled(2.0f));  // transform 2, group position 1
    addProjection(1, 1, translated(0.0f), scaled(1.0f));
    interpolateFromWorkload1();
    slot.interpolationRecords[0].projectionMatches.resize(3);
    for (TransformMatch& match : slot.interpolationRecords[0].projectionMatches) {
        match.matched = 1;
        match.history.translation = true;
    }
    Workload& W = workload(0);
    W.cameraOverrideEnabled = 1;
    W.cameraOverrideGroup = 0;
    // In order: the view, its inverse and the projection. The inverse has to match the view, here
    // -9 against 9.
    W.cameraOverride = {translated(9.0f), translated(-9.0f), scaled(5.0f)};
    // Each inner list is one group and its place in the outer list is the position compared with
    // cameraOverrideGroup. Position 0 holds a kind 1 and a kind 3 projection, so the kind decides
    // which of the two is replaced.
    slot.firstProjectionGroups = {{{0, 0, 0}, {0, 0, 1}}, {{0, 0, 2}}};
    EXPECT_TRUE(slot.needsTransformOverride(*queue));
    projections().prepareProjections(context(0.5f, true));
    EXPECT_EQ(W.presentViewMatrices[0], translated(9.0f));
    EXPECT_EQ(W.presentProjectionMatrices[0], scaled(5.0f));
    EXPECT_EQ(W.presentViewMatrices[1], translated(4.0f));  // kind 3 keeps its own
    EXPECT_EQ(W.presentViewMatrices[2], translated(4.0f));  // position 1, not interpolated
    EXPECT_EQ(W.presentProjectionMatrices[2], scaled(2.0f));
}

// At weight 0.25 the view offset goes from 0 to 4 and shows 1, the projection scale from 1 to 2
// and shows 1.25. Nothing was pushed into the history, so the matrices themselves are blended.
// Only translation is switched on, and the projection is blended all the same.
TEST_F(PresentTransformsTest, AMatchedProjectionIsInterpolatedFromThePreviousWorkload) {
    addProjection(0, 1, translated(4.0f), scaled(2.0f));
    addProjection(1, 1, translated(0.0f), scaled(1.0f));
    interpolateFromWorkload1();
    slot.interpolationRecords[0].projectionMatches.resize(1);
    slot.interpolationRecords[0].projectionMatches[0].matched = 1;
    slot.interpolationRecords[0].projectionMatches[0].history.translation = true;
    slot.firstProjectionGroups = {{{0, 0, 0}}};
    projections().prepareProjections(context(0.25f, true));
    EXPECT_EQ(workload(0).presentViewMatrices[0], translated(1.0f));
    EXPECT_EQ(workload(0).presentProjectionMatrices[0], scaled(1.25f));
    // Without the interpolation slot nothing is interpolated.
    projections().prepareProjections(context(0.25f, false));
    EXPECT_EQ(workload(0).presentViewMatrices[0], translated(4.0f));
}

class HistoryWorldsTest : public PresentTransformsTest {
protected:
    void publish(std::vector<zvk::HistoryWorldEntry> entries) {
        auto frame = std::make_shared<zvk::PresentationHistoryFrame>();
        frame->worldEntries = std::move(entries);
        // Replaces any record published for workload 0 before. Entries are matched with world
        // matrices by index, so there must be as many as the workload has.
        zvk::presentation_history_registry().publish(key(0), std::shared_ptr(frame));
    }
};

// Going from filled(0) to filled(1), each element equals the weight after remapping. With bias 2 a
// weight of 0.5 becomes 1/3, while 0 and 1 come out unchanged, so the recorded frames at both ends
// are still shown exactly.
TEST_F(HistoryWorldsTest, BiasRemapsOnlyWeightsStrictlyBetweenZeroAndOne) {
    workload(0).drawData.worldMatrices = {filled(1.0f)};
    zvk::HistoryWorldEntry entry;
    entry.previous = filled(0.0f);
    entry.hasPrevious = 1;
    entry.bias = 2.0f;
    publish({entry});
    struct Case {
        float weight;
        float expected;
    };
    for (const Case test : {Case{0.5f, 1.0f / 3.0f}, Case{0.0f, 0.0f}, Case{1.0f, 1.0f}}) {
        SCOPED_TRACE(test.weight);
        ASSERT_TRUE(workload(0).applyHistoryWorlds(test.weight, test.weight));
        EXPECT_FLOAT_EQ(workload(0).presentWorldMatrices[0][1][2], test.expected);
        EXPECT_FLOAT_EQ(workload(0).secondWorldMatrices[0][1][2], test.expected);
    }
}

TEST_F(HistoryWorldsTest, EndpointsArePostTimesTheirBlend) {
    workload(0).drawData.worldMatrices = {identityMatrix()};
    zvk::HistoryWorldEntry entry;
    entry.hasPrevious = 1;
    entry.hasEndpoints = 1;
    entry.post = scaled(2.0f);
    entry.endpointA = translated(0.0f);
    entry.endpointB = translated(8.0f);
    publish({entry});
    // The first weight drives secondWorldMatrices and the second presentWorldMatrices: 0.25 of the
    // way from 0 to 8 is the 2 expected in the present matrix, and weight 1 gives 8 in the second
    // one. The endpoints also replace the recorded world, which is the identity and appears in
    // neither result.
    ASSERT_TRUE(workload(0).applyHistoryWorlds(1.0f, 0.25f));
    EXPECT_EQ(workload(0).presentWorldMatrices[0], multiplyMatrix(scaled(2.0f), translated(2.0f)));
    EXPECT_EQ(workload(0).secondWorldMatrices[0], multiplyMatrix(scaled(2.0f), translated(8.0f)));
    // The inverses follow the present matrices, not the second ones.
    EXPECT_EQ(workload(0).inverseWorldMatrices[0], invertMatrix(workload(0).presentWorldMatrices[0]));
}

// The frame matcher's entries: a matched call's previous transform is its positions-to-clip
// matrix of the frame before, which under the call's camera is the world matrix to blend from.
TEST_F(HistoryWorldsTest, MatchedCallsBlendFromTheirPreviousTransform) {
    DrawData& d = workload(0).drawData;
    d.worldMatrices = {translated(8.0f), translated(3.0f)};
    // World 0 starts at vertex 0 and world 1 at vertex 1, one for each call entry. Both are drawn
    // under camera 0, whose view-projection matrix is needed to get from clip space back to a
    // world matrix.
    d.worldFirstVertices = {0, 1};
    d.projectionIndices = {0, 0};
    d.viewProjectionMatrices = {scaled(2.0f)};
    auto frame = std::make_shared<zvk::PresentationHistoryFrame>();
    frame->scene = 1;
    frame->callEntries.resize(2);
    // A world at offset 0 seen through the camera scaled(2). Taking the camera off again leaves
    // translated(0), and a quarter of the way from there to the recorded 8 is the 2 expected
    // below.
    frame->callEntries[0].previousTransform = multiplyMatrix(translated(0.0f), scaled(2.0f));
    frame->callEntries[0].interpolate = 1;
    frame->callEntries[1].previousTransform = filled(100.0f);  // not matched: not read
    zvk::presentation_history_registry().publish(key(0), std::move(frame));
    ASSERT_TRUE(workload(0).applyHistoryWorlds(1.0f, 0.25f));
    EXPECT_EQ(workload(0).presentWorldMatrices[0], translated(2.0f));
    EXPECT_EQ(workload(0).secondWorldMatrices[0], translated(8.0f));
    EXPECT_EQ(workload(0).presentWorldMatrices[1], translated(3.0f));
    // A held frame is shown as it is.
    auto held = std::make_shared<zvk::PresentationHistoryFrame>(*Kiln::findTraceRecord(key(0)));
    // The copy keeps the matched entry, which was applied a moment ago, so the refusal can only
    // come from this flag.
    held->hold = 1;
    zvk::presentation_history_registry().publish(key(0), std::move(held));
    EXPECT_FALSE(workload(0).applyHistoryWorlds(1.0f, 0.25f));
}

// A call the matcher moves by its vertices: its model matrix over the blend of its previous and
// current cameras, under this frame's camera.
TEST_F(HistoryWorldsTest, VertexMovedCallsBlendTheirCamerasUnderTheirModel) {
    DrawData& d = workload(0).drawData;
    d.worldMatrices = {multiplyMatrix(scaled(3.0f), translated(8.0f))};
    d.worldFirstVertices = {0};
    d.projectionIndices = {0};
    d.viewProjectionMatrices = {scaled(2.0f)};
    auto frame = std::make_shared<zvk::PresentationHistoryFrame>();
    frame->scene = 1;
    frame->callEntries.resize(1);
    zvk::CallHistoryEntry& entry = frame->callEntries[0];
    entry.interpolate = 1;
    entry.blended = 1;
    entry.previousTransform = filled(100.0f);  // the shape history's: not read for a blended call
    entry.model = scaled(3.0f);
    // The camera offsets are 0 and 16 after the scale by 2. A quarter of the way is 4, and taking
    // off this frame's scaled(2) leaves 2, so the expected world is the model scaled(3) followed
    // by an offset of 2.
    entry.previous = multiplyMatrix(translated(0.0f), scaled(2.0f));
    entry.key = multiplyMatrix(translated(8.0f), scaled(2.0f));
    zvk::presentation_history_registry().publish(key(0), std::move(frame));
    ASSERT_TRUE(workload(0).applyHistoryWorlds(1.0f, 0.25f));
    const Matrix expected = multiplyMatrix(scaled(3.0f), translated(2.0f));
    // Compared with a tolerance, since this result passes through the inverse of the camera. The
    // second matrix below is the recorded one and is compared exactly.
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(workload(0).presentWorldMatrices[0][r][k], expected[r][k]) << r << " " << k;
    EXPECT_EQ(workload(0).secondWorldMatrices[0], d.worldMatrices[0]) << "a weight of 1 keeps the frame's own";
}

// One entry for two world matrices: the count does not match, so the whole record is refused, even
// the entry that has a world of its own. Its filled(100) would show in the results if it were
// used.
TEST_F(HistoryWorldsTest, AHistoryOneEntryShortIsIgnored) {
    workload(0).drawData.worldMatrices = {translated(4.0f), translated(4.0f)};
    workload(1).drawData.worldMatrices = {translated(0.0f)};
    zvk::HistoryWorldEntry entry;
    entry.hasPrevious = 1;
    entry.previous = filled(100.0f);
    publish({entry});
    EXPECT_FALSE(workload(0).applyHistoryWorlds(0.5f, 0.5f));
    // The world upload falls back to the interpolation records.
    interpolateFromWorkload1();
    slot.interpolationRecords[0].worldMatches.resize(2);
    // Only world 0 is matched: it is blended halfway from 0 to 4, which gives 2. World 1 has a
    // record too, but as it is not matched it keeps its recorded offset of 4.
    slot.interpolationRecords[0].worldMatches[0].matched = 1;
    slot.interpolationRecords[0].worldMatches[0].history.translation = true;
    const TransformUploadContext c = context(0.5f, true);
    worlds().prepareWorlds(c);
    EXPECT_EQ(workload(0).presentWorldMatrices[0], translated(2.0f));
    EXPECT_EQ(workload(0).presentWorldMatrices[1], translated(4.0f));
    worlds().submitWorlds(c);
    waitAll();
    EXPECT_EQ(uploadedElements<Matrix>(workload(0).streamBuffers[UploadTargetIndex::worldMatrices], 2)[0],
              translated(2.0f));
    // This stream receives the inverse in the same row layout as the world matrices: for an offset
    // of 2 the -2 is in row 3.
    EXPECT_EQ(uploadedElements<Matrix>(workload(0).streamBuffers[UploadTargetIndex::inverseTransposedWorldMatrices],
                                       2)[0],
              translated(-2.0f));
}

// A rotation about z in row-vector form: row 0 is where the x axis ends up, so atan2(m[0][1],
// m[0][0]) gives the angle back and the length of row 0 gives the x scale.
Matrix turned(float angle, float x) {
    Matrix m = translated(x);
    m[0] = {std::cos(angle), std::sin(angle), 0.0f, 0.0f};
    m[1] = {-std::sin(angle), std::cos(angle), 0.0f, 0.0f};
    return m;
}

TEST_F(PresentTransformsTest, AWorldWithADecomposedHistoryTurnsRatherThanShrinks) {
    const Matrix before = turned(0.0f, 0.0f);
    const Matrix after = turned(1.5f, 8.0f);
    workload(0).drawData.worldMatrices = {after};
    workload(1).drawData.worldMatrices = {before};
    interpolateFromWorkload1();
    TransformMatch match;
    match.matched = 1;
    // The history as its owner feeds it: measures, then the newest matrix.
    for (const auto& [previous, current] : {std::pair{before, before}, std::pair{before, after}}) {
        // Two rounds are needed because interpolate uses the decomposed slots only when both are
        // valid: the first pushes the older matrix, the second the newer. The measures of the last
        // round, 1.5 turned and 8 moved, decide what is blended. Rotation mode 2 switches the turn
        // on, and modes 0 leave scale and skew off.
        match.history.measureTranslation(previous, current, 1);
        match.history.measureRotation(previous, current, 2, 0, 0);
        match.history.push(current, true);
    }
    slot.interpolationRecords[0].worldMatches = {match};
    const TransformUploadContext c = context(0.5f, true);
    worlds().prepareWorlds(c);
    const Matrix present = workload(0).presentWorldMatrices[0];
    // Averaging the matrices would give row 0 the length cos(0.75), about 0.73, and the object
    // would shrink in mid-turn. Blending the decomposed rotation keeps the length at 1. Half of
    // the 1.5 turn is 0.75, which the angle must exceed.
    EXPECT_NEAR(std::hypot(present[0][0], present[0][1]), 1.0f, 1e-5f);  // the matrix blend gives 0.73
    EXPECT_GT(std::atan2(present[0][1], present[0][0]), 0.75f);
    EXPECT_NEAR(present[3][0], 4.0f, 1e-5f);
    worlds().submitWorlds(c);
    waitAll();
    EXPECT_EQ(uploadedElements<Matrix>(workload(0).streamBuffers[UploadTargetIndex::worldMatrices], 1)[0], present);
}

// The delta is taken off in proportion to what is missing from weight 1. At 1 the recorded
// directions stay; at 0 the whole delta is gone: x[0] = 1 - 1 = 0 and y[2] = 6 - 2 = 4.
TEST_F(PresentTransformsTest, LookAtsMoveBackByTheUnweightedDelta) {
    workload(0).drawData.lookAtRecords = {{{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}}};
    interpolateFromWorkload1();
    LookAtMatch match;
    match.matched = 1;
    match.deltaX = {1.0f, 1.0f, 1.0f, 9.0f};
    match.deltaY = {2.0f, 2.0f, 2.0f, 9.0f};
    slot.interpolationRecords[0].lookAtMatches = {match};
    TransformUploadSlot& lookAts = queue->transformUploadSlots[3];
    lookAts.prepareLookAts(context(1.0f, true));
    EXPECT_EQ(workload(0).presentLookAtRecords[0].x[2], 3.0f);
    EXPECT_EQ(workload(0).presentLookAtRecords[0].y[0], 4.0f);
    lookAts.prepareLookAts(context(0.0f, true));
    EXPECT_EQ(workload(0).presentLookAtRecords[0].x[0], 0.0f);
    EXPECT_EQ(workload(0).presentLookAtRecords[0].y[2], 4.0f);
}

TEST_F(PresentTransformsTest, TileCoordinatesMoveFromThePreviousFrame) {
    TileRecord tile{};
    tile.uls = 40.0f;
    tile.lrt = 8.0f;
    workload(0).drawData.tileRecords = {tile};
    interpolateFromWorkload1();
    TileMatch match;
    match.matched = 1;
    // Base plus step equals the recorded coordinates, 40 and 8. At weight 0.25 that gives 0 + 40 x
    // 0.25 = 10 for uls and 0 + 8 x 0.25 = 2 for lrt.
    match.step = {40.0f, 0.0f, 0.0f, 8.0f};
    match.base = {0.0f, 0.0f, 0.0f, 0.0f};
    slot.interpolationRecords[0].tileMatches = {match};
    TransformUploadSlot& tiles = queue->transformUploadSlots[2];
    tiles.prepareTileCoordinates(context(0.25f, true));
    EXPECT_EQ(workload(0).presentTileRecords[0].uls, 10.0f);
    EXPECT_EQ(workload(0).presentTileRecords[0].lrt, 2.0f);
    EXPECT_TRUE(tiles.submitTileCoordinates(context(0.25f, true)));
}

TEST_F(PresentTransformsTest, WithoutInterpolatingWorkloadsTileAndLookAtSubmitNothing) {
    workload(0).drawData.tileRecords.resize(2);
    workload(0).drawData.lookAtRecords.resize(2);
    PresentRecording recording;
    recording.slot = &slot;
    // Both flags are set and there are records to send, but without an interpolation slot no
    // workload counts as interpolated. The GPU buffers are not even created, as the null pointers
    // below show.
    recording.uploadFlagC = true;
    recording.uploadFlagD = true;
    const std::array<bool, 4> ran = runPresentUploads(*queue, recording);
    EXPECT_EQ(ran, (std::array<bool, 4>{false, false, false, false}));
    EXPECT_EQ(workload(0).streamBuffers[UploadTargetIndex::tileRecords].uploadBuffer, nullptr);
    EXPECT_EQ(workload(0).streamBuffers[UploadTargetIndex::lookAtRecords].uploadBuffer, nullptr);
}

TEST_F(PresentTransformsTest, WeightOneWithoutAspectOverrideOrFlagsRunsNoUpload) {
    // The workload has a camera and a world matrix, so the four false results do not come from a
    // lack of data: at default settings the data of the frame submission is shown as it is.
    addProjection(0, 1, translated(3.0f), scaled(2.0f));
    workload(0).drawData.worldMatrices = {translated(1.0f)};
    PresentRecording recording;
    recording.slot = &slot;
    EXPECT_EQ(runPresentUploads(*queue, recording), (std::array<bool, 4>{false, false, false, false}));
    for (const UploadTarget& target : workload(0).streamBuffers) EXPECT_EQ(target.uploadBuffer, nullptr);
}

TEST_F(PresentTransformsTest, APresentationWithoutTheUploadPutsTheRecordedWorldMatricesBack) {
    workload(0).drawData.worldMatrices = {translated(4.0f)};
    workload(1).drawData.worldMatrices = {translated(0.0f)};
    interpolateFromWorkload1();
    slot.interpolationRecords[0].worldMatches.resize(1);
    slot.interpolationRecords[0].worldMatches[0].matched = 1;
    slot.interpolationRecords[0].worldMatches[0].history.translation = true;
    PresentRecording recording;
    recording.slot = &slot;
    recording.interpolationSlot = &interpolationSlot;
    recording.weight = 0.5f;
    // Halfway from 0 to 4 the buffer now holds 2 instead of the recorded 4, and the workload
    // remembers this in its PresentUpload::world bit.
    EXPECT_TRUE(runPresentUploads(*queue, recording)[1]);
    waitAll();
    const UploadTarget& buffer = workload(0).streamBuffers[UploadTargetIndex::worldMatrices];
    EXPECT_EQ(uploadedElements<Matrix>(buffer, 1)[0], translated(2.0f));

    // This recording has no interpolation slot and keeps the default weight, so it wants no world
    // upload of its own. The bit left by the first presentation makes it send the recorded
    // matrices instead, and clears with that, which is why the third run finds nothing to do.
    PresentRecording again;
    again.slot = &slot;
    const std::array<bool, 4> ran = runPresentUploads(*queue, again);
    EXPECT_TRUE(ran[1]);  // the restoring upload, which the set-up must copy
    waitAll();
    EXPECT_EQ(uploadedElements<Matrix>(buffer, 1)[0], translated(4.0f));
    // Once restored, a further recorded presentation has nothing to put back.
    EXPECT_FALSE(runPresentUploads(*queue, again)[1]);
}

}  // namespace
}  // namespace Kiln

namespace Kiln {
namespace {

// The display-list side fills and queues workloads, with their presentation-history records,
// while the presentation side prepares and uploads the present-time transforms of the last
// queued one; the uploaders copy on their own threads meanwhile.
TEST(PresentTransformsConcurrencyTest, WorkloadsQueuedOnOneThreadWhileAnotherRecordsThem) {
    test::HostDevice device;
    RenderWorker worker{&device, "Present", rhi::RenderCommandListType::DIRECT};
    std::array<std::unique_ptr<BufferUploader>, 4> uploaders;
    auto queue = std::make_unique<WorkloadQueue>();
    queue->renderWorker = &worker;
    for (std::size_t i = 0; i < uploaders.size(); ++i) {
        uploaders[i] = std::make_unique<BufferUploader>(&device);
        queue->transformUploadSlots[i].uploader = uploaders[i].get();
    }
    constexpr int frames = 60;
    // Has to be set before the producer starts, which would otherwise return after its first
    // frame.
    queue->running = true;  // the test thread stands in for the render thread
    std::thread producer([&] {
        for (int frame = 1; frame <= frames; ++frame) {
            Workload& w = queue->current();  // the reader never holds the write cursor's entry
            w.reset(static_cast<std::uint64_t>(frame));
            w.drawData.worldMatrices.assign(8, translated(static_cast<float>(frame)));
            auto record = std::make_shared<zvk::PresentationHistoryFrame>();
            // Even frames have one entry for each of the 8 world matrices, odd frames are one
            // short. The reader so alternates between applying the history and refusing it.
            record->worldEntries.resize(frame % 2 == 0 ? 8 : 7);
            for (zvk::HistoryWorldEntry& entry : record->worldEntries) entry.hasPrevious = 1;
            // Published before the cursor moves on: once the workload is queued the reader may
            // look its record up, and would find the one from this ring entry's previous use.
            zvk::presentation_history_registry().publish(reinterpret_cast<std::uintptr_t>(&w), std::shared_ptr(record));
            queue->advanceToNextWorkload();
            if (!queue->running) return;
        }
    });
    FrameState slot;
    slot.interpolationRecords.resize(WorkloadQueue::workloadCount);
    FrameState interpolationSlot;
    interpolationSlot.matched = 1;
    for (int recorded = 0; recorded < frames; ++recorded) {
        std::int32_t index = 0;
        {
            // The render thread's side of the ring.
            std::unique_lock lock(queue->cursorMutex);
            // Equal cursors mean that nothing is queued. The thread cursor moves on as soon as an
            // entry is taken, wrapping to 0 after the last, so it does not tell when the entry is
            // finished with; barrierCursor does.
            queue->cursorCondition.wait(lock, [&] { return queue->threadCursor != queue->writeCursor; });
            index = queue->threadCursor;
            queue->threadCursor = (index + 1) % WorkloadQueue::workloadCount;
        }
        slot.workloadIndices = {static_cast<std::uint32_t>(index)};
        PresentRecording recording;
        recording.slot = &slot;
        recording.interpolationSlot = &interpolationSlot;
        recording.weight = 0.5f;
        const std::array<bool, 4> ran = runPresentUploads(*queue, recording);
        EXPECT_TRUE(ran[1]);
        // The uploaders read straight from the workload's vectors, so they must be done before the
        // entry is given back below, or the producer could reset it during a copy.
        for (auto& uploader : uploaders) uploader->wait();
        // There are 8 inverses whether the history was applied or refused, since the world upload
        // then falls back to the recorded matrices.
        EXPECT_EQ(queue->workloads[static_cast<std::size_t>(index)].inverseWorldMatrices.size(), 8u);
        {
            const std::lock_guard lock(queue->cursorMutex);
            // Marks the entry as finished, after the last read of its data. The change is made
            // under the mutex and followed by a notification, so a thread waiting on the condition
            // cannot miss it.
            queue->barrierCursor = index;
        }
        queue->cursorCondition.notify_all();
    }
    {
        std::lock_guard lock(queue->cursorMutex);
        // Cleared under the mutex, so that a waiting thread cannot test the flag before the change
        // and fall asleep after the notification. The producer must be joined before the queue it
        // refers to is destroyed.
        queue->running = false;
    }
    queue->cursorCondition.notify_all();
    producer.join();
    // Any ring entry may have had a record published under its address, so all are erased, and
    // only once the producer can no longer add one.
    for (Workload& w : queue->workloads) zvk::presentation_history_registry().erase(reinterpret_cast<std::uintptr_t>(&w));
}

}  // namespace
}  // namespace Kiln
