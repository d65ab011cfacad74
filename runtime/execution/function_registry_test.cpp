/*
 * Exercises address lookup, section loading and relocation over a small synthetic image of one
 * resident section and two overlays. A test installs a live address table, changes section
 * addresses through modes 0, 1 and 2, and then checks which guest addresses resolve. The expected
 * results depend on that order, because a function's guest address is its section's live address
 * plus its offset. Relocation tests also need both the patched section and the section a record
 * points at to have an address.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "runtime/execution/function_registry.h"

namespace zvk::execution {
namespace {

// The bodies stay empty because the tests compare only the functions' addresses and never call
// them.
void resident_a(std::uint8_t*, zadezo_context*) {}
void resident_b(std::uint8_t*, zadezo_context*) {}
void overlay_1a(std::uint8_t*, zadezo_context*) {}
void overlay_1b(std::uint8_t*, zadezo_context*) {}
void overlay_2a(std::uint8_t*, zadezo_context*) {}

// A synthetic image: the resident section and two relocatable overlays.
const SectionRecord sections[] = {
    {0x1000, 0x8000'0400, 0x50, 0x200, 0x40, 0x20, 0},
    {0x4000, 0x0010'0000, 0, 0x100, 0x10, 0, 1},
    {0x5000, 0x0020'0000, 0, 0x100, 0, 0, 1},
};
// Zero means not loaded, so only the resident section has an address straight after installation.
const std::uint32_t defaults[] = {0x8000'0400, 0, 0};
// Each record holds an offset inside the patched section, the section it points at and an addend.
// With section 1 at 0x8012'0000, the first record writes 0x8012'0000 + 0x40 at offset 0x10.
const SectionRelocation relocations[] = {{0x10, 1, 0x40}, {0x14, 0, 0x100}, {0x08, 1, 0}};
const std::uint32_t relocation_offsets[] = {0x10, 0x14, 0x08};
// First index and count into the relocation array: section 0 has none, section 1 has records 0 and
// 1, section 2 has record 2. The order of the array above must agree with these.
const SectionRelocationRange ranges[] = {{0, 0}, {0, 2}, {2, 1}};
const GlobalRelocation global_relocations[] = {{1, 0x10, 1, 0x40}, {1, 0x14, 0, 0x100}, {2, 0x08, 1, 0}};
// Section, offset and entry come first; the fourth number is what lookup_guest_function_entry
// returns, so 0x8000'0480 gives 12.
const GuestFunctionEntry functions[] = {
    {0, 0x000, resident_a, 11, 0},
    {0, 0x080, resident_b, 12, 0},
    {1, 0x000, overlay_1a, 21, 0},
    {1, 0x040, overlay_1b, 22, 0},
    {2, 0x000, overlay_2a, 31, 0},
};
const TranslatedImage image{3, sections, defaults, ranges, relocations, relocation_offsets,
                            global_relocations, 3, functions, 5};

// The registry keeps a pointer to the live array instead of a copy, so tests can read the array to
// see what a mode change did.
struct Fixture {
    FunctionRegistry registry{image};
    std::array<std::uint32_t, 4096> live{};
    Fixture() { EXPECT_TRUE(registry.install_section_addresses(live.data(), 4096)); }
};

TEST(FunctionRegistry, ResidentFunctionsAfterInstallation) {
    Fixture f;
    EXPECT_EQ(f.registry.lookup_guest_function(0x8000'0400), &resident_a);
    EXPECT_EQ(f.registry.lookup_guest_function(0x8000'0480), &resident_b);
    EXPECT_EQ(f.registry.lookup_guest_function(0x8000'0404), nullptr) << "an address no function holds";
    EXPECT_EQ(f.registry.lookup_guest_function(0x0010'0000), nullptr) << "overlays not loaded";
    // Starts non-null so that the check below proves a miss overwrites the output with null.
    GuestFunction entry = &resident_a;
    EXPECT_EQ(f.registry.lookup_guest_function_entry(0x0010'0000, &entry), 0u);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(f.registry.lookup_guest_function_entry(0x8000'0480, &entry), 12u);
    EXPECT_EQ(entry, &resident_b);
}

TEST(FunctionRegistry, SectionAddressModes) {
    Fixture f;
    // Mode 1 loads a section at the given address; overlay_1b then sits at 0x0010'0000 + 0x40.
    EXPECT_EQ(f.registry.set_section_address(1, 1, 0x0010'0000), 0);
    EXPECT_EQ(f.registry.lookup_guest_function(0x0010'0040), &overlay_1b);
    EXPECT_EQ(f.registry.set_section_address(1, 1, 0x8012'0000), 0) << "relocated by the game";
    EXPECT_EQ(f.registry.lookup_guest_function(0x0010'0040), nullptr);
    EXPECT_EQ(f.registry.lookup_guest_function(0x8012'0040), &overlay_1b);
    EXPECT_EQ(f.live[1], 0x8012'0000u) << "the live table is the caller's array";
    // Mode 2 unloads the section, so its functions stop resolving.
    EXPECT_EQ(f.registry.set_section_address(2, 1, 0), 0);
    EXPECT_EQ(f.registry.lookup_guest_function(0x8012'0040), nullptr);

    struct Case { std::uint32_t mode, index; int result; };
    // Mode 7 does not exist and index 3 is one past the last section. Mode 0 succeeds with index
    // 999 because it ignores the index.
    for (const Case c : {Case{7, 0, -1}, Case{1, 3, -1}, Case{2, 999, -1}, Case{0, 999, 0}})
        EXPECT_EQ(f.registry.set_section_address(c.mode, c.index, 0x8012'0000), c.result) << c.mode << "/" << c.index;
    EXPECT_EQ(f.live[1], 0u) << "mode 0 reinstalled the defaults";

    FunctionRegistry uninstalled(image);
    EXPECT_EQ(uninstalled.set_section_address(0, 0, 0), -1);
    EXPECT_EQ(uninstalled.lookup_guest_function(0x8000'0400), nullptr);
    // Two entries cannot hold three sections, so installation is refused.
    std::array<std::uint32_t, 2> small{};
    EXPECT_FALSE(uninstalled.install_section_addresses(small.data(), 2));
    EXPECT_FALSE(uninstalled.install_section_addresses(nullptr, 4096));
}

// Both overlays have a function at offset 0, and overlay_1a wins because it is listed earlier. The
// one at offset 0x40 has no rival.
TEST(FunctionRegistry, SharedAddressFindsTheFirstListedFunction) {
    Fixture f;
    ASSERT_EQ(f.registry.set_section_address(1, 1, 0x8020'0000), 0);
    ASSERT_EQ(f.registry.set_section_address(1, 2, 0x8020'0000), 0);
    EXPECT_EQ(f.registry.lookup_guest_function(0x8020'0000), &overlay_1a);
    EXPECT_EQ(f.registry.lookup_guest_function(0x8020'0040), &overlay_1b);
}

TEST(FunctionRegistry, HashCollisionsProbeOnward) {
    // Many functions whose keys share hash slots still resolve, each to its own entry.
    std::vector<GuestFunctionEntry> many;
    std::vector<std::uint32_t> addresses;
    const std::uint32_t target_slot = function_hash(0x8000'0400);
    // Offset 0 matches by definition. The range offers 1,048,576 word addresses for 8192 slots,
    // about 128 for each slot, so six matches are found long before its end.
    for (std::uint32_t off = 0; many.size() < 6 && off < 0x400000; off += 4)
        if (function_hash(0x8000'0400 + off) == target_slot) {
            // The two entries alternate, so a probe that stops at a neighbour in the chain shows
            // up as a wrong function. The returned number is the index in the list.
            many.push_back({0, off, many.size() % 2 ? resident_a : resident_b, static_cast<std::uint32_t>(many.size()), 0});
            addresses.push_back(0x8000'0400 + off);
        }
    ASSERT_EQ(many.size(), 6u);
    const TranslatedImage colliding{3, sections, defaults, ranges, relocations, relocation_offsets,
                                    global_relocations, 3, many.data(), many.size()};
    FunctionRegistry registry(colliding);
    std::array<std::uint32_t, 4096> live{};
    ASSERT_TRUE(registry.install_section_addresses(live.data(), 4096));
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        GuestFunction entry = nullptr;
        EXPECT_EQ(registry.lookup_guest_function_entry(addresses[i], &entry), i);
        // Index 0 returns 0, the same number as a miss, so the entry pointer has to be checked as
        // well.
        EXPECT_EQ(entry, many[i].entry);
    }
    EXPECT_EQ(registry.find_guest_function_slot(addresses[0] + 4), nullptr);
}

TEST(FunctionRegistry, RelocationsPatchBigEndianWords) {
    Fixture f;
    // The 0xEE filling makes any stray write visible.
    std::vector<std::uint8_t> image_bytes(0x40'0000, 0xEE);
    EXPECT_FALSE(f.registry.apply_section_relocations(image_bytes.data(), image_bytes.size(), 1))
        << "section not loaded";
    ASSERT_EQ(f.registry.set_section_address(1, 1, 0x8012'0000), 0);
    EXPECT_FALSE(f.registry.apply_section_relocations(image_bytes.data(), image_bytes.size(), 2))
        << "its own section not loaded";
    EXPECT_TRUE(std::all_of(image_bytes.begin(), image_bytes.end(), [](std::uint8_t b) { return b == 0xEE; }));
    ASSERT_TRUE(f.registry.apply_section_relocations(image_bytes.data(), image_bytes.size(), 1));
    const std::uint8_t expected_first[] = {0x80, 0x12, 0x00, 0x40};   // section 1 + 0x40
    const std::uint8_t expected_second[] = {0x80, 0x00, 0x05, 0x00};  // section 0 + 0x100
    // The patch position is the load address without its KSEG0 base plus the record's offset:
    // 0x12'0000 + 0x10.
    EXPECT_TRUE(std::equal(std::begin(expected_first), std::end(expected_first), image_bytes.begin() + 0x12'0010));
    EXPECT_TRUE(std::equal(std::begin(expected_second), std::end(expected_second), image_bytes.begin() + 0x12'0014));
    // A patched word that would leave the image refuses the whole section.
    std::vector<std::uint8_t> short_image(0x12'0012, 0xEE);
    // The image ends two bytes into the word at 0x12'0010. The check after this one shows that not
    // even the first half of that word was written.
    EXPECT_FALSE(f.registry.apply_section_relocations(short_image.data(), short_image.size(), 1));
    EXPECT_EQ(short_image[0x12'0010], 0xEE);
    EXPECT_FALSE(f.registry.apply_section_relocations(nullptr, 16, 1));
    EXPECT_FALSE(f.registry.apply_section_relocations(image_bytes.data(), image_bytes.size(), 3));
    ASSERT_EQ(f.registry.set_section_address(1, 1, 0x0010'0000), 0);
    EXPECT_FALSE(f.registry.apply_section_relocations(image_bytes.data(), image_bytes.size(), 1))
        << "a TLB address is not a KSEG0 load";
}

// These queries read the image's static tables, so they work without installing live addresses.
TEST(FunctionRegistry, SectionTables) {
    FunctionRegistry registry(image);
    SectionRecord record{};
    EXPECT_TRUE(registry.get_section_record(1, &record));
    EXPECT_EQ(record.vram, 0x0010'0000u);
    EXPECT_FALSE(registry.get_section_record(3, &record));
    EXPECT_FALSE(registry.get_section_record(0, nullptr));
    // The non-null pointer and the 99 below prove that an empty range still writes both outputs.
    const SectionRelocation* records = relocations;
    std::uint64_t count = 99;
    EXPECT_TRUE(registry.get_section_relocations(0, &records, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(records, nullptr);
    EXPECT_TRUE(registry.get_section_relocations(1, &records, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(records[1].addend, 0x100u);
    const std::uint32_t* offsets = nullptr;
    EXPECT_TRUE(registry.get_section_relocation_offsets(2, &offsets, &count));
    EXPECT_EQ(offsets[0], 0x08u);
    EXPECT_FALSE(registry.get_section_relocation_offsets(2, nullptr, &count));
    EXPECT_EQ(registry.section_relocation_count(1), 2u);
    // An index past the last section counts as having no relocations.
    EXPECT_EQ(registry.section_relocation_count(3), 0u);
}

}  // namespace
}  // namespace zvk::execution
