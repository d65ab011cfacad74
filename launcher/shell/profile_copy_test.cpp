/*
 * Tests the profile copy on real folders, links and a pipe inside a temporary folder. The fixture
 * gives an old and a new data root, and its helpers list trees and leftover staging folders, so
 * the tests can compare whole sets of names instead of probing single files. The tests go from a
 * copy to a fresh destination, through a merge into an existing one, to the refusals, where they
 * also check what was left on disk. Refusal texts are spelled out here instead of taken from
 * profile_text, so a changed text fails a test.
 */
#include "launcher/shell/profile_copy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "launcher/shell/storage_test_support.h"
#include "platform/process.h"
#include "tools/test_support/test_support.h"

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;
using testing::refusal;

// Creates the source folder but not the destination or its parent, so a test starts with a copy to
// a place that does not exist yet.
class ProfileCopyTest : public ::testing::Test {
protected:
    ProfileCopyTest() { fs::create_directories(source()); }

    fs::path source() const { return m_folder / "old" / "profiles" / "default"; }
    fs::path destination() const { return m_folder / "new" / "profiles" / "default"; }
    // Creates missing parent folders first, so a test can name a deep path directly; an existing
    // file is overwritten.
    fs::path put(const fs::path& path, const std::string& content) const {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    /// Every path below `folder`, relative to it, folders with a trailing "/".
    static std::set<std::string> tree(const fs::path& folder) {
        std::set<std::string> paths;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
            paths.insert(entry.path().lexically_relative(folder).string() + (entry.is_directory() ? "/" : ""));
        return paths;
    }
    /// The folders beside the destination that a copy stages in.
    std::set<std::string> staging_folders() const {
        std::set<std::string> names;
        // The parent is missing until a copy or a test creates it, and iterating over a missing
        // folder would throw.
        if (!fs::exists(destination().parent_path())) return names;
        for (const fs::directory_entry& entry : fs::directory_iterator(destination().parent_path()))
            if (entry.path().filename().string().starts_with(".profile-copy-")) names.insert(entry.path().filename());
        return names;
    }

    test_support::TempFolder m_folder;
};

TEST_F(ProfileCopyTest, OnlyWhatMakesUpTheProfileIsCopied) {
    // Each file holds its own name as content, which the read of "a..ini" below relies on. That
    // name has two dots, but its extension is still ".ini".
    for (const char* name : {"zvk-us.flash", "zvk-us.pak", "controller.ini", "a..ini", "launcher.json",
                             "controllers.json", "audio.json", "frontend-window.txt", "frontend-mods.txt"})
        put(source() / name, name);
    // Near misses: wrong case, a bare ".ini" that counts as a name without extension, a longer
    // ending, another image in roms, and a file in a folder that is not copied. "Launcher.json"
    // beside "launcher.json" needs a case-sensitive file system; elsewhere both would be one file.
    for (const char* name : {"SAVE.FLASH", "audio.INI", ".ini", "frontend-status.txt", "frontend-window.log",
                             "launcher.json.bak", "Launcher.json", "roms/other.z64", "frontend-helper/123/ZVK-Setup"})
        put(source() / name, "not copied");
    put(source() / "roms" / "zvk-us.z64", "image");
    put(source() / "map-settings" / "room" / "layers.txt", "layers");
    put(source() / "map-settings" / "view.txt", "view");
    // A folder and a pipe whose names pass the filter, so just the type check keeps them out.
    // Opening the pipe to copy it would block, as nothing writes to it.
    fs::create_directories(source() / "folder.ini");
    ASSERT_EQ(::mkfifo((source() / "pipe.ini").c_str(), 0600), 0);
    const std::set<std::string> before = tree(source());

    CopyProfile(source(), destination());

    // Comparing the complete set catches an entry too many as well as one missing.
    EXPECT_EQ(tree(destination()),
              (std::set<std::string>{"zvk-us.flash", "zvk-us.pak", "controller.ini", "a..ini", "launcher.json",
                                     "controllers.json", "audio.json", "frontend-window.txt", "frontend-mods.txt",
                                     "roms/", "roms/zvk-us.z64", "map-settings/", "map-settings/room/",
                                     "map-settings/room/layers.txt", "map-settings/view.txt"}));
    EXPECT_EQ(test_support::read_file(destination() / "a..ini"), "a..ini");
    EXPECT_EQ(test_support::read_file(destination() / "roms" / "zvk-us.z64"), "image");
    EXPECT_EQ(test_support::read_file(destination() / "map-settings" / "room" / "layers.txt"), "layers");
    EXPECT_EQ(tree(source()), before) << "the source is never changed";
    EXPECT_TRUE(staging_folders().empty()) << "the staging folder became the destination";
}

// The content tells which side won: "kept" was at the destination before, "copied" comes from the
// source.
TEST_F(ProfileCopyTest, ACopyOntoAnExistingProfileKeepsItsFilesAndAddsTheMissingOnes) {
    put(source() / "controller.ini", "copied");
    put(source() / "audio.ini", "copied");
    put(source() / "map-settings" / "view.txt", "copied");
    // The destination has no "room" folder, so the merge has to create it inside a map-settings
    // folder that already exists.
    put(source() / "map-settings" / "room" / "layers.txt", "copied");
    put(destination() / "controller.ini", "kept");
    put(destination() / "map-settings" / "view.txt", "kept");
    // This name is not part of a profile and has no counterpart in the source; the merge must
    // leave it alone.
    put(destination() / "frontend-status.txt", "kept");

    CopyProfile(source(), destination(), 7);

    EXPECT_EQ(test_support::read_file(destination() / "controller.ini"), "kept");
    EXPECT_EQ(test_support::read_file(destination() / "audio.ini"), "copied");
    EXPECT_EQ(test_support::read_file(destination() / "map-settings" / "view.txt"), "kept");
    EXPECT_EQ(test_support::read_file(destination() / "map-settings" / "room" / "layers.txt"), "copied");
    EXPECT_EQ(test_support::read_file(destination() / "frontend-status.txt"), "kept");
    EXPECT_TRUE(staging_folders().empty()) << "the staging folder with the files that lost goes";
}

// Runs one copy per kind of link and expects the matching text, no destination, and one abandoned
// staging folder.
TEST_F(ProfileCopyTest, LinksAnywhereInTheCopyAreRefused) {
    fs::create_directories(m_folder / "real");
    put(m_folder / "real.ini", "outside");
    // The linked roms folder must lead to an image under this name, because CopyProfile looks at
    // roms for links only once it has found the image through it.
    put(m_folder / "real" / "zvk-us.z64", "outside");
    struct Case {
        const char* name;
        fs::path link, target;
        std::string text;
    };
    // The linked folder inside map-settings expects the file text, since entries are checked for
    // links before the copy descends into them.
    const Case cases[] = {
        {"a linked profile file", source() / "controller.ini", m_folder / "real.ini", "Linked profile file."},
        {"a linked map-settings folder", source() / "map-settings", m_folder / "real", "Linked settings directory."},
        {"a link in map-settings", source() / "map-settings" / "view.txt", m_folder / "real.ini", "Linked settings file."},
        {"a linked folder in map-settings", source() / "map-settings" / "room", m_folder / "real",
         "Linked settings file."},
        {"a linked roms folder", source() / "roms", m_folder / "real", "Linked ROM must be imported manually."},
        {"a linked game image", source() / "roms" / "zvk-us.z64", m_folder / "real" / "zvk-us.z64",
         "Linked ROM must be imported manually."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The failed copy of the previous case left its staging folder, which would spoil the
        // count of one below. Removing a link removes the link itself, so the targets in "real"
        // survive from case to case.
        fs::remove_all(source());
        fs::remove_all(destination().parent_path());
        put(source() / "audio.ini", "audio");
        fs::create_directories(c.link.parent_path());
        fs::create_symlink(c.target, c.link);
        EXPECT_EQ(refusal([&] { CopyProfile(source(), destination()); }), c.text);
        // The destination comes into being with the last rename, so a refusal during staging
        // cannot leave a partial one.
        EXPECT_FALSE(fs::exists(destination()));
        EXPECT_EQ(staging_folders().size(), 1u) << "a failed copy leaves its staging folder";
        EXPECT_EQ(test_support::read_file(m_folder / "real.ini"), "outside");
    }
}

// These refusals come before the staging folder is made, so unlike in the test above none may be
// left behind.
TEST_F(ProfileCopyTest, LinkedProfilesAndDestinationsAreRefusedBeforeAnythingIsCopied) {
    put(source() / "audio.ini", "audio");
    fs::create_directories(m_folder / "real");
    fs::create_symlink(source(), m_folder / "linked-source");
    // The parent has to exist for the link and the plain file that are placed beside the
    // destination.
    fs::create_directories(destination().parent_path());
    fs::create_symlink(m_folder / "real", m_folder / "new" / "profiles" / "linked");
    struct Case {
        const char* name;
        fs::path from, to;
        std::string text;
    };
    put(m_folder / "new" / "profiles" / "file", "x");
    for (const Case& c : {Case{"a linked source", m_folder / "linked-source", destination(),
                               "Linked profiles must be moved manually."},
                          Case{"a linked destination", source(), m_folder / "new" / "profiles" / "linked",
                               "Linked profiles must be moved manually."},
                          Case{"a file as destination", source(), m_folder / "new" / "profiles" / "file",
                               "Profile destination is not a directory."}}) {
        EXPECT_EQ(refusal([&] { CopyProfile(c.from, c.to); }), c.text) << c.name;
        EXPECT_TRUE(staging_folders().empty()) << c.name;
    }
    // Shows that nothing was written through the linked destination.
    EXPECT_TRUE(fs::is_empty(m_folder / "real"));

    // Nothing to do: the same folder, or a source that is no folder.
    EXPECT_EQ(refusal([&] { CopyProfile(source(), source()); }), "");
    // An absent source is no error; the copy returns before it creates a folder.
    EXPECT_EQ(refusal([&] { CopyProfile(m_folder / "absent", destination()); }), "");
    EXPECT_FALSE(fs::exists(destination()));

    // A staging folder of the same name already there is never copied into.
    const fs::path taken = destination().parent_path() /
                           (".profile-copy-" + std::to_string(platform::current_process_id()) + "-42");
    // The folder carries the name CopyProfile builds from this process and tick 42. Passing the
    // tick is what lets the test foresee it.
    put(taken / "someone.ini", "theirs");
    EXPECT_EQ(refusal([&] { CopyProfile(source(), destination(), 42); }), "Cannot create profile copy.");
    EXPECT_EQ(tree(taken), std::set<std::string>{"someone.ini"});
}

// Calls MergeProfileInto directly, because CopyProfile would refuse a linked destination before it
// came to merging.
TEST_F(ProfileCopyTest, AMergeRefusesLinkedDestinations) {
    put(m_folder / "staging" / "controller.ini", "staged");
    put(m_folder / "staging" / "map-settings" / "view.txt", "staged");
    put(m_folder / "outside.txt", "outside");
    fs::create_directories(m_folder / "real");
    fs::create_symlink(m_folder / "real", m_folder / "linked");
    EXPECT_EQ(refusal([&] { MergeProfileInto(m_folder / "staging", m_folder / "linked"); }), "Linked destination.");
    fs::create_directories(m_folder / "into" / "map-settings");
    // The link sits one level down, so the refusal must come from the recursive call. Whether
    // controller.ini was moved before that depends on the folder's listing order, so the test does
    // not check it.
    fs::create_symlink(m_folder / "outside.txt", m_folder / "into" / "map-settings" / "view.txt");
    EXPECT_EQ(refusal([&] { MergeProfileInto(m_folder / "staging", m_folder / "into"); }), "Linked destination file.");
    EXPECT_EQ(test_support::read_file(m_folder / "outside.txt"), "outside");
    EXPECT_TRUE(fs::is_empty(m_folder / "real"));
}

}  // namespace
}  // namespace zvk::launcher
