#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot {
namespace {

platform::ProcessExit run(std::vector<std::string> args, test_support::Environment env = {}) {
    return test_support::run_child(ZVK_NATIVE_BOOT_PATH, std::move(args), std::move(env), {"ZVK_SUPPORT_LOG"});
}

constexpr const char* usage =
    "usage: zvk-native-boot [--config <path>] [--rom <path>] [--save <path>] [--controller-pak <path>] "
    "[--watchdog-ms <1..3600000>] [--probe-retraces <3..1000000> | --probe-polls <1..1000000> | --play] "
    "(a config may supply the ROM and persistent-device paths; default: max(30000 ms, 40 ms/retrace), 3 retraces)\n";

TEST(Program, UsageErrorsExit64) {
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
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(Program, ConfigIsWrittenThenRead) {
    const test_support::TempFolder temp;
    const auto folder = temp.path();
    const auto profile = folder / "p" / "profile.txt";
    const auto first = run({"--config", profile.string(), "--rom", (folder / "cart.z64").string()});
    EXPECT_NE(first.exit_code, 64);
    EXPECT_EQ(first.stderr_text.find("persistent profile"), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(profile));
    const auto second = run({"--config", profile.string()});
    EXPECT_EQ(second.stderr_text.find("persistent profile"), std::string::npos) << "the ROM comes from the profile";
}

}  // namespace
}  // namespace zvk::boot
