#pragma once
// The frame matcher's records and routines: the call shapes that describe each draw call of a
// game frame, the shape history that finds each call's transform in the frame before, and the
// small routines they share. The game hook context owns the records; the matcher itself
// (prepare_interpolation) runs in the game's full sync.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "graphics/draw_history.h"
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
/// The three matrices element by element, NaN unequal.
bool cameras_equal(const CameraRecord& a, const CameraRecord& b) noexcept;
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

/// The diagnostic switches the matcher reads. The session reads each once from its environment
/// table and sets them before the first frame; without a session every one is off.
struct MatcherSwitches {
    bool compare_matching = false;        // ZVK_KILN_COMPARE_MATCHING exactly "1"
    bool color_sources = false;           // ZVK_DIAGNOSTIC_COLOR_SOURCES exactly "1"
    bool shot_matching = false;           // ZVK_DIAGNOSTIC_SHOT_MATCHING exactly "1"
    std::optional<bool> shadows_strict;   // ZVK_DIAGNOSTIC_ENHANCED_SHADOWS_STRICT "1" or "0"
    bool function_profile = false;        // ZVK_DIAGNOSTIC_FUNCTION_PROFILE "1" or "2"
};
void set_matcher_switches(const MatcherSwitches& switches) noexcept;
MatcherSwitches matcher_switches() noexcept;

/// ZVK_KILN_COMPARE_MATCHING exactly "1".
bool compare_matching_enabled() noexcept;
/// ZVK_DIAGNOSTIC_FUNCTION_PROFILE "1" or "2": the stage timer and the full sync's profile.
bool function_profile_enabled() noexcept;
/// ZVK_DIAGNOSTIC_COLOR_SOURCES exactly "1".
bool color_sources_enabled() noexcept;
/// ZVK_DIAGNOSTIC_SHOT_MATCHING exactly "1".
bool shot_matching_enabled() noexcept;
/// ZVK_DIAGNOSTIC_ENHANCED_SHADOWS_STRICT "1" true, "0" false, anything else the default.
bool enhanced_shadows_strict(bool default_value) noexcept;
bool parse_enhanced_shadows_strict(const std::optional<std::string>& value, bool default_value) noexcept;
/// The process-wide bounds of the matcher's trace lines: counters that only grow, and only while
/// the trace is on.
struct MatcherTraceBounds {
    static constexpr std::uint64_t rigid_reject_limit = 512;
    static constexpr std::uint64_t billboard_probe_limit = 96;
    static constexpr std::uint64_t billboard_probes_per_frame = 3;
    static constexpr std::uint64_t tracer_vertex_limit = 100'000;
    static constexpr std::uint64_t ship_light_limit = 250'000;
    static constexpr std::uint64_t camera_hold_limit = 2'048;
    std::atomic<std::uint64_t> rigid_rejects{0};
    std::atomic<std::uint64_t> billboard_probes{0};
    std::atomic<std::uint64_t> tracer_vertices{0};
    std::atomic<std::uint64_t> ship_lights{0};
    std::atomic<std::uint64_t> camera_holds{0};

    static MatcherTraceBounds& process() noexcept;
    /// Counts one more below `limit` and answers its number (from 0); none at the limit.
    static std::optional<std::uint64_t> take(std::atomic<std::uint64_t>& counter, std::uint64_t limit) noexcept;
};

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

struct HudListRecord;
/// Appends a 'HUDQ' block to the call of every HUD quad (two one-triangle draws the renderer marked
/// as one screen-aligned rectangle) and returns the orthographic projections all of whose draws
/// are such quads within the projection's rectangle: the frame's HUD lists.
std::vector<HudListRecord> collect_hud_quads(Context& c, const WorkloadView& workload);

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

// ---- Call tagging ------------------------------------------------------------------------------

/// One call's aim-sight candidate: the sight its identifier names and how many corners passed.
struct SightCandidate {
    const SightRecord* sight = nullptr;
    std::uint32_t corners = 0;
};

/// What the vertex records of one run say of each call (one entry per call shape).
struct CallTags {
    std::array<std::uint64_t, 4> billboard{};
    std::array<float, 4> billboard_attachment{};
    std::array<std::uint64_t, 4> rigid_key{};
    std::array<float, 4> rigid_attachment{};
    const Matrices3* rigid_camera = nullptr;
    std::uint8_t has_billboard = 0;
    std::uint8_t has_billboard_attachment = 0;
    std::uint8_t has_rigid = 0;
    std::uint8_t has_rigid_attachment = 0;
    std::uint8_t rigid_conflict = 0;
};

/// Billboard calls become their billboard data ('BILL') and take their attachment.
void tag_billboards(Context& c, const WorkloadView& workload);
/// Rigid calls gain their part key ('RIGD') and, when the camera's product is the transform, their
/// rigid camera; two keys or cameras in one call leave it uninterpolated. With `diagnostics` the
/// calls whose product check failed are kept in `rigid_product_rejects` for the rigid-reject lines.
void tag_rigid_calls(Context& c, const WorkloadView& workload, bool diagnostics);
/// The aim sight of twelve passing corners ('SIGH') and the pose of each call's one tracked group.
void tag_sight_and_tracked(Context& c, const WorkloadView& workload);

// ---- Anchor, texture and HUD list passes -------------------------------------------------------

/// The matrix hook's record of one anchored bone matrix in a frame.
struct AnchorEntry {
    Kiln::Matrix model{};
    Kiln::Matrix camera{};
    std::uint8_t stable = 0;
};
/// Owner identity, object << 32 | part instance, part model, bone index, slot object key.
using AnchorKey = std::array<std::uint64_t, 5>;
using MatrixHistory = std::map<AnchorKey, AnchorEntry>;
/// A slot drawn under an anchored bone, with its world position as the anchor point.
struct AnchorRecord {
    DrawKeyRecord draw;
    AnchorKey key{};
    std::array<float, 3> point{};
};
/// The anchor pass's copy of the previous frame's matrix history.
struct AnchorHistory {
    MatrixHistory previous;
    std::uint64_t last_frame = 0;
};
/// With the scene flag: each keyed anchor record whose bone was stable in both frames gets its
/// anchor point's previous position; ambiguous keys lose it. The copy then becomes `current`'s.
void collect_anchor_transforms(AnchorHistory& history, AnchorTransforms& out, const MatrixHistory& current,
                               std::span<const AnchorRecord> records, std::uint64_t frame, bool scene,
                               bool continuity);

/// A glass vertex: its rigid part key and address (the key), its texture coordinates and the glass
/// entry's texture size, which is the wrap period.
struct GlassTextureRecord {
    std::array<std::uint64_t, 4> part{};
    std::uint64_t address = 0;
    float s = 0.0f, t = 0.0f;
    float period_s = 0.0f, period_t = 0.0f;
};
/// A beam vertex: its draw key and texture word address (the key), its coordinates.
struct BeamTextureRecord {
    DrawKey draw{};
    std::uint64_t address = 0;
    float s = 0.0f, t = 0.0f;
    std::uint8_t has_previous = 0;
};
/// One texture pass's previous frame: keys in ascending order with their values.
template <std::size_t KeyWords>
struct TextureHistory {
    struct Entry {
        std::array<std::uint64_t, KeyWords> key{};
        std::array<float, 4> values{};
        std::uint8_t conflict = 0;
    };
    std::vector<Entry> previous;
    std::vector<Entry> current;  // the next frame's, kept for its storage
    std::uint64_t last_frame = 0;
    bool valid = false;
};
using GlassTextureHistory = TextureHistory<5>;
using BeamTextureHistory = TextureHistory<7>;

/// How far each glass vertex's coordinates scrolled, within half a period.
void glass_texture_deltas(GlassTextureHistory& history, std::span<const GlassTextureRecord> records,
                          std::uint64_t frame, std::span<std::array<float, 2>> out);
/// How far each beam's t scrolled over its period of 32.
void beam_texture_deltas(BeamTextureHistory& history, std::span<const BeamTextureRecord> records, std::uint64_t frame,
                         bool continuity, std::span<std::array<float, 2>> out);

/// A HUD list of one projection: its slot record (pair, projection, four rectangle words, the
/// fourth again) and one call and texture word per quad.
struct HudListRecord {
    std::array<std::uint32_t, 7> slot{};
    std::vector<std::uint32_t> calls;
    std::vector<std::uint32_t> textures;
};
struct HudEntry {
    std::uint32_t call = 0;
    std::uint32_t texture = 0;
    Kiln::Matrix transform{};
};
struct HudList {
    std::array<std::uint32_t, 7> slot{};
    std::vector<HudEntry> entries;
};
/// The previous frame's HUD slot records and complete lists.
struct HudListHistory {
    std::vector<std::array<std::uint32_t, 7>> slots;
    std::vector<HudList> lists;
};
/// The list's entries ordered by screen y.
std::vector<const HudEntry*> sort_hud_entries(const HudList& list);
/// The calls of `current` given their neighbour's previous transform when the list scrolled by one.
std::uint32_t hud_list_rotation(const HudList& previous, const HudList& current, std::span<const CallShape> shapes,
                                PresentationHistoryFrame& out);
/// Every complete list of the frame: its rotation against the previous frame and its slot change.
void rotate_hud_lists(Context& c, std::span<const HudListRecord> lists, PresentationHistoryFrame& out);

// ---- Vertex motion, colours and texture coordinates ---------------------------------------------

/// Corner key of a billboard: its data and the corner's ordinal in its call.
struct BillboardCorner {
    std::array<std::uint64_t, 4> billboard{};
    std::uint32_t ordinal = 0;
    std::array<float, 3> position{};
};

struct VertexMotionCounts {
    std::uint64_t keyed = 0;
    std::uint64_t previous = 0;
    std::uint64_t moved = 0;
};
/// The worker's previous transforms as per-vertex position deltas and per-call matrices.
VertexMotionCounts apply_vertex_motion(Context& c, Kiln::Workload& workload, PresentationHistoryFrame& record);
/// Billboard corners that moved plausibly since the previous frame become their deltas; the calls
/// with corners and the calls written.
std::array<std::uint64_t, 2> apply_billboard_corners(Context& c, Kiln::Workload& workload,
                                                     const PresentationHistoryFrame& record, bool scene);
/// The glass, beam and shadow texture-coordinate deltas of interpolated calls.
void apply_texture_histories(Context& c, Kiln::Workload& workload, const PresentationHistoryFrame& record,
                             std::uint64_t sequence, bool history_recent, int blur_mode);

/// Keyed draws and draws given their previous colours.
std::array<std::uint64_t, 2> apply_color_blend(Context& c, Kiln::Workload& workload,
                                               const PresentationHistoryFrame& record);
/// Calls whose stored colours were reused and vertices given a colour delta.
std::array<std::uint64_t, 2> apply_vertex_colors(Context& c, Kiln::Workload& workload,
                                                 const PresentationHistoryFrame& record);

// ---- Enhanced shadows ---------------------------------------------------------------------------

/// The covering shadow receiver of a vertex: the one with the greatest vertex start at or below the
/// address whose records the address falls on, else null.
const ShadowReceiverEntry* find_shadow_receiver(const PresentationSceneIdentity& scene, std::uint32_t address) noexcept;
/// The caster and producer histories' objects: key 1, an identity camera and matrix.
ObjectTransforms make_identity_object_transforms();

/// What a vertex slot lying on a captured shadow receiver gives the caster inventory; zero when
/// the slot has no receiver.
struct ReceiverVertex {
    std::uint32_t object = 0;
    std::array<float, 3> position{};
    float height_offset = 0.0f;
    std::uint8_t valid = 0;
    std::uint64_t light_control = 0;
    std::array<float, 2> projection{};
    float alpha = 0.0f;
};
using ProducerRecord = diagnostics::ShadowProducer;

/// Conflicting flat-shadow poses counted rather than thrown, over the whole process.
std::uint64_t producer_conflict_count() noexcept;
/// {object address << 32 | vertex start, light << 32 | control} of a flat shadow's receiver.
using ProducerKey = std::array<std::uint64_t, 2>;
using ProducerMap = std::map<ProducerKey, ProducerRecord>;
/// The first pose under a key stays; another pose (position, size, last size or owner) throws
/// std::runtime_error "Enhanced shadows: conflicting sprite producer poses" when `strict`, else
/// counts one conflict.
void enter_producer(ProducerMap& producers, const ProducerKey& key, const ProducerRecord& record, bool strict);

std::vector<ReceiverVertex> collect_receiver_vertices(const Context& c, const WorkloadView& workload);
/// The shadow casters' previous transforms, one per shadow record.
std::vector<PreviousTransform> update_caster_history(Context& c);
/// The frame's flat-shadow producers in key order, each with its previous pose when it has one.
/// With `strict` a conflicting pose throws std::runtime_error "Enhanced shadows: conflicting sprite
/// producer poses"; otherwise it is counted and the first pose kept.
std::vector<ProducerRecord> update_producer_history(Context& c, bool strict);

/// An actor's key in the inventory: its object and, without caster records, the draw call.
struct CasterKey {
    std::uint32_t object = 0;
    std::uint64_t call = 0;
    friend auto operator<=>(const CasterKey&, const CasterKey&) = default;
};
/// The slot's draw call, else its draw key's object key.
std::uint64_t call_key_of_slot(std::span<const std::uint16_t> calls, std::span<const DrawKeyRecord> keys,
                               std::size_t slot) noexcept;

/// The inputs of one frame's caster inventory, each indexed by vertex slot but the producers.
struct ShadowFrameInputs {
    std::span<const DrawKeyRecord> draw_keys;
    std::span<const PreviousTransform> previous;
    std::span<const ReceiverVertex> receivers;
    std::span<const DrawKeyRecord> caster_keys;
    std::span<const PreviousTransform> caster_previous;
    std::span<const ProducerRecord> producers;
};
/// Finds each blob shadow's actor, its caster geometry and square shadow region, and lists the
/// blob shadows it cannot replace; empty when there is nothing to draw or report. Throws
/// std::runtime_error "Enhanced shadows: malformed caster stream" or "Enhanced shadows: ambiguous
/// sprite caster".
std::shared_ptr<diagnostics::EnhancedShadowFrame> build_enhanced_shadow_frame(const Kiln::Workload& workload,
                                                                             const ShadowFrameInputs& inputs);

/// The frame's enhanced shadows into the record, and offered to the capture.
void attach_enhanced_shadows(Context& c, const WorkloadView& workload, PresentationHistoryFrame& record,
                             std::span<const PreviousTransform> previous);
/// The capture keeps the latest frame while it has a path and has not written.
void offer_enhanced_shadow_capture(diagnostics::EnhancedShadowCapture& capture,
                                   std::shared_ptr<const diagnostics::EnhancedShadowFrame> frame, std::uint64_t tick);

/// One shadow vertex of the texture pass: its draw key, coordinates and receiver coordinates.
struct ShadowTextureRecord {
    DrawKeyRecord key;
    float s = 0.0f, t = 0.0f;
    std::uint8_t has_previous = 0;
    float receiver_s = 0.0f, receiver_t = 0.0f;
    std::uint8_t receiver_found = 0;
    std::uint8_t carried = 0;
};
/// The affine map of one shadow group from receiver to shadow texture coordinates, and back.
struct GroupFit {
    double ua = 0, va = 0, xa = 0, ya = 0;
    std::array<double, 4> forward{};  // s per u, t per u, s per v, t per v
    std::array<double, 4> inverse{};
    bool valid = false;
};
struct ShadowTextureHistory {
    struct Coordinates {
        float s = 0.0f, t = 0.0f;
        bool moved = false;
    };
    std::map<DrawKey, Coordinates> previous;
    std::map<std::array<std::uint64_t, 5>, GroupFit> fits;
    std::uint64_t last_frame = 0;
    bool valid = false;
};
/// The fit over a group's receiver and texture coordinates ({u, v, s, t} each); invalid for fewer
/// than three members, a degenerate triangle or a member off the map.
GroupFit fit_receiver_affine(std::span<const std::array<double, 4>> members);
/// How far each shadow vertex's texture coordinates moved since the frame before: directly, or
/// for carried vertices through the group's previous fit.
void shadow_texture_deltas(ShadowTextureHistory& history, std::span<const ShadowTextureRecord> records,
                           std::uint64_t frame, bool continuity, std::span<std::array<float, 2>> out);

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
/// With the workload, the aim-sight lines are written too.
std::shared_ptr<PresentationHistoryFrame> run_main_history(Context& c, bool scene,
                                                           std::span<const HudListRecord> hud_lists = {},
                                                           const WorkloadView* workload = nullptr);

}  // namespace zvk::graphics
