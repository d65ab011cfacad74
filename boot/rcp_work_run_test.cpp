// The RCP work trace in a real run of the level-118 cartridge: with the ground timing trace and
// ZVK_GROUND_WORKLOAD_TRACE=1 each graphics task's completion handlers and the DP wait are traced
// with the task's address; the main cartridge, on another level, writes no work record. The scene
// trace's records of the same routines in the same runs.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "boot/graphics_run_probe_test_support.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::trace_records;

std::uint64_t hex(const std::string& text) { return std::stoull(text, nullptr, 16); }

struct WorkRun {
    platform::ProcessExit exit;
    std::string trace;
};

/// A 10-retrace probe run with the timing trace that `variable` names, and `extra`.
WorkRun run_timing_probe(const test_support::TempFolder& folder, const char* variable, const char* program,
                         const char* rom, test_support::Environment extra = {}) {
    const fs::path trace = folder / "timing.tsv";
    extra.push_back({variable, trace.string()});
    extra.push_back({"SDL_AUDIODRIVER", "dummy"});
    WorkRun run;
    run.exit = graphics_run::run_probe(folder, false, {}, "10", std::move(extra), program, rom);
    run.trace = read_file(trace);
    return run;
}

/// One record for each graphics task the run started, but the last, which the run may end
/// between its start and its completion.
void expect_one_per_completed_task(const WorkRun& run, std::size_t records) {
    const std::uint64_t started = test_support::json_number(run.exit.stdout_text, "graphics_tasks");
    ASSERT_GE(started, 2u);
    EXPECT_GE(records + 1, started);
    EXPECT_LE(records, started);
}

WorkRun run_work_probe(const test_support::TempFolder& folder, const char* program, const char* rom) {
    return run_timing_probe(folder, "ZVK_GROUND_TIMING_TRACE", program, rom, {{"ZVK_GROUND_WORKLOAD_TRACE", "1"}});
}

TEST(RcpWorkRun, EachGraphicsTaskOnLevel118IsTracedWithItsTaskAddress) {
    std::set<std::uint64_t> tasks;
    for (const char* name : {"frame_graphics_task", "aux_graphics_task", "blend_graphics_task"})
        tasks.insert(test_support::elf_symbol(ZVK_TEST_CARTRIDGE_RCP_WORK_ELF_PATH, name));
    {
        test_support::TempFolder folder;
        const WorkRun run = run_work_probe(folder, ZVK_NATIVE_BOOT_RCP_WORK_PATH, ZVK_TEST_CARTRIDGE_RCP_WORK_PATH);
        ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
        const auto handlers = trace_records(run.trace, "work-rsp-handler");
        expect_one_per_completed_task(run, handlers.size());
        for (const auto& values : handlers) {
            ASSERT_EQ(values.size(), 9u);
            EXPECT_TRUE(tasks.contains(hex(values[5]))) << values[5];
        }
        const auto dp = trace_records(run.trace, "work-dp-handler");
        EXPECT_EQ(dp.size(), handlers.size());
        EXPECT_EQ(trace_records(run.trace, "work-wait-enter").size(), handlers.size());
        EXPECT_EQ(trace_records(run.trace, "work-wait-return").size(), handlers.size());
        for (const auto& values : trace_records(run.trace, "work-wait-enter")) EXPECT_EQ(values[5], "0");
        EXPECT_FALSE(trace_records(run.trace, "work-sync-enter").empty());
        for (const char* name : {"scene-dp", "scene-frame"})
            EXPECT_TRUE(trace_records(run.trace, name).empty()) << name << ": the ground trace takes no scene record";
    }
    {
        test_support::TempFolder folder;
        const WorkRun run = run_work_probe(folder, ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path);
        ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
        for (const char* name : {"work-sync-enter", "work-sync-return", "work-rsp-handler"})
            EXPECT_TRUE(trace_records(run.trace, name).empty()) << name << ": level 5";
    }
}

// The scene trace's game records: with ZVK_SCENE_TIMING_TRACE each frame sync of the cartridge in
// play writes "scene-frame" with the level and the player it follows, and on the level-118
// cartridge each DP completion handler call writes "scene-dp".
TEST(SceneTraceRun, EachFrameSyncInPlayWritesTheFrameRecordOfTheFollowedPlayer) {
    test_support::TempFolder folder;
    const WorkRun run = run_timing_probe(folder, "ZVK_SCENE_TIMING_TRACE", ZVK_NATIVE_BOOT_PATH,
                                         cartridge::test_cartridge_path);
    ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
    const auto frames = trace_records(run.trace, "scene-frame");
    ASSERT_GE(frames.size(), 5u) << "one a frame";
    const std::uint64_t player = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "player_actor");
    for (const auto& values : frames) {
        ASSERT_EQ(values.size(), 10u);
        EXPECT_EQ(hex(values[2]), 5u) << "the cartridge's level";
        EXPECT_EQ(hex(values[3]), player);
    }
    EXPECT_TRUE(trace_records(run.trace, "scene-dp").empty()) << "this cartridge runs no DP completion handler";
}

TEST(SceneTraceRun, EachDpCompletionOnLevel118WritesTheDpRecord) {
    test_support::TempFolder folder;
    const WorkRun run = run_timing_probe(folder, "ZVK_SCENE_TIMING_TRACE", ZVK_NATIVE_BOOT_RCP_WORK_PATH,
                                         ZVK_TEST_CARTRIDGE_RCP_WORK_PATH);
    ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
    const auto dp = trace_records(run.trace, "scene-dp");
    expect_one_per_completed_task(run, dp.size());
    for (const auto& values : dp) {
        ASSERT_EQ(values.size(), 4u);
        EXPECT_EQ(hex(values[1]), 118u);
    }
    for (const auto& values : trace_records(run.trace, "scene-frame")) EXPECT_EQ(hex(values[2]), 118u);
}

}  // namespace
}  // namespace zvk::boot::native
