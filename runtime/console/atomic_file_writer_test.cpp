/*
 * Exercises the atomic save writer against real files in a scratch folder: names, replacement,
 * refusals, taken names and competing threads. Most tests also compare the folder's full listing,
 * since a leftover temporary would not show in the target's content. Where the temporary's name
 * matters, the numbers are supplied by the test instead of the clock.
 */
#include "runtime/console/atomic_file_writer.h"

#include "runtime/console/internal/save_test_files.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace zvk::console {
namespace {

using testing::read_bytes;
using testing::ScratchFolder;
using testing::write_bytes;

TEST(AtomicFileWriter, TemporarySiblingPath) {
    struct Case {
        const char* target;
        std::uint64_t number;
        const char* expected;
    };
    // Covers a doubled separator that must collapse, the largest 64-bit number, a target without a
    // folder, and one directly under the root, whose single slash must survive the trimming.
    const Case cases[] = {
        {"saves/flash.bin", 42, "saves/flash.bin.tmp-42"},
        {"saves//flash.bin", 7, "saves/flash.bin.tmp-7"},
        {"flash.bin", 18446744073709551615u, "flash.bin.tmp-18446744073709551615"},
        {"/flash.bin", 0, "/flash.bin.tmp-0"},
        {"/a/b/pak", 123, "/a/b/pak.tmp-123"},
    };
    for (const Case& c : cases) EXPECT_EQ(temporary_sibling_path(c.target, c.number).string(), c.expected) << c.target;
}

TEST(AtomicFileWriter, ReplacesTheTargetAndLeavesNoTemporary) {
    ScratchFolder folder;
    write_bytes(folder / "pak.bin", {1, 2, 3});
    const std::vector<std::uint8_t> bytes = {9, 8, 7, 6};
    EXPECT_EQ(write_file_atomically(AtomicWriteForm::controller_pak, folder / "pak.bin", bytes), SaveResult::done);
    EXPECT_EQ(read_bytes(folder / "pak.bin"), bytes);
    // The controller-pak form has no size rule, so an empty span still creates a file.
    EXPECT_EQ(write_file_atomically(AtomicWriteForm::controller_pak, folder / "empty.bin", {}), SaveResult::done);
    EXPECT_TRUE(read_bytes(folder / "empty.bin").empty());
    const std::vector<std::uint8_t> image(0x20000, 0x5A);
    EXPECT_EQ(write_file_atomically(AtomicWriteForm::flash, folder / "flash.bin", image), SaveResult::done);
    EXPECT_EQ(read_bytes(folder / "flash.bin"), image);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"empty.bin", "flash.bin", "pak.bin"}));
}

TEST(AtomicFileWriter, BadArgumentsCreateNothing) {
    ScratchFolder folder;
    // One byte below and one above the 0x20000 that the flash form demands.
    EXPECT_EQ(write_file_atomically(AtomicWriteForm::flash, folder / "flash.bin", std::vector<std::uint8_t>(0x1FFFF)),
              SaveResult::bad_argument);
    EXPECT_EQ(write_file_atomically(AtomicWriteForm::flash, folder / "flash.bin", std::vector<std::uint8_t>(0x20001)),
              SaveResult::bad_argument);
    EXPECT_EQ(write_file_atomically(AtomicWriteForm::controller_pak, "", {}), SaveResult::bad_argument);
    // Joining an empty name leaves a path that ends in a separator, so it has no file name
    // although it is not empty.
    EXPECT_EQ(write_file_atomically(AtomicWriteForm::controller_pak, folder.path() / "", {}), SaveResult::bad_argument);
    EXPECT_TRUE(folder.entries().empty());
}

TEST(AtomicFileWriter, FailuresGiveTheFormsCodeAndLeaveTheFolderAsItWas) {
    ScratchFolder folder;
    std::filesystem::create_directories(folder / "dir");
    // Sized as a valid flash image, so that the size check cannot be what refuses it.
    const std::vector<std::uint8_t> image(0x20000, 0);
    EXPECT_EQ(write_file_atomically(AtomicWriteForm::flash, folder / "dir", image), SaveResult::flash_file_failure);
    EXPECT_EQ(write_file_atomically(AtomicWriteForm::controller_pak, folder / "dir", image), SaveResult::pak_file_failure);
    // Unlike the folder target, this passes the check on the target and fails when the temporary
    // cannot be created in a folder that does not exist.
    EXPECT_EQ(write_file_atomically(AtomicWriteForm::flash, folder / "missing" / "f", image), SaveResult::flash_file_failure);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"dir"});
    EXPECT_TRUE(std::filesystem::is_empty(folder / "dir"));
}

TEST(AtomicFileWriter, TemporaryNameTaken64TimesIsAFailure) {
    ScratchFolder folder;
    write_bytes(folder / "pak.bin", {1});
    write_bytes(folder / "pak.bin.tmp-5", {2});
    int calls = 0;
    // Offers the same taken number on every call and counts the calls, which shows that each
    // attempt draws a new number and that the writer stops after 64.
    const auto always_five = [&calls] {
        ++calls;
        return std::uint64_t{5};
    };
    EXPECT_EQ(write_file_atomically(AtomicWriteForm::controller_pak, folder / "pak.bin", std::vector<std::uint8_t>{3},
                                    always_five),
              SaveResult::pak_file_failure);
    EXPECT_EQ(calls, 64);
    // After giving up, both files must hold what they held before: the target was never replaced
    // and the foreign temporary was neither overwritten nor deleted.
    EXPECT_EQ(read_bytes(folder / "pak.bin"), std::vector<std::uint8_t>{1});
    EXPECT_EQ(read_bytes(folder / "pak.bin.tmp-5"), std::vector<std::uint8_t>{2}) << "someone else's temporary";

    // A taken name is skipped: the 64th attempt still succeeds.
    std::uint64_t next = 0;
    // The counter is raised before the comparison, so calls 1 to 63 give 5 and call 64, the last
    // one allowed, gives 6.
    const auto five_then_six = [&next] { return ++next < 64 ? std::uint64_t{5} : std::uint64_t{6}; };
    EXPECT_EQ(write_file_atomically(AtomicWriteForm::controller_pak, folder / "pak.bin", std::vector<std::uint8_t>{3},
                                    five_then_six),
              SaveResult::done);
    EXPECT_EQ(read_bytes(folder / "pak.bin"), std::vector<std::uint8_t>{3});
    // The temporary numbered 6 is gone because it became the target; the one numbered 5 belongs to
    // someone else and stays.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"pak.bin", "pak.bin.tmp-5"}));
}

// Four threads replace one target 20 times each. The order is left open; what must hold is that no
// write fails and the final file comes from a single writer.
TEST(AtomicFileWriter, ConcurrentWritersEachLeaveACompleteFile) {
    ScratchFolder folder;
    constexpr int writers = 4;
    constexpr int rounds = 20;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int w = 0; w < writers; ++w) {
        // `w` is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, w] {
            // Each writer fills its file with its own number, so a mix of two writers would show
            // as differing bytes.
            const std::vector<std::uint8_t> bytes(4096, static_cast<std::uint8_t>(w));
            for (int r = 0; r < rounds; ++r) {
                if (write_file_atomically(AtomicWriteForm::controller_pak, folder / "pak.bin", bytes) != SaveResult::done) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    const std::vector<std::uint8_t> file = read_bytes(folder / "pak.bin");
    // Stops the test on a wrong size, which also guarantees that file[0] exists for the comparison
    // below.
    ASSERT_EQ(file.size(), 4096u);
    EXPECT_TRUE(std::all_of(file.begin(), file.end(), [&](std::uint8_t b) { return b == file[0]; }));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"pak.bin"});
}

}  // namespace
}  // namespace zvk::console
