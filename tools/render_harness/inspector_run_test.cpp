// The developer inspector end to end: the harness's application in developer mode over a probe
// run's capture of the test cartridge, on an X window, with F1 pushed into SDL's queue.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/cartridge/test_cartridge_frame.h"
#include "tools/render_harness/harness_test_support.h"

namespace zvk::render_harness {
namespace {

namespace fs = std::filesystem;
using testing::captureCartridge;
using testing::viWords;
using testing::vulkanEnvironment;
using test_support::read_file;

// F1 opens the overlay: the "Game editor" window lies over the game's frame at ImGui's first
// window position; F1 again closes it and the frame is shown as before. The validation layer stays
// silent throughout.
TEST(InspectorRun, F1OpensTheGameEditorOverTheFrameAndClosesIt) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    test_support::TempFolder folder;
    const fs::path capture = folder / "rdram.bin";
    const std::string list = captureCartridge(folder, capture, "render.frameDisplayList", cartridge::frame::list_bytes);
    ASSERT_FALSE(list.empty());
    const std::string bytes = read_file(capture);
    const fs::path log = folder / "validation.log";
    test_support::Environment environment = vulkanEnvironment(folder, log);
    environment.push_back({"SDL_VIDEODRIVER", "x11"});
    const fs::path screens = folder / "screens";
    fs::create_directory(screens);
    const std::uint32_t listAddress = static_cast<std::uint32_t>(std::stoul(list, nullptr, 16)) & 0x00FF'FFFFu;
    const std::uint32_t frame = test_support::captured_word(bytes, listAddress + 4) & 0x00FF'FFFFu;
    std::vector<std::string> args{"--application", "--developer", "--screens", screens.string(),
                                  "--rdram",       capture.string(), "--display-list", list, "--game-hooks"};
    const std::vector<std::string> vi = viWords(frame);
    args.insert(args.end(), vi.begin(), vi.end());
    std::string command;
    for (const std::string& arg : args) command += " " + arg;
    const auto run = test_support::run_child(ZVK_RENDER_HARNESS_PATH, args, environment, {}, std::chrono::minutes(2));
    ASSERT_EQ(run.exit_code, 0) << command << "\n" << run.stdout_text << run.stderr_text;
    EXPECT_EQ(run.stdout_text.find("Inspector is not available"), std::string::npos) << run.stdout_text;
    EXPECT_EQ(read_file(log), "");

    const test_support::PpmImage closed = test_support::read_ppm(screens / "inspector-closed.ppm");
    const test_support::PpmImage open = test_support::read_ppm(screens / "inspector-open.ppm");
    const test_support::PpmImage reclosed = test_support::read_ppm(screens / "inspector-reclosed.ppm");
    ASSERT_GT(closed.width, 200u);
    ASSERT_EQ(open.width, closed.width);
    ASSERT_EQ(open.height, closed.height);
    EXPECT_EQ(reclosed.rgb, closed.rgb) << "the frame returns unchanged once the overlay is closed";

    // The window's title bar runs from ImGui's first position (60, 60), past its title, in one
    // colour that is not the frame's.
    const auto title = open.at(200, 62);
    EXPECT_NE(title, closed.at(200, 62));
    std::uint32_t titleRun = 0;
    for (std::uint32_t x = 170; x < 370; x++) titleRun += open.at(x, 62) == title ? 1 : 0;
    EXPECT_EQ(titleRun, 200u);
    std::uint32_t differing = 0;
    for (std::uint32_t y = 60; y < 160; y++)
        for (std::uint32_t x = 60; x < 260; x++) differing += open.at(x, y) != closed.at(x, y) ? 1 : 0;
    EXPECT_GT(differing, 200u * 100u / 2) << "the window covers the frame below (60, 60)";
}

}  // namespace
}  // namespace zvk::render_harness
