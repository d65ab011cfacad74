/*
 * Checks the text of every timing record and the replay of recorded clock samples. The first test
 * calls the hooks directly on a sink that formats to a string. The replay tests feed one raw
 * ClockSample through a session's input stream and step one instruction, which either continues
 * with the recorded count or ends in a trap.
 */
#include "runtime/execution/timing_trace_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/execution/internal/slow_path_test_devices.h"
#include "runtime/execution/internal/timing_slow_path.h"
#include "runtime/execution/internal/timing_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::execution {
namespace {

using test_support::TimingRig;

// Writes one line per record with tab-separated hexadecimal values. A field needs at most 18
// characters (tab, 16 digits, terminator), so 24 are enough.
class RecordLines : public TraceRecordSink {
public:
    std::string text;
    int flushes = 0;
    void record(const char* event, std::span<const std::uint64_t> values) noexcept override {
        text += event;
        for (const std::uint64_t v : values) {
            char field[24];
            std::snprintf(field, sizeof field, "\t%llx", static_cast<unsigned long long>(v));
            text += field;
        }
        text += '\n';
    }
    void flush() noexcept override { ++flushes; }
};

TEST(TimingTraceRecords, EachHookIsOneRecordLedByTheRetraceCount) {
    ExecutionSession session;
    session.progress.vi_retraces = 0x21;
    session.progress.controller_polls = 0x7;
    RecordLines sink;
    TimingTraceRecords records(session, sink);
    // Decimal inputs here come out as hexadecimal: 100, 200 and 201 become 64, c8 and c9.
    records.host_idle_wait({100, 200, 201, 3, 1});
    records.native_device_batch(0x500, 0x4F0, 2);
    records.native_clock_mismatch(4, {1, 0x8000'2004'0000'0000ull, 0, 0x64}, {1, 0x8000'2000'0000'0000ull, 0, 0});
    records.vi_work({1, 2, 3, 4, 5, 6, 7});
    records.flush();
    EXPECT_EQ(sink.text,
              "host-idle-wait\t21\t64\tc8\tc9\t3\t1\n"
              "native-device-batch\t21\t500\t4f0\t2\n"
              "native-clock-mismatch\t21\t7\t4\t1\t8000200400000000\t0\t64\t1\t8000200000000000\t0\t0\n"
              "vi-work\t21\t1\t2\t3\t4\t5\t6\t7\n");
    EXPECT_EQ(sink.flushes, 1);
}

// Each reading moves time on by 64 ns and a wait jumps straight to its deadline, so no test really
// sleeps.
class SteppingClock : public HostClock {
public:
    std::int64_t now = 1'000'000;
    std::int64_t now_ns() noexcept override { return now += 64; }
    bool wait_until(std::int64_t deadline) noexcept override {
        now = deadline;
        return true;
    }
};

// The session keeps pointers to members of this object and the trap hook keeps this, so it must
// stay where it was constructed.
struct MismatchRun {
    test_support::TimingRig f;
    testing::TestDevices dev;
    SteppingClock host;
    RecordLines sink;
    TimingTraceRecords records{f.session, sink};
    std::istringstream replayed;

    explicit MismatchRun(const ClockSample& recorded)
        : replayed(std::string(reinterpret_cast<const char*>(&recorded), sizeof recorded)) {
        f.s.epoch_source = &dev.epoch;
        f.session.devices = &dev;
        f.session.device_model = true;
        f.session.host_clock = &host;
        f.session.gameplay_trace = &records;
        f.session.clock_samples.input = &replayed;
        f.session.progress.vi_retraces = 3;
        f.session.progress.controller_polls = 2;
        // The exit happens in the child process of EXPECT_EXIT, whose memory the parent cannot
        // read, so the trace text and flush count are printed to stderr. _Exit runs no destructors
        // or exit handlers, hence the explicit fflush.
        f.session.trap = {[](void* data, std::string_view category, std::string_view operation, std::uint32_t target) noexcept {
                              const auto* run = static_cast<const MismatchRun*>(data);
                              std::fprintf(stderr, "<%s>flushes=%d trap %.*s/%.*s 0x%08x\n", run->sink.text.c_str(),
                                           run->sink.flushes, static_cast<int>(category.size()), category.data(),
                                           static_cast<int>(operation.size()), operation.data(), target);
                              std::fflush(stderr);
                              std::_Exit(4);
                          },
                          this};
        f.s.budget_mode = 1;
    }
};

// The upper half of pc_word is the pc and the lower half the instruction word. The recording says
// 0x80002004 while the step is at 0x80002000, so the record is written and flushed once before the
// trap.
TEST(NativeClockMismatch, ARecordedSampleFormedDifferentlyEndsTheRunWithBothRecords) {
    MismatchRun run({1, 0x8000'2004'0000'0000ull, 0, 0x64});
    EXPECT_EXIT(step_instruction_slow(0x8000'2000, 0, &run.f.ctx), ::testing::ExitedWithCode(4),
                ::testing::HasSubstr("<native-clock-mismatch\t3\t2\t0\t1\t8000200400000000\t0\t64"
                                     "\t1\t8000200000000000\t0\t0\n>flushes=1 "
                                     "trap native-clock/sample-boundary-mismatch 0x80002000\n"));
}

// Retired, pc_word and target match, so the recorded count is adopted: the clock becomes 0x64,
// although this run alone would have formed 0. The count is therefore an input of the replay, not
// part of the comparison.
TEST(NativeClockMismatch, TheSameSampleReplaysItsCount) {
    MismatchRun run({1, 0x8000'2000'0000'0000ull, 0, 0x64});
    step_instruction_slow(0x8000'2000, 0, &run.f.ctx);
    EXPECT_EQ(run.f.s.clock, 0x64u);
    EXPECT_EQ(run.sink.text, "");
}

}  // namespace
}  // namespace zvk::execution
