/*
 * Validates a game descriptor and turns references, given as segment and offset, into
 * segment-relative offsets or 32-bit guest addresses. A segment is laid out as text, data, bss
 * and, for overlays, extra. Data references pass through resolve_data_offset and code references
 * through names_owner, which do the range checks before the address functions add the segment's
 * vram. Overlays get offsets but no addresses. Sums of offsets and sizes are made in 64 bits so
 * that they cannot wrap before they are compared.
 */
#include "runtime/console/game_descriptor.h"

namespace zvk::console {
namespace {

// Exclusive end, one past the last 32-bit address; a range may end exactly here.
constexpr std::uint64_t address_space_end = 0x100000000ull;

bool is_lower_hex(std::string_view text, std::size_t length) noexcept {
    if (text.size() != length) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Ranges are half open, so neighbours that touch do not overlap. Without the zero tests an empty
// range at 4 would count as overlapping 0 to 8.
bool overlaps(std::uint64_t a, std::uint64_t a_size, std::uint64_t b, std::uint64_t b_size) noexcept {
    return a_size != 0 && b_size != 0 && a < b + b_size && b < a + a_size;
}

// Leaves out bss and extra, which take no room in the ROM image.
std::uint64_t rom_extent(const GameSegmentRecord& s) noexcept {
    return std::uint64_t{s.text_size} + s.data_size;
}

// Leaves out extra, which begins where this extent ends.
std::uint64_t vram_extent(const GameSegmentRecord& s) noexcept {
    return std::uint64_t{s.text_size} + s.data_size + s.bss_size;
}

bool is_overlay(const GameSegmentRecord& s) noexcept {
    return s.kind == static_cast<std::int32_t>(SegmentKind::overlay);
}

bool segment_shape_valid(const GameSegmentRecord& s, std::uint32_t image_size) noexcept {
    if (s.kind < 0 || s.kind > 2 || s.text_size == 0) return false;
    for (const std::uint32_t v : {s.rom_offset, s.vram, s.text_size, s.data_size, s.bss_size, s.extra_size})
        if (v % 4 != 0) return false;
    if (std::uint64_t{s.rom_offset} + rom_extent(s) > image_size) return false;
    if (std::uint64_t{s.vram} + vram_extent(s) + s.extra_size > address_space_end) return false;
    // An index of 0 means no overlay, so overlays need a nonzero one, and the other kinds may have
    // neither an index nor an extra part.
    if (is_overlay(s)) return s.overlay_index != 0;
    return s.overlay_index == 0 && s.extra_size == 0;
}

bool segments_collide(const GameSegmentRecord& a, const GameSegmentRecord& b) noexcept {
    if (overlaps(a.rom_offset, rom_extent(a), b.rom_offset, rom_extent(b))) return true;
    // Only two non-overlay segments are compared in vram. An overlay may share addresses with
    // other segments, but its ROM range and its overlay index must be its own.
    if (!is_overlay(a) && !is_overlay(b) && overlaps(a.vram, vram_extent(a), b.vram, vram_extent(b))) return true;
    return is_overlay(a) && is_overlay(b) && a.overlay_index == b.overlay_index;
}

}  // namespace

const GameOwnerRecord* GameDescriptor::find_owner(std::uint32_t segment, std::uint32_t offset) const noexcept {
    const GameOwnerRecord* found = nullptr;
    for (const GameOwnerRecord& owner : owners) {
        if (owner.segment != segment || offset < owner.start ||
            std::uint64_t{offset} >= std::uint64_t{owner.start} + owner.size)
            continue;
        // A second match makes the owner ambiguous and gives null, the same as no match.
        // Validation rules this out by refusing overlapping owners with code 8.
        if (found != nullptr) return nullptr;
        found = &owner;
    }
    return found;
}

bool GameDescriptor::names_owner(const GameReference& reference) const noexcept {
    return reference.revision == revision_id && reference.segment < segments.size() && reference.offset % 4 == 0 &&
           find_owner(reference.segment, reference.offset) != nullptr;
}

bool GameDescriptor::check_instruction_reference(const GameReference& reference) const noexcept {
    if (!names_owner(reference)) return false;
    // names_owner has just found this owner, so the pointer is not null. An offset inside the
    // function passes only if an alias lists it.
    if (find_owner(reference.segment, reference.offset)->start == reference.offset) return true;
    for (const GameEntryAlias& alias : aliases)
        if (alias.revision == reference.revision && alias.segment == reference.segment &&
            alias.offset == reference.offset)
            return true;
    return false;
}

std::optional<std::uint64_t> GameDescriptor::resolve_data_offset(const GameDataReference& reference,
                                                                 bool resident) const noexcept {
    // The last test accepts powers of two: 8 & 7 is 0, but 12 & 11 is 8. Refusing alignment 0 also
    // keeps the remainders further down from dividing by zero.
    if (reference.revision != revision_id || reference.segment >= segments.size() || reference.size == 0 ||
        reference.alignment == 0 || (reference.alignment & (reference.alignment - 1)) != 0)
        return std::nullopt;
    const GameSegmentRecord& s = segments[reference.segment];
    std::uint64_t start = 0;
    std::uint64_t extent = 0;
    switch (reference.part) {
    case static_cast<std::uint32_t>(DataPart::data):
        start = s.text_size;
        extent = s.data_size;
        break;
    case static_cast<std::uint32_t>(DataPart::bss):
        start = std::uint64_t{s.text_size} + s.data_size;
        extent = s.bss_size;
        break;
    case static_cast<std::uint32_t>(DataPart::extra):
        // The extra part belongs to overlays, and a reference that must be resident may not point
        // into it.
        if (resident || !is_overlay(s)) return std::nullopt;
        start = vram_extent(s);
        extent = s.extra_size;
        break;
    default:
        return std::nullopt;
    }
    // The datum has to end inside its part: with an extent of 16, offset 12 takes size 4 but not
    // 5.
    if (std::uint64_t{reference.offset} + reference.size > extent) return std::nullopt;
    const std::uint64_t relative = start + reference.offset;
    const std::uint64_t guest = std::uint64_t{s.vram} + relative;
    // Both positions must be aligned. With vram 0x80000004 and relative offset 4 the guest address
    // is a multiple of 8, but the offset is not, so alignment 8 is refused.
    if (relative % reference.alignment != 0 || guest % reference.alignment != 0) return std::nullopt;
    return relative;
}

std::optional<std::uint64_t> resolve_data_offset(const GameDescriptor& descriptor, const GameDataReference& reference,
                                                 bool resident) noexcept {
    return descriptor.resolve_data_offset(reference, resident);
}

bool can_resolve_data_reference(const GameDescriptor& descriptor, const GameDataReference& reference,
                                bool resident) noexcept {
    return descriptor.resolve_data_offset(reference, resident).has_value();
}

std::optional<std::uint32_t> resolve_data_address(const GameDescriptor& descriptor, const GameDataReference& reference,
                                                  bool resident) noexcept {
    const std::optional<std::uint64_t> relative = descriptor.resolve_data_offset(reference, resident);
    if (!relative) return std::nullopt;
    const GameSegmentRecord& s = descriptor.segments[reference.segment];
    // The offset of an overlay datum is valid, but it is not turned into an address here.
    if (is_overlay(s)) return std::nullopt;
    const std::uint64_t address = std::uint64_t{s.vram} + *relative;
    if (address >= address_space_end || address + reference.size > address_space_end) return std::nullopt;
    return static_cast<std::uint32_t>(address);
}

std::optional<std::uint32_t> resolve_instruction_address(const GameDescriptor& descriptor,
                                                         const GameReference& reference) noexcept {
    // Takes any aligned word inside an owner; resolve_entry_address is stricter and wants a
    // function start or an alias.
    if (!descriptor.names_owner(reference)) return std::nullopt;
    const GameSegmentRecord& s = descriptor.segments[reference.segment];
    const std::uint64_t address = std::uint64_t{s.vram} + reference.offset;
    if (is_overlay(s) || address >= address_space_end) return std::nullopt;
    return static_cast<std::uint32_t>(address);
}

std::optional<std::uint32_t> resolve_entry_address(const GameDescriptor& descriptor,
                                                   const GameReference& reference) noexcept {
    if (!descriptor.check_instruction_reference(reference)) return std::nullopt;
    const GameSegmentRecord& s = descriptor.segments[reference.segment];
    const std::uint64_t address = std::uint64_t{s.vram} + reference.offset;
    if (is_overlay(s) || address >= address_space_end) return std::nullopt;
    return static_cast<std::uint32_t>(address);
}

int validate_game_descriptor(const GameDescriptor& d, std::span<const RevisionRow> revisions) noexcept {
    // The first failing check decides the code, and later checks build on earlier ones. The codes
    // do not follow the order of the checks: 11 comes before 5.
    if (d.descriptor_abi != 1) return 1;
    const RevisionRow* row = nullptr;
    for (const RevisionRow& r : revisions)
        if (r.revision_id == d.revision_id) {
            row = &r;
            break;
        }
    if (row == nullptr) return 2;
    if (d.rom_sha1 != row->sha1_text) return 3;
    if (!is_lower_hex(d.program_model_sha256, 64) || !is_lower_hex(d.generation_input_sha256, 64)) return 4;
    if (d.initial_tv_mode != (row->country_code == 'P' ? 0u : 1u)) return 11;

    if (d.segments.empty() || d.owners.empty()) return 5;
    std::size_t resident_count = 0;
    std::size_t fixed_count = 0;
    for (std::size_t i = 0; i < d.segments.size(); ++i) {
        const GameSegmentRecord& s = d.segments[i];
        // The shape is checked before the comparison with earlier segments, so segments_collide
        // sees only segments whose shape has passed.
        if (!segment_shape_valid(s, row->image_size)) return 5;
        for (std::size_t j = 0; j < i; ++j)
            if (segments_collide(s, d.segments[j])) return 6;
        if (s.kind == static_cast<std::int32_t>(SegmentKind::resident)) ++resident_count;
        if (s.kind == static_cast<std::int32_t>(SegmentKind::fixed)) ++fixed_count;
    }
    // Counted over the whole list, so a collision is reported as 6 before a wrong number of
    // segments gives 5.
    if (resident_count != 1 || fixed_count > 1) return 5;

    for (std::size_t i = 0; i < d.owners.size(); ++i) {
        const GameOwnerRecord& o = d.owners[i];
        // The segment test stands first because the last condition indexes segments with it.
        // Owners must lie wholly within the text part.
        if (o.segment >= d.segments.size() || o.size == 0 || o.start % 4 != 0 || o.size % 4 != 0 ||
            std::uint64_t{o.start} + o.size > d.segments[o.segment].text_size)
            return 7;
        for (std::size_t j = 0; j < i; ++j) {
            const GameOwnerRecord& earlier = d.owners[j];
            if (earlier.segment == o.segment && overlaps(o.start, o.size, earlier.start, earlier.size)) return 8;
        }
    }

    for (std::size_t i = 0; i < d.aliases.size(); ++i) {
        const GameEntryAlias& a = d.aliases[i];
        // names_owner runs first, so the find_owner result can be used without a null test. An
        // alias at a function's own start is refused, since that offset is already an entry.
        if (!d.names_owner(a) || d.find_owner(a.segment, a.offset)->start == a.offset) return 9;
        // Revisions need no comparison: each alias up to here has passed names_owner and so
        // carries the descriptor's revision.
        for (std::size_t j = 0; j < i; ++j)
            if (d.aliases[j].segment == a.segment && d.aliases[j].offset == a.offset) return 9;
    }

    // The entry needs no owner, just a whole 4-byte word in the text of a non-overlay segment.
    // With a text size of 16 the last accepted offset is 12.
    const GameReference& e = d.entry;
    if (e.revision != d.revision_id || e.segment >= d.segments.size() || is_overlay(d.segments[e.segment]) ||
        e.offset % 4 != 0 || std::uint64_t{e.offset} + 4 > d.segments[e.segment].text_size)
        return 10;
    return 0;
}

}  // namespace zvk::console
