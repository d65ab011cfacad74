/*
 * Builds real objects for two kinds of request, textures and buffers, and answers the other create
 * calls with null. The command list half appends texture barriers and texture copies to vectors in
 * the order of the calls, so a test runs the code it checks and then reads those vectors. Nothing
 * is executed: a recorded copy moves no bytes.
 */
#include "render/core/testing/recording_device.h"

namespace Kiln {

std::unique_ptr<rhi::RenderDescriptorSet> RecordingDevice::createDescriptorSet(const rhi::RenderDescriptorSetDesc&) {
    return nullptr;
}
std::unique_ptr<rhi::RenderShader> RecordingDevice::createShader(const void*, std::uint64_t, const char*,
                                                                 rhi::RenderShaderFormat) {
    return nullptr;
}
std::unique_ptr<rhi::RenderSampler> RecordingDevice::createSampler(const rhi::RenderSamplerDesc&) { return nullptr; }
std::unique_ptr<rhi::RenderPipeline> RecordingDevice::createComputePipeline(const rhi::RenderComputePipelineDesc&) {
    return nullptr;
}
std::unique_ptr<rhi::RenderPipeline> RecordingDevice::createGraphicsPipeline(const rhi::RenderGraphicsPipelineDesc&) {
    return nullptr;
}
std::unique_ptr<rhi::RenderPipeline> RecordingDevice::createRaytracingPipeline(
    const rhi::RenderRaytracingPipelineDesc&, const rhi::RenderPipeline*) {
    return nullptr;
}
std::unique_ptr<rhi::RenderCommandQueue> RecordingDevice::createCommandQueue(rhi::RenderCommandListType) {
    return nullptr;
}
std::unique_ptr<rhi::RenderBuffer> RecordingDevice::createBuffer(const rhi::RenderBufferDesc& desc) {
    // The count only goes up here, so it tells how many buffers were made, not how many are still
    // alive.
    buffersCreated++;
    return std::make_unique<RecordingBuffer>(desc);
}
std::unique_ptr<rhi::RenderTexture> RecordingDevice::createTexture(const rhi::RenderTextureDesc& desc) {
    texturesCreated++;
    return std::make_unique<RecordingTexture>(desc);
}
std::unique_ptr<rhi::RenderAccelerationStructure> RecordingDevice::createAccelerationStructure(
    const rhi::RenderAccelerationStructureDesc&) {
    return nullptr;
}
std::unique_ptr<rhi::RenderPool> RecordingDevice::createPool(const rhi::RenderPoolDesc&) { return nullptr; }
std::unique_ptr<rhi::RenderPipelineLayout> RecordingDevice::createPipelineLayout(const rhi::RenderPipelineLayoutDesc&) {
    return nullptr;
}
std::unique_ptr<rhi::RenderCommandFence> RecordingDevice::createCommandFence() { return nullptr; }
std::unique_ptr<rhi::RenderCommandSemaphore> RecordingDevice::createCommandSemaphore() { return nullptr; }
std::unique_ptr<rhi::RenderFramebuffer> RecordingDevice::createFramebuffer(const rhi::RenderFramebufferDesc&) {
    return nullptr;
}
std::unique_ptr<rhi::RenderQueryPool> RecordingDevice::createQueryPool(std::uint32_t) { return nullptr; }

// Splits a batch into single texture barriers and stores the stage mask once for each, which keeps
// textureBarriers[i] paired with barrierStages[i]. A call with two texture barriers adds two
// entries to both vectors, and one with buffer barriers alone adds none.
void RecordingCommandList::barriers(std::uint32_t stages, const rhi::RenderBufferBarrier*, std::uint32_t,
                                    const rhi::RenderTextureBarrier* barriers, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; i++) {
        textureBarriers.push_back(barriers[i]);
        barrierStages.push_back(stages);
    }
}

void RecordingCommandList::copyTextureRegion(const rhi::RenderTextureCopyLocation& dstLocation,
                                             const rhi::RenderTextureCopyLocation& srcLocation, std::uint32_t,
                                             std::uint32_t, std::uint32_t, const rhi::RenderBox*) {
    // The source is kept as a buffer with its placed footprint. The three integers and the box are
    // dropped, so a test cannot tell two copies apart by them.
    copies.push_back({dstLocation.texture, dstLocation.subresource.mipLevel, srcLocation.buffer,
                      srcLocation.placedFootprint});
}

}  // namespace Kiln
