/*
 * Runs four threads that allocate, mark, unmark and free ranges of one shared heap, using an
 * atomic owner per descriptor to detect a descriptor held twice. Results are checked only after
 * all threads have joined.
 */
#include "render/rhi/d3d12/descriptor_range_allocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace rhi::d3d12 {
namespace {

// Sets come and go on renderer threads: every range stays exclusive while it is held.
TEST(DescriptorRangeAllocatorConcurrency, ThreadsHoldExclusiveRanges) {
    constexpr std::uint32_t capacity = 4096;
    DescriptorRangeAllocator heap(capacity);
    std::vector<std::atomic<int>> owner(capacity);
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // `t` is captured by copy because the loop goes on changing it.
        threads.emplace_back([&, t] {
            for (int step = 0; step < 2000; step++) {
                // Counts stay within 1 to 32, so at most 128 of the 4096 descriptors are held at
                // once.
                const std::uint32_t count = 1 + static_cast<std::uint32_t>((step * 7 + t) % 32);
                const std::uint32_t offset = heap.allocate(count);
                if (offset == DescriptorRangeAllocator::noRange) {
                    continue;
                }
                for (std::uint32_t i = offset; i < offset + count; i++) {
                    // Stores t + 1, since 0 means unowned.
                    if (owner[i].exchange(t + 1) != 0) {
                        overlap = true;
                    }
                }
                // Must be cleared before the free: afterwards another thread may already own the
                // range.
                for (std::uint32_t i = offset; i < offset + count; i++) {
                    owner[i].store(0);
                }
                heap.free(offset, count);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(heap.freeCount(), capacity);
    EXPECT_EQ(heap.freeRangeCount(), 1u);
}

}  // namespace
}  // namespace rhi::d3d12
