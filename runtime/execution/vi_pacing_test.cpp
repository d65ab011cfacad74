/*
 * Drives ViPacing with a host clock that moves only when a test, a wait or a sleep moves it, so
 * deadlines can be checked to the nanosecond. The fixture delivers fields at evenly spaced VI
 * clocks, while the fakes log waits, sleeps, audio calls and trace text for the tests to compare.
 * Tests set the clock between fields to stand for guest work or a late host.
 */
#include "runtime/execution/vi_pacing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "runtime/execution/internal/timing_test_support.h"
#include "tools/test_support/test_support.h"
#include "runtime/execution/timing_trace_records.h"

namespace zvk::execution {
namespace {

using test_support::TimingRig;

// One field is 781,250 x 64 / 3 = 16,666,666.67 ns, so three fields span exactly 50,000,000 ns and
// the rounding shows in the others.
constexpr std::uint64_t field_ticks = 781'250;

/// A host clock that the test moves: waits land `lateness_ns` after their deadline.
class TestHostClock : public HostClock {
public:
    std::int64_t now = 1'000'000;
    std::int64_t lateness_ns = 0;
    bool timer_fails = false;
    std::vector<std::int64_t> waits;
    std::vector<std::uint32_t> sleeps;
    std::int64_t now_ns() noexcept override { return now; }
    bool wait_until(std::int64_t deadline) noexcept override {
        waits.push_back(deadline);
        // The deadline is logged before this failure and the clock stays put, so the caller has to
        // reach the target through sleep_ms.
        if (timer_fails) return false;
        if (now < deadline) now = deadline + lateness_ns;
        return true;
    }
    void sleep_ms(std::uint32_t ms) noexcept override {
        sleeps.push_back(ms);
        now += std::int64_t{ms} * 1'000'000;
    }
};

// Progress changes only when a test sets `played`; draining and pacing are merely counted and have
// no effect on it.
class TestAudio : public PacingAudio {
public:
    bool is_running = true;
    std::uint64_t played = 0;
    int drains = 0;
    int frames = 0;
    bool running() const noexcept override { return is_running; }
    void drain_to_anchor() noexcept override { ++drains; }
    void pace_frame() noexcept override { ++frames; }
    std::uint64_t progress() const noexcept override { return played; }
};

class TextSink : public LineSink {
public:
    std::string text;
    void write(std::string_view line) noexcept override { text += line; }
};

class RecordLines : public TraceRecordSink {
public:
    std::vector<std::string> lines;
    int flushes = 0;
    void record(const char* event, std::span<const std::uint64_t> values) noexcept override {
        std::string line = event;
        for (const std::uint64_t v : values) {
            // A tab, at most 16 hex digits and the terminator need 18 bytes.
            char field[24];
            std::snprintf(field, sizeof field, "\t%llx", static_cast<unsigned long long>(v));
            line += field;
        }
        lines.push_back(line);
    }
    void flush() noexcept override { ++flushes; }
};

struct ViPacingTest : ::testing::Test {
    test_support::TimingRig f;
    TestHostClock host;
    TextSink timing;
    ViPacingTest() {
        f.session.host_clock = &host;
        f.session.timing_trace = &timing;
    }
    /// Delivers field n of a run whose first field is at VI clock 5,000.
    void field(ViPacing& pacing, std::uint64_t n) {
        // Frames count from 1 while n counts from 0, so the trace line of field 0 shows 1.
        f.session.progress.vi_frames = n + 1;
        pacing.retrace(f.session, 5'000 + n * field_ticks);
    }
};

TEST(CountTicksToNs, SixtyFourNanosecondsPerThreeTicks) {
    EXPECT_EQ(count_ticks_to_ns(0), 0);
    EXPECT_EQ(count_ticks_to_ns(1), 21);
    EXPECT_EQ(count_ticks_to_ns(2), 42);
    EXPECT_EQ(count_ticks_to_ns(3), 64);
    EXPECT_EQ(count_ticks_to_ns(field_ticks), 16'666'666);
    EXPECT_EQ(count_ticks_to_ns(46'875'000), 1'000'000'000);
    // A third of the largest unsigned value times 64 is far beyond the signed range, so the result
    // saturates.
    EXPECT_EQ(count_ticks_to_ns(~0ull), std::numeric_limits<std::int64_t>::max());
}

TEST_F(ViPacingTest, DeadlinesFollowTheAnchorWithoutDriftOverManyFields) {
    ViPacing pacing(nullptr);
    // Each wait ends 7,000 ns late. Deadlines built on the previous wake-up would be about 0.7 s
    // off by the last field.
    host.lateness_ns = 7'000;
    constexpr std::uint64_t fields = 100'000;
    for (std::uint64_t n = 0; n < fields; ++n) {
        host.now += 5'000'000;        // the guest's own work of the field
        field(pacing, n);
    }
    ASSERT_EQ(host.waits.size(), fields - 1) << "the first field anchors and does not wait";
    // The first field anchors after its own 5 ms of work, not at the clock's starting value.
    const std::int64_t anchor = 1'000'000 + 5'000'000;
    for (const std::uint64_t n : {1ull, 2ull, 3ull, 99'999ull}) {
        // n fields of 781,250 ticks are n x 50,000,000 / 3 ns, rounded down once.
        EXPECT_EQ(host.waits[n - 1], anchor + static_cast<std::int64_t>(n * 50'000'000 / 3)) << n;
    }
    EXPECT_EQ(pacing.anchor_host_ns(), anchor);
}

TEST_F(ViPacingTest, TimingTraceLineNamesFieldClockHostTimeAndLateness) {
    ViPacing pacing(nullptr);
    host.now = 2'000'000'000;
    field(pacing, 0);
    host.now += 1'000'000;
    host.lateness_ns = 12'345;
    field(pacing, 1);
    // Field 1 is due at 2,016,666,666 ns and ends 12,345 ns later, at 2,016,679,011; both trace
    // values are cut to whole microseconds, giving 2016679 and 12.
    EXPECT_EQ(timing.text,
              "os-host-vi\t1\t5000\t2000000\t0\n"
              "os-host-vi\t2\t786250\t2016679\t12\n");
}

TEST_F(ViPacingTest, AHostBehindItsFieldsCatchesUpUnlessAudioMovedOn) {
    TestAudio audio;
    ViPacing pacing(&audio);
    field(pacing, 0);
    host.now += 40'000'000;           // two and a half fields late
    // Field 1 was due at 17,666,666 and the clock is at 41,000,000, but progress is still 0, so
    // the anchor stays.
    field(pacing, 1);
    EXPECT_TRUE(host.waits.empty()) << "no wait for a target already past";
    EXPECT_EQ(pacing.anchor_host_ns(), 1'000'000) << "the audio did not advance";
    audio.played = 4'096;
    // Now progress has changed and the target 34,333,333 is past, so the anchor moves by 6,666,667
    // to 7,666,667.
    field(pacing, 2);
    EXPECT_EQ(pacing.anchor_host_ns(), 41'000'000 - 33'333'333) << "the target of field 2 is now";
    EXPECT_EQ(pacing.last_target_ns(), 41'000'000);
    // Three fields are exactly 50,000,000 ns, so the target is 57,666,667. That is why the step
    // from field 2 ends in 7 and not in 6.
    field(pacing, 3);
    ASSERT_EQ(host.waits.size(), 1u);
    EXPECT_EQ(host.waits[0], 41'000'000 + 16'666'667) << "the next field counts from the moved anchor";
    EXPECT_EQ(audio.drains, 1);
    EXPECT_EQ(audio.frames, 4);
}

TEST_F(ViPacingTest, AudioThatIsNotRunningIsNeitherDrainedNorPaced) {
    TestAudio audio;
    audio.is_running = false;
    ViPacing pacing(&audio);
    field(pacing, 0);
    field(pacing, 1);
    EXPECT_EQ(audio.drains + audio.frames, 0);
    EXPECT_EQ(host.waits.size(), 1u);
    audio.is_running = true;
    host.now = 100'000'000;
    // Under the old anchor this field was due at 34,333,333. Progress is still 0, so the late-host
    // rule cannot move the anchor; only the drain of newly running audio does.
    field(pacing, 2);
    EXPECT_EQ(audio.drains, 1);
    EXPECT_EQ(pacing.anchor_vi_clock(), 5'000 + 2 * field_ticks) << "audio that starts late anchors the fields";
    EXPECT_EQ(pacing.anchor_host_ns(), 100'000'000);
}

TEST_F(ViPacingTest, FailedTimerSleepsWholeMillisecondsUntilTheTarget) {
    ViPacing pacing(nullptr);
    host.timer_fails = true;
    field(pacing, 0);
    host.now += 14'000'000;
    field(pacing, 1);                 // 2,666,666 ns ahead
    EXPECT_EQ(host.sleeps, std::vector<std::uint32_t>{3});
    // Three whole milliseconds from 15,000,000 pass the target 17,666,666 by 333,334 ns, so one
    // sleep is enough.
    EXPECT_EQ(host.now, 1'000'000 + 17'000'000);
}

TEST_F(ViPacingTest, GameplayTraceCountsTheWaitAndRecordsTheFieldsWork) {
    RecordLines lines;
    TimingTraceRecords records(f.session, lines);
    f.session.gameplay_trace = &records;
    // The records show this count, not the vi_frames value that field() sets, so both lines carry
    // 9.
    f.session.progress.vi_retraces = 9;
    f.session.idle_ticks = 0x30;
    f.s.retired = 0x1234;
    f.stats.icache_misses = 5;
    f.stats.dcache_misses = 6;
    f.stats.cycles = 0x777;
    ViPacing pacing(nullptr);
    field(pacing, 0);
    host.now += 6'666'666;
    field(pacing, 1);                 // waits 10 ms
    EXPECT_EQ(f.session.host_wait_us, 10'000u);
    ASSERT_EQ(lines.lines.size(), 2u);
    EXPECT_EQ(lines.lines[0], "vi-work\t9\t1388\t1234\t30\t0\t5\t6\t777");
    // In hex, bff4a is the VI clock 786,250 and 2710 is the wait of 10,000 us, already counted in
    // the record of the field that waited.
    EXPECT_EQ(lines.lines[1], "vi-work\t9\tbff4a\t1234\t30\t2710\t5\t6\t777");
}

TEST_F(ViPacingTest, WithoutTheGameplayTraceTheWaitIsNotCounted) {
    ViPacing pacing(nullptr);
    field(pacing, 0);
    field(pacing, 1);
    EXPECT_EQ(host.waits.size(), 1u);
    EXPECT_EQ(f.session.host_wait_us, 0u);
}

TEST_F(ViPacingTest, BudgetModeOnlyDrainsOnceAndRecordsTheWork) {
    RecordLines lines;
    TimingTraceRecords records(f.session, lines);
    f.session.gameplay_trace = &records;
    f.s.budget_mode = 1;
    TestAudio audio;
    ViPacing pacing(&audio);
    // Each field returns right after its work record, before the frame credit, the wait and the
    // timing line. The drain happens at the first field alone.
    for (std::uint64_t n = 0; n < 3; ++n) field(pacing, n);
    EXPECT_EQ(audio.drains, 1);
    EXPECT_EQ(audio.frames, 0);
    EXPECT_TRUE(host.waits.empty());
    EXPECT_EQ(timing.text, "");
    EXPECT_EQ(lines.lines.size(), 3u);
}

TEST_F(ViPacingTest, SessionWithoutPacingDoesNothing) {
    pace_vi_retrace(f.session, 5'000);
    EXPECT_TRUE(host.waits.empty());
    ViPacing pacing(nullptr);
    f.session.vi_pacing = &pacing;
    pace_vi_retrace(f.session, 5'000);
    // The anchor shows that the second call reached the pacing once the session pointed to it.
    EXPECT_TRUE(pacing.anchored());
}

}  // namespace
}  // namespace zvk::execution
