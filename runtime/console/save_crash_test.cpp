// A child writes flash and pak saves in a loop and is killed with SIGKILL at random moments;
// after every kill both files must be complete images of one generation that load cleanly.

#include "runtime/console/flash_store.h"
#include "runtime/console/save_binding.h"
#include "runtime/console/internal/save_crash_image.h"
#include "runtime/console/internal/save_test_files.h"

#include "platform/process.h"
#include "tools/test_support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

namespace zvk::console {
namespace {

using testing::ScratchFolder;

constexpr int kills = 200;

std::filesystem::path child_path() { return platform::current_executable_path().parent_path() / "save_crash_child"; }

// Polls for the marker's existence only; its content is never read, so seeing it half-written does
// no harm. False means the limit passed without it.
bool wait_for(const std::filesystem::path& marker, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(marker)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

TEST(SaveCrashSafety, KilledWriterLeavesACompleteOldOrNewFile) {
    ASSERT_TRUE(std::filesystem::exists(child_path())) << child_path();
    ScratchFolder folder;
    const std::filesystem::path flash = folder / "flash.bin";
    const std::filesystem::path pak = folder / "pak.bin";
    const std::filesystem::path ready = folder / "ready";
    ASSERT_EQ(write_file_atomically(AtomicWriteForm::flash, flash, testing::crash_flash_image(0)), SaveResult::done);
    {
        ControllerPakStore store(session_pak_parameters.capacity, session_pak_parameters.note_limit);
        testing::fill_crash_pak(store, 0);
        ASSERT_EQ(store.write_file(pak), SaveResult::done);
    }

    // The fixed seed repeats the same delays on each run, though the child's progress at each kill
    // still varies with scheduling.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 6000);
    std::uint64_t flash_generation = 0;
    std::uint64_t pak_generation = 0;
    // Counted for the report only; whether a kill leaves a temporary depends on timing.
    int temporaries_left = 0;
    for (int kill = 0; kill < kills; ++kill) {
        // Without this the marker of the previous child would satisfy wait_for at once, before the
        // new child had saved anything.
        std::filesystem::remove(ready);
        std::string error;
        auto child = platform::Process::start(
            {child_path(), {flash.string(), pak.string(), ready.string(), std::to_string(flash_generation + 1)}, {}, {}, {}},
            error);
        ASSERT_TRUE(child) << error;
        // The marker appears after both first saves of this child. Killing earlier could break the
        // pairing check below: from flash 57 and pak 56 the child starts at 58, and a kill between
        // its first two writes would leave 58 beside 56.
        ASSERT_TRUE(wait_for(ready, std::chrono::seconds(10))) << "child never saved, kill " << kill;
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        child->kill();
        // The files are read only after the child has ended. Signal 9 shows that the kill ended
        // it, since a failed save would have exited with code 3.
        const platform::ProcessExit exit = child->wait(std::chrono::seconds(10));
        ASSERT_EQ(exit.signal, 9) << "kill " << kill << ": " << exit.exit_code << " " << exit.stderr_text;

        FlashStore store;
        ASSERT_EQ(store.load(flash), SaveResult::done) << "kill " << kill;
        const std::vector<std::uint8_t> image(store.image().begin(), store.image().end());
        // The generation read from the image is used to rebuild the whole expected image, so a mix
        // of two generations fails the comparison.
        const std::uint64_t generation = testing::crash_flash_generation(image);
        ASSERT_EQ(image, testing::crash_flash_image(generation)) << "kill " << kill << ": torn flash file";
        ASSERT_GE(generation, flash_generation) << "kill " << kill << ": an older flash file came back";
        flash_generation = generation;

        ControllerPakStore loaded(session_pak_parameters.capacity, session_pak_parameters.note_limit);
        ASSERT_EQ(loaded.read_file(pak), SaveResult::done) << "kill " << kill;
        const std::optional<std::uint64_t> pak_loaded = testing::crash_pak_generation(loaded);
        ASSERT_TRUE(pak_loaded) << "kill " << kill << ": pak notes of no single generation";
        ASSERT_GE(*pak_loaded, pak_generation) << "kill " << kill;
        // The pak is written after the flash of the same generation.
        ASSERT_TRUE(*pak_loaded == flash_generation || *pak_loaded + 1 == flash_generation) << "kill " << kill;
        pak_generation = *pak_loaded;

        // A kill between creating and renaming a temporary leaves it beside the target; the next
        // bind of that target removes it.
        for (const std::string& name : folder.entries())
            if (name.find(".tmp-") != std::string::npos) ++temporaries_left;
        {
            SaveBinding session;
            ASSERT_TRUE(bind_flash_save_file(session, flash.string().c_str())) << "kill " << kill;
            ASSERT_TRUE(bind_controller_pak_file(session, pak.string().c_str())) << "kill " << kill;
        }
        for (const std::string& name : folder.entries())
            ASSERT_EQ(name.find(".tmp-"), std::string::npos) << "kill " << kill << ": " << name << " outlived a bind";
    }
    std::cout << "generations reached: " << flash_generation << ", kills that left a temporary: " << temporaries_left
              << " of " << kills << "\n";
    // Each child starts one above the last generation on disk and saves it before the kill, so 200
    // kills raise the number by at least 200.
    EXPECT_GE(flash_generation, static_cast<std::uint64_t>(kills)) << "every child saved at least once";
}

TEST(SaveCrashSafety, WriteThatRunsOutOfSpaceLeavesTheOldFile) {
    ASSERT_TRUE(std::filesystem::exists(child_path())) << child_path();
    ScratchFolder folder;
    const std::filesystem::path flash = folder / "flash.bin";
    const std::vector<std::uint8_t> old_image = testing::crash_flash_image(7);
    ASSERT_EQ(write_file_atomically(AtomicWriteForm::flash, flash, old_image), SaveResult::done);
    // A file size limit makes the write of the 128 KiB image fail part way, as a full disk does;
    // the ignored SIGXFSZ turns the overrun into a write error.
    const std::string script = "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"";
    // The shell takes the child's path as $0 and the rest as "$@", and exec keeps the limit and
    // the ignored signal while making the exit code the child's own. 64 blocks are 32 KiB at 512
    // bytes each or 64 KiB at 1024, below the 128 KiB image in both cases.
    const platform::ProcessExit exit = test_support::run_child(
        {"/bin/sh",
         {"-c", script, child_path().string(), flash.string(), (folder / "pak.bin").string(), (folder / "ready").string(), "8"},
         {}, {}, {}},
        std::chrono::seconds(20));
    EXPECT_EQ(exit.exit_code, 3) << exit.stderr_text;
    FlashStore store;
    ASSERT_EQ(store.load(flash), SaveResult::done);
    EXPECT_TRUE(std::equal(store.image().begin(), store.image().end(), old_image.begin()));
    // No pak or ready file either: the child stops at its first flash write, before it reaches
    // them.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"flash.bin"}) << "the failed temporary is removed";
}

}  // namespace
}  // namespace zvk::console
