/*
 * Takes address ranges through their whole life: reserved, committed or mapped, given back and
 * released. Readability checks and region queries observe the state after the steps, so the order
 * of calls in each test matters. The last test places views of a shared memory object inside such
 * a reservation.
 */
#include "platform/virtual_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/file_mapping.h"

namespace zvk::platform {
namespace {

// 16 pages, 65536 bytes; the offsets below count in pages of 4096.
constexpr std::size_t window = 16 * 4096;

TEST(VirtualMemory, CommittedPagesInsideAReservationAreZeroAndDecommitBackToNoAccess) {
    auto* base = static_cast<std::uint8_t*>(reserve_memory(window));
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(is_memory_readable(base + 4096, 1));
    ASSERT_TRUE(commit_memory_at(base + 4096, 4096, PageAccess::read_write));
    EXPECT_TRUE(is_memory_readable(base + 4096, 4096));
    EXPECT_EQ(base[4096 + 100], 0);
    base[4096 + 100] = 5;

    // Changing the protection must keep the contents, so the 5 written above is still there.
    ASSERT_TRUE(protect_memory(base + 4096, 4096, PageAccess::read_only));
    EXPECT_TRUE(is_memory_readable(base + 4096, 1));
    EXPECT_EQ(base[4096 + 100], 5);
    ASSERT_TRUE(decommit_memory(base + 4096, 4096));
    EXPECT_FALSE(is_memory_readable(base + 4096, 1));
    EXPECT_FALSE(is_memory_readable(base + 4000, 200));  // a range running into no-access pages
    EXPECT_TRUE(release_memory(base, window));
}

TEST(VirtualMemory, RegionQueryTellsReservedMappedAndFreeRanges) {
    auto* base = static_cast<std::uint8_t*>(reserve_memory(window));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(commit_memory_at(base + 4 * 4096, 4096, PageAccess::read_write));
    const auto address = reinterpret_cast<std::uintptr_t>(base);

    MemoryRegion region;
    // An address 10 bytes into page 4 must yield the bounds of the whole page; its neighbours are
    // only reserved, so the region ends at page 5.
    ASSERT_TRUE(query_memory_region(address + 4 * 4096 + 10, region));
    EXPECT_FALSE(region.free);
    EXPECT_TRUE(region.readable);
    EXPECT_EQ(region.start, address + 4 * 4096);
    EXPECT_EQ(region.end, address + 5 * 4096);
    ASSERT_TRUE(query_memory_region(address, region));
    EXPECT_FALSE(region.free);
    EXPECT_FALSE(region.readable);

    ASSERT_TRUE(release_memory(base, window));
    ASSERT_TRUE(query_memory_region(address + 4096, region));
    EXPECT_TRUE(region.free);
    // The freed range may merge with free space on either side, so only inequalities hold.
    EXPECT_LE(region.start, address);
    EXPECT_GE(region.end, address + window);
    // The freed range can be reserved again at exactly its old place, but not twice.
    ASSERT_TRUE(reserve_memory_at(base, window));
    EXPECT_FALSE(reserve_memory_at(base + 4096, 4096));
    EXPECT_TRUE(release_memory(base, window));
}

TEST(FileMapping, TwoViewsOfOneObjectShareTheirBytes) {
    SharedMemory memory;
    ASSERT_TRUE(SharedMemory::create("zvk-test", 2 * 4096, memory));
    auto* base = static_cast<std::uint8_t*>(reserve_memory(window));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(memory.map_view_at(base, 2 * 4096, PageAccess::read_write));
    ASSERT_TRUE(memory.map_view_at(base + 8 * 4096, 2 * 4096, PageAccess::read_only));
    // Pages 12 to 14 still fit in the 16-page window, so only the object's size of 2 pages can
    // refuse this.
    EXPECT_FALSE(memory.map_view_at(base + 12 * 4096, 3 * 4096, PageAccess::read_only));  // larger than the object
    memory.close();  // the views keep the memory alive

    base[4096 + 3] = 0xAB;
    // Page 9 is the second page of the second view, hence the same byte as offset 4099 of the
    // first.
    EXPECT_EQ(base[8 * 4096 + 4096 + 3], 0xAB);
    ASSERT_TRUE(unmap_view(base + 8 * 4096, 2 * 4096));
    EXPECT_FALSE(is_memory_readable(base + 8 * 4096, 1));
    EXPECT_EQ(base[4096 + 3], 0xAB);
    // One call releases the whole window, including the first view, which is still mapped.
    EXPECT_TRUE(release_memory(base, window));
}

}  // namespace
}  // namespace zvk::platform
