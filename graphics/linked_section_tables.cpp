/*
 * Gathers the section lookups into one table of callbacks, which turn status codes into true or
 * false and pointer-and-count pairs into spans. The spans are views, so the looked-up arrays must
 * outlive their use.
 */
#include "graphics/materialize.h"

namespace zvk::graphics {

SectionTables linked_section_tables() {
    SectionTables tables;
    tables.record = [](std::uint32_t index, execution::SectionRecord& out) {
        return get_section_record(index, &out) == 1;
    };
    tables.relocations = [](std::uint32_t index, std::span<const execution::SectionRelocation>& out) {
        const execution::SectionRelocation* records = nullptr;
        std::uint64_t count = 0;
        // A count without a pointer is a failure and leaves `out` untouched; a count of zero
        // succeeds with an empty span, whatever the pointer.
        if (get_section_relocations(index, &records, &count) != 1 || (count != 0 && records == nullptr)) return false;
        out = count == 0 ? std::span<const execution::SectionRelocation>{}
                         : std::span<const execution::SectionRelocation>(records, count);
        return true;
    };
    tables.relocated_offsets = [](std::uint32_t index, std::span<const std::uint32_t>& out) {
        const std::uint32_t* offsets = nullptr;
        std::uint64_t count = 0;
        if (get_section_relocation_offsets(index, &offsets, &count) != 1 || (count != 0 && offsets == nullptr))
            return false;
        out = count == 0 ? std::span<const std::uint32_t>{} : std::span<const std::uint32_t>(offsets, count);
        return true;
    };
    return tables;
}

}  // namespace zvk::graphics
