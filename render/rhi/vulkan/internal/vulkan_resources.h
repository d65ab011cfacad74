/*
 * Declares the Vulkan objects behind the renderer's buffers, textures, views, samplers, pools,
 * query pools and acceleration structures, with free functions that turn render-interface
 * descriptions into Vulkan values. Each object keeps its native handle beside plain pointers to
 * the device, pool, buffer or texture it depends on, so those have to outlive it. Buffers and
 * textures also carry the stages, access or layout last tracked for them. Copy and resolve
 * commands read a texture's tracked layout while they are being recorded, so it has to be up to
 * date at that point.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "render/rhi/rhi.h"
#include "render/rhi/vulkan/internal/vulkan_api.h"
#include "render/rhi/vulkan/vulkan_memory.h"

namespace rhi {

class VulkanDevice;
class VulkanPool;

VkFormat toVkFormat(RenderFormat format);
VkComponentSwizzle toVkComponentSwizzle(RenderSwizzle swizzle);
VkCompareOp toVkCompareOp(RenderComparisonFunction function);
// Copy regions divide by this value and round both row length and height with it, so it must not
// be 0, and blocks count as square.
std::uint32_t formatBlockWidth(RenderFormat format);
/// Depth for depth targets (with stencil for D32_FLOAT_S8_UINT), else colour: barriers and copies.
VkImageAspectFlags textureAspect(const RenderTextureDesc& desc);

/// Buffer usage of a description, with device addresses when the device offers them.
VkBufferUsageFlags bufferUsage(const RenderBufferDesc& desc, bool bufferDeviceAddress);
/// Memory wanted for a buffer of this heap type.
MemoryUsage heapMemoryUsage(RenderHeapType heapType);

/// 16.16 fixed-point nanoseconds per tick.
std::uint64_t timestampFactor(float timestampPeriod);
// `factor` has the 16.16 form that timestampFactor returns: one nanosecond per tick is 65536, half
// a nanosecond is 32768.
std::uint64_t ticksToNanoseconds(std::uint64_t ticks, std::uint64_t factor);

class VulkanBuffer final : public RenderBuffer {
public:
    VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc);
    ~VulkanBuffer() override;

    void* map(std::uint32_t subresource, const RenderRange* readRange) override;
    void unmap(std::uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string&) override {}
    // Ray tracing commands add a buffer reference's offset to this address. Vulkan gives addresses
    // only to buffers created with the device-address usage, which bufferUsage includes when told
    // the device has it.
    std::uint64_t getDeviceAddress() const override;

    VkBuffer vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    MemoryAllocation* allocation = nullptr;
    MemoryAllocationInfo allocationInfo;
    RenderBufferDesc desc;
    std::uint32_t trackedStages = RenderBarrierStage::NONE;
    std::uint32_t trackedAccess = RenderBufferAccess::NONE;
};

class VulkanBufferFormattedView final : public RenderBufferFormattedView {
public:
    VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format);
    ~VulkanBufferFormattedView() override;

    VkBufferView vk = VK_NULL_HANDLE;
    // Not owned: the buffer has to stay alive for as long as the view is used.
    VulkanBuffer* buffer = nullptr;
};

class VulkanTexture final : public RenderTexture {
public:
    VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc);
    /// Wraps an image someone else owns (a swap chain's): no memory, no view yet.
    VulkanTexture(VulkanDevice* device, const RenderTextureDesc& desc, VkImage image);
    ~VulkanTexture() override;

    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
    void setName(const std::string&) override {}
    void createImageView(VkFormat format);

    VkImage vk = VK_NULL_HANDLE;
    VkImageView defaultView = VK_NULL_HANDLE;
    VkFormat viewFormat = VK_FORMAT_UNDEFINED;
    VkImageSubresourceRange wholeRange = {};
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    MemoryAllocation* allocation = nullptr;
    MemoryAllocationInfo allocationInfo;
    // Passed to Vulkan as the image's layout by copies and resolves. It is read at recording time,
    // so it must name the layout the image will have when the command runs on the GPU.
    RenderTextureLayout trackedLayout = RenderTextureLayout::UNKNOWN;
    std::uint32_t trackedStages = RenderBarrierStage::NONE;
    // Tells an image made here from a wrapped one. Vulkan destroys a swap chain's images together
    // with the swap chain, so an application must not destroy them itself.
    bool ownsImage = true;
    RenderTextureDesc desc;
};

/// How a view of `desc` over a texture of `texture` comes out: type and range.
struct TextureViewShape {
    // The default is no real view type, so a shape must have its type set before a view is created
    // from it.
    VkImageViewType type = VK_IMAGE_VIEW_TYPE_MAX_ENUM;
    VkImageSubresourceRange range = {};
};
TextureViewShape textureViewShape(const RenderTextureDesc& texture, const RenderTextureViewDesc& desc);

class VulkanTextureView final : public RenderTextureView {
public:
    /// `aspects` replaces the view's aspects when not 0: an attachment names depth and stencil
    /// where a sampled view names depth only.
    VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc, VkImageAspectFlags aspects = 0);
    ~VulkanTextureView() override;

    VkImageView vk = VK_NULL_HANDLE;
    VulkanTexture* texture = nullptr;
    RenderTextureViewDesc desc;
};

class VulkanSampler final : public RenderSampler {
public:
    VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc);
    ~VulkanSampler() override;

    VkSampler vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
};

VkSamplerCreateInfo samplerCreateInfo(const RenderSamplerDesc& desc);

class VulkanPool final : public RenderPool {
public:
    VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc);
    ~VulkanPool() override;

    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;

    MemoryPool* vmaPool = nullptr;
    VulkanDevice* device = nullptr;
};

class VulkanQueryPool final : public RenderQueryPool {
public:
    VulkanQueryPool(VulkanDevice* device, std::uint32_t queryCount);
    ~VulkanQueryPool() override;

    void queryResults() override;
    // Points into `results`, so it is valid only while the pool lives and the vector is not
    // resized.
    const std::uint64_t* getResults() const override { return results.data(); }
    // The vector's size doubles as the query count, so `results` must keep one element per query.
    std::uint32_t getCount() const override { return static_cast<std::uint32_t>(results.size()); }

    VulkanDevice* device = nullptr;
    std::vector<std::uint64_t> results;
    VkQueryPool vk = VK_NULL_HANDLE;
};

class VulkanAccelerationStructure final : public RenderAccelerationStructure {
public:
    VulkanAccelerationStructure(VulkanDevice* device, const RenderAccelerationStructureDesc& desc);
    ~VulkanAccelerationStructure() override;

    VkAccelerationStructureKHR vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
};

}  // namespace rhi
