/*
 * Places a section's words in guest memory, then overwrites the relocated ones with live
 * addresses.
 */
#include "tools/translator/support/guest_program.h"

#include <cstring>

#include "tools/translator/support/translated_code.h"

namespace zvk::translated {

void load_program_section(std::uint8_t* rdram, const ProgramSection& section, std::uint32_t address) {
    // Rounds up to whole words, so 5 bytes copy 2.
    const std::uint32_t words = (section.size + 3) / 4;
    for (std::uint32_t i = 0; i < words; ++i) execution::store_u32(rdram, address + 4 * i, section.words[i]);
    const std::uint32_t* live = execution::live_section_addresses();
    // Patching must come second, or the copy would overwrite the patched words.
    for (std::size_t i = 0; i < section.relocation_count; ++i) {
        const execution::SectionRelocation& r = section.relocations[i];
        execution::store_u32(rdram, address + r.offset, live[r.target_section] + r.addend);
    }
}

}  // namespace zvk::translated
