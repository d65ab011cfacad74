#pragma once
// The live output the launcher's tools read while the game runs: `live.json`, one line rebuilt
// from guest RAM and the navigation state every time, and `mesh.json`, the track mesh, cached and
// handed to the snapshot writer with the next `live.json`. Game-data reads throw the world readers'
// errors; the caller drops the partial text and counts it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "game/bindings/navigation_state.h"
#include "game/bindings/world_readers.h"
#include "runtime/diagnostics/async_snapshots.h"

namespace zvk::game {

/// The live output folder and what has been published into it.
struct LiveFiles {
    diagnostics::AsyncSnapshots* snapshots = nullptr;
    std::filesystem::path folder;
    /// The text of the last `mesh.json`; null until the first mesh.
    std::shared_ptr<const std::string> mesh_cache;
};

/// "mesh.json" is only cached; any other file goes to snapshot slot 1 after the cached mesh, so a
/// reader that sees "mesh_ready":true finds its mesh on disk. False when the set was refused.
bool publish_live_file(LiveFiles& files, const std::filesystem::path& path, std::string content);

/// "met" for 1, "missing" for 0, "unknown" for anything else.
const char* npc_condition_state_text(Tristate state) noexcept;

/// Appends `text` between double quotes, escaping quotes, backslashes and control characters.
void write_json_text(std::ostream& out, std::string_view text);

// The sections of `live.json`, each one JSON value appended to the stream.
std::ostream& write_inventory_tracker_json(std::ostream& out, const GameMemoryContext& memory, std::uint32_t player);
std::ostream& write_dialogue_json(std::ostream& out, const DialogueSnapshot& dialogue);
std::ostream& write_npcs_json(std::ostream& out, const std::vector<NpcDescription>& npcs);
std::ostream& write_progression_json(std::ostream& out, const GameMemoryContext& memory, const GameObjectList& objects,
                                     std::uint32_t player, std::uint32_t level, const NavigationState& navigation);
std::ostream& write_collision_json(std::ostream& out, const CollisionSurfaceSet& collision);

/// The whole document, ending "]}\n". `timestamp_ms` is the wall clock in ms since 1970.
std::ostream& write_live_state_json(const NavigationState& navigation, std::ostream& out,
                                    const GameMemoryContext& memory, const GameObjectList& objects,
                                    std::uint32_t level, bool mesh_ready, std::int64_t timestamp_ms);

}  // namespace zvk::game
