// The default cartridge's presented frames in a real run of the game program: the frame its
// graphics task draws into the framebuffer it hands osViSwapBuffer is presented at the next
// retrace, once, with the displayed image's bytes imported into the renderer's RAM image.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "boot/graphics_run_probe_test_support.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using graphics_run::json_count;
using graphics_run::run_probe;

constexpr std::uint32_t framebuffer = 0x300000;
constexpr std::uint32_t image_bytes = 320 * 240 * 2;

/// The "vi-import-range" lines of an interpolation trace: {begin, end, partial} of each import.
std::vector<std::array<std::uint64_t, 3>> import_ranges(const std::string& trace) {
    std::vector<std::array<std::uint64_t, 3>> ranges;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("vi-import-range\t", 0) != 0) continue;
        std::istringstream fields(line);
        std::string name, micros, value;
        std::array<std::uint64_t, 3> range{};
        fields >> name >> micros >> value >> range[0] >> range[1] >> range[2];
        ranges.push_back(range);
    }
    return ranges;
}

// On the native OS: the probe line counts presented frames, never more than the frames drawn
// (a frame is presented once), and every present imported just the shown 320 x 240 image.
TEST(GraphicsPresentRun, DrawnFramesArePresentedOnceWithTheShownImageImported) {
    test_support::TempFolder folder;
    const fs::path trace = folder.path() / "interpolation.tsv";
    const auto exit = run_probe(folder, true, {}, "6", {{"ZVK_KILN_INTERPOLATION_TRACE", trace.string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string& line = exit.stdout_text;
    ASSERT_EQ(line.rfind("{\"kind\":\"zvk-phase8-native-probe\"", 0), 0u) << line;
    const std::uint64_t presented = json_count(line, "presented_frames");
    EXPECT_GT(presented, 0u) << line;
    EXPECT_LE(presented, json_count(line, "graphics_tasks")) << line;

    const auto ranges = import_ranges(read_file(trace));
    EXPECT_EQ(ranges.size(), presented);
    for (const auto& range : ranges)
        EXPECT_EQ(range, (std::array<std::uint64_t, 3>{framebuffer, framebuffer + image_bytes, 1}));
}

// On the game's own OS the progress document carries the present counters.
TEST(GraphicsPresentRun, TheProgressDocumentCountsThePresents) {
    test_support::TempFolder folder;
    const fs::path progress = folder.path() / "progress.json";
    const auto exit = run_probe(folder, false, {}, "30", {{"ZVK_PHASE8_PROGRESS", progress.string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string document = read_file(progress);
    const std::uint64_t presented = json_count(document, "presented_frames");
    EXPECT_GT(presented, 20u) << document;
    EXPECT_LE(presented, json_count(document, "graphics_tasks")) << document;
    EXPECT_GT(json_count(document, "graphics_present_us"), 0u) << document;
    EXPECT_GE(json_count(document, "graphics_present_us"), json_count(document, "graphics_present_max_us"));
    EXPECT_GT(json_count(document, "present_interval_max_us"), 0u) << document;
    EXPECT_NE(document.find("\"graphics_color_image\":\"0x300000\""), std::string::npos) << document;
}

// A frame capture needs a presented swap-chain image; without a presenter the capture present
// ends the run with the import's result, the VI origin, the colour image and the VI width.
TEST(GraphicsPresentRun, AFrameCaptureWithoutAPresenterEndsTheRun) {
    test_support::TempFolder folder;
    const fs::path frame = folder.path() / "frame.ppm";
    const auto exit = run_probe(folder, true, {}, "5", {{"ZVK_PHASE8_FRAME_CAPTURE", frame.string()}});
    EXPECT_EQ(exit.exit_code, 4) << exit.stdout_text << exit.stderr_text;
    EXPECT_NE(exit.stdout_text.find("\"category\":\"renderer\""), std::string::npos) << exit.stdout_text;
    EXPECT_NE(exit.stdout_text.find("\"operation\":\"present-10-00300280-00300000-00000140\""), std::string::npos)
        << exit.stdout_text;
    EXPECT_FALSE(fs::exists(frame));
}

}  // namespace
}  // namespace zvk::boot::native
