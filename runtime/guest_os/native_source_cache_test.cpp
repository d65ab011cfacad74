/*
 * Runs the native lookup on a small guest RAM laid out as the lookup expects: the four routine
 * words, the header, and 76 entries that all start on the free list. The tests drive it through
 * misses and hits, then read the lists, stamps and buffers back from RAM. The declining cases
 * change that layout or the request and compare all of RAM before and after.
 */
#include "runtime/guest_os/native_source_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zvk::guest_os {
namespace {

constexpr SourceCacheLayout layout = game_source_cache;
// The 76 buffers take 48,640 bytes from here, inside the 4 MiB of RAM and clear of the header and
// the stamp.
constexpr std::uint32_t buffers = 0x8020'0000;

std::uint32_t entry(std::uint32_t i) { return layout.entries + source_entry_bytes * i; }

// The game's routine head at its address, the cache with every entry free in order.
struct CacheFixture {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x40'0000, 0);
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(0x10'0000, 0);

    CacheFixture() {
        // Mixing in the higher offset bits makes windows 256 bytes apart differ: offset 0x1000
        // holds 0x10 and 0x1100 holds 0x11. A copy from the wrong place then shows.
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
        put(layout.routine, 0x3C09'800F);   // lui t1, %hi(0x800F1B68)
        put(layout.routine + 4, 0x2529'1B68);
        put(layout.routine + 8, 0x27BD'FFB0);
        put(layout.routine + 12, 0x8D28'0004);
        put(layout.header + 4, 0);
        put(layout.header + 8, entry(0));
        for (std::uint32_t i = 0; i < source_cache_entries; ++i) {
            put(entry(i), i + 1 < source_cache_entries ? entry(i + 1) : 0);
            put(entry(i) + 4, i == 0 ? 0 : entry(i - 1));
            put(entry(i) + 16, buffers + source_window_bytes * i);
        }
        // The busy word after the stamp stays 0 from the zeroed RAM, as the lookup requires.
        put(layout.stamp, 7);
    }
    GuestMemoryView view() { return {ram.data(), ram.size(), host_order_words}; }
    void put(std::uint32_t address, std::uint32_t value) { ASSERT_TRUE(write_guest_word(view(), address, value)); }
    std::uint32_t word(std::uint32_t address) {
        std::uint32_t v = 0;
        EXPECT_TRUE(read_guest_word(view(), address, v));
        return v;
    }
    // RAM holds words in host order, so on a little-endian host the first guest byte of a word
    // lies at index 3.
    std::uint8_t byte(std::uint32_t ram_offset) const { return ram[ram_offset ^ 3]; }
    std::optional<SourceCacheAnswer> lookup(std::uint32_t a, std::uint32_t n) {
        return native_source_cache_lookup(view(), layout, {image.data(), image.size()}, a, n);
    }
    std::vector<std::uint32_t> used_offsets() {
        std::vector<std::uint32_t> out;
        // The size limit ends the walk if the list loops.
        for (std::uint32_t at = word(layout.header + 4); at != 0 && out.size() <= source_cache_entries; at = word(at))
            out.push_back(word(at + 8));
        return out;
    }
};

TEST(NativeSourceCache, AMissFillsAWindowAndAHitInsideItRefreshesTheStamp) {
    CacheFixture f;
    const auto miss = f.lookup(0x1000, 100);
    ASSERT_TRUE(miss);
    EXPECT_FALSE(miss->hit);
    EXPECT_EQ(miss->ram_offset, buffers - 0x8000'0000);
    for (std::uint32_t i = 0; i < source_window_bytes; ++i) ASSERT_EQ(f.byte(miss->ram_offset + i), f.image[0x1000 + i]) << i;
    EXPECT_EQ(f.word(layout.header + 8), entry(1)) << "taken from the free list";
    EXPECT_EQ(f.word(entry(1) + 4), 0u);

    f.put(layout.stamp, 9);
    const auto hit = f.lookup(0x1000 + 600, 40);   // ends exactly at the window end
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->hit);
    EXPECT_EQ(hit->ram_offset, buffers - 0x8000'0000 + 600);
    EXPECT_EQ(f.word(entry(0) + 12), 9u);

    // The window at 0x1000 cannot serve this, so a second one is filled from 0x1258. Windows may
    // overlap in the image, though their buffers may not.
    const auto past = f.lookup(0x1000 + 600, 41);   // one byte past the window end
    ASSERT_TRUE(past);
    EXPECT_FALSE(past->hit);
}

TEST(NativeSourceCache, AnOddOffsetFillsFromTheEvenOneBelow) {
    CacheFixture f;
    const auto answer = f.lookup(0x2001, 639);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ram_offset, buffers - 0x8000'0000 + 1);
    EXPECT_EQ(f.word(entry(0) + 8), 0x2000u);
    EXPECT_EQ(f.byte(answer->ram_offset), f.image[0x2001]);
    EXPECT_FALSE(f.lookup(0x3001, 640)) << "640 bytes from an odd offset pass the window";
}

TEST(NativeSourceCache, MissesKeepTheUsedListSorted) {
    CacheFixture f;
    // The entries are taken in request order, 0x5000 in entry 0 and 0x1000 in entry 1, so the
    // sorted result has to come from the links.
    for (const std::uint32_t a : {0x5000u, 0x1000u, 0x9000u, 0x3000u}) ASSERT_TRUE(f.lookup(a, 16)) << a;
    EXPECT_EQ(f.used_offsets(), (std::vector<std::uint32_t>{0x1000, 0x3000, 0x5000, 0x9000}));
    // The links both ways: every entry's prev is the one before it.
    std::uint32_t prev = 0;
    for (std::uint32_t at = f.word(layout.header + 4); at != 0; at = f.word(at)) {
        EXPECT_EQ(f.word(at + 4), prev);
        prev = at;
    }
}

TEST(NativeSourceCache, DeclinesWithoutAWriteWhenTheRoutineOrTheCacheIsNotTheGames) {
    struct Case {
        const char* name;
        std::function<void(CacheFixture&)> change;
        std::uint32_t a = 0x1000;
        std::uint32_t n = 16;
    };
    const Case cases[] = {
        {"a changed second routine word", [](CacheFixture& f) { f.put(layout.routine + 4, 0x2529'1B6C); }},
        {"the busy word set", [](CacheFixture& f) { f.put(layout.busy, 1); }},
        {"an empty free list", [](CacheFixture& f) { f.put(layout.header + 8, 0); }},
        {"a decreasing used list",
         [](CacheFixture& f) {
             // Two used entries in the wrong order, the rest free.
             f.put(layout.header + 4, entry(0));
             f.put(entry(0) + 8, 0x4000);
             f.put(entry(0), entry(1));
             f.put(entry(1) + 4, entry(0));
             f.put(entry(1) + 8, 0x2000);
             f.put(entry(1), 0);
             f.put(layout.header + 8, entry(2));
             // Entry 2 becomes a proper free head with no predecessor, which leaves the order of
             // the two offsets as the one thing wrong.
             f.put(entry(2) + 4, 0);
         }},
        {"a looping list", [](CacheFixture& f) { f.put(entry(75), entry(3)); }},
        {"a broken prev link", [](CacheFixture& f) { f.put(entry(5) + 4, entry(2)); }},
        {"an entry in no list", [](CacheFixture& f) { f.put(entry(74), 0); }},
        {"a link outside the entries", [](CacheFixture& f) { f.put(entry(3), entry(4) + 4); }},
        {"overlapping buffers", [](CacheFixture& f) { f.put(entry(9) + 16, buffers + 8); }},
        {"a buffer not 8-aligned", [](CacheFixture& f) { f.put(entry(9) + 16, buffers + 0x10'0004); }},
        {"a buffer over the header", [](CacheFixture& f) { f.put(entry(9) + 16, layout.header - 8); }},
        {"length 0", [](CacheFixture&) {}, 0x1000, 0},
        {"past the image", [](CacheFixture&) {}, 0x10'0000 - 8, 16},
        {"a window past the image", [](CacheFixture&) {}, 0x10'0000 - 16, 16},
    };
    for (const Case& c : cases) {
        CacheFixture f;
        c.change(f);
        // Comparing all of RAM also catches a write made before the lookup declined.
        const std::vector<std::uint8_t> before = f.ram;
        EXPECT_FALSE(f.lookup(c.a, c.n)) << c.name;
        EXPECT_TRUE(f.ram == before) << c.name;
    }
}

TEST(NativeSourceCache, NoEntryIsEvictedOnceAllAreUsed) {
    CacheFixture f;
    // The offsets are 4,096 bytes apart, so no request falls into an earlier window and each uses
    // up one free entry.
    for (std::uint32_t i = 0; i < source_cache_entries; ++i) ASSERT_TRUE(f.lookup(0x1000 * (i + 1), 2)) << i;
    // Offset 0x50000 lies in no window and the free list is empty, so the lookup declines. The
    // request after it lies ten bytes into the 40th window and is still served.
    EXPECT_FALSE(f.lookup(0x1000 * 80, 2));
    const auto hit = f.lookup(0x1000 * 40 + 10, 2);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->hit);
}

}  // namespace
}  // namespace zvk::guest_os
