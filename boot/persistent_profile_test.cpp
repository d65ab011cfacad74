/*
 * Checks the profile reader, writer and resolver against real files in a temporary folder. Small
 * helpers create the input files and read results back, and each test builds its own folder. The
 * resolver tests also change this process's environment variables and clear them again where later
 * tests could be affected.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "boot/persistent_profile.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot {
namespace {

namespace fs = std::filesystem;

// The path member is initialized from the folder object, so that object must stay declared before
// it.
struct TempDir {
    test_support::TempFolder temp;
    fs::path path = temp.path();
    std::string file(const std::string& name, const std::string& content) const {
        // The unnamed stream closes at the end of the statement, so the content is complete when
        // the returned path is used.
        std::ofstream(path / name, std::ios::binary) << content;
        return (path / name).string();
    }
};

std::string read_all(const fs::path& p) { return test_support::read_file(p); }

TEST(PersistentProfile, ReaderAcceptsAndRefuses) {
    TempDir dir;
    struct Case { const char* content; bool ok; };
    const Case cases[] = {
        {"zvk-native-profile-v1\nrom=/a.z64\nflash=/f\ncontroller_pak=/c\n", true},
        {"zvk-native-profile-v1\nrom=/a.z64\r\nflash=/f\r\ncontroller_pak=/c\r\n", true},   // CR LF on key lines
        {"zvk-native-profile-v1\ncontroller_pak=/c\nflash=/f\nrom=/a.z64", true},            // any order, no last LF
        {"zvk-native-profile-v1\r\nrom=/a.z64\nflash=/f\ncontroller_pak=/c\n", false},       // header with CR
        {"zvk-native-profile-v1\nrom=/a.z64\nflash=/f\ncontroller_pak=/c\n\n", false},       // blank line at the end
        {"zvk-native-profile-v1\nrom=/a.z64\n\nflash=/f\ncontroller_pak=/c\n", false},
        {"zvk-native-profile-v1\nrom=/a.z64\nrom=/b\nflash=/f\ncontroller_pak=/c\n", false},  // repeated
        {"zvk-native-profile-v1\nROM=/a.z64\nflash=/f\ncontroller_pak=/c\n", false},          // case
        {"zvk-native-profile-v1\nrom=/a.z64\nflash=/f\n", false},                              // missing
        {"zvk-native-profile-v1\nrom=/a.z64\nflash=/f\ncontroller_pak=/c\nextra=/x\n", false},
        {"zvk-native-profile-v1\nrom=\nflash=/f\ncontroller_pak=/c\n", false},                 // empty value
        {"zvk-native-profile-v1\nrom\nflash=/f\ncontroller_pak=/c\n", false},                  // no '='
        {"zvk-native-profile-v2\nrom=/a\nflash=/f\ncontroller_pak=/c\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // A fresh structure for each case keeps values from an earlier one out of the result.
        PersistentProfile profile;
        EXPECT_EQ(read_persistent_profile(dir.file("p.txt", c.content), profile), c.ok) << c.content;
    }
    PersistentProfile profile;
    ASSERT_TRUE(read_persistent_profile(dir.file("p.txt", "zvk-native-profile-v1\nrom=/x/a=b.z64\nflash=/f\ncontroller_pak=/c\n"), profile));
    EXPECT_EQ(profile.rom, "/x/a=b.z64") << "a value keeps its '='";
    EXPECT_FALSE(read_persistent_profile((dir.path / "absent").string(), profile));
    // A folder exists but is no regular file, so the read itself fails before any parsing.
    EXPECT_FALSE(read_persistent_profile(dir.path.string(), profile)) << "a folder";
}

TEST(PersistentProfile, NewProfileIsCreatedWithDefaults) {
    TempDir dir;
    // Both variables start unset, so the values checked below can only come from this call.
    unsetenv(save_path_variable);
    unsetenv(controller_pak_path_variable);
    // Neither a nor b exists yet, so the writer has to create both folders.
    const std::string config = (dir.path / "a" / "b" / "profile.txt").string();
    PersistentProfile out;
    // The ROM text holds a parent step, x/../game.z64, and x is never created; the stored path
    // must come out as game.z64 directly in the temporary folder.
    ASSERT_TRUE(resolve_persistent_paths(config, (dir.path / "x" / ".." / "game.z64").string(), "", "", true, out));
    const std::string folder = (dir.path / "a" / "b").string();
    EXPECT_EQ(out.rom, (dir.path / "game.z64").string());
    EXPECT_EQ(out.flash, folder + "/zvk.flash");
    EXPECT_EQ(out.controller_pak, folder + "/controller-1.pak");
    // The exact text pins the key order and the bare LF line ends that the writer produces.
    EXPECT_EQ(read_all(config), "zvk-native-profile-v1\nrom=" + out.rom + "\nflash=" + out.flash +
                                    "\ncontroller_pak=" + out.controller_pak + "\n");
    EXPECT_EQ(std::string(getenv(save_path_variable)), out.flash);
    EXPECT_EQ(std::string(getenv(controller_pak_path_variable)), out.controller_pak);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1) << "no temporary left";

    // A second start reads it; a command-line path replaces one value.
    PersistentProfile again;
    // The empty ROM text keeps the stored value, while the save text replaces the flash path in
    // the result only, because the write flag is false.
    ASSERT_TRUE(resolve_persistent_paths(config, "", (dir.path / "s.flash").string(), "", false, again));
    EXPECT_EQ(again.rom, out.rom);
    EXPECT_EQ(again.flash, (dir.path / "s.flash").string());
    EXPECT_EQ(read_all(config).find("s.flash"), std::string::npos) << "the child never writes";
}

TEST(PersistentProfile, ResolveFailuresAndEnvironment) {
    TempDir dir;
    PersistentProfile out;
    const std::string missing = (dir.path / "new" / "profile.txt").string();
    // The empty ROM path fails the final check, which comes before the write, so not even the
    // folder is created.
    EXPECT_FALSE(resolve_persistent_paths(missing, "", "", "", true, out)) << "no ROM anywhere";
    EXPECT_FALSE(fs::exists(missing));
    // The text has no line feed and so no header line. The valid ROM argument does not rescue it,
    // because an existing profile must be readable before arguments are applied.
    EXPECT_FALSE(resolve_persistent_paths(dir.file("bad.txt", "junk"), "/r.z64", "", "", true, out));
    EXPECT_EQ(read_all(dir.path / "bad.txt"), "junk") << "a refused profile is left alone";

    // Marker values show whether the resolver touched the variables.
    setenv(save_path_variable, "keep", 1);
    setenv(controller_pak_path_variable, "keep", 1);
    PersistentProfile rom_only;
    // With no profile path the write flag has nothing to act on, and no defaults are filled in.
    ASSERT_TRUE(resolve_persistent_paths("", "r.z64", "", "", true, rom_only));
    EXPECT_STREQ(getenv(save_path_variable), "keep") << "untouched without save paths";
    PersistentProfile with_save;
    // One save path is enough to update both variables: the flash variable gets the absolute path
    // and the controller pak variable loses its marker.
    ASSERT_TRUE(resolve_persistent_paths("", "r.z64", "s.flash", "", true, with_save));
    EXPECT_EQ(std::string(getenv(save_path_variable)), (fs::current_path() / "s.flash").string());
    EXPECT_EQ(getenv(controller_pak_path_variable), nullptr);
    // The other variable was already unset by the resolver.
    unsetenv(save_path_variable);
}

TEST(PersistentProfile, WriterRefusesBadValues) {
    TempDir dir;
    const std::string path = (dir.path / "p.txt").string();
    // An empty value would be refused by the reader, so the writer must not produce it.
    EXPECT_FALSE(write_persistent_profile(path, {"/r", "", "/c"}));
    // Written as it stands, this ROM value would add a second flash line to the file.
    EXPECT_FALSE(write_persistent_profile(path, {"/r\nflash=/evil", "/f", "/c"}));
    // Both refusals come before any file work, so nothing was created.
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(write_persistent_profile(path, {"/r", "/f", "/c"}));
    PersistentProfile back;
    ASSERT_TRUE(read_persistent_profile(path, back));
    EXPECT_EQ(back.controller_pak, "/c");
}

// The longest valid profile is read; one byte more (a file no profile can be) is refused unread.
TEST(PersistentProfile, ReaderStopsAtTheLargestProfile) {
    TempDir dir;
    const std::string longest(32767, 'a');
    // Uses CR LF on the key lines to reach the full size: 22 bytes of header line plus 32773,
    // 32775 and 32784 bytes of key lines make 98354.
    const std::string largest = "zvk-native-profile-v1\nrom=" + longest + "\r\nflash=" + longest +
                                "\r\ncontroller_pak=" + longest + "\r\n";
    PersistentProfile profile;
    EXPECT_TRUE(read_persistent_profile(dir.file("p.txt", largest), profile));
    EXPECT_FALSE(read_persistent_profile(dir.file("p.txt", largest + "\n"), profile));
}

// A profile that is a symbolic link is written through it: the target is replaced, the link stays.
TEST(PersistentProfile, LinkedProfileIsWrittenBesideItsTarget) {
    TempDir dir;
    fs::create_directories(dir.path / "real");
    const std::string target = dir.file("real/p.txt", "zvk-native-profile-v1\nrom=/a\nflash=/f\ncontroller_pak=/c\n");
    fs::create_symlink(target, dir.path / "p.txt");
    // Carries the temporary infix beside the real file, not beside the link, so its removal shows
    // that cleanup works in the target's folder.
    dir.file("real/p.txt.tmp-77", "left by a killed write");
    ASSERT_TRUE(write_persistent_profile((dir.path / "p.txt").string(), {"/r2", "/f2", "/c2"}));
    // Replacing the link's own path would have left a regular file here and the old text in the
    // target.
    EXPECT_TRUE(fs::is_symlink(dir.path / "p.txt"));
    EXPECT_EQ(read_all(target), "zvk-native-profile-v1\nrom=/r2\nflash=/f2\ncontroller_pak=/c2\n");
    EXPECT_FALSE(fs::exists(dir.path / "real" / "p.txt.tmp-77"));
}

}  // namespace
}  // namespace zvk::boot
