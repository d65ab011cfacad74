#include "render/rhi/vulkan/internal/vulkan_raytracing.h"

#include <cstring>
#include <deque>

#include "render/rhi/vulkan/internal/vulkan_descriptor.h"
#include "render/rhi/vulkan/internal/vulkan_device.h"
#include "render/rhi/vulkan/internal/vulkan_resources.h"

namespace rhi {

namespace {

VkShaderStageFlagBits toVkRaytracingStage(RenderRaytracingShaderType type) {
    switch (type) {
    case RenderRaytracingShaderType::RAY_GENERATION: return VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    case RenderRaytracingShaderType::MISS: return VK_SHADER_STAGE_MISS_BIT_KHR;
    case RenderRaytracingShaderType::CLOSEST_HIT: return VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    case RenderRaytracingShaderType::ANY_HIT: return VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
    case RenderRaytracingShaderType::INTERSECTION: return VK_SHADER_STAGE_INTERSECTION_BIT_KHR;
    case RenderRaytracingShaderType::CALLABLE: return VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    default: return VK_SHADER_STAGE_FLAG_BITS_MAX_ENUM;
    }
}

VkRayTracingShaderGroupCreateInfoKHR shaderGroup(VkRayTracingShaderGroupTypeKHR type) {
    VkRayTracingShaderGroupCreateInfoKHR group =
        vkStruct<VkRayTracingShaderGroupCreateInfoKHR>(VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR);
    group.type = type;
    group.generalShader = VK_SHADER_UNUSED_KHR;
    group.closestHitShader = VK_SHADER_UNUSED_KHR;
    group.anyHitShader = VK_SHADER_UNUSED_KHR;
    group.intersectionShader = VK_SHADER_UNUSED_KHR;
    return group;
}

std::uint32_t stageOf(const std::unordered_map<std::string, std::uint32_t>& stageIndices, const char* name) {
    if (name == nullptr) {
        return VK_SHADER_UNUSED_KHR;
    }
    const auto found = stageIndices.find(name);
    return found != stageIndices.end() ? found->second : VK_SHADER_UNUSED_KHR;
}

std::uint64_t bufferAddress(RenderBufferReference reference) {
    return reference.ref != nullptr ? reference.ref->getDeviceAddress() + reference.offset : 0;
}

std::uint32_t low24(std::uint32_t value) {
    return value & 0xFFFFFFu;
}

}  // namespace

RaytracingPipelinePlan planRaytracingPipeline(const RenderRaytracingPipelineDesc& desc) {
    RaytracingPipelinePlan plan;
    std::unordered_map<std::string, std::uint32_t> stageIndices;
    for (std::uint32_t l = 0; l < desc.librariesCount; ++l) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
        for (std::uint32_t s = 0; s < library.symbolsCount; ++s) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
            const char* name = symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
            const auto stageIndex = static_cast<std::uint32_t>(plan.stages.size());
            if (symbol.type == RenderRaytracingShaderType::RAY_GENERATION ||
                symbol.type == RenderRaytracingShaderType::MISS) {
                VkRayTracingShaderGroupCreateInfoKHR group = shaderGroup(VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR);
                group.generalShader = stageIndex;
                plan.nameToGroup[name] = static_cast<std::uint32_t>(plan.groups.size());
                plan.groups.push_back(group);
            }
            plan.stages.push_back({toVkRaytracingStage(symbol.type), l, s, symbol.importName});
            stageIndices[name] = stageIndex;
        }
    }
    for (std::uint32_t h = 0; h < desc.hitGroupsCount; ++h) {
        const RenderRaytracingPipelineHitGroup& hitGroup = desc.hitGroups[h];
        VkRayTracingShaderGroupCreateInfoKHR group =
            shaderGroup(VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR);
        group.closestHitShader = stageOf(stageIndices, hitGroup.closestHitName);
        group.anyHitShader = stageOf(stageIndices, hitGroup.anyHitName);
        group.intersectionShader = stageOf(stageIndices, hitGroup.intersectionName);
        plan.nameToGroup[hitGroup.name != nullptr ? hitGroup.name : ""] = static_cast<std::uint32_t>(plan.groups.size());
        plan.groups.push_back(group);
    }
    return plan;
}

std::uint32_t shaderBindingStride(std::uint32_t handleSize, std::uint32_t handleAlignment, std::uint32_t baseAlignment) {
    const auto roundUp = [](std::uint32_t value, std::uint32_t alignment) {
        return alignment > 1 ? (value + alignment - 1) & ~(alignment - 1) : value;
    };
    return roundUp(roundUp(handleSize, handleAlignment), baseAlignment);
}

void layoutShaderBindingTable(const RenderShaderBindingGroups& groups, const std::uint8_t* handles,
                              std::uint32_t handleCount, std::uint32_t handleSize, std::uint32_t stride,
                              RenderShaderBindingTableInfo& tableInfo) {
    const RenderShaderBindingGroup* sources[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
    RenderShaderBindingGroupInfo* infos[4] = {&tableInfo.groups.rayGen, &tableInfo.groups.miss,
                                              &tableInfo.groups.hitGroup, &tableInfo.groups.callable};
    std::uint64_t offset = 0;
    for (int g = 0; g < 4; ++g) {
        const std::uint32_t count = sources[g]->pipelineProgramsCount;
        if (count == 0) {
            *infos[g] = {};
            continue;
        }
        *infos[g] = {offset, std::uint64_t{stride} * count, stride, 0};
        offset += infos[g]->size;
    }
    tableInfo.tableBufferData.assign(roundUpTo256(offset), 0);
    for (int g = 0; g < 4; ++g) {
        for (std::uint32_t k = 0; k < sources[g]->pipelineProgramsCount; ++k) {
            const std::uint32_t program = sources[g]->pipelinePrograms[k].programIndex;
            if (program >= handleCount) {
                continue;
            }
            std::memcpy(tableInfo.tableBufferData.data() + infos[g]->offset + std::uint64_t{k} * stride,
                        handles + std::uint64_t{handleSize} * program, handleSize);
        }
    }
}

void traceRaysRegions(std::uint64_t tableAddress, const RenderShaderBindingGroupsInfo& groups,
                      VkStridedDeviceAddressRegionKHR regions[4]) {
    const RenderShaderBindingGroupInfo* infos[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
    for (int g = 0; g < 4; ++g) {
        const RenderShaderBindingGroupInfo& info = *infos[g];
        regions[g].deviceAddress =
            info.size != 0 ? tableAddress + info.offset + std::uint64_t{info.startIndex} * info.stride : 0;
        regions[g].stride = info.stride;
        regions[g].size = info.size;
    }
    regions[0].size = regions[0].stride;
}

std::uint32_t blasPrimitiveCount(const RenderBLASMesh& mesh) {
    return (mesh.indexBuffer.ref != nullptr ? mesh.indexCount : mesh.vertexCount) / 3;
}

VkIndexType blasIndexType(const RenderBLASMesh& mesh) {
    if (mesh.indexBuffer.ref == nullptr) {
        return VK_INDEX_TYPE_NONE_KHR;
    }
    switch (mesh.indexFormat) {
    case RenderFormat::R32_UINT: return VK_INDEX_TYPE_UINT32;
    case RenderFormat::R16_UINT: return VK_INDEX_TYPE_UINT16;
    case RenderFormat::R8_UINT: return VK_INDEX_TYPE_UINT8_EXT;
    default: return VK_INDEX_TYPE_MAX_ENUM;
    }
}

VkAccelerationStructureGeometryKHR blasGeometry(const RenderBLASMesh& mesh, std::uint64_t vertexAddress,
                                                std::uint64_t indexAddress) {
    VkAccelerationStructureGeometryKHR geometry =
        vkStruct<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
    geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    geometry.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
    if (mesh.isOpaque) {
        geometry.flags |= VK_GEOMETRY_OPAQUE_BIT_KHR;
    }
    VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
    triangles = vkStruct<VkAccelerationStructureGeometryTrianglesDataKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR);
    triangles.vertexFormat = toVkFormat(mesh.vertexFormat);
    triangles.vertexData.deviceAddress = vertexAddress;
    triangles.vertexStride = mesh.vertexStride;
    triangles.maxVertex = mesh.vertexCount - 1;
    triangles.indexType = blasIndexType(mesh);
    triangles.indexData.deviceAddress = indexAddress;
    return geometry;
}

VkAccelerationStructureInstanceKHR tlasInstance(const RenderTLASInstance& instance, std::uint64_t blasAddress) {
    VkAccelerationStructureInstanceKHR record = {};
    std::memcpy(record.transform.matrix, instance.transform, sizeof(record.transform.matrix));
    record.instanceCustomIndex = low24(instance.instanceID);
    record.mask = instance.instanceMask & 0xFFu;
    record.instanceShaderBindingTableRecordOffset = low24(instance.instanceContributionToHitGroupIndex);
    record.flags = instance.cullDisable ? VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR : 0;
    record.accelerationStructureReference = blasAddress;
    return record;
}

VkBuildAccelerationStructureFlagsKHR accelerationStructureBuildFlags(bool preferFastBuild, bool preferFastTrace) {
    VkBuildAccelerationStructureFlagsKHR flags = 0;
    if (preferFastBuild) {
        flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    }
    if (preferFastTrace) {
        flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    }
    return flags;
}

std::uint64_t roundUpTo256(std::uint64_t size) {
    return (size + 255) & ~std::uint64_t{255};
}

void writeBLASBuildData(RenderBLASBuildInfo& buildInfo, const VkAccelerationStructureGeometryKHR* geometries,
                        const std::uint32_t* primitiveCounts, std::uint32_t meshCount) {
    const std::size_t geometryBytes = sizeof(VkAccelerationStructureGeometryKHR) * meshCount;
    buildInfo.buildData.resize(geometryBytes + sizeof(std::uint32_t) * meshCount);
    if (meshCount == 0) {
        return;
    }
    std::memcpy(buildInfo.buildData.data(), geometries, geometryBytes);
    std::memcpy(buildInfo.buildData.data() + geometryBytes, primitiveCounts, sizeof(std::uint32_t) * meshCount);
}

const VkAccelerationStructureGeometryKHR* blasGeometries(const RenderBLASBuildInfo& buildInfo) {
    // The vector's storage comes from operator new, aligned for any fundamental type.
    return reinterpret_cast<const VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
}

std::vector<VkAccelerationStructureBuildRangeInfoKHR> blasBuildRanges(const RenderBLASBuildInfo& buildInfo) {
    std::vector<VkAccelerationStructureBuildRangeInfoKHR> ranges;
    const std::size_t geometryBytes = sizeof(VkAccelerationStructureGeometryKHR) * buildInfo.meshCount;
    if (buildInfo.buildData.size() != geometryBytes + sizeof(std::uint32_t) * buildInfo.meshCount) {
        return ranges;
    }
    ranges.resize(buildInfo.meshCount);
    for (std::uint32_t m = 0; m < buildInfo.meshCount; ++m) {
        std::memcpy(&ranges[m].primitiveCount, buildInfo.buildData.data() + geometryBytes + sizeof(std::uint32_t) * m,
                    sizeof(std::uint32_t));
    }
    return ranges;
}

VulkanRaytracingPipeline::VulkanRaytracingPipeline(VulkanDevice* owner, const RenderRaytracingPipelineDesc& desc)
    : VulkanPipeline(owner, RenderPipelineType::RAYTRACING) {
    const RaytracingPipelinePlan plan = planRaytracingPipeline(desc);
    const auto* layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout);
    if (layout != nullptr) {
        descriptorSetCount = static_cast<std::uint32_t>(layout->setLayouts.size());
    }
    // Without ray tracing the entry point was never loaded.
    if (!device->capabilities.raytracing || vkCreateRayTracingPipelinesKHR == nullptr) {
        reportFailure("vkCreateRayTracingPipelinesKHR", VK_ERROR_FEATURE_NOT_PRESENT);
        return;
    }
    // Specialization blocks live in a deque so the addresses handed to Vulkan stay put.
    std::deque<SpecializationBlock> specializations;
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    stages.reserve(plan.stages.size());
    for (const RaytracingPipelinePlan::Stage& planned : plan.stages) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[planned.library];
        const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[planned.symbol];
        VkPipelineShaderStageCreateInfo stage =
            vkStruct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
        stage.stage = planned.stage;
        stage.module = library.shader != nullptr ? static_cast<const VulkanShader*>(library.shader)->vk : VK_NULL_HANDLE;
        stage.pName = planned.entryPoint;
        if (symbol.specConstantsCount > 0) {
            SpecializationBlock& block = specializations.emplace_back();
            fillSpecializationBlock(symbol.specConstants, symbol.specConstantsCount, block);
            stage.pSpecializationInfo = block.get();
        }
        stages.push_back(stage);
    }
    VkRayTracingPipelineCreateInfoKHR info =
        vkStruct<VkRayTracingPipelineCreateInfoKHR>(VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR);
    info.stageCount = static_cast<std::uint32_t>(stages.size());
    info.pStages = stages.data();
    info.groupCount = static_cast<std::uint32_t>(plan.groups.size());
    info.pGroups = plan.groups.data();
    info.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
    info.layout = layout != nullptr ? layout->vk : VK_NULL_HANDLE;
    info.basePipelineIndex = -1;
    const VkResult result =
        vkCreateRayTracingPipelinesKHR(device->vk, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateRayTracingPipelinesKHR", result);
        vk = VK_NULL_HANDLE;
        return;
    }
    nameToGroup = plan.nameToGroup;
    groupCount = info.groupCount;
}

RenderPipelineProgram VulkanRaytracingPipeline::getProgram(const std::string& name) const {
    const auto found = nameToGroup.find(name);
    return {found != nameToGroup.end() ? found->second : 0};
}

void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                             const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                             RenderDescriptorSet* const*, std::uint32_t) {
    const auto* raytracing = static_cast<const VulkanRaytracingPipeline*>(pipeline);
    if (!capabilities.raytracing || vkGetRayTracingShaderGroupHandlesKHR == nullptr || raytracing == nullptr ||
        raytracing->vk == VK_NULL_HANDLE) {
        reportFailure("vkGetRayTracingShaderGroupHandlesKHR", VK_ERROR_FEATURE_NOT_PRESENT);
        return;
    }
    const std::uint32_t handleSize = rtPipelineProperties.shaderGroupHandleSize;
    thread_local std::vector<std::uint8_t> handles;
    handles.resize(std::size_t{handleSize} * raytracing->groupCount);
    const VkResult result = vkGetRayTracingShaderGroupHandlesKHR(vk, raytracing->vk, 0, raytracing->groupCount,
                                                                 handles.size(), handles.data());
    if (result != VK_SUCCESS) {
        reportFailure("vkGetRayTracingShaderGroupHandlesKHR", result);
        return;
    }
    const std::uint32_t stride = shaderBindingStride(handleSize, rtPipelineProperties.shaderGroupHandleAlignment,
                                                     rtPipelineProperties.shaderGroupBaseAlignment);
    layoutShaderBindingTable(groups, handles.data(), raytracing->groupCount, handleSize, stride, tableInfo);
}

void VulkanDevice::setBLASBuildInfo(RenderBLASBuildInfo& buildInfo, const RenderBLASMesh* meshes,
                                    std::uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) {
    thread_local std::vector<VkAccelerationStructureGeometryKHR> geometries;
    thread_local std::vector<std::uint32_t> counts;
    geometries.clear();
    counts.clear();
    std::uint32_t primitiveCount = 0;
    for (std::uint32_t m = 0; m < meshCount; ++m) {
        geometries.push_back(blasGeometry(meshes[m], bufferAddress(meshes[m].vertexBuffer),
                                          bufferAddress(meshes[m].indexBuffer)));
        counts.push_back(blasPrimitiveCount(meshes[m]));
        primitiveCount += counts.back();
    }
    buildInfo.meshCount = meshCount;
    buildInfo.primitiveCount = primitiveCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    writeBLASBuildData(buildInfo, geometries.data(), counts.data(), meshCount);
    buildInfo.scratchSize = 0;
    buildInfo.accelerationStructureSize = 0;
    if (!capabilities.raytracing || vkGetAccelerationStructureBuildSizesKHR == nullptr) {
        // Sizes of 0 tell the caller no structure can be built.
        reportFailure("vkGetAccelerationStructureBuildSizesKHR", VK_ERROR_FEATURE_NOT_PRESENT);
        return;
    }
    VkAccelerationStructureBuildGeometryInfoKHR info = vkStruct<VkAccelerationStructureBuildGeometryInfoKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    info.flags = accelerationStructureBuildFlags(preferFastBuild, preferFastTrace);
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.geometryCount = meshCount;
    info.pGeometries = blasGeometries(buildInfo);
    VkAccelerationStructureBuildSizesInfoKHR sizes =
        vkStruct<VkAccelerationStructureBuildSizesInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
    vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &info, counts.data(),
                                            &sizes);
    buildInfo.scratchSize = roundUpTo256(sizes.buildScratchSize);
    buildInfo.accelerationStructureSize = roundUpTo256(sizes.accelerationStructureSize);
}

void VulkanDevice::setTLASBuildInfo(RenderTLASBuildInfo& buildInfo, const RenderTLASInstance* instances,
                                    std::uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) {
    buildInfo.instancesBufferData.resize(sizeof(VkAccelerationStructureInstanceKHR) * instanceCount);
    for (std::uint32_t i = 0; i < instanceCount; ++i) {
        const VkAccelerationStructureInstanceKHR record = tlasInstance(instances[i], bufferAddress(instances[i].blas));
        std::memcpy(buildInfo.instancesBufferData.data() + sizeof(record) * i, &record, sizeof(record));
    }
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = 0;
    buildInfo.accelerationStructureSize = 0;
    if (!capabilities.raytracing || vkGetAccelerationStructureBuildSizesKHR == nullptr) {
        reportFailure("vkGetAccelerationStructureBuildSizesKHR", VK_ERROR_FEATURE_NOT_PRESENT);
        return;
    }
    VkAccelerationStructureGeometryKHR geometry =
        vkStruct<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances = vkStruct<VkAccelerationStructureGeometryInstancesDataKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR);
    VkAccelerationStructureBuildGeometryInfoKHR info = vkStruct<VkAccelerationStructureBuildGeometryInfoKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    info.flags = accelerationStructureBuildFlags(preferFastBuild, preferFastTrace);
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.geometryCount = 1;
    info.pGeometries = &geometry;
    VkAccelerationStructureBuildSizesInfoKHR sizes =
        vkStruct<VkAccelerationStructureBuildSizesInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
    vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &info, &instanceCount,
                                            &sizes);
    buildInfo.scratchSize = roundUpTo256(sizes.buildScratchSize);
    buildInfo.accelerationStructureSize = roundUpTo256(sizes.accelerationStructureSize);
}

}  // namespace rhi
