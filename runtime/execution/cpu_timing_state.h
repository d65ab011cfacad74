#pragma once
// The CPU timing record that translated code reads and writes directly: the guest COUNT clock,
// the retired count, the device deadline and the inline budget. Generated code addresses the
// fields by offset, so the layout below is fixed.

#include <cstddef>
#include <cstdint>

#include "runtime/execution/guest_context.h"
#include "runtime/execution/instruction_flags.h"
#include "runtime/execution/memory_map.h"

namespace zvk::execution {

struct ExecutionSession;

struct CacheLine {
    std::uint32_t tag;               // physical address bits 12-28
    std::uint32_t valid;
    std::uint32_t dirty;             // D-cache only
};
static_assert(sizeof(CacheLine) == 12);

/// Model counters, in this order; snapshots copy them as an array.
struct TimingStatistics {
    std::uint64_t fetches;
    std::uint64_t icache_hits;
    std::uint64_t icache_misses;
    std::uint64_t loads;
    std::uint64_t stores;
    std::uint64_t dcache_hits;
    std::uint64_t dcache_misses;
    std::uint64_t dirty_writebacks;
    std::uint64_t uncached_accesses;
    std::uint64_t cache_operations;
    std::uint64_t cycles;
    std::uint64_t translation_failures;   // also unknown cache operations
};
static_assert(sizeof(TimingStatistics) == 12 * 8);
inline constexpr std::size_t timing_statistics_count = 12;

/// Counters of one 1 MiB of physical address.
struct SegmentStatistics {
    std::uint64_t icache_misses;
    std::uint64_t dcache_misses;
    std::uint64_t dirty_writebacks;      // charged to the victim line's segment
    std::uint64_t uncached_loads;
    std::uint64_t uncached_stores;
};
static_assert(sizeof(SegmentStatistics) == 40);

inline constexpr std::uint32_t icache_lines = 512;
inline constexpr std::uint32_t dcache_lines = 512;
inline constexpr std::uint32_t icache_line_bytes = 32;
inline constexpr std::uint32_t dcache_line_bytes = 16;
inline constexpr std::uint32_t cache_tag_mask = 0x1FFF'F000;
inline constexpr std::uint32_t icache_miss_cycles = 48;
inline constexpr std::uint32_t dcache_miss_cycles = 40;
inline constexpr std::uint32_t dcache_dirty_miss_cycles = 80;
inline constexpr std::uint32_t uncached_access_cycles = 1;
inline constexpr std::uint64_t retired_ceiling = 24'000'000'000ull;

inline constexpr std::uint32_t module_table_pointer_offset = 0xF'EAA0;   // guest 0x800FEAA0
inline constexpr std::uint32_t timing_segment_count = 158;
inline constexpr std::uint32_t module_table_stride = 32;
inline constexpr std::uint32_t tlb_segment_first = 0x0010'0000;
inline constexpr std::uint32_t tlb_segment_end = 0x1000'0000;

/// Cause IP bits that the slow path keeps in `pending_interrupts`.
namespace pending_ip {
inline constexpr std::uint32_t mi = 0x400;
inline constexpr std::uint32_t timer = 0x8000;
inline constexpr std::uint32_t software = 0x300;
}  // namespace pending_ip

/// Physical address of a guest address as the cost model sees it.
struct TranslatedAddress {
    std::uint32_t address;           // the KSEG0 address of a TLB-segment address, else the address itself
    bool in_tlb_segment;
    bool translated;                 // in a TLB segment and the module table row resolved it
};

struct CpuTimingState {
    std::uint8_t* rdram;                     // host address of guest 0x80000000
    std::uint32_t rdram_size;
    std::uint32_t segment_table_offset;      // RAM offset of the module table pointer word
    std::uint32_t segment_count;
    std::uint32_t segment_stride;
    const std::uint8_t* mapped_segments;     // non-zero where a relocatable section exists
    std::uint64_t clock;                     // guest COUNT clock
    std::uint64_t retired;
    std::uint64_t epoch;                     // device event epoch seen when `deadline` was computed
    std::uint64_t deadline;                  // fast paths require clock < deadline
    std::uint64_t slice;                     // instructions accounted outside the slow path
    std::uint64_t half_cycle;                // carried odd cycle
    std::uint32_t pending_interrupts;
    std::uint32_t last_pc;
    std::uint32_t last_word;
    std::uint8_t cycle_model;
    std::uint8_t last_was_branch;
    std::uint8_t in_delay_slot;
    std::uint8_t hold;                       // the next instruction must take the slow path
    std::uint8_t unbounded;                  // no retired-instruction ceiling
    std::uint8_t budget_mode;                // native clock: inline budget, guest time from host time
    std::uint32_t budget;
    std::uint32_t expected_status;
    std::uint8_t budget_armed;
    std::uint8_t inline_blocks;
    std::uint64_t batched_instructions;
    std::uint64_t batches;
    std::uint64_t* epoch_source;             // the MMIO monitor's device event epoch
    std::uint64_t* count_mirror;             // the MMIO monitor's copy of the COUNT clock
    CacheLine* icache_tags;
    CacheLine* dcache_tags;
    TimingStatistics* statistics;
    SegmentStatistics* segment_statistics;   // null when off
    // Past the fixed part: the rest of the session's execution record, for the hooks that
    // generated code calls with nothing but a context.
    ExecutionSession* session;

    /// Accounts a straight block of n ALU instructions in one resident or single I-cache line.
    bool account_alu_block(const zadezo_context& ctx, std::uint32_t pc, std::uint32_t n, std::uint32_t word) noexcept;
    /// The same with up to n KSEG0 RAM accesses and the block's extra cycles.
    bool account_cached_block(const zadezo_context& ctx, std::uint32_t pc, std::uint32_t n, std::uint32_t word,
                              std::uint32_t extra, bool has_fpu, const std::uint64_t* addresses,
                              const std::uint8_t* descriptors, std::uint32_t count) noexcept;
    /// Whole iterations of a resident integer loop whose accesses stay in resident D-cache lines.
    std::uint32_t account_integer_loop(const zadezo_context& ctx, std::uint32_t start, std::uint32_t body,
                                       std::uint32_t word, std::uint64_t base, std::uint32_t stride,
                                       std::uint64_t wanted, const std::uint32_t* descriptors,
                                       std::uint32_t count) noexcept;
};

// Generated code reads and writes these by offset.
static_assert(offsetof(CpuTimingState, rdram) == 0);
static_assert(offsetof(CpuTimingState, mapped_segments) == 24);
static_assert(offsetof(CpuTimingState, clock) == 32 && offsetof(CpuTimingState, retired) == 40);
static_assert(offsetof(CpuTimingState, epoch) == 48 && offsetof(CpuTimingState, deadline) == 56);
static_assert(offsetof(CpuTimingState, slice) == 64 && offsetof(CpuTimingState, half_cycle) == 72);
static_assert(offsetof(CpuTimingState, pending_interrupts) == 80 && offsetof(CpuTimingState, last_pc) == 84);
static_assert(offsetof(CpuTimingState, last_word) == 88 && offsetof(CpuTimingState, cycle_model) == 92);
static_assert(offsetof(CpuTimingState, last_was_branch) == 93 && offsetof(CpuTimingState, in_delay_slot) == 94);
static_assert(offsetof(CpuTimingState, hold) == 95 && offsetof(CpuTimingState, unbounded) == 96);
static_assert(offsetof(CpuTimingState, budget_mode) == 97 && offsetof(CpuTimingState, budget) == 100);
static_assert(offsetof(CpuTimingState, expected_status) == 104 && offsetof(CpuTimingState, budget_armed) == 108);
static_assert(offsetof(CpuTimingState, inline_blocks) == 109);
static_assert(offsetof(CpuTimingState, batched_instructions) == 112 && offsetof(CpuTimingState, batches) == 120);
static_assert(offsetof(CpuTimingState, epoch_source) == 128 && offsetof(CpuTimingState, count_mirror) == 136);
static_assert(offsetof(CpuTimingState, icache_tags) == 144 && offsetof(CpuTimingState, dcache_tags) == 152);
static_assert(offsetof(CpuTimingState, statistics) == 160 && offsetof(CpuTimingState, segment_statistics) == 168);
static_assert(offsetof(CpuTimingState, session) == 176 && sizeof(CpuTimingState) == 184);

/// An interrupt is deliverable: IE set, EXL and ERL clear, and an enabled IP bit pending.
constexpr bool interrupt_deliverable(std::uint32_t status, std::uint32_t pending) noexcept {
    return (status & 7u) == 1u && (status & pending & 0xFF00u) != 0;
}

/// Sets the memory-map fields and the process-wide cache tables, and publishes the state as
/// `session_timing_pointer`. Epoch and COUNT pointers left null get process-wide spare cells so
/// that the fast paths never test them.
void init_timing_memory_map(CpuTimingState& state) noexcept;

/// Copies the twelve model counters of the published state (zeros without one).
void snapshot_timing_statistics(std::uint64_t (&out)[timing_statistics_count]) noexcept;

/// Result of `store_guest_byte`: success in the low byte, else the base of the address's 512 MiB region.
std::uint32_t store_guest_byte(CpuTimingState& state, std::uint32_t address, std::uint8_t value) noexcept;

// ---- Inline accounting (budget mode), as translated code performs it -----------------------------

/// The permit for one instruction with `flags` to be accounted inline.
inline bool inline_permit(const CpuTimingState* s, const zadezo_context& ctx, std::uint32_t flags) noexcept {
    namespace f = instruction_flags;
    if (s == nullptr || !s->budget_mode || !s->budget_armed || s->budget <= 1) return false;
    if (ctx.status != s->expected_status || *s->epoch_source != s->epoch) return false;
    if ((flags & f::fpu) != 0 && (s->expected_status & status_cu1_bit) == 0) return false;
    return (flags & (f::always_slow | f::no_fast_path)) == 0 && flags_memory(flags) != MemoryAccess::cache;
}

/// The inline update of one permitted instruction. The clock does not move: in budget mode guest
/// time follows host time at the next slow-path pass.
inline void account_inline(CpuTimingState& s, std::uint32_t pc, std::uint32_t word, bool branch) noexcept {
    s.budget -= 1;
    s.retired += 1;
    s.slice += 1;
    *s.count_mirror = s.clock;
    const bool delay = s.last_was_branch != 0 && s.last_pc + 4 == pc;
    s.last_pc = pc;
    s.last_word = word;
    s.in_delay_slot = delay ? 1 : 0;
    s.last_was_branch = branch ? 1 : 0;
}

/// The inline permit for a straight block of n instructions.
inline bool inline_block_permit(const CpuTimingState* s, const zadezo_context& ctx, std::uint32_t n,
                                bool has_fpu) noexcept {
    if (s == nullptr || !s->budget_mode || !s->budget_armed || !s->inline_blocks || s->budget <= n) return false;
    if (ctx.status != s->expected_status || *s->epoch_source != s->epoch) return false;
    return !has_fpu || (s->expected_status & status_cu1_bit) != 0;
}

/// The inline update of a permitted block whose last instruction is at `last_pc`.
inline void account_inline_block(CpuTimingState& s, std::uint32_t n, std::uint32_t last_pc,
                                 std::uint32_t last_word) noexcept {
    s.budget -= n;
    s.retired += n;
    s.slice += n;
    s.batched_instructions += n;
    s.batches += 1;
    *s.count_mirror = s.clock;
    s.last_pc = last_pc;
    s.last_word = last_word;
    s.last_was_branch = 0;
    s.in_delay_slot = 0;
}

}  // namespace zvk::execution

/// The session's timing record, published once by `init_timing_memory_map`; translated code and
/// the timing hooks reach the record through it.
extern "C" zvk::execution::CpuTimingState* session_timing_pointer;
