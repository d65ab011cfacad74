/*
 * Checks which NPC asset sections the decoder loads, which fixed message refuses the others, and
 * what a loaded catalogue holds. Each row of the case table edits an asset builder, has it write
 * the three byte sections, may then damage those bytes, and hands them to a helper that runs both
 * forms of the decoder and compares them. Two further tests look inside a loaded catalogue and at
 * the bounds of the big-endian reader. The cases share no state, because the builder and its
 * sections are made anew for each one.
 */
#include "game/bindings/npc_catalogue.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/bindings/npc_catalogue_fixture.h"

namespace zvk::game {
namespace {

using namespace testing;
using Sections = NpcSections;

// The fields are condition A, combinator, condition B, target kind, dialogue entry and target.
// Combinator 2 takes condition A alone and code 0 is met under any snapshot, so nothing but the
// table itself decides the outcome of a case.
NpcRowBytes to_table(std::int16_t table) { return {0, 2, 0, choice_kind, 0, table}; }
// The same unconditional row, with the last field read as a destination instead of a table index.
// The parameter is signed so that a case can also write -1.
NpcRowBytes to_destination(std::int16_t destination) { return {0, 2, 0, transition_kind, 0, destination}; }

/// Tables first .. first + count - 1, each nesting the next; the last gives an item.
void nest_chain(NpcAssetBuilder& npc, int first, int count) {
    // With first 10 and count 16 this fills tables 10 to 25. Table 10 gets the action word 0x200B,
    // which nests table 11, and table 25 gets the plain action 0. The caller must still point a
    // row at the first table, since tables that no row reaches are not parsed.
    for (int t = first; t < first + count; ++t) {
        const bool last = t == first + count - 1;
        npc.tables[t] = npc_choice_table({{-1, -1, static_cast<std::uint16_t>(last ? 0 : 0x2000 + t + 1)}});
    }
}

/// The decoder's message for the sections, "" when they load. A refusal must leave the catalogue
/// empty in both forms of the decoder.
std::string outcome(const Sections& s) {
    NpcCatalogue catalogue;
    std::string message;
    try {
        // Only std::runtime_error counts as a refusal. A std::out_of_range is a std::logic_error,
        // so it would escape from here and fail the test instead of passing as a message.
        catalogue.decode(s.groups, s.offsets, s.choices);
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    // A separate object, so that the bool form starts from an empty catalogue and its result owes
    // nothing to the decode above.
    NpcCatalogue checked;
    const bool loaded = checked.read_npc_catalogue(s.groups, s.offsets, s.choices);
    // An empty message stands for success, so this fails as soon as one form accepts sections that
    // the other refuses.
    EXPECT_EQ(loaded, message.empty());
    EXPECT_EQ(checked.is_loaded(), loaded);
    // A fault may come after some groups or tables were already decoded, so the counts are checked
    // to show that no part of them stays behind.
    if (!loaded) {
        EXPECT_EQ(catalogue.dialogue_group_count(), 0u);
        EXPECT_EQ(catalogue.choice_table_count(), 0u);
        EXPECT_EQ(checked.dialogue_group_count(), 0u);
        EXPECT_EQ(checked.choice_table_count(), 0u);
    }
    return message;
}

// One row of the case table. The build step changes the builder before the sections are written,
// and the cut step then changes the written bytes. The loop calls both without a check, so a case
// that needs only one of them must pass a lambda that does nothing: an empty std::function would
// throw std::bad_function_call.
struct Case {
    const char* name;
    std::function<void(NpcAssetBuilder&)> build;
    std::function<void(Sections&)> cut;
    const char* expected;  // "" loads
};

// Many limits are tested from both sides: 32 rows load and 33 are refused, dialogue entry 106
// loads and 107 is refused, 16 nested tables load and 17 are refused.
TEST(NpcCatalogue, DecoderEdgeCases) {
    const auto none = [](Sections&) {};
    const auto same = [](NpcAssetBuilder&) {};
    // Three bytes that would be refused if they were parsed: a count of 0xFFFF and no entries.
    const auto garbage_table_100 = [](NpcAssetBuilder& n) { n.tables[100] = {0xFF, 0xFF, 1}; };
    // An untouched last group is a 2-byte count and one 8-byte row, so dropping 3 bytes cuts the
    // row, while dropping 9 removes the row and half of the count. Offsets are 4 big-endian bytes,
    // so index 4 * t + 3 is the low byte of table t's offset. Setting that byte to 3 for table 100
    // and to 2 for table 101 makes the offsets decrease.
    const Case cases[] = {
        {"offset table of 431 bytes, refused before the garbage groups are read",
         [](NpcAssetBuilder& n) { n.groups[0] = {}; }, [](Sections& s) { s.offsets.pop_back(); },
         "unsupported NPC assets"},
        {"offset table of 433 bytes", same, [](Sections& s) { s.offsets.push_back(0); }, "unsupported NPC assets"},
        {"group table of 4,097 bytes", same, [](Sections& s) { s.groups.resize(4097); }, "unsupported NPC assets"},
        {"group table of 4,096 bytes", same, [](Sections& s) { s.groups.resize(4096, 0xEE); }, ""},
        {"choice data of 1 MiB + 1", same, [](Sections& s) { s.choices.resize(1'048'577); }, "unsupported NPC assets"},
        {"trailing group bytes ignored", same, [](Sections& s) { s.groups.insert(s.groups.end(), 7, 0xFF); }, ""},
        {"last row cut in the middle", same, [](Sections& s) { s.groups.resize(s.groups.size() - 3); },
         "invalid NPC data range"},
        {"last count cut in the middle", same, [](Sections& s) { s.groups.resize(s.groups.size() - 9); },
         "short NPC data"},
        {"no groups at all", same, [](Sections& s) { s.groups.clear(); }, "short NPC data"},
        {"row count 0", [](NpcAssetBuilder& n) { n.groups[3] = {}; }, none, "invalid NPC selector count"},
        {"row count 33", [](NpcAssetBuilder& n) { n.groups[3].assign(33, NpcRowBytes{}); }, none,
         "invalid NPC selector count"},
        {"row count 32", [](NpcAssetBuilder& n) { n.groups[3].assign(32, NpcRowBytes{}); }, none, ""},
        {"condition A code 21", [](NpcAssetBuilder& n) { n.groups[1] = {{0x95, 2, 0, 0, 0, 0}}; }, none,
         "unsupported NPC selector"},
        {"negated condition B code 20", [](NpcAssetBuilder& n) { n.groups[1] = {{0x14, 0, 0x94, 0, 0, 0}}; }, none,
         ""},
        {"condition B code 21", [](NpcAssetBuilder& n) { n.groups[1] = {{0, 0, 0x15, 0, 0, 0}}; }, none,
         "unsupported NPC selector"},
        {"combinator 3", [](NpcAssetBuilder& n) { n.groups[1] = {{0, 3, 0, 0, 0, 0}}; }, none,
         "unsupported NPC selector"},
        {"target kind 3", [](NpcAssetBuilder& n) { n.groups[1] = {{0, 2, 0, 3, 0, 0}}; }, none,
         "unsupported NPC selector"},
        {"dialogue entry 106", [](NpcAssetBuilder& n) { n.groups[1] = {{0, 2, 0, 0, 106, 0}}; }, none, ""},
        {"dialogue entry 107", [](NpcAssetBuilder& n) { n.groups[1] = {{0, 2, 0, 0, 107, 0}}; }, none,
         "unsupported NPC selector"},
        {"dialogue entry -1", [](NpcAssetBuilder& n) { n.groups[1] = {{0, 2, 0, 0, -1, 0}}; }, none,
         "unsupported NPC selector"},
        {"a table shared by two rows and a nesting entry",
         [](NpcAssetBuilder& n) {
             // Table 5 is reached three times, twice from rows and once through table 6. Reaching
             // a table again is no cycle as long as it is not nested inside itself.
             n.tables[5] = npc_choice_table({{-1, -1, 0}});
             n.tables[6] = npc_choice_table({{-1, -1, 0x2005}});
             n.groups[0] = {to_table(5), to_table(6), to_table(5)};
         },
         none, ""},
        {"a table nesting itself",
         [](NpcAssetBuilder& n) {
             // The first entry is a valid plain action, so the fault is met only at the second
             // entry, whose word 0x2005 leads back to table 5.
             n.tables[5] = npc_choice_table({{-1, -1, 1}, {-1, -1, 0x2005}});
             n.groups[0] = {to_table(5)};
         },
         none, "NPC choice cycle"},
        {"a cycle through two tables",
         [](NpcAssetBuilder& n) {
             // Neither table names itself, so the cycle shows only when the path 5, 6, 5 is
             // followed as a whole.
             n.tables[5] = npc_choice_table({{-1, -1, 0x2006}});
             n.tables[6] = npc_choice_table({{-1, -1, 0x2005}});
             n.groups[9] = {to_table(5)};
         },
         none, "NPC choice cycle"},
        {"16 nested tables", [](NpcAssetBuilder& n) { nest_chain(n, 10, 16), n.groups[0] = {to_table(10)}; }, none,
         ""},
        {"17 nested tables", [](NpcAssetBuilder& n) { nest_chain(n, 10, 17), n.groups[0] = {to_table(10)}; }, none,
         "invalid NPC choice"},
        {"table index 107", [](NpcAssetBuilder& n) { n.groups[0] = {to_table(107)}; }, none, "invalid NPC choice"},
        {"table index -1", [](NpcAssetBuilder& n) { n.groups[0] = {to_table(-1)}; }, none, "invalid NPC choice"},
        {"unreached garbage table is not parsed", garbage_table_100, none, ""},
        {"unreached table whose offsets decrease", garbage_table_100,
         [](Sections& s) { s.offsets[4 * 100 + 3] = 3, s.offsets[4 * 101 + 3] = 2; }, "invalid NPC data range"},
        {"unreached table past the choice data", garbage_table_100, [](Sections& s) { s.offsets[4 * 107 + 3] = 4; },
         "invalid NPC data range"},
        {"reached empty table", [](NpcAssetBuilder& n) { n.groups[0] = {to_table(5)}; }, none, "short NPC data"},
        {"reached table of one byte",
         [](NpcAssetBuilder& n) { n.tables[5] = {0}, n.groups[0] = {to_table(5)}; }, none, "short NPC data"},
        {"entry count 0", [](NpcAssetBuilder& n) { n.tables[5] = {0, 0, 0, 0}, n.groups[0] = {to_table(5)}; }, none,
         "invalid NPC choices"},
        {"entry count 33",
         [](NpcAssetBuilder& n) {
             // One entry more than the 32 a table may hold. The entries are all there, so the
             // count is the one thing wrong.
             n.tables[5] = npc_choice_table(std::vector<NpcEntryBytes>(33));
             n.groups[0] = {to_table(5)};
         },
         none, "invalid NPC choices"},
        {"entries cut short",
         [](NpcAssetBuilder& n) {
             // The count still says two entries, but the last one lacks its final byte.
             n.tables[5] = npc_choice_table({{}, {}});
             n.tables[5].pop_back();
             n.groups[0] = {to_table(5)};
         },
         none, "invalid NPC choices"},
        {"visibility 21", [](NpcAssetBuilder& n) { n.tables[5] = npc_choice_table({{21, -1, 0}}), n.groups[0] = {to_table(5)}; },
         none, "unsupported NPC choice semantics"},
        {"visibility -2", [](NpcAssetBuilder& n) { n.tables[5] = npc_choice_table({{-2, -1, 0}}), n.groups[0] = {to_table(5)}; },
         none, "unsupported NPC choice semantics"},
        {"payment 8", [](NpcAssetBuilder& n) { n.tables[5] = npc_choice_table({{20, 8, 0}}), n.groups[0] = {to_table(5)}; },
         none, "unsupported NPC choice semantics"},
        {"action words 0x1000, 0x1FFF, 0x4FFF, 0x5000 and 0x5FFF",
         [](NpcAssetBuilder& n) {
             // Words at the edges of accepted ranges, with 18 as the highest plain action: 19 and
             // 0x0FFF are refused in cases below. The fifth entry also carries the highest
             // visibility code, 20, and the highest payment code, 7.
             n.tables[5] = npc_choice_table({{-1, -1, 0x1000}, {-1, -1, 0x1FFF}, {-1, -1, 0x4FFF}, {-1, -1, 0x5000},
                                             {20, 7, 0x5FFF}, {-1, -1, 18}});
             n.groups[0] = {to_table(5)};
         },
         none, ""},
        {"action word 0x6000", [](NpcAssetBuilder& n) { n.tables[5] = npc_choice_table({{-1, -1, 0x6000}}), n.groups[0] = {to_table(5)}; },
         none, "unsupported NPC choice semantics"},
        {"action word 19", [](NpcAssetBuilder& n) { n.tables[5] = npc_choice_table({{-1, -1, 19}}), n.groups[0] = {to_table(5)}; },
         none, "unsupported NPC choice semantics"},
        {"action word 0x0FFF", [](NpcAssetBuilder& n) { n.tables[5] = npc_choice_table({{-1, -1, 0x0FFF}}), n.groups[0] = {to_table(5)}; },
         none, "unsupported NPC choice semantics"},
        {"destination 4095", [](NpcAssetBuilder& n) { n.groups[44] = {to_destination(4095)}; }, none, ""},
        {"destination 4096", [](NpcAssetBuilder& n) { n.groups[44] = {to_destination(4096)}; }, none,
         "invalid NPC transition"},
        {"destination -1", [](NpcAssetBuilder& n) { n.groups[44] = {to_destination(-1)}; }, none,
         "invalid NPC transition"},
    };
    for (const Case& c : cases) {
        // Adds the case name to a failure message; without it a mismatch in the shared loop would
        // not tell which row failed.
        SCOPED_TRACE(c.name);
        NpcAssetBuilder npc;
        c.build(npc);
        Sections s = sections_of(npc);
        // Has to follow the writing of the sections, because it works on finished bytes that the
        // builder no longer touches.
        c.cut(s);
        EXPECT_EQ(outcome(s), c.expected);
    }
}

// Table 5 is reached from a row, table 6 both from table 5 and from a second row, and table 7 from
// nowhere, so two tables must be held.
TEST(NpcCatalogue, HoldsTheReachedTablesOnlyAndEachOnce) {
    NpcAssetBuilder npc;
    npc.tables[5] = npc_choice_table({{-1, -1, 3}, {4, 2, 0x2006}});
    // The low digits name 7, but a word that starts with 3 does not nest a table, so table 7 stays
    // unreached although its data is valid.
    npc.tables[6] = npc_choice_table({{-1, -1, 0x3007}});
    npc.tables[7] = npc_choice_table({{-1, -1, 1}});
    npc.groups[0] = {{0x81, 1, 0x02, choice_kind, 17, 5}, {0x00, 2, 0x00, choice_kind, 18, 6}};
    const Sections s = sections_of(npc);
    NpcCatalogue catalogue;
    ASSERT_TRUE(catalogue.read_npc_catalogue(s.groups, s.offsets, s.choices));
    EXPECT_TRUE(catalogue.is_loaded());
    EXPECT_EQ(catalogue.dialogue_group_count(), 45u);
    EXPECT_EQ(catalogue.choice_table_count(), 2u);
    ASSERT_EQ(catalogue.group(0).size(), 2u);
    // The condition byte is kept as stored: 0x81 is code 1 with the negation bit still set, which
    // evaluate_npc_condition later takes apart.
    EXPECT_EQ(catalogue.group(0)[0], (NpcDialogueRow{0x81, 1, 2, 1, 17, 5}));
    // Group 1 was not touched, so this is the row the builder puts in by default: always met,
    // condition A alone, no target.
    EXPECT_EQ(catalogue.group(1)[0], (NpcDialogueRow{0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(catalogue.choice_table(5), (std::vector<NpcChoice>{{-1, -1, 3}, {4, 2, 0x2006}}));
    EXPECT_EQ(catalogue.choice_table(6), (std::vector<NpcChoice>{{-1, -1, 0x3007}}));
    // A table no row reaches is not there; asking for it is an out-of-range error.
    EXPECT_THROW((void)catalogue.choice_table(7), std::out_of_range);
    // The valid groups are 0 to 44, so 45 is the first index past the end.
    EXPECT_THROW((void)catalogue.group(45), std::out_of_range);

    // A second read that fails leaves nothing of the first.
    std::vector<std::uint8_t> short_offsets = s.offsets;
    // Leaves 431 of the 432 bytes. The groups and choices stay valid, so a catalogue that kept its
    // old content would still look loaded.
    short_offsets.pop_back();
    EXPECT_FALSE(catalogue.read_npc_catalogue(s.groups, short_offsets, s.choices));
    EXPECT_FALSE(catalogue.is_loaded());
    EXPECT_EQ(catalogue.choice_table_count(), 0u);
}

TEST(NpcCatalogue, ThirtyTwoBitReadsStayInsideTheirSpan) {
    const std::vector<std::uint8_t> bytes{0x12, 0x34, 0x56, 0x78, 0x9A};
    EXPECT_EQ(read_npc_u32(bytes, 0), 0x12345678u);
    EXPECT_EQ(read_npc_u32(bytes, 1), 0x3456789Au);
    // Offset 2 leaves three bytes, 5 leaves none and 6 lies past the end. The last value is two
    // below the wrap of std::size_t, so adding 4 to it gives 2, and a check written as offset + 4
    // <= size would let it through.
    for (const std::size_t offset : {std::size_t{2}, std::size_t{5}, std::size_t{6}, ~std::size_t{0} - 1}) {
        try {
            (void)read_npc_u32(bytes, offset);
            // Reached only when the read did not throw. The failure is not fatal, so the remaining
            // offsets are still tried.
            ADD_FAILURE() << offset;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "short NPC data");
        }
    }
}

}  // namespace
}  // namespace zvk::game
