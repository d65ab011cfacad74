// A launcher killed while it records a new data root: the storage-location file still holds one
// whole line, the old one or the new one.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "launcher/shell/data_root.h"
#include "platform/process.h"
#include "tools/test_support/test_support.h"

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;

TEST(StorageLocationKill, AKilledWriteLeavesTheOldLineOrTheNewOne) {
    test_support::TempFolder folder;
    const fs::path launcher = folder / "ZVK-Launcher";
    fs::create_directories(folder / "a");
    fs::create_directories(folder / "b");
    const fs::path location = folder / "storage-location.txt";
    // The seed is the test's: the same kill times on every run.
    std::mt19937 random(139);
    std::uniform_int_distribution<int> delay_us(0, 40'000);
    int ended_on_b = 0;
    for (int round = 0; round < 100; ++round) {
        WriteStorageLocation(launcher, folder / "a");
        std::string error;
        std::optional<platform::Process> writer = platform::Process::start(
            {ZVK_STORAGE_LOCATION_WRITER_PATH, {launcher.string(), (folder / "a").string(), (folder / "b").string()}, {}, {}, {}},
            error);
        ASSERT_TRUE(writer) << error;
        // The kill falls inside the writer's loop, however long a loaded machine takes to start it:
        // its second folder is in once.
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             test_support::read_file(location) != "b\n" && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        writer->kill();
        const platform::ProcessExit exit = writer->wait(std::chrono::seconds(30));
        ASSERT_TRUE(exit.signal == 9 || exit.exit_code == 0) << "the writer never stops by itself: " << exit.stderr_text;
        const std::string line = test_support::read_file(location);
        ASSERT_TRUE(line == "a\n" || line == "b\n") << "round " << round << ": [" << line << "]";
        ended_on_b += line == "b\n";
    }
    EXPECT_GT(ended_on_b, 0) << "some kills came after a write";
}

}  // namespace
}  // namespace zvk::launcher
