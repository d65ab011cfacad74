// The stream ranges and the upload list of a workload's draw data, without a device.

#include "render/core/workload_buffers.h"

#include <gtest/gtest.h>

#include "render/core/draw_data.h"

namespace Kiln {
namespace {

std::size_t index(Stream stream) { return static_cast<std::size_t>(stream); }

TEST(StreamRanges, CountElementsOfEachStreamsGPUSize) {
    Workload w;
    DrawData& d = w.drawData;
    // Host sizes, not element counts: five positions become 15 floats and two overrides 4
    // elements, while records count one each.
    d.positions.resize(5);
    d.colors.resize(5);
    d.lightCounts.resize(5);
    d.screenOverrides.resize(2);
    d.renderParams.resize(3);
    d.fogRecords.resize(4);
    d.rdpPositions.resize(6);
    w.updateStreamRanges();
    EXPECT_EQ(d.vertexScratch.size(), 5u);  // four floats per vertex, zero-filled
    EXPECT_EQ(w.streamRanges[index(Stream::positions)].count, 15u);
    EXPECT_EQ(w.streamRanges[index(Stream::vertexScratch)].count, 20u);
    EXPECT_EQ(w.streamRanges[index(Stream::colors)].count, 20u);
    EXPECT_EQ(w.streamRanges[index(Stream::lightCounts)].count, 5u);  // bytes
    EXPECT_EQ(w.streamRanges[index(Stream::screenOverrides)].count, 4u);
    EXPECT_EQ(w.streamRanges[index(Stream::renderParams)].count, 3u);  // 20-byte records
    EXPECT_EQ(w.streamRanges[index(Stream::fogRecords)].count, 4u);
    EXPECT_EQ(w.streamRanges[index(Stream::rdpPositions)].count, 24u);
    // Counting leaves uploaded at 0 until markStreamsUploaded runs.
    EXPECT_EQ(w.streamRanges[index(Stream::positions)].uploaded, 0u);

    w.markStreamsUploaded();
    for (const StreamRange& range : w.streamRanges) EXPECT_EQ(range.uploaded, range.count);
    // Set by hand, since no pass runs here, so that reset has something to clear.
    w.vertexOutputs[VertexOutput::positions].used = 64;
    w.reset(1);
    for (const StreamRange& range : w.streamRanges) EXPECT_EQ(range.count, 0u);
    EXPECT_EQ(w.vertexOutputs[VertexOutput::positions].used, 0u);
}

TEST(DrawDataUploads, TwentyFourStreamsIntoTheirTargets) {
    Workload w;
    // All streams are empty, yet the list still has its 24 rows: drawDataUploads adds them
    // whatever their count.
    w.updateStreamRanges();
    namespace F = rhi::RenderBufferFlag;
    struct Row {
        std::size_t target;
        std::uint64_t elementSize;
        std::uint32_t flags;
        std::size_t views;
    };
    // Rows follow the order of the add calls in drawDataUploads. Targets 15, 16, 19 and 24 to 27
    // are absent because that list does not fill them. The sizes 176, 20, 64, 24, 8, 48 and 24 pin
    // the records, so one that changes size fails here.
    const Row rows[] = {
        {0, 4, F::FORMATTED, 1},
        {1, 4, F::FORMATTED, 1},
        {2, 4, F::FORMATTED, 1},
        {3, 4, F::FORMATTED, 1},
        {4, 4, F::FORMATTED, 1},
        {5, 1, F::FORMATTED | F::STORAGE, 2},
        {6, 2, F::FORMATTED | F::STORAGE, 1},
        {7, 2, F::FORMATTED | F::STORAGE, 1},
        {8, 2, F::FORMATTED | F::STORAGE, 1},
        {9, 2, F::FORMATTED | F::STORAGE, 1},
        {10, 1, F::FORMATTED | F::STORAGE, 1},
        {11, 2, F::FORMATTED | F::STORAGE, 1},
        {12, 4, F::INDEX | F::STORAGE | F::ACCELERATION_STRUCTURE_INPUT, 0},
        {13, 4, F::FORMATTED, 1},
        {14, 176, F::STORAGE, 0},
        {17, 20, F::STORAGE, 0},
        {18, 64, F::STORAGE, 0},
        {20, 24, F::STORAGE, 0},
        {21, 8, F::STORAGE, 0},
        {22, 48, F::STORAGE, 0},
        {23, 24, F::STORAGE, 0},
        {28, 4, F::VERTEX, 0},
        {29, 4, F::VERTEX, 0},
        {30, 4, F::VERTEX, 0},
    };
    const std::vector<BufferUpload> uploads = w.drawDataUploads(true);
    // An assertion that ends the test, as the loop below would otherwise index past rows.
    ASSERT_EQ(uploads.size(), std::size(rows));
    for (std::size_t i = 0; i < uploads.size(); ++i) {
        // Comparing addresses shows that the list points into this workload's own streamBuffers.
        EXPECT_EQ(uploads[i].target, &w.streamBuffers[rows[i].target]) << i;
        EXPECT_EQ(uploads[i].elementSize, rows[i].elementSize) << i;
        EXPECT_EQ(uploads[i].bufferFlags, rows[i].flags) << i;
        EXPECT_EQ(uploads[i].viewFormats.size(), rows[i].views) << i;
    }
    // Row 5 is colors; the order of the two views counts as well as their number.
    EXPECT_EQ(uploads[5].viewFormats,
              (std::vector<rhi::RenderFormat>{rhi::RenderFormat::R8_UINT, rhi::RenderFormat::R8_SINT}));
    // Row 12 is faceIndices; it loses just the acceleration structure flag.
    EXPECT_EQ(w.drawDataUploads(false)[12].bufferFlags, F::INDEX | F::STORAGE);  // no ray tracing

    const std::vector<BufferUpload> matrices = w.matrixUploads();
    ASSERT_EQ(matrices.size(), 2u);
    EXPECT_EQ(matrices[0].target, &w.streamBuffers[UploadTargetIndex::viewProjectionMatrices]);
    EXPECT_EQ(matrices[1].target, &w.streamBuffers[UploadTargetIndex::worldMatrices]);
}

TEST(GrownCapacity, HalfAgainRoundedDownTo256) {
    // 1000 * 3 / 2 = 1500, plus 255 is 1755, and clearing the low eight bits leaves 1536. 16 gives
    // 24, 279 and 256; 0 gives 255 and so 0.
    EXPECT_EQ(grownCapacity(1000), 1536u);
    EXPECT_EQ(grownCapacity(16), 256u);
    EXPECT_EQ(grownCapacity(0), 0u);
}

}  // namespace
}  // namespace Kiln
