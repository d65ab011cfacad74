/*
 * Checks the page tracker against a compare of every page: each sync brings one image up through
 * the tracker and a second through the whole compare, and both must report the same changed
 * ranges. The fixture maps one shared memory twice, side by side, so that a store through either
 * view changes the same RAM, and skips its tests where writes cannot be watched. The last test
 * needs no mapping: it runs a tracker that was given no views.
 */
#include "graphics/ram_page_tracker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <functional>
#include <thread>

#include "graphics/materialize.h"
#include "platform/file_mapping.h"

namespace zvk::graphics {
namespace {

constexpr std::size_t page = 4096;

/// Guest RAM as the game program maps it: one shared memory at a cached view and a mirror.
class RamPageTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::SharedMemory::create("zvk-ram-page-tracker-test", guest_ram_size, m_memory));
        // One reservation holds both views, the mirror directly after the first, so a single
        // release in TearDown frees them together.
        m_base = static_cast<std::uint8_t*>(platform::reserve_memory(2 * guest_ram_size));
        ASSERT_NE(m_base, nullptr);
        ASSERT_TRUE(m_memory.map_view_at(m_base, guest_ram_size, platform::PageAccess::read_write));
        ASSERT_TRUE(m_memory.map_view_at(mirror(), guest_ram_size, platform::PageAccess::read_write));
        // A step of 997 puts at least four bytes in every page, and two in a row cannot both be
        // zero (k = 0 gives 0, k = 997 gives 124), so every page differs from a new, zeroed image.
        for (std::size_t k = 0; k < guest_ram_size; k += 997) m_base[k] = static_cast<std::uint8_t>(k >> 3);
        const std::array<std::uint8_t*, 2> views = {m_base, mirror()};
        m_tracker.watch_guest(views);
        if (!m_tracker.watching()) GTEST_SKIP() << "this system cannot watch writes; the whole compare is used";
    }
    // Runs after a failed or skipped SetUp too, hence the null test. The tracker is replaced
    // first, so that its watches are gone before the addresses they cover.
    void TearDown() override {
        m_tracker = RamPageTracker();
        if (m_base != nullptr) platform::release_memory(m_base, 2 * guest_ram_size);
    }
    std::uint8_t* mirror() const { return m_base + guest_ram_size; }
    std::span<const std::uint8_t> guest() const { return {m_base, guest_ram_size}; }

    /// Syncs `image` through the tracker and `reference` through the whole compare; both must
    /// come out equal to guest RAM with the same changed ranges.
    void expect_sync_as_whole_compare(const std::shared_ptr<AlignedImage>& image, AlignedImage& reference,
                                      const char* what) {
        std::vector<ByteRange> tracked, whole;
        m_tracker.copy_changed(guest(), image, &tracked);
        // The reference is synced on every call as well, so that its next compare starts from the
        // same bytes as the tracked image's.
        copy_changed_pages(guest(), reference.data(), 0, &whole, nullptr);
        EXPECT_EQ(tracked, whole) << what;
        EXPECT_EQ(std::memcmp(image->data(), m_base, guest_ram_size), 0) << what;
    }

    platform::SharedMemory m_memory;
    std::uint8_t* m_base = nullptr;
    RamPageTracker m_tracker;
};

TEST_F(RamPageTrackerTest, EveryWriterOfGuestRamReachesTheNextSync) {
    auto image = std::make_shared<AlignedImage>();
    auto reference = std::make_unique<AlignedImage>();
    expect_sync_as_whole_compare(image, *reference, "first sync: every page");
    // Copied to two bytes before page 3: the first two bytes end page 2 and the third begins page
    // 3, so one copy must mark both pages.
    const std::array<std::byte, 3> dma = {std::byte{1}, std::byte{2}, std::byte{3}};
    const std::pair<const char*, std::function<void()>> writers[] = {
        {"a store through the cached view", [&] { m_base[17 * page + 5] ^= 0xFF; }},
        {"a store through the uncached mirror", [&] { mirror()[600 * page + 8] ^= 0x5A; }},
        {"a DMA copy over two pages", [&] { std::memcpy(m_base + 3 * page - 2, dma.data(), dma.size()); }},
        {"the kernel's write", [&] {
             int ends[2];
             ASSERT_EQ(::pipe(ends), 0);
             ASSERT_EQ(::write(ends[1], "pif", 3), 3);
             // Here the kernel stores the bytes, so a watch that noticed only this process's own
             // store instructions would miss page 1000.
             ASSERT_EQ(::read(ends[0], m_base + 1000 * page, 3), 3);
             ::close(ends[0]);
             ::close(ends[1]);
         }},
        {"another thread's write-back", [&] { std::thread([&] { std::memset(m_base + 40 * page, 9, 3 * page); }).join(); }},
        {"nothing", [] {}},
    };
    for (const auto& [what, write] : writers) {
        write();
        expect_sync_as_whole_compare(image, *reference, what);
    }
}

TEST_F(RamPageTrackerTest, WritesReachEveryPooledImageAndAnImagesOwnWritesAreUndone) {
    auto first = std::make_shared<AlignedImage>();
    auto second = std::make_shared<AlignedImage>();
    auto first_reference = std::make_unique<AlignedImage>();
    auto second_reference = std::make_unique<AlignedImage>();
    expect_sync_as_whole_compare(first, *first_reference, "first image");
    // The second image's sync looks at the watches next. What it learns about page 5 must also be
    // kept for the first image, which has not received that write yet.
    m_base[5 * page] ^= 1;  // while the first image is in flight
    expect_sync_as_whole_compare(second, *second_reference, "second image");
    m_base[6 * page] ^= 1;
    // The task's own changes to its image (materialized overlays, the renderer's use of it).
    first->data()[700 * page + 1] ^= 0x80;
    // The reference gets the same change, so that the whole compare also reports page 700 and the
    // two range lists stay comparable.
    first_reference->data()[700 * page + 1] ^= 0x80;
    expect_sync_as_whole_compare(first, *first_reference, "first image again");
    expect_sync_as_whole_compare(second, *second_reference, "second image again");
}

TEST(RamPageTracker, WithoutAWatchEverySyncComparesEveryPage) {
    std::vector<std::uint8_t> ram(guest_ram_size, 3);
    RamPageTracker tracker;  // nothing watched, as on a system without the facility
    EXPECT_FALSE(tracker.watching());
    auto image = std::make_shared<AlignedImage>();
    std::vector<ByteRange> changed;
    tracker.copy_changed(ram, image, &changed);
    // The image starts zeroed and RAM holds 3 throughout, so all 4 MiB / 4096 = 1024 pages differ.
    EXPECT_EQ(changed.size(), guest_ram_size / page);
    // 12345 / 4096 is 3 and a remainder, so the one changed range begins at 3 * 4096 = 12288.
    ram[12345] = 4;
    changed.clear();
    tracker.copy_changed(ram, image, &changed);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].begin, 12288u);
    EXPECT_EQ(std::memcmp(image->data(), ram.data(), guest_ram_size), 0);
}

}  // namespace
}  // namespace zvk::graphics
