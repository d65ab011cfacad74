// Until the slow path is linked in, an instruction that no fast path may account fails closed
// instead of running unaccounted.
#include "runtime/execution/timing_slow_path.h"

#include "runtime/execution/support_runtime.h"

namespace zvk::execution {

void step_instruction_slow(std::uint32_t, std::uint32_t, zadezo_context*) {
    fail_closed_unavailable("step_instruction_slow", "step-instruction-slow");
}

}  // namespace zvk::execution
