/*
 * Checks the pure rules behind descriptor sets and framebuffers: planning a set from its ranges,
 * mapping render enums to Vulkan values, choosing depth attachment ops and sizing mip levels. The
 * tests pass plain values to these helpers and compare the results, so none of them creates a
 * Vulkan device. The planning tests follow the same path, from an array of ranges through
 * planDescriptorSet to the bindings, lookup tables and pool counts in the returned plan.
 */
#include <gtest/gtest.h>

#include <vector>

#include "render/rhi/vulkan/internal/vulkan_descriptor.h"
#include "render/rhi/vulkan/internal/vulkan_framebuffer.h"

namespace rhi {
namespace {

TEST(DescriptorSetPlan, IndicesFlattenThroughTheRanges) {
    const RenderDescriptorRange ranges[] = {{RenderDescriptorRangeType::TEXTURE, 2, 0, nullptr},
                                            {RenderDescriptorRangeType::SAMPLER, 1, 1, nullptr}};
    std::vector<VkSampler> samplers;
    // Two textures and one sampler flatten to indices 0, 1 and 2. Neither the unbounded last range
    // nor descriptor indexing is requested, so the plan should carry no flags.
    const DescriptorSetPlan plan = planDescriptorSet({ranges, 2, false, 0}, false, samplers);
    ASSERT_EQ(plan.bindings.size(), 2u);
    EXPECT_EQ(plan.bindings[0].descriptorType, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
    EXPECT_EQ(plan.bindings[0].descriptorCount, 2u);
    EXPECT_EQ(plan.bindings[1].stageFlags, VK_SHADER_STAGE_ALL);
    // Each flattened index looks up the first index of its own range; subtracting that base gives
    // the array element inside the binding.
    EXPECT_EQ(plan.baseIndexOf, (std::vector<std::uint32_t>{0, 0, 2}));
    EXPECT_EQ(plan.bindingIndexOf, (std::vector<std::uint32_t>{0, 0, 1}));
    // Index 2: binding 1 element 0; index 1: binding 0 element 1.
    EXPECT_EQ(plan.bindings[plan.bindingIndexOf[2]].binding, 1u);
    EXPECT_EQ(2 - plan.baseIndexOf[2], 0u);
    EXPECT_EQ(plan.bindings[plan.bindingIndexOf[1]].binding, 0u);
    EXPECT_EQ(1 - plan.baseIndexOf[1], 1u);
    EXPECT_FALSE(plan.boundless);
    EXPECT_TRUE(plan.bindingFlags.empty());
    EXPECT_EQ(plan.layoutFlags, 0u);
}

// Crosses descriptor indexing with a given and a zero boundless size. The requested size matters
// just when indexing is on, and a zero there still reserves one descriptor; without indexing the
// pool holds the declared 8192.
TEST(DescriptorSetPlan, UnboundedLastRange) {
    const RenderDescriptorRange ranges[] = {{RenderDescriptorRangeType::SAMPLER, 1, 0, nullptr},
                                            {RenderDescriptorRangeType::TEXTURE, 8192, 1, nullptr}};
    std::vector<VkSampler> samplers;
    struct Case {
        bool descriptorIndexing;
        std::uint32_t boundlessRangeSize;
        std::uint32_t textures;  // sampled images the pool holds
    };
    for (const Case c : {Case{true, 8192, 8192}, Case{true, 0, 1}, Case{false, 8192, 8192}, Case{false, 0, 8192}}) {
        SCOPED_TRACE(testing::Message() << c.descriptorIndexing << " " << c.boundlessRangeSize);
        const DescriptorSetPlan plan =
            planDescriptorSet({ranges, 2, true, c.boundlessRangeSize}, c.descriptorIndexing, samplers);
        EXPECT_EQ(plan.poolCounts.at(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE), c.textures);
        EXPECT_EQ(plan.poolCounts.at(VK_DESCRIPTOR_TYPE_SAMPLER), 1u);
        // The layout declares the full count either way; the tables cover it.
        EXPECT_EQ(plan.bindings[1].descriptorCount, 8192u);
        // One entry for the sampler plus 8192 for the textures.
        EXPECT_EQ(plan.baseIndexOf.size(), 8193u);
        EXPECT_EQ(plan.boundless, c.descriptorIndexing);
        if (c.descriptorIndexing) {
            EXPECT_EQ(plan.variableCount, c.textures);
            EXPECT_EQ(plan.layoutFlags, 0x2u);
            // Flags run parallel to the bindings: the sampler in front gets none, and the
            // unbounded range at the end gets them all.
            EXPECT_EQ(plan.bindingFlags, (std::vector<VkDescriptorBindingFlags>{0, 0xD}));
        } else {
            EXPECT_EQ(plan.variableCount, 0u);
            EXPECT_EQ(plan.layoutFlags, 0u);
            EXPECT_TRUE(plan.bindingFlags.empty());
        }
    }
}

// Pool counts are summed by Vulkan type, not by range: the constant buffers add up to 3 + 1 = 4,
// while structured and byte address buffers both become storage buffers, 1 + 2 = 3.
TEST(DescriptorSetPlan, RangesOfOneTypeShareAPoolSize) {
    const RenderDescriptorRange ranges[] = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 3, 0, nullptr},
                                            {RenderDescriptorRangeType::STRUCTURED_BUFFER, 1, 1, nullptr},
                                            {RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER, 2, 2, nullptr},
                                            {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 3, nullptr}};
    std::vector<VkSampler> samplers;
    const DescriptorSetPlan plan = planDescriptorSet({ranges, 4, false, 0}, true, samplers);
    EXPECT_EQ(plan.poolCounts.size(), 2u);
    EXPECT_EQ(plan.poolCounts.at(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER), 4u);
    EXPECT_EQ(plan.poolCounts.at(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER), 3u);
}

TEST(DescriptorMaps, TypesStagesAndOffsets) {
    struct Row {
        RenderDescriptorRangeType type;
        VkDescriptorType vk;
    };
    for (const Row row : {Row{RenderDescriptorRangeType::CONSTANT_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
                          Row{RenderDescriptorRangeType::FORMATTED_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER},
                          Row{RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER,
                              VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER},
                          Row{RenderDescriptorRangeType::READ_WRITE_TEXTURE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
                          Row{RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER,
                              VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
                          Row{RenderDescriptorRangeType::ACCELERATION_STRUCTURE,
                              VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR},
                          Row{RenderDescriptorRangeType::UNKNOWN, static_cast<VkDescriptorType>(0x7FFFFFFF)}}) {
        // UNKNOWN is expected to give a value outside the real descriptor types, so that it can't
        // pass for one of them.
        EXPECT_EQ(toVkDescriptorType(row.type), row.vk);
    }
    EXPECT_EQ(toVkShaderStages(RenderShaderStageFlag::PIXEL), 0x10u);
    // Stage bits combine by OR: 0x10 for PIXEL, as above, joined by 0x1 for VERTEX.
    EXPECT_EQ(toVkShaderStages(RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL), 0x11u);
    EXPECT_EQ(toVkShaderStages(RenderShaderStageFlag::CALLABLE | RenderShaderStageFlag::COMPUTE), 0x2020u);
    EXPECT_EQ(toVkShaderStages(RenderShaderStageFlag::INTERSECTION), 0u);

    const RenderBufferStructuredView structured = {16, 4};
    // The offset is the product of the two view fields, 16 * 4 = 64; with no view at all it is 0.
    EXPECT_EQ(descriptorBufferOffset(&structured, nullptr), 64u);
    EXPECT_EQ(descriptorBufferOffset(nullptr, nullptr), 0u);
    const RenderBufferStructuredView wrapping = {0x10000, 0x10001};  // a 32-bit product
    // The full product is 0x100010000, of which the low 32 bits, 0x10000, remain.
    EXPECT_EQ(descriptorBufferOffset(&wrapping, nullptr), 0x10000u);
}

// Read-only depth uses the NONE ops if the second argument allows them and otherwise falls back to
// LOAD and STORE. Writable depth loads even when NONE is available.
TEST(FramebufferRules, ReadOnlyDepthOpsAndMipExtents) {
    EXPECT_EQ(depthAttachmentOps(true, true).load, VK_ATTACHMENT_LOAD_OP_NONE_EXT);
    EXPECT_EQ(depthAttachmentOps(true, true).store, VK_ATTACHMENT_STORE_OP_NONE);
    EXPECT_EQ(depthAttachmentOps(true, false).load, VK_ATTACHMENT_LOAD_OP_LOAD);
    EXPECT_EQ(depthAttachmentOps(true, false).store, VK_ATTACHMENT_STORE_OP_STORE);
    EXPECT_EQ(depthAttachmentOps(false, true).load, VK_ATTACHMENT_LOAD_OP_LOAD);
    EXPECT_EQ(mipExtent(64, 1), 32u);
    // 5 >> 3 is 0, so the extent is clamped to 1.
    EXPECT_EQ(mipExtent(5, 3), 1u);
    // A shift by 40 exceeds the width of a 32-bit value and is undefined in C++, so the helper has
    // to handle such levels apart from the plain shift.
    EXPECT_EQ(mipExtent(5, 40), 1u);
}

}  // namespace
}  // namespace rhi
