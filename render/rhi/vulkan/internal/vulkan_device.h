#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "render/rhi/rhi.h"
#include "render/rhi/vulkan/internal/vulkan_api.h"
#include "render/rhi/vulkan/internal/vulkan_selection.h"
#include "render/rhi/vulkan/vulkan_memory.h"
#include "render/rhi/vulkan/vulkan_seams.h"

namespace rhi {

class VulkanBuffer;
class VulkanCommandQueue;
class VulkanInterface;

/// One native queue, shared by the command queues attached to it.
struct VulkanQueue {
    VkQueue vk = VK_NULL_HANDLE;
    std::unique_ptr<std::mutex> mutex;  // serialises submission and presentation; made on first attach
    std::set<const VulkanCommandQueue*> virtualQueues;
};

/// The queues taken from one family. attach and detach may run on several threads.
class VulkanQueueFamily {
public:
    std::vector<VulkanQueue> queues;

    /// Joins the least loaded queue (the first of them) and returns its index.
    std::uint32_t attach(const VulkanCommandQueue* commandQueue);
    void detach(std::uint32_t queueIndex, const VulkanCommandQueue* commandQueue);

private:
    std::mutex m_mutex;
};

class VulkanDevice final : public RenderDevice {
public:
    VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName,
                 const VulkanDeviceSeams& seams = {});
    ~VulkanDevice() override;

    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
    std::unique_ptr<RenderShader> createShader(const void* data, std::uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(
        const RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(std::uint32_t queryCount) override;
    void setBLASBuildInfo(RenderBLASBuildInfo& buildInfo, const RenderBLASMesh* meshes, std::uint32_t meshCount,
                          bool preferFastBuild, bool preferFastTrace) override;
    void setTLASBuildInfo(RenderTLASBuildInfo& buildInfo, const RenderTLASInstance* instances,
                          std::uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline, RenderDescriptorSet* const* descriptorSets,
                                   std::uint32_t descriptorSetCount) override;
    const RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription& getDescription() const override { return description; }
    std::uint32_t getSampleCountsSupported(RenderFormat format) const override;
    bool optionalQueryA() const override { return false; }
    bool optionalQueryB() const override { return false; }
    RenderDeviceFault getFault() const override { return fault.get(); }

    /// Waits for every queue to finish, then destroys what the device owns. A lost device's wait
    /// returns at once.
    void release();
    /// After a fault nothing more is recorded or submitted.
    bool stopped() const { return fault.raised(); }
    /// Keeps the first failed call as the device's fault (see faultKindOf).
    void raiseFault(const char* operation, VkResult result, bool writeLine = true);
    /// The sharing of a new buffer or image: concurrent across the chosen families when there are
    /// several.
    template <typename CreateInfo>
    void shareAcrossFamilies(CreateInfo& info) const {
        const ResourceSharing sharing = resourceSharing(sharedFamilies);
        info.sharingMode = sharing.mode;
        info.queueFamilyIndexCount = sharing.familyCount;
        info.pQueueFamilyIndices = sharing.families;
    }
    /// One subpass over colour attachments of these formats and an optional depth attachment
    /// (VK_FORMAT_UNDEFINED for none), all loaded and stored in their attachment layouts.
    VkRenderPass createRenderPass(const VkFormat* colorFormats, std::uint32_t colorFormatCount,
                                  VkFormat depthFormat, VkSampleCountFlagBits sampleCount);
    /// A pool for one set with these descriptor counts.
    VkDescriptorPool createDescriptorPool(const std::map<VkDescriptorType, std::uint32_t>& counts,
                                          bool updateAfterBind);
    /// The family a command list of this type records for.
    std::uint32_t familyFor(RenderCommandListType type) const;

    VkDevice vk = VK_NULL_HANDLE;
    VulkanInterface* renderInterface = nullptr;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties physicalDeviceProperties = {};
    std::unique_ptr<VulkanMemory> allocator;
    std::uint32_t queueFamilyIndices[3] = {};  // graphics, compute, copy
    std::vector<std::unique_ptr<VulkanQueueFamily>> queueFamilies;
    std::vector<VkQueueFlags> queueFamilyFlags;     // by family index
    std::vector<std::uint32_t> sharedFamilies;      // the distinct chosen families
    std::unique_ptr<QueueBackend> queueBackend;
    RenderFaultLatch fault;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties = vkStruct<VkPhysicalDeviceRayTracingPipelinePropertiesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR);
    VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties = vkStruct<VkPhysicalDeviceSampleLocationsPropertiesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT);
    std::unique_ptr<VulkanBuffer> nullBuffer;
    bool loadStoreOpNoneSupported = false;
    bool nullDescriptorSupported = false;

private:
    void construct(const std::string& preferredDeviceName, const VulkanDeviceSeams& seams);
};

}  // namespace rhi
