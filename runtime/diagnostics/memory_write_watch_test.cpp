/*
 * Tests the rules directly and the watch through child processes, because a hit ends the process
 * it happens in. The parent starts this same executable with a filter for one disabled test and
 * passes the scenario and the output path in environment variables. The child builds a guest
 * window, arms the watch and makes its stores; the parent judges it by exit code, standard output
 * and the files it left.
 */
#include "runtime/diagnostics/memory_write_watch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/environment.h"
#include "platform/hardware_watch.h"
#include "platform/process.h"
#include "platform/virtual_memory.h"
#include "runtime/diagnostics/fail_closed_trap.h"
#include "runtime/diagnostics/native_fault.h"
#include "tools/test_support/test_support.h"

namespace zvk::diagnostics {
namespace {

using test_support::read_file;
using test_support::TempFolder;

TEST(WatchRules, PointerWordAndChangedWords) {
    struct Case {
        std::size_t word;
        std::uint32_t old_value, new_value;
        bool hit;
    };
    // The cases sit on the edges of the pointer range: 0x803FFFFC is the last aligned word inside,
    // while 0x7FFFFFFF and 0x80400000 lie just outside. Words 3 and 9 show that the other words
    // hit on any change, even to a valid pointer.
    const Case cases[] = {
        {0, 0x8010'0000, 0, false},           {0, 0x8010'0000, 0x8020'0000, false},
        {0, 0x8010'0000, 0x10, true},         {0, 0x8010'0000, 0x8040'0000, true},
        {0, 0x803F'FFFC, 0x7FFF'FFFF, true},  {0, 0, 0x10, false},
        {0, 0x10, 0x20, false},               {3, 5, 5, false},
        {3, 5, 6, true},                      {9, 0, 0x8010'0000, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(watch_rule_hit(c.word, c.old_value, c.new_value), c.hit)
            << c.word << " " << std::hex << c.old_value << " -> " << c.new_value;
}

// A guest window as the session lays it out: 4 MiB of RAM and its mirror 512 MiB above (here
// separate memory, not a second view of the same).
struct Window {
    // Null when reserving or committing failed; the child asserts on it before any use.
    std::uint8_t* base = nullptr;
    // 0x20400000 bytes are reserved, but just the 4 MiB at each end are committed, so the gap
    // between the views takes no memory.
    static constexpr std::size_t span = watch_mirror_offset + 0x40'0000;
    Window() {
        base = static_cast<std::uint8_t*>(platform::reserve_memory(span));
        if (base == nullptr) return;
        if (!platform::commit_memory_at(base, 0x40'0000, platform::PageAccess::read_write) ||
            !platform::commit_memory_at(base + watch_mirror_offset, 0x40'0000, platform::PageAccess::read_write))
            base = nullptr;
    }
    void put(std::uint32_t offset, std::uint32_t value) { std::memcpy(base + offset, &value, sizeof value); }
    std::uint32_t get(std::uint32_t offset) const {
        std::uint32_t value;
        std::memcpy(&value, base + offset, sizeof value);
        return value;
    }
};

// `volatile` and `noinline` keep this a real store that the compiler can't merge or drop, so it
// faults on the protected page.
[[gnu::noinline]] void guest_store(std::uint8_t* at, std::uint32_t value) {
    *reinterpret_cast<volatile std::uint32_t*>(at) = value;
}

// Runs inside the child process started by the tests below: arms the page watch over a window
// whose model pointer holds a RAM pointer, then makes one store.
TEST(WatchChild, DISABLED_Run) {
    const std::string mode = platform::get_environment("ZVK_WATCH_TEST_MODE").value_or("");
    const std::string capture = platform::get_environment("ZVK_WATCH_TEST_CAPTURE").value_or("");
    Window window;
    ASSERT_NE(window.base, nullptr);
    // "z" first: the model pointer starts at 0.
    const bool from_zero = mode.front() == 'z';
    // "zf5b0c:10" becomes "f5b0c:10" with the pointer word starting at 0; other modes are used
    // unchanged.
    const std::string store = from_zero ? mode.substr(1) : mode;
    // The start values go in before `arm_pages`, so these writes don't fault.
    window.put(0xF5B0C, from_zero ? 0 : 0x8010'0000);
    // Word 3 of the table, which makes "aef58:5" an unchanged write and "aef58:6" a hit.
    window.put(0xAEF58, 5);
    static TrapSession trap;
    // Appears as "vi=2000" in the setup line that the parent compares.
    static std::uint64_t retraces = 2000;
    NativeFaultSession record;
    record.vi_retraces = &retraces;
    record.rdram = window.base;
    record.trap = &trap;
    record.rdram_capture_path = capture;
    // The fault session and its filter must be ready before the watch is armed, since a hit leaves
    // through them.
    ASSERT_TRUE(publish_native_fault_session(record));
    ASSERT_TRUE(install_native_fault_filter());
    WriteWatchSetup setup;
    setup.rdram = window.base;
    setup.rdram_capture_path = capture;
    setup.vi_retraces = &retraces;
    setup.trap = &trap;
    if (mode == "breakpoints-taken") {
        // Another tool holds every breakpoint of this thread.
        const std::uintptr_t four[] = {reinterpret_cast<std::uintptr_t>(window.base + 0x100),
                                       reinterpret_cast<std::uintptr_t>(window.base + 0x104),
                                       reinterpret_cast<std::uintptr_t>(window.base + 0x108),
                                       reinterpret_cast<std::uintptr_t>(window.base + 0x10C)};
        // Where even this first arming fails the scenario can't be set up; the child then returns
        // normally and the parent skips the test.
        if (!platform::arm_write_breakpoints(four).configured) {
            std::printf("breakpoints refused\n");
            return;
        }
        // Selects the breakpoint handler at `install`; the pages stay writable in this mode.
        setup.hardware = true;
        GuestMemoryWriteWatch watch(setup);
        ASSERT_TRUE(watch.install());
        std::printf("armed=%d here=%d\n", watch.arm_debug_registers() ? 1 : 0, watch.debug_registers_armed_here() ? 1 : 0);
        return;
    }
    GuestMemoryWriteWatch watch(setup);
    ASSERT_TRUE(watch.install());
    ASSERT_TRUE(watch.arm_pages());
    // Both halves are hexadecimal: "f5b0c:80200000" stores 0x80200000 at 0xF5B0C, and a value of
    // "10" means 0x10.
    const std::uint32_t offset = static_cast<std::uint32_t>(std::stoul(store.substr(0, store.find(':')), nullptr, 16));
    const std::uint32_t value = static_cast<std::uint32_t>(std::stoul(store.substr(store.find(':') + 1), nullptr, 16));
    // In a hit case the process ends during this call, so "went-on" is not printed.
    guest_store(window.base + offset, value);
    // Still protected after the step: the next store steps again.
    guest_store(window.base + 0xF5B20, 1);
    // The modulo turns a mirror offset such as 0x200F5B0C into 0xF5B0C, so the value printed comes
    // from the cached view.
    std::printf("went-on value=%08x\n", window.get(offset % watch_mirror_offset));
}

// The filter alone would not run a test whose name begins with DISABLED_, hence the second
// argument. That prefix also keeps the child's body out of a normal run.
platform::ProcessExit run_child(const std::string& mode, const TempFolder& folder) {
    platform::ProcessOptions options;
    options.program = platform::current_executable_path();
    options.args = {"--gtest_filter=WatchChild.DISABLED_Run", "--gtest_also_run_disabled_tests"};
    options.environment = {{"ZVK_WATCH_TEST_MODE", mode},
                           {"ZVK_WATCH_TEST_CAPTURE", (folder / "rdram.bin").string()},
                           {"ZVK_SUPPORT_LOG", (folder / "support.log").string()}};
    return platform::run_process(options, std::chrono::seconds(60));
}

TEST(PageWatch, WritesThatKeepTheRulesGoOnAndABreakEndsTheProcess) {
    struct Case {
        const char* mode;  // offset:value
        bool hit;
    };
    // In the mirror case the watch compares the words in the cached view, which is separate memory
    // here, so it shows that a mirror write faults, steps and goes on.
    const Case cases[] = {
        {"aef58:5", false},          // the same value into word 3
        {"f5b0c:0", false},          // pointer to 0
        {"f5b0c:80200000", false},   // pointer to another pointer
        {"f5b10:1234", false},       // another word on a watched page
        {"200f5b0c:80300000", false},  // the mirror view steps too
        {"zf5b0c:10", false},        // 0 to anything
        {"f5b0c:10", true},
        {"f5b0c:80400000", true},
        {"aef58:6", true},           // word 3 changed
    };
    for (const Case& c : cases) {
        // A new folder for each case, because the setup file is appended to and would otherwise
        // hold the lines of earlier cases.
        TempFolder folder;
        const platform::ProcessExit exit = run_child(c.mode, folder);
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(read_file(folder / "rdram.bin.watch-setup.txt"),
                  "page-watch cached-and-uncached pages=4 words=10 vi=2000\n");
        if (!c.hit) {
            // A failed assertion in the child would also give a nonzero code, so 0 covers its
            // setup as well.
            EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
            EXPECT_NE(exit.stdout_text.find("went-on"), std::string::npos);
            continue;
        }
        EXPECT_EQ(exit.exit_code, 4) << exit.stderr_text;
        // The operation is "hardware-model-pointer" for the page method too; the method itself is
        // named in the fault file checked below.
        EXPECT_NE(exit.stdout_text.find("\"category\":\"private-memory-watch\",\"guest_target\":\"0x00000000\","
                                        "\"operation\":\"hardware-model-pointer\""),
                  std::string::npos)
            << exit.stdout_text;
        // Shows that the thread didn't return to the code after the store.
        EXPECT_EQ(exit.stdout_text.find("went-on"), std::string::npos);
        const std::string fault = read_file(folder / "rdram.bin.fault.txt");
        // `rfind` with position 0 tests for a prefix; the address after it varies from run to run.
        EXPECT_EQ(fault.rfind("private-memory-write method=pages address=", 0), 0u) << fault;
        EXPECT_NE(fault.find("private-native-rdram-captured=1\n"), std::string::npos);
    }
}

// The child uses up the breakpoints before the watch asks for them. Arming must then return false,
// mark nothing as armed on the thread and still write its setup line, without ending the process.
TEST(BreakpointWatch, AllBreakpointsTakenIsError170AndNoArming) {
    TempFolder folder;
    const platform::ProcessExit exit = run_child("breakpoints-taken", folder);
    EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
    if (exit.stdout_text.find("breakpoints refused") != std::string::npos) GTEST_SKIP() << "no breakpoints here";
    EXPECT_NE(exit.stdout_text.find("armed=0 here=0"), std::string::npos) << exit.stdout_text;
    const std::string setup = read_file(folder / "rdram.bin.watch-setup.txt");
    EXPECT_EQ(setup.rfind("thread=", 0), 0u);
    // The thread number and the watched address differ between runs, so just the text between them
    // is compared.
    EXPECT_NE(setup.find(" original_dr0=0 original_dr7=0 configured=0 error=170 watched="), std::string::npos) << setup;
}

}  // namespace
}  // namespace zvk::diagnostics
