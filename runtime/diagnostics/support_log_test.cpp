#include "runtime/diagnostics/support_log.h"

#include <gtest/gtest.h>

#include <fstream>

#include "runtime/diagnostics/test_folder.h"

namespace zvk::diagnostics {
namespace {

using testing::read_text;
using testing::ScopedEnvironment;
using testing::TestFolder;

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
    TestFolder folder;
    const ScopedEnvironment log("ZVK_SUPPORT_LOG", (folder / "support.log").string());
    std::string expected;
    for (const Case& c : cases) {
        append_support_log(c.tag);
        if (c.kept) expected += c.tag + "\n";
    }
    EXPECT_EQ(read_text(folder / "support.log"), expected);
}

TEST(SupportLog, StopsGrowingPastTheSizeGate) {
    TestFolder folder;
    const ScopedEnvironment log("ZVK_SUPPORT_LOG", (folder / "support.log").string());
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
    TestFolder folder;
    const ScopedEnvironment log("ZVK_SUPPORT_LOG", (folder / "support.log").string());
    std::string out;
    ASSERT_TRUE(support_log_sibling_path("breadcrumbs.log", out));
    EXPECT_EQ(out, (folder / "breadcrumbs.log").string());
}

TEST(SupportLog, BareFileNameStillTakesAppends) {
    TestFolder folder;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    {
        const ScopedEnvironment log("ZVK_SUPPORT_LOG", "support.log");
        append_support_log("native=boot");
        std::string out;
        EXPECT_FALSE(support_log_sibling_path("crash.log", out));
    }
    std::filesystem::current_path(previous);
    EXPECT_EQ(read_text(folder / "support.log"), "native=boot\n");
}

}  // namespace
}  // namespace zvk::diagnostics
