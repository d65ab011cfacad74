/*
 * Checks that translated jumps, calls and returns reach the right guest code and leave the right
 * return addresses. Tests call a routine through the harness and compare its result registers,
 * then look at guest.calls, which lists the addresses looked up through get_function. An empty
 * list therefore shows that control stayed inside translated code. Some tests also move a section
 * first, to see which addresses follow it and which keep their link-time value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "guest_programs/guest_fixtures.h"
#include "tools/translator/guest_harness.h"
#include "tools/translator/recording_timing.h"

namespace zvk::translator_test {
namespace {

namespace program = zvk::guest_programs::guest_fixtures;
namespace sym = program::symbols;

std::uint64_t sx(std::uint32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))); }

class ControlFlowTranslation : public ::testing::Test {
protected:
    void SetUp() override { recording_timing().reset(); }
    GuestHarness guest{program::program_sections()};
};

TEST_F(ControlFlowTranslation, JumpTableDispatchesEveryCase) {
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(guest.call(sym::jump_switch, i), 10u + i);
    // Index 4 is one past the four cases and takes the default path, which returns -1 as a 64-bit
    // value.
    EXPECT_EQ(guest.call(sym::jump_switch, 4), ~0ull);
    EXPECT_TRUE(guest.calls.empty()) << "a jump table never calls get_function";
}

TEST_F(ControlFlowTranslation, ARoutineThatRunsPastItsLastWordEntersTheNextOne) {
    EXPECT_EQ(guest.call(sym::run_on_first, 5), 8u);
    EXPECT_EQ(guest.call(sym::run_on_second, 5), 7u);
    EXPECT_TRUE(guest.calls.empty()) << "the next routine is entered directly, not through get_function";
}

TEST_F(ControlFlowTranslation, JalLeavesTheRelocatedReturnAddress) {
    // A JAL leaves the address after its delay slot, eight bytes on, so this one sits at call_leaf
    // + 8.
    EXPECT_EQ(guest.call(sym::call_leaf, 0), sx(sym::call_leaf + 16));
    EXPECT_EQ(guest.calls, (std::vector<std::int32_t>{static_cast<std::int32_t>(sym::report_ra)}));
}

TEST_F(ControlFlowTranslation, ResidentReturnAddressesFollowTheResidentSectionAddress) {
    set_section_address(1, program::section_resident, 0x8000'0800u);
    // The resident code now runs from 0x400 higher: its functions are found there.
    guest.stubs[sym::report_ra] = [](zadezo_context& ctx) { ctx.gpr[2] = ctx.gpr[31]; };
    guest.call(sym::call_leaf + 0x400);
    EXPECT_EQ(guest.ctx().gpr[2], sx(sym::call_leaf + 16 + 0x400));
    set_section_address(0, 0, 0);
}

TEST_F(ControlFlowTranslation, JrThroughTheEntryReturnAddressReturnsNatively) {
    EXPECT_EQ(guest.call(sym::return_via_copy, 0), 5u);
    EXPECT_TRUE(guest.calls.empty());
}

TEST_F(ControlFlowTranslation, JrElsewhereAndJalrGoThroughGetFunction) {
    guest.stubs[0x8000'1234u] = [](zadezo_context& ctx) { ctx.gpr[2] = 77; };
    EXPECT_EQ(guest.call(sym::jump_to_a0, sx(0x8000'1234u)), 77u);
    // The stub returns 77 and the caller adds 1 afterwards, which shows that JALR comes back to
    // the instruction after its delay slot. The plain jump above hands 77 on unchanged.
    EXPECT_EQ(guest.call(sym::call_a0, sx(0x8000'1234u)), 78u);
    EXPECT_EQ(guest.calls, (std::vector<std::int32_t>{static_cast<std::int32_t>(0x8000'1234u),
                                                      static_cast<std::int32_t>(0x8000'1234u)}));
    EXPECT_EQ(guest.ctx().gpr[29], sx(0x803F'FF00u)) << "stack restored";
}

TEST_F(ControlFlowTranslation, RelocatedSectionFollowsItsLiveAddress) {
    // Two addresses on the same harness: code that kept the first section address would fail in
    // the second round.
    for (std::uint32_t address : {0x8030'0000u, 0x8034'0000u}) {
        guest.place_section(program::section_seg1, address);
        // The section is linked at 0x0010'0000, so the entry keeps its offset from there: a
        // routine linked at 0x0010'0040 would be called at 0x8030'0040.
        const std::uint32_t entry = address + (sym::overlay_main - 0x0010'0000u);
        guest.ctx().gpr[4] = 0;
        guest.call(entry);
        EXPECT_EQ(guest.ctx().gpr[2], 0x1000u + 100) << "relocated data and case 0 at " << std::hex << address;
        EXPECT_EQ(guest.ctx().gpr[3], sx(address + 0x14)) << "return address after the JAL's delay slot";
        guest.ctx().gpr[4] = 1;
        guest.call(entry);
        EXPECT_EQ(guest.ctx().gpr[2], 0x1000u + 200) << "case 1";
        EXPECT_EQ(guest.calls.back(), static_cast<std::int32_t>(sym::overlay_report_ra))
            << "JAL targets stay link-time addresses";
    }
}

TEST_F(ControlFlowTranslation, JrSharedByATableAndAPointerServesBoth) {
    // A branch target lies between the table load and the JR: the cases still match, and any
    // other value is the plain register jump.
    EXPECT_EQ(guest.call(sym::shared_jr, 0, 0), 30u);
    EXPECT_EQ(guest.call(sym::shared_jr, 1, 0), 31u);
    EXPECT_TRUE(guest.calls.empty());
    // With 1 as the second argument the jump takes its target from the third, a value that matches
    // no table case, so it goes through get_function.
    EXPECT_EQ(guest.call(sym::shared_jr, 0, 1, sx(sym::shared_target)), 77u);
    EXPECT_EQ(guest.calls, (std::vector<std::int32_t>{static_cast<std::int32_t>(sym::shared_target)}));
}

TEST(ControlFlowTranslationDeathTest, JumpTableMissEndsInSwitchError) {
    GuestHarness guest{program::program_sections()};
    // Replaces the second table entry with an address that is none of the routine's cases. Entry 0
    // is untouched and still returns 20.
    execution::store_u32(guest.rdram(), sym::writable_table + 4, 0x8000'0000u);
    char expected[256];
    // EXPECT_DEATH matches the child's error output against a regular expression, hence the
    // escaped parentheses.
    std::snprintf(expected, sizeof expected,
                  "zvk switch trap: pc=0x%08x table=0x%08x function=\\(unknown\\)\n"
                  "zvk minimal runtime: unsupported operation in switch_error; failing closed\n"
                  "ZVK-SUPPORT failure=minimal-runtime/switch-error-%08x\n",
                  sym::jump_unchecked + 20, sym::writable_table, sym::jump_unchecked + 20);
    EXPECT_EQ(guest.call(sym::jump_unchecked, 0), 20u);
    EXPECT_DEATH(guest.call(sym::jump_unchecked, 1), expected);
}

}  // namespace
}  // namespace zvk::translator_test
