/*
 * Runs the boot program as a child process on the test cartridge for 30 retraces, then checks the
 * pause and options records it left in its gameplay trace. The trace is read only after the child
 * has exited with code 0. Its lines are split into fields and filtered to the two record kinds in
 * file order, because the checks depend on which record directly follows which.
 */
#include "host/menu_page_step.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

// Lines with fewer than three fields are dropped, so callers may read fields 1 and 2 of a record
// without checking its size.
std::vector<std::vector<std::string>> trace_lines(const fs::path& path) {
    std::vector<std::vector<std::string>> records;
    std::istringstream lines(test_support::read_file(path));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() > 2) records.push_back(std::move(fields));
    }
    return records;
}

// The cartridge pauses on frames 5 to 19: five frames on page 6 with the options page idle, five
// with it busy, five with the companion menu open. The pause screen routine's pre step reads the
// menu once a frame.
TEST(MenuPageStep, PausePageRecordsOfAProbeRun) {
    test_support::TempFolder folder;
    const fs::path trace = folder / "gameplay.tsv";
    const auto exit = test_support::run_child(ZVK_NATIVE_BOOT_PATH,
                                              {"--rom", cartridge::test_cartridge_path, "--probe-retraces", "30",
                                               "--watchdog-ms", test_support::run_test_watchdog_ms},
                                              {{"ZVK_GAMEPLAY_TRACE", trace.string()},
                                               {"ZVK_SUPPORT_LOG", (folder / "support.log").string()},
                                               {"XDG_CONFIG_HOME", (folder / "config").string()}},
                                              {"ZVK_ORIGINAL_TIMING", "ZVK_CONTROLLER_CONFIG"});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    std::vector<std::vector<std::string>> pages;
    for (auto& record : trace_lines(trace))
        if (record[1] == "pause-page" || record[1] == "options-page") pages.push_back(std::move(record));
    // Field 2 of each pause-page record, kept as hexadecimal text.
    std::vector<std::string> pause_polls;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i][1] != "pause-page") continue;
        ASSERT_EQ(pages[i].size(), 6u);
        EXPECT_EQ(std::vector(pages[i].begin() + 3, pages[i].end()), (std::vector<std::string>{"6", "0", "2"}));
        pause_polls.push_back(pages[i][2]);
        // The bound on i + 1 makes a pause-page record at the very end count as not followed.
        const bool followed = i + 1 < pages.size() && pages[i + 1][1] == "options-page";
        // The current record is already in pause_polls, so the count starts at 1: records 1 to 5
        // need an options-page record right behind them, and 6 to 10 must have none.
        EXPECT_EQ(followed, pause_polls.size() <= 5) << "record " << pause_polls.size();
        if (followed) {
            EXPECT_EQ(pages[i + 1][2], pages[i][2]) << "the same poll";
        }
    }
    // Five idle frames and five busy ones give ten; the five with the companion menu open add
    // nothing.
    ASSERT_EQ(pause_polls.size(), 10u) << test_support::read_file(trace);
    // Polls are compared as numbers parsed in base 16, so "f" followed by "10" is a step of one.
    for (std::size_t i = 1; i < pause_polls.size(); ++i)
        EXPECT_EQ(std::stoul(pause_polls[i], nullptr, 16), std::stoul(pause_polls[i - 1], nullptr, 16) + 1)
            << "one a poll, and none once the companion menu is open";
}

}  // namespace
}  // namespace zvk::boot::native
