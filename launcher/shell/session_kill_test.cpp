// A launcher killed outright while the game runs: nothing it supervises outlives it. The launcher
// is started with --play, so that its first session's "init" is followed by "play" with the
// helper it wrote out and the real game program beside it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "launcher/shell/launcher_run_test_support.h"
#include "platform/child_process.h"
#include "tools/cartridge/test_cartridge.h"

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SessionKill, SigkillOfTheLauncherLeavesNoHelperAndNoGame) {
    testing::LauncherFolder folder;
    folder.add_game_program();
    // The image "init" finds in the profile and verifies, which --play then plays.
    const fs::path roms = folder.default_profile() / "roms";
    fs::create_directories(roms);
    fs::copy_file(cartridge::test_cartridge_path, roms / "zvk-us.z64");

    std::string error;
    std::optional<platform::Process> launcher = platform::Process::start(folder.options({"--play"}), error);
    ASSERT_TRUE(launcher) << error;
    std::future<platform::ProcessExit> exit = std::async(std::launch::async, [&] { return launcher->wait(10min); });

    // The helper, the game's supervising process and its session child, once the game has built
    // its renderer (after the verification run of "init").
    const bool playing = testing::session_logged(folder.default_profile(), "renderer_setup=ready", 300s);
    const std::vector<int> below = testing::process_descendants(launcher->pid());
    if (!playing) launcher->kill();
    ASSERT_TRUE(playing) << exit.get().stderr_text << test_support::read_file(folder.default_profile() / "frontend-status.txt");
    ASSERT_GE(below.size(), 3u) << "the game runs below the helper";
    for (const int pid : below) EXPECT_TRUE(platform::process_is_running(pid)) << pid;
    ASSERT_EQ(::kill(launcher->pid(), SIGKILL), 0);
    const platform::ProcessExit ended = exit.get();
    EXPECT_EQ(ended.signal, SIGKILL);
    EXPECT_EQ(ended.stdout_text, "") << "killed before its start-up record";
    for (const int pid : below) {
        for (int i = 0; i < 1500 && platform::process_is_running(pid); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(platform::process_is_running(pid)) << pid;
    }
}

}  // namespace
}  // namespace zvk::launcher
