/*
 * Turns gathered mouse motion into whole aim steps: each axis is scaled by a signed factor, cut
 * toward zero and limited, and the part that did not make a step is handed back in motion units
 * for the next call.
 */
#include "host/mouse_aim.h"

#include <algorithm>
#include <cmath>

#include "host/extended_port_input.h"

namespace zvk::host {
namespace {

struct Axis {
    double value = 0.0;
    double rest = 0.0;
};

Axis convert_axis(double a, double f, double limit) noexcept {
    if (f == 0.0 || !std::isfinite(a)) return {};
    const double raw = a * f;
    const double value = std::clamp(std::trunc(raw), -limit, limit);
    // The excess is discarded, so a fast flick does not keep turning the view in later polls.
    if (std::fabs(raw) > limit) return {value, 0.0};
    return {value, a - value / f};
}

}  // namespace

MouseAim convert_mouse_aim(std::uint8_t kind, const PcInputSettings& s, bool aiming, double ax, double ay) noexcept {
    const bool modern = kind == pointer_kind::modern_mouse;
    double fx = modern ? (aiming ? s.mouse_aim_sensitivity : s.mouse_sensitivity) * 18.0 / 100.0
                       : s.mouse_aim_sensitivity / 100.0;
    if (s.mouse_invert_x != 0) fx = -fx;
    // Built from the size of fx, so inverting x leaves y alone.
    double fy = std::fabs(fx) * s.mouse_vertical_sensitivity / 100.0;
    if (s.mouse_invert_y == 0) fy = -fy;
    const double limit = modern ? modern_mouse_aim_limit : classic_mouse_aim_limit;
    const Axis x = convert_axis(ax, fx, limit);
    const Axis y = convert_axis(ay, fy, limit);
    return {static_cast<std::int16_t>(x.value), static_cast<std::int16_t>(y.value), x.rest, y.rest};
}

}  // namespace zvk::host
