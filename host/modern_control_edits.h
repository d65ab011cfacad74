#pragma once
// The modern-control edits in the session: the shoulder transition before a character's routine
// and the aim camera after the game's camera-movement update, on the translated-call path, over
// the session's camera records, the input poll's records and its guest calls.

#include "host/input_session.h"
#include "game/bindings/modern_control.h"

namespace zvk::game {
class DispatchEdits;
}

namespace zvk::host {

/// What modern controls read of the input side, from its keepers at this moment: each port's
/// frame from the poll's port record (present, pointer kind as look source, pointer x and y as
/// look delta, modern flags as action flags), its pad from the poll's pad (the buttons' low byte
/// as flags), the takeover flag, input words and reset bytes from the poll.
game::ModernInputMembers modern_input_members(const InputSession& state) noexcept;

/// The session as the modern-control state reads it, without the edits' layout.
game::ModernControlSession modern_control_session(InputSession& state);

/// The modern-controls gate of the camera and view hooks: modern controls on for some player,
/// interactive play or an input replay, and no input record that would lose the modern input.
bool modern_input_permitted(const InputSession& state) noexcept;

/// Resolves the routines of the linked bindings and adds the edits to the session's
/// translated-call path; nothing when the bindings name none of the routines or there is no path.
/// With `edits`, the game's camera-movement update keeps and arms their aim-camera call record,
/// which the aim ray reads.
void install_modern_control_edits(InputSession& state, game::DispatchEdits* edits);

}  // namespace zvk::host
