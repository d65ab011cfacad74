#pragma once
// The swap chain over a window's surface, and the rules it follows: how many images to ask for,
// the refresh rate from a refresh period, and which present to wait for.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "render/rhi/rhi.h"
#include "render/rhi/vulkan/internal/vulkan_api.h"

namespace rhi {

/// The requested count clamped to [minimum, larger of minimum and maximum]; a maximum of 0 means
/// no limit was reported, so the surface gets exactly its minimum.
std::uint32_t swapChainImageCount(std::uint32_t requested, std::uint32_t minimum, std::uint32_t maximum);

/// Hertz from a refresh period in nanoseconds, to the nearest integer; 0 for a zero period.
std::uint32_t refreshRateFromPeriod(std::uint64_t periodNanoseconds);

/// The present to wait for so that at most maxFrameLatency - 1 stay unfinished, or none yet.
std::optional<std::uint64_t> presentToWaitFor(std::uint64_t currentPresentId, std::uint32_t maxFrameLatency);

/// How long an acquire waits for an image: one second, then the frame goes unshown.
inline constexpr std::uint64_t swapChainAcquireTimeout = 1'000'000'000;

class VulkanCommandQueue;
class VulkanTexture;

/// Set by every resize: whether swap-chain images can be copied out (the surface offers transfer
/// source). Read before copying a swap-chain texture to memory.
bool swapChainCopySourceSupported();

/// Presents into a window's surface. The native swap chain is made by the first resize and again
/// whenever the window's size or the vertical-sync choice changes.
class VulkanSwapChain final : public RenderSwapChain {
public:
    VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc);
    ~VulkanSwapChain() override;

    bool present(std::uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                 std::uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override;
    std::uint32_t getWidth() const override { return width; }
    std::uint32_t getHeight() const override { return height; }
    RenderTexture* getTexture(std::uint32_t textureIndex) override;
    std::uint32_t getTextureCount() const override { return textureCount; }
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, std::uint32_t* textureIndex) override;
    RenderWindow getWindow() const override { return renderWindow; }
    bool isEmpty() const override;
    std::uint32_t getRefreshRate() const override;

    void releaseImageViews();
    void releaseSwapChain();

    RenderWindow renderWindow = {};
    RenderFormat format = RenderFormat::UNKNOWN;
    std::uint32_t textureCount = 0;
    bool presentWait = false;
    std::uint32_t maxFrameLatency = 0;
    VkSwapchainKHR vk = VK_NULL_HANDLE;
    VulkanCommandQueue* commandQueue = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    VkSwapchainCreateInfoKHR createInfo = vkStruct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    VkSurfaceFormatKHR pickedSurfaceFormat = {};
    VkPresentModeKHR currentPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkPresentModeKHR requestedPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkCompositeAlphaFlagBitsKHR pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // One object per image, kept at its address while the count stays.
    std::vector<std::unique_ptr<VulkanTexture>> textures;
    std::uint64_t currentPresentId = 0;
    bool immediatePresentModeSupported = false;
    /// Construction reached its end: surface, present support, alpha mode and format are known.
    bool usable = false;
};

}  // namespace rhi
