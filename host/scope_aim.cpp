/*
 * Turns polled scope input into queued events and scaled aim values. New presses among three flag
 * bits are appended to a queue, and pointer values are multiplied by a percentage with the
 * remainder carried to the next poll. A change of actor drops queued events and remainders.
 */
#include "host/scope_aim.h"

#include <algorithm>

namespace zvk::host {
namespace {

constexpr std::uint8_t scope_bits = 7;
constexpr std::uint8_t increase_and_decrease = 6;
constexpr std::int64_t scoped_limit = 32'767;

// At 50 percent a value of 3 adds 150: 1 goes out and 50 stays. Division truncates towards zero,
// so -3 gives -1 and -50.
std::int16_t scale_axis(std::int64_t& rest, std::int16_t value, std::int32_t sensitivity) noexcept {
    rest += std::int64_t{value} * sensitivity;
    const std::int64_t out = rest / 100;
    if (out > scoped_limit || out < -scoped_limit) {
        rest = 0;
        return static_cast<std::int16_t>(std::clamp(out, -scoped_limit, scoped_limit));
    }
    rest -= out * 100;
    return static_cast<std::int16_t>(out);
}

}  // namespace

void push_scope_actions(ScopeActionQueue& queue, std::uint8_t modern_flags, std::uint32_t actor) noexcept {
    if (actor != queue.actor) {
        queue.events.fill(0);
        queue.count = 0;
        queue.actor = actor;
    }
    const std::uint8_t now = modern_flags & scope_bits;
    const std::uint8_t rising = now & static_cast<std::uint8_t>(~queue.last);
    // Stored before the early return, and kept across a change of actor, so a bit that stays held
    // does not count as a press later.
    queue.last = now;
    if (rising == 0 || (rising & increase_and_decrease) == increase_and_decrease) return;
    const std::uint8_t event = (rising & scope_event::cycle) != 0      ? scope_event::cycle
                               : (rising & scope_event::increase) != 0 ? scope_event::increase
                                                                       : scope_event::decrease;
    if (queue.count < scope_queue_capacity) queue.events[queue.count++] = event;
}

void scale_scoped_aim(ScopedAim& aim, std::uint32_t actor, std::uint8_t kind, std::int32_t sensitivity,
                      std::int16_t x, std::int16_t y) noexcept {
    const std::int32_t s = std::clamp(sensitivity, scope_sensitivity_min, scope_sensitivity_max);
    if (actor != aim.actor || kind != aim.kind || s != aim.sensitivity) aim = {actor, kind, s, 0, 0, 0, 0};
    aim.x = scale_axis(aim.rest_x, x, s);
    aim.y = scale_axis(aim.rest_y, y, s);
}

}  // namespace zvk::host
