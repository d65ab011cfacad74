#pragma once
// The modern-control edits in the session: the shoulder transition before a character's routine
// and the aim camera after the game's camera-movement update, on the translated-call path, over
// the session's camera records, the input poll's records and its guest calls.

#include "host/input_session.h"
#include "game/bindings/modern_control.h"

namespace zvk::host {

/// What modern controls read of the input side, from its keepers at this moment: each port's
/// frame from the poll's port record (present, pointer kind as look source, pointer x and y as
/// look delta, modern flags as action flags), its pad from the poll's pad (the buttons' low byte
/// as flags), the takeover flag, input words and reset bytes from the poll.
game::ModernInputMembers modern_input_members(const InputSession& state) noexcept;

/// The session as the modern-control state reads it, without the edits' layout.
game::ModernControlSession modern_control_session(InputSession& state);

/// Resolves the routines of the linked bindings and adds the edits to the session's
/// translated-call path; nothing when the bindings name none of the routines or there is no path.
void install_modern_control_edits(InputSession& state);

}  // namespace zvk::host
