/*
 * Tests image loading and the boot memory image against a real cartridge file, which is read once
 * and shared by the tests. The loading tests write altered copies into a scratch folder, load them
 * with stderr captured, and compare the result, the exact message and the image left behind. The
 * boot tests work in memory: sections are copied into a fresh boot image, then its bytes, the boot
 * values, the guest RAM words or the outcome of the entry stub are checked.
 */
#include "runtime/console/game_image.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "runtime/console/entry_stub.h"
#include "runtime/console/sha1.h"
#include "tools/cartridge/test_cartridge.h"

namespace zvk::console {
namespace {

// Owns a temporary folder for the length of one test. The two random numbers in its name keep test
// processes running at the same time out of each other's files. Paths it hands out are of use only
// while the object lives, because the destructor removes the folder with everything in it.
class Scratch {
public:
    Scratch() {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 ("zvk-image-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~Scratch() {
        // With an error code the removal reports failure instead of throwing, which in a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::filesystem::path path = m_path / name;
        // The stream is closed when the function returns, so the bytes have been flushed by the
        // time the caller loads the path.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::filesystem::path path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

const std::vector<std::uint8_t>& cartridge() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::ifstream in(cartridge::test_cartridge_path, std::ios::binary | std::ios::ate);
        // The file is opened at its end, so tellg gives its size. When it cannot be opened tellg
        // gives -1, which is raised to 0 here; without that the cast would ask for an enormous
        // vector. The first test's size check then reports the missing cartridge.
        std::vector<std::uint8_t> image(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
        return image;
    }();
    return bytes;
}

// Swaps neighbouring bytes with its own loop instead of calling the loader's code, so an error
// there cannot cancel itself out. The header 80 37 12 40 becomes 37 80 40 12.
std::vector<std::uint8_t> byte_swapped(std::vector<std::uint8_t> bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

// Reverses each group of four bytes: the header 80 37 12 40 becomes 40 12 37 80.
std::vector<std::uint8_t> word_swapped(std::vector<std::uint8_t> bytes) {
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) std::reverse(bytes.begin() + i, bytes.begin() + i + 4);
    return bytes;
}

struct LoadOutcome {
    bool loaded;
    std::string stderr_text;
    GameImage image;
};

// Runs one load with its messages captured; the loader prints to stderr because no other stream is
// passed.
LoadOutcome load(const std::string& path, const LinkedGameData& data = linked_game_data()) {
    LoadOutcome outcome;
    ::testing::internal::CaptureStderr();
    outcome.loaded = load_game_image(path.c_str(), outcome.image, data);
    // Ends the capture, which has to happen before the next load because googletest allows one
    // stderr capture at a time.
    outcome.stderr_text = ::testing::internal::GetCapturedStderr();
    return outcome;
}

TEST(GameImage, CartridgeIsTheLinkedRevision) {
    ASSERT_EQ(cartridge().size(), 0x2000000u);
    const LinkedGameData& data = linked_game_data();
    EXPECT_EQ(validate_game_data(data), 0);
    EXPECT_EQ(validate_game_descriptor(*data.descriptor), 0);
    // The rows are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(data.revisions.size(), 3u);
    EXPECT_EQ(data.revisions[0].revision_id, "zvk-us-r0");
    EXPECT_EQ(data.descriptor->revision_id, "zvk-us-r0");
    // The descriptor is tied to row 0 by the digest text, and the file to the same row by the
    // digest bytes, so both forms in the table are covered.
    EXPECT_EQ(data.descriptor->rom_sha1, data.revisions[0].sha1_text);
    EXPECT_EQ(sha1_digest(cartridge()), data.revisions[0].sha1);
    EXPECT_NE(data.revisions[1].sha1, data.revisions[0].sha1);
    const std::uint8_t header[] = {0x80, 0x37, 0x12, 0x40};
    EXPECT_TRUE(std::equal(std::begin(header), std::end(header), cartridge().begin()));
}

TEST(GameImage, LoadsInAllThreeByteOrders) {
    Scratch scratch;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {{"cartridge.z64", cartridge()},
                          {"cartridge.v64", byte_swapped(cartridge())},
                          {"cartridge.n64", word_swapped(cartridge())}};
    for (const Case& c : cases) {
        const LoadOutcome outcome = load(scratch.write(c.name, c.bytes));
        EXPECT_TRUE(outcome.loaded) << c.name;
        EXPECT_EQ(outcome.stderr_text, "") << c.name;
        // Compared with the cartridge-order bytes, so the swapped copies must also have been
        // rewritten in the caller's image.
        EXPECT_TRUE(outcome.image == cartridge()) << c.name;
    }
}

TEST(GameImage, RefusesBadImages) {
    Scratch scratch;
    const std::string mismatch =
        "native boot setup failed: ROM does not match the revision linked into this executable\n";
    // Flips the lowest bit of one byte in a copy, the smallest change the digest has to notice. At
    // offset 0x40 of a swapped copy the header is intact, so the order is still recognised and the
    // mismatch comes from the digest alone.
    auto changed = [](std::vector<std::uint8_t> bytes, std::size_t at) {
        bytes[at] ^= 1;
        return bytes;
    };
    // Each image that is no 32 MiB regular file is named with why, in one line.
    auto failed = [&](const char* name, const char* why) {
        return "native boot setup failed: game image " + (scratch.path() / name).string() + " " + why + "\n";
    };
    // 32 MiB is 33554432 bytes, so the copy that is one short is reported as 33554431.
    auto resized = [](std::size_t size) {
        std::vector<std::uint8_t> bytes = cartridge();
        bytes.resize(size);
        return bytes;
    };
    struct Case {
        const char* name;
        // A function rather than a string, so that a file is written only when its case runs. The
        // expected messages are built earlier, together with the table, and need nothing but the
        // file's name.
        std::function<std::string()> path;
        std::string stderr_text;
    };
    const Case cases[] = {
        {"one byte short", [&] { return scratch.write("short", resized(0x2000000 - 1)); },
         failed("short", "is 33554431 bytes, not 32 MiB")},
        {"one byte long", [&] { return scratch.write("long", resized(0x2000000 + 1)); },
         failed("long", "is larger than 32 MiB")},
        {"empty", [&] { return scratch.write("empty", {}); }, failed("empty", "is 0 bytes, not 32 MiB")},
        {"missing", [&] { return (scratch.path() / "missing").string(); }, failed("missing", "does not exist")},
        {"a folder", [&] { return scratch.path().string(); },
         "native boot setup failed: game image " + scratch.path().string() + " is not a regular file\n"},
        {"a FIFO", [&] {
             ::mkfifo((scratch.path() / "fifo").c_str(), 0600);
             // Nothing ever opens this FIFO for writing, so a loader that opened it for reading in
             // the usual blocking way would hang the test instead of failing it.
             return (scratch.path() / "fifo").string();
         }, failed("fifo", "is not a regular file")},
        {"unknown byte order", [&] {
             std::vector<std::uint8_t> bytes = cartridge();
             // The header becomes 12 37 12 40, which matches neither swapped order. The bytes are
             // therefore left as they are, and the digest refuses them.
             bytes[0] = 0x12;
             return scratch.write("order", bytes);
         }, mismatch},
        {"last byte changed", [&] { return scratch.write("last", changed(cartridge(), 0x2000000 - 1)); }, mismatch},
        {"code byte changed", [&] { return scratch.write("code", changed(cartridge(), 0x1004)); }, mismatch},
        {"swapped, then changed", [&] { return scratch.write("swapped", changed(byte_swapped(cartridge()), 0x40)); }, mismatch},
    };
    for (const Case& c : cases) {
        const LoadOutcome outcome = load(c.path());
        EXPECT_FALSE(outcome.loaded) << c.name;
        EXPECT_EQ(outcome.stderr_text, c.stderr_text) << c.name;
        // A refused image must not stay with the caller, even when the file had been read
        // completely.
        EXPECT_TRUE(outcome.image.empty()) << c.name;
    }
}

TEST(GameImage, InvalidLinkedDataIsReportedBeforeTheFileIsRead) {
    const LinkedGameData& linked = linked_game_data();
    // Copies are changed, never the linked data, which other tests share. Each of the two data
    // sets below has one wrong ABI number and is otherwise the linked one.
    GameDescriptor descriptor = *linked.descriptor;
    descriptor.descriptor_abi = 2;
    GameBindings bindings = *linked.bindings;
    bindings.binding_abi = 2;
    const LinkedGameData bad_descriptor{linked.revisions, &descriptor, linked.bindings, linked.asset_directory};
    const LinkedGameData bad_bindings{linked.revisions, linked.descriptor, &bindings, linked.asset_directory};
    for (const LinkedGameData* data : {&bad_descriptor, &bad_bindings}) {
        // The path does not exist, so a loader that looked at the file first would print that
        // message instead of the one expected here.
        const LoadOutcome outcome = load("/nonexistent/zvk-cartridge.z64", *data);
        EXPECT_FALSE(outcome.loaded);
        EXPECT_EQ(outcome.stderr_text, "native boot setup failed: linked game descriptor or bindings are invalid\n");
    }
}

TEST(BootImage, ResidentSectionsOfTheCartridge) {
    const auto sections = cartridge::test_cartridge_sections();
    ASSERT_EQ(sections.size(), 58u) << "the resident section, overlay 1, the collision overlay, the four page "
                                       "overlays, the three characters', the day/night overlay, the 46 rows "
                                       "before the credits and the credits overlay";
    ASSERT_EQ(sections[0].kind, 0u);
    // Kind 1 marks the relocatable sections that loading skips, so only section 0 can put bytes
    // into the boot image.
    for (std::size_t i = 1; i < sections.size(); ++i) ASSERT_EQ(sections[i].kind, 1u) << i;
    BootMemoryImage boot;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(boot.bytes().data()) % 32, 0u);
    ASSERT_TRUE(load_resident_sections(cartridge(), boot.bytes(), sections));
    const execution::SectionRecord& s = sections[0];
    // Text and data come from the cartridge; bss has no bytes there and is left out of this
    // length.
    const std::size_t loaded = s.text_size + s.data_size;
    EXPECT_TRUE(std::equal(cartridge().begin() + s.rom_offset, cartridge().begin() + s.rom_offset + loaded,
                           boot.bytes().begin() + 0x400));
    // Everything else, bss included, stays zero: the relocatable overlays are never copied.
    EXPECT_TRUE(std::all_of(boot.bytes().begin(), boot.bytes().begin() + 0x400, [](auto b) { return b == 0; }));
    // Starts right after the copied bytes and runs to the end of RAM, so a copy that is too long
    // or a stray overlay shows up here.
    EXPECT_TRUE(std::all_of(boot.bytes().begin() + 0x400 + loaded, boot.bytes().end(), [](auto b) { return b == 0; }));
}

// Ties the section table of the test cartridge to the one in the linked translation. The records
// are compared through the image's array and through the accessor functions, then both loading
// overloads must produce the same RAM.
TEST(BootImage, TranslatedCartridgeProgramHasTheSameSections) {
    const auto sections = cartridge::test_cartridge_sections();
    const execution::TranslatedImage& translated = execution::linked_translated_image();
    ASSERT_EQ(translated.section_count, sections.size());
    // Compares the whole table at once, so the order of the records matters as well as their
    // contents.
    EXPECT_EQ(std::memcmp(translated.sections, sections.data(), sections.size_bytes()), 0);
    ASSERT_EQ(::section_count(), sections.size());
    for (std::uint32_t i = 0; i < sections.size(); ++i) {
        execution::SectionRecord record{};
        ASSERT_EQ(::get_section_record(i, &record), 1);
        EXPECT_EQ(std::memcmp(&record, &sections[i], sizeof record), 0) << i;
    }
    BootMemoryImage from_data;
    BootMemoryImage from_translation;
    ASSERT_TRUE(load_resident_sections(cartridge(), from_data.bytes(), sections));
    ASSERT_TRUE(load_resident_sections(cartridge(), from_translation.bytes()));
    EXPECT_TRUE(std::equal(from_data.bytes().begin(), from_data.bytes().end(), from_translation.bytes().begin()));
}

TEST(BootImage, SectionChecks) {
    // A nonzero fill lets copied bytes be told from cleared ones.
    std::vector<std::uint8_t> image(0x10000, 0xAB);
    struct Case {
        const char* name;
        execution::SectionRecord record;
        bool accepted;
    };
    // Records list ROM offset, address, third word, text, data, bss and kind. In the first, 0x400
    // + 0x200 loaded bytes reach 0x600, and the bss fills the rest up to exactly 0x400000; one
    // byte more is refused. The last has several values that a fixed section could not have, yet
    // passes because its kind is skipped before those checks.
    const Case cases[] = {
        {"bss to the very end", {0x1000, 0x80000400, 0, 0x100, 0x100, 0x400000 - 0x600, 0}, true},
        {"bss one byte further", {0x1000, 0x80000400, 0, 0x100, 0x100, 0x400000 - 0x600 + 1, 0}, false},
        {"kind 2", {0x1000, 0x80000400, 0, 0x100, 0, 0, 2}, false},
        {"below KSEG0", {0x1000, 0x7FFFFFFC, 0, 0x100, 0, 0, 0}, false},
        {"unaligned address", {0x1000, 0x80000402, 0, 0x100, 0, 0, 0}, false},
        {"unaligned ROM offset", {0x1002, 0x80000400, 0, 0x100, 0, 0, 0}, false},
        {"third word past the text", {0x1000, 0x80000400, 0x104, 0x100, 0, 0, 0}, false},
        {"past the image", {0xFF00, 0x80000400, 0, 0x100, 4, 0, 0}, false},
        {"ROM offset past the image", {0x10004, 0x80000400, 0, 0, 0, 0, 0}, false},
        {"past the boot image", {0x1000, 0x80400000, 0, 4, 0, 0, 0}, false},
        {"relocatable, never checked", {0xFFFFFFF0, 0x00100002, 0x999, 0x10, 0, 0, 1}, true},
    };
    for (const Case& c : cases) {
        BootMemoryImage boot;
        // 0x600 is the first bss byte of the accepted fixed section. Since a new boot image is
        // already zero, only a value planted here can show that the loader clears the bss itself.
        boot.bytes()[0x600] = 0x55;
        EXPECT_EQ(load_resident_sections(image, boot.bytes(), std::span(&c.record, 1)), c.accepted) << c.name;
        // The accepted relocatable record copies nothing, so there are no bytes to look for.
        if (c.accepted && c.record.kind == 0) {
            EXPECT_EQ(boot.bytes()[0x400], 0xAB) << c.name;
            EXPECT_EQ(boot.bytes()[0x600], 0x00) << c.name;
        }
    }
}

TEST(BootImage, BootValuesAreBigEndianWords) {
    BootMemoryImage boot;
    ASSERT_TRUE(write_boot_values(boot.bytes()));
    const auto word_at = [&](std::size_t at) {
        return std::vector<std::uint8_t>(boot.bytes().begin() + at, boot.bytes().begin() + at + 4);
    };
    EXPECT_EQ(word_at(0x300), (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(word_at(0x308), (std::vector<std::uint8_t>{0xB0, 0x00, 0x00, 0x00}));
    // The memory size is 4 MiB, 0x00400000, with its highest byte first.
    EXPECT_EQ(word_at(0x318), (std::vector<std::uint8_t>{0x00, 0x40, 0x00, 0x00}));
    // Long enough for every value's offset but four bytes short of the full RAM, which is what
    // gets it refused.
    std::vector<std::uint8_t> small(0x400000 - 4);
    EXPECT_FALSE(write_boot_values(small));
}

TEST(BootImage, GuestRamHoldsHostOrderWords) {
    BootMemoryImage boot;
    const std::uint8_t word[] = {0x12, 0x34, 0x56, 0x78};
    std::copy(std::begin(word), std::end(word), boot.bytes().begin() + 8);
    std::vector<std::uint8_t> ram(execution::rdram_size);
    copy_boot_image_to_guest_ram(boot.bytes(), ram.data());
    // Read back in the host's own order, the word must have the value the big-endian bytes spell,
    // so the check holds on a host of either byte order.
    std::uint32_t value = 0;
    std::memcpy(&value, ram.data() + 8, 4);
    EXPECT_EQ(value, 0x12345678u);
}

// Runs the cartridge's own entry stub and expects it to arrive at the main function named in the
// bindings. The probe overloads must find the same address starting from the cartridge bytes.
TEST(EntryStub, CartridgeStubReachesGameMain) {
    const LinkedGameData& data = linked_game_data();
    const auto main = std::find_if(data.bindings->symbols.begin(), data.bindings->symbols.end(),
                                   [](const SymbolBinding& b) { return b.name == "game.main"; });
    ASSERT_NE(main, data.bindings->symbols.end());
    // The symbol's offset is relative to its segment, and adding the address of segment 0 relies
    // on the symbol lying in that segment.
    const std::uint32_t game_main = data.descriptor->segments[0].vram + main->reference.offset;

    BootMemoryImage boot;
    ASSERT_TRUE(load_resident_sections(cartridge(), boot.bytes(), cartridge::test_cartridge_sections()));
    const EntryStubResult r = interpret_entry_stub(boot.bytes(), entry_stub_start, entry_stub_budget);
    EXPECT_EQ(r.outcome, 0);
    EXPECT_EQ(r.entry_target, game_main);
    // Register 29 is the stack pointer by MIPS convention.
    EXPECT_GT(r.registers[29], 0x80000400u);   // the stack the stub set up
    EXPECT_EQ(probe_entry_target(cartridge(), cartridge::test_cartridge_sections()),
              std::make_pair(true, game_main));
    EXPECT_EQ(probe_entry_target(cartridge()), std::make_pair(true, game_main));

    std::vector<std::uint8_t> broken = cartridge();
    // The top six bits of 0x8C are 100011, the MIPS opcode for a word load. Section loading does
    // not look at instructions, so the refusal has to come from interpreting the stub, and the
    // address returned with it is 0.
    broken[0x1000] = 0x8C;                       // a load word where the stub begins
    EXPECT_EQ(probe_entry_target(broken, cartridge::test_cartridge_sections()), std::make_pair(false, 0u));
}

}  // namespace
}  // namespace zvk::console
