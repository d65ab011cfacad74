/*
 * Runs the three scans against a zeroed 4 MiB RAM image in which each test plants a few rows or
 * pairs. Later checks in a test build on the RAM that earlier ones left behind, so their order
 * matters. Clearing the table pointer comes last in both table tests, since no row can be reached
 * after it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/guest_os/module_table.h"

namespace zvk::guest_os {
namespace {

constexpr std::uint32_t table = 0x8010'0000;

// Guest memory with the table pointer already set. Rows that a test does not fill have load
// address 0, so the covering search skips them.
struct Ram {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0x40'0000, 0);
    GuestMemoryView view{bytes.data(), bytes.size(), 1};
    // A failed ASSERT returns from set only, and the calling test goes on.
    void set(std::uint32_t a, std::uint32_t v) { ASSERT_TRUE(write_guest_word(view, a, v)); }
    std::uint32_t word(std::uint32_t a) {
        std::uint32_t w = 0;
        EXPECT_TRUE(read_guest_word(view, a, w));
        return w;
    }
    void row(std::uint32_t i, std::uint32_t load, std::uint32_t rom, std::uint32_t text, std::uint32_t data = 0x10,
             std::uint32_t bss = 0x20) {
        const std::uint32_t r = table + 32 * i;
        set(r, load);
        set(r + 4, rom);
        set(r + 8, text);
        set(r + 12, data);
        set(r + 16, bss);
    }
    Ram() { set(module_table_pointer, table); }
};

TEST(ModuleTable, CoveringRows) {
    Ram ram;
    ram.row(0, 0x8020'0000, 0xAAAA, 0x1000);          // row 0 is never examined
    ram.row(3, 0x8030'0000, 0x3000, 0x100);
    ram.row(5, 0x8030'1000, 0x5000, 0);               // text size 0 covers nothing
    ram.row(157, 0x8031'0000, 0x9000, 0x80);           // the last row is examined
    // rom and offset are 0 for the cases without a match, because the search clears its output
    // before anything else.
    struct Case { std::uint32_t address; CoverResult result; std::uint32_t rom, offset; };
    const Case cases[] = {
        {0x8030'0000, CoverResult::found, 0x3000, 0},
        {0x8030'00FF, CoverResult::found, 0x3000, 0xFF},
        {0x8030'0100, CoverResult::none, 0, 0},        // L + S is outside
        {0x8020'0000, CoverResult::none, 0, 0},
        {0x8030'1000, CoverResult::none, 0, 0},
        {0x8031'0004, CoverResult::found, 0x9000, 4},
        {0, CoverResult::bad_arguments, 0, 0},
    };
    for (const Case c : cases) {
        // Filled with ones so that the zeros expected below prove the clearing.
        CoveringRecord out{1, 1, 1, 1, 1, 1};
        EXPECT_EQ(find_guest_record_covering(ram.view, module_table_pointer, 157, c.address, out), c.result)
            << std::hex << c.address;
        EXPECT_EQ(out.rom_offset, c.rom);
        EXPECT_EQ(out.offset, c.offset);
        if (c.result == CoverResult::found) {
            EXPECT_EQ(out.data_size, 0x10u);
            EXPECT_EQ(out.bss_size, 0x20u);
        }
    }
    // Row 7 covers 0x8030'0080 to 0x8030'017F and row 3 covers 0x8030'0000 to 0x8030'00FF, so
    // 0x8030'0090 lies in both.
    ram.row(7, 0x8030'0080, 0x7000, 0x100);
    CoveringRecord out;
    EXPECT_EQ(find_guest_record_covering(ram.view, module_table_pointer, 157, 0x8030'0090, out), CoverResult::ambiguous);
    EXPECT_EQ(out.rom_offset, 0u) << "out stays zeroed";
    EXPECT_EQ(find_guest_record_covering(ram.view, module_table_pointer, 0, 0x8030'0090, out), CoverResult::bad_arguments);
    // One row above the accepted maximum; the limit is checked before any read.
    EXPECT_EQ(find_guest_record_covering(ram.view, module_table_pointer, 0x7FF'FFFF, 1, out), CoverResult::bad_arguments);
    // The pointer's own address is not a multiple of four, and the read is expected to fail rather
    // than give a table address.
    EXPECT_EQ(find_guest_record_covering(ram.view, 0x8000'0002, 157, 1, out), CoverResult::unreadable);
    // The largest accepted count passes the argument check. From 0x8010'0000 there is room for
    // 0x30'0000 / 32 = 98304 rows, 0 to 98303, so the scan fails at row 98304.
    EXPECT_EQ(find_guest_record_covering(ram.view, module_table_pointer, 0x7FF'FFFE, 0x9000'0000, out), CoverResult::unreadable)
        << "rows past the end of RAM";
    ram.set(module_table_pointer, 0);
    EXPECT_EQ(find_guest_record_covering(ram.view, module_table_pointer, 157, 0x8030'0000, out), CoverResult::no_table);
}

TEST(ModuleTable, ClaimRows) {
    Ram ram;
    ram.row(2, 0, 0x2000, 0x100);
    ram.row(4, 0x8030'0000, 0x4000, 0x100);
    // The key leaves out the load address: ROM offset, text, data and bss sizes, the last two
    // being the defaults of row().
    EXPECT_EQ(claim_guest_record(ram.view, module_table_pointer, 157, {0x2000, 0x100, 0x10, 0x20}, 0x8025'0000),
              ClaimResult::claimed);
    // Row 2 starts at 2 * 32 = 64 bytes, and its first word is the load address.
    EXPECT_EQ(ram.word(table + 64), 0x8025'0000u);
    EXPECT_EQ(claim_guest_record(ram.view, module_table_pointer, 157, {0x4000, 0x100, 0x10, 0x20}, 0x8026'0000),
              ClaimResult::already_claimed);
    EXPECT_EQ(ram.word(table + 128), 0x8030'0000u) << "nothing written";
    EXPECT_EQ(claim_guest_record(ram.view, module_table_pointer, 157, {0x2000, 0x100, 0x10, 0x20}, 0), ClaimResult::bad_arguments);
    EXPECT_EQ(claim_guest_record(ram.view, module_table_pointer, 157, {0x5000, 0x100, 0x10, 0x20}, 1), ClaimResult::none);
    // Row 9 repeats the key of row 2, which is claimed by now. Matching ignores the load address,
    // so the result is ambiguous rather than already_claimed.
    ram.row(9, 0, 0x2000, 0x100);
    EXPECT_EQ(claim_guest_record(ram.view, module_table_pointer, 157, {0x2000, 0x100, 0x10, 0x20}, 1), ClaimResult::ambiguous);
    EXPECT_EQ(claim_guest_record(ram.view, 0x9000'0000, 157, {0x2000, 0x100, 0x10, 0x20}, 1), ClaimResult::unreadable);
    ram.set(module_table_pointer, 0);
    EXPECT_EQ(claim_guest_record(ram.view, module_table_pointer, 157, {0x2000, 0x100, 0x10, 0x20}, 1), ClaimResult::no_table);
}

TEST(ModuleTable, RunlinkPairs) {
    Ram ram;
    constexpr std::uint32_t pairs = runlink_pairs_address;
    // Each pair is a pointer followed by its id, eight bytes in all.
    ram.set(pairs + 0, 0x8020'0000);
    ram.set(pairs + 4, 12);
    ram.set(pairs + 8, 0);
    ram.set(pairs + 12, 13);                  // id 13 with a null pointer
    ram.set(pairs + 16, 0x9000'0000);
    ram.set(pairs + 20, 14);                  // id 14 with an unreadable pointer
    struct Case { std::uint32_t count, id; RunlinkResult result; };
    // A bad pointer matters only for the id asked for: 12 is found although the pairs of 13 and 14
    // are unusable. With a count of 1 the scan ends before the pair of 13, so that id is absent,
    // not invalid.
    const Case cases[] = {
        {16, 12, RunlinkResult::found}, {16, 99, RunlinkResult::absent}, {16, 13, RunlinkResult::invalid},
        {16, 14, RunlinkResult::invalid}, {17, 12, RunlinkResult::invalid}, {0, 12, RunlinkResult::invalid},
        {16, 4091, RunlinkResult::invalid}, {16, 0, RunlinkResult::invalid}, {1, 13, RunlinkResult::absent},
    };
    for (const Case c : cases)
        EXPECT_EQ(find_runlink_entry(ram.view, pairs, c.count, c.id), c.result) << c.count << " " << c.id;
    EXPECT_EQ(find_runlink_entry(ram.view, 0, 16, 12), RunlinkResult::invalid);
    // The fourth pair now repeats id 12 with a readable pointer, so only the duplication can make
    // the result invalid.
    ram.set(pairs + 28, 12);
    ram.set(pairs + 24, 0x8020'0000);
    EXPECT_EQ(find_runlink_entry(ram.view, pairs, 16, 12), RunlinkResult::invalid) << "a second match";
}

}  // namespace
}  // namespace zvk::guest_os
