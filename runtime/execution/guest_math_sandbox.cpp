/*
 * Runs a guest routine between a setjmp and a longjmp, so an escape abandons it from whatever call
 * depth it has reached. The host floating-point environment is saved before the run and put back
 * on both ways out.
 */
#include "runtime/execution/guest_math_sandbox.h"

#include <cfenv>
#include <cstdlib>

namespace zvk::execution {

void sandbox_escape(GuestMathSandbox* sandbox) noexcept { std::longjmp(sandbox->jump_buffer, 1); }

int run_sandboxed_guest_function(SandboxedGuestFunction root, std::uint8_t* memory, std::uint64_t memory_size,
                                 zadezo_context* ctx, std::uint32_t permit) {
    if (root == nullptr || memory == nullptr || ctx == nullptr) return 0;
    std::fenv_t saved;
    // Besides saving the environment, this clears the exception flags and selects non-stop mode,
    // so a guest divide-by-zero does not trap on the host.
    if (std::feholdexcept(&saved) != 0) return 0;
    GuestMathSandbox sandbox{};
    sandbox.memory_size = memory_size;
    sandbox.permit = permit;
    // Stays 0 on an escape, because the longjmp skips the assignment after the call.
    volatile int result = 0;
    if (setjmp(sandbox.jump_buffer) == 0) {
        root(&sandbox, memory, ctx);
        result = 1;
    }
    // Undoes the guest's rounding-mode writes and drops the exceptions it raised.
    if (std::fesetenv(&saved) != 0) std::abort();
    return result;
}

}  // namespace zvk::execution
