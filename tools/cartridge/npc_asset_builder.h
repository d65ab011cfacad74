#pragma once
// The game image's three NPC asset sections written from rows and choice entries: the dialogue
// group table, the offset table of the 107 choice tables and their choice data, all big-endian.
// The cartridge writes its catalogue with it; tests build the decoder's hostile cases from it.

#include <cstdint>
#include <vector>

namespace zvk::cartridge {

/// A dialogue row's target kinds.
inline constexpr std::uint8_t npc_target_none = 0;
inline constexpr std::uint8_t npc_target_choice = 1;
inline constexpr std::uint8_t npc_target_transition = 2;

struct NpcRowBytes {
    std::uint8_t condition_a = 0;
    std::uint8_t combinator = 2;
    std::uint8_t condition_b = 0;
    std::uint8_t target_kind = 0;
    std::int16_t dialogue_entry = 0;
    std::int16_t target = 0;
};

struct NpcEntryBytes {
    std::int16_t visibility = -1;
    std::int16_t payment = -1;
    std::uint16_t action = 0;
};

inline void push_be16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline void push_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    push_be16(out, static_cast<std::uint16_t>(value >> 16));
    push_be16(out, static_cast<std::uint16_t>(value));
}

/// A choice table's bytes: the entry count, two unread bytes, then 16 bytes per entry whose unread
/// parts hold a recognisable filling.
inline std::vector<std::uint8_t> npc_choice_table(const std::vector<NpcEntryBytes>& entries) {
    std::vector<std::uint8_t> out;
    push_be16(out, static_cast<std::uint16_t>(entries.size()));
    push_be16(out, 0xA5A5);
    for (const NpcEntryBytes& e : entries) {
        push_be32(out, 0xC0DEC0DE);
        push_be16(out, static_cast<std::uint16_t>(e.visibility));
        push_be16(out, static_cast<std::uint16_t>(e.payment));
        push_be16(out, e.action);
        push_be16(out, 0xEEEE);
        push_be32(out, 0xEEEEEEEE);
    }
    return out;
}

struct NpcAssetBuilder {
    /// 45 groups of one "Always" row without a target unless a test or the cartridge says otherwise.
    std::vector<std::vector<NpcRowBytes>> groups = std::vector<std::vector<NpcRowBytes>>(45, {NpcRowBytes{}});
    /// The bytes of choice tables 0..106, laid out back to back in index order; empty by default.
    std::vector<std::vector<std::uint8_t>> tables = std::vector<std::vector<std::uint8_t>>(107);

    std::vector<std::uint8_t> group_table() const {
        std::vector<std::uint8_t> out;
        for (const auto& rows : groups) {
            push_be16(out, static_cast<std::uint16_t>(rows.size()));
            for (const NpcRowBytes& r : rows) {
                out.insert(out.end(), {r.condition_a, r.combinator, r.condition_b, r.target_kind});
                push_be16(out, static_cast<std::uint16_t>(r.dialogue_entry));
                push_be16(out, static_cast<std::uint16_t>(r.target));
            }
        }
        return out;
    }
    std::vector<std::uint8_t> offset_table() const {
        std::vector<std::uint8_t> out;
        std::uint32_t offset = 0;
        push_be32(out, offset);
        for (const auto& table : tables) push_be32(out, offset += static_cast<std::uint32_t>(table.size()));
        return out;
    }
    std::vector<std::uint8_t> choice_data() const {
        std::vector<std::uint8_t> out;
        for (const auto& table : tables) out.insert(out.end(), table.begin(), table.end());
        return out;
    }
};

}  // namespace zvk::cartridge
