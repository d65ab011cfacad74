/*
 * Drives the replay step with small scripts and a fixed probe and checks the input, the failure
 * and the landmark state. The cases that need the trap or the trace file run in a child process,
 * because the trap ends the process it is raised in. For those, the parent test starts this same
 * executable with a mode and a folder in the environment, then judges the exit code, the output
 * and the trace file.
 */
#include "host/replay_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/test_support/test_support.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::host {
namespace {

std::vector<InputScriptEntry> script(const std::string& text) {
    std::vector<InputScriptEntry> entries;
    // A bad script fails the test but the entries are still returned, as the fatal gtest
    // assertions need a function that returns void.
    EXPECT_EQ(load_input_script(std::string_view(text), entries, true), InputScriptResult::loaded) << text;
    return entries;
}

// The source holds just a span, so the vector behind `entries` must outlive it; the tests keep it
// in a local.
ReplaySource source_of(std::span<const InputScriptEntry> entries, ReplayMode mode, std::size_t landmark = 0) {
    ReplaySource source;
    source.active = true;
    source.entries = entries;
    source.mode = mode;
    source.landmark_index = landmark;
    return source;
}

// Gives fixed answers and counts the questions about control, so a test can prove that the
// landmark is checked once and not before its poll.
class Probe final : public GameplayLandmarkProbe {
public:
    explicit Probe(bool controllable) : m_controllable(controllable) {}
    bool under_player_control() override {
        ++asked;
        return m_controllable;
    }
    std::uint32_t player_actor() override { return 0x8012'3450; }
    std::uint32_t current_level() override { return 7; }
    int asked = 0;

private:
    bool m_controllable;
};

// The first two fields are start and end, the end lying outside the entry, and buttons are
// hexadecimal: 8000 holds at retraces 0 and 1, nothing at 2 and 3, and 4000 at 4 and 5.
const std::string by_retrace_lines = "zvk-phase8-input-v2\n0,2,1,8000,0,0\n4,6,1,4000,0,0\n";
// Three polls before the landmark (entry 3, the first of kind 3), recorded at retraces 0 to 3;
// the landmark entry starts at recorded retrace 10.
const std::string gameplay_lines = "zvk-phase8-input-v9\n"
                                   "0,1,1,1,0,0,0,0,0,0,0,0,0,0\n"
                                   "1,2,1,2,0,0,0,0,0,0,0,0,0,0\n"
                                   "2,3,1,4,0,0,0,0,0,0,0,0,0,0\n"
                                   "10,11,1,8000,0,0,3,1,0,0,0,0,0,2\n"
                                   "11,12,1,0,0,0,3,2,0,0,0,0,0,2\n"
                                   "12,13,1,4000,0,0,3,3,0,0,0,0,0,2\n";

TEST(ReplaySource, ByRetraceAndByPoll) {
    const auto entries = script(by_retrace_lines);
    Probe probe(true);
    ReplaySource retrace = source_of(entries, {});
    // Poll 9 lies past both entries, so a step that went by the poll here would return neutral
    // input.
    EXPECT_EQ(replay_source_step(retrace, 9, 1, probe).input.buttons, 0x8000);
    EXPECT_EQ(replay_source_step(retrace, 9, 3, probe).input, neutral_port_input());
    EXPECT_EQ(replay_source_step(retrace, 0, 5, probe).input.buttons, 0x4000);
    ReplaySource poll = source_of(entries, {true, false, false});
    EXPECT_EQ(replay_source_step(poll, 1, 0, probe).input.buttons, 0x4000);
    EXPECT_EQ(replay_source_step(poll, 2, 0, probe).input, neutral_port_input());
    EXPECT_EQ(probe.asked, 0);
}

TEST(ReplaySource, RecordedTimeMergesByRetraceAndRefusesWhatItCannotMerge) {
    const auto entries = script("zvk-phase8-input-v2\n0,1,1,8000,0,0\n1,2,1,0,0,0\n3,5,1,0,0,0\n");
    Probe probe(true);
    ReplaySource source = source_of(entries, {true, true, false});
    // Retrace 1 merges the entries that start at 0 and 1; the second has no buttons, yet the 8000
    // of the first comes through. Retrace 3 then falls on an entry two retraces long and is
    // refused.
    EXPECT_EQ(replay_source_step(source, 0, 1, probe).input.buttons, 0x8000);  // the press is kept
    const ReplayStep step = replay_source_step(source, 1, 3, probe);
    EXPECT_EQ(step.failure, "unrepresentable-poll");
}

TEST(ReplaySource, GameplayTimeCountsFromTheLandmarkPoll) {
    const auto entries = script(gameplay_lines);
    ASSERT_EQ(gameplay_landmark_index(entries), std::optional<std::size_t>(3));
    Probe probe(true);
    ReplaySource source = source_of(entries, {true, false, true}, 3);
    // Before the landmark index: recorded time over all entries at the retrace count.
    EXPECT_EQ(replay_source_step(source, 0, 0, probe).input.buttons, 1);
    EXPECT_EQ(replay_source_step(source, 1, 1, probe).input.buttons, 2);
    EXPECT_EQ(replay_source_step(source, 2, 2, probe).input.buttons, 4);
    EXPECT_EQ(probe.asked, 0);
    // The landmark poll comes at retrace 40 in this run: time 10 from here.
    ReplayStep step = replay_source_step(source, 3, 40, probe);
    EXPECT_TRUE(step.landmark_now);
    EXPECT_TRUE(step.failure.empty());
    EXPECT_EQ(step.input.buttons, 0x8000);
    EXPECT_EQ(source.landmark_base, 40u);
    // A second poll in the same retrace has elapsed 0 again, so it repeats recorded time 10
    // without a new landmark.
    step = replay_source_step(source, 4, 40, probe);
    EXPECT_FALSE(step.landmark_now);
    EXPECT_EQ(step.input.buttons, 0x8000);
    // Retrace 42 is 2 after the base, so recorded time 12: the entries at 11 and 12 merge, with
    // motion 2 + 3.
    step = replay_source_step(source, 5, 42, probe);
    ASSERT_TRUE(step.failure.empty());
    EXPECT_EQ(step.input.buttons, 0x4000);
    EXPECT_EQ(step.input.pointer_x, 5);  // mouse motion of 11 and 12 summed
    EXPECT_EQ(probe.asked, 1);
}

TEST(ReplaySource, GameplayTimeFailures) {
    struct Case {
        const char* name;
        std::string lines;
        bool controllable;
        std::uint64_t second_retrace;
        std::string_view failure;
    };
    // Where the probe allows it, the first step puts the base at 100. In the second case retrace
    // 101 is then time 1, inside the entry from 1 to 3. In the third the start leaves room for 2
    // more before the 64-bit maximum, so elapsed 3 at retrace 103 is too much.
    const Case cases[] = {
        {"landmark outside player control", gameplay_lines, false, 0, "gameplay-landmark-mismatch"},
        {"a merge of a two-retrace entry", "zvk-phase8-input-v9\n0,1,1,0,0,0,3,0,0,0,0,0,0,2\n1,3,1,0,0,0,0,0,0,0,0,0,0,0\n",
         true, 101, "unrepresentable-gameplay-poll"},
        {"time past 64 bits",
         "zvk-phase8-input-v9\n18446744073709551613,18446744073709551614,1,0,0,0,3,0,0,0,0,0,0,2\n", true, 103,
         "gameplay-time-overflow"},
    };
    for (const Case& c : cases) {
        const auto entries = script(c.lines);
        Probe probe(c.controllable);
        ReplaySource source = source_of(entries, {true, false, true}, *gameplay_landmark_index(entries));
        ReplayStep step = replay_source_step(source, source.landmark_index, 100, probe);
        // A failure of the first step is kept, so the first case does not use its second retrace.
        if (step.failure.empty()) step = replay_source_step(source, source.landmark_index + 1, c.second_retrace, probe);
        EXPECT_EQ(step.failure, c.failure) << c.name;
    }
}

// Runs inside the child process started by the tests below.
TEST(ReplayTrapChild, DISABLED_Run) {
    const auto entries = script(gameplay_lines);
    Probe probe(platform::get_environment("ZVK_REPLAY_TEST_MODE").value_or("") == "controllable");
    diagnostics::GameplayTrace trace;
    const std::string folder = platform::get_environment("ZVK_REPLAY_TEST_DIR").value_or(".");
    ASSERT_TRUE(trace.open(folder + "/gameplay.txt", 1 << 20, true));
    diagnostics::TrapSession trap;
    ReplaySource source = source_of(entries, {true, false, true}, 3);
    const ExtendedPortInput input = replay_port_input(source, 3, 40, probe, trap, &trace);
    // `std::exit` does not destroy locals, so the trace is closed by hand for the parent to read.
    trace.close();
    std::exit(input.buttons == 0x8000 ? 0 : 1);
}

platform::ProcessExit run_child(const std::string& mode, const test_support::TempFolder& folder) {
    platform::ProcessOptions options;
    options.program = platform::current_executable_path();
    // The child test is disabled in plain runs, so the filter alone would not start it. The filter
    // in turn keeps the child from running the tests that start children.
    options.args = {"--gtest_filter=ReplayTrapChild.DISABLED_Run", "--gtest_also_run_disabled_tests"};
    options.environment = {{"ZVK_REPLAY_TEST_MODE", mode}, {"ZVK_REPLAY_TEST_DIR", folder.path().string()}};
    options.unset_environment = {"ZVK_SUPPORT_LOG"};
    return platform::run_process(options, std::chrono::seconds(60));
}

TEST(ReplaySource, ALandmarkOutsidePlayerControlEndsTheSessionFailClosed) {
    test_support::TempFolder folder;
    const platform::ProcessExit exit = run_child("cutscene", folder);
    // Exit code 4 comes from the trap. Had the call returned, its neutral input would have made
    // the child exit with 1.
    EXPECT_EQ(exit.exit_code, 4) << exit.stdout_text << exit.stderr_text;
    EXPECT_NE(exit.stdout_text.find("{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"recorded-input\","
                                    "\"guest_target\":\"0x00000000\",\"operation\":\"gameplay-landmark-mismatch\","
                                    "\"disposition\":\"fail-closed-trap\",\"count\":1}\n"),
              std::string::npos)
        << exit.stdout_text;
}

TEST(ReplaySource, TheLandmarkPollRecordsReplayLandmark) {
    test_support::TempFolder folder;
    const platform::ProcessExit exit = run_child("controllable", folder);
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    std::ifstream in(folder.path() / "gameplay.txt");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // Retrace 40, landmark start 10, poll 3, the actor and level 7, in hexadecimal.
    EXPECT_NE(text.find("\treplay-landmark\t28\ta\t3\t80123450\t7\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace zvk::host
