#pragma once
// Ray tracing: the pipeline with its name-to-group table, and the byte layouts of shader binding
// tables, bottom-level geometries and top-level instances. The layouts are pure functions over
// the device's properties and buffer addresses so they can be checked without a ray tracing
// device.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/rhi/rhi.h"
#include "render/rhi/vulkan/internal/vulkan_api.h"
#include "render/rhi/vulkan/internal/vulkan_pipeline.h"

namespace rhi {

/// Shader stages and groups of a ray tracing pipeline, before any module is attached.
struct RaytracingPipelinePlan {
    struct Stage {
        VkShaderStageFlagBits stage = VK_SHADER_STAGE_RAYGEN_BIT_KHR;
        std::uint32_t library = 0;
        std::uint32_t symbol = 0;
        const char* entryPoint = nullptr;  // the import name
    };
    std::vector<Stage> stages;
    std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
    std::unordered_map<std::string, std::uint32_t> nameToGroup;
};

/// Ray generation and miss symbols get general groups, every hit group a triangles group; a
/// later equal name overwrites an earlier one. Callable symbols get a stage only.
RaytracingPipelinePlan planRaytracingPipeline(const RenderRaytracingPipelineDesc& desc);

/// The handle size rounded up to the handle alignment, then to the base alignment.
std::uint32_t shaderBindingStride(std::uint32_t handleSize, std::uint32_t handleAlignment, std::uint32_t baseAlignment);

/// Groups in the order ray generation, miss, hit, callable, each program one stride; the table is
/// the total rounded up to 256 bytes, all zero, with each program's handle copied in. `handles`
/// holds handleSize bytes per pipeline group; a program naming a group past them copies nothing.
void layoutShaderBindingTable(const RenderShaderBindingGroups& groups, const std::uint8_t* handles,
                              std::uint32_t handleCount, std::uint32_t handleSize, std::uint32_t stride,
                              RenderShaderBindingTableInfo& tableInfo);

/// The four regions traceRays hands Vulkan; an empty group has a zero address, and the ray
/// generation region's size is its stride.
void traceRaysRegions(std::uint64_t tableAddress, const RenderShaderBindingGroupsInfo& groups,
                      VkStridedDeviceAddressRegionKHR regions[4]);

std::uint32_t blasPrimitiveCount(const RenderBLASMesh& mesh);
VkIndexType blasIndexType(const RenderBLASMesh& mesh);
VkAccelerationStructureGeometryKHR blasGeometry(const RenderBLASMesh& mesh, std::uint64_t vertexAddress,
                                                std::uint64_t indexAddress);
VkAccelerationStructureInstanceKHR tlasInstance(const RenderTLASInstance& instance, std::uint64_t blasAddress);
VkBuildAccelerationStructureFlagsKHR accelerationStructureBuildFlags(bool preferFastBuild, bool preferFastTrace);
std::uint64_t roundUpTo256(std::uint64_t size);

/// buildData holds the meshes' geometry records followed by their primitive counts, so a build
/// gives every geometry its own range.
void writeBLASBuildData(RenderBLASBuildInfo& buildInfo, const VkAccelerationStructureGeometryKHR* geometries,
                        const std::uint32_t* primitiveCounts, std::uint32_t meshCount);
const VkAccelerationStructureGeometryKHR* blasGeometries(const RenderBLASBuildInfo& buildInfo);
/// One range per mesh; empty when buildData does not hold meshCount meshes.
std::vector<VkAccelerationStructureBuildRangeInfoKHR> blasBuildRanges(const RenderBLASBuildInfo& buildInfo);

class VulkanRaytracingPipeline final : public VulkanPipeline {
public:
    VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc);
    RenderPipelineProgram getProgram(const std::string& name) const override;

    std::unordered_map<std::string, std::uint32_t> nameToGroup;
    std::uint32_t groupCount = 0;
    std::uint32_t descriptorSetCount = 0;
};

}  // namespace rhi
