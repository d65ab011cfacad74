#pragma once
// Coprocessor-0 state of the hardware handler: the registers the game uses, the Compare deadline
// and the 32-entry TLB that keeps the guest's own TLBP and TLBR consistent.

#include <array>
#include <cstdint>

namespace zvk::execution {

namespace cop0_reg {
inline constexpr std::uint32_t index = 0, random = 1, entry_lo0 = 2, entry_lo1 = 3, context = 4, page_mask = 5,
                               wired = 6, bad_vaddr = 8, count = 9, entry_hi = 10, compare = 11, status = 12,
                               cause = 13, epc = 14;
}  // namespace cop0_reg

/// Bits an MTC0 may set in the register slots that accept writes.
namespace cop0_write_mask {
inline constexpr std::uint32_t index = 0x8000'003F;
inline constexpr std::uint32_t entry_lo = 0x03FF'FFFF;
inline constexpr std::uint32_t page_mask = 0x01FF'E000;
inline constexpr std::uint32_t entry_hi = 0xFFFF'E0FF;
}  // namespace cop0_write_mask

struct Cop0Register {
    std::uint32_t value;
    std::uint8_t valid;              // set once written
};

struct TlbEntry {
    std::uint32_t entry_hi;
    std::uint32_t entry_lo0;
    std::uint32_t entry_lo1;
    std::uint32_t page_mask;
    std::uint8_t valid;
};

inline constexpr std::uint32_t cop0_register_slots = 11;
inline constexpr std::uint32_t tlb_entries = 32;

/// COP0 registers an MTC0 or DMTC0 can ever write through the hardware handler (Status has entry
/// points of its own); a write to any other fails closed, which the translator refuses up front.
constexpr bool cop0_write_possible(std::uint32_t reg) noexcept {
    switch (reg) {
    case cop0_reg::index: case cop0_reg::entry_lo0: case cop0_reg::entry_lo1: case cop0_reg::page_mask:
    case cop0_reg::entry_hi: case cop0_reg::compare: case cop0_reg::cause: case cop0_reg::epc:
        return true;
    default: return false;
    }
}
/// COP0 registers an MFC0 or DMFC0 can ever read: those a write or TLBR fills, and Count.
constexpr bool cop0_read_possible(std::uint32_t reg) noexcept { return reg == cop0_reg::count || cop0_write_possible(reg); }

/// CACHE operations the hardware handler performs; any other fails closed.
constexpr bool cache_operation_performed(std::uint32_t operation) noexcept {
    switch (operation) {
    case 0: case 1: case 16: case 17: case 21: case 25: return true;
    default: return false;
    }
}

struct Cop0State {
    std::uint32_t cause;             // bits other than IP2 and IP7
    std::uint32_t epc;
    std::uint32_t compare;
    std::uint64_t compare_deadline;  // clock value at which COUNT reaches Compare
    std::uint8_t compare_armed;
    std::uint8_t timer_pending;      // Cause IP7
    std::array<Cop0Register, cop0_register_slots> registers;
    std::uint8_t keep_index;         // TLBP keeps Index bits on a miss, first match on several
    std::array<TlbEntry, tlb_entries> tlb;
    std::uint64_t exceptions_taken;
};

enum class TlbProbeKind : std::uint32_t { match = 0, none = 1, unwritten = 2, several = 3 };

struct TlbProbe {
    TlbProbeKind kind;
    std::uint32_t index;
};

/// Searches the TLB for `entry_hi`: unwritten while any entry has never been written.
TlbProbe tlb_probe(const std::array<TlbEntry, tlb_entries>& tlb, std::uint32_t entry_hi) noexcept;

}  // namespace zvk::execution
