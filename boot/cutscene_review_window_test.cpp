// End to end: the cutscene review in a play run of zvk-native-boot on the test cartridge, embedded
// in a stand-in of the launcher's window. A replayed L starts level 87's scene; a request written
// to the file ZVK_DIAGNOSTIC_CUTSCENE_REQUEST names while the scene plays takes the game to level
// 88 through the game's level change, and a later request for a group level 88 lacks is rejected
// against the image's level tables.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

std::uint64_t wall_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The request line written whole: the reader never sees half of it.
void write_request(const fs::path& path, std::uint64_t id, std::uint32_t level, std::uint32_t group) {
    const fs::path part = path.string() + ".part";
    std::ofstream(part) << "ZVKCUTSCENE1 " << id << ' ' << wall_ms() << ' ' << level << ' ' << group << " 2\n";
    fs::rename(part, path);
}

// The trace's `event` records once `ready` accepts them, within `limit`.
template <typename Ready>
std::vector<std::vector<std::string>> records_within(const fs::path& trace, const char* event, std::chrono::seconds limit,
                                                     Ready ready) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<std::vector<std::string>> records;
    while (std::chrono::steady_clock::now() < end) {
        records = test_support::trace_records(test_support::read_file(trace), event);
        if (ready(records)) break;
        std::this_thread::sleep_for(20ms);
    }
    return records;
}

TEST(CutsceneReviewWindow, ARequestEntersItsLevelAndAGroupTheLevelLacksIsRejected) {
    std::unique_ptr<Display, DisplayCloser> x(XOpenDisplay(nullptr));
    if (!x) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* display = x.get();
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const test_support::LauncherWindows windows = test_support::make_launcher_windows(display);
    test_support::TempFolder folder;
    const fs::path trace = folder.path() / "gameplay.tsv";
    const fs::path request = folder.path() / "request.txt";
    std::string replay = "zvk-phase8-input-v9\n";
    for (int poll = 0; poll < 8; ++poll)
        replay += std::to_string(poll) + ',' + std::to_string(poll + 1) + ",1," + (poll >= 3 && poll < 6 ? "20" : "0") +
                  ",0,0,0,0,0,0,0,0,0,0\n";
    const fs::path replay_path = test_support::write_file(folder.path() / "replay.txt", replay);

    platform::ProcessOptions options;
    options.program = ZVK_NATIVE_BOOT_PATH;
    options.args = {"--rom", cartridge::test_cartridge_path, "--play"};
    options.environment = {{"ZVK_GAMEPLAY_TRACE", trace.string()},
                           {"ZVK_DIAGNOSTIC_CUTSCENE_REQUEST", request.string()},
                           {"ZVK_PHASE8_INPUT_REPLAY", replay_path.string()},
                           {"ZVK_PHASE9_REPLAY_BY_POLL", "1"},
                           {"SDL_AUDIODRIVER", "dummy"},
                           {"SDL_VIDEODRIVER", "x11"},
                           {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
                           {"XDG_CONFIG_HOME", (folder.path() / "config").string()}};
    options.unset_environment = {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_CONTROLLER_CONFIG",
                                 "ZVK_DIAGNOSTIC_HIDDEN_WINDOW", "ZVK_NAVIGATION_MOD", "ZVK_MOD_OUTPUT",
                                 "ZVK_LIVE_OUTPUT"};
    EmbeddedPlayRun run(display, windows.host_area, options);
    ASSERT_TRUE(run.started()) << run.error();
    const Window game = run.game();
    const auto end_run = [&] { return run.end(); };
    if (game == 0) {
        const platform::ProcessExit ended = end_run();
        FAIL() << "the game window was not embedded: " << ended.exit_code << ' ' << ended.stderr_text;
    }

    // The scene plays: the review is set up and the session's clock has started.
    const auto any = [](const auto& r) { return !r.empty(); };
    if (records_within(trace, "cutscene-skip-scene", 120s, any).empty()) {
        const platform::ProcessExit ended = end_run();
        FAIL() << "level 87's scene did not start: " << ended.exit_code << ' ' << ended.stderr_text;
    }
    std::this_thread::sleep_for(5ms);
    write_request(request, 1, 88, 0);
    const auto entries = records_within(trace, "cutscene-review-entry", 60s, any);
    write_request(request, 2, 88, 3);
    const auto rejected = records_within(trace, "cutscene-review-rejected", 60s, any);
    const platform::ProcessExit ended = end_run();
    EXPECT_EQ(ended.exit_code, 0) << ended.stderr_text;

    // {frame, previous level, level, group, character, request id}
    ASSERT_EQ(entries.size(), 1u) << test_support::read_file(trace);
    EXPECT_EQ(std::vector<std::string>(entries[0].begin() + 2, entries[0].end()),
              (std::vector<std::string>{"58", "0", "2", "1"}));
    // {frame, level, group, character}
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(rejected[0].begin() + 1, rejected[0].end()),
              (std::vector<std::string>{"58", "3", "2"}));
    // The game's own level change started level 88's scene on the next update.
    const std::string text = test_support::read_file(trace);
    const std::size_t entered = text.find("\tcutscene-review-entry\t");
    ASSERT_NE(entered, std::string::npos);
    const std::size_t line = text.rfind('\n', text.find("\tcutscene-skip-scene\t", entered));
    const auto after = test_support::trace_records(text.substr(line == std::string::npos ? entered : line + 1),
                                                   "cutscene-skip-scene");
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0][1], "58") << "the first scene after the entry is level 88's";
}

}  // namespace
}  // namespace zvk::boot::native
