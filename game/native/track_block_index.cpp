// The track block index: the level's track mesh and scenery boxes as the camera step tests its
// boom against them, and the segment, radius, box and triangle tests.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "game/native/modern_camera.h"

namespace zvk::game {
namespace {

// The stride from one track block record to the next.
constexpr std::uint32_t block_bytes = 72;

using Vec = std::array<double, 3>;

// The tests work in doubles, so products of large float coordinates do not overflow.
Vec widen(const CameraPoint& p) noexcept { return {p[0], p[1], p[2]}; }
Vec sub(const Vec& a, const Vec& b) noexcept { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec& a, const Vec& b) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b) noexcept {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
bool finite(const CameraPoint& p) noexcept {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

/// The box test over doubles, the box already grown by `grow` beyond its corners.
bool segment_touches_grown_box(const Vec& a, const Vec& b, const Vec& lower, const Vec& upper) noexcept {
    // Every axis is checked before any may answer clear: a bad box anywhere blocks.
    for (int axis = 0; axis < 3; ++axis)
        if (!std::isfinite(a[axis]) || !std::isfinite(b[axis]) || !std::isfinite(lower[axis]) ||
            !std::isfinite(upper[axis]) || lower[axis] > upper[axis])
            return true;
    // The part of the segment, from 0 at a to 1 at b, that lies between the box's faces on the
    // axes seen so far; once it is empty, the segment misses. For x from 0 to 10 and a box from 4
    // to 6, the added unit makes it 3 to 7, and 0.3 to 0.7 is left.
    double tmin = 0.0, tmax = 1.0;
    for (int axis = 0; axis < 3; ++axis) {
        // A further unit on each side, on top of any growth the caller has applied.
        const double lo = lower[axis] - 1.0, hi = upper[axis] + 1.0;
        const double d = b[axis] - a[axis];
        // With almost no movement on this axis a division would be useless, so only the position
        // counts. A point test passes the same point twice and takes this branch on all three
        // axes.
        if (std::fabs(d) < 1e-5) {
            if (a[axis] < lo || a[axis] > hi) return false;
            continue;
        }
        double t1 = (lo - a[axis]) / d, t2 = (hi - a[axis]) / d;
        if (t1 > t2) std::swap(t1, t2);
        tmin = std::max(tmin, t1);
        tmax = std::min(tmax, t2);
        if (tmin > tmax) return false;
    }
    return true;
}

// The segment test grows the bounds by 0, the radius test by its padded radius.
void triangle_bounds(const Vec& v0, const Vec& v1, const Vec& v2, double grow, Vec& lower, Vec& upper) noexcept {
    for (int axis = 0; axis < 3; ++axis) {
        lower[axis] = std::min({v0[axis], v1[axis], v2[axis]}) - grow;
        upper[axis] = std::max({v0[axis], v1[axis], v2[axis]}) + grow;
    }
}

bool triangle_in_range(const TriangleMesh& mesh, const MeshTriangle& t) noexcept {
    const std::size_t n = mesh.vertices.size();
    return t.vertex_a < n && t.vertex_b < n && t.vertex_c < n;
}

/// Checks that each block's batches cover its faces contiguously from 0 to its face count.
bool blocks_consistent(const GameMemoryContext& memory) {
    const std::uint32_t track = memory.read_resident_u32("globals.currentTrack", 0);
    const std::uint32_t blocks = memory.read_u32(track + memory.member_offset("layout.track.blocks"));
    const std::uint32_t count = memory.read_u16(track + memory.member_offset("layout.track.blockCount"));
    const std::uint16_t batches_field = memory.member_offset("layout.trackBlock.batches");
    const std::uint16_t batch_count_field = memory.member_offset("layout.trackBlock.batchCount");
    const std::uint16_t face_count_field = memory.member_offset("layout.trackBlock.faceCount");
    // A mismatch only clears the flag and the walk goes on, so a later read that throws still
    // reaches the constructor's handlers.
    bool consistent = true;
    for (std::uint32_t b = 0; b < count; ++b) {
        const std::uint32_t block = blocks + block_bytes * b;
        // The pointer is two halves, the high one first.
        const std::uint32_t batches = std::uint32_t{memory.read_u16(block + batches_field)} << 16 |
                                      memory.read_u16(block + batches_field + 2);
        const std::uint32_t batch_count = memory.read_u16(block + batch_count_field);
        // The face at which the next batch must start.
        std::uint32_t end = 0;
        for (std::uint32_t i = 0; i < batch_count; ++i) {
            const std::uint32_t start = memory.read_u16(batches + 16 * i + 8);
            // A batch ends where the following 16-byte record starts, so one record beyond the
            // batch count is read too. Starts of 0, 12 and 30 make two batches covering 30 faces,
            // and the block's face count must then be 30. A block without batches must have a
            // count of 0.
            const std::uint32_t next = memory.read_u16(batches + 16 * (i + 1) + 8);
            if (start != end || next < start) consistent = false;
            end = next;
        }
        if (memory.read_u16(block + face_count_field) != end) consistent = false;
    }
    return consistent;
}

/// False only when the box `lower`..`upper` grown by `reach` certainly misses the box of the
/// triangle: a non-finite bound never skips a triangle.
bool may_meet(const TrackBlockIndex::Bounds& box, const CameraPoint& lower, const CameraPoint& upper,
              float reach) noexcept {
    // The bounds hold the three lower values, then the three upper ones. Both comparisons are
    // false for NaN, which is what keeps such a triangle in the test.
    for (int axis = 0; axis < 3; ++axis)
        if (box[axis] > upper[axis] + reach || box[3 + axis] < lower[axis] - reach) return false;
    return true;
}

}  // namespace

// Lets no runtime_error or bad_alloc out: a failed read or allocation shows only in the flags,
// which the scenery tests turn into a blocked answer.
TrackBlockIndex::TrackBlockIndex(const GameMemoryContext& memory) noexcept {
    try {
        m_mesh = export_track_mesh(memory, memory.read_resident_u32("globals.currentTrack", 0));
        m_scenery = read_collision_surfaces(memory, list_game_objects(memory));
        m_usable = m_consistent = m_scenery.known && !m_mesh.triangles.empty();
        // Lowers only m_consistent. segment_blocked_by_scenery needs just m_usable and goes on
        // working, while point_near_scenery then answers near for every point.
        if (!blocks_consistent(memory)) m_consistent = false;
        m_bounds.reserve(m_mesh.triangles.size());
        for (const MeshTriangle& t : m_mesh.triangles) {
            if (!triangle_in_range(m_mesh, t)) {
                m_bad_triangle = true;
                // A placeholder keeps m_bounds in step with the triangle list, since both are read
                // with one index. The bad-triangle flag stops the scenery tests before they reach
                // it.
                m_bounds.push_back({});
                continue;
            }
            const CameraPoint& a = m_mesh.vertices[t.vertex_a];
            const CameraPoint& b = m_mesh.vertices[t.vertex_b];
            const CameraPoint& c = m_mesh.vertices[t.vertex_c];
            Bounds box{};
            for (int axis = 0; axis < 3; ++axis) {
                box[axis] = std::min({a[axis], b[axis], c[axis]});
                box[3 + axis] = std::max({a[axis], b[axis], c[axis]});
            }
            // A bound that is not finite never lets a test skip the triangle.
            for (float& bound : box)
                if (!std::isfinite(bound)) box.fill(std::numeric_limits<float>::quiet_NaN());
            m_bounds.push_back(box);
        }
    } catch (const std::runtime_error&) {
        // The mesh or bounds may be only partly filled by now, so both flags must drop.
        m_usable = m_consistent = false;
    } catch (const std::bad_alloc&) {
        m_usable = m_consistent = false;
    }
}

// A segment passing within one unit of the box counts as touching, because the test below adds
// that margin.
bool segment_touches_box(const CameraPoint& a, const CameraPoint& b, const CameraPoint& lower,
                         const CameraPoint& upper) noexcept {
    return segment_touches_grown_box(widen(a), widen(b), widen(lower), widen(upper));
}

// Solves for the crossing point as weights u and v on two edges and a position t along the
// segment. Whenever the numbers cannot settle it, the answer is a touch.
bool segment_touches_triangle(const CameraPoint& a, const CameraPoint& b, const CameraPoint& v0f,
                              const CameraPoint& v1f, const CameraPoint& v2f) noexcept {
    if (!finite(a) || !finite(b) || !finite(v0f) || !finite(v1f) || !finite(v2f)) return true;
    const Vec p0 = widen(a), p1 = widen(b), v0 = widen(v0f), v1 = widen(v1f), v2 = widen(v2f);
    Vec lower{}, upper{};
    triangle_bounds(v0, v1, v2, 0.0, lower, upper);
    if (!segment_touches_grown_box(p0, p1, lower, upper)) return false;
    const Vec e1 = sub(v1, v0), e2 = sub(v2, v0), n = cross(e1, e2);
    // The squared length of the normal, which is four times the squared area of the triangle.
    const double nn = dot(n, n);
    if (!std::isfinite(nn) || nn < 1e-6) return true;   // degenerate: cannot tell, so blocked
    const Vec d = sub(p1, p0);
    const Vec p = cross(d, e2);
    const double det = dot(e1, p);
    const Vec s = sub(p0, v0);
    // The segment runs parallel to the plane or has almost no length, so there is no crossing to
    // solve for.
    if (std::fabs(det) < 1e-6) {
        // This is the distance to the plane times the normal's length, so comparing its square
        // with nn needs no square root. The box test above has already limited how far away the
        // segment can lie.
        const double plane = dot(s, n);
        return plane * plane <= nn;   // in the plane within one unit
    }
    const double inv = 1.0 / det;
    const double u = dot(s, p) * inv;
    const Vec q = cross(s, e1);
    const double v = dot(d, q) * inv;
    const double t = dot(e2, q) * inv;
    if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(t)) return true;
    // The slack closes the seams between neighbouring triangles: 0.01 on the weights, and 5% of
    // the segment's length beyond either end. For a segment of 200 units that is 10 units, still
    // subject to the box test.
    return u >= -0.01 && v >= -0.01 && u + v <= 1.01 && t >= -0.05 && t <= 1.05;
}

// Looks first for a nearest point inside the face, then on the edges. A bad radius or a degenerate
// triangle that passes the box test counts as within.
bool point_within_triangle_radius(const CameraPoint& pf, float radius, const CameraPoint& v0f, const CameraPoint& v1f,
                                  const CameraPoint& v2f) noexcept {
    if (!std::isfinite(radius) || radius < 0.0f) return true;
    // A quarter unit of padding: a radius of 16 is tested as 16.25.
    const double r = static_cast<double>(radius) + 0.25;
    const Vec p = widen(pf), v0 = widen(v0f), v1 = widen(v1f), v2 = widen(v2f);
    Vec lower{}, upper{};
    triangle_bounds(v0, v1, v2, r, lower, upper);
    // The point is passed as both ends of a segment, which turns the box test into a containment
    // test.
    if (!segment_touches_grown_box(p, p, lower, upper)) return false;
    const Vec n = cross(sub(v1, v0), sub(v2, v0));
    const double nn = dot(n, n);
    const double s = dot(sub(p, v0), n);
    if (!std::isfinite(nn) || !std::isfinite(s) || nn < 1e-6) return true;
    const double r2 = r * r;
    // Compares the distance to the plane with r without a square root, since s is that distance
    // times the normal's length.
    if (s * s <= r2 * nn) {
        // The point dropped straight onto the triangle's plane.
        const Vec q = {p[0] - n[0] * s / nn, p[1] - n[1] * s / nn, p[2] - n[2] * s / nn};
        const Vec corners[3] = {v0, v1, v2};
        bool inside = true;
        for (int i = 0; i < 3 && inside; ++i) {
            const Vec& from = corners[i];
            const Vec& to = corners[(i + 1) % 3];
            // The projected point must lie on the inner side of each edge. The normal comes from
            // the same corner order, so either winding works, and the tolerance scales with nn to
            // suit triangles of any size.
            inside = dot(cross(sub(to, from), sub(q, from)), n) >= -1e-6 * nn;
        }
        if (inside) return true;
    }
    const Vec corners[3] = {v0, v1, v2};
    for (int i = 0; i < 3; ++i) {
        const Vec& from = corners[i];
        const Vec e = sub(corners[(i + 1) % 3], from);
        const double ee = dot(e, e);
        // Clamping keeps the nearest point on the edge, so the corners are covered as well. An
        // edge of zero length falls back to its first corner.
        const double t = ee > 0.0 ? std::clamp(dot(sub(p, from), e) / ee, 0.0, 1.0) : 0.0;
        const Vec c = {from[0] + e[0] * t, from[1] + e[1] * t, from[2] + e[2] * t};
        const Vec w = sub(p, c);
        if (dot(w, w) <= r2) return true;
    }
    return false;
}

// Tries the few boxes before the many triangles. An unusable index, a bad triangle or a non-finite
// end counts as blocked.
bool segment_blocked_by_scenery(const TrackBlockIndex& index, const CameraPoint& a, const CameraPoint& b) noexcept {
    if (!index.usable()) return true;
    const Vec wa = widen(a), wb = widen(b);
    for (const CollisionModel& model : index.scenery().models)
        if (model.enabled && segment_touches_grown_box(wa, wb, widen(model.lower), widen(model.upper))) return true;
    const TriangleMesh& mesh = index.mesh();
    // Has to come before the loop, which uses the vertex indices without checking them.
    if (index.has_bad_triangle() || !finite(a) || !finite(b)) return true;
    // The segment's own bounds, for the cheap rejection of each triangle.
    const CameraPoint lower{std::min(a[0], b[0]), std::min(a[1], b[1]), std::min(a[2], b[2])};
    const CameraPoint upper{std::max(a[0], b[0]), std::max(a[1], b[1]), std::max(a[2], b[2])};
    for (std::size_t i = 0; i < mesh.triangles.size(); ++i) {
        // The triangle test's own box test is at least as strict as this margin of 1.5 units.
        if (!may_meet(index.bounds()[i], lower, upper, 1.5f)) continue;
        const MeshTriangle& t = mesh.triangles[i];
        if (segment_touches_triangle(a, b, mesh.vertices[t.vertex_a], mesh.vertices[t.vertex_b],
                                     mesh.vertices[t.vertex_c]))
            return true;
    }
    return false;
}

// Stricter than the segment test: it also needs the blocks to be consistent.
bool point_near_scenery(const TrackBlockIndex& index, const CameraPoint& p, float radius) noexcept {
    if (!index.consistent() || !std::isfinite(radius) || radius < 0.0f) return true;
    const Vec wp = widen(p);
    const double r = radius;
    for (const CollisionModel& model : index.scenery().models) {
        if (!model.enabled) continue;
        // Growing the box by the radius turns the ball test into a point test; the box test adds
        // its own unit. At the corners this reaches a little further than a true ball would.
        const Vec lower = {model.lower[0] - r, model.lower[1] - r, model.lower[2] - r};
        const Vec upper = {model.upper[0] + r, model.upper[1] + r, model.upper[2] + r};
        if (segment_touches_grown_box(wp, wp, lower, upper)) return true;
    }
    const TriangleMesh& mesh = index.mesh();
    if (index.has_bad_triangle() || !finite(p)) return true;
    // Must stay at least as wide as the triangle test's own box, or near triangles would be
    // skipped. That box reaches radius + 0.25 + 1, so a radius of 16 needs 17.25 and gets 17.5.
    const float reach = radius + 1.5f;
    for (std::size_t i = 0; i < mesh.triangles.size(); ++i) {
        if (!may_meet(index.bounds()[i], p, p, reach)) continue;
        const MeshTriangle& t = mesh.triangles[i];
        if (point_within_triangle_radius(p, radius, mesh.vertices[t.vertex_a], mesh.vertices[t.vertex_b],
                                         mesh.vertices[t.vertex_c]))
            return true;
    }
    return false;
}

// True when only the height, the second coordinate, changes by more than 0.01. No movement at all
// gives false, and so does NaN in any coordinate.
bool is_vertical_push(const CameraPoint& from, const CameraPoint& to) noexcept {
    return std::fabs(to[0] - from[0]) <= 0.01f && std::fabs(to[2] - from[2]) <= 0.01f &&
           std::fabs(to[1] - from[1]) > 0.01f;
}

// Needs both a clear ball of 16 units around the point and a clear line to it from the focus. Both
// tests answer blocked when in doubt, so missing or damaged track data makes this false.
bool clear_for_height(const TrackBlockIndex& index, const CameraPoint& focus, const CameraPoint& point) noexcept {
    return !point_near_scenery(index, point, 16.0f) && !segment_blocked_by_scenery(index, focus, point);
}

}  // namespace zvk::game
