// A launcher killed outright while the game runs: nothing it supervises outlives it. The session
// is started as the main window starts it (session_host plays that window), with the helper the
// launcher wrote out and the real game program.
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
    const platform::ProcessExit start = folder.run({});
    const nlohmann::json record = testing::start_up_record(start);
    ASSERT_TRUE(record.is_object()) << start.stderr_text;
    const fs::path profile = folder.default_profile();
    test_support::write_file(profile / "frontend-rom-library.tsv",
                             "zvk-rom-library-1\nus\nus\tverified\t" + std::string(cartridge::test_cartridge_path) + "\n");
    test_support::write_file(profile / "frontend-runtime.txt", std::string(ZVK_NATIVE_BOOT_PATH) + "\n");

    std::string error;
    std::optional<platform::Process> host = platform::Process::start(
        folder.program_options(ZVK_SESSION_HOST_PATH, {folder.launcher().string(), profile.string(),
                                                       record.value("setup_helper_path", ""), "play", "0"}),
        error);
    ASSERT_TRUE(host) << error;
    std::future<platform::ProcessExit> exit = std::async(std::launch::async, [&] { return host->wait(2min); });

    // The helper, the game's supervising process and its session child, once the game has built
    // its renderer.
    ASSERT_TRUE(testing::session_logged(profile, "renderer_setup=ready", 120s));
    const std::vector<int> below = testing::process_descendants(host->pid());
    ASSERT_GE(below.size(), 3u) << "the game runs below the helper";
    for (const int pid : below) EXPECT_TRUE(platform::process_is_running(pid)) << pid;
    ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
    const platform::ProcessExit ended = exit.get();
    EXPECT_EQ(ended.signal, SIGKILL);
    EXPECT_NE(ended.stdout_text.find("started "), std::string::npos) << ended.stdout_text;
    for (const int pid : below) {
        for (int i = 0; i < 1500 && platform::process_is_running(pid); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(platform::process_is_running(pid)) << pid;
    }
}

}  // namespace
}  // namespace zvk::launcher
