// The instructions the other translation tests leave out, each result computed here by hand or by
// a reference written in the test; every overflow and trap fails closed with its own pc.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "guest_programs/guest_fixtures.h"
#include "tools/translator/guest_harness.h"
#include "tools/translator/recording_timing.h"

namespace zvk::translator_test {
namespace {

namespace program = zvk::guest_programs::guest_fixtures;
namespace sym = program::symbols;

constexpr std::uint32_t results = 0x8010'0000;
// The top fraction bit is clear, which marks a quiet NaN in the older MIPS encoding, the reverse
// of the usual host convention.
constexpr std::uint32_t default_nan_s = 0x7FBF'FFFFu;
constexpr std::uint64_t default_nan_d = 0x7FF7'FFFF'FFFF'FFFFull;

// Gives a 32-bit value the form a 64-bit register holds it in: 0x80000000 becomes
// 0xFFFFFFFF80000000.
std::uint64_t sx(std::uint32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))); }
std::uint64_t sx64(std::int64_t v) { return static_cast<std::uint64_t>(v); }
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// A new harness is built for each test, while the timing recorder and the host rounding mode are
// shared and must be reset. The conversion tests rely on starting in round-to-nearest.
class InstructionCoverage : public ::testing::Test {
protected:
    void SetUp() override {
        recording_timing().reset();
        std::fesetround(FE_TONEAREST);
    }
    GuestHarness guest{program::program_sections()};
};

TEST_F(InstructionCoverage, TrappingArithmeticWithoutOverflowAndCompareAgainstZero) {
    // No pair overflows 32 bits in the sums and differences below, so the trapping forms must
    // complete.
    const std::int32_t pairs[][2] = {{0x1234'5678, -65536}, {-16, 5}, {0x7FFF'FFF0, 0}};
    for (const auto& [x, y] : pairs) {
        guest.call(sym::cov_arith, sx(results), sx64(x), sx64(y));
        const std::int64_t a = x, b = y;
        // The first three results are 32-bit and sign-extended, the next three 64-bit, and the
        // last two must be 0 for each pair. For -16 and 5 that is -11, -21, -21, -11, -9, -21, 0,
        // 0.
        const std::uint64_t expected[] = {
            sx(static_cast<std::uint32_t>(a + b)), sx(static_cast<std::uint32_t>(a - 5)),
            sx(static_cast<std::uint32_t>(a - b)), sx64(a + b), sx64(a + 7), sx64(a - b), 0, 0};
        for (std::uint32_t i = 0; i < std::size(expected); ++i)
            EXPECT_EQ(guest.doubleword(results + 8 * i), expected[i]) << "result " << i << " of " << x << ", " << y;
    }
}

// `function` is both the address called and, in a trapping row, the pc expected in the failure
// text. The trapping instruction therefore has to be the first one of its function. `name` only
// labels a failed check.
struct TrapRow {
    const char* name;
    std::uint32_t function;
    std::uint64_t a0, a1;
    bool traps;
};

// Rows mostly come in pairs on either side of the condition. The ADDI rows pin the immediate to
// 0x100: 0x7FFFFF00 + 0x100 overflows, while 0x7FFFFEFF + 0x100 is exactly 0x7FFFFFFF. The TGEI
// and TLTI rows likewise put theirs at -3. For unsigned compares -1 is the largest value, so TGEU
// traps on -1 against 5. Immediate forms ignore a1, which is passed as 0.
const TrapRow trap_rows[] = {
    {"ADD", sym::cov_add, sx(0x7FFF'FFFF), 1, true},
    {"ADD", sym::cov_add, 5, sx64(-3), false},
    {"ADDI", sym::cov_addi, sx(0x7FFF'FF00), 0, true},
    {"ADDI", sym::cov_addi, sx(0x7FFF'FEFF), 0, false},
    {"SUB", sym::cov_sub, sx(0x8000'0000), 1, true},
    {"SUB", sym::cov_sub, 0, 1, false},
    {"DADD", sym::cov_dadd, 0x7FFF'FFFF'FFFF'FFFFull, 1, true},
    {"DADD", sym::cov_dadd, 1ull << 40, 1ull << 40, false},
    {"DADDI", sym::cov_daddi, 0x8000'0000'0000'00FFull, 0, true},
    {"DADDI", sym::cov_daddi, 0, 0, false},
    {"DSUB", sym::cov_dsub, 0x8000'0000'0000'0000ull, 1, true},
    {"DSUB", sym::cov_dsub, 1, 2, false},
    {"TGE", sym::cov_tge, sx64(-1), sx64(-2), true},
    {"TGE", sym::cov_tge, sx64(-2), sx64(-1), false},
    {"TGEU", sym::cov_tgeu, sx64(-1), 5, true},
    {"TGEU", sym::cov_tgeu, 5, sx64(-1), false},
    {"TLT", sym::cov_tlt, sx64(-2), sx64(-1), true},
    {"TLT", sym::cov_tlt, sx64(-1), sx64(-2), false},
    {"TLTU", sym::cov_tltu, 5, sx64(-1), true},
    {"TLTU", sym::cov_tltu, sx64(-1), 5, false},
    {"TEQ", sym::cov_teq, 7, 7, true},
    {"TEQ", sym::cov_teq, 7, 8, false},
    {"TNE", sym::cov_tne, 7, 8, true},
    {"TNE", sym::cov_tne, 7, 7, false},
    {"TGEI", sym::cov_tgei, sx64(-3), 0, true},
    {"TGEI", sym::cov_tgei, sx64(-4), 0, false},
    {"TGEIU", sym::cov_tgeiu, sx64(-1), 0, true},
    {"TGEIU", sym::cov_tgeiu, 5, 0, false},
    {"TLTI", sym::cov_tlti, sx64(-4), 0, true},
    {"TLTI", sym::cov_tlti, sx64(-3), 0, false},
    {"TLTIU", sym::cov_tltiu, 5, 0, true},
    {"TLTIU", sym::cov_tltiu, sx64(-1), 0, false},
    {"TEQI", sym::cov_teqi, sx64(-3), 0, true},
    {"TEQI", sym::cov_teqi, 3, 0, false},
    {"TNEI", sym::cov_tnei, 3, 0, true},
    {"TNEI", sym::cov_tnei, sx64(-3), 0, false},
    // Unsigned compares against zero and a register against itself are decided by the word.
    {"TGEIU 0", sym::cov_tgeiu_zero, 0, 0, true},
    {"TLTIU 0", sym::cov_tltiu_zero, 0, 0, false},
    {"TLTIU 0", sym::cov_tltiu_zero, sx64(-1), 0, false},
    {"TGEU zero", sym::cov_tgeu_zero, 0, 0, true},
    {"TLTU zero", sym::cov_tltu_zero, 0, 0, false},
    {"TEQ self", sym::cov_teq_self, 9, 0, true},
    {"SYSCALL", sym::cov_syscall, 0, 0, true},
};

TEST_F(InstructionCoverage, UntakenTrapsAndOverflowsFallThrough) {
    for (const TrapRow& row : trap_rows) {
        if (row.traps) continue;
        // A function whose trap is not taken runs on and returns 1.
        EXPECT_EQ(guest.call(row.function, row.a0, row.a1), 1u) << row.name << " " << row.a0;
    }
}

// Uses plain TEST, so the parent holds no harness. Each statement builds its own in the child
// process, where the dispatcher must still be free or the constructor throws before the guest code
// runs.
TEST(InstructionCoverageDeathTest, EveryTrapAndOverflowFailsClosedAtItsPc) {
    for (const TrapRow& row : trap_rows) {
        if (!row.traps) continue;
        // The filled text takes 150 bytes with its terminator. EXPECT_DEATH searches for it as a
        // regular expression in stderr; it holds no special characters, so it matches literally.
        char expected[160];
        std::snprintf(expected, sizeof expected,
                      "zvk minimal runtime: unsupported operation in reserved_instruction; failing closed\n"
                      "ZVK-SUPPORT failure=minimal-runtime/reserved-instruction-%08x\n",
                      row.function);
        EXPECT_DEATH(
            {
                GuestHarness guest{program::program_sections()};
                guest.call(row.function, row.a0, row.a1);
            },
            expected)
            << row.name;
    }
}

TEST_F(InstructionCoverage, JumpsLocalAndTail) {
    EXPECT_EQ(guest.call(sym::cov_jump, 0), 11u);
    EXPECT_EQ(guest.call(sym::cov_tail, 0), 4u);
    // Only the tail jump passes through the dispatcher. The local jump stays inside its function,
    // and the harness's own `call` is not logged.
    EXPECT_EQ(guest.calls, (std::vector<std::int32_t>{static_cast<std::int32_t>(sym::cov_bump1)}));
}

TEST_F(InstructionCoverage, EveryBranchFormAndItsDelaySlot) {
    for (const std::int64_t a : {-5ll, 0ll, 7ll}) {
        // The second value of b makes the operands unequal, so the equality branches are seen both
        // taken and not taken for each a.
        for (const std::int64_t b : {a, a + 1}) {
            // Bits: BLTZ BGEZ BLEZ BGTZ, their likely forms, BEQ BNE BEQL BNEL, BEQ a0 a0, BNE a1 a1.
            const bool conditions[] = {a < 0, a >= 0, a <= 0, a > 0, a < 0, a >= 0, a <= 0, a > 0,
                                       a == b, a != b, a == b, a != b, true, false};
            const bool likely[] = {false, false, false, false, true, true, true, true,
                                   false, false, true, true, false, false};
            // Builds the reference for v0, a mask of taken branches, and for v1, a count of delay
            // slots run. With a = b = -5 the even bits 0 to 12 are set, giving 0x1555. The eight
            // plain branches run their slots and three of the six likely ones are taken, so the
            // count is 11.
            std::uint64_t taken = 0, slots = 0;
            for (std::size_t i = 0; i < std::size(conditions); ++i) {
                if (conditions[i]) taken |= 1ull << i;
                // A plain branch runs its delay slot either way, a likely branch only when taken.
                if (!likely[i] || conditions[i]) ++slots;
            }
            EXPECT_EQ(guest.call(sym::cov_branches, sx64(a), sx64(b)), taken) << a << ", " << b;
            EXPECT_EQ(guest.ctx().gpr[3], slots) << "delay slots performed for " << a << ", " << b;
        }
    }
}

TEST_F(InstructionCoverage, LinkingBranchesCallAndAlwaysLink) {
    for (const std::int64_t a : {-1ll, 0ll, 3ll}) {
        // One harness serves all three values, so the log of the previous round has to go.
        guest.calls.clear();
        // BLTZAL +1, BGEZAL +2, BLTZALL +4, BGEZALL +8; the likely ones run their slot only when taken.
        const std::uint64_t expected = a < 0 ? 1 + 4 : 2 + 8;
        EXPECT_EQ(guest.call(sym::cov_links, sx64(a), sx(results)), expected) << a;
        EXPECT_EQ(guest.ctx().gpr[3], 3u) << "two plain delay slots and one taken likely one";
        // A link address is the branch address plus 8, which puts the BLTZAL at +16. The same
        // value is expected for 0 and 3, where that branch is not taken.
        EXPECT_EQ(guest.word(results), sym::cov_links + 24) << "BLTZAL links taken or not";
        const std::vector<std::int32_t> calls = a < 0 ? std::vector<std::int32_t>{static_cast<std::int32_t>(sym::cov_bump1),
                                                                                   static_cast<std::int32_t>(sym::cov_bump4)}
                                                      : std::vector<std::int32_t>{static_cast<std::int32_t>(sym::cov_bump2),
                                                                                   static_cast<std::int32_t>(sym::cov_bump8)};
        EXPECT_EQ(guest.calls, calls);
    }
}

struct ConvertRow {
    double value;
    std::int64_t round, trunc, ceil, floor;      // of the double, and of its single unless noted
    bool word_range;                             // the .W forms are in range
    // Singles near 5,000,000,000 are 512 apart, so the .5 is lost on narrowing. CEIL.L.D then
    // gives 5,000,000,001 while CEIL.L.S gives 5,000,000,000.
    std::int64_t single_all = 0;                 // when not 0: every .L.S result (the single rounds)
};

TEST_F(InstructionCoverage, RoundingConversionsToLongAndWord) {
    // 2.5 and 3.5 both lie on ties and round to the even neighbour, 2 and 4, which tells
    // round-to-even from rounding halves up. The last value exceeds 2^31 - 1, so its word results
    // are not checked.
    const ConvertRow rows[] = {
        {2.5, 2, 2, 3, 2, true},
        {-2.5, -2, -2, -2, -3, true},
        {3.5, 4, 3, 4, 3, true},
        {-0.75, -1, 0, 0, -1, true},
        {5'000'000'000.5, 5'000'000'000, 5'000'000'000, 5'000'000'001, 5'000'000'000, false, 5'000'000'000},
    };
    for (const ConvertRow& r : rows) {
        guest.call(sym::cov_fp_convert, bits(r.value), 0, sx(results));
        const auto l = [&](std::uint32_t offset) { return static_cast<std::int64_t>(guest.doubleword(results + offset)); };
        const auto w = [&](std::uint32_t offset) { return static_cast<std::int32_t>(guest.word(results + offset)); };
        EXPECT_EQ(l(0), r.round) << "ROUND.L.D " << r.value;
        EXPECT_EQ(l(8), r.trunc) << "TRUNC.L.D " << r.value;
        EXPECT_EQ(l(16), r.ceil) << "CEIL.L.D " << r.value;
        EXPECT_EQ(l(24), r.floor) << "FLOOR.L.D " << r.value;
        if (r.word_range) {
            // CVT takes the current rounding mode, which is nearest here, so it shares the ROUND
            // column.
            EXPECT_EQ(w(32), r.round) << "CVT.W.D to nearest " << r.value;
            EXPECT_EQ(w(36), r.round) << "ROUND.W.D " << r.value;
            EXPECT_EQ(w(40), r.trunc) << "TRUNC.W.D " << r.value;
            EXPECT_EQ(w(44), r.ceil) << "CEIL.W.D " << r.value;
            EXPECT_EQ(w(48), r.floor) << "FLOOR.W.D " << r.value;
        }
        const std::int64_t s[] = {r.single_all ? r.single_all : r.round, r.single_all ? r.single_all : r.trunc,
                                  r.single_all ? r.single_all : r.ceil, r.single_all ? r.single_all : r.floor,
                                  r.single_all ? r.single_all : r.round};
        const char* names[] = {"ROUND.L.S", "TRUNC.L.S", "CEIL.L.S", "FLOOR.L.S", "CVT.L.S"};
        // The five words end at offset 52; the longs start at 56 to stay 8-byte aligned.
        for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(l(56 + 8 * i), s[i]) << names[i] << " " << r.value;
    }
}

TEST_F(InstructionCoverage, LongToSingleMovesAndTheRemainingCompares) {
    struct Row {
        double x, y;
        std::int64_t integer;
        std::uint32_t single;
        // One bit per compare, in that order from bit 0. LE is false for unordered operands but
        // NGT is true, so the NaN row expects 2 | 8.
        std::uint64_t compares;                  // C.LE.D, C.NGT.D, C.LE.S, C.NGT.S
    };
    // The low payload bit shows whether a move or load keeps the NaN as it is or swaps it for the
    // default one.
    const double nan = std::bit_cast<double>(0x7FF8'0000'0000'0001ull);
    const Row rows[] = {
        {-1.5, 2.0, (1ll << 40) + 1, 0x5380'0000u, 1 | 2 | 4 | 8},
        {2.0, -1.5, -3, 0xC040'0000u, 0},
        {2.0, 2.0, 0, 0, 1 | 2 | 4 | 8},
        {nan, 1.0, 7, 0x40E0'0000u, 2 | 8},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(guest.call(sym::cov_fp_misc, bits(r.x), sx64(r.integer), sx(results), bits(r.y)), r.compares) << r.x;
        EXPECT_EQ(guest.word(results), r.single) << "CVT.S.L " << r.integer;
        EXPECT_EQ(guest.word(results + 4), r.single) << "LWC1 and SWC1 through an odd register";
        // Compared as bit patterns, since a NaN is unequal to itself even when copied correctly.
        EXPECT_EQ(guest.doubleword(results + 8), bits(r.x)) << "MOV.D";
        // ABS.D may clear only the sign bit; a NaN payload has to survive it.
        EXPECT_EQ(guest.doubleword(results + 16), bits(r.x) & ~(1ull << 63)) << "ABS.D";
        EXPECT_EQ(guest.doubleword(results + 24), bits(r.x)) << "LDC1";
    }
}

TEST_F(InstructionCoverage, HiAndLoMoves) {
    // The value has bits set in its upper half, so a move through HI or LO that kept only 32 bits
    // would be caught.
    EXPECT_EQ(guest.call(sym::cov_hilo, 0x1234'5678'9ABC'DEF0ull, sx64(-7)), 0x1234'5678'9ABC'DEF0ull);
    EXPECT_EQ(guest.ctx().gpr[3], sx64(-7));
}

TEST_F(InstructionCoverage, EverySingleAndDoubleCondition) {
    // Condition n is true when (n & 1) and unordered, (n & 2) and equal, or (n & 4) and less.
    struct Row {
        float a, b;
        std::uint64_t expected;
    };
    const float nan = std::bit_cast<float>(0x7FC0'0001u);
    // Bit n of the mask is condition n. Less sets those with (n & 4), 4 to 7 and 12 to 15, hence
    // 0xF0F0; equal gives 0xCCCC, unordered 0xAAAA and greater 0. Bit 3 of n does not affect the
    // result, so both bytes match. The two zeros compare equal despite their signs.
    const Row rows[] = {{1, 2, 0xF0F0}, {2, 1, 0}, {2, 2, 0xCCCC}, {nan, 1, 0xAAAA}, {-0.0f, 0.0f, 0xCCCC}};
    for (const Row& r : rows) {
        EXPECT_EQ(guest.call(sym::cov_conditions, bits(r.a), bits(r.b), bits(static_cast<double>(r.a)),
                             bits(static_cast<double>(r.b))),
                  r.expected)
            << r.a << " against " << r.b << ", singles";
        // The same operands widened to double must give the same mask, returned in v1.
        EXPECT_EQ(guest.ctx().gpr[3], r.expected) << r.a << " against " << r.b << ", doubles";
    }
}

TEST_F(InstructionCoverage, OperationsThatMakeANanGiveTheDefaultNan) {
    guest.call(sym::cov_nan, 0, 0, sx(results));
    EXPECT_EQ(guest.word(results + 0), default_nan_s) << "0 / 0";
    EXPECT_EQ(guest.doubleword(results + 8), default_nan_d) << "0 / 0";
    EXPECT_EQ(guest.word(results + 16), default_nan_s) << "sqrt(-1)";
    EXPECT_EQ(guest.doubleword(results + 24), default_nan_d) << "sqrt(-1)";
    EXPECT_EQ(guest.word(results + 32), default_nan_s) << "CVT.S.D of a NaN";
    EXPECT_EQ(guest.doubleword(results + 40), default_nan_d) << "CVT.D.S of a NaN";
    EXPECT_EQ(guest.word(results + 48), default_nan_s) << "inf - inf";
    EXPECT_EQ(guest.word(results + 52), default_nan_s) << "0 x inf";
    EXPECT_EQ(guest.doubleword(results + 56), default_nan_d) << "inf + -inf";
    // The volatile read keeps the compiler from folding the division, so the host really performs
    // 0 / 0. Its pattern must differ from the default NaN, or the checks above would also pass on
    // an untouched host result.
    EXPECT_NE(bits(0.0f / [] { volatile float z = 0; return z; }()), default_nan_s) << "the host's own NaN differs";
}

}  // namespace
}  // namespace zvk::translator_test
