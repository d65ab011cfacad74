/*
 * Runs guest load and store routines through the harness and compares each result with one built
 * byte by byte on big-endian arrays. The helpers turn a register into eight bytes, most
 * significant first, and back, so the expected merges use array indices instead of the shifts and
 * masks of a word merge. The fixture writes a known 16-byte pattern into guest memory before each
 * test, and the store test writes it again before each store.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "guest_programs/guest_fixtures.h"
#include "tools/translator/guest_harness.h"
#include "tools/translator/recording_timing.h"

namespace zvk::translator_test {
namespace {

namespace program = zvk::guest_programs::guest_fixtures;
namespace sym = program::symbols;

// A multiple of 8, so in area + k the low address bits equal k and pick the byte within the word
// or doubleword.
constexpr std::uint32_t area = 0x8020'0000;

// Reference semantics on a big-endian byte array: the register is 8 bytes, most significant first.
using Bytes8 = std::array<std::uint8_t, 8>;
Bytes8 be(std::uint64_t v) {
    Bytes8 b{};
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
    return b;
}
std::uint64_t value(const Bytes8& b) {
    std::uint64_t v = 0;
    for (std::uint8_t x : b) v = (v << 8) | x;
    return v;
}
// Models 32-bit loads: the upper half is dropped and bit 31 fills it, so 0xB1B21122 becomes
// 0xFFFFFFFFB1B21122.
std::uint64_t sx_low_word(std::uint64_t v) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
}

class MemoryTranslation : public ::testing::Test {
protected:
    void SetUp() override {
        recording_timing().reset();
        for (std::uint32_t i = 0; i < 16; ++i) execution::store_u8(guest.rdram(), area + i, memory[i]);
    }
    std::uint8_t guest_byte(std::uint32_t i) { return execution::load_u8(guest.rdram(), area + i); }
    GuestHarness guest{program::program_sections()};
    // All bytes differ from each other and from those of old, so a misplaced or wrongly kept byte
    // shows in the result.
    const std::array<std::uint8_t, 16> memory{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                              0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};
    const std::uint64_t old = 0xA1A2'A3A4'B1B2'B3B4ull;
};

TEST_F(MemoryTranslation, WordLeftAndRightMergeBigEndianBytes) {
    for (std::uint32_t k = 0; k < 4; ++k) {
        // LWL: bytes k..3 of the word go to the top of the low register word.
        Bytes8 left = be(old);
        // For k = 1, bytes 22 33 44 land in left[4..6] and B4 stays, giving 0x223344B4 before sign
        // extension.
        for (std::uint32_t i = k; i < 4; ++i) left[4 + i - k] = memory[i];
        EXPECT_EQ(guest.call(sym::do_lwl, area + k, old), sx_low_word(value(left))) << "LWL " << k;
        // LWR: bytes 0..k go to the bottom.
        Bytes8 right = be(old);
        for (std::uint32_t i = 0; i <= k; ++i) right[8 - 1 - (k - i)] = memory[i];
        EXPECT_EQ(guest.call(sym::do_lwr, area + k, old), sx_low_word(value(right))) << "LWR " << k;
    }
}

TEST_F(MemoryTranslation, DoublewordLeftAndRightMergeBigEndianBytes) {
    for (std::uint32_t k = 0; k < 8; ++k) {
        Bytes8 left = be(old);
        // No sign extension follows, as all 64 bits are defined: k = 5 gives 66 77 88, then A4 B1
        // B2 B3 B4 from old.
        for (std::uint32_t i = k; i < 8; ++i) left[i - k] = memory[i];
        EXPECT_EQ(guest.call(sym::do_ldl, area + k, old), value(left)) << "LDL " << k;
        Bytes8 right = be(old);
        for (std::uint32_t i = 0; i <= k; ++i) right[7 - (k - i)] = memory[i];
        EXPECT_EQ(guest.call(sym::do_ldr, area + k, old), value(right)) << "LDR " << k;
    }
}

TEST_F(MemoryTranslation, StoreLeftAndRightWriteOnlyTheirBytes) {
    const std::uint64_t reg = 0x0102'0304'0506'0708ull;
    const Bytes8 r = be(reg);
    for (std::uint32_t k = 0; k < 4; ++k) {
        // Restores the pattern, since bytes left by the previous store would fail the
        // unchanged-byte checks.
        SetUp();
        guest.call(sym::do_swl, area + k, reg);
        for (std::uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(guest_byte(i), i >= k && i < 4 ? r[4 + i - k] : memory[i]) << "SWL " << k << " byte " << i;
        SetUp();
        guest.call(sym::do_swr, area + k, reg);
        for (std::uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(guest_byte(i), i <= k ? r[7 - (k - i)] : memory[i]) << "SWR " << k << " byte " << i;
    }
    for (std::uint32_t k = 0; k < 8; ++k) {
        SetUp();
        guest.call(sym::do_sdl, area + k, reg);
        // Covers the next doubleword too, so a store spilling past byte 7 is caught. For k = 6,
        // SDL puts 01 02 at bytes 6 and 7.
        for (std::uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(guest_byte(i), i >= k && i < 8 ? r[i - k] : memory[i]) << "SDL " << k << " byte " << i;
        SetUp();
        guest.call(sym::do_sdr, area + k, reg);
        for (std::uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(guest_byte(i), i <= k ? r[7 - (k - i)] : memory[i]) << "SDR " << k << " byte " << i;
    }
}

TEST_F(MemoryTranslation, NarrowLoadsExtendAsTheOpcodeSays) {
    // The bytes from offset 8 to 14 have their top bit set, so sign and zero extension give
    // different values.
    EXPECT_EQ(guest.call(sym::do_lb, area + 9, 0), 0xFFFF'FFFF'FFFF'FFAAull);
    EXPECT_EQ(guest.call(sym::do_lbu, area + 9, 0), 0xAAu);
    EXPECT_EQ(guest.call(sym::do_lh, area + 10, 0), 0xFFFF'FFFF'FFFF'BBCCull);
    EXPECT_EQ(guest.call(sym::do_lhu, area + 10, 0), 0xBBCCu);
    EXPECT_EQ(guest.call(sym::do_lwu, area + 8, 0), 0x99AA'BBCCu);
    // Only the low byte 0x34 may reach memory, turning 11 22 33 44 into 11 34 33 44.
    guest.call(sym::do_sb, area + 1, 0x1234);
    guest.call(sym::do_sh, area + 6, 0xABCD);
    EXPECT_EQ(guest.word(area), 0x1134'3344u);
    EXPECT_EQ(guest.word(area + 4), 0x5566'ABCDu);
    // The byte at guest +1 is host byte 2 of the word.
    EXPECT_EQ(guest.rdram()[(area - 0x8000'0000u) + 2], 0x34);
}

}  // namespace
}  // namespace zvk::translator_test
