// The modern camera's boom: how far from the focus the aim camera may sit, found with the game's
// own scenery routine as the probe. It snaps in at once when the scenery comes closer and eases
// out, after a short hold, when the scenery clears.
#include <algorithm>
#include <cmath>

#include "game/native/modern_camera.h"

namespace zvk::game {
namespace {

// Shortest boom allowed: a shorter arm falls back to the game's camera, and the search for a clear
// length never goes below it.
constexpr float min_boom = 4.0f;
// Tolerance for calling two points equal, so rounding in a probe does not count as a push by the
// scenery.
constexpr float same_point = 0.01f;
constexpr float boom_hold_seconds = 0.08f;
// Time constant of the exponential: after 0.18 s about 37% of the gap is left.
constexpr float ease_seconds = 0.18f;
constexpr float max_step_seconds = 0.25f;

bool finite(const CameraPoint& p) noexcept { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

float distance(const CameraPoint& a, const CameraPoint& b) noexcept { return std::sqrt(distance_squared(a, b)); }

/// One boom step: the focus, the unit arm toward the desired point and the probe, counting the
/// probes into the boom state.
class Boom {
public:
    // The division needs a length above zero, which the caller ensures by refusing arms below
    // min_boom. The state and the probe are held by reference and must outlive this object.
    Boom(ModernCameraRecord& state, const CameraPoint& focus, const CameraPoint& arm, float arm_length,
         const CameraProbe& probe) noexcept
        : m_state(state), m_focus(focus), m_probe(probe) {
        for (int i = 0; i < 3; ++i) m_unit[i] = arm[i] / arm_length;
    }

    CameraPoint at(float length) const noexcept {
        return {m_focus[0] + m_unit[0] * length, m_focus[1] + m_unit[1] * length, m_focus[2] + m_unit[2] * length};
    }
    CameraPoint probe(float length) {
        m_state.boom_probes += 1;
        return m_probe(at(length));
    }
    bool clear_at(float length) {
        const CameraPoint wanted = at(length);
        const CameraPoint got = probe(length);
        return finite(wanted) && finite(got) && distance(wanted, got) <= same_point;
    }

    /// The longest length up to `x` at which the game leaves the camera where it was put, from
    /// the game's result `result` for `x`; -1 when there is none.
    float clear_length(float x, CameraPoint result) {
        // x shrinks with each pass; the original request is kept as the upper limit for
        // lengthening again.
        const float asked = x;
        float found = -1.0f;
        bool vertical = false, horizontal = false, miss = false;
        for (int pass = 0; pass < 8 && found < 0.0f; ++pass) {
            const CameraPoint expected = at(x);
            const float d[3] = {result[0] - expected[0], result[1] - expected[1], result[2] - expected[2]};
            // This describes the latest push only, whereas horizontal and miss stay set once any
            // pass has set them.
            vertical = std::fabs(d[0]) <= same_point && std::fabs(d[2]) <= same_point;
            if (!vertical) {
                horizontal = true;
                if (d[1] > same_point) miss = true;
            }
            float back = x;   // where the game's push back toward the focus ends on the arm
            for (int axis = 0; axis < 3; ++axis) {
                // Skips axes the arm hardly moves along, where the division would blow up, and
                // pushes that do not go back toward the focus.
                if (std::fabs(m_unit[axis]) <= 0.0001f || !std::isfinite(result[axis]) ||
                    d[axis] * m_unit[axis] >= -0.001f)
                    continue;
                // Solves the arm for this axis: with focus 0, unit 0.8 and result 8, t is 10.
                const float t = (result[axis] - m_focus[axis]) / m_unit[axis];
                if (std::isfinite(t) && t > 0.0f)
                    back = std::min(back, t);
                else
                    miss = true;
            }
            // From x 100 with a push back to 60, the next try is 59.875 for a vertical push and 48
            // otherwise; without a push back it is 50.
            float next = x - same_point > back ? (vertical ? back - 0.125f : back - 12.0f) : x / 2.0f;
            next = std::max(next, min_boom);
            // Nothing shorter is left to try, because x has already reached min_boom.
            if (x <= next) return -1.0f;
            result = probe(next);
            const CameraPoint wanted = at(next);
            if (finite(result) && finite(wanted) && distance(wanted, result) <= same_point) found = next;
            x = next;
        }
        if (found < 0.0f) return clear_at(min_boom) ? min_boom : -1.0f;
        if (!vertical && !miss) return found;
        // The length found may be too cautious, so try one unit more; if that is clear, search all
        // the way up to the request.
        float hi = std::min(found + 1.0f, asked), lo = found;
        if (clear_at(hi)) {
            lo = hi;
            hi = asked;
        }
        // Keeps lo clear and hi blocked or untested. A gap of 1 takes one probe, and eight
        // halvings bound the cost.
        for (int probes = 0; probes < 8 && hi - lo > 0.5f; ++probes) {
            const float mid = (lo + hi) / 2.0f;
            if (clear_at(mid))
                lo = mid;
            else
                hi = mid;
        }
        if (horizontal && miss) {
            const float g = std::max(lo - 12.0f, min_boom);
            if (clear_at(g)) return g;
            return found > g ? -1.0f : found;
        }
        return lo;
    }

private:
    ModernCameraRecord& m_state;
    CameraPoint m_focus;
    CameraPoint m_unit{};
    const CameraProbe& m_probe;
};

}  // namespace

void unset_camera_boom(ModernCameraRecord& boom) noexcept {
    // Negative lengths mean no history, so the next step takes its length without easing.
    boom.boom_length = boom.boom_full_length = -1.0f;
    boom.boom_hold = 0.0f;
    boom.boom_probes = 0;
    boom.boom_probed = boom.boom_fallback = 0;
}

CameraPoint damp_camera_follow(ModernCameraRecord& s, const CameraPoint& focus, const CameraPoint& desired,
                               const CameraPoint& game, float seconds, const CameraProbe& probe) {
    s.boom_probes = 0;
    s.boom_probed = s.boom_fallback = 0;
    const CameraPoint arm{desired[0] - focus[0], desired[1] - focus[1], desired[2] - focus[2]};
    const float arm_length = std::sqrt(arm[0] * arm[0] + arm[1] * arm[1] + arm[2] * arm[2]);
    const auto fall_back = [&] {
        unset_camera_boom(s);
        s.boom_fallback = 1;
        return game;
    };
    if (!finite(focus) || !finite(desired) || !finite(game) || !std::isfinite(arm_length) || arm_length < min_boom)
        return fall_back();
    // A boom that was fully out follows the desired length as it changes.
    if (s.boom_length >= 0.0f && s.boom_full_length >= 0.0f && s.boom_full_length - same_point <= s.boom_length) {
        // With the length raised to the new arm at once, a growing arm is not mistaken for scenery
        // clearing and eased.
        s.boom_length = arm_length;
        s.boom_hold = 0.0f;
    }
    s.boom_full_length = arm_length;
    Boom boom(s, focus, arm, arm_length, probe);
    float m = arm_length;
    bool probed = false;
    // If the game left the desired point alone, the whole arm is clear and no probe is spent.
    if (distance(desired, game) > same_point) {
        probed = true;
        s.boom_probed = 1;
        m = boom.clear_length(m, game);
        if (m < 0.0f) {
            // The fallback resets the counter, so the number of probes made is saved and put back.
            const std::uint32_t probes = s.boom_probes;
            const CameraPoint result = fall_back();
            s.boom_probed = 1;
            s.boom_probes = probes;
            return result;
        }
    }
    const float c = std::isfinite(seconds) ? std::clamp(seconds, 0.0f, max_step_seconds) : 0.0f;
    const float length = s.boom_length;
    float n = m;
    if (length >= 0.0f && m > length) {
        const float hold = s.boom_hold;
        s.boom_hold = std::max(hold - c, 0.0f);
        // Only time beyond the hold eases. With 0.08 s of hold and a 0.1 s step, 0.02 s count, k
        // is about 0.895, and a boom of 50 heading for 100 reaches about 55.3.
        const float k = std::exp(-std::max(c - hold, 0.0f) / ease_seconds);
        n = m - k * (m - length);
        // The exponential never quite arrives, so the last hundredth is closed here.
        if (m - n < same_point) n = m;
    } else if (length >= 0.0f && m < length - max_step_seconds) {
        s.boom_hold = probed ? boom_hold_seconds : 0.0f;
    }
    if (n != m) {
        // A clear m says nothing about shorter lengths, so the eased point needs its own probe.
        const CameraPoint result = boom.probe(n);
        const CameraPoint wanted = boom.at(n);
        if (!finite(result) || distance(wanted, result) > same_point) {
            const float shorter = boom.clear_length(n, result);
            if (shorter < 0.0f) {
                s.boom_hold = 0.0f;
                // No clear length exists up to n, so the boom jumps out to m, already known to be
                // clear.
                n = m;
            } else {
                n = shorter;
                s.boom_hold = boom_hold_seconds;
            }
        }
    }
    s.boom_length = n;
    return boom.at(n);
}

CameraPoint update_pc_camera_follow(ModernCameraRecord& boom, bool swimming, const CameraPoint& focus,
                                    const CameraPoint& desired, const CameraPoint& game, float seconds,
                                    const CameraProbe& probe) {
    if (swimming) {
        // Dropping the history keeps the boom from easing out of an old length after the swim.
        unset_camera_boom(boom);
        return camera_target_pullin(focus, desired, game);
    }
    const CameraPoint result = damp_camera_follow(boom, focus, desired, game, seconds, probe);
    return boom.boom_fallback != 0 ? camera_target_pullin(focus, desired, result) : result;
}

}  // namespace zvk::game
