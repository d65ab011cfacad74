// The RCP work trace in a real run of the level-118 cartridge: with the ground timing trace and
// ZVK_GROUND_WORKLOAD_TRACE=1 each graphics task's completion handlers and the DP wait are traced
// with the task's address; the main cartridge, on another level, writes no work record.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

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

WorkRun run_work_probe(const test_support::TempFolder& folder, const char* program, const char* rom) {
    const fs::path trace = folder / "ground.tsv";
    WorkRun run;
    run.exit = graphics_run::run_probe(folder, false, {}, "10",
                                       {{"ZVK_GROUND_TIMING_TRACE", trace.string()},
                                        {"ZVK_GROUND_WORKLOAD_TRACE", "1"},
                                        {"SDL_AUDIODRIVER", "dummy"}},
                                       program, rom);
    run.trace = read_file(trace);
    return run;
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
        const std::uint64_t started = test_support::json_number(run.exit.stdout_text, "graphics_tasks");
        ASSERT_GE(started, 2u);
        // The run may end between a task's start and its completion.
        EXPECT_GE(handlers.size() + 1, started);
        EXPECT_LE(handlers.size(), started);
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
    }
    {
        test_support::TempFolder folder;
        const WorkRun run = run_work_probe(folder, ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path);
        ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
        for (const char* name : {"work-sync-enter", "work-sync-return", "work-rsp-handler"})
            EXPECT_TRUE(trace_records(run.trace, name).empty()) << name << ": level 5";
    }
}

}  // namespace
}  // namespace zvk::boot::native
