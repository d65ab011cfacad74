#pragma once
// The per-poll device update: every pad and the keyboard read, each player given a device, and
// what each of the four players feeds the game produced for this poll, through the classic
// mapping or, for players with modern controls, the modern actions in the game's situation.

#include <cstdint>

#include "boot/session_state.h"
#include "game/bindings/bindings.h"

namespace zvk::boot::native::detail {

/// One update on the game thread; `refresh` also looks for game controllers. Game memory is read
/// through `check`'s tables (the linked game data's by default).
void update_input_devices(State& state, bool refresh);
void update_input_devices(State& state, bool refresh, game::GameDataCheck& check);

/// The XInput the session reads and drives pads through.
host::XInputLibrary& session_xinput(State& state);

/// Bit i set when port i's pad is connected; port 0 alone while an input replay runs.
std::uint8_t connected_controller_mask(const State& state) noexcept;

/// The start-up pass (no controller refresh); a game-memory error ends the run through the trap.
void start_input_devices(State& state);

}  // namespace zvk::boot::native::detail
