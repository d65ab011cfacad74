/*
 * Drives a Vulkan backend through its device interface and checks the results in two ways. The
 * VulkanDeviceTest cases create objects, downcast them to their Vulkan classes and compare
 * handles, layouts and attachment descriptions with the expected ones. The VulkanRecordingTest
 * cases also record command lists inside run, move resources between layouts with explicit
 * barriers, copy the outcome into a READBACK buffer and compare it word by word on the CPU. Those
 * comparisons follow the return of run, so they rely on the GPU work being complete by then.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/rhi/vulkan/internal/vulkan_descriptor.h"
#include "render/rhi/vulkan/internal/vulkan_pipeline.h"
#include "render/rhi/vulkan/internal/vulkan_framebuffer.h"
#include "render/rhi/vulkan/internal/vulkan_gpu_fixture.h"
#include "render/rhi/vulkan/internal/vulkan_queue.h"
#include "render/rhi/vulkan/internal/vulkan_resources.h"
#include "shaders/testFillCS.h"
#include "shaders/testTrianglePS.h"
#include "shaders/testTriangleVS.h"

namespace rhi {
namespace {

RenderTextureDesc texture2D(std::uint32_t width, std::uint32_t height, RenderFormat format, std::uint32_t flags,
                            std::uint32_t mipLevels = 1, std::uint32_t samples = 1) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = mipLevels;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = flags;
    desc.multisampling.sampleCount = samples;
    return desc;
}

// Heap and flags both end up in bufferUsage, which merges them: an UPLOAD buffer gains copy-source
// usage and a READBACK one copy-destination usage on top of what the flags ask for.
RenderBufferDesc bufferDesc(std::uint64_t size, RenderHeapType heap, std::uint32_t flags) {
    RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = heap;
    desc.flags = flags;
    return desc;
}

// Builds one set that mixes buffers, samplers and textures, then a large texture-only set, then a
// pipeline layout over the first description. The descriptor writes carry no assertions, so for
// them the test shows only that the calls return, also with an index past the end or a null
// texture.
TEST_F(VulkanDeviceTest, DescriptorSetsAndPipelineLayouts) {
    const RenderDeviceCapabilities& caps = device->getCapabilities();
    // The limits lavapipe holds an array to without descriptor indexing.
    EXPECT_EQ(caps.maxPerStageSampledImages, 128u);
    EXPECT_EQ(caps.maxSetSampledImages, 256u);
    EXPECT_EQ(caps.maxPerStageResources, 128u);
    EXPECT_EQ(caps.maxInterstageComponents, 128u);

    RenderSamplerDesc samplerDesc;
    samplerDesc.minFilter = samplerDesc.magFilter = RenderFilter::LINEAR;
    samplerDesc.mipmapMode = RenderMipmapMode::LINEAR;
    samplerDesc.addressU = samplerDesc.addressV = samplerDesc.addressW = RenderTextureAddressMode::CLAMP;
    samplerDesc.borderColor = RenderBorderColor::OPAQUE_BLACK;
    samplerDesc.comparisonFunc = RenderComparisonFunction::NEVER;
    auto sampler = device->createSampler(samplerDesc);
    // The ranges below point at this array, and the array at the sampler, so both have to stay
    // alive while setDesc is in use.
    const RenderSampler* immutable[] = {sampler.get()};
    // Each entry gives a type, a count, a binding and optional immutable samplers. Binding 2 has
    // its sampler fixed in the layout, which is why no setSampler(2) follows, while binding 3 is
    // written later. The 64 textures start at 4, so their valid indices run from 4 to 4 + 64 - 1 =
    // 67.
    const RenderDescriptorRange ranges[] = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
                                            {RenderDescriptorRangeType::STRUCTURED_BUFFER, 1, 1, nullptr},
                                            {RenderDescriptorRangeType::SAMPLER, 1, 2, immutable},
                                            {RenderDescriptorRangeType::SAMPLER, 1, 3, nullptr},
                                            {RenderDescriptorRangeType::TEXTURE, 64, 4, nullptr}};
    // Unbounded last range: without descriptor indexing an ordinary one of its declared count.
    const RenderDescriptorSetDesc setDesc = {ranges, 5, true, 64};
    auto set = device->createDescriptorSet(setDesc);
    auto* vkSet = static_cast<VulkanDescriptorSet*>(set.get());
    ASSERT_NE(vkSet->vk, VK_NULL_HANDLE);
    EXPECT_FALSE(vkSet->setLayout->plan.boundless);

    auto constants = device->createBuffer(bufferDesc(256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT));
    auto storage = device->createBuffer(bufferDesc(256, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE));
    auto texture = device->createTexture(texture2D(8, 8, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE));
    set->setBuffer(0, constants.get());
    const RenderBufferStructuredView structured = {16, 4};
    set->setBuffer(1, storage.get(), 128, &structured);
    set->setSampler(3, sampler.get());
    set->setTexture(4, texture.get(), RenderTextureLayout::SHADER_READ);
    // Index 67 is the last of the 64 textures, so this write tests the upper edge from inside and
    // the next one from outside.
    set->setTexture(67, texture.get(), RenderTextureLayout::SHADER_READ);
    set->setTexture(68, texture.get(), RenderTextureLayout::SHADER_READ);  // past the declared: nothing
    set->setTexture(5, nullptr, RenderTextureLayout::SHADER_READ);

    // The renderer's bindless array: an ordinary set of 8192 sampled images here.
    const RenderDescriptorRange bindless = {RenderDescriptorRangeType::TEXTURE, 8192, 0, nullptr};
    auto bindlessSet = device->createDescriptorSet({&bindless, 1, true, 8192});
    auto* vkBindless = static_cast<VulkanDescriptorSet*>(bindlessSet.get());
    EXPECT_NE(vkBindless->vk, VK_NULL_HANDLE);
    EXPECT_EQ(vkBindless->setLayout->plan.layoutFlags, 0u);
    // The pool has to reserve the full 8192 images. A count cut down to some limit could still
    // give a valid handle, so the number is checked on its own.
    EXPECT_EQ(vkBindless->setLayout->plan.poolCounts.at(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE), 8192u);
    bindlessSet->setTexture(8191, texture.get(), RenderTextureLayout::SHADER_READ);

    // One 16-byte range visible to two stages. Vulkan numbers the vertex stage 0x1 and the
    // fragment stage 0x10, which gives the 0x11 expected below.
    const RenderPushConstantRange push = {0, 0, 0, 16, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL};
    // The description that built the set is used again here, because a set can be bound only
    // through a pipeline layout whose set layout is defined identically.
    const RenderPipelineLayoutDesc layoutDesc = {&push, 1, &setDesc, 1, nullptr, 0, false, true};
    auto layout = device->createPipelineLayout(layoutDesc);
    auto* vkLayout = static_cast<VulkanPipelineLayout*>(layout.get());
    ASSERT_NE(vkLayout->vk, VK_NULL_HANDLE);
    ASSERT_EQ(vkLayout->pushConstantRanges.size(), 1u);
    EXPECT_EQ(vkLayout->pushConstantRanges[0].stageFlags, 0x11u);
    ASSERT_EQ(vkLayout->setLayouts.size(), 1u);
    EXPECT_NE(vkLayout->setLayouts[0]->vk, VK_NULL_HANDLE);
}

// Covers four framebuffer shapes: two colours with depth, read-only depth alone, depth with
// stencil through a caller's view, and a colour view of a lower mip level. Nothing is drawn;
// extents and attachment descriptions are read from the Vulkan object.
TEST_F(VulkanDeviceTest, FramebuffersOverTheirAttachments) {
    auto color0 = device->createTexture(texture2D(64, 32, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    auto color1 = device->createTexture(texture2D(64, 32, RenderFormat::R16G16B16A16_FLOAT, RenderTextureFlag::RENDER_TARGET));
    auto depth = device->createTexture(texture2D(64, 32, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET));
    const RenderTexture* colors[] = {color0.get(), color1.get()};
    RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 2;
    desc.depthAttachment = depth.get();
    auto framebuffer = device->createFramebuffer(desc);
    auto* fb = static_cast<VulkanFramebuffer*>(framebuffer.get());
    ASSERT_NE(fb->vk, VK_NULL_HANDLE);
    // Colours come first in the order given and depth last, so 2 + 1 = 3 attachments and index 2
    // is the depth one.
    ASSERT_EQ(fb->attachments.size(), 3u);
    EXPECT_EQ(fb->attachments[0].format, VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(fb->attachments[1].format, VK_FORMAT_R16G16B16A16_SFLOAT);
    EXPECT_EQ(fb->attachments[2].format, VK_FORMAT_D32_SFLOAT);
    EXPECT_EQ(fb->getWidth(), 64u);
    EXPECT_EQ(fb->getHeight(), 32u);

    // Depth only, read-only: lavapipe lacks load/store op none, so LOAD and STORE.
    auto small = device->createTexture(texture2D(16, 8, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET));
    RenderFramebufferDesc depthOnly;
    depthOnly.depthAttachment = small.get();
    depthOnly.depthAttachmentReadOnly = true;
    auto depthFramebuffer = device->createFramebuffer(depthOnly);
    auto* dfb = static_cast<VulkanFramebuffer*>(depthFramebuffer.get());
    ASSERT_NE(dfb->vk, VK_NULL_HANDLE);
    EXPECT_FALSE(dfb->hasColorReferences);
    EXPECT_EQ(dfb->getWidth(), 16u);
    EXPECT_EQ(dfb->getHeight(), 8u);
    ASSERT_EQ(dfb->attachments.size(), 1u);
    EXPECT_EQ(dfb->attachments[0].loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
    EXPECT_EQ(dfb->attachments[0].storeOp, VK_ATTACHMENT_STORE_OP_STORE);
    EXPECT_EQ(dfb->attachments[0].initialLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    EXPECT_EQ(dfb->attachments[0].finalLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    EXPECT_EQ(dfb->ownedDepthView, nullptr);

    // D32_FLOAT_S8_UINT gets a view of its own even beside the caller's.
    auto stencil = device->createTexture(texture2D(16, 8, RenderFormat::D32_FLOAT_S8_UINT, RenderTextureFlag::DEPTH_TARGET));
    RenderTextureViewDesc stencilView;
    stencilView.format = RenderFormat::D32_FLOAT_S8_UINT;
    stencilView.dimension = RenderTextureViewDimension::TEXTURE_2D;
    stencilView.mipLevels = 1;
    stencilView.arraySize = 1;
    auto callerView = stencil->createTextureView(stencilView);
    RenderFramebufferDesc stencilDesc;
    stencilDesc.depthAttachmentView = callerView.get();
    {
        // The inner scope destroys the framebuffer, and with it the view it owns, before the
        // caller's view is looked at again.
        auto stencilFramebuffer = device->createFramebuffer(stencilDesc);
        auto* sfb = static_cast<VulkanFramebuffer*>(stencilFramebuffer.get());
        ASSERT_NE(sfb->ownedDepthView, nullptr);
        // The caller's view carries the depth aspect alone, since viewAspect leaves stencil out,
        // so a distinct handle is expected for the framebuffer's own view.
        EXPECT_NE(sfb->ownedDepthView->vk, static_cast<VulkanTextureView*>(callerView.get())->vk);
        EXPECT_NE(sfb->vk, VK_NULL_HANDLE);
    }
    EXPECT_NE(static_cast<VulkanTextureView*>(callerView.get())->vk, VK_NULL_HANDLE);  // the caller's survives

    // A colour view of mip 1 renders over level 1's extent.
    auto mipped = device->createTexture(
        texture2D(64, 32, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, 3));
    RenderTextureViewDesc mipView;
    mipView.format = RenderFormat::R8G8B8A8_UNORM;
    mipView.dimension = RenderTextureViewDimension::TEXTURE_2D;
    // A view used as an attachment must cover a single level, so mipSlice picks level 1 and
    // mipLevels stays 1.
    mipView.mipSlice = 1;
    mipView.mipLevels = 1;
    mipView.arraySize = 1;
    auto levelView = mipped->createTextureView(mipView);
    const RenderTexture* mippedColors[] = {mipped.get()};
    const RenderTextureView* mippedViews[] = {levelView.get()};
    RenderFramebufferDesc mipDesc;
    mipDesc.colorAttachments = mippedColors;
    mipDesc.colorAttachmentViews = mippedViews;
    mipDesc.colorAttachmentsCount = 1;
    auto mipFramebuffer = device->createFramebuffer(mipDesc);
    EXPECT_NE(static_cast<VulkanFramebuffer*>(mipFramebuffer.get())->vk, VK_NULL_HANDLE);
    // Each level halves the one above it: 64 x 32 at level 0 becomes 32 x 16 at level 1.
    EXPECT_EQ(mipFramebuffer->getWidth(), 32u);
    EXPECT_EQ(mipFramebuffer->getHeight(), 16u);
}

constexpr std::uint32_t red = 0xFF0000FF;  // RGBA8 bytes read as a little-endian word
// The bytes are R, G, B, A from the lowest up, so green fills bits 8 to 15 and full alpha bits 24
// to 31.
constexpr std::uint32_t green = 0xFF00FF00;
constexpr std::uint32_t blue = 0xFFFF0000;

// Adds the readback side to the device fixture: a test makes a buffer with readbackBuffer, records
// copyOut near the end of its list, and reads the texels with words once run has returned.
class VulkanRecordingTest : public VulkanDeviceTest {
protected:
    // Records a copy of a colour texture (in COPY_SOURCE) into `readback`, 4 bytes a texel.
    static void copyOut(RenderCommandList& list, const RenderTexture* texture, const RenderBuffer* readback,
                        std::uint32_t width, std::uint32_t height) {
        RenderTextureCopyLocation dst;
        dst.buffer = readback;
        dst.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        // The second width is the row length in texels, with no padding, so texel (x, y) lands at
        // word y * width + x, the index the tests use. The buffer needs width * height * 4 bytes.
        dst.placedFootprint = {RenderFormat::R8G8B8A8_UNORM, width, height, 1, width, 0};
        RenderTextureCopyLocation src;
        src.texture = texture;
        src.type = RenderTextureCopyType::SUBRESOURCE;
        // Mip level 0 of layer 0 only; a test that wants another level has to fill in its own copy
        // locations.
        src.subresource = {0, 0};
        list.copyTextureRegion(dst, src, 0, 0, 0, nullptr);
    }

    // Copies the data out before unmapping, so the returned vector stays valid once the mapping is
    // gone. The buffer must hold at least count * 4 bytes.
    static std::vector<std::uint32_t> words(RenderBuffer* buffer, std::size_t count) {
        std::vector<std::uint32_t> result(count);
        const void* data = buffer->map();
        std::memcpy(result.data(), data, count * sizeof(std::uint32_t));
        buffer->unmap(0, nullptr);
        return result;
    }

    // With no flags, the READBACK heap leaves copy destination as the buffer's only usage, so it
    // can receive a copy but cannot be bound to a shader.
    std::unique_ptr<RenderBuffer> readbackBuffer(std::uint64_t size) {
        return device->createBuffer(bufferDesc(size, RenderHeapType::READBACK, RenderBufferFlag::NONE));
    }
};

// Clears the whole target red, then two overlapping rectangles green, and checks each texel. Along
// the way it pins down when the implicit render pass stays open and when it closes.
TEST_F(VulkanRecordingTest, ClearedTargetHoldsTheClearColour) {
    auto target = device->createTexture(texture2D(16, 16, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    auto depth = device->createTexture(texture2D(16, 16, RenderFormat::D32_FLOAT_S8_UINT, RenderTextureFlag::DEPTH_TARGET));
    const RenderTexture* colors[] = {target.get()};
    RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    desc.depthAttachment = depth.get();
    auto framebuffer = device->createFramebuffer(desc);
    auto readback = readbackBuffer(16 * 16 * 4);
    run([&](RenderCommandList& list) {
        const RenderTextureBarrier toTarget[] = {{target.get(), RenderTextureLayout::COLOR_WRITE},
                                                 {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toTarget, 2);
        list.setFramebuffer(framebuffer.get());
        list.clearColor(0, {1.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
        // Edges are left, top, right and bottom, with right and bottom excluded. The first
        // rectangle covers 4 x 4 = 16 texels, the second 6 x 4 = 24, and they share 2 x 2 = 4,
        // which leaves 36 green texels and 220 red ones.
        const RenderRect rects[] = {{2, 2, 6, 6}, {4, 4, 10, 8}};
        list.clearColor(0, {0.0f, 1.0f, 0.0f, 1.0f}, rects, 2);
        list.clearDepth(true, true, 1.0f, 0, nullptr, 0);
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, nullptr, 0);  // nothing: the pass stays open
        EXPECT_NE(static_cast<VulkanCommandList&>(list).openRenderPass, VK_NULL_HANDLE);
        const RenderTextureBarrier toCopy[] = {{target.get(), RenderTextureLayout::COPY_SOURCE}};
        // The target cannot leave its attachment layout inside the pass that renders to it, so
        // this barrier has to end the pass. The copy needs that too, because Vulkan does not allow
        // image-to-buffer copies within a render pass.
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 1);
        EXPECT_EQ(static_cast<VulkanCommandList&>(list).openRenderPass, VK_NULL_HANDLE);
        copyOut(list, target.get(), readback.get(), 16, 16);
    });
    const std::vector<std::uint32_t> texels = words(readback.get(), 16 * 16);
    for (std::int32_t y = 0; y < 16; ++y) {
        for (std::int32_t x = 0; x < 16; ++x) {
            // The same rectangles as half-open ranges: texel (5, 5) lies in both and is green, (6,
            // 3) lies in neither and stays red.
            const bool inUnion = (x >= 2 && x < 6 && y >= 2 && y < 6) || (x >= 4 && x < 10 && y >= 4 && y < 8);
            ASSERT_EQ(texels[y * 16 + x], inUnion ? green : red) << x << "," << y;
        }
    }
}

// Draws a triangle whose colour arrives through push constants, and checks that a draw opens the
// render pass while binding a framebuffer or pipeline does not. The openRenderPass member is null
// between passes, which makes that visible.
TEST_F(VulkanRecordingTest, TriangleDrawsInThePushedColourInImplicitRenderPasses) {
    auto target = device->createTexture(texture2D(8, 8, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    const RenderTexture* colors[] = {target.get()};
    RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = colors;
    fbDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(fbDesc);

    const RenderPushConstantRange push = {0, 0, 0, 16, RenderShaderStageFlag::PIXEL};
    const RenderPipelineLayoutDesc layoutDesc = {&push, 1, nullptr, 0, nullptr, 0, false, false};
    auto layout = device->createPipelineLayout(layoutDesc);
    auto vs = device->createShader(zvk::shaders::testTriangleVS, zvk::shaders::testTriangleVSSize, "VSMain",
                                   RenderShaderFormat::SPIRV);
    auto ps = device->createShader(zvk::shaders::testTrianglePS, zvk::shaders::testTrianglePSSize, "PSMain",
                                   RenderShaderFormat::SPIRV);
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout.get();
    desc.vertexShader = vs.get();
    desc.pixelShader = ps.get();
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    // Blending is off and all channels are written, so the shader's output replaces what was there
    // and repeated draws leave the same colour.
    desc.renderTargetBlend[0] = {false, RenderBlend::ONE, RenderBlend::ZERO, RenderBlendOperation::ADD,
                                 RenderBlend::ONE, RenderBlend::ZERO, RenderBlendOperation::ADD,
                                 RenderColorWriteEnable::ALL};
    desc.depthClipEnabled = true;
    auto pipeline = device->createGraphicsPipeline(desc);
    ASSERT_NE(static_cast<VulkanGraphicsPipeline*>(pipeline.get())->vk, VK_NULL_HANDLE);

    auto readback = readbackBuffer(8 * 8 * 4);
    run([&](RenderCommandList& list) {
        auto& vulkanList = static_cast<VulkanCommandList&>(list);
        const RenderTextureBarrier toTarget[] = {{target.get(), RenderTextureLayout::COLOR_WRITE}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toTarget, 1);
        list.setFramebuffer(framebuffer.get());
        list.setPipeline(pipeline.get());
        list.setGraphicsPipelineLayout(layout.get());
        const RenderColor color = {0.0f, 0.0f, 1.0f, 1.0f};
        // The last argument gives no explicit size. For the target to come out blue, all 16 bytes
        // of the range have to reach the shader.
        list.setGraphicsPushConstants(0, &color, 0, 0);
        const RenderViewport viewport = {0.0f, 0.0f, 8.0f, 8.0f, 0.0f, 1.0f};
        list.setViewports(&viewport, 1);
        const RenderRect scissor = {0, 0, 8, 8};
        list.setScissors(&scissor, 1);
        EXPECT_EQ(vulkanList.openRenderPass, VK_NULL_HANDLE);
        // No vertex buffer is bound, so the vertex shader has to produce the three positions by
        // itself. They must cover the whole target for the final check to pass.
        list.drawInstanced(3, 1, 0, 0);
        const VkRenderPass opened = vulkanList.openRenderPass;
        EXPECT_NE(opened, VK_NULL_HANDLE);
        list.drawInstanced(3, 1, 0, 0);
        EXPECT_EQ(vulkanList.openRenderPass, opened);  // one pass for both draws
        // Binding a framebuffer ends an open pass, even when it is the framebuffer already bound.
        list.setFramebuffer(framebuffer.get());
        EXPECT_EQ(vulkanList.openRenderPass, VK_NULL_HANDLE);
        list.drawInstanced(3, 1, 0, 0);
        // The next draw opens a pass again with the same handle, so the render pass object is
        // reused between openings.
        EXPECT_EQ(vulkanList.openRenderPass, opened);
        const RenderTextureBarrier toCopy[] = {{target.get(), RenderTextureLayout::COPY_SOURCE}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 1);
        copyOut(list, target.get(), readback.get(), 8, 8);
    });
    for (const std::uint32_t texel : words(readback.get(), 8 * 8)) {
        ASSERT_EQ(texel, blue);
    }
}

// A multisampled image cannot be copied to a buffer, so the check goes through a single-sampled
// texture: clear, resolve, then copy out.
TEST_F(VulkanRecordingTest, MultisampledTargetResolves) {
    ASSERT_NE(device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & 0x4u, 0u);
    auto multisampled = device->createTexture(
        texture2D(8, 8, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, 1, 4));
    // No flags are needed, because the texture constructor gives copy usage to all textures and a
    // resolve counts as a transfer write.
    auto resolved = device->createTexture(texture2D(8, 8, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE));
    const RenderTexture* colors[] = {multisampled.get()};
    RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = colors;
    fbDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(fbDesc);
    auto readback = readbackBuffer(8 * 8 * 4);
    run([&](RenderCommandList& list) {
        const RenderTextureBarrier toTarget[] = {{multisampled.get(), RenderTextureLayout::COLOR_WRITE}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toTarget, 1);
        list.setFramebuffer(framebuffer.get());
        list.clearColor(0, {0.0f, 1.0f, 0.0f, 1.0f}, nullptr, 0);
        // Both sides of the resolve change layout in one call, which also takes the multisampled
        // target out of rendering after the clear.
        const RenderTextureBarrier toResolve[] = {{multisampled.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                                  {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
        // Destination first, source second. All four samples of a texel hold the same green, so
        // the resolved value is exact and can be compared for equality.
        list.resolveTexture(resolved.get(), multisampled.get());
        const RenderTextureBarrier toCopy[] = {{resolved.get(), RenderTextureLayout::COPY_SOURCE}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 1);
        copyOut(list, resolved.get(), readback.get(), 8, 8);
    });
    for (const std::uint32_t texel : words(readback.get(), 8 * 8)) {
        ASSERT_EQ(texel, green);
    }
}

// Runs a compute shader over a storage buffer and expects element i to hold 1000 + i, so the
// descriptor, the push constant and the dispatch size all have to be right.
TEST_F(VulkanRecordingTest, DispatchFillsABuffer) {
    constexpr std::uint32_t count = 256;
    auto output = device->createBuffer(bufferDesc(count * 4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE));
    auto readback = readbackBuffer(count * 4);
    const RenderDescriptorRange range = {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 0, nullptr};
    const RenderDescriptorSetDesc setDesc = {&range, 1, false, 0};
    auto set = device->createDescriptorSet(setDesc);
    set->setBuffer(0, output.get());
    const RenderPushConstantRange push = {0, 0, 0, 4, RenderShaderStageFlag::COMPUTE};
    const RenderPipelineLayoutDesc layoutDesc = {&push, 1, &setDesc, 1, nullptr, 0, false, false};
    auto layout = device->createPipelineLayout(layoutDesc);
    auto cs = device->createShader(zvk::shaders::testFillCS, zvk::shaders::testFillCSSize, "CSMain",
                                   RenderShaderFormat::SPIRV);
    auto pipeline = device->createComputePipeline({layout.get(), cs.get(), nullptr, 0});
    ASSERT_NE(static_cast<VulkanComputePipeline*>(pipeline.get())->vk, VK_NULL_HANDLE);
    run([&](RenderCommandList& list) {
        // One barrier entry serves both calls, with the stage argument as the difference: COMPUTE
        // ahead of the dispatch, then COPY between the shader's writes and the copy that reads
        // them.
        const RenderBufferBarrier toCompute[] = {{output.get(), RenderBufferAccess::NONE}};
        list.barriers(RenderBarrierStage::COMPUTE, toCompute, 1, nullptr, 0);
        list.setPipeline(pipeline.get());
        list.setComputePipelineLayout(layout.get());
        list.setComputeDescriptorSet(set.get(), 0);
        const std::uint32_t base = 1000;
        list.setComputePushConstants(0, &base, 0, 4);
        // 256 / 64 = 4 groups, so the check below needs each group to fill 64 elements.
        list.dispatch(count / 64, 1, 1);
        list.barriers(RenderBarrierStage::COPY, toCompute, 1, nullptr, 0);
        list.copyBuffer(readback.get(), output.get());
    });
    const std::vector<std::uint32_t> values = words(readback.get(), count);
    for (std::uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(values[i], 1000 + i);
    }
}

// Clears only level 2 of the source, copies the whole texture and reads level 2 of the
// destination. A copy that stopped after level 0 would leave no red in the level read here.
TEST_F(VulkanRecordingTest, MipChainsCopyLevelByLevel) {
    auto src = device->createTexture(texture2D(16, 8, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, 3));
    auto dst = device->createTexture(texture2D(16, 8, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE, 3));
    auto readback = readbackBuffer(16 * 8 * 4);
    RenderTextureViewDesc levelView;
    levelView.format = RenderFormat::R8G8B8A8_UNORM;
    levelView.dimension = RenderTextureViewDimension::TEXTURE_2D;
    // Halving 16 x 8 twice gives 8 x 4 and then 4 x 2, the size of the level chosen here.
    levelView.mipSlice = 2;
    levelView.mipLevels = 1;
    levelView.arraySize = 1;
    auto view = src->createTextureView(levelView);
    const RenderTexture* colors[] = {src.get()};
    const RenderTextureView* views[] = {view.get()};
    RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = colors;
    fbDesc.colorAttachmentViews = views;
    fbDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(fbDesc);  // level 2: 4 x 2
    ASSERT_EQ(framebuffer->getWidth(), 4u);
    run([&](RenderCommandList& list) {
        const RenderTextureBarrier toTarget[] = {{src.get(), RenderTextureLayout::COLOR_WRITE}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toTarget, 1);
        list.setFramebuffer(framebuffer.get());
        list.clearColor(0, {1.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
        const RenderTextureBarrier toCopy[] = {{src.get(), RenderTextureLayout::COPY_SOURCE},
                                               {dst.get(), RenderTextureLayout::COPY_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
        list.copyTexture(dst.get(), src.get());
        const RenderTextureBarrier toRead[] = {{dst.get(), RenderTextureLayout::COPY_SOURCE}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toRead, 1);
        // copyOut reads level 0, so the locations are filled in by hand with level 2 and a row
        // length of 4 texels.
        RenderTextureCopyLocation out;
        out.buffer = readback.get();
        out.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        out.placedFootprint = {RenderFormat::R8G8B8A8_UNORM, 4, 2, 1, 4, 0};
        RenderTextureCopyLocation in;
        in.texture = dst.get();
        in.type = RenderTextureCopyType::SUBRESOURCE;
        in.subresource = {2, 0};
        list.copyTextureRegion(out, in, 0, 0, 0, nullptr);
    });
    for (const std::uint32_t texel : words(readback.get(), 4 * 2)) {
        ASSERT_EQ(texel, red);
    }
}

}  // namespace
}  // namespace rhi
