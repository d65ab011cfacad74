/*
 * Runs translated guest functions and checks how their instructions are accounted: in blocks, one
 * by one inline, or through calls that the recorder logs. `BudgetState` publishes the timing
 * record that switches budget mode on, so it must be alive during `guest.call`, and its fields are
 * set before the call. Inline accounting goes on only while more budget is left than the block or
 * instruction takes; after that the guest still runs to its end, but through recorded steps that
 * leave the record as it stood. The last tests also read the generated source, call
 * `account_block` directly and check the loop form.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "guest_programs/guest_fixtures.h"
#include "tools/translator/guest_harness.h"
#include "tools/translator/recording_timing.h"
#include "tools/translator/support/translated_code.h"

namespace zvk::translator_test {
namespace {

namespace program = zvk::guest_programs::guest_fixtures;
namespace sym = program::symbols;

std::vector<std::uint32_t> pcs(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(first + 4 * i);
    return out;
}

/// A timing state in budget mode, published for the translated code.
class BudgetState {
public:
    // Block accounting is on by default; a test of the per-instruction form clears `inline_blocks`
    // before its call. The clock starts at an arbitrary non-zero value so that a copy of it in the
    // count mirror, which starts at 0, can be seen.
    explicit BudgetState(const zadezo_context& ctx, std::uint32_t budget) {
        m_state.budget_mode = 1;
        m_state.budget_armed = 1;
        m_state.inline_blocks = 1;
        m_state.budget = budget;
        // Copied once, here: a test that changed the guest's status afterwards would leave the two
        // apart.
        m_state.expected_status = ctx.status;
        m_state.epoch_source = &m_epoch;
        m_state.count_mirror = &m_count;
        m_state.clock = 1234;
        session_timing_pointer = &m_state;
    }
    // Clears the pointer instead of restoring an earlier one, so two of these must not overlap.
    // The tests that need several give each its own scope or loop turn.
    ~BudgetState() { session_timing_pointer = nullptr; }
    BudgetState(const BudgetState&) = delete;
    BudgetState& operator=(const BudgetState&) = delete;
    execution::CpuTimingState& operator*() { return m_state; }
    execution::CpuTimingState* operator->() { return &m_state; }
    std::uint64_t count_mirror() const { return m_count; }

private:
    execution::CpuTimingState m_state{};
    std::uint64_t m_epoch = 0;
    std::uint64_t m_count = 0;
};

class AccountingTranslation : public ::testing::Test {
protected:
    // The recorder outlives a single test, so events and loop grants left by the one before must
    // go first.
    void SetUp() override { recording_timing().reset(); }
    GuestHarness guest{program::program_sections()};
};

// No `BudgetState` is alive here, so every instruction calls out. Each function retires 18
// instructions, its 16 additions and the return with its delay slot; the first 18 events belong to
// the counted style and the next 18 to the plain one. v0 is not cleared between the calls, hence
// 16 + 16 = 32.
TEST_F(AccountingTranslation, OutsideBudgetModeCountedAndPlainStylesCallTheirStep) {
    guest.call(sym::block16);
    guest.call(sym::block16_plain);
    const auto events = recording_timing().steps();
    ASSERT_EQ(events.size(), 36u);
    for (std::size_t i = 0; i < 18; ++i) {
        EXPECT_EQ(events[i].call, TimingCall::step_counted);
        EXPECT_EQ(events[i].flags & 0x0080'0000u, 0x0080'0000u);
        EXPECT_EQ(events[18 + i].call, TimingCall::step);
        EXPECT_EQ(events[18 + i].flags & 0x0080'0000u, 0u);
    }
    EXPECT_EQ(guest.ctx().gpr[2], 32u);
}

// The block needs one more than its own length. With 17 it is taken whole and leaves 1, too little
// for the return. With 16 it is refused: 15 single instructions bring the budget down to 1, and
// the sixteenth goes to the step together with the return and its slot, three addresses from
// offset 60.
TEST_F(AccountingTranslation, BlockOfSixteenNeedsABudgetAboveSixteen) {
    {
        BudgetState state(guest.ctx(), 17);
        // The function adds to whatever v0 holds, and both halves of the test share one guest.
        guest.ctx().gpr[2] = 0;
        guest.call(sym::block16);
        EXPECT_EQ(guest.ctx().gpr[2], 16u);
        EXPECT_EQ(state->budget, 1u);
        EXPECT_EQ(state->batches, 1u);
        EXPECT_EQ(state->batched_instructions, 16u);
        EXPECT_EQ(state->retired, 16u) << "the return and its delay slot find no budget left";
        EXPECT_EQ(recording_timing().accounted_pcs(), pcs(sym::block16 + 64, 2));
        EXPECT_EQ(state.count_mirror(), 1234u);
    }
    recording_timing().reset();
    {
        BudgetState state(guest.ctx(), 16);
        guest.ctx().gpr[2] = 0;
        guest.call(sym::block16);
        EXPECT_EQ(guest.ctx().gpr[2], 16u);
        EXPECT_EQ(state->batches, 0u);
        EXPECT_EQ(state->retired, 15u) << "15 inline steps, then the budget is spent";
        EXPECT_EQ(recording_timing().accounted_pcs(), pcs(sym::block16 + 60, 3));
        for (const TimingEvent& e : recording_timing().steps()) EXPECT_EQ(e.call, TimingCall::step);
    }
}

TEST_F(AccountingTranslation, BudgetModeAccountsEveryInstructionInlineWithItsStamps) {
    BudgetState state(guest.ctx(), 1000);
    // Without blocks every instruction stamps the record itself, so the last stamps are those of
    // the final instruction, and 1000 - 9 leaves 991.
    state->inline_blocks = 0;
    guest.call(sym::count_down, 1);
    EXPECT_TRUE(recording_timing().events.empty());
    EXPECT_EQ(state->retired, 9u);
    EXPECT_EQ(state->slice, 9u);
    EXPECT_EQ(state->budget, 991u);
    EXPECT_EQ(state->last_pc, sym::count_down + 20);
    EXPECT_EQ(state->last_word, guest.word(sym::count_down + 20));
    EXPECT_EQ(state->in_delay_slot, 1) << "the JR's delay slot";
    EXPECT_EQ(state->last_was_branch, 0);
}

TEST_F(AccountingTranslation, NotTakenBranchLikelyLeavesTheNextInstructionOutOfTheDelaySlot) {
    BudgetState state(guest.ctx(), 1000);
    state->inline_blocks = 0;
    // Unequal operands leave the BEQL untaken, which annuls its slot at offset 8. The next
    // instruction accounted is at offset 12, while a real slot would be at 4 + 4 = 8.
    guest.ctx().gpr[4] = 5;
    guest.ctx().gpr[5] = 6;
    // Stop right after the instruction at pc + 8 of the BEQL: make the budget run out there.
    state->budget = 4;   // MOVE, BEQL, ADDIU inline; then no budget
    guest.call(sym::likely_skip);
    EXPECT_EQ(state->retired, 3u);
    EXPECT_EQ(state->last_pc, sym::likely_skip + 12);
    EXPECT_EQ(state->in_delay_slot, 0) << "old last_pc + 4 != pc after the skipped slot";
}

TEST_F(AccountingTranslation, StoreThatLeavesRamCutsTheBlockShort) {
    struct Case {
        std::uint32_t address;
        std::uint64_t batched, batches;
    };
    // The first address is the last word below 0x80400000 and passes the check, so 4 instructions
    // go as a block and the return pair singly. The other two cut the block to 2 and leave 4
    // single ones; 0x80002001 lies well below the limit and is refused for its alignment alone.
    for (const Case& c : {Case{0x803F'FFFCu, 4, 1}, Case{0x803F'FFFEu, 2, 1}, Case{0x8000'2001u, 2, 1}}) {
        BudgetState state(guest.ctx(), 1000);
        guest.call(sym::block_store, execution::sign_extend_32(c.address), 41);
        EXPECT_EQ(guest.ctx().gpr[2], 46u);
        EXPECT_EQ(state->batched_instructions, c.batched) << std::hex << c.address;
        EXPECT_EQ(state->batches, c.batches);
        EXPECT_EQ(state->retired, 6u) << "every instruction accounted exactly once";
        EXPECT_TRUE(recording_timing().events.empty());
        if (c.address == 0x803F'FFFCu) {
            EXPECT_EQ(guest.word(c.address), 42u);
        }
    }
}

// The second load reads 0x80200100 + 0x2C, so the sum is 5 + 7. Since the mask bounds the index,
// nothing can cut the block: 7 instructions go in one batch and the return with its slot makes 9.
TEST_F(AccountingTranslation, AccessesProvenInRamRunTheWholeBlock) {
    BudgetState state(guest.ctx(), 1000);
    execution::store_u32(guest.rdram(), 0x8020'0010u, 5);
    execution::store_u32(guest.rdram(), 0x8020'012Cu, 7);
    EXPECT_EQ(guest.call(sym::proven_access, 0xFF2C), 12u) << "the index masked to 0x2C";
    EXPECT_EQ(guest.word(0x8020'0200u), 12u);
    EXPECT_EQ(state->batched_instructions, 7u);
    EXPECT_EQ(state->batches, 1u);
    EXPECT_EQ(state->retired, 9u);
}

TEST_F(AccountingTranslation, AccessThatMayLeaveRamKeepsItsCheck) {
    struct Case {
        std::uint64_t index;
        std::uint32_t address;
        std::uint64_t batched;
    };
    // The base is 0x803FFFF0, so index 0x0C reaches the last word below the limit and 0x10 the
    // first one past it. The refused store still reaches memory, by the single-instruction path: 6
    // + 2 and 4 + 4 both retire 8.
    for (const Case& c : {Case{0x0C, 0x803F'FFFCu, 6}, Case{0x10, 0x8040'0000u, 4}}) {
        BudgetState state(guest.ctx(), 1000);
        EXPECT_EQ(guest.call(sym::unproven_access, c.index, 0x1234), 1u);
        EXPECT_EQ(guest.word(c.address), 0x1234u) << std::hex << c.address;
        EXPECT_EQ(state->batched_instructions, c.batched) << std::hex << c.address;
        EXPECT_EQ(state->batches, 1u);
        EXPECT_EQ(state->retired, 8u) << "every instruction accounted exactly once";
    }
}

/// What the timing record and the guest registers hold after one call, and the steps it asked for.
struct WaitOutcome {
    std::uint64_t retired, slice, clock, count_mirror;
    std::uint32_t budget, last_pc, last_word;
    std::uint8_t in_delay_slot, last_was_branch;
    std::uint64_t v0, v1, a1;
    std::vector<std::uint32_t> step_pcs;
    std::uint64_t batches;
    // Leaves out `batches`, the one field in which the two forms must differ.
    bool operator==(const WaitOutcome& o) const {
        return retired == o.retired && slice == o.slice && clock == o.clock && count_mirror == o.count_mirror &&
               budget == o.budget && last_pc == o.last_pc && last_word == o.last_word &&
               in_delay_slot == o.in_delay_slot && last_was_branch == o.last_was_branch && v0 == o.v0 && v1 == o.v1 &&
               a1 == o.a1 && step_pcs == o.step_pcs;
    }
};

TEST_F(AccountingTranslation, BlockWithBranchesLeavesWhatThePerInstructionFormLeaves) {
    constexpr std::uint32_t word_at = 0x803F'FFFC;
    struct Case {
        const char* name;
        std::uint32_t word;
        std::uint64_t turns;       // a1: turns after the first
        std::uint32_t budget;
        std::uint32_t last_pc;     // the last instruction accounted inline
    };
    // A full turn is 5 instructions, offsets 0 to 16. With budget 23, four turns leave 3, which
    // pays for two single instructions and ends at offset 4. With 21, four turns leave 1 and the
    // record stops on the slot at offset 16.
    const Case cases[] = {
        {"leaves at the first branch", 7, 5, 1000, sym::wait_word + 32},
        {"falls out when the turns run out", 0, 3, 1000, sym::wait_word + 24},
        {"budget spent inside a turn", 0, 40, 23, sym::wait_word + 4},
        {"budget spent on a turn's last slot", 0, 40, 21, sym::wait_word + 16},
    };
    for (const Case& c : cases) {
        const auto run = [&](bool blocks) {
            recording_timing().reset();
            BudgetState state(guest.ctx(), c.budget);
            state->inline_blocks = blocks ? 1 : 0;
            execution::store_u32(guest.rdram(), word_at, c.word);
            // v1 counts the turns and is not an argument of the call, so it would carry over from
            // the run before.
            guest.ctx().gpr[3] = 0;
            guest.call(sym::wait_word, execution::sign_extend_32(word_at), c.turns);
            std::vector<std::uint32_t> steps;
            for (const TimingEvent& e : recording_timing().steps()) steps.push_back(e.pc);
            // Filled by position: this order must follow the fields of `WaitOutcome`.
            return WaitOutcome{state->retired, state->slice, state->clock, state.count_mirror(),
                               state->budget, state->last_pc, state->last_word, state->in_delay_slot,
                               state->last_was_branch, guest.ctx().gpr[2], guest.ctx().gpr[3], guest.ctx().gpr[5],
                               steps, state->batches};
        };
        const WaitOutcome per_instruction = run(false);
        const WaitOutcome blocks = run(true);
        EXPECT_TRUE(blocks == per_instruction) << c.name;
        EXPECT_EQ(per_instruction.batches, 0u) << c.name;
        EXPECT_GT(blocks.batches, 0u) << c.name << ": the turns went as blocks";
        EXPECT_EQ(blocks.last_pc, c.last_pc) << c.name;
        EXPECT_EQ(blocks.v1, c.word != 0 ? 1u : c.turns + 1) << c.name << ": the guest runs on through the steps";
        if (c.budget == 1000) {
            EXPECT_TRUE(blocks.step_pcs.empty()) << c.name;
            EXPECT_EQ(blocks.in_delay_slot, 1) << c.name << ": the return's delay slot";
            EXPECT_EQ(blocks.v0, c.word != 0 ? c.word : ~0ull) << c.name;
        } else {
            EXPECT_FALSE(blocks.step_pcs.empty()) << c.name << ": the spent budget sends the rest to the step";
            EXPECT_EQ(blocks.retired, c.budget - 1) << c.name;
        }
    }
}

TEST_F(AccountingTranslation, BlockEndingOnADelaySlotMarksIt) {
    BudgetState state(guest.ctx(), 1000);
    constexpr std::uint32_t word_at = 0x8010'0000;
    execution::store_u32(guest.rdram(), word_at, 0);
    guest.ctx().gpr[3] = 0;
    // Budget for exactly one turn as a block and nothing after it: the next instruction steps.
    state->budget = 6;
    guest.call(sym::wait_word, execution::sign_extend_32(word_at), 1);
    EXPECT_EQ(state->batches, 1u);
    EXPECT_EQ(state->batched_instructions, 5u);
    const auto steps = recording_timing().steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front().pc, sym::wait_word) << "the second turn's load";
    // The second turn and the return went through recorded steps, which do not touch the record,
    // so it still shows the end of the block.
    EXPECT_EQ(state->last_pc, sym::wait_word + 16);
    EXPECT_EQ(state->in_delay_slot, 1) << "the block ended on the backward branch's slot";
    EXPECT_EQ(state->last_was_branch, 0);
    EXPECT_EQ(guest.ctx().gpr[3], 2u);
}

/// The generated C++ of one translated function of the fixtures.
std::string generated_function(const std::string& name) {
    std::ifstream in(std::string(ZVK_GUEST_PROGRAMS_DIR) + "/guest_fixtures/guest_fixtures_functions.cpp");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::size_t start = all.find("\nvoid fn_" + name + "(");
    if (start == std::string::npos) return {};
    return all.substr(start, all.find("\nvoid fn_", start + 1) - start);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ProvenAccesses, OnlyAccessesNotProvenAtTranslationAreChecked) {
    struct Case {
        const char* function;
        std::size_t checks;
    };
    for (const Case& c : {Case{"proven_access", 0}, Case{"unproven_access", 1}, Case{"block_store", 1}}) {
        const std::string code = generated_function(c.function);
        // Empty text holds no checks either, so without this a missing `proven_access` would pass.
        ASSERT_FALSE(code.empty()) << c.function;
        EXPECT_EQ(occurrences(code, "zt::ram_access_ok("), c.checks) << c.function;
    }
}

TEST(BlockAccounting, PartialBlockOfOneKeepsTheDelaySlotRule) {
    std::uint64_t count = 0;
    execution::CpuTimingState state{};
    state.count_mirror = &count;
    state.budget = 10;
    for (std::uint32_t performed : {1u, 2u}) {
        // The call clears the branch mark and moves `last_pc`, so both are set again for each
        // pass. The branch is at 0x80001000: a block of one ends at 0x80001004, its slot, and a
        // block of two ends one instruction past it.
        state.last_was_branch = 1;
        state.last_pc = 0x8000'1000u;
        translated::account_block(&state, performed, 0x8000'1000u + 4 * performed, 0x2402'0001u);
        EXPECT_EQ(state.in_delay_slot, performed == 1 ? 1 : 0) << performed;
        EXPECT_EQ(state.last_was_branch, 0);
        EXPECT_EQ(state.last_pc, 0x8000'1000u + 4 * performed);
    }
    EXPECT_EQ(state.budget, 7u);
    EXPECT_EQ(state.batches, 2u);
    EXPECT_EQ(state.batched_instructions, 3u);
}

TEST_F(AccountingTranslation, LoopFormRunsGrantedIterationsAndAccountsTheRestPerInstruction) {
    constexpr std::uint32_t data = 0x8010'0000;
    // Distinct powers of two, so a word skipped or read twice changes the sum of 31.
    for (std::uint32_t i = 0; i < 5; ++i) execution::store_u32(guest.rdram(), data + 4 * i, 1u << i);
    // Grants two iterations to the first request; the other three run instruction by instruction.
    // The list of addresses must not show the difference: 1 before the loop, 5 times 6 in it and 2
    // for the return.
    recording_timing().loop_grants = {2};
    EXPECT_EQ(guest.call(sym::sum_words, execution::sign_extend_32(data), 5), 31u);
    const std::uint32_t head = sym::sum_words + 4;
    std::vector<std::uint32_t> expected{sym::sum_words};
    for (int i = 0; i < 5; ++i)
        for (std::uint32_t pc : pcs(head, 6)) expected.push_back(pc);
    for (std::uint32_t pc : pcs(head + 24, 2)) expected.push_back(pc);
    EXPECT_EQ(recording_timing().accounted_pcs(), expected);
    const auto& first = recording_timing().events[1];
    ASSERT_EQ(first.call, TimingCall::loop);
    EXPECT_EQ(first.pc, head);
    EXPECT_EQ(first.count, 6u);
    // Five turns take the backward branch four times, as the last one falls through.
    EXPECT_EQ(first.wanted, 4u) << "branches certain to be taken with the counter at 5";
    EXPECT_EQ(first.base, 0xFFFF'FFFF'8010'0000ull);
    EXPECT_EQ(first.descriptors, (std::vector<std::uint32_t>{0x4u})) << "word load at offset 0";
    EXPECT_EQ(guest.ctx().gpr[5], 0u);
    EXPECT_EQ(guest.ctx().gpr[4], 0xFFFF'FFFF'8010'0014ull);
}

TEST_F(AccountingTranslation, LoopWithTwoBasesRunsPerInstruction) {
    constexpr std::uint32_t from = 0x8010'0000, to = 0x8011'0000;
    for (std::uint32_t i = 0; i < 4; ++i) execution::store_u8(guest.rdram(), from + i, static_cast<std::uint8_t>(0xA0 + i));
    guest.call(sym::copy_bytes, from, 3, to);
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(execution::load_u8(guest.rdram(), to + i), 0xA0 + i);
    // A count of 3 copies 4 bytes, so four turns of 6 instructions and the return pair make 26.
    EXPECT_EQ(recording_timing().accounted_pcs().size(), 4u * 6 + 2);
}

}  // namespace
}  // namespace zvk::translator_test
