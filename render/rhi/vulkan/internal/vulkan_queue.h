#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "render/rhi/rhi.h"
#include "render/rhi/vulkan/internal/vulkan_api.h"

namespace rhi {

class VulkanDevice;
struct VulkanQueue;

/// A virtual queue: attached to the least loaded native queue of its family, whose mutex
/// serialises every submission on it.
class VulkanCommandQueue final : public RenderCommandQueue {
public:
    VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type);
    ~VulkanCommandQueue() override;

    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
    void executeCommandLists(const RenderCommandList* const* commandLists, std::uint32_t commandListCount,
                             RenderCommandSemaphore* const* waitSemaphores, std::uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore* const* signalSemaphores, std::uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    void waitForCommandFence(RenderCommandFence* fence) override;

    VulkanQueue* queue = nullptr;
    VulkanDevice* device = nullptr;
    std::uint32_t familyIndex = 0;
    std::uint32_t queueIndex = 0;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;
};

class VulkanCommandFence final : public RenderCommandFence {
public:
    explicit VulkanCommandFence(VulkanDevice* device);
    ~VulkanCommandFence() override;

    VkFence vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    // Set when the submission that was to signal the fence failed: nothing will ever signal it.
    std::atomic<bool> submissionFailed = false;
};

class VulkanCommandSemaphore final : public RenderCommandSemaphore {
public:
    explicit VulkanCommandSemaphore(VulkanDevice* device);
    ~VulkanCommandSemaphore() override;

    VkSemaphore vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
};

class VulkanFramebuffer;
class VulkanPipelineLayout;

/// Render passes are implicit: the list opens the target framebuffer's pass before a draw or clear
/// and closes it before barriers, copies, a framebuffer change and end. Barriers are whole-resource
/// transitions from the stages and layout each resource last took.
class VulkanCommandList final : public RenderCommandList {
public:
    explicit VulkanCommandList(VulkanCommandQueue* queue);
    ~VulkanCommandList() override;

    void begin() override;
    void end() override;
    void barriers(std::uint32_t stages, const RenderBufferBarrier* bufferBarriers, std::uint32_t bufferBarriersCount,
                  const RenderTextureBarrier* textureBarriers, std::uint32_t textureBarriersCount) override;
    void dispatch(std::uint32_t, std::uint32_t, std::uint32_t) override;
    void traceRays(std::uint32_t, std::uint32_t, std::uint32_t, RenderBufferReference,
                   const RenderShaderBindingGroupsInfo&) override;
    void drawInstanced(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override;
    void drawIndexedInstanced(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) override;
    void setPipeline(const RenderPipeline*) override;
    void setComputePipelineLayout(const RenderPipelineLayout*) override;
    void setComputePushConstants(std::uint32_t, const void*, std::uint32_t, std::uint32_t) override;
    void setComputeDescriptorSet(RenderDescriptorSet*, std::uint32_t) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout*) override;
    void setGraphicsPushConstants(std::uint32_t, const void*, std::uint32_t, std::uint32_t) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet*, std::uint32_t) override;
    void setGraphicsRootDescriptor(RenderBufferReference, std::uint32_t) override {}
    void setRaytracingPipelineLayout(const RenderPipelineLayout*) override;
    void setRaytracingPushConstants(std::uint32_t, const void*, std::uint32_t, std::uint32_t) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet*, std::uint32_t) override;
    void setIndexBuffer(const RenderIndexBufferView*) override;
    void setVertexBuffers(std::uint32_t, const RenderVertexBufferView*, std::uint32_t,
                          const RenderInputSlot*) override;
    void setViewports(const RenderViewport*, std::uint32_t) override;
    void setScissors(const RenderRect*, std::uint32_t) override;
    void setFramebuffer(const RenderFramebuffer*) override;
    void setDepthBias(float, float, float) override;
    void clearColor(std::uint32_t, RenderColor, const RenderRect*, std::uint32_t) override;
    void clearDepth(bool, bool, float, std::uint32_t, const RenderRect*, std::uint32_t) override;
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                          std::uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation&, const RenderTextureCopyLocation&, std::uint32_t,
                           std::uint32_t, std::uint32_t, const RenderBox*) override;
    void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override;
    void copyTexture(const RenderTexture*, const RenderTexture*) override;
    void resolveTexture(const RenderTexture*, const RenderTexture*) override;
    void resolveTextureRegion(const RenderTexture*, std::uint32_t, std::uint32_t, const RenderTexture*,
                              const RenderRect*, RenderResolveMode) override;
    void buildBLAS(const RenderAccelerationStructure*, RenderBufferReference, const RenderBLASBuildInfo&) override;
    void buildTLAS(const RenderAccelerationStructure*, RenderBufferReference, RenderBufferReference,
                   const RenderTLASBuildInfo&) override;
    void discardTexture(const RenderTexture*) override {}
    void resetQueryPool(const RenderQueryPool* queryPool, std::uint32_t queryFirstIndex,
                        std::uint32_t queryCount) override;
    void writeTimestamp(const RenderQueryPool* queryPool, std::uint32_t queryIndex) override;

    void checkActiveRenderPass();
    void endActiveRenderPass();
    /// The device met a fault: nothing more is recorded (the list is never submitted).
    bool stopped() const;

    VkCommandBuffer vk = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VulkanCommandQueue* queue = nullptr;
    const VulkanFramebuffer* targetFramebuffer = nullptr;
    const VulkanPipelineLayout* computeLayout = nullptr;
    const VulkanPipelineLayout* graphicsLayout = nullptr;
    const VulkanPipelineLayout* raytracingLayout = nullptr;
    VkRenderPass openRenderPass = VK_NULL_HANDLE;

private:
    bool raytracingRecordable() const;
    void pushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags stages, std::uint32_t rangeIndex,
                       const void* data, std::uint32_t offset, std::uint32_t size);
    void bindDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                           RenderDescriptorSet* descriptorSet, std::uint32_t setIndex);
};

/// Buffer-image copy regions; the footprint's rows are rounded to whole blocks.
VkBufferImageCopy bufferToTextureRegion(const RenderTextureDesc& dst, const RenderTextureSubresource& subresource,
                                        const RenderPlacedFootprint& footprint, std::uint32_t dstX,
                                        std::uint32_t dstY, std::uint32_t dstZ);
VkBufferImageCopy textureToBufferRegion(const RenderTextureDesc& src, const RenderTextureSubresource& subresource,
                                        const RenderPlacedFootprint& footprint, std::uint32_t dstX,
                                        std::uint32_t dstY, std::uint32_t dstZ, const RenderBox* srcBox);
/// One region per destination mip level, extents halving.
void wholeTextureCopyRegions(const RenderTextureDesc& dst, const RenderTextureDesc& src,
                             std::vector<VkImageCopy>& regions);
/// A buffer copy names one aspect: depth, for a depth-stencil texture.
VkImageAspectFlags bufferCopyAspect(const RenderTextureDesc& desc);

/// Pipeline stages of a RenderBarrierStage set on a device with these capabilities.
VkPipelineStageFlags toVkPipelineStages(std::uint32_t stages, const RenderDeviceCapabilities& capabilities);
VkImageLayout toVkImageLayout(RenderTextureLayout layout);
/// The accesses stages can make, and the ones a layout serves (none for undefined and present).
VkAccessFlags stageAccess(VkPipelineStageFlags stages);
VkAccessFlags layoutAccess(RenderTextureLayout layout);
/// The accesses of a buffer's RenderBufferAccess bits; a write may read too.
VkAccessFlags bufferAccess(std::uint32_t accessBits);
/// The whole-texture barrier from the tracked layout and stages to these: the old side makes the
/// writes its layout served available, the new side names what its layout is used for at its
/// stages. Stages the recording family does not run (`family`, from familyStages) are left out;
/// another family's work is ordered by the semaphore the submission waits for. Adds the tracked
/// stages to `source` and tracks the new ones.
VkImageMemoryBarrier textureTransition(VkImage image, const RenderTextureDesc& desc, RenderTextureLayout& trackedLayout,
                                       std::uint32_t& trackedStages, RenderTextureLayout layout, std::uint32_t stages,
                                       const RenderDeviceCapabilities& capabilities, VkPipelineStageFlags family,
                                       VkPipelineStageFlags& source);
/// The same for a whole buffer, from its tracked stages and access.
VkBufferMemoryBarrier bufferTransition(VkBuffer buffer, VkDeviceSize size, std::uint32_t& trackedStages,
                                       std::uint32_t& trackedAccess, std::uint32_t access, std::uint32_t stages,
                                       const RenderDeviceCapabilities& capabilities, VkPipelineStageFlags family,
                                       VkPipelineStageFlags& source);

/// What a submission's semaphore waits hold back on a queue of this family: every stage its lists
/// may use. A wait at one stage (colour output, say) would let a copy or a compute dispatch of
/// those lists start before the work it waits for has finished.
VkPipelineStageFlags submitWaitStages(VkQueueFlags familyFlags, const RenderDeviceCapabilities& capabilities);

}  // namespace rhi
