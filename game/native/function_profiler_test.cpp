/*
 * Drives the profiler through the dispatcher's scopes with a clock that moves only when told, then
 * reads the written trace back and checks its records. In `ProfilerFixture`, `enter` and `leave`
 * set the clock and push or pop a scope, and `text` closes the trace and returns it for
 * `profile_entries`. Tests with the fixture run on a thread of their own, since stages belong to
 * the thread and would carry over. The last test calls `close_profile_stage` directly on its own
 * data.
 */
#include "game/native/function_profiler.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/diagnostics/diagnostics.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

constexpr std::uint32_t main_update = 0x8004'4FAC;
constexpr std::uint32_t rcp_fast3d = 0x8004'DA10;
// None of these is a detailed routine or a frame start, so modes 1 and 2 must not begin a frame at
// them.
constexpr std::uint32_t plain_a = 0x8001'0000, plain_b = 0x8001'0100, plain_c = 0x8001'0200;

// A clock the test moves.
struct StepClock final : execution::HostClock {
    std::int64_t now = 1'000;
    std::int64_t now_ns() noexcept override { return now; }
    bool wait_until(std::int64_t) noexcept override { return true; }
};

console::RenderHookAddresses hooks() {
    console::RenderHookAddresses h{};
    h.revision_id = "zvk-us-r0";
    h.game_main_update = main_update;
    h.game_rcp_fast3d = rcp_fast3d;
    return h;
}

struct ProfilerFixture {
    test_support::TempFolder folder;
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(execution::rdram_size);
    execution::CpuTimingState timing{};
    execution::ExecutionSession execution{};
    guest_os::DispatchSession dispatch;
    diagnostics::GameplayTrace trace{[] { return std::int64_t{0}; }};
    StepClock clock;
    zadezo_context ctx{};
    std::unique_ptr<FunctionStageProfiler> profiler;
    // Declared last and so destroyed first: scopes still open when a test stops early are closed
    // while the profiler and the trace exist.
    std::vector<std::unique_ptr<guest_os::FunctionProfileScope>> open;

    explicit ProfilerFixture(std::uint32_t mode, std::uint64_t first = 0, std::uint64_t last = 100) {
        // Each test runs on a thread of its own, so its stages start empty.
        timing.rdram = ram.data();
        timing.rdram_size = static_cast<std::uint32_t>(ram.size());
        dispatch.timing = &timing;
        dispatch.host_clock = &clock;
        EXPECT_TRUE(trace.open(folder.path() / "trace.tsv", 1 << 22, true));
        dispatch.gameplay_trace = &trace;
        profiler = std::make_unique<FunctionStageProfiler>(FunctionProfileSession{dispatch, &execution, nullptr, {}},
                                                           FunctionProfileSettings{mode, first, last},
                                                           profiled_routines(hooks()));
        dispatch.function_profiler = profiler.get();
    }
    void enter(std::uint32_t address, std::int64_t at) {
        clock.now = at;
        open.push_back(std::make_unique<guest_os::FunctionProfileScope>(dispatch, address, &ctx));
    }
    void leave(std::int64_t at) {
        clock.now = at;
        open.pop_back();
    }
    std::string text() {
        // Closed before the file is read, so call this after the last `leave`; later records would
        // be missing from the text.
        trace.close();
        return test_support::read_file(folder.path() / "trace.tsv");
    }
};

std::uint64_t hex(const std::string& text) { return std::stoull(text, nullptr, 16); }

struct Entry {
    std::uint64_t count, wall, wall_exclusive;
};
// (routine, parent) -> its "function-profile" values.
std::map<std::pair<std::uint64_t, std::uint64_t>, Entry> profile_entries(const std::string& text) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, Entry> out;
    // Values 0 to 4 are the prefix the frame's records share, and the entry's 12 follow, which
    // makes 17. The map holds one entry for each pair, so with several frames the last would win.
    for (const auto& v : test_support::trace_records(text, "function-profile")) {
        EXPECT_EQ(v.size(), 17u);
        out[{hex(v[5]), hex(v[6])}] = {hex(v[7]), hex(v[8]), hex(v[9])};
    }
    return out;
}

template <class F>
void on_own_thread(F f) {
    // Without an execution context the stages are the thread's own, so a new thread starts with
    // none. The join lets a test's lambda capture locals by reference.
    std::thread t(f);
    t.join();
}

// plain_b runs from 12 to 20, which is 8; plain_a has 20 - 8 = 12 and the main update 100 - 20 =
// 80. Only direct children are subtracted: taking plain_b off the main update as well would give
// 72.
TEST(FunctionStageProfiler, NestedSelfTimesAndTheFrameRecords) {
    on_own_thread([] {
        ProfilerFixture f(2);
        f.enter(main_update, 0);
        f.enter(plain_a, 10);
        f.enter(plain_b, 12);
        f.leave(20);
        f.leave(30);
        f.leave(100);
        const std::string text = f.text();
        const auto entries = profile_entries(text);
        ASSERT_EQ(entries.size(), 3u) << text;
        EXPECT_EQ(entries.at({main_update, 0}).wall, 100u);
        EXPECT_EQ(entries.at({main_update, 0}).wall_exclusive, 80u);
        EXPECT_EQ(entries.at({plain_a, main_update}).wall, 20u);
        EXPECT_EQ(entries.at({plain_a, main_update}).wall_exclusive, 12u);
        EXPECT_EQ(entries.at({plain_b, plain_a}).wall_exclusive, 8u);
        for (const auto& [key, e] : entries) EXPECT_LE(e.wall_exclusive, e.wall);
        const auto end = test_support::trace_records(text, "function-profile-end");
        ASSERT_EQ(end.size(), 1u);
        ASSERT_EQ(end[0].size(), 11u);
        EXPECT_EQ(hex(end[0][5]), 2u) << "mode";
        EXPECT_EQ(hex(end[0][8]), 3u) << "calls";
        EXPECT_EQ(hex(end[0][9]), 3u) << "routines";
        EXPECT_EQ(hex(end[0][10]), 0u) << "no overflow";
        EXPECT_EQ(test_support::trace_records(text, "function-profile-host").size(), 1u);
        EXPECT_EQ(test_support::trace_records(text, "function-profile-wall").size(), 3u);
        EXPECT_EQ(test_support::trace_records(text, "function-profile-emission").size(), 1u);
    });
}

// plain_c runs under two callers; a key made of the address alone would merge them into one entry.
TEST(FunctionStageProfiler, ARoutineOfTwoParentsHasTwoEntries) {
    on_own_thread([] {
        ProfilerFixture f(2);
        f.enter(main_update, 0);
        f.enter(plain_a, 1);
        f.enter(plain_c, 2);
        f.leave(3);
        f.leave(4);
        f.enter(plain_b, 5);
        f.enter(plain_c, 6);
        f.leave(7);
        f.leave(8);
        f.leave(9);
        const auto entries = profile_entries(f.text());
        EXPECT_EQ(entries.count({plain_c, plain_a}), 1u);
        EXPECT_EQ(entries.count({plain_c, plain_b}), 1u);
    });
}

TEST(FunctionStageProfiler, TheOpenPast512IsOverflowAndItsCloseIsAbsorbed) {
    on_own_thread([] {
        ProfilerFixture f(2);
        f.enter(main_update, 0);
        // With the main update this makes 513 nested calls: i = 1 to 511 fill the stages left, and
        // i = 512 overflows. The addresses all differ, so each stage forms a pair of its own.
        for (std::uint32_t i = 1; i < 513; ++i) f.enter(plain_a + 4 * i, i);
        while (!f.open.empty()) f.leave(1'000);
        const std::string text = f.text();
        const auto entries = profile_entries(text);
        EXPECT_EQ(entries.size(), 512u) << "the 512 stages still pair up";
        EXPECT_EQ(entries.count({plain_a + 4 * 512, plain_a + 4 * 511}), 0u) << "the 513th opened no stage";
        for (const auto& [key, e] : entries) EXPECT_EQ(e.count, 1u);
        const auto end = test_support::trace_records(text, "function-profile-end");
        // The innermost close must only take back the overflow. If it popped a stage, the frame
        // would end one `leave` early and the last close would find none open.
        ASSERT_EQ(end.size(), 1u) << "the frame still ends";
        EXPECT_EQ(hex(end[0][6]), 0u) << "its wall values are invalid";
        EXPECT_EQ(hex(end[0][8]), 513u) << "calls";
    });
}

TEST(FunctionStageProfiler, ModeOneProfilesOnlyTheDetailedRoutines) {
    on_own_thread([] {
        ProfilerFixture f(1);
        f.enter(plain_a, 0);   // no stage is open and it starts no frame
        f.leave(1);
        f.enter(main_update, 2);
        f.enter(plain_a, 3);
        f.enter(rcp_fast3d, 4);
        f.leave(5);
        f.leave(6);
        f.leave(7);
        const std::string text = f.text();
        const auto entries = profile_entries(text);
        ASSERT_EQ(entries.size(), 2u) << text;
        // The skipped plain_a called it, yet its parent is the main update, the nearest stage that
        // is open.
        EXPECT_EQ(entries.count({rcp_fast3d, main_update}), 1u) << "the plain routine opened no stage";
        // The detailed routines' stage records.
        EXPECT_EQ(test_support::trace_records(text, "function-stage-model").size(), 2u);
        EXPECT_EQ(test_support::trace_records(text, "function-stage-thread").size(), 2u);
        EXPECT_EQ(test_support::trace_records(text, "function-stage-cache").size(), 2u);
    });
}

// The window [10, 20) is tested at the frame's start alone. The frame from VI 19 ends at 24 and is
// still written, with 24 as its first value and 19 as its third.
TEST(FunctionStageProfiler, TheVideoWindow) {
    struct Case {
        const char* name;
        std::uint64_t start_vi;
        std::size_t frames;
    };
    const Case cases[] = {
        {"before the window", 9, 0},
        {"its first VI", 10, 1},
        {"its last VI, ending after it", 19, 1},
        {"after it", 20, 0},
    };
    for (const Case& c : cases) {
        on_own_thread([&] {
            ProfilerFixture f(2, 10, 20);
            f.dispatch.progress().vi_retraces = c.start_vi;
            f.enter(main_update, 0);
            f.dispatch.progress().vi_retraces = c.start_vi + 5;
            f.leave(10);
            const std::string text = f.text();
            const auto end = test_support::trace_records(text, "function-profile-end");
            ASSERT_EQ(end.size(), c.frames) << c.name;
            if (c.frames != 0) {
                EXPECT_EQ(hex(end[0][0]), c.start_vi + 5) << c.name;
                EXPECT_EQ(hex(end[0][2]), c.start_vi) << c.name << ": the frame's start";
            }
        });
    }
}

TEST(FunctionStageProfiler, ModeThreeStartsAFrameAtAnyRoutine) {
    on_own_thread([] {
        ProfilerFixture f(3);
        f.enter(plain_a, 0);
        f.leave(5);
        // The outermost stage has no caller to name, so its parent is 0. In mode 2 the same call
        // would leave no entry.
        EXPECT_EQ(profile_entries(f.text()).count({plain_a, 0}), 1u);
    });
}

TEST(FunctionStageProfiler, AClosedStageWithNoneOpenInvalidatesTheFrame) {
    ProfileThreadData d;
    EXPECT_FALSE(close_profile_stage(d, {}));
    EXPECT_FALSE(d.frame_wall_valid);
    // An overflow with no stage open shows that the overflow is tested first: the close takes it
    // down to 0 instead of looking for a stage.
    d.overflow = 1;
    EXPECT_FALSE(close_profile_stage(d, {}));
    EXPECT_EQ(d.overflow, 0u);
}

}  // namespace
}  // namespace zvk::game
