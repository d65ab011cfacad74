/*
 * Classifies one guest instruction from its encoding, pc, section and function style, and packs
 * the answers into a 32-bit word. make_instruction_flags is the writer and calls the classifiers;
 * the flags_ functions read fields back with the same masks and shifts, so a layout change reaches
 * both sides. The functions are pure and constexpr, so a word can be computed ahead of execution.
 */
#pragma once
// The flags word that the translator fixes for each guest instruction: the first argument of
// every per-instruction timing call. The translator and the timing slow path share this file.

#include <cstdint>

#include "runtime/execution/mips_decoding.h"

namespace zvk::execution {

namespace instruction_flags {
inline constexpr std::uint32_t section_mask = 0x0000'00FF;      // section index, 0..155
inline constexpr std::uint32_t fpu = 1u << 8;                   // needs Status CU1
inline constexpr std::uint32_t always_slow = 1u << 9;           // JAL 0x80075698
inline constexpr std::uint32_t branch = 1u << 10;               // has a delay slot
inline constexpr std::uint32_t no_fast_path = 1u << 11;         // idle loops, two video-sync sites
inline constexpr std::uint32_t memory_shift = 12;
inline constexpr std::uint32_t memory_mask = 3u << memory_shift;
inline constexpr std::uint32_t extra_cycles_shift = 16;
// Seven bits hold costs up to 127, and the largest in the table is 68. The writer shifts the cost
// in unmasked, so 128 would land on budget_style.
inline constexpr std::uint32_t extra_cycles_mask = 0x7Fu << extra_cycles_shift;
inline constexpr std::uint32_t budget_style = 1u << 23;         // counted-style function
}  // namespace instruction_flags

// The values are stored as they are in the two bits of memory_mask, so a fifth one would not fit.
enum class MemoryAccess : std::uint32_t { none = 0, load = 1, store = 2, cache = 3 };

// The offset counts words from the delay slot, so -1 branches back to the branch itself.
inline constexpr std::uint32_t idle_loop_word = 0x1000'FFFF;       // BEQ zero, zero, -1
inline constexpr std::uint32_t always_slow_call_target = 0x8007'5698;
// make_instruction_flags compares the two entries by index, so a further entry needs its own
// comparison there.
inline constexpr std::uint32_t no_fast_path_sites[] = {0x8009'AB80, 0x8009'8B74};

constexpr std::uint32_t flags_section(std::uint32_t flags) noexcept { return flags & instruction_flags::section_mask; }
constexpr MemoryAccess flags_memory(std::uint32_t flags) noexcept {
    return static_cast<MemoryAccess>((flags & instruction_flags::memory_mask) >> instruction_flags::memory_shift);
}
constexpr std::uint32_t flags_extra_cycles(std::uint32_t flags) noexcept {
    return (flags & instruction_flags::extra_cycles_mask) >> instruction_flags::extra_cycles_shift;
}

/// Extra execution cycles of an instruction word; 0 for every instruction not in the table.
constexpr std::uint32_t extra_cycles(std::uint32_t word) noexcept {
    using namespace mips;
    const std::uint32_t op = opcode(word);
    if (op == op_special) {
        switch (funct(word)) {
        case fn_mult: case fn_multu: return 4;
        case fn_div: case fn_divu: return 36;
        case fn_dmult: case fn_dmultu: return 7;
        case fn_ddiv: case fn_ddivu: return 68;
        default: return 0;
        }
    }
    if (op != op_cop1) return 0;
    // For COP1 words the rs field holds the operand format; moves and branches match no format
    // below and cost 0.
    const std::uint32_t fmt = rs(word);
    const std::uint32_t fn = funct(word);
    // The round, truncate, ceil and floor conversions to L and W have consecutive function codes,
    // which the range relies on; CVT.W and CVT.L lie outside it.
    const bool convert_to_integer = (fn >= f_round_l && fn <= f_floor_w) || fn == f_cvt_w || fn == f_cvt_l;
    if (fmt == fmt_s) {
        if (fn <= f_sub) return 2;
        if (fn == f_mul || convert_to_integer) return 4;
        if (fn == f_div || fn == f_sqrt) return 28;
        return 0;
    }
    if (fmt == fmt_d) {
        if (fn <= f_sub) return 2;
        if (fn == f_mul) return 7;
        if (fn == f_div || fn == f_sqrt) return 57;
        if (convert_to_integer) return 4;
        // Narrowing a double costs 1, whereas widening a single with CVT.D falls through to 0 in
        // the branch above.
        if (fn == f_cvt_s) return 1;
        return 0;
    }
    if (fmt == fmt_w || fmt == fmt_l) return (fn == f_cvt_s || fn == f_cvt_d) ? 4 : 0;
    return 0;
}

constexpr bool is_fpu_instruction(std::uint32_t word) noexcept {
    const std::uint32_t op = mips::opcode(word);
    return op == mips::op_cop1 || op == mips::op_lwc1 || op == mips::op_ldc1 || op == mips::op_swc1 ||
           op == mips::op_sdc1;
}

constexpr bool is_branch_instruction(std::uint32_t word) noexcept {
    using namespace mips;
    const std::uint32_t op = opcode(word);
    if (op == op_special) return funct(word) == fn_jr || funct(word) == fn_jalr;
    // Both ranges rely on opcode order: J, JAL and the four compare branches are adjacent, and so
    // are the four likely forms.
    if (op == op_regimm || (op >= op_j && op <= op_bgtz) || (op >= op_beql && op <= op_bgtzl)) return true;
    return op == op_cop1 && rs(word) == cop_bc;
}

constexpr MemoryAccess memory_access(std::uint32_t word) noexcept {
    using namespace mips;
    switch (opcode(word)) {
    case op_ldl: case op_ldr: case op_lb: case op_lh: case op_lwl: case op_lw: case op_lbu: case op_lhu: case op_lwr:
    case op_lwc1: case op_ldc1: case op_ld:
        return MemoryAccess::load;
    case op_sb: case op_sh: case op_swl: case op_sw: case op_swr: case op_swc1: case op_sdc1: case op_sd:
        return MemoryAccess::store;
    case op_cache:
        return MemoryAccess::cache;
    default:
        return MemoryAccess::none;
    }
}

/// The flags word for the instruction `word` at `pc` of a function in `section`.
constexpr std::uint32_t make_instruction_flags(std::uint32_t section, std::uint32_t pc, std::uint32_t word,
                                               bool counted_style) noexcept {
    namespace f = instruction_flags;
    std::uint32_t flags = section & f::section_mask;
    if (is_fpu_instruction(word)) flags |= f::fpu;
    const bool jal = mips::opcode(word) == mips::op_jal;
    // A JAL word lacks the top four address bits, so the target needs pc: 0x0C01D5A6 in the 0x8
    // segment gives 0x80075698.
    if (jal && mips::jump_target(pc, word) == always_slow_call_target)
        flags |= f::always_slow;
    if (is_branch_instruction(word)) flags |= f::branch;
    if (word == idle_loop_word || pc == no_fast_path_sites[0] || pc == no_fast_path_sites[1])
        flags |= f::no_fast_path;
    flags |= static_cast<std::uint32_t>(memory_access(word)) << f::memory_shift;
    // A DIV in section 5 of a counted-style function costs 36, or 0x24, giving 0x00240000 here and
    // 0x00A40005 in the end.
    flags |= extra_cycles(word) << f::extra_cycles_shift;
    if (counted_style) flags |= f::budget_style;
    return flags;
}

}  // namespace zvk::execution
