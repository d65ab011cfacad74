/*
 * Pins the behaviour that translated code and the runtime both depend on: the guest memory layout,
 * the register context and the per-instruction flags. The memory tests write through the guest
 * accessors and inspect the raw host bytes, or the reverse, so a matching error in a load and its
 * store cannot hide. The context tests check register pairing and thread start values. The flag
 * tests build instruction words by hand and check the bits and cycle counts derived from them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "runtime/execution/execution.h"

namespace zvk::execution {
namespace {

// Zeroed backing for guest RAM. Physical addresses used with it must stay below 0x2000.
// `host_word` copies in host byte order, bypassing the guest accessors.
struct Ram {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0x2000, 0);
    std::uint8_t* rdram() { return bytes.data(); }
    std::uint32_t host_word(std::uint32_t offset) const {
        std::uint32_t w;
        std::memcpy(&w, bytes.data() + offset, 4);
        return w;
    }
};

TEST(GuestMemory, ByteAndHalfwordLanesFollowTheWordSwap) {
    Ram ram;
    // Guest byte 1 lands at host byte 1 ^ 3 = 2, which is bits 16-23 of a little-endian word. The
    // sign-extended upper half of the address must not disturb this.
    store_u8(ram.rdram(), 0xFFFF'FFFF'8000'0001ull, 0xAB);
    EXPECT_EQ(ram.bytes[2], 0xAB);
    EXPECT_EQ(ram.host_word(0), 0x00AB'0000u);

    // Replaces the whole word, including the byte stored above. Host bytes become 44 33 22 11, so
    // guest byte 0 is read from host byte 3.
    store_u32(ram.rdram(), 0x8000'0000, 0x1122'3344);
    EXPECT_EQ(load_u16(ram.rdram(), 0x8000'0002), 0x3344);   // host bytes 0-1
    EXPECT_EQ(load_u16(ram.rdram(), 0x8000'0000), 0x1122);
    EXPECT_EQ(load_u8(ram.rdram(), 0x8000'0000), 0x11);
    EXPECT_EQ(load_u8(ram.rdram(), 0x8000'0003), 0x44);
}

TEST(GuestMemory, BasePlusOffsetFormWrapsIntoTheWindow) {
    Ram ram;
    store_u32(ram.rdram(), 0x8000'0FFC, 0xCAFE'F00D);
    // 0x80001000 - 4 gives RAM offset 0xFFC. An aligned word needs no lane adjustment, so a plain
    // copy reads it back.
    const std::uint8_t* host = host_address(ram.rdram(), 0xFFFF'FFFF'8000'1000ull, -4);
    EXPECT_EQ(host, ram.rdram() + 0xFFC);
    std::uint32_t w;
    std::memcpy(&w, host, 4);
    EXPECT_EQ(w, 0xCAFE'F00Du);
}

TEST(GuestMemory, DoublewordIsHighWordFirst) {
    Ram ram;
    // Each half is kept as a host-order word, so a single 64-bit copy on a little-endian host
    // would see the halves exchanged.
    store_u64(ram.rdram(), 0x8000'0008, 0x0000'0001'0000'0002ull);
    EXPECT_EQ(ram.host_word(8), 1u);
    EXPECT_EQ(ram.host_word(12), 2u);
    EXPECT_EQ(load_u64(ram.rdram(), 0x8000'0008), 0x0000'0001'0000'0002ull);
    // The uncached and cached windows name the same physical byte.
    EXPECT_EQ(physical_address(0xA000'1234), 0x0000'1234u);
    EXPECT_EQ(physical_address(0x8000'1234), 0x0000'1234u);
}

TEST(GuestContext, OddRegisterPairingFollowsStatusFr) {
    zadezo_context ctx{};
    ctx.fpr[0] = 0x1111'1111'2222'2222ull;
    ctx.fpr[1] = 0x3333'3333'4444'4444ull;
    cop0_status_write(&ctx, 0);
    EXPECT_EQ(ctx.mips3_float, 0);
    EXPECT_EQ(ctx.odd_fpr_view[0], 0x1111'1111u) << "f1 is the upper half of element 0";
    cop0_status_write(&ctx, status_fr_bit);
    EXPECT_EQ(ctx.mips3_float, 1);
    EXPECT_EQ(ctx.odd_fpr_view[0], 0x4444'4444u) << "f1 is the lower half of element 1";
    cop0_write(&ctx, 12, status_fr_bit | status_cu1_bit);     // register 12 needs no handler
    // Compares the pointer rather than a value: the view must alias the register storage, so that
    // writes through it reach the register.
    EXPECT_EQ(ctx.odd_fpr_view, reinterpret_cast<std::uint32_t*>(&ctx.fpr[1]));
    EXPECT_EQ(cop0_read(&ctx, 12), status_fr_bit | status_cu1_bit);
}

TEST(GuestContext, NewThreadContext) {
    zadezo_context ctx;
    // Filling with ones first means the zeros expected below can only come from the reset itself.
    std::memset(&ctx, 0xFF, sizeof ctx);
    reset_thread_context(ctx, 0x8010'0000, 0x8020'0000);
    EXPECT_EQ(ctx.gpr[4], 0xFFFF'FFFF'8010'0000ull);
    // The stack pointer starts 16 bytes under the given top, 0x80200000 - 0x10 = 0x801FFFF0, and
    // is sign-extended to 64 bits like the argument in register 4.
    EXPECT_EQ(ctx.gpr[29], 0xFFFF'FFFF'801F'FFF0ull);
    EXPECT_EQ(ctx.gpr[31], 0u);
    EXPECT_EQ(ctx.status, 0u);
}

TEST(InstructionFlags, FixedBits) {
    namespace f = instruction_flags;
    const std::uint32_t idle = make_instruction_flags(3, 0x8000'1000, idle_loop_word, false);
    EXPECT_TRUE(idle & f::no_fast_path);
    EXPECT_TRUE(idle & f::branch);
    EXPECT_EQ(flags_section(idle), 3u);

    // A JAL holds opcode 3 and the word index of its target: 0x80075698 >> 2, cut to 26 bits, is
    // 0x1D5A6, giving the word 0x0C01D5A6. The second JAL, aimed 8 bytes lower, shows that the
    // flag depends on the target and not on the opcode.
    const std::uint32_t jal_word = (3u << 26) | ((0x8007'5698u >> 2) & 0x03FF'FFFF);
    EXPECT_TRUE(make_instruction_flags(0, 0x8000'0400, jal_word, false) & f::always_slow);
    const std::uint32_t other_jal = (3u << 26) | ((0x8007'5690u >> 2) & 0x03FF'FFFF);
    EXPECT_FALSE(make_instruction_flags(0, 0x8000'0400, other_jal, false) & f::always_slow);

    // Word 0 is a NOP, so this flag can come only from the instruction's address.
    EXPECT_TRUE(make_instruction_flags(0, 0x8009'AB80, 0, false) & f::no_fast_path);
    EXPECT_TRUE(make_instruction_flags(0, 0x8000'0000, 0, true) & f::budget_style);
    EXPECT_EQ(flags_memory(make_instruction_flags(0, 0x8000'0000, 0x8C82'0004, false)), MemoryAccess::load);   // LW
    EXPECT_EQ(flags_memory(make_instruction_flags(0, 0x8000'0000, 0xAC82'0004, false)), MemoryAccess::store);  // SW
    EXPECT_EQ(flags_memory(make_instruction_flags(0, 0x8000'0000, 0xBC80'0000, false)), MemoryAccess::cache);  // CACHE
    EXPECT_TRUE(make_instruction_flags(0, 0x8000'0000, 0x4500'0003, false) & f::branch);   // BC1F
    EXPECT_TRUE(make_instruction_flags(0, 0x8000'0000, 0x4500'0003, false) & f::fpu);
    EXPECT_TRUE(make_instruction_flags(0, 0x8000'0000, 0x03E0'0008, false) & f::branch);   // JR ra
}

TEST(InstructionFlags, ExtraCyclesTable) {
    // The SPECIAL opcode is 0, so the function field alone is the full word. For COP1, format 16
    // with function 3 gives 0x46000003, a single-precision divide costing 28 extra cycles.
    auto special = [](std::uint32_t funct) { return funct; };
    auto cop1 = [](std::uint32_t fmt, std::uint32_t funct) { return (17u << 26) | (fmt << 21) | funct; };
    struct Case { std::uint32_t word, cycles; };
    // The zero rows matter too: they pin instructions that must add nothing. Equal function codes
    // can differ by format, as function 2 costs 4 in format 16 but 7 in format 17.
    const Case cases[] = {
        {special(24), 4}, {special(25), 4}, {special(26), 36}, {special(27), 36}, {special(28), 7},
        {special(29), 7}, {special(30), 68}, {special(31), 68}, {special(32), 0},
        {cop1(16, 0), 2}, {cop1(16, 1), 2}, {cop1(16, 2), 4}, {cop1(16, 3), 28}, {cop1(16, 4), 28},
        {cop1(16, 8), 4}, {cop1(16, 15), 4}, {cop1(16, 36), 4}, {cop1(16, 37), 4}, {cop1(16, 33), 0},
        {cop1(16, 6), 0},
        {cop1(17, 0), 2}, {cop1(17, 2), 7}, {cop1(17, 3), 57}, {cop1(17, 4), 57}, {cop1(17, 12), 4},
        {cop1(17, 32), 1}, {cop1(17, 36), 4},
        {cop1(20, 32), 4}, {cop1(20, 33), 4}, {cop1(21, 32), 4}, {cop1(21, 33), 4}, {cop1(20, 36), 0},
    };
    for (const Case c : cases) {
        EXPECT_EQ(extra_cycles(c.word), c.cycles) << std::hex << c.word;
        // Repeats the check through the packed flags, whose cycle field must hold values up to 68
        // without truncation.
        EXPECT_EQ(flags_extra_cycles(make_instruction_flags(0, 0x8000'0000, c.word, false)), c.cycles);
    }
}

}  // namespace
}  // namespace zvk::execution
