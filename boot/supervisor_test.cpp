/*
 * Tests the supervising parent from outside, as a real process. The fixture starts a test program
 * in its supervising role, which runs a child whose behaviour is set through ZVK_TEST_CHILD_*
 * variables: what it prints, how it ends, where it records its pid. Each test then compares the
 * parent's exit code and both output streams, and some also check the support log, leftover
 * processes or leftover files. Two tests aim at the game program's own child role, and the last
 * two call child_arguments and read_result_tail directly.
 */
#include "boot/supervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/child_process.h"
#include "platform/process.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot {
namespace {

namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;

// A result line that is accepted together with exit code 4; the tests also pair it with other
// codes to get a rejection. Its category is not the watchdog's, so a relayed line cannot be
// mistaken for one the parent made.
constexpr const char* first_trap_line =
    "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"audio\",\"guest_target\":\"0x00000000\","
    "\"operation\":\"native-queue-capacity\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n";

using test_support::read_file;

// Gives each test its own temporary folder and builds the options for one supervised run. The
// numbers are passed as text because they become command line arguments.
class Supervisor : public ::testing::Test {
protected:

    // The parent side of the test child: supervises another copy of it.
    platform::ProcessOptions supervise(Environment env, std::string rom = "cart.z64", std::string watchdog = "30000",
                                       std::string retraces = "3", std::string polls = "0", std::string play = "0") {
        // Points the settings folder into the temporary folder, so a run does not depend on the
        // settings of the user running the tests.
        env.emplace_back("XDG_CONFIG_HOME", (m_folder / "config").string());
        // The arguments are positional. The last one is the entry target in hex, which the
        // watchdog test finds again in the trap line as 0x80000450.
        return {ZVK_SUPERVISOR_TEST_CHILD_PATH,
                {"--supervise", rom, watchdog, retraces, polls, play, "80000450"},
                std::move(env),
                {"ZVK_SUPPORT_LOG", "ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE"},
                {}};
    }
    // Must be declared before m_folder, which is initialised from it.
    test_support::TempFolder m_temp;
    fs::path m_folder = m_temp.path();
};

// The carriage return is inserted just before the final line feed, so the child prints a line
// ending in both. The relayed line must end in the line feed alone.
TEST_F(Supervisor, RelaysTheValidatedLineAndTheChildsCode) {
    const auto exit = test_support::run_child(supervise({{"ZVK_TEST_CHILD_MODE", "print"},
                                                       {"ZVK_TEST_CHILD_OUTPUT", std::string(first_trap_line).insert(
                                                                                     std::strlen(first_trap_line) - 1, "\r")},
                                                       {"ZVK_TEST_CHILD_STDERR", "diagnostic: slow frame\n"},
                                                       {"ZVK_TEST_CHILD_EXIT", "4"}}));
    EXPECT_EQ(exit.exit_code, 4);
    EXPECT_EQ(exit.stdout_text, first_trap_line);
    // The child's diagnostics reach the parent's standard error and stay out of the result.
    EXPECT_EQ(exit.stderr_text, "diagnostic: slow frame\n");
}

TEST_F(Supervisor, RejectedChildren) {
    // The exit_code here is the one expected from the parent; the child's own is set in env and
    // shows up in the rejection line.
    struct Case {
        const char* name;
        Environment env;
        int exit_code;
        std::string stderr_text;
    };
    const std::string two_lines = std::string(first_trap_line) + first_trap_line;
    // Each expected text is what the child printed, followed by the rejection line. Only a child
    // ending with 2 gives the parent a 2; the others give 3. The exit 6 case guards the bit mask:
    // 6 contains the accepted bit 2, but also bit 1. A child killed by a signal is reported with a
    // code such as 0xc0000005 for SIGSEGV, and text written before an abort is still shown.
    const std::vector<Case> cases = {
        {"two result lines", {{"ZVK_TEST_CHILD_MODE", "print"}, {"ZVK_TEST_CHILD_OUTPUT", two_lines}, {"ZVK_TEST_CHILD_EXIT", "4"}},
         3, two_lines + "native boot child rejected: exit=0x00000004\n"},
        {"trap line with exit 0", {{"ZVK_TEST_CHILD_MODE", "print"}, {"ZVK_TEST_CHILD_OUTPUT", first_trap_line}},
         3, std::string(first_trap_line) + "native boot child rejected: exit=0x00000000\n"},
        {"exit 2 without output", {{"ZVK_TEST_CHILD_MODE", "print"}, {"ZVK_TEST_CHILD_EXIT", "2"}},
         2, "native boot child rejected: exit=0x00000002\n"},
        {"exit 1 with a valid line", {{"ZVK_TEST_CHILD_MODE", "print"}, {"ZVK_TEST_CHILD_OUTPUT", first_trap_line}, {"ZVK_TEST_CHILD_EXIT", "1"}},
         3, std::string(first_trap_line) + "native boot child rejected: exit=0x00000001\n"},
        {"exit 6 (bit beside bit 2)", {{"ZVK_TEST_CHILD_MODE", "print"}, {"ZVK_TEST_CHILD_OUTPUT", first_trap_line}, {"ZVK_TEST_CHILD_EXIT", "6"}},
         3, std::string(first_trap_line) + "native boot child rejected: exit=0x00000006\n"},
        {"oversized output", {{"ZVK_TEST_CHILD_MODE", "flood"}, {"ZVK_TEST_CHILD_OUTPUT", "tail line\n"}},
         3, "tail line\nnative boot child rejected: exit=0x00000000\n"},
        {"killed by SIGSEGV", {{"ZVK_TEST_CHILD_MODE", "segv"}},
         3, "native boot child rejected: exit=0xc0000005\n"},
        {"abort", {{"ZVK_TEST_CHILD_MODE", "abort"}, {"ZVK_TEST_CHILD_OUTPUT", first_trap_line}},
         3, std::string(first_trap_line) + "native boot child rejected: exit=0xc0000409\n"},
    };
    for (const Case& c : cases) {
        const auto exit = test_support::run_child(supervise(c.env));
        EXPECT_EQ(exit.exit_code, c.exit_code) << c.name;
        // A rejected child must leave standard output empty, since a reader there takes whatever
        // arrives as a result.
        EXPECT_EQ(exit.stdout_text, "") << c.name;
        // The flood's first line is cut off: only the tail from the first whole line on is shown.
        EXPECT_EQ(exit.stderr_text, c.stderr_text) << c.name;
    }
}

// The child sleeps far past the 300 ms limit. Its unfinished output must appear in neither stream,
// and the one result line is the parent's own.
TEST_F(Supervisor, WatchdogEndsTheChildAndReportsTheTrap) {
    const fs::path log = m_folder / "support.log";
    const fs::path pid_file = m_folder / "child.pid";
    auto options = supervise({{"ZVK_TEST_CHILD_MODE", "sleep"},
                              {"ZVK_TEST_CHILD_OUTPUT", "partial"},
                              {"ZVK_TEST_CHILD_PID_FILE", pid_file.string()},
                              {"ZVK_SUPPORT_LOG", log.string()}},
                             "cart.z64", "300", "10");
    const auto exit = test_support::run_child(options);
    EXPECT_EQ(exit.exit_code, 4);
    EXPECT_EQ(exit.stdout_text,
              "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"watchdog\",\"guest_target\":\"0x80000450\","
              "\"operation\":\"wall-clock\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n");
    EXPECT_EQ(exit.stderr_text, "");
    // The order matters: the trap is logged first, then the exit code the child was terminated
    // with.
    EXPECT_EQ(read_file(log), "failure=watchdog/wall-clock\nnative_exit=0x00000004\n");
    const int child = std::stoi(read_file(pid_file));
    // Checked once without polling, because the parent waits for the terminated child before it
    // exits itself.
    EXPECT_FALSE(platform::process_is_running(child));
}

// The limit passed is 1 ms, far too short for starting a process and reading its result. The run
// succeeds only because play mode ignores the limit.
TEST_F(Supervisor, PlayRunsHaveNoWatchdog) {
    const auto exit = test_support::run_child(supervise(
        {{"ZVK_TEST_CHILD_MODE", "print"}, {"ZVK_TEST_CHILD_OUTPUT", first_trap_line}, {"ZVK_TEST_CHILD_EXIT", "4"},
         {"ZVK_TEST_CHILD_STDERR", "x"}},
        "cart.z64", "1", "3", "0", "1"));
    EXPECT_EQ(exit.exit_code, 4) << exit.stderr_text;
    EXPECT_EQ(exit.stdout_text, first_trap_line);
}

// SIGKILL gives the parent no chance to clean up, so the child's end cannot depend on code in the
// parent. Play mode is used so that no watchdog is involved.
TEST_F(Supervisor, KilledParentLeavesNoChild) {
    const fs::path pid_file = m_folder / "child.pid";
    std::string error;
    auto parent = platform::Process::start(
        supervise({{"ZVK_TEST_CHILD_MODE", "sleep"}, {"ZVK_TEST_CHILD_PID_FILE", pid_file.string()}}, "cart.z64",
                  "30000", "3", "0", "1"),
        error);
    ASSERT_TRUE(parent) << error;
    int child = 0;
    // Polls for up to ten seconds, 1000 times 10 ms. The line feed shows that the pid was written
    // completely; without that check a half-written number could be read as another process.
    for (int i = 0; i < 1000 && child == 0; ++i) {
        const std::string text = read_file(pid_file);
        if (!text.empty() && text.back() == '\n') child = std::stoi(text);
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(child, 0);
    // Without this check a child that had already ended by itself would let the test pass.
    EXPECT_TRUE(platform::process_is_running(child));
    parent->kill();
    const auto exit = parent->wait();
    EXPECT_EQ(exit.signal, 9);
    bool gone = false;
    // The child may end a little after its parent, so it is given up to five seconds.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !platform::process_is_running(child);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "child " << child << " outlived its parent";
}

// The pid the sleeping test child wrote, 0 when it did not within ten seconds.
int wait_for_child(const fs::path& pid_file) {
    for (int i = 0; i < 1000; ++i) {
        const std::string text = read_file(pid_file);
        // Only a text ending in a line feed is a complete pid.
        if (!text.empty() && text.back() == '\n') return std::stoi(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// Polls for up to five seconds, 500 times 10 ms; a process that has already ended counts at once.
bool ends_soon(int pid) {
    for (int i = 0; i < 500; ++i) {
        if (!platform::process_is_running(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// For each signal the parent must end its child, report it and exit by itself with 3. The codes in
// the rejection lines differ by signal, which shows that the parent recorded which one arrived.
TEST_F(Supervisor, EndSignalsEndTheRunInOrder) {
    struct Case {
        const char* signal;
        const char* rejection;
    };
    for (const Case& c : {Case{"TERM", "native boot child rejected: exit=0xc000000f\n"},
                          Case{"INT", "native boot child rejected: exit=0xc000013a\n"},
                          Case{"HUP", "native boot child rejected: exit=0xc0000001\n"}}) {
        const fs::path pid_file = m_folder / (std::string(c.signal) + ".pid");
        std::string error;
        auto parent = platform::Process::start(
            supervise({{"ZVK_TEST_CHILD_MODE", "sleep"}, {"ZVK_TEST_CHILD_PID_FILE", pid_file.string()}}), error);
        ASSERT_TRUE(parent) << error;
        // The signal is sent only once the child has written its pid, so the parent is past its
        // start-up.
        const int child = wait_for_child(pid_file);
        ASSERT_NE(child, 0) << c.signal;
        // A positive pid addresses the parent alone, not its process group, so the child's end has
        // to come from the parent.
        ASSERT_EQ(platform::run_process({"/bin/kill", {std::string("-") + c.signal, std::to_string(parent->pid())}, {},
                                         {}, {}})
                      .exit_code,
                  0);
        const auto exit = parent->wait(std::chrono::seconds(30));
        // A signal of 0 means the process exited normally; an unhandled signal would be reported
        // here by its number.
        EXPECT_EQ(exit.signal, 0) << c.signal << " ended the parent by its default action";
        EXPECT_EQ(exit.exit_code, 3) << c.signal;
        EXPECT_EQ(exit.stderr_text, c.rejection) << c.signal;
        EXPECT_EQ(exit.stdout_text, "");
        EXPECT_TRUE(ends_soon(child)) << c.signal;
    }
}

// A result that cannot be written is no success: one line on standard error and a failed exit.
TEST_F(Supervisor, FailedRelayOfTheResultLineIsAFailure) {
    const platform::ProcessOptions parent =
        supervise({{"ZVK_TEST_CHILD_MODE", "print"}, {"ZVK_TEST_CHILD_OUTPUT", first_trap_line},
                   {"ZVK_TEST_CHILD_EXIT", "4"}});
    // Two ways to lose the result: writes to /dev/full fail for lack of space, and >&- starts the
    // program with its standard output closed.
    for (const char* redirect : {">/dev/full", ">&-"}) {
        platform::ProcessOptions shell = parent;
        shell.program = "/bin/sh";
        // The first argument after the script becomes $0, here the program, and the rest become
        // $@, so quoting stays intact. With exec the shell is replaced, and the exit code and
        // standard error are the supervising parent's own.
        shell.args = {"-c", std::string("exec \"$0\" \"$@\" ") + redirect, parent.program.string()};
        shell.args.insert(shell.args.end(), parent.args.begin(), parent.args.end());
        const auto exit = platform::run_process(shell);
        // The child's result was good and its code was 4, so the 3 comes from the failed write
        // alone.
        EXPECT_EQ(exit.exit_code, 3) << redirect;
        EXPECT_EQ(exit.stderr_text, "native boot result line not relayed: standard output failed\n") << redirect;
    }
}

// However the parent is killed, its result file is never left in the temporary folder.
TEST_F(Supervisor, KilledParentsLeaveNothingInTheTemporaryFolder) {
    // TMPDIR sends temporary files into a folder of the test's own, where anything left behind can
    // be counted.
    const fs::path temporary = m_folder / "tmp";
    fs::create_directories(temporary);
    // The 100 runs go in ten batches of ten, so many start-up moments are hit without starting
    // every process at once.
    constexpr int runs = 100;
    constexpr int at_once = 10;
    for (int first = 0; first < runs; first += at_once) {
        std::vector<platform::Process> parents;
        for (int k = first; k < first + at_once; ++k) {
            std::string error;
            auto parent = platform::Process::start(
                supervise({{"ZVK_TEST_CHILD_MODE", "sleep"},
                           {"ZVK_TEST_CHILD_PID_FILE", (m_folder / (std::to_string(k) + ".pid")).string()},
                           {"TMPDIR", temporary.string()}}),
                error);
            ASSERT_TRUE(parent) << error;
            parents.push_back(std::move(*parent));
        }
        // Killed at moments spread over the start-up: before, while and after the child starts.
        for (int k = 0; k < at_once; ++k) {
            // The pauses add up: counted from the start of this loop, the kills come after about
            // 0, 3, 9, 18 and so on up to 135 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * k));
            parents[static_cast<std::size_t>(k)].kill();
        }
        // The whole batch is collected before the next one starts.
        for (platform::Process& parent : parents) parent.wait();
    }
    for (int k = 0; k < runs; ++k) {
        const std::string text = read_file(m_folder / (std::to_string(k) + ".pid"));
        // A parent killed early may have had no child, or one that had not yet written its pid;
        // such runs have nothing to check here.
        if (!text.empty() && text.back() == '\n') {
            EXPECT_TRUE(ends_soon(std::stoi(text))) << "run " << k;
        }
    }
    // The folder is listed only after the parents were collected and the recorded children
    // checked, so that files of runs still ending are not counted.
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary)) {
        // The thread sanitizer's own shadow files, not the program's.
        if (entry.path().filename().string().starts_with("tsan.")) continue;
        left.push_back(entry.path().string());
    }
    EXPECT_TRUE(left.empty()) << left.size() << " files left, first " << (left.empty() ? "" : left.front());
}

TEST_F(Supervisor, ArgumentsReachTheChildUnchanged) {
    const fs::path record = m_folder / "record.txt";
    // Spaces, quotes and trailing backslashes are the characters that get lost or doubled when
    // arguments are joined into one command line and split again.
    const std::string rom = "C:\\games\\my \"cart\" \\\\";
    // Each mode_line is the one mode option the child should see. The second row passes both 3
    // retraces and 12 polls, and polls win.
    const struct {
        std::string retraces, polls, play, mode_line;
    } modes[] = {{"3", "0", "0", "--probe-retraces\n"}, {"3", "12", "0", "--probe-polls\n"}, {"3", "0", "1", "--play\n"}};
    for (const auto& m : modes) {
        const auto exit = test_support::run_child(supervise({{"ZVK_TEST_CHILD_MODE", "print"},
                                                           {"ZVK_TEST_CHILD_RECORD", record.string()},
                                                           {"ZVK_TEST_CHILD_OUTPUT", first_trap_line},
                                                           {"ZVK_TEST_CHILD_EXIT", "4"},
                                                           {"ZVK_SUPPORT_WER", "1"}},
                                                          rom, "30000", m.retraces, m.polls, m.play));
        EXPECT_EQ(exit.exit_code, 4) << exit.stderr_text;
        // Without a support log there is no crash monitor, and ZVK_SUPPORT_WER never reaches the child.
        EXPECT_EQ(read_file(record), rom + "\nwer-absent\n" + m.mode_line);
    }
}

// Here the child takes the game program's role with a changed token. The parent's 3 alone would
// not show who refused, as it stands for other failures too; the rejection line shows that the
// child itself ended with 3.
TEST_F(Supervisor, GameProgramChildRejectsAForgedToken) {
    for (const char* how : {"upper", "flip"}) {
        const auto exit = test_support::run_child(
            supervise({{"ZVK_TEST_CHILD_MODE", "boot"}, {"ZVK_TEST_CHILD_TOKEN", how}}));
        EXPECT_EQ(exit.exit_code, 3) << how;
        EXPECT_EQ(exit.stdout_text, "") << how;
        EXPECT_EQ(exit.stderr_text, "native boot child rejected: exit=0x00000003\n") << how;
    }
}

// Starts the game program directly in its child role, with no supervising parent. The first four
// cases pair a well-formed token with a bad marker; the last two use marker 5 with an upper-case
// token and with one a digit short. Each must end with 3 and print nothing.
TEST_F(Supervisor, GameProgramChildRoleRefusesBadTokensAndMarkers) {
    const std::string good = "0123456789abcdef0123456789abcdef";
    struct Case { std::string token, marker; };
    for (const Case& c : {Case{good, "0"}, Case{good, "5 "}, Case{good, "1"}, Case{good, "ffffffffffffffffff"},
                          Case{"0123456789ABCDEF0123456789ABCDEF", "5"}, Case{good.substr(1), "5"}}) {
        const auto exit = test_support::run_child({ZVK_NATIVE_BOOT_PATH,
                                                 {"--_zvk-phase6-child", "--rom", (m_folder / "cart.z64").string(),
                                                  "--_zvk-phase6-token", c.token, "--_zvk-phase6-marker", c.marker},
                                                 {},
                                                 {"ZVK_SUPPORT_LOG"},
                                                 {}});
        EXPECT_EQ(exit.exit_code, 3) << c.token << " " << c.marker;
        EXPECT_EQ(exit.stdout_text, "");
        EXPECT_EQ(exit.stderr_text, "");
    }
}

// The first check compares the whole list. The others look at index 3, where the mode option
// stands after the child option, --rom and the path. With play set, the 5 polls are dropped and 8
// strings remain.
TEST(ChildArguments, ModeOptionsInOrder) {
    EXPECT_EQ(child_arguments("r.z64", 3, 0, false, "ab", "7"),
              (std::vector<std::string>{"--_zvk-phase6-child", "--rom", "r.z64", "--probe-retraces", "3",
                                        "--_zvk-phase6-token", "ab", "--_zvk-phase6-marker", "7"}));
    EXPECT_EQ(child_arguments("r.z64", 1000, 5, false, "ab", "7")[3], "--probe-polls");
    EXPECT_EQ(child_arguments("r.z64", 1000, 5, false, "ab", "7")[4], "5");
    EXPECT_EQ(child_arguments("r.z64", 3, 5, true, "ab", "7")[3], "--play");
    EXPECT_EQ(child_arguments("r.z64", 3, 5, true, "ab", "7").size(), 8u);
}

TEST(ResultTail, LastBytesFromTheFirstWholeLine) {
    struct Case { std::string content, tail; };
    // Exactly the limit, so each byte put in front of it pushes the file one byte over.
    const std::string big(65536, 'y');
    // Short files come back whole, even with an unfinished last line. One z before the 65,536 y
    // leaves a tail without a line feed, so nothing is kept. The last case is 65,537 bytes long:
    // the x is cut off, the rest of the first line is dropped, and the complete last line remains.
    for (const Case& c : {Case{"", ""}, Case{"a\nb", "a\nb"}, Case{"z" + big, ""}, Case{"zz\n" + big, ""},
                          Case{"x" + std::string(65530, 'y') + "\nlast\n", "last\n"}}) {
        platform::StreamFile file;
        ASSERT_TRUE(platform::StreamFile::create_temporary("zvk-tail-test", file));
        ASSERT_TRUE(file.write_at(0, c.content));
        // Filled beforehand, so that the cases expecting an empty text prove that it was replaced.
        std::string out = "stale";
        EXPECT_TRUE(read_result_tail(file, out));
        EXPECT_EQ(out, c.tail) << c.content.size();
    }
}

}  // namespace
}  // namespace zvk::boot
