#pragma once
// Where a Vulkan device reaches the driver for memory and for its queues. A real run uses the
// native calls; tests put fakes in at the same place, so a device that runs out of memory or is
// lost can be shown on the software driver through the renderer as real runs build it.

#include <cstdint>
#include <functional>
#include <memory>

#include "render/rhi/vulkan/vulkan_memory.h"

namespace rhi {

/// The native queue calls a device makes.
class QueueBackend {
public:
    virtual ~QueueBackend() = default;
    virtual VkResult submit(VkQueue queue, const VkSubmitInfo& submit, VkFence fence) = 0;
    virtual VkResult waitForFence(VkDevice device, VkFence fence, std::uint64_t timeout) = 0;
    virtual VkResult waitIdle(VkDevice device) = 0;
};

/// vkQueueSubmit, vkWaitForFences and vkDeviceWaitIdle.
std::unique_ptr<QueueBackend> createNativeQueueBackend();

/// Empty members mean the native calls.
struct VulkanDeviceSeams {
    std::function<std::unique_ptr<DeviceMemoryBackend>(VkDevice)> memory;
    std::function<std::unique_ptr<QueueBackend>()> queues;
};

}  // namespace rhi
