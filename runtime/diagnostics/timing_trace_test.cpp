/*
 * Feeds hand-made session snapshots to the trace functions and compares the exact text they write
 * to a string stream. A shared fixture supplies a snapshot that lies inside the window, and each
 * test changes just the part it examines. The last test uses a real file to check its name and
 * header.
 */
#include "runtime/diagnostics/timing_trace.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tools/test_support/test_support.h"

namespace zvk::diagnostics {
namespace {

using test_support::read_file;
using test_support::TempFolder;

constexpr std::string_view names[] = {"osRecvMesg", "osSendMesg", "osViSwapBuffer"};

// The snapshot points into the fixture's own counters and ring, so a copy would still refer to the
// original's. The middle counter is zero to show that such services are skipped.
struct Fixture {
    std::uint64_t counters[3] = {4, 0, 12};
    DispatchRing ring;
    TimingTraceState state;
    Fixture() {
        state.active = true;
        state.window = {100, 102};
        state.updates = 99;  // update 100 in progress
        state.vi_frames = 55;
        state.vi_retraces = 110;
        state.controller_polls = 37;
        state.guest_clock = 46'875'000;
        state.retired = 1234;
        state.service_names = names;
        state.service_counters = counters;
        state.dispatches = &ring;
        state.si_event_queue = 0x800f'1230;
        for (std::uint32_t i = 0; i < 3; ++i) ring.push(0x8000'1000 + i);
    }
};

TEST(TimingTrace, ExecutionWindowLines) {
    Fixture f;
    std::ostringstream out;
    trace_execution_window(out, f.state, "recv-return", 0x8003'4560);
    // The first number is 99, the completed updates, although update 100 is the one tested against
    // the window. Addresses are in hexadecimal without a prefix, the clock and counters in
    // decimal.
    EXPECT_EQ(out.str(),
              "guest-clock\t99\t37\t110\trecv-return\t80034560\t46875000\n"
              "execution-work\t99\t37\t110\trecv-return\t80034560\t1234\n"
              "execution-hle\t99\trecv-return\t80034560\tosRecvMesg=4\tosViSwapBuffer=12\n"
              "execution-dispatches\t99\trecv-return\t80034560\t80001000\t80001001\t80001002\n");
}

TEST(TimingTrace, NoRetiredInstructionsWritesOnlyClockAndWork) {
    Fixture f;
    // The service counters and the ring stay filled, so the zero retired count alone suppresses
    // the last two lines.
    f.state.retired = 0;
    std::ostringstream out;
    trace_execution_window(out, f.state, "entry", 0);
    EXPECT_EQ(out.str(), "guest-clock\t99\t37\t110\tentry\t0\t46875000\nexecution-work\t99\t37\t110\tentry\t0\t0\n");
}

TEST(TimingTrace, DispatchLineKeepsTheLast32OldestFirst) {
    Fixture f;
    DispatchRing ring;
    // Forty pushes of 0 to 39 overwrite the first eight, so the line runs from 8 to 39, which is 8
    // to 27 in hexadecimal.
    for (std::uint32_t i = 0; i < 40; ++i) ring.push(i);
    f.state.dispatches = &ring;
    std::ostringstream out;
    trace_execution_window(out, f.state, "vi-deadline", 0x10);
    std::string expected = "execution-dispatches\t99\tvi-deadline\t10";
    for (const char* address : {"8", "9", "a", "b", "c", "d", "e", "f", "10", "11", "12", "13", "14", "15", "16",
                                "17", "18", "19", "1a", "1b", "1c", "1d", "1e", "1f", "20", "21", "22", "23", "24",
                                "25", "26", "27"}) {
        expected += std::string("\t") + address;
    }
    const std::string text = out.str();
    // The dispatch line comes last, so the text from its kind to the end is that line alone, with
    // its line feed.
    EXPECT_EQ(text.substr(text.rfind("execution-dispatches")), expected + "\n");
}

TEST(TimingTrace, WindowBoundsOfBothLineKinds) {
    // Window 100-102: the execution lines cover updates 99 to 103, the SI line 100 to 103.
    struct Case {
        std::uint64_t update_in_progress;
        bool execution;
        bool si;
    };
    for (const Case c : {Case{98, false, false}, Case{99, true, false}, Case{100, true, true}, Case{103, true, true},
                         Case{104, false, false}}) {
        Fixture f;
        // The snapshot stores completed updates, one fewer than the update in progress. For case
        // 99 it holds 98: 99 + 1 reaches 100, so the execution lines appear, but 99 alone does
        // not, so the SI line stays out.
        f.state.updates = c.update_in_progress - 1;
        std::ostringstream execution, si;
        trace_execution_window(execution, f.state, "entry", 0);
        trace_si_timing(si, f.state, "deliver", 0x800f'1230, 0x1, -2);
        EXPECT_EQ(!execution.str().empty(), c.execution) << c.update_in_progress;
        EXPECT_EQ(!si.str().empty(), c.si) << c.update_in_progress;
    }
    // Each switch is tested by itself: first with no window while the trace is active, then with
    // the window restored and the trace inactive. One stream collects all three calls, so a single
    // stray line fails the test.
    Fixture off;
    off.state.window.first = 0;
    std::ostringstream out;
    trace_execution_window(out, off.state, "entry", 0);
    trace_si_timing(out, off.state, "deliver", 0x800f'1230, 0x1, 0);
    off.state.window.first = 100;
    off.state.active = false;
    trace_execution_window(out, off.state, "entry", 0);
    EXPECT_EQ(out.str(), "");
}

TEST(TimingTrace, SiTimingLineOnlyForTheSiEventQueue) {
    Fixture f;
    std::ostringstream out;
    trace_si_timing(out, f.state, "deliver", 0x800f'1230, 0xabc, -5);
    // Only the first call may write: this one names a queue 4 bytes further on, and the next has
    // no registered queue at all.
    trace_si_timing(out, f.state, "deliver", 0x800f'1234, 0xabc, -5);
    f.state.si_event_queue.reset();
    trace_si_timing(out, f.state, "deliver", 0x800f'1230, 0xabc, -5);
    EXPECT_EQ(out.str(), "si-timing\t55\t110\t37\t99\tdeliver\t800f1230\tabc\t-5\t46875000\n");
}

TEST(TimingTrace, FileIsProgressPathWithSuffixAndStartsWithTheHeader) {
    test_support::TempFolder folder;
    AsyncDiagnosticFile file;
    ASSERT_TRUE(open_timing_trace(file, folder / "progress.json"));
    file << "frame\t1\t2\t3\n";
    // The file is closed before it is read back by path, so that the comparison sees the finished
    // contents.
    file.close();
    EXPECT_EQ(read_file(folder / "progress.json.timing.tsv"),
              "kind\tvi_frame\tvi_retrace\tduration_us\tdetail_a\tdetail_b\tdetail_c\tdetail_d\nframe\t1\t2\t3\n");
}

}  // namespace
}  // namespace zvk::diagnostics
