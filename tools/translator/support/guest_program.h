#pragma once
// The section contents that a translated test program carries beside its functions, so that a
// test can place them in guest memory the way the game's loader would.

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/execution/execution.h"

namespace zvk::translated {

struct ProgramSection {
    std::uint32_t index;             // in the image's section table
    std::uint32_t vram;
    std::uint32_t size;              // bytes
    const std::uint32_t* words;      // host-order words, size rounded up to a word
    const execution::SectionRelocation* relocations;   // 32-bit data words to patch
    std::size_t relocation_count;
};

/// Copies the section's words to guest `address` of the window at `rdram` and patches its
/// relocated data words from the live section address table.
void load_program_section(std::uint8_t* rdram, const ProgramSection& section, std::uint32_t address);

}  // namespace zvk::translated
