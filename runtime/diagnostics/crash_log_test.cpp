/*
 * Checks crash records, frame lines and breadcrumbs. Since a crash ends the process and the record
 * can be written only once in each, the crash tests start this same executable again as a child,
 * choose a scenario through an environment variable, and read the file it leaves behind. The
 * frame-line and breadcrumb tests run in the test process itself, the latter on a hand-driven
 * clock.
 */
#include "runtime/diagnostics/crash_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"
#include "runtime/diagnostics/frame_line.h"
#include "tools/test_support/test_support.h"

namespace zvk::diagnostics {
namespace {

using test_support::read_file;
using test_support::ScopedEnvironment;
using test_support::TempFolder;

// Kept out of line so that it has an address of its own inside the test executable, which other
// tests use as a known code address. The volatile pointer value keeps the compiler from reasoning
// about the invalid store.
[[gnu::noinline]] void crash_here() {
    volatile std::uintptr_t low_page = 0x10;  // never mapped
    *reinterpret_cast<volatile int*>(low_page) = 1;
}

// Runs inside the child process started by the tests below.
TEST(CrashChild, DISABLED_Run) {
    // Without the variable no branch matches, so running this test by hand does nothing.
    const std::string mode = platform::get_environment("ZVK_CRASH_TEST_MODE").value_or("");
    if (mode == "segv") {
        ASSERT_TRUE(install_crash_log_filter());
        crash_here();
    }
    if (mode == "twice") {
        prepare_crash_log();
        // The jthreads join when this vector goes out of scope, so the child cannot finish before
        // all four writers have returned.
        std::vector<std::jthread> threads;
        for (std::uint32_t code = 1; code <= 4; ++code) {
            threads.emplace_back([code] {
                CrashRecord record;
                record.has_exception = true;
                record.exception_code = code;
                write_crash_log(&record);
            });
        }
    }
    if (mode == "partial") {
        prepare_crash_log();
        CrashRecord record;
        // has_exception stays false, so this record has no exception line and its first frame
        // follows the time directly.
        record.has_context = true;
        record.instruction_pointer = reinterpret_cast<std::uint64_t>(&crash_here);
        record.stack_pointer = 0x1000;
        // The gap to the stack pointer is 0x1000, above zero and within the step limit. That
        // selects the saved-frame-pointer branch, the one that reports an unreadable stack.
        record.frame_pointer = 0x2000;  // never mapped: the walk cannot read the frame
        record.thread_id = 7;
        write_crash_log(&record);
    }
}

// Starts the current executable with only the child test selected. The second argument is needed
// because the DISABLED_ prefix would otherwise keep it from running.
platform::ProcessExit run_child(const std::string& mode, const test_support::TempFolder& folder, bool support_log = true) {
    platform::ProcessOptions options;
    options.program = platform::current_executable_path();
    options.args = {"--gtest_filter=CrashChild.DISABLED_Run", "--gtest_also_run_disabled_tests"};
    options.environment = {{"ZVK_CRASH_TEST_MODE", mode}};
    if (support_log) options.environment.emplace_back("ZVK_SUPPORT_LOG", (folder / "support.log").string());
    else options.unset_environment.push_back("ZVK_SUPPORT_LOG");
    return test_support::run_child(options, std::chrono::seconds(60));
}

// getline drops the line ends and yields no empty entry after a final newline, so the size equals
// the number of written lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The widths follow the limits in the code: up to 10 digits for a 32-bit thread id, 2 for an index
// below 48, 96 characters of module name, and an offset that grows from 8 to 16 hex digits.
const std::regex frame_line_shape("frame=[0-9]{1,10}/[0-9]{1,2}/[a-z0-9_.-]{1,96}/[0-9a-f]{8}/[0-9a-f]{8}/[0-9a-f]{8,16}");

TEST(CrashLog, FaultWritesTheRecordWithFrameLines) {
    test_support::TempFolder folder;
    const platform::ProcessExit exit = run_child("segv", folder);
    EXPECT_NE(exit.exit_code, 0);
    const std::string text = read_file(folder / "crash.log");
    ASSERT_FALSE(text.empty()) << exit.stderr_text;
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = lines_of(text);
    // Three leading lines, a frame and the closing line. The check also protects the fixed indexes
    // used below.
    ASSERT_GE(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], "snapshot=crash-v1");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("utc=20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"))) << lines[1];
    // The code expected for the invalid store in crash_here, after crash_code_of has translated
    // the signal.
    EXPECT_EQ(lines[2], "native_exception=0xc0000005");
    EXPECT_EQ(lines.back(), "capture=complete");
    std::size_t frames = 0;
    // Skips the three leading lines and the closing one; everything between must be a frame line,
    // so a diagnostic line would fail here.
    for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], frame_line_shape)) << lines[i];
        ++frames;
    }
    // One frame could come from the registers alone; a second proves that the walk took at least
    // one step.
    ASSERT_GE(frames, 2u) << text;
    EXPECT_TRUE(std::regex_search(lines[3], std::regex("^frame=[0-9]+/0/runtime_diagnostics_tests/"))) << lines[3];
}

TEST(CrashLog, ConcurrentWritersLeaveOneRecord) {
    test_support::TempFolder folder;
    run_child("twice", folder);
    const std::vector<std::string> lines = lines_of(read_file(folder / "crash.log"));
    // Snapshot, time, one exception and the closing line. More lines would mean that a second
    // writer got through.
    ASSERT_EQ(lines.size(), 4u);
    // Any of the four threads may win, so each code from 1 to 4 is accepted.
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("native_exception=0x0000000[1-4]")));
    EXPECT_EQ(lines[3], "capture=complete");
}

TEST(CrashLog, UnreadableStackEndsTheWalkButNotTheRecord) {
    test_support::TempFolder folder;
    run_child("partial", folder);
    const std::vector<std::string> lines = lines_of(read_file(folder / "crash.log"));
    ASSERT_EQ(lines.size(), 5u);
    // Frame 0 is written from the instruction pointer before any stack memory is read, so it is
    // present even though the stack is unreadable.
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("frame=7/0/runtime_diagnostics_tests/[0-9a-f]{8}/[0-9a-f]{8}/[0-9a-f]{8,16}")))
        << lines[2];
    EXPECT_EQ(lines[3], "diagnostic=stack-partial");
    EXPECT_EQ(lines[4], "capture=complete");
}

TEST(CrashLog, WithoutSupportLogNoFileIsWritten) {
    test_support::TempFolder folder;
    run_child("segv", folder, false);
    // The child still installs its handlers and crashes, but with no support log there is no place
    // for crash.log.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(FrameLine, ModuleNames) {
    struct Case {
        std::string file_name;
        std::string module;
    };
    // Letters are lowered, and characters outside the allowed set become one underscore per UTF-16
    // unit, which gives the emoji two. A name of 120 characters is cut to 96, and an empty one
    // still yields a usable field.
    const Case cases[] = {
        {"KERNEL32.DLL", "kernel32.dll"},
        {"My Game (x64).exe", "my_game__x64_.exe"},
        {"Zvk Native Boot.EXE", "zvk_native_boot.exe"},
        {"libc.so.6", "libc.so.6"},
        {"caf\xc3\xa9-\xf0\x9f\x98\x80.so", "caf_-__.so"},  // one unit, then a surrogate pair
        {std::string(120, 'A'), std::string(96, 'a')},
        {"", "unknown"},
    };
    for (const Case& c : cases) {
        char out[module_name_capacity];
        sanitize_module_name(c.file_name, out);
        EXPECT_EQ(std::string(out), c.module) << c.file_name;
    }
}

TEST(FrameLine, FieldsAndWidths) {
    struct Case {
        std::uint32_t thread, index;
        std::uint64_t offset;
        const char* line;
    };
    // Offsets are padded to 8 hex digits but never cut: 0x1a2b3 becomes 0001a2b3, while 2^32 takes
    // 9 digits and the largest value 16. Index 47 is the last one a 48-frame walk can produce.
    const Case cases[] = {
        {4120, 3, 0x1a2b3, "frame=4120/3/zvk_native_boot.exe/5f3e2a10/00c80000/0001a2b3\n"},
        {0, 0, 0, "frame=0/0/zvk_native_boot.exe/5f3e2a10/00c80000/00000000\n"},
        {4294967295u, 47, 0x1'0000'0000ull, "frame=4294967295/47/zvk_native_boot.exe/5f3e2a10/00c80000/100000000\n"},
        {1, 1, 0xffff'ffff'ffff'ffffull, "frame=1/1/zvk_native_boot.exe/5f3e2a10/00c80000/ffffffffffffffff\n"},
    };
    for (const Case& c : cases) {
        char line[frame_line_capacity];
        // The text is compared by the returned length, so the test doesn't depend on a terminator.
        const std::size_t n = format_frame_line(line, c.thread, c.index, "zvk_native_boot.exe", 0x5f3e2a10, 0xc80000, c.offset);
        EXPECT_EQ(std::string(line, n), c.line);
    }
}

TEST(FrameLine, AddressOutsideAnyImageWritesNothing) {
    prepare_crash_log();  // records the loaded images
    test_support::TempFolder folder;
    platform::SignalSafeFile file = platform::create_for_write((folder / "frames").c_str());
    const int on_stack = 0;
    std::vector<int> on_heap(4);
    EXPECT_FALSE(write_frame_line(file, 1, 0, reinterpret_cast<std::uint64_t>(&on_stack)));
    EXPECT_FALSE(write_frame_line(file, 1, 0, reinterpret_cast<std::uint64_t>(on_heap.data())));
    EXPECT_TRUE(write_frame_line(file, 1, 0, reinterpret_cast<std::uint64_t>(&crash_here)));
    platform::close_file(file);
    // The pattern must match the whole file, so it also shows that the two refused addresses wrote
    // nothing.
    EXPECT_TRUE(std::regex_match(read_file(folder / "frames"),
                                 std::regex("frame=1/0/runtime_diagnostics_tests/[0-9a-f]{8}/[0-9a-f]{8}/[0-9a-f]{8}\n")));
}

TEST(Breadcrumbs, KeepsTheLastSixtyOldestFirstAtMostOnceASecond) {
    test_support::TempFolder folder;
    const ScopedEnvironment log("ZVK_SUPPORT_LOG", (folder / "support.log").string());
    std::uint64_t now = 500;  // a clock that starts below one second still takes the first line
    BreadcrumbLog crumbs([&] { return now; });
    // Makes 61 accepted calls exactly 1000 ms apart, one more than the ring holds. A spacing of
    // exactly 1000 is accepted because only smaller gaps are dropped.
    for (std::uint64_t i = 0; i < 61; ++i) {
        crumbs.write(i, 2 * i, 3 * i);
        now += 999;
        crumbs.write(100, 100, 100);  // 999 ms after the last accepted one: dropped
        now += 1;
    }
    const std::vector<std::string> lines = lines_of(read_file(folder / "breadcrumbs.log"));
    ASSERT_EQ(lines.size(), 60u);
    // The line for i = 0 has been overwritten, so the oldest is i = 1, 1000 ms after the first
    // call. The last is i = 60 at 60000 ms.
    EXPECT_EQ(lines.front(), "breadcrumb=1000/1/2/3");
    EXPECT_EQ(lines.back(), "breadcrumb=60000/60/120/180");
}

TEST(Breadcrumbs, FirstLineShowsZeroAndNoSupportLogLeavesTheRingAlone) {
    test_support::TempFolder folder;
    std::uint64_t now = 123'456;
    BreadcrumbLog crumbs([&] { return now; });
    {
        const ScopedEnvironment log("ZVK_SUPPORT_LOG", "");
        // No line is stored, but the call still sets the start time and the time of the last
        // accepted call.
        crumbs.write(1, 1, 1);
        EXPECT_EQ(crumbs.count(), 0u);
    }
    const ScopedEnvironment log("ZVK_SUPPORT_LOG", (folder / "support.log").string());
    // A full second is needed because the call without a log counts for the spacing too.
    now += 1000;
    crumbs.write(5, 6, 7);
    // Shows 1000, not 0: the time is measured from the earlier call that left no line.
    EXPECT_EQ(read_file(folder / "breadcrumbs.log"), "breadcrumb=1000/5/6/7\n");
}

}  // namespace
}  // namespace zvk::diagnostics
