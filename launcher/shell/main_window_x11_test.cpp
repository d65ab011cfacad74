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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "launcher/shell/launcher_run_test_support.h"
#include "platform/environment.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/x11_private_server.h"
// Xlib after gtest: its macros (None, Bool, ...) would rename gtest's own names.
#include "tools/test_support/x11_typing.h"
#include "tools/test_support/x11_windows.h"
#include <X11/keysym.h>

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

/// The profile's game image: the helper comes out of a first start without a display and imports
/// the test cartridge. Empty when it did, else what went wrong.
std::string ImportTestCartridge(const LauncherFolder& folder, const fs::path& profile) {
    const nlohmann::json start = testing::start_up_record(folder.run({"--profile", profile.string()}));
    if (!start.is_object()) return "no start-up record";
    test_support::write_file(profile / "frontend-rom-source.txt", std::string(cartridge::test_cartridge_path) + "\n");
    const platform::ProcessExit imported = test_support::run_child(folder.program_options(
        start.value("setup_helper_path", ""), {"--frontend-worker", "import-rom", profile.string(), "0"},
        {{"ZVK_LAUNCHER_EXE", folder.launcher().string()}, {"ZVK_DATA_ROOT", folder.default_data_root().string()}}));
    if (imported.exit_code != 0) return imported.stderr_text + test_support::read_file(profile / "frontend-status.txt");
    return "";
}

TEST(MainWindowOnX11, PlayEmbedsTheGamePausesItWhenInactiveAndACloseEndsEverything) {
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = connection.get();
    LauncherFolder folder;
    folder.add_game_program();
    const fs::path profile = folder.path() / "profile";
    ASSERT_EQ(ImportTestCartridge(folder, profile), "");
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
    /// The command line, and the environment besides the folder's.
    std::vector<std::string> arguments{"--profile", profile.string()};
    test_support::Environment environment{{"ZVK_LAUNCHER_SOFTWARE_GRAPHICS", "1"}, {"VK_ICD_FILENAMES", ZVK_LAVAPIPE_ICD}};
    std::optional<platform::Process> launcher;
    std::future<platform::ProcessExit> exit;
    Window main = 0;

    /// Empty once the main window presents; else what went wrong.
    std::string Start(Display* display) {
        std::string error;
        launcher = platform::Process::start(folder.options(arguments, environment, {"SDL_VIDEODRIVER"}, true), error);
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
        if (!exit.valid()) return what;  // given up before: its output was shown then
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

// The in-game settings overlay driven by a pad, in a launcher playing the test cartridge: the
// scripted SDL2 in the game program's folder lists a pad to both programs and presses its buttons
// in the launcher. Start and Back show the overlay (the launcher asks for the pause and the game
// takes it); seven downs and a left step the fog slider, which rewrites video.ini; B resumes.
TEST(MainWindowOnX11, APadOpensTheSettingsOverlayStepsTheFogAndResumesTheGame) {
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = connection.get();
    RunningLauncher run;
    run.folder.add_game_program();
    fs::copy_file(ZVK_FAKE_SDL2_PATH, run.folder.launcher_folder() / "libSDL2-2.0.so.0");
    const fs::path& profile = run.profile;
    ASSERT_EQ(ImportTestCartridge(run.folder, profile), "");
    const fs::path buttons = run.folder.path() / "buttons.txt";
    // Played from the update that reads it; a new text starts again.
    const auto press = [&](const std::string& steps) {
        test_support::write_file(run.folder.path() / "buttons.tmp", "program ZVK-Launcher\n4 -\n" + steps);
        fs::rename(run.folder.path() / "buttons.tmp", buttons);
    };
    run.arguments.insert(run.arguments.begin(), "--play");
    run.environment.emplace_back("ZVK_FAKE_SDL2_BUTTONS", "/dev/fake/pad0," + buttons.string());
    ASSERT_EQ(run.Start(display), "");
    const Window main = run.main;
    const auto ended = [&] { return run.Ended(); };
    const std::regex embedded(R"(frontend_window=1/1/1/\d+/\d+/1/\d+/\d+/1/0/0/0\n)");
    ASSERT_TRUE(WaitFor(
                    [&] {
                        return ended() ||
                               std::regex_search(test_support::read_file(profile / "frontend-window.log"), embedded);
                    },
                    180s) &&
                !ended())
        << run.GiveUp("the game did not embed");
    const auto property = [&](const char* name) { return cardinal_property(display, main, name) == 1; };
    // The pad steers the launcher only while it has the focus, which other tests on the same
    // server may take: each step is tried again, on the focus taken back, until it showed.
    const auto step = [&](const auto& steps, const auto& done) {
        for (int attempt = 0; attempt < 6 && !ended(); ++attempt) {
            {
                const test_support::VanishedWindowsIgnored vanishing(display);
                XSetInputFocus(display, main, RevertToNone, CurrentTime);
                XSync(display, False);
            }
            press(steps() + std::to_string(attempt + 1) + " -\n");
            if (WaitFor([&] { return ended() || done(); }, 15s)) return !ended();
        }
        return false;
    };

    const auto chord = [] { return std::string("8 start+back\n"); };
    ASSERT_TRUE(step(chord, [&] { return property("ZvkSettingsOpen"); })) << run.GiveUp("the chord showed no overlay");
    EXPECT_TRUE(WaitFor([&] { return ended() || (property("ZvkFrontendPause") && property("ZvkFrontendPaused")); }, 60s))
        << "the launcher asks for the pause and the game takes it";

    // The overlay opens on the Video page's first row (closed and opened again when a try left it
    // open elsewhere); seven rows below it is the fog slider.
    const auto to_fog = [&] {
        // Short, so that the focus is seldom taken in the middle: a press and a release an update each.
        std::string steps = property("ZvkSettingsOpen") ? "2 start+back\n2 -\n2 start+back\n2 -\n" : "2 start+back\n2 -\n";
        for (int i = 0; i < 7; ++i) steps += "1 down\n1 -\n";
        return steps + "1 left\n1 -\n";
    };
    const std::regex fog_line(R"(\nfog_percent=(\d+)\n)");
    const auto fog_stepped = [&] {
        std::smatch match;
        const std::string video = test_support::read_file(profile / "video.ini");
        return std::regex_search(video, match, fog_line) && std::stoi(match[1]) < 100;
    };
    EXPECT_TRUE(step(to_fog, fog_stepped)) << test_support::read_file(profile / "video.ini");

    EXPECT_TRUE(step([] { return std::string("6 b\n"); }, [&] { return !property("ZvkSettingsOpen"); }))
        << run.GiveUp("B did not close the overlay");
    EXPECT_TRUE(WaitFor([&] { return ended() || (!property("ZvkFrontendPause") && !property("ZvkFrontendPaused")); }, 60s) &&
                !ended())
        << run.GiveUp("the game did not resume");

    test_support::ask_to_close(display, main);
    ASSERT_TRUE(WaitFor(ended, 120s)) << run.GiveUp("the launcher did not end");
    EXPECT_EQ(run.exit.get().exit_code, 0);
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

// The map tool of a launcher opens the inventory through its owner: its Tools menu's Inventory
// asks the main window, which starts the inventory tool as its own.
TEST(MainWindowOnX11, TheMapToolsInventoryEntryOpensTheInventoryThroughTheLauncher) {
    // Its typed keys and clicks go to whichever window of the server has the focus.
    const test_support::OwnDisplayForTest own;
    if (!own.started()) GTEST_SKIP() << "no Xvfb";
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = connection.get();
    if (!test_support::has_xtest(display)) GTEST_SKIP() << "no XTest";
    RunningLauncher run;
    ASSERT_EQ(run.Start(display), "");
    const Window main = run.main;
    const auto ended = [&] { return run.Ended(); };

    constexpr std::uint32_t command = 0x0111;
    PostWindowMessage(display, main, command, 109);
    Window map = 0;
    ASSERT_TRUE(WaitFor([&] { return ended() || (map = FindOwnedTool(display, main, "ZVK Live Map")) != 0; }, 90s) && map != 0)
        << run.GiveUp("no map tool");
    // Escape closes any menu a lost key left open (or asks the autopilot to stop), F10 opens the View
    // menu, two steps right the Tools menu, Down its first entry, Enter opens it.
    Window inventory = 0;
    // Once its document shows (its first poll is logged) the window takes keys.
    ASSERT_TRUE(WaitFor([&] { return ended() || test_support::read_file(run.profile / "live-map-ui.log").find("connection-state=") !=
                                                    std::string::npos; },
                        60s) &&
                !ended())
        << run.GiveUp("the map tool shows nothing");
    for (int attempt = 0; attempt < 4 && inventory == 0 && !ended(); ++attempt) {
        test_support::type_keys_into(display, map, {XK_Escape, XK_F10, XK_Right, XK_Right, XK_Down, XK_Return});
        WaitFor([&] { return ended() || (inventory = FindOwnedTool(display, main, "ZVK Live Inventory")) != 0; }, 30s);
    }
    // Owned by the main window: the launcher started it (the map alone would start one of no owner).
    ASSERT_NE(inventory, 0u) << run.GiveUp("no inventory tool owned by the launcher");

    test_support::ask_to_close(display, inventory);
    test_support::ask_to_close(display, map);
    test_support::ask_to_close(display, main);
    ASSERT_TRUE(WaitFor(ended, 120s)) << run.GiveUp("the launcher did not end");
    EXPECT_EQ(run.exit.get().exit_code, 0);
}

/// The launcher's fallback overlay: a top-level window of its process titled "ZVK launcher panel";
/// 0 when there is none.
Window FindOverlay(Display* display, int pid) {
    const test_support::VanishedWindowsIgnored vanishing(display);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i)
        if (cardinal_property(display, children[i], "_NET_WM_PID") == pid &&
            test_support::find_window_named(display, children[i], "ZVK launcher panel") == children[i])
            found = children[i];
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
    // Its typed keys and clicks go to whichever window of the server has the focus.
    const test_support::OwnDisplayForTest own;
    if (!own.started()) GTEST_SKIP() << "no Xvfb";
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
    Window overlay = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            overlay = FindOverlay(display, run.launcher->pid());
            return ended() || (overlay != 0 && Viewable(display, overlay));
        },
        120s) && !ended())
        << give_up("no overlay over the game (menu open: " +
                   std::to_string(cardinal_property(display, main, "ZvkSettingsOpen").value_or(0)) +
                   ", overlay window: " + std::to_string(overlay) + ")");
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(display, overlay, &attributes), 0);
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_TRUE(test_support::stacks_above(display, overlay, main)) << "above the launcher's window and the game in it";
    EXPECT_LT(attributes.width, area.width) << "the menu's rectangle, not the window";

    PostWindowMessage(display, main, key_down, 0x1B);   // Escape closes the menu
    EXPECT_TRUE(WaitFor([&] { return ended() || !Viewable(display, overlay); }, 60s) && !ended())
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

// The tool window of `title` owned by `owner`, once it is shown.
Window WaitForOwnedTool(Display* display, RunningLauncher& run, std::string_view title) {
    Window tool = 0;
    WaitFor(
        [&] {
            if (run.Ended()) return true;
            tool = FindOwnedTool(display, run.main, title);
            return tool != 0 && Viewable(display, tool);
        },
        90s);
    return tool;
}

// Keys typed into a window of another program, each after the window got the focus back and
// with time for a frame of its own between them.
void TypeInto(Display* display, Window window, std::initializer_list<KeySym> keys) {
    for (const KeySym key : keys) {
        // A window not (or no longer) shown refuses the focus: the key then goes nowhere.
        if (WaitFor([&] { return Viewable(display, window); }, 10s)) {
            XSync(display, False);
            const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            XSync(display, False);
            XSetErrorHandler(previous);
        }
        test_support::type_key(display, key);
        std::this_thread::sleep_for(300ms);
    }
}

// The launcher's children (its tools and helper sessions), of every thread.
std::string ChildrenOf(int pid) {
    std::string children;
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error))
        children += test_support::read_file(task.path() / "children");
    return children;
}

// The "init" session of the start has ended: its helper wrote its status and has no process
// left, and the launcher had time for its next look at its sessions.
bool InitEnded(RunningLauncher& run) {
    if (test_support::read_file(run.profile / "frontend-status.txt").empty() || !ChildrenOf(run.launcher->pid()).empty())
        return false;
    std::this_thread::sleep_for(3s);
    return ChildrenOf(run.launcher->pid()).empty();
}

// The video tool (WM_COMMAND 116) hands a rate typed into its field to the launcher as "ZVD1": the
// launcher rewrites video.ini and tells the game's window the other settings, the tool closes and
// the launcher is enabled again.
TEST(MainWindowOnX11, ARateTypedIntoTheVideoToolReachesVideoIniAndTheGame) {
    // Its typed keys and clicks go to whichever window of the server has the focus.
    const test_support::OwnDisplayForTest own;
    if (!own.started()) GTEST_SKIP() << "no Xvfb";
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = connection.get();
    if (!test_support::has_xtest(display)) GTEST_SKIP() << "no XTest";
    RunningLauncher run;
    ASSERT_EQ(run.Start(display), "");
    const Window main = run.main;
    const auto ended = [&] { return run.Ended(); };
    // The "init" session ends first: its end forgets any game window.
    ASSERT_TRUE(WaitFor([&] { return ended() || InitEnded(run); }, 120s) && !ended())
        << run.GiveUp("the init session did not end");
    test_support::write_file(run.profile / "video.ini", "version=1\nmode=custom\nfps=120\nvsync=1\nblur=reduced\n"
                                                         "fog_percent=100\ngraphics_api=auto\nweapon_shortcuts=1\n");

    // A window of the test in the host, announced as the game's.
    const Window host = test_support::find_window_named(display, main, "zvk launcher game host");
    ASSERT_NE(host, 0u) << run.GiveUp("no host window");
    const Window game = XCreateSimpleWindow(display, host, 0, 0, 320, 240, 0, 0, 0x203040);
    XMapWindow(display, game);
    XSync(display, False);
    PostWindowMessage(display, main, 0x8014, game);
    ASSERT_TRUE(WaitFor([&] { return ended() || Viewable(display, host); }, 60s) && !ended())
        << run.GiveUp("the launcher took no game window");

    PostWindowMessage(display, main, 0x0111, 116);
    const Window video = WaitForOwnedTool(display, run, "Video Settings");
    ASSERT_NE(video, 0u) << run.GiveUp("no video tool");
    EXPECT_TRUE(WaitFor([&] { return cardinal_property(display, main, "ZvkWindowDisabled") == 1; }, 30s))
        << "the video tool disables the launcher";
    // Tab to the frame-rate tab and Enter, then on to the rate field: the text goes, 144 comes,
    // Enter applies.
    TypeInto(display, video, {XK_Tab, XK_Tab, XK_Tab, XK_Tab, XK_Return, XK_Tab, XK_Tab, XK_Tab, XK_Tab, XK_Tab, XK_Tab,
                              XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_1, XK_4, XK_4, XK_Return});
    const auto saved = [&] {
        return test_support::read_file(run.profile / "video.ini").find("\nfps=144\n") != std::string::npos;
    };
    EXPECT_TRUE(WaitFor([&] { return ended() || saved(); }, 60s)) << test_support::read_file(run.profile / "video.ini");
    EXPECT_NE(test_support::read_file(run.profile / "video.ini").find("\nmode=custom\n"), std::string::npos);

    // The settings a game takes while it runs, each once, from the launcher's window.
    std::set<long> received;
    const Atom message_atom = XInternAtom(display, "ZVK_WINDOW_MESSAGE", False);
    WaitFor(
        [&] {
            XEvent event;
            while (XCheckTypedWindowEvent(display, game, ClientMessage, &event))
                if (event.xclient.message_type == message_atom && event.xclient.data.l[0] >= 0x801A &&
                    event.xclient.data.l[0] <= 0x801D)
                    received.insert(event.xclient.data.l[0]);
            return received.size() == 4;
        },
        30s);
    EXPECT_EQ(received, (std::set<long>{0x801A, 0x801B, 0x801C, 0x801D}));

    // The accepted settings close the tool, and the launcher is enabled again.
    EXPECT_TRUE(WaitFor([&] { return ended() || FindOwnedTool(display, main, "Video Settings") == 0; }, 60s) && !ended())
        << "the tool closed";
    EXPECT_TRUE(WaitFor([&] { return !cardinal_property(display, main, "ZvkWindowDisabled"); }, 30s));

    XDestroyWindow(display, game);
    XSync(display, False);
    test_support::ask_to_close(display, main);
    ASSERT_TRUE(WaitFor(ended, 120s)) << run.GiveUp("the launcher did not end");
    EXPECT_EQ(run.exit.get().exit_code, 0);
}

// The settings tool (WM_COMMAND 117) sends the folder the picker chose as "ZVKS": the launcher
// copies its profiles there, ends, and starts again on the new data folder.
TEST(MainWindowOnX11, ANewDataFolderFromTheSettingsToolCopiesTheProfilesAndRelaunches) {
    // Its typed keys and clicks go to whichever window of the server has the focus.
    const test_support::OwnDisplayForTest own;
    if (!own.started()) GTEST_SKIP() << "no Xvfb";
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = connection.get();
    if (!test_support::has_xtest(display)) GTEST_SKIP() << "no XTest";
    RunningLauncher run;
    // The launcher's own data folder, and a picker that chooses another one.
    run.profile = run.folder.default_profile();
    run.arguments = {};
    const fs::path moved = run.folder.path() / "moved data";
    fs::create_directories(moved);
    const fs::path bin = run.folder.path() / "bin";
    fs::create_directories(bin);
    test_support::write_file(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' \"" + moved.string() + "\"\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    run.environment.emplace_back("PATH", bin.string() + ":" + platform::get_environment("PATH").value_or("/usr/bin:/bin"));
    ASSERT_EQ(run.Start(display), "");
    const Window main = run.main;
    const int first_pid = run.launcher->pid();
    const std::string audio = "version=1\nvolume=40\nmuted=0\n";
    test_support::write_file(run.profile / "audio.ini", audio);
    // The "init" session ends first: a running session locks the data folder.
    ASSERT_TRUE(WaitFor([&] { return run.Ended() || InitEnded(run); }, 120s) && !run.Ended())
        << run.GiveUp("the init session did not end");

    // The launcher's first tool costs it a long frame on a software renderer, longer than the
    // tool's state query waits: that window is closed, the next one gets its answer.
    PostWindowMessage(display, main, 0x0111, 117);
    const Window first_tool = WaitForOwnedTool(display, run, "Settings");
    ASSERT_NE(first_tool, 0u) << run.GiveUp("no settings tool");
    std::this_thread::sleep_for(3s);
    test_support::ask_to_close(display, first_tool);
    ASSERT_TRUE(WaitFor([&] { return run.Ended() || (FindOwnedTool(display, main, "Settings") == 0 &&
                                                      ChildrenOf(first_pid).empty()); }, 60s) && !run.Ended())
        << run.GiveUp("the first settings tool did not end");
    PostWindowMessage(display, main, 0x0111, 117);
    const Window settings = WaitForOwnedTool(display, run, "Settings");
    ASSERT_NE(settings, 0u) << run.GiveUp("no settings tool");
    // Every window writes its presentation log into its profile at its start; with the old one
    // gone, a log in the copied profile is the relaunched launcher's (it may come before this
    // test sees the first launcher end).
    fs::remove(run.profile / "frontend-presentation.log");
    // Tab to the bug-fix switch, Tab to "Change folder", Enter.
    TypeInto(display, settings, {XK_Tab, XK_Tab, XK_Return});
    // The relaunched launcher inherits the first one's output: the first one's end shows in its
    // process, not in its output's end.
    ASSERT_TRUE(WaitFor([&] { return !ProcessAlive(first_pid); }, 120s)) << run.GiveUp("the launcher did not end for its move");
    const fs::path copied = moved / "profiles" / "default";
    EXPECT_EQ(test_support::read_file(copied / "audio.ini"), audio);
    EXPECT_EQ(test_support::read_file(run.profile / "audio.ini"), audio) << "the old data stays";

    // The launcher again, apart from this test, presenting its main window over the copied profile.
    int second_pid = 0;
    Window second = 0;
    const bool relaunched = WaitFor(
        [&] {
            const test_support::VanishedWindowsIgnored vanishing(display);
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return false;
            for (unsigned i = 0; i < count && second == 0; ++i) {
                const std::optional<long> pid = cardinal_property(display, children[i], "_NET_WM_PID");
                if (!pid || *pid == first_pid || cardinal_property(display, children[i], "ZvkFrontend") != 1) continue;
                std::error_code error;
                if (fs::read_symlink(fs::path("/proc") / std::to_string(*pid) / "exe", error) != run.folder.launcher()) continue;
                second = children[i];
                second_pid = static_cast<int>(*pid);
            }
            if (children != nullptr) XFree(children);
            std::error_code error;
            return second != 0 && fs::exists(copied / "frontend-presentation.log", error);
        },
        120s);
    EXPECT_TRUE(relaunched) << "no launcher on the moved data folder";
    if (second != 0) {
        test_support::ask_to_close(display, second);
        EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(second_pid); }, 120s)) << "the relaunched launcher did not end";
        if (ProcessAlive(second_pid)) ::kill(second_pid, SIGKILL);
    }
    ASSERT_EQ(run.exit.wait_for(60s), std::future_status::ready);
    const platform::ProcessExit first = run.exit.get();
    EXPECT_EQ(first.exit_code, 0) << first.stderr_text;
}

// Ctrl+M, the launcher's system hot key, on a server of the test's own (a grab and the focus are
// the whole server's): while another client holds the key the launcher says so; while the launcher
// is in front Ctrl+M mutes, also with a window inside it focused (as the game is), where its key
// presses never reach the launcher; behind another window and once closed it lets the key go.
TEST(MainWindowOnX11, CtrlMMutesWhileTheLauncherIsInFrontAndIsLetGoBehindAnotherWindow) {
    test_support::PrivateXServer server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb";
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(server.display().c_str()));
    ASSERT_TRUE(connection);
    Display* display = connection.get();
    if (!test_support::has_xtest(display)) GTEST_SKIP() << "no XTest";
    RunningLauncher run;
    run.environment.emplace_back("DISPLAY", server.display());
    fs::create_directories(run.profile);
    test_support::write_file(run.profile / "audio.ini", "version=1\nvolume=40\nmuted=0\n");
    const auto status = [&] { return test_support::read_file(run.profile / "frontend-status.txt"); };
    const auto muted = [&](bool on) {
        return test_support::read_file(run.profile / "audio.ini") ==
               std::string("version=1\nvolume=40\nmuted=") + (on ? "1" : "0") + "\n";
    };
    const auto focus = [&](Window window) {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    };
    const auto launcher_holds_the_key = [&] { return !test_support::grab_control_key(display, XK_m, false); };
    ASSERT_TRUE(test_support::grab_control_key(display, XK_m, true));
    ASSERT_EQ(run.Start(display), "");
    const auto ended = [&] { return run.Ended(); };
    // The first session's own status comes first.
    ASSERT_TRUE(WaitFor([&] { return ended() || (!status().empty() && status().rfind("Preparing", 0) != 0); }, 90s))
        << run.GiveUp("the first session did not end");

    const std::string in_use = "Ctrl+M is already in use. Mute is available in the Audio menu.";
    focus(run.main);
    EXPECT_TRUE(WaitFor([&] { return ended() || status() == in_use; }, 60s)) << status();
    test_support::let_go_control_key(display, XK_m);
    ASSERT_TRUE(WaitFor([&] { return ended() || launcher_holds_the_key(); }, 60s) && !ended())
        << run.GiveUp("the launcher did not take the key once it was free");
    test_support::type_control_key(display, XK_m);
    EXPECT_TRUE(WaitFor([&] { return ended() || muted(true); }, 60s))
        << test_support::read_file(run.profile / "audio.ini");

    // A window of another client inside the launcher has the focus, as the game's has.
    const Window inside = XCreateSimpleWindow(display, run.main, 0, 0, 64, 64, 0, 0, 0);
    XMapWindow(display, inside);
    XSync(display, False);
    focus(inside);
    test_support::type_control_key(display, XK_m);
    EXPECT_TRUE(WaitFor([&] { return ended() || muted(false); }, 60s))
        << test_support::read_file(run.profile / "audio.ini");

    const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 64, 0, 0, 0);
    XMapWindow(display, other);
    XSync(display, False);
    focus(other);
    EXPECT_TRUE(WaitFor([&] { return ended() || !launcher_holds_the_key(); }, 60s)) << "let go behind another window";
    test_support::type_control_key(display, XK_m);
    focus(run.main);
    ASSERT_TRUE(WaitFor([&] { return ended() || launcher_holds_the_key(); }, 60s) && !ended())
        << run.GiveUp("the launcher did not take the key again in front");
    EXPECT_TRUE(muted(false)) << "Ctrl+M behind another window is not the launcher's";

    test_support::ask_to_close(display, run.main);
    ASSERT_TRUE(WaitFor(ended, 120s)) << run.GiveUp("the launcher did not end");
    EXPECT_EQ(run.exit.get().exit_code, 0);
    EXPECT_TRUE(test_support::grab_control_key(display, XK_m, false)) << "let go with the launcher";
}

}  // namespace
}  // namespace zvk::launcher
