/*
 * Shifts and masks cut a 32-bit instruction word into small integers, which callers compare with
 * the named constants. Decoding takes two steps: the opcode comes first, then for SPECIAL, REGIMM
 * and the coprocessors a second field (funct, rt or rs) selects the operation. Numbers repeat
 * between the groups, 8 being at once op_addi, fn_jr, ri_tgei and c0_tlbp, so a second field means
 * nothing until the opcode is known. The functions are constexpr, hold no state and do not check
 * that a word has the field asked for.
 */
#pragma once
// VR4300 instruction words: the fields, the opcode, function and format numbers, and the branch and
// jump targets. The translator, the timing slow path, the cache model and the entry-stub
// interpreter all decode through this one file.

#include <cstdint>

namespace zvk::execution::mips {

// ---- Fields -----------------------------------------------------------------------------------

constexpr std::uint32_t opcode(std::uint32_t w) noexcept { return w >> 26; }
// Base register of loads and stores; in coprocessor words the same five bits hold the cop_ form or
// the COP1 format.
constexpr std::uint32_t rs(std::uint32_t w) noexcept { return (w >> 21) & 31; }
// Besides a register, this field carries the branch or trap selector of REGIMM words and the
// operation of CACHE.
constexpr std::uint32_t rt(std::uint32_t w) noexcept { return (w >> 16) & 31; }
constexpr std::uint32_t rd(std::uint32_t w) noexcept { return (w >> 11) & 31; }
// Yields 0 to 31 even for fn_dsll32, fn_dsrl32 and fn_dsra32, whose real shift is 32 more; the
// caller adds that.
constexpr std::uint32_t sa(std::uint32_t w) noexcept { return (w >> 6) & 31; }
constexpr std::uint32_t funct(std::uint32_t w) noexcept { return w & 63; }
// Zero-extended, as ANDI, ORI and XORI need it; addresses and branches take simm instead, where
// 0xFFFC reads as -4.
constexpr std::uint32_t imm(std::uint32_t w) noexcept { return w & 0xFFFF; }
/// The immediate sign-extended to 32 bits.
constexpr std::int32_t simm(std::uint32_t w) noexcept { return static_cast<std::int16_t>(imm(w)); }
constexpr std::uint32_t jump_index(std::uint32_t w) noexcept { return w & 0x03FF'FFFFu; }

/// Target of J or JAL at `pc`: the delay slot's 256 MiB region with the word's index.
constexpr std::uint32_t jump_target(std::uint32_t pc, std::uint32_t w) noexcept {
    // The shifted index stays below 0x1000'0000, so it cannot touch the region bits and OR is
    // enough.
    return ((pc + 4) & 0xF000'0000u) | (jump_index(w) << 2);
}
/// Target of a PC-relative branch at `pc`, wrapping at 32 bits.
constexpr std::uint32_t branch_target(std::uint32_t pc, std::uint32_t w) noexcept {
    // The product lies between -131072 and 131068, so the signed multiply cannot overflow;
    // converting it to unsigned makes the sum wrap. A field of 0x8000 at 0x8000'1000 gives
    // 0x8000'1004 - 0x2'0000 = 0x7FFE'1004.
    return pc + 4 + static_cast<std::uint32_t>(simm(w) * 4);
}

// ---- Primary opcodes ------------------------------------------------------------------------------

inline constexpr std::uint32_t op_special = 0, op_regimm = 1, op_j = 2, op_jal = 3, op_beq = 4, op_bne = 5,
                               op_blez = 6, op_bgtz = 7, op_addi = 8, op_addiu = 9, op_slti = 10, op_sltiu = 11,
                               op_andi = 12, op_ori = 13, op_xori = 14, op_lui = 15, op_cop0 = 16, op_cop1 = 17,
                               op_beql = 20, op_bnel = 21, op_blezl = 22, op_bgtzl = 23, op_daddi = 24,
                               op_daddiu = 25, op_ldl = 26, op_ldr = 27;
// From 32 up, the bit of value 8 is clear in loads and set in stores; op_cache at 47 has it set
// without being a store.
inline constexpr std::uint32_t op_lb = 32, op_lh = 33, op_lwl = 34, op_lw = 35, op_lbu = 36, op_lhu = 37, op_lwr = 38,
                               op_lwu = 39, op_sb = 40, op_sh = 41, op_swl = 42, op_sw = 43, op_sdl = 44, op_sdr = 45,
                               op_swr = 46, op_cache = 47, op_ll = 48, op_lwc1 = 49, op_lld = 52, op_ldc1 = 53,
                               op_ld = 55, op_sc = 56, op_swc1 = 57, op_scd = 60, op_sdc1 = 61, op_sd = 63;

// ---- SPECIAL functions ------------------------------------------------------------------------------

inline constexpr std::uint32_t fn_sll = 0, fn_srl = 2, fn_sra = 3, fn_sllv = 4, fn_srlv = 6, fn_srav = 7, fn_jr = 8,
                               fn_jalr = 9, fn_syscall = 12, fn_break = 13, fn_sync = 15, fn_mfhi = 16, fn_mthi = 17,
                               fn_mflo = 18, fn_mtlo = 19, fn_dsllv = 20, fn_dsrlv = 22, fn_dsrav = 23, fn_mult = 24,
                               fn_multu = 25, fn_div = 26, fn_divu = 27, fn_dmult = 28, fn_dmultu = 29, fn_ddiv = 30,
                               fn_ddivu = 31;
// The three shifts ending in 32 are their plain doubleword forms plus 4, for example fn_dsll 56
// and fn_dsll32 60.
inline constexpr std::uint32_t fn_add = 32, fn_addu = 33, fn_sub = 34, fn_subu = 35, fn_and = 36, fn_or = 37,
                               fn_xor = 38, fn_nor = 39, fn_slt = 42, fn_sltu = 43, fn_dadd = 44, fn_daddu = 45,
                               fn_dsub = 46, fn_dsubu = 47, fn_tge = 48, fn_tgeu = 49, fn_tlt = 50, fn_tltu = 51,
                               fn_teq = 52, fn_tne = 54, fn_dsll = 56, fn_dsrl = 58, fn_dsra = 59, fn_dsll32 = 60,
                               fn_dsrl32 = 62, fn_dsra32 = 63;

// ---- REGIMM forms (the rt field) --------------------------------------------------------------------

inline constexpr std::uint32_t ri_bltz = 0, ri_bgez = 1, ri_bltzl = 2, ri_bgezl = 3, ri_tgei = 8, ri_tgeiu = 9,
                               ri_tlti = 10, ri_tltiu = 11, ri_teqi = 12, ri_tnei = 14, ri_bltzal = 16,
                               ri_bgezal = 17, ri_bltzall = 18, ri_bgezall = 19;

// ---- Coprocessor forms (the rs field) and COP0 functions --------------------------------------------

inline constexpr std::uint32_t cop_mf = 0, cop_dmf = 1, cop_cf = 2, cop_mt = 4, cop_dmt = 5, cop_ct = 6, cop_bc = 8,
                               cop_co = 16;
// Valid in the funct field when the opcode is op_cop0 and rs is cop_co.
inline constexpr std::uint32_t c0_tlbr = 1, c0_tlbwi = 2, c0_tlbwr = 6, c0_tlbp = 8, c0_eret = 24;

// ---- COP1 formats and functions ---------------------------------------------------------------------

inline constexpr std::uint32_t fmt_s = 16, fmt_d = 17, fmt_w = 20, fmt_l = 21;
// f_compare is the first of sixteen numbers, 48 to 63, whose low four bits choose the condition,
// so match it as a range.
inline constexpr std::uint32_t f_add = 0, f_sub = 1, f_mul = 2, f_div = 3, f_sqrt = 4, f_abs = 5, f_mov = 6, f_neg = 7,
                               f_round_l = 8, f_trunc_l = 9, f_ceil_l = 10, f_floor_l = 11, f_round_w = 12,
                               f_trunc_w = 13, f_ceil_w = 14, f_floor_w = 15, f_cvt_s = 32, f_cvt_d = 33, f_cvt_w = 36,
                               f_cvt_l = 37, f_compare = 48;

}  // namespace zvk::execution::mips
