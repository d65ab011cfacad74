// The input replay and menu-pointer replay rows of a real child session: what each file and
// switch does to the start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/test_support/test_support.h"
#include "platform/process.h"
#include "tools/cartridge/test_cartridge.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts the boot program with replay files written to a temporary folder and compares its exit
// code and, for refusals, its standard error with what the start-up must do. Refused inputs go
// through run_child, where a supervising parent adds its own line after the child's. Accepted
// inputs go through run_probe, which starts the program directly and must end with 0. Both build
// their arguments and meet in run, which adds the log and configuration paths. The expected text
// of a refusal is the child's message, if it gives one, followed by the parent's line.
constexpr std::string_view rejected = "native boot child rejected: exit=0x00000003\n";
constexpr std::string_view replay_message = "native boot setup failed: input replay\n";
constexpr std::string_view menu_message = "native boot setup failed: menu pointer probe requires bounded input replay\n";

// gtest builds a new fixture for each test, so the files of one test do not reach another. Within
// a test they share one folder, and a second write under the same name replaces the first.
class InputReplayStartUp : public ::testing::Test {
protected:
    InputReplayStartUp() = default;

    // The temporary stream closes at the end of its statement, so the bytes are on file before a
    // child gets the path. Binary mode keeps each newline as the single byte given.
    fs::path write(const std::string& name, const std::string& bytes) const {
        const fs::path path = m_folder.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    /// The real child under a parent that relays its exit; a play run when `play`.
    platform::ProcessExit run_child(Environment env, bool play = false) const {
        // The parent learns the mode and the program to start from the environment; its arguments
        // carry the run's settings, where a play run passes 0 and 1 in the places of 3 and 0.
        env.emplace_back("ZVK_TEST_CHILD_MODE", "boot");
        env.emplace_back("ZVK_TEST_CHILD_PROGRAM", ZVK_NATIVE_BOOT_PATH);
        return run(ZVK_SUPERVISOR_TEST_CHILD_PATH,
                   {"--supervise", cartridge::test_cartridge_path, test_support::run_test_watchdog_ms, play ? "0" : "3",
                    "0", play ? "1" : "0",
                    "80000438"},
                   std::move(env));
    }
    /// A three-retrace probe of the game program.
    platform::ProcessExit run_probe(Environment env) const {
        return run(ZVK_NATIVE_BOOT_PATH,
                   {"--rom", cartridge::test_cartridge_path, "--probe-retraces", "3", "--watchdog-ms",
                    test_support::run_test_watchdog_ms},
                   std::move(env));
    }

private:
    static const char* current_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    // Args and env are taken by value, so what is added here stays out of the caller's copy. The
    // names listed after the environment are unset for the child, so that settings of the shell
    // running the tests cannot change a result.
    platform::ProcessExit run(const fs::path& program, std::vector<std::string> args, Environment env) const {
        env.emplace_back("ZVK_SUPPORT_LOG", (m_folder.path() / "support.log").string());
        env.emplace_back("XDG_CONFIG_HOME", (m_folder.path() / "config").string());
        return platform::run_process({program,
                                      std::move(args),
                                      std::move(env),
                                      {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE",
                                       "ZVK_PHASE9_GUEST_LEAF_PROBE", "ZVK_CONTROLLER_CONFIG"},
                                      {}});
    }

    test_support::TempFolder m_folder;
};

// The first two rows repeat the range 0,1 with 8000 and then 0 in the fourth column, which a load
// by retrace refuses. The same text is the script with a landmark in the gameplay-time test.
const std::string by_poll_script = "zvk-phase8-input-v9\n"
                                   "0,1,1,8000,0,0,0,0,0,0,0,0,0,0\n"
                                   "0,1,1,0,0,0,0,0,0,0,0,0,0,0\n"
                                   "1,2,1,0,0,0,3,4,-4,128,0,0,0,2\n";

TEST_F(InputReplayStartUp, ScriptsThatDoNotLoadStopTheStartUp) {
    struct Case {
        const char* name;
        std::string script;
        bool by_poll;
    };
    // In the last row 5,7 and 6,8 are different ranges that share 6: the by-poll switch accepts
    // the exact repeat in by_poll_script but still refuses a partial overlap.
    const Case cases[] = {
        {"disabled entry with buttons", "zvk-phase8-input-v2\n0,10,0,8000,0,0\n", false},
        {"unknown header", "zvk-phase8-input-v0\n", false},
        {"repeated range by retrace", "zvk-phase8-input-v2\n5,6,1,0,0,0\n5,6,1,0,0,0\n", false},
        {"overlap by poll", "zvk-phase8-input-v2\n5,7,1,0,0,0\n6,8,1,0,0,0\n", true},
    };
    for (const Case& c : cases) {
        Environment env{{"ZVK_PHASE8_INPUT_REPLAY", write("script.txt", c.script).string()}};
        if (c.by_poll) env.emplace_back("ZVK_PHASE9_REPLAY_BY_POLL", "1");
        const auto exit = run_child(env);
        EXPECT_EQ(exit.exit_code, 3) << c.name;
        EXPECT_EQ(exit.stderr_text, std::string(replay_message) + std::string(rejected)) << c.name;
    }
    // This path lies outside the fixture's folder and is not written by the test, so the row holds
    // as long as the system's temporary folder has no file of that name.
    const auto missing = run_child({{"ZVK_PHASE8_INPUT_REPLAY", (fs::temp_directory_path() / "zvk-none.txt").string()}});
    EXPECT_EQ(missing.exit_code, 3);
    EXPECT_EQ(missing.stderr_text, std::string(replay_message) + std::string(rejected));
}

TEST_F(InputReplayStartUp, ALoadedScriptLetsTheProbeRun) {
    // The by-poll repeat of one retrace loads only with the by-poll switch.
    const std::string script = write("script.txt", by_poll_script).string();
    const auto by_retrace = run_child({{"ZVK_PHASE8_INPUT_REPLAY", script}});
    EXPECT_EQ(by_retrace.exit_code, 3);
    EXPECT_EQ(by_retrace.stderr_text, std::string(replay_message) + std::string(rejected));

    const auto exit = run_probe({{"ZVK_PHASE8_INPUT_REPLAY", script}, {"ZVK_PHASE9_REPLAY_BY_POLL", "1"}});
    EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_EQ(test_support::without_surface_failure(exit.stderr_text), "");
}

TEST_F(InputReplayStartUp, GameplayTimeNeedsALandmarkEntry) {
    // Both runs below take these same two switches, so the different outcome comes from the script
    // each one names.
    const Environment gameplay{{"ZVK_PHASE9_REPLAY_BY_POLL", "1"}, {"ZVK_PHASE9_REPLAY_GAMEPLAY_TIME", "1"}};
    Environment without = gameplay;
    without.emplace_back("ZVK_PHASE8_INPUT_REPLAY",
                         write("plain.txt", "zvk-phase8-input-v4\n0,1,1,0,0,0,5,10,10\n").string());
    const auto refused = run_child(without);
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_EQ(test_support::without_surface_failure(refused.stderr_text), rejected) << "refused without a message";

    Environment with = gameplay;
    with.emplace_back("ZVK_PHASE8_INPUT_REPLAY", write("landmark.txt", by_poll_script).string());
    const auto exit = run_probe(with);
    EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
}

TEST_F(InputReplayStartUp, MenuPointerReplayNeedsABoundedReplayAndAValidFile) {
    const std::string script = write("script.txt", "zvk-phase8-input-v2\n0,10,1,8000,0,0\n").string();
    const std::string menu = write("menu.txt", "zvk-menu-pointer-v1\n10 1 1 1\n11 2 2 0\n").string();
    struct Case {
        const char* name;
        Environment env;
        bool play;
    };
    // The first row pairs two valid files, so the play flag alone causes its refusal. The whole
    // table is built before the first child starts, which is why the files written inside it need
    // names of their own, unlike script.txt in the loop of the first test.
    const Case cases[] = {
        {"a play run", {{"ZVK_PHASE8_INPUT_REPLAY", script}, {"ZVK_PHASE9_MENU_POINTER_REPLAY", menu}}, true},
        {"no input replay", {{"ZVK_PHASE9_MENU_POINTER_REPLAY", menu}}, false},
        {"repeated frame",
         {{"ZVK_PHASE8_INPUT_REPLAY", script},
          {"ZVK_PHASE9_MENU_POINTER_REPLAY", write("repeat.txt", "zvk-menu-pointer-v1\n10 1 1 0\n10 2 2 0\n").string()}},
         false},
        {"x past the width",
         {{"ZVK_PHASE8_INPUT_REPLAY", script},
          {"ZVK_PHASE9_MENU_POINTER_REPLAY", write("wide.txt", "zvk-menu-pointer-v1\n10 -321 0 0\n").string()}},
         false},
        {"missing file",
         {{"ZVK_PHASE8_INPUT_REPLAY", script},
          {"ZVK_PHASE9_MENU_POINTER_REPLAY", (fs::temp_directory_path() / "zvk-none.txt").string()}},
         false},
    };
    for (const Case& c : cases) {
        const auto exit = run_child(c.env, c.play);
        EXPECT_EQ(exit.exit_code, 3) << c.name;
        // One message covers every row, a bad or missing menu file included, though its words
        // speak only of the input replay.
        EXPECT_EQ(exit.stderr_text, std::string(menu_message) + std::string(rejected)) << c.name;
    }
    // The pair of files refused in the play row is accepted here, in a run of three retraces.
    const auto exit = run_probe({{"ZVK_PHASE8_INPUT_REPLAY", script}, {"ZVK_PHASE9_MENU_POINTER_REPLAY", menu}});
    EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
}

}  // namespace
}  // namespace zvk::boot::native
