/*
 * Checks the trace's text exactly: first the formatter alone, then files left by buffered and
 * streaming traces, the one-millisecond threshold of HostStageScope, and a trap in a child
 * process. Where times matter the test controls the clock, in nanoseconds, so the microsecond
 * column is predictable. Streamed lines pass through a writer thread, so a test polls the file or
 * first makes a call that waits for the writer.
 */
#include "runtime/diagnostics/gameplay_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/environment.h"
#include "tools/test_support/test_support.h"

namespace zvk::diagnostics {
namespace {

using namespace std::chrono_literals;
using test_support::read_file;
using test_support::TempFolder;

constexpr std::uint64_t all_ones = ~std::uint64_t{0};
// Spelled out rather than taken from gameplay_trace_header, so a change to that constant makes the
// file comparisons fail.
const std::string header = "zvk-gameplay-trace-v1\ttime_us\tevent\tvalues_hex\n";

// Cuts the buffer by the returned length, not by a terminating zero; a refused record has length 0
// and comes back empty.
std::string format(std::int64_t elapsed_us, const char* event, const std::vector<std::uint64_t>& values,
                   TraceRecordStatus expected = TraceRecordStatus::ok) {
    char out[trace_record_bytes];
    const TraceRecordLength result = format_trace_record(out, elapsed_us, event, values);
    EXPECT_EQ(result.status, expected);
    return std::string(out, result.length);
}

/// Polls until the file holds `expected`, for records still on their way through the writer.
std::string wait_for_text(const std::filesystem::path& path, const std::string& expected) {
    std::string text;
    // Up to 5,000 tries a millisecond apart give the writer at least about five seconds. On a
    // timeout the last text read is returned, so the caller's comparison shows how far the file
    // got.
    for (int i = 0; i < 5000 && (text = read_file(path)) != expected; ++i) std::this_thread::sleep_for(1ms);
    return text;
}

TEST(FormatTraceRecord, WritesTimeNameAndHexValues) {
    struct Case {
        std::int64_t elapsed_us;
        const char* event;
        std::vector<std::uint64_t> values;
        std::string expected;
    };
    // The long name ends after 32 characters, at "much". INT64_MIN has no positive counterpart in
    // 64 bits, so it tests a time that cannot simply be negated.
    const Case cases[] = {
        {0, "pause-page", {}, "0\tpause-page\n"},
        {1234, "host-profile-vi", {0, 1, 0xabcdef}, "1234\thost-profile-vi\t0\t1\tabcdef\n"},
        {-17, "x", {all_ones}, "-17\tx\tffffffffffffffff\n"},
        {5, nullptr, {2}, "5\t(null)\t2\n"},
        {5, "overlay-cold-prepare-with-a-much-longer-tail", {}, "5\toverlay-cold-prepare-with-a-much\n"},
        {INT64_MIN, "", {}, "-9223372036854775808\t\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(format(c.elapsed_us, c.event, c.values), c.expected);
}

// Time, tab and name take 9 bytes and each full value 17 with its tab, so 119 values end at 9 +
// 2,023 = 2,032 and the newline makes 2,033. The last of them starts at byte 2,015; a 120th would
// start at 2,032, past the bound of 2,029.
TEST(FormatTraceRecord, Takes119FullValuesAfterASevenDigitTimeButNot120) {
    const std::vector<std::uint64_t> values(119, all_ones);
    const std::string line = format(1'234'567, "a", values);
    EXPECT_EQ(line.size(), 2033u);
    EXPECT_EQ(line.substr(0, 27), "1234567\ta\tffffffffffffffff\t");
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(format(1'234'567, "a", std::vector<std::uint64_t>(120, all_ones), TraceRecordStatus::too_many_values),
              "");
}

TEST(GameplayTrace, BufferedLimitMustLieBetween128And256MiB) {
    test_support::TempFolder folder;
    struct Case {
        std::uint64_t limit;
        bool accepted;
    };
    // 268,435,456 is max_buffered_byte_limit itself, so both ends of the range are inclusive.
    for (const Case c : {Case{127, false}, Case{268'435'457, false}, Case{128, true}, Case{268'435'456, true}}) {
        GameplayTrace trace;
        EXPECT_EQ(trace.open(folder / "gameplay.tsv", c.limit, true), c.accepted) << c.limit;
        EXPECT_EQ(trace.recording(), c.accepted);
    }
    GameplayTrace streaming;
    EXPECT_FALSE(streaming.open(folder / "streaming.tsv", 127, false));
    // The upper bound holds for buffered traces, which reserve the limit in memory; streaming
    // accepts 2^40 but shares the lower bound of 128.
    EXPECT_TRUE(streaming.open(folder / "streaming.tsv", 1ull << 40, false));
    EXPECT_FALSE(streaming.open(folder / "streaming.tsv", 1ull << 40, false));  // already open
    EXPECT_FALSE(streaming.open(folder / "other.tsv", 1024, true));
}

// Times count from `open`, not from the clock's zero: 999 ns after opening at five seconds is
// still 0 µs. A record is taken while the count, its own length and a further 64 bytes stay within
// the limit, which leaves room for the 17-byte limit line.
TEST(GameplayTrace, BufferedTraceEndsWithTheByteLimitLine) {
    test_support::TempFolder folder;
    const auto path = folder / "gameplay.tsv";
    std::int64_t now = 5'000'000'000;
    GameplayTrace trace([&] { return now; });
    ASSERT_TRUE(trace.open(path, 128, true));
    EXPECT_EQ(trace.written(), 50u);
    EXPECT_EQ(read_file(path), "");  // created empty; written at close
    now += 999;
    trace.record("pause-pag", {1});  // 14 bytes: 50 + 14 + 64 = 128 fits
    EXPECT_EQ(trace.written(), 64u);
    trace.record("p", {});           // 64 + 4 + 64 > 128
    EXPECT_TRUE(trace.stopped());
    trace.record("p", {});
    trace.close();
    EXPECT_EQ(read_file(path), header + "0\tpause-pag\t1\nlimit\tbyte-limit\n");
    EXPECT_FALSE(trace.final_write_failed());
    EXPECT_FALSE(trace.open(path, 128, true));  // a stopped trace stays closed
}

// A disk that refuses the lines (here one that is always full) fails the trace in both modes.
TEST(GameplayTrace, AFullDiskIsTheFinalWriteFailureInBothModes) {
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered" : "streaming");
        GameplayTrace trace([] { return std::int64_t{0}; });
        // Opening /dev/full succeeds and only writes to it fail, so the error cannot show before
        // lines are handed over.
        ASSERT_TRUE(trace.open("/dev/full", 1 << 20, buffered));
        for (int i = 0; i < 100; i++) trace.record("pause-page", {1, 2, 3});
        ::testing::internal::CaptureStderr();
        trace.close();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), gameplay_trace_final_write_failed);
        EXPECT_TRUE(trace.final_write_failed());
    }
}

// One byte longer than the record that just fits: 50 + 15 + 64 = 129 passes 128, so the limit line
// follows the header directly.
TEST(GameplayTrace, FifteenByteRecordRightAfterTheHeaderPassesTheLimit) {
    test_support::TempFolder folder;
    const auto path = folder / "gameplay.tsv";
    GameplayTrace trace([] { return std::int64_t{0}; });
    ASSERT_TRUE(trace.open(path, 128, true));
    trace.record("pause-page", {1});
    trace.close();
    EXPECT_EQ(read_file(path), header + "limit\tbyte-limit\n");
}

// "2500\tbig" takes 8 bytes, so a 120th value would start at 8 + 119 × 17 = 2,031, beyond 2,029.
// The byte limit is far off, which leaves the record's own size as the reason. Times are cut, not
// rounded: 2,500,999 ns gives 2500.
TEST(GameplayTrace, TooManyValuesEndTheTraceWithTheRecordLimitLine) {
    test_support::TempFolder folder;
    const auto path = folder / "scene.tsv";
    std::int64_t now = 0;
    GameplayTrace trace([&] { return now; });
    ASSERT_TRUE(trace.open(path, 8'388'608, true));
    now = 2'500'999;
    trace.record_span("ground-session", nullptr, 0);
    trace.record("big", std::vector<std::uint64_t>(120, all_ones));
    trace.record("after", {1});
    trace.close();
    EXPECT_EQ(read_file(path), header + "2500\tground-session\nlimit\trecord-limit\n");
}

TEST(GameplayTrace, StreamingTraceWritesThroughTheAsyncFile) {
    test_support::TempFolder folder;
    const auto path = folder / "gameplay.tsv";
    std::int64_t now = 0;
    GameplayTrace trace([&] { return now; });
    ASSERT_TRUE(trace.open(path, 256, false));
    now = 400'000'000;
    trace.record("a", {0x10});
    now = 1'000'000'000;  // a second after open: this record flushes the stream
    trace.record("b", {});
    const std::string expected = header + "400000\ta\t10\n1000000\tb\n";
    // Polling is needed because a flush only hands the lines to the writer.
    EXPECT_EQ(wait_for_text(path, expected), expected);
    // The count stands at 50 + 12 + 10 = 72, and twenty full values make a record of 350 bytes.
    trace.record("c", std::vector<std::uint64_t>(20, all_ones));  // passes the 256-byte limit
    EXPECT_TRUE(trace.stopped());
    trace.close();
    EXPECT_EQ(read_file(path), expected + "limit\tbyte-limit\n");
}

TEST(GameplayTrace, FlushForTrapWritesBothModes) {
    test_support::TempFolder folder;
    for (const bool buffered : {true, false}) {
        const auto path = folder / (buffered ? "buffered.tsv" : "streaming.tsv");
        GameplayTrace trace([] { return std::int64_t{0}; });
        ASSERT_TRUE(trace.open(path, 1 << 20, buffered));
        trace.record("fault", {0x80000000});
        // The file is read straight after this call without polling, so the record must be written
        // before it returns.
        trace.flush_for_trap();
        EXPECT_EQ(read_file(path), header + "0\tfault\t80000000\n") << buffered;
        trace.close();
    }
}

// The clock runs on across the spans: the last starts at 5,999,999 ns and ends at 6,999,999,
// giving the time 6999 and an elapsed 1,000 µs, 3e8 in hexadecimal. Thread processor time varies
// between runs, so the comparison stops before it and resumes at the valid flag.
TEST(HostStageScope, RecordsSpansOfAtLeastAMillisecond) {
    test_support::TempFolder folder;
    const auto path = folder / "gameplay.tsv";
    std::int64_t now = 0;
    GameplayTrace trace([&] { return now; });
    ASSERT_TRUE(trace.open(path, 1 << 20, true));
    std::uint64_t retraces = 0x20;
    std::uint64_t polls = 7;
    {
        HostStageScope scope(trace, "host-profile-audio", true, retraces, polls);
        now += 999'999;  // 999 µs: too short
    }
    {
        HostStageScope scope(trace, "host-profile-input", false, retraces, polls);
        now += 5'000'000;  // switched off
    }
    {
        HostStageScope scope(trace, "host-profile-vi", true, retraces, polls);
        now += 1'000'000;
        retraces = 0x21;  // read at the end of the span
    }
    trace.close();
    const std::string text = read_file(path);
    const std::string prefix = header + "6999\thost-profile-vi\t21\t7\t3e8\t";
    ASSERT_EQ(text.substr(0, prefix.size()), prefix);
    EXPECT_EQ(text.substr(text.size() - 3), "\t1\n");  // thread time valid
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

// Runs inside the child process of the test below: a trap with both sinks holding records.
TEST(SinkTrapChild, DISABLED_Run) {
    const std::string folder = platform::get_environment("ZVK_SINK_TRAP_DIR").value_or(".");
    AsyncDiagnosticFile timing;
    timing.open(folder + "/run.timing.tsv", std::ios::out | std::ios::trunc);
    GameplayTrace gameplay;
    ASSERT_TRUE(gameplay.open(folder + "/gameplay.tsv", 1 << 24, false));
    for (int i = 0; i < 2000; ++i) {
        timing << "frame\t" << i << "\n";
        gameplay.record("frame", {static_cast<std::uint64_t>(i)});
    }
    TrapSession session;
    session.timing_trace = &timing;
    session.gameplay_trace = &gameplay;
    // Neither sink is flushed or closed before this, so the line counts in the parent test depend
    // on the trap doing it.
    fail_closed_trap(session, "vi", "frame-budget", 0);
}

TEST(SinkTrap, QueuedRecordsReachTheFilesBeforeExitCodeFour) {
    test_support::TempFolder folder;
    platform::ProcessOptions options;
    options.program = platform::current_executable_path();
    // gtest skips a DISABLED_ test unless the second flag is given, so a normal run does not trap.
    options.args = {"--gtest_filter=SinkTrapChild.DISABLED_Run", "--gtest_also_run_disabled_tests"};
    options.environment = {{"ZVK_SINK_TRAP_DIR", folder.path().string()}};
    options.unset_environment = {"ZVK_SUPPORT_LOG", "ZVK_RDRAM_CAPTURE"};
    const platform::ProcessExit exit = test_support::run_child(options, std::chrono::seconds(60));
    EXPECT_EQ(exit.exit_code, 4);
    const std::string timing = read_file(folder / "run.timing.tsv");
    EXPECT_EQ(std::count(timing.begin(), timing.end(), '\n'), 2000);
    EXPECT_EQ(timing.substr(timing.size() - 11), "frame\t1999\n");
    const std::string gameplay = read_file(folder / "gameplay.tsv");
    // The header makes 2,001 lines of the 2,000 records; the last value, 1999, is 7cf in
    // hexadecimal.
    EXPECT_EQ(std::count(gameplay.begin(), gameplay.end(), '\n'), 2001);
    EXPECT_EQ(gameplay.substr(gameplay.size() - 11), "\tframe\t7cf\n");
}

}  // namespace
}  // namespace zvk::diagnostics
