#pragma once
// The modern-control edits at their places on the translated-call path: the shoulder view's scope
// around the game's player update; the shoulder transition
// and take-off before each playable character's animation and update routine, directly after the
// shoulder view's scope; the aim camera after the game's camera-movement update, with the call's
// entry a0 and a1. Every other call passes them at a few address compares. The session registers
// them into the path's stages at set-up.

#include <vector>

#include "game/bindings/modern_control.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::game {

/// Where the edits get the session's modern-control state for one call: `session` builds it from
/// the members' owners at that moment, so no copy is kept between calls.
struct ModernControlWork {
    const ModernRoutines* routines = nullptr;
    ModernControlSession (*session)(void* data) = nullptr;
    void* data = nullptr;
    /// The shoulder views of the player updates in progress, innermost last.
    std::vector<ShoulderView> shoulder_views;
    /// The observers of the calls in progress, innermost last, one stack per observer.
    std::vector<ModernActions> actions;
    std::vector<ModernStickRemap> stick_remaps;
    std::vector<ModernButtonRemap> button_remaps;
    std::vector<ModernWalkBack> walk_backs;
    std::vector<ModernCharacterUpdate> character_updates;
    std::vector<PcLocomotion> locomotions;
    std::vector<PcAirAimConsumer> air_aim_consumers;
};

/// Adds the edits' work for the routines `work.routines` resolved, the shoulder view's scope when
/// it names the player update, and each modern-controls observer's scope bound to its routines;
/// nothing for the absent ones. `work` must outlive the path's
/// calls.
void attach_modern_control_edits(guest_os::GameCallPath& path, ModernControlWork& work);

/// The edits' guest calls as the host-call handler makes them: a copy of the caller's context,
/// entered through `dispatch` of `session`, over the session's guest RAM.
GuestCallPort dispatch_guest_call_port(guest_os::DispatchSession& session) noexcept;

}  // namespace zvk::game
