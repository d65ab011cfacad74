#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "guest_programs/guest_fixtures.h"
#include "runtime/console/console.h"
#include "runtime/execution/execution.h"
#include "tools/translator/guest_harness.h"
#include "tools/translator/real_timing_model.h"

namespace zvk::translator_test {
namespace {

namespace program = zvk::guest_programs::guest_fixtures;
namespace sym = program::symbols;

constexpr std::uint32_t seg2_vram = 0x0020'0000;
constexpr std::uint32_t module_table = 0x8028'0000, module_ram = 0x8030'0000;
constexpr std::uint32_t data = 0x8010'0000;

std::uint64_t sx(std::uint32_t v) { return execution::sign_extend_32(v); }

struct WindowRun {
    TimingOutcome timing;
    std::uint64_t batched_instructions = 0;
};

/// Runs the section-2 code at its own VRAM inside a real guest window: the loop and the block
/// twice each (the second time cached), the timing model finding the code's physical address
/// through the module table.
WindowRun run_in_window(bool batched) {
    const execution::TranslatedImage& image = execution::linked_translated_image();
    console::GuestAddressSpace space;
    EXPECT_TRUE(console::build_guest_address_space(space, {image.sections, image.section_count}));
    GuestHarness guest{program::program_sections(), space.base()};
    guest.place_section(program::section_seg2, seg2_vram);
    EXPECT_EQ(space.section_memory(program::section_seg2), space.host_address(seg2_vram));
    // Module 2 lies at 0x80300000 as far as the caches are concerned.
    execution::store_u32(guest.rdram(), 0x800F'EAA0u, module_table);
    execution::store_u32(guest.rdram(), module_table + 2 * 32, module_ram);
    for (std::uint32_t i = 0; i < 16; ++i) execution::store_u32(guest.rdram(), data + 4 * i, 100 + i);

    RealTimingModel timing(guest, false);
    timing.session().cpu_costs_enabled = !batched;   // the hooks refuse while CPU costs are profiled
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(guest.call(sym::tlb_sum, sx(data), 16), 16u * 100 + 120);
        std::uint32_t total = 0;
        std::memcpy(&total, space.host_address(sym::tlb_total), 4);
        EXPECT_EQ(total, 16u * 100 + 120) << "stored through the section's own TLB address";
        execution::store_u32(guest.rdram(), sym::tlb_total, 0);
        EXPECT_EQ(guest.call(sym::tlb_block, sx(data + 8)), 2u * (102 + 103) + 6);
    }
    EXPECT_EQ(guest.calls.size(), 0u);
    WindowRun run{timing.outcome(), timing->batched_instructions};
    EXPECT_EQ(run.timing.statistics[11], 0u) << "every TLB pc and address translated";
    return run;
}

TEST(TlbWindow, SectionAtItsVramRunsWithBatchesEqualToSingleSteps) {
    ASSERT_GE(sym::tlb_sum, seg2_vram);
    ASSERT_LT(sym::tlb_block, seg2_vram + 0x10'0000);
    const WindowRun single = run_in_window(false);
    const WindowRun batched = run_in_window(true);
    expect_same_timing(single.timing, batched.timing, "section 2 at its VRAM");
    EXPECT_EQ(single.batched_instructions, 0u);
    EXPECT_GT(batched.batched_instructions, 2u * 16 * 4) << "the loop hook granted iterations of the TLB body";
    EXPECT_EQ(batched.timing.last_pc, sym::tlb_block + 24);
}

}  // namespace
}  // namespace zvk::translator_test
