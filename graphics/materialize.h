#pragma once
// Makes a task's 8 MiB renderer RAM image self-contained: the upper 4 MiB hold every relocatable
// section of the translated image at its placement (pristine bytes, live data of loaded overlays,
// relocated pointers rewritten to image offsets), and every display-list command address that
// points into a section is rewritten to the section's place in the image.

#include <cstdint>
#include <functional>
#include <span>
#include <set>
#include <vector>

#include "graphics/renderer_host.h"
#include "runtime/execution/translated_image.h"

namespace zvk::graphics {

inline constexpr std::uint32_t overlay_area_begin = 0x400000;

/// Where one relocatable section lives in the image.
struct GraphicsOverlayPlacement {
    std::uint32_t section = 0;
    std::uint32_t vram = 0;
    std::uint32_t size = 0;    // text + data + bss
    std::uint32_t offset = 0;  // image offset, at or above 0x400000
};

/// The translated image's section tables, as the linked image's entry points answer them; tests
/// give their own.
struct SectionTables {
    std::function<bool(std::uint32_t index, execution::SectionRecord& out)> record;
    std::function<bool(std::uint32_t index, std::span<const execution::SectionRelocation>& out)> relocations;
    std::function<bool(std::uint32_t index, std::span<const std::uint32_t>& out)> relocated_offsets;
};
/// The linked translated image's tables.
SectionTables linked_section_tables();

/// The last call's outcome, for the progress snapshot.
struct MaterializeReject {
    std::uint32_t reason = 0;
    std::uint32_t address = 0;
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
    std::uint32_t parent_address = 0;
    std::uint32_t parent_word0 = 0;
    std::uint32_t parent_word1 = 0;
    std::uint32_t block_address = 0;
    std::uint32_t parent_segment_base = 0;
};

/// What materialization reads and keeps between calls.
struct MaterializeContext {
    std::span<const GraphicsOverlayPlacement> placements;
    SectionTables sections;
    const std::set<std::uint32_t>* loaded_overlays = nullptr;  // sections loaded in guest memory now (the overlay loader's)
    std::span<const std::uint8_t> game_image;                            // the normalised cartridge image
    /// The guest address space from window offset 0 (guest address 0x80000000 maps to offset 0),
    /// host-order words; the live bytes of loaded overlays are read from it.
    std::span<const std::uint8_t> guest_window;
    std::vector<std::uint8_t>* pristine = nullptr;  // the upper area as first built; empty until then
    MaterializeReject* reject = nullptr;
};

/// An address translated into the image: RDRAM below 4 MiB (physical, KSEG0 or KSEG1) unchanged,
/// an address inside a placement's VRAM range (or its KSEG0/KSEG1 alias) to its image offset,
/// anything else unchanged.
std::uint32_t translate_graphics_address(std::span<const GraphicsOverlayPlacement> placements,
                                         std::uint32_t address) noexcept;

/// False on failure, with the reason in the context's reject record; the image may then be partly
/// rewritten. Appends to `changed` and `deviations` (unsorted).
bool materialize_graphics_image(const MaterializeContext& context, std::span<std::uint8_t> image,
                                std::uint32_t display_list, std::uint32_t data_size, std::vector<ByteRange>* changed,
                                bool previous_prepared, std::span<const ByteRange> previous_deviations,
                                std::vector<ByteRange>& deviations);

/// Compares source and destination in 4 KiB pages and copies the differing pages, appending each
/// as a changed range and its part at or above 0x400000 as a deviation range.
void copy_changed_pages(std::span<const std::uint8_t> source, std::uint8_t* destination, std::uint64_t destination_offset,
                        std::vector<ByteRange>* changed, std::vector<ByteRange>* deviations);

/// Restores, of each previous deviation range clipped to [start, end), the part below
/// `restore_end` from the pristine image (the upper area from `area_begin` on), page by page,
/// appending the restored pages to `changed`; the part at or above `restore_end` stays a deviation
/// and is appended to `deviations`. False when the images, the bounds or a range do not fit.
bool restore_relocated_ranges(std::span<const std::uint8_t> pristine, std::span<std::uint8_t> image,
                              std::uint64_t area_begin, std::uint64_t start, std::uint64_t restore_end,
                              std::uint64_t end, std::span<const ByteRange> previous_deviations,
                              std::vector<ByteRange>& deviations, std::vector<ByteRange>* changed);

/// Sorts by begin and merges overlapping or touching ranges.
void sort_and_merge(std::vector<ByteRange>& ranges);

}  // namespace zvk::graphics
