/*
 * Checks the file chooser, the folder chooser and the desktop opener against shell scripts that
 * stand in for zenity and xdg-open. The fixture puts its own folder first on PATH, and the scripts
 * found there record the arguments they get. The test steers the chooser script through
 * ZVK_CHOSEN, the path it prints, and ZVK_ANSWER, its exit status, and then compares the recorded
 * arguments and the result. For the case of no program, the script is removed first and PATH is
 * then cut down to the fixture's folder.
 */
#include "platform/desktop_open.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/environment.h"
#include "platform/file_dialog.h"

namespace zvk::platform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a missing record shows up as a failed
// comparison.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Stand-ins of the desktop's programs in a folder that comes first on PATH while the test runs
// (alone on it where the test asks for no program at all).
class DesktopProgramsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's
        // folders.
        m_folder = fs::temp_directory_path() /
                   ("zvk-desktop-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "bin");
        // Saved before the change; an empty optional records that PATH was not set, and TearDown
        // then unsets it again.
        m_path = get_environment("PATH");
        set_environment("PATH", (m_folder / "bin").string() + ":" + m_path.value_or("/usr/bin:/bin"));
    }
    void TearDown() override {
        if (m_path)
            set_environment("PATH", *m_path);
        else
            unset_environment("PATH");
        fs::remove_all(m_folder);
    }
    void Program(const std::string& name, const std::string& script) {
        const fs::path path = m_folder / "bin" / name;
        // The unnamed stream closes at the end of this statement. That matters because Linux
        // refuses to run a file that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << script;
        fs::permissions(path, fs::perms::owner_all);
    }
    const fs::path& folder() const { return m_folder; }
    // Hides any real zenity or xdg-open on the machine. It also hides tools such as `mv`, so
    // scripts that call them need the full PATH.
    void OnlyTheStandIns() { set_environment("PATH", (m_folder / "bin").string()); }

private:
    fs::path m_folder;
    std::optional<std::string> m_path;
};

TEST_F(DesktopProgramsTest, TheChooserTakesOnlyAnExistingRegularFile) {
    const fs::path rom = folder() / "game rom.z64";
    std::ofstream(rom) << "x";
    // Writes one argument per line beside the script, prints the chosen path and exits with
    // ZVK_ANSWER, or 0 when that is unset.
    Program("zenity", "printf '%s\\n' \"$@\" > \"$0.args\"\nprintf '%s\\n' \"$ZVK_CHOSEN\"\nexit \"${ZVK_ANSWER:-0}\"\n");
    const FileFilter filters[] = {{"N64 ROM", "*.z64 *.n64 *.v64"}, {"All files", "*"}};
    set_environment("ZVK_CHOSEN", rom.string());
    EXPECT_EQ(choose_existing_file("Choose", filters, 77), rom);
    EXPECT_EQ(Read(folder() / "bin" / "zenity.args"),
              "--file-selection\n--title=Choose\n--modal\n--attach=77\n--file-filter=N64 ROM | *.z64 *.n64 *.v64\n"
              "--file-filter=All files | *\n");
    struct Case {
        std::string chosen;
        std::string answer;
    };
    // The first case names a good file but exits with 1, so the status outweighs the printed path.
    // The others exit with 0 and name a missing file, a folder, a relative path and nothing.
    for (const Case& c : {Case{rom.string(), "1"}, Case{(folder() / "missing.z64").string(), "0"},
                          Case{folder().string(), "0"}, Case{"game rom.z64", "0"}, Case{"", "0"}}) {
        set_environment("ZVK_CHOSEN", c.chosen);
        set_environment("ZVK_ANSWER", c.answer);
        EXPECT_EQ(choose_existing_file("Choose", filters, 0), std::nullopt) << c.chosen << " " << c.answer;
    }
    unset_environment("ZVK_CHOSEN");
    unset_environment("ZVK_ANSWER");
    fs::remove(folder() / "bin" / "zenity");
    OnlyTheStandIns();
    EXPECT_EQ(choose_existing_file("Choose", filters, 0), std::nullopt) << "no chooser";
}

TEST_F(DesktopProgramsTest, TheOpenerGetsTheTargetAsOneArgumentAndRunsApart) {
    // The record is written under another name and then moved, so once `args` exists it is
    // complete.
    Program("xdg-open", "printf '%s|%s\\n' \"$#\" \"$1\" > \"$0.args.tmp\"\nmv \"$0.args.tmp\" \"$0.args\"\n");
    // The space, `&` and `$(...)` would split or change the target if a shell ever interpreted it;
    // the recorded count of 1 and the unchanged text rule that out.
    const std::string target = "https://example.invalid/a b?c=$(touch nope)&d";
    ASSERT_TRUE(open_with_desktop(target));
    const fs::path args = folder() / "bin" / "xdg-open.args";
    // The opener is not this process's child and cannot be waited for, so its record is polled for
    // up to 1500 pauses of 10 ms, about 15 seconds.
    for (int i = 0; i < 1500 && !fs::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Read(args), "1|" + target + "\n");
    EXPECT_FALSE(open_with_desktop(""));
    fs::remove(folder() / "bin" / "xdg-open");
    OnlyTheStandIns();
    EXPECT_FALSE(open_with_desktop(target)) << "no opener";
}

TEST_F(DesktopProgramsTest, TheFolderChooserTellsACancelFromAFailure) {
    const fs::path data = folder() / "data folder";
    fs::create_directories(data);
    Program("zenity", "printf '%s\\n' \"$@\" > \"$0.args\"\nprintf '%s\\n' \"$ZVK_CHOSEN\"\nexit \"${ZVK_ANSWER:-0}\"\n");
    set_environment("ZVK_CHOSEN", data.string());
    // The start folder must reach the script with a slash added at its end, as the expected
    // `--filename` below shows.
    const FolderChoice chosen = choose_folder("Choose a folder", data, 77);
    EXPECT_EQ(chosen.outcome, FolderChoice::Outcome::chosen);
    EXPECT_EQ(chosen.folder, data);
    EXPECT_EQ(Read(folder() / "bin" / "zenity.args"), "--file-selection\n--directory\n--title=Choose a folder\n--filename=" +
                                                          data.string() + "/\n--modal\n--attach=77\n");
    using Outcome = FolderChoice::Outcome;
    struct Case {
        std::string chosen;
        std::string answer;
        Outcome outcome;
    };
    // Status 1 is a cancel even with a good folder printed, and 5 is a failure. With status 0, a
    // missing folder, a relative path or an empty answer is a failure too, not a cancel.
    for (const Case& c : {Case{data.string(), "1", Outcome::cancelled}, Case{data.string(), "5", Outcome::failed},
                          Case{(folder() / "missing").string(), "0", Outcome::failed},
                          Case{"data folder", "0", Outcome::failed}, Case{"", "0", Outcome::failed}}) {
        set_environment("ZVK_CHOSEN", c.chosen);
        set_environment("ZVK_ANSWER", c.answer);
        EXPECT_EQ(choose_folder("Choose", {}, 0).outcome, c.outcome) << c.chosen << " " << c.answer;
    }
    unset_environment("ZVK_CHOSEN");
    unset_environment("ZVK_ANSWER");
    fs::remove(folder() / "bin" / "zenity");
    OnlyTheStandIns();
    // A missing program has an outcome of its own, whereas choose_existing_file returns nothing
    // for this and for a cancel alike.
    EXPECT_EQ(choose_folder("Choose", data, 0).outcome, Outcome::unavailable) << "no chooser";
}

}  // namespace
}  // namespace zvk::platform
