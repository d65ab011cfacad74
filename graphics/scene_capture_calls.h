#pragma once
// The scene capture's observers on the translated-call path: before and after the game's sprite,
// matrix, projection, particle and object-free routines they hand what the routine was given and
// what it wrote to the session's `SceneCaptureRecord`, and trace the captures into the gameplay
// trace when it is open. They read guest memory only and never skip the routine. An unwatched call
// costs one filter test.

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "graphics/scene_capture.h"

namespace zvk::console {
struct LinkedGameData;
}
namespace zvk::diagnostics {
class GameplayTrace;
}
namespace zvk::guest_os {
class GameCallPath;
struct TranslatedCall;
}  // namespace zvk::guest_os

namespace zvk::graphics {

/// The routines and call sites the observers watch, resolved by binding name (0: absent, matches
/// nothing). Call sites inside overlays are a section and an offset of the live section table.
struct SceneCaptureRoutines {
    std::uint32_t cam_do_sprite = 0;
    std::uint32_t cam_do_sprite_direct = 0;
    std::uint32_t cam_push_model_mtx = 0;
    std::uint32_t cam_set_proj_mtx = 0;
    std::uint32_t math_mtx_cat_f = 0;
    std::uint32_t math_mtx_f2l = 0;
    std::uint32_t part_allocate = 0;
    std::uint32_t part_release = 0;
    std::uint32_t part_free_lib = 0;
    std::uint32_t obj_free_object = 0;
    std::uint32_t obj_draw_tracer = 0;
    std::uint32_t shuriken_matrix = 0;
    std::uint32_t collision_response_return = 0;
    std::uint32_t tracer_first_return = 0;
    std::uint32_t tracer_second_return = 0;
};

/// Section and offset of the overlay call sites.
namespace scene_call_site {
inline constexpr std::uint32_t region_section = 115, region_sprite_return = 2828;
inline constexpr std::uint32_t drath_section = 66, drath_eye_tracer_return = 54372;
inline constexpr std::uint32_t drath_ball_sprite_return = 53028, drath_eye_glow_return = 54600,
                               drath_eye_flare_return = 54848;
inline constexpr std::uint32_t reflection_section = 135, reflection_matrix_return = 1608;
}  // namespace scene_call_site

/// The linked image's live section address table, entry `section`; 0 without one.
std::uint32_t live_section_base(std::uint32_t section) noexcept;

SceneCaptureRoutines resolve_scene_capture_routines(const console::LinkedGameData& data);
const SceneCaptureRoutines& linked_scene_capture_routines();

/// What the observers read of the session.
struct SceneCaptureSession {
    SceneCaptureRecord& record;
    /// The interpolation switch: the video mode is not "original".
    const bool& interpolation;
    /// The enhanced shadow setting (1: on), changed live by the launcher.
    const std::atomic<std::uint32_t>& enhanced_shadows;
    const std::uint64_t& vi_retraces;
    diagnostics::GameplayTrace& trace;
    /// The live section table's entry for a section; 0 when there is no table or no such section.
    std::uint32_t (*section_base)(std::uint32_t section) noexcept = &live_section_base;
    /// ZVK_DIAGNOSTIC_CAMERA_MOTION: the projection pose is traced with or without a capture.
    bool camera_motion = false;
};

/// The game's last matrix concatenations and float-to-fixed conversions and where the camera
/// matrix was converted to, for the progress document. Filled on every call of the two routines,
/// whatever the capture settings; guest data is read through the scene readers.
class MatrixCallRings {
public:
    static constexpr std::size_t ring_size = 64;
    static constexpr std::size_t camera_destination_count = 8;
    /// The revision's routines, for game data that does not bind them.
    static constexpr std::uint32_t revision_cat_routine = 0x8004'8C7C;         // game.mathMtxCatF
    static constexpr std::uint32_t revision_conversion_routine = 0x8004'8D84;  // game.mathMtxF2L
    /// The 64-byte camera matrix whose conversions are followed.
    static constexpr std::uint32_t camera_matrix_source = 0x800F'AAF0u;
    using CatEntry = std::array<std::uint32_t, 12>;
    using ConversionEntry = std::array<std::uint32_t, 10>;
    struct CameraDestination {
        std::uint32_t destination = 0;   // 0: empty
        std::uint32_t first_word = 0;
    };

    MatrixCallRings(std::uint32_t cat_routine, std::uint32_t conversion_routine) noexcept;

    /// Joins the path's argument capture and its end of call, when either routine is bound.
    void attach(guest_os::GameCallPath& path);
    void before(const SceneMemoryView& view, std::uint32_t address, std::uint32_t a0, std::uint32_t a1,
                std::uint32_t a2) noexcept;
    void after(const SceneMemoryView& view, std::uint32_t address) noexcept;

    std::uint64_t cat_count() const noexcept { return m_cat_count; }
    std::uint64_t conversion_count() const noexcept { return m_conversion_count; }
    /// At most the last 64 entries, oldest first.
    std::vector<CatEntry> recent_cats() const;
    std::vector<ConversionEntry> recent_conversions() const;
    const std::array<CameraDestination, camera_destination_count>& camera_destinations() const noexcept {
        return m_camera;
    }

private:
    std::uint32_t m_cat_routine;
    std::uint32_t m_conversion_routine;
    std::array<CatEntry, ring_size> m_cats{};
    std::array<ConversionEntry, ring_size> m_conversions{};
    std::uint64_t m_cat_count = 0;
    std::uint64_t m_conversion_count = 0;
    std::array<CameraDestination, camera_destination_count> m_camera{
        {{camera_matrix_source, 0}, {0x800F'AF7Cu, 0}}};
    // What the call in progress read before it; both routines are leaves, so one of each suffices.
    CatEntry m_pending_cat{};
    ConversionEntry m_pending_conversion{};
};

class SceneCaptureCalls {
public:
    SceneCaptureCalls(const SceneCaptureSession& session, const SceneCaptureRoutines& routines) noexcept;

    /// Joins the path's scene-capture stages, once.
    void attach(guest_os::GameCallPath& path);

    /// The front-end object being drawn (0..40, -1: none) and the custom object being printed (0:
    /// none), set by the draw scopes around them.
    std::int32_t front_object_id = -1;
    std::uint32_t custom_object = 0;
    /// The last `game.mathMtxCatF` a0 and a2 while a custom object is printed.
    std::uint32_t custom_first = 0;
    std::uint32_t custom_second = 0;

    bool capture_needed() const noexcept {
        return m_session.interpolation || m_session.enhanced_shadows.load(std::memory_order_relaxed) == 1;
    }
    bool watches(std::uint32_t address) const noexcept {
        return ((m_filter >> ((address >> 2) & 63u)) & 1u) != 0;
    }

    void before(guest_os::TranslatedCall& call);
    void after(guest_os::TranslatedCall& call);

private:
    SceneMemoryView view(const guest_os::TranslatedCall& call) const noexcept;
    bool trace_open() const noexcept;
    void trace(const char* event, std::initializer_list<std::uint64_t> values);

    void trace_camera_pose(const SceneMemoryView& view, std::uint32_t slot);

    SceneCaptureSession m_session;
    SceneCaptureRoutines m_routines;
    std::uint64_t m_filter = 0;
    std::uint64_t m_camera_poses = 0;
};

}  // namespace zvk::graphics
