// The live tools' gifts while the launcher holds the game: a play run with the live output on,
// embedded in a stand-in of the launcher's window on a real X server. Once the player is free the
// launcher pauses the run; the gift files written then are handled by the pause loop, which writes
// live.json at once, though no main update (and so no navigation tick) runs until the launcher
// resumes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "boot/live_run_test_support.h"
#include "platform/process.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

// Last: Xlib's macros (None, Bool) would rename what the headers above declare.
#include "tools/test_support/x11_windows.h"
#include "boot/embedded_play_run_test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::uint64_t free_update = 54;  // the first sixth tick past the scripted camera

void set_cardinal(Display* display, Window window, const char* name, long value) {
    XChangeProperty(display, window, XInternAtom(display, name, False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XFlush(display);
}

/// The first live.json that `ready` accepts within `limit`; none otherwise.
template <typename Ready>
std::optional<json> live_within(const fs::path& folder, std::chrono::seconds limit, Ready ready) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (const std::optional<json> document = live_run::read_live(folder); document && ready(*document))
            return document;
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

TEST(LivePauseWindow, GiftsWrittenWhileTheLauncherPausesAreAppliedAndPublishedAtOnce) {
    std::unique_ptr<Display, DisplayCloser> x(XOpenDisplay(nullptr));
    if (!x) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = x.get();
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const test_support::LauncherWindows windows = test_support::make_launcher_windows(display);
    test_support::TempFolder folder;
    const fs::path live = folder.path() / "live";
    const fs::path trace = folder.path() / "gameplay.tsv";

    platform::ProcessOptions options;
    options.program = ZVK_NATIVE_BOOT_PATH;
    options.args = {"--rom", cartridge::test_cartridge_path, "--play"};
    options.environment = {{"ZVK_LIVE_OUTPUT", live.string()},
                           {"ZVK_GAMEPLAY_TRACE", trace.string()},
                           {"SDL_AUDIODRIVER", "dummy"},
                           {"SDL_VIDEODRIVER", "x11"},
                           {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
                           {"XDG_CONFIG_HOME", (folder.path() / "config").string()}};
    options.unset_environment = {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_CONTROLLER_CONFIG",
                                 "ZVK_DIAGNOSTIC_HIDDEN_WINDOW", "ZVK_NAVIGATION_MOD", "ZVK_MOD_OUTPUT"};
    EmbeddedPlayRun run(display, windows.host_area, options);
    ASSERT_TRUE(run.started()) << run.error();
    const Window game = run.game();
    const auto end_run = [&] { return run.end(); };
    if (game == 0) {
        const platform::ProcessExit ended = end_run();
        FAIL() << "the game window was not embedded: " << ended.exit_code << ' ' << ended.stderr_text;
    }

    const std::optional<json> free = live_within(live, 120s, [](const json& d) {
        return d["update"] >= free_update && d["gameplay_active"] == true && !d["player"].is_null();
    });
    if (!free) {
        const platform::ProcessExit ended = end_run();
        FAIL() << "the player was not free: " << ended.exit_code << ' ' << ended.stderr_text;
    }

    set_cardinal(display, windows.launcher, "ZvkFrontendPause", 1);
    bool paused = false;
    for (int i = 0; i < 3000 && !paused; ++i) {
        paused = test_support::cardinal_property(display, windows.launcher, "ZvkFrontendPaused") == 1;
        if (!paused) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(paused) << "the run holds while the launcher asks";
    // The document a tick wrote last before the hold.
    const std::optional<json> held = live_run::read_live(live);
    ASSERT_TRUE(held);
    const std::string head = std::to_string((*held)["level"].get<std::uint32_t>()) + ' ' +
                             std::to_string((*held)["generation"].get<std::uint64_t>()) + " 1 " +
                             std::to_string(live_run::now_ms());
    live_run::write_command(live, "give-weapons.txt", "ZVKWEAPONS1 " + head + '\n');
    live_run::write_command(live, "give-tavro.txt", "ZVKTAVRO1 " + head + '\n');

    const std::optional<json> gifted = live_within(live, 30s, [](const json& d) { return d["weapon_grants"] == 1; });
    ASSERT_TRUE(gifted) << "the pause loop applied the weapons gift and wrote live.json";
    EXPECT_GE((*gifted)["update"], (*held)["update"]);
    EXPECT_EQ((*gifted)["weapons_nonce"], 1);
    EXPECT_EQ((*gifted)["weapons_applied"], true);
    // The game thread stays in the pause loop: no tick runs, so the document stands.
    std::this_thread::sleep_for(300ms);
    const std::optional<json> still = live_run::read_live(live);
    ASSERT_TRUE(still);
    EXPECT_EQ((*still)["update"], (*gifted)["update"]) << "no tick while held";
    EXPECT_EQ(test_support::cardinal_property(display, windows.launcher, "ZvkFrontendPaused"), 1) << "still held";

    XDeleteProperty(display, windows.launcher, XInternAtom(display, "ZvkFrontendPause", False));
    XFlush(display);
    // Ticks go on after the hold, and the gifts are not given again.
    const std::optional<json> resumed =
        live_within(live, 60s, [&](const json& d) { return d["update"] > (*gifted)["update"]; });
    EXPECT_TRUE(resumed) << "the run goes on once the launcher stops asking";
    if (resumed) {
        EXPECT_EQ((*resumed)["weapon_grants"], 1);
    }

    const platform::ProcessExit result = end_run();
    EXPECT_EQ(result.exit_code, 0) << result.stdout_text << result.stderr_text;
    // Both gifts at the one retrace the hold stood at.
    const std::string records = test_support::read_file(trace);
    const auto weapons = test_support::trace_records(records, "mod-give-weapons");
    const auto tavro = test_support::trace_records(records, "mod-give-tavro");
    ASSERT_EQ(weapons.size(), 1u);
    ASSERT_EQ(tavro.size(), 1u);
    EXPECT_EQ(weapons[0][0], tavro[0][0]);
    XDestroyWindow(display, windows.launcher);
    XSync(display, False);
}

}  // namespace
}  // namespace zvk::boot::native
