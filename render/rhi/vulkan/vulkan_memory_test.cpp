/*
 * Checks VulkanMemory on one thread against a fake backend whose counters and lists show what
 * reached the driver side. Requests go in through allocate, and the tests compare the reported
 * placement with the backend's live memory, maps and flushes. They cover the choice of memory
 * type, sharing of blocks, dedicated memory, pool limits, linear pools, and mapping with flushing.
 * Freed blocks may be kept for reuse, so several checks expect one live block rather than none.
 */
#include "render/rhi/vulkan/vulkan_memory.h"

#include <gtest/gtest.h>

#include <random>

#include "render/rhi/vulkan/fake_memory_backend.h"

namespace rhi {
namespace {

// Type bits 0x7 admit memory types 0, 1 and 2, which leaves the choice of type to the usage alone.
MemoryRequest request(VkDeviceSize size, VkDeviceSize alignment, MemoryUsage usage = {}) {
    MemoryRequest r;
    r.requirements = {size, alignment, 0x7};
    r.usage = usage;
    return r;
}

class VulkanMemoryTest : public ::testing::Test {
protected:
    // Must come before memory: members are destroyed in reverse order, and the backend inside
    // memory works on this state.
    FakeMemoryState state;
    VulkanMemory memory{fakeMemoryLimits(), std::make_unique<FakeMemoryBackend>(state)};
};

// Each row masks the permitted types and names a usage. With 0x6 bit 0 is clear, so type 0 is out
// and the default usage falls to type 1. With 0x1 only type 0 remains, which cannot serve host
// access, so the search fails. The last row demands two properties that no single fake type offers
// together.
TEST_F(VulkanMemoryTest, TypeChoice) {
    struct Row {
        std::uint32_t typeBits;
        MemoryUsage usage;
        VkResult result;
        std::uint32_t type;
    };
    const Row rows[] = {
        {0x7, {}, VK_SUCCESS, 0},                                               // device local preferred
        {0x6, {}, VK_SUCCESS, 1},                                               // where allowed
        {0x7, {0, 0, HostAccess::SEQUENTIAL_WRITE}, VK_SUCCESS, 1},            // uncached for writing
        {0x7, {0, 0, HostAccess::RANDOM}, VK_SUCCESS, 2},                      // cached for reading
        {0x1, {0, 0, HostAccess::RANDOM}, VK_ERROR_FEATURE_NOT_PRESENT, 0},
        {0x7, {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0,
               HostAccess::SEQUENTIAL_WRITE}, VK_ERROR_FEATURE_NOT_PRESENT, 0},
    };
    for (const Row& row : rows) {
        // A starting value that no row expects, so a success that forgets to write the index is
        // caught.
        std::uint32_t type = 99;
        EXPECT_EQ(memory.findMemoryTypeIndex(row.typeBits, row.usage, &type), row.result);
        if (row.result == VK_SUCCESS) {
            EXPECT_EQ(type, row.type);
        }
    }
}

// Allocates on about two steps in three and frees on the others, so roughly 1000 allocations are
// live at the end and freed gaps get reused along the way. Each new range is compared with all the
// live ones.
TEST_F(VulkanMemoryTest, RandomRunsShareBlocksWithoutOverlap) {
    std::mt19937 random(3);
    struct Live {
        MemoryAllocation* allocation;
        MemoryAllocationInfo info;
    };
    std::vector<Live> live;
    for (int step = 0; step < 3000; ++step) {
        if (live.empty() || random() % 3 != 0) {
            // Yields powers of two from 1 to 2048.
            const VkDeviceSize alignment = VkDeviceSize{1} << (random() % 12);
            MemoryRequest r = request(1 + random() % (1 << 20), alignment);
            // Mixes optimal images with other resources, so both kinds of request compete for the
            // same blocks.
            r.optimalImage = random() % 2 == 0;
            MemoryAllocation* allocation = nullptr;
            ASSERT_EQ(memory.allocate(r, &allocation), VK_SUCCESS);
            const MemoryAllocationInfo info = memory.info(allocation);
            ASSERT_EQ(info.offset % alignment, 0u);
            ASSERT_FALSE(info.dedicated);
            for (const Live& other : live) {
                if (other.info.memory == info.memory) {
                    // Ranges are half-open, so touching ones pass: offset 0 with size 100 and
                    // offset 100 are disjoint. Only allocations in the same device memory can
                    // collide.
                    ASSERT_TRUE(other.info.offset + other.info.size <= info.offset ||
                                info.offset + info.size <= other.info.offset);
                }
            }
            live.push_back({allocation, info});
        } else {
            const std::size_t index = random() % live.size();
            memory.free(live[index].allocation);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(index));
        }
    }
    for (const Live& l : live) {
        memory.free(l.allocation);
    }
    EXPECT_EQ(state.live.size(), 1u);  // one empty block of the default pool stays
}

TEST_F(VulkanMemoryTest, DedicatedForCommittedAndLarge) {
    MemoryAllocation* small = nullptr;
    MemoryAllocation* committed = nullptr;
    MemoryAllocation* large = nullptr;
    MemoryRequest r = request(256, 16);
    ASSERT_EQ(memory.allocate(r, &small), VK_SUCCESS);
    r.dedicated = true;
    ASSERT_EQ(memory.allocate(r, &committed), VK_SUCCESS);
    // A request as large as a whole default block gets its own memory even without the dedicated
    // flag.
    ASSERT_EQ(memory.allocate(request(VulkanMemory::defaultBlockSize, 16), &large), VK_SUCCESS);
    EXPECT_FALSE(memory.info(small).dedicated);
    EXPECT_TRUE(memory.info(committed).dedicated);
    EXPECT_TRUE(memory.info(large).dedicated);
    EXPECT_EQ(memory.info(large).size, VulkanMemory::defaultBlockSize);
    // One shared block for the small request plus one memory each for the committed and the large
    // one.
    EXPECT_EQ(state.allocations, 3);
    memory.free(small);
    memory.free(committed);
    memory.free(large);
    EXPECT_EQ(state.live.size(), 1u);  // the dedicated memory went back, the empty block stays
    MemoryAllocation* again = nullptr;
    ASSERT_EQ(memory.allocate(request(256, 16), &again), VK_SUCCESS);
    EXPECT_EQ(state.allocations, 3);  // into the block that stayed
    memory.free(again);
}

TEST_F(VulkanMemoryTest, PoolsKeepMinimumAndMaximumBlocks) {
    MemoryPool* pool = nullptr;
    // A minimum of two blocks and a maximum of three, 1 MiB each; the minimum is created at once,
    // before any allocation.
    ASSERT_EQ(memory.createPool(1, false, 2, 3, 1 << 20, &pool), VK_SUCCESS);
    EXPECT_EQ(memory.blockCount(pool), 2u);
    std::vector<MemoryAllocation*> taken;
    for (int i = 0; i < 3; ++i) {
        // Fills a whole block, so the first two requests use up the initial blocks and the third
        // makes the pool grow to its limit.
        MemoryRequest r = request(1 << 20, 1);
        r.pool = pool;
        MemoryAllocation* allocation = nullptr;
        ASSERT_EQ(memory.allocate(r, &allocation), VK_SUCCESS);
        EXPECT_EQ(memory.info(allocation).memoryType, 1u);
        taken.push_back(allocation);
    }
    EXPECT_EQ(memory.blockCount(pool), 3u);
    MemoryRequest more = request(16, 1);
    more.pool = pool;
    MemoryAllocation* refused = nullptr;
    // Even 16 bytes are refused, as all three blocks are full and a fourth is not allowed.
    EXPECT_EQ(memory.allocate(more, &refused), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(refused, nullptr);
    for (MemoryAllocation* allocation : taken) {
        memory.free(allocation);
    }
    EXPECT_EQ(memory.blockCount(pool), 2u);  // back to the minimum, not below
    memory.destroyPool(pool);
    EXPECT_TRUE(state.live.empty());

    // The minimum of 4 exceeds the maximum of 2, so the pool is rejected.
    EXPECT_EQ(memory.createPool(1, false, 4, 2, 0, &pool), VK_ERROR_INITIALIZATION_FAILED);
    state.failAllocations = true;
    // The single minimum block cannot be allocated, and that error is passed on instead of a pool
    // without its minimum.
    EXPECT_EQ(memory.createPool(1, false, 1, 0, 0, &pool), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(pool, nullptr);
}

// A linear pool places allocations one after another. Freeing the first does not reopen its space
// while a later one is live: c lands at 2048, not at 0.
TEST_F(VulkanMemoryTest, LinearPoolStacks) {
    MemoryPool* pool = nullptr;
    ASSERT_EQ(memory.createPool(1, true, 0, 1, 4096, &pool), VK_SUCCESS);
    MemoryRequest r = request(1024, 1);
    r.pool = pool;
    MemoryAllocation* a = nullptr;
    MemoryAllocation* b = nullptr;
    ASSERT_EQ(memory.allocate(r, &a), VK_SUCCESS);
    ASSERT_EQ(memory.allocate(r, &b), VK_SUCCESS);
    EXPECT_EQ(memory.info(a).offset, 0u);
    EXPECT_EQ(memory.info(b).offset, 1024u);
    memory.free(a);
    MemoryAllocation* c = nullptr;
    ASSERT_EQ(memory.allocate(r, &c), VK_SUCCESS);
    EXPECT_EQ(memory.info(c).offset, 2048u);
    memory.free(b);
    memory.free(c);
    memory.destroyPool(pool);
}

TEST_F(VulkanMemoryTest, MapCountsAndFlushes) {
    MemoryRequest r = request(100, 1, {0, 0, HostAccess::RANDOM});  // type 2: not coherent
    MemoryAllocation* a = nullptr;
    MemoryAllocation* b = nullptr;
    ASSERT_EQ(memory.allocate(r, &a), VK_SUCCESS);
    ASSERT_EQ(memory.allocate(r, &b), VK_SUCCESS);
    // The mapping checks below only mean something if both allocations share one block.
    ASSERT_EQ(memory.info(a).memory, memory.info(b).memory);
    void* pa = nullptr;
    void* pb = nullptr;
    ASSERT_EQ(memory.map(a, &pa), VK_SUCCESS);
    ASSERT_EQ(memory.map(b, &pb), VK_SUCCESS);
    // Both pointers derive from one mapping of the block, so their distance equals the distance of
    // the offsets.
    EXPECT_EQ(static_cast<std::uint8_t*>(pb) - static_cast<std::uint8_t*>(pa),
              static_cast<std::ptrdiff_t>(memory.info(b).offset - memory.info(a).offset));
    EXPECT_EQ(state.maps, 1);  // the block is mapped once
    memory.unmap(a);
    memory.unmap(a);  // unbalanced: ignored, b keeps the block mapped
    EXPECT_EQ(state.mapped.size(), 1u);

    ASSERT_EQ(memory.flush(b, 10, 20), VK_SUCCESS);
    ASSERT_EQ(state.flushes.size(), 1u);
    // The flush offset is relative to the allocation, the recorded one to the device memory. If b
    // sat at 128, base would be 138, the flush would start at 128, and it would have to reach at
    // least 158.
    const VkDeviceSize base = memory.info(b).offset + 10;
    EXPECT_EQ(state.flushes[0].first, base / 64 * 64);
    EXPECT_EQ(state.flushes[0].first % 64, 0u);
    EXPECT_GE(state.flushes[0].first + state.flushes[0].second, base + 20);
    memory.unmap(b);
    EXPECT_TRUE(state.mapped.empty());

    MemoryAllocation* coherent = nullptr;
    ASSERT_EQ(memory.allocate(request(100, 1, {0, 0, HostAccess::SEQUENTIAL_WRITE}), &coherent), VK_SUCCESS);
    ASSERT_EQ(memory.flush(coherent, 0, VK_WHOLE_SIZE), VK_SUCCESS);
    EXPECT_EQ(state.flushes.size(), 1u);  // coherent memory needs none

    MemoryAllocation* deviceOnly = nullptr;
    // With no host access asked for, this lands in type 0, which cannot be mapped.
    ASSERT_EQ(memory.allocate(request(100, 1), &deviceOnly), VK_SUCCESS);
    void* none = nullptr;
    EXPECT_EQ(memory.map(deviceOnly, &none), VK_ERROR_MEMORY_MAP_FAILED);
    memory.free(a);
    memory.free(b);
    memory.free(coherent);
    memory.free(deviceOnly);
}

}  // namespace
}  // namespace rhi
