// The launcher's message boxes on a real X server: a usage message of a first main launcher stays
// on screen, holding the session's lock, while a second launcher is refused; closed as a window
// manager closes it, the first ends with its exit code and the lock is free again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "launcher/shell/launcher_run_test_support.h"
// Xlib after gtest: its macros (None, Bool, ...) would rename gtest's own names.
#include "tools/test_support/x11_windows.h"

namespace zvk::launcher {
namespace {

using namespace std::chrono_literals;
using testing::LauncherFolder;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

TEST(LauncherOnX11, AMessageBoxOfTheFirstLauncherHoldsTheSessionUntilItIsClosed) {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    LauncherFolder folder;
    std::string error;
    std::optional<platform::Process> first =
        platform::Process::start(folder.options({"--bogus"}, {}, {"SDL_VIDEODRIVER"}, true), error);
    ASSERT_TRUE(first) << error;

    Window box = 0;
    for (const auto end = std::chrono::steady_clock::now() + 60s; box == 0 && std::chrono::steady_clock::now() < end;) {
        box = test_support::find_window_named(display.get(), DefaultRootWindow(display.get()), "Korvanth");
        if (box == 0) std::this_thread::sleep_for(20ms);
    }
    if (box == 0) first->kill();
    ASSERT_NE(box, 0u) << "the usage message box: " << first->wait(10s).stderr_text;

    const platform::ProcessExit second = folder.run({});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.stderr_text, "Korvanth: The ZVK frontend is already open.\n");

    test_support::ask_to_close(display.get(), box);
    const platform::ProcessExit ended = first->wait(60s);
    EXPECT_EQ(ended.exit_code, 2) << ended.stderr_text;
    EXPECT_EQ(ended.stderr_text, "") << "shown, the message is not written as well";

    EXPECT_EQ(folder.run({}).stderr_text, testing::start_up_gap) << "the lock went with the first launcher";
}

// The walk that finds the message box shares the display with other tests' windows: one destroyed
// between being listed and being read is passed over, not the end of the test program.
TEST(LauncherOnX11, TheWindowWalkPassesOverAWindowThatVanished) {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* d = display.get();
    const Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, gone);
    XSync(d, False);
    EXPECT_EQ(test_support::find_window_named(d, gone, "Korvanth"), 0u);
    const Window named = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XStoreName(d, named, "zvk walk check");
    EXPECT_EQ(test_support::find_window_named(d, DefaultRootWindow(d), "zvk walk check"), named)
        << "the walk still finds what is there";
    XDestroyWindow(d, named);
}

}  // namespace
}  // namespace zvk::launcher
