// A crash of the game child in a real run: the child's fatal path tells the supervising parent,
// which runs the crash module registered for it; the module writes the record with the capture
// tool's walk of the faulting thread, unless the child's own writer has already written it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/process.h"
#include "platform/settings_store.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class CrashCaptureRun : public ::testing::Test {
protected:
    platform::ProcessExit run(bool in_process_writer) {
        test_support::Environment env{{"ZVK_SUPPORT_LOG", (m_folder / "support.log").string()},
                                      {"XDG_CONFIG_HOME", (m_folder / "config").string()},
                                      {"ZVK_TEST_NATIVE_CRASH", "1"}};
        if (!in_process_writer) env.emplace_back("ZVK_DIAGNOSTIC_EXTERNAL_CRASH_LOG", "1");
        return platform::run_process({ZVK_NATIVE_BOOT_NATIVE_CRASH_PATH,
                                      {"--rom", rom(), "--probe-retraces", "100000", "--watchdog-ms",
                                       test_support::run_test_watchdog_ms},
                                      std::move(env),
                                      {"ZVK_SUPPORT_WER", "ZVK_PHASE8_RDRAM_CAPTURE", "ZVK_CAPTURE_TRACER"},
                                      {}});
    }
    static std::string rom();
    std::string crash_log() const { return test_support::read_file(m_folder / "crash.log"); }
    std::vector<std::pair<std::string, std::string>> settings() const {
        return platform::SettingsStore(m_folder / "config" / "zvk").entries();
    }

    test_support::TempFolder m_folder;
};

std::string CrashCaptureRun::rom() { return cartridge::test_cartridge_path; }

TEST_F(CrashCaptureRun, WithTheChildsWriterOffTheCrashModuleWritesTheRecord) {
    const platform::ProcessExit exit = run(false);
    EXPECT_EQ(exit.exit_code, 4) << exit.stdout_text << exit.stderr_text;
    EXPECT_NE(exit.stdout_text.find("\"category\":\"native-crash\""), std::string::npos) << exit.stdout_text;
    const std::vector<std::string> lines = lines_of(crash_log());
    ASSERT_GE(lines.size(), 6u) << crash_log();
    EXPECT_EQ(lines[0], "snapshot=crash-v1");
    EXPECT_EQ(lines[1], "capture_source=wer");
    EXPECT_EQ(lines[2], "native_exception=0xc0000005");
    // Frame 0, the faulting instruction in the program, then the tool's walk from 1 on.
    EXPECT_EQ(lines[3].rfind("frame=", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find("/0/zvk-native-boot-native-crash/"), std::string::npos) << lines[3];
    unsigned walked = 0;
    for (std::size_t i = 4; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("frame=", 0), 0u) << lines[i];
        ++walked;
    }
    EXPECT_GE(walked, 2u) << crash_log();
    EXPECT_EQ(lines.back(), "capture=complete");
    // The crashed child's key is dropped; the module stays allowed for the next run.
    for (const auto& [key, value] : settings())
        EXPECT_EQ(key.rfind("wer/runtime-exception-module/", 0), std::string::npos) << key;
    EXPECT_NE(test_support::read_file(m_folder / "support.log").find("capture_monitor=wer\n"), std::string::npos);
}

TEST_F(CrashCaptureRun, TheChildsOwnRecordIsKept) {
    const platform::ProcessExit exit = run(true);
    EXPECT_EQ(exit.exit_code, 4) << exit.stderr_text;
    const std::vector<std::string> lines = lines_of(crash_log());
    ASSERT_GE(lines.size(), 3u) << crash_log();
    EXPECT_EQ(lines[0], "snapshot=crash-v1");
    EXPECT_EQ(lines[1].rfind("utc=", 0), 0u) << "the child's own writer: " << crash_log();
    EXPECT_EQ(crash_log().find("capture_source="), std::string::npos);
    EXPECT_EQ(lines.back(), "capture=complete");
}

}  // namespace
}  // namespace zvk::boot
