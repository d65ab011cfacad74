/*
 * Runs the file primitives against the real filesystem and checks both the result they report and
 * what is left on disk. The fixture gives each test an empty folder of its own and deletes it
 * afterwards, so no test depends on another's files. FIFOs and locks come from POSIX calls, since
 * the standard library offers neither; they show that opening does not block and that a file in
 * use is left alone.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/process.h"

namespace zvk::platform {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps runs at the same time apart, and the test's name keeps the tests of
        // one run apart.
        m_folder = fs::temp_directory_path() / ("zvk-file-test-" + std::to_string(current_process_id()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended before its TearDown may have left under the same process
        // id; the tests count on absent names being absent.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }
    // The stream is a temporary that is destroyed at the end of its statement, so the content is
    // flushed and the file closed before the path is returned.
    fs::path put(const std::string& name, const std::string& content) {
        std::ofstream(m_folder / name, std::ios::binary) << content;
        return m_folder / name;
    }
    fs::path m_folder;
};

TEST_F(FileTest, RegularFilesAreReadWithinTheirBound) {
    // No writer ever opens this FIFO, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo((m_folder / "fifo").c_str(), 0600), 0);
    struct Case {
        fs::path path;
        std::uint64_t bound;
        ReadFileResult result;
        std::string content;
    };
    // The bound is inclusive: three bytes pass a bound of 3 and four do not, and an empty file
    // passes a bound of 0. /dev/zero never ends, so it has to be refused by its type and not by
    // reading up to the bound.
    for (const Case& c : {Case{put("a", "abc"), 3, ReadFileResult::read, "abc"},
                          Case{put("b", ""), 0, ReadFileResult::read, ""},
                          Case{put("c", "abcd"), 3, ReadFileResult::too_large, ""},
                          Case{m_folder / "absent", 3, ReadFileResult::missing, ""},
                          Case{m_folder / "fifo", 3, ReadFileResult::not_regular, ""},
                          Case{"/dev/zero", 3, ReadFileResult::not_regular, ""},
                          Case{m_folder, 3, ReadFileResult::not_regular, ""}}) {
        // Starting with old text shows that a refused read empties `out` as well, since every
        // failing case expects "".
        std::string out = "stale";
        EXPECT_EQ(read_regular_file(c.path, c.bound, out), c.result) << c.path;
        EXPECT_EQ(out, c.content) << c.path;
    }
}

// An output opened where the game thread cannot wait: a FIFO (with or without a reader), a device
// or a folder gives no file and is left as it was; a regular file is truncated.
TEST_F(FileTest, OutputsOpenOnlyRegularFilesAndNeverBlock) {
    const fs::path fifo = m_folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO has no reader yet, so a blocking open for writing would wait here. The last path
    // fails for another reason: its parent folder does not exist.
    for (const fs::path& path : {fifo, fs::path("/dev/null"), m_folder, m_folder / "absent" / "file"})
        EXPECT_EQ(open_regular_file_for_output(path), nullptr) << path;
    // O_NONBLOCK lets the read end open without a writer. With a reader present, opening the FIFO
    // for writing would succeed at once, so the refusal below has to come from the file's type and
    // not from a failed open.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(open_regular_file_for_output(fifo), nullptr) << "a FIFO with a reader";
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));

    const fs::path file = put("out", "old content");
    {
        // The inner scope closes the stream, which flushes "new" out of the C buffer before the
        // file is read back.
        UniqueFile out = open_regular_file_for_output(file);
        ASSERT_NE(out, nullptr);
        ASSERT_GE(std::fputs("new", out.get()), 0);
    }
    std::string text;
    EXPECT_EQ(read_regular_file(file, 64, text), ReadFileResult::read);
    // "new" is shorter than "old content", so a file that was not truncated would show the old
    // tail here.
    EXPECT_EQ(text, "new");
    UniqueFile created = open_regular_file_for_output(m_folder / "created");
    EXPECT_NE(created, nullptr);
}

TEST_F(FileTest, FileStartsFillTheWholeBufferOrFail) {
    ASSERT_EQ(::mkfifo((m_folder / "fifo").c_str(), 0600), 0);
    struct Case {
        fs::path path;
        std::size_t size;
        ReadFileResult result;
    };
    // A file may be longer than the buffer: of "abcd" only the first three bytes are taken. "ab"
    // cannot fill three bytes and fails, while an empty buffer is filled even by an empty file.
    for (const Case& c : {Case{put("a", "abcd"), 3, ReadFileResult::read}, Case{put("b", "abc"), 3, ReadFileResult::read},
                          Case{put("c", "ab"), 3, ReadFileResult::failed}, Case{put("d", ""), 0, ReadFileResult::read},
                          Case{m_folder / "absent", 3, ReadFileResult::missing},
                          Case{m_folder / "fifo", 3, ReadFileResult::not_regular},
                          Case{m_folder, 3, ReadFileResult::not_regular}}) {
        // The filler differs from every expected byte, so a buffer that was reported as read but
        // not filled is noticed.
        std::string buffer(c.size, '-');
        EXPECT_EQ(read_regular_file_start(c.path, std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), c.size)),
                  c.result)
            << c.path;
        if (c.result == ReadFileResult::read) {
            EXPECT_EQ(buffer, std::string("abc").substr(0, c.size)) << c.path;
        }
    }
}

// A temporary still held by a live write stays; one nobody holds is a leftover and goes.
TEST_F(FileTest, StaleTemporariesAreThoseNoProcessHolds) {
    const fs::path target = put("save.bin", "x");
    // Matches the target's name, the infix and a decimal number, and nobody holds a lock on it:
    // the one file here that must go.
    put("save.bin.tmp-1", "left");
    const fs::path live = put("save.bin.tmp-2", "writing");
    // "2a" is not a decimal number, and the next name lacks the infix; neither may be deleted,
    // although nobody locks them.
    put("save.bin.tmp-2a", "not ours");
    put("save.bin.old", "not ours");
    const int fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file description, so it conflicts with a lock attempted
    // through another open of the file even within one process. That lets the test play the live
    // writer itself.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    remove_stale_temporaries(target, ".tmp-");
    ::close(fd);
    EXPECT_FALSE(fs::exists(m_folder / "save.bin.tmp-1"));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(m_folder / "save.bin.tmp-2a"));
    EXPECT_TRUE(fs::exists(m_folder / "save.bin.old"));
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(FileTest, NewFileReplacesTheTargetAndNeverAnExistingTemporary) {
    const fs::path target = put("t", "old");
    const fs::path taken = put("t.tmp-1", "someone else's");
    std::string error;
    const std::uint8_t bytes[] = {'n', 'e', 'w'};
    // The occupied name is reported as `exists` and not overwritten, so a caller can try another
    // one, as the next call does with "t.tmp-2".
    EXPECT_EQ(write_new_file_and_replace(taken, target, bytes, error), WriteNewResult::exists);
    EXPECT_EQ(write_new_file_and_replace(m_folder / "t.tmp-2", target, bytes, error), WriteNewResult::done) << error;
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    EXPECT_TRUE(fs::exists(taken));
    // The move renames the temporary, so its name is gone once the write is done.
    EXPECT_FALSE(fs::exists(m_folder / "t.tmp-2"));
}

TEST_F(FileTest, FilesArePassedOnInPiecesUntilTheReaderStops) {
    ASSERT_EQ(::mkfifo((m_folder / "fifo").c_str(), 0600), 0);
    // Large enough that the reader has to deliver it in more than one piece, which the count below
    // checks.
    const std::string large(200'000, 'x');
    put("large", large);
    std::string read;
    int pieces = 0;
    const auto collect = [&](std::string_view piece) {
        read += piece;
        ++pieces;
        return true;
    };
    EXPECT_EQ(read_regular_file_pieces(m_folder / "large", collect), ReadFileResult::read);
    EXPECT_EQ(read, large);
    EXPECT_GT(pieces, 1) << "read in pieces, not whole";
    pieces = 0;
    // The first piece gives 1 < 2 and goes on, the second gives 2 < 2 and stops. A count of
    // exactly 2 shows that nothing is delivered after the refusal, and stopping early still counts
    // as `read`.
    EXPECT_EQ(read_regular_file_pieces(m_folder / "large", [&](std::string_view) { return ++pieces < 2; }),
              ReadFileResult::read);
    EXPECT_EQ(pieces, 2);
    EXPECT_EQ(read_regular_file_pieces(m_folder / "fifo", collect), ReadFileResult::not_regular);
    EXPECT_EQ(read_regular_file_pieces(m_folder / "absent", collect), ReadFileResult::missing);
}

TEST_F(FileTest, CreatedFilesAreAlwaysNewAndNeverLinks) {
    std::string error;
    EXPECT_EQ(create_file_synced(m_folder / "new", "line\n", error), WriteNewResult::done) << error;
    std::ifstream in(m_folder / "new", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "line\n");
    EXPECT_EQ(create_file_synced(m_folder / "new", "again", error), WriteNewResult::exists);
    put("target", "kept");
    fs::create_symlink(m_folder / "target", m_folder / "link");
    fs::create_symlink(m_folder / "nowhere", m_folder / "dangling");
    // The link itself occupies the name, so the result is `exists` whether or not its target is
    // there.
    EXPECT_EQ(create_file_synced(m_folder / "link", "x", error), WriteNewResult::exists);
    EXPECT_EQ(create_file_synced(m_folder / "dangling", "x", error), WriteNewResult::exists);
    // `fs::exists` is asked about the link's target, which a create that followed the link would
    // have made.
    EXPECT_FALSE(fs::exists(m_folder / "nowhere")) << "a dangling link is not followed";
    // A missing parent folder is a failure and not `exists`, and it comes with an error text.
    EXPECT_EQ(create_file_synced(m_folder / "absent" / "file", "x", error), WriteNewResult::failed);
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

TEST_F(FileTest, SymbolicLinksResolveToTheirLastTarget) {
    fs::create_directories(m_folder / "d");
    // A relative link target counts from the folder that holds the link, not from the working
    // directory. So "two" leads to "one" and then to "d/real" inside the test folder, a file that
    // is never created.
    fs::create_symlink("d/real", m_folder / "one");
    fs::create_symlink(m_folder / "one", m_folder / "two");
    // A link to itself never reaches an end, which must give an empty path instead of endless
    // following.
    fs::create_symlink(m_folder / "loop", m_folder / "loop");
    EXPECT_EQ(resolve_symbolic_links(m_folder / "two"), m_folder / "d/real");
    EXPECT_EQ(resolve_symbolic_links(m_folder / "plain"), m_folder / "plain");
    EXPECT_EQ(resolve_symbolic_links(m_folder / "loop"), fs::path());
}

}  // namespace
}  // namespace zvk::platform
