/*
 * Lets the memory layer run without a GPU by serving its device memory calls from the heap. The
 * backend writes what it was asked to do into a FakeMemoryState that the test owns, so the test
 * can inspect it afterwards or make allocations fail. The limits function supplies a matching
 * made-up set of heaps and memory types.
 */
#pragma once
// A device-memory stand-in for the memory layer's tests: every VkDeviceMemory is host memory of
// the asked size, and flushes are recorded.

#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "render/rhi/vulkan/vulkan_memory.h"

namespace rhi {

// Must outlive the backend, which keeps a reference. The sets show what is held now, while the two
// counters only grow.
struct FakeMemoryState {
    std::mutex mutex;
    std::set<VkDeviceMemory> live;
    std::set<VkDeviceMemory> mapped;
    int allocations = 0;
    int maps = 0;
    bool failAllocations = false;
    std::vector<std::pair<VkDeviceSize, VkDeviceSize>> flushes;
};

class FakeMemoryBackend final : public DeviceMemoryBackend {
public:
    // The state stays with the caller, so its records can still be read after the backend is
    // destroyed.
    explicit FakeMemoryBackend(FakeMemoryState& state) : m_state(state) {}

    VkResult allocate(std::uint32_t, VkDeviceSize size, bool, VkDeviceMemory* memory) override {
        std::lock_guard lock(m_state.mutex);
        // A refused request returns before anything is recorded, so neither `live` nor
        // `allocations` changes.
        if (m_state.failAllocations) {
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        // Untouched pages cost nothing, so blocks of the real size are fine.
        *memory = reinterpret_cast<VkDeviceMemory>(std::malloc(size));
        m_state.live.insert(*memory);
        ++m_state.allocations;
        return VK_SUCCESS;
    }
    // Leaves `mapped` alone, so memory freed without an unmap still shows up there.
    void free(VkDeviceMemory memory) override {
        std::lock_guard lock(m_state.mutex);
        m_state.live.erase(memory);
        std::free(reinterpret_cast<void*>(memory));
    }
    VkResult map(VkDeviceMemory memory, void** data) override {
        std::lock_guard lock(m_state.mutex);
        m_state.mapped.insert(memory);
        // Counts calls, not blocks: mapping one block twice gives 2 here but a single entry in
        // `mapped`.
        ++m_state.maps;
        *data = reinterpret_cast<void*>(memory);
        return VK_SUCCESS;
    }
    void unmap(VkDeviceMemory memory) override {
        std::lock_guard lock(m_state.mutex);
        m_state.mapped.erase(memory);
    }
    // Keeps the range but not the memory it belongs to, in call order.
    VkResult flush(VkDeviceMemory, VkDeviceSize offset, VkDeviceSize size) override {
        std::lock_guard lock(m_state.mutex);
        m_state.flushes.emplace_back(offset, size);
        return VK_SUCCESS;
    }
    // Device and host share the same bytes here, so there is nothing to fetch.
    VkResult invalidate(VkDeviceMemory, VkDeviceSize, VkDeviceSize) override { return VK_SUCCESS; }

private:
    FakeMemoryState& m_state;
};

/// Type 0 device-local, 1 host-visible coherent, 2 host-visible cached but not coherent.
inline MemoryLimits fakeMemoryLimits() {
    MemoryLimits limits;
    limits.properties.memoryHeapCount = 2;
    // Shifting by 30 counts in GiB: 4 GiB of device-local memory, then 8 GiB of host memory.
    limits.properties.memoryHeaps[0] = {VkDeviceSize{4} << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    limits.properties.memoryHeaps[1] = {VkDeviceSize{8} << 30, 0};
    limits.properties.memoryTypeCount = 3;
    limits.properties.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
    limits.properties.memoryTypes[1] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 1};
    limits.properties.memoryTypes[2] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT, 1};
    // Buffers and optimally tiled images sharing a block must not meet within one 1024-byte page.
    limits.bufferImageGranularity = 1024;
    // Flushes of type 2 memory must cover whole 64-byte units: a write to bytes 70 to 79 needs
    // offset 64 and size 64.
    limits.nonCoherentAtomSize = 64;
    return limits;
}

}  // namespace rhi
