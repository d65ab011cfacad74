#include "render/rhi/vulkan/internal/vulkan_queue.h"

#include <vector>

#include "render/rhi/vulkan/internal/vulkan_device.h"
#include "render/rhi/vulkan/internal/vulkan_resources.h"
#include "render/rhi/vulkan/internal/vulkan_swap_chain.h"

namespace rhi {

VulkanCommandQueue::VulkanCommandQueue(VulkanDevice* owner, RenderCommandListType listType)
    : device(owner), type(listType) {
    familyIndex = device->familyFor(type);
    VulkanQueueFamily& family = *device->queueFamilies[familyIndex];
    queueIndex = family.attach(this);
    queue = &family.queues[queueIndex];
}

VulkanCommandQueue::~VulkanCommandQueue() { device->queueFamilies[familyIndex]->detach(queueIndex, this); }

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() {
    return std::make_unique<VulkanCommandList>(this);
}

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
    return std::make_unique<VulkanSwapChain>(this, desc);
}

void VulkanCommandQueue::executeCommandLists(const RenderCommandList* const* commandLists,
                                             std::uint32_t commandListCount,
                                             RenderCommandSemaphore* const* waitSemaphores,
                                             std::uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore* const* signalSemaphores,
                                             std::uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) {
    thread_local std::vector<VkSemaphore> waits;
    thread_local std::vector<VkPipelineStageFlags> waitStages;
    thread_local std::vector<VkSemaphore> signals;
    thread_local std::vector<VkCommandBuffer> buffers;
    waits.clear();
    waitStages.clear();
    signals.clear();
    buffers.clear();
    for (std::uint32_t i = 0; i < waitSemaphoreCount; ++i) {
        waits.push_back(static_cast<const VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
        waitStages.push_back(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    }
    for (std::uint32_t i = 0; i < signalSemaphoreCount; ++i) {
        signals.push_back(static_cast<const VulkanCommandSemaphore*>(signalSemaphores[i])->vk);
    }
    for (std::uint32_t i = 0; i < commandListCount; ++i) {
        buffers.push_back(static_cast<const VulkanCommandList*>(commandLists[i])->vk);
    }
    VkSubmitInfo submit = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.waitSemaphoreCount = waitSemaphoreCount;
    submit.pWaitSemaphores = waits.empty() ? nullptr : waits.data();
    submit.pWaitDstStageMask = waitStages.empty() ? nullptr : waitStages.data();
    submit.commandBufferCount = commandListCount;
    submit.pCommandBuffers = buffers.empty() ? nullptr : buffers.data();
    submit.signalSemaphoreCount = signalSemaphoreCount;
    submit.pSignalSemaphores = signals.empty() ? nullptr : signals.data();
    auto* fence = static_cast<VulkanCommandFence*>(signalFence);
    VkResult result;
    {
        std::lock_guard lock(*queue->mutex);
        result = vkQueueSubmit(queue->vk, 1, &submit, fence != nullptr ? fence->vk : VK_NULL_HANDLE);
    }
    if (result != VK_SUCCESS) {
        reportFailure("vkQueueSubmit", result);
        if (fence != nullptr) {
            fence->submissionFailed = true;
        }
    }
}

void VulkanCommandQueue::waitForCommandFence(RenderCommandFence* commandFence) {
    auto* fence = static_cast<VulkanCommandFence*>(commandFence);
    // A fence whose submission failed would never be signalled; waiting on it would hang.
    if (fence->submissionFailed.exchange(false)) {
        return;
    }
    VkResult result = vkWaitForFences(device->vk, 1, &fence->vk, VK_TRUE, UINT64_MAX);
    if (result != VK_SUCCESS) {
        reportFailure("vkWaitForFences", result);
        return;
    }
    vkResetFences(device->vk, 1, &fence->vk);
}

VulkanCommandFence::VulkanCommandFence(VulkanDevice* owner) : device(owner) {
    const VkFenceCreateInfo info = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    const VkResult result = vkCreateFence(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateFence", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandFence::~VulkanCommandFence() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyFence(device->vk, vk, nullptr);
    }
}

VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice* owner) : device(owner) {
    const VkSemaphoreCreateInfo info = vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    const VkResult result = vkCreateSemaphore(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateSemaphore", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandSemaphore::~VulkanCommandSemaphore() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySemaphore(device->vk, vk, nullptr);
    }
}

VkPipelineStageFlags toVkPipelineStages(std::uint32_t stages, const RenderDeviceCapabilities& capabilities) {
    VkPipelineStageFlags mask = 0;
    if ((stages & RenderBarrierStage::GRAPHICS) != 0) {
        mask |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
                VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        if (capabilities.geometryShader) {
            mask |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
        }
    }
    if ((stages & RenderBarrierStage::COMPUTE) != 0) {
        mask |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        if (capabilities.raytracing) {
            mask |= VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
        }
    }
    if ((stages & RenderBarrierStage::COPY) != 0) {
        mask |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    }
    return mask;
}

VkImageMemoryBarrier textureTransition(VkImage image, const RenderTextureDesc& desc, RenderTextureLayout& trackedLayout,
                                       std::uint32_t& trackedStages, RenderTextureLayout layout, std::uint32_t stages,
                                       const RenderDeviceCapabilities& capabilities, VkPipelineStageFlags& source) {
    constexpr VkAccessFlags everything = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    VkImageMemoryBarrier barrier = vkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcAccessMask = everything;
    barrier.dstAccessMask = everything;
    // A transition to the layout the texture has is still recorded: it orders the stages.
    barrier.oldLayout = toVkImageLayout(trackedLayout);
    barrier.newLayout = toVkImageLayout(layout);
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {textureAspect(desc), 0, desc.mipLevels, 0, desc.arraySize};
    source |= toVkPipelineStages(trackedStages, capabilities);
    trackedLayout = layout;
    trackedStages = stages;
    return barrier;
}

VkImageLayout toVkImageLayout(RenderTextureLayout layout) {
    switch (layout) {
    case RenderTextureLayout::GENERAL: return VK_IMAGE_LAYOUT_GENERAL;
    case RenderTextureLayout::SHADER_READ: return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case RenderTextureLayout::COLOR_WRITE: return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case RenderTextureLayout::DEPTH_WRITE: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case RenderTextureLayout::DEPTH_READ: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    case RenderTextureLayout::COPY_SOURCE:
    case RenderTextureLayout::RESOLVE_SOURCE: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case RenderTextureLayout::COPY_DEST:
    case RenderTextureLayout::RESOLVE_DEST: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case RenderTextureLayout::PRESENT: return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    default: return VK_IMAGE_LAYOUT_UNDEFINED;
    }
}

VulkanCommandList::VulkanCommandList(VulkanCommandQueue* owner) : queue(owner) {
    VkDevice device = queue->device->vk;
    VkCommandPoolCreateInfo poolInfo = vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = queue->device->familyFor(queue->type);
    VkResult result = vkCreateCommandPool(device, &poolInfo, nullptr, &commandPool);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateCommandPool", result);
        commandPool = VK_NULL_HANDLE;
        return;
    }
    VkCommandBufferAllocateInfo allocateInfo = vkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocateInfo.commandPool = commandPool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    result = vkAllocateCommandBuffers(device, &allocateInfo, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkAllocateCommandBuffers", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandList::~VulkanCommandList() {
    VkDevice device = queue->device->vk;
    if (vk != VK_NULL_HANDLE) {
        vkFreeCommandBuffers(device, commandPool, 1, &vk);
    }
    if (commandPool != VK_NULL_HANDLE) {
        vkDestroyCommandPool(device, commandPool, nullptr);
    }
}

void VulkanCommandList::begin() {
    vkResetCommandBuffer(vk, 0);
    VkCommandBufferBeginInfo info = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    const VkResult result = vkBeginCommandBuffer(vk, &info);
    if (result != VK_SUCCESS) {
        reportFailure("vkBeginCommandBuffer", result);
    }
}

void VulkanCommandList::end() {
    endActiveRenderPass();
    const VkResult result = vkEndCommandBuffer(vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkEndCommandBuffer", result);
        return;  // what was remembered stays for a retry
    }
    targetFramebuffer = nullptr;
    computeLayout = nullptr;
    graphicsLayout = nullptr;
    raytracingLayout = nullptr;
}

void VulkanCommandList::barriers(std::uint32_t stages, const RenderBufferBarrier* bufferBarriers,
                                 std::uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                 std::uint32_t textureBarriersCount) {
    if (bufferBarriersCount == 0 && textureBarriersCount == 0) {
        return;
    }
    endActiveRenderPass();
    const RenderDeviceCapabilities& capabilities = queue->device->capabilities;
    thread_local std::vector<VkBufferMemoryBarrier> bufferScratch;
    thread_local std::vector<VkImageMemoryBarrier> imageScratch;
    bufferScratch.clear();
    imageScratch.clear();
    constexpr VkAccessFlags everything = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    VkPipelineStageFlags source = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    const VkPipelineStageFlags destination =
        toVkPipelineStages(stages, capabilities) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    for (std::uint32_t i = 0; i < bufferBarriersCount; ++i) {
        auto* buffer = static_cast<VulkanBuffer*>(bufferBarriers[i].buffer);
        VkBufferMemoryBarrier barrier = vkStruct<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
        barrier.srcAccessMask = everything;
        barrier.dstAccessMask = everything;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = buffer->vk;
        barrier.offset = 0;
        barrier.size = buffer->desc.size;
        bufferScratch.push_back(barrier);
        source |= toVkPipelineStages(buffer->trackedStages, capabilities);
        buffer->trackedStages = stages;
    }
    for (std::uint32_t i = 0; i < textureBarriersCount; ++i) {
        auto* texture = static_cast<VulkanTexture*>(textureBarriers[i].texture);
        imageScratch.push_back(textureTransition(texture->vk, texture->desc, texture->trackedLayout,
                                                 texture->trackedStages, textureBarriers[i].layout, stages,
                                                 capabilities, source));
    }
    vkCmdPipelineBarrier(vk, source, destination, 0, 0, nullptr, static_cast<std::uint32_t>(bufferScratch.size()),
                         bufferScratch.data(), static_cast<std::uint32_t>(imageScratch.size()), imageScratch.data());
}

}  // namespace rhi
