/*
 * Checks how the data root is recorded, read back and refused, using real files in a temporary
 * tree. WriteStorageLocation is judged by the raw line it leaves and by what ReadDataRoot makes of
 * that line, while hand-written files cover lines the writer would not produce. Refusals are
 * compared by their text, and an empty text means nothing was thrown. Several tests reuse one
 * location file, so each step has to leave the folder ready for the next.
 */
#include "launcher/shell/data_root.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "launcher/shell/storage_test_support.h"
#include "platform/process.h"
#include "tools/test_support/test_support.h"

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;
using testing::refusal;

// Lays out a launcher folder inside a temporary root. The launcher itself is never created,
// because the code under test uses only its parent folder.
class DataRootTest : public ::testing::Test {
protected:
    DataRootTest() { fs::create_directories(folder()); }
    fs::path launcher() const { return m_root / "program" / "ZVK-Launcher"; }
    fs::path folder() const { return m_root / "program"; }
    fs::path location_file() const { return folder() / "storage-location.txt"; }
    std::string stored() const { return test_support::read_file(location_file()); }

    test_support::TempFolder m_temporary;
    // Canonical, because ReadDataRoot returns resolved paths and a temporary folder reached
    // through a link would not compare equal. It must stay declared after `m_temporary`, which is
    // initialised first and supplies the path.
    fs::path m_root = fs::canonical(m_temporary.path());
};

TEST_F(DataRootTest, AMovedRootIsStoredRelativeInsideTheLauncherFolderAndAbsoluteElsewhere) {
    fs::create_directories(folder() / "data" / "root");
    fs::create_directories(m_root / "elsewhere");
    struct Case {
        fs::path new_root;
        std::string line;
    };
    // The choice is made on the resolved path: "program/../elsewhere" becomes a sibling whose
    // relative form starts with "..", so it is stored absolute, while the launcher's folder itself
    // becomes ".".
    for (const Case& c : {Case{folder() / "data" / "root", "data/root\n"},
                          Case{folder() / "data" / "." / "root" / "", "data/root\n"},
                          Case{folder(), ".\n"},
                          Case{folder() / "data" / "..", ".\n"},
                          Case{m_root / "elsewhere", (m_root / "elsewhere").string() + "\n"},
                          Case{folder() / ".." / "elsewhere", (m_root / "elsewhere").string() + "\n"}}) {
        WriteStorageLocation(launcher(), c.new_root);
        EXPECT_EQ(stored(), c.line) << c.new_root;
        // Were the stored line ignored, "/default" would come back instead.
        EXPECT_EQ(ReadDataRoot(launcher(), "/default"), fs::weakly_canonical(c.new_root)) << "read back";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 2)
        << "the data folder and the storage-location file; no staging file stays";
}

TEST_F(DataRootTest, RefusedMovesLeaveTheStoredLineAsItWas) {
    fs::create_directories(m_root / "old");
    fs::create_directories(m_root / "real");
    WriteStorageLocation(launcher(), m_root / "old");
    const std::string old_line = stored();
    std::ofstream(m_root / "file").put('x');
    fs::create_symlink(m_root / "real", m_root / "linked");
    const std::string staging = ".storage-location-" + std::to_string(platform::current_process_id()) + ".tmp";
    struct Case {
        const char* name;
        fs::path new_root;
        std::string text;
    };
    // The link is refused although it leads to a usable folder: resolving it would hide the link,
    // so the writer tests the path as given.
    for (const Case& c : {Case{"absent", m_root / "absent", "Choose an accessible directory."},
                          Case{"a file", m_root / "file", "Choose an accessible directory."},
                          Case{"a link to a folder", m_root / "linked", "Choose an accessible directory."}}) {
        EXPECT_EQ(refusal([&] { WriteStorageLocation(launcher(), c.new_root); }), c.text) << c.name;
        EXPECT_EQ(stored(), old_line) << c.name;
    }

    // This process's staging file, left by a write still going on.
    std::ofstream(folder() / staging).put('x');
    // The staging name carries the process id, and its mere presence is the refusal; the existing
    // file is neither read nor overwritten.
    EXPECT_EQ(refusal([&] { WriteStorageLocation(launcher(), m_root / "real"); }), "Storage configuration is busy.");
    EXPECT_EQ(stored(), old_line);
    fs::remove(folder() / staging);

    // A storage-location file that cannot be replaced: the staging file goes again.
    fs::remove(location_file());
    // A regular file cannot be renamed over a folder, so the write gets as far as the final move
    // and fails there, after the staging file was made.
    fs::create_directories(location_file() / "in-the-way");
    EXPECT_EQ(refusal([&] { WriteStorageLocation(launcher(), m_root / "real"); }), "Cannot update data location.");
    EXPECT_FALSE(fs::exists(folder() / staging));
    fs::remove_all(location_file());

    // A linked storage-location file: the file it points to is not written.
    std::ofstream(m_root / "target.txt") << "kept\n";
    fs::create_symlink(m_root / "target.txt", location_file());
    // The link is checked before staging, since the move would replace the link itself with a
    // plain file.
    EXPECT_EQ(refusal([&] { WriteStorageLocation(launcher(), m_root / "real"); }), "Linked storage location file.");
    EXPECT_EQ(test_support::read_file(m_root / "target.txt"), "kept\n");

    // No launcher folder to stage in.
    EXPECT_EQ(refusal([&] { WriteStorageLocation(m_root / "absent" / "ZVK-Launcher", m_root / "real"); }),
              "Cannot save data location.");
}

TEST_F(DataRootTest, TheStoredLineHasItsBoundAfterTheLineBreaksAtItsEnd) {
    // Writes the bytes as they are, without going through WriteStorageLocation, and returns the
    // refusal's text.
    const auto read = [&](const std::string& content) {
        std::ofstream(location_file(), std::ios::binary) << content;
        return refusal([&] { ReadDataRoot(launcher(), "/default"); });
    };
    // 131,072 bytes are read as a path (too long a one for the file system); one more is refused.
    std::string longest;
    while (longest.size() < 131'072) longest += "/a";
    // "/a" repeated 65,536 times is exactly the limit. The prefix names the failed file-system
    // call, which proves that the length check was passed.
    EXPECT_EQ(read(longest + "\r\n").rfind("weakly_canonical: ", 0), 0u);
    EXPECT_EQ(read(longest + "b\n"), "Invalid storage location.");
    // The break is held back until "x" follows it, then both count: 131,071 + 1 + 1 = 131,073, one
    // over the limit.
    EXPECT_EQ(read(longest.substr(0, 131'071) + "\r" + "x"), "Invalid storage location.") << "an inner line break counts";
    // Breaks with nothing after them are dropped and never added to the line, so even 300,000 of
    // them leave a short path. The folder need not exist.
    EXPECT_EQ(read((m_root / "root").string() + std::string(300'000, '\n')), "") << "any number of line breaks after it";
    EXPECT_EQ(ReadDataRoot(launcher(), "/default"), m_root / "root");
}

TEST_F(DataRootTest, ThePortableMarkerIsAnyRegularFile) {
    EXPECT_FALSE(HasPortableMarker(launcher()));
    EXPECT_EQ(ReadDataRoot(launcher(), "/default/ZVKZadezo"), fs::path("/default/ZVKZadezo"));
    std::ofstream(m_root / "marker").put('x');
    // The marker's type is read through the link, unlike that of the location file, where a link
    // is refused.
    fs::create_symlink(m_root / "marker", folder() / "portable.txt");
    EXPECT_TRUE(HasPortableMarker(launcher())) << "a link to a file is a marker";
    EXPECT_EQ(ReadDataRoot(launcher(), "/default"), folder() / "userdata");
    fs::remove(folder() / "portable.txt");
    // A pipe exists but is not a regular file, so it is refused rather than taken for a missing
    // marker. Only its type is read; opening it could wait for a writer.
    ASSERT_EQ(::mkfifo((folder() / "portable.txt").c_str(), 0600), 0);
    EXPECT_EQ(refusal([&] { HasPortableMarker(launcher()); }), "Invalid portable marker.");
    EXPECT_EQ(PortableDataRoot(launcher()), folder() / "userdata");
    EXPECT_EQ(ProfileFolderOf("/data"), fs::path("/data/profiles/default"));
}

TEST(StoragePaths, AbsoluteMeansFromTheRootAndLinksAreNeverFollowed) {
    EXPECT_TRUE(IsAbsoluteStoragePath("/data"));
    EXPECT_FALSE(IsAbsoluteStoragePath("data/root"));
    EXPECT_FALSE(IsAbsoluteStoragePath("C:/data")) << "a drive letter is a folder name here";
    EXPECT_FALSE(IsAbsoluteStoragePath(""));
    test_support::TempFolder folder;
    fs::create_symlink(folder / "absent", folder / "dangling");
    // The link itself is examined, so a missing target makes no difference.
    EXPECT_TRUE(IsReparsePoint(folder / "dangling"));
    EXPECT_FALSE(IsReparsePoint(folder.path()));
    EXPECT_FALSE(IsReparsePoint(folder / "absent")) << "a path that cannot be read is no link";
}

}  // namespace
}  // namespace zvk::launcher
