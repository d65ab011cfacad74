/*
 * Runs translated guest functions through the sandbox runner and checks the values they leave in
 * memory and registers, the effect of the permit, and which accesses are refused. The fixture
 * gives each test fresh memory and a fresh context, with the inputs at fixed guest addresses. Its
 * run helpers load the argument registers and return the runner's answer, 1 for a completed run
 * and 0 for an escape.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cstdint>
#include <vector>

#include "guest_programs/guest_sandbox.h"
#include "runtime/execution/execution.h"

namespace zvk::translator_test {
namespace {

namespace program = zvk::guest_programs::guest_sandbox;

// The output area is four floats followed by one converted integer at out + 16.
constexpr std::uint32_t matrix = 0x8000'1000, vector = 0x8000'1100, out = 0x8000'1200;
constexpr std::uint32_t sentinel = 0xDEAD'BEEF;

// Guest addresses must be sign-extended: 0x80001000 becomes 0xFFFFFFFF80001000, which
// sandbox_offset wraps to 0x1000. Left unextended, it would land far outside the block and escape.
std::uint64_t sx(std::uint32_t v) { return execution::sign_extend_32(v); }

class SandboxTranslation : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts from a known host mode, so the later fegetround checks do not depend on an
        // earlier test.
        std::fesetround(FE_TONEAREST);
        const float m[16] = {1, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1};
        const float v[4] = {0.25f, 1.25f, 3, 4};
        for (std::uint32_t i = 0; i < 16; ++i) put(matrix + 4 * i, std::bit_cast<std::uint32_t>(m[i]));
        for (std::uint32_t i = 0; i < 4; ++i) put(vector + 4 * i, std::bit_cast<std::uint32_t>(v[i]));
        put(out + 16, sentinel);
        ctx.status = execution::status_fr_bit | execution::status_cu1_bit;
        execution::apply_float_register_mode(ctx);
        ctx.gpr[29] = sx(0x8000'3000u);
    }
    void put(std::uint32_t address, std::uint32_t value) { execution::store_u32(memory.data(), address, value); }
    std::uint32_t get(std::uint32_t address) { return execution::load_u32(memory.data(), address); }
    float result(std::uint32_t i) { return std::bit_cast<float>(get(out + 4 * i)); }
    int run_transform(std::uint32_t scale, std::uint32_t permit) {
        ctx.gpr[4] = sx(matrix);
        ctx.gpr[5] = sx(vector);
        ctx.gpr[6] = sx(out);
        ctx.gpr[7] = scale;
        return execution::run_sandboxed_guest_math(memory.data(), memory.size(), &ctx, permit);
    }
    int run(execution::SandboxedGuestFunction f, std::uint32_t address) {
        ctx.gpr[4] = sx(address);
        return execution::run_sandboxed_guest_function(f, memory.data(), memory.size(), &ctx, 1);
    }

    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(0x40'0000, 0);
    zadezo_context ctx{};
};

// Each output is a matrix row times the vector; the first is 1 * 0.25 + 2 * 1.25 = 2.75. The
// integer is 2, where rounding 2.75 to nearest would give 3.
TEST_F(SandboxTranslation, MatrixTimesVectorWithItsCallees) {
    ASSERT_EQ(run_transform(0, 0), 1);
    EXPECT_EQ(result(0), 2.75f);
    EXPECT_EQ(result(1), 3.0f);
    EXPECT_EQ(result(2), 4.0f);
    EXPECT_EQ(result(3), 8.5f);
    EXPECT_EQ(get(out + 16), 2u) << "converted toward zero, the mode the routine set";
    EXPECT_EQ(std::fegetround(), FE_TONEAREST) << "the runner restored the host mode";
    EXPECT_EQ(ctx.gpr[29], sx(0x8000'3000u));
}

// Scaling doubles the outputs, 2.75 to 5.5 and 8.5 to 17. Truncating 5.5 gives 5, where rounding
// to nearest would give 6.
TEST_F(SandboxTranslation, PermitLetsTheOptionalCalleeRun) {
    ASSERT_EQ(run_transform(1, 1), 1);
    EXPECT_EQ(result(0), 5.5f);
    EXPECT_EQ(result(3), 17.0f);
    EXPECT_EQ(get(out + 16), 5u);
}

// An escape does not roll memory back: the first output keeps its unscaled value while the integer
// slot still holds the sentinel.
TEST_F(SandboxTranslation, WithoutPermitTheOptionalCalleeEscapesBeforeWritingAnything) {
    EXPECT_EQ(run_transform(1, 0), 0);
    EXPECT_EQ(result(0), 2.75f) << "written before the escape";
    EXPECT_EQ(get(out + 16), sentinel) << "nothing after the escape ran";
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST_F(SandboxTranslation, EveryAccessIsCheckedAgainstTheMemoryBlock) {
    put(0x803F'FFFC, 0x1234'5678);
    struct Case {
        execution::SandboxedGuestFunction f;
        std::uint32_t address;
        int result;
    };
    // The block ends at guest 0x80400000. A word at 0x803FFFFC has exactly 4 bytes left and
    // passes, while one at 0x80400000 has an offset equal to the size and fails.
    const Case cases[] = {
        {program::sb_load_word, 0x803F'FFFC, 1}, {program::sb_load_word, 0x803F'FFFE, 0},
        {program::sb_load_word, 0x8040'0000, 0}, {program::sb_load_word, 0x8000'0002, 0},
        {program::sb_load_byte, 0x803F'FFFF, 1}, {program::sb_load_word, 0xA000'0000, 0},
        {program::sb_load_word, 0x0010'0000, 0}, {program::sb_store_word, 0x803F'FFFD, 0},
        {program::sb_store_word, 0x8000'0010, 1}, {program::sb_read_status, 0, 0},
        // The MI register sites of the instrumented form are checked accesses here: they escape.
        {program::sb_read_mi_mask, 0, 0}, {program::sb_write_mi_mask, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.f, c.address), c.result) << std::hex << c.address;
    // Loads again because later cases in the loop ran on the same context.
    EXPECT_EQ(run(program::sb_load_word, 0x803F'FFFC), 1);
    EXPECT_EQ(ctx.gpr[2], 0x1234'5678u);
}

}  // namespace
}  // namespace zvk::translator_test
