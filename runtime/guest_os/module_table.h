#pragma once
// Checked scans of the game's module table and runlink pairs in guest RAM. Each answers a code;
// only claim_guest_record writes, and only the load address of its one matching row.

#include <cstdint>

#include "runtime/guest_os/guest_memory_view.h"

namespace zvk::guest_os {

inline constexpr std::uint32_t module_table_pointer = 0x800F'EAA0;
inline constexpr std::uint32_t module_table_rows = 157;
inline constexpr std::uint32_t runlink_pairs_address = 0x800F'EAD8;
inline constexpr std::uint32_t runlink_pair_count = 16;

struct CoveringRecord {
    std::uint32_t rom_offset = 0;
    std::uint32_t text_size = 0;
    std::uint32_t data_size = 0;
    std::uint32_t bss_size = 0;
    std::uint32_t load_address = 0;
    std::uint32_t offset = 0;       // of the address from the load address
};
static_assert(sizeof(CoveringRecord) == 24);

struct ModuleKey {
    std::uint32_t rom_offset;
    std::uint32_t text_size;
    std::uint32_t data_size;
    std::uint32_t bss_size;
};

enum class CoverResult : std::uint32_t { found = 0, no_table = 1, bad_arguments = 2, unreadable = 3, none = 4, ambiguous = 5 };
enum class ClaimResult : std::uint32_t {
    claimed = 0, already_claimed = 1, no_table = 2, bad_arguments = 3, unreadable = 4, none = 5, ambiguous = 6
};
enum class RunlinkResult : std::uint32_t { absent = 0, found = 1, invalid = 2 };

CoverResult find_guest_record_covering(const GuestMemoryView& view, std::uint32_t table_pointer, std::uint32_t rows,
                                       std::uint32_t guest_address, CoveringRecord& out) noexcept;
ClaimResult claim_guest_record(const GuestMemoryView& view, std::uint32_t table_pointer, std::uint32_t rows,
                               const ModuleKey& key, std::uint32_t value) noexcept;
RunlinkResult find_runlink_entry(const GuestMemoryView& view, std::uint32_t pairs, std::uint32_t count,
                                 std::uint32_t id) noexcept;

}  // namespace zvk::guest_os
