#include "render/rhi/vulkan/internal/vulkan_raytracing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace rhi;

// A buffer that is only an address: the layouts read nothing else of it.
class AddressOnlyBuffer final : public RenderBuffer {
public:
    explicit AddressOnlyBuffer(std::uint64_t address) : m_address(address) {}
    void* map(std::uint32_t, const RenderRange*) override { return nullptr; }
    void unmap(std::uint32_t, const RenderRange*) override {}
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat) override { return nullptr; }
    void setName(const std::string&) override {}
    std::uint64_t getDeviceAddress() const override { return m_address; }

private:
    std::uint64_t m_address;
};

TEST(VulkanRaytracingLayout, ShaderBindingTable) {
    EXPECT_EQ(sizeof(VkAccelerationStructureInstanceKHR), 64u);
    EXPECT_EQ(sizeof(VkAccelerationStructureGeometryKHR), 96u);
    const std::uint32_t stride = shaderBindingStride(32, 32, 64);
    ASSERT_EQ(stride, 64u);

    // Groups: 0 ray generation, 1 and 2 miss; each handle is its group number repeated.
    std::vector<std::uint8_t> handles(32 * 3);
    for (std::size_t i = 0; i < handles.size(); ++i) {
        handles[i] = static_cast<std::uint8_t>(1 + i / 32);
    }
    const RenderPipelineProgram rayGen[] = {{0}};
    const RenderPipelineProgram miss[] = {{2}, {1}};
    RenderShaderBindingGroups groups;
    groups.rayGen = {rayGen, 1};
    groups.miss = {miss, 2};
    RenderShaderBindingTableInfo table;
    table.groups.hitGroup = {1, 2, 3, 4};  // stale values are replaced
    layoutShaderBindingTable(groups, handles.data(), 3, 32, stride, table);

    const auto expectGroup = [](const RenderShaderBindingGroupInfo& info, std::uint64_t offset, std::uint64_t size,
                                std::uint32_t groupStride) {
        EXPECT_EQ(info.offset, offset);
        EXPECT_EQ(info.size, size);
        EXPECT_EQ(info.stride, groupStride);
        EXPECT_EQ(info.startIndex, 0u);
    };
    expectGroup(table.groups.rayGen, 0, 64, 64);
    expectGroup(table.groups.miss, 64, 128, 64);
    expectGroup(table.groups.hitGroup, 0, 0, 0);
    expectGroup(table.groups.callable, 0, 0, 0);
    ASSERT_EQ(table.tableBufferData.size(), 256u);
    const auto byteAt = [&](std::size_t offset) { return table.tableBufferData[offset]; };
    EXPECT_EQ(byteAt(0), 1);
    EXPECT_EQ(byteAt(31), 1);
    EXPECT_EQ(byteAt(32), 0);  // padding to the stride stays zero
    EXPECT_EQ(byteAt(64), 3);
    EXPECT_EQ(byteAt(128), 2);
    EXPECT_EQ(byteAt(192), 0);

    VkStridedDeviceAddressRegionKHR regions[4];
    traceRaysRegions(0x10000, table.groups, regions);
    EXPECT_EQ(regions[0].deviceAddress, 0x10000u);
    EXPECT_EQ(regions[0].size, regions[0].stride);
    EXPECT_EQ(regions[1].deviceAddress, 0x10040u);
    EXPECT_EQ(regions[1].size, 128u);
    EXPECT_EQ(regions[2].deviceAddress, 0u);
    EXPECT_EQ(regions[3].deviceAddress, 0u);
}

TEST(VulkanRaytracingLayout, GeometriesInstancesAndRanges) {
    AddressOnlyBuffer vertices(0x1000);
    AddressOnlyBuffer indices(0x2000);
    RenderBLASMesh plain;
    plain.vertexBuffer = {&vertices, 0};
    plain.vertexCount = 9;
    plain.vertexFormat = RenderFormat::R32G32B32_FLOAT;
    plain.vertexStride = 12;
    plain.isOpaque = true;
    RenderBLASMesh indexed = plain;
    indexed.indexBuffer = {&indices, 16};
    indexed.indexFormat = RenderFormat::R16_UINT;
    indexed.indexCount = 6;
    indexed.isOpaque = false;

    EXPECT_EQ(blasPrimitiveCount(plain), 3u);
    EXPECT_EQ(blasPrimitiveCount(indexed), 2u);
    EXPECT_EQ(blasIndexType(plain), VK_INDEX_TYPE_NONE_KHR);
    EXPECT_EQ(blasIndexType(indexed), VK_INDEX_TYPE_UINT16);
    const VkAccelerationStructureGeometryKHR geometry = blasGeometry(plain, 0x1000, 0);
    EXPECT_EQ(geometry.flags, VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR | VK_GEOMETRY_OPAQUE_BIT_KHR);
    EXPECT_EQ(geometry.geometry.triangles.maxVertex, 8u);
    EXPECT_EQ(geometry.geometry.triangles.vertexFormat, VK_FORMAT_R32G32B32_SFLOAT);

    const VkAccelerationStructureGeometryKHR geometries[] = {geometry, blasGeometry(indexed, 0x1000, 0x2010)};
    const std::uint32_t counts[] = {3, 2};
    RenderBLASBuildInfo build;
    build.meshCount = 2;
    writeBLASBuildData(build, geometries, counts, 2);
    EXPECT_EQ(blasGeometries(build)[1].geometry.triangles.indexData.deviceAddress, 0x2010u);
    const auto ranges = blasBuildRanges(build);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].primitiveCount, 3u);
    EXPECT_EQ(ranges[1].primitiveCount, 2u);
    build.meshCount = 3;  // a record that does not hold its meshes builds nothing
    EXPECT_TRUE(blasBuildRanges(build).empty());

    RenderTLASInstance instance;
    instance.instanceID = 0x1234567;
    instance.instanceMask = 0x1FF;
    instance.instanceContributionToHitGroupIndex = 0xABCDEF1;
    instance.cullDisable = true;
    instance.transform[0][0] = 1.0f;
    instance.transform[2][3] = 5.0f;
    const VkAccelerationStructureInstanceKHR record = tlasInstance(instance, 0xDEAD0000);
    std::uint8_t bytes[64];
    std::memcpy(bytes, &record, sizeof(bytes));
    std::uint32_t word = 0;
    std::memcpy(&word, bytes + 48, 4);
    EXPECT_EQ(word, 0xFF234567u);  // custom index 0x234567, mask 0xFF
    std::memcpy(&word, bytes + 52, 4);
    EXPECT_EQ(word, 0x01BCDEF1u);  // record offset 0xBCDEF1, flag bit 0
    std::uint64_t reference = 0;
    std::memcpy(&reference, bytes + 56, 8);
    EXPECT_EQ(reference, 0xDEAD0000u);
    float last = 0.0f;
    std::memcpy(&last, bytes + 44, 4);
    EXPECT_EQ(last, 5.0f);
    instance.cullDisable = false;
    EXPECT_EQ(tlasInstance(instance, 0).flags, 0u);

    for (const auto& [size, rounded] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {1, 256}, {256, 256}, {257, 512}}) {
        EXPECT_EQ(roundUpTo256(size), rounded);
    }
}

TEST(VulkanRaytracingLayout, PipelineNamesGroups) {
    const RenderRaytracingPipelineLibrarySymbol symbols[] = {
        {"RayGenMain", RenderRaytracingShaderType::RAY_GENERATION, "RayGen", nullptr, 0},
        {"MissMain", RenderRaytracingShaderType::MISS, nullptr, nullptr, 0},
        {"HitMain", RenderRaytracingShaderType::CLOSEST_HIT, nullptr, nullptr, 0},
        {"CallMe", RenderRaytracingShaderType::CALLABLE, nullptr, nullptr, 0},
        {"ShadowMain", RenderRaytracingShaderType::MISS, nullptr, nullptr, 0},
    };
    const RenderRaytracingPipelineLibrary library = {nullptr, symbols, 5};
    const RenderRaytracingPipelineHitGroup hitGroups[] = {{"Hit", "HitMain", nullptr, nullptr}};
    RenderRaytracingPipelineDesc desc;
    desc.libraries = &library;
    desc.librariesCount = 1;
    desc.hitGroups = hitGroups;
    desc.hitGroupsCount = 1;
    const RaytracingPipelinePlan plan = planRaytracingPipeline(desc);

    ASSERT_EQ(plan.stages.size(), 5u);
    EXPECT_STREQ(plan.stages[0].entryPoint, "RayGenMain");  // the export names the group only
    EXPECT_EQ(plan.stages[3].stage, VK_SHADER_STAGE_CALLABLE_BIT_KHR);
    ASSERT_EQ(plan.groups.size(), 4u);
    EXPECT_EQ(plan.nameToGroup.at("RayGen"), 0u);
    EXPECT_EQ(plan.nameToGroup.count("RayGenMain"), 0u);
    EXPECT_EQ(plan.nameToGroup.at("MissMain"), 1u);
    EXPECT_EQ(plan.nameToGroup.at("ShadowMain"), 2u);
    EXPECT_EQ(plan.nameToGroup.at("Hit"), 3u);
    EXPECT_EQ(plan.nameToGroup.count("CallMe"), 0u);
    EXPECT_EQ(plan.groups[2].generalShader, 4u);
    EXPECT_EQ(plan.groups[3].type, VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR);
    EXPECT_EQ(plan.groups[3].closestHitShader, 2u);
    EXPECT_EQ(plan.groups[3].anyHitShader, VK_SHADER_UNUSED_KHR);
    EXPECT_EQ(plan.groups[3].generalShader, VK_SHADER_UNUSED_KHR);
}

}  // namespace
