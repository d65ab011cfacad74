// The C entry points of the timing table, and nothing else: each forwards to the timing model, so
// that a test program can replace all of them at link time with a recording hook.
#include "runtime/execution/runtime_entry.h"
#include "runtime/execution/timing_model.h"

namespace timing = zvk::execution::timing;

extern "C" {

// The `timing::` prefix matters: an unqualified call would name this very function and recurse
// without end.
void step_instruction(std::uint32_t flags, std::uint32_t pc, std::uint32_t word, zadezo_context* ctx) {
    timing::step_instruction(flags, pc, word, ctx);
}
void step_instruction_counted(std::uint32_t flags, std::uint32_t pc, std::uint32_t word, zadezo_context* ctx) {
    timing::step_instruction_counted(flags, pc, word, ctx);
}
// The result goes back to the translated caller unchanged, so its meaning is set by the timing
// model alone.
int account_integer_block(std::uint32_t first_pc, std::uint32_t count, std::uint32_t last_word, zadezo_context* ctx) {
    return timing::account_integer_block(first_pc, count, last_word, ctx);
}
// The descriptors are single bytes here but 32-bit words in the loop form below. C linkage leaves
// parameter types out of the symbol, so a replacement hook with the wrong element type would still
// link.
int account_cached_instruction_block(std::uint32_t first_pc, std::uint32_t count, std::uint32_t last_word,
                                     std::uint32_t extra_cycles, int has_fpu, const std::uint64_t* addresses,
                                     const std::uint8_t* access_descriptors, std::uint32_t access_count,
                                     zadezo_context* ctx) {
    return timing::account_cached_instruction_block(first_pc, count, last_word, extra_cycles, has_fpu, addresses,
                                                    access_descriptors, access_count, ctx);
}
std::uint32_t account_cached_integer_loop(std::uint32_t loop_pc, std::uint32_t body_length, std::uint32_t last_word,
                                          std::uint64_t base_address, std::uint32_t stride,
                                          std::uint64_t iterations_wanted, const std::uint32_t* access_descriptors,
                                          std::uint32_t count, zadezo_context* ctx) {
    return timing::account_cached_integer_loop(loop_pc, body_length, last_word, base_address, stride,
                                               iterations_wanted, access_descriptors, count, ctx);
}
// Only the low two bits of `value` choose the mode, so 5 acts like 1.
void set_guest_rounding_mode(std::uint32_t value) { timing::set_guest_rounding_mode(value); }
// `offset` is signed: a base ending in A4040010 with offset -16 addresses A4040000.
std::uint32_t load_word_via_mmio(std::uint8_t* rdram, std::uint64_t base, std::int16_t offset) {
    return timing::load_word_via_mmio(rdram, base, offset);
}
// Takes the address in the same form as the load, with the value as a full 32-bit word.
void store_word_via_mmio(std::uint8_t* rdram, std::uint64_t base, std::int16_t offset, std::uint32_t value) {
    timing::store_word_via_mmio(rdram, base, offset, value);
}

}  // extern "C"
