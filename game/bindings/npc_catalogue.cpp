// The strict decoder of the NPC asset sections. Every read goes through a bounds check on its
// span, every count, range and code is validated, and any fault empties the whole catalogue: a
// partly decoded catalogue would offer rewards the game does not give.
#include <exception>
#include <stdexcept>

#include "game/bindings/npc_catalogue.h"

namespace zvk::game {
namespace {

// This is 108 words of four bytes. A table needs its own word and the following one, so index 106
// is the highest that can be read.
constexpr std::size_t offset_table_bytes = 432;
constexpr std::size_t max_group_table_bytes = 4096;
constexpr std::size_t max_choice_data_bytes = 1'048'576;
constexpr std::uint32_t max_rows = 32;
constexpr std::uint32_t max_entries = 32;
constexpr std::int32_t max_condition_code = 20;
constexpr std::int32_t max_destination = 4095;
// Bounds the recursion: with 16 tables open, a further nested one is refused.
constexpr std::size_t max_open_tables = 16;
constexpr std::size_t row_bytes = 8;
constexpr std::size_t entry_bytes = 16;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

std::uint16_t read_u16(std::span<const std::uint8_t> span, std::size_t offset) {
    // The offset is compared first so that the subtraction cannot wrap around for an offset past
    // the end.
    if (offset > span.size() || span.size() - offset < 2) fail("short NPC data");
    return static_cast<std::uint16_t>(span[offset] << 8 | span[offset + 1]);
}

std::int32_t read_s16(std::span<const std::uint8_t> span, std::size_t offset) {
    return static_cast<std::int16_t>(read_u16(span, offset));
}

struct TableRange {
    std::uint32_t start;
    std::uint32_t end;
};

// Table n runs from word n to word n + 1, so neighbouring tables share a boundary and an empty
// range is allowed here. The index must not be negative, as it is converted to an unsigned offset.
TableRange table_range(std::span<const std::uint8_t> offsets, std::size_t choice_bytes, std::int32_t index) {
    const auto n = static_cast<std::size_t>(index);
    const std::uint32_t end = read_npc_u32(offsets, 4 * n + 4);
    const std::uint32_t start = read_npc_u32(offsets, 4 * n);
    if (start > end || end > choice_bytes) fail("invalid NPC data range");
    return {start, end};
}

}  // namespace

std::uint32_t read_npc_u32(std::span<const std::uint8_t> span, std::size_t offset) {
    if (offset > span.size() || span.size() - offset < 4) fail("short NPC data");
    return std::uint32_t{span[offset]} << 24 | std::uint32_t{span[offset + 1]} << 16 |
           std::uint32_t{span[offset + 2]} << 8 | std::uint32_t{span[offset + 3]};
}

void NpcCatalogue::clear() noexcept {
    m_groups.clear();
    m_choice_tables.clear();
}

// Callers get false and an empty catalogue for any standard exception, including a failed
// allocation.
bool NpcCatalogue::read_npc_catalogue(std::span<const std::uint8_t> groups, std::span<const std::uint8_t> offsets,
                                      std::span<const std::uint8_t> choices) {
    try {
        decode(groups, offsets, choices);
        return true;
    } catch (const std::exception&) {
        clear();
        return false;
    }
}

void NpcCatalogue::decode(std::span<const std::uint8_t> groups, std::span<const std::uint8_t> offsets,
                          std::span<const std::uint8_t> choices) {
    // The former contents go before any check, so a failed read cannot leave an older catalogue in
    // place.
    clear();
    try {
        if (offsets.size() != offset_table_bytes || groups.size() > max_group_table_bytes ||
            choices.size() > max_choice_data_bytes)
            fail("unsupported NPC assets");
        // Covers tables that no row refers to as well; the ranges themselves are not needed yet,
        // just the check.
        for (std::int32_t n = 0; n < npc_choice_tables; ++n) (void)table_range(offsets, choices.size(), n);

        std::set<std::int32_t> visiting;
        std::size_t p = 0;
        m_groups.reserve(npc_dialogue_groups);
        for (std::size_t g = 0; g < npc_dialogue_groups; ++g) {
            const std::uint32_t count = read_u16(groups, p);
            if (count < 1 || count > max_rows) fail("invalid NPC selector count");
            p += 2;
            std::vector<NpcDialogueRow> rows;
            rows.reserve(count);
            for (std::uint32_t r = 0; r < count; ++r) {
                // `p` never passes the end, since the count read and this test both confirm the
                // bytes before it moves. That keeps the subtraction from wrapping.
                if (groups.size() - p < row_bytes) fail("invalid NPC data range");
                const NpcDialogueRow row{groups[p], groups[p + 1], groups[p + 2], groups[p + 3],
                                         read_s16(groups, p + 4), read_s16(groups, p + 6)};
                // The condition codes are the low seven bits: 0x85 is checked as code 5, and the
                // top bit passes through into the stored row.
                if ((row.condition_a & 0x7F) > max_condition_code || (row.condition_b & 0x7F) > max_condition_code ||
                    row.combinator > 2 || row.target_kind > 2 || row.dialogue_entry < 0 ||
                    row.dialogue_entry >= npc_choice_tables)
                    fail("unsupported NPC selector");
                // Kind 1 leads to a choice table, which is decoded now so that a bad table rejects
                // the catalogue. Kind 2 needs a destination from 0 to 4095, and kind 0 leaves the
                // target unchecked.
                if (row.target_kind == 1) parse_npc_choice_table(row.target, offsets, choices, visiting);
                if (row.target_kind == 2 && (row.target < 0 || row.target > max_destination))
                    fail("invalid NPC transition");
                rows.push_back(row);
                p += row_bytes;
            }
            m_groups.push_back(std::move(rows));
        }

        // A trial run over each group with nothing known about the game. The offers are thrown
        // away; an exception here empties the catalogue like a decoding fault. It needs all groups
        // and tables in place, so it comes last.
        const NpcConditionContext unknown = unknown_npc_context();
        for (std::size_t g = 0; g < npc_dialogue_groups; ++g)
            (void)derive_npc_offers(*this, static_cast<std::int32_t>(g), unknown);
    } catch (...) {
        clear();
        throw;
    }
}

void NpcCatalogue::parse_npc_choice_table(std::int32_t index, std::span<const std::uint8_t> offsets,
                                          std::span<const std::uint8_t> choices, std::set<std::int32_t>& visiting) {
    // `visiting` holds the tables still open on the current path, so meeting one again means a
    // loop. Finished tables are in the map instead and may be shared by several rows or choices.
    if (visiting.contains(index)) fail("NPC choice cycle");
    if (m_choice_tables.contains(index)) return;
    if (index < 0 || index >= npc_choice_tables || visiting.size() >= max_open_tables) fail("invalid NPC choice");
    visiting.insert(index);

    const TableRange range = table_range(offsets, choices.size(), index);
    const std::span<const std::uint8_t> table = choices.subspan(range.start, range.end - range.start);
    if (table.size() < 2) fail("short NPC data");
    const std::uint32_t count = read_u16(table, 0);
    // For two entries the table needs at least 4 + 32 = 36 bytes; the second entry is then read at
    // offsets 24, 26 and 28.
    if (count < 1 || count > max_entries || table.size() < 4 + entry_bytes * count) fail("invalid NPC choices");

    std::vector<NpcChoice> entries;
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = entry_bytes * i;
        const NpcChoice entry{read_s16(table, at + 8), read_s16(table, at + 10), read_u16(table, at + 12)};
        // Accepted actions are 0 to 18 and 0x1000 to 0x5FFF; for visibility and payment, -1 is the
        // lowest value allowed.
        if (entry.visibility < -1 || entry.visibility > max_condition_code || entry.payment < -1 || entry.payment > 7 ||
            entry.action > 0x5FFF || (entry.action > 18 && entry.action < 0x1000))
            fail("unsupported NPC choice semantics");
        entries.push_back(entry);
        // The top four bits select the kind and the low twelve carry the number, so 0x2005 opens
        // table 5. The range of that number is checked by the call itself.
        if ((entry.action >> 12) == 2) parse_npc_choice_table(entry.action & 0xFFF, offsets, choices, visiting);
    }
    // Stored only after its nested tables are decoded, so the map holds no half-read table.
    m_choice_tables.emplace(index, std::move(entries));
    visiting.erase(index);
}

}  // namespace zvk::game
