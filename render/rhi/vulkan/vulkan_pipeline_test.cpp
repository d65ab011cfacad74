/*
 * Checks the rules that turn render-interface descriptions into Vulkan values, without creating a
 * device: the functions under test get plain descriptors and null handles, and the structs, masks
 * and lists they produce are compared with expected values. The pipeline tests cover
 * specialization data, fixed-function state and enum tables; the command list tests cover stage
 * masks, barriers and copy regions. The barrier functions take the tracked layout, stages and
 * access by reference and rewrite them, so the calls on one set of tracked variables form a chain:
 * each starts from the state the one before it left, and reordering them changes the expected
 * masks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "render/rhi/vulkan/internal/vulkan_pipeline.h"
#include "render/rhi/vulkan/internal/vulkan_queue.h"
#include "render/rhi/vulkan/internal/vulkan_selection.h"

namespace rhi {
namespace {

// An empty list must yield no info pointer at all. Three constants yield 3 * 4 = 12 bytes of data
// with map entries at offsets 0, 4 and 8. The ids 7, 2, 9 are unsorted on purpose of the check:
// entry k has to match input k, so sorting by id would fail here.
TEST(PipelineRules, SpecializationConstants) {
    SpecializationBlock block;
    fillSpecializationBlock(nullptr, 0, block);
    EXPECT_EQ(block.get(), nullptr);
    const RenderSpecConstant constants[] = {{7, 1}, {2, 0xFFFFFFFF}, {9, 42}};
    fillSpecializationBlock(constants, 3, block);
    const VkSpecializationInfo* info = block.get();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->dataSize, 12u);
    ASSERT_EQ(info->mapEntryCount, 3u);
    for (std::uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(info->pMapEntries[k].constantID, constants[k].index);
        EXPECT_EQ(info->pMapEntries[k].offset, 4 * k);
        EXPECT_EQ(info->pMapEntries[k].size, 4u);
        EXPECT_EQ(static_cast<const std::uint32_t*>(info->pData)[k], constants[k].value);
    }
}

// One descriptor is built up through the whole test, so later checks depend on fields set earlier;
// the dynamic-state checks, for instance, run with a slope bias of 0.5 already in place.
TEST(PipelineRules, TopologyViewportsBiasAndDynamicState) {
    EXPECT_TRUE(primitiveRestart(RenderPrimitiveTopology::TRIANGLE_STRIP));
    EXPECT_TRUE(primitiveRestart(RenderPrimitiveTopology::LINE_STRIP));
    EXPECT_FALSE(primitiveRestart(RenderPrimitiveTopology::TRIANGLE_LIST));
    EXPECT_FALSE(primitiveRestart(RenderPrimitiveTopology::TRIANGLE_FAN));
    EXPECT_EQ(toVkPrimitiveTopology(RenderPrimitiveTopology::TRIANGLE_FAN), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN);
    // An unset topology maps outside the valid values. Zero would not do as a marker, because in
    // Vulkan it is the point list.
    EXPECT_EQ(toVkPrimitiveTopology(RenderPrimitiveTopology::UNKNOWN), static_cast<VkPrimitiveTopology>(0x7FFFFFFF));

    RenderGraphicsPipelineDesc desc;
    EXPECT_EQ(pipelineViewportCount(desc), 0u);
    // With no colour targets, a depth format alone still needs one viewport. Once there are colour
    // targets their number decides: three targets plus depth give 3, not 4.
    desc.depthTargetFormat = RenderFormat::D32_FLOAT;
    EXPECT_EQ(pipelineViewportCount(desc), 1u);
    desc.renderTargetCount = 3;
    EXPECT_EQ(pipelineViewportCount(desc), 3u);

    EXPECT_FALSE(pipelineDepthBias(desc).enabled);
    desc.depthBias = 2;
    const DepthBiasState bias = pipelineDepthBias(desc);
    EXPECT_TRUE(bias.enabled);
    EXPECT_EQ(bias.constantFactor, 2.0f);
    // Either factor alone switches the bias on: here the constant one is back to 0 and only the
    // slope of 0.5 remains.
    desc.depthBias = 0;
    desc.slopeScaledDepthBias = 0.5f;
    EXPECT_TRUE(pipelineDepthBias(desc).enabled);

    std::vector<VkDynamicState> states;
    pipelineDynamicStates(desc, states);
    EXPECT_EQ(states, (std::vector<VkDynamicState>{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR}));
    desc.dynamicDepthBiasEnabled = true;
    // The vector still holds the two states of the previous call. Expecting exactly three means
    // the function replaces the contents; plain appending would leave five.
    pipelineDynamicStates(desc, states);
    EXPECT_EQ(states, (std::vector<VkDynamicState>{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                                   VK_DYNAMIC_STATE_DEPTH_BIAS}));
    // The descriptor still has a slope of 0.5, yet the static factor is 0, since with dynamic bias
    // the descriptor's value is not baked into the pipeline.
    const DepthBiasState dynamicBias = pipelineDepthBias(desc);
    EXPECT_TRUE(dynamicBias.enabled);
    EXPECT_EQ(dynamicBias.slopeFactor, 0.0f);  // setDepthBias supplies it

    // An unset front face falls back to clockwise, unlike the unset topology and blend factor,
    // which map to an invalid value.
    EXPECT_EQ(toVkFrontFace(RenderFrontFace::UNKNOWN), VK_FRONT_FACE_CLOCKWISE);
    EXPECT_EQ(toVkFrontFace(RenderFrontFace::COUNTER_CLOCKWISE), VK_FRONT_FACE_COUNTER_CLOCKWISE);
    EXPECT_EQ(toVkCullMode(RenderCullMode::BACK), VkCullModeFlags{VK_CULL_MODE_BACK_BIT});
}

// Positions run from -8 to 7 on a grid of sixteenths, so the expected coordinate is (v + 8) / 16:
// -8 gives 0, 7 gives 15/16 = 0.9375, 0 gives 0.5 and -1 gives 7/16 = 0.4375. The range passed in
// contains all of these, so no value here tests what happens outside it.
TEST(PipelineRules, SampleLocationsSpanTheDeviceRange) {
    const float range[2] = {0.0f, 0.9375f};
    const VkSampleLocationEXT corner = sampleLocation({-8, 7}, range);
    EXPECT_FLOAT_EQ(corner.x, 0.0f);
    EXPECT_FLOAT_EQ(corner.y, 0.9375f);
    const VkSampleLocationEXT middle = sampleLocation({0, -1}, range);
    EXPECT_FLOAT_EQ(middle.x, 0.5f);
    EXPECT_FLOAT_EQ(middle.y, 0.4375f);
}

TEST(PipelineRules, BlendAndLogicTables) {
    const VkBlendFactor factors[] = {
        VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_DST_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA_SATURATE, VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
        VK_BLEND_FACTOR_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR, VK_BLEND_FACTOR_SRC1_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA};
    // The numeric Vulkan values of the factors above, position by position. The interface's order
    // differs from Vulkan's: RenderBlend 5 is SRC_ALPHA, which is 6 in Vulkan, so a plain cast or
    // a fixed offset cannot replace the table.
    const std::uint32_t factorNumbers[] = {0, 1, 2, 3, 6, 7, 8, 9, 4, 5, 14, 10, 11, 15, 16, 17, 18};
    for (std::uint32_t i = 0; i < 17; ++i) {
        // Interface values start at 1 because 0 is left out of the table, hence i + 1; the
        // streamed number names the failing enumerator.
        EXPECT_EQ(toVkBlendFactor(static_cast<RenderBlend>(i + 1)), factors[i]) << i + 1;
        EXPECT_EQ(static_cast<std::uint32_t>(factors[i]), factorNumbers[i]);
    }
    EXPECT_EQ(toVkBlendFactor(RenderBlend::UNKNOWN), static_cast<VkBlendFactor>(0x7FFFFFFF));
    // 17 is the last blend factor, so 18 is the first value past the end and has to give the same
    // invalid result as UNKNOWN.
    EXPECT_EQ(toVkBlendFactor(static_cast<RenderBlend>(18)), static_cast<VkBlendFactor>(0x7FFFFFFF));
    EXPECT_EQ(toVkBlendOp(RenderBlendOperation::REV_SUBTRACT), VK_BLEND_OP_REVERSE_SUBTRACT);
    EXPECT_EQ(toVkBlendOp(RenderBlendOperation::MAX), VK_BLEND_OP_MAX);

    // CLEAR .. OR_INVERTED in the interface's order.
    const std::uint32_t logic[] = {0, 15, 3, 12, 5, 10, 1, 14, 7, 8, 6, 9, 2, 4, 11, 13};
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(static_cast<std::uint32_t>(toVkLogicOp(static_cast<RenderLogicOperation>(i + 1))), logic[i])
            << i + 1;
    }
    EXPECT_EQ(toVkStencilOp(RenderStencilOp::KEEP), VK_STENCIL_OP_KEEP);
    EXPECT_EQ(toVkStencilOp(RenderStencilOp::DECREMENT_AND_WRAP), VK_STENCIL_OP_DECREMENT_AND_WRAP);
}

TEST(CommandListRules, BarrierStagesAndTransitions) {
    RenderDeviceCapabilities caps;
    // Bottom-of-pipe (0x2000) is added as the barrier code does for its destination mask. The
    // graphics stages themselves make 0x78E, and enabling geometry shaders adds 0x40, giving
    // 0x7CE.
    EXPECT_EQ(toVkPipelineStages(RenderBarrierStage::GRAPHICS, caps) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0x278Eu);
    caps.geometryShader = true;
    EXPECT_EQ(toVkPipelineStages(RenderBarrierStage::GRAPHICS, caps) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0x27CEu);
    caps.raytracing = true;
    // Compute is 0x800; with ray tracing on, the ray tracing shader stage (0x200000) and the
    // acceleration structure build stage (0x2000000) join it.
    EXPECT_EQ(toVkPipelineStages(RenderBarrierStage::COMPUTE, caps) & 0x2200800u, 0x2200800u);

    RenderTextureDesc desc;
    desc.mipLevels = 3;
    desc.arraySize = 2;
    desc.format = RenderFormat::D32_FLOAT_S8_UINT;
    desc.flags = RenderTextureFlag::DEPTH_TARGET;
    // These two variables stand for a texture that has not been used yet; both calls below read
    // and update them.
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
    std::uint32_t stages = RenderBarrierStage::NONE;
    const VkPipelineStageFlags universal = familyStages(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT);
    VkPipelineStageFlags source = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    VkImageMemoryBarrier first = textureTransition(VK_NULL_HANDLE, desc, layout, stages, RenderTextureLayout::DEPTH_WRITE,
                                                   RenderBarrierStage::GRAPHICS, caps, universal, source);
    EXPECT_EQ(first.oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(first.newLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    // No stages were tracked before the first use, so nothing joins the source mask and it keeps
    // its initial top-of-pipe bit.
    EXPECT_EQ(source, VkPipelineStageFlags{VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT});
    EXPECT_EQ(first.subresourceRange.aspectMask, VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT});
    EXPECT_EQ(first.subresourceRange.levelCount, 3u);
    EXPECT_EQ(first.subresourceRange.layerCount, 2u);
    // Undefined contents have nothing to make available; the depth tests read and write.
    EXPECT_EQ(first.srcAccessMask, 0u);
    EXPECT_EQ(first.dstAccessMask, VkAccessFlags{VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                                                 VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT});

    VkImageMemoryBarrier same = textureTransition(VK_NULL_HANDLE, desc, layout, stages, RenderTextureLayout::DEPTH_WRITE,
                                                  RenderBarrierStage::COPY, caps, universal, source);
    // The layout stays the same but the barrier still carries the earlier depth writes, because
    // the stages change from graphics to copy.
    EXPECT_EQ(same.oldLayout, same.newLayout);
    EXPECT_EQ(source & 0x7CEu, 0x7CEu);  // from the graphics stages tracked last
    EXPECT_EQ(stages, std::uint32_t{RenderBarrierStage::COPY});
    EXPECT_EQ(same.srcAccessMask, VkAccessFlags{VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT});
    // The layout allows depth attachment access while the copy stages allow transfer and host
    // access; the two sets do not overlap, so the result is empty.
    EXPECT_EQ(same.dstAccessMask, 0u) << "copies touch no depth attachment";

    desc.format = RenderFormat::D16_UNORM;
    EXPECT_EQ(bufferCopyAspect(desc), VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT});
    desc.format = RenderFormat::D32_FLOAT_S8_UINT;
    // A barrier on this format covers depth and stencil together, as checked above, but Vulkan
    // accepts only one aspect per region in a copy between buffer and image.
    EXPECT_EQ(bufferCopyAspect(desc), VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT});  // buffer copies move depth
}

// Each side of a barrier names the accesses its layout serves at its stages, never the catch-all
// memory accesses; the old side only its writes.
TEST(CommandListRules, BarrierAccessFollowsTheLayoutAndStages) {
    using L = RenderTextureLayout;
    namespace S = RenderBarrierStage;
    constexpr VkAccessFlags colorAttachment = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    constexpr VkAccessFlags depthAttachment =
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    // A row gives a layout, the stages it is used at and the masks expected on either side of a
    // barrier. GENERAL at COMPUTE shows the filtering: the layout also permits transfers, but a
    // compute stage cannot perform them, so only shader read and write remain.
    struct Case {
        L layout;
        std::uint32_t stages;
        VkAccessFlags access;  // as the new layout
        VkAccessFlags written;  // as the old one, left for colour writes
    };
    const Case cases[] = {
        {L::SHADER_READ, S::GRAPHICS | S::COMPUTE, VK_ACCESS_SHADER_READ_BIT, 0},
        {L::GENERAL, S::COMPUTE, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_WRITE_BIT},
        {L::COLOR_WRITE, S::GRAPHICS, colorAttachment, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT},
        {L::DEPTH_WRITE, S::GRAPHICS, depthAttachment, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT},
        {L::DEPTH_READ, S::GRAPHICS, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_SHADER_READ_BIT, 0},
        {L::COPY_SOURCE, S::COPY, VK_ACCESS_TRANSFER_READ_BIT, 0},
        {L::COPY_DEST, S::COPY, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT},
        {L::RESOLVE_DEST, S::COPY, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT},
        {L::PRESENT, S::GRAPHICS, 0, 0},
    };
    const RenderDeviceCapabilities caps;
    const VkPipelineStageFlags universal = familyStages(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT);
    RenderTextureDesc desc;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.layout));
        // Fresh tracked state for each row, so that the first barrier starts from undefined
        // contents and no row inherits from the one before.
        RenderTextureLayout layout = L::UNKNOWN;
        std::uint32_t stages = S::NONE;
        VkPipelineStageFlags source = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
        const VkImageMemoryBarrier into = textureTransition(VK_NULL_HANDLE, desc, layout, stages, c.layout, c.stages,
                                                            caps, universal, source);
        EXPECT_EQ(into.srcAccessMask, 0u);
        EXPECT_EQ(into.dstAccessMask, c.access);
        // The first call left the row's layout and stages in the tracked variables, so this second
        // barrier shows them as its old side, with reads removed. For DEPTH_READ nothing is left,
        // hence 0.
        const VkImageMemoryBarrier out = textureTransition(VK_NULL_HANDLE, desc, layout, stages, L::COLOR_WRITE,
                                                           S::GRAPHICS, caps, universal, source);
        EXPECT_EQ(out.srcAccessMask, c.written);
        EXPECT_EQ(out.dstAccessMask, colorAttachment);
    }

    // Buffers: a copy writes, the draws and dispatches read; the old side is what was written.
    std::uint32_t stages = S::NONE;
    // Buffers have no layout, so the access bits are tracked in its place.
    std::uint32_t access = RenderBufferAccess::NONE;
    VkPipelineStageFlags source = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    const VkBufferMemoryBarrier write =
        bufferTransition(VK_NULL_HANDLE, 64, stages, access, RenderBufferAccess::WRITE, S::COPY, caps, universal, source);
    // The buffer has no earlier access to make available. On the new side the generic WRITE is cut
    // down by the copy stage to a transfer write alone.
    EXPECT_EQ(write.srcAccessMask, 0u);
    EXPECT_EQ(write.dstAccessMask, VkAccessFlags{VK_ACCESS_TRANSFER_WRITE_BIT});
    const VkBufferMemoryBarrier read = bufferTransition(VK_NULL_HANDLE, 64, stages, access, RenderBufferAccess::READ,
                                                        S::GRAPHICS | S::COMPUTE, caps, universal, source);
    EXPECT_EQ(read.srcAccessMask, VkAccessFlags{VK_ACCESS_TRANSFER_WRITE_BIT});
    // The new side must name specific accesses: vertex and shader reads are present, while the
    // general memory bits and shader writes are not.
    EXPECT_EQ(read.dstAccessMask & (VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT), 0u);
    EXPECT_EQ(read.dstAccessMask & VK_ACCESS_SHADER_WRITE_BIT, 0u);
    EXPECT_NE(read.dstAccessMask & VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, 0u);
    EXPECT_NE(read.dstAccessMask & VK_ACCESS_SHADER_READ_BIT, 0u);
}

// Covers whole-texture copies, uploads into a block-compressed texture and readbacks with and
// without a source box.
TEST(CommandListRules, CopyRegions) {
    RenderTextureDesc desc;
    desc.width = 64;
    desc.height = 16;
    desc.depth = 1;
    desc.mipLevels = 3;
    desc.arraySize = 1;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    std::vector<VkImageCopy> regions;
    wholeTextureCopyRegions(desc, desc, regions);
    ASSERT_EQ(regions.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(regions[i].srcSubresource.mipLevel, i);
        // One region per mip, halving each time: 64x16, 32x8, 16x4. Depth stays 1.
        EXPECT_EQ(regions[i].extent.width, 64u >> i);
        EXPECT_EQ(regions[i].extent.height, 16u >> i);
        EXPECT_EQ(regions[i].extent.depth, 1u);
    }

    RenderTextureDesc bc = desc;
    bc.format = RenderFormat::BC1_UNORM;
    // A 6x6 footprint of BC1, whose blocks are 4x4 texels. Vulkan wants the buffer's row length
    // and height in whole blocks, so both round up from 6 to 8, while the copied extent stays at
    // 6.
    RenderPlacedFootprint footprint = {RenderFormat::BC1_UNORM, 6, 6, 1, 6, 256};
    const VkBufferImageCopy upload = bufferToTextureRegion(bc, {1, 0}, footprint, 4, 0, 0);
    EXPECT_EQ(upload.bufferRowLength, 8u);
    EXPECT_EQ(upload.bufferImageHeight, 8u);
    EXPECT_EQ(upload.bufferOffset, 256u);
    EXPECT_EQ(upload.imageSubresource.mipLevel, 1u);
    EXPECT_EQ(upload.imageOffset.x, 4);
    EXPECT_EQ(upload.imageExtent.width, 6u);

    // Texture to buffer at (8, 4, 1) in 4-byte texels, rows of 16: 4 * (16 * (1 * 8 + 4) + 8).
    footprint = {RenderFormat::R8G8B8A8_UNORM, 16, 8, 2, 16, 100};
    // Without a box the whole mip is read. Mip 2 of a 64x16 texture is 16x4, and the buffer offset
    // comes to 100 + 4 * 200 = 900.
    const VkBufferImageCopy readback = textureToBufferRegion(desc, {2, 0}, footprint, 8, 4, 1, nullptr);
    EXPECT_EQ(readback.bufferOffset, 100u + 4 * (16 * (8 + 4) + 8));
    EXPECT_EQ(readback.bufferRowLength, 16u);
    EXPECT_EQ(readback.imageExtent.width, 16u);
    EXPECT_EQ(readback.imageExtent.height, 4u);
    // The box holds left, top, front, then right, bottom, back, with the far edges exclusive: the
    // width is 5 - 1 = 4 and the height 7 - 2 = 5.
    const RenderBox box = {1, 2, 0, 5, 7, 1};
    const VkBufferImageCopy boxed = textureToBufferRegion(desc, {0, 0}, footprint, 0, 0, 0, &box);
    EXPECT_EQ(boxed.imageOffset.y, 2);
    EXPECT_EQ(boxed.imageExtent.width, 4u);
    EXPECT_EQ(boxed.imageExtent.height, 5u);
}

}  // namespace
}  // namespace rhi
