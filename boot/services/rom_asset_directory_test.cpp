/*
 * Checks the directory against small hand-built images and against the test cartridge. image_with
 * writes a table that each case bends in one respect, failure_of turns the thrown error into its
 * message, and RecordingReader stands in for the navigation state to show which calls and bytes
 * reach it. The cartridge tests compare the linked record with the image's real table, so both
 * have to change together.
 */
#include "boot/services/rom_asset_directory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/cartridge/test_cartridge.h"

namespace zvk::boot::services {
namespace {

constexpr std::string_view us = "zvk-us-r0";
// Leaves 0x30 bytes for the table: one count word and eleven offsets, enough for ten sections at
// most.
constexpr RomAssetRecord record{us, 0x10, 0x40};

/// A 0x100-byte image with a directory at 0x10..0x40 of the given count and offset words.
std::vector<std::uint8_t> image_with(std::uint32_t count, std::initializer_list<std::uint32_t> offsets,
                                     std::size_t size = 0x100) {
    std::vector<std::uint8_t> image(size);
    auto put = [&](std::size_t at, std::uint32_t v) {
        // A word that would cross the image's end is dropped. In the 0x12-byte image the count at
        // 0x10 would need bytes up to 0x14, so nothing is written.
        if (at + 4 > size) return;
        for (int i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put(0x10, count);
    std::size_t at = 0x14;
    for (const std::uint32_t offset : offsets) put(at, offset), at += 4;
    // The fill runs last, so an offset word placed at 0x40 or later would be overwritten. Lists of
    // up to eleven offsets stay below it.
    for (std::size_t i = 0x40; i < size; ++i) image[i] = static_cast<std::uint8_t>(i);
    return image;
}

// Returns an empty string when nothing is thrown. Only runtime_error is caught: the out_of_range
// from section() is a logic_error and would pass through.
std::string failure_of(const std::function<void()>& construct) {
    try {
        construct();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(RomAssetDirectory, SectionsIncludingAnEmptyOne) {
    // Three sections need four offsets. Section 1 runs from 16 to 16 and is empty; section 2
    // starts at 0x40 + 16 = 0x50 and holds 40 - 16 = 24 bytes.
    const auto image = image_with(3, {0, 16, 16, 40});
    const RomAssetDirectory directory(image, record, us);
    ASSERT_EQ(directory.section_count(), 3u);
    EXPECT_EQ(directory.section(0).data(), image.data() + 0x40);
    EXPECT_EQ(directory.section(0).size(), 16u);
    EXPECT_EQ(directory.section(1).size(), 0u);
    EXPECT_EQ(directory.section(2).data(), image.data() + 0x50);
    EXPECT_EQ(directory.section(2).size(), 24u);
    // The fourth offset word exists but only ends section 2, so index 3 is refused although its
    // word could be read.
    EXPECT_THROW((void)directory.section(3), std::out_of_range);
}

TEST(RomAssetDirectory, Refusals) {
    const std::string wrong = "ROM asset directory belongs to a different or invalid image";
    const std::string exceeds = "ROM asset directory exceeds its declared table";
    const std::string leaves = "ROM asset section leaves its image";
    const std::string short_directory = "Short ROM asset directory";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> image;
        RomAssetRecord record;
        std::string_view expected_id;
        std::string message;
    };
    const auto good = image_with(3, {0, 16, 16, 40});
    // Each message tells which check refused the input, and the checks run in a fixed order:
    // identity and bounds, room for the count, table size, then offsets. A case must therefore
    // pass the earlier checks to reach its own. Eleven sections, for instance, need 13 words, and
    // 0x10 + 52 = 0x44 lies past 0x40.
    const Case cases[] = {
        {"another revision", good, {"zvk-pal-r0", 0x10, 0x40}, us, wrong},
        {"no expected id", good, record, "", wrong},
        {"expected id is a prefix", good, record, "zvk-us-r", wrong},
        {"unaligned offset", good, {us, 0x12, 0x40}, us, wrong},
        {"offset at the end", good, {us, 0x40, 0x40}, us, wrong},
        {"end past the image", good, {us, 0x10, 0x101}, us, wrong},
        {"no room for the count", image_with(0, {}, 0x12), {us, 0x10, 0x12}, us, short_directory},
        {"count 0", image_with(0, {0}), record, us, exceeds},
        {"count 4096", image_with(4096, {0}), record, us, exceeds},
        {"table past the end", image_with(11, {0}), record, us, exceeds},
        {"offsets going back", image_with(3, {0, 16, 8, 40}), record, us, leaves},
        {"first offset not 0 is fine, past the image is not", image_with(3, {4, 16, 16, 0xC1}), record, us, leaves},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure_of([&] { RomAssetDirectory(c.image, c.record, c.expected_id); }), c.message) << c.name;
    // The image has 0x100 - 0x40 = 0xC0 bytes after the directory, so a last offset of 0xC0 is
    // just accepted while 0xC1 above is not. A first offset of 4 merely leaves four bytes outside
    // the sections.
    EXPECT_EQ(failure_of([&] { RomAssetDirectory(image_with(3, {4, 16, 16, 0xC0}), record, us); }), "");
}

// Logs the order of calls and copies the section bytes, so they can be compared after the
// directory that produced the spans is gone.
struct RecordingReader final : NpcCatalogueReader {
    std::vector<std::string> calls;
    std::vector<std::vector<std::uint8_t>> sections;
    bool result = true;
    void clear_npc_catalogue() override { calls.push_back("clear"); }
    bool read_npc_catalogue(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                            std::span<const std::uint8_t> c) override {
        calls.push_back("read");
        for (const auto s : {a, b, c}) sections.emplace_back(s.begin(), s.end());
        return result;
    }
};

std::vector<std::uint8_t> read_cartridge() {
    std::ifstream in(cartridge::test_cartridge_path, std::ios::binary | std::ios::ate);
    // The stream opens at its end, so tellg gives the size. It gives -1 if the open failed, which
    // becomes an empty image that the size assertion in the test then reports.
    std::vector<std::uint8_t> image(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return image;
}

TEST(RomAssetIndex, ReadsSectionsEightToTenOfTheCartridge) {
    const std::vector<std::uint8_t> image = read_cartridge();
    ASSERT_EQ(image.size(), 0x2000000u);
    const console::LinkedGameData& data = console::linked_game_data();
    EXPECT_EQ(data.asset_directory.revision_id, "zvk-us-r0");
    // The table has 0x130 bytes of room, and 27 sections use 29 words, or 116 bytes, of it.
    EXPECT_EQ(data.asset_directory.directory_offset, 0xB1750u);
    EXPECT_EQ(data.asset_directory.directory_end, 0xB1880u);

    const RomAssetDirectory directory(image, data.asset_directory, data.descriptor->revision_id);
    EXPECT_EQ(directory.section_count(), 27u);
    // Sections 8, 9 and 10 hold the NPC logic, 0 to 3, 21, 22 and 26 the weapon icons, the others
    // 8 * i bytes of the value i.
    for (const std::uint32_t i : {4u, 5u, 6u, 7u, 11u, 20u, 23u, 25u}) {
        const auto section = directory.section(i);
        EXPECT_EQ(section.size(), 8u * i) << i;
        for (const std::uint8_t b : section) EXPECT_EQ(b, i);
    }
    EXPECT_EQ(directory.section(9).size(), 432u);
    const auto bytes = [&](std::uint32_t i) {
        const auto section = directory.section(i);
        return std::vector<std::uint8_t>(section.begin(), section.end());
    };

    // Running both results shows that the reader's answer is passed on unchanged and that false is
    // not turned into an exception. Each round has a new reader, so its call list starts empty.
    for (const bool result : {true, false}) {
        RecordingReader reader;
        reader.result = result;
        EXPECT_EQ(build_rom_asset_index(reader, image, data.asset_directory, data.descriptor->revision_id), result);
        EXPECT_EQ(reader.calls, (std::vector<std::string>{"clear", "read"}));
        ASSERT_EQ(reader.sections.size(), 3u);
        EXPECT_EQ(reader.sections[0], bytes(8));
        EXPECT_EQ(reader.sections[1], bytes(9));
        EXPECT_EQ(reader.sections[2], bytes(10));
    }
}

TEST(RomAssetIndex, NeedsElevenSectionsAndTheRightRevision) {
    // This directory is itself valid: 12 words from 0x10 end exactly at 0x40. The failure thus
    // comes from the section count of 10, since reading section 10 needs at least 11.
    std::vector<std::uint8_t> image = image_with(10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0x100);
    const RomAssetRecord wide{us, 0x10, 0x40};
    RecordingReader reader;
    EXPECT_EQ(failure_of([&] { build_rom_asset_index(reader, image, wide, us); }), "ROM asset index is unavailable");
    EXPECT_EQ(reader.calls, std::vector<std::string>{"clear"});   // cleared before anything is read
    // With the wrong revision the constructor throws first, so the message is about the image and
    // not about the missing section.
    EXPECT_EQ(failure_of([&] { build_rom_asset_index(reader, image, wide, "zvk-pal-r0"); }),
              "ROM asset directory belongs to a different or invalid image");
}

}  // namespace
}  // namespace zvk::boot::services
