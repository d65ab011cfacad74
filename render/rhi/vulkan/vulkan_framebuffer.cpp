/*
 * Turns a description of colour and depth attachments into a Vulkan render pass and a framebuffer
 * that fits it. The constructor walks the colour attachments, then the depth attachment, and fills
 * the lists of views and attachment descriptions in step, so that one index means the same
 * attachment in both. The pass is created first because the framebuffer refers to it. A failure
 * leaves the handle concerned null instead of throwing, and the destructor tests the handles for
 * that reason.
 */
#include "render/rhi/vulkan/internal/vulkan_framebuffer.h"

#include <algorithm>

#include "render/rhi/vulkan/internal/vulkan_device.h"
#include "render/rhi/vulkan/internal/vulkan_resources.h"

namespace rhi {

// The NONE operations leave the contents untouched, without even a store that counts as a write,
// but need both a read-only attachment and driver support. In the other three cases the defaults
// of AttachmentOps apply.
AttachmentOps depthAttachmentOps(bool readOnly, bool loadStoreOpNoneSupported) {
    if (readOnly && loadStoreOpNoneSupported) {
        return {VK_ATTACHMENT_LOAD_OP_NONE_EXT, VK_ATTACHMENT_STORE_OP_NONE};
    }
    return {};
}

// Halves the size once per level and never goes below 1: 64 at level 2 is 16, and 5 at level 3
// would be 0 and becomes 1. Shifting a 32-bit value by 32 or more is undefined in C++, hence the
// test on the level.
std::uint32_t mipExtent(std::uint32_t extent, std::uint32_t mipLevel) {
    return std::max(mipLevel >= 32 ? 0u : extent >> mipLevel, 1u);
}

namespace {

RenderTextureViewDimension wholeViewDimension(RenderTextureDimension dimension) {
    switch (dimension) {
    case RenderTextureDimension::TEXTURE_1D: return RenderTextureViewDimension::TEXTURE_1D;
    case RenderTextureDimension::TEXTURE_2D: return RenderTextureViewDimension::TEXTURE_2D;
    case RenderTextureDimension::TEXTURE_3D: return RenderTextureViewDimension::TEXTURE_3D;
    default: return RenderTextureViewDimension::UNKNOWN;
    }
}

}  // namespace

VulkanFramebuffer::VulkanFramebuffer(VulkanDevice* owner, const RenderFramebufferDesc& desc)
    : device(owner), depthAttachmentReadOnly(desc.depthAttachmentReadOnly) {
    std::vector<VkImageView> views;
    std::vector<VkAttachmentReference> colorReferences;
    for (std::uint32_t i = 0; i < desc.colorAttachmentsCount; ++i) {
        // A view takes precedence over the texture in the same slot. A null entry in the view
        // array falls back to colorAttachments[i], which must then be a valid texture.
        const RenderTextureView* view =
            desc.colorAttachmentViews != nullptr ? desc.colorAttachmentViews[i] : nullptr;
        const VulkanTexture* texture = nullptr;
        RenderFormat format = RenderFormat::UNKNOWN;
        std::uint32_t mipLevel = 0;
        if (view != nullptr) {
            const auto* vulkanView = static_cast<const VulkanTextureView*>(view);
            texture = vulkanView->texture;
            format = vulkanView->desc.format;
            mipLevel = vulkanView->desc.mipSlice;
            views.push_back(vulkanView->vk);
        } else {
            texture = static_cast<const VulkanTexture*>(desc.colorAttachments[i]);
            format = texture->desc.format;
            views.push_back(texture->defaultView);
        }
        colorAttachments.push_back(texture);
        // The first colour attachment alone sets the size; later ones are not compared with it.
        if (i == 0) {
            // The render area is the attached level's, not level 0's: a larger area is invalid.
            width = mipExtent(texture->desc.width, mipLevel);
            height = mipExtent(texture->desc.height, mipLevel);
        }
        VkAttachmentDescription attachment = {};
        // With a view this is the view's format, which need not be the texture's own, and it has
        // to match the image view used in the framebuffer.
        attachment.format = toVkFormat(format);
        attachment.samples = static_cast<VkSampleCountFlagBits>(texture->desc.multisampling.sampleCount);
        // Loading and storing keep what is already in the image, so a pass can be ended and begun
        // again without losing it. Colour formats have no stencil, so those operations do not
        // matter.
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Initial and final layout are the same, so the pass makes no transition: a barrier must
        // have put the image into this layout beforehand.
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachments.push_back(attachment);
        // Each turn of the loop adds one attachment, so i is also its position in the attachments
        // list.
        colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }
    hasColorReferences = !colorReferences.empty();

    VkAttachmentReference depthReference = {};
    if (desc.depthAttachment != nullptr || desc.depthAttachmentView != nullptr) {
        VkImageView imageView = VK_NULL_HANDLE;
        RenderTextureViewDesc viewDesc;
        // As with colour, a view wins over the texture. The other branch fills a description for
        // the whole texture, so that the code below can read format and level in one way for both.
        if (desc.depthAttachmentView != nullptr) {
            const auto* vulkanView = static_cast<const VulkanTextureView*>(desc.depthAttachmentView);
            depthAttachment = vulkanView->texture;
            imageView = vulkanView->vk;
            viewDesc = vulkanView->desc;
        } else {
            depthAttachment = static_cast<const VulkanTexture*>(desc.depthAttachment);
            imageView = depthAttachment->defaultView;
            viewDesc.format = depthAttachment->desc.format;
            viewDesc.dimension = wholeViewDimension(depthAttachment->desc.dimension);
            viewDesc.mipLevels = 0xFFFFFFFF;
            viewDesc.mipSlice = 0;
            viewDesc.arraySize = 0xFFFFFFFF;
            viewDesc.arrayIndex = 0;
        }
        if (viewDesc.format == RenderFormat::D32_FLOAT_S8_UINT) {
            // Views for sampling name depth only; the attachment needs the stencil too.
            ownedDepthView = std::make_unique<VulkanTextureView>(const_cast<VulkanTexture*>(depthAttachment), viewDesc,
                                                                 VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
            // The owned view replaces the handle chosen above and is kept as a member, because the
            // framebuffer refers to it for as long as it exists.
            imageView = ownedDepthView->vk;
        }
        views.push_back(imageView);
        // With colour attachments the size is already set. Depth alone sets it here, so a
        // 1024-wide texture at level 3 gives 128.
        if (desc.colorAttachmentsCount == 0) {
            width = mipExtent(depthAttachment->desc.width, viewDesc.mipSlice);
            height = mipExtent(depthAttachment->desc.height, viewDesc.mipSlice);
        }
        const VkImageLayout layout = depthAttachmentReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                             : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        const AttachmentOps ops = depthAttachmentOps(depthAttachmentReadOnly, device->loadStoreOpNoneSupported);
        VkAttachmentDescription attachment = {};
        attachment.format = toVkFormat(viewDesc.format);
        attachment.samples = static_cast<VkSampleCountFlagBits>(depthAttachment->desc.multisampling.sampleCount);
        attachment.loadOp = ops.load;
        attachment.storeOp = ops.store;
        attachment.stencilLoadOp = ops.load;
        attachment.stencilStoreOp = ops.store;
        attachment.initialLayout = layout;
        attachment.finalLayout = layout;
        attachments.push_back(attachment);
        // Depth is appended after the colours, so its index equals their count: two colours take 0
        // and 1, and depth takes 2.
        depthReference = {desc.colorAttachmentsCount, layout};
    }

    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = static_cast<std::uint32_t>(colorReferences.size());
    subpass.pColorAttachments = colorReferences.empty() ? nullptr : colorReferences.data();
    subpass.pDepthStencilAttachment = depthAttachment != nullptr ? &depthReference : nullptr;
    VkRenderPassCreateInfo passInfo = vkStruct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    passInfo.attachmentCount = static_cast<std::uint32_t>(attachments.size());
    passInfo.pAttachments = attachments.data();
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    VkResult result = vkCreateRenderPass(device->vk, &passInfo, nullptr, &renderPass);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateRenderPass", result);
        // The output of a failed call is not to be relied on, so the handle is reset to null for
        // the destructor's test.
        renderPass = VK_NULL_HANDLE;
        return;
    }
    // An attachment without memory has no view: the framebuffer stays without a handle, and the
    // lists that target it record no pass.
    if (std::find(views.begin(), views.end(), VkImageView{VK_NULL_HANDLE}) != views.end()) {
        return;
    }
    VkFramebufferCreateInfo info = vkStruct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    info.renderPass = renderPass;
    info.attachmentCount = static_cast<std::uint32_t>(views.size());
    info.pAttachments = views.data();
    info.width = width;
    info.height = height;
    info.layers = 1;
    result = vkCreateFramebuffer(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateFramebuffer", result);
        vk = VK_NULL_HANDLE;
    }
}

// The framebuffer goes before the depth view it refers to. The device is held as a plain pointer
// and must outlive this object, and the GPU must have finished with both handles.
VulkanFramebuffer::~VulkanFramebuffer() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyFramebuffer(device->vk, vk, nullptr);
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
    }
    ownedDepthView.reset();
}

}  // namespace rhi
