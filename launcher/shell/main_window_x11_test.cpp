// The launcher's main window on a real X server (Xvfb in scripts/test.sh) with Vulkan on lavapipe:
// a --play start presents the main document, runs "init", starts the game embedded in its host
// window, pauses the game when the focus leaves it, and a close from the window manager stops the
// game and ends the launcher with nothing of it left running.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/shell/launcher_run_test_support.h"
#include "tools/cartridge/test_cartridge.h"
// Xlib after gtest: its macros (None, Bool, ...) would rename gtest's own names.
#include "tools/test_support/x11_windows.h"

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LauncherFolder;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

using test_support::cardinal_property;

// The launcher's main window: a top-level window of the launcher's process carrying "ZvkFrontend"
// (other tests' windows on the same display carry other processes' ids).
Window FindMainWindow(Display* display, int pid) {
    const test_support::VanishedWindowsIgnored vanishing(display);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i)
        if (cardinal_property(display, children[i], "_NET_WM_PID") == pid &&
            cardinal_property(display, children[i], "ZvkFrontend") == 1)
            found = children[i];
    if (children != nullptr) XFree(children);
    return found;
}

bool ProcessAlive(int pid) {
    const std::string stat = test_support::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds limit) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

TEST(MainWindowOnX11, PlayEmbedsTheGamePausesItWhenInactiveAndACloseEndsEverything) {
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = connection.get();
    LauncherFolder folder;
    folder.add_game_program();
    const fs::path profile = folder.path() / "profile";

    // The helper comes out of a first start without a display; it imports the test cartridge.
    const nlohmann::json start = testing::start_up_record(folder.run({"--profile", profile.string()}));
    ASSERT_TRUE(start.is_object());
    test_support::write_file(profile / "frontend-rom-source.txt", std::string(cartridge::test_cartridge_path) + "\n");
    const platform::ProcessExit imported = test_support::run_child(folder.program_options(
        start.value("setup_helper_path", ""), {"--frontend-worker", "import-rom", profile.string(), "0"},
        {{"ZVK_LAUNCHER_EXE", folder.launcher().string()}, {"ZVK_DATA_ROOT", folder.default_data_root().string()}}));
    ASSERT_EQ(imported.exit_code, 0) << imported.stderr_text << test_support::read_file(profile / "frontend-status.txt");
    test_support::write_file(profile / "frontend-pause-inactive.txt", "1");

    std::string error;
    std::optional<platform::Process> launcher = platform::Process::start(
        folder.options({"--play", "--profile", profile.string()},
                       {{"ZVK_LAUNCHER_SOFTWARE_GRAPHICS", "1"}, {"VK_ICD_FILENAMES", ZVK_LAVAPIPE_ICD}},
                       {"SDL_VIDEODRIVER"}, true),
        error);
    ASSERT_TRUE(launcher) << error;
    std::future<platform::ProcessExit> exit =
        std::async(std::launch::async, [&] { return launcher->wait(std::chrono::minutes(4)); });
    const auto ended = [&] { return exit.wait_for(0s) == std::future_status::ready; };
    const auto give_up = [&](const std::string& what) {
        launcher->kill();
        const platform::ProcessExit stopped = exit.get();
        return what + "\n" + stopped.stderr_text + "\nstatus: " + test_support::read_file(profile / "frontend-status.txt") +
               "\nwindow log: " + test_support::read_file(profile / "frontend-window.log");
    };

    Window main = 0;
    ASSERT_TRUE(WaitFor([&] { return ended() || (main = FindMainWindow(display, launcher->pid())) != 0; }, 120s) &&
                main != 0)
        << give_up("no main window");
    // The main document is presented on it.
    EXPECT_TRUE(WaitFor([&] { return test_support::read_file(profile / "frontend-presentation.log") != ""; }, 60s));
    EXPECT_EQ(test_support::read_file(profile / "frontend-presentation.log"),
              "backend=window\ncomposition_hresult=0x80004001\n");

    // Auto-play after "init": the game embeds, alive, visible and in the host, at 4:3.
    std::smatch line;
    const std::regex embedded(R"(frontend_window=1/1/1/(\d+)/(\d+)/1/(\d+)/(\d+)/1/0/0/0\n)");
    std::string log;
    const bool in_host = WaitFor(
        [&] {
            log = test_support::read_file(profile / "frontend-window.log");
            return ended() || std::regex_search(log, line, embedded);
        },
        180s);
    ASSERT_TRUE(in_host && !line.empty()) << give_up("the game did not embed");
    const int game_width = std::stoi(line[1]);
    const int game_height = std::stoi(line[2]);
    const int host_width = std::stoi(line[3]);
    const int host_height = std::stoi(line[4]);
    EXPECT_TRUE((game_height == host_height && game_width == host_height * 4 / 3) ||
                (game_width == host_width && game_height == host_width * 3 / 4))
        << log;

    // Pause when inactive: the focus goes to a window of the test.
    const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 64, 0, 0, 0);
    XStoreName(display, other, "zvk main window test focus");
    XMapWindow(display, other);
    XSync(display, False);
    const bool paused = WaitFor(
        [&] {
            {
                const test_support::VanishedWindowsIgnored vanishing(display);
                XSetInputFocus(display, other, RevertToNone, CurrentTime);
                XSync(display, False);
            }
            return ended() || (cardinal_property(display, main, "ZvkFrontendPause") == 1 &&
                               cardinal_property(display, main, "ZvkFrontendPaused") == 1);
        },
        60s);
    EXPECT_TRUE(paused && !ended()) << "the launcher asked for the pause and the game took it";
    XDestroyWindow(display, other);
    XSync(display, False);

    const std::vector<int> children = testing::process_descendants(launcher->pid());
    EXPECT_FALSE(children.empty());
    test_support::ask_to_close(display, main);
    const platform::ProcessExit result = exit.get();
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_EQ(test_support::read_file(profile / "frontend-status.txt"), "Game closed.\n");
    std::vector<fs::path> sessions;
    for (const auto& entry : fs::directory_iterator(profile / "sessions")) sessions.push_back(entry.path());
    ASSERT_EQ(sessions.size(), 1u);
    const nlohmann::json played =
        nlohmann::json::parse(test_support::read_file(sessions[0] / "result.json"), nullptr, false);
    ASSERT_TRUE(played.is_object());
    EXPECT_EQ(played["status"], "window-closed");
    for (const int child : children) EXPECT_FALSE(ProcessAlive(child)) << "process " << child << " survived";
}

/// ZVK-Launcher started on a profile of its own without a game, up to its main window's
/// presentation.
struct RunningLauncher {
    LauncherFolder folder;
    fs::path profile = folder.path() / "profile";
    std::optional<platform::Process> launcher;
    std::future<platform::ProcessExit> exit;
    Window main = 0;

    /// Empty once the main window presents; else what went wrong.
    std::string Start(Display* display) {
        std::string error;
        launcher = platform::Process::start(
            folder.options({"--profile", profile.string()},
                           {{"ZVK_LAUNCHER_SOFTWARE_GRAPHICS", "1"}, {"VK_ICD_FILENAMES", ZVK_LAVAPIPE_ICD}},
                           {"SDL_VIDEODRIVER"}, true),
            error);
        if (!launcher) return error;
        exit = std::async(std::launch::async, [this] { return launcher->wait(std::chrono::minutes(3)); });
        if (!WaitFor([&] { return Ended() || (main = FindMainWindow(display, launcher->pid())) != 0; }, 120s) || main == 0)
            return GiveUp("no main window");
        if (!WaitFor([&] { return test_support::read_file(profile / "frontend-presentation.log") != ""; }, 60s))
            return GiveUp("no presentation");
        return "";
    }
    bool Ended() { return exit.wait_for(0s) == std::future_status::ready; }
    std::string GiveUp(const std::string& what) {
        launcher->kill();
        const platform::ProcessExit stopped = exit.get();
        return what + "\n" + stopped.stderr_text + "\nui log: " + test_support::read_file(profile / "frontend-ui.log");
    }
};

/// A window message to a window of the launcher, as the window layer posts one between programs.
void PostWindowMessage(Display* display, Window window, std::uint32_t message, std::uint64_t wparam) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "ZVK_WINDOW_MESSAGE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(message);
    event.xclient.data.l[1] = static_cast<long>(wparam & 0xFFFF'FFFFu);
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

// The front end's menus and dialogs in a real launcher: F10 opens the game menu, Down and Enter
// open the verification dialog (a modal one: the launcher asks for the pause), Escape closes it,
// and the Quit item of the menu that Alt+G opens ends the launcher.
TEST(MainWindowOnX11, KeysWalkTheMenusAndDialogsAndTheQuitItemEndsTheLauncher) {
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = connection.get();
    RunningLauncher run;
    ASSERT_EQ(run.Start(display), "");
    const fs::path& profile = run.profile;
    const Window main = run.main;
    const auto ended = [&] { return run.Ended(); };
    const auto give_up = [&](const std::string& what) { return run.GiveUp(what); };

    const auto open = [&] { return cardinal_property(display, main, "ZvkSettingsOpen") == 1; };
    const auto paused = [&] { return cardinal_property(display, main, "ZvkFrontendPause") == 1; };
    constexpr std::uint32_t key_down = 0x0100, sys_key_down = 0x0104;
    EXPECT_FALSE(open());
    PostWindowMessage(display, main, key_down, 0x79);   // F10
    ASSERT_TRUE(WaitFor([&] { return ended() || open(); }, 60s) && !ended()) << give_up("F10 opened no menu");
    EXPECT_FALSE(paused()) << "a menu is no modal dialog";
    PostWindowMessage(display, main, key_down, 0x28);   // Down: "Verify game files..."
    PostWindowMessage(display, main, key_down, 0x0D);   // Enter
    EXPECT_TRUE(WaitFor([&] { return ended() || paused(); }, 60s) && open()) << "the dialog asks for the pause";
    PostWindowMessage(display, main, key_down, 0x1B);   // Escape
    EXPECT_TRUE(WaitFor([&] { return ended() || (!open() && !paused()); }, 60s)) << "Escape closed the dialog";

    PostWindowMessage(display, main, sys_key_down, 'G');
    EXPECT_TRUE(WaitFor([&] { return ended() || open(); }, 60s)) << "Alt+G opened the game menu";
    PostWindowMessage(display, main, key_down, 0x23);   // End: "Quit"
    PostWindowMessage(display, main, key_down, 0x0D);
    ASSERT_TRUE(WaitFor(ended, 120s)) << give_up("Quit did not end the launcher");
    const platform::ProcessExit result = run.exit.get();
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    const std::string ui_log = "\n" + test_support::read_file(profile / "frontend-ui.log");
    EXPECT_EQ(ui_log.find("\n1: "), std::string::npos) << "no document error: " << ui_log;
}

// The top-level window titled `title` whose tool names `owner` as its owner (other tests' tools
// share the server).
Window FindOwnedTool(Display* display, Window owner, std::string_view title) {
    const test_support::VanishedWindowsIgnored vanishing(display);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i)
        if (cardinal_property(display, children[i], "ZvkLiveOwner") == static_cast<long>(owner) &&
            test_support::find_window_named(display, children[i], title) == children[i])
            found = children[i];
    if (children != nullptr) XFree(children);
    return found;
}

// The Audio command (WM_COMMAND 107) starts the audio tool, a copy of the launcher whose window is
// modal to the main window: the launcher lists it and asks the game to pause; closing the tool
// lets the pause go.
TEST(MainWindowOnX11, TheAudioCommandStartsTheModalAudioToolAndThePauseFollowsIt) {
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = connection.get();
    RunningLauncher run;
    ASSERT_EQ(run.Start(display), "");
    const Window main = run.main;
    const auto ended = [&] { return run.Ended(); };
    const auto paused = [&] { return cardinal_property(display, main, "ZvkFrontendPause") == 1; };

    constexpr std::uint32_t command = 0x0111;
    PostWindowMessage(display, main, command, 107);
    Window audio = 0;
    ASSERT_TRUE(WaitFor(
                    [&] {
                        if (ended()) return true;
                        audio = FindOwnedTool(display, main, "Audio Settings");
                        return audio != 0 && cardinal_property(display, audio, "ZvkLiveModal") == 1;
                    },
                    90s) &&
                audio != 0)
        << run.GiveUp("no audio tool");
    EXPECT_NE(cardinal_property(display, audio, "_NET_WM_PID"), std::optional<long>(run.launcher->pid()))
        << "the tool runs in a process of its own";
    EXPECT_EQ(cardinal_property(display, audio, "ZvkLiveOwner"), static_cast<long>(main));
    EXPECT_TRUE(WaitFor([&] { return ended() || paused(); }, 60s) && !ended()) << "the modal tool pauses the game";

    test_support::ask_to_close(display, audio);
    EXPECT_TRUE(WaitFor([&] { return ended() || !paused(); }, 60s) && !ended()) << "the pause goes with the tool";
    test_support::ask_to_close(display, main);
    ASSERT_TRUE(WaitFor(ended, 120s)) << run.GiveUp("the launcher did not end");
    EXPECT_EQ(run.exit.get().exit_code, 0);
}

/// The launcher's fallback overlay: a top-level window of its process titled "ZVK launcher panel",
/// with its place in the root's stacking order (bottom first); 0 when there is none.
std::pair<Window, int> FindOverlay(Display* display, int pid) {
    const test_support::VanishedWindowsIgnored vanishing(display);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return {0, -1};
    std::pair<Window, int> found{0, -1};
    for (unsigned i = 0; i < count && found.first == 0; ++i)
        if (cardinal_property(display, children[i], "_NET_WM_PID") == pid &&
            test_support::find_window_named(display, children[i], "ZVK launcher panel") == children[i])
            found = {children[i], static_cast<int>(i)};
    if (children != nullptr) XFree(children);
    return found;
}

bool Viewable(Display* display, Window window) {
    const test_support::VanishedWindowsIgnored vanishing(display);
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// Without a composition layer the game's window covers the launcher's document: a menu opened
// over it shows in the fallback overlay window above the game, and goes with the menu.
TEST(MainWindowOnX11, AMenuOverAGamesWindowShowsInTheFallbackOverlayAndGoesWithIt) {
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = connection.get();
    RunningLauncher run;
    ASSERT_EQ(run.Start(display), "");
    const fs::path& profile = run.profile;
    const Window main = run.main;
    const auto ended = [&] { return run.Ended(); };
    const auto give_up = [&](const std::string& what) { return run.GiveUp(what); };

    // A window of the test in the host, announced as the game's, covering the host's area.
    const Window host = test_support::find_window_named(display, main, "zvk launcher game host");
    ASSERT_NE(host, 0u) << give_up("no host window");
    XWindowAttributes area;
    ASSERT_NE(XGetWindowAttributes(display, main, &area), 0);
    const Window game = XCreateSimpleWindow(display, host, 0, 0, static_cast<unsigned>(area.width),
                                            static_cast<unsigned>(area.height), 0, 0, 0x203040);
    XMapWindow(display, game);
    XSync(display, False);
    PostWindowMessage(display, main, 0x8014, game);
    ASSERT_TRUE(WaitFor([&] { return ended() || Viewable(display, host); }, 60s) && !ended())
        << give_up("the launcher took no game window");

    constexpr std::uint32_t key_down = 0x0100;
    PostWindowMessage(display, main, key_down, 0x79);   // F10: the game menu
    std::pair<Window, int> overlay{0, -1};
    ASSERT_TRUE(WaitFor(
        [&] {
            overlay = FindOverlay(display, run.launcher->pid());
            return ended() || (overlay.first != 0 && Viewable(display, overlay.first));
        },
        120s) && !ended())
        << give_up("no overlay over the game (menu open: " +
                   std::to_string(cardinal_property(display, main, "ZvkSettingsOpen").value_or(0)) +
                   ", overlay window: " + std::to_string(overlay.first) + ")");
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(display, overlay.first, &attributes), 0);
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_GT(overlay.second, test_support::stacking_index(display, main)) << "above the launcher's window and the game in it";
    EXPECT_LT(attributes.width, area.width) << "the menu's rectangle, not the window";

    PostWindowMessage(display, main, key_down, 0x1B);   // Escape closes the menu
    EXPECT_TRUE(WaitFor([&] { return ended() || !Viewable(display, overlay.first); }, 60s) && !ended())
        << "closing the menu hides the overlay";

    XDestroyWindow(display, game);
    XSync(display, False);
    test_support::ask_to_close(display, main);
    ASSERT_TRUE(WaitFor(ended, 120s)) << give_up("the launcher did not close");
    const platform::ProcessExit result = run.exit.get();
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    const std::string ui_log = "\n" + test_support::read_file(profile / "frontend-ui.log");
    EXPECT_EQ(ui_log.find("\n1: "), std::string::npos) << "no document error: " << ui_log;
}

}  // namespace
}  // namespace zvk::launcher
