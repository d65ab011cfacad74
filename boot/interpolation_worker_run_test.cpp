// The interpolation worker in a real run of the game program: with the video mode at a custom 60
// frames a second every scene frame's matcher starts the worker and waits for it (its third stage
// mark follows the wait). The cartridge's frame lists load no vertex of an object its scene
// identity names, so no draw has an identity: the worker counts nothing and neither the trace nor
// the blur audit gets a per-identity line or row; the audit's row of the scene's tracked camera
// group comes from the worker of each scene frame.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "boot/graphics_run_probe_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

std::vector<std::vector<std::string>> trace_lines(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> columns;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
        lines.push_back(std::move(columns));
    }
    return lines;
}

TEST(InterpolationWorkerRun, EverySceneFrameRunsTheWorkerOverDrawsWithoutIdentity) {
    test_support::TempFolder folder;
    const fs::path trace = folder.path() / "interpolation.tsv";
    const auto exit = graphics_run::run_traced_custom_probe(folder, trace, {{"ZVK_DIAGNOSTIC_BLUR_AUDIT", "1"}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    std::uint64_t waited = 0, identity_lines = 0;
    std::set<std::string> scene_frames;
    for (const std::vector<std::string>& columns : trace_lines(test_support::read_file(trace))) {
        if (columns.empty()) continue;
        // "history-stage": frame, stage, scene flag, 0, vertex slots, 0, microseconds, calls.
        if (columns[0] == "history-stage" && columns.size() == 10 && columns[3] == "3") {
            EXPECT_EQ(columns[4], "1") << "only scene frames reach the worker";
            EXPECT_NE(columns[6], "0") << "the frame's quad and shapes are draws";
            ++waited;
            scene_frames.insert(columns[2]);
        }
        if (columns[0] == "semantic-reject" || columns[0] == "semantic-motion-detail" ||
            columns[0] == "attached-effect-birth")
            ++identity_lines;
    }
    EXPECT_GE(waited, 3u) << "a game frame every second field";
    EXPECT_EQ(identity_lines, 0u);
    std::uint64_t identities = 0;
    std::set<std::string> camera_frames;
    for (const auto& entry : fs::directory_iterator(folder.path() / "performance")) {
        std::istringstream in(test_support::read_file(entry.path()));
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#' || line.starts_with("tick,")) continue;
            std::vector<std::string> columns;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, ',');) columns.push_back(field);
            ASSERT_GE(columns.size(), 3u) << line;
            if (columns[2] == "9") ++identities;
            // Frame, the group's key word, 10, its key, sequence, four view words, its flag.
            if (columns[2] == "10") {
                ASSERT_EQ(columns.size(), 12u) << line;
                EXPECT_EQ(columns[9], "1") << line;
                EXPECT_TRUE(camera_frames.insert(columns[0]).second) << "one row a frame: " << line;
            }
        }
    }
    EXPECT_EQ(identities, 0u) << "no identity";
    EXPECT_EQ(camera_frames, scene_frames) << "the tracked camera of every scene frame";
}

}  // namespace
}  // namespace zvk::boot::native
