/*
 * Binds a workload's uploaded streams and matrices to two compute passes and records their
 * dispatches. Each pass has a bind step, which checks that its buffers exist, derives the
 * unprocessed vertex range from the used bytes of an output slot and fills the descriptor set, and
 * a record step, which issues barriers, push constants and a dispatch from what the bind left in
 * the members. Bind therefore comes before the matching record, with the same output buffers.
 * Binding already advances the used bytes, so a bound range has to be recorded, or later binds
 * will skip vertices that were not written.
 */
#include "render/core/vertex_processing.h"

#include <cstring>

#include "render/core/draw_data.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"

namespace Kiln {
namespace {

using rhi::RenderBarrierStage::COMPUTE;
using rhi::RenderBarrierStage::GRAPHICS;
using rhi::RenderBufferAccess::READ;
using rhi::RenderBufferAccess::WRITE;

// Returns a borrowed pointer, null while the target has no buffer; the bind steps rely on that
// null to detect what is not there yet.
rhi::RenderBuffer* buffer(std::array<UploadTarget, uploadTargetCount>& targets, std::size_t index) {
    return targets[index].defaultBuffer.get();
}

// The stream's formatted view `view` (0 the first).
void bindFormatted(rhi::RenderDescriptorSet& set, std::uint32_t descriptor, UploadTarget& target,
                   std::size_t view = 0) {
    // A stream with fewer views than asked for gets a null view instead of an access past the end
    // of the array.
    set.setBuffer(descriptor, target.defaultBuffer.get(), 0, nullptr,
                  view < target.views.size() ? target.views[view].get() : nullptr);
}

// stride is the size of one element in bytes, such as 64 for a matrix of sixteen floats, and has
// to match what was uploaded.
void bindStructured(rhi::RenderDescriptorSet& set, std::uint32_t descriptor, rhi::RenderBuffer* buffer,
                    std::uint32_t stride) {
    const rhi::RenderBufferStructuredView view{stride, 0};
    set.setBuffer(descriptor, buffer, 0, &view);
}

// Moves the listed buffers to one access in a single call, with no texture barriers.
void barrier(RenderWorker& worker, std::uint32_t stages, std::initializer_list<rhi::RenderBuffer*> buffers,
             std::uint32_t access) {
    std::vector<rhi::RenderBufferBarrier> barriers;
    for (rhi::RenderBuffer* b : buffers) barriers.push_back({b, access});
    worker.commandList->barriers(stages, barriers.data(), static_cast<std::uint32_t>(barriers.size()), nullptr, 0);
}

bool allExist(std::initializer_list<const rhi::RenderBuffer*> buffers) {
    for (const rhi::RenderBuffer* b : buffers) {
        if (b == nullptr) return false;
    }
    return true;
}

// The push constants hold 32-bit integers, so a float travels as its bit pattern: 1.0f becomes
// 0x3F800000.
std::uint32_t floatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

}  // namespace

// The sets are borrowed and have to outlive the pass. A null one makes the matching bind step
// report nothing to do.
VertexProcessingPass::VertexProcessingPass(RSPProcessingSets* processing, RSPWorldSets* world)
    : m_processing(processing), m_world(world) {}

// Uses the positions slot's used bytes as the record of progress. If a buffer is missing it leaves
// that record alone, so the same vertices are picked up by a later bind.
void VertexProcessingPass::bindWorkload(const VertexProcessingParams& params) {
    auto& targets = *params.streamBuffers;
    OwnedGpuObjects& outputs = *params.vertexOutputs;
    // worldIndices has one entry per vertex, so its size is the vertex count.
    const std::uint64_t vertices = params.drawData->worldIndices.size();
    GPUBufferSlot& positions = outputs[VertexOutput::positions];
    const auto stream = [&](Stream s) -> UploadTarget& { return targets[static_cast<std::size_t>(s)]; };
    namespace T = UploadTargetIndex;
    // Streams not uploaded or outputs not grown yet: nothing can be processed.
    m_bound = m_processing != nullptr;
    // Relies on the Stream values being the leading indices of the targets. The range includes
    // screenOverrides, so that buffer must exist even for a workload without overrides.
    for (std::size_t i = 0; i <= static_cast<std::size_t>(Stream::screenOverrides); ++i) {
        m_bound = m_bound && targets[i].defaultBuffer != nullptr;
    }
    m_bound = m_bound &&
              allExist({buffer(targets, T::viewports), buffer(targets, T::fogRecords), buffer(targets, T::lightRecords),
                        buffer(targets, T::lookAtRecords), buffer(targets, T::viewProjectionMatrices),
                        buffer(targets, T::worldMatrices), positions.buffer.get(),
                        outputs[VertexOutput::texcoords].buffer.get(), outputs[VertexOutput::colors].buffer.get()});
    if (!m_bound) {
        // The counts are cleared so that constants() and overrideCount() do not go on reporting
        // the previous bind.
        m_constants.vertexCount = 0;
        m_overrideConstants = {};
        return;
    }
    // With 160 bytes used and 14 vertices, first is 10 and the count 4, and used then becomes 224.
    // The min keeps the subtraction below from wrapping if the slot records more vertices than the
    // draw data holds.
    const std::uint64_t first = std::min<std::uint64_t>(positions.used / 16, vertices);
    m_constants.firstVertex = static_cast<std::uint32_t>(first);
    m_constants.vertexCount = static_cast<std::uint32_t>(vertices - first);
    m_constants.values[0] = params.value;
    m_constants.values[1] = floatBits(params.weight);
    // The three slots advance together, by 16, 8 and 16 bytes per vertex, matching the output
    // strides bound below. Progress is read back from positions alone.
    positions.used += std::uint64_t{m_constants.vertexCount} * 16;
    outputs[VertexOutput::texcoords].used += std::uint64_t{m_constants.vertexCount} * 8;
    outputs[VertexOutput::colors].used += std::uint64_t{m_constants.vertexCount} * 16;

    RSPProcessDescriptorSet& process = m_processing->process;
    rhi::RenderDescriptorSet& set = *process.get();
    const auto& f = process.formattedBuffers;
    // The bindings carry no offset for the new range; firstVertex in the push constants tells the
    // shader where it starts.
    bindFormatted(set, f[0], stream(Stream::positions));
    bindFormatted(set, f[1], stream(Stream::velocities));
    bindFormatted(set, f[2], stream(Stream::texcoords));
    bindFormatted(set, f[3], stream(Stream::extraPerVertex));
    bindFormatted(set, f[4], stream(Stream::colors), 0);  // colour bytes, unsigned
    bindFormatted(set, f[5], stream(Stream::colors), 1);  // the same bytes as a signed normal
    bindFormatted(set, f[6], stream(Stream::projectionIndices));
    bindFormatted(set, f[7], stream(Stream::worldIndices));
    bindFormatted(set, f[8], stream(Stream::fogIndices));
    bindFormatted(set, f[9], stream(Stream::lightIndices));
    bindFormatted(set, f[10], stream(Stream::lightCounts));
    bindFormatted(set, f[11], stream(Stream::lookAtIndices));
    bindFormatted(set, process.colorVelocities, stream(Stream::vertexScratch));
    const auto& s = process.structuredBuffers;
    // The strides restate the record sizes, so a change to a record's layout has to be repeated
    // here: a viewport is two triples of floats, 24 bytes.
    bindStructured(set, s[0], buffer(targets, T::viewports), 24);
    bindStructured(set, s[1], buffer(targets, T::fogRecords), 8);
    bindStructured(set, s[2], buffer(targets, T::lightRecords), 48);
    bindStructured(set, s[3], buffer(targets, T::lookAtRecords), 24);
    bindStructured(set, s[4], buffer(targets, T::viewProjectionMatrices), 64);
    bindStructured(set, s[5], buffer(targets, T::worldMatrices), 64);
    bindStructured(set, process.outputs[0], positions.buffer.get(), 16);
    bindStructured(set, process.outputs[1], outputs[VertexOutput::texcoords].buffer.get(), 8);
    bindStructured(set, process.outputs[2], outputs[VertexOutput::colors].buffer.get(), 16);

    // Unlike the vertices, the overrides are not tracked incrementally: the count covers the whole
    // list on each bind.
    m_overrideConstants = {static_cast<std::uint32_t>(params.drawData->screenOverrides.size()), 0, 0, 0};
    RSPModifyDescriptorSet& modify = m_processing->modify;
    bindFormatted(*modify.get(), modify.overrides, stream(Stream::screenOverrides));
    // This is the same buffer the first dispatch writes, so the overrides land on top of the
    // transformed positions.
    bindStructured(*modify.get(), modify.positions, positions.buffer.get(), 16);
}

// Records up to two dispatches, the transform and then the overrides. The order matters, because a
// transform run second would overwrite the overridden positions.
void VertexProcessingPass::recordDispatch(RenderWorker& worker, const ShaderLibrary& shaderLibrary,
                                          OwnedGpuObjects& vertexOutputs) {
    if (!m_bound) return;
    rhi::RenderCommandList& list = *worker.commandList;
    rhi::RenderBuffer* positions = vertexOutputs[VertexOutput::positions].buffer.get();
    // The vertex and override counts are tested separately, so an override added to an already
    // processed vertex is still applied when no vertex is new.
    if (m_constants.vertexCount > 0) {
        rhi::RenderBuffer* texcoords = vertexOutputs[VertexOutput::texcoords].buffer.get();
        rhi::RenderBuffer* colors = vertexOutputs[VertexOutput::colors].buffer.get();
        barrier(worker, COMPUTE, {positions, texcoords, colors}, WRITE);
        list.setPipeline(shaderLibrary.rspProcess.pipeline.get());
        list.setComputePipelineLayout(shaderLibrary.rspProcess.layout.get());
        list.setComputePushConstants(0, &m_constants);
        list.setComputeDescriptorSet(m_processing->process.get(), 0);
        // One group covers 64 vertices and the division rounds up: 64 vertices take one group, 65
        // take two.
        list.dispatch((m_constants.vertexCount + 63) / 64, 1, 1);
        barrier(worker, GRAPHICS, {positions, texcoords, colors}, READ);
    }
    const std::uint32_t count = m_overrideConstants[0];
    if (count > 0) {
        // Takes positions back from graphics reading to compute writing, which also orders the
        // overrides after the transform's writes.
        barrier(worker, COMPUTE, {positions}, WRITE);
        list.setPipeline(shaderLibrary.rspModify.pipeline.get());
        list.setComputePipelineLayout(shaderLibrary.rspModify.layout.get());
        list.setComputePushConstants(0, m_overrideConstants.data(), 0, 4);
        list.setComputeDescriptorSet(m_processing->modify.get(), 0);
        list.dispatch((count + 63) / 64, 1, 1);
        barrier(worker, GRAPHICS, {positions}, READ);
    }
}

// Follows the scheme of bindWorkload but keeps its own progress in secondA. Vertices the first
// pass finished long ago are still new here if this pass could not be bound at the time.
void VertexProcessingPass::bindSecondPass(const VertexProcessingParams& params) {
    auto& targets = *params.streamBuffers;
    OwnedGpuObjects& outputs = *params.vertexOutputs;
    const std::uint64_t vertices = params.drawData->worldIndices.size();
    GPUBufferSlot& a = outputs[VertexOutput::secondA];
    namespace T = UploadTargetIndex;
    const auto stream = [&](Stream s) -> UploadTarget& { return targets[static_cast<std::size_t>(s)]; };
    // The previous and inverse-transposed world matrices are required as well, so the pass stays
    // unbound until they have been uploaded.
    m_secondBound =
        m_world != nullptr &&
        allExist({stream(Stream::positions).defaultBuffer.get(), stream(Stream::velocities).defaultBuffer.get(),
                  stream(Stream::colors).defaultBuffer.get(), stream(Stream::worldIndices).defaultBuffer.get(),
                  buffer(targets, T::worldMatrices), buffer(targets, T::inverseTransposedWorldMatrices),
                  buffer(targets, T::previousWorldMatrices), a.buffer.get(),
                  outputs[VertexOutput::secondB].buffer.get(), outputs[VertexOutput::secondC].buffer.get()});
    if (!m_secondBound) {
        m_secondConstants.vertexCount = 0;
        return;
    }
    const std::uint64_t first = std::min<std::uint64_t>(a.used / 16, vertices);
    m_secondConstants.firstVertex = static_cast<std::uint32_t>(first);
    m_secondConstants.vertexCount = static_cast<std::uint32_t>(vertices - first);
    // The order is the reverse of the first pass: the weight's bits come first, then the raw
    // value.
    m_secondConstants.values[0] = floatBits(params.weight);
    m_secondConstants.values[1] = params.value;
    // The three outputs each take 16 bytes per vertex, so one step serves them all.
    for (const VertexOutput slot : {VertexOutput::secondA, VertexOutput::secondB, VertexOutput::secondC}) {
        outputs[slot].used += std::uint64_t{m_secondConstants.vertexCount} * 16;
    }

    RSPWorldDescriptorSet& world = m_world->world;
    rhi::RenderDescriptorSet& set = *world.get();
    const auto& f = world.formattedBuffers;
    bindFormatted(set, f[0], stream(Stream::positions));
    bindFormatted(set, f[1], stream(Stream::velocities));
    // View 1 reads the colour bytes as a signed normal, as in the first pass.
    bindFormatted(set, f[2], stream(Stream::colors), 1);
    bindFormatted(set, f[3], stream(Stream::worldIndices));
    const auto& s = world.structuredBuffers;
    bindStructured(set, s[0], buffer(targets, T::worldMatrices), 64);
    bindStructured(set, s[1], buffer(targets, T::inverseTransposedWorldMatrices), 64);
    bindStructured(set, s[2], buffer(targets, T::previousWorldMatrices), 64);
    bindStructured(set, world.outputs[0], a.buffer.get(), 16);
    bindStructured(set, world.outputs[1], outputs[VertexOutput::secondB].buffer.get(), 16);
    bindStructured(set, world.outputs[2], outputs[VertexOutput::secondC].buffer.get(), 16);
}

void VertexProcessingPass::recordSecondDispatch(RenderWorker& worker, const ShaderLibrary& shaderLibrary,
                                                OwnedGpuObjects& vertexOutputs) {
    // Without the previous frame's matrices there is nothing to interpolate against.
    if (m_secondConstants.vertexCount == 0 || !m_secondBound) return;
    rhi::RenderCommandList& list = *worker.commandList;
    rhi::RenderBuffer* a = vertexOutputs[VertexOutput::secondA].buffer.get();
    rhi::RenderBuffer* b = vertexOutputs[VertexOutput::secondB].buffer.get();
    rhi::RenderBuffer* c = vertexOutputs[VertexOutput::secondC].buffer.get();
    barrier(worker, COMPUTE, {a, b, c}, WRITE);
    list.setPipeline(shaderLibrary.rspWorld.pipeline.get());
    list.setComputePipelineLayout(shaderLibrary.rspWorld.layout.get());
    list.setComputePushConstants(0, &m_secondConstants);
    list.setComputeDescriptorSet(m_world->world.get(), 0);
    list.dispatch((m_secondConstants.vertexCount + 63) / 64, 1, 1);
    // Leaves the outputs readable by compute, not by graphics as the first pass does, so a
    // graphics reader would need a further barrier.
    barrier(worker, COMPUTE, {a, b, c}, READ);
}

}  // namespace Kiln
