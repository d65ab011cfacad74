#pragma once
// Test support: seams over the native calls that fail one kind of call once armed, so a device on
// the software driver runs out of memory for one kind of resource or is lost at a submission or a
// fence wait, the way a player's GPU can. Everything else goes to the driver, as it does through
// the forwarding seams other fakes start from.

#include <atomic>
#include <memory>
#include <string_view>

#include "render/rhi/vulkan/vulkan_seams.h"

namespace rhi {

enum class InjectedFault {
    none,
    upload_buffer,    // host-written buffers get no memory
    readback_buffer,  // host-read buffers get no memory
    device_buffer,    // device-local buffers get no memory
    texture,          // textures get no memory
    map,              // mapping memory fails
    submit_lost,      // a submission finds the device lost
    wait_lost,        // a fence wait finds the device lost (after the work finished)
};

/// The names test programs read from their environment: "upload-buffer", "readback-buffer",
/// "device-buffer", "texture", "map", "submit-lost", "wait-lost"; none for anything else.
inline InjectedFault injectedFaultNamed(std::string_view name) {
    if (name == "upload-buffer") return InjectedFault::upload_buffer;
    if (name == "readback-buffer") return InjectedFault::readback_buffer;
    if (name == "device-buffer") return InjectedFault::device_buffer;
    if (name == "texture") return InjectedFault::texture;
    if (name == "map") return InjectedFault::map;
    if (name == "submit-lost") return InjectedFault::submit_lost;
    if (name == "wait-lost") return InjectedFault::wait_lost;
    return InjectedFault::none;
}

/// Shared by the seams of every device made with them.
struct FaultSwitch {
    explicit FaultSwitch(InjectedFault which, bool armedAtStart) : fault(which), armed(armedAtStart) {}
    const InjectedFault fault;
    std::atomic<bool> armed;
    std::atomic<int> injected{0};  // calls failed so far

    bool fires(InjectedFault kind) {
        if (fault != kind || !armed.load()) return false;
        injected += 1;
        return true;
    }
};

/// The native memory calls, for fakes that change some of them.
class ForwardingMemoryBackend : public DeviceMemoryBackend {
public:
    explicit ForwardingMemoryBackend(VkDevice device) : m_native(createDeviceMemoryBackend(device)) {}

    VkResult admit(const MemoryRequest& request) override { return m_native->admit(request); }
    VkResult allocate(std::uint32_t memoryType, VkDeviceSize size, bool deviceAddress,
                      VkDeviceMemory* memory) override {
        return m_native->allocate(memoryType, size, deviceAddress, memory);
    }
    void free(VkDeviceMemory memory) override { m_native->free(memory); }
    VkResult map(VkDeviceMemory memory, void** data) override { return m_native->map(memory, data); }
    void unmap(VkDeviceMemory memory) override { m_native->unmap(memory); }
    VkResult flush(VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize size) override {
        return m_native->flush(memory, offset, size);
    }
    VkResult invalidate(VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize size) override {
        return m_native->invalidate(memory, offset, size);
    }

private:
    std::unique_ptr<DeviceMemoryBackend> m_native;
};

/// The native queue calls, for fakes that change some of them.
class ForwardingQueueBackend : public QueueBackend {
public:
    ForwardingQueueBackend() : m_native(createNativeQueueBackend()) {}

    VkResult submit(VkQueue queue, const VkSubmitInfo& submit, VkFence fence) override {
        return m_native->submit(queue, submit, fence);
    }
    VkResult waitForFence(VkDevice device, VkFence fence, std::uint64_t timeout) override {
        return m_native->waitForFence(device, fence, timeout);
    }
    VkResult waitIdle(VkDevice device) override { return m_native->waitIdle(device); }

private:
    std::unique_ptr<QueueBackend> m_native;
};

/// The kind of resource a request is for, as the faults name them.
inline InjectedFault requestedKind(const MemoryRequest& request) {
    if (request.resource == MemoryResource::TEXTURE) return InjectedFault::texture;
    switch (request.usage.hostAccess) {
    case HostAccess::SEQUENTIAL_WRITE: return InjectedFault::upload_buffer;
    case HostAccess::RANDOM: return InjectedFault::readback_buffer;
    default: return InjectedFault::device_buffer;
    }
}

class FaultingMemoryBackend final : public ForwardingMemoryBackend {
public:
    FaultingMemoryBackend(VkDevice device, std::shared_ptr<FaultSwitch> faults)
        : ForwardingMemoryBackend(device), m_faults(std::move(faults)) {}

    VkResult admit(const MemoryRequest& request) override {
        return m_faults->fires(requestedKind(request)) ? VK_ERROR_OUT_OF_DEVICE_MEMORY
                                                       : ForwardingMemoryBackend::admit(request);
    }
    VkResult map(VkDeviceMemory memory, void** data) override {
        return m_faults->fires(InjectedFault::map) ? VK_ERROR_MEMORY_MAP_FAILED
                                                   : ForwardingMemoryBackend::map(memory, data);
    }

private:
    std::shared_ptr<FaultSwitch> m_faults;
};

class FaultingQueueBackend final : public ForwardingQueueBackend {
public:
    explicit FaultingQueueBackend(std::shared_ptr<FaultSwitch> faults) : m_faults(std::move(faults)) {}

    VkResult submit(VkQueue queue, const VkSubmitInfo& submit, VkFence fence) override {
        return m_faults->fires(InjectedFault::submit_lost) ? VK_ERROR_DEVICE_LOST
                                                           : ForwardingQueueBackend::submit(queue, submit, fence);
    }
    VkResult waitForFence(VkDevice device, VkFence fence, std::uint64_t timeout) override {
        const VkResult result = ForwardingQueueBackend::waitForFence(device, fence, timeout);
        return m_faults->fires(InjectedFault::wait_lost) ? VK_ERROR_DEVICE_LOST : result;
    }

private:
    std::shared_ptr<FaultSwitch> m_faults;
};

inline VulkanDeviceSeams faultingSeams(const std::shared_ptr<FaultSwitch>& faults) {
    VulkanDeviceSeams seams;
    seams.memory = [faults](VkDevice device) -> std::unique_ptr<DeviceMemoryBackend> {
        return std::make_unique<FaultingMemoryBackend>(device, faults);
    };
    seams.queues = [faults]() -> std::unique_ptr<QueueBackend> { return std::make_unique<FaultingQueueBackend>(faults); };
    return seams;
}

}  // namespace rhi
