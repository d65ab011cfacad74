#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "render/rhi/rhi.h"
#include "render/rhi/vulkan/internal/vulkan_api.h"

namespace rhi {

class VulkanDevice;

VkDescriptorType toVkDescriptorType(RenderDescriptorRangeType type);
VkShaderStageFlags toVkShaderStages(std::uint32_t stageFlags);

/// What a set description builds: the bindings, the tables from a descriptor index (counted through
/// all ranges) to its binding and element, and the flags of the unbounded last range. The range is
/// unbounded only where the device offers descriptor indexing; elsewhere it is an ordinary range of
/// its declared count.
struct DescriptorSetPlan {
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    std::vector<std::uint32_t> baseIndexOf;
    std::vector<std::uint32_t> bindingIndexOf;
    std::vector<VkDescriptorBindingFlags> bindingFlags;  // empty without an unbounded range
    VkDescriptorSetLayoutCreateFlags layoutFlags = 0;
    bool boundless = false;
    std::uint32_t variableCount = 0;
    std::map<VkDescriptorType, std::uint32_t> poolCounts;
};

/// `samplers` receives the immutable sampler handles the bindings point into; it must outlive the
/// layout's creation and not grow afterwards.
DescriptorSetPlan planDescriptorSet(const RenderDescriptorSetDesc& desc, bool descriptorIndexing,
                                    std::vector<VkSampler>& samplers);

class VulkanDescriptorSetLayout {
public:
    VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSetLayout();

    VkDescriptorSetLayout vk = VK_NULL_HANDLE;
    DescriptorSetPlan plan;
    VulkanDevice* device = nullptr;
};

class VulkanDescriptorSet final : public RenderDescriptorSet {
public:
    VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSet() override;

    void setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer, std::uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(std::uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;

    VkDescriptorSet vk = VK_NULL_HANDLE;
    std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

private:
    /// A write to descriptor index k, or false past the declared descriptors.
    bool prepareWrite(std::uint32_t descriptorIndex, VkWriteDescriptorSet& write) const;
};

/// The offset a buffer descriptor starts at: a structured view's first element, unless the buffer
/// is seen through a formatted view.
VkDeviceSize descriptorBufferOffset(const RenderBufferStructuredView* structuredView,
                                    const RenderBufferFormattedView* formattedView);

class VulkanPipelineLayout final : public RenderPipelineLayout {
public:
    VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc);
    ~VulkanPipelineLayout() override;

    VkPipelineLayout vk = VK_NULL_HANDLE;
    std::vector<VkPushConstantRange> pushConstantRanges;
    std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> setLayouts;
    VulkanDevice* device = nullptr;
};

}  // namespace rhi
