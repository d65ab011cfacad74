#pragma once
// The section table of a translated image as the overlay registry and its gates see it.

#include <cstdint>
#include <span>

#include "runtime/execution/runtime_entry.h"
#include "runtime/execution/translated_image.h"

namespace zvk::execution {

struct SectionLayout {
    std::uint32_t text_size = 0;
    std::uint32_t data_size = 0;
    std::uint32_t bss_size = 0;
    bool relocatable = false;
    friend bool operator==(const SectionLayout&, const SectionLayout&) = default;
};

struct RelocationApplication {
    bool ok = false;
    std::uint64_t token = 0;         // the caller's token when ok, else 0
};

/// The virtual slots keep this order: the table is handed across as an owned object.
class GeneratedOverlayTable {
public:
    virtual ~GeneratedOverlayTable() = default;
    virtual std::uint32_t section_count() = 0;
    /// Fills `entries` with the section addresses and keeps them as the image's live table.
    virtual bool install_section_addresses(std::span<std::uint32_t> entries) = 0;
    virtual bool section_record(std::uint32_t index, SectionLayout& out) = 0;
    virtual bool set_section_address(bool unload, std::uint32_t index, std::uint32_t address) = 0;
    virtual std::uint32_t relocation_count(std::uint32_t index) = 0;
    virtual bool relocation_offsets(std::uint32_t index, std::span<const std::uint32_t>& out) = 0;
    /// The view stays valid until the next call.
    virtual bool relocations(std::uint32_t index, std::span<const execution::SectionRelocation>& out) = 0;
    virtual RelocationApplication apply_relocations(std::span<std::uint8_t> image, std::uint32_t section,
                                                    std::uint64_t token) = 0;
    virtual GuestFunction lookup_function(std::uint32_t guest_address) = 0;
};

}  // namespace zvk::execution
