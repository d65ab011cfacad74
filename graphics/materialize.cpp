// Makes a task's renderer RAM image self-contained: the upper area holds every relocatable section
// at its placement, and the display lists point there instead of at the TLB-mapped addresses the
// game runs the sections at.

#include "graphics/materialize.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "graphics/internal/page_copy.h"
#include "runtime/execution/generated_overlay_registry.h"

namespace zvk::graphics {
namespace {

using execution::SectionRecord;

// Directly addressed memory below this 4 MiB mark is returned unchanged by
// translate_graphics_address, without a look at the placements.
constexpr std::uint32_t rdram_limit = 0x400000;
// Keeps 23 address bits and clears the low three, since commands are 8 bytes long: 0x80123457
// becomes 0x123450.
constexpr std::uint32_t list_mask = 0x7FFFF8;
constexpr std::uint32_t unlimited_list_commands = 65536;
// Bounds the whole walk. The limit per list is not enough, because short lists that call each
// other in layers multiply the work without ever forming a cycle.
constexpr std::uint64_t walk_command_limit = 0x400000;
constexpr std::uint64_t guest_window_limit = 0x8A000000;

namespace reason {
// Zero is a real failure, that of the first build, so a reason is to be read only together with a
// false return.
constexpr std::uint32_t first_build = 0, precondition = 1, outside_image = 10, bad_segment = 11, bad_rdp_block = 12,
                        list_too_long = 13, walk_too_long = 14, reentered_list = 15;
}

// Copying bytes avoids any alignment demand on the offset. There is no bounds check here or in
// write_word, so callers must have shown that four bytes fit.
std::uint32_t read_word(std::span<const std::uint8_t> image, std::uint64_t offset) noexcept {
    std::uint32_t value;
    std::memcpy(&value, image.data() + offset, 4);
    return value;
}
void write_word(std::span<std::uint8_t> image, std::uint64_t offset, std::uint32_t value) noexcept {
    std::memcpy(image.data() + offset, &value, 4);
}

/// Appends a range, and its part in the upper area as a deviation. A range equal to the last one
/// appended is left out: a walk that passes one command many times would otherwise grow the lists
/// by a copy per pass.
void note_range(std::vector<ByteRange>* changed, std::vector<ByteRange>* deviations, std::uint64_t begin,
                std::uint64_t end) {
    const auto append = [](std::vector<ByteRange>& list, ByteRange range) {
        if (list.empty() || list.back() != range) list.push_back(range);
    };
    if (changed != nullptr) append(*changed, {begin, end});
    // A range that straddles the start of the upper area is cut to the part inside it, and one
    // wholly below is no deviation, because the pristine copy covers the upper area alone.
    if (deviations != nullptr && end > overlay_area_begin) append(*deviations, {std::max<std::uint64_t>(begin, overlay_area_begin), end});
}

// Returns false so that callers can refuse in one statement. The parent and block fields are left
// alone, as the walk has already filled them for the current list.
bool fail(MaterializeReject& reject, std::uint32_t code, std::uint32_t address = 0, std::uint32_t word0 = 0,
          std::uint32_t word1 = 0) {
    reject.reason = code;
    reject.address = address;
    reject.word0 = word0;
    reject.word1 = word1;
    return false;
}

// The sum is taken in 64 bits, so that a large offset and size can't wrap round and seem to fit.
bool placement_inside(const GraphicsOverlayPlacement& p, std::size_t size) noexcept {
    return std::uint64_t{p.offset} + p.size <= size;
}

/// The pristine upper area: each section's bytes from the game image (big-endian) as host-order
/// words, its bss cleared, and its relocated words pointing at the placements.
bool build_pristine(const MaterializeContext& context, std::span<std::uint8_t> image) {
    const std::span<const std::uint8_t> game = context.game_image;
    for (const GraphicsOverlayPlacement& placement : context.placements) {
        SectionRecord record{};
        if (!context.sections.record || !context.sections.record(placement.section, record)) return false;
        const std::uint64_t length = std::uint64_t{record.text_size} + record.data_size;
        if (length > placement.size || std::uint64_t{record.rom_offset} + length > game.size()) return false;
        if (!placement_inside(placement, image.size())) return false;
        // Flipping the low two bits of the offset reverses the bytes in each word. The game bytes
        // 12 34 56 78 land at offsets 3, 2, 1, 0 and read back as 0x12345678 on a little-endian
        // host.
        for (std::uint64_t i = 0; i < length; ++i) image[(placement.offset + i) ^ 3] = game[record.rom_offset + i];
        for (std::uint64_t i = length; i < placement.size; ++i) image[(placement.offset + i) ^ 3] = 0;
    }
    // Relocation runs after the copying, which would otherwise overwrite the patched words. The
    // first loop has already called the record function for these placements, so it is known to be
    // set here.
    for (const GraphicsOverlayPlacement& placement : context.placements) {
        std::span<const execution::SectionRelocation> relocations;
        if (!context.sections.relocations || !context.sections.relocations(placement.section, relocations))
            return false;
        for (const execution::SectionRelocation& relocation : relocations) {
            SectionRecord target{};
            if (!context.sections.record(relocation.target_section, target)) return false;
            // The size test comes first, because size - 4 would wrap for a tiny placement and let
            // any offset pass.
            if (placement.size < 4 || relocation.offset > placement.size - 4) return false;
            // The word is worked out from the target's address and the addend, not from the bytes
            // just copied. A sum beyond 32 bits is refused instead of wrapping.
            const std::uint64_t address = std::uint64_t{target.vram} + relocation.addend;
            if (address > 0xFFFF'FFFFu) return false;
            write_word(image, std::uint64_t{placement.offset} + relocation.offset,
                       translate_graphics_address(context.placements, static_cast<std::uint32_t>(address)));
        }
    }
    return true;
}

/// Brings each placement back to its pristine bytes: on a buffer whose last use was prepared only
/// the ranges that use changed, otherwise the whole placement.
bool restore_placements(const MaterializeContext& context, std::span<std::uint8_t> image, bool previous_prepared,
                        std::span<const ByteRange> previous_deviations, std::vector<ByteRange>* changed,
                        std::vector<ByteRange>& deviations) {
    const std::vector<std::uint8_t>& pristine = *context.pristine;
    // The pristine copy is indexed from the start of the upper area, so its size must match that
    // area exactly for the offsets below to hold.
    if (pristine.size() != image.size() - overlay_area_begin) return false;
    for (const GraphicsOverlayPlacement& placement : context.placements) {
        if (placement.offset < overlay_area_begin ||
            std::uint64_t{placement.offset} - overlay_area_begin + placement.size > pristine.size())
            return false;
        std::uint64_t restore_length = placement.size;
        const bool loaded = context.loaded_overlays != nullptr && context.loaded_overlays->contains(placement.section);
        if (loaded) {
            SectionRecord record{};
            if (!context.sections.record || !context.sections.record(placement.section, record)) return false;
            if (record.text_size > placement.size) return false;
            // The live data behind the text comes from guest memory; a buffer of unknown history
            // is restored whole, so that what the live copy leaves equal is pristine too.
            if (previous_prepared) restore_length = record.text_size;
        }
        const std::uint64_t start = placement.offset;
        if (previous_prepared) {
            // For a loaded overlay the part behind the text is not restored, but its old
            // deviations are carried over. The live copy notes only pages that differ now, so
            // bytes left from the last use would otherwise be forgotten.
            if (!restore_relocated_ranges(pristine, image, overlay_area_begin, start, start + restore_length,
                                          start + placement.size, previous_deviations, deviations, changed))
                return false;
        } else {
            // With an unknown history the whole placement is compared with the pristine copy. It
            // equals that copy afterwards, so no deviation is noted.
            copy_changed_pages(std::span(pristine).subspan(start - overlay_area_begin, restore_length),
                               image.data() + start, start, changed, nullptr);
        }
    }
    return true;
}

/// Copies the live data of the loaded overlays out of guest memory and points their relocated
/// words at the placements.
bool copy_live_data(const MaterializeContext& context, std::span<std::uint8_t> image, std::vector<ByteRange>* changed,
                    std::vector<ByteRange>& deviations, MaterializeReject& reject) {
    if (context.loaded_overlays == nullptr) return true;
    for (const GraphicsOverlayPlacement& placement : context.placements) {
        if (!context.loaded_overlays->contains(placement.section)) continue;
        const auto refuse = [&] { return fail(reject, reason::precondition, placement.vram); };
        SectionRecord record{};
        if (!context.sections.record || !context.sections.record(placement.section, record)) return refuse();
        if (record.text_size > placement.size || !placement_inside(placement, image.size())) return refuse();
        // The addition wraps in 32 bits, so a vram of 0x80100000 gives window offset 0x100000,
        // while 0x09000000 gives 0x89000000. An address such as 0x0F000000 comes out above the
        // limit and is refused.
        const std::uint64_t window = static_cast<std::uint32_t>(placement.vram + 0x8000'0000u);
        // The start is tested first, so that the subtraction can't wrap.
        if (window > guest_window_limit || placement.size > guest_window_limit - window) return refuse();
        if (window + placement.size > context.guest_window.size()) return refuse();
        const std::uint64_t live_begin = std::uint64_t{placement.offset} + record.text_size;
        // The bytes are copied as they are, so guest memory must already hold host-order words
        // like the image. Data and bss both come from here, as the game may have changed either.
        copy_changed_pages(context.guest_window.subspan(window + record.text_size, placement.size - record.text_size),
                           image.data() + live_begin, live_begin, changed, &deviations);
        std::span<const std::uint32_t> offsets;
        if (!context.sections.relocated_offsets || !context.sections.relocated_offsets(placement.section, offsets))
            return refuse();
        for (const std::uint32_t offset : offsets) {
            if (placement.size < 4 || offset > placement.size - 4) return refuse();
            if (offset < record.text_size) continue;  // text is pristine and already relocated
            const std::uint64_t at = std::uint64_t{placement.offset} + offset;
            // The live copy brings back the game's own address wherever it differs from the
            // translated one, so translation is needed on every use. It starts from the word as it
            // stands, because the game may have stored another pointer there since loading.
            write_word(image, at, translate_graphics_address(context.placements, read_word(image, at)));
            note_range(changed, &deviations, at, at + 4);
        }
    }
    return true;
}

// One list under way. The next command lies at address + 8 * done, and the call fields keep the
// command that entered the list, for reject reports; they stay zero for the root.
struct ListFrame {
    std::uint32_t address = 0;
    std::uint32_t limit = 0;  // 0: none
    std::uint32_t done = 0;
    std::uint32_t call_offset = 0;
    std::uint32_t call_word0 = 0;
    std::uint32_t call_word1 = 0;
    std::uint32_t segment_base = 0;
    bool rdp_block = false;

    // Names a list by where it starts and how it is bounded, not by its caller or progress, so the
    // same list reached from two commands has one key.
    std::uint64_t key() const noexcept {
        // The address fits 23 bits, so every field keeps bits of its own.
        return (std::uint64_t{address} << 33) | (std::uint64_t{limit} << 1) | (rdp_block ? 1u : 0u);
    }
};

// The set flag is needed because 0 is a valid base: a segment set to 0 still counts as the list's
// own when addresses are rewritten.
struct Segment {
    bool set = false;
    std::uint32_t base = 0;
};

// Inside an RDP block only the three image commands carry an address to rewrite, as the low
// opcodes are not read as list commands there.
bool is_address_command(std::uint32_t op, bool rdp_block) noexcept {
    return (!rdp_block && op >= 1 && op <= 7) || op == 0xFD || op == 0xFE || op == 0xFF;
}

/// Rewrites every command address of the display-list tree that points into a section.
bool walk_display_lists(const MaterializeContext& context, std::span<std::uint8_t> image, std::uint32_t display_list,
                        std::uint32_t data_size, std::vector<ByteRange>* changed, std::vector<ByteRange>& deviations,
                        MaterializeReject& reject) {
    std::vector<ListFrame> stack;
    // Keys of the frames on the stack. A popped key stays in the map as inactive, so that a walk
    // that enters and leaves the same lists over and over allocates nothing.
    std::unordered_map<std::uint64_t, bool> active;
    // One table serves the whole tree, so a segment set inside a called list stays set after the
    // return to its caller.
    std::array<Segment, 16> segments{};
    // Stack and map must change together, so frames are added and removed only through these two
    // helpers.
    const auto push = [&](const ListFrame& frame) {
        active[frame.key()] = true;
        stack.push_back(frame);
    };
    const auto pop = [&] {
        active[stack.back().key()] = false;
        stack.pop_back();
    };
    // The root's limit counts commands, not bytes. It must not be zero, which would mean no limit;
    // materialize_graphics_image refuses that beforehand.
    push({.address = display_list & list_mask, .limit = data_size});
    std::uint64_t total = 0;
    while (!stack.empty()) {
        // The reference is invalid after a push or pop, so everything needed from the frame is
        // read before either happens.
        ListFrame& frame = stack.back();
        reject.parent_address = frame.call_offset;
        reject.parent_word0 = frame.call_word0;
        reject.parent_word1 = frame.call_word1;
        reject.block_address = frame.address;
        reject.parent_segment_base = frame.segment_base;
        // A bounded list that runs out has simply ended and control returns to its caller. An
        // unbounded one should have met its end command long before, so the walk gives up.
        if (frame.done >= (frame.limit != 0 ? frame.limit : unlimited_list_commands)) {
            if (frame.limit == 0) return fail(reject, reason::list_too_long, frame.address);
            pop();
            continue;
        }
        if (++total > walk_command_limit) return fail(reject, reason::walk_too_long, frame.address);
        const std::uint64_t offset = std::uint64_t{frame.address} + 8ull * frame.done;
        // Counting before the command acts makes a called list return to the command after the
        // call.
        ++frame.done;
        if (offset + 8 > image.size()) return fail(reject, reason::outside_image, static_cast<std::uint32_t>(offset));
        const auto command = static_cast<std::uint32_t>(offset);
        const std::uint32_t word0 = read_word(image, offset);
        const std::uint32_t word1 = read_word(image, offset + 4);
        const std::uint32_t op = word0 >> 24;
        const bool rdp_block = frame.rdp_block;
        if (rdp_block && (op & 0xC0) != 0xC0) continue;
        if (!rdp_block && op == 0xBC && (word0 & 0xFF) == 6) {
            // The index is the word's offset field divided by four: 0xBC001806 sets segment 6.
            const std::uint32_t segment = (word0 >> 10) & 0x3FFF;
            if (segment >= segments.size()) return fail(reject, reason::bad_segment, command, word0, word1);
            segments[segment] = {true, translate_graphics_address(context.placements, word1) & list_mask};
            continue;
        }
        if (is_address_command(op, rdp_block)) {
            const std::uint32_t translated = translate_graphics_address(context.placements, word1);
            const std::uint32_t segment = word1 >> 24;
            const bool moved = translated != word1;
            const bool own_segment = segment < segments.size() && segments[segment].set;
            // A segmented address stays for the segment table of the renderer, except where it
            // also names a section; the texture and colour image commands keep theirs always.
            const bool section_address = moved && op != 0xFE && op != 0xFF;
            // For example, a colour image command with 0x06001000 keeps that address while segment
            // 6 is set, and takes the translated one when it is not. An address in no section
            // translates to itself, so it is unchanged either way.
            const std::uint32_t written = (section_address || !own_segment) ? translated : word1;
            write_word(image, offset + 4, written);
            note_range(changed, &deviations, offset, offset + 8);
            if (!rdp_block && (op == 6 || op == 7)) {
                const std::uint32_t base = own_segment ? segments[segment].base : 0;
                // With segment 6 based at 0x200000, 0x06001008 leads to 0x201008. An address such
                // as 0x80123450 names no segment, so its base is 0 and the low 24 bits decide.
                const std::uint32_t target = (moved ? translated : (word1 & 0xFFFFFF) + base) & list_mask;
                ListFrame entered{.address = target, .call_offset = command, .call_word0 = word0, .call_word1 = written,
                                  .segment_base = base};
                if (op == 7) {
                    // The count and the byte length must agree, as in 0x07030018 with 3 commands
                    // and 24 bytes. A zero count has to be refused, since as a limit it would mean
                    // an unlimited list.
                    const std::uint32_t count = (word0 >> 16) & 0xFF;
                    if (count == 0 || (word0 & 0xFFFF) != count * 8)
                        return fail(reject, reason::bad_rdp_block, command, word0, word1);
                    entered.limit = count;
                    entered.rdp_block = true;
                } else if ((word0 & 0x10000) != 0) {
                    // Popping before the test below also lets a list branch back to its own start.
                    // Its command count begins anew each time, so the limit on the whole walk is
                    // what stops an endless loop.
                    pop();  // a branch does not return, so its caller's frame ends here
                }
                // Only a list still on the stack is refused, since calling it again would never
                // finish. One that has ended may be called any number of times.
                if (const auto it = active.find(entered.key()); it != active.end() && it->second) return fail(reject, reason::reentered_list, target, word0, written);
                push(entered);
            }
            continue;
        }
        // Ends the current list; when the root is popped the stack is empty and the walk succeeds.
        if (!rdp_block && op == 0xB8) pop();
    }
    return true;
}

}  // namespace

// An address that no placement maps comes back unchanged, and callers tell a move by comparing the
// two. The first placement that maps it wins, so order matters if placements overlap.
std::uint32_t translate_graphics_address(std::span<const GraphicsOverlayPlacement> placements,
                                         std::uint32_t address) noexcept {
    // Addresses with bit 30 set, or from 0x20000000 to 0x3FFFFFFF, are never taken as direct,
    // however low their remaining bits. 0x80001000 is direct and returns at once.
    const bool direct = (address & 0x4000'0000u) == 0 && !(address >= 0x2000'0000u && address <= 0x3FFF'FFFFu);
    if (direct && (address & 0x1FFF'FFFFu) < rdram_limit) return address;
    for (const GraphicsOverlayPlacement& placement : placements) {
        const std::uint32_t mapped =
            execution::map_guest_address(address, rdram_limit, {placement.vram, placement.size, placement.offset});
        if (mapped != address) return mapped;
    }
    return address;
}

// The offset is where the destination pointer lies in the image, so that ranges are noted in image
// terms: a difference at 0x1000 to 0x2000 with offset 0x500000 is noted as 0x501000 to 0x502000.
void copy_changed_pages(std::span<const std::uint8_t> source, std::uint8_t* destination, std::uint64_t destination_offset,
                        std::vector<ByteRange>* changed, std::vector<ByteRange>* deviations) {
    internal::copy_differing_pages(source.data(), destination, source.size(), [&](std::size_t begin, std::size_t end) {
        note_range(changed, deviations, destination_offset + begin, destination_offset + end);
    });
}

// The earlier ranges must not be a view of the deviations list, because appending to that list may
// move its storage during the loop.
bool restore_relocated_ranges(std::span<const std::uint8_t> pristine, std::span<std::uint8_t> image,
                              std::uint64_t area_begin, std::uint64_t start, std::uint64_t restore_end,
                              std::uint64_t end, std::span<const ByteRange> previous_deviations,
                              std::vector<ByteRange>& deviations, std::vector<ByteRange>* changed) {
    if (image.size() < area_begin || pristine.size() != image.size() - area_begin) return false;
    if (!(area_begin <= start && start <= restore_end && restore_end <= end && end <= image.size())) return false;
    // Every range is checked before the first copy, so a refusal leaves the image and both lists
    // untouched.
    for (const ByteRange& range : previous_deviations) {
        if (range.begin > range.end || range.begin < area_begin || range.end > image.size()) return false;
    }
    // Each range is clipped to the placement and split at restore_end. With start 0x100,
    // restore_end 0x180 and end 0x200, the range 0x140 to 0x1C0 is copied back up to 0x180, and
    // the rest is carried on as a deviation.
    for (const ByteRange& range : previous_deviations) {
        const std::uint64_t lo = std::max(range.begin, start);
        const std::uint64_t hi = std::min(range.end, end);
        if (lo >= hi) continue;
        const std::uint64_t restored_end = std::min(hi, restore_end);
        if (lo < restored_end)
            copy_changed_pages(pristine.subspan(lo - area_begin, restored_end - lo), image.data() + lo, lo, changed,
                               nullptr);
        const std::uint64_t kept = std::max(lo, restore_end);
        if (kept < hi) deviations.push_back({kept, hi});
    }
    return true;
}

// The order is fixed: pristine bytes, then live data, then the list walk, which may read lists
// lying inside the sections. A failure can leave the image partly changed. Ranges are appended to
// both lists, which are not cleared here.
bool materialize_graphics_image(const MaterializeContext& context, std::span<std::uint8_t> image,
                                std::uint32_t display_list, std::uint32_t data_size, std::vector<ByteRange>* changed,
                                bool previous_prepared, std::span<const ByteRange> previous_deviations,
                                std::vector<ByteRange>& deviations) {
    MaterializeReject local;
    MaterializeReject& reject = context.reject != nullptr ? *context.reject : local;
    reject = {};
    if (context.game_image.empty() || image.size() != renderer_ram_size || data_size == 0 || context.pristine == nullptr)
        return fail(reject, reason::precondition, display_list);
    if (context.pristine->empty()) {
        if (!build_pristine(context, image)) return fail(reject, reason::first_build);
        // Saved before any live data is copied in, so that the pristine copy holds none of it.
        // After a failed build it stays empty, and the next call builds again.
        context.pristine->assign(image.begin() + overlay_area_begin, image.end());
        note_range(changed, nullptr, overlay_area_begin, image.size());
    } else if (!restore_placements(context, image, previous_prepared, previous_deviations, changed, deviations)) {
        return fail(reject, reason::precondition, display_list);
    }
    if (!copy_live_data(context, image, changed, deviations, reject)) return false;
    return walk_display_lists(context, image, display_list, data_size, changed, deviations, reject);
}

// Touching ranges are joined as well as overlapping ones: {8, 16}, {0, 8}, {20, 24} become {0,
// 16}, {20, 24}. Merging works in place because the write position never passes the one being
// read.
void sort_and_merge(std::vector<ByteRange>& ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (kept != 0 && ranges[i].begin <= ranges[kept - 1].end) {
            // The larger end is kept because a range may lie wholly inside the one before it: {0,
            // 32} followed by {8, 16} must still end at 32.
            ranges[kept - 1].end = std::max(ranges[kept - 1].end, ranges[i].end);
        } else {
            ranges[kept++] = ranges[i];
        }
    }
    ranges.resize(kept);
}

}  // namespace zvk::graphics
