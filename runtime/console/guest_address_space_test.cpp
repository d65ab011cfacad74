/*
 * Exercises the guest window on real mappings: what is placed where, what can be read, what a load
 * writes and what a teardown leaves. The fixture builds a fresh space from three sample sections
 * before each of its tests, and the space's destructor gives it back. Forbidden areas are checked
 * by asking the platform whether they are readable, so no test has to touch them and fault. The
 * tests of refused builds and of teardown make their own spaces.
 */
#include "runtime/console/guest_address_space.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/virtual_memory.h"

namespace zvk::console {
namespace {

using execution::SectionRecord;

// Section 0 resident, section 1 a small relocatable overlay, section 2 relocatable with no bss.
std::vector<SectionRecord> test_sections() {
    return {
        SectionRecord{0x1000, 0x8000'0400, 0x50, 0x8000, 0x1000, 0x100, 0},
        SectionRecord{0x4'0000, 0x09D0'0000, 0, 0x120, 0x40, 0x30, 1},
        SectionRecord{0x5'0002, 0x0030'0000, 0, 0x10, 0x3, 0, 1},
    };
}

// A normalised (big-endian) image whose byte k is a function of k.
std::vector<std::uint8_t> test_image() {
    std::vector<std::uint8_t> image(guest_rom_size);
    // Without the shifted term the bytes would repeat every 256. With it, byte 0x1000 is 1 where
    // byte 0 is 0, so a copy from a neighbouring 4 KiB page shows up.
    for (std::size_t k = 0; k < image.size(); ++k) image[k] = static_cast<std::uint8_t>(k * 7 + (k >> 12));
    return image;
}

struct GuestAddressSpaceTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(build_guest_address_space(space, sections)); }
    std::vector<SectionRecord> sections = test_sections();
    GuestAddressSpace space;
};

TEST_F(GuestAddressSpaceTest, TheUncachedRamViewIsTheSameMemory) {
    // Volatile makes each store and load reach memory, so the value read through one view really
    // comes from the write through the other.
    volatile auto* uncached = reinterpret_cast<volatile std::uint32_t*>(space.host_address(0xA000'0010));
    volatile auto* cached = reinterpret_cast<volatile std::uint32_t*>(space.host_address(0x8000'0010));
    *uncached = 0xCAFE'F00D;
    EXPECT_EQ(*cached, 0xCAFE'F00Du);
    *cached = 17;
    EXPECT_EQ(*uncached, 17u);
    EXPECT_EQ(space.host_address(0x8000'0000), space.base());

    const RdramView view = rdram_view(space);
    EXPECT_EQ(view.base, space.base());
    EXPECT_EQ(view.size, 0x40'0000u);
    EXPECT_TRUE(platform::is_memory_readable(space.host_address(0x803F'FFFC), 4));
    EXPECT_FALSE(platform::is_memory_readable(space.host_address(0x8040'0000), 1));
}

TEST_F(GuestAddressSpaceTest, DevicePagesAndSectionsSitAtTheirGuestAddresses) {
    for (std::size_t i = 0; i < device_page_count; ++i) {
        EXPECT_EQ(space.device_page(i), space.host_address(device_page_addresses[i])) << i;
        EXPECT_TRUE(platform::is_memory_readable(space.device_page(i), device_page_size)) << i;
        // Holds only as long as no two device pages are neighbours.
        EXPECT_FALSE(platform::is_memory_readable(space.device_page(i) + device_page_size, 1)) << i;
    }
    EXPECT_EQ(space.section_memory(0), nullptr);  // resident: lives in RAM
    // A few hundred bytes at VRAM 0x09D00000 take one 64 KiB block at host offset 0x89D00000.
    EXPECT_EQ(space.section_memory(1), space.base() + 0x89D0'0000u);
    EXPECT_TRUE(platform::is_memory_readable(space.section_memory(1), 0x1'0000));
    EXPECT_FALSE(platform::is_memory_readable(space.section_memory(1) + 0x1'0000, 1));
    EXPECT_EQ(space.section_memory(2), space.host_address(0x0030'0000));
}

TEST_F(GuestAddressSpaceTest, NothingInTheWindowIsLeftFree) {
    // The window begins one guard below the base, and the walk has to cover both guards too.
    const auto start = reinterpret_cast<std::uintptr_t>(space.base()) - guest_window_guard;
    const std::uintptr_t end = start + guest_window_size;
    std::size_t regions = 0;
    for (std::uintptr_t cursor = start; cursor < end; ++regions) {
        platform::MemoryRegion region;
        ASSERT_TRUE(platform::query_memory_region(cursor, region));
        EXPECT_FALSE(region.free) << std::hex << cursor - start;
        cursor = region.end;
    }
    EXPECT_GT(regions, 16u);  // the views and pages split the reservation
    // The window stays reserved while it is filled, so the build finds no gap to fence.
    EXPECT_EQ(space.fence_count(), 0u);
    // In the host this lies near the top of the window, since 0x7FFFFFF0 - 0x80000000 wraps to
    // offset 0xFFFFFFF0; the 16 bytes end where the upper guard begins.
    EXPECT_FALSE(platform::is_memory_readable(space.host_address(0x7FFF'FFF0), 16));   // below RAM
    EXPECT_FALSE(platform::is_memory_readable(space.host_address(0xA500'0000), 4));
}

TEST_F(GuestAddressSpaceTest, LoadingTheImageFillsBothCartridgeViewsAndTheSections) {
    const std::vector<std::uint8_t> image = test_image();
    ASSERT_TRUE(load_rom_into_address_space(space, GameImageView{image.data(), image.size()}));
    // The first image byte is storage byte 3 of the first word.
    EXPECT_EQ(space.host_address(0xB000'0000)[3], image[0]);
    EXPECT_EQ(space.host_address(0x9000'0000)[3], image[0]);
    std::uint32_t word;
    std::memcpy(&word, space.host_address(0xB000'1234), 4);
    // The first byte is widened before its shift because a byte promoted to int could overflow at
    // 24 bits. The bytes are 0x6D, 0x74, 0x7B and 0x82, so the word is 0x6D747B82.
    EXPECT_EQ(word, (std::uint32_t{image[0x1234]} << 24) | (image[0x1235] << 16) | (image[0x1236] << 8) | image[0x1237]);
    EXPECT_EQ(space.host_address(0xB1FF'FFFC)[0], image[guest_rom_size - 1]);
    EXPECT_FALSE(platform::is_memory_readable(space.host_address(0xB200'0000), 1));

    const std::uint8_t* overlay = space.section_memory(1);
    // Text and data together are 0x120 + 0x40 = 0x160 bytes, a whole number of words, so the zero
    // check below can start right after them.
    for (std::size_t j = 0; j < 0x160; ++j) EXPECT_EQ(overlay[j ^ 3], image[0x4'0000 + j]) << j;
    for (std::size_t j = 0x160; j < 0x1'0000; ++j) ASSERT_EQ(overlay[j], 0) << j;  // bss and the rest of the block
    // An odd ROM offset and a size that is not whole words.
    const std::uint8_t* small = space.section_memory(2);
    for (std::size_t j = 0; j < 0x13; ++j) EXPECT_EQ(small[j ^ 3], image[0x5'0002 + j]) << j;
    // The three tail bytes fill 0x11 to 0x13 of the last word, which leaves 0x10 untouched.
    EXPECT_EQ(small[0x13 ^ 3], 0);
}

TEST_F(GuestAddressSpaceTest, TheImageMustBeWholeAndSectionsInsideIt) {
    std::vector<std::uint8_t> image(guest_rom_size - 4);
    EXPECT_FALSE(load_rom_into_address_space(space, GameImageView{image.data(), image.size()}));
    EXPECT_FALSE(load_rom_into_address_space(space, GameImageView{nullptr, guest_rom_size}));

    GuestAddressSpace outside;
    std::vector<SectionRecord> records = test_sections();
    records[1].rom_offset = guest_rom_size - 0x100;  // text + data run past the image end
    // The build succeeds because it looks at a section's VRAM and sizes but not at its ROM offset;
    // the load compares that with the image size.
    ASSERT_TRUE(build_guest_address_space(outside, records));
    // Now the image has the right size, so only the changed record can cause the refusal.
    image.resize(guest_rom_size);
    EXPECT_FALSE(load_rom_into_address_space(outside, GameImageView{image.data(), image.size()}));
}

TEST(GuestAddressSpaceBuild, RefusesSectionsThatCannotBeLaidOut) {
    struct Case {
        const char* what;
        SectionRecord record;
    };
    const Case cases[] = {
        {"all sizes 0", SectionRecord{0, 0x0010'0000, 0, 0, 0, 0, 1}},
        {"VRAM above 0x0A000000", SectionRecord{0, 0x0A01'0000, 0, 0x10, 0, 0, 1}},
        {"runs past host offset 0x8A000000", SectionRecord{0, 0x09FF'0000, 0, 0x1'0000, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        GuestAddressSpace space;
        const std::vector<SectionRecord> records = {c.record};
        EXPECT_FALSE(build_guest_address_space(space, records)) << c.what;
        // A failed build tears itself down, so no half-built window is left to see.
        EXPECT_EQ(rdram_view(space).base, nullptr) << c.what;
    }
    // The largest block that still fits.
    GuestAddressSpace space;
    const std::vector<SectionRecord> fits = {SectionRecord{0, 0x09FF'0000, 0, 0x1'0000, 0, 0, 1}};
    EXPECT_TRUE(build_guest_address_space(space, fits));
}

TEST(GuestAddressSpaceBuild, TeardownGivesTheWindowBack) {
    GuestAddressSpace space;
    ASSERT_TRUE(build_guest_address_space(space, {}));
    // Saved because base() is null after the teardown; from then on it serves only as an address
    // to query.
    std::uint8_t* ram = space.base();
    ASSERT_TRUE(platform::is_memory_readable(ram, 4));
    space.teardown();
    EXPECT_EQ(rdram_view(space).base, nullptr);
    EXPECT_EQ(rdram_view(space).size, 0u);
    platform::MemoryRegion region;
    ASSERT_TRUE(platform::query_memory_region(reinterpret_cast<std::uintptr_t>(ram), region));
    EXPECT_TRUE(region.free);
    space.teardown();  // repeating it is harmless
    ASSERT_TRUE(build_guest_address_space(space, {}));  // and the object can be built again
}

}  // namespace
}  // namespace zvk::console
