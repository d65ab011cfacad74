// ZVK-Setup's "play" on a real X server: the test plays the launcher's main window with windows of
// its own, and the helper starts the game inside it.
#include <gtest/gtest.h>
// Xlib after gtest: its macros (None, Bool, ...) would rename gtest's own names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "launcher/setup/setup_run_test_support.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/x11_windows.h"

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The launcher's main window: a top-level window carrying "ZvkFrontend" and its host area, whose
// id is the window argument of "play". The game embeds its window there, announces it to the
// top-level, and once closed as a window manager closes it the session ends with its result.
TEST(SetupPlayOnX11, TheGameEmbedsInTheHostWindowAndItsCloseEndsTheSession) {
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = connection.get();
    testing::HelperFolder folder;
    ASSERT_FALSE(folder.helper().empty());
    folder.write("frontend-rom-source.txt", std::string(cartridge::test_cartridge_path) + "\n");
    const platform::ProcessExit imported = folder.run("import-rom");
    ASSERT_EQ(imported.exit_code, 0) << imported.stderr_text << folder.file("frontend-status.txt");

    const auto [launcher, host_area] = test_support::make_launcher_windows(display);
    const Atom message_atom = XInternAtom(display, "ZVK_WINDOW_MESSAGE", False);

    std::string error;
    std::optional<platform::Process> helper =
        platform::Process::start(folder.options("play", {}, host_area, {}, {"SDL_VIDEODRIVER"}, true), error);
    ASSERT_TRUE(helper) << error;
    std::future<platform::ProcessExit> exit =
        std::async(std::launch::async, [&] { return helper->wait(std::chrono::minutes(3)); });

    Window game = 0;
    bool announced = false;
    XEvent event;
    const auto ended = [&] { return exit.wait_for(0s) == std::future_status::ready; };
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!announced && !ended() && std::chrono::steady_clock::now() < deadline) {
        if (!test_support::next_event(display, event, 100ms)) continue;
        if (event.type == ReparentNotify && event.xreparent.parent == host_area && game == 0) {
            game = event.xreparent.window;
        } else if (event.type == ClientMessage && event.xclient.window == launcher &&
                   event.xclient.message_type == message_atom && event.xclient.data.l[0] == 0x8014) {
            EXPECT_NE(game, 0u) << "announced after it was embedded";
            EXPECT_EQ(static_cast<Window>(event.xclient.data.l[1]), game);
            announced = true;
        }
    }
    if (!announced) {
        helper->kill();
        const platform::ProcessExit stopped = exit.get();
        std::string records;
        for (const auto& entry : fs::recursive_directory_iterator(folder.profile() / "sessions"))
            if (entry.is_regular_file()) records += entry.path().string() + ":\n" + test_support::read_file(entry.path());
        FAIL() << "the game window was not embedded and announced\n" << stopped.stderr_text << "\n"
               << folder.file("frontend-status.txt") << records;
    }
    // The session's live folder is named in the profile for the live tools, and the game fills it.
    const std::string record = folder.file("frontend-live-output.txt");
    EXPECT_TRUE(record.ends_with("/live\n")) << record;
    const fs::path live = record.empty() ? fs::path() : fs::path(record.substr(0, record.size() - 1));
    bool published = false;
    for (const auto until = std::chrono::steady_clock::now() + 60s; !published && std::chrono::steady_clock::now() < until;) {
        published = test_support::read_file(live / "live.json").starts_with("{\"inventory_tracker\":");
        if (!published) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(published) << "live.json in " << live;
    test_support::ask_to_close(display, game);

    const platform::ProcessExit result = exit.get();
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_EQ(folder.file("frontend-status.txt"), "Game closed.\n");
    EXPECT_FALSE(fs::exists(folder.profile() / "frontend-live-output.txt")) << "the record goes with the session";
    std::vector<fs::path> sessions;
    for (const auto& entry : fs::directory_iterator(folder.profile() / "sessions")) sessions.push_back(entry.path());
    ASSERT_EQ(sessions.size(), 1u);
    // Named by the start's UTC time and the helper's process id.
    const std::string name = sessions[0].filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]{8}T[0-9]{6}Z-[0-9]+"))) << name;
    EXPECT_TRUE(name.ends_with("-" + std::to_string(helper->pid()))) << name;
    const nlohmann::json line = nlohmann::json::parse(test_support::read_file(sessions[0] / "result.json"), nullptr, false);
    ASSERT_TRUE(line.is_object());
    EXPECT_EQ(line["kind"], "zvk-phase8-play");
    EXPECT_EQ(line["status"], "window-closed");
    EXPECT_NE(test_support::read_file(sessions[0] / "support.log"), "") << "the game wrote the session's support log";
    XDestroyWindow(display, launcher);
    XSync(display, False);
}

}  // namespace
}  // namespace zvk::launcher
