// A tool window process on a real X server (Xvfb in scripts/test.sh) with Vulkan on lavapipe: the
// about tool opens its own window owned by the launcher's, and ends with 0 when the window manager
// closes it; the audio tool is modal to the launcher and saves what is typed into it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "launcher/shell/launcher_run_test_support.h"
// Xlib after gtest: its macros (None, Bool, ...) would rename gtest's own names.
#include "tools/test_support/x11_windows.h"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LauncherFolder;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds limit) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

Window TransientFor(Display* display, Window window) {
    Window owner = 0;
    return XGetTransientForHint(display, window, &owner) != 0 ? owner : 0;
}

// The top-level window of the process titled `title` (other tests' tools share the server).
Window FindToolWindow(Display* display, int pid, std::string_view title) {
    const test_support::VanishedWindowsIgnored vanishing(display);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i)
        if (test_support::cardinal_property(display, children[i], "_NET_WM_PID") == pid &&
            test_support::find_window_named(display, children[i], title) == children[i])
            found = children[i];
    if (children != nullptr) XFree(children);
    return found;
}

// One key pressed and let go, as the keyboard would.
void Type(Display* display, KeySym key) {
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

// A tool process of the launcher copy over `profile`, owned by `owner`; its end is waited for on a
// thread of its own.
struct ToolRun {
    ToolRun(const LauncherFolder& folder, const char* verb, const fs::path& profile, Window owner) {
        process = platform::Process::start(
            folder.options({"--live-tool", verb, "--profile", profile.string(), "--helper",
                            (folder.path() / "ZVK-Setup").string(), "--owner", std::to_string(owner)},
                           {{"ZVK_LAUNCHER_SOFTWARE_GRAPHICS", "1"}, {"VK_ICD_FILENAMES", ZVK_LAVAPIPE_ICD}},
                           {"SDL_VIDEODRIVER"}, true),
            error);
        if (process) exit = std::async(std::launch::async, [this] { return process->wait(std::chrono::minutes(2)); });
    }
    bool ended() const { return exit.wait_for(0s) == std::future_status::ready; }

    std::string error;
    std::optional<platform::Process> process;
    std::future<platform::ProcessExit> exit;
};

TEST(LiveToolOnX11, TheAudioToolIsModalToTheLauncherAndSavesWhatIsTyped) {
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = connection.get();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) GTEST_SKIP() << "no XTest";
    const Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1280, 760, 0, 0, 0);
    XMapWindow(display, owner);
    XFlush(display);

    LauncherFolder folder;
    const fs::path profile = folder.path() / "tool-profile";
    fs::create_directories(profile);
    test_support::write_file(profile / "audio.ini", "version=1\nvolume=40\nmuted=0\n");
    ToolRun tool(folder, "audio", profile, owner);
    ASSERT_TRUE(tool.process) << tool.error;

    Window audio = 0;
    const bool shown = WaitFor(
        [&] {
            if (tool.ended()) return true;
            audio = FindToolWindow(display, tool.process->pid(), "Audio Settings");
            return audio != 0 && test_support::cardinal_property(display, audio, "ZvkLiveModal") == 1;
        },
        90s);
    if (!shown || audio == 0) {
        tool.process->kill();
        FAIL() << "no modal audio window\n" << tool.exit.get().stderr_text;
    }
    EXPECT_EQ(TransientFor(display, audio), owner);
    EXPECT_FALSE(test_support::cardinal_property(display, owner, "ZvkWindowDisabled")) << "audio leaves the owner alone";

    // The keyboard is the server's: other tests on it may take the focus between two keys, so each
    // key is typed again, with the focus given back, until its effect shows.
    const auto saved = [&](const char* volume) {
        return test_support::read_file(profile / "audio.ini") ==
               std::string("version=1\nvolume=") + volume + "\nmuted=0\n";
    };
    const auto type_into_tool = [&](KeySym key) {
        // The window may go at any moment once Escape was typed.
        const test_support::VanishedWindowsIgnored vanishing(display);
        XSetInputFocus(display, audio, RevertToParent, CurrentTime);
        XSync(display, False);
        Type(display, key);
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(display, audio, &attributes) != 0 && attributes.map_state == IsViewable;
        },
        30s));
    // Tab from no focus reaches the first control, the next the volume slider; Home there is 0.
    bool at_zero = false;
    for (int attempt = 0; attempt < 12 && !at_zero; ++attempt) {
        type_into_tool(XK_Home);
        at_zero = WaitFor([&] { return saved("0"); }, 2s);
        if (!at_zero) type_into_tool(XK_Tab);
    }
    EXPECT_TRUE(at_zero) << test_support::read_file(profile / "audio.ini");
    bool at_full = false;
    for (int attempt = 0; attempt < 5 && !at_full; ++attempt) {
        type_into_tool(XK_End);
        at_full = WaitFor([&] { return saved("100"); }, 2s);
    }
    EXPECT_TRUE(at_full) << test_support::read_file(profile / "audio.ini");

    // Escape closes the window: the tool ends, and the owner was never disabled.
    for (int attempt = 0; attempt < 5 && !tool.ended(); ++attempt) {
        type_into_tool(XK_Escape);
        WaitFor([&] { return tool.ended(); }, 5s);
    }
    if (tool.exit.wait_for(60s) != std::future_status::ready) {
        tool.process->kill();
        FAIL() << "Escape did not end the tool\n" << tool.exit.get().stderr_text;
    }
    const platform::ProcessExit end = tool.exit.get();
    EXPECT_EQ(end.exit_code, 0) << end.stderr_text;
    EXPECT_FALSE(test_support::cardinal_property(display, owner, "ZvkWindowDisabled"));
    XDestroyWindow(display, owner);
}

TEST(LiveToolOnX11, TheAboutToolIsOwnedByTheLauncherWindowAndACloseEndsItWithZero) {
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = connection.get();
    // The window standing for the launcher's main window.
    const Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 80, 1280, 760, 0, 0, 0);
    XMapWindow(display, owner);
    XFlush(display);

    LauncherFolder folder;
    const fs::path profile = folder.path() / "tool-profile";
    ToolRun tool(folder, "about", profile, owner);
    ASSERT_TRUE(tool.process) << tool.error;

    Window about = 0;
    const bool shown = WaitFor(
        [&] {
            if (tool.ended()) return true;
            about = FindToolWindow(display, tool.process->pid(), "About Korvanth");
            return about != 0 && test_support::cardinal_property(display, about, "ZvkLiveToken").has_value();
        },
        90s);
    if (!shown || about == 0) {
        tool.process->kill();
        FAIL() << "no about window\n" << tool.exit.get().stderr_text;
    }
    EXPECT_EQ(TransientFor(display, about), owner);
    EXPECT_EQ(test_support::cardinal_property(display, about, "ZvkLiveOwner"), static_cast<long>(owner));
    // The about window is not modal: the launcher keeps the game running beside it.
    EXPECT_FALSE(test_support::cardinal_property(display, about, "ZvkLiveModal"));
    EXPECT_TRUE(WaitFor([&] { return fs::exists(profile / "live-about-presentation.log"); }, 30s));

    test_support::ask_to_close(display, about);
    ASSERT_EQ(tool.exit.wait_for(60s), std::future_status::ready) << "the tool ends at its close";
    const platform::ProcessExit end = tool.exit.get();
    EXPECT_EQ(end.exit_code, 0) << end.stderr_text;
    EXPECT_FALSE(test_support::cardinal_property(display, owner, "ZvkWindowDisabled")) << "the owner was never disabled";
    XDestroyWindow(display, owner);
}

}  // namespace
}  // namespace zvk::launcher
