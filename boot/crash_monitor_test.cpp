/*
 * Checks the choice of crash monitor, the registration of the crash module, the child's
 * environment block and the text forms of the child token. Fixture tests work in their own
 * temporary folder, and scoped variables point the support log and the user's settings into it.
 * The registration test passes a store directly, while the preparation test goes through the
 * process environment and reads the result back from a store opened on the same folder.
 */
#include "boot/crash_monitor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "boot/child_token.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/settings_store.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot {
namespace {

namespace fs = std::filesystem;

using ScopedVariable = test_support::ScopedEnvironment;

// install-a holds a module file and install-b stays empty, so the latter can play an installation
// whose module is gone. m_folder is initialised from m_temp and must stay declared after it.
class CrashMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_folder / "install-a");
        fs::create_directories(m_folder / "install-b");
        std::ofstream(m_folder / "install-a" / "zvk-wer-capture.so") << "module";
    }
    std::string log() const { return test_support::read_file(m_folder / "support.log"); }
    test_support::TempFolder m_temp;
    fs::path m_folder = m_temp.path();
};

TEST_F(CrashMonitor, ChoiceFollowsSupportLogAndPrivateCaptures) {
    const native::MapEnvironment no_capture;
    {
        const ScopedVariable no_log("ZVK_SUPPORT_LOG", std::nullopt);
        EXPECT_FALSE(choose_capture_monitor(no_capture));
    }
    const ScopedVariable log_variable("ZVK_SUPPORT_LOG", (m_folder / "support.log").string());
    EXPECT_TRUE(choose_capture_monitor(no_capture));
    EXPECT_EQ(log(), "");
    const native::MapEnvironment empty_capture{{"ZVK_PHASE8_RDRAM_CAPTURE", ""}};
    EXPECT_FALSE(choose_capture_monitor(empty_capture));
    EXPECT_EQ(log(), "capture_monitor=private\n");
}

TEST_F(CrashMonitor, PreparationSetsOrRemovesTheChildsWerSwitch) {
    // Starts out set, so the first call below has something to remove.
    const ScopedVariable wer("ZVK_SUPPORT_WER", "1");
    const ScopedVariable config("XDG_CONFIG_HOME", (m_folder / "config").string());
    const ScopedVariable capture("ZVK_PHASE8_RDRAM_CAPTURE", std::nullopt);
    {
        const ScopedVariable no_log("ZVK_SUPPORT_LOG", std::nullopt);
        EXPECT_FALSE(prepare_crash_monitor(native::ProcessEnvironment{}).debug_monitor);
        EXPECT_FALSE(platform::get_environment("ZVK_SUPPORT_WER"));
    }
    // The crash module beside the test program (it comes with the game program): registered, and
    // the child gets the switch.
    const ScopedVariable log_variable("ZVK_SUPPORT_LOG", (m_folder / "support.log").string());
    // Cleared again so that the "1" read below can only come from the second call.
    platform::unset_environment("ZVK_SUPPORT_WER");
    EXPECT_FALSE(prepare_crash_monitor(native::ProcessEnvironment{}).debug_monitor);
    EXPECT_EQ(platform::get_environment("ZVK_SUPPORT_WER"), "1");
    EXPECT_EQ(log(), "");
    // The module must lie beside the test program, or registration fails and the switch stays
    // unset.
    const fs::path module = platform::current_executable_path().parent_path() / "zvk-wer-capture.so";
    EXPECT_EQ(platform::SettingsStore(m_folder / "config" / "zvk").get(std::string(wer_helper_modules_key) + module.string()),
              "dword:0");
}

TEST_F(CrashMonitor, RegistrationReplacesOnlyVanishedInstallations) {
    platform::SettingsStore store(m_folder / "config");
    std::string error;
    const std::string key = "wer/runtime-exception-helper-modules/";
    const fs::path own = m_folder / "install-a" / "zvk-wer-capture.so";
    const fs::path present = m_folder / "install-c" / "zvk-wer-capture.so";
    fs::create_directories(present.parent_path());
    std::ofstream(present) << "module";
    // Only this entry must go, as its module file is missing. The one in install-c exists,
    // other.so is missing but has another file name, and the last key lacks the prefix.
    ASSERT_TRUE(store.set(key + (m_folder / "install-b" / "zvk-wer-capture.so").string(), "dword:0", error));
    ASSERT_TRUE(store.set(key + present.string(), "dword:0", error));
    ASSERT_TRUE(store.set(key + (m_folder / "install-b" / "other.so").string(), "dword:0", error));
    ASSERT_TRUE(store.set("unrelated", "x", error));
    const std::string crash = (m_folder / "crash.log").string();
    EXPECT_TRUE(register_wer_helper_module(store, own, crash));
    EXPECT_EQ(store.entries(), (std::vector<std::pair<std::string, std::string>>{
                                   {key + present.string(), "dword:0"},
                                   {key + (m_folder / "install-b" / "other.so").string(), "dword:0"},
                                   {"unrelated", "x"},
                                   {key + own.string(), "dword:0"}}));
    EXPECT_TRUE(register_wer_helper_module(store, own, crash)) << "an existing registration stays";
    EXPECT_EQ(store.entries().size(), 4u);
    // A missing module or a crash record path of 1,024 units or more is refused.
    EXPECT_FALSE(register_wer_helper_module(store, m_folder / "install-b" / "zvk-wer-capture.so", crash));
    EXPECT_FALSE(register_wer_helper_module(store, m_folder / "install-a", crash));
    // With the slash this is 1024 units, the first refused length; the 1023 units on the next line
    // are the longest accepted.
    EXPECT_FALSE(register_wer_helper_module(store, own, "/" + std::string(1023, 'c')));
    EXPECT_TRUE(register_wer_helper_module(store, own, "/" + std::string(1022, 'c')));
    EXPECT_FALSE(register_wer_helper_module(store, own, ""));
}

TEST(ChildEnvironment, DebugHeapEntryReplacedAndSortedWithoutCase) {
    // Both spellings of the heap entry go and one new entry comes in. In lower case '_' (0x5F)
    // sorts before 'a' (0x61), and "_a" before "_n", which gives the order expected below.
    const std::vector<std::string> entries = {"Zeta=1", "_no_debug_heap=0", "alpha=2", "PATH=/bin", "_NO_DEBUG_HEAP=7", "_a=3"};
    const std::string block = build_child_environment(entries);
    // The explicit length keeps the embedded NULs: 5 + 17 + 8 + 10 + 7 bytes for the five entries
    // and 1 for the block's end make 48.
    EXPECT_EQ(block, std::string("_a=3\0_NO_DEBUG_HEAP=1\0alpha=2\0PATH=/bin\0Zeta=1\0\0", 48));
    EXPECT_EQ(build_child_environment({}), std::string("_NO_DEBUG_HEAP=1\0\0", 18));
}

TEST(ChildToken, HexFormsAndRefusals) {
    ChildToken token{};
    // Byte i is i times 0x11, so 1 gives 11 and 15 gives ff, and each byte shows up as a doubled
    // digit in the expected text.
    for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(i * 17);
    EXPECT_EQ(format_token_hex(token), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(format_marker(0x1f), "1f");
    EXPECT_EQ(format_marker(0xffffffffffffffffull), "ffffffffffffffff");
    const char* good = "0123456789abcdef0123456789abcdef";
    EXPECT_FALSE(verify_child_token(nullptr, "5"));
    EXPECT_FALSE(verify_child_token(good, nullptr));
    EXPECT_FALSE(verify_child_token(good, ""));
    EXPECT_FALSE(verify_child_token(good, "0"));
    EXPECT_FALSE(verify_child_token(good, "5 "));
    // Seventeen hex digits starting with 1 need 65 bits, one more than a 64-bit marker holds.
    EXPECT_FALSE(verify_child_token(good, "1ffffffffffffffff"));
    EXPECT_FALSE(verify_child_token(good, "1"));  // standard output: not inherited shared memory
    // Both tokens break the form that format_token_hex gives: this one has upper-case digits, the
    // next has 31 digits instead of 32.
    EXPECT_FALSE(verify_child_token("0123456789ABCDEF0123456789abcdef", "5"));
    EXPECT_FALSE(verify_child_token("0123456789abcdef0123456789abcde", "5"));
}

}  // namespace
}  // namespace zvk::boot
