#pragma once
// One controller port's rumble: when it began and ends, the cool-down after a long rumble, and
// its level. All times are guest COUNT ticks.

#include <cstdint>

namespace zvk::host {

struct RumbleEnvelope {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    /// No rumble may start before this time.
    std::uint64_t cooldown_end = 0;
    std::uint64_t last_update = 0;
    /// Ticks per second; 0 in a cleared envelope.
    std::uint64_t rate = 0;
    std::uint16_t level = 0;
    bool active = false;
};

}  // namespace zvk::host
