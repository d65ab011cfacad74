#pragma once
// A modern player's scope input between polls: the scope actions as a queue of events for the
// scope features, and the aim values scaled by the scope sensitivity while the player looks
// through a scope.

#include <array>
#include <cstdint>

namespace zvk::host {

namespace scope_event {
inline constexpr std::uint8_t cycle = 1, increase = 2, decrease = 4;
}

inline constexpr std::size_t scope_queue_capacity = 8;

/// The scope actions' rising edges as events, oldest first, for the actor they were made for.
struct ScopeActionQueue {
    std::uint8_t last = 0;   // the scope bits of the previous poll
    std::array<std::uint8_t, scope_queue_capacity> events{};
    std::uint8_t count = 0;
    std::uint32_t actor = 0;

    bool operator==(const ScopeActionQueue&) const = default;
};

/// One poll's scope bits (modern flags bits 0-2) for `actor`: a change of actor empties the
/// queue; a new press appends one event while there is room; increase and decrease rising
/// together cancel.
void push_scope_actions(ScopeActionQueue& queue, std::uint8_t modern_flags, std::uint32_t actor) noexcept;

inline constexpr std::int32_t scope_sensitivity_min = 10;
inline constexpr std::int32_t scope_sensitivity_max = 300;

/// The scaled aim of a scoped player: what the scope features read instead of the pointer values.
/// The rests are in hundredths and start over when the actor, the kind or the sensitivity change.
struct ScopedAim {
    std::uint32_t actor = 0;
    std::uint8_t kind = 0;
    std::int32_t sensitivity = 100;   // percent, 10..300
    std::int64_t rest_x = 0;
    std::int64_t rest_y = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;

    bool operator==(const ScopedAim&) const = default;
};

/// Scales one poll's pointer values (`kind` 3 or 5) by `sensitivity` percent (limited to
/// 10..300), keeping the rest; an output at the limit of ±32,767 keeps none.
void scale_scoped_aim(ScopedAim& aim, std::uint32_t actor, std::uint8_t kind, std::int32_t sensitivity,
                      std::int16_t x, std::int16_t y) noexcept;

}  // namespace zvk::host
