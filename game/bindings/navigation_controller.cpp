// The route follower, the interaction approach and the jump controller: one tick each per
// navigation tick, from the player's position, into a stick position and a button word for the
// input poll. Distances are horizontal (x and z) unless a height is named.

#include <algorithm>
#include <cmath>
#include <string_view>

#include "game/bindings/internal/navigation_clock.h"
#include "game/bindings/navigation_state.h"

namespace zvk::game {
namespace {

namespace label = navigation_label;

// Applied to the time a command was last accepted, for routes and jumps alike.
constexpr std::int64_t command_stale_ms = 1500;
// Ticks of current motion subtracted from the offset to the waypoint. With 100 units to go at 2
// units per tick the follower steers for 84, so it eases off early and cancels sideways drift.
constexpr float velocity_lead = 8.0f;
// Ticks of motion the approach and the jump steer ahead of; the player's stopping distance.
constexpr float motion_lead = 10.256408f;

float horizontal(float x, float z) { return std::hypot(x, z); }

float horizontal_distance(const NavigationPoint& a, const NavigationPoint& b) { return horizontal(a.x - b.x, a.z - b.z); }

NavigationPoint minus(const NavigationPoint& a, const NavigationPoint& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

/// Truncates toward zero after clamping to the stick's range; nothing that is not a number moves it.
std::int32_t stick_axis_truncated(double value) {
    // Converting a value that is not a number to an integer is undefined, so this comes first. An
    // infinite value also gives 0, not full deflection.
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int32_t>(std::clamp(value, -80.0, 80.0));
}

// Unlike the truncating form, 39.6 becomes 40 here and not 39.
std::int32_t stick_axis_rounded(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int32_t>(std::lround(std::clamp(value, -80.0, 80.0)));
}

bool stale(std::int64_t seen_ms, std::int64_t now_ms) { return !detail::within_ms(seen_ms, now_ms, command_stale_ms); }

// The time compared is the one written in the command, not its arrival, so the marked segment
// loses its special handling soon after the sender stops renewing the route.
bool route_time_recent(const NavigationController& c, std::int64_t now_ms) {
    return detail::within_ms(c.route_time_ms, now_ms, 500);
}

// Both ends are included: from 2 and to 4 covers waypoints 2, 3 and 4. A from_index of -1 marks
// nothing.
bool in_precise_segment(const NavigationController& c, std::int64_t now_ms) {
    const auto index = static_cast<std::int64_t>(c.waypoint);
    return c.precise && c.from_index >= 0 && index >= c.from_index && index <= c.to_index && route_time_recent(c, now_ms);
}

/// The waypoint before the current one: the anchor for the first.
const NavigationPoint& segment_start(const NavigationController& c) {
    // The waypoint may be at most the route's size, or the index runs past the vector. The result
    // refers into the controller and is valid only while the route is unchanged.
    return c.waypoint == 0 ? c.anchor : c.route[c.waypoint - 1];
}

/// Horizontal distance of `p` from the line through `a` and `b` (segment length floored at 1).
float cross_track(const NavigationPoint& a, const NavigationPoint& b, const NavigationPoint& p) {
    // The line has no ends, so a point beyond b is still measured sideways. From (0, 0) to (10,
    // 0), the point (5, 3) gives 30 / 10 = 3. If a and b coincide the result is 0.
    const float sx = b.x - a.x;
    const float sz = b.z - a.z;
    const float length = std::max(horizontal(sx, sz), 1.0f);
    return std::fabs(sx * (p.z - a.z) - sz * (p.x - a.x)) / length;
}

/// Stick components S (right) and R (forward) that move the player by (ox, oz).
void solve_axes(const NavigationController& c, float ox, float oz, float& s, float& r) {
    // Solves s * right + r * forward = (ox, oz), so the two axes need not be at right angles. With
    // forward (0, 1) and right (1, 0) in x and z, the offset (3, 4) gives s 3 and r 4.
    const NavigationPoint& f = c.forward_axis;
    const NavigationPoint& rt = c.right_axis;
    const float determinant = f.z * rt.x - f.x * rt.z;
    // Nearly parallel axes cannot be solved and give a neutral stick. The negated comparison also
    // catches a determinant that is not a number.
    if (!(std::fabs(determinant) > 1e-6f)) {
        s = 0.0f;
        r = 0.0f;
        return;
    }
    s = (ox * f.z - oz * f.x) / determinant;
    r = (oz * rt.x - ox * rt.z) / determinant;
}

// Both old components are saved first because each new one needs both.
void rotate(NavigationPoint& axis, float angle) {
    const float x = axis.x;
    const float z = axis.z;
    axis.x = std::cos(angle) * x - std::sin(angle) * z;
    axis.z = std::cos(angle) * z + std::sin(angle) * x;
}

/// Cosine of the turn at the current waypoint (in: from the segment start, out: to the next one).
float turn_cosine(const NavigationController& c) {
    // Needs a waypoint after the current one. Straight on gives 1, a right angle 0 and a full
    // reversal -1; a segment without length gives 0.
    const NavigationPoint& current = c.route[c.waypoint];
    const NavigationPoint in = minus(current, segment_start(c));
    const NavigationPoint out = minus(c.route[c.waypoint + 1], current);
    return (in.x * out.x + in.z * out.z) / std::max(horizontal(in.x, in.z) * horizontal(out.x, out.z), 0.001f);
}

// Leaves route_active and jump_command alone. stop_navigation builds on this to end the route too.
void end_jump(NavigationController& c, const char* outcome) {
    c.jump_active = 0;
    c.jump_stick = {};
    c.jump_buttons = 0;
    c.jump_label = outcome;
}

// The best distance belongs to the old waypoint. If it were kept, a next waypoint farther away
// would look like a lack of progress.
void advance_waypoint(NavigationController& c) {
    ++c.waypoint;
    c.best_distance = 1.0e30f;
    c.no_progress = 0;
}

// A neutral stick is also how the follower brakes: it lets the player slow down by itself.
void hold_still(NavigationController& c) {
    c.stick = {};
    c.buttons = 0;
}

// Tick 1 records the start, the stick pushes forward until tick 10 and right until tick 19, and
// the motion seen gives the two axes. From then on each tick updates the braking states, passes
// reached waypoints, steers for the current one and watches for a lack of progress.
void run_route_follower(NavigationController& c, const NavigationPoint& p, std::int64_t now_ms) {
    if (++c.ticks > 3600) return stop_navigation(c, label::time_limit);
    if (!c.started) {
        c.previous_position = p;
        c.anchor = p;
        c.started = 1;
        c.buttons = 0;
        if (c.skip_calibration && c.calibrated) {
            // The next tick counts 20 and so skips both measurements, which match ticks 10 and 19
            // exactly.
            c.ticks = 19;
            c.label = label::following;
            c.stick = {};
        } else {
            c.stick = {0, 60};
        }
        return;
    }
    const NavigationPoint m = minus(p, c.previous_position);
    c.previous_position = p;
    // A running average that halves old motion each tick: from rest, a steady 4 units per tick
    // reads 2, then 3, then 3.5.
    c.velocity.x = (m.x + c.velocity.x) / 2.0f;
    c.velocity.z = (m.z + c.velocity.z) / 2.0f;
    // Counts ticks in a row with little height change. The jump assist uses it to tell standing
    // from being in the air.
    c.grounded = std::fabs(m.y) < 0.75f ? c.grounded + 1 : 0;

    if (c.ticks < 10) {
        c.stick = {0, 60};
        return;
    }
    if (c.ticks == 10) {
        NavigationPoint forward = minus(p, c.anchor);
        const float h = horizontal(forward.x, forward.z);
        // Written as a negation so that a distance that is not a number also counts as blocked.
        if (!(h >= 4.0f)) return stop_navigation(c, label::calibration_blocked);
        forward.x /= h;
        forward.z /= h;
        c.forward_axis = forward;
        // The right-hand leg is measured from where the forward leg ended. The same point later
        // serves as the start of the first segment.
        c.anchor = p;
        c.label = label::calibrating_right;
    }
    if (c.ticks < 19) {
        c.stick = {60, 0};
        return;
    }
    if (c.ticks == 19) {
        NavigationPoint right = minus(p, c.anchor);
        const float h = horizontal(right.x, right.z);
        if (!(h >= 4.0f)) return stop_navigation(c, label::calibration_blocked);
        right.x /= h;
        right.z /= h;
        c.right_axis = right;
        // For two unit axes this is the sine of the angle between them. Below 0.4, about 24
        // degrees, the axes are too close to parallel for solve_axes to steer well.
        if (!(std::fabs(right.x * c.forward_axis.z - right.z * c.forward_axis.x) >= 0.4f))
            return stop_navigation(c, label::calibration_uncertain);
        c.label = label::following;
        c.calibrated = 1;
    }
    // Renewed on each following tick, so the time limit for reusing the axes in read_route_command
    // runs from the last such tick and not from the measurement.
    if (c.calibrated) c.calibrated_at_ms = now_ms;

    // Without the camera the axes drift as the camera turns: turn them toward the motion seen.
    if (!c.camera_available && c.assist_ticks == 0 && horizontal(m.x, m.z) > 0.5f && (c.stick.x != 0 || c.stick.y != 0)) {
        // The stick still holds what the previous tick ordered, which is what caused the motion m.
        // It must be read before it is rewritten further down.
        const auto sx = static_cast<float>(c.stick.x);
        const auto sy = static_cast<float>(c.stick.y);
        const float expected_x = sy * c.forward_axis.x + sx * c.right_axis.x;
        const float expected_z = sy * c.forward_axis.z + sx * c.right_axis.z;
        // The signed angle from the expected to the seen direction. The limit of 0.06 radians per
        // tick, about 3.4 degrees, keeps one odd motion, such as sliding along a wall, from
        // spoiling the axes.
        const float angle = std::clamp(std::atan2(m.z * expected_x - m.x * expected_z, m.x * expected_x + m.z * expected_z),
                                       -0.06f, 0.06f);
        rotate(c.forward_axis, angle);
        rotate(c.right_axis, angle);
    }

    const float speed = horizontal(c.velocity.x, c.velocity.z);
    // The corner waypoint is passed only once the player has slowed down, so the new leg starts
    // without the old momentum.
    if (c.corner_braking) {
        hold_still(c);
        if (speed > 0.7f) return;
        advance_waypoint(c);
        c.corner_braking = 0;
        c.label = label::following;
    }

    if (c.camera_available && c.waypoint + 1 == c.route.size()) {
        const NavigationPoint& w = c.route[c.waypoint];
        const float distance = horizontal_distance(w, p);
        // Cosine of the angle between the motion and the direction to the waypoint. Hardly any
        // motion counts as aligned.
        const float alignment = speed > 0.1f ? ((w.z - p.z) * c.velocity.z + (w.x - p.x) * c.velocity.x) /
                                                   std::max(speed * distance, 0.01f)
                                             : 1.0f;
        // Braking starts close to the waypoint, or earlier when the player is heading for it and
        // would coast there: at speed 5 the coasting range is 5 * 10.3 + 3 = 54.5 units.
        if (!c.approach_braking && speed > 0.25f &&
            (distance < 8.0f || (alignment > 0.85f && distance <= speed * 10.3f + 3.0f)))
            c.approach_braking = 1;
        if (c.approach_braking) {
            hold_still(c);
            c.label = label::approach_braking;
            if (speed > 0.2f) return;
            // If the player came to rest too far away, steering resumes below. The best distance
            // is reset so that the time spent braking does not count as being stuck.
            c.approach_braking = 0;
            c.best_distance = 1.0e30f;
            c.no_progress = 0;
            if (distance < 8.0f && std::fabs(w.y - p.y) < 45.0f) return stop_navigation(c, label::approach_complete);
        }
    }

    // A loop because several close waypoints can be passed in one tick. When a sharp turn needs
    // braking first, the waypoint stays current until the braking above is over.
    while (waypoint_reached(c, p)) {
        if (c.camera_available && c.waypoint + 1 < c.route.size()) {
            // Normally a turn of more than about 37 degrees brakes. Inside the precise segment
            // only a turn of more than about 104 degrees does, since the line is held there by
            // other means.
            const float threshold = in_precise_segment(c, now_ms) ? -0.25f : 0.8f;
            if (turn_cosine(c) < threshold && speed > 0.7f) {
                hold_still(c);
                c.label = label::corner_braking;
                c.corner_braking = 1;
                return;
            }
        }
        advance_waypoint(c);
    }
    // Needed before the indexing below, because the loop can move the waypoint past the last
    // point.
    if (c.waypoint >= c.route.size()) return stop_navigation(c, label::approach_complete);

    const NavigationPoint& w = c.route[c.waypoint];
    const float n = horizontal_distance(w, p);
    if (!(n <= 1000.0f) || !(std::fabs(w.y - p.y) <= 200.0f)) return stop_navigation(c, label::route_deviation);
    // An approach counts as progress only when it beats the best distance by more than 1: after a
    // best of 100, 99.5 adds to the counter and 98.9 resets it.
    if (n < c.best_distance - 1.0f) {
        c.best_distance = n;
        c.no_progress = 0;
    } else {
        ++c.no_progress;
    }

    const NavigationPoint& vel = c.velocity;
    float ox = w.x - p.x;
    float oz = w.z - p.z;
    if (c.camera_available) {
        ox -= velocity_lead * vel.x;
        oz -= velocity_lead * vel.z;
    }
    float s = 0.0f;
    float r = 0.0f;
    solve_axes(c, ox, oz, s, r);

    const bool assisting = c.assist_ticks > 0;
    const float track = cross_track(segment_start(c), w, p);
    float cap = 80.0f;
    // Slows the run towards the first marked waypoint, but only on level ground, close to the line
    // and with a recent command.
    if (c.camera_available && static_cast<std::int64_t>(c.waypoint) == c.from_index && route_time_recent(c, now_ms) &&
        !assisting && std::fabs(m.y) < 1.0f && std::fabs(w.y - p.y) < 24.0f && track < 12.0f) {
        const float alignment = speed < 0.5f ? 1.0f : ((w.z - p.z) * vel.z + (w.x - p.x) * vel.x) / std::max(speed * n, 1.0f);
        // At speed 5 the lower distance is max(90, 120) = 120, so the cap is 40 up to 120 units
        // away, 60 at 190, and the full 80 from 260 on.
        if (alignment > 0.94f) cap = 40.0f + 40.0f * std::clamp((n - std::max(speed * 18.0f, 120.0f)) / 140.0f, 0.0f, 1.0f);
    }
    float h = 0.0f;
    if (c.camera_available) {
        const float lead = horizontal(ox, oz);
        // A lead distance of 100 gives 22 + 18 = 40. Under 4 units the stick is released, since
        // the motion already under way covers the rest.
        h = lead < 4.0f ? 0.0f : std::clamp(0.22f * lead + 18.0f, 18.0f, cap);
    } else {
        // Without the camera no velocity is taken off the offset, so fixed steps by distance keep
        // the player slow near the waypoint.
        h = n < 18.0f ? 24.0f : n < 80.0f ? 32.0f : 50.0f;
    }

    // Replaces the stick direction and length worked out above with ones that hold the player
    // close to the line.
    if (c.precise && c.camera_available && in_precise_segment(c, now_ms) && !assisting && track < 32.0f &&
        std::fabs(m.y) < 4.0f) {
        bool cross_track_mode = true;
        NavigationPoint target = w;
        // At speed 5 this is 40 units; from speed 4 down it stays at 32.
        const float lookahead = std::max(velocity_lead * speed, 32.0f);
        const bool last = c.waypoint + 1 >= c.route.size();
        // At the last waypoint or before a sharp turn the player has to slow down, so within the
        // lookahead the full-speed mode is given up.
        if (last || turn_cosine(c) < -0.25f) {
            if (n < lookahead) cross_track_mode = false;
        } else if (static_cast<std::int64_t>(c.waypoint) + 1 <= c.to_index && n < 24.0f) {
            const NavigationPoint& next = c.route[c.waypoint + 1];
            const NavigationPoint out = minus(next, w);
            // Cuts the corner smoothly. With 12 units left and a next leg of 48, the share is 12 /
            // 48 = 0.25, so the aim moves 12 units into that leg.
            const float share = std::min((24.0f - n) / std::max(horizontal(out.x, out.z), 1.0f), 1.0f);
            target.x += out.x * share;
            target.z += out.z * share;
        }
        const float tx = target.x - p.x;
        const float tz = target.z - p.z;
        float ax = tx - velocity_lead * vel.x;
        float az = tz - velocity_lead * vel.z;
        if (cross_track_mode) {
            const float length = std::max(horizontal(tx, tz), 1.0f);
            // The part of the velocity that points at the target. Motion away from it counts as 0
            // and is then corrected in full.
            const float along = std::max((tz * vel.z + tx * vel.x) / length, 0.0f);
            // Takes off only the velocity that does not lead to the target, so sideways drift is
            // corrected while forward speed is kept at full stick.
            ax = tx - velocity_lead * (vel.x - tx / length * along);
            az = tz - velocity_lead * (vel.z - tz / length * along);
            h = 80.0f;
        } else {
            const float aim = horizontal(ax, az);
            h = aim < 4.0f ? 0.0f : std::clamp(0.22f * aim + 18.0f, 18.0f, 40.0f);
        }
        solve_axes(c, ax, az, s, r);
    }

    // Brings the direction to length 1 before h sets the strength: s 30 and r 40 with h 80 give 48
    // and 64. The floor of 1 keeps a tiny offset from being blown up and avoids a division by
    // zero.
    const float scale = std::max(1.0f, horizontal(s, r));
    c.stick = {stick_axis_truncated(static_cast<double>(s) / scale * h),
               stick_axis_truncated(static_cast<double>(r) / scale * h)};
    c.buttons = 0;

    // During the assist the stick keeps steering for the waypoint while the button and the end of
    // the jump are handled here, before the check for a lack of progress.
    if (assisting) {
        ++c.assist_ticks;
        // The assist starts with the count at 1 and the button already down, so the button is held
        // for three ticks in all.
        c.buttons = c.assist_ticks <= 3 ? navigation_button_a : 0;
        if (c.assist_ticks > 90) return stop_navigation(c, label::jump_timeout);
        // The grounded count is already 5 or more when the assist starts, so without the wait of
        // 15 ticks the assist could end before the player leaves the floor.
        if (c.assist_ticks > 15 && c.grounded >= 5) {
            c.best_distance = n;
            c.label = label::following;
            c.assist_ticks = 0;
            c.no_progress = 0;
        }
        return;
    }
    if (c.no_progress < 50) return;
    // One assist per route. If the player is stuck again for 50 ticks after it, the route stops.
    if (c.jump_assist_allowed && !c.assist_used && c.grounded >= 5) {
        c.assist_used = 1;
        c.label = label::jump_assist;
        c.assist_ticks = 1;
        c.buttons = navigation_button_a;
        return;
    }
    stop_navigation(c, label::blocked_needs_manual);
}

/// Camera check, tick limit and first tick of both interaction kinds; false when the tick is over.
bool interaction_tick_begins(NavigationController& c, const NavigationPoint& p) {
    if (!c.camera_available) {
        stop_navigation(c, label::camera_unavailable);
        return false;
    }
    if (++c.ticks > 240) {
        stop_navigation(c, label::interaction_timeout);
        return false;
    }
    if (c.started) return true;
    c.previous_position = p;
    c.anchor = p;
    c.started = 1;
    // The first tick only records where the approach begins, because the motion of a tick needs an
    // earlier position.
    hold_still(c);
    return false;
}

// Steers for the single route point and completes after six ticks in a row within 3 units of it
// and nearly at rest. Leaving the height expected along the way ends the command.
void run_precision_approach(NavigationController& c, const NavigationPoint& p) {
    if (!interaction_tick_begins(c, p)) return;
    const NavigationPoint m = minus(p, c.previous_position);
    c.previous_position = p;
    const NavigationPoint& t = c.route.front();
    const NavigationPoint segment = minus(t, c.anchor);
    const float length_squared = segment.x * segment.x + segment.z * segment.z;
    // Share of the way from the anchor to the target already covered, from 0 to 1. A start within
    // 1 unit of the target counts as all of it, which also avoids dividing by almost nothing.
    const float g = length_squared > 1.0f ? std::clamp(((p.z - c.anchor.z) * segment.z + (p.x - c.anchor.x) * segment.x) /
                                                           length_squared,
                                                       0.0f, 1.0f)
                                          : 1.0f;
    // The start may be at most 180 units away, as 180 squared is 32400. If the target lies 10
    // above the anchor, the player is expected 5 above it halfway, give or take 6.
    if (!(length_squared <= 32400.0f) || !(std::fabs(segment.y) <= 24.0f) ||
        !(std::fabs(p.y - (c.anchor.y + segment.y * g)) <= 6.0f))
        return stop_navigation(c, label::interaction_height_changed);

    const float distance = horizontal_distance(t, p);
    if (distance < 3.0f && horizontal(m.x, m.z) < 0.2f) {
        if (++c.grounded >= 6) return stop_navigation(c, label::precision_complete);
    } else {
        c.grounded = 0;
    }

    float ax = t.x - p.x - motion_lead * m.x;
    float az = t.z - p.z - motion_lead * m.z;
    const float segment_length = std::sqrt(length_squared);
    // In the last 20 units only the correction along the line from the anchor is used. If it
    // points backwards it becomes 0 and the stick stays neutral, so the player does not swing to
    // and fro.
    if (segment_length > 1.0f && distance < 20.0f) {
        const float dx = segment.x / segment_length;
        const float dz = segment.z / segment_length;
        const float along = std::max(ax * dx + az * dz, 0.0f);
        ax = dx * along;
        az = dz * along;
    }
    hold_still(c);
    const float aim = horizontal(ax, az);
    if (aim > 1.0f) {
        // An aim of 10 gives a stick length of 21, and the limit of 40 is reached at about 24.6.
        const float r = std::min(1.3f * aim + 8.0f, 40.0f);
        // Projects onto each axis separately, which counts on the two axes having length 1 and
        // standing at right angles.
        c.stick.x = stick_axis_rounded(static_cast<double>(ax * c.right_axis.x + az * c.right_axis.z) / aim * r);
        c.stick.y = stick_axis_rounded(static_cast<double>(ax * c.forward_axis.x + az * c.forward_axis.z) / aim * r);
    }
}

// The first tick records the start, ticks 2 to 6 hold the button, and tick 7 ends the command and
// releases it.
void run_press(NavigationController& c, const NavigationPoint& p) {
    if (!interaction_tick_begins(c, p)) return;
    if (c.ticks >= 7) return stop_navigation(c, label::action_complete);
    c.stick = {};
    c.buttons = navigation_button_a;
}

/// Least-squares fit of t_i = v * i - g / 2 * i^2 over the calibration jump's height samples.
void fit_jump_model(NavigationController& c) {
    const std::vector<float>& samples = c.height_samples;
    double s2 = 0.0, s3 = 0.0, s4 = 0.0, t1 = 0.0, t2 = 0.0;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        // i numbers the samples from 1. The first sample is taken only once the player is clearly
        // off the floor, so time zero of the fit is not the moment the button was pressed.
        const double i = static_cast<double>(k + 1);
        s2 += i * i;
        s3 += i * i * i;
        s4 += i * i * i * i;
        t1 += samples[k] * i;
        t2 += samples[k] * i * i;
    }
    const double determinant = s4 * s2 - s3 * s3;
    // A determinant above 0 allows the division below, and the minimum of eight samples keeps a
    // very short hop from passing as a measurement.
    if (samples.size() >= 8 && determinant > 0.0) {
        // v and g solve the two normal equations of the fit. The heights 9.5, 18 and 25.5 lie
        // exactly on the curve for v 10 and g 1.
        const double v = (t1 * s4 - t2 * s3) / determinant;
        const double g = -2.0 * (t2 * s2 - t1 * s3) / determinant;
        double squares = 0.0;
        for (std::size_t k = 0; k < samples.size(); ++k) {
            const double i = static_cast<double>(k + 1);
            const double residual = samples[k] - (v * i - g / 2.0 * i * i);
            squares += residual * residual;
        }
        // The root mean square distance between the samples and the curve, in height units.
        const double e = std::sqrt(squares / static_cast<double>(samples.size()));
        // A fit outside these ranges is discarded. The lower bound on g matters later too, because
        // jump_reachable divides by it.
        if (v > 0.0 && v <= 200.0 && g >= 0.01 && g <= 20.0 && e <= 8.0 && c.apex >= 8.0f) {
            c.jump_model_valid = 1;
            c.initial_speed = static_cast<float>(v);
            c.gravity = static_cast<float>(g);
            c.fit_error = static_cast<float>(e);
            return end_jump(c, label::jump_calibrated);
        }
    }
    // The model was marked invalid when the calibration began, so after a failure a targeted jump
    // is refused until a calibration succeeds.
    end_jump(c, label::jump_calibration_fit_failed);
}

/// Mode 1: whether the calibrated model reaches the target from `p`; ends the jump when not.
bool jump_reachable(NavigationController& c, const NavigationPoint& p) {
    const float v = c.initial_speed;
    const float g = c.gravity;
    const float a = c.apex;
    const float h = c.target.y - p.y;
    // The square of the vertical speed left at the target's height. At 0 or below the curve does
    // not rise through that height.
    const float discriminant = v * v - 2.0f * g * h;
    // The target must lie at least 8 below the measured apex and the clearance at least 4 below
    // it, and the drop may be at most 160.
    if (h > a - 8.0f || c.clearance > a - 4.0f || h < -160.0f || discriminant <= 0.0f) {
        end_jump(c, label::jump_height_unreachable);
        return false;
    }
    // The time until the falling player is level with the target, times 5 units per tick. With v
    // 10 and g 1, level ground gives 20 ticks and 100 units; a target 32 higher gives 16 ticks and
    // 80 units.
    if (horizontal_distance(c.target, p) > (std::sqrt(discriminant) + v) / g * 5.0f) {
        end_jump(c, label::jump_range_unreachable);
        return false;
    }
    return true;
}

void steer_jump(NavigationController& c, const NavigationPoint& p, float height, float dx, float dz) {
    // While rising, the player goes straight up until past the clearance height. Once a descent
    // has been seen steering is allowed anyway, since that height may not be reached any more.
    if (c.clearance > 0.0f && !c.descending_seen && height < c.clearance) {
        c.jump_stick = {};
        c.jump_label = label::jump_vertical_clearance;
        return;
    }
    double ax = c.target.x - p.x - motion_lead * dx;
    double az = c.target.z - p.z - motion_lead * dz;
    const double j = std::hypot(ax, az);
    // Within 2 units the stick is released. The test also keeps the divisions by j below away from
    // zero.
    if (!(j >= 2.0)) {
        c.jump_stick = {};
        return;
    }
    const double k = std::clamp((j - 40.0) / 20.0, 0.0, 1.0);
    // The gain rises from 1.3 at 40 units to 2.5 at 60. An aim of 20 gives 34, while one of 50
    // gives 103 and is cut to 80.
    const double length = std::min((1.2 * k + 1.3) * j + 8.0, 80.0);
    ax = ax / j * length;
    az = az / j * length;
    // Turns the world offset into stick directions from the camera's current yaw, without the axes
    // the route follower uses. At yaw 0 the stick's x is the negated world x and its y is the
    // world z.
    const double yaw = c.camera_yaw;
    double sx = -std::cos(yaw) * ax - std::sin(yaw) * az;
    double sy = std::cos(yaw) * az - std::sin(yaw) * ax;
    const double magnitude = std::hypot(sx, sy);
    if (magnitude > 80.0) {
        sx = sx / magnitude * 80.0;
        sy = sy / magnitude * 80.0;
    }
    c.jump_stick = {stick_axis_rounded(sx), stick_axis_rounded(sy)};
}

}  // namespace

// Ends the jump and the route together under one label. The route points and the command id stay,
// so a resend of the stopped command is recognised and does not start it again.
void stop_navigation(NavigationController& c, const char* outcome) {
    end_jump(c, outcome);
    c.route_active = 0;
    c.stick = {};
    c.buttons = 0;
    c.label = outcome;
    const std::string_view text(outcome);
    // These two outcomes are orderly ends, so the axes can serve the next route. After any other
    // outcome they have to be established again. The comparison is by text, so outcome must not be
    // null.
    if (text != label::stopped && text != label::approach_complete) c.calibrated = 0;
}

// A jump command takes the whole tick. Otherwise the reasons to stop are checked in a fixed order,
// and the first that applies gives the label.
void run_route_controller(NavigationController& c, const NavigationPoint& position, bool controllable,
                          std::uint32_t level, std::uint64_t generation, std::int64_t now_ms) {
    if (c.jump_command) {
        run_jump_controller(c, position, controllable, level, generation, now_ms);
        c.label = c.jump_label;
        return;
    }
    if (!c.route_active) return;
    if (!controllable) return stop_navigation(c, label::controls_suspended);
    if (level != c.level || generation != c.generation) return stop_navigation(c, label::room_changed);
    // The age counts only once command_looked is set; until then an old command does not stop the
    // route.
    if (c.command_looked && stale(c.command_seen_ms, now_ms)) return stop_navigation(c, label::map_disconnected);
    // The followers read the route's points without checking for an empty one, so this guard has
    // to come before them.
    if (c.route.empty()) return stop_navigation(c, label::approach_complete);
    // -1 stands for an ordinary route and takes the default branch.
    switch (c.interaction_kind) {
    case 0: return run_precision_approach(c, position);
    case 1: return run_press(c, position);
    default: return run_route_follower(c, position, now_ms);
    }
}

// Waits for the player to settle, presses the button, follows the flight and judges the landing.
// Mode 0 jumps on the spot to measure the model, and mode 1 uses the model to reach the target.
void run_jump_controller(NavigationController& c, const NavigationPoint& p, bool controllable, std::uint32_t level,
                         std::uint64_t generation, std::int64_t now_ms) {
    if (!c.jump_active) return;
    if (!controllable || level != c.jump_level || generation != c.jump_generation)
        return end_jump(c, label::jump_controls_or_room_changed);
    if (!c.camera_ok) return end_jump(c, label::jump_camera_unavailable);
    if (c.command_looked && stale(c.jump_seen_ms, now_ms)) return end_jump(c, label::jump_map_disconnected);
    if (++c.jump_ticks > 240) return end_jump(c, label::jump_timeout);
    // The first tick only records a position, since the motion below needs an earlier one.
    if (!c.jump_started) {
        c.take_off = p;
        c.previous_point = p;
        c.jump_started = 1;
        return;
    }
    const float dy = p.y - c.previous_point.y;
    const float dx = p.x - c.previous_point.x;
    const float dz = p.z - c.previous_point.z;
    c.previous_point = p;

    // Zero means the button has not been pressed yet. Any movement restarts the count, so eight
    // still ticks in a row are needed, because leftover motion would shift the take-off.
    if (c.airborne_ticks == 0) {
        c.jump_stick = {};
        c.jump_buttons = 0;
        if (!(horizontal(dx, dz) < 0.6f && std::fabs(dy) < 0.5f)) {
            c.settle_ticks = 0;
            return;
        }
        if (++c.settle_ticks < 8) return;
        c.take_off = p;
        // Checked only now because the answer depends on the exact spot where the player came to
        // rest.
        if (c.jump_mode == 1 && !jump_reachable(c, p)) return;
        c.airborne_ticks = 1;
        c.jump_label = label::jump_takeoff;
        c.jump_buttons = static_cast<std::uint16_t>(c.jump_button);
        return;
    }

    ++c.airborne_ticks;
    // The press itself was tick 1, so the button is held for 24 ticks in all.
    c.jump_buttons = c.airborne_ticks <= 24 ? static_cast<std::uint16_t>(c.jump_button) : 0;
    const float height = p.y - c.take_off.y;
    // Stays set once the player has been more than 3 above the take-off, so coming down low again
    // does not look like a failed take-off.
    if (height > 3.0f) c.airborne = 1;
    if (c.jump_mode == 0) c.apex = std::max(c.apex, height);
    if (!c.airborne && c.airborne_ticks > 15) return end_jump(c, label::jump_no_takeoff);
    // Also stays set. Landing is looked for only after a descent, otherwise the slow moment at the
    // top of the arc could be taken for standing.
    if (dy < -0.5f) c.descending_seen = 1;
    if (c.airborne) {
        c.jump_label = dy > 0.0f ? label::jump_ascending : label::jump_descending;
        // Heights near the floor are left out, so the ticks spent standing after the landing do
        // not bend the curve.
        if (c.jump_mode == 0 && height > 1.0f) c.height_samples.push_back(height);
    }
    if (c.descending_seen) {
        // A targeted jump must also stop sliding, because its distance to the target is judged
        // where the player comes to rest.
        const bool still = std::fabs(dy) < 0.5f && (c.jump_mode == 0 || horizontal(dx, dz) < 0.25f);
        c.landing_ticks = still ? c.landing_ticks + 1 : 0;
        if (c.landing_ticks >= 6) {
            if (c.jump_mode == 1) {
                if (horizontal_distance(p, c.target) <= c.landing_radius && std::fabs(p.y - c.target.y) <= 6.0f) {
                    ++c.landings;
                    return end_jump(c, label::jump_landed);
                }
                return end_jump(c, label::jump_missed_landing);
            }
            // A calibration has to end where it began. Landing on another floor would make the
            // samples describe something other than a jump on level ground.
            if (!(horizontal_distance(p, c.take_off) <= 8.0f) || !(std::fabs(height) <= 3.0f))
                return end_jump(c, label::jump_calibration_wrong_floor);
            return fit_jump_model(c);
        }
    }
    // A calibration jump is not steered; its stick stays neutral from the settling phase on.
    if (c.jump_mode == 1 && c.airborne) steer_jump(c, p, height, dx, dz);
}

// A new id replaces the current jump, and the current id only renews its time. A refusal ends a
// running jump with the reason as its label but does not touch the route fields.
bool start_jump_command(NavigationController& c, const JumpCommand& command, std::int64_t now_ms) {
    const auto refuse = [&c](const char* reason) {
        end_jump(c, reason);
        return false;
    };
    const NavigationPoint& t = command.target;
    const auto coordinate_ok = [](float value) { return std::isfinite(value) && std::fabs(value) <= 1'000'000.0f; };
    // The button is compared as a signed number, so a negative value is refused before the cast
    // below could turn it into a large one. A clearance of 0 is allowed and means that steering
    // need not wait for height.
    const bool valid = (command.button == static_cast<std::int32_t>(navigation_button_c) ||
                        command.button == static_cast<std::int32_t>(navigation_button_a)) &&
                       command.id != 0 && detail::fresh(command.timestamp_ms, now_ms, route_command_window_ms) &&
                       (command.jump_mode == 0 || command.jump_mode == 1) && std::isfinite(command.clearance) &&
                       command.clearance >= 0.0f && command.clearance <= 500.0f && coordinate_ok(t.x) &&
                       coordinate_ok(t.y) && coordinate_ok(t.z) && std::isfinite(command.landing_radius) &&
                       command.landing_radius >= 8.0f && command.landing_radius <= 100.0f;
    if (!valid) return refuse(label::invalid_jump_command);
    const auto button = static_cast<std::uint32_t>(command.button);
    // A resend has to repeat the command exactly, and it does not set jump_active again, so a
    // finished jump stays finished.
    if (command.id == c.jump_id) {
        if (command.level != c.jump_level || command.generation != c.jump_generation ||
            command.jump_mode != c.jump_mode || !(t == c.target) || command.landing_radius != c.landing_radius ||
            button != c.jump_button || command.clearance != c.clearance)
            return refuse(label::changed_jump_command);
        c.jump_seen_ms = now_ms;
        return true;
    }
    // The model holds only for the button it was measured with, so a jump with the other button
    // needs its own calibration.
    if (command.jump_mode == 1 && (!c.jump_model_valid || c.calibrated_button != button))
        return refuse(label::jump_needs_calibration);
    if (!c.camera_ok) return refuse(label::jump_camera_unavailable);
    c.target = t;
    c.clearance = command.clearance;
    c.landing_radius = command.landing_radius;
    c.jump_level = command.level;
    c.jump_generation = command.generation;
    c.jump_id = command.id;
    c.jump_button = button;
    c.jump_mode = command.jump_mode;
    c.jump_seen_ms = now_ms;
    c.jump_active = 1;
    c.jump_started = 0;
    c.airborne = 0;
    c.descending_seen = 0;
    c.settle_ticks = 0;
    c.jump_ticks = 0;
    c.airborne_ticks = 0;
    c.landing_ticks = 0;
    c.jump_stick = {};
    c.jump_buttons = 0;
    // The fit runs over the whole vector, so samples from an earlier jump would distort it.
    c.height_samples.clear();
    // The old model is dropped before the new measurement, so a failed calibration does not leave
    // stale values in use. The apex must restart at 0 because it only grows during the jump.
    if (c.jump_mode == 0) {
        c.jump_model_valid = 0;
        c.initial_speed = 0.0f;
        c.gravity = 0.0f;
        c.fit_error = 0.0f;
        c.apex = 0.0f;
        c.calibrated_button = button;
    }
    c.jump_label = label::jump_settling;
    return true;
}

// A waypoint counts as reached when the player is close to it. On a precise route with another
// point to come, it is also reached when the player has gone past it near the line.
bool waypoint_reached(const NavigationController& c, const NavigationPoint& p) {
    if (c.waypoint >= c.route.size()) return false;
    const NavigationPoint& w = c.route[c.waypoint];
    // Passing above or below a waypoint, on another floor for instance, does not reach it.
    if (!(std::fabs(p.y - w.y) < 45.0f)) return false;
    const bool precise_with_next = c.precise && c.waypoint + 1 < c.route.size();
    const float distance = horizontal_distance(w, p);
    if (distance < (precise_with_next ? 16.0f : 8.0f)) return true;
    if (!precise_with_next || !(distance <= 64.0f)) return false;
    const NavigationPoint& a = segment_start(c);
    const float sx = w.x - a.x;
    const float sz = w.z - a.z;
    // True beyond the line drawn through the waypoint at right angles to the incoming segment.
    // Coming from (0, 0) to (100, 0), the point (120, 10) is 22 units away, too far for the radius
    // of 16, but it is past the waypoint and 10 off the line, so it counts.
    const bool passed = (p.x - w.x) * sx + (p.z - w.z) * sz >= 0.0f;
    return passed && cross_track(a, w, p) <= 16.0f;
}

}  // namespace zvk::game
