/*
 * Hands raw Vulkan handles to code that works beside the abstract render interface. Each function
 * casts its abstract argument to the Vulkan class with dynamic_cast and answers with an empty
 * value when the object belongs to another backend. Two of them go further and create a render
 * pass or descriptor pool through the device.
 */
#include "render/rhi/vulkan/vulkan.h"
#include "render/rhi/vulkan/internal/vulkan_device.h"
#include "render/rhi/vulkan/internal/vulkan_interface.h"
#include "render/rhi/vulkan/internal/vulkan_queue.h"
#include "render/rhi/vulkan/internal/vulkan_swap_chain.h"

namespace rhi {

VulkanNativeQueue vulkanNativeQueue(RenderInterface& renderInterface, RenderDevice& device, RenderCommandQueue& queue) {
    auto* vulkanInterface = dynamic_cast<VulkanInterface*>(&renderInterface);
    auto* vulkanDevice = dynamic_cast<VulkanDevice*>(&device);
    auto* vulkanQueue = dynamic_cast<VulkanCommandQueue*>(&queue);
    // The inner queue pointer is checked as well, because its handle is read below.
    if (vulkanInterface == nullptr || vulkanDevice == nullptr || vulkanQueue == nullptr || vulkanQueue->queue == nullptr)
        return {};
    return {vulkanInterface->vk, vulkanDevice->physicalDevice, vulkanDevice->vk, vulkanQueue->familyIndex,
            vulkanQueue->queue->vk};
}

VkFormat vulkanSwapChainFormat(const RenderSwapChain& swapChain) {
    const auto* vulkan = dynamic_cast<const VulkanSwapChain*>(&swapChain);
    return vulkan != nullptr ? vulkan->pickedSurfaceFormat.format : VK_FORMAT_UNDEFINED;
}

VkCommandBuffer vulkanCommandBuffer(RenderCommandList& list) {
    auto* vulkan = dynamic_cast<VulkanCommandList*>(&list);
    return vulkan != nullptr ? vulkan->vk : VK_NULL_HANDLE;
}

VkCommandBuffer vulkanRenderPassCommandBuffer(RenderCommandList& list) {
    auto* vulkan = dynamic_cast<VulkanCommandList*>(&list);
    // Without a framebuffer or on a stopped list there is no pass to record into, so
    // checkActiveRenderPass is not called.
    if (vulkan == nullptr || vulkan->targetFramebuffer == nullptr || vulkan->stopped()) return VK_NULL_HANDLE;
    vulkan->checkActiveRenderPass();
    // Read after the call above, so the answer reflects the state that call left.
    return vulkan->openRenderPass != VK_NULL_HANDLE ? vulkan->vk : VK_NULL_HANDLE;
}

// One colour attachment, no depth and a single sample. The handle is not stored here, so its
// destruction falls to the caller.
VkRenderPass vulkanCreateColorRenderPass(RenderDevice& device, VkFormat format) {
    auto* vulkan = dynamic_cast<VulkanDevice*>(&device);
    return vulkan != nullptr ? vulkan->createRenderPass(&format, 1, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_1_BIT)
                             : VK_NULL_HANDLE;
}

VkDescriptorPool vulkanCreateDescriptorPool(RenderDevice& device,
                                            const std::map<VkDescriptorType, std::uint32_t>& counts) {
    auto* vulkan = dynamic_cast<VulkanDevice*>(&device);
    return vulkan != nullptr ? vulkan->createDescriptorPool(counts, false) : VK_NULL_HANDLE;
}

}  // namespace rhi
