// The controller path and the records fed by it in real runs of the game program on the test
// cartridge, on the native console OS and on the game's own: the replayed pads reach the game, each
// poll leaves its hash record and event lines, the swaps and delivered pads their scene records,
// and both OS paths run the game at one update a retrace.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/host_operations.h"
#include "graphics/vi_field.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::Environment;
using test_support::read_file;

using test_support::json_number;
using test_support::lines_of;

std::string hex(std::uint64_t value) { return (std::ostringstream() << std::hex << value).str(); }

struct OsPath {
    const char* original_timing;
    bool native;
};
constexpr OsPath os_paths[] = {{"0", true}, {"1", false}};

class NativePadsRun : public ::testing::Test {
protected:
    fs::path folder() const { return m_temp.path(); }

    platform::ProcessExit run(const OsPath& os, std::vector<std::string> args, Environment env) {
        args.insert(args.begin(), {"--rom", cartridge::test_cartridge_path});
        env.insert(env.end(), {{"ZVK_ORIGINAL_TIMING", os.original_timing},
                               {"ZVK_SUPPORT_LOG", (folder() / "support.log").string()},
                               {"XDG_CONFIG_HOME", (folder() / "config").string()}});
        return test_support::run_child(ZVK_NATIVE_BOOT_PATH, test_support::with_run_test_watchdog(std::move(args)),
                                       std::move(env),
                                       {"ZVK_SUPPORT_WER", "ZVK_PHASE9_GUEST_OS_PROBE", "ZVK_PHASE9_GUEST_LEAF_PROBE",
                                        "ZVK_CONTROLLER_CONFIG", "ZVK_FAKE_SDL2_PAD"});
    }

    /// A replay of `polls` polls with A held and the stick pushed right, by poll.
    fs::path pressed_replay(int polls) {
        std::string script = "zvk-phase8-input-v2\n";
        for (int i = 0; i < polls; ++i) script += std::to_string(i) + "," + std::to_string(i + 1) + ",1,8000,80,0\n";
        return test_support::write_file(folder() / "replay.txt", script);
    }

    /// A probe of `polls` polls driven by the pressed replay, its hashes, events and record on.
    platform::ProcessExit replayed_probe(const OsPath& os, int polls, Environment extra = {}) {
        Environment env{{"ZVK_PHASE8_INPUT_REPLAY", pressed_replay(polls).string()},
                        {"ZVK_PHASE9_REPLAY_BY_POLL", "1"},
                        {"ZVK_PHASE9_INPUT_RECORD", (folder() / "record.txt").string()},
                        {"ZVK_PHASE9_RETRACE_HASH", (folder() / "retrace.jsonl").string()},
                        {"ZVK_PHASE9_UPDATE_HASHES", "1"},
                        {"ZVK_PHASE9_POLL_HASHES", "1"},
                        {"ZVK_PHASE9_EVENT_TRACE_RANGE", "0:31"}};
        env.insert(env.end(), extra.begin(), extra.end());
        return run(os, {"--probe-polls", std::to_string(polls)}, std::move(env));
    }

private:
    test_support::TempFolder m_temp;
};

// A replay of nine pressed polls: on the native OS every poll takes its line, so the record is
// the replay line for line, all nine polls count as non-neutral, the game's pad arrays carry the
// buttons, and the probe line counts the replay's events. Each read start and fetch leaves its
// entry and exit lines in the event trace, valued by the poll.
TEST_F(NativePadsRun, ANinePollReplayDrivesTheNativeOsController) {
    const auto exit = replayed_probe(os_paths[0], 9);
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string& line = exit.stdout_text;
    EXPECT_EQ(lines_of(read_file(folder() / "record.txt")), lines_of(read_file(folder() / "replay.txt")));
    EXPECT_EQ(json_number(line, "non_neutral_controller_samples"), 9u) << line;
    EXPECT_EQ(json_number(line, "input_replay_events"), 9u) << line;

    const std::string events = read_file(folder() / "retrace.jsonl.events.tsv");
    for (const char* kind : {"start-entry", "start-exit", "get-entry", "get-exit"}) {
        const auto rows = test_support::tsv_rows(events, 1, kind);
        ASSERT_GE(rows.size(), 8u) << kind << "\n" << events;
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][2], std::to_string(i)) << kind << " " << i;
    }

    // A longer replay's progress document counts the pad arrays the native OS wrote with a button
    // held.
    const fs::path progress = folder() / "progress.json";
    const auto longer = replayed_probe(os_paths[0], 32, {{"ZVK_PHASE8_PROGRESS", progress.string()}});
    ASSERT_EQ(longer.exit_code, 0) << longer.stdout_text << longer.stderr_text;
    const std::string document = read_file(progress);
    EXPECT_GE(std::stoull(test_support::json_value(document, "vi_retraces")), 30u) << document;
    EXPECT_GE(std::stoull(test_support::json_value(document, "non_neutral_controller_writes")), 29u) << document;
}

// On both OS paths every controller poll leaves one poll record, its keys in the record's order
// (an entry for each of the cartridge's three actors once its first main update filled the
// table), numbered from 0, with the pad the poll took.
TEST_F(NativePadsRun, EveryPollLeavesItsHashRecordOnBothOsPaths) {
    const std::vector<std::string> keys = {
        "kind",         "schema",          "poll",          "front_mode",         "rng_seed",
        "player_actor", "player_sha256",   "actor_list",    "actor_count",        "actor_table_sha256",
        "globals_sha256", "camera_sha256", "actors",        "index",              "address",
        "sha256",       "index",           "address",       "sha256",             "index",
        "address",      "sha256",          "level_word",    "connected",
        "buttons",      "stick_x",         "stick_y",       "update_counter_valid", "completed_updates",
        "vi_retraces",  "controller_read_start_calls",      "controller_get_data_calls"};
    for (const OsPath& os : os_paths) {
        SCOPED_TRACE(std::string("ZVK_ORIGINAL_TIMING=") + os.original_timing);
        const auto exit = replayed_probe(os, 6);
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        const std::vector<std::string> records = lines_of(read_file(folder() / "retrace.jsonl.polls.jsonl"));
        ASSERT_EQ(records.size(), 7u) << "the header and one record a poll";
        EXPECT_EQ(records[0], "{\"kind\":\"zvk-phase9-poll-hash-header\",\"schema\":1,\"boundary\":\"pre-controller-input\"}");
        for (std::size_t i = 1; i < records.size(); ++i) {
            std::vector<std::string> expected = keys;
            if (test_support::json_value(records[i], "actor_count") == "0")
                expected.erase(expected.begin() + 13, expected.begin() + 22);
            EXPECT_EQ(test_support::json_keys(records[i]), expected) << records[i];
            EXPECT_EQ(test_support::json_value(records[i], "kind"), "\"zvk-phase9-poll-hash\"");
            EXPECT_EQ(test_support::json_value(records[i], "poll"), std::to_string(i - 1));
            EXPECT_EQ(test_support::json_value(records[i], "buttons"), "32768") << records[i];
            EXPECT_EQ(test_support::json_value(records[i], "connected"), "1");
            EXPECT_NE(records[i].find("\"update_counter_valid\":true,"), std::string::npos) << records[i];
            EXPECT_EQ(test_support::json_value(records[i], "controller_read_start_calls"), std::to_string(i));
        }
    }
}

// A scene-trace run of 10 retraces has one "scene-buffer-swap" record a swap, with the frame's
// framebuffer; a ground-trace run one "ground-pad-delivered" a delivered pad array, with the
// replay's A button and stick. Both OS paths.
TEST_F(NativePadsRun, SwapsAndDeliveredPadsLeaveTheirSceneRecords) {
    for (const OsPath& os : os_paths) {
        SCOPED_TRACE(std::string("ZVK_ORIGINAL_TIMING=") + os.original_timing);
        const fs::path scene = folder() / "scene.tsv";
        const auto swaps = run(os, {"--probe-retraces", "10"}, {{"ZVK_SCENE_TIMING_TRACE", scene.string()}});
        ASSERT_EQ(swaps.exit_code, 0) << swaps.stdout_text << swaps.stderr_text;
        const auto records = test_support::trace_records(read_file(scene), "scene-buffer-swap");
        ASSERT_GE(records.size(), 9u) << read_file(scene);
        if (os.native) {
            EXPECT_EQ(records.size(), json_number(swaps.stdout_text, "vi_swap_calls")) << swaps.stdout_text;
        }
        for (const auto& record : records) {
            ASSERT_EQ(record.size(), 4u);
            EXPECT_EQ(record[1], "80300000") << "the frame's framebuffer";
        }

        const fs::path ground = folder() / "ground.tsv";
        const auto pads = replayed_probe(os, 9, {{"ZVK_GROUND_TIMING_TRACE", ground.string()}});
        ASSERT_EQ(pads.exit_code, 0) << pads.stdout_text << pads.stderr_text;
        const auto delivered = test_support::trace_records(read_file(ground), "ground-pad-delivered");
        ASSERT_EQ(delivered.size(), 8u) << "every fetch of the nine polls but the last's\n" << read_file(ground);
        for (std::size_t i = 0; i < delivered.size(); ++i) {
            ASSERT_EQ(delivered[i].size(), 8u);
            EXPECT_EQ(delivered[i][1], hex(i + 1)) << "the polls so far";
            EXPECT_EQ(delivered[i][2], "8000");
            EXPECT_EQ(delivered[i][3], "50");
        }
    }
}

// The cartridge's osViSetSpecialFeatures (gamma and the dither filter on) on the native OS reaches
// the renderer's VI registers: its "vi-features" record carries the control word the renderer's
// register block holds after it.
TEST_F(NativePadsRun, TheSpecialFeaturesReachTheRenderersViRegisters) {
    const fs::path trace = folder() / "gameplay.tsv";
    const auto exit = run(os_paths[0], {"--probe-retraces", "3"}, {{"ZVK_GAMEPLAY_TRACE", trace.string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    graphics::ViRegisterBlock registers = graphics::ntsc_vi_defaults();
    const std::uint32_t control = graphics::apply_vi_special_features(0x41, registers, graphics::ViFieldModel{});
    const auto features = test_support::trace_records(read_file(trace), "vi-features");
    ASSERT_EQ(features.size(), 1u) << read_file(trace);
    EXPECT_EQ(features[0], (std::vector<std::string>{"0", "41", hex(control)}));
}

// The cartridge's frames on the game's own OS send one message to the game's audio frame queue and
// take it back; with the audio scheduler's records on, each call leaves its "audio-notify" record
// with the queue's message count after it, and without the switch none is written.
TEST_F(NativePadsRun, TheAudioFrameQueueCallsLeaveTheirNotifyRecords) {
    const fs::path trace = folder() / "gameplay.tsv";
    const auto on = run(os_paths[1], {"--probe-retraces", "5"},
                        {{"ZVK_GAMEPLAY_TRACE", trace.string()}, {"ZVK_DIAGNOSTIC_AUDIO_SCHEDULER", "1"}});
    ASSERT_EQ(on.exit_code, 0) << on.stdout_text << on.stderr_text;
    const auto records = test_support::trace_records(read_file(trace), "audio-notify");
    ASSERT_GE(records.size(), 4u) << "a send and a receive every frame\n" << read_file(trace);
    ASSERT_EQ(records.size() % 2, 0u) << read_file(trace);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        ASSERT_EQ(records[i].size(), 9u);
        const bool send = i % 2 == 0;
        EXPECT_EQ(records[i][3], "800f1af4") << "the queue";
        EXPECT_EQ(records[i][4], send ? "41554431" : "0") << "the message, or no slot for it";
        EXPECT_EQ(records[i][5], "0") << "without blocking";
        EXPECT_EQ(records[i][6], "0") << "the call succeeded";
        EXPECT_EQ(records[i][7], send ? "1" : "0") << "messages in the queue after the call";
    }

    std::filesystem::remove(trace);
    const auto off = run(os_paths[1], {"--probe-retraces", "5"}, {{"ZVK_GAMEPLAY_TRACE", trace.string()}});
    ASSERT_EQ(off.exit_code, 0) << off.stdout_text << off.stderr_text;
    EXPECT_TRUE(test_support::trace_records(read_file(trace), "audio-notify").empty());
}

// Ten retraces run nine game updates on either OS path: the native OS's SI completions and
// retraces come on queues of their own, so the game runs one frame a retrace on both. The native
// probe line counts the display-list commands and the triangles its frames drew.
TEST_F(NativePadsRun, BothOsPathsRunTheSameUpdatesInTenRetraces) {
    std::vector<std::size_t> updates;
    for (const OsPath& os : os_paths) {
        SCOPED_TRACE(std::string("ZVK_ORIGINAL_TIMING=") + os.original_timing);
        const auto exit = run(os, {"--probe-retraces", "10"},
                              {{"ZVK_PHASE9_RETRACE_HASH", (folder() / "retrace.jsonl").string()},
                               {"ZVK_PHASE9_UPDATE_HASHES", "1"}});
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        updates.push_back(lines_of(read_file(folder() / "retrace.jsonl.updates.jsonl")).size() - 1);
        if (os.native) {
            EXPECT_EQ(json_number(exit.stdout_text, "vi_retraces"), 10u);
            const std::uint64_t commands = json_number(exit.stdout_text, "graphics_commands");
            const std::uint64_t tasks = json_number(exit.stdout_text, "graphics_tasks");
            EXPECT_GT(commands, tasks) << exit.stdout_text;
            // The game's command table sees every command of the cartridge's lists: at least the
            // auxiliary list's 11, each task.
            ASSERT_GT(tasks, 0u);
            EXPECT_GE(commands, 11 * tasks) << exit.stdout_text;
            EXPECT_GT(json_number(exit.stdout_text, "graphics_triangles"), 0u) << exit.stdout_text;
        }
    }
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0], updates[1]) << "native against the game's own OS";
    EXPECT_GE(updates[0], 9u);
}

}  // namespace
}  // namespace zvk::boot::native
