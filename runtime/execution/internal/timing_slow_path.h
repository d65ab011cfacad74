#pragma once
// The timing slow path: accounts one guest instruction whenever no fast path may, delivering due
// device events, interrupts and exceptions. The fast paths hand it every instruction they refuse.

#include <cstdint>

#include "runtime/execution/guest_context.h"

namespace zvk::execution {

void step_instruction_slow(std::uint32_t pc, std::uint32_t word, zadezo_context* ctx);

}  // namespace zvk::execution
