#pragma once
// Mouse motion as aim values: the motion gathered since the last poll scaled by the player's
// sensitivities, truncated and limited, the rest kept for the next poll.

#include <cstdint>

#include "host/pc_input.h"

namespace zvk::host {

inline constexpr double modern_mouse_aim_limit = 16'384.0;   // pointer kind 3
inline constexpr double classic_mouse_aim_limit = 127.0;     // pointer kind 1

struct MouseAim {
    std::int16_t x = 0;
    std::int16_t y = 0;
    double rest_x = 0.0;   // what the accumulators keep
    double rest_y = 0.0;

    bool operator==(const MouseAim&) const = default;
};

/// Kind 3 (modern) or kind 1 (classic) from the accumulators `ax`, `ay`; `aiming` picks the aim
/// sensitivity for kind 3 (the port aims, or holds R). A motion past the limit keeps no rest.
MouseAim convert_mouse_aim(std::uint8_t kind, const PcInputSettings& settings, bool aiming, double ax,
                           double ay) noexcept;

}  // namespace zvk::host
