/*
 * Tests the descriptor validator and the owner queries, starting from a fixture that is valid as
 * built. A mutation edits the fixture's tables or fields, the descriptor is then fetched and
 * validated, and the returned code tells which check stopped it. Because the validator reports the
 * first failing check, the cases with two faults also pin the order in which the checks run.
 */
#include "runtime/console/game_descriptor.h"

#include <gtest/gtest.h>

#include <functional>

#include "runtime/console/internal/game_data_fixture.h"

namespace zvk::console {
namespace {

using testing::GameDataFixture;

// The descriptor is fetched here, after the test's edits: push_back may move a table's storage,
// and a span taken earlier would then dangle.
int validate(GameDataFixture& f) { return validate_game_descriptor(f.linked_descriptor(), f.revisions); }

TEST(GameDescriptor, FixtureIsValid) {
    GameDataFixture f;
    EXPECT_EQ(validate(f), 0);
}

TEST(GameDescriptor, EachMutationHitsItsCheck) {
    struct Case {
        const char* name;
        std::function<void(GameDataFixture&)> mutate;
        int code;
    };
    const Case cases[] = {
        {"abi", [](auto& f) { f.descriptor.descriptor_abi = 2; }, 1},
        {"unknown revision", [](auto& f) { f.descriptor.revision_id = "zvk-us-r1"; }, 2},
        {"revision prefix", [](auto& f) { f.descriptor.revision_id = "zvk-us-r"; }, 2},
        {"digest of another row", [](auto& f) { f.descriptor.rom_sha1 = testing::pal_sha; }, 3},
        {"short model digest", [](auto& f) { f.descriptor.program_model_sha256 = std::string_view(testing::model_sha).substr(1); }, 4},
        {"upper-case input digest", [](auto& f) {
             // 64 characters, so the length is right and only the capital letter can be refused.
             // It is static because the descriptor keeps just a view, which must outlive this
             // lambda.
             static const std::string upper = "A" + std::string(63, '0');
             f.descriptor.generation_input_sha256 = upper;
         }, 4},
        {"PAL revision as NTSC, all else broken too", [](auto& f) {
             // Name and digest change together so that checks 2 and 3 pass. The mode is still 1
             // for a PAL revision and the empty segments alone would give 5, so the result 11
             // shows that the mode is checked before the segments.
             f.descriptor.revision_id = testing::pal;
             f.descriptor.rom_sha1 = testing::pal_sha;
             f.segments.clear();
         }, 11},
        {"NTSC revision as PAL", [](auto& f) { f.descriptor.initial_tv_mode = 0; }, 11},
        {"no segments", [](auto& f) { f.segments.clear(); }, 5},
        {"no owners", [](auto& f) { f.owners.clear(); }, 5},
        {"kind 3", [](auto& f) { f.segments[1].kind = 3; }, 5},
        {"empty text", [](auto& f) { f.segments[1].text_size = 0; }, 5},
        {"unaligned bss", [](auto& f) { f.segments[0].bss_size = 0x42; }, 5},
        {"past the image", [](auto& f) { f.segments[1].rom_offset = game_image_size - 0x4C; }, 5},
        {"past the address space", [](auto& f) { f.segments[0].vram = 0xFFFFFF00; }, 5},
        {"overlay without index", [](auto& f) { f.segments[1].overlay_index = 0; }, 5},
        {"resident with extra", [](auto& f) { f.segments[0].extra_size = 4; }, 5},
        {"ROM overlap", [](auto& f) { f.segments[1].rom_offset = 0x1100; }, 6},
        {"two resident segments", [](auto& f) { f.segments.push_back({1, 0x3000, 0x80100000, 4, 0, 0, 0, 0}); }, 5},
        {"overlap wins over the count", [](auto& f) { f.segments.push_back({1, 0x3000, 0x80000500, 4, 0, 0, 0, 0}); }, 6},
        {"VRAM overlap of fixed and resident", [](auto& f) { f.segments.push_back({0, 0x3000, 0x80000540, 4, 0, 0, 0, 0}); }, 6},
        {"shared overlay index", [](auto& f) { f.segments.push_back({2, 0x3000, 0x00100000, 4, 0, 0, 0, 1}); }, 6},
        {"owner past its text", [](auto& f) { f.owners[2].size = 0x44; }, 7},
        {"owner of no segment", [](auto& f) { f.owners[2].segment = 2; }, 7},
        {"empty owner", [](auto& f) { f.owners[2].size = 0; }, 7},
        {"overlapping owners", [](auto& f) { f.owners[1].start = 0x3C; }, 8},
        {"alias at a function start", [](auto& f) { f.aliases[0].offset = 0x40; }, 9},
        {"alias outside every owner", [](auto& f) { f.aliases[0].offset = 0x80; }, 9},
        {"alias of another revision", [](auto& f) { f.aliases[0].revision = testing::pal; }, 9},
        {"repeated alias", [](auto& f) { f.aliases.push_back(f.aliases[0]); }, 9},
        {"entry in an overlay", [](auto& f) { f.descriptor.entry.segment = 1; }, 10},
        {"entry at the text end", [](auto& f) { f.descriptor.entry.offset = 0x100; }, 10},
        {"unaligned entry", [](auto& f) { f.descriptor.entry.offset = 2; }, 10},
    };
    for (const Case& c : cases) {
        // A fresh fixture per case keeps one mutation from carrying over into the next.
        GameDataFixture f;
        c.mutate(f);
        EXPECT_EQ(validate(f), c.code) << c.name;
    }
}

TEST(GameDescriptor, EdgesThatStayValid) {
    GameDataFixture f;
    f.owners[2].size = 0x40;                          // ends exactly at the overlay's text end
    // 0xFC + 4 = 0x100 is the end of the text, the offset that the table above expects to be
    // refused with code 10.
    f.descriptor.entry.offset = 0xFC;                 // the last word of the text
    f.segments.push_back({0, 0x3000, 0x80001000, 4, 0, 0, 0, 0});
    // The same address with index 1 gives code 6 above; index 2 is what makes this overlay
    // acceptable.
    f.segments.push_back({2, 0x4000, 0x00100000, 4, 0, 0, 0, 2});   // overlays may share VRAM
    EXPECT_EQ(validate(f), 0);
}

TEST(GameDescriptor, OwnerLookup) {
    GameDataFixture f;
    const GameDescriptor& d = f.linked_descriptor();
    // 0x7C is the last word of the function starting at 0x40, and 0x80 is the first offset after
    // it: the end of a range is exclusive.
    ASSERT_NE(d.find_owner(0, 0x7C), nullptr);
    EXPECT_EQ(d.find_owner(0, 0x7C)->start, 0x40u);
    EXPECT_EQ(d.find_owner(0, 0x80), nullptr);
    EXPECT_TRUE(d.check_instruction_reference({testing::us, 0, 0x48}));    // listed alias
    EXPECT_FALSE(d.check_instruction_reference({testing::us, 0, 0x4C}));   // mid-function, no alias
    // Naming an owner asks less than an instruction reference: an offset in the middle of a
    // function is enough, but the revision must still match.
    EXPECT_TRUE(d.names_owner({testing::us, 0, 0x4C}));
    EXPECT_FALSE(d.names_owner({testing::pal, 0, 0x4C}));
}

}  // namespace
}  // namespace zvk::console
