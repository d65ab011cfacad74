// The developer inspector end to end: the harness's application in developer mode over a probe
// run's capture of the test cartridge, on an X window, with F1 pushed into SDL's queue.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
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

// The developer application over the cartridge's frame, F1 pressed twice, with the extra options
// given; the three screens it wrote. `blank` clears the frame's image in the capture first, which
// the probe run left drawn.
struct InspectorScreens {
    test_support::PpmImage closed, open, reclosed;
};
std::optional<InspectorScreens> runInspector(const test_support::TempFolder& folder,
                                             const std::vector<std::string>& extra, bool blank = false) {
    const fs::path capture = folder / "rdram.bin";
    const std::string list = captureCartridge(folder, capture, "render.frameDisplayList", cartridge::frame::list_bytes);
    EXPECT_FALSE(list.empty());
    if (list.empty()) return std::nullopt;
    std::string bytes = read_file(capture);
    const fs::path log = folder / "validation.log";
    test_support::Environment environment = vulkanEnvironment(folder, log);
    environment.push_back({"SDL_VIDEODRIVER", "x11"});
    const fs::path screens = folder / "screens";
    fs::create_directory(screens);
    const std::uint32_t listAddress = static_cast<std::uint32_t>(std::stoul(list, nullptr, 16)) & 0x00FF'FFFFu;
    const std::uint32_t frame = test_support::captured_word(bytes, listAddress + 4) & 0x00FF'FFFFu;
    if (blank) {
        const std::size_t imageBytes = std::size_t{cartridge::frame::width} * cartridge::frame::height * 2;
        if (frame + imageBytes > bytes.size()) return std::nullopt;
        bytes.replace(frame, imageBytes, imageBytes, '\0');
        test_support::write_file(capture, bytes);
    }
    std::vector<std::string> args{"--application", "--developer", "--screens", screens.string(),
                                  "--rdram",       capture.string(), "--display-list", list, "--game-hooks"};
    const std::vector<std::string> vi = viWords(frame);
    args.insert(args.end(), vi.begin(), vi.end());
    args.insert(args.end(), extra.begin(), extra.end());
    std::string command;
    for (const std::string& arg : args) command += " " + arg;
    const auto run = test_support::run_child(ZVK_RENDER_HARNESS_PATH, args, environment, {}, std::chrono::minutes(2));
    EXPECT_EQ(run.exit_code, 0) << command << "\n" << run.stdout_text << run.stderr_text;
    EXPECT_EQ(run.stdout_text.find("Inspector is not available"), std::string::npos) << run.stdout_text;
    EXPECT_EQ(read_file(log), "");
    if (run.exit_code != 0) return std::nullopt;
    return InspectorScreens{test_support::read_ppm(screens / "inspector-closed.ppm"),
                            test_support::read_ppm(screens / "inspector-open.ppm"),
                            test_support::read_ppm(screens / "inspector-reclosed.ppm")};
}

bool haveDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

// F1 opens the overlay: the "Game editor" window lies over the game's frame at ImGui's first
// window position; F1 again closes it and the frame is shown as before. The validation layer stays
// silent throughout.
TEST(InspectorRun, F1OpensTheGameEditorOverTheFrameAndClosesIt) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    test_support::TempFolder folder;
    const std::optional<InspectorScreens> screens = runInspector(folder, {});
    ASSERT_TRUE(screens.has_value());
    const test_support::PpmImage& closed = screens->closed;
    const test_support::PpmImage& open = screens->open;
    ASSERT_GT(closed.width, 200u);
    ASSERT_EQ(open.width, closed.width);
    ASSERT_EQ(open.height, closed.height);
    EXPECT_EQ(screens->reclosed.rgb, closed.rgb) << "the frame returns unchanged once the overlay is closed";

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

// Pixels of the frame's red triangle and blue square (either channel order), drawn after the
// whole image's fill.
std::uint32_t shapePixels(const test_support::PpmImage& image) {
    std::uint32_t count = 0;
    for (std::uint32_t y = 0; y < image.height; y++) {
        for (std::uint32_t x = 0; x < image.width; x++) {
            const auto [r, g, b] = image.at(x, y);
            count += g < 40 && ((r > 215 && b < 40) || (b > 215 && r < 40)) ? 1 : 0;
        }
    }
    return count;
}

// The debugger's views as the overlay's frames hand them on: the frame shown once the overlay
// closed draws only the first draw of the workload (the image of its own, before the frame's
// fill), or shows that first framebuffer pair's image in place of the one the VI shows.
TEST(InspectorRun, TheDebuggersDrawCallAndFramebufferViewsChangeTheFrameShown) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    for (const std::vector<std::string>& view :
         {std::vector<std::string>{"--view-draw-call", "0"}, std::vector<std::string>{"--view-framebuffer", "0"}}) {
        SCOPED_TRACE(view[0]);
        test_support::TempFolder folder;
        const std::optional<InspectorScreens> screens = runInspector(folder, view, true);
        ASSERT_TRUE(screens.has_value());
        EXPECT_GT(shapePixels(screens->closed), 1000u) << "the normal frame shows its shapes";
        EXPECT_EQ(shapePixels(screens->reclosed), 0u);
        EXPECT_TRUE(screens->reclosed.rgb != screens->closed.rgb);
    }
}

}  // namespace
}  // namespace zvk::render_harness
