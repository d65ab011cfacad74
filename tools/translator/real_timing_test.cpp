/*
 * Checks that guest code is accounted exactly, whether its instructions are taken singly or in
 * batches. The parameterised tests run in cycle and budget mode and compare the retired count with
 * counts worked out by hand. The table test runs each call once with the hooks refusing and once
 * with them accepting, and requires the same clock, statistics and cache contents. A third run in
 * budget mode must agree on the retired count and last address.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "guest_programs/guest_fixtures.h"
#include "runtime/execution/execution.h"
#include "tools/translator/guest_harness.h"
#include "tools/translator/real_timing_model.h"

namespace zvk::translator_test {
namespace {

namespace program = zvk::guest_programs::guest_fixtures;
namespace sym = program::symbols;

using TimingModel = RealTimingModel;

// The parameter is the model's budget_mode. The guest belongs to the fixture and each test builds
// its model over it, so the model is destroyed first.
class RealTimingTranslation : public ::testing::TestWithParam<bool> {
protected:
    GuestHarness guest{program::program_sections()};
};

TEST_P(RealTimingTranslation, EveryExecutedInstructionIsRetiredOnce) {
    TimingModel timing(guest, GetParam());
    EXPECT_EQ(guest.call(sym::count_down, 3), 4u);
    EXPECT_EQ(timing->retired, 15u);   // MOVE, 4 x (ADDIU, BNE, slot), JR, slot

    guest.call(sym::int_ops32, 7, 3, execution::sign_extend_32(0x8010'0000u));
    EXPECT_EQ(guest.word(0x8010'0000u), 10u);
    // The retired count carries on across calls. Function sizes are in bytes, so dividing by 4
    // gives the instruction count of this straight-line function.
    EXPECT_EQ(timing->retired, 15u + program::function_sizes::int_ops32 / 4);
    // The last word of the function, 4 bytes before its end, is the last instruction executed.
    EXPECT_EQ(timing->last_pc, sym::int_ops32 + program::function_sizes::int_ops32 - 4);
    if (GetParam()) {
        EXPECT_GT(timing->batches, 0u) << "straight runs went as inline blocks";
        EXPECT_EQ(timing->budget, 1'000'000u - timing->retired);
    } else {
        EXPECT_GT(timing->clock, 0u);
    }
}

TEST_P(RealTimingTranslation, CountedLoopRetiresItsWholeBodyPerIteration) {
    TimingModel timing(guest, GetParam());
    constexpr std::uint32_t data = 0x8010'0000;
    for (std::uint32_t i = 0; i < 64; ++i) execution::store_u32(guest.rdram(), data + 4 * i, i);
    for (int round = 0; round < 2; ++round) {   // the second round finds the body and data cached
        const std::uint64_t before = timing->retired;
        EXPECT_EQ(guest.call(sym::sum_words, execution::sign_extend_32(data), 64), 64u * 63 / 2);
        // One instruction before the loop, 6 for each of the 64 iterations and 2 after it make 387
        // per call. Warm caches may change the clock but not this number.
        EXPECT_EQ(timing->retired - before, 1u + 6 * 64 + 2);
    }
    // Checked in cycle mode only, because the hooks refuse in budget mode.
    if (!GetParam()) {
        EXPECT_GT(timing->batches, 0u) << "the loop hook granted iterations of the resident body";
    }
}

// One row of the table: a guest function, its three arguments, the expected result and, for loops
// whose batching is checked, the iteration count and the body length in instructions.
struct BatchCall {
    const char* name;
    std::uint32_t function;
    std::uint64_t a0, a1, a2;
    std::uint64_t v0;                    // known result
    std::uint64_t loop_iterations;       // per call; 0 for straight code
    std::uint32_t loop_body;
};

constexpr std::uint32_t data = 0x8010'0000, out = 0x8010'0400;
std::uint64_t sx(std::uint32_t v) { return execution::sign_extend_32(v); }

/// Runs the call twice (the second finds code and data cached) in a fresh guest; with `batched`
/// off the hooks refuse (they are never used while CPU costs are profiled), so every instruction
/// takes the single step.
TimingOutcome run_calls(const BatchCall& c, bool batched, std::uint64_t& batched_instructions, bool budget_mode = false) {
    GuestHarness guest{program::program_sections()};
    // Word i is 0x01020304 x (i + 1), so neighbouring words, halfwords and bytes differ and a
    // wrong access width or offset changes the sum.
    for (std::uint32_t i = 0; i < 64; ++i) execution::store_u32(guest.rdram(), data + 4 * i, 0x0102'0304u * (i + 1));
    TimingModel timing(guest, budget_mode);
    timing.session().cpu_costs_enabled = !batched;
    for (int round = 0; round < 2; ++round) {
        // Set again for each round, since the guest code may have changed its argument registers.
        guest.ctx().gpr[4] = c.a0;
        guest.ctx().gpr[5] = c.a1;
        guest.ctx().gpr[6] = c.a2;
        guest.call(c.function);
        EXPECT_EQ(guest.ctx().gpr[2], c.v0) << c.name;
    }
    // Handed back separately because the outcome leaves out the batch counters, and the model is
    // gone once this function returns.
    batched_instructions = timing->batched_instructions;
    return timing.outcome();
}

TEST(BatchedAccounting, HooksAccountExactlyWhatTheSingleStepsWould) {
    const auto word = [](std::uint32_t i) { return 0x0102'0304u * (i + 1); };
    // Picks bytes in big-endian order: for k = 5, word 1 is 0x02040608, the shift is 16 and the
    // byte is 0x04.
    const auto byte = [&](std::uint32_t k) { return (word(k / 4) >> (24 - 8 * (k % 4))) & 0xFFu; };
    // Unsigned 32-bit sums wrap as the guest's word additions do; the table then sign-extends them
    // to the 64-bit register value.
    std::uint32_t words64 = 0, bytes41 = 0, squares4 = 0;
    for (std::uint32_t i = 0; i < 64; ++i) words64 += word(i);
    for (std::uint32_t k = 0; k < 41; ++k) bytes41 += byte(k);
    for (std::uint32_t i = 0; i < 4; ++i) squares4 += word(i) * word(i);
    const BatchCall calls[] = {
        {"integer block", sym::hook_alu, 7, 3, 0, 32, 0, 0},
        {"block with a multiply", sym::hook_mult, 0xFFFF, 0xFFFF, 0, 0xFFFF'FFFF'FFFE'0002ull, 0, 0},
        {"block with seven accesses", sym::hook_access, sx(data), sx(out), 0, sx(0x0102'0304u + 0x0608 + 0x04), 0, 0},
        {"run cut in two", sym::hook_cut, sx(data), 0, 0, 0x0102'0304u + 3 * 0x0102'0304u, 0, 0},
        {"block storing to RAM", sym::block_store, sx(out), 41, 0, 46, 0, 0},
        {"base compared with its end", sym::loop_to_end, sx(data), sx(data + 256), 0, sx(words64), 64, 6},
        {"SLT counting up", sym::loop_fill, sx(out), 48, 0x5A, 48, 48, 6},
        {"SLTIU in the delay slot's sight", sym::loop_halves, sx(data), 0, 0, 0x0102u + 0x0304 + 0x0204 + 0x0608 + 0x0306, 5, 6},
        {"BEQ on SLT", sym::loop_down, sx(data), 40, 0, bytes41, 41, 7},
        {"BGEZ", sym::loop_bgez, sx(out), 63, 0x77, sx(out + 4 * 32), 32, 6},
        {"counter in the branch", sym::sum_words, sx(data), 64, 0, sx(words64), 64, 6},
        {"loop with a multiply", sym::loop_mult, sx(data), 4, 0, sx(squares4), 0, 0},
    };
    for (const BatchCall& c : calls) {
        std::uint64_t single = 0, batched = 0;
        const TimingOutcome reference = run_calls(c, false, single);
        const TimingOutcome outcome = run_calls(c, true, batched);
        expect_same_timing(reference, outcome, c.name);
        // In budget mode the hooks refuse and the inline forms account every instruction once.
        std::uint64_t inline_batched = 0;
        const TimingOutcome budget = run_calls(c, true, inline_batched, true);
        EXPECT_EQ(budget.retired, reference.retired) << c.name;
        EXPECT_EQ(budget.last_pc, reference.last_pc) << c.name;
        EXPECT_GT(inline_batched, 0u) << c.name << ": inline blocks";
        // Shows that the reference run really took single steps; otherwise batched accounting
        // would be compared with itself.
        EXPECT_EQ(single, 0u) << c.name;
        EXPECT_GT(batched, 0u) << c.name << ": some hook accepted";
        // Straight code around a loop and the body without its branch and delay slot are all the
        // blocks could cover; more means the loop hook granted iterations.
        if (c.loop_iterations != 0) {
            // For 64 iterations of a 6-instruction body the bound is 2 x 64 x 4 = 512, while the
            // two calls execute 768 loop instructions. Rows with 0 iterations, including the
            // multiply loop, skip this check.
            EXPECT_GT(batched, 2 * c.loop_iterations * (c.loop_body - 2)) << c.name;
        }
    }
}

// Runs each parameterised test twice, with "cycle" for false and "budget" for true in the test
// name.
INSTANTIATE_TEST_SUITE_P(CycleAndBudgetModes, RealTimingTranslation, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "budget" : "cycle"; });

}  // namespace
}  // namespace zvk::translator_test
