/*
 * Pins down which command lines ReadSetupCommand takes and where the values go. The first test
 * runs a table of whole lines and looks only at whether a command comes back; the second reads two
 * good lines and compares the fields. A new verb or option needs a row in the table and, if it
 * carries a value, a check in the second test.
 */
#include "launcher/setup/setup_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zvk::launcher::setup {
namespace {

TEST(SetupCommandLine, TheLauncherLinesAreReadAndAllOthersRefused) {
    struct Case {
        std::vector<std::string> arguments;
        bool read;
    };
    // The space shows that the profile folder is one argument and is not split.
    const std::string p = "/profiles/my profile";
    // Most refused rows differ from a good line in one point, so a failure names the broken rule.
    // The two twenty-digit windows sit on either side of the 64-bit limit, and "map" is only the
    // start of the known verb "map-data", so verbs must match whole.
    const Case cases[] = {
        {{"--frontend-worker", "init", p, "0"}, true},
        {{"--frontend-worker", "init", p, "18446744073709551615"}, true},
        {{"--frontend-worker", "init", p, "18446744073709551616"}, false},
        {{"--frontend-worker", "init", p, "-1"}, false},
        {{"--frontend-worker", "init", p, "0x10"}, false},
        {{"--frontend-worker", "init", p, ""}, false},
        {{"--frontend-worker", "init", "relative/profile", "1"}, false},
        {{"--frontend-worker", "init", "", "1"}, false},
        {{"--frontend-worker", "init", p}, false},
        {{"--frontend-worker", "Init", p, "1"}, false},
        {{"--frontend-worker", "map", p, "1"}, false},
        {{"--frontend-worker", "map-data", p, "1"}, true},
        {{"init", p, "1"}, false},
        {{"--frontend-worker", "init", p, "1", "--region", "pal"}, true},
        {{"--frontend-worker", "init", p, "1", "--region", "usa"}, false},
        {{"--frontend-worker", "init", p, "1", "--region", "us", "--region", "us"}, false},
        {{"--frontend-worker", "init", p, "1", "--region"}, false},
        {{"--frontend-worker", "setup", p, "1", "--region", "us"}, false},
        {{"--frontend-worker", "play", p, "1", "--input-replay", "/r.txt", "--progress-output", "/p.json",
          "--diagnostics", "/d", "--cutscene-review-request", "/c.json"},
         true},
        {{"--frontend-worker", "play", p, "1", "--weather-diagnostics", "/d"}, true},
        {{"--frontend-worker", "play", p, "1", "--diagnostics", "/d", "--weather-diagnostics", "/e"}, false},
        {{"--frontend-worker", "play", p, "1", "--input-replay", "/r", "--input-replay", "/r"}, false},
        {{"--frontend-worker", "play", p, "1", "--input-replay", "r.txt"}, false},
        {{"--frontend-worker", "import-rom", p, "1", "--input-replay", "/r.txt"}, false},
        {{"--frontend-worker", "play", p, "1", "--bogus", "/x"}, false},
    };
    for (const Case& c : cases) {
        std::string shown;
        // The brackets keep an empty argument visible in the failure message.
        for (const std::string& argument : c.arguments) shown += " [" + argument + "]";
        EXPECT_EQ(ReadSetupCommand(c.arguments).has_value(), c.read) << shown;
    }
}

TEST(SetupCommandLine, ValuesLandInTheirFields) {
    // The diagnostics option comes before the progress option here, the reverse of the table's
    // long line: the order of options is free.
    const std::vector<std::string> play{"--frontend-worker", "play", "/p", "1050626", "--weather-diagnostics",
                                        "/w", "--progress-output", "/o.json"};
    const std::optional<SetupCommand> command = ReadSetupCommand(play);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->verb, "play");
    EXPECT_EQ(command->profile, "/p");
    // Decimal 1050626 is 1048576 + 2050, which is 0x100000 + 0x802.
    EXPECT_EQ(command->window, 0x100802u);
    EXPECT_EQ(command->diagnostics, "/w");
    EXPECT_TRUE(command->weather_diagnostics);
    EXPECT_EQ(command->progress_output, "/o.json");
    EXPECT_TRUE(command->input_replay.empty());
    const std::vector<std::string> init{"--frontend-worker", "init", "/p", "7", "--region", "jpn"};
    EXPECT_EQ(ReadSetupCommand(init)->region, "jpn");
}

}  // namespace
}  // namespace zvk::launcher::setup
