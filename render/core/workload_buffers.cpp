/*
 * Counts a workload's host draw data in GPU elements, lists what is to be mirrored into upload
 * buffers, and grows the buffers that the vertex passes write. updateStreamRanges has to run once
 * the draw data is filled and before drawDataUploads or matrixUploads, which take their ranges
 * from streamRanges. The lists point straight into the host vectors and into streamBuffers, so
 * neither may be resized or moved until the uploader is done with the list. markStreamsUploaded
 * then closes the round by setting each uploaded count to the full count.
 */
#include "render/core/workload_buffers.h"

#include "render/core/draw_data.h"
#include "render/core/render_worker.h"

namespace Kiln {
namespace {

using rhi::RenderFormat;
namespace Flag = rhi::RenderBufferFlag;

// Elements of `size` host entries of `components` GPU elements each.
template <typename Vector>
std::uint64_t elements(const Vector& vector, std::uint64_t components = 1) {
    return std::uint64_t{vector.size()} * components;
}

}  // namespace

void OwnedGpuObjects::release() {
    // Testing before the decrement lets the unsigned index reach 0 without wrapping. Slots emptied
    // by a move hold null, and resetting those does nothing.
    for (std::size_t i = slots.size(); i-- > 0;) slots[i].buffer.reset();
}

void Workload::updateStreamRanges() {
    DrawData& d = drawData;
    // Must precede the counts, which read the size of vertexScratch. Entries already there keep
    // their values; only added ones start as Vector4{}.
    d.vertexScratch.resize(d.positions.size(), Vector4{});  // four floats per three of positions
    // Position in this list is the Stream index, so a new stream needs its entry at the same place
    // as its enumerator. One left out would shift those after it and leave the last count 0
    // without a compile error.
    const std::array<std::uint64_t, streamRangeCount> counts = {
        elements(d.positions, 3),      elements(d.velocities, 3),      elements(d.texcoords, 2),
        elements(d.extraPerVertex, 2), elements(d.vertexScratch, 4),   elements(d.colors, 4),
        elements(d.projectionIndices), elements(d.worldIndices),       elements(d.fogIndices),
        elements(d.lightIndices),      elements(d.lightCounts),        elements(d.lookAtIndices),
        elements(d.faceIndices),       elements(d.screenOverrides, 2), elements(d.drawParams),
        elements(d.drawMaterials),     elements(d.renderParams),       elements(d.viewProjectionMatrices),
        elements(d.worldMatrices),     elements(d.tileRecords),        elements(d.texturePatchRecords),
        elements(d.textureRecords),    elements(d.viewports),          elements(d.fogRecords),
        elements(d.lightRecords),      elements(d.lookAtRecords),      elements(d.loadOperations),
        elements(d.rdpPositions, 4),   elements(d.rdpTexcoords, 2),    elements(d.rdpColors, 4),
    };
    // uploaded is left alone, so elements appended after markStreamsUploaded show up as the gap
    // between uploaded and count.
    for (std::size_t i = 0; i < streamRangeCount; ++i) streamRanges[i].count = counts[i];
}

void Workload::markStreamsUploaded() {
    for (StreamRange& range : streamRanges) range.uploaded = range.count;
}

void Workload::growGPUBuffer(RenderWorker& worker, VertexOutput slotIndex, std::uint64_t needBytes,
                             std::uint32_t flags) {
    GPUBufferSlot& slot = vertexOutputs[slotIndex];
    // A need of 0 returns here on a new slot too, which leaves it without a buffer.
    if (slot.capacity >= needBytes) return;
    // Five vertices at 16 bytes need 80 and get 256, which then serves up to 16 vertices without
    // another allocation.
    slot.capacity = grownCapacity(needBytes);
    rhi::RenderBufferDesc desc;
    desc.size = slot.capacity;
    desc.heapType = rhi::RenderHeapType::DEFAULT;
    desc.flags = flags | Flag::STORAGE | Flag::UNORDERED_ACCESS;
    desc.committed = false;
    // The old buffer goes before the new one is made, so the two never take memory together.
    // Nothing is copied across, hence used = 0, and GPU work on the old buffer must have ended.
    slot.buffer.reset();
    slot.buffer = worker.device->createBuffer(desc);
    slot.used = 0;
}

void Workload::growGPUBuffers(RenderWorker& worker) {
    const std::uint64_t vertices = vertexCount();
    const std::uint32_t raytracingInput =
        worker.device->getCapabilities().raytracing ? Flag::ACCELERATION_STRUCTURE_INPUT : Flag::NONE;
    growGPUBuffer(worker, VertexOutput::positions, vertices * 16, Flag::VERTEX);
    growGPUBuffer(worker, VertexOutput::texcoords, vertices * 8, Flag::VERTEX);
    growGPUBuffer(worker, VertexOutput::colors, vertices * 16, Flag::VERTEX);
    growGPUBuffer(worker, VertexOutput::secondA, vertices * 16, raytracingInput);
    growGPUBuffer(worker, VertexOutput::secondB, vertices * 16, Flag::NONE);
    growGPUBuffer(worker, VertexOutput::secondC, vertices * 16, Flag::NONE);
    growGPUBuffer(worker, VertexOutput::vertexTestIndices, std::uint64_t{vertexTestTriangleVertices} * 4,
                  Flag::INDEX | Flag::STORAGE);
}

std::vector<BufferUpload> Workload::drawDataUploads(bool raytracing) {
    DrawData& d = drawData;
    std::vector<BufferUpload> uploads;
    // 24 of the 30 streams are listed. The two matrix streams go through matrixUploads;
    // drawMaterials, texturePatchRecords, textureRecords and loadOperations are not listed by
    // either.
    uploads.reserve(24);
    const auto add = [&](Stream stream, const void* source, std::uint64_t elementSize, std::uint32_t flags,
                         std::vector<RenderFormat> views, std::size_t target) {
        uploads.push_back({source, streamRanges[static_cast<std::size_t>(stream)], elementSize, flags, std::move(views),
                           &streamBuffers[target]});
    };
    // Streams up to drawParams use their own index as target; the later ones take theirs from
    // UploadTargetIndex, where the numbering differs.
    const auto same = [](Stream stream) { return static_cast<std::size_t>(stream); };
    const std::vector<RenderFormat> floats = {RenderFormat::R32_FLOAT};
    const std::vector<RenderFormat> shorts = {RenderFormat::R16_UINT};
    add(Stream::positions, d.positions.data(), 4, Flag::FORMATTED, floats, same(Stream::positions));
    add(Stream::velocities, d.velocities.data(), 4, Flag::FORMATTED, floats, same(Stream::velocities));
    add(Stream::texcoords, d.texcoords.data(), 4, Flag::FORMATTED, floats, same(Stream::texcoords));
    add(Stream::extraPerVertex, d.extraPerVertex.data(), 4, Flag::FORMATTED, floats, same(Stream::extraPerVertex));
    add(Stream::vertexScratch, d.vertexScratch.data(), 4, Flag::FORMATTED, floats, same(Stream::vertexScratch));
    // Four one-byte elements per colour, with an unsigned and a signed view over the same bytes.
    add(Stream::colors, d.colors.data(), 1, Flag::FORMATTED | Flag::STORAGE,
        {RenderFormat::R8_UINT, RenderFormat::R8_SINT}, same(Stream::colors));
    for (const Stream stream :
         {Stream::projectionIndices, Stream::worldIndices, Stream::fogIndices, Stream::lightIndices}) {
        const std::vector<std::uint16_t>& indices = stream == Stream::projectionIndices ? d.projectionIndices
                                                    : stream == Stream::worldIndices    ? d.worldIndices
                                                    : stream == Stream::fogIndices      ? d.fogIndices
                                                                                        : d.lightIndices;
        add(stream, indices.data(), 2, Flag::FORMATTED | Flag::STORAGE, shorts, same(stream));
    }
    add(Stream::lightCounts, d.lightCounts.data(), 1, Flag::FORMATTED | Flag::STORAGE, {RenderFormat::R8_UINT},
        same(Stream::lightCounts));
    add(Stream::lookAtIndices, d.lookAtIndices.data(), 2, Flag::FORMATTED | Flag::STORAGE, shorts,
        same(Stream::lookAtIndices));
    add(Stream::faceIndices, d.faceIndices.data(), 4,
        Flag::INDEX | Flag::STORAGE | (raytracing ? Flag::ACCELERATION_STRUCTURE_INPUT : Flag::NONE), {},
        same(Stream::faceIndices));
    add(Stream::screenOverrides, d.screenOverrides.data(), 4, Flag::FORMATTED, {RenderFormat::R32_UINT},
        same(Stream::screenOverrides));
    add(Stream::drawParams, d.drawParams.data(), drawParamsSize, Flag::STORAGE, {}, same(Stream::drawParams));
    add(Stream::renderParams, d.renderParams.data(), sizeof(DrawRenderParams), Flag::STORAGE, {},
        UploadTargetIndex::renderParams);
    add(Stream::tileRecords, d.tileRecords.data(), sizeof(TileRecord), Flag::STORAGE, {},
        UploadTargetIndex::tileRecords);
    add(Stream::viewports, d.viewports.data(), sizeof(ViewportRecord), Flag::STORAGE, {}, UploadTargetIndex::viewports);
    add(Stream::fogRecords, d.fogRecords.data(), sizeof(FogRecord), Flag::STORAGE, {}, UploadTargetIndex::fogRecords);
    add(Stream::lightRecords, d.lightRecords.data(), sizeof(LightRecord), Flag::STORAGE, {},
        UploadTargetIndex::lightRecords);
    add(Stream::lookAtRecords, d.lookAtRecords.data(), sizeof(LookAtRecord), Flag::STORAGE, {},
        UploadTargetIndex::lookAtRecords);
    add(Stream::rdpPositions, d.rdpPositions.data(), 4, Flag::VERTEX, {}, UploadTargetIndex::rdpPositions);
    // The three rdp streams sit side by side at targets 28, 29 and 30, the last of the 31.
    add(Stream::rdpTexcoords, d.rdpTexcoords.data(), 4, Flag::VERTEX, {}, UploadTargetIndex::rdpPositions + 1);
    add(Stream::rdpColors, d.rdpColors.data(), 4, Flag::VERTEX, {}, UploadTargetIndex::rdpPositions + 2);
    return uploads;
}

// The target order is the reverse of the stream order: viewProjectionMatrices is stream 17 and
// target 25, worldMatrices stream 18 and target 24.
std::vector<BufferUpload> Workload::matrixUploads() {
    const auto range = [this](Stream stream) { return streamRanges[static_cast<std::size_t>(stream)]; };
    return {
        {drawData.viewProjectionMatrices.data(),
         range(Stream::viewProjectionMatrices),
         sizeof(Matrix),
         Flag::STORAGE,
         {},
         &streamBuffers[UploadTargetIndex::viewProjectionMatrices]},
        {drawData.worldMatrices.data(),
         range(Stream::worldMatrices),
         sizeof(Matrix),
         Flag::STORAGE,
         {},
         &streamBuffers[UploadTargetIndex::worldMatrices]},
    };
}

void Workload::uploadDrawData(RenderWorker& worker, BufferUploader& uploader) {
    // Read once, on the first call in the process; a later change of the setting has no effect
    // here.
    static const bool reservation = bufferReservationEnabled();
    uploadDrawData(worker, uploader, reservation);
}

void Workload::uploadDrawData(RenderWorker& worker, BufferUploader& uploader, bool reserve) {
    // A zero bufferReservation means the minimums are not set yet; the marker makes the loop run
    // once until something clears it. Here only the minimums change, no buffer is made.
    if (reserve && bufferReservation == 0) {
        for (std::size_t i = 0; i < uploadTargetCount; ++i) {
            // vertexScratch is sized on demand.
            if (i != static_cast<std::size_t>(Stream::vertexScratch))
                streamBuffers[i].reserveMinimum = reservedStreamBytes;
        }
        bufferReservation = reservationMarker;
    }
    // A worker without a device counts as one without ray tracing.
    uploader.submit(worker, drawDataUploads(worker.device != nullptr && worker.device->getCapabilities().raytracing));
}

}  // namespace Kiln
