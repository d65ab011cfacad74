/*
 * Checks the device-event table byte by byte, the refusals of open and append, and the recorder
 * that fills events from a session. The trace tests feed hand-made events to a trace over a real
 * file or /dev/null. The recorder test sets up RAM, timing and session state, then looks for the
 * resulting row in the file and expects a refused event to end the process through the trap hook.
 */
#include "runtime/diagnostics/device_event_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/test_support/test_support.h"

namespace zvk::diagnostics {
namespace {

// Header for window 10..27 in mode 0; the window and mode passed to open() must match it.
constexpr const char* expected_header =
    "zvk-phase9-device-events-v1\tnative-pre-instruction-count\t10\t27\n"
    "sequence\tphase\tsource\tinvocation\tpc\topcode\tprevious_pc\tprevious_opcode\tclock_raw\tclock_anchor_pc\tdeadline_valid\tdeadline\tstatus\tcause\tmi_pending\tmi_mask\tthread"
    "\tr0_lo\tr0_hi\tr1_lo\tr1_hi\tr2_lo\tr2_hi\tr3_lo\tr3_hi\tr4_lo\tr4_hi\tr5_lo\tr5_hi\tr6_lo\tr6_hi\tr7_lo\tr7_hi"
    "\tr8_lo\tr8_hi\tr9_lo\tr9_hi\tr10_lo\tr10_hi\tr11_lo\tr11_hi\tr12_lo\tr12_hi\tr13_lo\tr13_hi\tr14_lo\tr14_hi\tr15_lo\tr15_hi"
    "\tr16_lo\tr16_hi\tr17_lo\tr17_hi\tr18_lo\tr18_hi\tr19_lo\tr19_hi\tr20_lo\tr20_hi\tr21_lo\tr21_hi\tr22_lo\tr22_hi\tr23_lo\tr23_hi"
    "\tr24_lo\tr24_hi\tr25_lo\tr25_hi\tr26_lo\tr26_hi\tr27_lo\tr27_hi\tr28_lo\tr28_hi\tr29_lo\tr29_hi\tr30_lo\tr30_hi\tr31_lo\tr31_hi"
    "\n";

// The trace does not own a FILE* handed to it, so this closes the handle at scope end, including
// when an ASSERT leaves the test early.
struct ClosingFile {
    std::FILE* f;
    ~ClosingFile() {
        if (f != nullptr) std::fclose(f);
    }
};

// A valid event with a different value in almost every field, so that swapped columns show. Phase
// 4 prints as "state" and source 1 as "vi"; r1 has different halves to pin the low-then-high
// order.
DeviceEvent event_at(std::uint32_t invocation) {
    DeviceEvent e;
    e.phase = 4;
    e.source = 1;
    e.invocation = invocation;
    e.pc = 0x8000'2000;
    e.opcode = 0x1000'FFFF;
    e.previous_pc = 0x8000'2004;
    e.clock_raw = 0x1234;
    e.clock_anchor_pc = 0x8000'2000;
    e.deadline_valid = 1;
    e.deadline = 0xBEEF;
    e.status = 0xFF01;
    e.cause = 0x400;
    e.mi_pending = 0x8;
    e.mi_mask = 0x3F;
    e.thread = 0x8020'0000;
    e.registers[1] = 0xFFFF'FFFF'8000'0010ull;
    return e;
}

TEST(DeviceEventTrace, HeaderRecordAndResultLine) {
    test_support::TempFolder folder;
    const auto path = folder / "device-events.tsv";
    {
        ClosingFile file{std::fopen(path.c_str(), "wb")};
        DeviceEventTrace trace;
        ASSERT_TRUE(trace.open(file.f, 10, 27, 0));
        // Read while the file is still open, so it passes only if open() flushed the header.
        EXPECT_EQ(test_support::read_file(path), expected_header);
        EXPECT_TRUE(trace.append(event_at(9))) << "before the window: nothing written";
        ASSERT_TRUE(trace.append(event_at(10)));
        // Invocation 28 lies past the window of 10..27: it produces the result line and no row of
        // its own.
        EXPECT_TRUE(trace.append(event_at(28)));
        EXPECT_TRUE(trace.finished());
        // 12 is inside the window and later than 10, so the finished state alone keeps it out.
        EXPECT_TRUE(trace.append(event_at(12))) << "finished traces take nothing more";
    }
    std::string line = "1\tstate\tvi\t10\t0x80002000\t0x1000ffff\t0x80002004\t0x00000000\t0x00001234\t0x80002000\t1"
                       "\t0x0000beef\t0x0000ff01\t0x00000400\t0x00000008\t0x0000003f\t0x80200000"
                       "\t0x00000000\t0x00000000\t0x80000010\t0xffffffff";
    // r0 and r1 are spelled out above; the other 30 registers are zero in both halves.
    for (int i = 2; i < 32; ++i) line += "\t0x00000000\t0x00000000";
    EXPECT_EQ(test_support::read_file(path), std::string(expected_header) + line + "\nresult\ttrue\t1\n");
}

TEST(DeviceEventTrace, OpenRefusesWindowsBeyondEighteenUpdates) {
    struct Case { std::uint32_t first, last, mode; bool ok; };
    // 10..27 is the widest window allowed and 10..28 is one too wide. The window ending at
    // 1,000,001 is narrow enough but passes the invocation limit, and the case 1, 2, 2 has a good
    // window with an unknown mode.
    for (const Case c : {Case{10, 27, 0, true}, Case{10, 28, 0, false}, Case{0, 3, 0, false}, Case{5, 4, 0, false},
                         Case{999'990, 1'000'001, 0, false}, Case{1, 2, 2, false}, Case{1, 1, 1, true}}) {
        ClosingFile file{std::fopen("/dev/null", "wb")};
        DeviceEventTrace trace;
        EXPECT_EQ(trace.open(file.f, c.first, c.last, c.mode), c.ok) << c.first << ".." << c.last;
        EXPECT_EQ(trace.failed(), !c.ok);
    }
    DeviceEventTrace trace;
    EXPECT_FALSE(trace.open(nullptr, 1, 2, 0));
}

// Each case spoils one field of an otherwise valid event. Phase 6 and source 10 are the first
// indexes past the name tables, and the deadline case clears the valid flag while 0xBEEF stays in
// the field.
TEST(DeviceEventTrace, RefusesMalformedEventsAndTheEventPastItsBudget) {
    struct Case { const char* name; void (*spoil)(DeviceEvent&); };
    const Case cases[] = {
        {"phase", [](DeviceEvent& e) { e.phase = 6; }},
        {"source", [](DeviceEvent& e) { e.source = 10; }},
        {"deadline without valid", [](DeviceEvent& e) { e.deadline_valid = 0; }},
        {"r0", [](DeviceEvent& e) { e.registers[0] = 1; }},
    };
    for (const Case& c : cases) {
        ClosingFile file{std::fopen("/dev/null", "wb")};
        DeviceEventTrace trace;
        ASSERT_TRUE(trace.open(file.f, 1, 2, 0));
        DeviceEvent e = event_at(1);
        c.spoil(e);
        EXPECT_FALSE(trace.append(e)) << c.name;
        // This event is valid, so its refusal comes from the earlier failure.
        EXPECT_FALSE(trace.append(event_at(1))) << "a failed trace stays failed";
    }
    ClosingFile file{std::fopen("/dev/null", "wb")};
    DeviceEventTrace trace;
    ASSERT_TRUE(trace.open(file.f, 1, 2, 0));
    // Both 2 and 1 lie in the window, so the refusal below comes from the order and not from the
    // window.
    ASSERT_TRUE(trace.append(event_at(2)));
    EXPECT_FALSE(trace.append(event_at(1))) << "invocations never go back";

    DeviceEventTrace full;
    ASSERT_TRUE(full.open(file.f, 1, 2, 0));
    // Repeating one invocation is allowed, so the record limit can be reached within a single
    // update.
    for (std::uint32_t i = 0; i < 65'536; ++i) ASSERT_TRUE(full.append(event_at(1)));
    EXPECT_FALSE(full.append(event_at(1)));
    // The refused event is not counted.
    EXPECT_EQ(full.record_count(), 65'536u);
}

TEST(DeviceEventProbeRecorder, BuildsEventsFromTheSessionAndTrapsRefusals) {
    std::vector<std::uint8_t> ram(execution::rdram_size);
    execution::CpuTimingState timing{};
    timing.rdram = ram.data();
    timing.rdram_size = execution::rdram_size;
    // The bit above the low 32 is set to show that the row holds just 0x00000042.
    timing.clock = 0x1'0000'0042;
    timing.last_pc = 0x8000'1FFC;
    execution::ExecutionSession session{};
    // The hook ends the process on a trap, which the exit check at the end depends on.
    session.trap = test_support::exit_trap_hook();
    execution::attach_execution_session(timing, session);
    execution::store_u32(ram.data(), execution::running_thread_word, 0x8020'0000);
    // Expected to appear in the cause column as 0x00008000.
    session.cop0.timer_pending = 1;
    // The invocation is the completed count plus one, so this records as 5, inside the window
    // 4..6.
    session.progress.completed_updates = 4;

    test_support::TempFolder folder;
    const auto path = folder / "device-events.tsv";
    ClosingFile file{std::fopen(path.c_str(), "wb")};
    DeviceEventTrace trace;
    ASSERT_TRUE(trace.open(file.f, 4, 6, 0));
    DeviceEventProbeRecorder probe(trace, session, {0x8000'2000});
    zadezo_context ctx{};
    ctx.status = 0x8001;
    ctx.gpr[0] = 7;                               // r0 is always recorded as 0
    EXPECT_TRUE(probe.enter_window(0x8000'2000));
    EXPECT_TRUE(probe.is_point(0x8000'2000));
    probe.record(ctx, execution::DeviceEventPhase::accept, execution::probe_source::check, 0x8000'2000, 0, std::nullopt);
    const std::string text = test_support::read_file(path);
    EXPECT_NE(text.find("\n1\taccept\tcheck\t5\t0x80002000\t0x00000000\t0x80001ffc\t0x00000000\t0x00000042\t0x80002000"
                        "\t0\t0x00000000\t0x00008001\t0x00008000\t0x00000000\t0x00000000\t0x80200000\t0x00000000"),
              std::string::npos)
        << text;
    // Gives invocation 4, still in the window but older than the recorded 5, so append() refuses
    // it and the recorder traps. The exit check runs the call in a child process, which leaves
    // this one alive.
    session.progress.completed_updates = 3;
    EXPECT_EXIT(probe.record(ctx, execution::DeviceEventPhase::state, 1, 0x8000'2000, 0, 5),
                ::testing::ExitedWithCode(4), "trap device-event-probe/output-or-budget 0x80002000");
}

}  // namespace
}  // namespace zvk::diagnostics
