// Kept apart so that only programs with a linked translated image reach its section records.
#include "runtime/console/entry_stub.h"
#include "runtime/console/game_image.h"

#include <optional>
#include <vector>

namespace zvk::console {
namespace {

/// The linked image's records; none when one of them cannot be read.
std::optional<std::vector<execution::SectionRecord>> linked_sections() {
    std::vector<execution::SectionRecord> sections(::section_count());
    for (std::uint32_t index = 0; index < sections.size(); ++index)
        if (::get_section_record(index, &sections[index]) != 1) return std::nullopt;
    return sections;
}

}  // namespace

bool load_resident_sections(std::span<const std::uint8_t> image, std::span<std::uint8_t> boot_image) noexcept {
    try {
        const auto sections = linked_sections();
        return sections && load_resident_sections(image, boot_image, *sections);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::pair<bool, std::uint32_t> probe_entry_target(std::span<const std::uint8_t> image) {
    BootMemoryImage scratch;
    if (!load_resident_sections(image, scratch.bytes())) return {false, 0};
    const EntryStubResult result = interpret_entry_stub(scratch.bytes(), entry_stub_start, entry_stub_budget);
    if (result.outcome != 0) return {false, 0};
    return {true, result.entry_target};
}

}  // namespace zvk::console
