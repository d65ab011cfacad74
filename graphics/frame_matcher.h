#pragma once
// The frame matcher's records and routines: the call shapes that describe each draw call of a
// game frame, the shape history that finds each call's transform in the frame before, and the
// small routines they share. The game hook context owns the records; the matcher itself
// (prepare_interpolation) runs in the game's full sync.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "graphics/scene_identity.h"
#include "render/core/matrix.h"
#include "render/core/presentation_history.h"
#include "runtime/diagnostics/presentation_diagnostics.h"

namespace Kiln {
class State;
struct Workload;
struct Projection;
}  // namespace Kiln

namespace zvk::graphics {

struct Context;

// ---- Matrices, hashing and packing -------------------------------------------------------------

/// Every float finite; the model and view affine (elements 3, 7, 11 zero, 15 one); the
/// projection's element 11 at least 1e-6 in magnitude and 15 zero; and model x view x projection
/// within |T| x 1e-5 + 1e-4 of `transform`, element by element.
bool matches_capture_product(const CameraRecord& camera, const Kiln::Matrix& transform) noexcept;
/// Element by element, NaN unequal.
bool matrices_equal(const Kiln::Matrix& a, const Kiln::Matrix& b) noexcept;
bool matrix_finite(const Kiln::Matrix& m) noexcept;
/// A x B in float, a point being a row vector multiplied from the left.
Kiln::Matrix multiply4x4(const Kiln::Matrix& a, const Kiln::Matrix& b) noexcept;
/// The adjugate over the determinant, without a singularity test.
Kiln::Matrix invert_matrix4(const Kiln::Matrix& m) noexcept;
/// (bits of [row][0] << 32 | bits of [row][1], bits of [row][2] << 32 | bits of [row][3]).
std::array<std::uint64_t, 2> matrix_row_words(const Kiln::Matrix& m, std::size_t row) noexcept;
/// FNV-1a over the eight bytes of `v`, lowest first.
std::uint64_t fnv1a_mix64(std::uint64_t h, std::uint64_t v) noexcept;
/// A channel clamped to 0..1, times 255, rounded half away from zero.
std::uint32_t channel_to_byte(float value) noexcept;
/// Channel 0 in the top byte.
std::uint32_t pack_color_rgba8(const std::array<float, 4>& rgba) noexcept;
/// Raises the floating-point flags on the calling thread; std::runtime_error "Cannot merge
/// renderer floating-point flags" when that fails.
void merge_float_exceptions(int flags);
/// A quarter-pixel rectangle's extent in pixels, clamped to 0..4096.
std::int32_t rect_extent(std::int32_t start, std::int32_t end) noexcept;

// ---- Switches, each read once per process ------------------------------------------------------

/// ZVK_KILN_COMPARE_MATCHING exactly "1".
bool compare_matching_enabled() noexcept;
/// ZVK_DIAGNOSTIC_FUNCTION_PROFILE "1" or "2": the stage timer and the full sync's profile.
bool function_profile_enabled() noexcept;
/// ZVK_DIAGNOSTIC_COLOR_SOURCES exactly "1", read each call.
bool color_sources_enabled() noexcept;
/// ZVK_DIAGNOSTIC_ENHANCED_SHADOWS_STRICT "1" true, "0" false, anything else the default.
bool enhanced_shadows_strict(bool default_value) noexcept;
/// 1..5: the diagnostic blur mode when set, else 4 with the blur setting on and 5 with it off.
using diagnostics::effective_blur_mode;

// ---- Matcher bookkeeping -----------------------------------------------------------------------

/// 0 without continuity; else ticks per second / COUNT delta when ticks are set, or VI rate /
/// frames elapsed, rounded up.
std::uint32_t presentation_step_count(const HistoryInterval& interval) noexcept;

/// The vertex lies within the sight's twelve 10-byte vertices and the texture word within its
/// matrix, off the 16-byte row starts.
bool sight_vertex_in_range(const SightRecord& sight, std::uint32_t vertex_address,
                           std::uint32_t texcoord_address) noexcept;

// ---- Call shapes -------------------------------------------------------------------------------

/// One draw call of the frame as the shape history matches it.
struct CallShape {
    std::vector<std::uint32_t> signature;
    std::vector<std::array<float, 3>> positions;  // in slot order
    Kiln::Matrix transform{};                      // positions to clip space
    std::uint8_t transform_interpolable = 1;
    std::uint8_t transform_unique = 1;
    std::uint8_t aim_sight = 0;
    std::optional<CameraRecord> rigid_camera;
    std::optional<std::array<std::uint64_t, 2>> tracked_key;
    std::optional<CameraRecord> tracked_camera;
    std::optional<CameraRecord> tracked_extra;
    std::optional<std::array<float, 4>> attached_point;

    /// Empties the vectors (keeping their storage) and restores the defaults.
    void reset() noexcept;
};

/// Signature markers.
inline constexpr std::uint32_t signature_end_of_positions = 0xFFFFFFFFu;
inline constexpr std::uint32_t signature_cross_call = 0xFFFFFFFDu;
inline constexpr std::uint32_t signature_billboard = 0x42494C4Cu;  // 'BILL'
inline constexpr std::uint32_t signature_rigid = 0x52494744u;      // 'RIGD'
inline constexpr std::uint32_t signature_sight = 0x53494748u;      // 'SIGH'

void append_signature_words(CallShape& shape, std::span<const std::uint32_t> words);
/// Replaces a still position-only signature by the billboard block; false when it declines.
bool append_billboard_block(CallShape& shape, const std::array<std::uint64_t, 4>& data);
/// Appends the rigid block to a non-empty signature; false when it declines.
bool append_rigid_block(CallShape& shape, const std::array<std::uint64_t, 4>& key);
/// For each distinct call among the three, the cross-call marker and the three corners; false,
/// changing nothing, when a pair has a zero word.
bool append_cross_call_triangle(std::array<CallShape*, 3> calls,
                                const std::array<std::array<std::uint32_t, 2>, 3>& corners);
/// Three equal, finite transforms lose their uniqueness (true); otherwise all three lose their
/// interpolation (false).
bool mark_shared_call_matrices(std::array<CallShape*, 3> calls) noexcept;

/// What the matcher reads of the renderer's workload, by role.
struct WorkloadView {
    const Kiln::Workload* workload = nullptr;
    std::size_t call_count() const noexcept;
    std::size_t vertex_count() const noexcept;
    /// The call's positions-to-clip transform: its world matrix times the camera of its first
    /// vertex.
    Kiln::Matrix call_transform(std::size_t call) const noexcept;
    std::uint32_t call_identifier(std::size_t call) const noexcept;
    bool secondary_list_empty() const noexcept;
};

/// Triangle indices before this count are scene geometry; the rest is the final full-screen HUD
/// projection's.
std::uint64_t find_hud_index_limit(const Kiln::Workload& workload) noexcept;
/// A triangle projection's 3t indices from `position` (which advances), or an empty slice.
std::span<const std::uint32_t> draw_index_slice(const Kiln::Projection& projection, std::uint32_t triangles,
                                                std::span<const std::uint32_t> indices, std::size_t& position) noexcept;

struct TriangleScan {
    std::uint64_t cross_call = 0;
    std::uint64_t shared_transform = 0;
};
/// Rebuilds `call_shape_list`, `slot_in_call` and `call_vertex_counts` from the workload.
void build_call_shapes(Context& c, const WorkloadView& workload);
/// Appends each call's own triangles to its signature and settles triangles that span calls.
TriangleScan scan_triangles(Context& c, const WorkloadView& workload, std::uint64_t hud_limit);

// ---- Shape history -----------------------------------------------------------------------------

struct ShapeEntry {
    std::vector<std::uint32_t> signature;
    Kiln::Matrix transform{};
    std::optional<CameraRecord> camera;
    std::uint64_t hash = 0;
    std::uint64_t count = 0;
};

struct ShapeTable {
    std::vector<ShapeEntry> entries;  // the first `count` are used; the rest keep their storage
    std::vector<std::int64_t> slots;  // -1 empty; a power of two long
    std::uint64_t count = 0;

    /// Room for `calls` signatures: at least 16 slots and twice the calls, never fewer than now.
    void reset(std::size_t calls);
    /// The entry of the signature, or -1.
    std::int64_t find(std::uint64_t hash, std::span<const std::uint32_t> signature) const noexcept;
};

struct ObjectRecord {
    Kiln::Matrix transform{};
    std::optional<CameraRecord> camera;
    std::uint8_t consistent = 0;
};

/// The VI service count, the guest COUNT at the last VI service and the ticks per second.

/// The shapes the interpolation follows, at one presentation VI rate.
struct ShapeHistory {
    ShapeTable previous;
    ShapeTable current;
    std::map<std::array<std::uint64_t, 2>, ObjectRecord> objects;  // the previous frame's
    FrameTiming timing;
    std::uint64_t last_frame = 0;
    std::uint32_t vi_rate = 60;
};

/// 50 or 60, else std::invalid_argument "Unsupported presentation VI clock". A new rate replaces
/// the history by a fresh one; the same rate keeps it.
void set_presentation_vi_rate(ShapeHistory& history, std::uint32_t rate);

/// The scene flag is set, the history has a last frame and `frame` is 1 to 6 past it.
bool shape_history_recent(const ShapeHistory& history, std::uint64_t frame, bool scene) noexcept;

/// Fills `out` with one entry per call: its previous transform when a unique signature, a tracked
/// object or the calls sharing its transform say where it stood in the frame before.
void update_shape_history(ShapeHistory& history, PresentationHistoryFrame& out, std::span<const CallShape> calls,
                          std::uint64_t frame, bool scene, bool diagnostics, const FrameTiming& timing);

/// The call's stored positions seen through the stored and the current transform stay on screen
/// within bounds (or the two rigid cameras are the same).
bool vertices_screen_stable(const ShapeEntry& stored, const CallShape& call) noexcept;

// ---- The frame matcher -------------------------------------------------------------------------

/// The game's frame-blend hold left by one matcher run for the next.
struct FrameBlendHold {
    std::uint64_t sequence = 0;
    std::uint64_t frame = 0;
    std::uint32_t framebuffer = 0;
    HistoryInterval interval;
};

/// Runs at the game's full sync before the renderer's: matches the frame's calls against the
/// frames before and publishes the workload's presentation-history record. Errors pass on as
/// exceptions, with nothing published.
void prepare_interpolation(Context& c, Kiln::State& state);
/// The run under a given effective blur mode (1..5), which the process otherwise reads once.
void prepare_interpolation(Context& c, Kiln::State& state, int blur_mode);

/// The three compare-matching histories run with the trace and ZVK_KILN_COMPARE_MATCHING "1".
void run_compare_history_a(Context& c, bool scene);
void run_compare_histories_b_c(Context& c, bool scene);
std::shared_ptr<PresentationHistoryFrame> run_main_history(Context& c, bool scene);

}  // namespace zvk::graphics
