/*
 * Turns stick and pointer input into aim rates, angles and zoom, and works out camera positions,
 * probe points and the fade of an actor near the camera. Most functions depend on their arguments
 * alone. Four also change an object the caller keeps: the zoom step queue, the manual aim limiter,
 * the aim accumulator and the zoom divider. The last three carry an owner id, and a call with
 * another owner starts them afresh, so the caller must pass the same object and id from call to
 * call for remainders to carry over.
 */
#include "game/bindings/modern_control.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The numbers here are the game's: its stick reach of 80, its 16-bit angles and the distances of
// its camera (a 16-unit near limit, 20-unit side probes, 180-unit probes). Every function answers
// its input unchanged, or a neutral value, where an argument is not finite.

namespace zvk::game {
namespace {

constexpr float stick_limit = 80.0f;
// One turn is 65536 angle units, so this is 2 * pi / 65536, rounded.
constexpr double angle_to_radians = 9.58738e-5;
// 10240 units are 56.25 degrees to either side of the base yaw.
constexpr std::int32_t yaw_reach = 10240;

// Keeps the low 16 bits and reads them as signed, so angles wrap round the turn: 32800 becomes
// -32736.
std::int32_t wrap16(std::int64_t v) noexcept { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
bool finite(const CameraPoint& p) noexcept { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }
CameraPoint minus(const CameraPoint& a, const CameraPoint& b) noexcept { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(const CameraPoint& a, const CameraPoint& b) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
CameraPoint along(const CameraPoint& origin, const CameraPoint& d, float k) noexcept {
    return {origin[0] + d[0] * k, origin[1] + d[1] * k, origin[2] + d[2] * k};
}
/// The integer part of `v`, within the 32-bit range.
std::int32_t whole32(double v) noexcept {
    // The checks come before the cast because converting a NaN or an out-of-range double to an
    // integer is undefined.
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(std::trunc(v), double{std::numeric_limits<std::int32_t>::min()},
                                                double{std::numeric_limits<std::int32_t>::max()}));
}
// Halves go away from zero: 32.5 gives 33 and -32.5 gives -33.
std::int32_t nearest(double v) noexcept { return static_cast<std::int32_t>(std::lround(v)); }

}  // namespace

AimRates stick_to_aim_rates(std::int32_t stick_x, std::int32_t stick_y, bool per_axis) noexcept {
    float e = static_cast<float>(std::clamp(stick_x, -80, 80)) / stick_limit;
    float f = static_cast<float>(std::clamp(stick_y, -80, 80)) / stick_limit;
    // Per axis, a full push up gives -4.0625 but a full push down only 3.0, and a diagonal is not
    // shortened.
    if (per_axis) return {2.5f * e, f > 0.0f ? -f * 4.0625f : -f * 3.0f};
    const float reach = std::sqrt(e * e + f * f);
    // Only a stick outside the unit circle is scaled back. At (80, 80) the length is 1.414, so
    // both parts become 0.707 and the rates 1.77 and -2.12.
    if (reach > 1.0f) {
        e /= reach;
        f /= reach;
    }
    return {2.5f * e, -3.0f * f};
}

std::int32_t zoom_aim_rate(std::int32_t rate, float zoom) noexcept {
    // A zoom outside 1..5, or NaN, counts as 1 and so leaves the clamped rate undivided.
    const double z = std::isfinite(zoom) && zoom >= 1.0f && zoom <= 5.0f ? zoom : 1.0;
    const double r = std::clamp(rate, 0, 32767);
    // The divisor is 1 at zoom 1, 4 at zoom 3 and 11 at zoom 5, so a rate of 3640 becomes 3640,
    // 910 and 330.
    return static_cast<std::int32_t>(std::trunc(r / ((z - 1.0) * z / 2.0 + 1.0)));
}

CameraPoint camera_collision_pullback(const CameraPoint& focus, const CameraPoint& camera, const CameraPoint& origin,
                                      const CameraPoint& hit) noexcept {
    const CameraPoint u = minus(camera, origin);
    const float uu = dot(u, u);
    // Under 16 units (256 squared) between probe origin and camera, nothing is pulled back; this
    // also keeps the divisions by uu away from zero.
    if (!std::isfinite(uu) || uu < 256.0f) return camera;
    const CameraPoint h = minus(hit, origin);
    const float s = dot(h, u);
    // Squared distance of the hit from the line through origin and camera. s is the hit's position
    // along that line times the line's length, so 0 <= s < uu means between the two ends.
    const float d2 = dot(h, h) - s * s / uu;
    const CameraPoint back = minus(camera, focus);
    const float r = std::sqrt(dot(back, back));
    // Written as a negated conjunction so that a NaN in the hit or the focus fails a comparison
    // and leaves the camera where it is.
    if (!(d2 <= 1.0f && s >= 0.0f && s < uu && std::isfinite(r) && r > 16.0f)) return camera;
    // Stops 12 units short of the hit, but no nearer than 16 to the focus. With origin and focus
    // at 0, the camera at 100 and the hit at 50, k = (5000 - 1200) / 10000 = 0.38. The fraction is
    // measured from origin but applied from focus.
    const float k = std::max((s - 12.0f * std::sqrt(uu)) / uu, 16.0f / r);
    return along(focus, back, k);
}

std::array<CameraPoint, 3> camera_side_probes(const CameraPoint& c, const CameraPoint& camera) noexcept {
    const float dx = camera[0] - c[0], dz = camera[2] - c[2];
    const float e = std::hypot(dx, dz);
    float f = 20.0f, g = 0.0f;
    // The offset is the horizontal direction to the camera turned by a right angle, 20 units long.
    // With the camera almost straight above or below there is no such direction, and the x axis
    // set above is used.
    if (e > 0.01f) {
        f = 20.0f * dz / e;
        g = -20.0f * dx / e;
    }
    return {c, CameraPoint{c[0] + f, c[1], c[2] + g}, CameraPoint{c[0] - f, c[1], c[2] - g}};
}

CameraPoint camera_target_pullin(const CameraPoint& a, const CameraPoint& b, const CameraPoint& camera) noexcept {
    const CameraPoint u = minus(camera, a), w = minus(camera, b);
    const float ww = dot(w, w), uu = dot(u, u), ul = std::sqrt(uu), uw = dot(u, w);
    // Acts only when the camera lies between a and b (uw < 0) and b is close to the line through a
    // and the camera. The ul test must come before the division by uu.
    if (!std::isfinite(ww) || !std::isfinite(ul) || ww < 1.0f || ul <= 16.0f || uw >= 0.0f ||
        ww - uw * uw / uu > std::max(0.01f * ww, 1.0f))
        return camera;
    // Moves 12 units toward a, or less where that would end within 16 units of it: a distance of
    // 40 becomes 28, and 20 becomes 16.
    return along(a, u, (ul - std::min(ul - 16.0f, 12.0f)) / ul);
}

float distance_squared(const CameraPoint& a, const CameraPoint& b) noexcept {
    const CameraPoint d = minus(a, b);
    return dot(d, d);
}

LookDelta scale_look_delta(std::uint8_t source, LookDelta delta, float sensitivity) noexcept {
    // Source 3 passes unscaled whatever the sensitivity; sources other than 3 and 4 give no
    // movement.
    if (source == 3) return delta;
    if (source != 4 || !std::isfinite(sensitivity) || sensitivity <= 0.0f) return {};
    const double k = std::min(double{sensitivity}, 5.0) * 256.0 / 80.0;
    return {nearest(delta.x * k), nearest(delta.y * k)};
}

std::uint32_t near_camera_actor_alpha(const CameraPoint& a, const CameraPoint& c, std::uint32_t alpha) noexcept {
    if (alpha > 255 || !finite(a) || !finite(c)) return alpha;
    // Measures from the nearest point of an upright segment 8 to 60 units above the actor's
    // origin, so a camera level with the body is judged by its horizontal distance.
    const float y = std::clamp(c[1], a[1] + 8.0f, a[1] + 60.0f);
    const float dist = std::sqrt(distance_squared(c, {a[0], y, a[2]}));
    const float h = std::clamp((dist - 20.0f) / 60.0f, 0.0f, 1.0f);
    // A smooth step from 24 at 20 units or less to 255 at 80 or more. At 50 units h = 0.5, which
    // gives 115.5 + 24 = 139.5, rounded to 140.
    const auto faded = static_cast<std::uint32_t>(std::lround(231.0f * h * h * (3.0f - 2.0f * h) + 24.0f));
    // The fade can only lower the alpha, so an actor already at 100 stays at 100.
    return std::min(faded, alpha);
}

CameraPoint extend_probe_180(const CameraPoint& origin, const CameraPoint& point, bool flag0, bool flag1) noexcept {
    if (flag0 || flag1) return point;
    const CameraPoint d = minus(point, origin);
    const float length = std::sqrt(dot(d, d));
    // Only lengthens: a point already 180 units away or more stays, as does one too near the
    // origin to give a direction.
    if (!std::isfinite(length) || length < 0.001f || length >= 180.0f) return point;
    return along(origin, d, 180.0f / length);
}

LookDelta clamp_aim_pitch_range(std::int32_t yaw, std::int32_t pitch, LookDelta delta, std::int32_t min,
                                std::int32_t max) noexcept {
    // An unusable range returns the angles as they came, with the delta not applied.
    if (max < min || min < -32768 || max > 32767) return {yaw, pitch};
    // Yaw wraps while pitch stops at its limits. The 64-bit subtraction can't overflow for any
    // pair of 32-bit values.
    return {wrap16(std::int64_t{yaw} - delta.x),
            static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{pitch} - delta.y, min, max))};
}

LookDelta relative_aim_angles(LookDelta base, std::int32_t yaw, std::int32_t pitch) noexcept {
    return {wrap16(std::int64_t{yaw} - base.x),
            static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{pitch} - base.y, -16384, 16384))};
}

CameraPoint steer_tavro_velocity(CameraPoint& v, std::int32_t heading, std::int32_t stick, float speed) noexcept {
    // With no stick the velocity is left alone, even when it is already above speed.
    if (stick == 0 || !std::isfinite(speed) || speed <= 0.0f) return v;
    const double s = std::clamp(stick, -80, 80);
    const double a = heading * 6.283185307179586 / 65536.0;
    const double g = s * speed / 80.0;
    v[0] = static_cast<float>(v[0] - std::cos(a) * g);
    v[2] = static_cast<float>(v[2] + std::sin(a) * g);
    const float length = std::sqrt(dot(v, v));
    // The limit covers all three components, so a fast vertical motion is scaled down too. v is
    // changed in place and also returned.
    if (std::isfinite(length) && length > speed)
        for (float& c : v) c = c * speed / length;
    return v;
}

LookDelta invert_aim_pitch(LookDelta pair, bool invert) noexcept {
    // Negating as unsigned avoids the signed overflow of the lowest value, which stays as it is.
    if (invert) pair.y = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(pair.y));
    return pair;
}

bool flag_clear_or_mode_3_or_4(bool flag, std::uint32_t mode) noexcept { return !flag || mode == 3 || mode == 4; }

CameraPoint direction_from_yaw_pitch(std::int32_t yaw, std::int32_t pitch, float length) noexcept {
    const double y = yaw * angle_to_radians, p = pitch * angle_to_radians;
    // Yaw 0 points along -z and yaw 16384 along +x; a positive pitch up to a quarter turn raises
    // y.
    return {static_cast<float>(std::sin(y) * std::cos(p) * length), static_cast<float>(std::sin(p) * length),
            static_cast<float>(-std::cos(y) * std::cos(p) * length)};
}

float step_aim_zoom(ZoomStepQueue& queue, float zoom) noexcept {
    // The count is capped at the array's size, so a larger one can't read past the steps. It is
    // cleared before the zoom is checked, so steps are dropped even when the zoom is refused.
    const std::uint64_t count = std::min<std::uint64_t>(queue.count, queue.steps.size());
    queue.count = 0;
    if (!std::isfinite(zoom) || zoom < 1.0f || zoom > 5.0f) return zoom;
    for (std::uint64_t i = 0; i < count; ++i) {
        switch (queue.steps[i]) {
        // Step 1 cycles 1, 3, 5 and back to 1, step 2 goes up and stays at 5, and other codes go
        // down. A zoom between levels moves to the next one, so 4 goes up to 5 or down to 3.
        case 1: zoom = zoom < 3.0f ? 3.0f : zoom < 5.0f ? 5.0f : 1.0f; break;
        case 2: zoom = zoom < 3.0f ? 3.0f : 5.0f; break;
        default: zoom = zoom > 3.0f ? 3.0f : 1.0f; break;
        }
    }
    return zoom;
}

ManualAim clamp_manual_aim(ManualAimLimiter& l, LookDelta current, std::int32_t base_yaw, LookDelta input,
                           std::int32_t min, std::int32_t max, LookDelta rate, std::uint64_t owner,
                           LookDelta initial_offset) noexcept {
    const std::int64_t ry = rate.x, rp = rate.y;
    // Guarantees that the widened limits still fit 16 bits: 22527 + 10240 = 32767.
    if (max < min || min < -32768 || max > 32767 || ry > 22527 || rp >= 32768 || min - rp < -32768 ||
        max + rp > 32767) {
        l = {};
        return {current, {}};
    }
    if (l.active == 0 || l.owner != owner) {
        l.offset = initial_offset;
        l.owner = owner;
        l.active = 1;
    }
    // Wrapping the difference takes the short way round: from base 32000 to current -32000 is
    // 1536, not -64000. The sum may pass the reach by at most the rate.
    const std::int64_t y = std::clamp<std::int64_t>(
        std::int64_t{wrap16(std::int64_t{current.x} - base_yaw)} + l.offset.x - input.x, -(ry + yaw_reach), ry + yaw_reach);
    const std::int64_t p =
        std::clamp<std::int64_t>(std::int64_t{current.y} + l.offset.y - input.y, min - rp, max + rp);
    const std::int64_t y_kept = std::clamp<std::int64_t>(y, -yaw_reach, yaw_reach);
    const std::int64_t p_kept = std::clamp<std::int64_t>(p, min, max);
    // What lies past the narrower limits is kept for the next call. With a rate of 3640, an input
    // of -20000 from rest stops at 13880: 10240 is aimed and 3640 stays in the offset.
    l.offset = {static_cast<std::int32_t>(y - y_kept), static_cast<std::int32_t>(p - p_kept)};
    return {{wrap16(base_yaw + y_kept), static_cast<std::int32_t>(p_kept)}, l.offset};
}

LookDelta accumulate_tavro_aim(SidekickAimAccumulator& a, LookDelta delta, bool accumulate, std::uint64_t owner,
                               float aim_x, float aim_y) noexcept {
    const auto limit = [](double v) { return std::clamp(v, -65.0, 65.0); };
    if (a.active == 0 || a.owner != owner) {
        // Seeds the cursor from a position in stick units, 80 becoming 65, with y turned over.
        // Without accumulate the seed is replaced below.
        a.x = std::isfinite(aim_x) ? limit(aim_x * 65.0 / 80.0) : 0.0;
        a.y = std::isfinite(aim_y) ? limit(aim_y * -65.0 / 80.0) : 0.0;
        a.owner = owner;
        a.active = 1;
    }
    if (accumulate) {
        // The cursor keeps its fractions between calls, as only the returned pair is rounded. A
        // delta of 8192 crosses 65 units here, against 2048 in the absolute case.
        a.x = limit(a.x + delta.x * 65.0 / 8192.0);
        a.y = limit(a.y - delta.y * 65.0 / 8192.0);
    } else {
        a.x = limit(delta.x * 65.0 / 2048.0);
        a.y = limit(-delta.y * 65.0 / 2048.0);
    }
    return {nearest(a.x), nearest(a.y)};
}

LookDelta zoom_divide_aim_delta(ZoomDeltaDivider& d, LookDelta delta, float zoom, std::uint64_t owner) noexcept {
    // Without magnification there is nothing to divide, and clearing the divider keeps an old
    // remainder out of the next zoom.
    if (!std::isfinite(zoom) || zoom <= 1.0f || zoom > 5.0f) {
        d = {};
        return delta;
    }
    if (d.owner != owner) d = {0.0, 0.0, owner};
    const auto step = [zoom](double& fraction, std::int32_t v) {
        // At zoom 2 a delta of 7 adds 3.5: 3 is returned and 0.5 stays, so a following 1 returns 1
        // instead of being lost.
        fraction += v / double{zoom};
        const std::int32_t whole = whole32(fraction);
        fraction -= whole;
        return whole;
    };
    const std::int32_t x = step(d.x, delta.x);
    const std::int32_t y = step(d.y, delta.y);
    return {x, y};
}

}  // namespace zvk::game
