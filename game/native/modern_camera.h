#pragma once
// The modern camera's natives: a host copy of the level's scenery that the camera is kept out of,
// and the hooks around the game's camera update (the orbit, the boom and scenery step, the
// height push and the aim ray) with the session records they keep.

#include <array>
#include <cstdint>

#include "game/bindings/bindings.h"
#include "game/bindings/modern_control.h"
#include "game/bindings/world_readers.h"

namespace zvk::guest_os {
struct DispatchSession;
}

namespace zvk::game {

/// The current level's track mesh and scenery collision boxes, read once per camera step. Every
/// test over it is conservative: a non-finite coordinate, an inconsistent box or an index out of
/// range counts as blocked.
class TrackBlockIndex {
public:
    TrackBlockIndex() = default;
    /// Never throws: a build that meets a bad binding or an address outside RAM keeps what it had
    /// gathered and blocks every test.
    explicit TrackBlockIndex(const GameMemoryContext& memory) noexcept;

    const TriangleMesh& mesh() const noexcept { return m_mesh; }
    const CollisionSurfaceSet& scenery() const noexcept { return m_scenery; }
    /// Scenery known and at least one triangle: segment tests answer.
    bool usable() const noexcept { return m_usable; }
    /// Usable, and every block's batches cover its faces without gaps: radius tests answer too.
    bool consistent() const noexcept { return m_consistent; }

private:
    TriangleMesh m_mesh;
    CollisionSurfaceSet m_scenery;
    bool m_usable = false;
    bool m_consistent = false;
};

/// Does segment a-b touch the scenery.
bool segment_blocked_by_scenery(const TrackBlockIndex& index, const CameraPoint& a, const CameraPoint& b) noexcept;
/// Does `p` lie within `radius` of the scenery.
bool point_near_scenery(const TrackBlockIndex& index, const CameraPoint& p, float radius) noexcept;
/// Segment a-b against the box grown by one unit on every side (the margin inclusive).
bool segment_touches_box(const CameraPoint& a, const CameraPoint& b, const CameraPoint& lower,
                         const CameraPoint& upper) noexcept;
/// Segment a-b against a triangle, with small tolerances on the hit parameters.
bool segment_touches_triangle(const CameraPoint& a, const CameraPoint& b, const CameraPoint& v0, const CameraPoint& v1,
                              const CameraPoint& v2) noexcept;
/// Point `p` within `radius` (plus a quarter unit) of a triangle.
bool point_within_triangle_radius(const CameraPoint& p, float radius, const CameraPoint& v0, const CameraPoint& v1,
                                  const CameraPoint& v2) noexcept;

}  // namespace zvk::game
