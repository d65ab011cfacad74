#pragma once
// Device memory for the Vulkan back end: memory-type choice, 64 MiB blocks carved by
// BlockSuballocator, dedicated memory for committed or large requests, custom pools, counted
// mapping of shared blocks and flushes of non-coherent memory. A pool returns an emptied block
// to the device once another empty one is left (never going below its minimum). One mutex guards it all, so
// resources are created and destroyed from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "render/rhi/rhi.h"
#include "render/rhi/vulkan/internal/vulkan_api.h"

namespace rhi {

struct MemoryRequest;

/// The native calls the memory layer makes; tests put a fake in.
class DeviceMemoryBackend {
public:
    virtual ~DeviceMemoryBackend() = default;
    /// Asked for every resource before its memory is placed, whether or not that takes a new
    /// block: a device with no room left for it answers with the error. The driver answers
    /// through the allocations themselves, so the native calls admit everything.
    virtual VkResult admit(const MemoryRequest&) { return VK_SUCCESS; }
    virtual VkResult allocate(std::uint32_t memoryType, VkDeviceSize size, bool deviceAddress,
                              VkDeviceMemory* memory) = 0;
    virtual void free(VkDeviceMemory memory) = 0;
    virtual VkResult map(VkDeviceMemory memory, void** data) = 0;
    virtual void unmap(VkDeviceMemory memory) = 0;
    virtual VkResult flush(VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize size) = 0;
    virtual VkResult invalidate(VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize size) = 0;
};

/// Calls vkAllocateMemory and its kin on one device.
std::unique_ptr<DeviceMemoryBackend> createDeviceMemoryBackend(VkDevice device);

enum class HostAccess : std::uint8_t { NONE = 0, SEQUENTIAL_WRITE = 1, RANDOM = 2 };

struct MemoryUsage {
    VkMemoryPropertyFlags required = 0;
    VkMemoryPropertyFlags preferred = 0;
    HostAccess hostAccess = HostAccess::NONE;
};

class MemoryPool;
struct MemoryAllocation;

enum class MemoryResource : std::uint8_t { BUFFER = 0, TEXTURE = 1 };

struct MemoryRequest {
    VkMemoryRequirements requirements = {};
    MemoryResource resource = MemoryResource::BUFFER;
    MemoryUsage usage;
    bool dedicated = false;
    bool optimalImage = false;  // optimal-tiling images keep off buffers' granularity pages
    MemoryPool* pool = nullptr;
};

struct MemoryAllocationInfo {
    std::uint32_t memoryType = 0;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    bool dedicated = false;
};

struct MemoryLimits {
    VkPhysicalDeviceMemoryProperties properties = {};
    VkDeviceSize bufferImageGranularity = 1;
    VkDeviceSize nonCoherentAtomSize = 1;
    bool bufferDeviceAddress = false;  // every allocation may back device-address buffers
};

class VulkanMemory {
public:
    static constexpr VkDeviceSize defaultBlockSize = VkDeviceSize{64} << 20;

    VulkanMemory(const MemoryLimits& limits, std::unique_ptr<DeviceMemoryBackend> backend);
    ~VulkanMemory();
    VulkanMemory(const VulkanMemory&) = delete;
    VulkanMemory& operator=(const VulkanMemory&) = delete;

    /// The cheapest allowed type with every required flag; VK_ERROR_FEATURE_NOT_PRESENT when none.
    VkResult findMemoryTypeIndex(std::uint32_t typeBits, const MemoryUsage& usage, std::uint32_t* typeIndex) const;

    /// maxBlocks 0 means no limit; blockSize 0 the default. The pool's minimum blocks exist at once.
    VkResult createPool(std::uint32_t typeIndex, bool linear, std::uint32_t minBlocks, std::uint32_t maxBlocks,
                        VkDeviceSize blockSize, MemoryPool** pool);
    /// Its allocations must be freed first.
    void destroyPool(MemoryPool* pool);

    VkResult allocate(const MemoryRequest& request, MemoryAllocation** allocation);
    void free(MemoryAllocation* allocation);
    MemoryAllocationInfo info(const MemoryAllocation* allocation) const;

    /// Binds at the allocation's place. Under the same lock as mapping: a block's memory must not
    /// be bound and mapped from two threads at once.
    VkResult bindBuffer(VkDevice device, VkBuffer buffer, const MemoryAllocation* allocation);
    VkResult bindImage(VkDevice device, VkImage image, const MemoryAllocation* allocation);

    /// Counted: a block stays mapped while any of its allocations is.
    VkResult map(MemoryAllocation* allocation, void** data);
    void unmap(MemoryAllocation* allocation);
    /// Ranges are relative to the allocation and rounded out to the atom size; coherent memory
    /// needs neither, so they return at once there.
    VkResult flush(MemoryAllocation* allocation, VkDeviceSize offset, VkDeviceSize size);
    VkResult invalidate(MemoryAllocation* allocation, VkDeviceSize offset, VkDeviceSize size);

    std::size_t blockCount(const MemoryPool* pool) const;
    bool isCoherent(std::uint32_t typeIndex) const;

    struct Block;  // one VkDeviceMemory and the ranges placed in it

private:
    MemoryPool* defaultPool(std::uint32_t typeIndex);
    VkResult addBlock(MemoryPool& pool, Block** block);
    VkResult allocateDedicated(std::uint32_t typeIndex, VkDeviceSize size, MemoryAllocation** allocation);
    VkResult syncRange(MemoryAllocation* allocation, VkDeviceSize offset, VkDeviceSize size, bool flush);
    VkDeviceSize blockSizeFor(std::uint32_t typeIndex) const;

    MemoryLimits m_limits;
    std::unique_ptr<DeviceMemoryBackend> m_backend;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<MemoryPool>> m_defaultPools;  // one per memory type, made on demand
    std::vector<std::unique_ptr<MemoryPool>> m_customPools;
};

}  // namespace rhi
