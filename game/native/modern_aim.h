#pragma once
// The modern manual aim's hooks: the look input fed to the game's manual-aim routine (with the
// sniper scope's zoom keys and the boss fight's aim limits), the game's view impulse kept from
// fighting the modern aim, and the jump while aiming.

#include <array>
#include <cstdint>

#include "game/bindings/modern_control.h"

namespace zvk::guest_os {
class HookChain;
}

namespace zvk::game {

/// The session's records of the modern aim hooks.
struct ModernAimState {
    /// Per slot, the look source and control record of the previous manual-aim call: the boss
    /// aim's limiter keeps its overshoot only while both stay.
    std::array<std::uint32_t, 4> last_look_source{};
    std::array<std::uint32_t, 4> last_control{};
    std::uint64_t manual_aim_calls = 0;
    std::uint64_t aim_writes = 0;
};

/// Where the hooks get the session's modern-control state at each call.
struct ModernAimWork {
    const ModernRoutines* routines = nullptr;
    ModernControlSession (*session)(void* data) = nullptr;
    /// Interactive play or input replay, and the input record allows modern input.
    bool (*permits_modern_input)(void* data) = nullptr;
    /// Moves the scope keys the input poll queued for `actor` on `slot` into `queue` (as zoom
    /// steps: 1 cycle, 2 up, 3 down), so that each key press steps the zoom once.
    void (*take_zoom_steps)(void* data, std::uint32_t slot, std::uint32_t actor, ZoomStepQueue& queue) = nullptr;
    void* data = nullptr;
    ModernAimState state;
};

/// Enters the player aim update replacement (test 23), the jump while aiming (24) and the manual
/// aim wrap (28) for the routines `work.routines` resolved; `work` must outlive the chain.
void attach_modern_aim(guest_os::HookChain& chain, ModernAimWork& work);

}  // namespace zvk::game
