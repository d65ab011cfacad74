#pragma once
// The modern-control edits in the session: the shoulder transition before a character's routine
// and the aim camera after the game's camera-movement update, as the dispatcher's call edits,
// over the session's camera records, its input members and its guest calls.

#include "boot/session_state.h"
#include "game/bindings/modern_control.h"

namespace zvk::boot::native {

/// The session as the modern-control state reads it; the layout is resolved at the first call
/// that needs it (a bad layout binding throws `memory_error::invalid_member` there).
game::ModernControlSession modern_control_session(detail::State& state);

/// Resolves the routines of the linked bindings and installs the edits as the dispatcher's call
/// edits; nothing when the bindings name none of the routines.
void install_modern_control_edits(detail::State& state);

}  // namespace zvk::boot::native
