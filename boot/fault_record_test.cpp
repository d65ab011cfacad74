// The native fault record, the abort capture and the model-pointer write watch in real runs of the
// game program over the cartridge variant whose game thread breaks the watched model pointer
// (guest 0x800F5B0C) at frame 2,050 and meets a BREAK at frame 2,080.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;

// Both paths are macros that the build supplies.
constexpr const char* watch_program = ZVK_NATIVE_BOOT_MODEL_WATCH_PATH;
constexpr const char* watch_cartridge = ZVK_TEST_CARTRIDGE_MODEL_WATCH_PATH;

// A file that cannot be opened gives an empty string, so a missing record shows up as a failed
// comparison in the test.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Text shorter than the prefix compares unequal, so an empty file is simply no match.
bool starts_with(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Builds three neighbouring fields of the trap record as one string, so a match needs them side by
// side in this order with the same guest target.
std::string first_trap(const std::string& category, const std::string& operation) {
    return "\"category\":\"" + category + "\",\"guest_target\":\"0x800005b0\",\"operation\":\"" + operation + "\"";
}

class FaultRecordRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time in separate
        // folders.
        m_folder = fs::temp_directory_path() /
                   ("zvk-fault-record-" + std::to_string(platform::current_process_id()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by an earlier run is removed first; otherwise
        // its old records could satisfy a check.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path capture() const { return m_folder / "rdram.bin"; }
    // The suffix is added to the full name, so ".fault.txt" reads rdram.bin.fault.txt.
    std::string beside(const char* suffix) const { return read_file(capture().string() + suffix); }
    std::string support_log() const { return read_file(m_folder / "support.log"); }

    /// A probe run past the break, with the translated OS and the guest CPU root probed on so
    /// the watch is allowed.
    platform::ProcessExit run(Environment env) {
        env.emplace_back("ZVK_SUPPORT_LOG", (m_folder / "support.log").string());
        env.emplace_back("XDG_CONFIG_HOME", (m_folder / "config").string());
        env.emplace_back("ZVK_ORIGINAL_TIMING", "0");
        env.emplace_back("ZVK_PHASE9_GUEST_OS_PROBE", "1");
        env.emplace_back("ZVK_PHASE9_GUEST_LEAF_PROBE", "1");
        env.emplace_back("ZVK_PHASE9_GUEST_OS_CLOCK_TRACE", (m_folder / "os-clock.tsv").string());
        env.emplace_back("ZVK_PHASE8_RDRAM_CAPTURE", capture().string());
        return platform::run_process({watch_program,
                                      {"--rom", watch_cartridge, "--probe-retraces", "2100", "--watchdog-ms",
                                       test_support::run_test_watchdog_ms},
                                      std::move(env),
                                      {"ZVK_SUPPORT_WER", "ZVK_CONTROLLER_CONFIG"},
                                      {}});
    }

private:
    fs::path m_folder;
};

TEST_F(FaultRecordRun, PageWatchEndsAtTheBrokenPointerWithTheWriterAndTheCapture) {
    const auto exit = run({{"ZVK_DIAGNOSTIC_MODEL_POINTER_WATCH", "pages"}});
    EXPECT_EQ(exit.exit_code, 4);
    EXPECT_NE(exit.stdout_text.find(first_trap("private-memory-watch", "hardware-model-pointer")), std::string::npos)
        << exit.stdout_text;
    // The watch is recorded as set up at vi=2000, ahead of the broken pointer, which the fault
    // file places at vi=2051.
    EXPECT_EQ(beside(".watch-setup.txt"), "page-watch cached-and-uncached pages=4 words=10 vi=2000\n");
    const std::string fault = beside(".fault.txt");
    // The prefix stops at writer_pc= because the address depends on the build; the next check
    // rules out only zero.
    EXPECT_TRUE(starts_with(fault, "private-memory-write method=pages address=800f5b0c old=80100000 new=00000010 writer_pc="))
        << fault;
    EXPECT_EQ(fault.find("writer_pc=0\n"), std::string::npos) << "the page method names the writer";
    // The leading newline ties each of these matches to the start of a line.
    EXPECT_NE(fault.find("\nprivate-native-fault vi=2051 poll=0 "), std::string::npos) << fault;
    EXPECT_NE(fault.find("\nprivate-native-registers rax="), std::string::npos);
    EXPECT_NE(fault.find("\nprivate-last-observed-cpu status="), std::string::npos);
    EXPECT_NE(fault.find("\nprivate-native-rdram-captured=1\n"), std::string::npos);
    // 4,194,304 bytes is 4 MiB; a capture cut short would fail here even though the fault text
    // reports it as taken.
    EXPECT_EQ(fs::file_size(capture()), 4'194'304u);
    const std::string log = support_log();
    EXPECT_NE(log.find("native_exception=0x80000004\nfailure=private-memory-watch/hardware-model-pointer\n"),
              std::string::npos)
        << log;
}

// Whether the host grants data breakpoints is not known beforehand, so the setup record picks the
// branch. Exit code 4 is required in both.
TEST_F(FaultRecordRun, BreakpointWatchEndsTheSameWayOrTrapsWhereBreakpointsAreRefused) {
    const auto exit = run({{"ZVK_DIAGNOSTIC_MODEL_POINTER_WATCH", "hardware"}});
    EXPECT_EQ(exit.exit_code, 4);
    const std::string setup = beside(".watch-setup.txt");
    EXPECT_TRUE(starts_with(setup, "thread=")) << setup;
    // The debug registers DR0, a breakpoint address, and DR7, the control register, must have been
    // clear before the watch was configured.
    EXPECT_NE(setup.find(" original_dr0=0 original_dr7=0 configured="), std::string::npos) << setup;
    if (setup.find("configured=1 error=0 ") != std::string::npos) {
        // Both branches can pass, so the chosen one is printed to show what the run really
        // covered.
        std::cout << "[ path     ] data-write breakpoints armed: the watch took the hit\n";
        EXPECT_NE(exit.stdout_text.find(first_trap("private-memory-watch", "hardware-model-pointer")), std::string::npos)
            << exit.stdout_text;
        // This method reports the writer as 0, which the page method's test forbids.
        EXPECT_TRUE(starts_with(beside(".fault.txt"),
                                "private-memory-write method=hardware address=800f5b0c old=80100000 new=00000010 "
                                "writer_pc=0\n"));
    } else {
        std::cout << "[ path     ] data-write breakpoints refused here: " << setup;
        EXPECT_NE(exit.stdout_text.find("\"operation\":\"debug-register-unavailable\""), std::string::npos)
            << exit.stdout_text;
    }
}

TEST_F(FaultRecordRun, WatchWithNeitherMechanismIsTheSlowPathsPointerCheck) {
    const auto exit = run({{"ZVK_DIAGNOSTIC_MODEL_POINTER_WATCH", "1"}});
    EXPECT_EQ(exit.exit_code, 4);
    EXPECT_NE(exit.stdout_text.find("\"operation\":\"level-model-pointer-corrupt\""), std::string::npos)
        << exit.stdout_text;
    // The record opens with a different line from the one the armed watches write, but gives the
    // same vi=2051.
    EXPECT_TRUE(starts_with(beside(".fault.txt"), "private-model-change vi=2051 poll=0 "));
    // Existence is tested directly, because beside() returns the same empty text for a missing
    // file and an empty one.
    EXPECT_FALSE(fs::exists(capture().string() + ".watch-setup.txt")) << "nothing to arm";
}

TEST_F(FaultRecordRun, AbortCaptureWritesTheStackAndEndsAsANativeCrash) {
    const auto exit = run({{"ZVK_DIAGNOSTIC_ABORT_CAPTURE", "1"}});
    EXPECT_EQ(exit.exit_code, 4);
    EXPECT_NE(exit.stdout_text.find("\"category\":\"native-crash\""), std::string::npos) << exit.stdout_text;
    // The match stops before the offset, which changes with the build.
    EXPECT_NE(exit.stdout_text.find("\"operation\":\"exception-rva-"), std::string::npos) << exit.stdout_text;
    // What a reader of the record needs on any machine: the program's own frames, in one run from
    // the abort's caller outwards, named by the program's symbols. The C library's and a sanitizer's
    // frames may come before them (which depends on their code path for the CPU), and the thread's
    // start after them.
    const auto frames = test_support::read_native_stack(beside(".abort-stack.txt"), watch_program);
    std::string shown;
    for (const auto& f : frames) shown += f.file + " " + f.function + "\n";
    const std::vector<std::string> program_frames = test_support::innermost_program_functions(frames);
    // The runtime's entry for the BREAK (below its way out to the abort), then the translated
    // function that met it.
    const auto named = [&](std::string_view name, std::vector<std::string>::const_iterator from) {
        return std::find_if(from, program_frames.cend(),
                            [&](const std::string& f) { return f.find(name) != std::string::npos; });
    };
    const auto entry = named("do_break", program_frames.cbegin());
    // Asserted because the next search starts from this position; the message lists every frame
    // that was read.
    ASSERT_TRUE(entry != program_frames.cend()) << shown;
    EXPECT_TRUE(named("fn_game_thread", entry) != program_frames.cend()) << shown;
    // No watch is set in this run, so it goes on past the pointer broken at frame 2,050 and ends
    // at the BREAK.
    EXPECT_NE(beside(".fault.txt").find("private-native-fault vi=2080 "), std::string::npos);
    EXPECT_NE(support_log().find("native_exception=0xe05a564b\nfailure=native-crash/exception-rva-"), std::string::npos);
}

TEST_F(FaultRecordRun, ProbeEndFinishesTheInterpolationTraceOnce) {
    const fs::path trace = capture().parent_path() / "interpolation.tsv";
    // Started directly and not through run(), which would go on to the broken pointer and add the
    // OS probes. Three retraces end normally, hence exit code 0.
    const auto exit = platform::run_process({watch_program,
                                             {"--rom", watch_cartridge, "--probe-retraces", "3", "--watchdog-ms",
                                              test_support::run_test_watchdog_ms},
                                             {{"ZVK_KILN_INTERPOLATION_TRACE", trace.string()},
                                              {"XDG_CONFIG_HOME", (capture().parent_path() / "config").string()}},
                                             {"ZVK_SUPPORT_WER", "ZVK_SUPPORT_LOG", "ZVK_ORIGINAL_TIMING"},
                                             {}});
    EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
    // Comparing the whole file proves the single ending: a second trace-end line, or any record
    // before it, would make the text differ.
    EXPECT_EQ(read_file(trace), "trace-end\t0\t0\t0\t0\t0\t0\t0\t0\t0\n");
}

}  // namespace
}  // namespace zvk::boot::native
