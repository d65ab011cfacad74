// End to end: the test cartridge calls the fast-path set A's inline member at 0x80097070 once a
// frame. A default run serves each call through `mmio_access`, with no page fault; with the
// monitor's direct path off (ZVK_DIAGNOSTIC_MMIO_DIRECT=0) each call is one more decoded fault.
// The faults are counted from outside the process, as the host delivers them.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::Environment;
using test_support::read_file;

constexpr const char* strace_path = "/usr/bin/strace";

// The two counts have separate sources: faults come from strace's output, member_calls from the
// program's own gameplay trace.
struct FastPathRun {
    platform::ProcessExit exit;
    std::size_t faults = 0;        // SIGSEGVs delivered to the run
    std::size_t member_calls = 0;  // traced calls of 0x80097070
};

class FastPathCartridgeRun : public ::testing::Test {
protected:
    // Runs the cartridge under strace with the given extra variables, then counts matching lines
    // in the two files it left. The fault and trace files carry the run number, so a second run in
    // the same test does not overwrite the first; the support log and the configuration folder are
    // shared.
    FastPathRun run(Environment env) {
        const fs::path faults = m_temp.path() / ("faults-" + std::to_string(m_runs) + ".txt");
        const fs::path trace = m_temp.path() / ("gameplay-" + std::to_string(m_runs) + ".tsv");
        ++m_runs;
        env.emplace_back("ZVK_GAMEPLAY_TRACE", trace.string());
        env.emplace_back("ZVK_DIAGNOSTIC_TRACE_CALLS", "80097070");
        env.emplace_back("ZVK_SUPPORT_LOG", (m_temp.path() / "support.log").string());
        env.emplace_back("XDG_CONFIG_HOME", (m_temp.path() / "config").string());
        env.emplace_back("SDL_AUDIODRIVER", "dummy");
        // The leak check cannot run under a tracer.
        env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
        FastPathRun r;
        // strace follows the threads with -f, reports no system calls, and of the signals only
        // SIGSEGV. Its output goes to a file, which keeps the program's own output clear for
        // probe_line.
        r.exit = test_support::run_child(strace_path,
                                         {"-f", "-qq", "-e", "trace=none", "-e", "signal=SIGSEGV", "-o", faults.string(),
                                          ZVK_NATIVE_BOOT_PATH, "--rom", cartridge::test_cartridge_path,
                                          "--probe-retraces", "5", "--watchdog-ms", test_support::run_test_watchdog_ms},
                                         std::move(env),
                                         {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE",
                                          "ZVK_PHASE9_GUEST_LEAF_PROBE", "ZVK_CONTROLLER_CONFIG",
                                          "ZVK_DIAGNOSTIC_MMIO_DIRECT", "ZVK_DIAGNOSTIC_MMIO_STEP"});
        std::istringstream lines(read_file(faults));
        for (std::string line; std::getline(lines, line);)
            if (line.find("--- SIGSEGV") != std::string::npos) ++r.faults;
        std::istringstream records(read_file(trace));
        // The tabs on both sides match the whole field, not a longer name that contains it.
        for (std::string line; std::getline(records, line);)
            if (line.find("\ttraced-call\t") != std::string::npos) ++r.member_calls;
        return r;
    }

    // Finding strace is not enough, since a host may forbid tracing. A trial on /bin/true finds
    // that out, and either case skips the test instead of failing it.
    void SetUp() override {
        if (!fs::exists(strace_path)) GTEST_SKIP() << "no strace to count the host's faults";
        const auto probe = test_support::run_child(strace_path, {"-qq", "-e", "trace=none", "/bin/true"});
        if (probe.exit_code != 0) GTEST_SKIP() << "tracing is not permitted here: " << probe.stderr_text;
    }

private:
    test_support::TempFolder m_temp;
    int m_runs = 0;
};

// Returns the probe's JSON record, or an empty string when there is none. The pattern cannot cross
// a newline, so the match ends at the last brace on the record's line.
std::string probe_line(const std::string& stdout_text) {
    std::smatch m;
    if (!std::regex_search(stdout_text, m, std::regex("\\{\"kind\":\"zvk-phase9-original-os-probe\"[^\n]*\\}"))) return {};
    return m[0].str();
}

// The two runs differ only in the direct-path variable, so a difference in the fault count comes
// down to how the member's accesses are served.
TEST_F(FastPathCartridgeRun, SetAServesTheInlineMemberWithoutAFaultUnlessTheDirectPathIsOff) {
    const FastPathRun direct = run({});
    const FastPathRun faulting = run({{"ZVK_DIAGNOSTIC_MMIO_DIRECT", "0"}});
    ASSERT_EQ(direct.exit.exit_code, 0) << direct.exit.stdout_text << direct.exit.stderr_text;
    ASSERT_EQ(faulting.exit.exit_code, 0) << faulting.exit.stdout_text << faulting.exit.stderr_text;
    const std::string line = probe_line(direct.exit.stdout_text);
    ASSERT_FALSE(line.empty()) << direct.exit.stdout_text;
    EXPECT_NE(line.find("\"status\":\"retrace-target\""), std::string::npos) << line;
    // The whole record is compared, so every value the probe reports must agree between the runs,
    // not just the status.
    EXPECT_EQ(line, probe_line(faulting.exit.stdout_text)) << "the guest sees the same either way";

    // At least two calls are required; with none, the fault comparison below would hold even if
    // the direct path did nothing.
    ASSERT_GE(direct.member_calls, 2u);
    // The sum below uses the direct run's call count for both runs, which is right only if they
    // made equally many calls.
    EXPECT_EQ(direct.member_calls, faulting.member_calls);
    EXPECT_GT(direct.faults, 0u) << "the cartridge's other device accesses still fault";
    // The match is exact: 40 faults and 5 calls in the direct run require 45 in the other.
    EXPECT_EQ(faulting.faults, direct.faults + direct.member_calls) << "one decoded fault a call without set A";
}

}  // namespace
}  // namespace zvk::boot::native
