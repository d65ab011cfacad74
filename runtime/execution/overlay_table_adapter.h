/*
 * Declares a table with almost no state: calls go straight through to the image's C functions, and
 * the one member is a buffer for relocation records.
 */
#pragma once
// The linked translated image's registry presented as the overlay registry's section table.

#include <vector>

#include "runtime/execution/internal/generated_overlay_table.h"

namespace zvk::execution {

class GeneratedOverlayTableAdapter final : public execution::GeneratedOverlayTable {
public:
    std::uint32_t section_count() override;
    bool install_section_addresses(std::span<std::uint32_t> entries) override;
    bool section_record(std::uint32_t index, zvk::execution::SectionLayout& out) override;
    bool set_section_address(bool unload, std::uint32_t index, std::uint32_t address) override;
    std::uint32_t relocation_count(std::uint32_t index) override;
    bool relocation_offsets(std::uint32_t index, std::span<const std::uint32_t>& out) override;
    // The view stays valid only until the next successful call on the same adapter, or until the
    // adapter is destroyed, so finish with one section's records before asking for another's.
    bool relocations(std::uint32_t index, std::span<const execution::SectionRelocation>& out) override;
    zvk::execution::RelocationApplication apply_relocations(std::span<std::uint8_t> image, std::uint32_t section,
                                            std::uint64_t token) override;
    GuestFunction lookup_function(std::uint32_t guest_address) override;

private:
    std::vector<execution::SectionRelocation> m_relocations;   // backs the view `relocations` hands out
};

}  // namespace zvk::execution
