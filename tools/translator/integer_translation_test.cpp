/*
 * Checks translated integer code in two ways: results against reference arithmetic done on the
 * host, and the order of executed instructions against the timing recorder. Arithmetic programs
 * store their results in guest RAM or leave them in v0 and v1. The branch tests read the recorded
 * pcs, which show whether a delay slot ran. The recorder is shared and keeps adding up, so it is
 * reset before each fixture test and between two calls that are compared separately.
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

// `__extension__` keeps pedantic builds from warning about the non-standard 128-bit types, which
// hold full 64 by 64 bit products.
__extension__ using u128 = unsigned __int128;
__extension__ using i128 = __int128;

std::uint64_t sx(std::uint32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))); }

class IntegerTranslation : public ::testing::Test {
protected:
    void SetUp() override { recording_timing().reset(); }
    GuestHarness guest{program::program_sections()};
};

constexpr std::uint32_t results = 0x8010'0000;

TEST_F(IntegerTranslation, ThirtyTwoBitOperationsMatchTheirDefinitions) {
    const std::array<std::pair<std::uint32_t, std::uint32_t>, 5> pairs{{
        {7, 3}, {0xFFFF'FFF0u, 5}, {0x8000'0000u, 0xFFFF'FFFFu}, {0x1234'5678u, 0x9ABC'DEF1u}, {0, 31}}};
    for (auto [a, b] : pairs) {
        guest.call(sym::int_ops32, sx(a), sx(b), sx(results));
        const auto sa = static_cast<std::int32_t>(a), sb = static_cast<std::int32_t>(b);
        // Both products are needed because their high words differ. For 0x80000000 and 0xFFFFFFFF
        // the signed product is 2^31 with high word 0, while the unsigned high word is 0x7FFFFFFF.
        const std::int64_t sp = std::int64_t{sa} * sb;
        const std::uint64_t up = std::uint64_t{a} * b;
        // Listed in the order the guest stores them. Sums use unsigned operands so that they wrap
        // as the guest's do, and variable shifts use only the low five bits of b. The compare with
        // 0xFFFFFFFB is the unsigned view of -5: the immediate is sign-extended first, then
        // compared unsigned.
        const std::uint32_t expected[] = {
            a + b, a - b, a & b, a | b, a ^ b, ~(a | b), sa < sb ? 1u : 0u, a < b ? 1u : 0u,
            a << 7, a >> 7, static_cast<std::uint32_t>(sa >> 7), a << (b & 31), a >> (b & 31),
            static_cast<std::uint32_t>(sa >> (b & 31)), static_cast<std::uint32_t>(sp),
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(sp) >> 32), static_cast<std::uint32_t>(up),
            static_cast<std::uint32_t>(up >> 32), sa < -5 ? 1u : 0u, a < 0xFFFF'FFFBu ? 1u : 0u, a & 0xF0F0u,
            a | 0x8001u, a ^ 0xFFFFu, a - 32768u, 0x8765'0000u};
        for (std::size_t i = 0; i < std::size(expected); ++i)
            EXPECT_EQ(guest.word(results + 4 * static_cast<std::uint32_t>(i)), expected[i])
                << "result " << i << " of " << a << ", " << b;
    }
    // The words in RAM show only the lower half, so the upper half is checked in the register
    // itself.
    EXPECT_EQ(guest.ctx().gpr[8], sx(0x8765'0000u)) << "LUI result sign-extended";
}

TEST_F(IntegerTranslation, SixtyFourBitOperationsMatchTheirDefinitions) {
    // b is 2^32 + 35, so its low six bits give 35 and the variable shifts must match the fixed
    // shifts by 35. The set bit 32 has to be ignored by them. a is negative, which separates
    // arithmetic from logical shifts and signed from unsigned products.
    const std::uint64_t a = 0xF123'4567'89AB'CDEFull, b = 0x0000'0001'0000'0023ull;
    guest.call(sym::int_ops64, a, b, sx(results));
    const auto s = static_cast<std::int64_t>(a);
    const u128 up = static_cast<u128>(a) * b;
    const i128 sp = static_cast<i128>(s) * static_cast<std::int64_t>(b);
    const std::uint64_t expected[] = {
        a + b, a - b, a << 5, a >> 5, static_cast<std::uint64_t>(s >> 5), a << 35, a >> 35,
        static_cast<std::uint64_t>(s >> 35), a << (b & 63), a >> (b & 63), static_cast<std::uint64_t>(s >> (b & 63)),
        static_cast<std::uint64_t>(sp), static_cast<std::uint64_t>(static_cast<u128>(sp) >> 64),
        static_cast<std::uint64_t>(up), static_cast<std::uint64_t>(up >> 64), a - 3};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(guest.doubleword(results + 8 * static_cast<std::uint32_t>(i)), expected[i]) << "result " << i;
}

// `lo` is the quotient, expected in v0, and `hi` the remainder, expected in v1.
struct DivideRow {
    std::uint32_t function;
    std::uint64_t a, b, lo, hi;
};

TEST_F(IntegerTranslation, DivideEdgeRows) {
    // Division by zero does not trap: the remainder is the dividend, and the quotient is all ones,
    // or 1 for a negative signed dividend. The most negative value divided by -1 gives itself with
    // remainder 0. Signed quotients truncate toward zero, so -7 / 2 is -3 with remainder -1. The
    // 32-bit results are sign-extended even for unsigned division.
    const DivideRow rows[] = {
        {sym::do_div, sx(0x8000'0000u), sx(0xFFFF'FFFFu), 0xFFFF'FFFF'8000'0000ull, 0},
        {sym::do_div, sx(0xFFFF'FFF9u), 0, 1, sx(0xFFFF'FFF9u)},
        {sym::do_div, 7, 0, ~0ull, 7},
        {sym::do_div, sx(0xFFFF'FFF9u), 2, sx(0xFFFF'FFFDu), sx(0xFFFF'FFFFu)},
        {sym::do_divu, sx(0x8000'0005u), 0, ~0ull, sx(0x8000'0005u)},
        {sym::do_divu, sx(0xFFFF'FFFFu), 2, sx(0x7FFF'FFFFu), 1},
        {sym::do_divu, sx(0xFFFF'FFFEu), 1, sx(0xFFFF'FFFEu), 0},
        {sym::do_ddiv, 0x8000'0000'0000'0000ull, ~0ull, 0x8000'0000'0000'0000ull, 0},
        {sym::do_ddiv, static_cast<std::uint64_t>(-9), 0, 1, static_cast<std::uint64_t>(-9)},
        {sym::do_ddiv, 9, 0, ~0ull, 9},
        {sym::do_ddiv, static_cast<std::uint64_t>(-9), 4, static_cast<std::uint64_t>(-2), static_cast<std::uint64_t>(-1)},
        {sym::do_ddivu, 0xFFFF'FFFF'FFFF'FFFFull, 0, ~0ull, 0xFFFF'FFFF'FFFF'FFFFull},
        {sym::do_ddivu, 0xFFFF'FFFF'FFFF'FFFFull, 0x10, 0x0FFF'FFFF'FFFF'FFFFull, 0xF},
    };
    for (const DivideRow& r : rows) {
        guest.call(r.function, r.a, r.b);
        EXPECT_EQ(guest.ctx().gpr[2], r.lo) << std::hex << r.function << " " << r.a << " / " << r.b;
        EXPECT_EQ(guest.ctx().gpr[3], r.hi) << std::hex << r.function << " " << r.a << " / " << r.b;
    }
}

TEST_F(IntegerTranslation, DelaySlotDecrementDoesNotChangeTheBranchDecision) {
    // The branch tests the counter before its slot decrements it, so the loop runs with 3, 2, 1
    // and 0, four passes. The last slot still runs and leaves -1 in a0.
    EXPECT_EQ(guest.call(sym::count_down, 3), 4u);
    EXPECT_EQ(guest.ctx().gpr[4], ~0ull);
}

TEST_F(IntegerTranslation, CountedStyleStepsEveryInstructionInProgramOrder) {
    guest.call(sym::count_down, 1);
    const std::uint32_t f = sym::count_down;
    // move; (addiu; bne; delay) x 2; jr; delay
    const std::vector<std::uint32_t> expected{f, f + 4, f + 8, f + 12, f + 4, f + 8, f + 12, f + 16, f + 20};
    EXPECT_EQ(recording_timing().accounted_pcs(), expected);
    EXPECT_TRUE(recording_timing().batches().empty()) << "no straight run of four";
    for (const TimingEvent& e : recording_timing().events) {
        EXPECT_EQ(e.call, TimingCall::step_counted);
        EXPECT_EQ(e.word, guest.word(e.pc)) << "the word as stored in the image";
        EXPECT_EQ(e.flags & 0x0080'0000u, 0x0080'0000u);
    }
    // Event 2 is the first BNE, after the move and the addiu: 0x00800000 marks counted style and
    // 0x400 the branch.
    EXPECT_EQ(recording_timing().events[2].flags, 0x0080'0400u) << "the BNE carries branch";
}

TEST_F(IntegerTranslation, BranchLikelyNotTakenSkipsItsDelaySlot) {
    EXPECT_EQ(guest.call(sym::likely_skip, 5, 6), 6u);
    const std::uint32_t f = sym::likely_skip;
    // The slot at f + 8 is missing because the branch is not taken. With equal operands below, it
    // runs and f + 12 is jumped over instead.
    EXPECT_EQ(recording_timing().accounted_pcs(), (std::vector<std::uint32_t>{f, f + 4, f + 12, f + 16, f + 20}));
    recording_timing().reset();
    EXPECT_EQ(guest.call(sym::likely_skip, 5, 5), 105u);
    EXPECT_EQ(recording_timing().accounted_pcs(), (std::vector<std::uint32_t>{f, f + 4, f + 8, f + 16, f + 20}));
}

TEST(IntegerTranslationDeathTest, BreakFailsClosedWithItsPc) {
    GuestHarness guest{program::program_sections()};
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "zvk minimal runtime: unsupported operation in do_break; failing closed\n"
                  "ZVK-SUPPORT failure=minimal-runtime/do-break-%08x\n",
                  sym::break_here);
    // The pc in the message has to be the address called, so the break is the function's first
    // instruction.
    EXPECT_DEATH(guest.call(sym::break_here), expected);
}

}  // namespace
}  // namespace zvk::translator_test
