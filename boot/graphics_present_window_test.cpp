// A play run of the game program on a real X server (Xvfb in scripts/test.sh, SDL's x11 driver):
// the renderer's swap chain presents into the shown game window, and closing the window ends the
// run with the presenter's count of presents and the filter of its final draw in the support log.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

// Last: Xlib's macros (None, Bool) would rename what the headers above declare.
#include "tools/test_support/x11_windows.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* game_window_title = "Korvanth Zadezo";

// The game windows of these tests share one X server and one title: while a test runs a game,
// it holds this lock, so that CTest running them side by side never lets one take the other's.
class GameWindowLock {
public:
    GameWindowLock() : m_fd(::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~GameWindowLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    GameWindowLock(const GameWindowLock&) = delete;
    GameWindowLock& operator=(const GameWindowLock&) = delete;

private:
    static fs::path lock_path() { return fs::path(ZVK_NATIVE_BOOT_PATH).parent_path() / "game_window_tests.lock"; }
    int m_fd;
};

std::uint64_t presents_in(const std::string& log) {
    std::smatch m;
    if (!std::regex_search(log, m, std::regex("presenter_presents=([0-9]+)\n"))) return 0;
    return std::stoull(m[1].str());
}

/// A connection to the X server the game's SDL x11 driver uses; null without one.
Display* x11_display() {
    const char* video = std::getenv("SDL_VIDEODRIVER");
    if (video == nullptr || std::strcmp(video, "x11") != 0) return nullptr;
    return XOpenDisplay(nullptr);
}

/// A play run of the game on the test's X server, with `args` after the cartridge's: the window
/// it shows once the first present went through (0 when none did) and the run's end.
struct PlayRun {
    PlayRun(const fs::path& folder, std::vector<std::string> args) : log(folder / "support.log") {
        args.insert(args.begin(), {"--rom", cartridge::test_cartridge_path, "--play"});
        exit = std::async(std::launch::async, [this, folder, args] {
            return test_support::run_child(ZVK_NATIVE_BOOT_PATH, args,
                                           {{"ZVK_SUPPORT_LOG", log.string()},
                                            {"XDG_CONFIG_HOME", (folder / "config").string()},
                                            {"XDG_DATA_HOME", (folder / "data").string()}},
                                           {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE",
                                            "ZVK_PHASE9_GUEST_LEAF_PROBE", "ZVK_CONTROLLER_CONFIG", "ZVK_VIDEO_CONFIG",
                                            "ZVK_DIAGNOSTIC_HIDDEN_WINDOW"},
                                           std::chrono::seconds(120));
        });
    }
    /// The window comes up with the renderer; presents follow the game's VI fields.
    Window shown_window(Display* display) const {
        Window window = 0;
        bool presented = false;
        for (int i = 0; i < 600 && !presented; i++) {
            std::this_thread::sleep_for(50ms);
            if (window == 0) window = test_support::find_window_named(display, DefaultRootWindow(display), game_window_title);
            presented = test_support::read_file(log).find("renderer_result=vulkan/present/0x00000000\n") != std::string::npos;
        }
        return window;
    }

    fs::path log;
    std::future<platform::ProcessExit> exit;
};

TEST(GraphicsPresentWindow, APlayRunPresentsIntoTheShownGameWindow) {
    Display* display = x11_display();
    if (display == nullptr) GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    const GameWindowLock lock;
    test_support::TempFolder folder;
    PlayRun run(folder.path(), {});
    const fs::path& log = run.log;
    const Window window = run.shown_window(display);
    std::this_thread::sleep_for(500ms);  // more fields, more presents
    if (window != 0) test_support::ask_to_close(display, window);
    const platform::ProcessExit exit = run.exit.get();
    XCloseDisplay(display);
    ASSERT_NE(window, 0u) << "the game window was never shown";
    EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_EQ(exit.stderr_text.find("SDL_Vulkan_CreateSurface failed"), std::string::npos) << exit.stderr_text;
    const std::string text = test_support::read_file(log);
    EXPECT_NE(text.find("renderer_setup=ready\n"), std::string::npos) << text;
    // One line per operation while the results stay the same.
    EXPECT_NE(text.find("renderer_result=vulkan/resize/0x00000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("renderer_result=vulkan/acquire/0x00000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("renderer_result=vulkan/present/0x00000000\n"), std::string::npos) << text;
    EXPECT_GE(presents_in(text), 2u) << text;
    // The final draw into the window takes the user configuration's default filter.
    EXPECT_NE(text.find("presenter_filtering=anti-aliased-pixel-scaling\n"), std::string::npos) << text;
}

// Another client destroys the game window under the running game: that is a close request, so
// the play run stops as when the window is closed, with its result line and the saves written.
TEST(GraphicsPresentWindow, AGameWindowDestroyedUnderThePlayRunEndsItAsAClose) {
    Display* display = x11_display();
    if (display == nullptr) GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    const GameWindowLock lock;
    test_support::TempFolder folder;
    const fs::path save = folder.path() / "flash.sav";
    PlayRun run(folder.path(), {"--save", save.string()});
    const Window window = run.shown_window(display);
    if (window != 0) {
        // The window found may be gone by now: the test's own connection must not end on that.
        const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XDestroyWindow(display, window);
        XSync(display, False);
        XSetErrorHandler(previous);
    }
    const platform::ProcessExit exit = run.exit.get();
    XCloseDisplay(display);
    ASSERT_NE(window, 0u) << "the game window was never shown";
    EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_NE(exit.stdout_text.find("{\"kind\":"), std::string::npos) << exit.stdout_text;
    EXPECT_TRUE(fs::exists(save)) << exit.stderr_text;
}

}  // namespace
}  // namespace zvk::boot::native
