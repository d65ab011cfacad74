/*
 * Checks how references made of a revision, a segment index and an offset turn into guest
 * addresses or into offsets within a segment, and when they are refused. The tests of references
 * each build their own small revision and run the data, instruction and entry lookups against its
 * descriptor. Main segment references may give an address, overlay references at most an offset.
 * The last test needs no descriptor and looks rows up by name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/console/game_bindings.h"
#include "runtime/console/game_descriptor.h"

namespace zvk::console {
namespace {

constexpr std::string_view us = "zvk-us-r0";

// The revision's main segment and one overlay, with the functions around the game's sine entry.
struct Revision {
    // A data reference's part picks the base its offset counts from: 0 the data, 1 the bss, 2 the
    // extra area. In the main segment the data starts at 0x80000400 + 0xA0260 = 0x800A0660 and the
    // bss at 0x800A0660 + 0x104F0 = 0x800B0B50.
    std::vector<GameSegmentRecord> segments = {
        {1, 0x1000, 0x80000400, 0xA0260, 0x104F0, 0x54E50, 0, 0},
        {2, 0x200000, 0x01300000, 0x8000, 0x100, 0x80, 0x40, 19},
    };
    std::vector<GameOwnerRecord> owners = {{0, 0x49800, 0x30}, {0, 0x49830, 0x40}, {0, 0x49880, 0x20}, {1, 0, 0x8000}};
    std::vector<GameEntryAlias> aliases = {{us, 0, 0x49834}};
    // Must stay the last member: members are initialised in declaration order, and this one is
    // built from the three lists above.
    GameDescriptor descriptor{1, us, {}, {}, {}, segments, owners, aliases, {us, 0, 0}, 1};
};

TEST(GameResolution, DataAddressesOfTheMainSegment) {
    Revision r;
    const GameDescriptor& d = r.descriptor;
    struct Case {
        const char* name;
        GameBindingReference reference;
        std::optional<std::uint32_t> address;
    };
    // Worked example: globals.gameMode is 0x4CC74 into the bss, so 0x800B0B50 + 0x4CC74 =
    // 0x800FD7C4. The row near 2^32 matters because 0xFFFFFFFC + 8 wraps to 4 in 32 bits, which
    // would pass a plain end check.
    const Case cases[] = {
        {"globals.gameMode", {us, 0, 1, 0x4CC74, 4, 4}, 0x800FD7C4},
        {"globals.frontendMode", {us, 0, 0, 0x4B50, 1, 1}, 0x800A51B0},
        {"globals.pauseActive", {us, 0, 1, 0x4CC6D, 1, 1}, 0x800FD7BD},
        {"globals.playerPorts", {us, 0, 1, 0x4A5B0, 4, 1}, 0x800FB100},
        {"playerPorts aligned to 8", {us, 0, 1, 0x4A5B0, 4, 8}, 0x800FB100},   // 0x100 is a multiple of 8
        {"playerPorts aligned to 512", {us, 0, 1, 0x4A5B0, 4, 512}, std::nullopt},
        {"an odd offset aligned to 2", {us, 0, 1, 0x4CC6D, 1, 2}, std::nullopt},
        {"size 0", {us, 0, 1, 0x4A5B0, 0, 1}, std::nullopt},
        {"alignment 0", {us, 0, 1, 0x4A5B0, 4, 0}, std::nullopt},
        {"alignment 6", {us, 0, 1, 0x4A5B0, 4, 6}, std::nullopt},
        {"part 3", {us, 0, 3, 0, 4, 4}, std::nullopt},
        {"part 2 of the main segment", {us, 0, 2, 0, 4, 4}, std::nullopt},
        {"last byte of the data", {us, 0, 0, 0x104EF, 1, 1}, 0x800B0B4F},
        {"one past the data", {us, 0, 0, 0x104F0, 1, 1}, std::nullopt},
        {"last word of the bss", {us, 0, 1, 0x54E4C, 4, 4}, 0x8010599C},
        {"a word over the bss end", {us, 0, 1, 0x54E4D, 4, 1}, std::nullopt},
        {"offset near 2^32", {us, 0, 1, 0xFFFFFFFC, 8, 1}, std::nullopt},
        {"revision one character longer", {"zvk-us-r00", 0, 1, 0x4CC74, 4, 4}, std::nullopt},
        {"revision one character off", {"zvk-us-r1", 0, 1, 0x4CC74, 4, 4}, std::nullopt},
        {"segment past the table", {us, 2, 0, 0, 4, 4}, std::nullopt},
        {"overlay datum", {us, 1, 1, 0x44, 4, 4}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_data_address(d, c.reference, false), c.address) << c.name;
        // The overlay datum is the one row where the two calls differ: the reference is well
        // formed, but an overlay gets no address.
        EXPECT_EQ(can_resolve_data_reference(d, c.reference, false),
                  c.address.has_value() || std::string_view(c.name) == "overlay datum")
            << c.name;
    }
}

TEST(GameResolution, OverlayReferencesHaveOffsetsButNoAddresses) {
    Revision r;
    const GameDescriptor& d = r.descriptor;
    const GameBindingReference page{us, 1, 1, 0x44, 4, 4};                 // in the bss of overlay 19
    EXPECT_EQ(resolve_data_offset(d, page, false), std::optional<std::uint64_t>(0x8144));
    const GameBindingReference extra{us, 1, 2, 0x3C, 4, 4};                // the last word of its extra area
    EXPECT_EQ(resolve_data_offset(d, extra, false), std::optional<std::uint64_t>(0x81BC));
    EXPECT_FALSE(resolve_data_offset(d, extra, true)) << "a resident row may not lie in the extra area";
    EXPECT_FALSE(resolve_data_address(d, extra, false));
    EXPECT_FALSE(resolve_data_offset(d, GameBindingReference{us, 1, 2, 0x3D, 4, 1}, false));
    // The overlay's owner covers its whole text, so both code references lie in a function and are
    // refused only for being in an overlay.
    EXPECT_FALSE(resolve_instruction_address(d, {us, 1, 0x10}));
    EXPECT_FALSE(resolve_entry_address(d, {us, 1, 0}));
}

TEST(GameResolution, CodeReferences) {
    Revision r;
    const GameDescriptor& d = r.descriptor;
    struct Case {
        const char* name;
        GameCodeReference reference;
        std::optional<std::uint32_t> instruction, entry;
    };
    // An instruction needs a word-aligned offset inside an owner, while an entry must also be the
    // owner's start or a listed alias. The address adds the offset to the segment start:
    // 0x80000400 + 0x49830 = 0x80049C30.
    const Case cases[] = {
        {"Cosf, a function start", {us, 0, 0x49830}, 0x80049C30, 0x80049C30},
        {"Sinf, an entry alias", {us, 0, 0x49834}, 0x80049C34, 0x80049C34},
        {"inside Cosf, no alias", {us, 0, 0x49838}, 0x80049C38, std::nullopt},
        {"offset 2 inside a function", {us, 0, 0x49832}, std::nullopt, std::nullopt},
        {"in the gap between two functions", {us, 0, 0x49870}, std::nullopt, std::nullopt},
        {"the last word of a function", {us, 0, 0x4989C}, 0x80049C9C, std::nullopt},
        {"one past it", {us, 0, 0x498A0}, std::nullopt, std::nullopt},
        {"another revision", {"zvk-pal-r0", 0, 0x49830}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_instruction_address(d, c.reference), c.instruction) << c.name;
        EXPECT_EQ(resolve_entry_address(d, c.reference), c.entry) << c.name;
    }
}

TEST(GameResolution, AnOwnerCoveredTwiceIsNoOwner) {
    Revision r;
    // These four bytes already belong to the owner at 0x49830, which runs to 0x49870, so 0x49840
    // now has two owners while 0x49844 still has one.
    r.owners.push_back({0, 0x49840, 4});
    // The descriptor was given the list before it grew, so it must be assigned again for the new
    // row to count.
    r.descriptor.owners = r.owners;
    EXPECT_FALSE(resolve_instruction_address(r.descriptor, {us, 0, 0x49840}));
    EXPECT_TRUE(resolve_instruction_address(r.descriptor, {us, 0, 0x49844}));
}

TEST(GameResolution, FindGameBindingWithResidentOnly) {
    const std::vector<DataBinding> rows = {
        {"globals.portControlModes", {us, 0, 1, 0x100, 4, 4}, 0},
        {"globals.gameMode", {us, 0, 1, 0x4CC74, 4, 4}, 1},
    };
    GameBindings b{3, us, {}, {}, {}, rows, 157, {32, 8, 16}, {}};
    EXPECT_EQ(find_game_binding(b, "globals.portControlModes", false)->offset, 0x100u);
    EXPECT_FALSE(find_game_binding(b, "globals.portControlModes", true));
    EXPECT_EQ(find_game_binding(b, "globals.gameMode", true)->offset, 0x4CC74u);
    // Names match whole: one letter too few or too many finds nothing, although globals.gameMode
    // is in the list.
    EXPECT_FALSE(find_game_binding(b, "globals.gameMod", false));
    EXPECT_FALSE(find_game_binding(b, "globals.gameModes", false));
}

}  // namespace
}  // namespace zvk::console
