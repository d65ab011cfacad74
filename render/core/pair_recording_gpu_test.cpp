// The presentation side's pair recording on lavapipe under validation, with the stand-in raster
// pipelines: what a presented frame leaves in the render side's targets, the pair and draw
// limits, and the blur history targets.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "render/core/pair_recording.h"
#include "render/core/presentation_history.h"
#include "render/core/testing/presentation_rig.h"
#include "render/core/vertex_fixture.h"
#include "runtime/diagnostics/diagnostics.h"
#include "render/rhi/vulkan/vulkan.h"

namespace Kiln {
namespace {

constexpr std::uint32_t width = 320;
constexpr std::uint32_t height = 240;
constexpr std::uint64_t fillCycle = std::uint64_t{3} << 52;
using Pixel = std::array<std::uint8_t, 4>;

DrawCallRecord fillRecord(std::uint32_t drawIndex, std::uint32_t color, IntRect rect = IntRect(0, 0, width * 4, height * 4)) {
    DrawCallRecord record{};
    record.initialize();
    record.drawIndex = drawIndex;
    record.triangleCount = 1;
    record.rect = rect;
    record.scissor = IntRect(0, 0, width * 4, height * 4);
    record.otherMode = fillCycle;
    record.renderParams = {0, fillCycle, 0};
    record.fillColor = color;
    return record;
}

class PairRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderInterface = rhi::CreateVulkanInterface();
        ASSERT_NE(renderInterface, nullptr);
        rig = PresentationRig::create(*renderInterface);
        ASSERT_NE(rig, nullptr);
        queue = std::make_unique<WorkloadQueue>();
        rig->attach(*queue);
        blurHistoryState() = {};
        zvk::diagnostics::blur_setting().store(1);
    }
    void TearDown() override {
        for (Workload& w : queue->workloads) zvk::presentation_history_registry().erase(key(w));
        blurHistoryState() = {};
        queue.reset();
        rig.reset();
    }
    static std::uint64_t key(Workload& w) { return reinterpret_cast<std::uintptr_t>(&w); }

    /// A pair of the workload at `address` whose fills draw over the whole framebuffer.
    void addPair(Workload& w, std::uint32_t address, const std::vector<std::uint32_t>& fills) {
        w.addFramebufferPair(address, 0, 2, width, 0x200000);
        FramebufferPair& pair = w.currentPair();
        pair.scissorUnion = IntRect(0, 0, width * 4, height * 4);
        pair.drawnRect = pair.scissorUnion;
        pair.addProjection(0, 3);
        Projection& projection = pair.projections[pair.projectionCount - 1];
        projection.scissorUnion = pair.scissorUnion;
        for (const std::uint32_t color : fills) {
            // The submission's fields too: addDrawCall takes only the DrawCall part.
            if (projection.drawCalls.size() <= projection.drawCallCount) projection.drawCalls.resize(projection.drawCallCount + 1);
            projection.drawCalls[projection.drawCallCount++] = fillRecord(w.drawCounter++, color);
            pair.drawCount++;
        }
        w.finishedPairCount = w.framebufferPairCount;
        if (w.drawData.viewports.empty()) {
            w.drawData.viewports.push_back({{160, 120, 0}, {160, 120, 0}});
            w.drawData.clipRatios.push_back({1, 1, -1, -1});
            w.drawData.viewportOrigins.push_back(2048);
        }
    }
    void present(const std::vector<std::uint32_t>& selected) {
        slot.workloadIndices = selected;
        recording.slot = &slot;
        recordFramebufferPairs(*queue, recording);
    }
    RenderTarget& target(std::uint32_t address) {
        return rig->shared.renderTargetManager.get({address, width, 2, RenderTarget::colorUsage});
    }
    Pixel pixel(std::uint32_t address, std::uint32_t x, std::uint32_t y) {
        const std::vector<std::uint8_t> bytes = rig->readTarget(target(address));
        const RenderTarget& t = target(address);
        const std::size_t at = (std::size_t{y} * t.width + x) * 4;
        return {bytes.at(at), bytes.at(at + 1), bytes.at(at + 2), bytes.at(at + 3)};
    }

    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::unique_ptr<PresentationRig> rig;
    std::unique_ptr<WorkloadQueue> queue;
    FrameState slot;
    PresentRecording recording;
};


// An interpolated presentation of `slot` halfway between its workloads, with both present-time
// uploads.
void recordHalfway(WorkloadQueue& queue, FrameState& slot) {
    FrameState flag;
    flag.matched = 1;
    PresentRecording between;
    between.slot = &slot;
    between.interpolationSlot = &flag;
    between.weight = 0.5f;
    between.secondWeight = 0.5f;
    between.uploaderFlagA = true;
    between.uploaderFlagB = true;
    recordFramebufferPairs(queue, between);
}

// The workload's processed vertex positions (four floats a vertex), read back from the GPU.
std::vector<float> readPositions(PresentationRig& rig, Workload& w) {
    const std::uint64_t bytes = w.vertexCount() * 16;
    rhi::RenderBufferDesc desc;
    desc.size = bytes;
    desc.heapType = rhi::RenderHeapType::READBACK;
    const auto readback = rig.device->createBuffer(desc);
    {
        const WorkerCommandScope scope(*rig.worker);
        rhi::RenderBuffer* source = w.vertexOutputs[VertexOutput::positions].buffer.get();
        const rhi::RenderBufferBarrier toRead{source, rhi::RenderBufferAccess::READ};
        rig.worker->commandList->barriers(rhi::RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
        rig.worker->commandList->copyBufferRegion({readback.get(), 0}, {source, 0}, bytes);
    }
    std::vector<float> values(bytes / 4);
    std::memcpy(values.data(), readback->map(), bytes);
    readback->unmap();
    return values;
}

TEST_F(PairRecordingTest, APresentedFillReachesThePairsColourTarget) {
    Workload& w = queue->workloads[0];
    addPair(w, 0x100000, {0x07C107C1});  // green, alpha set
    present({0});
    EXPECT_EQ(pixel(0x100000, 10, 10), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(pixel(0x100000, width - 1, height - 1), (Pixel{0, 255, 0, 255}));
    // The render side now knows the framebuffer as drawn in colour.
    const Framebuffer* framebuffer = rig->shared.framebufferManager.find(0x100000);
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(framebuffer->lastDrawUsage, RenderTarget::colorUsage);
    EXPECT_EQ(queue->recordingTimer.running(), false);
}

// The GPU timing observer hears each recorded workload's two timestamps, with the queue as source.
TEST_F(PairRecordingTest, TheGpuTimingHookGetsEachWorkloadsTimestamps) {
    struct Observer {
        struct Event {
            std::uint32_t type;
            const void* source;
            std::uint64_t begin;
            std::uint64_t end;
        };
        std::vector<Event> events;
    } observer;
    addPair(queue->workloads[0], 0x100000, {0x07C107C1});
    addPair(queue->workloads[1], 0x180000, {0x07C107C1});
    {
        const zvk::diagnostics::ScopedGpuTimingHook attached(
            {&observer, [](void* owner, std::uint32_t type, const void* source, void* argument) {
                 const auto* timestamps = static_cast<const std::uint64_t*>(argument);
                 static_cast<Observer*>(owner)->events.push_back({type, source, timestamps[0], timestamps[1]});
             }});
        ASSERT_TRUE(attached.attached());
        present({0, 1});
    }
    ASSERT_EQ(observer.events.size(), 2u);
    for (const auto& event : observer.events) {
        EXPECT_EQ(event.type, 3u);
        EXPECT_EQ(event.source, queue.get());
        EXPECT_LE(event.begin, event.end);
    }
    // Detached, a presentation reports to no one.
    present({0});
    EXPECT_EQ(observer.events.size(), 2u);
}

TEST_F(PairRecordingTest, AnOverrideTargetTakesThePairsDrawsForTheCallOnly) {
    addPair(queue->workloads[0], 0x100000, {0x07C107C1});
    RenderTarget override(0x100000, RenderTarget::colorUsage, {}, false);
    recording.overrideKey = {0x100000, width, 2, RenderTarget::colorUsage};
    recording.overrideTarget = &override;
    present({0});
    EXPECT_TRUE(rig->shared.renderTargetManager.overrides.empty());
    const std::vector<std::uint8_t> bytes = rig->readTarget(override);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ((Pixel{bytes[0], bytes[1], bytes[2], bytes[3]}), (Pixel{0, 255, 0, 255}));
    EXPECT_TRUE(target(0x100000).isEmpty());  // the manager's own target was never drawn
    EXPECT_EQ(rig->storageCache->size(), 0u);  // and no storage outlives the call over the override
}

TEST_F(PairRecordingTest, PairLimitZeroRecordsOnlyTheFirstPairOfEachWorkload) {
    addPair(queue->workloads[0], 0x100000, {0x07C107C1});
    addPair(queue->workloads[0], 0x180000, {0xF801F801});
    addPair(queue->workloads[1], 0x140000, {0x003F003F});
    recording.limits.lastPair = 0;
    present({0, 1});
    EXPECT_EQ(pixel(0x100000, 5, 5), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(pixel(0x140000, 5, 5), (Pixel{0, 0, 255, 255}));
    EXPECT_TRUE(target(0x180000).isEmpty());
}

TEST_F(PairRecordingTest, ADrawLimitLeavesLaterPairsWhatIsLeftOfIt) {
    Workload& w = queue->workloads[0];
    addPair(w, 0x100000, {0xF801F801, 0x07C107C1});
    addPair(w, 0x180000, {0xF801F801, 0x07C107C1});
    recording.limits.lastDraw = 2;  // three draws: both of pair 0, the first of pair 1
    present({0});
    EXPECT_EQ(pixel(0x100000, 5, 5), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(pixel(0x180000, 5, 5), (Pixel{255, 0, 0, 255}));
}

TEST_F(PairRecordingTest, BlurOffKeepsHistoryTargetAWithoutASecondTargetOrAuditRow) {
    zvk::diagnostics::blur_setting().store(0);
    ASSERT_EQ(blurMode(), 5);
    addPair(queue->workloads[0], 0x140000, {0x003F003F});
    addPair(queue->workloads[1], 0x100000, {0x07C107C1});
    queue->workloads[1].submissionId = 7;
    auto frame = std::make_shared<zvk::PresentationHistoryFrame>();
    frame->frame = 40;
    frame->currentColorAddress = 0x100000;
    frame->previousColorAddress = 0x140000;
    zvk::presentation_history_registry().publish(key(queue->workloads[1]), std::shared_ptr(frame));
    const std::uint64_t rowsBefore = zvk::diagnostics::BlurSourceAudit::instance().total();
    present({0, 1});
    const BlurHistoryState& history = blurHistoryState();
    ASSERT_NE(history.targetA, nullptr);
    EXPECT_EQ(history.targetA->width, target(0x100000).width);
    EXPECT_EQ(history.targetB, nullptr);
    EXPECT_EQ(history.lastSubmission, 7u);
    EXPECT_FALSE(history.consecutive);
    // Without ZVK_DIAGNOSTIC_BLUR_AUDIT "1" in the environment no row is kept.
    if (!zvk::diagnostics::blur_audit_enabled()) {
        EXPECT_EQ(zvk::diagnostics::BlurSourceAudit::instance().total(), rowsBefore);
    }
    // Mode 5 copies the previous frame's target (the first workload's) over the drawn one.
    EXPECT_EQ(pixel(0x100000, 5, 5), (Pixel{0, 0, 255, 255}));
}

TEST_F(PairRecordingTest, ModeFourSeesConsecutiveFramesOfOneImage) {
    ASSERT_EQ(blurMode(), 4);
    addPair(queue->workloads[0], 0x140000, {0x003F003F});
    addPair(queue->workloads[1], 0x100000, {0x07C107C1});
    auto frame = std::make_shared<zvk::PresentationHistoryFrame>();
    frame->currentColorAddress = 0x100000;
    frame->previousColorAddress = 0x100000;
    zvk::presentation_history_registry().publish(key(queue->workloads[1]), std::shared_ptr(frame));
    for (std::uint64_t i = 1; i <= 2; ++i) {
        frame->frame = 40 + i;
        queue->workloads[1].submissionId = i;
        present({0, 1});
    }
    const BlurHistoryState& history = blurHistoryState();
    ASSERT_NE(history.targetB, nullptr);
    EXPECT_TRUE(history.consecutive);
    EXPECT_EQ(history.lastFrameIdentifier, 42u);
    // Without the caller's blend pipeline nothing is blended over the frame.
    EXPECT_EQ(pixel(0x100000, 5, 5), (Pixel{0, 255, 0, 255}));
}

// With the blur audit on the row of the copy from the previous image is kept.
TEST_F(PairRecordingTest, TheBlurAuditKeepsTheSourceCopyRowWhenSwitchedOn) {
    zvk::diagnostics::ScopedBlurSourceAudit scopedAudit;
    zvk::diagnostics::blur_setting().store(0);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kiln-blur-audit-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    zvk::diagnostics::BlurSourceAudit& audit = scopedAudit.object();
    audit.start(0, false, false, folder / "video.ini", 1);
    addPair(queue->workloads[0], 0x140000, {0x003F003F});
    addPair(queue->workloads[1], 0x100000, {0x07C107C1});
    queue->workloads[1].submissionId = 7;
    auto frame = std::make_shared<zvk::PresentationHistoryFrame>();
    frame->frame = 40;
    frame->currentColorAddress = 0x100000;
    frame->previousColorAddress = 0x140000;
    zvk::presentation_history_registry().publish(key(queue->workloads[1]), std::shared_ptr(frame));
    present({0, 1});
    EXPECT_EQ(audit.total(), 1u);
    audit.write();
    std::ifstream in(folder / "performance" / "blur-source-audit-1.csv");
    std::stringstream text;
    text << in.rdbuf();
    // Identifier, submission, kind 3, both addresses, both sizes, flags 0: copied.
    EXPECT_NE(text.str().find("\n40,7,3,1310720,1048576,320,240,320,240,0,0,0\n"), std::string::npos) << text.str();
    std::filesystem::remove_all(folder);
}

// Three consecutive frames of one image in mode 4: from the third on both history targets hold a
// frame, and the blend of the two is drawn under the frame's own draws.
TEST_F(PairRecordingTest, ModeFourBlendsTheTwoHistoryTargetsOverConsecutiveFrames) {
    ASSERT_EQ(blurMode(), 4);
    BlurCompositePipeline& composite = blurCompositePipeline();
    ASSERT_TRUE(composite.create(*rig->device, rhi::RenderShaderFormat::SPIRV, *rig->library));
    composite.install(blurBlendPass());
    addPair(queue->workloads[0], 0x140000, {0x003F003F});
    addPair(queue->workloads[1], 0x100000, {0xF801F801});  // red
    auto frame = std::make_shared<zvk::PresentationHistoryFrame>();
    frame->currentColorAddress = 0x100000;
    frame->previousColorAddress = 0x100000;
    zvk::presentation_history_registry().publish(key(queue->workloads[1]), std::shared_ptr(frame));
    DrawCallRecord& fill = queue->workloads[1].framebufferPairs[0].projections[0].drawCalls[0];
    const auto presentFrame = [&](std::uint64_t number, std::uint32_t color, IntRect rect, float weight) {
        frame->frame = 40 + number;
        queue->workloads[1].submissionId = number;
        fill.fillColor = color;
        fill.rect = rect;
        recording.weight = weight;
        present({0, 1});
    };
    const IntRect whole(0, 0, width * 4, height * 4);
    presentFrame(1, 0xF801F801, whole, 1.0f);
    presentFrame(2, 0x07C107C1, whole, 1.0f);  // green over the whole image
    // Only the right half is drawn: the left shows the blend of frame 1's red and frame 2's green.
    presentFrame(3, 0x003F003F, IntRect(160 * 4, 0, width * 4, height * 4), 0.5f);
    const Pixel left = pixel(0x100000, 20, 20);
    EXPECT_NEAR(left[0], 128, 1);
    EXPECT_NEAR(left[1], 128, 1);
    EXPECT_EQ(left[2], 0);
    EXPECT_EQ(pixel(0x100000, 300, 20), (Pixel{0, 0, 255, 255}));
    blurBlendPass() = {};
    composite.release();  // before the device goes
}

Matrix translated(float x) {
    Matrix m = identityMatrix();
    m[3][0] = x;
    return m;
}

// The first vertex pass reads the world buffer: an interpolated presentation overwrites it, and
// a later presentation at weight 1 without the world upload must draw from the recorded matrices.
TEST_F(PairRecordingTest, APresentationAfterAnInterpolatedOneDrawsFromTheRecordedWorldMatrices) {
    test::VertexFixture f;
    f.loadTriangle(0, {{{10, 20}, {100, 20}, {10, 90}}});
    rig->attach(f.queue);
    Workload& w = f.workload();
    ASSERT_EQ(w.drawData.worldMatrices.size(), 1u);
    f.queue.workloads[1].drawData.worldMatrices = {translated(50.0f)};
    rig->uploadRecorded(w);

    const auto screenX = [&] {
        const std::vector<float> values = readPositions(*rig, w);
        return std::vector<float>{values[0], values[4], values[8]};
    };
    const std::vector<float> recorded = {w.drawData.screenPositions[0][0], w.drawData.screenPositions[1][0],
                                         w.drawData.screenPositions[2][0]};

    FrameState interpolated;
    interpolated.workloadIndices = {static_cast<std::uint32_t>(f.queue.writeCursor)};
    interpolated.interpolationRecords.resize(WorkloadQueue::workloadCount);
    WorkloadInterpolation& record = interpolated.interpolationRecords[static_cast<std::size_t>(f.queue.writeCursor)];
    record.enabled = 1;
    record.previousWorkload = 1;
    record.worldMatches.resize(1);
    record.worldMatches[0].matched = 1;
    record.worldMatches[0].history.translation = true;
    recordHalfway(f.queue, interpolated);
    const std::vector<float> moved = screenX();
    for (std::size_t v = 0; v < 3; ++v) EXPECT_NEAR(moved[v], recorded[v] + 25.0f, 1e-3) << v;

    PresentRecording again;
    again.slot = &interpolated;
    recordFramebufferPairs(f.queue, again);
    const std::vector<float> back = screenX();
    for (std::size_t v = 0; v < 3; ++v) EXPECT_NEAR(back[v], recorded[v], 1e-3) << v;
}

// A world matched with a decomposed history turns between its two matrices on the GPU as well: the
// triangle's width along x shrinks by the cosine of the blended turn about y, where the matrix
// blend would shrink it by the mean of the two cosines.
TEST_F(PairRecordingTest, ADecomposedWorldHistoryTurnsTheVerticesOfAnInterpolatedPresentation) {
    test::VertexFixture f;
    f.loadTriangle(0, {{{10, 20}, {100, 20}, {10, 90}}});
    rig->attach(f.queue);
    Workload& w = f.workload();
    ASSERT_EQ(w.drawData.worldMatrices.size(), 1u);
    const Matrix current = w.drawData.worldMatrices[0];
    Matrix turn = identityMatrix();
    turn[0] = {std::cos(1.0f), 0.0f, -std::sin(1.0f), 0.0f};
    turn[2] = {std::sin(1.0f), 0.0f, std::cos(1.0f), 0.0f};
    const Matrix previous = multiplyMatrix(turn, current);
    f.queue.workloads[1].drawData.worldMatrices = {previous};
    rig->uploadRecorded(w);

    FrameState interpolated;
    interpolated.workloadIndices = {static_cast<std::uint32_t>(f.queue.writeCursor)};
    interpolated.interpolationRecords.resize(WorkloadQueue::workloadCount);
    WorkloadInterpolation& record = interpolated.interpolationRecords[static_cast<std::size_t>(f.queue.writeCursor)];
    record.enabled = 1;
    record.previousWorkload = 1;
    TransformMatch match;
    match.matched = 1;
    for (const auto& [from, to] : {std::pair{previous, previous}, std::pair{previous, current}}) {
        match.history.measureTranslation(from, to, 1);
        match.history.measureRotation(from, to, 2, 0, 0);
        match.history.push(to, true);
    }
    record.worldMatches = {match};
    recordHalfway(f.queue, interpolated);

    const std::vector<float> values = readPositions(*rig, w);
    const float recordedWidth = w.drawData.screenPositions[1][0] - w.drawData.screenPositions[0][0];
    const Matrix present = w.presentWorldMatrices.at(0);
    // The presented matrix is a pure turn about y (unit x row), and the GPU drew with it.
    EXPECT_NEAR(std::hypot(present[0][0], present[0][2]), 1.0f, 1e-5f);
    EXPECT_GT(present[0][0], 0.5f * (std::cos(1.0f) + 1.0f) + 0.05f);
    EXPECT_NEAR((values[4] - values[0]) / recordedWidth, present[0][0], 1e-3f);
}

// The pair lines and, with the target-size trace on (ZVK_DIAGNOSTIC_RENDER_TARGET_SIZE), the target
// size of a pair with a history frame presented at weight 1 (the switch's values are the parser's).
TEST_F(PairRecordingTest, TheTraceHasThePairLinesAndTheTargetSize) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kiln-present-trace-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path trace = folder / "interp.tsv";
    zvk::diagnostics::ScopedInterpolationTrace traceFile(trace);
    recording.targetSizeTrace = true;
    Workload& w = queue->workloads[0];
    addPair(w, 0x100000, {0x07C107C1});
    auto frame = std::make_shared<zvk::PresentationHistoryFrame>();
    frame->frame = 77;
    zvk::presentation_history_registry().publish(key(w), std::shared_ptr(frame));
    present({0});
    traceFile.object().finish();
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    const std::string lines = text.str();
    EXPECT_NE(lines.find("fbpair-record\t"), std::string::npos) << lines;
    EXPECT_NE(lines.find("fbpair-bind\t"), std::string::npos) << lines;
    const std::size_t size = lines.find("target-size\t");
    ASSERT_NE(size, std::string::npos) << lines;
    // Identifier, address, framebuffer width, target width and height.
    EXPECT_NE(lines.find("\t77\t" + std::to_string(0x100000) + "\t320\t320\t240\t", size), std::string::npos) << lines;
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace Kiln
