// The frame matcher's passes after the interpolation worker in a real run of the game program:
// with the video mode at a custom 60 frames a second every scene frame's matcher writes its
// billboard corners and both colour passes. The cartridge's moving quad keeps its vertex colours
// and its call's signature from frame to frame, so its stored colours are reused and no vertex gets
// a colour delta; its lists draw no billboard.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "boot/graphics_run_probe_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

TEST(MatcherPassesRun, EverySceneFrameRunsTheCornerAndColourPasses) {
    test_support::TempFolder folder;
    const fs::path trace = folder.path() / "interpolation.tsv";
    const auto exit = graphics_run::run_traced_custom_probe(folder, trace);
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    // Per pass, the frames it was written for with its two counts.
    std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> passes;
    std::set<std::string> scene_frames;
    std::istringstream in(test_support::read_file(trace));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> columns;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
        if (columns.size() < 5) continue;
        if (columns[0] == "history-stage" && columns[3] == "4" && columns[4] == "1") scene_frames.insert(columns[2]);
        if (columns[0] == "billboard-corners" || columns[0] == "color-blend" || columns[0] == "color-vertex")
            passes[columns[0]][columns[2]] = {columns[3], columns[4]};
    }
    ASSERT_GE(scene_frames.size(), 3u);
    for (const char* name : {"billboard-corners", "color-blend", "color-vertex"}) {
        std::set<std::string> frames;
        for (const auto& [frame, _] : passes[name]) frames.insert(frame);
        EXPECT_EQ(frames, scene_frames) << name;
    }
    for (const auto& [frame, counts] : passes["billboard-corners"])
        EXPECT_EQ(counts, (std::pair<std::string, std::string>{"0", "0"})) << frame;
    std::uint64_t reused = 0;
    for (const auto& [frame, counts] : passes["color-vertex"]) {
        EXPECT_EQ(counts.second, "0") << "no vertex colour changes, frame " << frame;
        reused += counts.first != "0" ? 1 : 0;
    }
    EXPECT_GE(reused, scene_frames.size() - 1) << "every frame after the first reuses the quad's colours";
}

}  // namespace
}  // namespace zvk::boot::native
