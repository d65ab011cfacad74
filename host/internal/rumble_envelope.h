#pragma once
// One controller port's rumble: when it began and ends, the cool-down after a long rumble, and
// its level. All times are guest COUNT ticks.

#include <cstdint>

namespace zvk::host {

/// What the game asked of its rumble routines.
enum class RumbleKind : std::uint8_t { start = 0, alter = 1, max = 2 };

inline constexpr std::uint64_t rumble_count_rate = 46'875'000;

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

    bool operator==(const RumbleEnvelope&) const = default;

    /// Moves the envelope to `now`: a rumble ends at its end, and is cut off 4 s after it began,
    /// with no new one for another second. Time going backwards clears it.
    void advance(std::uint64_t now) noexcept;
    /// One request of the game: `strength` 0..100 (full at 70), `duration` in seconds (at most 4).
    void request(RumbleKind kind, std::int32_t strength, float duration, std::uint64_t now,
                 std::uint64_t ticks_per_second) noexcept;
};

}  // namespace zvk::host
