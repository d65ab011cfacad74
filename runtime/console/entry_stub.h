#pragma once
// The game's entry stub, interpreted over the boot memory image instead of run natively: it clears
// the bss, sets up registers and jumps to the game's main routine. Only the few instructions such a
// stub uses are known; anything else stops start-up with a named reason.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "runtime/execution/execution.h"

namespace zvk::console {

inline constexpr std::uint32_t entry_stub_start = 0x80000400;
inline constexpr std::uint32_t entry_stub_budget = 0x101000;

enum class EntryStubOutcome : std::uint8_t {
    success = 0,
    fetch_memory = 1,
    unaligned = 2,
    unsupported_instruction = 3,
    store_memory = 4,
    overflow = 5,
    budget = 6,
};

struct EntryStubResult {
    std::uint8_t outcome = 0;                  // EntryStubOutcome
    std::uint32_t address = 0;                 // where it stopped, or the offending address
    std::uint32_t instruction = 0;             // the word that failed, when one did
    std::uint32_t entry_target = 0;            // the final JR's target; meaningful on success only
    std::array<std::uint32_t, 32> registers{};
    std::uint64_t steps = 0;                   // instructions fetched
};

/// The text printed after "reset handoff "; outcomes 1 and 4 share "memory".
std::string_view entry_stub_outcome_name(std::uint8_t outcome) noexcept;

/// `memory` holds guest bytes from 0x80000000 upward, in guest byte order; stores land in it.
EntryStubResult interpret_entry_stub(std::span<std::uint8_t> memory, std::uint32_t start_address,
                                     std::uint64_t step_budget) noexcept;

/// The parent's check: the entry target of the stub over a scratch boot image of the game image.
std::pair<bool, std::uint32_t> probe_entry_target(std::span<const std::uint8_t> image,
                                                  std::span<const execution::SectionRecord> sections);
std::pair<bool, std::uint32_t> probe_entry_target(std::span<const std::uint8_t> image);

}  // namespace zvk::console
