/*
 * Drives the support log through its real inputs, environment variables and files in a temporary
 * folder, and compares what lands on disk. Scoped objects set the variables that the functions
 * under test read, so each must be alive when the call is made. The first group checks which tags
 * are appended, the size limit and how neighbouring paths are formed. The second registers the
 * crash module and reads the outcome from the log, the in-memory block and the settings file; that
 * test depends on its order, since later expectations include log lines from earlier calls.
 */
#include "runtime/diagnostics/support_log.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/process.h"
#include "tools/test_support/test_support.h"

namespace zvk::diagnostics {
namespace {

using test_support::read_file;
using test_support::ScopedEnvironment;
using test_support::TempFolder;

TEST(SupportLog, AcceptsOnlyTagsOfTheFortyCharacters) {
    struct Case {
        std::string tag;
        bool kept;
    };
    const Case cases[] = {
        {"native=boot", true},
        {"failure=vi/frame-budget", true},
        {"abcdefghijklmnopqrstuvwxyz0123456789=_-/", true},
        {std::string(160, 'a'), true},
        {std::string(161, 'a'), false},
        {"", false},
        {"Native=boot", false},
        {"native boot", false},
        {"native=1.0", false},
        {"native:boot", false},
        {"failure=hle/osSpTaskStartGo-other", false},
    };
    test_support::TempFolder folder;
    const ScopedEnvironment log("ZVK_SUPPORT_LOG", (folder / "support.log").string());
    std::string expected;
    // All cases share one log, so a refused tag that left even a bare line feed behind would break
    // the final comparison.
    for (const Case& c : cases) {
        append_support_log(c.tag);
        if (c.kept) expected += c.tag + "\n";
    }
    EXPECT_EQ(read_file(folder / "support.log"), expected);
}

TEST(SupportLog, StopsGrowingPastTheSizeGate) {
    test_support::TempFolder folder;
    const ScopedEnvironment log("ZVK_SUPPORT_LOG", (folder / "support.log").string());
    // The size before the append decides: at 65,374 bytes the 14-character tag and its line feed
    // still go in, giving 65,389, while one byte more leaves the file as it was. Each pass refills
    // the file by truncation.
    for (const std::size_t size : {std::size_t{65374}, std::size_t{65375}}) {
        std::ofstream(folder / "support.log", std::ios::binary | std::ios::trunc) << std::string(size, 'x');
        append_support_log("native=running");
        EXPECT_EQ(std::filesystem::file_size(folder / "support.log"), size == 65374 ? 65374u + 15u : 65375u) << size;
    }
}

TEST(SupportLog, WithoutTheVariableNothingIsWritten) {
    const ScopedEnvironment log("ZVK_SUPPORT_LOG", "");
    append_support_log("native=boot");
    std::string out;
    EXPECT_FALSE(support_log_sibling_path("crash.log", out));
}

TEST(SupportLog, SiblingPathReplacesTheLastComponent) {
    struct Case {
        std::string log;
        bool ok;
        std::string path;
    };
    // Either slash counts as a separator and the last one wins, even when a path mixes both. In
    // the long cases crash.log adds 9 characters: 32,757 + 9 + 2 is 32,768 and refused, 32,756
    // gives 32,767 and passes.
    const Case cases[] = {
        {"/tmp/zvk/support.log", true, "/tmp/zvk/crash.log"},
        {"C:\\a/b\\log.txt", true, "C:\\a/b\\crash.log"},
        {"C:\\a\\b/log.txt", true, "C:\\a\\b/crash.log"},
        {"support.log", false, ""},
        {"", false, ""},
        // The separator's index plus the name plus 2 must stay below 32,768.
        {std::string(32757, 'a') + "/l", false, ""},
        {std::string(32756, 'a') + "/l", true, std::string(32756, 'a') + "/crash.log"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(sibling_path_of(c.log, "crash.log", out), c.ok) << c.log.size();
        if (c.ok) {
            EXPECT_EQ(out, c.path);
        }
    }
    test_support::TempFolder folder;
    const ScopedEnvironment log("ZVK_SUPPORT_LOG", (folder / "support.log").string());
    std::string out;
    ASSERT_TRUE(support_log_sibling_path("breadcrumbs.log", out));
    EXPECT_EQ(out, (folder / "breadcrumbs.log").string());
}

TEST(SupportLog, BareFileNameStillTakesAppends) {
    test_support::TempFolder folder;
    const auto previous = std::filesystem::current_path();
    // A bare name resolves against the current folder, so the test moves into its own folder and
    // leaves it again before that folder is removed.
    std::filesystem::current_path(folder.path());
    {
        const ScopedEnvironment log("ZVK_SUPPORT_LOG", "support.log");
        append_support_log("native=boot");
        std::string out;
        EXPECT_FALSE(support_log_sibling_path("crash.log", out));
    }
    std::filesystem::current_path(previous);
    EXPECT_EQ(read_file(folder / "support.log"), "native=boot\n");
}

}  // namespace
}  // namespace zvk::diagnostics

namespace zvk::diagnostics {
namespace {

using test_support::read_file;
using test_support::ScopedEnvironment;
using test_support::TempFolder;

TEST(CrashCaptureRegistration, NeedsExactlyOneAndTheModule) {
    test_support::TempFolder folder;
    const ScopedEnvironment log("ZVK_SUPPORT_LOG", (folder / "support.log").string());
    const ScopedEnvironment config("XDG_CONFIG_HOME", (folder / "config").string());
    for (const char* value : {"0", "yes", "11", ""}) {
        const ScopedEnvironment wer("ZVK_SUPPORT_WER", value);
        EXPECT_FALSE(register_wer_capture()) << value;
    }
    // A refused value leaves no tag, so the log has not even been created yet.
    EXPECT_FALSE(std::filesystem::exists(folder / "support.log"));

    const ScopedEnvironment wer("ZVK_SUPPORT_WER", "1");
    const auto module = platform::current_executable_path().parent_path() / "zvk-wer-capture.so";
    // A module left by an earlier run would let the next registration succeed; removing a missing
    // file is no error.
    std::filesystem::remove(module);
    EXPECT_FALSE(register_wer_capture());
    EXPECT_EQ(read_file(folder / "support.log"), "capture_monitor=wer-unavailable\n");

    std::ofstream(module) << "module";
    EXPECT_TRUE(register_wer_capture());
    EXPECT_EQ(read_file(folder / "support.log"), "capture_monitor=wer-unavailable\ncapture_monitor=wer\n");

    const auto block = registration_block();
    // The explicit length keeps the zero bytes of the version, at which a plain C string would
    // end.
    EXPECT_EQ(std::string(block.begin(), block.begin() + 8), std::string("ZVEW\x01\0\0\0", 8));
    const std::string crash = (folder / "crash.log").string();
    // Each ASCII character takes two bytes after the 8-byte head, low byte first: character 0 sits
    // at 8 and 9, character 1 at 10 and 11.
    for (std::size_t i = 0; i < crash.size(); ++i) {
        ASSERT_EQ(block[8 + 2 * i], static_cast<std::uint8_t>(crash[i]));
        ASSERT_EQ(block[9 + 2 * i], 0);
    }
    EXPECT_EQ(block[8 + 2 * crash.size()], 0);
    const std::string settings = read_file(folder / "config" / "zvk" / "settings");
    // A backward search from position 0 can match only at the start, which makes this a prefix
    // test. The address after 0x is not compared.
    EXPECT_EQ(settings.rfind("wer/runtime-exception-module/" + std::to_string(platform::current_process_id()) + "=" +
                                 module.string() + ";0x",
                             0),
              0u)
        << settings;

    // One test for both, since the module file beside the test program is shared.
    for (const bool fits : {false, true}) {
        // "<folder>/" + "crash.log" must stay below 1,024 UTF-16 units.
        const std::string long_log = "/" + std::string(fits ? 1012 : 1013, 'd') + "/support.log";
        // With 1,012 letters the path has 1 + 1,012 + 1 + 9 = 1,023 units and fits; with 1,013 it
        // reaches 1,024 and is refused.
        const ScopedEnvironment variable("ZVK_SUPPORT_LOG", long_log);
        EXPECT_EQ(register_wer_capture(), fits);
    }
    std::filesystem::remove(module);
}

TEST(CrashCaptureRegistration, Utf16Units) {
    std::u16string out;
    // Covers sequences of one, two and four bytes; the last is U+1F600, which exceeds 16 bits and
    // becomes the surrogate pair D83D DE00.
    ASSERT_TRUE(to_utf16("a\xc3\xa9\xf0\x9f\x98\x80", out));
    EXPECT_EQ(out, (std::u16string{u'a', 0x00e9, 0xd83d, 0xde00}));
    EXPECT_FALSE(to_utf16("\xc3", out));
}

}  // namespace
}  // namespace zvk::diagnostics
