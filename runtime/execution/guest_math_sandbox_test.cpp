/*
 * Checks the sandbox runner through two small guest routines, one that returns and one that
 * escapes after disturbing the floating-point state. Their writes to memory and the context show
 * whether they ran and what the sandbox held.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <vector>

#include "runtime/execution/execution.h"

namespace zvk::execution {
namespace {

// Stand-ins for bounds-checked translations.
void writes_then_returns(GuestMathSandbox* sandbox, std::uint8_t* memory, zadezo_context* ctx) {
    memory[0] = static_cast<std::uint8_t>(sandbox->memory_size);
    ctx->gpr[2] = sandbox->permit;
}
void changes_rounding_then_escapes(GuestMathSandbox* sandbox, std::uint8_t* memory, zadezo_context*) {
    std::fesetround(FE_UPWARD);
    // Volatile keeps the division at run time, so the flag really is raised. The quotient is
    // +infinity, so the byte stored is 1.
    volatile double zero = 0.0;
    memory[1] = static_cast<std::uint8_t>(1.0 / zero > 0);   // raises divide-by-zero
    sandbox_escape(sandbox);
}

TEST(GuestMathSandbox, NormalReturnIsOneWithTheSandboxFilled) {
    std::vector<std::uint8_t> memory(64, 0);
    zadezo_context ctx{};
    EXPECT_EQ(run_sandboxed_guest_function(writes_then_returns, memory.data(), 0x40, &ctx, 1), 1);
    EXPECT_EQ(memory[0], 0x40);
    EXPECT_EQ(ctx.gpr[2], 1u);
}

TEST(GuestMathSandbox, EscapeIsZeroAndTheFloatingPointEnvironmentIsRestored) {
    // Sets a known rounding mode and clear flags, so that the checks below can only see what the
    // run left behind.
    std::fesetround(FE_TONEAREST);
    std::feclearexcept(FE_ALL_EXCEPT);
    std::vector<std::uint8_t> memory(64, 0);
    zadezo_context ctx{};
    EXPECT_EQ(run_sandboxed_guest_function(changes_rounding_then_escapes, memory.data(), 64, &ctx, 0), 0);
    // The write made before the escape remains: unwinding does not roll guest memory back.
    EXPECT_EQ(memory[1], 1);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO), 0);
}

TEST(GuestMathSandbox, MissingRootMemoryOrContextRunsNothing) {
    std::vector<std::uint8_t> memory(64, 0);
    zadezo_context ctx{};
    EXPECT_EQ(run_sandboxed_guest_function(nullptr, memory.data(), 64, &ctx, 1), 0);
    EXPECT_EQ(run_sandboxed_guest_function(writes_then_returns, nullptr, 64, &ctx, 1), 0);
    EXPECT_EQ(run_sandboxed_guest_function(writes_then_returns, memory.data(), 64, nullptr, 1), 0);
    // A run would have stored 64 here.
    EXPECT_EQ(memory[0], 0);
}

}  // namespace
}  // namespace zvk::execution
