/*
 * Checks the linked address table and the rules that guard it: known rows at both ends and in the
 * middle, searches on and between addresses, tables with one rule broken each, and lookups by
 * name. The expected numbers belong to this one revision, so a changed table needs new ones.
 */
#include "runtime/guest_os/internal/sdk_binding.h"

#include <gtest/gtest.h>

#include <vector>

namespace zvk::guest_os {
namespace {

TEST(SdkBindings, TheLinkedRevisionTableIsValid) {
    SdkBindingTable table;
    ASSERT_TRUE(table.assign(linked_sdk_bindings()));
    EXPECT_EQ(table.rows().size(), 59u);
    EXPECT_EQ(table.at(0).guest_address, 0x8007'2330u);
    EXPECT_EQ(std::string_view(table.at(0).name), "osCreatePiManager");
    EXPECT_EQ(table.at(58).guest_address, 0x8009'BDD0u);
    EXPECT_EQ(std::string_view(table.at(58).name), "osYieldThread");
    EXPECT_EQ(table.at(16).revision, "zvk-us-r0");
    EXPECT_EQ(table.at(16).offset, 0x8009'6910u - 0x8000'0400u);
    EXPECT_EQ(table.names()[21], "osSendMesg");
    // Index 59 is one past the last row and must be a valid end position for searches.
    EXPECT_EQ(table.iterator_at(59), table.rows().data() + 59);
    // The linked rows list the routines in enumerator order, which assign itself does not require.
    for (std::size_t i = 0; i < 59; ++i) EXPECT_EQ(table.routine(i), static_cast<SdkRoutine>(i)) << i;
}

TEST(SdkBindings, LowerBoundAndFind) {
    SdkBindingTable table;
    ASSERT_TRUE(table.assign(linked_sdk_bindings()));
    const SdkBinding* first = table.iterator_at(0);
    const SdkBinding* last = table.iterator_at(59);
    struct Case {
        std::uint32_t key;
        std::size_t bound;
        std::uint64_t index;
    };
    // An index of 59 means not found. 0x80072334 lies just past row 0, so its bound is 1 but find
    // refuses it; 0x80096911 is one past row 16 and gives 17.
    for (const Case c : {Case{0x8007'2330, 0, 0}, Case{0x8009'BDD0, 58, 58}, Case{0x8007'2334, 1, 59},
                         Case{0x8009'6911, 17, 59}, Case{0x8009'BDD4, 59, 59}, Case{0, 0, 59},
                         Case{0xFFFF'FFFE, 59, 59}}) {
        EXPECT_EQ(lower_bound_sdk_binding(first, last, c.key), first + c.bound) << std::hex << c.key;
        EXPECT_EQ(table.find(c.key), c.index) << std::hex << c.key;
    }
    EXPECT_EQ(lower_bound_sdk_binding(first, first, 0x8007'2330), first) << "an empty range";
}

TEST(SdkBindings, RefusesTablesThatBreakTheInvariants) {
    const auto rows = linked_sdk_bindings();
    const std::vector<SdkBinding> good(rows.begin(), rows.end());
    // Seven copies of the valid table, each spoiled in a single way, so a refusal points to one
    // rule.
    std::vector<std::vector<SdkBinding>> bad(7, good);
    std::swap(bad[0][3], bad[0][4]);                 // out of order
    bad[1][5].name = bad[1][6].name;                 // a routine twice
    bad[2][7].name = "osNoSuchRoutine";
    // Also nine characters long, so it is the comparison with the first row that refuses it, not
    // the length test.
    bad[3][8].revision = "zvk-us-r1";
    bad[4][9].segment = 1;
    bad[5][10].offset += 4;
    bad[6].pop_back();                               // 58 rows
    for (std::size_t i = 0; i < bad.size(); ++i) {
        SdkBindingTable table;
        EXPECT_FALSE(table.assign(bad[i])) << i;
        // A refused table must leave the object empty, and a search in it must find nothing.
        EXPECT_TRUE(table.empty()) << i;
        EXPECT_EQ(table.find(0x8007'2330), no_sdk_binding);
    }
}

TEST(SdkBindings, RoutineNames) {
    SdkRoutine routine{};
    ASSERT_TRUE(find_sdk_routine("__osSiRawStartDma", routine));
    EXPECT_EQ(routine, SdkRoutine::internal_si_raw_start_dma);
    EXPECT_EQ(sdk_routine_name(SdkRoutine::bzero), "bzero");
    // The same letters in lower case must not match.
    EXPECT_FALSE(find_sdk_routine("osrecvmesg", routine));
}

}  // namespace
}  // namespace zvk::guest_os
