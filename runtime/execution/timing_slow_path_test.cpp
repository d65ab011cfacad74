/*
 * Drives step_instruction_slow one instruction at a time against fake devices and checks what it
 * charges, which interrupts and device events it delivers, and which trap it ends in. The fixture
 * joins a TimingRig, the devices and a native handler into one session. A test arms deadlines,
 * stamps the preceding instruction with straight_after or after_delay_slot, then steps. Those
 * stamps matter because they decide whether a pending interrupt is taken at that instruction. The
 * handler reports through the global g_handler, which the fixture constructor resets.
 */
#include "runtime/execution/internal/timing_slow_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "runtime/execution/device_events.h"
#include "runtime/execution/guest_memory.h"
#include "runtime/execution/internal/slow_path_test_devices.h"
#include "runtime/execution/internal/timing_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::execution {
namespace {

using testing::TestDevices;
using test_support::TimingRig;

constexpr std::uint32_t code = 0x8000'2000;
constexpr std::uint32_t beq_forward = 0x1000'0004;     // BEQ zero, zero, +4
constexpr std::uint32_t mtc0_status = 0x4088'6000;     // MTC0 t0, Status
constexpr std::uint32_t add_s = 0x4602'0000;           // ADD.S f0, f0, f2
// IE is bit 0 and IM7 is bit 15, the mask bit of the Count/Compare timer.
constexpr std::uint32_t status_ie_im7 = 0x8001;
// IM2 is bit 10, the mask bit of the line that carries the MI interrupts.
constexpr std::uint32_t status_ie_im2 = 0x0401;

/// The game's exception handler as a native stand-in: it acknowledges the timer and returns
/// with EXL cleared, as its ERET would.
struct HandlerRecord {
    int calls = 0;
    std::uint32_t cause = 0;
    std::uint32_t status = 0;
} g_handler;

// Copies cause and status before changing anything, so a test sees the values the handler was
// entered with. Clearing timer_pending drops the request; left set, it would interrupt again at
// the next check. Clearing bit 1 of status is the EXL part of ERET.
void test_handler(std::uint8_t*, zadezo_context* ctx) {
    ExecutionSession& s = *session_timing_pointer->session;
    ++g_handler.calls;
    g_handler.cause = s.cop0.cause;
    g_handler.status = ctx->status;
    s.cop0.timer_pending = 0;
    ctx->status &= ~2u;
}
// Knows only the address the vector's jump leads to, so entry at another address finds no
// function.
GuestFunction lookup_test_handler(std::uint32_t address) { return address == 0x8007'5020 ? &test_handler : nullptr; }

struct SlowPath : ::testing::Test {
    test_support::TimingRig f;
    TestDevices dev;

    // Status ends as 1, IE without a mask bit, so device interrupts stay pending in mi_bits and no
    // handler runs unless a test sets a mask. The two words written to guest memory must agree,
    // because delivery compares the vector with the handler's head before entering it.
    SlowPath() {
        g_handler = {};
        f.s.epoch_source = &dev.epoch;
        f.session.devices = &dev;
        f.session.device_model = true;
        f.session.hardware_model = true;
        // Turns a trap into a printed line and exit code 4, which the EXPECT_EXIT tests match.
        f.session.trap = test_support::exit_trap_hook();
        f.session.lookup_function = &lookup_test_handler;
        f.put_word(0x8000'0180, 0x3C1A'8007);   // the vector holds the same jump as the handler's head
        f.put_word(0x8007'5020, 0x3C1A'8007);
        f.ctx.status = 1;
    }
    void step(std::uint32_t pc, std::uint32_t word) { step_instruction_slow(pc, word, &f.ctx); }
    /// Leaves the stamps of a branch at pc - 8 and its delay slot at pc - 4.
    void after_delay_slot(std::uint32_t pc) {
        f.s.last_pc = pc - 4;
        f.s.last_word = 0;
        f.s.last_was_branch = 0;
        f.s.in_delay_slot = 1;
    }
    // The same stamps with in_delay_slot clear: the step then falls inside a straight run, where a
    // pending interrupt waits unless hold or a preceding Status write forces the check.
    void straight_after(std::uint32_t pc) {
        f.s.last_pc = pc - 4;
        f.s.last_word = 0;
        f.s.last_was_branch = 0;
        f.s.in_delay_slot = 0;
    }
};

// Count advances once per two CPU cycles, so 48 + 40 = 88 cycles make 44 ticks. The new deadline
// is the smaller of the PI's 90000 and Compare's 50000.
TEST_F(SlowPath, ChargesTheDecodedInstructionAndRearmsTheDeadline) {
    dev.arm(EventSource::pi, 90'000);
    f.session.cop0.compare_deadline = 50'000;
    f.session.cop0.compare_armed = 1;
    straight_after(code);
    f.ctx.gpr[8] = sign_extend_32(0x8010'0000);
    step(code, testing::lw(9, 8, 0x10));          // I miss 48 + D miss 40
    EXPECT_EQ(f.s.retired, 1u);
    EXPECT_EQ(f.s.clock, 44u);
    EXPECT_EQ(f.count_copy, 44u);
    EXPECT_EQ(f.s.deadline, 50'000u);
    EXPECT_EQ(f.s.last_pc, code);
    EXPECT_EQ(f.stats.loads, 1u);
    EXPECT_EQ(f.s.slice, 0u) << "the slow path leaves the slice alone";
    step(code + 4, beq_forward);
    EXPECT_EQ(f.s.last_was_branch, 1);
    // The word after the branch is its delay slot, recognised from last_was_branch of the step
    // before.
    step(code + 8, 0);
    EXPECT_EQ(f.s.in_delay_slot, 1);
}

// The rows build on each other: nothing is reset between them, so their order is part of the test.
// Compare at 65000, for example, leaves the result at 60000 because the flash is still armed, and
// shows only once the flash is cleared.
TEST_F(SlowPath, TheRearmedDeadlineIsTheEarliestArmedSourceAfterEachChange) {
    // Each row changes one source; the next pass re-arms the earliest of them all.
    struct Row {
        void (*change)(TestDevices&, ExecutionSession&);
        std::uint64_t deadline;
    };
    const Row rows[] = {
        {[](TestDevices&, ExecutionSession&) {}, no_device_deadline},
        {[](TestDevices& d, ExecutionSession&) { d.arm(EventSource::ai, 70'000); }, 70'000},
        {[](TestDevices& d, ExecutionSession&) { d.flash = {60'000, true}; }, 60'000},
        {[](TestDevices&, ExecutionSession& s) { s.cop0.compare_deadline = 65'000, s.cop0.compare_armed = 1; }, 60'000},
        {[](TestDevices& d, ExecutionSession&) { d.deadlines[0] = {45'000, false}; }, 45'000},  // the VI counts unarmed
        {[](TestDevices& d, ExecutionSession&) { d.arm(EventSource::rdp, 40'000); }, 40'000},
        {[](TestDevices& d, ExecutionSession&) { d.disarm_deadline(EventSource::rdp); }, 45'000},
        {[](TestDevices& d, ExecutionSession&) { d.deadlines[0] = {no_device_deadline, true}; }, 60'000},
        {[](TestDevices& d, ExecutionSession&) { d.flash = {}; }, 65'000},
        {[](TestDevices&, ExecutionSession& s) { s.cop0.compare_armed = 0; }, 70'000},
    };
    std::uint32_t pc = code;
    for (const Row& row : rows) {
        row.change(dev, f.session);
        straight_after(pc);
        step(pc, 0);
        EXPECT_EQ(f.s.deadline, row.deadline) << "row " << (pc - code) / 4;
        // The standalone minimum has to agree with the deadline the pass stored.
        EXPECT_EQ(device_deadline_minimum(f.session), row.deadline);
        pc += 4;
    }
}

TEST_F(SlowPath, InterruptWaitsForTheEndOfAStraightRun) {
    f.ctx.status = status_ie_im7;
    f.session.cop0.timer_pending = 1;
    straight_after(code);
    step(code, 0);
    EXPECT_EQ(g_handler.calls, 0) << "not in the middle of a straight run";
    // The request is still recorded as pending, which is what lets a later boundary take it.
    EXPECT_EQ(f.s.pending_interrupts, pending_ip::timer);

    // The first instruction after a delay slot takes it, with EPC there and ExcCode 0.
    after_delay_slot(code + 0x40);
    // Stale BD (bit 31) and ExcCode 31 (0x7C is 31 << 2), so the test proves that entry clears
    // both instead of merging into them.
    f.session.cop0.cause = 0x8000'007C;
    step(code + 0x40, 0);
    EXPECT_EQ(g_handler.calls, 1);
    EXPECT_EQ(g_handler.cause, 0u) << "BD and ExcCode cleared";
    EXPECT_EQ(g_handler.status, status_ie_im7 | 2u) << "the handler runs with EXL";
    EXPECT_EQ(f.session.cop0.epc, code + 0x40);
    EXPECT_EQ(f.session.cop0.exceptions_taken, 1u);
    EXPECT_EQ(f.s.last_pc, code + 0x40);
    EXPECT_EQ(f.s.in_delay_slot, 0);
}

// A Status write may have just enabled the interrupt, so the instruction after an MTC0 to Status
// checks even though it lies in a straight run.
TEST_F(SlowPath, InterruptRightAfterAStatusWrite) {
    f.ctx.status = status_ie_im7;
    f.session.cop0.timer_pending = 1;
    straight_after(code);
    f.s.last_word = mtc0_status;
    step(code, 0);
    EXPECT_EQ(g_handler.calls, 1);
}

// With hold set the check runs on a delay slot, where the interrupt cannot be taken. Hold must
// survive that step; otherwise code + 4, which is no boundary in this setup, would have no reason
// to check again.
TEST_F(SlowPath, ForcedCheckInADelaySlotDefersTheInterrupt) {
    f.ctx.status = status_ie_im2;
    dev.mi_bits = mi_interrupt::vi;
    straight_after(code);
    f.s.last_was_branch = 1;                      // code is the delay slot of the branch at code - 4
    f.s.hold = 1;
    step(code, 0);
    EXPECT_EQ(g_handler.calls, 0) << "EPC cannot name a delay slot";
    EXPECT_EQ(f.s.hold, 1) << "the next instruction checks again";
    step(code + 4, 0);
    EXPECT_EQ(g_handler.calls, 1);
    EXPECT_EQ(f.session.cop0.epc, code + 4);
}

TEST_F(SlowPath, CoprocessorUnusableRaisesExcCode11) {
    f.ctx.status = 1;                             // CU1 clear
    straight_after(code);
    step(code, add_s);
    EXPECT_EQ(g_handler.calls, 1);
    // ExcCode 11 shifted left by 2 gives 0x2C, and the coprocessor number 1 in the CE field at bit
    // 28 gives 0x10000000.
    EXPECT_EQ(g_handler.cause, 0x1000'002Cu);
    EXPECT_EQ(f.session.cop0.epc, code);
}

// EXPECT_EXIT runs its statement in a child process, so what arrange changes there never reaches
// the next case. The straight_after call stays in the parent and gives each case the same starting
// stamps.
TEST_F(SlowPath, RefusalsEndTheRunWithTheirTrap) {
    struct Case {
        const char* name;
        void (*arrange)(SlowPath&);
        std::uint32_t word;
        const char* expected;
    };
    // The vector case changes the second word at 0x80000184, which shows that the comparison
    // reaches past the first word. Both handler cases set hold, since the straight-run stamps
    // would otherwise postpone the interrupt.
    const Case cases[] = {
        {"unusable in a delay slot", [](SlowPath& t) { t.f.s.last_was_branch = 1; }, add_s,
         "trap guest-os/unqualified-exception-boundary 0x80002000"},
        {"ceiling", [](SlowPath& t) { t.f.s.retired = retired_ceiling; }, 0, "trap guest-os/instruction-budget 0x80002000"},
        {"device error", [](SlowPath& t) { t.dev.error = "unsupported-pi-register"; }, 0,
         "trap guest-device/unsupported-pi-register 0x80002000"},
        {"flash clock", [](SlowPath& t) { t.dev.flash_last_clock = 10; }, 0,
         "trap guest-device/flash-clock-or-completion 0x80002000"},
        {"vector", [](SlowPath& t) { t.f.put_word(0x8000'0184, 1); t.f.ctx.status = status_ie_im7; t.f.session.cop0.timer_pending = 1; t.f.s.hold = 1; },
         0, "trap guest-os/exception-vector-mismatch 0x80002000"},
        {"no handler", [](SlowPath& t) { t.f.session.lookup_function = [](std::uint32_t) -> GuestFunction { return nullptr; }; t.f.ctx.status = status_ie_im7; t.f.session.cop0.timer_pending = 1; t.f.s.hold = 1; },
         0, "trap guest-os/exception-handler-unavailable 0x80002000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        straight_after(code);
        EXPECT_EXIT(
            {
                c.arrange(*this);
                step(code, c.word);
            },
            ::testing::ExitedWithCode(4), c.expected);
    }
}

// From 5000 to 6000 are 1000 ticks or 2000 cycles, at one cycle for each resident instruction.
// Those 2000 skipped instructions plus the BEQ itself give 2001 retired and 2001 fetches; the
// BEQ's single cycle leaves half_cycle at 1.
TEST_F(SlowPath, ResidentIdleLoopSkipsToTheNextDeadline) {
    constexpr std::uint32_t loop = 0x8000'3000;
    // One 32-byte line covers both the branch and its delay slot, so the whole loop hits.
    f.fill_icache(loop);
    f.s.clock = 5'000;
    f.session.cop0.compare_deadline = 6'000;
    f.session.cop0.compare_armed = 1;
    f.s.last_pc = loop + 4;                       // the loop's NOP delay slot
    f.s.last_word = 0;
    f.s.in_delay_slot = 1;
    const std::uint64_t fetches = f.stats.fetches;
    step(loop, idle_loop_word);
    EXPECT_EQ(f.s.clock, 6'000u);
    EXPECT_EQ(f.s.half_cycle, 1u);                // the BEQ's own fetch hit
    EXPECT_EQ(f.s.retired, 2'001u);
    EXPECT_EQ(f.session.idle_ticks, 1'000u);
    EXPECT_EQ(f.stats.fetches - fetches, 2'001u);
    EXPECT_EQ(f.session.cop0.timer_pending, 1) << "the Compare event was delivered in the same pass";
}

// The skip requires the previous word to be a NOP. An ADDIU in the delay slot changes a register
// on every turn, so the loop is charged instruction by instruction: one cycle here, which is half
// a tick and leaves the clock at 0.
TEST_F(SlowPath, IdleLoopWithABusyDelaySlotIsChargedNormally) {
    constexpr std::uint32_t loop = 0x8000'3000;
    f.fill_icache(loop);
    f.session.cop0.compare_deadline = 6'000;
    f.session.cop0.compare_armed = 1;
    f.s.last_pc = loop + 4;
    f.s.last_word = 0x2508'0001;                  // ADDIU t0, t0, 1
    f.s.in_delay_slot = 1;
    step(loop, idle_loop_word);
    EXPECT_EQ(f.s.retired, 1u);
    EXPECT_EQ(f.s.clock, 0u);
}

// Without scene_path_events two unrelated sources due at the same clock have no accepted order, so
// the run stops. The line before the trap lists the sources with their deadlines; source 0 shows
// 2^64 - 1, the value for no deadline.
TEST_F(SlowPath, ExactModeTieEndsTheRunAfterItsLine) {
    dev.arm(EventSource::pi, 5'000);
    dev.arm(EventSource::si, 5'000);
    f.session.progress.vi_retraces = 3;
    f.s.clock = 5'000;
    after_delay_slot(code);
    EXPECT_EXIT(step(code, 0), ::testing::ExitedWithCode(4),
                "guest-event-tie Count=5000 VI=3 source=0 deadline=18446744073709551615 source=1 deadline=5000 "
                "source=2 deadline=5000\ntrap guest-device/unqualified-event-tie 0x80002000");
}

// An RSP task and its own RDP may share a deadline. They are delivered one per pass, RSP first, so
// the DP interrupt appears only after the second step.
TEST_F(SlowPath, ExactModeDeliversTheRspTaskBeforeItsRdp) {
    f.session.rsp = {0, 0, 0x8010'0000, rsp_task_type::graphics};
    dev.sp_running = true;
    dev.sp_status = 0x40;
    dev.arm(EventSource::rsp, 6'000);
    dev.arm(EventSource::rdp, 6'000);
    f.s.clock = 6'000;
    after_delay_slot(code);
    step(code, 0);
    EXPECT_EQ(dev.completed, std::vector<EventSource>{EventSource::rsp});
    // The 0x40 set above stays, and completion adds 0x200 and the halt and broke bits, 0x3.
    EXPECT_EQ(dev.sp_status, 0x243u);
    EXPECT_EQ(dev.mi_bits, mi_interrupt::sp);
    after_delay_slot(code + 0x10);
    step(code + 0x10, 0);
    EXPECT_EQ(dev.mi_bits, mi_interrupt::sp | mi_interrupt::dp);
    EXPECT_FALSE(dev.deadlines[5].armed);
}

// Stores each batch as three consecutive numbers (clock, deadline, size), so one vector comparison
// checks both the values and how many batches there were.
class BatchObserver : public TimingObserver {
public:
    std::vector<std::uint64_t> batches;
    void host_idle_wait(const IdleWaitRecord&) noexcept override {}
    void native_device_batch(std::uint64_t clock, std::uint64_t deadline, std::uint32_t size) noexcept override {
        batches.insert(batches.end(), {clock, deadline, size});
    }
};

// A batch holds the sources that share the earliest deadline, not everything already past. At
// clock 7600 the VI and AI at 7000 go together, while the PI at 7500 waits for the next pass,
// although its deadline is already behind the clock.
TEST_F(SlowPath, NativeModeDeliversEverySourceDueTogether) {
    BatchObserver observer;
    f.session.gameplay_trace = &observer;
    f.session.scene_path_events = true;
    dev.deadlines[0] = {7'000, true};
    dev.vi_field_ticks = 781'250;
    dev.arm(EventSource::ai, 7'000);
    dev.arm(EventSource::pi, 7'500);
    f.s.clock = 7'600;
    after_delay_slot(code);
    step(code, 0);
    EXPECT_EQ(f.session.progress.vi_frames, 1u);
    EXPECT_EQ(dev.vi_advanced_to, 7'600u);
    EXPECT_EQ(dev.completed, std::vector<EventSource>{EventSource::ai}) << "the PI is due later than the batch";
    EXPECT_EQ(dev.mi_bits, mi_interrupt::vi | mi_interrupt::ai);
    EXPECT_EQ(observer.batches, (std::vector<std::uint64_t>{7'600, 7'000, 2}));
    EXPECT_EQ(f.s.deadline, 7'500u);
}

// Completing a buffer takes the next queued length and arms the AI that much later: 1000 + 2500 =
// 3500. The second completion finds the queue empty and leaves the AI disarmed.
TEST_F(SlowPath, AiQueueInterruptsOncePerBuffer) {
    dev.arm(EventSource::ai, 1'000);
    dev.ai_lengths = {2'500};
    f.s.clock = 1'000;
    after_delay_slot(code);
    step(code, 0);
    EXPECT_EQ(dev.deadlines[6].clock, 3'500u);
    f.s.clock = 3'500;
    after_delay_slot(code + 0x10);
    step(code + 0x10, 0);
    EXPECT_EQ(dev.completed, (std::vector<EventSource>{EventSource::ai, EventSource::ai}));
    EXPECT_FALSE(dev.deadlines[6].armed);
}

// Accepts every request and logs the task addresses, so a launch is never refused because of a
// hook.
class TaskHooks : public DeviceEventHooks {
public:
    std::vector<std::uint32_t> prepared, submitted, audio;
    void vi_retrace(std::uint64_t) noexcept override {}
    bool pump_host_audio() noexcept override { return true; }
    bool graphics_queue_empty() const noexcept override { return true; }
    bool prepare_graphics_stages(std::uint32_t task) noexcept override { prepared.push_back(task); return true; }
    void submit_graphics_task(std::uint32_t pc) noexcept override { submitted.push_back(pc); }
    bool run_audio_task(std::uint32_t task) noexcept override { audio.push_back(task); return true; }
};

// Completion times count from the launch's own clock, not from the session's much lower one:
// graphics 5000 + 1000 with the RDP at the same time, audio 9000 + 4000 without an RDP.
TEST_F(SlowPath, TaskLaunchesArmTheirCompletions) {
    TaskHooks hooks;
    f.session.event_hooks = &hooks;
    struct Case { std::uint32_t type; std::uint64_t launch, rsp; bool rdp; };
    for (const Case c : {Case{rsp_task_type::graphics, 5'000, 6'000, true}, Case{rsp_task_type::audio, 9'000, 13'000, false}}) {
        f.session.rsp = {0x8010'0000, c.type, 0, 0};
        f.put_word(0x8010'0004, 0x2);
        dev.launch = RspLaunch{c.launch, c.type};
        // Clears both completions, so an RDP deadline left by the graphics row cannot pass for one
        // armed by audio.
        dev.deadlines[4] = dev.deadlines[5] = {};
        straight_after(code);
        step(code, 0);
        EXPECT_EQ(dev.deadlines[4].clock, c.rsp);
        EXPECT_EQ(dev.deadlines[5].armed, c.rdp);
        if (c.rdp) {
            EXPECT_EQ(dev.deadlines[5].clock, c.rsp);
        }
        EXPECT_FALSE(dev.launch);
        EXPECT_EQ(f.session.rsp.active_type, c.type);
        // Nothing delivers the completion here, so the active task is retired by hand before the
        // next launch.
        f.session.rsp.active_type = 0;
        f.session.rsp.active_task = 0;
    }
    EXPECT_EQ(hooks.prepared, std::vector<std::uint32_t>{0x8010'0000});
}

// The launch reads the flags word at task + 4; 2 passes in the test above, 4 does not.
TEST_F(SlowPath, TaskWithOtherFlagsIsRefusedAtLaunch) {
    f.session.rsp = {0x8010'0000, rsp_task_type::audio, 0, 0};
    f.put_word(0x8010'0004, 0x4);
    dev.launch = RspLaunch{9'000, rsp_task_type::audio};
    straight_after(code);
    EXPECT_EXIT(step(code, 0), ::testing::ExitedWithCode(4), "trap guest-rsp/unqualified-task-launch 0x80002000");
}

// The watched word goes from a KSEG0 address to null and back without stopping the run. The value
// 0x10 is neither, and the trap names code + 12, the step that first saw it.
TEST_F(SlowPath, PointerWatchAcceptsOnlyPointerLikeChanges) {
    f.session.pointer_watch.on = true;
    f.session.progress.vi_retraces = 2'000;
    f.session.pointer_watch.fault_base = ::testing::TempDir() + "slow_path_watch";
    f.put_word(watched_model_pointer, 0x8012'3450);
    step(code, 0);
    f.put_word(watched_model_pointer, 0);
    step(code + 4, 0);
    EXPECT_EQ(f.session.pointer_watch.last_value, 0u);
    f.put_word(watched_model_pointer, 0x8012'3450);
    step(code + 8, 0);
    f.put_word(watched_model_pointer, 0x10);
    EXPECT_EXIT(step(code + 12, 0), ::testing::ExitedWithCode(4),
                "trap private-memory-watch/level-model-pointer-corrupt 0x8000200c");
}

// Nothing is written at 2 completed updates; reaching the limit of 3 writes the line, and
// result_written keeps the next step from repeating it. The second probe remembers update 4 while
// the session reports 1, and a count running backwards ends the run.
TEST_F(SlowPath, EretProbeOutputWritesItsResultOncePastItsLimit) {
    std::ostringstream out;
    EretProbeOutput probe{&out, 3, 0, "7", false, false};
    f.session.eret_probe = &probe;
    f.session.progress.completed_updates = 2;
    step(code, 0);
    EXPECT_EQ(out.str(), "");
    f.session.progress.completed_updates = 3;
    step(code + 4, 0);
    step(code + 8, 0);
    EXPECT_EQ(out.str(), "result\ttrue\t7\n");
    EXPECT_TRUE(probe.result_written);
    EretProbeOutput fresh;
    fresh.stream = &out;
    fresh.limit = 9;
    fresh.last_update = 4;
    f.session.eret_probe = &fresh;
    f.session.progress.completed_updates = 1;
    EXPECT_EXIT(step(code, 0), ::testing::ExitedWithCode(4), "trap eret-transfer-probe/output-or-order 0x80002000");
}

}  // namespace
}  // namespace zvk::execution
