// The progress document and the gameplay actor trace in real runs of the game program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "boot/session_progress.h"
#include "platform/process.h"
#include "runtime/diagnostics/testing/progress_rings.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

const auto keys_of = test_support::json_keys;
const auto value_of = test_support::json_value;
using test_support::folder_names;

/// The keys of the progress document, in the order its format writes them.
std::vector<std::string> document_keys() { return keys_of(diagnostics::progress_document({}, "retrace")); }

// The document reads the dispatcher's rings as they hold them: the last 32 dispatches and the
// last 64 watch changes, oldest first.
TEST(SessionProgress, TheDocumentShowsTheSessionsRingsOldestFirst) {
    detail::State state;
    guest_os::DispatchSession& d = state.dispatch;
    const std::string empty = detail::progress_document(state, "retrace");
    EXPECT_EQ(keys_of(empty), document_keys());
    EXPECT_EQ(value_of(empty, "last_dispatch"), "\"0x0\"");
    EXPECT_EQ(value_of(empty, "poison_dispatch_history"), "\"0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\"");
    for (std::uint32_t i = 1; i <= 33; ++i) d.recent_dispatch.push(0x8000'0000u + i);
    for (std::uint32_t i = 0; i < 65; ++i) {
        d.watch.log[d.watch.changes & 63] = {0x800F'AAF0u, i, i + 1, 0xA, 0xB, 0xC, 0xD};
        d.watch.changes += 1;
    }
    d.last_receive_result = 0xFFFF'FFFFu;
    const std::string filled = detail::progress_document(state, "dispatch");
    diagnostics::testing::expect_filled_rings(filled);
}

// A stage point writes the session's document once per multiple of 30, without a path none.
TEST(SessionProgress, StagePointsWriteTheSessionsDocumentAtMultiplesOfThirty) {
    using namespace std::chrono_literals;
    test_support::TempFolder folder;
    detail::State state;
    state.dispatch.progress().vi_retraces = 30;
    detail::write_progress_snapshot(state, "retrace");
    ASSERT_TRUE(state.snapshots.drain(10s));
    EXPECT_EQ(state.last_progress_retrace, 0u);
    EXPECT_TRUE(folder_names(folder.path()).empty());

    state.progress_path = (folder.path() / "progress.json").string();
    detail::write_progress_snapshot(state, "dispatch");
    detail::write_progress_snapshot(state, "retrace");
    ASSERT_TRUE(state.snapshots.drain(10s));
    const std::string document = read_file(state.progress_path);
    EXPECT_EQ(value_of(document, "stage"), "\"dispatch\"");
    EXPECT_EQ(value_of(document, "vi_retraces"), "30");
}

class ProgressSnapshotRun : public ::testing::Test {
protected:
    fs::path folder() const { return m_temp.path(); }
    platform::ProcessExit run(std::uint32_t retraces, test_support::Environment env) {
        env.emplace_back("ZVK_SUPPORT_LOG", (folder() / "support.log").string());
        env.emplace_back("XDG_CONFIG_HOME", (folder() / "config").string());
        return test_support::run_child(ZVK_NATIVE_BOOT_PATH,
                                       {"--rom", cartridge::test_cartridge_path, "--probe-retraces",
                                        std::to_string(retraces), "--watchdog-ms", test_support::run_test_watchdog_ms},
                                       std::move(env),
                                       {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE",
                                        "ZVK_PHASE9_GUEST_LEAF_PROBE", "ZVK_CONTROLLER_CONFIG"});
    }

private:
    test_support::TempFolder m_temp;
};

// Both retrace steps, the translated OS's and the native OS's, write the "retrace" document of
// the probe's last retrace, read from the session's own counters.
TEST_F(ProgressSnapshotRun, ThirtyRetraceProbesWriteTheRetraceDocument) {
    for (const char* original : {"1", "0"}) {
        SCOPED_TRACE(std::string("ZVK_ORIGINAL_TIMING=") + original);
        const fs::path progress = folder() / (std::string("progress-") + original + ".json");
        const auto exit = run(30, {{"ZVK_ORIGINAL_TIMING", original}, {"ZVK_PHASE8_PROGRESS", progress.string()}});
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        const std::string document = read_file(progress);
        EXPECT_EQ(keys_of(document), document_keys());
        EXPECT_EQ(document.find('\n'), document.size() - 1);
        EXPECT_EQ(value_of(document, "stage"), "\"retrace\"");
        EXPECT_EQ(value_of(document, "vi_retraces"), "30");
        EXPECT_NE(value_of(document, "dispatches"), "0");
        EXPECT_NE(value_of(document, "last_dispatch"), "\"0x0\"");
        EXPECT_NE(value_of(document, "controller_samples"), "0");
        EXPECT_NE(value_of(document, "recent_dispatches"), "\"\"");
        // The frames drawn so far: the submission's time and its ring, the frame list's address first.
        EXPECT_NE(value_of(document, "graphics_tasks"), "0");
        EXPECT_NE(value_of(document, "graphics_submit_us"), "0");
        EXPECT_EQ(value_of(document, "recent_graphics_targets").rfind("\"800", 0), 0u)
            << value_of(document, "recent_graphics_targets");
        EXPECT_EQ(value_of(document, "materialize_reject_reason"), "0");
    }
    // The snapshot writer's temporaries are gone.
    for (const std::string& name : folder_names(folder())) EXPECT_EQ(name.find(".snapshot-"), std::string::npos) << name;
}

// A probe that ends between multiples of 30 leaves the document of its end, on either OS path,
// with the time its RSP tasks took: the graphics preparations and the audio tasks.
TEST_F(ProgressSnapshotRun, AShortProbeLeavesTheDocumentOfItsEnd) {
    for (const char* original : {"1", "0"}) {
        SCOPED_TRACE(std::string("ZVK_ORIGINAL_TIMING=") + original);
        const fs::path progress = folder() / (std::string("short-") + original + ".json");
        const auto exit = run(10, {{"ZVK_ORIGINAL_TIMING", original}, {"ZVK_PHASE8_PROGRESS", progress.string()}});
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        const std::string document = read_file(progress);
        EXPECT_EQ(keys_of(document), document_keys());
        EXPECT_EQ(value_of(document, "stage"), "\"session-end\"");
        EXPECT_EQ(value_of(document, "vi_retraces"), "10");
        EXPECT_NE(value_of(document, "graphics_prepare_us"), "0") << document;
        EXPECT_NE(value_of(document, "graphics_prepare_max_us"), "0") << document;
        EXPECT_NE(value_of(document, "audio_task_us"), "0") << document;
    }
}

// Each retrace's stage point ticks the gameplay actor trace once and each game update records
// its "update" event: as many as the timing trace's game updates the document reports.
TEST_F(ProgressSnapshotRun, StagePointsAndUpdatesFeedTheGameplayActorTrace) {
    const fs::path progress = folder() / "progress.json";
    const fs::path gameplay = folder() / "gameplay.trace";
    const auto exit = run(30, {{"ZVK_PHASE8_PROGRESS", progress.string()}, {"ZVK_GAMEPLAY_TRACE", gameplay.string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    std::vector<std::string> ticks;
    std::size_t updates = 0;
    std::istringstream lines(read_file(gameplay));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() < 3) continue;
        if (fields[1] == "tick") ticks.push_back(fields[2]);
        if (fields[1] == "update") updates += 1;
    }
    ASSERT_EQ(ticks.size(), 30u);
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], (std::ostringstream() << std::hex << i + 1).str());
    EXPECT_GT(updates, 0u);
    EXPECT_EQ(std::to_string(updates), value_of(read_file(progress), "timing_game_updates"));
}

// A probe that ends short of a multiple of 30 writes no retrace document, only the one of its end;
// a path the document cannot replace (a folder) loses it without ending the run or leaving a
// temporary.
TEST_F(ProgressSnapshotRun, NoDocumentBeforeRetraceThirtyAndAnUnwritablePathLosesItOnly) {
    const fs::path early = folder() / "early.json";
    auto exit = run(29, {{"ZVK_PHASE8_PROGRESS", early.string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_EQ(value_of(read_file(early), "stage"), "\"session-end\"");
    EXPECT_EQ(value_of(read_file(early), "vi_retraces"), "29");
    EXPECT_TRUE(fs::exists(folder() / "early.json.timing.tsv"));

    const fs::path taken = folder() / "taken";
    fs::create_directory(taken);
    exit = run(30, {{"ZVK_PHASE8_PROGRESS", taken.string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_TRUE(fs::is_directory(taken));
    EXPECT_TRUE(fs::is_empty(taken));
    for (const std::string& name : folder_names(folder())) EXPECT_EQ(name.find(".snapshot-"), std::string::npos) << name;
}

}  // namespace
}  // namespace zvk::boot::native
