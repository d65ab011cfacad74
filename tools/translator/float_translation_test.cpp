/*
 * Runs translated guest floating-point programs and compares the words they store in guest RAM,
 * and the registers they leave, with values worked out on the host. A test passes operands as raw
 * bit patterns in integer argument registers, usually with a result address, then reads the
 * results back through the fixture's helpers. The timing recorder is shared between tests and the
 * host rounding mode outlives a fixture, so both are reset before each test.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "guest_programs/guest_fixtures.h"
#include "tools/translator/guest_harness.h"
#include "tools/translator/recording_timing.h"

namespace zvk::translator_test {
namespace {

namespace program = zvk::guest_programs::guest_fixtures;
namespace sym = program::symbols;

constexpr std::uint32_t out = 0x8010'0000;

// Zero-extends the 32-bit pattern, so -0.5f travels as 0x00000000BF000000 in a 64-bit argument
// register.
std::uint64_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

class FloatTranslation : public ::testing::Test {
protected:
    void SetUp() override {
        recording_timing().reset();
        std::fesetround(FE_TONEAREST);
    }
    void TearDown() override { std::fesetround(FE_TONEAREST); }
    float single(std::uint32_t address) { return std::bit_cast<float>(guest.word(address)); }
    double dbl(std::uint32_t address) { return std::bit_cast<double>(guest.doubleword(address)); }
    GuestHarness guest{program::program_sections()};
};

// The operands and results are exact in binary, so equality needs no tolerance: 2.25 * -0.5 is
// -1.125 and sqrt(2.25) is 1.5.
TEST_F(FloatTranslation, SingleArithmeticIsIeee) {
    guest.call(sym::fp_single, bits(2.25f), bits(-0.5f), out);
    EXPECT_EQ(single(out), 1.75f);
    EXPECT_EQ(single(out + 4), 2.75f);
    EXPECT_EQ(single(out + 8), -1.125f);
    EXPECT_EQ(single(out + 12), -4.5f);
    EXPECT_EQ(single(out + 16), 1.5f);
    EXPECT_EQ(single(out + 20), 0.5f);
    EXPECT_EQ(single(out + 24), -2.25f);
    EXPECT_EQ(single(out + 28), -0.5f);
    EXPECT_EQ(dbl(out + 32), 2.25);
}

TEST_F(FloatTranslation, DoubleArithmeticAndNarrowing) {
    guest.call(sym::fp_double, bits(1.0 / 3.0), bits(4.0), out);
    EXPECT_EQ(dbl(out), 1.0 / 3.0 + 4.0);
    EXPECT_EQ(dbl(out + 8), 1.0 / 3.0 - 4.0);
    // Multiplying or dividing the rounded third by 4 changes only its exponent, so it equals the
    // directly rounded 4/3 and 1/12.
    EXPECT_EQ(dbl(out + 16), 4.0 / 3.0);
    EXPECT_EQ(dbl(out + 24), 1.0 / 12.0);
    EXPECT_EQ(dbl(out + 32), std::sqrt(1.0 / 3.0));
    EXPECT_EQ(guest.ctx().gpr[2], bits(-1.0 / 3.0));
    // The single's pattern must arrive sign-extended from bit 31; for 0x3EAAAAAB that bit is
    // clear, so the upper half is zero.
    EXPECT_EQ(guest.ctx().gpr[3], static_cast<std::uint64_t>(static_cast<std::int64_t>(
                                      static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(0.33333334f)))));
}

struct ConvertRow {
    float value;
    // Low two bits of FCSR: 0 nearest, 1 toward zero, 2 up, 3 down. Only `current` depends on it;
    // 2.5 gives 2 in mode 0 but 3 in mode 2.
    std::uint32_t mode;
    std::int32_t current, trunc, round, ceil, floor;
};

TEST_F(FloatTranslation, ConversionsFollowFcsrOrTheirOwnRounding) {
    const ConvertRow rows[] = {
        {2.5f, 0, 2, 2, 2, 3, 2},     {2.5f, 1, 2, 2, 2, 3, 2},     {2.5f, 2, 3, 2, 2, 3, 2},
        {2.5f, 3, 2, 2, 2, 3, 2},     {-2.5f, 0, -2, -2, -2, -2, -3}, {-2.5f, 3, -3, -2, -2, -2, -3},
        {3.5f, 0, 4, 3, 4, 4, 3},     {-2.7f, 1, -2, -2, -3, -2, -3}, {1.75f, 1, 1, 1, 2, 2, 1},
    };
    for (const ConvertRow& r : rows) {
        guest.call(sym::fp_convert, bits(r.value), r.mode, out);
        EXPECT_EQ(static_cast<std::int32_t>(guest.word(out)), r.current) << r.value << " mode " << r.mode;
        EXPECT_EQ(static_cast<std::int32_t>(guest.word(out + 4)), r.trunc) << r.value;
        EXPECT_EQ(static_cast<std::int32_t>(guest.word(out + 8)), r.round) << r.value;
        EXPECT_EQ(static_cast<std::int32_t>(guest.word(out + 12)), r.ceil) << r.value;
        EXPECT_EQ(static_cast<std::int32_t>(guest.word(out + 16)), r.floor) << r.value;
        EXPECT_EQ(static_cast<std::int64_t>(guest.doubleword(out + 24)), r.current) << r.value;
        EXPECT_EQ(guest.ctx().gpr[2], r.mode) << "CFC1 reads back FCSR";
        // Compares the whole register, so an inexact conversion such as 2.5 to 2 must leave no
        // flag bits behind.
        EXPECT_EQ(guest.ctx().fcsr, r.mode);
    }
    EXPECT_EQ(recording_timing().rounding_modes.size(), std::size(rows)) << "one rounding-mode call per CTC1";
}

TEST_F(FloatTranslation, ConversionOutOfRangeGivesTheMostNegativeInteger) {
    guest.call(sym::fp_convert, bits(3.0e9f), 0, out);
    EXPECT_EQ(guest.word(out), 0x8000'0000u);
    // Checks the truncating result at +4, where the call before checked the one that follows FCSR.
    guest.call(sym::fp_convert, bits(std::numeric_limits<float>::quiet_NaN()), 0, out);
    EXPECT_EQ(guest.word(out + 4), 0x8000'0000u);
}

TEST_F(FloatTranslation, IntegerToFloat) {
    guest.call(sym::fp_from_int, static_cast<std::uint64_t>(-7), 0x0020'0000'0000'0001ull, out);
    EXPECT_EQ(single(out), -7.0f);
    EXPECT_EQ(dbl(out + 8), -7.0);
    // 2^53 + 1 lies halfway between two doubles, and the tie goes to the even one, 2^53.
    EXPECT_EQ(dbl(out + 16), 9007199254740992.0) << "2^53 + 1 rounds to nearest";
}

TEST_F(FloatTranslation, ComparisonsSetTheConditionBranchedOn) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The result is a mask: 1 for less, 2 for equal, 4 for unordered, and 0 when the first operand
    // is greater.
    EXPECT_EQ(guest.call(sym::fp_compare, bits(1.0f), bits(2.0f)), 1u);
    EXPECT_EQ(guest.call(sym::fp_compare, bits(2.0f), bits(2.0f)), 2u);
    EXPECT_EQ(guest.call(sym::fp_compare, bits(3.0f), bits(2.0f)), 0u);
    EXPECT_EQ(guest.call(sym::fp_compare, bits(nan), bits(2.0f)), 4u);
    EXPECT_EQ(guest.ctx().fcsr & (1u << 23), 1u << 23);
}

TEST_F(FloatTranslation, OddRegistersFollowStatusFr) {
    // FR = 1: $f1 is its own cell.
    EXPECT_EQ(guest.call(sym::fp_odd, 0x1111'1111u, 0x2222'2222u), 0x1111'1111u);
    EXPECT_EQ(guest.ctx().fpr[1] & 0xFFFF'FFFFu, 0x1111'1111u);
    EXPECT_EQ(guest.ctx().fpr[0] & 0xFFFF'FFFFu, 0x2222'2222u);
    // FR = 0: $f1 is the upper half of $f0.
    cop0_status_write(&guest.ctx(), execution::status_cu1_bit);
    // Clears the value left by the FR = 1 call, so a stray write to this cell would show up below.
    guest.ctx().fpr[1] = 0;
    EXPECT_EQ(guest.call(sym::fp_odd, 0x3333'3333u, 0x4444'4444u), 0x3333'3333u);
    EXPECT_EQ(guest.ctx().fpr[0], 0x3333'3333'4444'4444ull);
    EXPECT_EQ(guest.ctx().fpr[1], 0u);
}

TEST_F(FloatTranslation, FpuInstructionsCarryTheFpuFlagAndExtraCycles) {
    guest.call(sym::fp_single, bits(1.0f), bits(1.0f), out);
    const auto events = recording_timing().steps();
    // Stops the test here if too few steps were recorded, since index 10 is read below.
    ASSERT_GE(events.size(), 11u);
    // Bits 16 to 22 hold the extra cycles under the counted-style bit: 0x82 is 0x80 + 2, and 0x9C
    // below is 0x80 + 28.
    EXPECT_EQ(events[2].flags, 0x0082'0100u) << "ADD.S: counted style, 2 extra cycles, FPU";
    EXPECT_EQ(events[10].flags, 0x009C'0100u) << "SQRT.S: 28 extra cycles";
    EXPECT_EQ(events[3].flags, 0x0080'2100u) << "SWC1: store, FPU";
}

}  // namespace
}  // namespace zvk::translator_test
