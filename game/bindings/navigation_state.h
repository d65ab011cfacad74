#pragma once
// The navigation mod's state inside the session: the NPC catalogue decoded from the game image and
// the mod's controller records. The mod's driver is not part of this build; set-up fills the
// catalogue when the live output or the mod is on.

#include <cstdint>
#include <map>
#include <string>

#include "game/bindings/npc_catalogue.h"

namespace zvk::game {

struct NavigationState {
    // First member: the NPC logic the live export and the mod read through the state object's head.
    NpcCatalogue npc_catalogue;
    std::map<std::uint32_t, std::uint32_t> rewards;
    std::uint32_t sample_capacity = 8;
    std::uint64_t jump_capacity = 8;
    std::string mode_label = "off";
    std::string run_label = "off";
    float nearest_distance = 1.0e30f;
    std::int32_t target = -1;
    std::int32_t region = -1;
    std::int32_t last_region = -1;
    std::int64_t last_sample = -1;
    std::uint64_t generation = 1;
};

}  // namespace zvk::game
