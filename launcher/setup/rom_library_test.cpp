/*
 * Pins down the text format of the ROM library, the region read from an image header and the
 * ordering of version numbers. The library is parsed from literal texts, then formatted and parsed
 * again, so both directions have to agree on one layout. The header and version tests feed small
 * inputs straight to their functions, and malformed input has to come back as an empty optional.
 */
#include "launcher/protocol/rom_library.h"

#include <gtest/gtest.h>

#include <vector>

#include "launcher/setup/update_check.h"

namespace zvk::launcher::setup {
namespace {

TEST(RomLibrary, TheFileIsReadAsTheLauncherReadsIt) {
    struct Case {
        const char* name;
        std::string text;
        std::string selected;
        // The three arrays run in row order: us, pal, jpn. Entries a case leaves out are empty
        // strings or false, so {"", "invalid"} expects a pal row alone.
        std::array<std::string, 3> states;   // "" for no row
        std::array<std::string, 3> paths;
        std::array<bool, 3> verified;
    };
    // A carriage return after the header or an unknown selected region drops the rows as well:
    // both texts hold a verified pal row, yet the result is "us" with no row. A verified row with
    // an empty path keeps its state but does not count as verified.
    const Case cases[] = {
        {"an empty file", "", "us", {}, {}, {}},
        {"the header alone", "zvk-rom-library-1\n", "us", {}, {}, {}},
        {"Windows line ends", "zvk-rom-library-1\r\npal\r\npal\tverified\t/r.z64\r\n", "us", {}, {}, {}},
        {"an unknown selected region", "zvk-rom-library-1\neu\npal\tverified\t/r.z64\n", "us", {}, {}, {}},
        {"verified with an empty path", "zvk-rom-library-1\nus\nus\tverified\t\n", "us", {"verified"}, {""}, {false}},
        {"two pal rows: the first counts",
         "zvk-rom-library-1\npal\npal\tinvalid\t/a.z64\npal\tverified\t/b.z64\n",
         "pal",
         {"", "invalid"},
         {"", "/a.z64"},
         {}},
        {"a TAB inside the path and a row short of one",
         "zvk-rom-library-1\njpn\njpn\tverified\t/x\ty.z64\nus\tverified\n",
         "jpn",
         {"", "", "verified"},
         {"", "", "/x\ty.z64"},
         {false, false, true}},
        {"no final line feed", "zvk-rom-library-1\nus\nus\tverified\t/r.z64", "us", {"verified"}, {"/r.z64"}, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RomLibrary library = ParseRomLibrary(c.text);
        EXPECT_EQ(library.selected, c.selected);
        for (std::size_t i = 0; i < 3; ++i) {
            // Presence is derived from the expected state, so a case that names a state also
            // demands its row.
            EXPECT_EQ(library.rows[i].present, !c.states[i].empty()) << i;
            EXPECT_EQ(library.rows[i].state, c.states[i]) << i;
            EXPECT_EQ(library.rows[i].path, c.paths[i]) << i;
            EXPECT_EQ(library.rows[i].verified(), c.verified[i]) << i;
        }
    }
}

TEST(RomLibrary, EveryRegionIsWrittenAndReadBack) {
    RomLibrary library;
    library.selected = "pal";
    library.rows[1] = {true, "verified", "/roms/zvk-pal.z64"};
    // The line feed in this path would split the row in two. The writer therefore gives jpn as
    // "empty" without a path, and its "invalid" state is lost too; us, never set, is written the
    // same way.
    library.rows[2] = {true, "invalid", "/roms/bad\nline.z64"};
    const std::string text = FormatRomLibrary(library);
    EXPECT_EQ(text, "zvk-rom-library-1\npal\nus\tempty\t\npal\tverified\t/roms/zvk-pal.z64\njpn\tempty\t\n")
        << "a path that would break its line is no path";
    const RomLibrary back = ParseRomLibrary(text);
    EXPECT_EQ(back.selected, "pal");
    EXPECT_TRUE(back.rows[1].verified());
    EXPECT_EQ(back.rows[1].path, "/roms/zvk-pal.z64");
    EXPECT_EQ(RomImagePath("/profile", "jpn"), "/profile/roms/zvk-jpn.z64");
}

TEST(RomLibrary, TheHeaderCountryCodeNamesTheRegion) {
    // Builds a header that is zero except for its four leading bytes and the country letter at
    // 0x3E; the first byte is a parameter so that a case can spoil the start alone.
    const auto header = [](std::uint8_t first, char country) {
        std::vector<std::uint8_t> bytes(image_header_bytes, 0);
        bytes[0] = first;
        bytes[1] = 0x37;
        bytes[2] = 0x12;
        bytes[3] = 0x40;
        bytes[0x3E] = static_cast<std::uint8_t>(country);
        return bytes;
    };
    EXPECT_EQ(RegionOfImage(header(0x80, 'E')), "us");
    EXPECT_EQ(RegionOfImage(header(0x80, 'P')), "pal");
    EXPECT_EQ(RegionOfImage(header(0x80, 'D')), "pal");
    EXPECT_EQ(RegionOfImage(header(0x80, 'J')), "jpn");
    EXPECT_EQ(RegionOfImage(header(0x80, 'K')), std::nullopt) << "a region the game has no release for";
    // The letter 'E' would name us, so this shows that the leading bytes are checked as well.
    EXPECT_EQ(RegionOfImage(header(0x37, 'E')), std::nullopt) << "another byte order";
    // 0x3E bytes end at index 0x3D, one short of the country letter.
    EXPECT_EQ(RegionOfImage(std::vector<std::uint8_t>(0x3E, 0)), std::nullopt) << "too short";
}

TEST(UpdateCheck, VersionsCompareNumberByNumber) {
    const std::vector<std::uint32_t> installed{1, 5, 1};
    struct Case {
        const char* text;
        bool valid;
        bool newer;
    };
    for (const Case c : {Case{"1.5.2", true, true}, Case{"1.6", true, true}, Case{"2", true, true},
                         Case{"1.10.0", true, true}, Case{"1.5.1", true, false}, Case{"1.5.1.0", true, false},
                         Case{"1.5.1.1", true, true}, Case{"1.5", true, false}, Case{"0.9.9", true, false},
                         Case{"", false, false}, Case{"v1.6", false, false}, Case{"1..2", false, false},
                         Case{"1.6.", false, false}, Case{"1.2.3.4.5", false, false}, Case{"1.6 beta", false, false},
                         Case{"1234567890", false, false}}) {
        const auto version = ParseVersion(c.text);
        EXPECT_EQ(version.has_value(), c.valid) << c.text;
        // A refused text has no version to compare, so `newer` is not looked at in those cases.
        if (version) {
            EXPECT_EQ(IsNewerVersion(*version, installed), c.newer) << c.text;
        }
    }
}

}  // namespace
}  // namespace zvk::launcher::setup
