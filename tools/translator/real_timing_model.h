/*
 * Gives a test a complete timing state over a harness's RAM and a way to compare what two runs
 * leave in it. RealTimingModel owns the caches, statistics and clock sources that the state points
 * to, and publishes the state through session_timing_pointer for as long as it lives. A test runs
 * guest code, takes a copy with outcome() and hands two copies to expect_same_timing. The
 * published pointer is shared, so models must not overlap: a second one would replace the first,
 * and destroying either clears it.
 */
#pragma once
// Test-only: the session's timing record over a harness's guest memory, published while it lives,
// and what a run leaves in it, for comparing batched accounting with single steps.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "runtime/execution/execution.h"
#include "tools/translator/guest_harness.h"

namespace zvk::translator_test {

/// Everything the cycle model keeps, except the batch counters.
struct TimingOutcome {
    std::uint64_t clock = 0, half_cycle = 0, retired = 0, slice = 0;
    std::uint32_t last_pc = 0, last_word = 0;
    std::uint8_t last_was_branch = 0, in_delay_slot = 0;
    std::array<std::uint64_t, 12> statistics{};
    std::array<execution::CacheLine, execution::icache_lines> icache{};
    std::array<execution::CacheLine, execution::dcache_lines> dcache{};
};

// Uses EXPECT throughout, so one run reports every difference, labelled with the case name. Cache
// lines are compared field by field, which names the line and field that differ.
inline void expect_same_timing(const TimingOutcome& a, const TimingOutcome& b, const char* what) {
    EXPECT_EQ(a.clock, b.clock) << what;
    EXPECT_EQ(a.half_cycle, b.half_cycle) << what;
    EXPECT_EQ(a.retired, b.retired) << what;
    EXPECT_EQ(a.slice, b.slice) << what;
    EXPECT_EQ(a.last_pc, b.last_pc) << what;
    EXPECT_EQ(a.last_word, b.last_word) << what;
    EXPECT_EQ(a.last_was_branch, b.last_was_branch) << what;
    EXPECT_EQ(a.in_delay_slot, b.in_delay_slot) << what;
    EXPECT_EQ(a.statistics, b.statistics) << what;
    for (std::size_t i = 0; i < a.icache.size(); ++i) {
        EXPECT_EQ(a.icache[i].tag, b.icache[i].tag) << what << " I-line " << i;
        EXPECT_EQ(a.icache[i].valid, b.icache[i].valid) << what << " I-line " << i;
    }
    for (std::size_t i = 0; i < a.dcache.size(); ++i) {
        EXPECT_EQ(a.dcache[i].tag, b.dcache[i].tag) << what << " D-line " << i;
        EXPECT_EQ(a.dcache[i].valid, b.dcache[i].valid) << what << " D-line " << i;
        EXPECT_EQ(a.dcache[i].dirty, b.dcache[i].dirty) << what << " D-line " << i;
    }
}

class RealTimingModel {
public:
    RealTimingModel(GuestHarness& guest, bool budget_mode) {
        execution::init_timing_memory_map(m_state);
        m_state.rdram = guest.rdram();
        // The state holds plain pointers into this object's own arrays and counters, so they stay
        // valid only while the model lives and stays in place.
        m_state.icache_tags = m_icache.data();
        m_state.dcache_tags = m_dcache.data();
        m_state.statistics = &m_statistics;
        m_state.epoch_source = &m_epoch;
        m_state.count_mirror = &m_count;
        m_state.cycle_model = 1;
        m_state.unbounded = 1;
        // The largest 64-bit value, so that a test's clock does not reach the deadline.
        m_state.deadline = ~0ull;
        if (budget_mode) {
            m_state.budget_mode = 1;
            m_state.budget_armed = 1;
            m_state.inline_blocks = 1;
            // The allowance counts down by one per retired instruction: after 15 instructions it
            // stands at 999'985.
            m_state.budget = 1'000'000;
            // Taken from the guest context at construction, so the guest's status has to be set up
            // before the model is created.
            m_state.expected_status = guest.ctx().status;
        }
        m_session.batch_statistics = true;
        execution::attach_execution_session(m_state, m_session);
        // Published last, when the state is fully wired.
        session_timing_pointer = &m_state;
    }
    ~RealTimingModel() { session_timing_pointer = nullptr; }
    // A copy would still point into the original's arrays, and its destructor would withdraw the
    // original's published state.
    RealTimingModel(const RealTimingModel&) = delete;
    RealTimingModel& operator=(const RealTimingModel&) = delete;
    execution::CpuTimingState* operator->() { return &m_state; }
    execution::ExecutionSession& session() { return m_session; }

    // Copies everything by value, so the result may outlive the model, as it does when a helper
    // returns it.
    TimingOutcome outcome() const {
        TimingOutcome o;
        o.clock = m_state.clock;
        o.half_cycle = m_state.half_cycle;
        o.retired = m_state.retired;
        o.slice = m_state.slice;
        o.last_pc = m_state.last_pc;
        o.last_word = m_state.last_word;
        o.last_was_branch = m_state.last_was_branch;
        o.in_delay_slot = m_state.in_delay_slot;
        // The statistics are copied as raw bytes into twelve 64-bit slots; this stops the build if
        // the structure's size no longer matches.
        static_assert(sizeof(execution::TimingStatistics) == sizeof(o.statistics));
        std::memcpy(o.statistics.data(), &m_statistics, sizeof o.statistics);
        o.icache = m_icache;
        o.dcache = m_dcache;
        return o;
    }

private:
    std::array<execution::CacheLine, execution::icache_lines> m_icache{};
    std::array<execution::CacheLine, execution::dcache_lines> m_dcache{};
    execution::TimingStatistics m_statistics{};
    std::uint64_t m_epoch = 0;
    std::uint64_t m_count = 0;
    execution::CpuTimingState m_state{};
    execution::ExecutionSession m_session{};
};

}  // namespace zvk::translator_test
