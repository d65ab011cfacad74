#pragma once
// The modern camera's natives: a host copy of the level's scenery that the camera is kept out of,
// and the hooks around the game's camera update (the orbit, the boom and scenery step, the
// height push) and its aim ray, with the session records they keep.

#include <array>
#include <cstdint>
#include <vector>

#include "game/bindings/bindings.h"
#include "game/bindings/modern_control.h"
#include "game/bindings/world_readers.h"

struct zadezo_context;

namespace zvk::guest_os {
class HookChain;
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

    /// Each triangle's bounding box (lower x, y, z, upper x, y, z), so that the tests skip the
    /// triangles far from their segment or point at a few compares.
    using Bounds = std::array<float, 6>;
    const std::vector<Bounds>& bounds() const noexcept { return m_bounds; }
    /// A triangle names a vertex past the list: every test over the mesh blocks.
    bool has_bad_triangle() const noexcept { return m_bad_triangle; }

private:
    TriangleMesh m_mesh;
    std::vector<Bounds> m_bounds;
    bool m_bad_triangle = false;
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

/// The game moved the camera only up or down (by more than 0.01 units).
bool is_vertical_push(const CameraPoint& from, const CameraPoint& to) noexcept;
/// `point` lies 16 units or more from the scenery and in sight of `focus`: a vertical push away
/// from it is the game's own height rule, not scenery, and the camera may keep it.
bool clear_for_height(const TrackBlockIndex& index, const CameraPoint& focus, const CameraPoint& point) noexcept;

// ---- The camera boom ------------------------------------------------------------------------

/// Runs the game's camera scenery routine for a candidate camera point and answers where the game
/// (and the height clearance) put it.
struct CameraProbe {
    CameraPoint (*run)(void* data, const CameraPoint& point) = nullptr;
    void* data = nullptr;
    CameraPoint operator()(const CameraPoint& point) const { return run(data, point); }
};

/// The boom from the focus `focus` toward the desired point `desired`: the first six fields of
/// `boom` (length, hold, full length, probes, probed, fallback) are its state. `game` is the
/// game's own result for the desired point, `seconds` the step's elapsed time.
CameraPoint damp_camera_follow(ModernCameraRecord& boom, const CameraPoint& focus, const CameraPoint& desired,
                               const CameraPoint& game, float seconds, const CameraProbe& probe);
/// The boom of one scenery step: unset while swimming (the game's point pulled in), else
/// `damp_camera_follow`, pulled in again when it fell back.
CameraPoint update_pc_camera_follow(ModernCameraRecord& boom, bool swimming, const CameraPoint& focus,
                                    const CameraPoint& desired, const CameraPoint& game, float seconds,
                                    const CameraProbe& probe);
/// Unsets the boom: lengths -1, no hold, no probes, flags clear.
void unset_camera_boom(ModernCameraRecord& boom) noexcept;

// ---- The orbit camera ------------------------------------------------------------------------

/// One slot's orbit of the modern camera around its player.
struct OrbitRecord {
    std::uint8_t active = 0;
    std::uint32_t actor = 0;
    std::uint64_t stamp = 0;      // the controller poll of its last use
    std::int32_t yaw = 0;         // 16-bit angle
    std::int32_t pitch = 0;
};

inline constexpr std::int32_t orbit_pitch_min = -8192, orbit_pitch_max = 12288;
inline constexpr std::uint64_t orbit_idle_polls = 16;

/// What one orbit step is given: the head it orbits, the game's desired point, the controlled
/// camera's yaw (for a re-seed), the poll count, the look delta or, in the aim view, the camera
/// record's yaw and pitch.
struct OrbitInput {
    CameraPoint head{};
    CameraPoint desired{};
    std::int16_t camera_yaw = 0;
    std::uint32_t actor = 0;
    std::uint64_t poll = 0;
    bool aim = false;
    LookDelta look{};
    std::int32_t aim_yaw = 0;
    std::int32_t aim_pitch = 0;
};
struct OrbitPoint {
    bool orbits = false;          // false: the game's point stays
    CameraPoint point{};
    float distance = 0.0f;
    std::int32_t yaw = 0;
    std::int32_t pitch = 0;
};
/// The orbit's point for one camera update: re-seeded from the game's camera when idle for 16
/// polls or another actor's; none when the head is not finite or the game's camera lies outside
/// 40..1,000 units of it (200 in the aim view).
OrbitPoint step_orbit(OrbitRecord& orbit, const OrbitInput& input) noexcept;

// ---- The hooks -------------------------------------------------------------------------------

/// The session's records of the modern camera hooks.
struct ModernCameraState {
    // The camera step inputs: set only while one wrapped camera update runs.
    std::uint32_t actor = 0;
    std::uint32_t control = 0;
    std::uint32_t frame = 0;      // the stack pointer the update's direct callees receive
    LookDelta look{};
    float frame_time = 0.0f;      // the update's a2
    CameraPoint last_point{};
    bool last_valid = false;
    std::array<OrbitRecord, 4> orbits{};
    std::uint64_t scenery_steps = 0;
    /// The copy of guest RAM the boom's probes run the scenery routine over, refilled each step
    /// that probes; kept to spare the allocation.
    std::vector<std::uint8_t> sandbox_shadow;
};

/// Runs the linked bounds-checked scenery routine over a copy of RAM with the given registers:
/// 1 when it returned, 0 when it trapped (the copy and registers are then undefined).
using SandboxedSceneryRun = int (*)(std::uint8_t* memory, std::uint64_t size, zadezo_context* ctx,
                                    std::uint32_t permit);

/// Where the hooks get the session's modern-control state at each call.
struct ModernCameraWork {
    const ModernRoutines* routines = nullptr;
    ModernControlSession (*session)(void* data) = nullptr;
    /// Interactive play or input replay, and the input record allows modern input.
    bool (*permits_modern_input)(void* data) = nullptr;
    void* data = nullptr;
    /// The aim-camera call record of the camera-movement update in progress; null: no aim ray.
    const AimCameraCallRecord* aim_call = nullptr;
    /// How the boom's probes run the scenery routine's bounds-checked tree; null: the program's
    /// linked tree (`run_sandboxed_guest_math`).
    SandboxedSceneryRun sandboxed_run = nullptr;
    ModernCameraState state;
};

/// Enters the camera update wrap (test 22), the orbit step (20), the scenery step (21), the aim
/// ray (19, with an aim-camera call record) and the height push (18) for the routines
/// `work.routines` resolved; `work` must outlive the chain.
void attach_modern_camera(guest_os::HookChain& chain, ModernCameraWork& work);

}  // namespace zvk::game
