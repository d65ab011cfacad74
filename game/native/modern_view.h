#pragma once
// The modern view's smaller hooks: the weapon state trace, the player's fade as the camera comes
// near, the companion's flight steered by the look input and the stick, and the reset of the
// modern view state at a level change.

#include <array>
#include <cstdint>

#include "game/bindings/modern_control.h"
#include "game/native/modern_camera.h"

namespace zvk::guest_os {
class HookChain;
}

namespace zvk::game {

/// A controller port's camera fade of an actor: live while its address is set, its opacity below
/// 255 and its game update this one or the one before. The graphics bridge reads it while it
/// prepares the frame.
struct PlayerFadeEntry {
    std::uint32_t actor = 0;
    std::uint32_t word104 = 0;  // the actor's words at +104 and +64 when the fade was set
    std::uint32_t word64 = 0;
    std::uint64_t vi_retraces = 0;
    std::uint64_t game_updates = 0;
    std::uint32_t opacity = 0;  // 0..255
};

/// Where the hooks get the session's modern-control state at each call.
struct ModernViewWork {
    const ModernRoutines* routines = nullptr;
    ModernControlSession (*session)(void* data) = nullptr;
    /// Interactive play or input replay, and the input record allows modern input.
    bool (*permits_modern_input)(void* data) = nullptr;
    /// The modern camera's records: the orbits the fade follows and the level change clears.
    ModernCameraState* camera = nullptr;
    /// Each port's camera fade, the graphics bridge's; null keeps no fade record.
    std::array<PlayerFadeEntry, 4>* fades = nullptr;
    void* data = nullptr;
};

/// Enters the weapon state trace (test 16), the player fade (17), the companion's joypad read
/// (25), velocity step (26) and control update (27), and the level change reset (29) for the
/// routines `work.routines` resolved; `work` must outlive the chain.
void attach_modern_view(guest_os::HookChain& chain, ModernViewWork& work);

}  // namespace zvk::game
