/*
 * Checks the supervised processes at three levels. The quoting and command tests compare text and
 * start nothing. The pruning and failed-start tests use shell children or programs that do not
 * exist. `SupervisedSessions` first runs the real launcher once to obtain its helper, then starts
 * verbs from the test process and follows the resulting processes by id. The window test works on
 * the dummy driver's foreign windows, so it needs no display.
 */
#include "launcher/shell/supervised_processes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "launcher/shell/launcher_run_test_support.h"
#include "launcher/shell/launcher_state.h"
#include "platform/child_process.h"
#include "platform/window_messages.h"
#include "tools/cartridge/test_cartridge.h"

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The table holds C++ literals, where each backslash is written twice. The last row is therefore a
// text of two backslashes, and its quoted form has six characters: a quote, four backslashes and a
// quote.
TEST(QuoteCommandArgument, TheSplitterGetsTheTextBackUnchanged) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"C:\\Games\\My Profile\\", "\"C:\\Games\\My Profile\\\\\""},   // the closing quote is not escaped
        {"a\\\\b", "\"a\\\\b\""},                                         // inner backslashes stay as they are
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\\"quote", "\"back\\\\\\\"quote\""},                       // a backslash before a quote doubles
        {"\\\\", "\"\\\\\\\\\""},
    };
    for (const Case& c : cases) EXPECT_EQ(QuoteCommandArgument(c.text), c.quoted) << c.text;
}

// Holds a state with fixed paths that need not exist, as building a command does not touch the
// disk. The test that really tries to start something replaces them with paths in its own folder.
class SupervisedCommands : public ::testing::Test {
protected:
    SupervisedCommands() {
        m_state.launcher_path = "/games/zvk/ZVK-Launcher";
        m_state.setup_helper_path = "/data/profiles/default/frontend-helper/7/ZVK-Setup";
        // The space and the closing slash must both arrive unchanged in the argument, which is
        // passed as one element and not quoted.
        m_state.profile_folder = "/data/profiles/my profile/";
    }
    LauncherState m_state;
};

TEST_F(SupervisedCommands, EachVerbStartsItsProgramWithItsArguments) {
    using Arguments = std::vector<std::string>;
    const std::string profile = "/data/profiles/my profile/";
    // The region is still empty here, so the line ends with the window; 0x100802 is 1050626 in
    // decimal.
    const SupervisedCommand init = SupervisedCommandOf(m_state, "init", 0x100802);
    EXPECT_EQ(init.program, m_state.setup_helper_path);
    EXPECT_EQ(init.arguments, (Arguments{"--frontend-worker", "init", profile, "1050626"}));

    // From here every optional field is set at once, so each expected list below also shows which
    // fields its verb leaves out.
    m_state.region = "jpn";
    m_state.input_replay_file = "/r.txt";
    m_state.progress_output_file = "/p.json";
    m_state.diagnostics_folder = "/d";
    m_state.cutscene_review_request = "/c.json";
    EXPECT_EQ(SupervisedCommandOf(m_state, "init", 1).arguments,
              (Arguments{"--frontend-worker", "init", profile, "1", "--region", "jpn"}));
    EXPECT_EQ(SupervisedCommandOf(m_state, "setup", 1).arguments, (Arguments{"--frontend-worker", "setup", profile, "1"}))
        << "the region goes with init only, the diagnostics with play only";
    // The largest 64-bit value shows that the handle is printed unsigned and in full. The region
    // is still set but does not appear for "play".
    EXPECT_EQ(SupervisedCommandOf(m_state, "play", 18446744073709551615u).arguments,
              (Arguments{"--frontend-worker", "play", profile, "18446744073709551615", "--input-replay", "/r.txt",
                         "--progress-output", "/p.json", "--diagnostics", "/d", "--cutscene-review-request", "/c.json"}));
    // The same folder now goes out under the weather option, and the two cleared paths take their
    // option names with them. What remains keeps its order.
    m_state.weather_diagnostics = true;
    m_state.input_replay_file.clear();
    m_state.cutscene_review_request.clear();
    EXPECT_EQ(SupervisedCommandOf(m_state, "play", 2).arguments,
              (Arguments{"--frontend-worker", "play", profile, "2", "--progress-output", "/p.json",
                         "--weather-diagnostics", "/d"}));

    // These verbs go to the launcher's own program, with the profile, the helper and the owner as
    // named options instead of the helper's positional arguments.
    for (const char* verb : {"map", "inventory", "controllers", "video", "audio", "settings", "about"}) {
        EXPECT_TRUE(StartsLauncherCopy(verb)) << verb;
        const SupervisedCommand tool = SupervisedCommandOf(m_state, verb, 99);
        EXPECT_EQ(tool.program, m_state.launcher_path) << verb;
        EXPECT_EQ(tool.arguments, (Arguments{"--live-tool", verb, "--profile", profile, "--helper",
                                             m_state.setup_helper_path.string(), "--owner", "99"}));
    }
    // The match is on the whole verb and its case: "Map" and "map-data" are not "map", and the
    // empty verb matches nothing.
    for (const char* verb : {"updates", "support", "import-rom", "Map", "map-data", ""}) EXPECT_FALSE(StartsLauncherCopy(verb));
}

TEST_F(SupervisedCommands, AProgramThatCannotStartSaysTheHelperIsMissing) {
    test_support::TempFolder folder;
    // None of the folders below the temporary one are created, so both the program and its working
    // folder are missing.
    m_state.setup_helper_path = folder / "frontend-helper" / "1" / "ZVK-Setup";
    ProcessRecord record;
    EXPECT_FALSE(StartSupervisedProcess(m_state, record, "init", 0));
    EXPECT_EQ(m_state.status_text, "The setup helper is missing. Extract the complete launcher package.");
    // A failed start leaves a record without a process, which reads as not running and can be used
    // for another start.
    EXPECT_FALSE(ProcessRunning(record));
    // Cleared so that the second check cannot pass on the message of the first start.
    m_state.status_text.clear();
    m_state.launcher_path = folder / "no-launcher";
    // "about" starts a launcher copy, yet it still runs in the folder of the helper, which does
    // not exist. The message is the same for both programs.
    EXPECT_FALSE(StartSupervisedProcess(m_state, record, "about", 0)) << "its folder is missing";
    EXPECT_EQ(m_state.status_text, "The setup helper is missing. Extract the complete launcher package.");
}

// The list mixes the three cases: an empty record, two processes that keep running and one that
// ends by itself.
TEST(PruneFinishedProcesses, EndedAndEmptyRecordsGoAndRunningOnesKeepTheirOrder) {
    const auto started = [](const char* script) {
        auto record = std::make_unique<ProcessRecord>();
        std::string error;
        // A non-fatal check, because the lambda returns a value and gtest's fatal assertions need
        // a void function.
        EXPECT_TRUE(platform::SupervisedChild::start({"/bin/sh", {"-c", script}}, record->process, error)) << error;
        return record;
    };
    std::vector<std::unique_ptr<ProcessRecord>> list;
    list.push_back(std::make_unique<ProcessRecord>());
    list.push_back(started("sleep 60"));
    list.push_back(started("exit 3"));
    list.push_back(started("sleep 60"));
    // The ids identify the survivors after pruning, when they have moved from places 1 and 3 to
    // places 0 and 1.
    const int first = list[1]->process.pid();
    const int last = list[3]->process.pid();
    // Blocks until the short child has ended. Without this wait the prune could still find it
    // running and remove only the empty record.
    ASSERT_EQ(list[2]->process.wait(std::nullopt), platform::SupervisedChild::WaitResult::exited);
    EXPECT_EQ(PruneFinishedProcesses(list), 2u);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->process.pid(), first);
    EXPECT_EQ(list[1]->process.pid(), last);
    // A second pass removes nothing, so the running processes were left alone by the first.
    EXPECT_EQ(PruneFinishedProcesses(list), 0u);
    // Destroying the records is what ends the two sleeping children; they would otherwise run for
    // a minute.
    list.clear();
    EXPECT_FALSE(platform::process_is_running(first)) << "a destroyed record ends its process";
}

// The launcher's records with the real helper, as the launcher writes it out, and the game it
// starts; the test process is the launcher here, with the windowless video driver.
class SupervisedSessions : public ::testing::Test {
protected:
    // Prepares a profile that can play without a user: one launcher run supplies the helper's
    // path, then the library and runtime files name the test cartridge and the boot program. A
    // fatal failure here makes gtest skip the test body.
    void SetUp() override {
        const platform::ProcessExit start = m_folder.run({});
        const nlohmann::json record = testing::start_up_record(start);
        ASSERT_TRUE(record.is_object()) << start.stderr_text;
        m_state.launcher_path = m_folder.launcher();
        m_state.profile_folder = m_folder.default_profile();
        // The path is taken from the launcher's own start-up record, so the tests use the helper
        // of that run and do not assume where it lies.
        m_state.setup_helper_path = record.value("setup_helper_path", "");
        // The library as an import of the test cartridge leaves it.
        test_support::write_file(m_state.profile_folder / "frontend-rom-library.tsv",
                                 "zvk-rom-library-1\nus\nus\tverified\t" + std::string(cartridge::test_cartridge_path) + "\n");
        test_support::write_file(m_state.profile_folder / "frontend-runtime.txt", std::string(ZVK_NATIVE_BOOT_PATH) + "\n");
    }

    // Declared first because the environment members below read its folders while they are
    // constructed. Members are destroyed in reverse order, so the folder outlives them.
    testing::LauncherFolder m_folder;
    // What the children inherit from the launcher: the folder's, never the user's own.
    test_support::ScopedEnvironment m_video{"SDL_VIDEODRIVER", "dummy"};
    test_support::ScopedEnvironment m_audio{"SDL_AUDIODRIVER", "dummy"};
    test_support::ScopedEnvironment m_display{"DISPLAY", std::nullopt};
    test_support::ScopedEnvironment m_wayland{"WAYLAND_DISPLAY", std::nullopt};
    test_support::ScopedEnvironment m_home{"HOME", m_folder.home().string()};
    test_support::ScopedEnvironment m_config{"XDG_CONFIG_HOME", m_folder.config_home().string()};
    test_support::ScopedEnvironment m_cache{"XDG_CACHE_HOME", m_folder.cache_home().string()};
    test_support::ScopedEnvironment m_data{"XDG_DATA_HOME", m_folder.data_home().string()};
    // Declared last, so it is destroyed first: its records end their processes while the folder
    // and the environment are still in place.
    LauncherState m_state;
};

// Follows one session from start to close, with a second start tried both right after the first
// and once the game is up.
TEST_F(SupervisedSessions, ASecondPlayIsRefusedWhileOneRunsAndClosingTheRecordEndsTheGame) {
    ASSERT_TRUE(StartSupervisedProcess(m_state, m_state.session_process, "play", 0)) << m_state.status_text;
    const int helper = m_state.session_process.process.pid();
    EXPECT_TRUE(ProcessRunning(m_state.session_process));
    // The refusal comes before the record is closed, so the id compared below must still be that
    // of the first helper.
    EXPECT_FALSE(StartSupervisedProcess(m_state, m_state.session_process, "play", 0));
    EXPECT_EQ(m_state.status_text, "") << "a refused start reports nothing";
    EXPECT_EQ(m_state.session_process.process.pid(), helper);

    // The game runs below the helper (its supervising process and the session child) and has
    // built its renderer.
    ASSERT_TRUE(testing::session_logged(m_state.profile_folder, "renderer_setup=ready", 120s));
    // The ids are collected while the helper lives, since its descendants cannot be found through
    // it once it has ended.
    const std::vector<int> below = testing::process_descendants(helper);
    ASSERT_GE(below.size(), 2u);
    for (const int pid : below) EXPECT_TRUE(platform::process_is_running(pid)) << pid;
    EXPECT_TRUE(ProcessRunning(m_state.session_process));
    // Tried again now that the game is up, to show that the refusal lasts as long as the helper
    // runs.
    EXPECT_FALSE(StartSupervisedProcess(m_state, m_state.session_process, "play", 0));
    CloseProcessRecord(m_state.session_process);
    // Checked without a wait: the helper itself must be gone when `CloseProcessRecord` returns.
    // The processes below it get time in the loop that follows.
    EXPECT_FALSE(platform::process_is_running(helper));
    for (const int pid : below) {
        // Polls up to 1500 times at 20 ms, about 30 seconds for each process, and stops as soon as
        // it has gone.
        for (int i = 0; i < 1500 && platform::process_is_running(pid); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(platform::process_is_running(pid)) << pid;
    }
    EXPECT_FALSE(ProcessRunning(m_state.session_process));
}

// Starts the same verb twice with the same window. Both succeed, because each start gets a new
// record and so never meets a running one.
TEST_F(SupervisedSessions, EveryBackgroundStartIsARecordOfItsOwn) {
    ASSERT_TRUE(StartBackgroundProcess(m_state, "map", 7)) << m_state.status_text;
    ASSERT_TRUE(StartBackgroundProcess(m_state, "map", 7)) << m_state.status_text;
    ASSERT_EQ(m_state.background_processes.size(), 2u);
    EXPECT_NE(m_state.background_processes[0]->process.pid(), m_state.background_processes[1]->process.pid());
    // Each record ends its own process; the finished ones are pruned.
    for (const std::unique_ptr<ProcessRecord>& record : m_state.background_processes) CloseProcessRecord(*record);
    // Counts over several passes, since the two records need not be removed in the same one. The
    // loop allows about 60 seconds, 3000 passes at 20 ms.
    std::size_t pruned = 0;
    for (int i = 0; i < 3000 && pruned < 2; ++i) {
        pruned += PruneFinishedProcesses(m_state.background_processes);
        if (pruned < 2) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(pruned, 2u);
    EXPECT_TRUE(m_state.background_processes.empty());
}

// Under the windowless driver the other programs' windows are the layer's foreign windows.
TEST(BringProcessWindowToFront, TheFirstShownWindowOfTheProcessIsRestoredAndComesToTheFront) {
    // Set before the window system opens, as the driver is chosen at that point.
    const test_support::ScopedEnvironment video("SDL_VIDEODRIVER", "dummy");
    ASSERT_TRUE(platform::open_window_system());
    namespace dummy = platform::dummy_windows;
    const platform::WindowHandle other = dummy::create_foreign_window(0, 100, 100);
    const platform::WindowHandle hidden = dummy::create_foreign_window(0, 100, 100);
    const platform::WindowHandle minimised = dummy::create_foreign_window(0, 100, 100);
    const platform::WindowHandle later = dummy::create_foreign_window(0, 100, 100);
    // Only `other` belongs to process 111. The remaining three share 222, so they differ just in
    // whether they are shown.
    dummy::set_process_id(other, 111);
    for (const platform::WindowHandle window : {hidden, minimised, later}) dummy::set_process_id(window, 222);
    // The hidden window must be passed over even though its process matches.
    dummy::set_visible(hidden, false);
    dummy::set_minimised(minimised, true);
    // Gives the foreground to another process first, so that the change made by the walk can be
    // seen.
    dummy::set_foreground(other);

    std::vector<platform::WindowHandle> visited;
    platform::enumerate_windows([&](platform::WindowHandle window) {
        visited.push_back(window);
        return BringProcessWindowToFront(window, 222);
    });
    EXPECT_EQ(platform::foreground_window(), minimised);
    EXPECT_FALSE(platform::window_minimised(minimised));
    // `later` also belongs to 222 and is not hidden, so a walk that went on would have visited it
    // and given it the foreground.
    EXPECT_EQ(visited.back(), minimised) << "the walk stops there";

    // No window has the id 333, so the callback returns true for each one and the walk runs to its
    // end.
    platform::enumerate_windows([](platform::WindowHandle window) { return BringProcessWindowToFront(window, 333); });
    EXPECT_EQ(platform::foreground_window(), minimised) << "no window of that process: nothing changes";
    for (const platform::WindowHandle window : {other, hidden, minimised, later}) dummy::destroy_foreign_window(window);
    platform::close_window_system();
}

}  // namespace
}  // namespace zvk::launcher
