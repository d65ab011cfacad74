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
#include <algorithm>
#include <atomic>
#include <utility>

#include "launcher/shell/launcher_run_test_support.h"
// Xlib after gtest: its macros (None, Bool, ...) would rename gtest's own names.
#include "tools/test_support/x11_private_server.h"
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

// The top-level window of the process titled `title`.
Window FindToolWindow(Display* display, int pid, std::string_view title) {
    return test_support::find_top_window(display, title, [pid](long of) { return of == pid; });
}

// A tool process of the launcher copy over `profile`, owned by `owner`; its end is waited for on a
// thread of its own.
struct ToolRun {
    ToolRun(const LauncherFolder& folder, const char* verb, const fs::path& profile, Window owner,
            const fs::path& helper = {}) {
        process = platform::Process::start(
            folder.options({"--live-tool", verb, "--profile", profile.string(), "--helper",
                            (helper.empty() ? folder.path() / "ZVK-Setup" : helper).string(), "--owner",
                            std::to_string(owner)},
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
    // Its typed keys and clicks go to whichever window of the server has the focus.
    const test_support::OwnDisplayForTest own;
    if (!own.started()) GTEST_SKIP() << "no Xvfb";
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = connection.get();
    if (!test_support::has_xtest(display)) GTEST_SKIP() << "no XTest";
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

    // A key typed before the window took the focus is lost, so each key is typed again, with the
    // focus given back, until its effect shows.
    const auto saved = [&](const char* volume) {
        return test_support::read_file(profile / "audio.ini") ==
               std::string("version=1\nvolume=") + volume + "\nmuted=0\n";
    };
    const auto type_into_tool = [&](KeySym key) {
        // The window may go at any moment once Escape was typed.
        const test_support::VanishedWindowsIgnored vanishing(display);
        XSetInputFocus(display, audio, RevertToParent, CurrentTime);
        XSync(display, False);
        test_support::type_key(display, key);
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

// The live.json of a game in a room with its player and one exit; `update` makes each one new. With
// the warp mod on, a crate at (80, 60) puts the exit at the room's centre.
std::string GameLiveJson(std::uint64_t update, bool warp_mod = false) {
    return R"({"inventory_tracker":{"known":false,"current":-1,"characters":[],"shared":[]},"schema":1,"level":2,)"
           R"("generation":1,"update":)" +
           std::to_string(update) + (warp_mod ? R"(,"mod_warp_exits":true)" : "") +
           R"(,"mods_available":true,"player":{"address":2149580800,"position":[0,0,0]},)"
           R"("exits":[{"address":2149581056,"position":[40,0,30]}],)" +
           (warp_mod ? R"("markers":[{"address":2149581312,"position":[80,0,60]}],)" : R"("markers":[],)") + R"("npcs":[],)"
           R"("actors":[{"address":2149580800,"name":"Kai","position":[0,0,0]}]})"
           "\n";
}

// The game's live.json rewritten whole every 100 ms on a thread of its own while the object lives.
class GameFeed {
public:
    GameFeed(fs::path folder, bool warp_mod) : m_folder(std::move(folder)) {
        m_thread = std::thread([this, warp_mod] {
            for (std::uint64_t update = 6; m_feeding; update += 6) {
                test_support::write_file(m_folder / "live.json.next", GameLiveJson(update, warp_mod));
                fs::rename(m_folder / "live.json.next", m_folder / "live.json");
                std::this_thread::sleep_for(100ms);
            }
        });
    }
    ~GameFeed() { Stop(); }
    void Stop() {
        m_feeding = false;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    fs::path m_folder;
    std::atomic<bool> m_feeding{true};
    std::thread m_thread;
};

// A launcher copy with a tool profile whose record names a running game's live folder.
struct LiveSession {
    LiveSession() {
        fs::create_directories(game);
        fs::create_directories(profile);
        test_support::write_file(profile / "frontend-live-output.txt", game.string() + "\n");
    }
    LauncherFolder folder;
    fs::path profile = folder.path() / "tool-profile";
    fs::path game = folder.path() / "session" / "live";
};

// The map window of the tool run; 0 (and the run ended) when none came.
Window WaitForMapWindow(Display* display, ToolRun& tool) {
    Window map = 0;
    const bool shown = WaitFor(
        [&] {
            if (tool.ended()) return true;
            map = FindToolWindow(display, tool.process->pid(), "ZVK Live Map");
            return map != 0;
        },
        90s);
    if (shown && map != 0) return map;
    tool.process->kill();
    return 0;
}

// A map tool over a fed game session: its window once shown, and its log.
struct MapToolSession : LiveSession {
    MapToolSession(Display* display, bool warp_mod) : feed(game, warp_mod), tool(folder, "map", profile, 0, ZVK_SETUP_PATH) {
        if (tool.process) map = WaitForMapWindow(display, tool);
    }
    std::string Log() const { return test_support::read_file(log); }
    bool Logged(const std::string& line) const { return Log().find(line) != std::string::npos; }

    GameFeed feed;
    ToolRun tool;
    Window map = 0;
    fs::path log = profile / "live-map-ui.log";
};

bool ServiceOfProfileRuns(const fs::path& profile) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        std::string command_line = test_support::read_file(entry.path() / "cmdline");
        std::replace(command_line.begin(), command_line.end(), '\0', ' ');
        if (command_line.find("map-data " + profile.string()) != std::string::npos) return true;
    }
    return false;
}

TEST(LiveToolOnX11, TheMapToolConnectsThroughItsServiceAndSaysWhenTheFeedStops) {
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = connection.get();
    // The game's side: live.json rewritten whole every 100 ms while it runs.
    MapToolSession session(display, false);
    ToolRun& tool = session.tool;
    ASSERT_TRUE(tool.process) << tool.error;
    const Window map = session.map;
    if (map == 0) FAIL() << "no map window\n" << tool.exit.get().stderr_text;
    const fs::path& profile = session.profile;
    const fs::path& game = session.game;
    const fs::path& log = session.log;
    const auto logged = [&](const std::string& line) { return session.Logged(line); };
    EXPECT_TRUE(WaitFor([&] { return tool.ended() || logged("connection-state=Connected to game"); }, 60s))
        << test_support::read_file(log);
    const std::string connected = test_support::read_file(log);
    EXPECT_LT(connected.find("tool-status=Connecting to live tools..."), connected.find("connection-state=Connected to game"))
        << connected;
    EXPECT_TRUE(logged("tool-status=Live data from the game"));
    EXPECT_FALSE(fs::exists(game / "mods.txt")) << "the mods stay the game's until the window sets them";

    session.feed.Stop();
    EXPECT_TRUE(WaitFor(
        [&] { return tool.ended() || logged("tool-status=Live data connection unavailable. Reopen this window to reconnect."); },
        30s))
        << test_support::read_file(log);

    test_support::ask_to_close(display, map);
    ASSERT_EQ(tool.exit.wait_for(60s), std::future_status::ready) << "the tool ends at its close";
    const platform::ProcessExit end = tool.exit.get();
    EXPECT_EQ(end.exit_code, 0) << end.stderr_text;
    EXPECT_FALSE(ServiceOfProfileRuns(profile)) << "the service ended with the window";
    for (const fs::directory_entry& entry : fs::directory_iterator(profile))
        EXPECT_FALSE(entry.path().filename().string().starts_with("live-tool-")) << "left behind: " << entry.path();
}

// A top-level window titled `title` whose process serves `profile` (started by another tool).
Window FindWindowOfProfile(Display* display, std::string_view title, const fs::path& profile) {
    return test_support::find_top_window(display, title, [&](long pid) {
        std::string command_line = test_support::read_file(fs::path("/proc") / std::to_string(pid) / "cmdline");
        std::replace(command_line.begin(), command_line.end(), '\0', ' ');
        return command_line.find("--profile " + profile.string() + " ") != std::string::npos;
    });
}

// The exit of the warp-mod room on the map of a window of that size: at the room's centre, which
// is the centre of the map area (the window less the 300 dp inspector, the 32 dp menu and the
// 26 dp status line), at one pixel per dp.
std::pair<int, int> ExitOnMap(int window_width, int window_height) {
    return {(window_width - 300) / 2, 32 + (window_height - 32 - 26) / 2};
}

// The map window over a game whose warp mod is on: a click on the exit selects it, a double click
// warps there through the service into the game's warp-exit.txt, and the Tools menu's Inventory
// starts the inventory window over the same profile.
TEST(LiveToolOnX11, TheMapSelectsAndWarpsToAnExitAndOpensTheInventory) {
    // Its typed keys and clicks go to whichever window of the server has the focus.
    const test_support::OwnDisplayForTest own;
    if (!own.started()) GTEST_SKIP() << "no Xvfb";
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = connection.get();
    if (!test_support::has_xtest(display)) GTEST_SKIP() << "no XTest";
    MapToolSession session(display, true);
    ToolRun& tool = session.tool;
    ASSERT_TRUE(tool.process) << tool.error;
    const Window map = session.map;
    if (map == 0) FAIL() << "no map window\n" << tool.exit.get().stderr_text;
    const fs::path& profile = session.profile;
    const fs::path& game = session.game;
    const fs::path& log = session.log;
    const auto logged = [&](const std::string& line) { return session.Logged(line); };
    ASSERT_TRUE(WaitFor([&] { return tool.ended() || logged("tool-status=Live data from the game"); }, 60s))
        << test_support::read_file(log);

    // The pointer is the server's: the window is raised under it for every try.
    const auto click_exit = [&](int clicks) {
        const test_support::VanishedWindowsIgnored vanishing(display);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, map, &attributes) == 0) return;
        const auto [x, y] = ExitOnMap(attributes.width, attributes.height);
        int root_x = 0, root_y = 0;
        Window child = 0;
        XTranslateCoordinates(display, map, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
        XRaiseWindow(display, map);
        XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
        XSync(display, False);
        std::this_thread::sleep_for(50ms);
        for (int i = 0; i < clicks; ++i) {
            XTestFakeButtonEvent(display, 1, True, CurrentTime);
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XSync(display, False);
            std::this_thread::sleep_for(60ms);
        }
    };
    const std::string exit_id = "2149581056";
    bool selected = false;
    for (int attempt = 0; attempt < 5 && !selected; ++attempt) {
        click_exit(1);
        selected = WaitFor([&] { return logged("command=select " + exit_id); }, 3s);
    }
    EXPECT_TRUE(selected) << test_support::read_file(log);
    EXPECT_FALSE(logged("command=warp ")) << "one click only selects";

    bool warped = false;
    for (int attempt = 0; attempt < 5 && !warped; ++attempt) {
        // Apart from the last click by more than the double-click time, so the pair is this one's.
        std::this_thread::sleep_for(600ms);
        click_exit(2);
        warped = WaitFor([&] { return test_support::read_file(game / "warp-exit.txt").find(" " + exit_id + "\n") != std::string::npos; },
                         3s);
    }
    EXPECT_TRUE(warped) << test_support::read_file(log);
    EXPECT_TRUE(logged("command=warp " + exit_id));
    EXPECT_TRUE(test_support::read_file(game / "warp-exit.txt").starts_with("ZVKWARP1 2 1 "))
        << test_support::read_file(game / "warp-exit.txt");

    // Escape closes any menu a lost key left open (or asks the autopilot to stop), F10 opens the View
    // menu, two steps right the Tools menu, Down its first entry, Enter opens it.
    Window inventory = 0;
    for (int attempt = 0; attempt < 4 && inventory == 0; ++attempt) {
        test_support::type_keys_into(display, map, {XK_Escape, XK_F10, XK_Right, XK_Right, XK_Down, XK_Return});
        WaitFor([&] { return (inventory = FindWindowOfProfile(display, "ZVK Live Inventory", profile)) != 0; }, 30s);
    }
    EXPECT_NE(inventory, 0u) << "the Tools menu's Inventory starts the inventory window\n" << test_support::read_file(log);
    if (inventory != 0) test_support::ask_to_close(display, inventory);

    test_support::ask_to_close(display, map);
    ASSERT_EQ(tool.exit.wait_for(60s), std::future_status::ready) << "the tool ends at its close";
    EXPECT_EQ(tool.exit.get().exit_code, 0);
    if (inventory != 0) {
        EXPECT_TRUE(WaitFor([&] { return FindWindowOfProfile(display, "ZVK Live Inventory", profile) == 0; }, 60s));
    }
}

}  // namespace
}  // namespace zvk::launcher
