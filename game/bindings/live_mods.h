#pragma once
// What the live tools' mods do to the game: the gifts (all weapons with full ammunition, the
// companion's story flag), the two-step exit warp, the reset at every room change, infinite
// health and instant kill. Every write goes through the game memory context after all the reads
// and checks of the same request have passed: a refused request writes nothing.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "boot/services/config_file_reader.h"
#include "game/bindings/navigation_state.h"
#include "game/bindings/world_readers.h"

namespace zvk::game {

/// The live command files in the reader's order.
namespace live_command {
inline constexpr std::size_t mods = 0, warp_exit = 1, ai_command = 2, give_weapons = 3, give_tavro = 4, count = 5;
}

/// The mods act while navigation or live output is on.
inline bool navigation_active(const NavigationState& n) { return n.navigation_enabled != 0 || n.live_output_enabled != 0; }
/// Infinite health and instant kill as `live.json` publishes them: the `mods.txt` switch once one
/// was read, before that on with the navigation mod.
bool infinite_health_effective(const NavigationState& n);
bool instant_kill_effective(const NavigationState& n);

/// True when value `index` was read and its text differs from `last`.
bool config_value_changed(const std::vector<boot::services::ConfigFileValue>& values, std::size_t index,
                          const std::string& last);

/// The three request files; each uses its nonce up once the file is well formed, then checks the
/// game. True when applied.
bool apply_weapons_request(NavigationState& navigation, std::istream& text, const GameMemoryContext& memory,
                           const GameObjectList& objects, std::int64_t now_ms);
bool apply_tavro_request(NavigationState& navigation, std::istream& text, const GameMemoryContext& memory,
                         const GameObjectList& objects, std::int64_t now_ms);
bool apply_warp_exit_command(NavigationState& navigation, std::istream& text, const GameMemoryContext& memory,
                             const GameObjectList& objects, std::int64_t now_ms);
/// At the game's player control of `actor` while a warp is pending: the pending record is taken
/// in any case; true when the exit contact and state were written again (`previous_exit` the
/// contact found). A failed read counts in invalid reads and answers false.
bool consume_exit_warp(NavigationState& navigation, const GameMemoryContext& memory, const GameObjectList& objects,
                       std::uint32_t actor, std::int64_t now_ms, std::uint32_t& previous_exit);
/// At every level change: the warp, the command and the tracked player go, the generation moves on.
void on_room_changed(NavigationState& navigation);

/// At the game's player control of `actor`: remembers it as the player when it is a controllable,
/// playable character with its records in RAM. Low byte 1 when accepted; otherwise the previous
/// player stays.
std::uint32_t track_player_actor(NavigationState& navigation, const GameMemoryContext& memory, std::uint32_t actor);
/// The run-speed mod at Sarn's movement handler (a0 the actor, a1 its control record): the speed
/// doubled for Sarn standing under the player's camera at a speed in (0, 25]; else unchanged.
float sarn_run_speed_2x(NavigationState& navigation, const GameMemoryContext& memory, std::uint32_t actor,
                        std::uint32_t control, float speed);

/// Keeps the controlled character's health full; true when written (the actor is then the player).
bool apply_infinite_health(NavigationState& navigation, const GameMemoryContext& memory, std::uint32_t actor);
/// Sets a hostile squad member's health to 0; true when it did.
bool apply_instant_kill(NavigationState& navigation, const GameMemoryContext& memory, std::uint32_t actor);

}  // namespace zvk::game
