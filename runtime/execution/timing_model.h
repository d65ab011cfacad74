#pragma once
// The C++ side of the timing entry points that translated code calls: the per-instruction fast
// paths, the three block and loop hooks, the rounding mode and the SP register word access.
// timing_entry_points.cpp forwards each C entry point here and holds nothing else, so a test can
// replace every timing entry point at link time.

#include <cstdint>

#include "runtime/execution/guest_context.h"

namespace zvk::execution::timing {

void step_instruction(std::uint32_t flags, std::uint32_t pc, std::uint32_t word, zadezo_context* ctx);
void step_instruction_counted(std::uint32_t flags, std::uint32_t pc, std::uint32_t word, zadezo_context* ctx);
int account_integer_block(std::uint32_t first_pc, std::uint32_t n, std::uint32_t last_word,
                          zadezo_context* ctx) noexcept;
int account_cached_instruction_block(std::uint32_t first_pc, std::uint32_t n, std::uint32_t last_word,
                                     std::uint32_t extra_cycles, int has_fpu, const std::uint64_t* addresses,
                                     const std::uint8_t* descriptors, std::uint32_t count,
                                     zadezo_context* ctx) noexcept;
std::uint32_t account_cached_integer_loop(std::uint32_t loop_pc, std::uint32_t body, std::uint32_t last_word,
                                          std::uint64_t base, std::uint32_t stride, std::uint64_t wanted,
                                          const std::uint32_t* descriptors, std::uint32_t count,
                                          zadezo_context* ctx) noexcept;
void set_guest_rounding_mode(std::uint32_t value) noexcept;
std::uint32_t load_word_via_mmio(std::uint8_t* rdram, std::uint64_t base, std::int16_t offset) noexcept;
void store_word_via_mmio(std::uint8_t* rdram, std::uint64_t base, std::int16_t offset, std::uint32_t value) noexcept;

/// A block or loop switch value: on when unset or exactly "1".
bool batch_switch_on(const char* value) noexcept;

}  // namespace zvk::execution::timing
