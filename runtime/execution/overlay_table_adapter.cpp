/*
 * Forwards the overlay table interface to the global C functions of the same purpose, turning
 * their status codes into bool and their pointer and count pairs into spans. Sizes are checked
 * before narrowing, and relocation lists are checked against the section's own count before a view
 * is handed out.
 */
#include "runtime/execution/overlay_table_adapter.h"

#include <limits>

namespace zvk::execution {

std::uint32_t GeneratedOverlayTableAdapter::section_count() { return ::section_count(); }

bool GeneratedOverlayTableAdapter::install_section_addresses(std::span<std::uint32_t> entries) {
    // The C call takes a 32-bit count; a larger span would be cut down to a wrong length.
    if (entries.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    return ::install_section_addresses(entries.data(), static_cast<std::uint32_t>(entries.size())) == 1;
}

bool GeneratedOverlayTableAdapter::section_record(std::uint32_t index, zvk::execution::SectionLayout& out) {
    execution::SectionRecord record{};
    if (::get_section_record(index, &record) != 1) return false;
    // Only kinds 0 and 1 are accepted; kind 1 sets the last field of the layout. On refusal `out`
    // keeps its old value.
    if (record.kind != 0 && record.kind != 1) return false;
    out = {record.text_size, record.data_size, record.bss_size, record.kind == 1};
    return true;
}

bool GeneratedOverlayTableAdapter::set_section_address(bool unload, std::uint32_t index, std::uint32_t address) {
    // Success is 0 here, whereas the install, record and relocation calls report it as 1.
    return ::set_section_address(unload ? 2 : 1, index, address) == 0;
}

std::uint32_t GeneratedOverlayTableAdapter::relocation_count(std::uint32_t index) {
    const std::uint64_t count = ::section_relocation_count(index);
    // Saturates instead of truncating: a count of 0x100000000 gives 0xFFFFFFFF, where a plain cast
    // would give 0.
    return count > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(count);
}

bool GeneratedOverlayTableAdapter::relocation_offsets(std::uint32_t index, std::span<const std::uint32_t>& out) {
    const std::uint32_t* offsets = nullptr;
    std::uint64_t count = 0;
    if (::get_section_relocation_offsets(index, &offsets, &count) != 1) return false;
    // A null pointer is accepted only for an empty list, and the two sources of the count must
    // agree.
    if (count != ::section_relocation_count(index) || (offsets == nullptr && count != 0)) return false;
    out = {offsets, static_cast<std::size_t>(count)};
    return true;
}

bool GeneratedOverlayTableAdapter::relocations(std::uint32_t index,
                                               std::span<const execution::SectionRelocation>& out) {
    const execution::SectionRelocation* records = nullptr;
    std::uint64_t count = 0;
    if (::get_section_relocations(index, &records, &count) != 1) return false;
    if (count != ::section_relocation_count(index) || (records == nullptr && count != 0)) return false;
    // The records are copied into the member, so the next successful call, for whatever section,
    // invalidates the view returned before. The refusals above leave the earlier copy alone.
    m_relocations.clear();
    if (count != 0) m_relocations.assign(records, records + count);
    out = m_relocations;
    return true;
}

zvk::execution::RelocationApplication GeneratedOverlayTableAdapter::apply_relocations(std::span<std::uint8_t> image,
                                                                      std::uint32_t section, std::uint64_t token) {
    const bool ok = ::apply_section_relocations(image.data(), image.size(), section) == 1;
    // The caller's token comes back only on success; a failure carries 0.
    return {ok, ok ? token : 0};
}

GuestFunction GeneratedOverlayTableAdapter::lookup_function(std::uint32_t guest_address) {
    return ::lookup_guest_function(guest_address);
}

}  // namespace zvk::execution
