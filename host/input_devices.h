#pragma once
// The per-poll device update: every pad and the keyboard read, each player given a device, and
// what each of the four players feeds the game produced for this poll, through the classic
// mapping or, for players with modern controls, the modern actions in the game's situation.

#include <cstdint>

#include "host/input_session.h"
#include "game/bindings/bindings.h"

namespace zvk::host {

/// One update on the game thread; `refresh` also looks for game controllers. Game memory is read
/// through `check`'s tables (the linked game data's by default).
void update_input_devices(InputSession& state, bool refresh);
void update_input_devices(InputSession& state, bool refresh, game::GameDataCheck& check);

/// Records "pc-view-reset-cause" for `slot` when its modern camera has acquired a player, with
/// the input poll's records as modern controls read them.
void record_view_reset_cause(InputSession& state, const game::GameMemoryContext& memory, std::uint32_t slot,
                             std::uint32_t cause);

/// Where the game has port `p`'s player: race, the companion, a boss fight, or held in a menu.
host::ModernSituation modern_situation(const InputSession& state, const game::GameMemoryContext& memory, std::uint32_t p);

/// Modern controls are on for `player`: on in the session, its profile enabled, and guest RAM there.
bool has_modern_controls(const InputSession& state, std::size_t player) noexcept;

/// The session's guest RAM as checked game memory sees it; no bytes before the address space exists.
game::RamView session_guest_ram(const InputSession& state) noexcept;

/// The XInput the session reads and drives pads through.
host::XInputLibrary& session_xinput(InputSession& state);

/// Bit i set when port i's pad is connected; port 0 alone while an input replay runs.
std::uint8_t connected_controller_mask(const InputSession& state) noexcept;

}  // namespace zvk::host
