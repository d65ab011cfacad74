#pragma once
// The C++ side of the timing entry points that translated code calls: the per-instruction fast
// paths, the three block and loop hooks, the rounding mode and the SP register word access.
// timing_entry_points.cpp forwards each C entry point here and holds nothing else, so a test can
// replace every timing entry point at link time.

#include <cstdint>

#include "runtime/execution/cache_model.h"
#include "runtime/execution/execution_session.h"
#include "runtime/execution/guest_context.h"
#include "runtime/execution/timing_slow_path.h"

namespace zvk::execution::timing {

namespace detail {
/// Conditions shared by both fast paths, after their own mode tests.
inline bool fast_path_open(const CpuTimingState& s, std::uint32_t flags, const zadezo_context& ctx) noexcept {
    namespace f = instruction_flags;
    if (s.hold != 0 || (flags & (f::no_fast_path | f::always_slow)) != 0) return false;
    if (s.unbounded == 0 && s.retired >= retired_ceiling) return false;
    if (s.clock >= s.deadline || s.epoch != *s.epoch_source) return false;
    if (interrupt_deliverable(ctx.status, s.pending_interrupts)) return false;
    return (flags & f::fpu) == 0 || (ctx.status & status_cu1_bit) != 0;
}

inline void finish_step(CpuTimingState& s, std::uint32_t flags, std::uint32_t pc, std::uint32_t word) noexcept {
    *s.count_mirror = s.clock;
    stamp_instruction(s, flags, pc, word);
}

}  // namespace detail

// The two fast paths are inline so that their C entry points hold them whole: they run for every
// instruction that translated code does not account itself.
inline void step_instruction(std::uint32_t flags, std::uint32_t pc, std::uint32_t word, zadezo_context* ctx) {
    CpuTimingState* s = session_timing_pointer;
    if (s == nullptr || ctx == nullptr) return;
    if (s->session != nullptr && s->session->cpu_costs_enabled) ++s->session->step_calls;
    if (s->budget_mode != 0 || s->cycle_model == 0 || !detail::fast_path_open(*s, flags, *ctx)) {
        step_instruction_slow(pc, word, ctx);
        return;
    }
    s->retired += 1;
    s->slice += 1;
    charge_cycles(*s, instruction_cost(*s, flags, pc, word, *ctx));
    detail::finish_step(*s, flags, pc, word);
}

inline void step_instruction_counted(std::uint32_t flags, std::uint32_t pc, std::uint32_t word, zadezo_context* ctx) {
    CpuTimingState* s = session_timing_pointer;
    const bool open = s != nullptr && ctx != nullptr && flags_memory(flags) != MemoryAccess::cache &&
                      (s->cycle_model != 0 || (s->budget_mode != 0 && s->budget > 1)) &&
                      detail::fast_path_open(*s, flags, *ctx);
    if (!open) {
        timing::step_instruction(flags, pc, word, ctx);
        return;
    }
    if (s->budget_mode != 0)
        s->budget -= 1;
    else
        charge_cycles(*s, instruction_cost(*s, flags, pc, word, *ctx));
    s->retired += 1;
    s->slice += 1;
    detail::finish_step(*s, flags, pc, word);
}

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
