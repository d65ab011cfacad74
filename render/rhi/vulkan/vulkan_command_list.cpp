/*
 * Records render-interface commands into a Vulkan command buffer. Setting a framebuffer or
 * pipeline layout only stores a pointer; later draws, clears, push constants and descriptor
 * bindings read it, so the setter has to come first. Draws and clears open the framebuffer's
 * render pass on demand, and copies or a framebuffer change close it again, with openRenderPass as
 * the shared record of which state the list is in. Free functions work out the copy regions from
 * plain descriptions, apart from the recording. Image layouts come from each texture's tracked
 * layout and are not changed here.
 */
#include <algorithm>
#include <vector>

#include "render/rhi/vulkan/internal/vulkan_descriptor.h"
#include "render/rhi/vulkan/internal/vulkan_device.h"
#include "render/rhi/vulkan/internal/vulkan_framebuffer.h"
#include "render/rhi/vulkan/internal/vulkan_pipeline.h"
#include "render/rhi/vulkan/internal/vulkan_queue.h"
#include "render/rhi/vulkan/internal/vulkan_raytracing.h"
#include "render/rhi/vulkan/internal/vulkan_resources.h"

namespace rhi {

namespace {

// The stage bits from vertex (0x1) to fragment (0x10), the same value as
// VK_SHADER_STAGE_ALL_GRAPHICS. Compute, 0x20, stays outside. pushConstants uses this as a mask on
// a range's stages.
constexpr VkShaderStageFlags graphicsStages = 0x1F;
// The six ray tracing stage bits, from ray generation (0x100) to callable (0x2000).
constexpr VkShaderStageFlags raytracingStages = 0x3F00;

// Adding multiple - 1 before the integer division carries a partial step upwards: 10 with multiple
// 4 gives 13 / 4 = 3, then 12. The multiple must not be 0, and a value close to the 32-bit limit
// would wrap.
std::uint32_t roundUp(std::uint32_t value, std::uint32_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// Counts a partly filled block as a whole one: 10 texels in blocks of 4 need 3 blocks. The divisor
// must not be 0.
std::uint32_t divideUp(std::uint32_t value, std::uint32_t divisor) { return (value + divisor - 1) / divisor; }

// Depth goes through the same reduction as width and height, as the levels of a 3D texture need;
// array layers are not part of an extent.
VkExtent3D levelExtent(const RenderTextureDesc& desc, std::uint32_t mipLevel) {
    return {mipExtent(desc.width, mipLevel), mipExtent(desc.height, mipLevel), mipExtent(desc.depth, mipLevel)};
}

// Turns edges into origin and size: left 10, top 20, right 110, bottom 70 becomes offset (10, 20)
// and extent 100 by 50. Right and bottom must not lie before left and top, or the unsigned cast
// turns a negative size into a huge one.
VkRect2D toVkRect(const RenderRect& rect) {
    return {{rect.left, rect.top},
            {static_cast<std::uint32_t>(rect.right - rect.left), static_cast<std::uint32_t>(rect.bottom - rect.top)}};
}

// The cast is unchecked, so the texture must have been made by this back end.
const VulkanTexture* asTexture(const RenderTexture* texture) { return static_cast<const VulkanTexture*>(texture); }

// A null buffer becomes a null handle instead of a crash; setVertexBuffers relies on this to
// recognise empty slots.
VkBuffer bufferHandle(const RenderBuffer* buffer) {
    return buffer != nullptr ? static_cast<const VulkanBuffer*>(buffer)->vk : VK_NULL_HANDLE;
}

}  // namespace

// A copy between a buffer and an image may name just one aspect in Vulkan, so a combined
// depth-stencil texture is narrowed to its depth part. Colour aspects pass through unchanged.
VkImageAspectFlags bufferCopyAspect(const RenderTextureDesc& desc) {
    const VkImageAspectFlags aspect = textureAspect(desc);
    return (aspect & VK_IMAGE_ASPECT_DEPTH_BIT) != 0 ? VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT} : aspect;
}

// Here the destination position moves the place in the image, while the buffer is read from the
// footprint's own offset. textureToBufferRegion does the reverse.
VkBufferImageCopy bufferToTextureRegion(const RenderTextureDesc& dst, const RenderTextureSubresource& subresource,
                                        const RenderPlacedFootprint& footprint, std::uint32_t dstX,
                                        std::uint32_t dstY, std::uint32_t dstZ) {
    const std::uint32_t block = formatBlockWidth(dst.format);
    VkBufferImageCopy region = {};
    region.bufferOffset = footprint.offset;
    // Vulkan counts row length and image height in texels, not bytes, and wants whole blocks for
    // compressed formats: a row width of 10 with 4-texel blocks becomes 12.
    region.bufferRowLength = roundUp(footprint.rowWidth, block);
    region.bufferImageHeight = roundUp(footprint.height, block);
    region.imageSubresource = {bufferCopyAspect(dst), subresource.mipLevel, subresource.arrayIndex, 1};
    region.imageOffset = {static_cast<std::int32_t>(dstX), static_cast<std::int32_t>(dstY),
                          static_cast<std::int32_t>(dstZ)};
    // The extent is not rounded. Vulkan accepts a size that is no multiple of the block only where
    // the copy reaches the edge of the mip level, as in small levels of compressed textures.
    region.imageExtent = {footprint.width, footprint.height, footprint.depth};
    return region;
}

// A buffer has no x, y and z, so the destination position is folded into the byte offset. The
// block size comes from the footprint's format, since that describes the data in the buffer.
VkBufferImageCopy textureToBufferRegion(const RenderTextureDesc& src, const RenderTextureSubresource& subresource,
                                        const RenderPlacedFootprint& footprint, std::uint32_t dstX,
                                        std::uint32_t dstY, std::uint32_t dstZ, const RenderBox* srcBox) {
    const std::uint32_t block = formatBlockWidth(footprint.format);
    const std::uint32_t blocksPerRow = divideUp(footprint.rowWidth, block);
    const std::uint32_t blockRows = divideUp(footprint.height, block);
    const std::uint64_t bytesPerBlock = renderFormatSize(footprint.format);
    VkBufferImageCopy region = {};
    // Counts whole blocks before the target, then scales to bytes. With 4-texel blocks of 8 bytes
    // and a 16 by 16 footprint there are 4 blocks per row and 4 rows; position (8, 4, 1) gives 4 *
    // (1 * 4 + 1) + 2 = 22 blocks, or 176 bytes. The products are taken in 64 bits so large
    // buffers do not wrap. A position inside a block is rounded down to that block's start.
    region.bufferOffset = footprint.offset + bytesPerBlock * (std::uint64_t{blocksPerRow} *
                                                                  (std::uint64_t{dstZ} * blockRows + dstY / block) +
                                                              dstX / block);
    // Back from blocks to texels, the unit Vulkan expects, and so a whole number of blocks.
    region.bufferRowLength = block * blocksPerRow;
    region.bufferImageHeight = block * blockRows;
    region.imageSubresource = {bufferCopyAspect(src), subresource.mipLevel, subresource.arrayIndex, 1};
    if (srcBox != nullptr) {
        region.imageOffset = {srcBox->left, srcBox->top, srcBox->front};
        region.imageExtent = {static_cast<std::uint32_t>(srcBox->right - srcBox->left),
                              static_cast<std::uint32_t>(srcBox->bottom - srcBox->top),
                              static_cast<std::uint32_t>(srcBox->back - srcBox->front)};
    } else {
        // Without a box the image offset stays zero and the whole level is copied. The size comes
        // from the texture, not from the footprint, so the buffer must have room for the full
        // level.
        region.imageExtent = levelExtent(src, subresource.mipLevel);
    }
    return region;
}

// Makes one region per mip level, each for array layer 0. Level count and sizes come from the
// destination, so the source needs at least as many levels, each at least as large. The caller's
// vector is cleared first and can be reused from call to call.
void wholeTextureCopyRegions(const RenderTextureDesc& dst, const RenderTextureDesc& src,
                             std::vector<VkImageCopy>& regions) {
    regions.clear();
    for (std::uint32_t i = 0; i < dst.mipLevels; ++i) {
        VkImageCopy region = {};
        region.srcSubresource = {textureAspect(src), i, 0, 1};
        region.dstSubresource = {textureAspect(dst), i, 0, 1};
        region.extent = levelExtent(dst, i);
        regions.push_back(region);
    }
}

// Opens the bound framebuffer's pass if none is open, so a run of draws and clears shares one
// pass. It can return without opening one, which is why callers test openRenderPass afterwards.
void VulkanCommandList::checkActiveRenderPass() {
    if (openRenderPass != VK_NULL_HANDLE) {
        return;
    }
    // A framebuffer whose creation failed has no pass to open; the draws that follow are left out.
    if (targetFramebuffer == nullptr || targetFramebuffer->vk == VK_NULL_HANDLE) {
        return;
    }
    VkRenderPassBeginInfo info = vkStruct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    info.renderPass = targetFramebuffer->renderPass;
    info.framebuffer = targetFramebuffer->vk;
    // The render area covers the whole framebuffer; narrower drawing is left to scissors and clear
    // rectangles.
    info.renderArea = {{0, 0}, {targetFramebuffer->width, targetFramebuffer->height}};
    vkCmdBeginRenderPass(vk, &info, VK_SUBPASS_CONTENTS_INLINE);
    // The stored handle doubles as the open flag. It must be set here and reset in
    // endActiveRenderPass, or passes would be begun twice or ended without a beginning.
    openRenderPass = targetFramebuffer->renderPass;
}

// Does nothing when no pass is open, so callers need not check first. The framebuffer stays bound,
// and the next draw or clear opens its pass again.
void VulkanCommandList::endActiveRenderPass() {
    if (openRenderPass != VK_NULL_HANDLE) {
        vkCmdEndRenderPass(vk);
        openRenderPass = VK_NULL_HANDLE;
    }
}

void VulkanCommandList::dispatch(std::uint32_t threadGroupCountX, std::uint32_t threadGroupCountY,
                                 std::uint32_t threadGroupCountZ) {
    // Once stopped() is true, nothing more is recorded here. The layout setters go without this
    // check because they merely store a pointer.
    if (stopped()) {
        return;
    }
    vkCmdDispatch(vk, threadGroupCountX, threadGroupCountY, threadGroupCountZ);
}

// Without ray tracing the entry points were never loaded, and the pipeline creation has already
// said so: the ray tracing operations record nothing.
bool VulkanCommandList::raytracingRecordable() const {
    return queue->device->capabilities.raytracing && vkCmdTraceRaysKHR != nullptr &&
           vkCmdBuildAccelerationStructuresKHR != nullptr;
}

void VulkanCommandList::traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                                  RenderBufferReference shaderBindingTable,
                                  const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) {
    if (stopped()) {
        return;
    }
    // The table reference has to be tested before its address is asked for just below.
    if (!raytracingRecordable() || shaderBindingTable.ref == nullptr) {
        return;
    }
    VkStridedDeviceAddressRegionKHR regions[4] = {};
    traceRaysRegions(shaderBindingTable.ref->getDeviceAddress() + shaderBindingTable.offset, shaderBindingGroupsInfo,
                     regions);
    // Vulkan takes the regions in the fixed order ray generation, miss, hit, callable, so the
    // array must be filled in that order. A group without programs arrives with a zero address.
    vkCmdTraceRaysKHR(vk, &regions[0], &regions[1], &regions[2], &regions[3], width, height, depth);
}

void VulkanCommandList::drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                                      std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) {
    if (stopped()) {
        return;
    }
    checkActiveRenderPass();
    // Still no pass means that no usable framebuffer is bound. Vulkan does not allow a draw
    // outside a render pass, so the draw is dropped.
    if (openRenderPass == VK_NULL_HANDLE) {
        return;
    }
    vkCmdDraw(vk, vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

// The base vertex is signed because it is added to each index after the index is fetched, and it
// may move the index downwards. The start index counts indices, not bytes.
void VulkanCommandList::drawIndexedInstanced(std::uint32_t indexCountPerInstance, std::uint32_t instanceCount,
                                             std::uint32_t startIndexLocation, std::int32_t baseVertexLocation,
                                             std::uint32_t startInstanceLocation) {
    if (stopped()) {
        return;
    }
    checkActiveRenderPass();
    if (openRenderPass == VK_NULL_HANDLE) {
        return;
    }
    vkCmdDrawIndexed(vk, indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                     startInstanceLocation);
}

// The pipeline's own type picks the bind point. Vulkan keeps one pipeline per bind point, so
// binding a compute pipeline leaves the graphics one in place.
void VulkanCommandList::setPipeline(const RenderPipeline* pipeline) {
    if (stopped()) {
        return;
    }
    const auto* vulkanPipeline = static_cast<const VulkanPipeline*>(pipeline);
    VkPipelineBindPoint bindPoint;
    switch (vulkanPipeline->pipelineType) {
    case RenderPipelineType::COMPUTE: bindPoint = VK_PIPELINE_BIND_POINT_COMPUTE; break;
    case RenderPipelineType::GRAPHICS: bindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS; break;
    case RenderPipelineType::RAYTRACING: bindPoint = VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR; break;
    // A pipeline of any other type has no bind point, and the pipelines bound before stay as they
    // are.
    default: return;
    }
    // A ray tracing pipeline a device without ray tracing refused has no handle to bind.
    if (vulkanPipeline->vk == VK_NULL_HANDLE && bindPoint == VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR) {
        return;
    }
    vkCmdBindPipeline(vk, bindPoint, vulkanPipeline->vk);
}

// Shared by the compute, graphics and ray tracing setters, which differ in the layout and the
// stage mask they pass. The layout is dereferenced, so it must have been set before, and
// `rangeIndex` must lie within its ranges.
void VulkanCommandList::pushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags stages,
                                      std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                      std::uint32_t size) {
    if (stopped()) {
        return;
    }
    const VkPushConstantRange& range = layout->pushConstantRanges[rangeIndex];
    // The caller's offset is relative to the range: in a range starting at byte 16, offset 8 and
    // size 4 write bytes 24 to 27. A size of 0 stands for the range's full size, and `data` must
    // then hold that many bytes. The mask drops stages of the range that belong to another bind
    // point.
    vkCmdPushConstants(vk, layout->vk, range.stageFlags & stages, range.offset + offset,
                       size == 0 ? range.size : size, data);
}

// Binds a single set at `setIndex`, without dynamic offsets. Like pushConstants it needs the
// matching layout to be set beforehand.
void VulkanCommandList::bindDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                                          RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    if (stopped()) {
        return;
    }
    const VkDescriptorSet set = static_cast<const VulkanDescriptorSet*>(descriptorSet)->vk;
    vkCmdBindDescriptorSets(vk, bindPoint, layout->vk, setIndex, 1, &set, 0, nullptr);
}

// Nothing is recorded yet: Vulkan wants the layout with each push and each descriptor binding, so
// it is kept for those calls. It must stay alive until the last of them. The three kinds of
// pipeline each have their own layout, so changing one leaves the others alone.
void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout* layout) {
    computeLayout = static_cast<const VulkanPipelineLayout*>(layout);
}

void VulkanCommandList::setComputePushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                                std::uint32_t size) {
    pushConstants(computeLayout, VK_SHADER_STAGE_COMPUTE_BIT, rangeIndex, data, offset, size);
}

void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    bindDescriptorSet(VK_PIPELINE_BIND_POINT_COMPUTE, computeLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* layout) {
    graphicsLayout = static_cast<const VulkanPipelineLayout*>(layout);
}

void VulkanCommandList::setGraphicsPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                                 std::uint32_t size) {
    pushConstants(graphicsLayout, graphicsStages, rangeIndex, data, offset, size);
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    bindDescriptorSet(VK_PIPELINE_BIND_POINT_GRAPHICS, graphicsLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* layout) {
    raytracingLayout = static_cast<const VulkanPipelineLayout*>(layout);
}

void VulkanCommandList::setRaytracingPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                                   std::uint32_t size) {
    pushConstants(raytracingLayout, raytracingStages, rangeIndex, data, offset, size);
}

void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    bindDescriptorSet(VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, raytracingLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    if (stopped()) {
        return;
    }
    // A null view keeps the index buffer bound earlier; it does not unbind it.
    if (view == nullptr) {
        return;
    }
    VkIndexType type = VK_INDEX_TYPE_MAX_ENUM;
    switch (view->format) {
    case RenderFormat::R32_UINT: type = VK_INDEX_TYPE_UINT32; break;
    case RenderFormat::R16_UINT: type = VK_INDEX_TYPE_UINT16; break;
    // 8-bit indices are not in core Vulkan 1.0; the device needs the index type uint8 feature for
    // them.
    case RenderFormat::R8_UINT: type = VK_INDEX_TYPE_UINT8_EXT; break;
    default: break;
    }
    vkCmdBindIndexBuffer(vk, bufferHandle(view->buffer.ref), view->buffer.offset, type);
}

// Binds `viewCount` consecutive slots from `startSlot` in one call. The two arrays run in
// parallel, so each pass of the loop adds exactly one entry to both, even for an empty slot.
void VulkanCommandList::setVertexBuffers(std::uint32_t startSlot, const RenderVertexBufferView* views,
                                         std::uint32_t viewCount, const RenderInputSlot*) {
    if (stopped()) {
        return;
    }
    if (views == nullptr || viewCount == 0) {
        return;
    }
    // The scratch vectors keep their capacity between calls, which spares an allocation per
    // binding, and being per thread they let several threads record their own lists at once.
    thread_local std::vector<VkBuffer> buffers;
    thread_local std::vector<VkDeviceSize> offsets;
    buffers.clear();
    offsets.clear();
    const VulkanDevice* device = queue->device;
    for (std::uint32_t i = 0; i < viewCount; ++i) {
        VkBuffer buffer = bufferHandle(views[i].buffer.ref);
        // Vulkan accepts a null vertex buffer only with the null descriptor feature. Without it,
        // the device's stand-by buffer takes the empty slot, if there is one.
        if (buffer == VK_NULL_HANDLE && !device->nullDescriptorSupported && device->nullBuffer != nullptr) {
            buffer = device->nullBuffer->vk;
        }
        buffers.push_back(buffer);
        offsets.push_back(views[i].buffer.offset);
    }
    vkCmdBindVertexBuffers(vk, startSlot, viewCount, buffers.data(), offsets.data());
}

void VulkanCommandList::setViewports(const RenderViewport* viewports, std::uint32_t count) {
    if (stopped()) {
        return;
    }
    static_assert(sizeof(RenderViewport) == sizeof(VkViewport));
    // The common single viewport goes straight from the stack. A count of 0 lands here too and
    // sets viewport 0, so `viewports` must hold at least one element in either case.
    if (count < 2) {
        const VkViewport one = {viewports[0].x,     viewports[0].y,        viewports[0].width,
                                viewports[0].height, viewports[0].minDepth, viewports[0].maxDepth};
        vkCmdSetViewport(vk, 0, 1, &one);
        return;
    }
    thread_local std::vector<VkViewport> scratch;
    scratch.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        const RenderViewport& v = viewports[i];
        scratch.push_back({v.x, v.y, v.width, v.height, v.minDepth, v.maxDepth});
    }
    vkCmdSetViewport(vk, 0, count, scratch.data());
}

void VulkanCommandList::setScissors(const RenderRect* rects, std::uint32_t count) {
    if (stopped()) {
        return;
    }
    // The same split as in setViewports: with a count of 0 or 1 the first rectangle is read and
    // set, so it must exist.
    if (count < 2) {
        const VkRect2D one = toVkRect(rects[0]);
        vkCmdSetScissor(vk, 0, 1, &one);
        return;
    }
    thread_local std::vector<VkRect2D> scratch;
    scratch.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        scratch.push_back(toVkRect(rects[i]));
    }
    vkCmdSetScissor(vk, 0, count, scratch.data());
}

// The open pass belongs to the old framebuffer and has to end before the target changes, or later
// draws would still land in it. Setting the same framebuffer again also ends the pass. With null,
// draws and clears are skipped until another framebuffer is set.
void VulkanCommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    endActiveRenderPass();
    targetFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer);
}

void VulkanCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    if (stopped()) {
        return;
    }
    // Vulkan uses these values only with pipelines that enable depth bias and declare it as
    // dynamic state.
    vkCmdSetDepthBias(vk, depthBias, depthBiasClamp, slopeScaledDepthBias);
}

namespace {

// Gives the areas of a clear, each for layer 0 alone. The result refers to a per-thread scratch
// vector that the next call on the same thread overwrites, so it has to be used before then.
const std::vector<VkClearRect>& clearRects(const VulkanFramebuffer* framebuffer, const RenderRect* rects,
                                           std::uint32_t count) {
    thread_local std::vector<VkClearRect> scratch;
    scratch.clear();
    // No rectangles means the whole framebuffer: one of 1280 by 720 yields a single area of that
    // size at (0, 0).
    if (count == 0) {
        scratch.push_back({{{0, 0}, {framebuffer->getWidth(), framebuffer->getHeight()}}, 0, 1});
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        scratch.push_back({toVkRect(rects[i]), 0, 1});
    }
    return scratch;
}

}  // namespace

// Clears inside the render pass, which allows single rectangles and keeps the order among the
// draws around it. `attachmentIndex` counts the colour attachments of the subpass.
void VulkanCommandList::clearColor(std::uint32_t attachmentIndex, RenderColor colorValue,
                                   const RenderRect* rects, std::uint32_t rectCount) {
    if (stopped()) {
        return;
    }
    checkActiveRenderPass();
    if (openRenderPass == VK_NULL_HANDLE) {
        return;
    }
    const std::vector<VkClearRect>& areas = clearRects(targetFramebuffer, rects, rectCount);
    VkClearAttachment attachment = {};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    attachment.colorAttachment = attachmentIndex;
    // The braces fill the first member of Vulkan's clear colour union, the four floats.
    attachment.clearValue.color = {{colorValue.r, colorValue.g, colorValue.b, colorValue.a}};
    vkCmdClearAttachments(vk, 1, &attachment, static_cast<std::uint32_t>(areas.size()), areas.data());
}

void VulkanCommandList::clearDepth(bool clearDepthValue, bool clearStencil, float depthValue,
                                   std::uint32_t stencilValue, const RenderRect* rects, std::uint32_t rectCount) {
    if (stopped()) {
        return;
    }
    checkActiveRenderPass();
    if (openRenderPass == VK_NULL_HANDLE) {
        return;
    }
    const std::vector<VkClearRect>& areas = clearRects(targetFramebuffer, rects, rectCount);
    VkClearAttachment attachment = {};
    attachment.aspectMask = 0;
    // Each aspect is added only when asked for, so depth can be cleared while stencil keeps its
    // contents, and the other way round.
    if (clearDepthValue) {
        attachment.aspectMask |= VK_IMAGE_ASPECT_DEPTH_BIT;
    }
    if (clearStencil) {
        attachment.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
    }
    attachment.colorAttachment = 0;
    attachment.clearValue.depthStencil = {depthValue, stencilValue};
    vkCmdClearAttachments(vk, 1, &attachment, static_cast<std::uint32_t>(areas.size()), areas.data());
}

void VulkanCommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                         std::uint64_t size) {
    if (stopped()) {
        return;
    }
    // Vulkan forbids copies inside a render pass, so an open one is ended first. A draw that
    // follows opens it again on the same framebuffer.
    endActiveRenderPass();
    // VkBufferCopy takes the source offset first, while this method's parameters put the
    // destination first.
    const VkBufferCopy region = {srcBuffer.offset, dstBuffer.offset, size};
    vkCmdCopyBuffer(vk, bufferHandle(srcBuffer.ref), bufferHandle(dstBuffer.ref), 1, &region);
}

void VulkanCommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
    if (stopped()) {
        return;
    }
    endActiveRenderPass();
    const auto* dst = static_cast<const VulkanBuffer*>(dstBuffer);
    // The length is the destination's full size, so the source must be at least as large.
    const VkBufferCopy region = {0, 0, dst->desc.size};
    vkCmdCopyBuffer(vk, bufferHandle(srcBuffer), dst->vk, 1, &region);
}

// The two location types pick the Vulkan command: buffer to texture, texture to buffer, and
// otherwise texture to texture. The last case reads both texture pointers without a test, so they
// must be set for any pair that gets there.
void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                          const RenderTextureCopyLocation& srcLocation, std::uint32_t dstX,
                                          std::uint32_t dstY, std::uint32_t dstZ, const RenderBox* srcBox) {
    if (stopped()) {
        return;
    }
    endActiveRenderPass();
    if (dstLocation.type == RenderTextureCopyType::SUBRESOURCE &&
        srcLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        const VulkanTexture* dst = asTexture(dstLocation.texture);
        // The footprint alone gives the size of an upload; `srcBox` plays no part in this case.
        const VkBufferImageCopy region = bufferToTextureRegion(dst->desc, dstLocation.subresource,
                                                               srcLocation.placedFootprint, dstX, dstY, dstZ);
        // The tracked layout must already be one Vulkan allows for a transfer destination, so the
        // matching barrier has to come before the copy.
        vkCmdCopyBufferToImage(vk, bufferHandle(srcLocation.buffer), dst->vk, toVkImageLayout(dst->trackedLayout), 1,
                               &region);
        return;
    }
    if (dstLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT &&
        srcLocation.type == RenderTextureCopyType::SUBRESOURCE) {
        const VulkanTexture* src = asTexture(srcLocation.texture);
        // The destination position shifts where the data lands in the buffer, and the box chooses
        // the part of the texture that is read.
        const VkBufferImageCopy region = textureToBufferRegion(src->desc, srcLocation.subresource,
                                                               dstLocation.placedFootprint, dstX, dstY, dstZ, srcBox);
        vkCmdCopyImageToBuffer(vk, src->vk, toVkImageLayout(src->trackedLayout), bufferHandle(dstLocation.buffer), 1,
                               &region);
        return;
    }
    const VulkanTexture* dst = asTexture(dstLocation.texture);
    const VulkanTexture* src = asTexture(srcLocation.texture);
    VkImageCopy region = {};
    region.srcSubresource = {textureAspect(src->desc), srcLocation.subresource.mipLevel,
                             srcLocation.subresource.arrayIndex, 1};
    region.dstSubresource = {textureAspect(dst->desc), dstLocation.subresource.mipLevel,
                             dstLocation.subresource.arrayIndex, 1};
    region.dstOffset = {static_cast<std::int32_t>(dstX), static_cast<std::int32_t>(dstY),
                        static_cast<std::int32_t>(dstZ)};
    if (srcBox != nullptr) {
        region.srcOffset = {srcBox->left, srcBox->top, srcBox->front};
        region.extent = {static_cast<std::uint32_t>(srcBox->right - srcBox->left),
                         static_cast<std::uint32_t>(srcBox->bottom - srcBox->top),
                         static_cast<std::uint32_t>(srcBox->back - srcBox->front)};
    } else {
        // Without a box the source level is copied whole, from its origin. It must fit into the
        // destination level at the given position.
        region.extent = levelExtent(src->desc, srcLocation.subresource.mipLevel);
    }
    vkCmdCopyImage(vk, src->vk, toVkImageLayout(src->trackedLayout), dst->vk, toVkImageLayout(dst->trackedLayout), 1,
                   &region);
}

void VulkanCommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    if (stopped()) {
        return;
    }
    endActiveRenderPass();
    const VulkanTexture* dst = asTexture(dstTexture);
    const VulkanTexture* src = asTexture(srcTexture);
    // Refilled by wholeTextureCopyRegions on each call; the vector stays around to keep its
    // memory.
    thread_local std::vector<VkImageCopy> regions;
    wholeTextureCopyRegions(dst->desc, src->desc, regions);
    vkCmdCopyImage(vk, src->vk, toVkImageLayout(src->trackedLayout), dst->vk, toVkImageLayout(dst->trackedLayout),
                   static_cast<std::uint32_t>(regions.size()), regions.data());
}

// Hands over the full-size case: destination position (0, 0) and no source rectangle.
void VulkanCommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    resolveTextureRegion(dstTexture, 0, 0, srcTexture, nullptr, RenderResolveMode::AVERAGE);
}

// Builds one region per mip level of the destination, each for array layer 0, and records them in
// one command. Vulkan wants a multisampled source and a single-sampled destination here, both in a
// layout that suits the transfer.
void VulkanCommandList::resolveTextureRegion(const RenderTexture* dstTexture, std::uint32_t dstX, std::uint32_t dstY,
                                             const RenderTexture* srcTexture, const RenderRect* srcRect,
                                             RenderResolveMode) {
    if (stopped()) {
        return;
    }
    const VulkanTexture* dst = asTexture(dstTexture);
    const VulkanTexture* src = asTexture(srcTexture);
    thread_local std::vector<VkImageResolve> regions;
    regions.clear();
    for (std::uint32_t i = 0; i < dst->desc.mipLevels; ++i) {
        VkImageResolve region = {};
        region.srcSubresource = {textureAspect(src->desc), i, 0, 1};
        region.dstSubresource = {textureAspect(dst->desc), i, 0, 1};
        region.dstOffset = {static_cast<std::int32_t>(dstX), static_cast<std::int32_t>(dstY), 0};
        // A source rectangle gives both start and size: left 8, top 8, right 72, bottom 40 reads
        // 64 by 32 texels from (8, 8) and writes them at the destination position. Without one,
        // the destination's size is used and reading starts at the source's origin.
        if (srcRect != nullptr) {
            region.srcOffset = {srcRect->left, srcRect->top, 0};
            region.extent = {static_cast<std::uint32_t>(srcRect->right - srcRect->left),
                             static_cast<std::uint32_t>(srcRect->bottom - srcRect->top), dst->desc.depth};
        } else {
            region.extent = {dst->desc.width, dst->desc.height, dst->desc.depth};
        }
        regions.push_back(region);
    }
    vkCmdResolveImage(vk, src->vk, toVkImageLayout(src->trackedLayout), dst->vk, toVkImageLayout(dst->trackedLayout),
                      static_cast<std::uint32_t>(regions.size()), regions.data());
}

void VulkanCommandList::buildBLAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                  RenderBufferReference scratchBuffer, const RenderBLASBuildInfo& buildInfo) {
    if (stopped()) {
        return;
    }
    // One range per mesh, or an empty list when the build data does not hold `meshCount` meshes.
    // The empty case is refused below, so the geometry count and the ranges handed to Vulkan
    // agree.
    const std::vector<VkAccelerationStructureBuildRangeInfoKHR> ranges = blasBuildRanges(buildInfo);
    if (!raytracingRecordable() || dstAccelerationStructure == nullptr || scratchBuffer.ref == nullptr ||
        ranges.empty()) {
        return;
    }
    VkAccelerationStructureBuildGeometryInfoKHR info = vkStruct<VkAccelerationStructureBuildGeometryInfoKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    info.flags = accelerationStructureBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
    // A full build, not an update, so no source structure has to be named.
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.dstAccelerationStructure = static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
    info.geometryCount = buildInfo.meshCount;
    // Points into the build info's own data. Vulkan reads these records during the recording call,
    // but the vertex and index buffers they refer to must live until the GPU has finished the
    // build.
    info.pGeometries = blasGeometries(buildInfo);
    // The sum of address and offset has to meet the device's scratch alignment, and two builds
    // that may overlap on the GPU must not share this memory.
    info.scratchData.deviceAddress = scratchBuffer.ref->getDeviceAddress() + scratchBuffer.offset;
    // Vulkan expects an array with one pointer per structure built, each leading to that
    // structure's ranges. With one structure, the address of this single pointer serves as the
    // array.
    const VkAccelerationStructureBuildRangeInfoKHR* rangeList = ranges.data();
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &info, &rangeList);
}

// A top-level structure has one geometry, of the instances kind, whose primitives are the
// instances. Geometry and range can therefore live on the stack, where Vulkan reads them during
// the call.
void VulkanCommandList::buildTLAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                  RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                  const RenderTLASBuildInfo& buildInfo) {
    if (stopped()) {
        return;
    }
    if (!raytracingRecordable() || dstAccelerationStructure == nullptr || scratchBuffer.ref == nullptr ||
        instancesBuffer.ref == nullptr) {
        return;
    }
    VkAccelerationStructureGeometryKHR geometry =
        vkStruct<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances = vkStruct<VkAccelerationStructureGeometryInstancesDataKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR);
    // The GPU reads the instance records from this address when the build runs, so the buffer must
    // be filled by then. The bottom-level structures they refer to must be built before that as
    // well.
    geometry.geometry.instances.data.deviceAddress = instancesBuffer.ref->getDeviceAddress() + instancesBuffer.offset;
    VkAccelerationStructureBuildGeometryInfoKHR info = vkStruct<VkAccelerationStructureBuildGeometryInfoKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    info.flags = accelerationStructureBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.dstAccelerationStructure = static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
    info.geometryCount = 1;
    info.pGeometries = &geometry;
    info.scratchData.deviceAddress = scratchBuffer.ref->getDeviceAddress() + scratchBuffer.offset;
    VkAccelerationStructureBuildRangeInfoKHR range = {};
    // One primitive per instance. The other fields stay zero, so reading starts at the first
    // record.
    range.primitiveCount = buildInfo.instanceCount;
    const VkAccelerationStructureBuildRangeInfoKHR* rangeList = &range;
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &info, &rangeList);
}

void VulkanCommandList::resetQueryPool(const RenderQueryPool* queryPool, std::uint32_t queryFirstIndex,
                                       std::uint32_t queryCount) {
    if (stopped()) {
        return;
    }
    // Vulkan requires a query to be reset before it is written again, so this has to come before
    // writeTimestamp for the same index.
    vkCmdResetQueryPool(vk, static_cast<const VulkanQueryPool*>(queryPool)->vk, queryFirstIndex, queryCount);
}

void VulkanCommandList::writeTimestamp(const RenderQueryPool* queryPool, std::uint32_t queryIndex) {
    if (stopped()) {
        return;
    }
    // At the bottom of the pipe the time is written after earlier commands have finished, so the
    // difference between two timestamps covers the work recorded between them.
    vkCmdWriteTimestamp(vk, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, static_cast<const VulkanQueryPool*>(queryPool)->vk,
                        queryIndex);
}

}  // namespace rhi
