/*
 * Checks that a write watch reports each written page once, over two neighbouring views of one
 * shared memory object. The fixture maps both views, opens a watch on each and takes the first
 * look, which reports the whole range, so a test starts with nothing pending. Tests then write
 * through a view or let the kernel write, and compare the page numbers the next look yields. Where
 * the system cannot watch writes, the fixture's tests are skipped, while the refusal test still
 * runs.
 */
#include "platform/write_watch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/file_mapping.h"

namespace zvk::platform {
namespace {

constexpr std::size_t page = 4096;
constexpr std::size_t pages = 64;

/// Two views of one shared object, as guest RAM and its uncached mirror are mapped.
class WriteWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SharedMemory::create("zvk-write-watch-test", pages * page, m_memory));
        // Reserves twice the size in one block, so that `mirror()` begins exactly where the first
        // view ends.
        m_base = static_cast<std::uint8_t*>(reserve_memory(2 * pages * page));
        ASSERT_NE(m_base, nullptr);
        ASSERT_TRUE(m_memory.map_view_at(m_base, pages * page, PageAccess::read_write));
        ASSERT_TRUE(m_memory.map_view_at(mirror(), pages * page, PageAccess::read_write));
        m_watch = WriteWatch::open(m_base, pages * page);
        m_mirror_watch = WriteWatch::open(mirror(), pages * page);
        if (m_watch == nullptr || m_mirror_watch == nullptr) GTEST_SKIP() << "this system cannot watch writes";
        // The first look reports every page: what was there before the watch is unknown.
        std::vector<WrittenPages> first;
        ASSERT_TRUE(m_watch->take_written(first));
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].begin, 0u);
        EXPECT_EQ(first[0].end, pages * page);
        first.clear();
        ASSERT_TRUE(m_mirror_watch->take_written(first));
    }
    void TearDown() override {
        // The watches go before the address range they were opened on is released.
        m_watch.reset();
        m_mirror_watch.reset();
        if (m_base != nullptr) release_memory(m_base, 2 * pages * page);
    }
    std::uint8_t* mirror() const { return m_base + pages * page; }
    // Turns byte ranges into page numbers: a range from 163840 to 172032 gives 40 and 41. It uses
    // up the watch's record, so a second call sees only later writes.
    static std::vector<std::size_t> written_pages(WriteWatch& watch) {
        std::vector<WrittenPages> ranges;
        EXPECT_TRUE(watch.take_written(ranges));
        std::vector<std::size_t> out;
        for (const WrittenPages& r : ranges)
            for (std::size_t p = r.begin; p < r.end; p += page) out.push_back(p / page);
        return out;
    }

    SharedMemory m_memory;
    std::uint8_t* m_base = nullptr;
    std::unique_ptr<WriteWatch> m_watch;
    std::unique_ptr<WriteWatch> m_mirror_watch;
};

TEST_F(WriteWatchTest, AWriteAfterALookReachesTheNextLookOnce) {
    m_base[5 * page + 17] = 1;
    m_base[40 * page] = 2;
    // The last byte of page 41 still marks that page and not page 42.
    m_base[41 * page + page - 1] = 3;
    EXPECT_EQ(written_pages(*m_watch), (std::vector<std::size_t>{5, 40, 41}));
    EXPECT_TRUE(written_pages(*m_watch).empty());
    m_base[5 * page] = 4;  // watched again after being reported
    EXPECT_EQ(written_pages(*m_watch), (std::vector<std::size_t>{5}));
}

TEST_F(WriteWatchTest, TheKernelsWritesAndEachViewsWritesReachTheirWatch) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ASSERT_EQ(::write(pipe_ends[1], "dma", 3), 3);
    ASSERT_EQ(::read(pipe_ends[0], m_base + 9 * page + 100, 3), 3);  // written by the kernel
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    std::memset(mirror() + 12 * page, 7, 2 * page);
    // A watch follows its own view's addresses, not the shared object: the mirror's write to pages
    // 12 and 13 is absent here.
    EXPECT_EQ(written_pages(*m_watch), (std::vector<std::size_t>{9}));
    EXPECT_EQ(written_pages(*m_mirror_watch), (std::vector<std::size_t>{12, 13}));
    EXPECT_EQ(m_base[12 * page + 5], 7);  // one object: a mirror write is seen through the view
}

// A null base, a base 8 bytes into a page, a size one byte over a page and an empty range each
// give null.
TEST(WriteWatch, RefusesWhatItCannotWatchWhole) {
    auto* base = static_cast<std::uint8_t*>(reserve_memory(4 * page));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(commit_memory_at(base, 4 * page, PageAccess::read_write));
    EXPECT_EQ(WriteWatch::open(nullptr, page), nullptr);
    EXPECT_EQ(WriteWatch::open(base + 8, page), nullptr);
    EXPECT_EQ(WriteWatch::open(base, page + 1), nullptr);
    EXPECT_EQ(WriteWatch::open(base, 0), nullptr);
    EXPECT_TRUE(release_memory(base, 4 * page));
}

}  // namespace
}  // namespace zvk::platform
