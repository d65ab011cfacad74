/*
 * Checks the clock conversion, the sample log, idle_wait and the work buckets against exact
 * numbers. Log tests run on string streams and compare raw bytes or the counts handed back. Idle
 * tests replace the host clock with one whose time moves when it is waited on, so even a
 * one-second wait takes no real time. Failure cases use a trap hook that ends the child process
 * with code 4 before the session's own abort.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "runtime/execution/internal/timing_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::execution {
namespace {

using test_support::TimingRig;

TEST(GuestCountAt, ThreeTicksPer64NanosecondsWithoutDrift) {
    struct Case {
        std::int64_t after_ns;
        std::uint64_t ticks;
    };
    // The cases sit on both sides of tick edges: 21 ns gives 63 / 64 = 0 and 22 ns gives 66 / 64 =
    // 1, while 86 ns is 3 + 66 / 64 = 4. One second is 15'625'000 blocks of 64 ns, hence
    // 46'875'000 ticks. A time before the anchor yields the starting count.
    const Case cases[] = {{0, 0},   {21, 0},  {22, 1},  {42, 1},  {43, 2},          {64, 3},
                          {85, 3},  {86, 4},  {128, 6}, {1'000'000'000, 46'875'000}, {-5, 0}};
    for (const Case& c : cases) {
        // A fresh boundary for each case, since last_count would carry the one-second result into
        // the case after it.
        NativeClockBoundary b{};
        b.start(1000, 5'000);
        const GuestCount g = guest_count_at(b, 5'000 + c.after_ns);
        EXPECT_TRUE(g.ok) << c.after_ns;
        EXPECT_EQ(g.count, 1000 + c.ticks) << c.after_ns;
    }
}

TEST(GuestCountAt, NeverGoesBackwards) {
    NativeClockBoundary b{};
    EXPECT_FALSE(guest_count_at(b, 100).ok) << "not started";
    b.start(10, 0);
    b.start(99, 99);                                           // starts once
    // 640 ns is ten blocks, so 10 + 30; had the second start taken effect, the base would be 99.
    EXPECT_EQ(guest_count_at(b, 640).count, 40u);
    // Computed alone this would be 13, so the 40 comes from last_count.
    EXPECT_EQ(guest_count_at(b, 64).count, 40u) << "host clock stepped back";
    b.frozen = 1;
    EXPECT_EQ(guest_count_at(b, 6400).count, 40u) << "frozen";
    b.frozen = 0;
    // The anchor did not move during the freeze: 10 + 300 covers all 6400 ns.
    EXPECT_EQ(guest_count_at(b, 6400).count, 310u);
    NativeClockBoundary high{};
    // Starts two below the largest value: 43 ns adds 2 ticks and lands on it exactly, 64 ns adds 3
    // and is refused.
    high.start(~0ull - 2, 0);
    EXPECT_EQ(guest_count_at(high, 43).count, ~0ull);
    EXPECT_FALSE(guest_count_at(high, 64).ok) << "would pass the largest count";
}

// Copies the structs as they lie in memory, which matches the log format because four 64-bit
// fields leave no padding.
std::string bytes_of(const std::vector<ClockSample>& samples) {
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(ClockSample));
}

TEST(ClockSampleLog, RecordsThenReplaysTheSameCounts) {
    std::ostringstream recorded;
    ClockSampleLog out;
    out.output = &recorded;
    EXPECT_EQ(record_clock_sample(out, 10, 0x8000'1000, 0x1000'FFFF, 0, {500, true}).count, 500u);
    EXPECT_EQ(record_clock_sample(out, 12, 0x8000'1004, 0, 600, {650, true}).count, 650u);
    EXPECT_EQ(out.samples, 2u);
    const std::vector<ClockSample> expected = {{10, 0x8000'1000'1000'FFFFull, 0, 500}, {12, 0x8000'1004'0000'0000ull, 600, 650}};
    ASSERT_EQ(recorded.str(), bytes_of(expected));

    std::istringstream replayed(recorded.str());
    ClockSampleLog in;
    in.input = &replayed;
    ASSERT_TRUE(in.replaying());
    // The caller passes an unknown count, as idle_wait does in replay, and gets the recorded 500
    // back.
    EXPECT_EQ(record_clock_sample(in, 10, 0x8000'1000, 0x1000'FFFF, 0, {0, false}).count, 500u);
    const GuestCount second = record_clock_sample(in, 12, 0x8000'1004, 0, 600, {0, false});
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.count, 650u);
    EXPECT_FALSE(record_clock_sample(in, 13, 0x8000'1008, 0, 0, {0, false}).ok) << "past the end of the file";
    EXPECT_EQ(in.stopped, 1);
}

TEST(ClockSampleLog, ReplayWithAnotherPcStopsAsAMismatch) {
    const std::vector<ClockSample> file = {{10, 0x8000'1000'0000'0000ull, 0, 500}};
    std::istringstream replayed(bytes_of(file));
    ClockSampleLog in;
    in.input = &replayed;
    // Retired count and target agree with the file, so the pc alone causes the mismatch.
    EXPECT_FALSE(record_clock_sample(in, 10, 0x8000'2000, 0, 0, {0, false}).ok);
    EXPECT_EQ(in.mismatch, 1);
    EXPECT_EQ(in.stopped, 1);
    EXPECT_EQ(in.expected, file[0]);
    // The count is still 0 because the comparison fails before the recorded one is copied in.
    EXPECT_EQ(in.actual, (ClockSample{10, 0x8000'2000'0000'0000ull, 0, 0}));
    EXPECT_FALSE(record_clock_sample(in, 11, 0x8000'1000, 0, 0, {0, false}).ok) << "stopped for good";
}

TEST(ClockSampleLog, RefusalsStopTheLog) {
    struct Case {
        const char* name;
        std::uint64_t retired;
        GuestCount count;
        std::uint64_t target;
    };
    // Each row breaks one rule relative to an accepted sample with retired 10 and count 500. In
    // the last, 700 is above 500 but one short of its target.
    const Case cases[] = {
        {"count not known", 20, {0, false}, 0},
        {"retired count went back", 9, {700, true}, 0},
        {"count went back", 20, {499, true}, 0},
        {"count before its target", 20, {700, true}, 701},
    };
    for (const Case& c : cases) {
        std::ostringstream recorded;
        ClockSampleLog log;
        log.output = &recorded;
        ASSERT_TRUE(record_clock_sample(log, 10, 0, 0, 0, {500, true}).ok);
        EXPECT_FALSE(record_clock_sample(log, c.retired, 0, 0, c.target, c.count).ok) << c.name;
        EXPECT_EQ(log.stopped, 1) << c.name;
        // One accepted sample is far below the limit, so a stopped log and a full log stay
        // distinguishable.
        EXPECT_FALSE(clock_sample_limit_reached(log)) << c.name;
    }
    ClockSampleLog none;
    const GuestCount passthrough = record_clock_sample(none, 0, 0, 0, 0, {0, false});
    EXPECT_FALSE(passthrough.ok) << "without streams the pair passes unchanged";
    EXPECT_EQ(none.stopped, 0);
}

TEST(ClockSampleLog, LimitRefusesTheEleventhSample) {
    std::ostringstream recorded;
    ClockSampleLog log;
    log.output = &recorded;
    log.limit = 10;
    for (std::uint64_t i = 0; i < 10; ++i) ASSERT_TRUE(record_clock_sample(log, i, 0, 0, 0, {i, true}).ok) << i;
    // The limit is reported as soon as the tenth sample is in, before anything has been refused.
    EXPECT_TRUE(clock_sample_limit_reached(log));
    EXPECT_FALSE(record_clock_sample(log, 10, 0, 0, 0, {10, true}).ok);
    EXPECT_EQ(log.stopped, 1);
    // The refused sample left no bytes behind.
    EXPECT_EQ(recorded.str().size(), 10 * sizeof(ClockSample));
}

/// A host clock that jumps to each deadline it is asked to wait for, plus a set lateness.
class SteppingClock : public HostClock {
public:
    std::int64_t now = 1'000'000;
    std::int64_t lateness = 0;
    std::vector<std::int64_t> waits;
    bool fail = false;
    std::int64_t now_ns() noexcept override { return now; }
    // The deadline is noted before the failure check, so a failed wait is still listed. Time does
    // not move for a deadline already passed, and lateness is not added then.
    bool wait_until(std::int64_t deadline) noexcept override {
        waits.push_back(deadline);
        if (fail) return false;
        if (deadline > now) now = deadline + lateness;
        return true;
    }
};

// Keeps copies of the records, so a test can read them after idle_wait returns.
class RecordingObserver : public TimingObserver {
public:
    std::vector<IdleWaitRecord> records;
    void host_idle_wait(const IdleWaitRecord& r) noexcept override { records.push_back(r); }
};

struct IdleFixture : test_support::TimingRig {
    SteppingClock host;
    IdleFixture() {
        session.host_clock = &host;
        session.trap = test_support::exit_trap_hook();
        s.clock = 5000;
        s.budget_mode = 1;
        // Ties count 5000 to the fake clock's present time, so guest clock and boundary agree and
        // a target of 5000 + n is exactly n ticks away.
        session.clock_boundary.start(5000, host.now);
    }
};

TEST(IdleWait, WakesWhenTheGuestCountReachesTheTarget) {
    struct Case {
        std::uint64_t ticks;
        std::int64_t wait_ns;
    };
    // Deadlines are (ticks * 64 + 2) / 3: 194 / 3 = 64, 66 / 3 = 22 and 130 / 3 = 43. The last
    // case is exactly one second.
    for (const Case c : {Case{3, 64}, Case{1, 22}, Case{2, 43}, Case{46'875'000, 1'000'000'000}}) {
        IdleFixture f;
        RecordingObserver trace;
        f.session.gameplay_trace = &trace;
        idle_wait(f.session, 0x8000'1000, 0x1000'FFFF, 5000 + c.ticks);
        ASSERT_EQ(f.host.waits.size(), 1u) << c.ticks;
        EXPECT_EQ(f.host.waits[0] - 1'000'000, c.wait_ns) << c.ticks;
        // With no lateness the rounded-up wait lands on the target itself, not a tick beyond.
        EXPECT_EQ(f.s.clock, 5000 + c.ticks) << c.ticks;
        EXPECT_EQ(f.count_copy, 5000 + c.ticks) << c.ticks;
        EXPECT_EQ(f.session.idle_ticks, c.ticks) << c.ticks;
        // Integer microseconds, so the three short waits add 0 and the last adds 1'000'000.
        EXPECT_EQ(f.session.host_wait_us, static_cast<std::uint64_t>(c.wait_ns / 1000)) << c.ticks;
        ASSERT_EQ(trace.records.size(), 1u);
        EXPECT_EQ(trace.records[0].clock_before, 5000u);
        EXPECT_EQ(trace.records[0].target, 5000 + c.ticks);
    }
}

TEST(IdleWait, ReplayTakesTheRecordedCountWithoutWaiting) {
    IdleFixture f;
    // The recorded count lies 100 past the target, which shows that replay adopts the file's value
    // rather than the target; idle time is then 6100 - 5000.
    const std::vector<ClockSample> file = {{7, 0x8000'1000'1000'FFFFull, 6000, 6100}};
    std::istringstream replayed(bytes_of(file));
    f.session.clock_samples.input = &replayed;
    // Must equal the record's first field, or the log would refuse the sample as a mismatch.
    f.s.retired = 7;
    idle_wait(f.session, 0x8000'1000, 0x1000'FFFF, 6000);
    EXPECT_TRUE(f.host.waits.empty());
    EXPECT_EQ(f.s.clock, 6100u);
    EXPECT_EQ(f.session.idle_ticks, 1100u);
}

TEST(IdleWaitDeathTest, FailuresEndTheRun) {
    {
        IdleFixture f;
        f.host.fail = true;
        EXPECT_EXIT(idle_wait(f.session, 0x8000'1000, 0x1000'FFFF, 6000), ::testing::ExitedWithCode(4),
                    "trap native-clock/host-deadline-wait 0x80001000");
    }
    {
        IdleFixture f;
        // An unstarted boundary has no count to give, so the run ends before any wait.
        f.session.clock_boundary = {};
        EXPECT_EXIT(idle_wait(f.session, 0x8000'1000, 0x1000'FFFF, 6000), ::testing::ExitedWithCode(4),
                    "trap native-clock/idle-deadline 0x80001000");
    }
    {
        IdleFixture f;
        // The record names another pc. idle_wait sees a refused sample and reports it as an early
        // wake-up.
        const std::vector<ClockSample> file = {{0, 0x8000'2000'1000'FFFFull, 6000, 6100}};
        std::istringstream replayed(bytes_of(file));
        f.session.clock_samples.input = &replayed;
        EXPECT_EXIT(idle_wait(f.session, 0x8000'1000, 0x1000'FFFF, 6000), ::testing::ExitedWithCode(4),
                    "trap native-clock/early-idle-wakeup 0x80001000");
    }
    {
        IdleFixture f;
        // The fake wait succeeds, but the count stays at 5000, short of 6000.
        f.session.clock_boundary.frozen = 1;                   // the count cannot reach the target
        EXPECT_EXIT(idle_wait(f.session, 0x8000'1000, 0x1000'FFFF, 6000), ::testing::ExitedWithCode(4),
                    "trap native-clock/early-idle-wakeup 0x80001000");
    }
}

TEST(WorkBuckets, ChargeTheCurrentKeyAndClaimRows) {
    test_support::TimingRig f;
    WorkBucketTable table;
    f.s.clock = 100;
    f.stats.icache_hits = 7;
    // The 100 elapsed ticks go to key 0, current until now, as 200 cycles; the new key then claims
    // row 1 with nothing charged.
    WorkBucket row = switch_work_bucket(table, f.s, 0x8020'0000, 0x8020'0000);
    EXPECT_EQ(row.key, 0x8020'0000u);
    EXPECT_EQ(row.cycles, 0u);
    EXPECT_EQ(table.rows[0].cycles, 200u) << "time before the first switch belongs to key 0";
    EXPECT_EQ(table.rows[0].icache_hits, 7u);
    f.s.clock = 150;
    f.stats.dcache_misses = 2;
    // 50 more ticks give the thread key 100 cycles, and the returned copy already includes them.
    row = switch_work_bucket(table, f.s, 0x8020'0000, exception_work_bucket);
    EXPECT_EQ(row.cycles, 100u);
    EXPECT_EQ(row.dcache_misses, 2u);
    EXPECT_EQ(table.rows[1].key, 0x8020'0000u);
    f.s.clock = 160;
    // Ten ticks charge 20 cycles to the exception key, which stays current because of
    // keep_work_bucket.
    row = switch_work_bucket(table, f.s, exception_work_bucket, keep_work_bucket);
    EXPECT_EQ(row.cycles, 20u);
    EXPECT_EQ(table.rows[2].key, exception_work_bucket);
    EXPECT_EQ(table.current, exception_work_bucket);
}

TEST(WorkBuckets, KeysPastTheTableShareRowZero) {
    test_support::TimingRig f;
    WorkBucketTable table;
    // Fills rows 1 to 31 exactly. Looking a key up is enough to claim a row; the current key
    // remains 0.
    for (std::uint32_t k = 1; k <= 31; ++k) switch_work_bucket(table, f.s, 0x8000'0000u + k, keep_work_bucket);
    EXPECT_EQ(table.overflow_keys, 0u);
    const WorkBucket row = switch_work_bucket(table, f.s, 0x8000'1000, keep_work_bucket);
    EXPECT_EQ(row.key, 0u);
    EXPECT_EQ(table.overflow_keys, 1u);
    f.s.clock = 10;
    switch_work_bucket(table, f.s, 0, keep_work_bucket);
    f.s.clock = 5;                                             // a counter running backwards charges nothing
    // The cycle counter falls from 20 to 10, so nothing is added and row 0 keeps its 20.
    switch_work_bucket(table, f.s, 0, keep_work_bucket);
    EXPECT_EQ(table.rows[0].cycles, 20u);
}

}  // namespace
}  // namespace zvk::execution
