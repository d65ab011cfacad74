// End-to-end runs of the default cartridge on the native console OS with the focus window set:
// the traced clock queue, the SI receives, the boot loop's retrace service and the consumed
// retraces each leave their lines in a real run.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"
#include "tools/translator/elf_image.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::Environment;
using test_support::read_file;

using Rows = std::vector<std::vector<std::string>>;

Rows tsv_rows(const std::string& text, std::string_view kind, std::size_t column = 0) {
    return test_support::tsv_rows(text, column, kind);
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

std::uint32_t cartridge_symbol(const char* name) { return test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, name); }

std::string json_text(const std::string& line, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("\"" + key + "\":(\"[0-9a-fx,]+\"|[0-9]+)"))) return "";
    if (m[1].str().front() == '"') return m[1].str().substr(1, m[1].length() - 2);
    return m[1].str();
}

constexpr const char* clock_queue = "800feb80";

class NativeOsTraces : public ::testing::Test {
protected:
    fs::path folder() const { return m_temp.path(); }

    /// A 5-retrace probe of the default cartridge on the native OS, replayed by poll so that the
    /// event trace may run, with the timing trace and `extra` settings.
    platform::ProcessExit run_probe(Environment extra) {
        const fs::path replay = folder() / "replay.txt";
        std::ofstream(replay) << "zvk-phase8-input-v9\n0,1,1,8000,0,0,0,0,0,0,0,0,0,0\n";
        Environment env{{"ZVK_ORIGINAL_TIMING", "0"},
                        {"ZVK_PHASE8_PROGRESS", (folder() / "progress.json").string()},
                        {"ZVK_PHASE8_INPUT_REPLAY", replay.string()},
                        {"ZVK_PHASE9_REPLAY_BY_POLL", "1"},
                        {"ZVK_PHASE9_RETRACE_HASH", (folder() / "retrace.jsonl").string()},
                        {"ZVK_PHASE9_POLL_HASHES", "1"},
                        {"ZVK_PHASE9_UPDATE_HASHES", "1"},
                        {"ZVK_SUPPORT_LOG", (folder() / "support.log").string()},
                        {"XDG_CONFIG_HOME", (folder() / "config").string()}};
        env.insert(env.end(), extra.begin(), extra.end());
        return test_support::run_child(ZVK_NATIVE_BOOT_PATH,
                                       {"--rom", cartridge::test_cartridge_path, "--probe-retraces", "5",
                                        "--watchdog-ms", test_support::run_test_watchdog_ms},
                                       std::move(env),
                                       {"ZVK_SUPPORT_WER", "ZVK_PHASE9_GUEST_OS_PROBE", "ZVK_PHASE9_GUEST_LEAF_PROBE",
                                        "ZVK_CONTROLLER_CONFIG"});
    }
    std::string timing() const { return read_file(folder() / "progress.json.timing.tsv"); }

private:
    test_support::TempFolder m_temp;
};

// Inside the focus window every call on the game's clock queue writes its "game-queue-call" line
// and its execution-window record: the queue made once, then each frame the timer's message
// waited for (the thread resumes), one message sent and taken back without blocking.
TEST_F(NativeOsTraces, TheClockQueueCallsAreTracedInTheFocusWindow) {
    const auto exit = run_probe({{"ZVK_PHASE9_FOCUS_UPDATES", "1:2"}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string text = timing();

    const Rows calls = tsv_rows(text, "game-queue-call");
    ASSERT_GE(calls.size(), 5u) << text;
    const std::string queue_call = std::string(clock_queue) + ":";
    EXPECT_EQ(calls[0][4], "create");
    EXPECT_EQ(calls[0][7].rfind(queue_call + hex(cartridge_symbol("clock_messages")) + ":2:", 0), 0u) << calls[0][7];
    for (std::size_t i = 1; i < calls.size(); ++i) {
        const std::vector<std::string>& row = calls[i];
        ASSERT_EQ(row.size(), 8u);
        EXPECT_EQ(row[6], "0") << "the game thread";
        EXPECT_LE(std::stoull(row[5]), 2u) << "no call once the update after the window has completed";
        EXPECT_EQ(row[7].rfind(queue_call, 0), 0u) << row[7];
    }
    EXPECT_EQ(calls[1][4], "recv");
    EXPECT_EQ(calls[1][7].substr(9, 4), "0:1:") << "the blocking wait for the timer";
    EXPECT_EQ(calls[2][4], "send");
    EXPECT_EQ(calls[2][7].substr(9, 11), "434c4b32:0:");
    EXPECT_EQ(calls[3][4], "recv");
    EXPECT_EQ(calls[3][7].substr(9, 4), "0:0:");
    EXPECT_GT(tsv_rows(text, "game-update").size(), 3u) << "the run goes on past the window";

    // The window records of the queue, by point: the wait parks the thread and resumes it.
    std::vector<std::string> points;
    for (const auto& row : tsv_rows(text, "guest-clock"))
        if (row[5] == clock_queue) points.push_back(row[4]);
    const std::vector<std::string> frame = {"recv", "recv-resume", "queue-call", "recv", "recv-return"};
    ASSERT_GE(points.size(), 1 + frame.size());
    EXPECT_EQ(points[0], "queue-call") << "the queue made";
    EXPECT_EQ(std::vector<std::string>(points.begin() + 1, points.begin() + 1 + frame.size()), frame);
}

// After each read start the game waits for the SI completion on a queue of its own, as a game
// does: each receive in the window leaves its "si-timing" lines with its return address and block
// flag, and the probe line the latest receive's fields and the calls that led to it.
TEST_F(NativeOsTraces, SiReceivesLeaveTheirTimingLinesAndTheProbeFields) {
    const auto exit = run_probe({{"ZVK_PHASE9_FOCUS_UPDATES", "1:2"}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string si_queue = hex(cartridge_symbol("nos_si_queue"));
    // The return address of the wait's receive: after its call and delay slot.
    const std::string frame_return = hex(cartridge_symbol("native_os_controller_wait") + 40);
    const Rows si = tsv_rows(timing(), "si-timing");
    std::size_t entries = 0, ends = 0;
    for (const auto& row : si) {
        ASSERT_EQ(row.size(), 10u);
        EXPECT_EQ(row[6], si_queue);
        if (row[5] == "recv-entry") {
            ++entries;
            EXPECT_EQ(row[7], frame_return);
            EXPECT_EQ(row[8], "1") << "the block flag";
        }
        if (row[5] == "recv-resume" || row[5] == "recv-return") {
            ++ends;
            EXPECT_EQ(row[7], frame_return);
            EXPECT_EQ(row[8], "0") << "the message taken";
        }
    }
    EXPECT_GE(entries, 2u);
    EXPECT_EQ(ends, entries);

    const std::string& line = exit.stdout_text;
    EXPECT_EQ(line.rfind("{\"kind\":\"zvk-phase8-native-probe\",\"status\":\"retrace-target\"", 0), 0u) << line;
    EXPECT_GE(std::stoull(json_text(line, "si_receive_calls")), 4u) << "one a frame, a frame a retrace";
    EXPECT_EQ(json_text(line, "last_si_receive_return"), "0x" + std::string(8 - frame_return.size(), '0') + frame_return);
    EXPECT_EQ(json_text(line, "last_si_receive_block"), "1");
    const std::string calls = json_text(line, "last_si_dispatch_trace");
    ASSERT_EQ(calls.size(), 16u * 9 - 1) << line;
    EXPECT_EQ(calls.substr(15 * 9), "80096910") << "the receive itself came last";
    EXPECT_NE(calls.find("80097d10"), std::string::npos) << "the read start before it: " << calls;
}

// Each time the threads stop the boot loop writes its "vi-service" line before it delivers the
// retrace, inside the window only. Mostly no thread is ready: the game thread waits on the retrace
// or the clock queue, the VI manager's substitute on its event queue. On its fourth frame the game
// thread polls an empty queue until it is stopped: that line says "timeslice" and counts the
// forced yield. Every line lists the registered events.
TEST_F(NativeOsTraces, TheBootLoopWritesItsViServiceLineInTheWindow) {
    const auto exit = run_probe({{"ZVK_PHASE9_FOCUS_UPDATES", "3:4"}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string manager = hex(cartridge_symbol("nos_manager_queue"));
    const std::string manager_queue = std::string(8 - manager.size(), '0') + manager;
    // The PI manager's event 9 is registered on the way.
    const std::string events = "3@" + manager_queue + ",4@[0-9a-f]{8},5@[0-9a-f]{8},7@" + manager_queue + "(?:,9@[0-9a-f]{8})?";
    const Rows lines = tsv_rows(timing(), "vi-service");
    ASSERT_GE(lines.size(), 3u);
    std::size_t timeslices = 0;
    for (const auto& row : lines) {
        ASSERT_EQ(row.size(), 8u);
        EXPECT_EQ(row[3], "0");
        EXPECT_LE(std::stoull(row[5]), 4u);
        if (row[4] == "timeslice") {
            ++timeslices;
            EXPECT_EQ(row[6], "1") << "the poller stopped";
            EXPECT_TRUE(std::regex_match(row[7], std::regex("0:[01]:[0-9]+:1@" + manager_queue + ":" + events))) << row[7];
            continue;
        }
        EXPECT_EQ(row[4], "quiescent");
        EXPECT_EQ(row[6], timeslices == 0 ? "0" : "1");
        EXPECT_TRUE(std::regex_match(row[7], std::regex("0:[01]:[0-9]+:0@[0-9a-f]{8},1@" + manager_queue + ":" + events)))
            << row[7];
    }
    EXPECT_EQ(timeslices, 1u);
    // Without a window the boot loop writes none.
    const auto plain = run_probe({});
    ASSERT_EQ(plain.exit_code, 0) << plain.stdout_text << plain.stderr_text;
    EXPECT_TRUE(tsv_rows(timing(), "vi-service").empty());
    EXPECT_TRUE(tsv_rows(timing(), "game-queue-call").empty());
}

// Every retrace the game consumes in the event trace's poll range leaves one "vi-consumed" line,
// valued by the controller polls, beside the update lines.
TEST_F(NativeOsTraces, ConsumedRetracesWriteTheirEventLines) {
    const auto exit = run_probe({{"ZVK_PHASE9_EVENT_TRACE_RANGE", "1:20"}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string events = read_file(folder() / "retrace.jsonl.events.tsv");
    const Rows consumed = tsv_rows(events, "vi-consumed", 1);
    ASSERT_EQ(consumed.size(), 5u) << events;
    for (std::size_t i = 0; i < consumed.size(); ++i) {
        ASSERT_EQ(consumed[i].size(), 12u);
        EXPECT_EQ(consumed[i][5], std::to_string(i + 1)) << "the retraces with this one";
        EXPECT_EQ(consumed[i][2], consumed[i][6]) << "valued by the controller polls";
    }
    EXPECT_FALSE(tsv_rows(events, "update-begin", 1).empty());
}

// Under the leaf checks an empty poll without a destination also runs the game's own osRecvMesg
// between its two window records; the native boot's variant polls its SP queue once a frame, and
// its own routine answers -1 as the native service does, so the run stays sound.
TEST_F(NativeOsTraces, TheLeafChecksRunTheGamesOwnReceiveOfAnEmptyPoll) {
    const auto exit = test_support::run_child(
        ZVK_NATIVE_BOOT_NATIVE_BOOT_PATH,
        {"--rom", ZVK_TEST_CARTRIDGE_NATIVE_BOOT_PATH, "--probe-retraces", "5", "--watchdog-ms", test_support::run_test_watchdog_ms},
        {{"ZVK_ORIGINAL_TIMING", "0"},
         {"ZVK_PHASE9_GUEST_LEAF_PROBE", "1"},
         {"ZVK_PHASE9_RETRACE_HASH", (folder() / "retrace.jsonl").string()},
         {"ZVK_PHASE9_UPDATE_HASHES", "1"},
         {"ZVK_PHASE9_FOCUS_UPDATES", "1:2"},
         {"ZVK_PHASE8_PROGRESS", (folder() / "progress.json").string()},
         {"ZVK_SUPPORT_LOG", (folder() / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder() / "config").string()}},
        {"ZVK_SUPPORT_WER", "ZVK_PHASE9_GUEST_OS_PROBE", "ZVK_CONTROLLER_CONFIG"});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    std::vector<std::string> points;
    for (const auto& row : tsv_rows(timing(), "guest-clock"))
        if (row[4].rfind("guest-queue-empty", 0) == 0) points.push_back(row[4] + "@" + row[5]);
    ASSERT_GE(points.size(), 8u) << "one pair a frame";
    for (std::size_t i = 0; i < points.size(); ++i)
        EXPECT_EQ(points[i], i % 2 == 0 ? "guest-queue-empty-entry@80096910" : "guest-queue-empty-return@80096910");
}

}  // namespace
}  // namespace zvk::boot::native
