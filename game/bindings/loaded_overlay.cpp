/*
 * Gathers the linked image's section tables into the form the overlay readers take: one function
 * bundles views of them with the published set and address space, the other opens one segment's
 * module at its live address.
 */
#include "game/bindings/bindings.h"

#include <algorithm>

#include "runtime/execution/execution.h"

// Apart from the views: only a program with a translated image can ask for the live section table.

namespace zvk::game {

LoadedOverlays linked_loaded_overlays(const std::set<std::uint32_t>* published, const std::uint8_t* address_space) {
    const execution::TranslatedImage& image = execution::linked_translated_image();
    const std::uint32_t* live = execution::live_section_addresses();
    const std::uint32_t count = ::section_count();
    LoadedOverlays overlays;
    overlays.published = published;
    // Without a live table the span stays empty instead of pairing a null pointer with a count.
    if (live != nullptr) overlays.live = std::span(live, count);
    // The smaller count bounds the span: 10 sections against 8 image records give 8.
    if (image.sections != nullptr) overlays.sections = std::span(image.sections, std::min(count, image.section_count));
    overlays.address_space = address_space;
    return overlays;
}

std::optional<OverlayModule> open_loaded_overlay_module(const GameMemoryContext& memory, std::uint32_t segment,
                                                        const std::uint8_t* address_space,
                                                        std::uint64_t minimum_span) {
    const std::uint32_t* live = execution::live_section_addresses();
    execution::SectionRecord record{};
    // The range test must precede the live[segment] read below.
    if (live == nullptr || segment >= ::section_count() || ::get_section_record(segment, &record) != 1)
        return std::nullopt;
    return open_overlay_module(memory, segment, live[segment], record, address_space, minimum_span);
}

}  // namespace zvk::game
