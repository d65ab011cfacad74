#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/rhi/rhi.h"
#include "render/rhi/vulkan/internal/vulkan_api.h"

namespace rhi {

class VulkanDevice;

enum class RenderPipelineType : std::uint32_t { UNKNOWN = 0, COMPUTE = 1, GRAPHICS = 2, RAYTRACING = 3 };

VkPrimitiveTopology toVkPrimitiveTopology(RenderPrimitiveTopology topology);
VkCullModeFlags toVkCullMode(RenderCullMode mode);
VkFrontFace toVkFrontFace(RenderFrontFace face);
VkBlendFactor toVkBlendFactor(RenderBlend blend);
VkBlendOp toVkBlendOp(RenderBlendOperation operation);
VkLogicOp toVkLogicOp(RenderLogicOperation operation);
VkStencilOp toVkStencilOp(RenderStencilOp operation);

/// One specialization info over all constants, 4 bytes each in call order; shared by every stage.
struct SpecializationBlock {
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<std::uint32_t> data;
    VkSpecializationInfo info = {};
    /// Null with no constants. Points into this block: do not copy it after calling.
    const VkSpecializationInfo* get();
};
void fillSpecializationBlock(const RenderSpecConstant* constants, std::uint32_t count, SpecializationBlock& block);

/// Strips restart at the special index; lists do not.
bool primitiveRestart(RenderPrimitiveTopology topology);
/// One viewport per colour target, one for a depth-only pipeline, none without targets.
std::uint32_t pipelineViewportCount(const RenderGraphicsPipelineDesc& desc);

struct DepthBiasState {
    bool enabled = false;
    float constantFactor = 0.0f;
    float clamp = 0.0f;
    float slopeFactor = 0.0f;
};
DepthBiasState pipelineDepthBias(const RenderGraphicsPipelineDesc& desc);
void pipelineDynamicStates(const RenderGraphicsPipelineDesc& desc, std::vector<VkDynamicState>& states);

/// A location in sixteenths of a pixel (-8 to 7) placed in the device's coordinate range.
VkSampleLocationEXT sampleLocation(RenderMultisamplingLocation location, const float range[2]);

class VulkanShader final : public RenderShader {
public:
    VulkanShader(VulkanDevice* device, const void* data, std::uint64_t size, const char* entryPointName,
                 RenderShaderFormat format);
    ~VulkanShader() override;
    void reserved() override {}

    VkShaderModule vk = VK_NULL_HANDLE;
    std::string entryPointName;
    VulkanDevice* device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;
};

class VulkanPipeline : public RenderPipeline {
public:
    VulkanPipeline(VulkanDevice* device, RenderPipelineType type);
    ~VulkanPipeline() override;
    void setName(const std::string&) const override {}
    RenderPipelineProgram getProgram(const std::string&) const override { return {}; }

    VulkanDevice* device = nullptr;
    RenderPipelineType pipelineType = RenderPipelineType::UNKNOWN;
    VkPipeline vk = VK_NULL_HANDLE;
};

class VulkanComputePipeline final : public VulkanPipeline {
public:
    VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc);
};

class VulkanGraphicsPipeline final : public VulkanPipeline {
public:
    VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc);
    ~VulkanGraphicsPipeline() override;

    VkRenderPass renderPass = VK_NULL_HANDLE;
};

}  // namespace rhi
