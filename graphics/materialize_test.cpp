/*
 * Checks the building of the upper image half, the rewriting of display-list addresses and the
 * range helpers, by comparing words of an image with values worked out by hand. A fixture owns the
 * image, the fake game image, the guest window and the section tables, and a context of spans and
 * pointers ties them together for each run. The first run fills the pristine copy, and later runs
 * in the same test restore from it, so the order of runs within a test matters. The walk tests
 * start with that first run already done, then write command lists into RDRAM and look at the
 * image, the changed and deviation ranges and the reject record. The last tests call the range
 * helpers directly and then materialize the linked fixture image.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "graphics/materialize.h"
#include "runtime/execution/fixtures/overlay/overlay_fixture_image.h"

namespace zvk::graphics {
namespace {

using execution::SectionRecord;
using execution::SectionRelocation;

// Reads a word in host order, as the image stores it; memcpy lets the offset be unaligned. There
// is no bounds check, so offset + 4 must lie within the span.
std::uint32_t word_at(std::span<const std::uint8_t> image, std::uint64_t offset) {
    std::uint32_t value;
    std::memcpy(&value, image.data() + offset, 4);
    return value;
}
void put_word(std::span<std::uint8_t> image, std::uint64_t offset, std::uint32_t value) {
    std::memcpy(image.data() + offset, &value, 4);
}
void put_command(std::span<std::uint8_t> image, std::uint64_t offset, std::uint32_t word0, std::uint32_t word1) {
    put_word(image, offset, word0);
    put_word(image, offset + 4, word1);
}
// True when one single range contains [begin, end). Two touching ranges that only together cover
// it do not count, and the list may be unsorted because each entry is looked at.
bool covers(const std::vector<ByteRange>& ranges, std::uint64_t begin, std::uint64_t end) {
    for (const ByteRange& r : ranges) {
        if (r.begin <= begin && end <= r.end) return true;
    }
    return false;
}

// Three relocatable sections: one at a TLB address, one in KSEG0 above RDRAM (loadable: its live
// bytes lie in the guest window) and one at a low address that a segment number can also name.
constexpr std::uint32_t far_vram = 0x7F00'0000, kseg_vram = 0x8050'0000, low_vram = 0x0500'0000;
// The placements are packed without gaps. The far section takes 0x20 + 0x10 + 0x10 = 0x40 bytes,
// so the next starts at 0x400040; that one takes 0x1000 + 0x1000 = 0x2000 bytes, which puts the
// low section at 0x402040.
constexpr std::uint32_t far_offset = 0x400000, kseg_offset = 0x400040, low_offset = 0x402040;

// Section tables held in maps, so that a test can remove or alter one entry and leave the rest
// valid.
struct FakeImage {
    std::map<std::uint32_t, SectionRecord> records{
        {0, {0x0, 0x8000'0400, 0x50, 0x10, 0, 0, 0}},
        {1, {0x100, far_vram, 0, 0x20, 0x10, 0x10, 1}},
        {2, {0x200, kseg_vram, 0, 0x1000, 0x1000, 0, 1}},
        {3, {0x2200, low_vram, 0, 0x10, 0, 0, 1}},
    };
    // Each entry is the word's offset in its section, the target section and the offset in the
    // target. {0x20, 2, 0x8} makes the word at 0x20 of section 1 point to byte 8 of section 2.
    // Section 2 has one relocated word in its text (0x10) and one in its data (0x1008), which the
    // live-data test tells apart.
    std::map<std::uint32_t, std::vector<SectionRelocation>> relocations{
        {1, {{0x20, 2, 0x8}}},
        {2, {{0x10, 1, 0x4}, {0x1008, 1, 0x4}}},
    };
    // Must name the same offsets as section 2's relocations above; live data uses it to find the
    // words that hold pointers.
    std::map<std::uint32_t, std::vector<std::uint32_t>> offsets{{2, {0x10, 0x1008}}};

    // The functions capture this object's address, so it must stay in place and outlive every use
    // of the returned tables.
    SectionTables tables() {
        return {
            [this](std::uint32_t i, SectionRecord& out) {
                const auto it = records.find(i);
                if (it == records.end()) return false;
                out = it->second;
                return true;
            },
            [this](std::uint32_t i, std::span<const SectionRelocation>& out) {
                // Indexing the map adds an empty list for a section that has none, giving an empty
                // span. Adding entries to a std::map does not move the others, so spans handed out
                // earlier stay valid; the return value still depends on the record's existence.
                out = relocations[i];
                return records.contains(i);
            },
            [this](std::uint32_t i, std::span<const std::uint32_t>& out) {
                out = offsets[i];
                return records.contains(i);
            },
        };
    }
};

// Each size must equal the record's text, data and bss together. The vector has static lifetime
// because the contexts keep only a span of it.
const std::vector<GraphicsOverlayPlacement> placements{
    {1, far_vram, 0x40, far_offset}, {2, kseg_vram, 0x2000, kseg_offset}, {3, low_vram, 0x10, low_offset}};

// The context points at the fixture's own members, so changes to them, such as inserting into
// `loaded`, reach the next run without further setup. GoogleTest constructs a new fixture for each
// test, which is why `pristine` starts empty every time.
struct Materialize : ::testing::Test {
    Materialize() : image(renderer_ram_size), game(0x4000), window(0x600000) {
        // The factor 13 is odd, so any 256 consecutive bytes differ from each other and a copy
        // from a nearby wrong offset shows up.
        for (std::size_t i = 0; i < game.size(); ++i) game[i] = static_cast<std::uint8_t>(i * 13 + 5);
        context.placements = placements;
        context.sections = fake.tables();
        context.loaded_overlays = &loaded;
        context.game_image = game;
        context.guest_window = window;
        context.pristine = &pristine;
        context.reject = &reject;
        // An end command at the default root, so a test that is not about the walk finishes at its
        // first command.
        put_command(image, list, 0xB800'0000, 0);
    }
    // Clears only the two range lists. The image, the pristine copy and the loaded set carry over
    // from the previous run. With `prepared` false the upper area is restored whole; with true
    // only the `previous` ranges are.
    bool run(std::uint32_t display_list = 0x8010'0000, std::uint32_t data_size = 0x100, bool prepared = false,
             std::vector<ByteRange> previous = {}) {
        changed.clear();
        deviations.clear();
        return materialize_graphics_image(context, image, display_list, data_size, &changed, prepared, previous,
                                          deviations);
    }
    static constexpr std::uint64_t list = 0x100000;

    FakeImage fake;
    std::set<std::uint32_t> loaded;
    std::vector<std::uint8_t> image, game, window, pristine;
    MaterializeReject reject;
    MaterializeContext context;
    std::vector<ByteRange> changed, deviations;
};

// The alias cases go through the physical address: 0xA0500010 is physical 0x00500010, which in
// KSEG0 is 0x80500010, 0x10 bytes into the section. 0xFF000010 differs from far_vram + 0x10 only
// in the top bit, so it would be matched wrongly if that bit were simply masked off.
TEST(TranslateGraphicsAddress, RdramStaysAndSectionAddressesMoveToTheirPlacements) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0x8000'1000, 0x8000'1000},  // RDRAM in KSEG0, KSEG1 and physical form
        {0xA03F'FFFC, 0xA03F'FFFC},
        {0x0000'1000, 0x0000'1000},
        {far_vram + 0x10, far_offset + 0x10},
        {far_vram + 0x40, far_vram + 0x40},  // one past the section
        {kseg_vram + 0x10, kseg_offset + 0x10},
        {0xA050'0010, kseg_offset + 0x10},  // the KSEG1 alias
        {0x0050'0010, kseg_offset + 0x10},  // the physical alias
        {0x8500'0004, low_offset + 4},      // the KSEG0 alias of a low section
        {0x4000'0000, 0x4000'0000},
        {0xFF00'0010, 0xFF00'0010},  // no alias of a TLB address
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(translate_graphics_address(placements, address), expected) << std::hex << address;
}

TEST_F(Materialize, TheFirstBuildLaysTheSectionsOutAsHostOrderWordsWithTheirRelocations) {
    image[far_offset + 0x38] = 0xEE;  // bss must come out cleared
    ASSERT_TRUE(run());
    // The game image is big-endian. Bytes 0x100 to 0x103 are 05 12 1F 2C, so the expected word
    // value is 0x05121F2C whatever the host's byte order.
    const std::uint32_t first = (std::uint32_t{game[0x100]} << 24) | (game[0x101] << 16) | (game[0x102] << 8) | game[0x103];
    EXPECT_EQ(word_at(image, far_offset), first);
    EXPECT_EQ(image[far_offset + 0x38], 0);
    EXPECT_EQ(word_at(image, far_offset + 0x20), kseg_offset + 0x8);
    EXPECT_EQ(word_at(image, kseg_offset + 0x1008), far_offset + 0x4);
    ASSERT_EQ(pristine.size(), 0x400000u);
    // The two can be equal only because the walk meets an end at once and no overlay is loaded, so
    // nothing is written over the fresh build.
    EXPECT_EQ(std::memcmp(pristine.data(), image.data() + 0x400000, 0x400000), 0);
    EXPECT_TRUE(covers(changed, 0x400000, 0x800000));
    EXPECT_TRUE(deviations.empty());
}

TEST_F(Materialize, FirstBuildFailuresGiveReasonZero) {
    struct Case {
        const char* name;
        void (*breaks)(FakeImage&);
    };
    // Each break goes just past a limit: 0x14 bytes for a placement of 0x10, ROM 0x3FF8 + 0x10 =
    // 0x4008 in an image of 0x4000, and a word at 0x3D that would end at 0x41 in a section of
    // 0x40. In the last case, VRAM 0x80500000 plus 0x80000000 no longer fits in 32 bits.
    const Case cases[] = {
        {"unreadable record", [](FakeImage& f) { f.records.erase(3); }},
        {"section longer than its placement", [](FakeImage& f) { f.records[3].data_size = 4; }},
        {"section past the game image", [](FakeImage& f) { f.records[3].rom_offset = 0x3FF8; }},
        {"relocation past the section", [](FakeImage& f) { f.relocations[1] = {{0x3D, 2, 0}}; }},
        {"relocation target overflows", [](FakeImage& f) { f.relocations[1] = {{0x20, 2, 0x8000'0000}}; }},
    };
    for (const Case& c : cases) {
        // A new copy for each case, so one break does not carry into the next. The context's
        // tables refer to it, so they have to be set again before each run.
        FakeImage fake_image;
        c.breaks(fake_image);
        context.sections = fake_image.tables();
        pristine.clear();
        // Reason zero is also the record's default, so a value no case expects is put there first
        // to prove that the run wrote it.
        reject.reason = 99;
        EXPECT_FALSE(run()) << c.name;
        EXPECT_EQ(reject.reason, 0u) << c.name;
        EXPECT_TRUE(pristine.empty()) << c.name;
    }
}

TEST_F(Materialize, PreconditionsGiveReasonOneWithTheDisplayList) {
    context.game_image = {};
    EXPECT_FALSE(run(0x8010'0000));
    EXPECT_EQ(reject.reason, 1u);
    EXPECT_EQ(reject.address, 0x8010'0000u);
    // The game image is put back so that the zero data size is the only possible cause of the
    // second refusal.
    context.game_image = game;
    EXPECT_FALSE(run(0x8010'0000, 0));
    EXPECT_EQ(reject.reason, 1u);
}

TEST_F(Materialize, AReusedBufferRestoresOnlyItsPreviousDeviations) {
    ASSERT_TRUE(run());
    image[far_offset + 1] ^= 0xFF;      // inside a previous deviation
    // This byte, at 0x400840, shares its 4 KiB page with the recorded range at 0x400000. That it
    // survives shows that restoring is clipped to the range and does not widen to the whole page.
    image[kseg_offset + 0x800] ^= 0xFF;  // a change nobody recorded stays
    ASSERT_TRUE(run(0x8010'0000, 0x100, true, {{far_offset, far_offset + 4}}));
    EXPECT_EQ(image[far_offset + 1], pristine[1]);
    EXPECT_NE(image[kseg_offset + 0x800], pristine[kseg_offset + 0x800 - 0x400000]);
    EXPECT_TRUE(covers(changed, far_offset, far_offset + 4));
    // A buffer of unknown history is restored whole.
    ASSERT_TRUE(run(0x8010'0000, 0x100, false));
    EXPECT_EQ(image[kseg_offset + 0x800], pristine[kseg_offset + 0x800 - 0x400000]);
    // A previous range outside the upper area is refused.
    EXPECT_FALSE(run(0x8010'0000, 0x100, true, {{0x1000, 0x2000}}));
    EXPECT_EQ(reject.reason, 1u);
    EXPECT_EQ(reject.address, 0x8010'0000u);
}

TEST_F(Materialize, LoadedOverlaysBringTheirLiveDataWithRelocatedWords) {
    ASSERT_TRUE(run());
    loaded.insert(2);
    // 0x80500000 becomes window offset 0x500000. The section's text covers its first 0x1000 bytes
    // and its data the next 0x1000.
    const std::uint32_t live = kseg_vram - 0x8000'0000;  // its window offset
    put_word(window, live + 0x10, 0x1111'1111);           // text: not taken live
    put_word(window, live + 0x1008, kseg_vram + 0x30);    // a relocated pointer into itself
    put_word(window, live + 0x1800, 0x2222'2222);
    ASSERT_TRUE(run());
    // Still the pristine word from relocation {0x10, 1, 0x4}: live bytes are taken from 0x1000 on,
    // past the text.
    EXPECT_EQ(word_at(image, kseg_offset + 0x10), far_offset + 0x4);
    // The live word held a guest address, so it is translated after copying, while the word at
    // 0x1800 is not in the relocated offsets and comes over as it is.
    EXPECT_EQ(word_at(image, kseg_offset + 0x1008), kseg_offset + 0x30);
    EXPECT_EQ(word_at(image, kseg_offset + 0x1800), 0x2222'2222u);
    EXPECT_TRUE(covers(deviations, kseg_offset + 0x1800, kseg_offset + 0x1804));
    EXPECT_TRUE(covers(deviations, kseg_offset + 0x1008, kseg_offset + 0x100C));

    // The next use of the buffer keeps the live part as a deviation instead of restoring it.
    const std::vector<ByteRange> previous = deviations;
    ASSERT_TRUE(run(0x8010'0000, 0x100, true, previous));
    EXPECT_TRUE(covers(deviations, kseg_offset + 0x1800, kseg_offset + 0x1804));
    // Unloaded again, it is restored.
    loaded.clear();
    // The old deviations still have to be passed in: they are what tells a prepared buffer which
    // parts to restore once the overlay is gone.
    ASSERT_TRUE(run(0x8010'0000, 0x100, true, previous));
    EXPECT_EQ(word_at(image, kseg_offset + 0x1800), word_at(pristine, kseg_offset + 0x1800 - 0x400000));

    loaded.insert(2);
    // The window now ends at 0x501000, exactly where the section's live data would begin. The
    // record then names the section's VRAM address, not the display list.
    context.guest_window = std::span(window).first(live + 0x1000);
    EXPECT_FALSE(run());
    EXPECT_EQ(reject.reason, 1u);
    EXPECT_EQ(reject.address, kseg_vram);
}

// ---- The display-list walk -----------------------------------------------------------------

constexpr std::uint32_t end_list = 0xB800'0000;
// Bit 16 is the difference: a call comes back to the command behind it, a branch does not.
constexpr std::uint32_t call = 0x0600'0000, branch = 0x0601'0000;
// The segment number sits from bit 10 up and the base goes in the second word; set_segment(6) is
// 0xBC001806.
constexpr std::uint32_t set_segment(std::uint32_t n) { return 0xBC00'0006 | (n << 10); }
// A block needs 8 bytes for each command, so a count of 3 goes with 24 bytes: 0x07030018.
constexpr std::uint32_t rdp_block(std::uint32_t count, std::uint32_t bytes) { return 0x0700'0000 | (count << 16) | bytes; }

struct Walk : Materialize {
    // EXPECT is used because GoogleTest's ASSERT macros return from the function, which a
    // constructor does not allow.
    Walk() { EXPECT_TRUE(run()); }  // the pristine image, so that each case is a later build
    // Writes the commands 8 bytes apart from `at` and adds no end command; a list that needs one
    // must contain it.
    void put_list(std::uint64_t at, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> commands) {
        for (const auto& [word0, word1] : commands) {
            put_command(image, at, word0, word1);
            at += 8;
        }
    }
};

TEST_F(Walk, ReasonCodes) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> root;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> callee;  // at 0x200000
        std::uint32_t reason;  // 99: the walk succeeds
        std::uint32_t address = 0;
    };
    // Bad segment moves serve as tripwires. Behind a branch, one would give reason 11 if the walk
    // came back; inside an RDP block, one is passed over, as is the call after it. The segmented
    // call adds offset 0x100 to segment 6's base 0x80300000, so a refusal at 0x300100 proves where
    // it landed.
    const Case cases[] = {
        {"segment 15 is accepted", {{set_segment(15), 0x8020'0000}, {end_list, 0}}, {}, 99},
        {"segment 16 is refused", {{set_segment(16), 0x8020'0000}, {end_list, 0}}, {}, 11, list},
        {"calling the same list twice", {{call, 0x8020'0000}, {call, 0x8020'0000}, {end_list, 0}}, {{end_list, 0}}, 99},
        {"a list calling itself", {{call, 0x8020'0000}, {end_list, 0}}, {{call, 0x8020'0000}}, 15, 0x200000},
        // The root's frame has the data size as its limit, so the callee's call of it is a new list;
        // that list's call of the callee closes the cycle.
        {"a list calling its caller", {{call, 0x8020'0000}, {end_list, 0}}, {{call, 0x8010'0000}}, 15, 0x200000},
        {"a branch replaces its caller",
         {{branch, 0x8020'0000}, {set_segment(16), 0}},
         {{end_list, 0}},
         99},
        {"a called list without end runs 65,536 commands", {{call, 0x8020'0000}, {end_list, 0}}, {}, 13, 0x200000},
        {"a list branching to itself runs the walk out", {{branch, 0x8010'0000}}, {}, 14, list},
        {"an RDP block of three needs 24 bytes", {{rdp_block(3, 16), 0x8020'0000}, {end_list, 0}}, {}, 12, list},
        {"an empty RDP block", {{rdp_block(0, 0), 0x8020'0000}, {end_list, 0}}, {}, 12, list},
        {"an RDP block passes over commands below 0xC0",
         {{rdp_block(3, 24), 0x8020'0000}, {end_list, 0}},
         {{set_segment(16), 0}, {0x0600'0000, 0x8010'0000}, {0xE900'0000, 0}},
         99},
        {"a segmented call uses its segment's base",
         {{set_segment(6), 0x8030'0000}, {call, 0x0600'0100}, {end_list, 0}},
         {},  // the call lands at 0x300100, where a bad segment waits
         11, 0x300100},
    };
    for (const Case& c : cases) {
        std::fill(image.begin() + list, image.begin() + list + 0x10, 0);
        // 65,536 commands of 8 bytes are 0x80000 bytes, so the callee without an end needs zeros
        // from 0x200000 to 0x280000. Commands left by an earlier case would end it differently.
        std::fill(image.begin() + 0x200000, image.begin() + 0x280000, 0);
        put_command(image, 0x300100, set_segment(16), 0);
        std::uint64_t at = list;
        for (const auto& [w0, w1] : c.root) put_command(image, at, w0, w1), at += 8;
        at = 0x200000;
        for (const auto& [w0, w1] : c.callee) put_command(image, at, w0, w1), at += 8;
        const bool ok = run();
        EXPECT_EQ(ok, c.reason == 99) << c.name;
        if (c.reason != 99) {
            EXPECT_EQ(reject.reason, c.reason) << c.name;
            EXPECT_EQ(reject.address, c.address) << c.name << std::hex << " got " << reject.address;
        }
        // Wipes exactly the root commands this case wrote. The fill at the top of the loop clears
        // just two commands, while a root here can have three.
        for (std::uint64_t k = list; k < list + 8 * c.root.size(); ++k) image[k] = 0;
    }
}

TEST_F(Walk, TheRejectRecordNamesTheCallingCommand) {
    put_list(list, {{call, 0x8020'0000}, {end_list, 0}});
    // The bad command is the second one, so the command's address (0x200008) and the list's start
    // (0x200000) differ and the record's two fields cannot be mixed up unnoticed.
    put_list(0x200000, {{0x0100'0000, 0}, {set_segment(20), 0x1234}});
    ASSERT_FALSE(run());
    EXPECT_EQ(reject.reason, 11u);
    EXPECT_EQ(reject.address, 0x200008u);
    EXPECT_EQ(reject.word0, set_segment(20));
    EXPECT_EQ(reject.word1, 0x1234u);
    EXPECT_EQ(reject.parent_address, list);
    EXPECT_EQ(reject.parent_word0, call);
    // The call's target is an RDRAM address, which translation leaves alone, so the recorded word
    // is the same before and after rewriting.
    EXPECT_EQ(reject.parent_word1, 0x8020'0000u);
    EXPECT_EQ(reject.block_address, 0x200000u);
}

// The data size counts commands, not bytes: with 3 the walk stops in front of the bad fourth
// command and succeeds, with 4 it reaches it.
TEST_F(Walk, ARootWithoutEndStopsAfterTheDataSize) {
    put_list(list, {{0, 0}, {0, 0}, {0, 0}, {set_segment(16), 0}});
    EXPECT_TRUE(run(0x8010'0000, 3));
    EXPECT_FALSE(run(0x8010'0000, 4));
}

TEST_F(Walk, ACommandPastTheImageIsRefused) {
    // The last command that fits in the 8 MiB image. It is no end, and the limit of 2 lets the
    // walk go on to 0x800000, the first address outside.
    put_command(image, 0x7FFFF8, 0, 0);
    EXPECT_FALSE(run(0x807F'FFF8, 2));
    EXPECT_EQ(reject.reason, 10u);
    EXPECT_EQ(reject.address, 0x800000u);
}

TEST_F(Walk, SegmentedSectionAddressesMoveOnlyOnTextureCommands) {
    // low_vram + 8 is 0x05000008, which also reads as segment 5, offset 8. Setting segment 5 makes
    // that reading possible, and then only the 0xFD command is moved to the section's placement.
    put_list(list, {{set_segment(5), 0x8030'0000},
                    {0xFD00'0000, low_vram + 8},
                    {0xFE00'0000, low_vram + 8},
                    {0xFF00'0000, low_vram + 8},
                    {0x0100'0000, 0x8000'0040},  // an address that stays
                    {0xFD00'0000, far_vram},     // not segmented: moves
                    {0xFE00'0000, 0x0900'0010},  // segment 9 is unset: translated, which leaves it
                    {end_list, 0}});
    ASSERT_TRUE(run());
    // Command k starts at list + 8 * k and its address is the second word, so list + 12 belongs to
    // the command behind the segment move.
    EXPECT_EQ(word_at(image, list + 12), low_offset + 8);
    EXPECT_EQ(word_at(image, list + 20), low_vram + 8);
    EXPECT_EQ(word_at(image, list + 28), low_vram + 8);
    EXPECT_EQ(word_at(image, list + 36), 0x8000'0040u);
    EXPECT_EQ(word_at(image, list + 44), far_offset);
    EXPECT_EQ(word_at(image, list + 52), 0x0900'0010u);
    // The six address commands are reported as changed even where the address stayed the same; the
    // segment move in front of them is not.
    for (std::uint64_t command = list + 8; command < list + 56; command += 8)
        EXPECT_TRUE(covers(changed, command, command + 8)) << std::hex << command;
    EXPECT_FALSE(covers(changed, list, list + 8));
}

TEST_F(Walk, CallsIntoSectionsAreFollowedAtTheirPlacement) {
    // The far section's first bytes (big-endian in the game image) are a list of its own.
    const std::uint8_t section_list[] = {0x01, 0, 0, 0, 0x7F, 0, 0, 0x04, 0xB8, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(game.data() + 0x100, section_list, sizeof section_list);
    // The constructor built the pristine copy from the old game bytes. Emptying it forces a new
    // first build; otherwise the section list would not reach the image.
    pristine.clear();
    put_list(list, {{call, far_vram}, {end_list, 0}});
    ASSERT_TRUE(run());
    EXPECT_EQ(word_at(image, list + 4), far_offset);
    // The list's own address word, far_vram + 4, is rewritten in the image only. The pristine copy
    // keeps the original, so a later restore brings back the unrewritten command.
    EXPECT_EQ(word_at(image, far_offset + 4), far_offset + 4);
    EXPECT_EQ(word_at(pristine, 4), far_vram + 4);
    // Writes at or above 0x400000 count as deviations because they differ from the pristine copy;
    // the root's call at 0x100000 was rewritten too but lies below.
    EXPECT_TRUE(covers(deviations, far_offset, far_offset + 8));
    EXPECT_FALSE(covers(deviations, list, list + 8));
}

TEST(SortAndMerge, TouchingAndContainedRangesMerge) {
    std::vector<ByteRange> ranges{{4096, 8192}, {0, 4096}, {50, 60}, {10000, 10001}};
    sort_and_merge(ranges);
    EXPECT_EQ(ranges, (std::vector<ByteRange>{{0, 8192}, {10000, 10001}}));
    // The second range ends before the first, so merging must keep the larger end, 100, and not
    // take the last one seen.
    std::vector<ByteRange> contained{{0, 100}, {50, 60}};
    sort_and_merge(contained);
    EXPECT_EQ(contained, (std::vector<ByteRange>{{0, 100}}));
}

TEST(CopyChangedPages, CopiesDifferingPagesAndReportsTheirUpperParts) {
    // Three full pages and a tail of 10 bytes. With the destination offset 0x3FF000, page 1 lands
    // at 0x400000 and the tail at 0x402000, so its range ends at 0x40200A.
    std::vector<std::uint8_t> source(3 * 4096 + 10, 1), destination(source.size(), 1);
    source[4096] = 2;
    source[3 * 4096 + 9] = 3;
    std::vector<ByteRange> changed, deviations;
    copy_changed_pages(source, destination.data(), 0x3FF000, &changed, &deviations);
    EXPECT_EQ(source, destination);
    EXPECT_EQ(changed, (std::vector<ByteRange>{{0x400000, 0x401000}, {0x402000, 0x40200A}}));
    EXPECT_EQ(deviations, changed);
    changed.clear();
    // Comparing a buffer with itself finds no differing page, and a null deviations list is
    // accepted.
    copy_changed_pages(source, source.data(), 0, &changed, nullptr);
    EXPECT_TRUE(changed.empty());
}

TEST(LinkedSectionTables, AnswerWhatTheLinkedImageHolds) {
    overlay_fixture::reset();
    const SectionTables tables = linked_section_tables();
    SectionRecord record{};
    ASSERT_TRUE(tables.record(overlay_fixture::relocated, record));
    EXPECT_EQ(record.vram, overlay_fixture::relocated_vram);
    EXPECT_FALSE(tables.record(overlay_fixture::sections, record));
    std::span<const SectionRelocation> relocations;
    ASSERT_TRUE(tables.relocations(overlay_fixture::cold, relocations));
    EXPECT_EQ(relocations.size(), 2u);
    // A known section without relocations answers true with an empty list, which differs from the
    // refusal of an unknown index.
    ASSERT_TRUE(tables.relocations(overlay_fixture::resident, relocations));
    EXPECT_TRUE(relocations.empty());
    std::span<const std::uint32_t> offsets;
    ASSERT_TRUE(tables.relocated_offsets(overlay_fixture::relocated, offsets));
    ASSERT_EQ(offsets.size(), 1u);
    EXPECT_EQ(offsets[0], 0x20u);

    // The linked image materializes: both overlays laid out, relocated to their placements.
    const std::vector<GraphicsOverlayPlacement> linked{{1, overlay_fixture::cold_vram, 0x60, 0x400000},
                                                       {2, overlay_fixture::relocated_vram, 0x28, 0x400060}};
    std::vector<std::uint8_t> image(renderer_ram_size), pristine;
    put_command(image, 0x1000, end_list, 0);
    // The loaded set, the guest window and the reject record keep their defaults, and no changed
    // list is passed; the build has to succeed without them.
    MaterializeContext context;
    context.placements = linked;
    context.sections = tables;
    context.game_image = overlay_fixture::game_image();
    context.pristine = &pristine;
    std::vector<ByteRange> deviations;
    ASSERT_TRUE(materialize_graphics_image(context, image, 0x8000'1000, 8, nullptr, false, {}, deviations));
    const std::vector<std::uint8_t>& game = overlay_fixture::game_image();
    EXPECT_EQ(word_at(image, 0x400060), (std::uint32_t{game[0x71000]} << 24) | (game[0x71001] << 16) |
                                            (game[0x71002] << 8) | game[0x71003]);
    EXPECT_EQ(word_at(image, 0x400060 + 0x20), overlay_fixture::relocated_vram + 0x4);  // RDRAM-shaped: stays
}

}  // namespace
}  // namespace zvk::graphics
