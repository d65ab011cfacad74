/*
 * Checks how an update's costs become trace records. A table test covers the cycle difference
 * between two thread samples; the others drive the profiling object against a dispatch fixture and
 * a real trace file. A test sets counters to nonzero starting values, calls `note_update`, moves
 * the counters, calls `record_update`, then closes the trace and parses the file back into events
 * and values. The values are compared as text and are hexadecimal, so a growth of 40 is expected
 * as 28.
 */
#include "runtime/guest_os/call_profiling.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/guest_os/internal/dispatch_test_fixture.h"
#include "tools/test_support/test_support.h"

namespace zvk::guest_os::testing {
namespace {

TEST(ThreadCycles, AnUpdateCountsOnlyWhenBothSamplesAreOfOneThreadAndDoNotGoBack) {
    struct Case {
        const char* name;
        CycleSample before;
        CycleSample after;
        ThreadCycles expected;
    };
    // A refused pair must also report 0 cycles. Plain subtraction would give 150 for the changed
    // thread and would wrap to a huge unsigned number for the count that went back, so both fields
    // are checked in each case.
    const Case cases[] = {
        {"one thread", {100, 7, true}, {250, 7, true}, {true, 150}},
        {"no cycles spent", {100, 7, true}, {100, 7, true}, {true, 0}},
        {"another thread after", {100, 7, true}, {250, 8, true}, {false, 0}},
        {"the count went back", {250, 7, true}, {100, 7, true}, {false, 0}},
        {"no sample before", {0, 7, false}, {250, 7, true}, {false, 0}},
        {"no sample after", {100, 7, true}, {0, 7, false}, {false, 0}},
    };
    for (const Case& c : cases) {
        const ThreadCycles got = thread_cycles_between(c.before, c.after);
        EXPECT_EQ(got.same_thread, c.expected.same_thread) << c.name;
        EXPECT_EQ(got.cycles, c.expected.cycles) << c.name;
    }
}

struct Record {
    std::string event;
    std::vector<std::string> values;
};

// Splits the trace text into rows at newlines and into fields at tabs. The header row and each
// row's leading time field are read and dropped, so `values` starts with the field after the event
// name. An empty last field is lost, since `getline` finds nothing after the final tab.
std::vector<Record> records_of(const std::string& text) {
    std::vector<Record> out;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);   // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string time;
        Record r;
        std::getline(fields, time, '\t');
        std::getline(fields, r.event, '\t');
        for (std::string v; std::getline(fields, v, '\t');) r.values.push_back(v);
        out.push_back(std::move(r));
    }
    return out;
}

struct ProfilingFixture {
    DispatchFixture f;
    test_support::TempFolder folder;
    diagnostics::GameplayTrace trace;
    // Declared after `f`, because its initializer takes the session and the execution out of it.
    // The null monitor is what keeps `rom-dma` records out of the trace.
    CallProfiling profiling{f.session, &f.execution, nullptr};

    ProfilingFixture() {
        EXPECT_TRUE(trace.open(folder / "gameplay.tsv", 1 << 20, true));
        f.session.gameplay_trace = &trace;
    }
    // The trace is closed before the file is read, so a test calls this once, after its last
    // record.
    std::vector<Record> close() {
        trace.close();
        return records_of(test_support::read_file(folder / "gameplay.tsv"));
    }
};

// Each record of the update carries the growth of its owner's counters during the update; a
// record whose condition is a counter's change is missing when the counter stayed.
TEST(CallProfiling, TheUpdateRecordsCarryTheGrowthOfTheirOwnersCounters) {
    ProfilingFixture p;
    p.profiling.resident_math = true;
    p.profiling.native_cache_all = true;
    CallStepState& steps = p.f.session.call_steps;
    NativeReplacements& replacements = p.f.session.replacements;
    // The counters start above zero, so a record that carried totals instead of growth would fail:
    // the sine and cosine count goes from 9 to 12 and must appear as 3.
    steps.rom_api_calls = 4;
    steps.rom_api_bytes = 80;
    steps.native_sin_cos_calls = 9;
    replacements.native_cache_walks = 2;

    p.profiling.note_update();
    steps.rom_api_calls += 2;
    steps.rom_api_bytes += 40;
    steps.native_arctan_calls += 1;
    steps.native_sin_cos_calls += 3;
    replacements.native_cache_walks += 1;
    p.profiling.record_update();

    // The second note takes a new baseline. Without it the first update's growth would be counted
    // again in the second records.
    p.profiling.note_update();
    steps.rom_api_bytes += 8;   // bytes without a call: no read happened
    p.profiling.record_update();

    std::vector<std::vector<std::string>> math, rom, walks;
    for (const Record& r : p.close()) {
        if (r.event == "resident-math") math.push_back(r.values);
        if (r.event == "native-rom-api") rom.push_back(r.values);
        if (r.event == "native-cache-all") walks.push_back(r.values);
        EXPECT_NE(r.event, "bsp-execution") << "no native collision path in this session";
        EXPECT_NE(r.event, "rom-dma") << "no monitor";
    }
    using Values = std::vector<std::string>;
    ASSERT_EQ(math.size(), 2u);
    // One arctangent call and three sine or cosine calls. The second update changed none of these
    // counters, yet its record is still written, with zeros.
    EXPECT_EQ(math[0], (Values{"0", "0", "1", "3", "0"}));
    EXPECT_EQ(math[1], (Values{"0", "0", "0", "0", "0"}));
    ASSERT_EQ(rom.size(), 1u) << "only the update whose read count grew";
    EXPECT_EQ(rom[0], (Values{"0", "0", "2", "28"}));
    ASSERT_EQ(walks.size(), 2u);
    EXPECT_EQ(walks[0], (Values{"0", "0", "1"}));
    EXPECT_EQ(walks[1], (Values{"0", "0", "0"}));
}

// A collision path whose counters the test moves; the update clears its longest run first.
struct CountingCollision final : NativeCollisionPath {
    CollisionCounters counters;
    int resets = 0;
    bool in_fallback() noexcept override { return false; }
    bool run(DispatchCall&, std::uint32_t, std::uint32_t, GuestFunction) override { return false; }
    CollisionCounters snapshot() noexcept override { return counters; }
    // Counts its calls, so the test can tell that noting an update clears the longest run exactly
    // once.
    void reset_max_elapsed() noexcept override {
        counters.max_run_ns = 0;
        resets += 1;
    }
};

TEST(CallProfiling, TheCollisionRecordCarriesTheUpdatesGrowthAndItsLongestRun) {
    ProfilingFixture p;
    CountingCollision collision;
    // In order: native calls, nodes, fallbacks, limit, check and the longest run in nanoseconds.
    collision.counters = {10, 30, 4, 1, 3, 9'000};
    NativeReplacements& r = p.f.session.replacements;
    r.collision = &collision;
    r.native_collision_attempts = 5;
    r.native_collision_runs = 4;

    r.native_collision = true;
    p.profiling.note_update();
    EXPECT_EQ(collision.resets, 1);
    // Five fields are compared as growth, such as nodes 59 - 30 = 29, written 1d. The longest run
    // is taken as it stands: 2'500 is 9c4, while a difference from the old 9'000 would go below
    // zero.
    collision.counters = {16, 59, 6, 2, 4, 2'500};
    r.native_collision_attempts += 3;
    r.native_collision_runs += 2;
    p.profiling.record_update();

    r.native_collision = false;   // the switch off: no record
    p.profiling.note_update();
    p.profiling.record_update();

    std::vector<std::vector<std::string>> bsp;
    for (const Record& rec : p.close())
        if (rec.event == "bsp-execution") bsp.push_back(rec.values);
    ASSERT_EQ(bsp.size(), 1u);
    // vi, polls, attempts, native calls, nodes, fallbacks, limit, check, the longest run, native runs
    EXPECT_EQ(bsp[0], (std::vector<std::string>{"0", "0", "3", "6", "1d", "2", "1", "1", "9c4", "2"}));
    // The second note ran with the switch off and must leave the collision path alone, so the
    // count is still 1.
    EXPECT_EQ(collision.resets, 1);
}

}  // namespace
}  // namespace zvk::guest_os::testing

namespace zvk::guest_os::testing {
namespace {

// The frame sync's work buckets under function profiling charge the current key: a thread's
// record address as the key, never a row index read from it.
TEST(CallProfiling, TheFrameSyncChargesTheCurrentThreadsBucket) {
    ProfilingFixture p;
    p.profiling.function_profile = true;
    constexpr std::uint32_t thread = 0x800A'9E28;
    execution::WorkBucketTable& table = p.f.execution.work_buckets;
    // Makes the thread's bucket current at the present clock, so that the 500 counts added next
    // belong to it.
    execution::switch_work_bucket(table, p.f.timing, thread, thread);
    p.f.timing.clock += 500;
    p.profiling.record_vi_sync_enter();
    EXPECT_EQ(table.current, thread) << "the current bucket stays";
    // The clock has not moved since the enter record, so this call has no further time to add. The
    // 500 counts give 1'000 cycles; charging the span twice would give 2'000.
    const execution::WorkBucket row = execution::switch_work_bucket(table, p.f.timing, thread, execution::keep_work_bucket);
    EXPECT_EQ(row.cycles, 1'000u) << "two counts a cycle since the switch, charged once";
}

}  // namespace
}  // namespace zvk::guest_os::testing
