// Timing entry points until the CPU timing model is linked in: generated code that reaches one
// fails closed instead of running unaccounted.
#include "runtime/execution/support_runtime.h"

using zvk::execution::fail_closed_unavailable;

extern "C" {

void step_instruction(std::uint32_t, std::uint32_t, std::uint32_t, zadezo_context*) {
    fail_closed_unavailable("step_instruction", "step-instruction");
}
void step_instruction_counted(std::uint32_t, std::uint32_t, std::uint32_t, zadezo_context*) {
    fail_closed_unavailable("step_instruction_counted", "step-instruction-counted");
}
int account_integer_block(std::uint32_t, std::uint32_t, std::uint32_t, zadezo_context*) {
    fail_closed_unavailable("account_integer_block", "account-integer-block");
}
int account_cached_instruction_block(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, int,
                                     const std::uint64_t*, const std::uint8_t*, std::uint32_t, zadezo_context*) {
    fail_closed_unavailable("account_cached_instruction_block", "account-cached-instruction-block");
}
std::uint32_t account_cached_integer_loop(std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t,
                                          std::uint64_t, const std::uint32_t*, std::uint32_t, zadezo_context*) {
    fail_closed_unavailable("account_cached_integer_loop", "account-cached-integer-loop");
}
void set_guest_rounding_mode(std::uint32_t) { fail_closed_unavailable("set_guest_rounding_mode", "set-guest-rounding-mode"); }
std::uint32_t load_word_via_mmio(std::uint8_t*, std::uint64_t, std::int16_t) {
    fail_closed_unavailable("load_word_via_mmio", "load-word-via-mmio");
}
void store_word_via_mmio(std::uint8_t*, std::uint64_t, std::int16_t, std::uint32_t) {
    fail_closed_unavailable("store_word_via_mmio", "store-word-via-mmio");
}

}  // extern "C"
