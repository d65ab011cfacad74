/*
 * Drives FlashStore through its public calls and checks result codes, image bytes and pending
 * state. Most tests take the same path: load the page buffer, request an operation, commit it,
 * then read the image, where page p starts at byte p * 128. The file tests add save and load
 * inside a scratch folder. One operation can be pending at a time, so a request has to be
 * committed before the next one, and table cases start from a new store.
 */
#include "runtime/console/flash_store.h"

#include "runtime/console/internal/save_test_files.h"

#include <gtest/gtest.h>

#include <vector>

namespace zvk::console {
namespace {

using testing::read_bytes;
using testing::ScratchFolder;
using testing::write_bytes;

std::vector<std::uint8_t> filled(std::size_t size, std::uint8_t value) { return std::vector<std::uint8_t>(size, value); }

// Programs `page` with `value` in mode 1 and commits.
void program(FlashStore& store, std::uint32_t page, std::uint8_t value, std::uint32_t mode = 1) {
    // A program request without a loaded buffer is answered page_buffer_not_loaded, so the buffer
    // is filled on each call. A failed ASSERT here leaves this helper only; the calling test goes
    // on.
    ASSERT_EQ(store.load_page_buffer(filled(128, value)), SaveResult::done);
    ASSERT_EQ(store.request_page_program(page, mode), SaveResult::done);
    ASSERT_EQ(store.commit_pending(), SaveResult::done);
}

TEST(FlashStore, StartsErasedWithNothingPending) {
    FlashStore store;
    // 1024 pages of 128 bytes make 131072.
    ASSERT_EQ(store.image().size(), 131072u);
    EXPECT_TRUE(std::all_of(store.image().begin(), store.image().end(), [](std::uint8_t b) { return b == 0xFF; }));
    const FlashPendingState state = store.pending_state();
    EXPECT_EQ(state.pending_command, 0u);
    EXPECT_FALSE(state.pending);
    EXPECT_FALSE(state.page_buffer_loaded);
    // A commit with nothing to apply is an error, not a silent success.
    EXPECT_EQ(store.commit_pending(), SaveResult::bad_argument);
}

TEST(FlashStore, RequestResults) {
    struct Case {
        const char* name;
        bool load_buffer;
        bool make_pending;
        std::uint32_t page;
        std::uint32_t mode;
        SaveResult program, sector;
    };
    // The rows also fix which check wins. Page 1024 is one past the last page and has no buffer,
    // yet the answer is out_of_range, so the range counts before the buffer. The sector column
    // shows that an erase needs no buffer. The last row has a loaded buffer and a valid page and
    // mode, which leaves the pending erase as the one reason for busy.
    const Case cases[] = {
        {"page 1024 without buffer", false, false, 1024, 0, SaveResult::out_of_range, SaveResult::out_of_range},
        {"page 0 without buffer", false, false, 0, 0, SaveResult::page_buffer_not_loaded, SaveResult::done},
        {"mode 2", true, false, 5, 2, SaveResult::bad_argument, SaveResult::done},
        {"page 1023 mode 1", true, false, 1023, 1, SaveResult::done, SaveResult::done},
        {"pending", true, true, 0, 0, SaveResult::busy, SaveResult::busy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row runs on two separate stores: an accepted program request stays pending and
        // would turn the sector request into busy.
        for (int which = 0; which < 2; ++which) {
            FlashStore store;
            if (c.load_buffer) {
                ASSERT_EQ(store.load_page_buffer(filled(128, 0)), SaveResult::done);
            }
            if (c.make_pending) {
                ASSERT_EQ(store.request_chip_erase(), SaveResult::done);
            }
            if (which == 0) {
                EXPECT_EQ(store.request_page_program(c.page, c.mode), c.program);
            } else {
                EXPECT_EQ(store.request_sector_erase(c.page), c.sector);
            }
        }
    }
    FlashStore store;
    EXPECT_EQ(store.request_chip_erase(), SaveResult::done);
    EXPECT_EQ(store.request_chip_erase(), SaveResult::busy);
    EXPECT_EQ(store.load_page_buffer(filled(128, 0)), SaveResult::busy);
    // 4 is erase_chip: the refused calls above have not replaced the first request.
    EXPECT_EQ(store.pending_state().pending_command, 4u);
    FlashStore other;
    // One byte under and one over a page; neither may count as a loaded buffer.
    EXPECT_EQ(other.load_page_buffer(filled(127, 0)), SaveResult::bad_argument);
    EXPECT_EQ(other.load_page_buffer(filled(129, 0)), SaveResult::bad_argument);
    EXPECT_FALSE(other.pending_state().page_buffer_loaded);
}

TEST(FlashStore, SectorEraseCoversTheWholeSector) {
    FlashStore store;
    // Page 200 lies in sector 200 / 128 = 1, which spans pages 128 to 255. The list takes both
    // ends of that sector, the page itself, and the neighbours 127 and 256 that must survive.
    for (std::uint32_t page : {127u, 128u, 200u, 255u, 256u}) program(store, page, 0x00);
    ASSERT_EQ(store.request_sector_erase(200), SaveResult::done);
    EXPECT_EQ(store.pending_state().pending_command, 3u);
    // Taken before the commit and compared after it, so preview and commit must agree on each
    // byte.
    const std::vector<std::uint8_t> preview = store.preview_pending();
    EXPECT_EQ(store.image()[200 * 128], 0x00) << "a preview must not change the image";
    ASSERT_EQ(store.commit_pending(), SaveResult::done);
    EXPECT_EQ(std::vector<std::uint8_t>(store.image().begin(), store.image().end()), preview);
    for (std::uint32_t page = 126; page < 258; ++page) {
        // Pages 126 and 257 were not programmed and still read 0xFF, so outside the sector just
        // 127 and 256 hold zeros.
        const std::uint8_t expected = (page == 127 || page == 256) ? 0x00 : 0xFF;
        for (std::uint32_t i = 0; i < 128; ++i) ASSERT_EQ(store.image()[page * 128 + i], expected) << page;
    }
    EXPECT_FALSE(store.pending_state().pending);
}

TEST(FlashStore, ProgramModes) {
    FlashStore store;
    program(store, 3, 0x0F);
    // 0x0F & 0xF0 = 0x00, while a replace would leave 0xF0, so the zero below tells the two modes
    // apart.
    program(store, 3, 0xF0, 0);  // mode 0 can only clear bits
    EXPECT_EQ(store.image()[3 * 128], 0x00);
    EXPECT_EQ(store.image()[3 * 128 + 127], 0x00);
    EXPECT_EQ(store.image()[4 * 128], 0xFF);
    // The page holds zeros now and an AND would keep them; 0x5A can appear only if the old bytes
    // are replaced.
    program(store, 3, 0x5A, 1);  // mode 1 replaces
    EXPECT_EQ(store.image()[3 * 128 + 64], 0x5A);
    EXPECT_EQ(store.image()[2 * 128 + 127], 0xFF);
    ASSERT_EQ(store.request_chip_erase(), SaveResult::done);
    ASSERT_EQ(store.commit_pending(), SaveResult::done);
    EXPECT_EQ(store.image()[3 * 128 + 64], 0xFF);
}

TEST(FlashStore, ReadArrayStaysInsideTheImage) {
    FlashStore store;
    // Page 1023 covers bytes 130944 to 131071, so the last byte of the image is 0x42.
    program(store, 1023, 0x42);
    const FlashReadResult last = store.read_array(131071, 1);
    EXPECT_EQ(last.status, SaveResult::done);
    EXPECT_EQ(last.bytes, std::vector<std::uint8_t>{0x42});
    EXPECT_EQ(store.read_array(0, 131072).bytes.size(), 131072u);
    // An empty read may start right at the end of the image, but not one byte further, as the
    // {131073, 0} case shows.
    EXPECT_EQ(store.read_array(131072, 0).status, SaveResult::done);
    // 1 + UINT64_MAX wraps to 0 in 64 bits, so a range check on the plain sum would let the last
    // pair through.
    for (const auto& [offset, length] : {std::pair<std::uint64_t, std::uint64_t>{131071, 2}, {131073, 0}, {1, UINT64_MAX}}) {
        const FlashReadResult refused = store.read_array(offset, length);
        EXPECT_EQ(refused.status, SaveResult::out_of_range) << offset << "+" << length;
        EXPECT_TRUE(refused.bytes.empty());
    }
}

TEST(FlashStore, SaveAndLoadRoundTrip) {
    ScratchFolder folder;
    FlashStore store;
    program(store, 7, 0x12);
    ASSERT_EQ(store.save(folder / "flash.bin"), SaveResult::done);
    const std::vector<std::uint8_t> file = read_bytes(folder / "flash.bin");
    ASSERT_EQ(file.size(), 131072u);
    EXPECT_EQ(file[7 * 128], 0x12);
    EXPECT_EQ(file[8 * 128], 0xFF);
    // The listing must hold the target alone, so a save may leave no helper file behind.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"flash.bin"});

    FlashStore loaded;
    // Loaded first so that the final check can show that load drops the page buffer.
    ASSERT_EQ(loaded.load_page_buffer(filled(128, 0)), SaveResult::done);
    ASSERT_EQ(loaded.load(folder / "flash.bin"), SaveResult::done);
    EXPECT_EQ(std::vector<std::uint8_t>(loaded.image().begin(), loaded.image().end()), file);
    EXPECT_FALSE(loaded.pending_state().page_buffer_loaded);
}

TEST(FlashStore, SaveRefusedWhilePending) {
    ScratchFolder folder;
    FlashStore store;
    ASSERT_EQ(store.request_chip_erase(), SaveResult::done);
    EXPECT_EQ(store.save(folder / "flash.bin"), SaveResult::busy);
    // The file does not exist, yet the answer is busy and not flash_file_failure: the pending
    // operation is checked before the file matters.
    EXPECT_EQ(store.load(folder / "flash.bin"), SaveResult::busy);
    EXPECT_TRUE(folder.entries().empty());
}

TEST(FlashStore, LoadRefusesBadFilesAndLeavesThemUnchanged) {
    ScratchFolder folder;
    std::filesystem::create_directories(folder / "folder.bin");
    // One byte more and one byte less than the 131072 of a full image.
    write_bytes(folder / "long.bin", filled(131073, 0x11));
    write_bytes(folder / "short.bin", filled(131071, 0x11));
    write_bytes(folder / "empty.bin", {});
    struct Case {
        std::string name;
        SaveResult expected;
    };
    const Case cases[] = {
        {"missing.bin", SaveResult::flash_file_failure}, {"folder.bin", SaveResult::flash_file_failure},
        {"long.bin", SaveResult::flash_file_size},       {"short.bin", SaveResult::flash_file_size},
        {"empty.bin", SaveResult::flash_file_size},
    };
    for (const Case& c : cases) {
        FlashStore store;
        // 0x33 differs from the erased 0xFF and from the files' 0x11, so either kind of overwrite
        // would show.
        program(store, 0, 0x33);
        // Stays empty for the missing file, the folder and the empty file, and the comparison
        // after the load is then skipped.
        const auto before = std::filesystem::exists(folder / c.name) && std::filesystem::is_regular_file(folder / c.name)
                                ? read_bytes(folder / c.name)
                                : std::vector<std::uint8_t>{};
        EXPECT_EQ(store.load(folder / c.name), c.expected) << c.name;
        EXPECT_EQ(store.image()[0], 0x33) << c.name << ": a refused file must not change the image";
        if (!before.empty()) {
            EXPECT_EQ(read_bytes(folder / c.name), before) << c.name;
        }
    }
    FlashStore store;
    EXPECT_EQ(store.load(""), SaveResult::bad_argument);
    EXPECT_EQ(store.load(folder.path() / ""), SaveResult::bad_argument);
}

TEST(FlashStore, CommitAndSave) {
    ScratchFolder folder;
    FlashStore store;
    EXPECT_EQ(store.commit_and_save(folder / "flash.bin"), SaveResult::bad_argument) << "nothing pending";
    ASSERT_EQ(store.load_page_buffer(filled(128, 0x77)), SaveResult::done);
    ASSERT_EQ(store.request_page_program(2, 1), SaveResult::done);
    // This refusal must keep the request alive, because the next call commits the same page
    // program.
    EXPECT_EQ(store.commit_and_save(folder.path() / ""), SaveResult::bad_argument);
    EXPECT_TRUE(store.pending_state().pending) << "a refused save applies nothing";
    EXPECT_EQ(store.commit_and_save(folder / "flash.bin"), SaveResult::done);
    EXPECT_FALSE(store.pending_state().pending);
    EXPECT_EQ(read_bytes(folder / "flash.bin")[2 * 128], 0x77);

    // A failed write still applies the operation in memory and reports the file failure.
    ASSERT_EQ(store.request_chip_erase(), SaveResult::done);
    EXPECT_EQ(store.commit_and_save(folder / "no-folder" / "flash.bin"), SaveResult::flash_file_failure);
    // Page 2 held 0x77 until now, so 0xFF proves that the erase was applied although the write
    // failed.
    EXPECT_EQ(store.image()[2 * 128], 0xFF);
}

}  // namespace
}  // namespace zvk::console
