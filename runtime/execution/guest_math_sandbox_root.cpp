// Kept apart from the runner so that only programs that run the linked tree ask their image for it.
#include "runtime/execution/guest_math_sandbox.h"

namespace zvk::execution {

int run_sandboxed_guest_math(std::uint8_t* memory, std::uint64_t memory_size, zadezo_context* ctx,
                             std::uint32_t permit) {
    return run_sandboxed_guest_function(linked_sandboxed_guest_math_root(), memory, memory_size, ctx, permit);
}

}  // namespace zvk::execution
