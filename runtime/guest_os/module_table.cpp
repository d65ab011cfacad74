/*
 * Looks up rows and pairs in guest RAM by linear scan, reading a word at a time and turning a
 * failed read into a result code. The two table searches follow the guest's table pointer, number
 * rows from 1 and finish the scan before accepting a match, so a duplicate or an unreadable later
 * row overrides an earlier hit. The pair search takes its array address directly and counts from
 * 0.
 */
#include "runtime/guest_os/module_table.h"

namespace zvk::guest_os {
namespace {

constexpr std::uint32_t row_size = 32;
// Keeps row_size * i at or below 0xFFFF'FFC0, so the product cannot overflow and row_address needs
// to detect only a wrapping sum.
constexpr std::uint32_t max_rows = 0x7FF'FFFE;

// Row i of the table at T, or false when the 32-bit address wraps below T.
bool row_address(std::uint32_t table, std::uint32_t i, std::uint32_t& row) noexcept {
    row = table + row_size * i;
    // With table 0xFFFF'FFF0 and i = 1 the sum wraps to 0x10, which is below table.
    return row >= table;
}

}  // namespace

CoverResult find_guest_record_covering(const GuestMemoryView& view, std::uint32_t table_pointer, std::uint32_t rows,
                                       std::uint32_t guest_address, CoveringRecord& out) noexcept {
    out = CoveringRecord{};
    if (rows == 0 || guest_address == 0 || rows > max_rows) return CoverResult::bad_arguments;
    std::uint32_t table;
    if (!read_guest_word(view, table_pointer, table)) return CoverResult::unreadable;
    if (table == 0) return CoverResult::no_table;
    bool found = false;
    CoveringRecord match;
    for (std::uint32_t i = 1; i <= rows; ++i) {
        std::uint32_t row;
        if (!row_address(table, i, row)) return CoverResult::unreadable;
        std::uint32_t w[5];
        for (std::uint32_t k = 0; k < 5; ++k)
            if (!read_guest_word(view, row + 4 * k, w[k])) return CoverResult::unreadable;
        const std::uint32_t load = w[0], text = w[2];
        if (load == 0 || text == 0) continue;
        // The range is half open, and the sum is 64-bit because load 0xFFFF'FF00 plus text 0x200
        // would wrap to 0x100 in 32 bits.
        if (guest_address < load || std::uint64_t{guest_address} >= std::uint64_t{load} + text) continue;
        if (found) return CoverResult::ambiguous;
        found = true;
        // The record's order differs from the row's: the load address is word 0 in the row but the
        // fifth field here.
        match = {w[1], text, w[3], w[4], load, guest_address - load};
    }
    if (!found) return CoverResult::none;
    out = match;
    return CoverResult::found;
}

ClaimResult claim_guest_record(const GuestMemoryView& view, std::uint32_t table_pointer, std::uint32_t rows,
                               const ModuleKey& key, std::uint32_t value) noexcept {
    if (rows == 0 || value == 0 || rows > max_rows) return ClaimResult::bad_arguments;
    std::uint32_t table;
    if (!read_guest_word(view, table_pointer, table)) return ClaimResult::unreadable;
    if (table == 0) return ClaimResult::no_table;
    bool matched = false;
    std::uint32_t match_row = 0;
    for (std::uint32_t i = 1; i <= rows; ++i) {
        std::uint32_t row;
        if (!row_address(table, i, row)) return ClaimResult::unreadable;
        // Starts at the row's second word, so w[0] is the ROM offset here, not the load address.
        std::uint32_t w[4];
        for (std::uint32_t k = 0; k < 4; ++k)
            if (!read_guest_word(view, row + 4 + 4 * k, w[k])) return ClaimResult::unreadable;
        if (w[0] != key.rom_offset || w[1] != key.text_size || w[2] != key.data_size || w[3] != key.bss_size) continue;
        if (matched) return ClaimResult::ambiguous;
        matched = true;
        match_row = row;
    }
    if (!matched) return ClaimResult::none;
    std::uint32_t load;
    if (!read_guest_word(view, match_row, load)) return ClaimResult::unreadable;
    // Zero marks a free row, which is why a zero value is refused above; a nonzero load is left as
    // it is.
    if (load != 0) return ClaimResult::already_claimed;
    return write_guest_word(view, match_row, value) ? ClaimResult::claimed : ClaimResult::unreadable;
}

RunlinkResult find_runlink_entry(const GuestMemoryView& view, std::uint32_t pairs, std::uint32_t count,
                                 std::uint32_t id) noexcept {
    if (pairs == 0 || count < 1 || count > 16 || id < 1 || id > 4090) return RunlinkResult::invalid;
    bool matched = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t pair = std::uint64_t{pairs} + 8ull * i;
        // 0xFFFF'FFF8 is the last address where an eight-byte pair still fits.
        if (pair > 0xFFFF'FFF8ull) return RunlinkResult::invalid;
        std::uint32_t pointer, pair_id;
        if (!read_guest_word(view, static_cast<std::uint32_t>(pair), pointer) ||
            !read_guest_word(view, static_cast<std::uint32_t>(pair) + 4, pair_id))
            return RunlinkResult::invalid;
        if (pair_id != id) continue;
        if (matched || pointer == 0) return RunlinkResult::invalid;
        std::uint32_t target;
        // The target's value is discarded; the read only proves that the pointer can be followed.
        if (!read_guest_word(view, pointer, target)) return RunlinkResult::invalid;
        matched = true;
    }
    return matched ? RunlinkResult::found : RunlinkResult::absent;
}

}  // namespace zvk::guest_os
