/*
 * Pins down the allocator's placement rules with exact offsets, then checks them against a simple
 * ownership model under random use. The fixed cases first fill a heap and free chosen parts, so
 * that the offsets returned next reveal which free range was picked, split or merged.
 */
#include "render/rhi/d3d12/descriptor_range_allocator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace rhi::d3d12 {
namespace {

constexpr std::uint32_t none = DescriptorRangeAllocator::noRange;

TEST(DescriptorRangeAllocator, SplitSpaceRefusesTheFreeCount) {
    DescriptorRangeAllocator heap(10);
    EXPECT_EQ(heap.allocate(3), 0u);
    EXPECT_EQ(heap.allocate(3), 3u);
    EXPECT_EQ(heap.allocate(4), 6u);
    heap.free(0, 3);
    heap.free(6, 4);
    EXPECT_EQ(heap.freeCount(), 7u);
    // The total of 7 passes the free count check, so it is the search by count that refuses, and
    // nothing may change.
    EXPECT_EQ(heap.allocate(7), none);  // 3 and 4 free, no single range of 7
    EXPECT_EQ(heap.freeCount(), 7u);
    EXPECT_EQ(heap.allocate(4), 6u);
}

TEST(DescriptorRangeAllocator, FreeBetweenTwoFreeRangesMergesThree) {
    DescriptorRangeAllocator heap(9);
    EXPECT_EQ(heap.allocate(3), 0u);
    EXPECT_EQ(heap.allocate(3), 3u);
    EXPECT_EQ(heap.allocate(3), 6u);
    heap.free(0, 3);
    heap.free(6, 3);
    EXPECT_EQ(heap.freeRangeCount(), 2u);
    // The range at 3 absorbs 3 at 0 and 3 at 6, giving 9 at 0.
    heap.free(3, 3);
    EXPECT_EQ(heap.freeRangeCount(), 1u);
    EXPECT_EQ(heap.allocate(9), 0u);
}

TEST(DescriptorRangeAllocator, BestFitAndEqualSizesFirstInserted) {
    DescriptorRangeAllocator heap(20);
    // Fill the heap, then free 2 at 8, 2 at 0 and 4 at 3, in that order.
    EXPECT_EQ(heap.allocate(2), 0u);
    // This single descriptor and the one at 7 stay held, which keeps the ranges freed below from
    // merging.
    EXPECT_EQ(heap.allocate(1), 2u);
    EXPECT_EQ(heap.allocate(4), 3u);
    EXPECT_EQ(heap.allocate(1), 7u);
    EXPECT_EQ(heap.allocate(2), 8u);
    EXPECT_EQ(heap.allocate(10), 10u);
    heap.free(8, 2);
    heap.free(0, 2);
    heap.free(3, 4);
    EXPECT_EQ(heap.allocate(2), 8u);  // equal counts: the one freed first
    EXPECT_EQ(heap.allocate(2), 0u);
    EXPECT_EQ(heap.allocate(3), 3u);  // best fit takes the 4, leaving 1 at 6
    EXPECT_EQ(heap.allocate(1), 6u);
    EXPECT_EQ(heap.allocate(1), none);  // a full heap
    EXPECT_EQ(heap.freeCount(), 0u);
}

TEST(DescriptorRangeAllocator, BestFitAcrossCountsFarApart) {
    DescriptorRangeAllocator heap(65536);
    EXPECT_EQ(heap.allocate(64), 0u);
    EXPECT_EQ(heap.allocate(1), 64u);
    EXPECT_EQ(heap.allocate(5000), 65u);
    EXPECT_EQ(heap.allocate(1), 5065u);
    heap.free(0, 64);
    heap.free(65, 5000);
    // Free: 64 at 0, 5000 at 65, the rest (60,470) at 5066.
    EXPECT_EQ(heap.allocate(63), 0u);
    // The leftover 1 is too small, so the 5000 is split, leaving 4935 at 130.
    EXPECT_EQ(heap.allocate(65), 65u);
    EXPECT_EQ(heap.allocate(4935), 130u);  // exactly what is left of the 5000
    EXPECT_EQ(heap.allocate(60470), 5066u);
    // Only the descriptor at 63 is still free.
    EXPECT_EQ(heap.allocate(2), none);
    EXPECT_EQ(heap.allocate(1), 63u);
    EXPECT_EQ(heap.allocate(1), none);
    // One call may return many neighbouring allocations, as only the ends of the range matter. The
    // count of 65536 also uses the last entry of the tables indexed by count.
    heap.free(0, 65536);  // all of it back at once
    EXPECT_EQ(heap.freeRangeCount(), 1u);
    heap.free(70000, 1);  // outside the heap: ignored
    EXPECT_EQ(heap.freeCount(), 65536u);
}

TEST(DescriptorRangeAllocator, RandomRunsNeverOverlap) {
    constexpr std::uint32_t capacity = 512;
    DescriptorRangeAllocator heap(capacity);
    // The fixed seed repeats the same sequence on every run.
    std::mt19937 random(7);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> live;
    std::vector<int> owner(capacity, -1);
    for (int step = 0; step < 4000; step++) {
        // The empty check comes first, as the pick below would otherwise take a remainder by 0.
        if (!live.empty() && random() % 2 == 0) {
            const std::size_t pick = random() % live.size();
            // Copies the pair, so both values stay valid after the erase.
            const auto [offset, count] = live[pick];
            for (std::uint32_t i = offset; i < offset + count; i++) {
                owner[i] = -1;
            }
            heap.free(offset, count);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(pick));
        } else {
            const std::uint32_t count = 1 + random() % 24;
            const std::uint32_t offset = heap.allocate(count);
            // A refusal is legitimate when the heap is full or too split, so the step is skipped.
            if (offset == none) {
                continue;
            }
            ASSERT_LE(offset + count, capacity);
            for (std::uint32_t i = offset; i < offset + count; i++) {
                // -1 means free; any other value is the step that still holds the descriptor.
                ASSERT_EQ(owner[i], -1) << "overlap at " << i;
                owner[i] = step;
            }
            live.emplace_back(offset, count);
        }
    }
    std::uint32_t used = 0;
    for (const auto& range : live) {
        used += range.second;
    }
    // Compares the heap's own count with the sum over the live ranges.
    EXPECT_EQ(heap.freeCount(), capacity - used);
    for (const auto& [offset, count] : live) {
        heap.free(offset, count);
    }
    // Whatever the order of frees, merging must end in a single range, which the last allocation
    // then takes whole.
    EXPECT_EQ(heap.freeRangeCount(), 1u);
    EXPECT_EQ(heap.allocate(capacity), 0u);
}

}  // namespace
}  // namespace rhi::d3d12
