#pragma once
// What the NPC catalogue's tests share: the asset builder's names and the three sections it writes.

#include <cstdint>
#include <vector>

#include "game/bindings/npc_catalogue.h"
#include "tools/cartridge/npc_asset_builder.h"

namespace zvk::game::testing {

using cartridge::NpcAssetBuilder;
using cartridge::NpcEntryBytes;
using cartridge::NpcRowBytes;
using cartridge::npc_choice_table;

inline constexpr std::uint8_t choice_kind = cartridge::npc_target_choice;
inline constexpr std::uint8_t transition_kind = cartridge::npc_target_transition;

struct NpcSections {
    std::vector<std::uint8_t> groups, offsets, choices;
};

inline NpcSections sections_of(const NpcAssetBuilder& npc) {
    return {npc.group_table(), npc.offset_table(), npc.choice_data()};
}

}  // namespace zvk::game::testing
