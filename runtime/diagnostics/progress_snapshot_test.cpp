/*
 * Checks the progress document's exact shape and the rule for when one is written. The first test
 * works on the text alone, first with default values and then with filled rings. The second goes
 * the whole way from the due check through the asynchronous writer to a file in a temporary
 * folder, and waits for the writer after each step so that the file can be compared. The last
 * covers an empty path.
 */
#include "runtime/diagnostics/progress_snapshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/diagnostics/async_snapshots.h"
#include "runtime/diagnostics/testing/progress_rings.h"
#include "tools/test_support/test_support.h"

namespace zvk::diagnostics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;

// The complete list in document order. It is compared as a whole, so a missing, extra or moved key
// fails, and it has to change together with progress_document.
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

const auto keys_of = test_support::json_keys;
// Gives the value as its raw JSON text: strings keep their quotes and numbers have none, so the
// expectations also tell a quoted hex value from a plain number.
const auto value_of = test_support::json_value;
using test_support::folder_names;

TEST(ProgressSnapshot, DocumentHasItsKeysInOrderOnOneLine) {
    ProgressValues values;
    // The vector is empty by default and would print as "". Sixteen zero words give the sixteen
    // comma-separated zeros expected below.
    values.poison_dispatch_history.assign(16, 0);   // the view change's history before any change
    const std::string empty = progress_document(values, "retrace");
    EXPECT_EQ(keys_of(empty), document_keys);
    // Stops the test on a text too short for the next line, where size() - 2 would wrap around.
    ASSERT_GE(empty.size(), 2u);
    EXPECT_EQ(empty.substr(empty.size() - 2), "}\n");
    EXPECT_EQ(empty.find(' '), std::string::npos);
    // The first newline is also the last character, which proves that the document is a single
    // line.
    EXPECT_EQ(empty.find('\n'), empty.size() - 1);
    // Before the first dispatch.
    EXPECT_EQ(value_of(empty, "last_dispatch"), "\"0x0\"");
    EXPECT_EQ(value_of(empty, "recent_dispatches"), "\"\"");
    EXPECT_EQ(value_of(empty, "recent_matrix_watch"), "\"\"");
    // A fixed array, unlike the rings above: it has six zero words from the start and never prints
    // as an empty string.
    EXPECT_EQ(value_of(empty, "poison_matrix_watch"), "\"0:0:0:0:0:0\"");
    EXPECT_EQ(value_of(empty, "poison_dispatch_history"), "\"0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\"");

    // The rings as the session keeps them: the last 32 dispatches and the last 64 watch changes
    // of 7 fields, oldest first.
    for (std::uint32_t i = 2; i <= 33; ++i) values.recent_dispatches.push_back(0x8000'0000u + i);
    values.last_dispatch = 0x8000'0021u;
    // Runs from 1 to 64, which makes 64 records. The old and new values are i and i + 1, so each
    // record differs and a wrong order would show.
    for (std::uint32_t i = 1; i < 65; ++i) values.recent_matrix_watch.push_back({0x800F'AAF0u, i, i + 1, 0xA, 0xB, 0xC, 0xD});
    values.last_receive_result = -1;
    values.last_receive_queue = 0x800F'E4B8u;
    const std::string filled = progress_document(values, "dispatch");
    EXPECT_EQ(value_of(filled, "stage"), "\"dispatch\"");
    // The helper gets only the text, not the values, so what it expects must be kept in step with
    // the values filled in above.
    testing::expect_filled_rings(filled);
    EXPECT_EQ(value_of(filled, "last_receive_queue"), "\"0x800fe4b8\"");

    // The matrix call rings: 10 fields a conversion, 12 a concatenation.
    EXPECT_EQ(value_of(filled, "recent_matrix_cats"), "\"\"");
    // The first record has full addresses and the second has zeros and short values. Together they
    // show that ring words carry no 0x and no leading zeros, and that a comma parts the records:
    // 0xA prints as a and 0xFF as ff.
    values.recent_matrix_conversions.push_back({0x800F'AAF0u, 0x8010'0000u, 1, 2, 3, 4, 5, 6, 7, 8});
    values.recent_matrix_conversions.push_back({0xA, 0xB, 0, 0, 0, 0, 0, 0, 0, 0xFF});
    // The values 10 and 11 must come out as a and b, which decimal printing would get wrong.
    values.recent_matrix_cats.push_back({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xC0});
    const std::string rings = progress_document(values, "dispatch");
    EXPECT_EQ(value_of(rings, "recent_matrix_conversions"), "\"800faaf0:80100000:1:2:3:4:5:6:7:8,a:b:0:0:0:0:0:0:0:ff\"");
    EXPECT_EQ(value_of(rings, "recent_matrix_cats"), "\"1:2:3:4:5:6:7:8:9:a:b:c0\"");
}

// The first stage point at a new multiple of 30 writes; later ones at that retrace and the
// retraces between do not.
TEST(ProgressSnapshot, OneDocumentPerMultipleOfThirtyFromItsFirstStagePoint) {
    // Declared before the snapshot writer and so destroyed after it, which keeps the folder in
    // place while the writer still exists.
    test_support::TempFolder folder;
    AsyncSnapshots snapshots(nullptr, 16'777'216);
    const std::string path = (folder.path() / "progress.json").string();
    // Shared by all stage points through the lambda's reference; a new variable for each call
    // would make every stage at retrace 60 write again.
    std::uint64_t last_retrace = 0;
    // A stage point of the session: the document of its values when one is due.
    const auto stage_point = [&](std::uint64_t retrace, const char* stage) {
        // Fresh values for each stage point, with only the retrace set, so that the last file can
        // be traced to its step.
        ProgressValues values;
        values.vi_retraces = retrace;
        // Asked first, since the answer also moves the mark; the document is only built when it is
        // due.
        if (progress_snapshot_due(path, last_retrace, retrace))
            submit_progress_document(snapshots, path, progress_document(values, stage));
    };
    struct Step {
        std::uint64_t retrace;
        const char* stage;
        const char* written;   // the document's stage afterwards; null: no file
    };
    // Retrace 0 equals the starting mark and 29 is no multiple, so there is no file yet. At 60 the
    // "retrace" stage comes first and stays in the file through the later calls at 60 and 61. At
    // 90 "audio-end" wins in the same way, and 120 shows that any stage can be the first.
    const Step steps[] = {{0, "audio-begin", nullptr},  {29, "retrace", nullptr},    {60, "retrace", "retrace"},
                          {60, "dispatch", "retrace"},  {61, "dispatch", "retrace"}, {90, "audio-end", "audio-end"},
                          {90, "retrace", "audio-end"}, {120, "dispatch", "dispatch"}};
    for (const Step& step : steps) {
        stage_point(step.retrace, step.stage);
        // Writing is asynchronous, so the file is only looked at once the queue is empty. This
        // matters for the steps that expect no change too, since a wrong write could otherwise
        // arrive after the check.
        ASSERT_TRUE(snapshots.drain(10s));
        SCOPED_TRACE(std::to_string(step.retrace) + " " + step.stage);
        if (step.written == nullptr) {
            EXPECT_FALSE(fs::exists(path));
            continue;
        }
        const std::string document = read_file(path);
        EXPECT_EQ(value_of(document, "stage"), "\"" + std::string(step.written) + "\"");
    }
    // The file holds the newest document alone, with the retrace of the last step as a plain
    // number.
    EXPECT_EQ(value_of(read_file(path), "vi_retraces"), "120");
}

TEST(ProgressSnapshot, WithoutAProgressPathNothingIsWritten) {
    test_support::TempFolder folder;
    std::uint64_t last_retrace = 0;
    // Retrace 30 is a multiple and differs from the mark, so the empty path is the only reason for
    // the refusal.
    EXPECT_FALSE(progress_snapshot_due({}, last_retrace, 30));
    // The refusal must not move the mark, or a path given later would miss this retrace.
    EXPECT_EQ(last_retrace, 0u);
    EXPECT_TRUE(folder_names(folder.path()).empty());
}

}  // namespace
}  // namespace zvk::diagnostics
