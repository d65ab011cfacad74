// Kept apart from the runner so that only programs that run the linked tree need its root.
#include "runtime/execution/guest_math_sandbox.h"

namespace zvk::execution {

int run_sandboxed_guest_math(std::uint8_t* memory, std::uint64_t memory_size, zadezo_context* ctx,
                             std::uint32_t permit) {
    return run_sandboxed_guest_function(sandboxed_guest_math_root, memory, memory_size, ctx, permit);
}

}  // namespace zvk::execution
