#include <gtest/gtest.h>

#include <cstdint>

#include "guest_programs/guest_fixtures.h"
#include "runtime/execution/execution.h"
#include "tools/translator/guest_harness.h"

namespace zvk::translator_test {
namespace {

namespace program = zvk::guest_programs::guest_fixtures;
namespace sym = program::symbols;

/// The session's timing record over the harness RAM, published while it lives.
class TimingModel {
public:
    TimingModel(GuestHarness& guest, bool budget_mode) {
        execution::init_timing_memory_map(m_state);
        m_state.rdram = guest.rdram();
        m_state.icache_tags = m_icache;
        m_state.dcache_tags = m_dcache;
        m_state.statistics = &m_statistics;
        m_state.epoch_source = &m_epoch;
        m_state.count_mirror = &m_count;
        m_state.cycle_model = 1;
        m_state.unbounded = 1;
        m_state.deadline = ~0ull;
        if (budget_mode) {
            m_state.budget_mode = 1;
            m_state.budget_armed = 1;
            m_state.inline_blocks = 1;
            m_state.budget = 1'000'000;
            m_state.expected_status = guest.ctx().status;
        }
        m_session.batch_statistics = true;
        execution::attach_execution_session(m_state, m_session);
        session_timing_pointer = &m_state;
    }
    ~TimingModel() { session_timing_pointer = nullptr; }
    TimingModel(const TimingModel&) = delete;
    TimingModel& operator=(const TimingModel&) = delete;
    execution::CpuTimingState* operator->() { return &m_state; }

private:
    execution::CacheLine m_icache[execution::icache_lines]{};
    execution::CacheLine m_dcache[execution::dcache_lines]{};
    execution::TimingStatistics m_statistics{};
    std::uint64_t m_epoch = 0;
    std::uint64_t m_count = 0;
    execution::CpuTimingState m_state{};
    execution::ExecutionSession m_session{};
};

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
    EXPECT_EQ(timing->retired, 15u + program::function_sizes::int_ops32 / 4);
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
        EXPECT_EQ(timing->retired - before, 1u + 6 * 64 + 2);
    }
    if (!GetParam()) {
        EXPECT_GT(timing->batches, 0u) << "the loop hook granted iterations of the resident body";
    }
}

INSTANTIATE_TEST_SUITE_P(CycleAndBudgetModes, RealTimingTranslation, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "budget" : "cycle"; });

}  // namespace
}  // namespace zvk::translator_test
