#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/rhi/vulkan/vulkan_descriptor.h"
#include "render/rhi/vulkan/vulkan_framebuffer.h"
#include "render/rhi/vulkan/vulkan_gpu_fixture.h"
#include "render/rhi/vulkan/vulkan_queue.h"
#include "render/rhi/vulkan/vulkan_resources.h"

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

RenderBufferDesc bufferDesc(std::uint64_t size, RenderHeapType heap, std::uint32_t flags) {
    RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = heap;
    desc.flags = flags;
    return desc;
}

TEST_F(VulkanDeviceTest, DescriptorSetsAndPipelineLayouts) {
    const RenderDeviceCapabilities& caps = device->getCapabilities();
    EXPECT_EQ(caps.maxPerStageSampledImages, vulkan->physicalDeviceProperties.limits.maxPerStageDescriptorSampledImages);
    EXPECT_GT(caps.maxSetSampledImages, 0u);
    EXPECT_GT(caps.maxPerStageResources, 0u);

    RenderSamplerDesc samplerDesc;
    samplerDesc.minFilter = samplerDesc.magFilter = RenderFilter::LINEAR;
    samplerDesc.mipmapMode = RenderMipmapMode::LINEAR;
    samplerDesc.addressU = samplerDesc.addressV = samplerDesc.addressW = RenderTextureAddressMode::CLAMP;
    samplerDesc.borderColor = RenderBorderColor::OPAQUE_BLACK;
    samplerDesc.comparisonFunc = RenderComparisonFunction::NEVER;
    auto sampler = device->createSampler(samplerDesc);
    const RenderSampler* immutable[] = {sampler.get()};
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
    set->setTexture(67, texture.get(), RenderTextureLayout::SHADER_READ);
    set->setTexture(68, texture.get(), RenderTextureLayout::SHADER_READ);  // past the declared: nothing
    set->setTexture(5, nullptr, RenderTextureLayout::SHADER_READ);

    const RenderPushConstantRange push = {0, 0, 0, 16, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL};
    const RenderPipelineLayoutDesc layoutDesc = {&push, 1, &setDesc, 1, nullptr, 0, false, true};
    auto layout = device->createPipelineLayout(layoutDesc);
    auto* vkLayout = static_cast<VulkanPipelineLayout*>(layout.get());
    ASSERT_NE(vkLayout->vk, VK_NULL_HANDLE);
    ASSERT_EQ(vkLayout->pushConstantRanges.size(), 1u);
    EXPECT_EQ(vkLayout->pushConstantRanges[0].stageFlags, 0x11u);
    ASSERT_EQ(vkLayout->setLayouts.size(), 1u);
    EXPECT_NE(vkLayout->setLayouts[0]->vk, VK_NULL_HANDLE);
}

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
        auto stencilFramebuffer = device->createFramebuffer(stencilDesc);
        auto* sfb = static_cast<VulkanFramebuffer*>(stencilFramebuffer.get());
        ASSERT_NE(sfb->ownedDepthView, nullptr);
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
    EXPECT_EQ(mipFramebuffer->getWidth(), 32u);
    EXPECT_EQ(mipFramebuffer->getHeight(), 16u);
}

}  // namespace
}  // namespace rhi
