/*
 * Checks the progress document at two levels. The plain tests fill a State by hand and look at the
 * text and at when a file appears; the fixture's tests run the boot program as a child process on
 * the test cartridge and read the files it leaves. keys_of and value_of pick the text apart with
 * regular expressions instead of a JSON parser, so spelling, spacing and key order count as well.
 * A test that calls write_progress_snapshot itself must drain the snapshot writer before it looks
 * at the folder.
 */
#include "boot/progress_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"


namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;

// Written out by hand rather than taken from the code, so a change of format shows up. Vectors are
// compared element by element: a missing, extra or swapped key fails.
const std::vector<std::string> document_keys = {
    "stage", "vi_retraces", "front_mode", "dispatches", "last_dispatch", "generated_calls", "sound_queue_recoveries",
    "timing_game_updates", "audio_device_underruns", "audio_device_overruns", "mapped_calls", "interrupt_timeslices",
    "receive_successes", "receive_empties", "receive_blocks", "last_receive_queue", "last_receive_block",
    "last_receive_result", "graphics_tasks", "presented_frames", "vi_current_framebuffer", "vi_next_framebuffer",
    "graphics_color_image", "recent_graphics_targets", "decoded_audio_tasks", "controller_samples",
    "non_neutral_controller_samples", "non_neutral_controller_writes", "game_pressed_observations",
    "game_stick_observations", "last_game_stick_x", "last_game_stick_y", "menu_stick_observations",
    "last_menu_stick_x", "last_menu_stick_y", "ai_register_writes", "ai_buffer_submissions", "ai_dram_address",
    "ai_length", "ai_control", "ai_dac_rate", "ai_bit_rate", "audio_task_us", "graphics_prepare_us",
    "graphics_submit_us", "graphics_present_us", "host_frame_interval_max_us", "present_interval_max_us",
    "graphics_prepare_max_us", "graphics_submit_max_us", "graphics_present_max_us", "host_frames_over_25ms",
    "host_frames_over_50ms", "host_frames_over_100ms", "recent_matrix_conversions", "recent_matrix_cats",
    "recent_matrix_watch", "poison_matrix_watch", "poison_dispatch_history", "materialize_reject_reason",
    "materialize_reject_address", "materialize_reject_word0", "materialize_reject_word1",
    "materialize_parent_address", "materialize_parent_word0", "materialize_parent_word1",
    "materialize_block_address", "materialize_parent_segment_base", "recent_dispatches"};

// A key is a quoted lower-case name with a colon right after its closing quote. Colons inside ring
// values such as "800faaf0:1:2" stand between digits, so they are not taken for keys.
std::vector<std::string> keys_of(const std::string& document) {
    std::vector<std::string> keys;
    const std::regex key("\"([a-z0-9_]+)\":");
    // A default-constructed sregex_iterator is the end marker.
    for (auto it = std::sregex_iterator(document.begin(), document.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1].str());
    return keys;
}

// Returns the raw text, with the quotes kept for strings: "\"0x0\"" for a hex field but "30" for a
// number. An absent key gives "<missing>", which also differs from "0", so the EXPECT_NE checks
// lean on the key list being compared beside them.
std::string value_of(const std::string& document, const std::string& key) {
    std::smatch m;
    // The quote in front of the key keeps controller_samples from matching inside
    // non_neutral_controller_samples.
    if (!std::regex_search(document, m, std::regex("\"" + key + "\":(\"[^\"]*\"|-?[0-9]+)"))) return "<missing>";
    return m[1].str();
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to make results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ProgressSnapshot, DocumentHasItsKeysInOrderOnOneLine) {
    // A default State stands for a session in which nothing has happened yet.
    detail::State state;
    const std::string empty = detail::progress_document(state, "retrace");
    EXPECT_EQ(keys_of(empty), document_keys);
    // An assertion that stops the test, because size() - 2 would wrap around on a shorter string.
    ASSERT_GE(empty.size(), 2u);
    EXPECT_EQ(empty.substr(empty.size() - 2), "}\n");
    EXPECT_EQ(empty.find(' '), std::string::npos);
    // The first newline found is the last character, so the document is exactly one line.
    EXPECT_EQ(empty.find('\n'), empty.size() - 1);
    // Before the first dispatch.
    EXPECT_EQ(value_of(empty, "last_dispatch"), "\"0x0\"");
    // The counted rings print nothing while empty, whereas the two fixed-size records below print
    // their zeros.
    EXPECT_EQ(value_of(empty, "recent_dispatches"), "\"\"");
    EXPECT_EQ(value_of(empty, "recent_matrix_watch"), "\"\"");
    EXPECT_EQ(value_of(empty, "poison_matrix_watch"), "\"0:0:0:0:0:0\"");
    EXPECT_EQ(value_of(empty, "poison_dispatch_history"), "\"0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\"");

    // The dispatch ring keeps 32, oldest first; the watch log 64 of 7 fields.
    guest_os::DispatchSession& d = state.dispatch;
    // One push more than the ring holds: 0x80000001 drops out, so the text must start at
    // 0x80000002 and end at 0x80000021, which is number 33.
    for (std::uint32_t i = 1; i <= 33; ++i) d.recent_dispatch.push(0x8000'0000u + i);
    // 65 changes for 64 slots: the last one has index 64 and overwrites slot 0. Change i carries i
    // and i + 1 as its old and new values, which shows which change comes first in the text.
    for (std::uint32_t i = 0; i < 65; ++i) {
        d.watch.log[d.watch.changes & 63] = {0x800F'AAF0u, i, i + 1, 0xA, 0xB, 0xC, 0xD};
        d.watch.changes += 1;
    }
    // All bits set, to show that the field is printed as a signed 32-bit value, -1 and not
    // 4294967295.
    d.last_receive_result = 0xFFFF'FFFFu;
    d.last_receive_queue = 0x800F'E4B8u;
    const std::string filled = detail::progress_document(state, "dispatch");
    EXPECT_EQ(value_of(filled, "stage"), "\"dispatch\"");
    EXPECT_EQ(value_of(filled, "last_dispatch"), "\"0x80000021\"");
    const std::string dispatches = value_of(filled, "recent_dispatches");
    // Ten characters are the opening quote, eight digits and the comma; the check of the end
    // mirrors this.
    EXPECT_EQ(dispatches.substr(0, 10), "\"80000002,");
    EXPECT_EQ(dispatches.substr(dispatches.size() - 10), ",80000021\"");
    const std::string watch = value_of(filled, "recent_matrix_watch");
    EXPECT_EQ(watch.substr(0, 20), "\"800faaf0:1:2:a:b:c:");   // change 0 fell out of the 64
    // 64 entries have 63 commas between them; the fields inside an entry are joined by colons and
    // do not count.
    EXPECT_EQ(std::count(watch.begin(), watch.end(), ','), 63);
    EXPECT_EQ(value_of(filled, "last_receive_result"), "-1");
    EXPECT_EQ(value_of(filled, "last_receive_queue"), "\"0x800fe4b8\"");
}

// The first stage point at a new multiple of 30 writes; later ones at that retrace and the
// retraces between do not.
TEST(ProgressSnapshot, OneDocumentPerMultipleOfThirtyFromItsFirstStagePoint) {
    test_support::TempFolder folder;
    detail::State state;
    state.progress_path = (folder.path() / "progress.json").string();
    struct Step {
        std::uint64_t retrace;
        const char* stage;
        const char* written;   // the document's stage afterwards; null: no file
    };
    // One State passes through all steps, so each depends on those before it. Retrace 0 equals the
    // initial last_progress_retrace and 29 is no multiple. 60 writes although 30 was never seen,
    // and the second call at 60 must not replace the stage. At 90 and 120 other stages come first,
    // so no stage name is special.
    const Step steps[] = {{0, "audio-begin", nullptr},  {29, "retrace", nullptr},    {60, "retrace", "retrace"},
                          {60, "dispatch", "retrace"},  {61, "dispatch", "retrace"}, {90, "audio-end", "audio-end"},
                          {90, "retrace", "audio-end"}, {120, "dispatch", "dispatch"}};
    for (const Step& step : steps) {
        state.dispatch.progress().vi_retraces = step.retrace;
        detail::write_progress_snapshot(state, step.stage);
        // The file can be written after the call has returned, so reading it before the writer has
        // drained would be a race.
        ASSERT_TRUE(state.snapshots.drain(10s));
        SCOPED_TRACE(std::to_string(step.retrace) + " " + step.stage);
        if (step.written == nullptr) {
            EXPECT_FALSE(fs::exists(state.progress_path));
            // With no file expected, there is nothing to read.
            continue;
        }
        const std::string document = read_file(state.progress_path);
        EXPECT_EQ(value_of(document, "stage"), "\"" + std::string(step.written) + "\"");
    }
    // The file holds the latest document, as each write replaces the one before.
    EXPECT_EQ(value_of(read_file(state.progress_path), "vi_retraces"), "120");
}

TEST(ProgressSnapshot, WithoutAProgressPathNothingIsWritten) {
    test_support::TempFolder folder;
    detail::State state;
    // A retrace at which a document would be due, so only the empty path can hold it back.
    state.dispatch.progress().vi_retraces = 30;
    detail::write_progress_snapshot(state, "retrace");
    ASSERT_TRUE(state.snapshots.drain(10s));
    // The gate returns before it records the retrace, so a skipped call does not use up this
    // multiple of 30.
    EXPECT_EQ(state.last_progress_retrace, 0u);
    EXPECT_TRUE(folder_names(folder.path()).empty());
}

// GoogleTest builds a new fixture object for each test, so each test has its own folder; runs
// within one test share it and need different file names.
class ProgressSnapshotRun : public ::testing::Test {
protected:
    fs::path folder() const { return m_temp.path(); }
    platform::ProcessExit run(std::uint32_t retraces, test_support::Environment env) {
        // The support log and the user configuration folder both lie in the temporary folder, so
        // the child neither reads nor changes the configuration of whoever runs the tests.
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
        // A name for each pass, so the second cannot succeed on the document the first one left.
        const fs::path progress = folder() / (std::string("progress-") + original + ".json");
        // 30 is the lowest retrace count at which a stage point writes a document.
        const auto exit = run(30, {{"ZVK_ORIGINAL_TIMING", original}, {"ZVK_PHASE8_PROGRESS", progress.string()}});
        // The child's output goes into the failure message, since a bare exit code would not tell
        // what went wrong.
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        const std::string document = read_file(progress);
        EXPECT_EQ(keys_of(document), document_keys);
        EXPECT_EQ(document.find('\n'), document.size() - 1);
        EXPECT_EQ(value_of(document, "stage"), "\"retrace\"");
        EXPECT_EQ(value_of(document, "vi_retraces"), "30");
        // Exact counts depend on how the run went, so these checks only ask that the counters have
        // moved.
        EXPECT_NE(value_of(document, "dispatches"), "0");
        EXPECT_NE(value_of(document, "last_dispatch"), "\"0x0\"");
        EXPECT_NE(value_of(document, "controller_samples"), "0");
        EXPECT_NE(value_of(document, "recent_dispatches"), "\"\"");
        // The frames drawn so far: the submission's time and its ring, the frame list's address first.
        EXPECT_NE(value_of(document, "graphics_tasks"), "0");
        EXPECT_NE(value_of(document, "graphics_submit_us"), "0");
        // rfind with position 0 tests for a prefix only. The prefix includes the opening quote,
        // because value_of keeps it.
        EXPECT_EQ(value_of(document, "recent_graphics_targets").rfind("\"800", 0), 0u)
            << value_of(document, "recent_graphics_targets");
        EXPECT_EQ(value_of(document, "materialize_reject_reason"), "0");
    }
    // The snapshot writer's temporaries are gone.
    for (const std::string& name : folder_names(folder())) EXPECT_EQ(name.find(".snapshot-"), std::string::npos) << name;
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
        // Fields are separated by tabs: index 1 names the event and index 2 holds the tick's
        // number.
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        // Keeps the indexing below within bounds on shorter lines.
        if (fields.size() < 3) continue;
        if (fields[1] == "tick") ticks.push_back(fields[2]);
        if (fields[1] == "update") updates += 1;
    }
    ASSERT_EQ(ticks.size(), 30u);
    // Ticks count from 1 in hex without a prefix: i = 9 expects "a" and the last, i = 29, expects
    // "1e".
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], (std::ostringstream() << std::hex << i + 1).str());
    // Without this, the comparison below would also hold if both counts were 0.
    EXPECT_GT(updates, 0u);
    EXPECT_EQ(std::to_string(updates), value_of(read_file(progress), "timing_game_updates"));
}

// A probe that ends short of a multiple of 30 leaves no document; a path the document cannot
// replace (a folder) loses it without ending the run or leaving a temporary.
TEST_F(ProgressSnapshotRun, NoDocumentBeforeRetraceThirtyAndAnUnwritablePathLosesItOnly) {
    const fs::path early = folder() / "early.json";
    auto exit = run(29, {{"ZVK_PHASE8_PROGRESS", early.string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_FALSE(fs::exists(early));
    // The timing trace takes its name from the progress path and is there even though the run
    // never reached a multiple of 30.
    EXPECT_TRUE(fs::exists(folder() / "early.json.timing.tsv"));

    const fs::path taken = folder() / "taken";
    // A folder at the target path makes the final replacement fail while the run itself can go on.
    fs::create_directory(taken);
    exit = run(30, {{"ZVK_PHASE8_PROGRESS", taken.string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_TRUE(fs::is_directory(taken));
    // Nothing may have been put inside the folder in place of replacing it.
    EXPECT_TRUE(fs::is_empty(taken));
    for (const std::string& name : folder_names(folder())) EXPECT_EQ(name.find(".snapshot-"), std::string::npos) << name;
}

}  // namespace
}  // namespace zvk::boot::native
