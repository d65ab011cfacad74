/*
 * Submits command lists to Vulkan queues, waits for them, and works out the stage and access masks
 * of barriers. A list is begun, records barriers and other commands, is ended, and then goes to
 * its queue, which gathers the raw handles into one batch and submits it under the queue's mutex.
 * For a barrier, generic stage bits become Vulkan stages, are cut to what the queue family
 * supports, and then filter the accesses that the layout or buffer usage implies. The previous
 * usage is stored in the buffer or texture itself and changes while recording, not while
 * executing, so lists sharing a resource must be submitted in the order they were recorded.
 */
#include "render/rhi/vulkan/internal/vulkan_queue.h"

#include <vector>

#include "render/rhi/vulkan/internal/vulkan_device.h"
#include "render/rhi/vulkan/internal/vulkan_resources.h"
#include "render/rhi/vulkan/internal/vulkan_selection.h"
#include "render/rhi/vulkan/internal/vulkan_swap_chain.h"

namespace rhi {

namespace {

// Passes calls straight to Vulkan and hands back the result; reporting and fault handling stay
// with the caller. Vulkan leaves locking to the application: submit needs the queue's mutex held,
// and waitIdle needs other threads kept from using the device's queues meanwhile.
class NativeQueueBackend final : public QueueBackend {
public:
    VkResult submit(VkQueue queue, const VkSubmitInfo& submit, VkFence fence) override {
        return vkQueueSubmit(queue, 1, &submit, fence);
    }
    VkResult waitForFence(VkDevice device, VkFence fence, std::uint64_t timeout) override {
        // With a single fence the wait-for-all flag makes no difference. The timeout is in
        // nanoseconds.
        return vkWaitForFences(device, 1, &fence, VK_TRUE, timeout);
    }
    VkResult waitIdle(VkDevice device) override { return vkDeviceWaitIdle(device); }
};

}  // namespace

std::unique_ptr<QueueBackend> createNativeQueueBackend() { return std::make_unique<NativeQueueBackend>(); }

// Picks the family for the list type, attaches to it and keeps a pointer to the queue entry at the
// index it got back. That pointer refers into the family's own storage, so the entries must not
// move while this object lives.
VulkanCommandQueue::VulkanCommandQueue(VulkanDevice* owner, RenderCommandListType listType)
    : device(owner), type(listType) {
    familyIndex = device->familyFor(type);
    VulkanQueueFamily& family = *device->queueFamilies[familyIndex];
    queueIndex = family.attach(this);
    queue = &family.queues[queueIndex];
}

// Detaches with the index that attach returned. The device is used here, so it has to outlive its
// queues.
VulkanCommandQueue::~VulkanCommandQueue() { device->queueFamilies[familyIndex]->detach(queueIndex, this); }

// The list keeps a plain pointer to this queue and uses it even in its destructor, so the queue
// must outlive its lists.
std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() {
    return std::make_unique<VulkanCommandList>(this);
}

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
    return std::make_unique<VulkanSwapChain>(this, desc);
}

// Sends all lists as one batch, in array order, with the semaphores to wait for and to signal. The
// fence may be null. Failure is not returned: it is noted in the fence, where waitForCommandFence
// finds it, and a failed submit also raises a fault on the device.
void VulkanCommandQueue::executeCommandLists(const RenderCommandList* const* commandLists,
                                             std::uint32_t commandListCount,
                                             RenderCommandSemaphore* const* waitSemaphores,
                                             std::uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore* const* signalSemaphores,
                                             std::uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) {
    auto* fence = static_cast<VulkanCommandFence*>(signalFence);
    // A stopped device submits nothing: its lists may name resources that never got memory.
    if (device->stopped()) {
        // Nothing will signal the fence now, so the flag is what lets a later wait return instead
        // of blocking forever.
        if (fence != nullptr) {
            fence->submissionFailed = true;
        }
        return;
    }
    // Kept per thread so that their memory is reused between calls and threads do not share them.
    // They still hold the last call's handles, which is why they are cleared before filling.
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
        // Vulkan pairs wait semaphores with stage masks by index, so both vectors must grow
        // together. The mask covers the family's whole set of stages because the interface does
        // not say which one needs the semaphore.
        waitStages.push_back(submitWaitStages(device->queueFamilyFlags[familyIndex], device->capabilities));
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
    // Zero lists are acceptable: Vulkan allows a batch with only semaphores or a fence, and does
    // not read an array whose count is 0.
    submit.commandBufferCount = commandListCount;
    submit.pCommandBuffers = buffers.empty() ? nullptr : buffers.data();
    submit.signalSemaphoreCount = signalSemaphoreCount;
    submit.pSignalSemaphores = signals.empty() ? nullptr : signals.data();
    VkResult result;
    {
        // Vulkan requires access to a VkQueue to be serialized by the application. The mutex is
        // reached through the family's queue entry, not owned by this object, so users of the same
        // entry can share it. It is released before errors are handled.
        std::lock_guard lock(*queue->mutex);
        result = device->queueBackend->submit(queue->vk, submit, fence != nullptr ? fence->vk : VK_NULL_HANDLE);
    }
    if (result != VK_SUCCESS) {
        reportFailure("vkQueueSubmit", result);
        device->raiseFault("submit", result);
        if (fence != nullptr) {
            fence->submissionFailed = true;
        }
    }
}

// Blocks until the submission that was given this fence has finished, then resets the fence so
// that it can be submitted again. The fence must not be null, and it must have been passed to
// executeCommandLists first, since the wait has no practical time limit.
void VulkanCommandQueue::waitForCommandFence(RenderCommandFence* commandFence) {
    auto* fence = static_cast<VulkanCommandFence*>(commandFence);
    // A fence whose submission failed would never be signalled; waiting on it would hang.
    if (fence->submissionFailed.exchange(false)) {
        return;
    }
    const VkResult result = device->queueBackend->waitForFence(device->vk, fence->vk, UINT64_MAX);
    if (result != VK_SUCCESS) {
        reportFailure("vkWaitForFences", result);
        device->raiseFault("wait", result);
        // Leaves without resetting, because after a failed wait the fence may still belong to
        // pending work, and Vulkan forbids resetting it then.
        return;
    }
    vkResetFences(device->vk, 1, &fence->vk);
}

// On failure the handle is set to null explicitly, which is what the destructor tests before
// destroying it.
VulkanCommandFence::VulkanCommandFence(VulkanDevice* owner) : device(owner) {
    const VkFenceCreateInfo info = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    const VkResult result = vkCreateFence(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateFence", result);
        vk = VK_NULL_HANDLE;
    }
}

// Vulkan requires submissions that use the fence to have completed before it is destroyed; nothing
// here waits for them.
VulkanCommandFence::~VulkanCommandFence() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyFence(device->vk, vk, nullptr);
    }
}

// Orders submissions on the GPU. Unlike the fence it carries no failure flag, and there is no call
// here to wait for it on the CPU.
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

// Widens the three generic stage groups into Vulkan stages. Graphics alone gives 0x78E, or 0x7CE
// with geometry shaders; NONE gives 0. Optional stages are added only with their capability,
// because Vulkan rejects a mask that names a stage whose feature is off. The result ignores the
// queue family, so callers must still mask it with familyStages.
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
        // The host stage is included so that CPU access to mapped memory is ordered along with
        // copies: a buffer moved to READ at COPY gets host reads as well as transfer reads, if the
        // family mask keeps that stage.
        mask |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    }
    return mask;
}

// Starts from the full set of stages and removes what the family cannot run, since Vulkan demands
// that wait stages be supported by the queue. With neither geometry shaders nor ray tracing, a
// family that runs graphics, compute and transfers gets 0x1F8E.
VkPipelineStageFlags submitWaitStages(VkQueueFlags familyFlags, const RenderDeviceCapabilities& capabilities) {
    constexpr std::uint32_t every = RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE | RenderBarrierStage::COPY;
    // A submission never waits at the host stage.
    return toVkPipelineStages(every, capabilities) & familyStages(familyFlags) & ~VkPipelineStageFlags{VK_PIPELINE_STAGE_HOST_BIT};
}

// Lists the accesses that the given stages can perform. It serves as a filter: the barrier
// functions intersect it with what a layout or buffer usage implies, because Vulkan rejects an
// access that no stage in the mask supports. A stage missing here contributes nothing, so a stage
// newly added to toVkPipelineStages needs an entry, or its accesses vanish from barriers.
VkAccessFlags stageAccess(VkPipelineStageFlags stages) {
    constexpr VkPipelineStageFlags shaders =
        VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT |
        VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT |
        VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR;
    VkAccessFlags access = 0;
    if ((stages & VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT) != 0) access |= VK_ACCESS_INDIRECT_COMMAND_READ_BIT;
    if ((stages & VK_PIPELINE_STAGE_VERTEX_INPUT_BIT) != 0) {
        access |= VK_ACCESS_INDEX_READ_BIT | VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
    }
    if ((stages & shaders) != 0) {
        access |= VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    }
    if ((stages & VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT) != 0) access |= VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
    if ((stages & (VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT)) != 0) {
        access |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    }
    if ((stages & VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT) != 0) {
        access |= VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    }
    if ((stages & VK_PIPELINE_STAGE_TRANSFER_BIT) != 0) {
        access |= VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    }
    if ((stages & VK_PIPELINE_STAGE_HOST_BIT) != 0) access |= VK_ACCESS_HOST_READ_BIT | VK_ACCESS_HOST_WRITE_BIT;
    // Builds read their geometry inputs as shader reads, so the acceleration structure bits alone
    // would not be enough.
    if ((stages & VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR) != 0) {
        access |= VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR | VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR |
                  VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    }
    if ((stages & VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR) != 0) {
        access |= VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR;
    }
    return access;
}

// Lists what a texture in this layout may be used for, whatever the stage. The stage filter
// narrows it: GENERAL at compute stages keeps the shader bits, at copy stages the transfer bits.
// DEPTH_READ has two uses, depth testing and sampling in a shader.
VkAccessFlags layoutAccess(RenderTextureLayout layout) {
    switch (layout) {
    case RenderTextureLayout::GENERAL:
        return VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT |
               VK_ACCESS_TRANSFER_WRITE_BIT;
    case RenderTextureLayout::SHADER_READ: return VK_ACCESS_SHADER_READ_BIT;
    case RenderTextureLayout::COLOR_WRITE:
        return VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    case RenderTextureLayout::DEPTH_WRITE:
        return VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    case RenderTextureLayout::DEPTH_READ: return VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_SHADER_READ_BIT;
    case RenderTextureLayout::COPY_SOURCE:
    case RenderTextureLayout::RESOLVE_SOURCE: return VK_ACCESS_TRANSFER_READ_BIT;
    case RenderTextureLayout::COPY_DEST:
    case RenderTextureLayout::RESOLVE_DEST: return VK_ACCESS_TRANSFER_WRITE_BIT;
    default: return 0;  // undefined contents, or the presentation engine's
    }
}

// Expands READ and WRITE into the matching Vulkan accesses without regard to stage, relying on the
// stage filter to cut them down. WRITE at the copy stage, for example, ends up as a transfer write
// alone. Both bits together give the union, and NONE gives 0.
VkAccessFlags bufferAccess(std::uint32_t accessBits) {
    VkAccessFlags access = 0;
    if ((accessBits & RenderBufferAccess::READ) != 0) {
        access |= VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_INDEX_READ_BIT | VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT |
                  VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                  VK_ACCESS_HOST_READ_BIT | VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR;
    }
    if ((accessBits & RenderBufferAccess::WRITE) != 0) {
        // A buffer a shader writes may also be read by it.
        access |= VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT |
                  VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
    }
    return access;
}

namespace {

// Limits the old side of a barrier to writes. Earlier reads need only the stage ordering, as they
// leave no data to make available. It holds the write bits that stageAccess can return; one added
// there must be added here too, or those writes would drop out of barriers.
constexpr VkAccessFlags writeAccess =
    VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
    VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;

/// A barrier's old and new stages as the recording family runs them; the old ones join `source`.
struct BarrierStages {
    // Stages of the last recorded use, or 0 if none was recorded.
    VkPipelineStageFlags before;
    // Stages that will use the resource next and must wait.
    VkPipelineStageFlags after;
};
// A pipeline barrier command has one source mask for all its barriers, so the old stages add up in
// `source` over the batch, while each barrier keeps its own pair for computing access. The new
// stages are not collected, because they are the same for the whole batch.
BarrierStages barrierStages(std::uint32_t trackedStages, std::uint32_t stages,
                            const RenderDeviceCapabilities& capabilities, VkPipelineStageFlags family,
                            VkPipelineStageFlags& source) {
    const BarrierStages sides{toVkPipelineStages(trackedStages, capabilities) & family,
                              toVkPipelineStages(stages, capabilities) & family};
    source |= sides.before;
    return sides;
}

}  // namespace

// Builds the barrier from the tracked state to the requested one and then stores the request as
// the new tracked state. Going from DEPTH_WRITE to SHADER_READ, both at GRAPHICS, gives depth
// writes as source access and shader reads as destination access. From UNKNOWN the old layout is
// undefined, which lets Vulkan discard the contents.
VkImageMemoryBarrier textureTransition(VkImage image, const RenderTextureDesc& desc, RenderTextureLayout& trackedLayout,
                                       std::uint32_t& trackedStages, RenderTextureLayout layout, std::uint32_t stages,
                                       const RenderDeviceCapabilities& capabilities, VkPipelineStageFlags family,
                                       VkPipelineStageFlags& source) {
    const BarrierStages sides = barrierStages(trackedStages, stages, capabilities, family, source);
    VkImageMemoryBarrier barrier = vkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    // Only writes need making available; the new side names what its layout is used for.
    barrier.srcAccessMask = layoutAccess(trackedLayout) & stageAccess(sides.before) & writeAccess;
    barrier.dstAccessMask = layoutAccess(layout) & stageAccess(sides.after);
    // A transition to the layout the texture has is still recorded: it orders the stages.
    barrier.oldLayout = toVkImageLayout(trackedLayout);
    barrier.newLayout = toVkImageLayout(layout);
    // No ownership passes between queue families; the barrier only orders work and changes the
    // layout.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    // Covers all mips and layers, since a texture has a single tracked layout; moving only a part
    // would make that record wrong.
    barrier.subresourceRange = {textureAspect(desc), 0, desc.mipLevels, 0, desc.arraySize};
    // Must come after the old values were read above. The stages are stored in generic form, not
    // masked to this family, so a later list can mask them for its own.
    trackedLayout = layout;
    trackedStages = stages;
    return barrier;
}

// The buffer counterpart of textureTransition: the tracked access bits take the place of the
// layout, and the range is the whole buffer. After WRITE at COPY, a move to READ at GRAPHICS
// carries a transfer write as source access.
VkBufferMemoryBarrier bufferTransition(VkBuffer buffer, VkDeviceSize size, std::uint32_t& trackedStages,
                                       std::uint32_t& trackedAccess, std::uint32_t access, std::uint32_t stages,
                                       const RenderDeviceCapabilities& capabilities, VkPipelineStageFlags family,
                                       VkPipelineStageFlags& source) {
    const BarrierStages sides = barrierStages(trackedStages, stages, capabilities, family, source);
    VkBufferMemoryBarrier barrier = vkStruct<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
    barrier.srcAccessMask = bufferAccess(trackedAccess) & stageAccess(sides.before) & writeAccess;
    barrier.dstAccessMask = bufferAccess(access) & stageAccess(sides.after);
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer;
    barrier.offset = 0;
    barrier.size = size;
    trackedStages = stages;
    trackedAccess = access;
    return barrier;
}

// Copy and resolve share the transfer layouts. A layout added to the interface needs a case here
// and in layoutAccess; falling to the default would make it undefined, and Vulkan does not accept
// that as a barrier's new layout.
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

// Each list has a command pool of its own. Vulkan does not allow a pool to be used by two threads
// at once, so separate pools let separate lists be recorded in parallel. If a step fails, the
// error is reported and the handle is set to null.
VulkanCommandList::VulkanCommandList(VulkanCommandQueue* owner) : queue(owner) {
    VkDevice device = queue->device->vk;
    VkCommandPoolCreateInfo poolInfo = vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // Without this flag Vulkan would not allow begin to reset the buffer on its own.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    // Chosen by the same lookup as the queue's family, because a command buffer may only be
    // submitted to the family its pool was made for.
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

// The buffer goes back to its pool before the pool is destroyed. The GPU must have finished with
// it by then.
VulkanCommandList::~VulkanCommandList() {
    VkDevice device = queue->device->vk;
    if (vk != VK_NULL_HANDLE) {
        vkFreeCommandBuffers(device, commandPool, 1, &vk);
    }
    if (commandPool != VK_NULL_HANDLE) {
        vkDestroyCommandPool(device, commandPool, nullptr);
    }
}

bool VulkanCommandList::stopped() const { return queue->device->stopped(); }

// Discards the previous recording and starts a new one. The last submission must have finished,
// because Vulkan forbids resetting a buffer that is still pending.
void VulkanCommandList::begin() {
    if (stopped() || vk == VK_NULL_HANDLE) {
        return;
    }
    vkResetCommandBuffer(vk, 0);
    VkCommandBufferBeginInfo info = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    // A recording may be submitted once only; to run the same commands again they have to be
    // recorded again.
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    const VkResult result = vkBeginCommandBuffer(vk, &info);
    if (result != VK_SUCCESS) {
        reportFailure("vkBeginCommandBuffer", result);
        queue->device->raiseFault("record", result);
    }
}

void VulkanCommandList::end() {
    if (stopped() || vk == VK_NULL_HANDLE) {
        // Nothing may be recorded now, so the open pass is just forgotten instead of being ended
        // with a command.
        openRenderPass = VK_NULL_HANDLE;
        targetFramebuffer = nullptr;
        return;
    }
    // Vulkan does not allow a recording to finish inside a render pass.
    endActiveRenderPass();
    const VkResult result = vkEndCommandBuffer(vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkEndCommandBuffer", result);
        queue->device->raiseFault("record", result);
        return;  // what was remembered stays for a retry
    }
    // Bindings do not carry over from one recording to the next, so the remembered layouts and
    // framebuffer are dropped as well.
    targetFramebuffer = nullptr;
    computeLayout = nullptr;
    graphicsLayout = nullptr;
    raytracingLayout = nullptr;
}

// Moves buffers and textures to their new use with a single barrier command. All share the same
// new stages, while each has its own old state, read from the resource and replaced as its barrier
// is built. An empty request or a stopped device returns early and leaves the tracked state
// untouched.
void VulkanCommandList::barriers(std::uint32_t stages, const RenderBufferBarrier* bufferBarriers,
                                 std::uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                 std::uint32_t textureBarriersCount) {
    if ((bufferBarriersCount == 0 && textureBarriersCount == 0) || stopped()) {
        return;
    }
    // Layout changes of this kind have to be recorded outside a render pass, so an open one is
    // closed first.
    endActiveRenderPass();
    const VulkanDevice& device = *queue->device;
    const RenderDeviceCapabilities& capabilities = device.capabilities;
    const VkPipelineStageFlags family = familyStages(device.queueFamilyFlags[queue->familyIndex]);
    thread_local std::vector<VkBufferMemoryBarrier> bufferScratch;
    thread_local std::vector<VkImageMemoryBarrier> imageScratch;
    bufferScratch.clear();
    imageScratch.clear();
    // Starts with top-of-pipe so that the mask is not 0 when no resource has an earlier use, as
    // core Vulkan 1.0 requires non-empty stage masks. Bottom-of-pipe does the same for the
    // destination.
    VkPipelineStageFlags source = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    const VkPipelineStageFlags destination =
        (toVkPipelineStages(stages, capabilities) & family) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    for (std::uint32_t i = 0; i < bufferBarriersCount; ++i) {
        auto* buffer = static_cast<VulkanBuffer*>(bufferBarriers[i].buffer);
        bufferScratch.push_back(bufferTransition(buffer->vk, buffer->desc.size, buffer->trackedStages,
                                                 buffer->trackedAccess, bufferBarriers[i].accessBits, stages,
                                                 capabilities, family, source));
    }
    for (std::uint32_t i = 0; i < textureBarriersCount; ++i) {
        auto* texture = static_cast<VulkanTexture*>(textureBarriers[i].texture);
        imageScratch.push_back(textureTransition(texture->vk, texture->desc, texture->trackedLayout,
                                                 texture->trackedStages, textureBarriers[i].layout, stages,
                                                 capabilities, family, source));
    }
    // Recorded only after both loops, when `source` holds the old stages of the whole batch. No
    // global memory barriers are used, hence the 0 and null pair.
    vkCmdPipelineBarrier(vk, source, destination, 0, 0, nullptr, static_cast<std::uint32_t>(bufferScratch.size()),
                         bufferScratch.data(), static_cast<std::uint32_t>(imageScratch.size()), imageScratch.data());
}

}  // namespace rhi
