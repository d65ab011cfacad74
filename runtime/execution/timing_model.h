#pragma once
// The C++ side of the timing entry points that translated code calls: the per-instruction fast
// paths, the three block and loop hooks, the rounding mode and the SP register word access.
// timing_entry_points.cpp forwards each C entry point here and holds nothing else, so a test can
// replace every timing entry point at link time.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/execution/cache_model.h"
#include "runtime/execution/execution_session.h"
#include "runtime/execution/guest_context.h"
#include "runtime/execution/internal/timing_slow_path.h"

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

// `unbounded` and `budget_mode` as one aligned half-word. `cycle_model` and `hold` are read as
// bytes: a wider load over them would also cover `last_was_branch` and `in_delay_slot`, which
// every step stores, and a load spanning recent narrower stores stalls on store forwarding.
inline constexpr std::size_t mode_pair_offset = 96;
static_assert(offsetof(CpuTimingState, unbounded) == mode_pair_offset &&
              offsetof(CpuTimingState, budget_mode) == mode_pair_offset + 1);
static_assert(std::endian::native == std::endian::little, "the pair holds `unbounded` in its low byte");

inline std::uint32_t mode_pair(const CpuTimingState& s) noexcept {
    std::uint16_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(&s) + mode_pair_offset, sizeof w);
    return w;
}
constexpr bool pair_unbounded(std::uint32_t pair) noexcept { return (pair & 0xFF) != 0; }
constexpr bool pair_budget_mode(std::uint32_t pair) noexcept { return (pair >> 8) != 0; }

/// `hold` on its own: a plain read lets the compiler merge it with `cycle_model` into one load
/// over the stamp bytes between them.
inline bool held(const CpuTimingState& s) noexcept { return __atomic_load_n(&s.hold, __ATOMIC_RELAXED) != 0; }

/// The conditions of both fast paths that do not depend on the mode: no refusing flag, below
/// the ceiling and the deadline, the epoch current and no interrupt deliverable.
[[gnu::always_inline]] inline bool leaf_open(const CpuTimingState& s, std::uint32_t flags, std::uint32_t pair,
                                             const zadezo_context& ctx) noexcept {
    namespace f = instruction_flags;
    if ((flags & (f::no_fast_path | f::always_slow)) != 0) return false;
    if ((flags & f::fpu) != 0 && (ctx.status & status_cu1_bit) == 0) return false;
    if (!pair_unbounded(pair) && s.retired >= retired_ceiling) return false;
    if (s.clock >= s.deadline || s.epoch != *s.epoch_source) return false;
    return !interrupt_deliverable(ctx.status, s.pending_interrupts);
}

/// The common instruction of the cycle model: a pc outside the TLB segments, an I-cache hit, and
/// no memory class or a KSEG0 load or store that hits the D-cache. False, with nothing changed,
/// for every other case.
/// `WithMemory` is false where the caller has sent every instruction with a memory class elsewhere.
template <bool WithMemory>
[[gnu::always_inline]] inline bool cycle_leaf(CpuTimingState& s, std::uint32_t flags, std::uint32_t pc,
                                              std::uint32_t word, std::uint32_t pair,
                                              const zadezo_context& ctx) noexcept {
    const std::uint32_t memory = flags & instruction_flags::memory_mask;
    if ((WithMemory ? memory == instruction_flags::memory_mask : memory != 0) || in_tlb_segment(pc)) return false;
    if (!leaf_open(s, flags, pair, ctx)) return false;
    const CacheLine& line = s.icache_tags[icache_index(pc)];
    if (line.valid == 0 || line.tag != cache_tag(pc)) return false;
    TimingStatistics& st = *s.statistics;
    std::uint32_t cycles = 1 + flags_extra_cycles(flags);
    if (WithMemory && memory != 0) {
        // A KSEG0 address is never in a TLB segment: it needs no translation.
        const std::uint32_t a = effective_address(ctx, word);
        CacheLine& data = s.dcache_tags[dcache_index(a)];
        if (!is_kseg0(a) || data.valid == 0 || data.tag != cache_tag(a)) return false;
        const bool store = flags_memory(flags) == MemoryAccess::store;
        ++(store ? st.stores : st.loads);
        ++st.dcache_hits;
        if (store) data.dirty = 1;
        cycles += 1;
    }
    ++st.fetches;
    ++st.icache_hits;
    charge_cycles(s, cycles);
    s.retired += 1;
    s.slice += 1;
    finish_step(s, flags, pc, word);
    return true;
}

}  // namespace detail

/// Every case of the two fast paths that the leaves below leave out: no state or context, a
/// memory class, a TLB-segment pc, an I-cache miss, any refusal.
[[gnu::noinline]] void step_instruction_general(std::uint32_t flags, std::uint32_t pc, std::uint32_t word,
                                                zadezo_context* ctx);
[[gnu::noinline]] void step_instruction_counted_general(std::uint32_t flags, std::uint32_t pc, std::uint32_t word,
                                                        zadezo_context* ctx);
/// The cycle-model leaves of instructions with a memory class, apart so that the common leaf
/// needs no more registers than the call gives it.
[[gnu::noinline]] void step_instruction_memory(std::uint32_t flags, std::uint32_t pc, std::uint32_t word,
                                               zadezo_context* ctx);
[[gnu::noinline]] void step_instruction_counted_memory(std::uint32_t flags, std::uint32_t pc, std::uint32_t word,
                                                       zadezo_context* ctx);

// The two fast paths are inline so that their C entry points hold them whole: they run for every
// instruction that translated code does not account itself. The common case is a leaf; every
// other case is a tail call.
[[gnu::always_inline]] inline void step_instruction(std::uint32_t flags, std::uint32_t pc, std::uint32_t word,
                                                    zadezo_context* ctx) {
    if ((flags & instruction_flags::memory_mask) != 0) {
        step_instruction_memory(flags, pc, word, ctx);
        return;
    }
    CpuTimingState* s = session_timing_pointer;
    if (s != nullptr && ctx != nullptr && s->cycle_model == 1 && !detail::held(*s)) {
        const std::uint32_t pair = detail::mode_pair(*s);
        if (!detail::pair_budget_mode(pair) && detail::cycle_leaf<false>(*s, flags, pc, word, pair, *ctx)) return;
    }
    step_instruction_general(flags, pc, word, ctx);
}

[[gnu::always_inline]] inline void step_instruction_counted(std::uint32_t flags, std::uint32_t pc, std::uint32_t word,
                                                            zadezo_context* ctx) {
    CpuTimingState* s = session_timing_pointer;
    if (s != nullptr && ctx != nullptr && !detail::held(*s)) {
        const std::uint32_t pair = detail::mode_pair(*s);
        if (detail::pair_budget_mode(pair)) {
            // Budget mode: the budget pays, the clock stands.
            if (s->budget > 1 && flags_memory(flags) != MemoryAccess::cache && detail::leaf_open(*s, flags, pair, *ctx)) {
                s->budget -= 1;
                s->retired += 1;
                s->slice += 1;
                detail::finish_step(*s, flags, pc, word);
                return;
            }
        } else if ((flags & instruction_flags::memory_mask) != 0) {
            step_instruction_counted_memory(flags, pc, word, ctx);
            return;
        } else if (s->cycle_model == 1 && detail::cycle_leaf<false>(*s, flags, pc, word, pair, *ctx)) {
            return;
        }
    }
    step_instruction_counted_general(flags, pc, word, ctx);
}

/// A loop that polls one device status word until a bit changes, at its load `pc`:
///   pc       lw    rt, offset(base)
///   pc + 4   andi  rt2, rt, mask
///   pc + 8   beq or bne  rt2, $zero, pc
///   pc + 12  nop
/// Until the next device event the word reads the same, so every iteration that ends before the
/// deadline repeats the last one: they are accounted at once, as the single steps would account
/// them, and the monitor serves their reads without a fault each. Nothing when the loop, the
/// word or the state does not allow it; the load at `pc` is then accounted as before.
[[gnu::noinline]] void repeat_device_poll(CpuTimingState& s, std::uint32_t flags, std::uint32_t pc, std::uint32_t word,
                                          zadezo_context& ctx) noexcept;
/// A load reached from the delay slot three words on: a loop head that may poll a device.
inline bool at_poll_loop_head(const CpuTimingState& s, std::uint32_t flags, std::uint32_t pc) noexcept {
    return flags_memory(flags) == MemoryAccess::load && s.in_delay_slot != 0 && s.last_pc == pc + 12 &&
           s.last_word == 0;
}

/// Every case of `account_integer_block` that the inline part below leaves out.
[[gnu::noinline]] int account_integer_block_general(std::uint32_t first_pc, std::uint32_t n, std::uint32_t last_word,
                                                    zadezo_context* ctx) noexcept;

/// A straight block of 4 to 8 ALU instructions in one resident I-cache line outside the TLB
/// segments, inline; the TLB-segment and miss cases and every refusal go out of line.
[[gnu::always_inline]] inline int account_integer_block(std::uint32_t first_pc, std::uint32_t n,
                                                        std::uint32_t last_word, zadezo_context* ctx) noexcept {
    CpuTimingState* s = session_timing_pointer;
    if (s == nullptr || ctx == nullptr || n - 4 > 4 || (first_pc & 3) != 0 || (first_pc & 0x1F) + 4 * n > 32 ||
        in_tlb_segment(first_pc))
        return account_integer_block_general(first_pc, n, last_word, ctx);
    // Blocks need the cycle model without budget mode and with no hold, and end at the ceiling
    // at the latest.
    const std::uint32_t pair = detail::mode_pair(*s);
    if (s->cycle_model != 1 || detail::held(*s) || detail::pair_budget_mode(pair) ||
        (!detail::pair_unbounded(pair) && s->retired > retired_ceiling - n))
        return account_integer_block_general(first_pc, n, last_word, ctx);
    const ExecutionSession* session = s->session;
    const CacheLine& line = s->icache_tags[icache_index(first_pc)];
    if ((session != nullptr && session->cpu_costs_enabled) || s->epoch != *s->epoch_source ||
        interrupt_deliverable(ctx->status, s->pending_interrupts) || line.valid == 0 || line.tag != cache_tag(first_pc) ||
        s->clock >= s->deadline || (s->half_cycle + n) / 2 >= s->deadline - s->clock)
        return account_integer_block_general(first_pc, n, last_word, ctx);
    TimingStatistics& st = *s->statistics;
    st.fetches += n;
    st.icache_hits += n;
    charge_cycles(*s, n);
    s->retired += n;
    s->slice += n;
    *s->count_mirror = s->clock;
    s->last_was_branch = 0;
    s->in_delay_slot = 0;
    s->last_pc = first_pc + 4 * n - 4;
    s->last_word = last_word;
    if (session != nullptr && session->batch_statistics) {
        s->batched_instructions += n;
        s->batches += 1;
    }
    return 1;
}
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
