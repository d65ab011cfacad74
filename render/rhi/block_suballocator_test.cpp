/*
 * Exercises the suballocator through its public calls alone, judging it by the offsets it returns.
 * Seeded random runs in both modes mirror the live ranges in a list and recheck that list after
 * each step, while two small tests pin hand-computed layouts for the gap-based and the linear
 * mode.
 */
#include "render/rhi/block_suballocator.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace rhi {
namespace {

struct Placed {
    std::uint64_t offset;
    std::uint64_t size;
    SuballocationKind kind;
};

// Every pair of live ranges is disjoint and ranges of different kinds share no granularity page.
void expectSound(const std::vector<Placed>& live, std::uint64_t granularity) {
    std::map<std::uint64_t, Placed> byOffset;
    for (const Placed& p : live) {
        byOffset.emplace(p.offset, p);
    }
    const Placed* previous = nullptr;
    // Comparing neighbours in offset order is enough for the page rule: if a page held both kinds,
    // some adjacent pair inside it would differ in kind.
    for (const auto& [offset, p] : byOffset) {
        if (previous != nullptr) {
            ASSERT_LE(previous->offset + previous->size, offset);
            if (previous->kind != p.kind) {
                // Ends are exclusive, so the last byte decides the page: with 1024-byte pages, a
                // range ending at 1024 stays in page 0.
                ASSERT_NE((previous->offset + previous->size - 1) / granularity, offset / granularity);
            }
        }
        previous = &p;
    }
}

TEST(BlockSuballocator, RandomRunsNeverOverlapAndKeepAlignment) {
    for (const bool linear : {false, true}) {
        std::mt19937 random(linear ? 7u : 11u);
        constexpr std::uint64_t granularity = 1024;
        BlockSuballocator block(1 << 20, linear);
        std::vector<Placed> live;
        for (int step = 0; step < 4000; ++step) {
            // About two steps in three allocate, so the block fills up and later requests also
            // meet the case where nothing fits.
            if (live.empty() || random() % 3 != 0) {
                const std::uint64_t size = 1 + random() % 9000;
                const std::uint64_t alignment = std::uint64_t{1} << (random() % 9);
                const auto kind = static_cast<SuballocationKind>(random() % 2);
                const auto offset = block.allocate(size, alignment, granularity, kind);
                if (offset) {
                    ASSERT_EQ(*offset % alignment, 0u);
                    ASSERT_LE(*offset + size, block.size());
                    live.push_back({*offset, size, kind});
                }
            } else {
                const std::size_t index = random() % live.size();
                block.free(live[index].offset);
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(index));
            }
            expectSound(live, granularity);
        }
        std::uint64_t used = 0;
        for (const Placed& p : live) {
            used += p.size;
        }
        // Only requested sizes count as used; alignment and granularity padding does not.
        EXPECT_EQ(block.usedBytes(), used);
        for (const Placed& p : live) {
            block.free(p.offset);
        }
        EXPECT_TRUE(block.empty());
        // Frees ran in list order, not offset order, so a full-size request succeeds only if the
        // space became whole again.
        EXPECT_EQ(block.allocate(1 << 20, 1, granularity, SuballocationKind::LINEAR), 0u);
    }
}

TEST(BlockSuballocator, GapsAndGranularity) {
    BlockSuballocator block(4096, false);
    const auto a = block.allocate(100, 16, 256, SuballocationKind::LINEAR);
    const auto b = block.allocate(100, 16, 256, SuballocationKind::LINEAR);
    // b ends at 212, and the next multiple of 16 is 224, still in page 0, so the optimal range
    // moves to page 1.
    const auto image = block.allocate(100, 16, 256, SuballocationKind::OPTIMAL);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 112u);
    EXPECT_EQ(image, 256u);  // moved off the buffers' page
    block.free(*a);
    EXPECT_EQ(block.allocate(64, 1, 256, SuballocationKind::LINEAR), 0u);  // first gap that fits
    EXPECT_FALSE(block.allocate(5000, 1, 1, SuballocationKind::LINEAR));
    // A bounds check written as offset plus size would wrap around here and wrongly succeed.
    EXPECT_FALSE(block.allocate(UINT64_MAX, 1, 1, SuballocationKind::LINEAR));
    block.free(12345);  // never handed out
    EXPECT_EQ(block.allocationCount(), 3u);
}

TEST(BlockSuballocator, LinearReclaimsOnlyFromTheTop) {
    BlockSuballocator block(1000, true);
    const auto a = block.allocate(400, 1, 1, SuballocationKind::LINEAR);
    const auto b = block.allocate(400, 1, 1, SuballocationKind::LINEAR);
    ASSERT_TRUE(a && b);
    block.free(*a);
    // Only 200 bytes remain above b, although 600 are free in total.
    EXPECT_FALSE(block.allocate(300, 1, 1, SuballocationKind::LINEAR));  // the hole below b stays
    block.free(*b);
    EXPECT_EQ(block.allocate(300, 1, 1, SuballocationKind::LINEAR), 0u);
}

}  // namespace
}  // namespace rhi
