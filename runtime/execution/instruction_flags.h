#pragma once
// The flags word that the translator fixes for each guest instruction: the first argument of
// every per-instruction timing call. The translator and the timing slow path share this file.

#include <cstdint>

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
inline constexpr std::uint32_t extra_cycles_mask = 0x7Fu << extra_cycles_shift;
inline constexpr std::uint32_t budget_style = 1u << 23;         // counted-style function
}  // namespace instruction_flags

enum class MemoryAccess : std::uint32_t { none = 0, load = 1, store = 2, cache = 3 };

inline constexpr std::uint32_t idle_loop_word = 0x1000'FFFF;       // BEQ zero, zero, -1
inline constexpr std::uint32_t always_slow_call_target = 0x8007'5698;
inline constexpr std::uint32_t no_fast_path_sites[] = {0x8009'AB80, 0x8009'8B74};

constexpr std::uint32_t flags_section(std::uint32_t flags) noexcept { return flags & instruction_flags::section_mask; }
constexpr MemoryAccess flags_memory(std::uint32_t flags) noexcept {
    return static_cast<MemoryAccess>((flags & instruction_flags::memory_mask) >> instruction_flags::memory_shift);
}
constexpr std::uint32_t flags_extra_cycles(std::uint32_t flags) noexcept {
    return (flags & instruction_flags::extra_cycles_mask) >> instruction_flags::extra_cycles_shift;
}

namespace mips {
constexpr std::uint32_t opcode(std::uint32_t w) noexcept { return w >> 26; }
constexpr std::uint32_t rs(std::uint32_t w) noexcept { return (w >> 21) & 31; }
constexpr std::uint32_t rt(std::uint32_t w) noexcept { return (w >> 16) & 31; }
constexpr std::uint32_t funct(std::uint32_t w) noexcept { return w & 63; }
inline constexpr std::uint32_t op_special = 0, op_regimm = 1, op_j = 2, op_jal = 3, op_cop1 = 17;
inline constexpr std::uint32_t op_cache = 47, op_lwc1 = 49, op_ldc1 = 53, op_swc1 = 57, op_sdc1 = 61;
inline constexpr std::uint32_t fmt_s = 16, fmt_d = 17, fmt_w = 20, fmt_l = 21, cop1_bc = 8;
}  // namespace mips

/// Extra execution cycles of an instruction word; 0 for every instruction not in the table.
constexpr std::uint32_t extra_cycles(std::uint32_t word) noexcept {
    using namespace mips;
    const std::uint32_t op = opcode(word);
    if (op == op_special) {
        switch (funct(word)) {
        case 24: case 25: return 4;     // MULT, MULTU
        case 26: case 27: return 36;    // DIV, DIVU
        case 28: case 29: return 7;     // DMULT, DMULTU
        case 30: case 31: return 68;    // DDIV, DDIVU
        default: return 0;
        }
    }
    if (op != op_cop1) return 0;
    const std::uint32_t fmt = rs(word);
    const std::uint32_t fn = funct(word);
    const bool convert_to_integer = (fn >= 8 && fn <= 15) || fn == 36 || fn == 37;
    if (fmt == fmt_s) {
        if (fn <= 1) return 2;
        if (fn == 2 || convert_to_integer) return 4;
        if (fn == 3 || fn == 4) return 28;
        return 0;
    }
    if (fmt == fmt_d) {
        if (fn <= 1) return 2;
        if (fn == 2) return 7;
        if (fn == 3 || fn == 4) return 57;
        if (convert_to_integer) return 4;
        if (fn == 32) return 1;
        return 0;
    }
    if (fmt == fmt_w || fmt == fmt_l) return (fn == 32 || fn == 33) ? 4 : 0;
    return 0;
}

constexpr bool is_fpu_instruction(std::uint32_t word) noexcept {
    const std::uint32_t op = mips::opcode(word);
    return op == mips::op_cop1 || op == mips::op_lwc1 || op == mips::op_ldc1 || op == mips::op_swc1 ||
           op == mips::op_sdc1;
}

constexpr bool is_branch_instruction(std::uint32_t word) noexcept {
    const std::uint32_t op = mips::opcode(word);
    if (op == mips::op_special) return mips::funct(word) == 8 || mips::funct(word) == 9;
    if (op == mips::op_regimm || (op >= 2 && op <= 7) || (op >= 20 && op <= 23)) return true;
    return op == mips::op_cop1 && mips::rs(word) == mips::cop1_bc;
}

constexpr MemoryAccess memory_access(std::uint32_t word) noexcept {
    switch (mips::opcode(word)) {
    case 26: case 27: case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 49: case 53: case 55:
        return MemoryAccess::load;     // LDL LDR LB LH LWL LW LBU LHU LWR LWC1 LDC1 LD
    case 40: case 41: case 42: case 43: case 46: case 57: case 61: case 63:
        return MemoryAccess::store;    // SB SH SWL SW SWR SWC1 SDC1 SD
    case mips::op_cache:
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
    if (jal && (((pc + 4) & 0xF000'0000u) | ((word & 0x03FF'FFFFu) << 2)) == always_slow_call_target)
        flags |= f::always_slow;
    if (is_branch_instruction(word)) flags |= f::branch;
    if (word == idle_loop_word || pc == no_fast_path_sites[0] || pc == no_fast_path_sites[1])
        flags |= f::no_fast_path;
    flags |= static_cast<std::uint32_t>(memory_access(word)) << f::memory_shift;
    flags |= extra_cycles(word) << f::extra_cycles_shift;
    if (counted_style) flags |= f::budget_style;
    return flags;
}

}  // namespace zvk::execution
