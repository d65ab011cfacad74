/*
 * Places relocatable overlay sections in the guest's address window and keeps the game's module
 * table in step with them. A section and a table row are matched by a shared key: ROM offset and
 * text, data and bss sizes. prepare_cold_overlay marks the matching section's vram;
 * publish_cold_overlay checks the section, copies it from the game image, applies its relocations,
 * relinks its record and clears the mark. load_overlay_via_guest instead runs the game's own
 * loader. The indices of published sections are kept in the state, where locate_guest_code_span
 * searches them.
 */
#include "runtime/guest_os/cold_overlay.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"

namespace zvk::guest_os {
namespace {

using execution::SectionRecord;

constexpr std::uint32_t row_bytes = 32;
// Row 1 starts 32 bytes after the table pointer, so at this lowest value its first key word, 36
// bytes in, lies at 0x8000'0000.
constexpr std::uint32_t lowest_table = 0x7FFF'FFDC;
constexpr std::uint32_t highest_table = 0x803F'EC4C;
constexpr std::uint32_t relocatable_kind = 1;

ModuleKey key_of(const SectionRecord& section) noexcept {
    return {section.rom_offset, section.text_size, section.data_size, section.bss_size};
}

bool same_key(const ModuleKey& a, const ModuleKey& b) noexcept {
    return a.rom_offset == b.rom_offset && a.text_size == b.text_size && a.data_size == b.data_size &&
           a.bss_size == b.bss_size;
}

// Mixes the four key words into a starting slot. The final mask works as a modulo because the slot
// count is a power of two; the probing loops wrap with the same mask.
std::uint32_t key_slot(const ModuleKey& key) noexcept {
    std::uint32_t h = 0x811C'9DC5u;
    for (const std::uint32_t word : {key.rom_offset, key.text_size, key.data_size, key.bss_size})
        h = (h ^ word) * 16'777'619u;
    h = (h ^ (h >> 16)) * 0x7FEB'352Du;
    return ((h >> 15) ^ h) & (overlay_key_slots - 1);
}

// Rows are numbered from 1 and the span starts at row 1. Row 3 begins at word 16, so its key is
// words 17 to 20; word 16 is the row's load address.
ModuleKey row_key(std::span<const std::uint32_t, overlay_row_words> rows, std::uint32_t index) noexcept {
    const std::size_t at = std::size_t{index - 1} * 8;
    return {rows[at + 1], rows[at + 2], rows[at + 3], rows[at + 4]};
}

// Puts the retrace and controller-poll counts before the event's own values, or two zeros without
// progress data, so the event's values start at the third position.
void record(const ColdOverlayState& state, const char* event, std::vector<std::uint64_t> values) {
    if (state.trace == nullptr) return;
    values.insert(values.begin(), {state.progress != nullptr ? state.progress->vi_retraces : 0,
                                   state.progress != nullptr ? state.progress->controller_polls : 0});
    state.trace->record(event, values);
}

bool read_table_pointer(const ColdOverlayState& state, std::uint32_t& table) noexcept {
    return read_guest_word(state.ram, module_table_pointer, table);
}

// Copies the rows from row 1 on and skips the 32 bytes of row 0. On a failed read the array is
// partly filled and must not be used.
bool read_rows(const ColdOverlayState& state, std::uint32_t table,
               std::array<std::uint32_t, overlay_row_words>& rows) noexcept {
    for (std::uint32_t i = 0; i < overlay_row_words; ++i)
        if (!read_guest_word(state.ram, table + row_bytes + 4 * i, rows[i])) return false;
    return true;
}

bool fail(ColdOverlayState& state, std::string_view reason) {
    state.publish_failure_reason = reason;
    return false;
}

struct Patch {
    std::uint32_t host_offset;
    std::uint32_t value;
};

}  // namespace

// Returns the 1-based row holding the key, or 0 when no row or more than one row has it. The hash
// table is built from a copy of the rows and reused while the guest's rows stay identical byte for
// byte. The load addresses are part of that comparison, so loading an overlay also causes a
// rebuild.
std::uint32_t find_overlay_table_index(OverlayKeyIndexCache& cache,
                                       std::span<const std::uint32_t, overlay_row_words> rows,
                                       const ModuleKey& key) noexcept {
    constexpr std::uint32_t mask = overlay_key_slots - 1;
    if (!cache.built || std::memcmp(cache.rows.data(), rows.data(), sizeof cache.rows) != 0) {
        std::memcpy(cache.rows.data(), rows.data(), sizeof cache.rows);
        cache.slots.fill({});
        for (std::uint32_t index = 1; index <= module_table_rows; ++index) {
            const ModuleKey row = row_key(rows, index);
            // Linear probing: stepping past slots with other keys ends at an equal key or a free
            // slot. This and the lookup below need at least one free slot to stop on a key that is
            // not there.
            std::uint32_t slot = key_slot(row);
            while (cache.slots[slot].occupied && !same_key(cache.slots[slot].key, row)) slot = (slot + 1) & mask;
            OverlayKeyIndexCache::Slot& s = cache.slots[slot];
            if (s.occupied) {
                // The slot stays occupied, so a third equal row lands here too and probes for
                // other keys still pass over it.
                s.index = 0;   // a second row with this key: ambiguous
            } else {
                s = {row, index, true};
            }
        }
        cache.built = true;
    }
    for (std::uint32_t slot = key_slot(key); cache.slots[slot].occupied; slot = (slot + 1) & mask)
        if (same_key(cache.slots[slot].key, key)) return cache.slots[slot].index;
    return 0;
}

// Scans all sections for relocatable ones with this key. The outputs are set at the first match
// and still hold it when the result is several, so they are meaningful to a caller only for one.
SectionKeyMatch find_overlay_section(const ModuleKey& key, std::uint32_t& index, SectionRecord& record) noexcept {
    SectionKeyMatch found = SectionKeyMatch::none;
    const std::uint32_t count = ::section_count();
    for (std::uint32_t s = 0; s < count; ++s) {
        SectionRecord candidate{};
        if (::get_section_record(s, &candidate) != 1) continue;
        if (candidate.kind != relocatable_kind || !same_key(key_of(candidate), key)) continue;
        if (found == SectionKeyMatch::one) return SectionKeyMatch::several;
        found = SectionKeyMatch::one;
        index = s;
        record = candidate;
    }
    return found;
}

// Has the game's own loader load the section's overlay, and returns true once the row holds an
// address other than the section's vram. A null table or an overlay already held elsewhere also
// gives true, with nothing run.
bool load_overlay_via_guest(ColdOverlayState& state, const SectionRecord& section, const zadezo_context& ctx) {
    std::uint32_t table;
    if (!read_table_pointer(state, table)) return false;
    if (table == 0) return true;
    if (table % 4 != 0 || table < lowest_table || table > highest_table) return false;
    std::array<std::uint32_t, overlay_row_words> rows;
    if (!read_rows(state, table, rows)) return false;

    const auto search_start = std::chrono::steady_clock::now();
    const std::uint32_t c = find_overlay_table_index(state.key_index, rows, key_of(section));
    if (state.cpu_costs_enabled) {
        state.index_search_ns += static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - search_start)
                .count());
        ++state.index_searches;
    }
    // Covers both a missing and an ambiguous key: the loader needs one definite row number.
    if (c == 0) return false;

    const std::uint32_t row = table + row_bytes * c;
    std::uint32_t loaded;
    if (!read_guest_word(state.ram, row, loaded)) return false;
    if (loaded != 0 && loaded != section.vram) return true;   // the game holds it elsewhere

    // The guest loader can lead back here for the same row; the failed insert then stops the
    // recursion. Every later exit has to erase the entry, or the row could not be loaded again.
    if (!state.loads_in_progress.insert(c).second) return false;
    const auto abandon = [&] {
        state.loads_in_progress.erase(c);
        return false;
    };
    const RunlinkResult entry = find_runlink_entry(state.ram, runlink_pairs_address, runlink_pair_count, c);
    if (entry == RunlinkResult::invalid) return abandon();
    const bool runlinked = entry == RunlinkResult::found;
    const GuestFunction loader = lookup_guest_function(runlinked ? guest_runlink_overlay_loader : guest_overlay_loader);
    if (loader == nullptr) return abandon();
    // Clears the row so that a nonzero address read after the call was written during the load.
    if (!write_guest_word(state.ram, row, 0)) return abandon();
    // The mark makes the next publish of this section copy it afresh, even if its index is already
    // among the published ones.
    if (!runlinked) state.prepared_vrams.insert(section.vram);

    // The loader works on a copy, so its register changes do not reach the interrupted caller.
    zadezo_context copy = ctx;
    auto* cells = reinterpret_cast<std::uint32_t*>(copy.fpr);
    // The copied pointer still refers to the caller's registers and has to be aimed at the copy.
    // Odd registers begin 8 bytes in when mips3_float is set, otherwise 4 bytes in, at the second
    // half of the first cell.
    copy.odd_fpr_view = copy.mips3_float != 0 ? cells + 2 : cells + 1;
    copy.gpr[4] = c;
    loader(state.window, &copy);
    // The host rounding mode is not part of the copied context, so the caller's mode is set again
    // from its own FCSR.
    set_guest_rounding_mode(ctx.fcsr);
    state.loads_in_progress.erase(c);

    // Without a runlink entry, a zero in v0 from the loader means failure; a runlinked load is
    // judged by the row alone.
    if (!runlinked && copy.gpr[2] == 0) return false;
    if (!read_guest_word(state.ram, row, loaded)) return false;
    return loaded != 0 && loaded != section.vram;
}

bool relink_overlay(ColdOverlayState& state, const SectionRecord& section) noexcept {
    const ClaimResult result =
        claim_guest_record(state.ram, module_table_pointer, module_table_rows, key_of(section), section.vram);
    // Claim results numbered 0 to 2 count as success, so the order of the ClaimResult enumerators
    // matters here.
    return static_cast<std::uint32_t>(result) < 3;
}

// Marks the section behind an unloaded table row for publishing. True means the caller may go on,
// also when there was nothing to mark: overlay 0, a row already loaded, a runlinked overlay or a
// row without a matching section.
bool prepare_cold_overlay(ColdOverlayState& state, std::uint32_t overlay) {
    if (overlay == 0) return true;
    if (overlay > module_table_rows) return false;
    std::uint32_t table;
    if (!read_table_pointer(state, table)) return false;
    // The table must be word-aligned in KSEG0 and the whole 32-byte row must end within RAM. The
    // sum is 64-bit so that a high table address cannot wrap round and pass.
    if (table == 0 || table % 4 != 0 || (table & 0xE000'0000u) != execution::kseg0_base ||
        std::uint64_t{table} + row_bytes * std::uint64_t{overlay} + row_bytes > std::uint64_t{execution::kseg0_base} + execution::rdram_size)
        return false;
    const std::uint32_t row = table + row_bytes * overlay;
    std::uint32_t loaded;
    if (!read_guest_word(state.ram, row, loaded)) return false;
    if (loaded != 0) return true;
    const RunlinkResult entry = find_runlink_entry(state.ram, runlink_pairs_address, runlink_pair_count, overlay);
    // A runlinked overlay succeeds without a mark, and an invalid entry fails; absent goes on to
    // the key search.
    if (entry != RunlinkResult::absent) return entry == RunlinkResult::found;
    std::uint32_t w[4];
    for (std::uint32_t k = 0; k < 4; ++k)
        if (!read_guest_word(state.ram, row + 4 + 4 * k, w[k])) return false;
    const ModuleKey key{w[0], w[1], w[2], w[3]};

    std::uint32_t index = 0;
    SectionRecord match{};
    const SectionKeyMatch found = find_overlay_section(key, index, match);
    if (found == SectionKeyMatch::several) return false;   // two sections claim the row
    if (found == SectionKeyMatch::none) return true;
    state.prepared_vrams.insert(match.vram);
    record(state, "overlay-cold-prepare", {overlay, match.vram});
    return true;
}

// Makes a section's code and data present in the window. A section already published is merely
// relinked unless it is marked or forced. All range and relocation checks come before the first
// change, so a refusal there leaves the window and the section's registration as they were.
bool publish_cold_overlay(ColdOverlayState& state, std::uint32_t index, const SectionRecord& section, bool force) {
    state.publish_failure_reason = publish_reason::none;
    if (state.window == nullptr || state.ram.base == nullptr || state.game_image.empty() ||
        section.kind != relocatable_kind)
        return fail(state, publish_reason::invalid_input);

    const bool prepared = state.prepared_vrams.contains(section.vram);
    const bool published = state.published_sections.contains(index);
    if (published && !prepared && !force)
        return relink_overlay(state, section) ? true : fail(state, publish_reason::active_runlink);

    // Text and data come from the image and bss is zeroed. The 64-bit sums and the subtraction
    // from the window limit keep large sizes from wrapping.
    const std::uint64_t size = std::uint64_t{section.text_size} + section.data_size;
    const std::uint64_t zero = section.bss_size;
    if (size + zero == 0 || std::uint64_t{section.rom_offset} + size > state.game_image.size() ||
        section.vram > overlay_window_limit || overlay_window_limit - section.vram < size + zero)
        return fail(state, publish_reason::range);

    const std::uint32_t* offsets = nullptr;
    const execution::SectionRelocation* relocations = nullptr;
    std::uint64_t offset_count = 0, relocation_count = 0;
    const std::uint64_t expected = ::section_relocation_count(index);
    if (::get_section_relocation_offsets(index, &offsets, &offset_count) != 1 ||
        ::get_section_relocations(index, &relocations, &relocation_count) != 1 || offset_count != expected ||
        relocation_count != expected || (expected != 0 && (offsets == nullptr || relocations == nullptr)))
        return fail(state, publish_reason::relocation_table);

    // Patches are collected first and written after the copy, which would otherwise overwrite
    // them. Each offset must match the separate offset list, occur once and leave room for 4 bytes
    // within text and data.
    std::vector<Patch> patches;
    std::set<std::uint32_t> patched;
    patches.reserve(static_cast<std::size_t>(expected));
    for (std::uint64_t i = 0; i < expected; ++i) {
        const execution::SectionRelocation& r = relocations[i];
        SectionRecord target{};
        if (r.offset != offsets[i] || !patched.insert(r.offset).second || std::uint64_t{r.offset} + 4 > size ||
            ::get_section_record(r.target_section, &target) != 1)
            return fail(state, publish_reason::relocation_descriptor);
        if (r.addend >= std::uint64_t{target.text_size} + target.data_size + target.bss_size)
            return fail(state, publish_reason::relocation_target);
        if (std::uint64_t{target.vram} + r.addend > 0xFFFF'FFFFull) return fail(state, publish_reason::relocation_value);
        // The window starts at KSEG0, so a vram of 0x0070'0000 lies at host offset 0x8070'0000.
        // The value written is the target's vram plus the addend.
        patches.push_back({section.vram + execution::kseg0_base + r.offset, target.vram + r.addend});
    }

    // A republished section is unregistered before its bytes change, and registered again after
    // the copy.
    if (published && ::set_section_address(2, index, 0) != 0) return fail(state, publish_reason::lifecycle_unload);

    // The image is big-endian and the window holds host-order words: each byte lands at its lane.
    std::uint8_t* const base = state.window + (section.vram + execution::kseg0_base);
    const std::uint8_t* const source = state.game_image.data() + section.rom_offset;
    for (std::uint64_t i = 0; i < size; ++i) base[i ^ 3] = source[i];
    // Bss uses the same lane mapping, since it can begin inside a word. With 6 bytes of text and
    // data, bytes 4 and 5 land at 7 and 6, and zeroing from 6 on fills 5 and 4 without touching
    // them.
    for (std::uint64_t i = size; i < size + zero; ++i) base[i ^ 3] = 0;

    if (::set_section_address(1, index, section.vram) != 0) return fail(state, publish_reason::lifecycle);
    // Whole host-order words are copied here, so no lane swap is needed.
    for (const Patch& p : patches) std::memcpy(state.window + p.host_offset, &p.value, 4);
    if (!relink_overlay(state, section)) return fail(state, publish_reason::runlink);

    state.published_sections.insert(index);
    // The mark is dropped after everything has succeeded, so a failed publish can be tried again.
    // The last traced value is 1 when the section had been published before.
    if (prepared) {
        state.prepared_vrams.erase(section.vram);
        record(state, "overlay-cold-publish", {index, section.vram, published ? 1u : 0u});
    }
    return true;
}

// Turns a guest range into a window offset, first as KSEG0 or KSEG1 memory, then within a
// published section. The whole length must fit; on false the output is untouched.
bool locate_guest_code_span(const ColdOverlayState& state, std::uint32_t address, std::uint32_t length,
                            std::uint32_t& host_offset) noexcept {
    if (address >= execution::kseg0_base && address < 0xC000'0000u) {
        const std::uint32_t p = address & execution::physical_mask;
        // Comparing the room left with the length avoids an overflow that adding address and
        // length could cause.
        if (p <= execution::rdram_size && execution::rdram_size - p >= length) {
            host_offset = p;
            return true;
        }
    }
    for (const std::uint32_t index : state.published_sections) {
        SectionRecord s{};
        if (::get_section_record(index, &s) != 1 || s.kind != relocatable_kind) continue;
        const std::uint64_t span = std::uint64_t{s.text_size} + s.data_size + s.bss_size;
        // The offset is checked against the span first, so the subtraction giving the remaining
        // bytes cannot go below zero.
        if (s.vram > address || address - s.vram > span || span - (address - s.vram) < length) continue;
        if (address <= overlay_window_limit && overlay_window_limit - address >= length) {
            host_offset = address + execution::kseg0_base;
            return true;
        }
    }
    return false;
}

}  // namespace zvk::guest_os
