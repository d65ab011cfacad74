/*
 * Checks the pak store against files assembled by hand rather than by the store's own writer, so a
 * matching mistake in writer and reader cannot cancel out. The builder shares crc32 with the
 * store, which is why that function is first pinned to a known value. The later tests go through
 * constructor bounds, exact file bytes, round trips, refused content, file system errors and note
 * replacement. Those that touch the disk work in their own scratch folder.
 */
#include "runtime/console/controller_pak_store.h"

#include "runtime/console/internal/crc32.h"
#include "runtime/console/internal/save_test_files.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zvk::console {
namespace {

using testing::read_bytes;
using testing::ScratchFolder;
using testing::write_bytes;

// Has no checks of its own, so it can carry names and data that put_note would refuse.
struct RawNote {
    std::string name;
    std::vector<std::uint8_t> data;
};

// The defaults describe a valid empty pak for a store of 0x8000 bytes and 16 notes, so a case
// needs to name only the field it breaks.
struct PakFile {
    std::string magic = "ZVKPAK01";
    std::uint32_t version = 1;
    std::uint64_t capacity = 0x8000;
    std::uint32_t note_limit = 16;
    std::vector<RawNote> notes = {};
    // Shifts the stored note count without touching the notes, to make header and body disagree.
    int note_count_adjust = 0;

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out(magic.begin(), magic.end());
        const auto put = [&out](std::uint64_t v, int n) {
            for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        put(version, 4);
        put(capacity, 8);
        put(note_limit, 4);
        put(static_cast<std::uint32_t>(static_cast<int>(notes.size()) + note_count_adjust), 4);
        for (const RawNote& note : notes) {
            put(note.name.size(), 1);
            put(note.data.size(), 8);
            out.insert(out.end(), note.name.begin(), note.name.end());
            out.insert(out.end(), note.data.begin(), note.data.end());
        }
        // Computed over the altered fields, so a broken file still passes the CRC check and
        // reaches the later check it is meant for.
        put(crc32(out), 4);
        return out;
    }
};

// Seals a body that was edited by hand, so that its refusal comes from the content and not from a
// stale checksum.
std::vector<std::uint8_t> with_crc(std::vector<std::uint8_t> body) {
    const std::uint32_t crc = crc32(body);
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    return body;
}

TEST(Crc32, MatchesTheCommonCheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(crc32(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())), 0xCBF43926u);
    // With no bytes the starting value and the final inversion cancel out, which leaves 0.
    EXPECT_EQ(crc32({}), 0u);
}

TEST(ControllerPakStore, ConstructorBounds) {
    struct Case {
        std::uint64_t capacity, note_limit;
        const char* error;
    };
    // The values lie just outside each bound. The last case breaks both, and its message shows
    // that the capacity is tested first.
    const Case cases[] = {
        {0, 16, "Controller Pak capacity is outside the supported bound"},
        {0x1000001, 16, "Controller Pak capacity is outside the supported bound"},
        {0x8000, 0, "Controller Pak note count is outside the supported bound"},
        {0x8000, 4097, "Controller Pak note count is outside the supported bound"},
        {0, 0, "Controller Pak capacity is outside the supported bound"},
    };
    for (const Case& c : cases) {
        try {
            ControllerPakStore store(c.capacity, c.note_limit);
            ADD_FAILURE() << "no throw for " << c.capacity << "/" << c.note_limit;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
    // Both ends of each range are allowed.
    EXPECT_NO_THROW(ControllerPakStore(1, 1));
    EXPECT_NO_THROW(ControllerPakStore(0x1000000, 4096));
}

TEST(ControllerPakStore, EmptyPakIsA32ByteFileWithItsCrc) {
    ScratchFolder folder;
    const ControllerPakStore store(0x8000, 16);
    ASSERT_EQ(store.write_file(folder / "pak.bin"), SaveResult::done);
    // The capacity 0x8000 appears as 00 80 from offset 12, the limit 16 at offset 20 and a zero
    // count at 24; the last four bytes are the CRC, low byte first.
    const std::vector<std::uint8_t> expected = {'Z', 'V', 'K', 'P', 'A', 'K', '0', '1', 1, 0, 0, 0, 0x00, 0x80, 0, 0,
                                                0,   0,   0,   0,   16,  0,   0,   0,   0, 0, 0, 0, 0x9B, 0xDF, 0x2E, 0xD9};
    EXPECT_EQ(read_bytes(folder / "pak.bin"), expected);
    // Listing the folder shows that the write leaves no second file beside the target.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"pak.bin"});
    ControllerPakStore reader(0x8000, 16);
    EXPECT_EQ(reader.read_file(folder / "pak.bin"), SaveResult::done);
    EXPECT_TRUE(reader.notes().empty());
}

TEST(ControllerPakStore, NotesRoundTripByteForByte) {
    ScratchFolder folder;
    PakFile file;
    // Covers a name that is a prefix of the next one and a name of the full 32 characters. The
    // data adds up to 1 + 2 + 300 + 1 = 304 bytes.
    file.notes = {{"a", {1}}, {"a-1", {2, 3}}, {"save0", std::vector<std::uint8_t>(300, 7)},
                  {std::string(32, 'z'), {9}}};
    write_bytes(folder / "in.bin", file.bytes());
    ControllerPakStore store(0x8000, 16);
    ASSERT_EQ(store.read_file(folder / "in.bin"), SaveResult::done);
    ASSERT_EQ(store.notes().size(), 4u);
    EXPECT_EQ(store.notes()[1].name, "a-1");
    EXPECT_EQ(store.notes()[1].data, (std::vector<std::uint8_t>{2, 3}));
    EXPECT_EQ(store.bytes_used(), 304u);
    ASSERT_EQ(store.write_file(folder / "out.bin"), SaveResult::done);
    // Equality is possible because names are unique and sorted, so a set of notes has exactly one
    // image for a given capacity and limit.
    EXPECT_EQ(read_bytes(folder / "out.bin"), file.bytes());
}

TEST(ControllerPakStore, RefusedFilesKeepNotesAndFileUnchanged) {
    const auto good = PakFile{}.bytes();
    std::vector<std::uint8_t> changed_data = PakFile{.notes = {{"a", {1, 2, 3}}}}.bytes();
    // Skips the 28-byte header, the 9-byte note header, the one-letter name and the first data
    // byte, so the second data byte turns from 2 into 3 under an unchanged CRC.
    changed_data[28 + 9 + 1 + 1] ^= 0x01;
    std::vector<std::uint8_t> appended = good;
    // The reader takes the last four bytes as the CRC, so the old checksum now counts as content
    // and the zeros are compared with a sum over 32 bytes.
    appended.insert(appended.end(), {0, 0, 0, 0});
    // Drops the CRC and adds one byte. Once sealed again, the notes end at 28 while the CRC starts
    // at 29, which only the final position check can notice.
    std::vector<std::uint8_t> extra_after_notes(good.begin(), good.end() - 4);
    extra_after_notes.push_back(0);
    std::vector<std::uint8_t> bad_magic = good;
    // Used twice below: with the stale CRC it counts as damaged content, and with a new CRC as a
    // foreign format.
    bad_magic[0] = 'Y';

    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        SaveResult expected;
    };
    // The order of checks decides the expected result. A count of 2 over one note runs out of
    // bytes for the second header, a count of 0 leaves the note unread before the CRC, and the
    // last entry is 33457 bytes, one more than the store accepts.
    const Case cases[] = {
        {"b then a", PakFile{.notes = {{"b", {1}}, {"a", {1}}}}.bytes(), SaveResult::pak_file_content},
        {"ab then a", PakFile{.notes = {{"ab", {1}}, {"a", {1}}}}.bytes(), SaveResult::pak_file_content},
        {"repeated", PakFile{.notes = {{"a", {1}}, {"a", {1}}}}.bytes(), SaveResult::pak_file_content},
        {"digit first", PakFile{.notes = {{"1a", {1}}}}.bytes(), SaveResult::pak_file_content},
        {"upper case", PakFile{.notes = {{"aB", {1}}}}.bytes(), SaveResult::pak_file_content},
        {"dash first", PakFile{.notes = {{"-a", {1}}}}.bytes(), SaveResult::pak_file_content},
        {"name too long", PakFile{.notes = {{std::string(33, 'a'), {1}}}}.bytes(), SaveResult::pak_file_content},
        {"empty name", PakFile{.notes = {{"", {1}}}}.bytes(), SaveResult::pak_file_content},
        {"empty data", PakFile{.notes = {{"a", {}}}}.bytes(), SaveResult::pak_file_content},
        {"changed data byte", changed_data, SaveResult::pak_file_content},
        {"4 bytes appended", appended, SaveResult::pak_file_content},
        {"byte after notes", with_crc(extra_after_notes), SaveResult::pak_file_content},
        {"count beyond notes", PakFile{.notes = {{"a", {1}}}, .note_count_adjust = 1}.bytes(), SaveResult::pak_file_content},
        {"count above limit", PakFile{.note_count_adjust = 17}.bytes(), SaveResult::pak_file_content},
        {"fewer notes counted", PakFile{.notes = {{"a", {1}}}, .note_count_adjust = -1}.bytes(), SaveResult::pak_file_content},
        {"bad magic, crc fixed", with_crc({bad_magic.begin(), bad_magic.end() - 4}), SaveResult::pak_file_format},
        {"bad magic", bad_magic, SaveResult::pak_file_content},
        {"version 2", PakFile{.version = 2}.bytes(), SaveResult::pak_file_format},
        {"other capacity", PakFile{.capacity = 0x4000}.bytes(), SaveResult::pak_file_format},
        {"note limit 16 read as 15", PakFile{.note_limit = 15}.bytes(), SaveResult::pak_file_format},
        {"31 bytes", std::vector<std::uint8_t>(good.begin(), good.end() - 1), SaveResult::pak_file_content},
        {"empty file", {}, SaveResult::pak_file_content},
        {"larger than the largest valid file", std::vector<std::uint8_t>(16 * 41 + 0x8000 + 33), SaveResult::pak_file_content},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        ControllerPakStore store(0x8000, 16);
        // A note already in the store makes it visible if a refused file were applied in part.
        ASSERT_EQ(store.put_note("keep", {4, 2}), SaveResult::done);
        write_bytes(folder / "pak.bin", c.file);
        EXPECT_EQ(store.read_file(folder / "pak.bin"), c.expected) << c.name;
        ASSERT_EQ(store.notes().size(), 1u) << c.name;
        EXPECT_EQ(store.notes()[0].name, "keep") << c.name;
        EXPECT_EQ(store.bytes_used(), 2u) << c.name;
        EXPECT_EQ(read_bytes(folder / "pak.bin"), c.file) << c.name << ": a refused file is left as it was";
    }
}

TEST(ControllerPakStore, StoreWithOtherLimitsRefusesTheFile) {
    ScratchFolder folder;
    write_bytes(folder / "pak.bin", PakFile{.capacity = 0x8000, .note_limit = 16}.bytes());
    ControllerPakStore fifteen(0x8000, 15);
    EXPECT_EQ(fifteen.read_file(folder / "pak.bin"), SaveResult::pak_file_format);
    ControllerPakStore small(4, 16);
    EXPECT_EQ(small.read_file(folder / "pak.bin"), SaveResult::pak_file_format);

    // Notes of 2 and 3 bytes do not fit a pak of 4 bytes; 2 and 2 do.
    write_bytes(folder / "pak.bin", PakFile{.capacity = 4, .notes = {{"a", {1, 2}}, {"b", {1, 2, 3}}}}.bytes());
    // After the first note 4 - 2 = 2 bytes are left, so the 3-byte note is refused although the
    // header matches.
    EXPECT_EQ(small.read_file(folder / "pak.bin"), SaveResult::pak_file_content);
    write_bytes(folder / "pak.bin", PakFile{.capacity = 4, .notes = {{"a", {1, 2}}, {"b", {1, 2}}}}.bytes());
    EXPECT_EQ(small.read_file(folder / "pak.bin"), SaveResult::done);
    EXPECT_EQ(small.bytes_used(), 4u);
}

TEST(ControllerPakStore, FileErrors) {
    ScratchFolder folder;
    std::filesystem::create_directories(folder / "dir");
    ControllerPakStore store(0x8000, 16);
    EXPECT_EQ(store.read_file(folder / "missing.bin"), SaveResult::pak_file_failure);
    EXPECT_EQ(store.read_file(folder / "dir"), SaveResult::pak_file_failure);
    // Appending an empty path leaves a trailing separator and no file name, which is an argument
    // error and not a file error.
    EXPECT_EQ(store.read_file(folder.path() / ""), SaveResult::bad_argument);
    EXPECT_EQ(store.write_file(folder / "dir"), SaveResult::pak_file_failure);
    EXPECT_EQ(store.write_file(folder / "missing" / "pak.bin"), SaveResult::pak_file_failure);
    EXPECT_EQ(store.write_file(folder.path() / ""), SaveResult::bad_argument);
    // The failed writes created neither the missing folder nor any leftover file.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"dir"});
}

TEST(ControllerPakStore, PutNoteKeepsOrderAndBounds) {
    ControllerPakStore store(10, 2);
    // Added out of order on purpose; "a" is expected at the front further down.
    EXPECT_EQ(store.put_note("b", {1, 2, 3}), SaveResult::done);
    EXPECT_EQ(store.put_note("a", {1}), SaveResult::done);
    EXPECT_EQ(store.put_note("c", {1}), SaveResult::out_of_range) << "note limit";
    // "a" uses 1 of the 10 bytes, so a new "b" of 10 does not fit, while 9 fills the pak exactly.
    // Both replace a note, so the full note count does not matter.
    EXPECT_EQ(store.put_note("b", std::vector<std::uint8_t>(10, 0)), SaveResult::out_of_range) << "capacity";
    EXPECT_EQ(store.put_note("b", std::vector<std::uint8_t>(9, 0)), SaveResult::done);
    EXPECT_EQ(store.put_note("Bad", {1}), SaveResult::bad_argument);
    EXPECT_EQ(store.put_note("a", {}), SaveResult::bad_argument);
    ASSERT_EQ(store.notes().size(), 2u);
    EXPECT_EQ(store.notes()[0].name, "a");
    EXPECT_EQ(store.bytes_used(), 10u);
    ControllerPakStore copy(10, 2);
    EXPECT_EQ(copy.parse_file(store.file_image()), SaveResult::done);
    // Equal images show that names, data, order and limits all came through.
    EXPECT_EQ(copy.file_image(), store.file_image());
}

}  // namespace
}  // namespace zvk::console
