// A translated guest program against the real timing model and slow path: it idles or polls
// until a COUNT/Compare interrupt, which runs its translated exception handler, and goes on
// after the handler's ERET.
#include <gtest/gtest.h>

#include <cstdint>

#include "guest_programs/slow_path_program.h"
#include "runtime/execution/execution.h"
#include "runtime/execution/internal/slow_path_test_devices.h"
#include "tools/translator/guest_harness.h"
#include "tools/test_support/test_support.h"

namespace zvk::execution {
namespace {

namespace program = zvk::guest_programs::slow_path_program;
namespace sym = program::symbols;

constexpr std::uint32_t idle_thread = 0x8020'0000;
constexpr std::uint32_t other_thread = 0x8020'1000;

/// An ERET to another owner leaves the interrupted native stack, as the transport's yield would.
struct ThreadSwitch {
    std::uint32_t thread;
    std::uint32_t resume_pc;
};

class OneStackTransport : public EretContinuations {
public:
    std::uint32_t current = idle_thread;
    std::vector<std::uint32_t> parked;
    int same_owner_returns = 0;
    void park_eret_continuation(std::uint32_t pc) override { parked.push_back(pc); }
    void handle_eret_continuation(std::uint32_t thread, std::uint32_t resume_pc, zadezo_context&) override {
        if (thread == current) {
            ++same_owner_returns;
            return;
        }
        throw ThreadSwitch{thread, resume_pc};
    }
};

class TimerProgram : public ::testing::Test {
protected:
    translator_test::GuestHarness guest{program::program_sections()};
    CacheLine icache[icache_lines]{};
    CacheLine dcache[dcache_lines]{};
    TimingStatistics statistics{};
    std::uint64_t count_copy = 0;
    testing::TestDevices devices;
    OneStackTransport transport;
    CpuTimingState timing{};
    ExecutionSession session{};

    void SetUp() override {
        init_timing_memory_map(timing);
        timing.rdram = guest.rdram();
        timing.icache_tags = icache;
        timing.dcache_tags = dcache;
        timing.statistics = &statistics;
        timing.epoch_source = &devices.epoch;
        timing.count_mirror = &count_copy;
        timing.cycle_model = 1;
        timing.unbounded = 1;
        timing.deadline = no_device_deadline;
        timing.clock = 100'000;
        session.devices = &devices;
        session.eret = &transport;
        session.device_model = true;
        session.hardware_model = true;
        session.trap = test_support::exit_trap_hook();
        attach_execution_session(timing, session);
        session_timing_pointer = &timing;
        ASSERT_EQ(register_hardware_handler(&hardware_handler, &session), 1u);
        // The OS copies the handler's head into the vector at 0x80000180.
        for (std::uint32_t i = 0; i < 16; i += 4) store_u32(guest.rdram(), 0x8000'0180 + i, guest.word(sym::exception_handler + i));
        store_u32(guest.rdram(), running_thread_word, idle_thread);
    }
    void TearDown() override {
        unregister_hardware_handler(&hardware_handler, &session);
        session_timing_pointer = nullptr;
    }
};

TEST_F(TimerProgram, HandlerIsTheGameEntry) { EXPECT_EQ(sym::exception_handler, 0x8007'5020u); }

TEST_F(TimerProgram, IdleLoopSkipsToTheTimerWhoseHandlerSwitchesThreads) {
    store_u32(guest.rdram(), sym::next_thread, other_thread);
    store_u32(guest.rdram(), sym::next_pc, sym::after_timer);
    std::optional<ThreadSwitch> switched;
    try {
        guest.call(sym::idle_until_timer, 1'000);
    } catch (const ThreadSwitch& s) {
        switched = s;
    }
    ASSERT_TRUE(switched) << "the ERET handed the processor to the other thread";
    EXPECT_EQ(switched->thread, other_thread);
    EXPECT_EQ(switched->resume_pc, sym::after_timer);
    EXPECT_EQ(guest.word(sym::interrupts), 1u);
    EXPECT_EQ(guest.word(sym::seen_cause), 0x8000u) << "IP7 pending, ExcCode 0";

    const std::uint32_t idle_pc = sym::idle_until_timer + 7 * 4;
    EXPECT_EQ(transport.parked, std::vector<std::uint32_t>{idle_pc});
    EXPECT_EQ(session.cop0.exceptions_taken, 1u);
    EXPECT_GT(session.idle_ticks, 900u) << "the resident idle loop became skipped time";
    // The Compare deadline was 1,000 ticks after the MFC0 of COUNT: the skip ends exactly there.
    const std::uint64_t armed_at = session.cop0.compare_deadline - 0x1000'0000u;
    EXPECT_GE(armed_at, 101'000u);
    // Retired: ten instructions to the first loop round, the BEQ that took the interrupt, two
    // per skipped tick, and the handler's 21 on its switching path.
    EXPECT_EQ(timing.retired, 10u + 1 + 2 * session.idle_ticks + 21);
    EXPECT_EQ(timing.last_word, 0x4200'0018u) << "the ERET was the last accounted instruction";
    EXPECT_EQ(guest.ctx().status & 0x8003u, 0x8001u) << "EXL cleared, IE and IM7 kept";
    EXPECT_EQ(guest.word(running_thread_word), other_thread);

    // The other thread runs from its resume PC and sees the clock the model kept.
    transport.current = other_thread;
    const std::uint64_t v0 = guest.call(sym::after_timer, 0);
    EXPECT_GE(static_cast<std::uint32_t>(v0), static_cast<std::uint32_t>(armed_at));
    EXPECT_LE(static_cast<std::uint32_t>(v0), static_cast<std::uint32_t>(count_copy));
    EXPECT_EQ(count_copy, timing.clock);
}

TEST_F(TimerProgram, PollingThreadResumesAtItsInterruptedPc) {
    const std::uint64_t polls = guest.call(sym::poll_until_timer, 2'000);
    EXPECT_GE(polls, 1u);
    EXPECT_EQ(guest.word(sym::interrupts), 1u);
    EXPECT_EQ(transport.same_owner_returns, 1);
    ASSERT_EQ(transport.parked.size(), 1u);
    // Taken only at the first instruction after the loop's delay slot: the poll's load.
    EXPECT_EQ(transport.parked[0], sym::poll_until_timer + 8 * 4);
    EXPECT_EQ(session.cop0.epc, transport.parked[0]);
    EXPECT_EQ(session.cop0.timer_pending, 0);
    EXPECT_GE(timing.clock, 102'000u);
    EXPECT_EQ(guest.ctx().status & 0x2u, 0u);
}

}  // namespace
}  // namespace zvk::execution
