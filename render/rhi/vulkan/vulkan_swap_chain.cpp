/*
 * Presents rendered images to a window through a Vulkan surface and a swap chain that is recreated
 * on demand. Construction makes the surface and settles the alpha mode, image count and format;
 * resize() then creates the swap chain and wraps its images in textures, so it must succeed once
 * before acquireTexture() or present() can do anything. A frame acquires an image index, renders
 * to that texture and presents the same index, while wait() holds the caller back to limit queued
 * frames. A null swap chain handle is the shared sign that there is nothing to present to. Vsync
 * changes are only recorded until the next resize().
 */
#include "render/rhi/vulkan/internal/vulkan_swap_chain.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/vulkan_surface.h"
#include "render/rhi/rhi.h"
#include "render/rhi/vulkan/internal/vulkan_device.h"
#include "render/rhi/vulkan/internal/vulkan_interface.h"
#include "render/rhi/vulkan/internal/vulkan_queue.h"
#include "render/rhi/vulkan/internal/vulkan_resources.h"

namespace rhi {

std::uint32_t swapChainImageCount(std::uint32_t requested, std::uint32_t minimum, std::uint32_t maximum) {
    // std::clamp needs its lower bound not to exceed the upper one, which the inner std::max
    // guarantees. With limits 2 and 8, a request for 3 stays 3, 1 becomes 2 and 12 becomes 8.
    return std::clamp(requested, minimum, std::max(minimum, maximum));
}

std::uint32_t refreshRateFromPeriod(std::uint64_t periodNanoseconds) {
    // A period of zero means no known rate and would otherwise be a division by zero.
    if (periodNanoseconds == 0) {
        return 0;
    }
    // Rounds to the nearest whole hertz, since real periods are rarely exact: 16,666,667 ns gives
    // 59.9999988, which truncation would turn into 59 but which becomes 60 here.
    return static_cast<std::uint32_t>(std::lround(1'000'000'000.0 / static_cast<double>(periodNanoseconds)));
}

std::optional<std::uint64_t> presentToWaitFor(std::uint64_t currentPresentId, std::uint32_t maxFrameLatency) {
    // A latency of 0 would wait for a present that has not been made.
    if (maxFrameLatency == 0 || currentPresentId < maxFrameLatency) {
        return std::nullopt;
    }
    // Identifiers start at 1, and the check above keeps this subtraction from going below that.
    // With identifier 5 and a latency of 2 the target is 4; a latency of 1 gives the newest
    // present, 5 itself.
    return currentPresentId - (maxFrameLatency - 1);
}

}  // namespace rhi

namespace rhi {

namespace {

// One value for the whole process, not one per swap chain: the latest resize() to query its
// surface overwrites it, and it reads false before the first. Atomic, so it can be read from
// another thread without a lock.
std::atomic<bool> g_copySourceSupported{false};

// First argument of every recordRendererResult call here; the second tells the calls apart: 0 for
// present, 1 for acquire, 2 for creation.
constexpr std::uint32_t vulkanApi = 2;

}  // namespace

bool swapChainCopySourceSupported() {
    return g_copySourceSupported.load();
}

// Creates no swap chain yet. Each early return skips the last line, which sets usable, and
// resize() refuses to run without it. A surface made before such a return is still destroyed by
// the destructor.
VulkanSwapChain::VulkanSwapChain(VulkanCommandQueue* queue, const RenderSwapChainDesc& desc)
    : renderWindow(desc.renderWindow), format(desc.format), textureCount(desc.textureCount),
      presentWait(desc.presentWait), maxFrameLatency(desc.maxFrameLatency), commandQueue(queue) {
    VulkanDevice* device = commandQueue->device;
    const VkInstance instance = device->renderInterface->vk;
    surface = reinterpret_cast<VkSurfaceKHR>(zvk::platform::create_vulkan_surface(renderWindow, instance));
    if (surface == VK_NULL_HANDLE) {
        return;
    }
    // Present support depends on the pair of queue family and surface, so it can be asked only
    // once the surface exists.
    VkBool32 presentSupported = VK_FALSE;
    VkResult result = vkGetPhysicalDeviceSurfaceSupportKHR(device->physicalDevice, commandQueue->familyIndex, surface,
                                                           &presentSupported);
    if (result != VK_SUCCESS) {
        reportFailure("vkGetPhysicalDeviceSurfaceSupportKHR", result);
        return;
    }
    if (presentSupported != VK_TRUE) {
        std::fprintf(stderr, "Command queue does not support present.\n");
        return;
    }
    VkSurfaceCapabilitiesKHR capabilities = {};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &capabilities);
    // Opaque is preferred because the compositor then ignores the alpha written to the image;
    // inherit leaves the blending to the window system.
    if (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) {
        pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    } else if (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
        pickedAlphaFlag = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    } else {
        std::fprintf(stderr, "No known supported alpha compositing mode\n");
        return;
    }
    textureCount = swapChainImageCount(textureCount, capabilities.minImageCount, capabilities.maxImageCount);

    // The usual Vulkan pair of calls: the first obtains the count, the second fills the array. The
    // second may write fewer entries, hence the trim to the returned count. The present modes
    // below follow the same pattern.
    std::uint32_t formatCount = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(formatCount);
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, formats.data());
    formats.resize(formatCount);
    std::uint32_t modeCount = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, nullptr);
    std::vector<VkPresentModeKHR> modes(modeCount);
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, modes.data());
    modes.resize(modeCount);
    // Immediate mode is optional for a surface, whereas Vulkan guarantees FIFO, so
    // setVsyncEnabled() needs to know whether vsync can really be turned off.
    immediatePresentModeSupported = std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end();

    const VkFormat wanted = toVkFormat(format);
    // Matches on the format alone; the colour space is whatever the first matching entry carries,
    // and both go into the creation info together.
    const auto picked = std::find_if(formats.begin(), formats.end(),
                                     [&](const VkSurfaceFormatKHR& offered) { return offered.format == wanted; });
    if (picked == formats.end()) {
        std::fprintf(stderr, "No compatible surface formats were found.\n");
        return;
    }
    pickedSurfaceFormat = *picked;
    requestedPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    usable = true;
}

VulkanSwapChain::~VulkanSwapChain() {
    // The last present may still read an image; the presentation engine gives it back only when
    // the queue has finished.
    if (vk != VK_NULL_HANDLE) {
        // A VkQueue must not be used by two threads at once, and several command queues can share
        // one native queue, so the lock belongs to the native queue.
        std::lock_guard lock(*commandQueue->queue->mutex);
        vkQueueWaitIdle(commandQueue->queue->vk);
    }
    // Children go before parents: views refer to images the swap chain owns, and Vulkan requires
    // the swap chain to be gone before its surface.
    releaseImageViews();
    releaseSwapChain();
    if (surface != VK_NULL_HANDLE) {
        vkDestroySurfaceKHR(commandQueue->device->renderInterface->vk, surface, nullptr);
    }
    textures.clear();
}

void VulkanSwapChain::releaseImageViews() {
    for (const std::unique_ptr<VulkanTexture>& texture : textures) {
        if (texture->defaultView != VK_NULL_HANDLE) {
            vkDestroyImageView(commandQueue->device->vk, texture->defaultView, nullptr);
            // Clearing the handle lets this run again without a double destroy, as when resize()
            // is followed by the destructor.
            texture->defaultView = VK_NULL_HANDLE;
        }
    }
}

void VulkanSwapChain::releaseSwapChain() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySwapchainKHR(commandQueue->device->vk, vk, nullptr);
        vk = VK_NULL_HANDLE;
    }
}

// Nothing in here waits for the GPU, so work that uses the current image views must have finished
// before the call. Returns true only when a new swap chain and all its textures are in place.
bool VulkanSwapChain::resize() {
    const zvk::platform::WindowClientSize size = zvk::platform::window_client_size(renderWindow);
    // Stored before the early return, so a minimised window with a zero size makes isEmpty() true
    // even while the old swap chain still exists.
    width = size.width;
    height = size.height;
    // A swap chain whose construction stopped early has nothing to create one from.
    if (width == 0 || height == 0 || !usable) {
        return false;
    }
    VulkanDevice* device = commandQueue->device;
    releaseImageViews();

    VkSurfaceCapabilitiesKHR capabilities = {};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &capabilities);
    width = std::clamp(width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width);
    height = std::clamp(height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height);
    // Surfaces need not allow copying from their images, and asking for an unsupported usage is
    // invalid, so the bit is added further down only when offered.
    const bool copySource = (capabilities.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;
    g_copySourceSupported.store(copySource);

    createInfo.surface = surface;
    createInfo.minImageCount = textureCount;
    createInfo.imageFormat = pickedSurfaceFormat.format;
    createInfo.imageColorSpace = pickedSurfaceFormat.colorSpace;
    createInfo.imageExtent = {width, height};
    createInfo.imageArrayLayers = 1;
    createInfo.imageUsage =
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (copySource) {
        createInfo.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    }
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    createInfo.compositeAlpha = pickedAlphaFlag;
    createInfo.presentMode = requestedPresentMode;
    createInfo.clipped = VK_TRUE;
    // Null on the first call, which Vulkan accepts. Otherwise it lets the driver reuse resources
    // of the old swap chain, which must stay alive through the create call and still be destroyed
    // afterwards.
    createInfo.oldSwapchain = vk;

    VkSwapchainKHR created = VK_NULL_HANDLE;
    VkResult result = vkCreateSwapchainKHR(device->vk, &createInfo, nullptr, &created);
    recordRendererResult(vulkanApi, 2, static_cast<std::uint32_t>(result));
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateSwapchainKHR", result);
        return false;
    }
    // Updated only after creation succeeded, so a mode change that failed still shows up in
    // needsResize().
    currentPresentMode = requestedPresentMode;
    releaseSwapChain();
    vk = created;

    std::uint32_t imageCount = 0;
    vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, nullptr);
    if (imageCount < textureCount) {
        releaseSwapChain();
        std::fprintf(stderr, "Image count differs from the texture count.\n");
        return false;
    }
    // The driver may create more images than the minimum asked for. If 3 were requested and 4 came
    // back, the count becomes 4 and later calls request 4.
    textureCount = imageCount;
    std::vector<VkImage> images(imageCount);
    result = vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, images.data());
    if (result != VK_SUCCESS) {
        releaseSwapChain();
        reportFailure("vkGetSwapchainImagesKHR", result);
        return false;
    }

    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.format = format;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.flags = RenderTextureFlag::RENDER_TARGET;
    // Objects that stay keep their addresses; only a grown count adds new ones.
    textures.resize(textureCount);
    for (std::uint32_t i = 0; i < textureCount; ++i) {
        if (!textures[i]) {
            textures[i] = std::make_unique<VulkanTexture>(device, desc, images[i]);
        }
        VulkanTexture& texture = *textures[i];
        // A texture kept from an earlier call is pointed at its new image here, so pointers handed
        // out by getTexture() survive a resize.
        texture.vk = images[i];
        texture.desc = desc;
        texture.wholeRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // New images have no defined contents or layout, so state tracked for the previous ones
        // must not feed the next barrier.
        texture.trackedLayout = RenderTextureLayout::UNKNOWN;
        texture.trackedStages = RenderBarrierStage::NONE;
        texture.createImageView(pickedSurfaceFormat.format);
    }
    return true;
}

bool VulkanSwapChain::needsResize() const {
    const zvk::platform::WindowClientSize size = zvk::platform::window_client_size(renderWindow);
    return vk == VK_NULL_HANDLE || size.width != width || size.height != height ||
           currentPresentMode != requestedPresentMode;
}

void VulkanSwapChain::setVsyncEnabled(bool vsyncEnabled) {
    // Takes effect at the next resize(); until then needsResize() reports the difference. Turning
    // vsync off without immediate mode support keeps FIFO.
    requestedPresentMode = (vsyncEnabled || !immediatePresentModeSupported) ? VK_PRESENT_MODE_FIFO_KHR
                                                                             : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

bool VulkanSwapChain::isVsyncEnabled() const {
    // Reports the mode in use, not the one requested. Mailbox counts too, since it also swaps
    // images at the vertical blank without tearing.
    return currentPresentMode == VK_PRESENT_MODE_MAILBOX_KHR || currentPresentMode == VK_PRESENT_MODE_FIFO_KHR;
}

RenderTexture* VulkanSwapChain::getTexture(std::uint32_t textureIndex) {
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

bool VulkanSwapChain::isEmpty() const {
    return vk == VK_NULL_HANDLE || width == 0 || height == 0;
}

bool VulkanSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, std::uint32_t* textureIndex) {
    VulkanDevice* device = commandQueue->device;
    if (vk == VK_NULL_HANDLE || device->stopped()) {
        return false;
    }
    const VkSemaphore semaphore =
        signalSemaphore != nullptr ? static_cast<VulkanCommandSemaphore*>(signalSemaphore)->vk : VK_NULL_HANDLE;
    // Bounded: a window the compositor stopped showing may never give an image back, and the
    // presenter must still reach its next slot and its end.
    const VkResult result =
        vkAcquireNextImageKHR(device->vk, vk, swapChainAcquireTimeout, semaphore, VK_NULL_HANDLE, textureIndex);
    recordRendererResult(vulkanApi, 1, static_cast<std::uint32_t>(result));
    if (result == VK_ERROR_DEVICE_LOST) {
        device->raiseFault("acquire", result, false);
    }
    // Suboptimal still delivers an image and signals the semaphore, so it counts as acquired. A
    // timeout or an out-of-date swap chain returns false, and the index must not be used.
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

bool VulkanSwapChain::present(std::uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                              std::uint32_t waitSemaphoreCount) {
    // A stopped device signals none of the semaphores the present would wait for.
    if (vk == VK_NULL_HANDLE || commandQueue->device->stopped()) {
        return false;
    }
    // Kept per thread so that its capacity is reused from frame to frame; the clear drops the
    // handles of the previous present.
    thread_local std::vector<VkSemaphore> semaphores;
    semaphores.clear();
    for (std::uint32_t i = 0; i < waitSemaphoreCount; ++i) {
        semaphores.push_back(static_cast<VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
    }
    VkPresentInfoKHR info = vkStruct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    info.waitSemaphoreCount = static_cast<std::uint32_t>(semaphores.size());
    info.pWaitSemaphores = semaphores.data();
    info.swapchainCount = 1;
    info.pSwapchains = &vk;
    info.pImageIndices = &textureIndex;
    VkPresentIdKHR presentId = vkStruct<VkPresentIdKHR>(VK_STRUCTURE_TYPE_PRESENT_ID_KHR);
    // Present identifiers exist only on a device that enabled them.
    if (presentWait && commandQueue->device->capabilities.presentWait) {
        // Incremented first, so the first identifier is 1: Vulkan reads 0 as no identifier and
        // requires later ones to grow. The structure points at the member, which must not change
        // until the present call returns.
        ++currentPresentId;
        presentId.swapchainCount = 1;
        presentId.pPresentIds = &currentPresentId;
        info.pNext = &presentId;
    }
    VkResult result;
    {
        // The scope ends before the check for a lost device, so raiseFault() runs without the
        // queue's mutex held.
        std::lock_guard lock(*commandQueue->queue->mutex);
        result = vkQueuePresentKHR(commandQueue->queue->vk, &info);
        recordRendererResult(vulkanApi, 0, static_cast<std::uint32_t>(result));
    }
    if (result == VK_ERROR_DEVICE_LOST) {
        commandQueue->device->raiseFault("present", result, false);
    }
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

void VulkanSwapChain::wait() {
    // Without the device's present wait there is nothing to wait on (and no entry point).
    if (!presentWait || !commandQueue->device->capabilities.presentWait || vk == VK_NULL_HANDLE ||
        vkWaitForPresentKHR == nullptr) {
        return;
    }
    const std::optional<std::uint64_t> target = presentToWaitFor(currentPresentId, maxFrameLatency);
    if (target) {
        // Waits at most 100 ms and ignores the result, so a present that never completes delays
        // the frame but cannot hang it.
        vkWaitForPresentKHR(commandQueue->device->vk, vk, *target, 100'000'000);
    }
}

std::uint32_t VulkanSwapChain::getRefreshRate() const {
    // Without display timing the entry point is absent; the rate is unknown.
    if (vk == VK_NULL_HANDLE || !commandQueue->device->capabilities.displayTiming ||
        vkGetRefreshCycleDurationGOOGLE == nullptr) {
        return 0;
    }
    VkRefreshCycleDurationGOOGLE duration = {};
    const VkResult result = vkGetRefreshCycleDurationGOOGLE(commandQueue->device->vk, vk, &duration);
    if (result != VK_SUCCESS) {
        reportFailure("vkGetRefreshCycleDurationGOOGLE", result);
        return 0;
    }
    // The duration is in nanoseconds per refresh, which is the unit the conversion expects.
    return refreshRateFromPeriod(duration.refreshDuration);
}

}  // namespace rhi
