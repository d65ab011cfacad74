// Workload uploads and the vertex passes on lavapipe under validation.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/core/buffer_uploader.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/testing/gpu_rig.h"
#include "render/core/vertex_fixture.h"
#include "render/core/vertex_processing.h"
#include "render/rhi/vulkan/vulkan.h"

namespace Kiln {
namespace {

// Runs the passes on a real device and compares the results with the CPU's. A test fills a
// VertexFixture, whose RSP computes the expected values while loading vertices, then calls
// process() to upload and dispatch, and reads the output buffers back. The uploaders, descriptor
// sets and pass are shared by all process() calls of one test, while progress lives in the
// workload.
class VertexPassTest : public ::testing::Test, protected GpuRig {
protected:
    void SetUp() override {
        // A fatal failure here makes googletest skip the test body, so the tests need not check
        // for a device themselves.
        ASSERT_TRUE(openGpu("Test"));
        drawUploader = std::make_unique<BufferUploader>(device.get());
        matrixUploader = std::make_unique<BufferUploader>(device.get());
        processingSets = std::make_unique<RSPProcessingSets>(device.get());
        worldSets = std::make_unique<RSPWorldSets>(device.get());
        pass = std::make_unique<VertexProcessingPass>(processingSets.get(), worldSets.get());
    }

    // A perspective projection and a 320 x 240 viewport, so the screen positions are not the
    // model positions.
    void useProjection(test::VertexFixture& f) {
        // For row vectors the -1 ending the third row makes w equal to -z, so the depths of -100
        // and below that loadVertices writes give a positive w.
        Matrix projection{};
        projection[0] = {1.5f, 0.0f, 0.0f, 0.0f};
        projection[1] = {0.0f, 2.0f, 0.0f, 0.0f};
        projection[2] = {0.25f, -0.5f, -1.0f, -1.0f};
        projection[3] = {0.0f, 0.0f, -20.0f, 0.0f};
        // Replaces the stack entries without raising the changed flags, so call it before loading
        // vertices, while the flags set by the fixture's constructor still stand.
        f.rsp.projectionStack[0] = projection;
        f.rsp.viewportStack[0] = ViewportRecord{{160, 120, 0.5f}, {160, 120, 0.5f}};
    }

    // Positions depend on the slot, so a vertex written to the wrong place shows up: slot 11 gets
    // (37, -3, -111). The colour depends on i instead and starts over with each call. Both the RAM
    // address and the RSP slot follow from first, so a second batch does not overwrite the first
    // one's data.
    void loadVertices(test::VertexFixture& f, std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto k = static_cast<std::int16_t>(first + i);
            f.putVertex(0x1000 + 16 * (first + i), static_cast<std::int16_t>(k * 7 - 40),
                        static_cast<std::int16_t>(30 - k * 3), static_cast<std::int16_t>(-100 - k), 0, 0,
                        0x10203040u + i);
        }
        f.rsp.loadVertices(0x1000 + 16 * first, count, first);
    }

    // Uploads the workload's new elements and runs the first pass over them.
    void process(Workload& w, bool secondPass = false) {
        w.updateStreamRanges();
        // The outputs have to exist before the pass binds, since a missing one makes bindWorkload
        // do nothing.
        w.growGPUBuffers(*worker);
        w.uploadDrawData(*worker, *drawUploader, false);
        matrixUploader->submit(*worker, w.matrixUploads());
        // Both uploads have to finish before their copies are recorded below.
        drawUploader->wait();
        matrixUploader->wait();
        // A value of 0 and a weight of 1 give the current frame full weight.
        const VertexProcessingParams params{worker.get(), &w.drawData, &w.streamBuffers, &w.vertexOutputs, 0, 1.0f};
        const WorkerCommandScope scope(*worker);
        // The copies and their read barriers go into the command list ahead of the dispatches, so
        // the shaders see the filled buffers.
        for (BufferUploader* uploader : {drawUploader.get(), matrixUploader.get()}) {
            uploader->copyBarriers(*worker);
            uploader->recordCopies(*worker);
            uploader->readBarriers(*worker);
        }
        pass->bindWorkload(params);
        pass->recordDispatch(*worker, *library, w.vertexOutputs);
        if (secondPass) {
            pass->bindSecondPass(params);
            pass->recordSecondDispatch(*worker, *library, w.vertexOutputs);
        }
        // Comes last, so that the next call uploads just the elements added after this one.
        w.markStreamsUploaded();
    }

    // bytes has to be a multiple of 4, because the vector holds bytes / 4 floats and the copy
    // writes the full byte count.
    std::vector<float> readBack(rhi::RenderBuffer* source, std::uint64_t bytes) {
        const std::vector<std::uint8_t> read = readBufferBytes(*device, *worker, source, bytes);
        std::vector<float> values(bytes / 4);
        std::memcpy(values.data(), read.data(), bytes);
        return values;
    }

    // Compares x, y and z of each vertex the CPU has, whichever process() call wrote it; the
    // fourth float of the GPU's position is not compared.
    void expectScreenPositions(Workload& w) {
        const std::vector<Vector4>& cpu = w.drawData.screenPositions;
        const std::vector<float> gpu = readBack(w.vertexOutputs[VertexOutput::positions].buffer.get(), cpu.size() * 16);
        for (std::size_t v = 0; v < cpu.size(); ++v) {
            for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(gpu[4 * v + c], cpu[v][c], 1e-4) << v << " " << c;
        }
    }

    // Members are destroyed in reverse order, so the pass goes before the sets it points into, and
    // the device in the GpuRig base outlives them all.
    std::unique_ptr<BufferUploader> drawUploader;
    std::unique_ptr<BufferUploader> matrixUploader;
    std::unique_ptr<RSPProcessingSets> processingSets;
    std::unique_ptr<RSPWorldSets> worldSets;
    std::unique_ptr<VertexProcessingPass> pass;
};

// Overridden x and y are given in quarter pixels, so 4 * 100 has to read back as 100.0. Vertices 3
// and 5 would keep their projected values if the override dispatch were missing, and the
// comparison would then fail.
TEST_F(VertexPassTest, FirstPassPositionsAreTheCPUsScreenPositions) {
    test::VertexFixture f;
    useProjection(f);
    loadVertices(f, 0, 12);
    // A screen override of vertex 3's x and y, and one of vertex 5's depth.
    f.rsp.modifyVertex(3, 24, test::VertexFixture::halves(4 * 100, 4 * -17));
    f.rsp.modifyVertex(5, 28, 0x8000);
    Workload& w = f.workload();
    ASSERT_EQ(w.drawData.screenOverrides.size(), 2u);
    process(w);
    EXPECT_EQ(pass->overrideCount(), 2u);
    EXPECT_FLOAT_EQ(w.drawData.screenPositions[3][0], 100.0f);
    expectScreenPositions(w);
}

// The second bind has to start at vertex 10 and cover 4, leaving 14 * 16 = 224 bytes used.
// Comparing all 14 positions afterwards also shows that the first ten were left intact.
TEST_F(VertexPassTest, ASecondBindProcessesOnlyTheVerticesAddedBetween) {
    test::VertexFixture f;
    useProjection(f);
    loadVertices(f, 0, 10);
    Workload& w = f.workload();
    process(w);
    EXPECT_EQ(pass->constants().firstVertex, 0u);
    EXPECT_EQ(pass->constants().vertexCount, 10u);
    loadVertices(f, 10, 4);
    process(w);
    EXPECT_EQ(pass->constants().firstVertex, 10u);
    EXPECT_EQ(pass->constants().vertexCount, 4u);
    EXPECT_EQ(w.vertexOutputs[VertexOutput::positions].used, 14u * 16);
    expectScreenPositions(w);

    // Nothing new: the streams copy nothing and the pass dispatches nothing.
    w.updateStreamRanges();
    w.uploadDrawData(*worker, *drawUploader, false);
    drawUploader->wait();
    EXPECT_TRUE(drawUploader->pendingCopies().empty());
    const VertexProcessingParams params{worker.get(), &w.drawData, &w.streamBuffers, &w.vertexOutputs, 0, 1.0f};
    // Needs no command scope, because binding fills descriptors and counts but records no
    // commands.
    pass->bindWorkload(params);
    EXPECT_EQ(pass->constants().vertexCount, 0u);
}

// Keeps the fixture's identity matrices, so world-space positions have to equal the model
// positions, with a w of 1.
TEST_F(VertexPassTest, TheSecondPassRunsWhenAsked) {
    test::VertexFixture f;
    loadVertices(f, 0, 6);
    Workload& w = f.workload();
    w.updateStreamRanges();
    // The interpolated recording's previous and inverse-transposed world matrices: identity.
    BufferUploader extra(device.get());
    const StreamRange matrices{0, w.drawData.worldMatrices.size()};
    // The identity is its own inverse transpose, so the current world matrices can fill both
    // targets.
    extra.submit(*worker, {{w.drawData.worldMatrices.data(),
                            matrices,
                            sizeof(Matrix),
                            rhi::RenderBufferFlag::STORAGE,
                            {},
                            &w.streamBuffers[UploadTargetIndex::previousWorldMatrices]},
                           {w.drawData.worldMatrices.data(),
                            matrices,
                            sizeof(Matrix),
                            rhi::RenderBufferFlag::STORAGE,
                            {},
                            &w.streamBuffers[UploadTargetIndex::inverseTransposedWorldMatrices]}});
    extra.wait();
    {
        // This scope closes before process() opens its own, so these matrices are copied ahead of
        // the pass that reads them.
        const WorkerCommandScope scope(*worker);
        extra.copyBarriers(*worker);
        extra.recordCopies(*worker);
        extra.readBarriers(*worker);
    }
    process(w, true);
    EXPECT_EQ(pass->secondConstants().vertexCount, 6u);
    EXPECT_EQ(w.vertexOutputs[VertexOutput::secondC].used, 6u * 16);
    const std::vector<float> world = readBack(w.vertexOutputs[VertexOutput::secondA].buffer.get(), 6 * 16);
    for (std::size_t v = 0; v < 6; ++v) {
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(world[4 * v + c], w.drawData.positions[v][c], 1e-4) << v;
        EXPECT_NEAR(world[4 * v + 3], 1.0f, 1e-6);
    }
    const std::vector<float> motion = readBack(w.vertexOutputs[VertexOutput::secondC].buffer.get(), 6 * 16);
    for (const float value : motion) EXPECT_NEAR(value, 0.0f, 1e-6);  // the same matrix both frames
}

// The first bind fails without advancing used, which is why process() still finds all 4 vertices
// to do. The second pass then stays at zero although its outputs have been grown, because its
// extra matrices are missing.
TEST_F(VertexPassTest, MissingBuffersProcessAndCountNothing) {
    test::VertexFixture f;
    loadVertices(f, 0, 4);
    Workload& w = f.workload();
    const VertexProcessingParams params{worker.get(), &w.drawData, &w.streamBuffers, &w.vertexOutputs, 0, 1.0f};
    pass->bindWorkload(params);  // nothing uploaded, no outputs grown
    EXPECT_EQ(pass->constants().vertexCount, 0u);
    EXPECT_EQ(w.vertexOutputs[VertexOutput::positions].used, 0u);
    process(w, true);  // no previous-frame matrices: the second pass waits for them
    EXPECT_EQ(pass->constants().vertexCount, 4u);
    EXPECT_EQ(pass->secondConstants().vertexCount, 0u);
    EXPECT_EQ(w.vertexOutputs[VertexOutput::secondA].used, 0u);
}

// A request for 1000 gives 1500 + 255 = 1755, rounded down to 1536. Asking for exactly 1536 fits,
// so the buffer and its used count stay; one byte more makes a new buffer and resets used to 0.
// For a slot that a pass takes its progress from, that reset means the vertices are processed
// again from the first.
TEST_F(VertexPassTest, OutputSlotsGrowByHalfAgainInWholeMultiplesOf256) {
    Workload w;
    w.growGPUBuffer(*worker, VertexOutput::secondB, 1000, 0);
    const rhi::RenderBuffer* made = w.vertexOutputs[VertexOutput::secondB].buffer.get();
    EXPECT_EQ(w.vertexOutputs[VertexOutput::secondB].capacity, 1536u);
    w.vertexOutputs[VertexOutput::secondB].used = 64;
    w.growGPUBuffer(*worker, VertexOutput::secondB, 1536, 0);
    EXPECT_EQ(w.vertexOutputs[VertexOutput::secondB].buffer.get(), made);
    EXPECT_EQ(w.vertexOutputs[VertexOutput::secondB].used, 64u);
    w.growGPUBuffer(*worker, VertexOutput::secondB, 1537, 0);
    EXPECT_EQ(w.vertexOutputs[VertexOutput::secondB].capacity, 2560u);  // 2,305 + 255 rounded down
    EXPECT_EQ(w.vertexOutputs[VertexOutput::secondB].used, 0u);
}

TEST_F(VertexPassTest, ReservationStartsThirtyStreamPairsAt512KiB) {
    for (const bool reserve : {true, false}) {
        // A fresh workload each round, so no buffer sized under the other setting is left over.
        test::VertexFixture f;
        loadVertices(f, 0, 3);
        Workload& w = f.workload();
        w.updateStreamRanges();
        w.uploadDrawData(*worker, *drawUploader, reserve);
        drawUploader->wait();
        EXPECT_EQ(w.bufferReservation, reserve ? reservationMarker : 0u);
        for (std::size_t i = 0; i < uploadTargetCount; ++i) {
            const UploadTarget& target = w.streamBuffers[i];
            // Checked before the skip below, because the minimum is set even on targets this
            // upload does not fill.
            EXPECT_EQ(target.reserveMinimum, reserve && i != 4 ? reservedStreamBytes : 0u) << i;
            if (target.uploadBuffer == nullptr) continue;  // not uploaded by the draw data
            EXPECT_EQ(target.uploadCapacity, reserve && i != 4 ? reservedStreamBytes : target.size) << i;
        }
        // Stream 4 holds 12 floats of scratch: sized on demand either way.
        EXPECT_EQ(w.streamBuffers[4].uploadCapacity, 256u);
    }
}

// "11" and "true" catch a check of just the first character or of mere presence, and nullptr
// stands for an unset variable. The variable changes between calls within one process, so
// bufferReservationEnabled() must read it anew rather than remember its first answer.
TEST(BufferReservation, OnlyTheExactValueOneTurnsItOn) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"1", true}, {"true", false}, {"11", false}, {"", false}, {nullptr, false}};
    for (const auto& c : cases) {
        if (c.value != nullptr)
            setenv("ZVK_DIAGNOSTIC_BUFFER_RESERVATION", c.value, 1);
        else
            unsetenv("ZVK_DIAGNOSTIC_BUFFER_RESERVATION");
        EXPECT_EQ(bufferReservationEnabled(), c.on) << (c.value ? c.value : "unset");
    }
    // The environment belongs to the whole process, so the variable is removed to keep it from
    // affecting later tests.
    unsetenv("ZVK_DIAGNOSTIC_BUFFER_RESERVATION");
}

}  // namespace
}  // namespace Kiln
