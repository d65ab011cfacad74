/*
 * Checks the fault record from outside, because reporting a fault ends the process. Each test
 * starts this same executable again with only the disabled child test selected, passing the
 * failure mode and file paths through environment variables. The child publishes a small, known
 * session, installs the handlers and then faults or aborts. The parent compares exit code,
 * standard output and the files left in a temporary folder with that session's values.
 */
#include "runtime/diagnostics/native_fault.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"
#include "runtime/diagnostics/fail_closed_trap.h"
#include "tools/test_support/test_support.h"
#include "runtime/diagnostics/timing_trace.h"
#include "runtime/execution/execution.h"

namespace zvk::diagnostics {
namespace {

using test_support::read_file;
using test_support::TempFolder;

[[gnu::noinline]] void store_to_low_page() {
    // Being volatile, the address is unknown to the compiler, so the store is really made and
    // faults at 0x10.
    volatile std::uintptr_t low_page = 0x10;  // never mapped
    *reinterpret_cast<volatile int*>(low_page) = 1;
}

// The abort's caller has a frame record of its own, which names the test that called it.
[[gnu::noinline]] void abort_from_here() { std::abort(); }

// Runs inside the child process started by the tests below: a session of 4 MiB of guest RAM at
// retrace 12 and poll 3, whose last dispatched function was 0x80001234.
TEST(NativeFaultChild, DISABLED_Run) {
    const std::string mode = platform::get_environment("ZVK_FAULT_TEST_MODE").value_or("");
    // The session keeps bare pointers to these objects, so they are static and stay valid for the
    // rest of the process.
    static std::vector<std::uint8_t> ram(0x40'0000);
    ram[0] = 0x11;  // host-order word 0 = 0x00000011: its first console byte is 0
    static execution::CpuTimingState timing{};
    static execution::ExecutionSession execution;
    execution.timing = &timing;
    timing.last_pc = 0x8000'0440;
    static std::uint64_t retraces = 12;
    execution.progress.controller_polls = 3;
    static DispatchRing ring;
    ring.push(0x8000'1000);
    // Pushed last, so this is the one reported as guest_target; 0x80001000 must not appear there.
    ring.push(0x8000'1234);
    static TrapSession trap;
    NativeFaultSession record;
    record.vi_retraces = &retraces;
    record.controller_polls = &execution.progress.controller_polls;
    record.execution = &execution;
    record.rdram = ram.data();
    record.dispatches = &ring;
    record.trap = &trap;
    // Without the variable the path is empty, and the session then writes no files of its own.
    record.rdram_capture_path = platform::get_environment("ZVK_FAULT_TEST_CAPTURE").value_or("");
    ASSERT_TRUE(publish_native_fault_session(record));
    ASSERT_TRUE(install_native_fault_filter());
    ASSERT_TRUE(install_abort_capture());
    // With any other mode, as when disabled tests are run by hand, the test simply returns.
    if (mode == "segv") store_to_low_page();
    if (mode == "abort") abort_from_here();
}

platform::ProcessExit run_child(const std::string& mode, const TempFolder& folder, bool capture) {
    platform::ProcessOptions options;
    options.program = platform::current_executable_path();
    options.args = {"--gtest_filter=NativeFaultChild.DISABLED_Run", "--gtest_also_run_disabled_tests"};
    options.environment = {{"ZVK_FAULT_TEST_MODE", mode}, {"ZVK_SUPPORT_LOG", (folder / "support.log").string()}};
    // The capture path is passed only on request, which lets one child serve both the case with
    // files and the case without.
    if (capture) options.environment.emplace_back("ZVK_FAULT_TEST_CAPTURE", (folder / "rdram.bin").string());
    return platform::run_process(options, std::chrono::seconds(60));
}

TEST(NativeFault, AccessViolationWritesTheRecordAndEndsWithFour) {
    TempFolder folder;
    const platform::ProcessExit exit = run_child("segv", folder, true);
    EXPECT_EQ(exit.exit_code, 4) << exit.stderr_text;
    EXPECT_NE(exit.stdout_text.find("{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"native-crash\","
                                    "\"guest_target\":\"0x80001234\",\"operation\":\"access-rva-"),
              std::string::npos)
        << exit.stdout_text;
    const std::string fault = read_file(folder / "rdram.bin.fault.txt");
    // rfind with position 0 matches only at the start, so this must be the first line. The thread
    // word is 0 because that RAM is zero, while thread_read=1 shows it was read; access_kind=1 is
    // a write, and address 10 is hexadecimal.
    EXPECT_EQ(fault.rfind("private-native-fault vi=12 poll=3 epc=00000000 last_pc=80000440 last_word=00000000 "
                          "running_thread=00000000 thread_read=1 access_kind=1 access_address=10 rdram=",
                          0),
              0u)
        << fault;
    EXPECT_NE(fault.find("\nprivate-native-registers rax="), std::string::npos);
    EXPECT_EQ(fault.find("private-last-observed-cpu"), std::string::npos) << "no guest context was observed";
    EXPECT_NE(fault.find("\nprivate-native-rdram-captured=1\n"), std::string::npos);
    const std::string capture = read_file(folder / "rdram.bin");
    ASSERT_EQ(capture.size(), 0x40'0000u);
    // The length is given because the text begins with zero bytes, which would otherwise end it at
    // once.
    EXPECT_EQ(capture.substr(0, 4), std::string("\0\0\0\x11", 4)) << "the console's byte order";
    const std::string log = read_file(folder / "support.log");
    // The two lines must be adjacent: the filter logs the exception code, and the trap report adds
    // its failure line next.
    EXPECT_NE(log.find("native_exception=0xc0000005\nfailure=native-crash/access-rva-"), std::string::npos) << log;
    EXPECT_NE(read_file(folder / "crash.log").find("native_exception=0xc0000005\n"), std::string::npos)
        << "the crash log comes first";
}

TEST(NativeFault, AbortWithoutACapturePathStillReportsAndEndsWithFour) {
    TempFolder folder;
    const platform::ProcessExit exit = run_child("abort", folder, false);
    EXPECT_EQ(exit.exit_code, 4) << exit.stderr_text;
    // An abort is not an access violation, so the operation takes the exception-rva form, while
    // the guest target still comes from the dispatch ring.
    EXPECT_NE(exit.stdout_text.find("\"category\":\"native-crash\",\"guest_target\":\"0x80001234\","
                                    "\"operation\":\"exception-rva-"),
              std::string::npos)
        << exit.stdout_text;
    EXPECT_NE(read_file(folder / "support.log").find("native_exception=0xe05a564b\n"), std::string::npos);
    for (const char* name : {"rdram.bin", "rdram.bin.fault.txt", "rdram.bin.abort-stack.txt"})
        EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
}

TEST(NativeFault, AbortWritesTheStackBesideTheCapture) {
    TempFolder folder;
    const platform::ProcessExit exit = run_child("abort", folder, true);
    EXPECT_EQ(exit.exit_code, 4) << exit.stderr_text;
    // The frames above the abort in every build: the test's own, the abort's caller first, after
    // the C library's frames (and a sanitizer's) that the signal came through.
    const std::string record = read_file(folder / "rdram.bin.abort-stack.txt");
    const auto frames = test_support::read_native_stack(record, platform::current_executable_path());
    std::string shown;
    for (const auto& f : frames) shown += f.file + " " + f.function + "\n";
    const std::vector<std::string> functions = test_support::innermost_program_functions(frames);
    // Two program functions are needed: the abort's direct caller and the test body that called
    // it.
    ASSERT_GE(functions.size(), 2u) << shown;
    EXPECT_NE(functions[0].find("abort_from_here"), std::string::npos) << shown;
    // The name is matched in its mangled form, where 8 is the length of "TestBody".
    EXPECT_NE(functions[1].find("NativeFaultChild_DISABLED_Run_Test8TestBody"), std::string::npos) << shown;
    // An abort leaves the ordinary fault file as well as the stack, with the same session values
    // at its start.
    EXPECT_EQ(read_file(folder / "rdram.bin.fault.txt").rfind("private-native-fault vi=12 poll=3 ", 0), 0u);
}

}  // namespace
}  // namespace zvk::diagnostics
