#pragma once
// Rumble in the session: the game's four rumble routines become envelopes per controller port on
// the guest clock, and the envelopes become motor levels for the players' XInput pads, scaled by
// each player's rumble strength and handed to the output worker.

#include <cstdint>

#include "host/input_session.h"
#include "game/bindings/bindings.h"
#include "runtime/execution/execution.h"

namespace zvk::host {

/// The mouse-and-keyboard record in force for `player`: the modern profile's own while its
/// modern controls are on, else the player's file with modern, rumble, mouse aim and dual stick
/// read as 0.
PcInputSettings effective_pc_input_settings(const InputSession& state, std::size_t player);

bool is_rumble_allowed(const InputSession& state, const game::GameMemoryContext& memory, std::uint32_t port);

/// One call of `game.rumbleStart`, `game.rumbleAlter`, `game.rumbleMax` or `game.rumbleStop` at
/// `routine`: a0 the player, a1 the strength, a2's low word the duration as a float.
void native_rumble_request(InputSession& state, std::uint32_t routine, const zadezo_context& ctx);
void native_rumble_request(InputSession& state, std::uint32_t routine, const zadezo_context& ctx,
                           game::GameDataCheck& check);

/// Envelopes to motor levels, traced as they change and handed to the worker.
void sync_pc_rumble(InputSession& state);
void sync_pc_rumble(InputSession& state, game::GameDataCheck& check);

/// Stops the session's worker, when it has one: every pad it drove is set to 0.
void stop_rumble_worker(InputSession& state);

/// The dispatcher's step for the four rumble routines the game data binds, and the trap's stop
/// of the worker.
void install_rumble_requests(InputSession& state);

}  // namespace zvk::host
