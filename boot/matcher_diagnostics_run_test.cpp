// The frame matcher's diagnostics in a real run of the game program: with the video mode at a
// custom 60 frames a second, the interpolation trace and compare matching on, every scene frame's
// matcher writes its summary, billboard and comparison lines, each of ten tab-separated fields,
// and the trace closes with one clean end line.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "boot/graphics_run_probe_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

TEST(MatcherDiagnosticsRun, EverySceneFrameExplainsItselfWithCompareMatching) {
    test_support::TempFolder folder;
    const fs::path trace = folder.path() / "interpolation.tsv";
    const auto exit = graphics_run::run_traced_custom_probe(folder, trace, {{"ZVK_KILN_COMPARE_MATCHING", "1"}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;

    std::set<std::string> scene_frames;
    std::map<std::string, std::set<std::string>> frames_of;
    std::vector<std::vector<std::string>> lines;
    for (const std::string& line : test_support::lines_of(test_support::read_file(trace))) {
        const std::vector<std::string> columns = test_support::tab_fields(line);
        EXPECT_EQ(columns.size(), 10u) << line;
        if (columns.size() != 10) continue;
        lines.push_back(columns);
        if (columns[0] == "history-stage" && columns[3] == "1" && columns[4] == "1") scene_frames.insert(columns[2]);
        frames_of[columns[0]].insert(columns[2]);
    }
    ASSERT_GE(scene_frames.size(), 3u);
    for (const char* tag : {"semantic", "billboard", "camera-identity", "matrix-sharing"})
        EXPECT_EQ(frames_of[tag], scene_frames) << tag;

    std::size_t ends = 0;
    for (const std::vector<std::string>& columns : lines) ends += columns[0] == "trace-end" ? 1 : 0;
    EXPECT_EQ(ends, 1u);
    ASSERT_FALSE(lines.empty());
    const std::vector<std::string>& last = lines.back();
    EXPECT_EQ(last[0], "trace-end");
    EXPECT_EQ(last[8], "0") << "no line was dropped";
    EXPECT_EQ(last[9], "0") << "the file did not fail";
}

}  // namespace
}  // namespace zvk::boot::native
