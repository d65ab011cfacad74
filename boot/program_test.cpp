/*
 * Runs the boot program as a child process and checks its exit codes and exact messages for bad
 * usage, queries, profiles and unusable files. Exit code 64 stands for a usage error, 2 for a
 * profile or game image that is refused, and 3 for a setup failure in the game's child process.
 * Expected messages are written out in full, so a change of wording in the program must be made
 * here as well.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot {
namespace {

platform::ProcessExit run(std::vector<std::string> args, test_support::Environment env = {}) {
    return test_support::run_child(ZVK_NATIVE_BOOT_PATH, std::move(args), std::move(env), {"ZVK_SUPPORT_LOG"});
}

// Compared with the whole of stderr, so it includes the line feed that the program adds after its
// usage text.
constexpr const char* usage =
    "usage: zvk-native-boot [--config <path>] [--rom <path>] [--save <path>] [--controller-pak <path>] "
    "[--watchdog-ms <1..3600000>] [--probe-retraces <3..1000000> | --probe-polls <1..1000000> | --play] "
    "(a config may supply the ROM and persistent-device paths; default: max(30000 ms, 40 ms/retrace), 3 retraces)\n";

TEST(Program, UsageErrorsExit64) {
    // In turn: two options that exclude each other, an option without its value, a number below
    // the allowed range of 1 to 3600000, and an unknown option.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--describe", "--play"}, {"--rom"}, {"--watchdog-ms", "0"}, {"--bogus"}}) {
        const auto exit = run(args);
        EXPECT_EQ(exit.exit_code, 64) << args[0];
        EXPECT_EQ(exit.stderr_text, usage);
        EXPECT_EQ(exit.stdout_text, "");
    }
}

TEST(Program, FrontendVersion) {
    const auto exit = run({"--frontend-version"});
    EXPECT_EQ(exit.exit_code, 0);
    EXPECT_EQ(exit.stdout_text, "zvk-frontend-1\n");
}

TEST(Program, ProfileFailureExits2) {
    const test_support::TempFolder temp;
    const auto folder = temp / "missing";
    const auto exit = run({"--config", (folder / "profile.txt").string()});
    EXPECT_EQ(exit.exit_code, 2);
    EXPECT_EQ(exit.stderr_text, "native boot setup failed: persistent profile\n");
    // A failed run must not leave a new folder behind.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(Program, ConfigIsWrittenThenRead) {
    const test_support::TempFolder temp;
    const auto folder = temp.path();
    const auto profile = folder / "p" / "profile.txt";
    // The cartridge file is never created, so the boot can't succeed and its exact code is left
    // open. What counts is that the profile is written before the image is needed.
    const auto first = run({"--config", profile.string(), "--rom", (folder / "cart.z64").string()});
    EXPECT_NE(first.exit_code, 64);
    EXPECT_EQ(first.stderr_text.find("persistent profile"), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(profile));
    // No --rom this time, so the path has to come from the file the first run wrote.
    const auto second = run({"--config", profile.string()});
    EXPECT_EQ(second.stderr_text.find("persistent profile"), std::string::npos) << "the ROM comes from the profile";
}

// A FIFO nobody writes, or a device, given as the game image or the profile: refused at once and
// never read without bound (before, the open waited for ever and /dev/zero grew to gigabytes).
TEST(Program, NonRegularImageAndProfileAreRefusedWithoutWaiting) {
    // The process id keeps test programs running at the same time apart, and the removal clears
    // what an earlier run with the same id may have left.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("zvk-program-test-fifo-" + std::to_string(platform::current_process_id()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string fifo = (folder / "fifo").string();
    ASSERT_EQ(platform::run_process({"/usr/bin/mkfifo", {fifo}, {}, {}, {}}).exit_code, 0);
    const std::string cartridge = cartridge::test_cartridge_path;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string stderr_text;
    };
    const std::string profile_failed = "native boot setup failed: persistent profile\n";
    // Builds the expected message from the path, since the FIFO's name changes from run to run.
    const auto not_regular = [](const std::string& image) {
        return "native boot setup failed: game image " + image + " is not a regular file\n";
    };
    // The two profile cases name a good cartridge, so the profile is the one thing that can be
    // refused, and its message is the general one without a path.
    for (const Case& c : {Case{"FIFO image", {"--rom", fifo}, not_regular(fifo)},
                          Case{"device image", {"--rom", "/dev/zero"}, not_regular("/dev/zero")},
                          Case{"FIFO profile", {"--config", fifo, "--rom", cartridge}, profile_failed},
                          Case{"device profile", {"--config", "/dev/zero", "--rom", cartridge}, profile_failed}}) {
        // The time limit turns an endless wait on the FIFO or an endless read of the device into a
        // reported timeout instead of a hanging test.
        const auto exit = platform::run_process(
            {ZVK_NATIVE_BOOT_PATH, c.args, {}, {"ZVK_SUPPORT_LOG"}, {}}, std::chrono::seconds(30));
        EXPECT_FALSE(exit.timed_out) << c.what;
        EXPECT_EQ(exit.exit_code, 2) << c.what << ": " << exit.stderr_text;
        EXPECT_EQ(exit.stderr_text, c.stderr_text) << c.what;
    }
    std::filesystem::remove_all(folder);
}

// Under a file-size limit the game program ends with its own setup failure: the 4 MiB guest-RAM
// mapping fails as a write does, rather than the child dying of SIGXFSZ (exit=0xc0000019).
TEST(Program, FileSizeLimitFailsTheSetupInsteadOfKillingTheChild) {
    // The limit counts blocks of 512 or 1024 bytes, depending on the shell, so 64 of them are at
    // most 64 KiB, far below the 4 MiB mapping. The argument after the script becomes $0, here the
    // program, and the rest become $@. With exec the program replaces the shell, so the exit code
    // seen is its own.
    const std::string script = std::string("ulimit -f 64; exec \"$0\" \"$@\"");
    const auto exit = platform::run_process({"/bin/sh",
                                             {"-c", script, ZVK_NATIVE_BOOT_PATH, "--rom", cartridge::test_cartridge_path},
                                             {},
                                             {"ZVK_SUPPORT_LOG"},
                                             {}},
                                            std::chrono::seconds(60));
    // The child reports the failed address space and exits with 3; the parent then adds its own
    // line with that code and returns 3 as well.
    EXPECT_EQ(exit.exit_code, 3);
    EXPECT_EQ(exit.stderr_text,
              "native boot setup failed: guest address space\nnative boot child rejected: exit=0x00000003\n");
}

}  // namespace
}  // namespace zvk::boot
