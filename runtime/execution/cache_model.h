#pragma once
// The cost rules of the timing model: address translation through the game's module table, the
// I-cache and D-cache tag lookups and the cycles each costs. Inline because the per-instruction
// fast path runs them for every instruction that translated code does not account itself.

#include <cstdint>
#include <cstring>
#include <optional>

#include "runtime/execution/cpu_timing_state.h"
#include "runtime/execution/guest_memory.h"

namespace zvk::execution {

constexpr std::uint32_t icache_index(std::uint32_t address) noexcept { return (address >> 5) & 0x1FF; }
constexpr std::uint32_t dcache_index(std::uint32_t address) noexcept { return (address >> 4) & 0x1FF; }
constexpr std::uint32_t cache_tag(std::uint32_t address) noexcept { return address & cache_tag_mask; }
constexpr bool is_kseg0(std::uint32_t address) noexcept { return (address >> 29) == 4; }
constexpr bool is_kseg1(std::uint32_t address) noexcept { return (address >> 29) == 5; }
constexpr bool in_tlb_segment(std::uint32_t address) noexcept {
    return address >= tlb_segment_first && address < tlb_segment_end;
}

inline std::uint32_t ram_word(const CpuTimingState& s, std::uint32_t offset) noexcept {
    std::uint32_t v;
    std::memcpy(&v, s.rdram + offset, 4);
    return v;
}

/// The KSEG0 address of a TLB-segment address through its module table row, or nothing when
/// the row cannot be trusted. Counts nothing.
inline std::optional<std::uint32_t> resolve_tlb_address(const CpuTimingState& s, std::uint32_t a) noexcept {
    const std::uint32_t seg = a >> 20;
    const std::uint32_t size = s.rdram_size;
    if (s.rdram == nullptr || s.mapped_segments == nullptr || seg >= s.segment_count || s.mapped_segments[seg] == 0 ||
        size < 4 || s.segment_table_offset > size - 4 || s.segment_table_offset % 4 != 0 || s.segment_stride < 4 ||
        s.segment_stride % 4 != 0)
        return std::nullopt;
    const std::uint32_t table = ram_word(s, s.segment_table_offset);
    if (table < kseg0_base || table % 4 != 0) return std::nullopt;
    const std::uint64_t row = std::uint64_t{seg} * s.segment_stride + (std::uint64_t{table} - kseg0_base);
    if (row > size - 4u) return std::nullopt;
    const std::uint32_t base = ram_word(s, static_cast<std::uint32_t>(row));
    if (base < kseg0_base || std::uint64_t{a & 0xF'FFFFu} + (std::uint64_t{base} - kseg0_base) >= size)
        return std::nullopt;
    return base + (a & 0xF'FFFFu);
}

/// RAM offset of the module table row of a TLB segment; valid once `resolve_tlb_address` succeeded.
inline std::uint32_t module_row_offset(const CpuTimingState& s, std::uint32_t a) noexcept {
    return (a >> 20) * s.segment_stride + (ram_word(s, s.segment_table_offset) - kseg0_base);
}

/// Resolves a TLB-segment address through its module table row; any other address is used as it
/// is. A row that cannot be trusted counts a translation failure and leaves the address alone.
[[gnu::always_inline]] inline TranslatedAddress translate_address(const CpuTimingState& s, std::uint32_t a) noexcept {
    if (!in_tlb_segment(a)) return {a, false, false};
    if (const auto resolved = resolve_tlb_address(s, a)) return {*resolved, true, true};
    ++s.statistics->translation_failures;
    return {a, true, false};
}

/// The per-segment counters of a physical address, or null when they are off or it lies outside RAM.
inline SegmentStatistics* segment_of(const CpuTimingState& s, std::uint32_t address) noexcept {
    const std::uint32_t physical = address & 0x1FFF'FFFFu;
    if (s.segment_statistics == nullptr || physical >= s.rdram_size || physical >= 0x80'0000u) return nullptr;
    return &s.segment_statistics[physical >> 20];
}

/// Fetch cost of the instruction at `pc`: 1 cycle on an I-cache hit, 48 on a miss (which fills).
[[gnu::always_inline]] inline std::uint32_t fetch_cost(CpuTimingState& s, std::uint32_t pc) noexcept {
    const std::uint32_t a = translate_address(s, pc).address;
    TimingStatistics& st = *s.statistics;
    ++st.fetches;
    CacheLine& line = s.icache_tags[icache_index(a)];
    const std::uint32_t tag = cache_tag(a);
    if (line.valid != 0 && line.tag == tag) {
        ++st.icache_hits;
        return 1;
    }
    ++st.icache_misses;
    if (SegmentStatistics* seg = segment_of(s, a)) ++seg->icache_misses;
    line.tag = tag;
    line.valid = 1;
    return icache_miss_cycles;
}

/// The victim address of a D-cache line: its tag with its index bits.
constexpr std::uint32_t dcache_line_address(const CacheLine& line, std::uint32_t index) noexcept {
    return line.tag | (index << 4);
}

/// D-cache cost of one access at an already translated address.
inline std::uint32_t dcache_access_cost(CpuTimingState& s, std::uint32_t a, bool store) noexcept {
    TimingStatistics& st = *s.statistics;
    if (!is_kseg0(a)) {
        ++st.uncached_accesses;
        if (is_kseg1(a)) {
            if (SegmentStatistics* seg = segment_of(s, a)) ++(store ? seg->uncached_stores : seg->uncached_loads);
        }
        return uncached_access_cycles;
    }
    const std::uint32_t index = dcache_index(a);
    CacheLine& line = s.dcache_tags[index];
    const std::uint32_t tag = cache_tag(a);
    if (line.valid != 0 && line.tag == tag) {
        ++st.dcache_hits;
        if (store) line.dirty = 1;
        return 1;
    }
    ++st.dcache_misses;
    if (SegmentStatistics* seg = segment_of(s, a)) ++seg->dcache_misses;
    std::uint32_t cycles = dcache_miss_cycles;
    if (line.valid != 0 && line.dirty != 0) {
        ++st.dirty_writebacks;
        if (SegmentStatistics* seg = segment_of(s, dcache_line_address(line, index))) ++seg->dirty_writebacks;
        cycles = dcache_dirty_miss_cycles;
    }
    line.tag = tag;
    line.valid = 1;
    line.dirty = store ? 1 : 0;
    return cycles;
}

/// Effective address of a load, store or CACHE word: low 32 bits of the base register plus the
/// sign-extended immediate, in 32-bit arithmetic.
inline std::uint32_t effective_address(const zadezo_context& ctx, std::uint32_t word) noexcept {
    const std::uint32_t base_reg = mips::rs(word);
    const std::uint32_t base = base_reg == 0 ? 0u : static_cast<std::uint32_t>(ctx.gpr[base_reg]);
    return base + static_cast<std::uint32_t>(mips::simm(word));
}

/// Data cost of a load (store = false) or store.
inline std::uint32_t data_cost(CpuTimingState& s, const zadezo_context& ctx, std::uint32_t word, bool store) noexcept {
    const std::uint32_t a = translate_address(s, effective_address(ctx, word)).address;
    TimingStatistics& st = *s.statistics;
    ++(store ? st.stores : st.loads);
    return dcache_access_cost(s, a, store);
}

/// Cost of a CACHE instruction; the operation is bits 16-20 of the word.
std::uint32_t cache_operation_cost(CpuTimingState& s, const zadezo_context& ctx, std::uint32_t word) noexcept;

/// Adds cycles to the statistics and to the clock at half the CPU rate, carrying the odd cycle.
[[gnu::always_inline]] inline void charge_cycles(CpuTimingState& s, std::uint64_t cycles) noexcept {
    s.statistics->cycles += cycles;
    const std::uint64_t t = s.half_cycle + cycles;
    s.clock += t / 2;
    s.half_cycle = t % 2;
}

/// Data or cache-operation cost of an instruction with a memory class; out of line, so that the
/// common instruction without one stays small.
std::uint32_t memory_cost(CpuTimingState& s, std::uint32_t flags, std::uint32_t word, const zadezo_context& ctx) noexcept;

/// Cycles of one instruction under `flags`: fetch, extra cycles, then data or cache-operation cost.
[[gnu::always_inline]] inline std::uint32_t instruction_cost(CpuTimingState& s, std::uint32_t flags, std::uint32_t pc, std::uint32_t word,
                                      const zadezo_context& ctx) noexcept {
    std::uint32_t cycles = fetch_cost(s, pc) + flags_extra_cycles(flags);
    if ((flags & instruction_flags::memory_mask) != 0) cycles += memory_cost(s, flags, word, ctx);
    return cycles;
}

/// The stamps every accounted instruction leaves.
inline void stamp_instruction(CpuTimingState& s, std::uint32_t flags, std::uint32_t pc, std::uint32_t word) noexcept {
    const bool delay = s.last_was_branch != 0 && s.last_pc + 4 == pc;
    s.in_delay_slot = delay ? 1 : 0;
    s.last_pc = pc;
    s.last_word = word;
    s.last_was_branch = (flags & instruction_flags::branch) != 0 ? 1 : 0;
}

}  // namespace zvk::execution
