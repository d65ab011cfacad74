/*
 * Exercises binding a session's flash and controller pak to files: creating, loading, refusing and
 * writing back. A flash test stages a page or an erase in the store, and finish_flash_operation
 * then commits it and writes the file if one is bound. Results are checked against raw bytes on
 * disk or through a second session that shares only the path with the first. The last test drives
 * the store through FlashDevice instead, where elapsed time decides when a save happens.
 */
#include "runtime/console/save_binding.h"

#include "runtime/console/flash_device.h"
#include "runtime/console/internal/save_test_files.h"

#include <gtest/gtest.h>

namespace zvk::console {
namespace {

using testing::read_bytes;
using testing::ScratchFolder;
using testing::write_bytes;

std::string text(const std::filesystem::path& path) { return path.string(); }

// Null and empty paths count as success, so the result alone does not say whether a file is bound;
// the stored path does.
TEST(SaveBinding, NoPathKeepsSavesInMemory) {
    SaveBinding session;
    EXPECT_TRUE(bind_flash_save_file(session, nullptr));
    EXPECT_TRUE(bind_flash_save_file(session, ""));
    EXPECT_TRUE(bind_controller_pak_file(session, nullptr));
    EXPECT_TRUE(bind_controller_pak_file(session, ""));
    EXPECT_TRUE(session.flash_path.empty());
    EXPECT_TRUE(session.controller_pak_path.empty());
    EXPECT_FALSE(session.flash_created || session.flash_loaded || session.controller_pak_created);
    EXPECT_TRUE(save_controller_pak_file(session));
}

TEST(SaveBinding, FlashFileIsCreatedErasedThenLoaded) {
    ScratchFolder folder;
    const std::filesystem::path path = folder / "profile" / "saves" / "flash.bin";
    {
        SaveBinding session;
        ASSERT_TRUE(bind_flash_save_file(session, text(path).c_str()));
        EXPECT_TRUE(session.flash_created);
        EXPECT_FALSE(session.flash_loaded);
        EXPECT_EQ(session.flash_path, path);
        // Erased flash reads as ones, so a new 128 KiB image is 0xFF throughout, not zero.
        EXPECT_EQ(read_bytes(path), std::vector<std::uint8_t>(131072, 0xFF));

        // The buffer must be loaded before the program request, and the request only leaves an
        // operation pending: finish_flash_operation commits it and writes the file. Page 9 of 128
        // bytes starts at offset 9 * 128 = 1152, the byte read back below.
        ASSERT_EQ(session.flash.load_page_buffer(std::vector<std::uint8_t>(128, 0x21)), SaveResult::done);
        ASSERT_EQ(session.flash.request_page_program(9, 1), SaveResult::done);
        EXPECT_EQ(finish_flash_operation(session), SaveResult::done);
        EXPECT_EQ(session.flash_saves, 1u);
    }
    SaveBinding second;
    ASSERT_TRUE(bind_flash_save_file(second, text(path).c_str()));
    EXPECT_TRUE(second.flash_loaded);
    EXPECT_FALSE(second.flash_created);
    EXPECT_EQ(second.flash.image()[9 * 128], 0x21);
    // The folder must hold the save alone, which shows that neither creating nor saving left a
    // temporary behind.
    EXPECT_EQ(std::vector<std::string>({"flash.bin"}), [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) names.push_back(e.path().filename());
        return names;
    }());
}

TEST(SaveBinding, RefusedFlashFilesStayUntouchedAndUnbound) {
    ScratchFolder folder;
    std::filesystem::create_directories(folder / "dir");
    // 0x1FFFF is 131071 bytes, one short of the 0x20000 of a flash image.
    const std::vector<std::uint8_t> wrong(0x1FFFF, 0x44);
    write_bytes(folder / "wrong.bin", wrong);
    // A fresh session per name keeps the cases independent. The trailing slash of "dir/" leaves a
    // path with no file name, a different case from naming the folder itself.
    for (const std::string name : {"dir", "wrong.bin", "dir/"}) {
        SaveBinding session;
        EXPECT_FALSE(bind_flash_save_file(session, text(folder / name).c_str())) << name;
        EXPECT_TRUE(session.flash_path.empty()) << name;
        EXPECT_FALSE(session.flash_loaded || session.flash_created) << name;
    }
    EXPECT_EQ(read_bytes(folder / "wrong.bin"), wrong);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "dir"));

    // A folder that cannot be created because a file holds its name.
    SaveBinding session;
    EXPECT_FALSE(bind_flash_save_file(session, text(folder / "wrong.bin" / "flash.bin").c_str()));
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the path is
    // malformed.
    EXPECT_FALSE(bind_flash_save_file(session, "\xC3\x28.bin")) << "not UTF-8";
    EXPECT_EQ(read_bytes(folder / "wrong.bin"), wrong);
}

// A save path that is a symbolic link is followed once at bind: the saves replace the link's target
// and the link stays a link (before, the first save turned it into a file of its own).
TEST(SaveBinding, LinkedSavePathsWriteTheTargetBesideIt) {
    ScratchFolder folder;
    std::filesystem::create_directories(folder / "real");
    std::filesystem::create_directories(folder / "links");
    write_bytes(folder / "real" / "flash.bin", std::vector<std::uint8_t>(0x20000, 0xFF));
    std::filesystem::create_symlink(folder / "real" / "flash.bin", folder / "links" / "flash.bin");
    // A relative link target is resolved from the link's own folder, so links/pak.bin means
    // real/pak.bin. That file does not exist yet, and bind must create it there rather than
    // replace the link.
    std::filesystem::create_symlink("../real/pak.bin", folder / "links" / "pak.bin");  // dangling, relative
    // A link to itself never resolves to a file, so bind has to give up with false instead of
    // following it forever.
    std::filesystem::create_symlink(folder / "links" / "loop", folder / "links" / "loop");

    SaveBinding session;
    ASSERT_TRUE(bind_flash_save_file(session, text(folder / "links" / "flash.bin").c_str()));
    EXPECT_TRUE(session.flash_loaded);
    ASSERT_EQ(session.flash.load_page_buffer(std::vector<std::uint8_t>(128, 0x21)), SaveResult::done);
    ASSERT_EQ(session.flash.request_page_program(9, 1), SaveResult::done);
    ASSERT_EQ(finish_flash_operation(session), SaveResult::done);
    EXPECT_EQ(read_bytes(folder / "real" / "flash.bin")[9 * 128], 0x21);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "links" / "flash.bin"));

    ASSERT_TRUE(bind_controller_pak_file(session, text(folder / "links" / "pak.bin").c_str()));
    EXPECT_TRUE(session.controller_pak_created);
    EXPECT_TRUE(save_controller_pak_file(session));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "links" / "pak.bin"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "real" / "pak.bin"));

    SaveBinding looping;
    EXPECT_FALSE(bind_flash_save_file(looping, text(folder / "links" / "loop").c_str()));
    EXPECT_TRUE(looping.flash_path.empty());
}

// Temporaries that killed saves left beside the target go at the next bind; other files stay.
TEST(SaveBinding, BindRemovesStaleTemporariesOfItsTarget) {
    ScratchFolder folder;
    const std::filesystem::path path = folder / "flash.bin";
    write_bytes(path, std::vector<std::uint8_t>(0x20000, 0xFF));
    // Only a decimal number after ".tmp-" marks a leftover: 1 and 18446744073709551615, the
    // largest 64-bit value, are removed, while "x", an empty suffix and another file's temporary
    // stay.
    for (const char* name : {"flash.bin.tmp-1", "flash.bin.tmp-18446744073709551615", "flash.bin.tmp-x",
                             "other.bin.tmp-1", "flash.bin.tmp-"})
        write_bytes(folder / name, {1, 2, 3});
    SaveBinding session;
    ASSERT_TRUE(bind_flash_save_file(session, text(path).c_str()));
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"flash.bin", "flash.bin.tmp-", "flash.bin.tmp-x",
                                                          "other.bin.tmp-1"}));
}

TEST(SaveBinding, FinishWithoutFileCommitsInMemoryOnly) {
    SaveBinding session;
    // With no operation requested there is nothing to commit, which is reported as bad_argument
    // rather than done.
    EXPECT_EQ(finish_flash_operation(session), SaveResult::bad_argument);
    ASSERT_EQ(session.flash.request_chip_erase(), SaveResult::done);
    EXPECT_EQ(finish_flash_operation(session), SaveResult::done);
    EXPECT_EQ(session.flash_saves, 0u);
}

TEST(SaveBinding, ControllerPakFileIsCreatedEmptyAndWrittenBack) {
    ScratchFolder folder;
    const std::filesystem::path path = folder / "new" / "pak.bin";
    {
        SaveBinding session;
        ASSERT_TRUE(bind_controller_pak_file(session, text(path).c_str()));
        EXPECT_TRUE(session.controller_pak_created);
        // An empty pak takes 32 bytes on disk, so the file does not reserve the 0x8000-byte
        // capacity.
        EXPECT_EQ(read_bytes(path).size(), 32u);
        EXPECT_EQ(session.controller_pak_view.port, 0u);
        ControllerPakStore* pak = session.accessory_slots->pak(session.controller_pak_view);
        ASSERT_NE(pak, nullptr);
        EXPECT_EQ(pak->capacity(), 0x8000u);
        EXPECT_EQ(pak->note_limit(), 16u);
        ASSERT_EQ(pak->put_note("korvanth", {1, 2, 3, 4}), SaveResult::done);
        EXPECT_TRUE(save_controller_pak_file(session));
    }
    SaveBinding second;
    ASSERT_TRUE(bind_controller_pak_file(second, text(path).c_str()));
    EXPECT_TRUE(second.controller_pak_loaded);
    EXPECT_EQ(second.accessory_slots->pak(second.controller_pak_view)->notes().at(0).name, "korvanth");

    // A stale view after the accessory changed makes the write-back fail, leaving the file.
    const std::vector<std::uint8_t> before = read_bytes(path);
    // Switching away and back does not revive the view taken at bind. The write-back then returns
    // false, unlike the unbound case, because a pak path is still bound.
    ASSERT_EQ(second.accessory_slots->switch_slot(0, 2), SaveResult::done);
    ASSERT_EQ(second.accessory_slots->switch_slot(0, 1), SaveResult::done);
    EXPECT_FALSE(save_controller_pak_file(second));
    EXPECT_EQ(read_bytes(path), before);
}

TEST(SaveBinding, RefusedPakFilesStayUntouched) {
    ScratchFolder folder;
    std::vector<std::uint8_t> foreign(40, 0x61);
    write_bytes(folder / "foreign.bin", foreign);
    std::filesystem::create_directories(folder / "dir");
    for (const std::string name : {"foreign.bin", "dir"}) {
        SaveBinding session;
        EXPECT_FALSE(bind_controller_pak_file(session, text(folder / name).c_str())) << name;
        EXPECT_TRUE(session.controller_pak_path.empty()) << name;
        EXPECT_TRUE(save_controller_pak_file(session)) << "nothing bound, nothing written";
    }
    EXPECT_EQ(read_bytes(folder / "foreign.bin"), foreign);
}

TEST(SaveBinding, PersistsEachDeviceCompletion) {
    ScratchFolder folder;
    SaveBinding session;
    ASSERT_TRUE(bind_flash_save_file(session, text(folder / "flash.bin").c_str()));
    FlashDevice device;
    ASSERT_TRUE(device.attach(&session.flash, 0, 46'875'000, 0));
    std::uint64_t persisted = 0;
    EXPECT_EQ(persist_flash_completions(device, session, 10, persisted), nullptr);
    EXPECT_EQ(session.flash_saves, 0u);
    // These two commands start the erase at time 10. It is still running at 20 and has completed
    // by 10 + 3,984,375 = 3,984,385, when the image is saved once.
    ASSERT_TRUE(device.clock(0x3C000000, 10));
    ASSERT_TRUE(device.clock(0x78000000, 10));
    // Write something first so the erase is visible in the file.
    write_bytes(folder / "flash.bin", std::vector<std::uint8_t>(131072, 0));
    EXPECT_EQ(persist_flash_completions(device, session, 20, persisted), nullptr);
    EXPECT_EQ(read_bytes(folder / "flash.bin")[0], 0x00) << "not yet complete";
    EXPECT_EQ(persist_flash_completions(device, session, 10 + 3'984'375, persisted), nullptr);
    EXPECT_EQ(persisted, 1u);
    EXPECT_EQ(session.flash_saves, 1u);
    EXPECT_EQ(read_bytes(folder / "flash.bin"), std::vector<std::uint8_t>(131072, 0xFF));
    // Time 5 lies before the 3,984,385 already reached, and a clock that runs backwards ends the
    // session.
    EXPECT_STREQ(persist_flash_completions(device, session, 5, persisted), "flash-clock-or-completion");

    // A save that cannot be written ends the session.
    ASSERT_TRUE(device.clock(0x3C000000, 4'000'000));
    ASSERT_TRUE(device.clock(0x78000000, 4'000'000));
    // A folder under the save's name cannot be replaced by a file, so the write fails. The erase
    // started at 4,000,000 is due by 7,984,375, so the call at 9,000,000 does attempt the save.
    std::filesystem::remove(folder / "flash.bin");
    std::filesystem::create_directories(folder / "flash.bin");
    EXPECT_STREQ(persist_flash_completions(device, session, 9'000'000, persisted), "flash-persist");
    // The counter advances only after a successful save, so this completion still counts as
    // unsaved.
    EXPECT_EQ(persisted, 1u);
}

}  // namespace
}  // namespace zvk::console
