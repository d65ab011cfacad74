/*
 * Places buffers and images in device memory, either inside shared blocks or in memory of their
 * own. A request goes from the choice of a memory type to a pool, then to the first block with
 * room, and a new block is made only when none has any. The resulting MemoryAllocation records
 * block, memory and offset, and binding, mapping, flushing and freeing all work from that record.
 * The private helpers that touch pools take no lock themselves and count on the public method to
 * hold the mutex.
 */
#include "render/rhi/vulkan/vulkan_memory.h"

#include <algorithm>
#include <bit>

namespace rhi {

// mapCount is the sum of the map counts of the allocations placed here, and mapped is the base
// address of the whole block, valid only while that sum is above zero. There is no destructor that
// returns the memory, so whoever drops a Block must first give its memory back through the
// backend.
struct VulkanMemory::Block {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    BlockSuballocator space;
    std::uint32_t mapCount = 0;
    void* mapped = nullptr;
};

// Allocations keep raw pointers to their pool and block. Holding the blocks through unique_ptr
// keeps those addresses fixed while the vector grows or loses other entries. Default pools leave
// both block limits at 0, which means no minimum and no maximum.
class MemoryPool {
public:
    std::uint32_t typeIndex = 0;
    bool linear = false;
    std::uint32_t minBlocks = 0;
    std::uint32_t maxBlocks = 0;
    VkDeviceSize blockSize = 0;
    std::vector<std::unique_ptr<VulkanMemory::Block>> blocks;
};

// A null block marks dedicated memory, and the methods branch on that. For a shared block,
// mapCount is only this allocation's part of the block's count and mapped stays null; for
// dedicated memory both describe the whole mapping. The offset of dedicated memory is 0, so
// address sums need no special case.
struct MemoryAllocation {
    MemoryPool* pool = nullptr;  // null for dedicated memory
    VulkanMemory::Block* block = nullptr;
    std::uint32_t typeIndex = 0;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    std::uint32_t mapCount = 0;
    void* mapped = nullptr;  // dedicated memory's own mapping
};

namespace {

class NativeMemoryBackend final : public DeviceMemoryBackend {
public:
    explicit NativeMemoryBackend(VkDevice device) : m_device(device) {}

    VkResult allocate(std::uint32_t memoryType, VkDeviceSize size, bool deviceAddress,
                      VkDeviceMemory* memory) override {
        VkMemoryAllocateFlagsInfo flags = vkStruct<VkMemoryAllocateFlagsInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO);
        flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
        VkMemoryAllocateInfo info = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        // Vulkan wants this flag on memory that backs device-address buffers, and allows it only
        // with the bufferDeviceAddress feature on, so the structure is chained only on request.
        info.pNext = deviceAddress ? &flags : nullptr;
        info.allocationSize = size;
        info.memoryTypeIndex = memoryType;
        return vkAllocateMemory(m_device, &info, nullptr, memory);
    }
    void free(VkDeviceMemory memory) override { vkFreeMemory(m_device, memory, nullptr); }
    VkResult map(VkDeviceMemory memory, void** data) override {
        // Maps everything from offset 0, because Vulkan lets a memory object be mapped only once
        // at a time. Allocations that share a block share this mapping and add their own offset.
        return vkMapMemory(m_device, memory, 0, VK_WHOLE_SIZE, 0, data);
    }
    void unmap(VkDeviceMemory memory) override { vkUnmapMemory(m_device, memory); }
    VkResult flush(VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize size) override {
        const VkMappedMemoryRange range = {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, memory, offset, size};
        return vkFlushMappedMemoryRanges(m_device, 1, &range);
    }
    VkResult invalidate(VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize size) override {
        const VkMappedMemoryRange range = {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, memory, offset, size};
        return vkInvalidateMappedMemoryRanges(m_device, 1, &range);
    }

private:
    // Only the handle is kept, so the device has to outlive this backend and the VulkanMemory that
    // owns it.
    VkDevice m_device;
};

// A type with one of these flags costs more unless the usage names the flag. It is not ruled out:
// it still wins when no cheaper type fits.
constexpr VkMemoryPropertyFlags neverUnasked =
    VK_MEMORY_PROPERTY_PROTECTED_BIT | VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT |
    VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD | VK_MEMORY_PROPERTY_DEVICE_UNCACHED_BIT_AMD;

}  // namespace

std::unique_ptr<DeviceMemoryBackend> createDeviceMemoryBackend(VkDevice device) {
    return std::make_unique<NativeMemoryBackend>(device);
}

VulkanMemory::VulkanMemory(const MemoryLimits& limits, std::unique_ptr<DeviceMemoryBackend> backend)
    : m_limits(limits), m_backend(std::move(backend)) {
    // A limit of 0 becomes 1, meaning no constraint. syncRange divides by the atom size, so a zero
    // there would be a division by zero.
    m_limits.bufferImageGranularity = std::max<VkDeviceSize>(1, m_limits.bufferImageGranularity);
    m_limits.nonCoherentAtomSize = std::max<VkDeviceSize>(1, m_limits.nonCoherentAtomSize);
    m_defaultPools.resize(m_limits.properties.memoryTypeCount);
}

VulkanMemory::~VulkanMemory() {
    // Whatever callers leaked still goes back to the device.
    for (auto* pools : {&m_defaultPools, &m_customPools}) {
        for (auto& pool : *pools) {
            if (pool) {
                for (auto& block : pool->blocks) {
                    if (block->mapCount > 0) {
                        m_backend->unmap(block->memory);
                    }
                    m_backend->free(block->memory);
                }
            }
        }
    }
}

// Types outside typeBits or short of a required flag are dropped; the rest cost one point per
// missing preferred flag and one per unwanted flag present. Say type 0 is device-local, type 1
// host-visible and type 2 host-visible and cached, with no other wishes: SEQUENTIAL_WRITE drops
// type 0 and picks type 1 (cost 0 against 1), while RANDOM picks type 2 (cost 0 against 1). On
// failure typeIndex is left untouched.
VkResult VulkanMemory::findMemoryTypeIndex(std::uint32_t typeBits, const MemoryUsage& usage,
                                           std::uint32_t* typeIndex) const {
    VkMemoryPropertyFlags required = usage.required;
    VkMemoryPropertyFlags preferred = usage.preferred;
    VkMemoryPropertyFlags unwanted = neverUnasked & ~(usage.required | usage.preferred);
    switch (usage.hostAccess) {
    case HostAccess::NONE:
        if ((required & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) == 0) {
            preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        }
        break;
    case HostAccess::SEQUENTIAL_WRITE:
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        // Cached memory brings nothing to a host that only writes in order, so it counts against a
        // type, unless the caller required it.
        unwanted |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT & ~required;
        break;
    case HostAccess::RANDOM:
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        break;
    }
    int bestCost = -1;
    for (std::uint32_t i = 0; i < m_limits.properties.memoryTypeCount; ++i) {
        const VkMemoryPropertyFlags flags = m_limits.properties.memoryTypes[i].propertyFlags;
        if ((typeBits & (1u << i)) == 0 || (flags & required) != required) {
            continue;
        }
        const int cost = std::popcount(preferred & ~flags) + std::popcount(unwanted & flags);
        // The strict comparison lets the lower index win a tie, which respects the order in which
        // the driver lists its types.
        if (bestCost < 0 || cost < bestCost) {
            bestCost = cost;
            *typeIndex = i;
        }
    }
    return bestCost < 0 ? VK_ERROR_FEATURE_NOT_PRESENT : VK_SUCCESS;
}

// A 256 MiB heap gives 32 MiB blocks, a 4 MiB heap is raised to the 1 MiB floor, and an 8 GiB heap
// gets the default. A heap that reports size 0 also gets the default.
VkDeviceSize VulkanMemory::blockSizeFor(std::uint32_t typeIndex) const {
    // Small heaps (integrated parts, resizable-BAR windows) get an eighth of the heap per block.
    const VkDeviceSize heap =
        m_limits.properties.memoryHeaps[m_limits.properties.memoryTypes[typeIndex].heapIndex].size;
    if (heap != 0 && heap <= (VkDeviceSize{1} << 30)) {
        return std::max<VkDeviceSize>(heap / 8, VkDeviceSize{1} << 20);
    }
    return defaultBlockSize;
}

bool VulkanMemory::isCoherent(std::uint32_t typeIndex) const {
    return (m_limits.properties.memoryTypes[typeIndex].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
}

// Call with m_mutex held, since the first request for a type creates its pool here. The pool then
// stays in its slot until destruction, so the pointer can be stored in allocations.
MemoryPool* VulkanMemory::defaultPool(std::uint32_t typeIndex) {
    auto& pool = m_defaultPools[typeIndex];
    if (!pool) {
        pool = std::make_unique<MemoryPool>();
        pool->typeIndex = typeIndex;
        pool->blockSize = blockSizeFor(typeIndex);
    }
    return pool.get();
}

VkResult VulkanMemory::addBlock(MemoryPool& pool, Block** block) {
    // A full pool answers with the same error as an exhausted device, so callers handle both
    // alike. The block pointer is written only on success.
    if (pool.maxBlocks != 0 && pool.blocks.size() >= pool.maxBlocks) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult result = m_backend->allocate(pool.typeIndex, pool.blockSize, m_limits.bufferDeviceAddress, &memory);
    if (result != VK_SUCCESS) {
        return result;
    }
    pool.blocks.push_back(std::make_unique<Block>(Block{memory, BlockSuballocator(pool.blockSize, pool.linear)}));
    *block = pool.blocks.back().get();
    return VK_SUCCESS;
}

VkResult VulkanMemory::createPool(std::uint32_t typeIndex, bool linear, std::uint32_t minBlocks,
                                  std::uint32_t maxBlocks, VkDeviceSize blockSize, MemoryPool** pool) {
    *pool = nullptr;
    // A minimum above the maximum could never be met, as addBlock would refuse the blocks past the
    // maximum.
    if (typeIndex >= m_limits.properties.memoryTypeCount || (maxBlocks != 0 && minBlocks > maxBlocks)) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    auto made = std::make_unique<MemoryPool>();
    made->typeIndex = typeIndex;
    made->linear = linear;
    made->minBlocks = minBlocks;
    made->maxBlocks = maxBlocks;
    made->blockSize = blockSize != 0 ? blockSize : blockSizeFor(typeIndex);
    std::lock_guard lock(m_mutex);
    for (std::uint32_t i = 0; i < minBlocks; ++i) {
        Block* block = nullptr;
        const VkResult result = addBlock(*made, &block);
        if (result != VK_SUCCESS) {
            // The unfinished pool is not in m_customPools yet, so nothing else would return these
            // blocks. None can be mapped at this point, so freeing is enough.
            for (auto& b : made->blocks) {
                m_backend->free(b->memory);
            }
            return result;
        }
    }
    m_customPools.push_back(std::move(made));
    *pool = m_customPools.back().get();
    return VK_SUCCESS;
}

void VulkanMemory::destroyPool(MemoryPool* pool) {
    std::lock_guard lock(m_mutex);
    // The pointer is looked up by address before it is dereferenced, so null or a default pool is
    // ignored. Blocks are unmapped and freed before the erase, which destroys the pool itself.
    const auto found = std::find_if(m_customPools.begin(), m_customPools.end(),
                                    [pool](const auto& p) { return p.get() == pool; });
    if (found == m_customPools.end()) {
        return;
    }
    for (auto& block : pool->blocks) {
        if (block->mapCount > 0) {
            m_backend->unmap(block->memory);
        }
        m_backend->free(block->memory);
    }
    m_customPools.erase(found);
}

VkResult VulkanMemory::allocateDedicated(std::uint32_t typeIndex, VkDeviceSize size, MemoryAllocation** allocation) {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult result = m_backend->allocate(typeIndex, size, m_limits.bufferDeviceAddress, &memory);
    if (result != VK_SUCCESS) {
        return result;
    }
    *allocation = new MemoryAllocation{nullptr, nullptr, typeIndex, memory, 0, size, 0, nullptr};
    return VK_SUCCESS;
}

VkResult VulkanMemory::allocate(const MemoryRequest& request, MemoryAllocation** allocation) {
    *allocation = nullptr;
    if (const VkResult admitted = m_backend->admit(request); admitted != VK_SUCCESS) {
        return admitted;
    }
    const VkMemoryRequirements& needs = request.requirements;
    std::uint32_t typeIndex = 0;
    if (request.pool != nullptr) {
        typeIndex = request.pool->typeIndex;
        // A pool fixes the memory type, so request.usage is not consulted; the resource only has
        // to allow that type.
        if ((needs.memoryTypeBits & (1u << typeIndex)) == 0) {
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
    } else {
        const VkResult found = findMemoryTypeIndex(needs.memoryTypeBits, request.usage, &typeIndex);
        if (found != VK_SUCCESS) {
            return found;
        }
    }
    std::lock_guard lock(m_mutex);
    // With 64 MiB blocks, a 40 MiB request without a pool gets its own memory, while one of
    // exactly 32 MiB still shares. In a custom pool size alone never leads to dedicated memory,
    // but the dedicated flag does, and such memory does not count towards the pool's blocks.
    MemoryPool* pool = request.pool != nullptr ? request.pool : defaultPool(typeIndex);
    // Committed requests, and ones that would waste most of a shared block, get memory of their own.
    if (request.dedicated || (request.pool == nullptr && needs.size > pool->blockSize / 2)) {
        return allocateDedicated(typeIndex, needs.size, allocation);
    }
    // Only custom pools get here with an oversized request; for default pools the half-block rule
    // has already caught it.
    if (needs.size > pool->blockSize) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    // Vulkan treats a linear and an optimal resource on one granularity page as overlapping, so
    // the suballocator has to know which kind it places.
    const auto kind = request.optimalImage ? SuballocationKind::OPTIMAL : SuballocationKind::LINEAR;
    for (auto& block : pool->blocks) {
        if (const auto offset = block->space.allocate(needs.size, needs.alignment, m_limits.bufferImageGranularity,
                                                      kind)) {
            *allocation = new MemoryAllocation{pool, block.get(), typeIndex, block->memory, *offset, needs.size,
                                               0, nullptr};
            return VK_SUCCESS;
        }
    }
    Block* block = nullptr;
    const VkResult added = addBlock(*pool, &block);
    if (added != VK_SUCCESS) {
        return added;
    }
    const auto offset = block->space.allocate(needs.size, needs.alignment, m_limits.bufferImageGranularity, kind);
    if (!offset) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    *allocation = new MemoryAllocation{pool, block, typeIndex, block->memory, *offset, needs.size, 0, nullptr};
    return VK_SUCCESS;
}

void VulkanMemory::free(MemoryAllocation* allocation) {
    if (allocation == nullptr) {
        return;
    }
    // Deletes the record on every return path. Being declared before the lock, it is destroyed
    // after the mutex is released.
    std::unique_ptr<MemoryAllocation> owned(allocation);
    std::lock_guard lock(m_mutex);
    if (allocation->block == nullptr) {
        if (allocation->mapCount > 0) {
            m_backend->unmap(allocation->memory);
        }
        m_backend->free(allocation->memory);
        return;
    }
    Block* block = allocation->block;
    if (allocation->mapCount > 0) {
        // Takes back only the maps this allocation still holds. With a block count of 3, of which
        // 2 are its own, 1 remains and the block stays mapped for its neighbour.
        block->mapCount -= allocation->mapCount;
        if (block->mapCount == 0) {
            m_backend->unmap(block->memory);
            block->mapped = nullptr;
        }
    }
    // Has to happen before the test for emptiness below, which would otherwise still see this
    // range.
    block->space.free(allocation->offset);
    MemoryPool& pool = *allocation->pool;
    // One empty block stays for the next allocation, so a buffer made and dropped every frame
    // does not go to the driver each time.
    const bool anotherEmpty = std::any_of(pool.blocks.begin(), pool.blocks.end(), [block](const auto& b) {
        return b.get() != block && b->space.empty();
    });
    // If block A is already empty and B has just become so, B goes back to the device and A stays.
    // With a minimum of 2 blocks both stay.
    if (block->space.empty() && pool.blocks.size() > pool.minBlocks && anotherEmpty) {
        if (block->mapCount > 0) {
            m_backend->unmap(block->memory);
        }
        m_backend->free(block->memory);
        // Destroys the Block, so its memory handle has to be released first and the pointer must
        // not be used afterwards.
        std::erase_if(pool.blocks, [block](const auto& b) { return b.get() == block; });
    }
}

// Needs no lock: the fields read here are set when the allocation is made and do not change; only
// the mapping state does.
MemoryAllocationInfo VulkanMemory::info(const MemoryAllocation* allocation) const {
    if (allocation == nullptr) {
        return {};
    }
    return {allocation->typeIndex, allocation->memory, allocation->offset, allocation->size,
            allocation->block == nullptr};
}

// Calls Vulkan directly rather than through the backend, so the allocation must hold memory that
// came from the driver.
VkResult VulkanMemory::bindBuffer(VkDevice device, VkBuffer buffer, const MemoryAllocation* allocation) {
    std::lock_guard lock(m_mutex);
    return vkBindBufferMemory(device, buffer, allocation->memory, allocation->offset);
}

VkResult VulkanMemory::bindImage(VkDevice device, VkImage image, const MemoryAllocation* allocation) {
    std::lock_guard lock(m_mutex);
    return vkBindImageMemory(device, image, allocation->memory, allocation->offset);
}

VkResult VulkanMemory::map(MemoryAllocation* allocation, void** data) {
    *data = nullptr;
    std::lock_guard lock(m_mutex);
    if ((m_limits.properties.memoryTypes[allocation->typeIndex].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) ==
        0) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    // From here one path serves both cases: the pointers lead to the block's mapping and count, or
    // to the allocation's own. If allocations at offsets 0 and 4096 share a block, the first call
    // maps it, and the second only raises the count to 2 and returns the base plus 4096.
    void** mapped = allocation->block != nullptr ? &allocation->block->mapped : &allocation->mapped;
    std::uint32_t* sharedCount = allocation->block != nullptr ? &allocation->block->mapCount : &allocation->mapCount;
    if (*sharedCount == 0) {
        const VkResult result = m_backend->map(allocation->memory, mapped);
        if (result != VK_SUCCESS) {
            *mapped = nullptr;
            // The counts are still unchanged here, so a later call tries the mapping again.
            return result;
        }
    }
    ++*sharedCount;
    if (allocation->block != nullptr) {
        ++allocation->mapCount;
    }
    *data = static_cast<std::uint8_t*>(*mapped) + allocation->offset;
    return VK_SUCCESS;
}

void VulkanMemory::unmap(MemoryAllocation* allocation) {
    std::lock_guard lock(m_mutex);
    // An unmap without a map is ignored rather than unmapping a block others still use.
    if (allocation->mapCount == 0) {
        return;
    }
    void** mapped = allocation->block != nullptr ? &allocation->block->mapped : &allocation->mapped;
    std::uint32_t* sharedCount = allocation->block != nullptr ? &allocation->block->mapCount : &allocation->mapCount;
    // For dedicated memory sharedCount already points at allocation->mapCount, so lowering it here
    // as well would count one unmap twice.
    if (allocation->block != nullptr) {
        --allocation->mapCount;
    }
    if (--*sharedCount == 0) {
        m_backend->unmap(allocation->memory);
        *mapped = nullptr;
    }
}

VkResult VulkanMemory::syncRange(MemoryAllocation* allocation, VkDeviceSize offset, VkDeviceSize size, bool flush) {
    // An offset at or past the end counts as nothing to do, and this test also keeps the unsigned
    // subtraction below from wrapping.
    if (isCoherent(allocation->typeIndex) || offset >= allocation->size) {
        return VK_SUCCESS;
    }
    const VkDeviceSize atom = m_limits.nonCoherentAtomSize;
    // Clamping to the allocation's end makes VK_WHOLE_SIZE work as a size. With an atom of 64, an
    // allocation at 256, offset 100 and size 10, end is 366, begin falls from 356 to 320 and the
    // length becomes 64, so 320 to 384 is synchronised.
    const VkDeviceSize end = allocation->offset + std::min(size, allocation->size - offset) + offset;
    const VkDeviceSize begin = (allocation->offset + offset) / atom * atom;
    VkDeviceSize rounded = (end - begin + atom - 1) / atom * atom;
    // The last atom may reach past the memory's end; the whole rest is the valid way to say it.
    const VkDeviceSize memorySize = allocation->block != nullptr ? allocation->block->space.size() : allocation->size;
    // In dedicated memory of 1000 bytes with an atom of 64, a range starting at 960 would round up
    // to end at 1024, so VK_WHOLE_SIZE is passed instead.
    const VkDeviceSize length = begin + rounded > memorySize ? VK_WHOLE_SIZE : rounded;
    // Keeps another thread from mapping or unmapping the memory during the call; Vulkan requires
    // it to be mapped here.
    std::lock_guard lock(m_mutex);
    return flush ? m_backend->flush(allocation->memory, begin, length)
                 : m_backend->invalidate(allocation->memory, begin, length);
}

// Meant for after host writes and before the device reads them; invalidate is the counterpart, for
// after device writes and before the host reads.
VkResult VulkanMemory::flush(MemoryAllocation* allocation, VkDeviceSize offset, VkDeviceSize size) {
    return syncRange(allocation, offset, size, true);
}

VkResult VulkanMemory::invalidate(MemoryAllocation* allocation, VkDeviceSize offset, VkDeviceSize size) {
    return syncRange(allocation, offset, size, false);
}

// Counts empty blocks kept in reserve too, but not dedicated memory, which belongs to no pool's
// list.
std::size_t VulkanMemory::blockCount(const MemoryPool* pool) const {
    std::lock_guard lock(m_mutex);
    return pool != nullptr ? pool->blocks.size() : 0;
}

}  // namespace rhi
