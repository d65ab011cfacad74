#pragma once
// The Vulkan back end of the render interface: all that other folders see of it.

#include <cstdint>
#include <map>
#include <memory>

#include "render/rhi/rhi.h"
#include "render/rhi/vulkan/vulkan_seams.h"

namespace rhi {

/// Null when the loader, a required instance extension or the instance is missing; the reason
/// has been printed to standard error. Every device made from it reaches the driver through
/// `seams`.
std::unique_ptr<RenderInterface> CreateVulkanInterface(VulkanDeviceSeams seams = {});

/// Mesa's CPU device (lavapipe) starts a rasterising thread per core, and as many for compute,
/// and wakes them all for every submission, however small: a console frame keeps four busy, more
/// only cost wake-ups (and, on a loaded machine, waits for threads to be scheduled). Unless the
/// variable is set already, the interface sets it before its instance lists the devices.
inline constexpr const char* softwareRasterizerThreadsVariable = "LP_NUM_THREADS";
inline constexpr int softwareRasterizerThreads = 4;

/// The surface of the last swap chain made allows copying from its images.
bool swapChainCopySourceSupported();

// Native access for libraries that record their own Vulkan work (the inspector's ImGui back end).
// Each answers null handles for objects of another back end.

struct VulkanNativeQueue {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    std::uint32_t queueFamily = 0;
    VkQueue queue = VK_NULL_HANDLE;
};
VulkanNativeQueue vulkanNativeQueue(RenderInterface& renderInterface, RenderDevice& device, RenderCommandQueue& queue);
/// The format the swap chain's images were made in.
VkFormat vulkanSwapChainFormat(const RenderSwapChain& swapChain);
VkCommandBuffer vulkanCommandBuffer(RenderCommandList& list);
/// The list's command buffer with the bound framebuffer's render pass open, for native draws into
/// it; null when no framebuffer is bound. The list's own bindings are stale afterwards.
VkCommandBuffer vulkanRenderPassCommandBuffer(RenderCommandList& list);
/// One colour attachment of `format`, loaded and stored in the colour-attachment layout: compatible
/// with the back end's framebuffers over one such texture. The caller destroys it.
VkRenderPass vulkanCreateColorRenderPass(RenderDevice& device, VkFormat format);
/// A pool for one set with these counts; null after "vkCreateDescriptorPool failed with error code
/// 0x%X." on standard error.
VkDescriptorPool vulkanCreateDescriptorPool(RenderDevice& device, const std::map<VkDescriptorType, std::uint32_t>& counts);

}  // namespace rhi
