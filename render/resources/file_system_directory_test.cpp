/*
 * Exercises a pack that is a plain folder on disk, using real files, links and FIFOs in a
 * temporary folder. SetUp puts one ten-byte image in the pack and a file beside it, and a test
 * makes its further files before it builds a FileSystemDirectory over the pack root. From there
 * the tests fold paths to canonical names, load and measure files by name, and walk the listing. A
 * link is judged by where it ends: inside the pack it stands for its target, outside it counts as
 * absent.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "render/resources/file_system.h"
#include "tools/test_support/test_support.h"

namespace Kiln {
namespace {

namespace fs = std::filesystem;

// A pack folder "pack" beside a file it must never reach, "secret.png".
class DirectoryPackTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root);
        zvk::test_support::write_file(m_folder / "secret.png", "secret");
        put("b.png", "0123456789");
    }

    // Makes the parent folders first, so a nested name such as "x/y/z.png" needs no setup of its
    // own.
    void put(const std::string& name, const std::string& bytes) {
        fs::create_directories((m_root / name).parent_path());
        zvk::test_support::write_file(m_root / name, bytes);
    }

    // A multiset, because a link is listed under its target's name and the same name can then come
    // up twice.
    static std::multiset<std::string> listed(const FileSystem& pack) {
        std::multiset<std::string> names;
        for (const std::string& name : pack) {
            names.insert(name);
        }
        return names;
    }

    zvk::test_support::TempFolder m_folder;
    // Initialised from m_folder, so it has to stay declared after it.
    fs::path m_root = m_folder / "pack";
};

TEST_F(DirectoryPackTest, MakeCanonicalFoldsPathsThatStayInThePack) {
    fs::create_directories(m_root / "a");
    put("a/c.png", "c");
    fs::create_symlink(m_root / "b.png", m_root / "inner.png");
    // Two ways out of the pack: a link to a single file, and a link to the folder that holds both
    // the pack and the secret.
    fs::create_symlink(m_folder / "secret.png", m_root / "out.png");
    fs::create_directory_symlink(m_folder.path(), m_root / "up");
    const FileSystemDirectory pack(m_root);
    // Kept in a named string because the Case below stores only its c_str().
    const std::string secret = (m_folder / "secret.png").string();
    struct Case {
        const char* path;
        const char* canonical;
    };
    // An empty result means no such file in the pack. A folder that does not exist still cancels
    // against "..", so "missing/../b.png" gives "b.png", but the final file has to exist, so
    // "a/../missing.png" gives "". Links are resolved before the result is judged: "up/pack/b.png"
    // leaves the pack and comes back, and so folds to "b.png".
    for (const Case& c : {Case{"a/../b.png", "b.png"}, Case{"missing/../b.png", "b.png"}, Case{"a/./c.png", "a/c.png"},
                          Case{"a//c.png", "a/c.png"}, Case{"inner.png", "b.png"}, Case{"a/../missing.png", ""},
                          Case{"../secret.png", ""}, Case{"a/../../secret.png", ""}, Case{"out.png", ""},
                          Case{"up/secret.png", ""}, Case{"up/pack/b.png", "b.png"},
                          Case{secret.c_str(), ""}, Case{"", ""}}) {
        EXPECT_EQ(pack.makeCanonical(c.path), c.canonical) << c.path;
    }
}

// Whatever a pack's paths or links name, nothing outside the pack and nothing but a regular file
// is read, and asking is never an error.
TEST_F(DirectoryPackTest, PathsOutOfThePackAndFilesThatAreNotRegularAreAbsent) {
    fs::create_directories(m_root / "sub");
    fs::create_symlink(m_folder / "secret.png", m_root / "out.png");
    fs::create_directory_symlink(m_folder.path(), m_root / "up");
    // A link to itself can never be resolved, which the filesystem reports as an error; the pack
    // has to turn that into absence.
    fs::create_symlink(m_root / "loop.png", m_root / "loop.png");
    // Opening a FIFO for reading normally blocks until a writer comes, so a pack that opened it
    // before checking its type could hang here.
    ASSERT_EQ(::mkfifo((m_root / "x.png").c_str(), 0600), 0);
    const FileSystemDirectory pack(m_root);
    // Names must already be canonical: "sub/../b.png" is absent here although makeCanonical would
    // fold it to "b.png". The string with an embedded NUL is ten characters long and would read as
    // "b.png" if it were cut at the NUL. The 4096 letters are longer than usual filesystems allow
    // for one name.
    const std::string absent[] = {
        "../secret.png",
        "sub/../b.png",
        "sub\\..\\..\\secret.png",
        "..",
        (m_folder / "secret.png").string(),
        "/etc/passwd",
        "out.png",
        "up/secret.png",
        "loop.png",
        "x.png",
        std::string("b.png\0.txt", 10),
        std::string(4096, 'a'),
        "",
        "sub",
    };
    for (const std::string& path : absent) {
        // Six bytes is exactly the length of "secret", so a load that reached that file would fill
        // the buffer and show up against the 0xAA pattern.
        std::vector<std::uint8_t> buffer(6, 0xAA);
        EXPECT_NO_THROW(EXPECT_FALSE(pack.load(path, buffer.data(), buffer.size())) << path);
        EXPECT_EQ(buffer, std::vector<std::uint8_t>(6, 0xAA)) << path;
        EXPECT_NO_THROW(EXPECT_EQ(pack.getSize(path), 0u) << path);
        // The folder "sub" is the one entry that exists without being loadable, so it is checked
        // on its own below.
        if (path != "sub") {
            EXPECT_NO_THROW(EXPECT_FALSE(pack.exists(path)) << path);
        }
    }
    // A folder of the pack exists, though it has no size and cannot be loaded.
    EXPECT_TRUE(pack.exists("sub"));
    EXPECT_TRUE(pack.exists("b.png"));
    EXPECT_EQ(pack.getSize("b.png"), 10u);
}

TEST_F(DirectoryPackTest, LoadFillsTheBufferOrFails) {
    const FileSystemDirectory pack(m_root);
    struct Case {
        std::size_t size;
        bool loads;
    };
    // A buffer shorter than the file takes its beginning, so size 4 gives "0123". A buffer longer
    // than the file fails, since ten bytes cannot fill eleven.
    for (const Case c : {Case{10, true}, Case{4, true}, Case{11, false}}) {
        std::string buffer(c.size, '-');
        EXPECT_EQ(pack.load("b.png", reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()), c.loads) << c.size;
        if (c.loads) {
            EXPECT_EQ(buffer, std::string("0123456789").substr(0, c.size));
        }
    }
}

TEST_F(DirectoryPackTest, BeginYieldsOnlyFilesFromEveryDepth) {
    // Nested folders without files must add nothing to the listing and must not end the walk
    // early.
    fs::create_directories(m_root / "empty/deeper/deepest");
    fs::create_directories(m_root / "x/y");
    put("x/y/z.png", "z");
    put("x/a.dds", "a");
    fs::create_symlink(m_root / "b.png", m_root / "x/inner.png");
    fs::create_symlink(m_folder / "secret.png", m_root / "out.png");
    // This link leads to the parent of the pack, so a walk that followed it would list the secret
    // and come round to the pack again.
    fs::create_directory_symlink(m_folder.path(), m_root / "up");
    ASSERT_EQ(::mkfifo((m_root / "fifo.png").c_str(), 0600), 0);
    const FileSystemDirectory pack(m_root);
    // A link lists the file it names.
    EXPECT_EQ(listed(pack), (std::multiset<std::string>{"b.png", "b.png", "x/y/z.png", "x/a.dds"}));

    FileSystemIterator first = pack.begin();
    const FileSystemIterator copy = first;
    EXPECT_FALSE(first == pack.end());
    // Taken as a string of its own, so that it keeps the old name when the iterator moves on.
    const std::string name = *first;
    // Copies of an iterator share one position, so this step moves the copy as well.
    ++first;
    EXPECT_TRUE(first == copy);
    EXPECT_NE(*copy, name);
}

TEST_F(DirectoryPackTest, PackWithoutFilesBeginsAtItsEnd) {
    // Removes the file that SetUp put there, leaving nothing but folders.
    fs::remove(m_root / "b.png");
    fs::create_directories(m_root / "a/b");
    const FileSystemDirectory pack(m_root);
    EXPECT_TRUE(pack.begin() == pack.end());
    // An empty root path gives an empty range rather than an error.
    const FileSystemDirectory unnamed{fs::path()};
    EXPECT_TRUE(unnamed.begin() == unnamed.end());
}

}  // namespace
}  // namespace Kiln
