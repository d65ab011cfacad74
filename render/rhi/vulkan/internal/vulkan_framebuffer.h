#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/rhi/rhi.h"
#include "render/rhi/vulkan/internal/vulkan_api.h"

namespace rhi {

class VulkanDevice;
class VulkanTexture;
class VulkanTextureView;

struct AttachmentOps {
    VkAttachmentLoadOp load = VK_ATTACHMENT_LOAD_OP_LOAD;
    VkAttachmentStoreOp store = VK_ATTACHMENT_STORE_OP_STORE;
};
/// A read-only depth attachment neither loads nor stores where the device can say so.
AttachmentOps depthAttachmentOps(bool readOnly, bool loadStoreOpNoneSupported);

/// One mip level's extent of a dimension: halved per level, at least 1.
std::uint32_t mipExtent(std::uint32_t extent, std::uint32_t mipLevel);

/// Owns a render pass made for exactly its attachments; the pass loads and stores everything and
/// keeps the layouts the caller's barriers set.
class VulkanFramebuffer final : public RenderFramebuffer {
public:
    VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc);
    ~VulkanFramebuffer() override;

    std::uint32_t getWidth() const override { return width; }
    std::uint32_t getHeight() const override { return height; }

    VulkanDevice* device = nullptr;
    VkFramebuffer vk = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    std::vector<const VulkanTexture*> colorAttachments;
    const VulkanTexture* depthAttachment = nullptr;
    std::unique_ptr<VulkanTextureView> ownedDepthView;
    bool depthAttachmentReadOnly = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // What the render pass was built from, kept for inspection.
    std::vector<VkAttachmentDescription> attachments;
    bool hasColorReferences = false;
};

}  // namespace rhi
