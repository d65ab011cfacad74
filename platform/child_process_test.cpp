/*
 * Runs short /bin/sh scripts as supervised children and checks how their end, output, input,
 * memory, folder and environment come out. A script's output goes to a temporary file, which the
 * parent reads back through its own descriptor after a wait. Later tests check that such a file
 * leaves no name in its folder and that two random draws differ. Some tests change this process's
 * environment, so they put it back before going on.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/process.h"
#include "platform/shared_memory.h"

namespace zvk::platform {
namespace {

// Failures come back as marker texts, so a comparison in the caller fails and shows which step
// went wrong. Reading starts at offset 0, wherever the child's writes left the file position.
std::string read_all(const StreamFile& file) {
    std::uint64_t size = 0;
    if (!file.size(size)) return "<no size>";
    std::string text(size, '\0');
    if (!file.read_at(0, text)) return "<short read>";
    return text;
}

struct ShellRun {
    SupervisedChild::WaitResult result;
    std::optional<std::uint32_t> exit_code;
    std::string output;
};

// Input is the null device and error output is dropped, so `output` holds standard output alone.
// The 30-second limit keeps a stuck script from hanging the tests.
ShellRun run_shell(const std::string& script, std::vector<const InheritableMemory*> inherited = {}) {
    StreamFile out;
    EXPECT_TRUE(StreamFile::create_temporary("zvk-child-test", out));
    StreamFile null;
    EXPECT_TRUE(StreamFile::open_null_device(null));
    SupervisedChild child;
    std::string error;
    EXPECT_TRUE(SupervisedChild::start({"/bin/sh", {"-c", script}, &null, &out, &null, std::move(inherited)}, child, error))
        << error;
    const auto result = child.wait(std::chrono::seconds(30));
    // Braced values are evaluated from left to right, but the wait above is what matters: read
    // earlier, the file could lack the script's last output.
    return {result, child.exit_code(), read_all(out)};
}

TEST(SupervisedChild, ExitCodesAndSignals) {
    struct Case { const char* script; std::uint32_t code; };
    // In each signal case the shell signals itself, `$$` being its own process id. An ordinary
    // exit status is at most 255, so these large codes cannot be mistaken for one.
    for (const Case c : {Case{"exit 0", 0}, Case{"exit 2", 2}, Case{"exit 4", 4},
                         Case{"kill -s SEGV $$", 0xC0000005}, Case{"kill -s BUS $$", 0xC0000006},
                         Case{"kill -s ILL $$", 0xC000001D}, Case{"kill -s FPE $$", 0xC0000094},
                         Case{"kill -s TRAP $$", 0x80000003}, Case{"kill -s ABRT $$", 0xC0000409},
                         Case{"kill -s INT $$", 0xC000013A}, Case{"kill -s KILL $$", 0xC0000009},
                         Case{"kill -s TERM $$", 0xC000000F}}) {
        const ShellRun run = run_shell(c.script);
        // Death by a signal also counts as `exited`; only the code tells it from a normal end.
        EXPECT_EQ(run.result, SupervisedChild::WaitResult::exited) << c.script;
        ASSERT_TRUE(run.exit_code) << c.script;
        EXPECT_EQ(*run.exit_code, c.code) << c.script;
    }
}

TEST(SupervisedChild, OutputGoesToTheFileAndInputIsEmpty) {
    // `cat` ends at once because its input is empty; on an open input it would wait until the time
    // limit. The line sent to standard error must not show up in the output.
    const ShellRun run = run_shell("printf 'a\\r\\nb'; cat; echo err >&2");
    EXPECT_EQ(run.output, "a\r\nb");
    EXPECT_EQ(run.exit_code, 0u);
}

TEST(SupervisedChild, APipeIsALifelineThatEndsWithItsWriter) {
    StreamFile read_end, write_end, out;
    ASSERT_TRUE(StreamFile::create_pipe(read_end, write_end));
    ASSERT_TRUE(StreamFile::create_temporary("zvk-child-test", out));
    SupervisedChild child;
    std::string error;
    // The child reads until its input ends, then says so.
    ASSERT_TRUE(SupervisedChild::start({"/bin/sh", {"-c", "cat; echo ended"}, &read_end, &out, nullptr, {}}, child, error))
        << error;
    // The child has its own copy of the read end by now, so closing this one does not cut it off.
    read_end.close();
    ASSERT_TRUE(write_end.write("held "));
    // A wait that times out leaves the child running, and the same object can be waited on again
    // below.
    EXPECT_EQ(child.wait(std::chrono::milliseconds(200)), SupervisedChild::WaitResult::timed_out) << "the line holds";
    // `cat` sees the end only when no writer is left. A copy of the write end leaked into the
    // child would keep the pipe open and make the next wait time out.
    write_end.close();
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), SupervisedChild::WaitResult::exited);
    EXPECT_EQ(read_all(out), "held ended\n");
}

TEST(SupervisedChild, InheritedMemoryReachesTheChildOnly) {
    InheritableMemory memory;
    ASSERT_TRUE(InheritableMemory::create(16, memory));
    const std::uint8_t bytes[4] = {'z', 'v', 'k', '!'};
    ASSERT_TRUE(memory.write(bytes));
    // `self` is whichever process opens the path, here `head`, so the descriptor has to reach the
    // shell's own child under the same number.
    const std::string path = "/proc/self/fd/" + std::to_string(memory.handle());
    EXPECT_EQ(run_shell("head -c 4 " + path, {&memory}).output, "zvk!");
    // The same number without the inheritance list must not lead to the memory.
    EXPECT_NE(run_shell("head -c 4 " + path + " 2>/dev/null || echo none").output, "zvk!");
    // In the process that made it the object is not inherited, so the child-side read refuses.
    std::uint8_t out[4] = {};
    EXPECT_FALSE(read_inherited_memory(memory.handle(), out));
    EXPECT_FALSE(read_inherited_memory(0, out));
    // 1u << 31 is 2147483648, one more than the largest int, so no descriptor can have that
    // number.
    EXPECT_FALSE(read_inherited_memory(1u << 31, out));
}

TEST(SupervisedChild, TimeLimitThenTerminateReadsAsTheGivenCode) {
    StreamFile out;
    ASSERT_TRUE(StreamFile::create_temporary("zvk-child-test", out));
    SupervisedChild child;
    std::string error;
    // The shell starts a grandchild, prints its process id (`$!`) and stays alive in `wait`, so
    // the group has two members to kill.
    ASSERT_TRUE(SupervisedChild::start({"/bin/sh", {"-c", "sleep 30 & echo $!; wait"}, nullptr, &out, nullptr, {}},
                                       child, error))
        << error;
    EXPECT_EQ(child.wait(std::chrono::milliseconds(200)), SupervisedChild::WaitResult::timed_out);
    // No code exists while the child runs, even after a wait that timed out.
    EXPECT_FALSE(child.exit_code());
    const int grandchild = std::stoi(read_all(out));
    EXPECT_TRUE(process_is_running(grandchild));
    child.terminate(4);
    // Killing alone does not yield the code: the child must still be waited for, and then reads as
    // the 4 passed in, not as a signal's code.
    EXPECT_EQ(child.wait(std::nullopt), SupervisedChild::WaitResult::exited);
    EXPECT_EQ(child.exit_code(), 4u);
    // The whole group goes, not only the child.
    for (int i = 0; i < 200 && process_is_running(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above allows up to 200 pauses of 10 ms, about 2 seconds, since the grandchild's end
    // need not be visible the moment the child's is.
    EXPECT_FALSE(process_is_running(grandchild));
}

TEST(SupervisedChild, MissingProgramIsAStartFailure) {
    SupervisedChild child;
    std::string error;
    // Preset to a different kind, so the check below proves that `start` wrote the reason.
    ChildStartFailure failure = ChildStartFailure::resources;
    EXPECT_FALSE(
        SupervisedChild::start({"/nonexistent/zvk-program", {}, nullptr, nullptr, nullptr, {}}, child, error, &failure));
    EXPECT_NE(error.find("cannot start /nonexistent/zvk-program"), std::string::npos) << error;
    EXPECT_EQ(failure, ChildStartFailure::program);
    // A working folder that is not there is the program's failure too: it never runs.
    ChildStartOptions options{"/bin/sh", {"-c", "exit 0"}};
    // /bin/sh itself can be run, so only the folder can make this start fail.
    options.working_directory = "/nonexistent/zvk-folder";
    failure = ChildStartFailure::resources;
    EXPECT_FALSE(SupervisedChild::start(options, child, error, &failure));
    EXPECT_EQ(failure, ChildStartFailure::program);
}

TEST(SupervisedChild, TheChildRunsInItsFolderWithTheChangedEnvironment) {
    // Resolved first, because `pwd` may print the real path where the temporary folder is a
    // symbolic link.
    const std::filesystem::path folder = std::filesystem::canonical(std::filesystem::temp_directory_path());
    ASSERT_TRUE(set_environment("ZVK_CHILD_TEST_KEPT", "parent"));
    ASSERT_TRUE(set_environment("ZVK_CHILD_TEST_REPLACED", "parent"));
    StreamFile out;
    ASSERT_TRUE(StreamFile::create_temporary("zvk-child-test", out));
    ChildStartOptions options{"/bin/sh",
                              {"-c", "pwd; echo $ZVK_CHILD_TEST_KEPT $ZVK_CHILD_TEST_REPLACED $ZVK_CHILD_TEST_ADDED; "
                                     "env | grep -c ^ZVK_CHILD_TEST_REPLACED="},
                              nullptr, &out};
    options.working_directory = folder;
    // KEPT is left out and must arrive as "parent". The `grep -c` count of 1 shows that REPLACED
    // was replaced, not listed a second time; "a b=c" shows that a value may hold spaces and
    // equals signs.
    options.environment = {{"ZVK_CHILD_TEST_REPLACED", "child"}, {"ZVK_CHILD_TEST_ADDED", "a b=c"}};
    SupervisedChild child;
    std::string error;
    ASSERT_TRUE(SupervisedChild::start(options, child, error)) << error;
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), SupervisedChild::WaitResult::exited);
    unset_environment("ZVK_CHILD_TEST_KEPT");
    unset_environment("ZVK_CHILD_TEST_REPLACED");
    EXPECT_EQ(read_all(out), folder.string() + "\nparent child a b=c\n1\n");
    EXPECT_EQ(get_environment("ZVK_CHILD_TEST_ADDED"), std::nullopt) << "the parent's own stays as it was";
}

TEST(StreamFile, TemporaryFileLeavesNoNameInTheFolder) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zvk-stream-file-test-" + std::to_string(current_process_id()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::optional<std::string> former = get_environment("TMPDIR");
    ASSERT_TRUE(set_environment("TMPDIR", folder.string()));
    StreamFile file;
    const bool created = StreamFile::create_temporary("zvk", file);
    // TMPDIR is restored before `created` is asserted, since a failed ASSERT leaves the test at
    // once.
    if (former) {
        set_environment("TMPDIR", *former);
    } else {
        unset_environment("TMPDIR");
    }
    ASSERT_TRUE(created);
    // Checked while the file is still open, so the name is already gone during use, not just after
    // closing.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    // Starts at 1 so that the 0 expected below must come from the call.
    std::uint64_t size = 1;
    EXPECT_TRUE(file.size(size));
    EXPECT_EQ(size, 0u);
    char byte;
    EXPECT_FALSE(file.read_at(0, {&byte, 1}));
    // Writing at offset 2 of an empty file leaves a gap that reads as zeros, giving four bytes.
    // The expected text needs its explicit length because it begins with a zero byte.
    ASSERT_TRUE(file.write_at(2, "ab"));
    std::string text(4, 'x');
    ASSERT_TRUE(file.read_at(0, text));
    EXPECT_EQ(text, std::string("\0\0ab", 4));
    file.close();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zvk::platform

#include "platform/random.h"

namespace zvk::platform {
namespace {

TEST(Random, TwoDrawsDiffer) {
    std::array<std::uint8_t, 16> a{}, b{};
    ASSERT_TRUE(fill_random_bytes(a));
    ASSERT_TRUE(fill_random_bytes(b));
    // Equal draws of 16 random bytes are practically impossible, while a call that left both
    // arrays at zero would fail here.
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zvk::platform
