/*
 * Exercises the pools against a fake heap backend that records the arguments of the last creation
 * and the set of heaps still alive. The tests cover sharing by type and kind, the choice of
 * committed memory, block limits and returns, failed heap creation, and linear pools. Small blocks
 * of four placement units make the limits quick to reach.
 */
#include "render/rhi/d3d12/placed_memory.h"

#include <gtest/gtest.h>

#include <set>

#include "render/rhi/d3d12/d3d12_resource_tables.h"

namespace rhi::d3d12 {
namespace {

// Hands out handles from 1 upwards without reusing any, so a recreated heap can be told from a
// destroyed one. Setting failNext fails exactly one creation, as the flag clears itself.
class FakeHeaps final : public HeapBackend {
public:
    std::optional<std::uint64_t> createHeap(std::uint64_t size, std::uint32_t heapType, std::uint32_t heapFlags,
                                            std::uint32_t& result) override {
        lastSize = size;
        lastType = heapType;
        lastFlags = heapFlags;
        if (failNext) {
            failNext = false;
            result = 0x887A0005;
            return std::nullopt;
        }
        live.insert(++next);
        return next;
    }
    void destroyHeap(std::uint64_t heap) override { live.erase(heap); }

    std::set<std::uint64_t> live;
    std::uint64_t next = 0;
    std::uint64_t lastSize = 0;
    std::uint32_t lastType = 0;
    std::uint32_t lastFlags = 0;
    bool failNext = false;
};

TEST(D3D12PlacedMemory, DefaultPoolsShareBlocksPerTypeAndKind) {
    FakeHeaps heaps;
    {
        // The inner scope destroys the pools before the last check, which proves that their
        // destructors return each heap.
        PlacedMemory memory(heaps);
        std::uint32_t result = 0;
        const auto a = memory.allocate(heapUpload, true, 1000, result);
        const auto b = memory.allocate(heapUpload, true, 1000, result);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->heap, b->heap);
        // The first 1000 bytes end inside the first 64 KiB unit, so the aligned second placement
        // starts at the next one.
        EXPECT_EQ(b->offset, placementAlignment);
        EXPECT_EQ(heaps.lastSize, defaultHeapBlockSize);
        EXPECT_EQ(heaps.lastType, heapUpload);
        EXPECT_EQ(heaps.lastFlags, heapFlagsAllowOnlyBuffers);
        const auto texture = memory.allocate(heapDefault, false, 4096, result);
        ASSERT_TRUE(texture);
        EXPECT_NE(texture->heap, a->heap);
        EXPECT_EQ(heaps.lastFlags, heapFlagsAllowOnlyNonTargetTextures);
        EXPECT_EQ(heaps.live.size(), 2u);
    }
    EXPECT_TRUE(heaps.live.empty());
}

TEST(D3D12PlacedMemory, CommittedWhenAskedTargetedOrLarge) {
    EXPECT_TRUE(PlacedMemory::wantsCommitted(true, 16, false));
    EXPECT_TRUE(PlacedMemory::wantsCommitted(false, 16, true));
    EXPECT_TRUE(PlacedMemory::wantsCommitted(false, defaultHeapBlockSize / 2 + 1, false));
    EXPECT_FALSE(PlacedMemory::wantsCommitted(false, defaultHeapBlockSize / 2, false));
}

TEST(D3D12PlacedMemory, PoolLimitsAndBlockReturn) {
    FakeHeaps heaps;
    PoolSettings settings;
    settings.minBlockCount = 1;
    settings.maxBlockCount = 2;
    settings.blockSize = 4 * placementAlignment;
    HeapPool pool(heaps, settings);
    EXPECT_EQ(pool.blockCount(), 1u);  // the minimum is made at once
    std::uint32_t result = 0;
    std::vector<Placement> placed;
    // Blocks are tried in order, so placements 0 to 3 fill the first block and 4 to 7 the second.
    for (int i = 0; i < 8; i++) {
        const auto placement = pool.allocate(placementAlignment, placementAlignment, result);
        ASSERT_TRUE(placement) << i;
        placed.push_back(*placement);
    }
    // Both blocks are full and the limit is 2, so even one byte is refused with the pool's own
    // code.
    EXPECT_FALSE(pool.allocate(1, placementAlignment, result));
    EXPECT_EQ(result, resultOutOfMemory);
    EXPECT_EQ(pool.blockCount(), 2u);
    for (int i = 4; i < 8; i++) {
        pool.free(placed[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(pool.blockCount(), 2u);  // the only empty block stays
    // Emptying the first block leaves two empty ones, and 2 live blocks exceed the minimum of 1,
    // so the first is destroyed.
    for (int i = 0; i < 4; i++) {
        pool.free(placed[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(pool.blockCount(), 1u);  // with another empty one left it goes back, down to the minimum
    EXPECT_FALSE(pool.allocate(8 * placementAlignment, placementAlignment, result));  // larger than a block
    heaps.failNext = true;
    PoolSettings one;
    one.minBlockCount = 1;
    // The minimum block is made in the constructor, so the failure shows up here without any
    // allocation.
    EXPECT_EQ(HeapPool(heaps, one).creationResult(), 0x887A0005u);
    heaps.failNext = true;
    // With no minimum, construction creates no heap and leaves failNext set for the first
    // allocation, whose result must carry the backend's code.
    HeapPool failing(heaps, PoolSettings{});
    EXPECT_FALSE(failing.allocate(16, placementAlignment, result));
    EXPECT_EQ(result, 0x887A0005u);
}

TEST(D3D12PlacedMemory, LinearPoolStacks) {
    FakeHeaps heaps;
    PoolSettings settings;
    settings.linear = true;
    settings.blockSize = 4 * placementAlignment;
    HeapPool pool(heaps, settings);
    std::uint32_t result = 0;
    const auto a = pool.allocate(100, placementAlignment, result);
    // Nothing is freed in between, so the linear block stacks this after the first, rounded up to
    // the alignment.
    const auto b = pool.allocate(100, placementAlignment, result);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->offset, 0u);
    EXPECT_EQ(b->offset, placementAlignment);
    EXPECT_EQ(a->heap, b->heap);
}

}  // namespace
}  // namespace rhi::d3d12
