// The shadow vertices' texture deltas: the game recomputes a blob shadow's texture coordinates
// every frame, so presentation needs how far they moved. A vertex seen once in both frames gives
// its delta directly; a carried one lying on a receiver is placed through the affine map from the
// receiver's coordinates to the shadow's that its group fitted in the frame before.

#include <algorithm>
#include <cmath>

#include "graphics/frame_matcher.h"

namespace zvk::graphics {

namespace {

// Writes one pair of texture deltas per record and keeps what the next frame needs to do the same.
// shadow_texture_deltas files the usable records by draw key and by group, has fit_receiver_affine
// fit a map for each group, and then compares the records with the coordinates and fits in the
// history. Only after that does it replace the history with this frame's, so the comparison still
// sees the old state. Where the evidence is weak the delta stays zero.
constexpr std::uint64_t shadow_tag = 0x53484144;  // 'SHAD'
constexpr double fit_tolerance = 0.0625;
// Limits each axis of a delta found through the map; a directly measured delta has no such limit.
constexpr double largest_delta = 16.0;
// The three absolute weights add up to 1 inside the triangle. Weights of -1.5, 2.5 and 0 add up to
// 4, the farthest reach outside it that is still accepted.
constexpr double largest_weight_sum = 4.0;

using GroupKey = std::array<std::uint64_t, 5>;

// The position is left out, so vertices at different places can share a group.
GroupKey group_key(const DrawKeyRecord& key) noexcept {
    return {key.identity, key.attribute, key.second_attribute, key.object_key, key.tag};
}

// Only the low 32 bits of the tag are compared. Receiver coordinates are tested separately, since
// a direct delta does not need them.
bool usable(const ShadowTextureRecord& r) noexcept {
    return r.key.identity != 0 && r.key.object_key != 0 && (r.key.tag & 0xFFFF'FFFFu) == shadow_tag &&
           std::isfinite(r.s) && std::isfinite(r.t);
}

std::array<double, 2> forward_map(const GroupFit& fit, double u, double v) noexcept {
    const double du = u - fit.ua, dv = v - fit.va;
    return {fit.xa + du * fit.forward[0] + dv * fit.forward[2], fit.ya + du * fit.forward[1] + dv * fit.forward[3]};
}

}  // namespace

// Takes the first member as A, the one farthest from it as B and the one spanning the largest area
// as C, solves the map from these three and tests it on the whole group. `valid` is set last, so
// an early return leaves a fit that callers must not use.
GroupFit fit_receiver_affine(std::span<const std::array<double, 4>> members) {
    GroupFit fit;
    if (members.size() < 3) return fit;
    const auto& a = members[0];
    std::size_t b = 0;
    double farthest = -1.0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const double du = members[i][0] - a[0], dv = members[i][1] - a[1];
        const double d = du * du + dv * dv;
        if (d > farthest) {
            farthest = d;
            b = i;
        }
    }
    // Written as a negation so that NaN is refused too.
    if (!(farthest >= 1.0)) return fit;
    const double ub = members[b][0] - a[0], vb = members[b][1] - a[1];
    // D is the signed area of (B - A, C - A): the inverse below gives B weight (1, 0), C (0, 1).
    std::size_t c = 0;
    double area = 0.0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const double d = ub * (members[i][1] - a[1]) - vb * (members[i][0] - a[0]);
        if (std::fabs(d) > std::fabs(area)) {
            area = d;
            c = i;
        }
    }
    // Members almost on one line give a tiny area, and dividing by it would blow up small errors.
    if (!(std::fabs(area) >= 1.0)) return fit;
    const double uc = members[c][0] - a[0], vc = members[c][1] - a[1];
    fit.ua = a[0];
    fit.va = a[1];
    fit.xa = a[2];
    fit.ya = a[3];
    for (std::size_t k = 0; k < 2; ++k) {
        const double rb = members[b][2 + k] - a[2 + k], rc = members[c][2 + k] - a[2 + k];
        // With A (0,0) to (10,20), B (4,0) to (12,20) and C (0,2) to (10,21) the area is 8, and
        // forward becomes 0.5, 0, 0, 0.5.
        fit.forward[k] = (rb * vc - vb * rc) / area;      // per u
        fit.forward[2 + k] = (ub * rc - rb * uc) / area;  // per v
    }
    fit.inverse = {vc / area, -uc / area, -vb / area, ub / area};
    for (const double f : fit.forward)
        if (!std::isfinite(f)) return fit;
    // One member that misses by more than the tolerance rejects the whole group.
    for (const auto& m : members) {
        const std::array<double, 2> p = forward_map(fit, m[0], m[1]);
        for (std::size_t k = 0; k < 2; ++k)
            if (!std::isfinite(p[k]) || !(std::fabs(p[k] - m[2 + k]) <= fit_tolerance)) return fit;
    }
    fit.valid = true;
    return fit;
}

void shadow_texture_deltas(ShadowTextureHistory& history, std::span<const ShadowTextureRecord> records,
                           std::uint64_t frame, bool continuity, std::span<std::array<float, 2>> out) {
    std::fill(out.begin(), out.end(), std::array<float, 2>{});
    // A repeated call for one frame gets zeros and leaves the history alone; otherwise the frame
    // would be compared with itself.
    if (history.valid && history.last_frame == frame) return;
    // The order is tested before the subtraction, which is unsigned and would wrap for an older
    // frame.
    const bool deltas = continuity && history.valid && frame > history.last_frame && frame - history.last_frame <= 6;

    std::map<DrawKey, ShadowTextureHistory::Coordinates> current;
    std::map<GroupKey, std::vector<std::array<double, 4>>> groups;
    for (const ShadowTextureRecord& r : records) {
        if (!usable(r)) continue;
        const auto [at, inserted] = current.try_emplace(draw_key(r.key), ShadowTextureHistory::Coordinates{r.s, r.t});
        // Equal duplicates do no harm. Differing ones make the key ambiguous, for this frame and
        // as a base for the next.
        if (!inserted && !(at->second.s == r.s && at->second.t == r.t)) at->second.moved = true;
        if (r.receiver_found != 0 && std::isfinite(r.receiver_s) && std::isfinite(r.receiver_t))
            groups[group_key(r.key)].push_back({r.receiver_s, r.receiver_t, r.s, r.t});
    }
    std::map<GroupKey, GroupFit> fits;
    for (const auto& [key, members] : groups) {
        const GroupFit fit = fit_receiver_affine(members);
        if (fit.valid) fits.emplace(key, fit);
    }

    for (std::size_t i = 0; deltas && i < records.size() && i < out.size(); ++i) {
        const ShadowTextureRecord& r = records[i];
        const DrawKey key = draw_key(r.key);
        const auto now = current.find(key);
        if (now == current.end() || now->second.moved) continue;
        const auto before = history.previous.find(key);
        // A record that takes this branch does not fall back to the map, even if its difference is
        // not finite.
        if (r.has_previous != 0 && before != history.previous.end() && !before->second.moved) {
            const float ds = r.s - before->second.s, dt = r.t - before->second.t;
            if (std::isfinite(ds) && std::isfinite(dt)) out[i] = {ds, dt};
            continue;
        }
        if (r.receiver_found == 0 || r.carried == 0) continue;
        const GroupKey group = group_key(r.key);
        const auto fit_now = fits.find(group);
        const auto fit_before = history.fits.find(group);
        // The group must have a fit in both frames, though only the earlier one is used for the
        // mapping.
        if (fit_now == fits.end() || fit_before == history.fits.end()) continue;
        const GroupFit& fit = fit_before->second;
        const double du = static_cast<double>(r.receiver_s) - fit.ua, dv = static_cast<double>(r.receiver_t) - fit.va;
        const double w1 = du * fit.inverse[0] + dv * fit.inverse[1];
        const double w2 = du * fit.inverse[2] + dv * fit.inverse[3];
        // Non-finite receiver coordinates were not filtered out before and are dropped here.
        if (!std::isfinite(w1) || !std::isfinite(w2) ||
            !(std::fabs(1.0 - w1 - w2) + std::fabs(w1) + std::fabs(w2) <= largest_weight_sum))
            continue;
        const std::array<double, 2> mapped = forward_map(fit, r.receiver_s, r.receiver_t);
        const double ds = r.s - mapped[0], dt = r.t - mapped[1];
        if (std::isfinite(ds) && std::isfinite(dt) && std::fabs(ds) <= largest_delta && std::fabs(dt) <= largest_delta)
            out[i] = {static_cast<float>(ds), static_cast<float>(dt)};
    }
    // Done even when no deltas were wanted, so that the next frame has a base.
    history.previous = std::move(current);
    history.fits = std::move(fits);
    history.last_frame = frame;
    history.valid = true;
}

}  // namespace zvk::graphics
