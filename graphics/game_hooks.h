#pragma once
// The game hook context: what the game's own display-list command table and its hooks keep per
// list, per frame and across frames, one context per renderer host. The renderer calls the hooks
// with its `Kiln::State`, so every context is registered in a process-wide map from that state to
// the context; the display-list thread finds its own through a thread-local pointer.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "game/bindings/presentation_bindings.h"
#include "graphics/draw_history.h"
#include "graphics/frame_matcher.h"
#include "graphics/presentation_overlay.h"
#include "graphics/vertex_identity.h"
#include "render/core/gbi.h"
#include "render/core/matrix.h"

namespace Kiln {
class Application;
class State;
}

namespace zvk::graphics {

class InvalidSourceKeys;

/// The linked presentation bindings and whether the game's hooks run at all.
struct GameHookSettings {
    game::PresentationBindings bindings;
    bool hooks_enabled = false;
};

/// The linked bindings with the hooks on: what the renderer host is opened with.
GameHookSettings linked_game_hook_settings();

/// A guest RAM image as host-order words.
struct RamView {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

/// A byte range of 16-byte vertices that the triangle hook draws as depth-pass geometry.
struct DepthPassRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    friend bool operator==(const DepthPassRange&, const DepthPassRange&) = default;
};

/// What the frame's lists ask of the day-night fog: a fog word the matching colour replaces.
struct DayNightFogQuery {
    std::uint8_t valid = 0;
    std::uint32_t match_word = 0;        // the MOVEWORD fog word to match
    std::uint32_t replacement_word = 0;  // what it becomes when the fog colour matches
    std::uint32_t colour = 0;            // RGBA8, R in the top byte
    friend bool operator==(const DayNightFogQuery&, const DayNightFogQuery&) = default;
};
static_assert(sizeof(DayNightFogQuery) == 16);

/// The fog queries deposited per display list (low 24 bits of its address) until the task that
/// runs the list is prepared: at most 16, the map emptied first when full.
class FogQueryDeposits {
public:
    /// A query without its valid byte erases the key.
    void deposit(std::uint32_t display_list, const DayNightFogQuery& query);
    /// Removes and returns the list's query, or an all-zero one.
    DayNightFogQuery take(std::uint32_t display_list);
    std::size_t size() const noexcept { return m_queries.size(); }

private:
    std::map<std::uint32_t, DayNightFogQuery> m_queries;
};
/// The game's prepared task takes the query of its display list.
DayNightFogQuery take_display_list_fog_query(FogQueryDeposits& deposits, std::uint32_t display_list);

/// Whether a top-level list is the game's full-screen frame-blend list, and its two images.
struct FrameBlendMatch {
    std::uint32_t blend_source = 0;
    std::uint32_t color_image = 0;
    bool recognised = false;
};

/// The words that vary between the game's frame-blend lists.
struct FrameBlendShape {
    std::uint32_t color = 0;         // the image drawn into
    std::uint32_t source = 0;        // the previous frame's image, 24 bits
    std::uint32_t alpha = 0;         // the blend alpha, in the low byte
    std::uint32_t segment2 = 0;      // segment 2's base
    std::uint32_t setup_list_1 = 0;  // the bindings' two set-up lists
    std::uint32_t setup_list_2 = 0;
    std::uint32_t viewport = 0;      // the bindings' viewports, in the scissor form
    bool scissor = false;
    friend bool operator==(const FrameBlendShape&, const FrameBlendShape&) = default;
};
/// The game's frame-blend list of that shape as host-order words: 4,968 bytes, or 4,984 in the
/// scissor form.
std::vector<std::uint32_t> frame_blend_list_words(const FrameBlendShape& shape);

/// Whether the display list at `address` is the game's frame-blend list (plain or scissor form)
/// in a RAM image of host-order words, with the two images it blends.
FrameBlendMatch recognise_frame_blend_list(const GameHookSettings& settings, RamView ram, std::uint32_t address);
/// The blur mode that decides how the blend list is drawn (`diagnostics::effective_blur_mode`).
int frame_blend_blur_mode() noexcept;
/// The recognition as the display-list run asks for it: only with the hooks on and a blur mode of
/// at least 2.
FrameBlendMatch frame_blend_for_list(const GameHookSettings& settings, RamView ram, std::uint32_t address,
                                     int blur_mode);

// The fault record sits in the counters on 4-byte boundaries, so the block is 26 naturally
// aligned 64-bit words.
#pragma pack(push, 4)
struct HookFault {
    std::uint32_t w0 = 0;
    std::uint32_t w1 = 0;
    std::int32_t offset = 0;  // of the command in the RAM image
    std::int32_t code = 0;
    std::uint32_t value = 0;
    std::uint32_t detail = 0;
    std::int32_t triangle = 0;
    std::uint64_t loaded_mask_low = 0;    // vertex entries 0-63
    std::uint16_t loaded_mask_high = 0;   // vertex entries 64-79
};
#pragma pack(pop)

struct HookCounters {
    std::uint64_t matrix_commands = 0;
    std::uint64_t vertex_commands = 0;
    std::uint64_t vertices_loaded = 0;
    std::uint64_t finite_vertices = 0;
    std::uint64_t guard_band_vertices = 0;  // finite, with 2|w| at least |x|, |y| and |z|
    std::uint64_t triangle_commands = 0;
    std::uint64_t triangles_requested = 0;
    std::uint64_t triangles_drawn = 0;
    std::uint64_t rdp_blocks = 0;
    std::uint32_t color_image = 0;
    HookFault fault;
    std::uint64_t full_sync_us = 0;
    std::uint64_t matcher_us = 0;
    std::uint64_t renderer_full_sync_us = 0;
    std::array<std::uint64_t, 5> matcher_counters{};
    std::uint64_t display_list_calls = 0;
    std::uint32_t last_call_offset = 0;
    std::uint32_t last_call_target = 0;
    std::uint64_t skipped_rdp_commands = 0;  // embedded RDP commands below 0xC0
};
static_assert(sizeof(HookCounters) == 26 * 8, "the snapshot consumer reads 26 words");

struct Context {
    Context(Kiln::Application* application, bool interpolation, const GameHookSettings& settings);
    /// Over a renderer State without an application (the render harness, benchmarks).
    Context(Kiln::State& state, bool interpolation, const GameHookSettings& settings);

    GameHookSettings settings;
    Kiln::Application* application;  // not owned; null over a bare State
    Kiln::State* state;              // the application's State, the key of the map entry; may be null
    Kiln::GBI game_gbi;

    // Per list: cleared by hook_begin_display_list.
    std::array<Kiln::Matrix, 32> slot_matrices{};  // what the RSP received; kept across lists
    std::array<std::uint32_t, 32> slot_words{};     // raw second word that loaded the slot
    std::array<std::uint32_t, 32> slot_addresses{}; // resolved RAM address of the slot's matrix
    std::uint32_t loaded_matrix_mask = 0;
    std::uint32_t matrix_base = 0;
    std::uint32_t vertex_base = 0;
    std::uint32_t image_table_address = 0;
    std::uint32_t image_entry = 0;
    std::uint64_t image_index = 0;
    std::uint64_t vertex_cursor = 0;
    std::uint64_t current_matrix_slot = 0;
    std::array<std::uint64_t, 2> loaded_vertex_mask{};  // 80 bits
    // The slots' bindings to the frame's game objects.
    std::array<std::uint8_t, 32> slot_finite{};      // the model matrix and its inverse are finite
    std::array<std::uint8_t, 32> slot_source{};
    std::array<std::uint64_t, 32> slot_object_key{};
    // Into the frame's scene identity: the camera group and the reflection a slot was bound to.
    std::array<const TrackedDrawGroup*, 32> slot_bound{};
    std::array<const TransformEntry*, 32> slot_reflection{};
    std::array<Kiln::Matrix, 32> slot_model{};      // a multiplied slot's model matrix
    std::array<Kiln::Matrix, 32> slot_camera{};     // and the camera it was multiplied over
    std::array<Kiln::Matrix, 32> slot_raw_model{};  // the matrix it loaded

    // Per frame: cleared by process_submitted_frame.
    std::uint64_t command_count = 0;
    HookCounters counters;

    // Frame inputs.
    RamView ram_view;
    bool interpolation = false;
    bool enhanced_shadows = false;
    std::uint64_t frame_number = 0;
    std::vector<DepthPassRange> depth_pass_ranges;
    DayNightFogQuery fog_query;
    /// The frame's objects; null when the preparation built none.
    std::shared_ptr<const PresentationSceneIdentity> scene_identity;
    /// One record per renderer vertex of the frame, kept while a scene identity asks for them;
    /// the shadow headers only while enhanced shadows are on.
    std::vector<VertexInterpolationRecord> vertex_records;
    std::vector<VertexShadowRecord> vertex_shadow_records;
    std::uint64_t shadow_mask_traced_frame = ~std::uint64_t{0};  // the frame whose shadow mask was traced
    // The triangle hook's count of vertices every per-vertex array of the workload of generation
    // `vertex_bound_generation` held at its last command. A workload's arrays only grow until its
    // reset gives it a new generation, so within one generation the count stays a lower bound.
    std::uint64_t vertex_bound_generation = 0;
    std::size_t vertex_bound = 0;

    // The frame matcher's: the shape histories (the main one, then the compare-matching A, B
    // and C), the run counter, the hold one run leaves the next, the frame's call shapes and
    // where each vertex slot sits in its call.
    std::array<ShapeHistory, 4> shape_histories;
    std::uint64_t match_sequence = 0;
    FrameBlendHold blend_hold;
    std::vector<CallShape> call_shape_list;
    std::vector<std::uint32_t> slot_in_call;
    std::vector<std::uint64_t> call_vertex_counts;
    FrameBlendMatch frame_blend;
    std::uint32_t display_list_address = 0;  // low 24 bits
    // The frame's draw keys, one per vertex slot, and their previous transforms (the worker's
    // while it runs); the draw transform histories: the main one, the shadow casters' and the
    // sprite producers'.
    std::vector<DrawKeyRecord> draw_keys;
    std::vector<PreviousTransform> previous_transforms;
    std::array<DrawTransformHistory, 3> draw_histories;
    // The run's tags and aim-sight candidates of each call; the calls whose rigid camera failed
    // its product check (with the compare diagnostics).
    std::vector<CallTags> call_tags;
    std::vector<SightCandidate> sight_candidates;
    std::vector<std::uint32_t> rigid_product_rejects;
    // The compare-matching records A, B and C of the run, for the compare lines, and the bounds
    // the trace lines count against (the process's unless a test gives its own).
    std::array<PresentationHistoryFrame, 3> compare_records;
    std::vector<std::uint8_t> compare_interpolable;  // the flags B's run sets aside
    MatcherTraceBounds* trace_bounds = &MatcherTraceBounds::process();
    InvalidSourceKeys* invalid_sources = nullptr;  // null: the process's
    // Filled by the matrix hook per submitted frame; the anchor pass keeps the frame before.
    MatrixHistory matrix_history;
    AnchorHistory anchor_history;
    GlassTextureHistory glass_history;
    BeamTextureHistory beam_history;
    ShadowTextureHistory shadow_texture_history;
    // The enhanced shadows' inputs of one run: the receiver vertices, the casters' previous
    // transforms and the flat-shadow producers.
    std::vector<ReceiverVertex> shadow_receiver_vertices;
    std::vector<PreviousTransform> shadow_caster_previous;
    std::vector<ProducerRecord> shadow_producers;
    HudListHistory hud_history;
    // Per call: the inverse of the model matrix its slots' motion is measured in.
    std::vector<Kiln::Matrix> call_inverse_transforms;
    std::vector<bool> call_inverse_valid;
    // The previous frame's billboard corners, sorted by key; this frame's while it is built.
    std::vector<BillboardCorner> billboard_corners;
    std::vector<BillboardCorner> billboard_corners_next;
    // The previous frame's draw colours and call colours by occurrence key, sorted by key.
    struct DrawColors {
        std::uint64_t key = 0;
        std::array<float, 8> values{};
    };
    struct CallColors {
        std::uint64_t key = 0;
        Kiln::Matrix transform{};
        std::uint32_t first = 0;  // into the colour words
        std::uint32_t count = 0;
    };
    std::vector<DrawColors> color_blend_history;
    std::vector<DrawColors> color_blend_next;
    std::vector<CallColors> call_color_history;
    std::vector<std::uint32_t> call_color_words;
    std::vector<CallColors> call_color_next;
    std::vector<std::uint32_t> call_color_words_next;
    // The colour passes' scratch: keys with their draw or call in order of appearance.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> occurrence_scratch;
    std::vector<std::uint64_t> occurrence_keys;
    std::vector<std::uint64_t> call_color_keys;    // per call, 0 without a key
    std::vector<std::uint32_t> call_color_first;   // per call: its first word of this frame's
    std::vector<std::int64_t> call_color_reuse;    // per call: its stored colours' first word, or -1
    std::vector<std::pair<std::uint32_t, std::uint32_t>> billboard_slots;  // (call, slot)
    std::vector<std::uint32_t> billboard_ordinals;

    std::uint8_t main_framebuffer_target = 0;
    std::uint8_t anchored_vertex_mode = 0;
    std::uint32_t geometry_mode_mirror = 0;
    std::uint8_t list_failed = 0;

    // The frame's PC-side overlays, drawn once at its full sync.
    PresentationOverlayState overlay;
    bool overlay_drawn = false;
};

/// The renderer host's holder of its context, so that a rebuild swaps the context in place.
struct HookContextCell {
    std::unique_ptr<Context> context;
};

/// A new cell whose context is registered under the application's State (an entry already there
/// for that State is kept). Exceptions of the construction pass on.
std::unique_ptr<HookContextCell> create_game_hook_context(Kiln::Application* application, bool interpolation,
                                                          const GameHookSettings& settings);
std::unique_ptr<HookContextCell> create_game_hook_context(Kiln::State& state, bool interpolation,
                                                          const GameHookSettings& settings);
/// A new context with the old one's application and settings, swapped into the map entry and the
/// cell in one step; std::out_of_range when the State has no entry (the old context stays).
void rebuild_game_hook_context(HookContextCell& cell, bool interpolation);
/// Unregisters the context (and unpublishes the application's five frame records) when its
/// application has a State, then frees it. The cell is left empty.
void destroy_game_hook_context(HookContextCell& cell) noexcept;
/// The cell holds a context whose list did not fail this frame.
bool hook_context_ready(const HookContextCell* cell) noexcept;

namespace detail {
/// Set around each display-list run, so the hooks of that run find their context without a lock.
/// The programs that link the hooks are executables: the initial-exec model reads it with one load.
[[gnu::tls_model("initial-exec")]] extern constinit thread_local Context* current_hook_context;
/// The registered context of the State, under the global hook mutex.
Context* registered_hook_context(const Kiln::State* state);
}  // namespace detail

/// The calling thread's current context when it belongs to `state`, else the registered one, or
/// null.
inline Context* hook_context_for_state(const Kiln::State* state) {
    if (Context* current = detail::current_hook_context; current != nullptr && current->state == state) return current;
    return detail::registered_hook_context(state);
}

/// Makes a context the calling thread's current one; the previous one is put back on every exit.
class CurrentHookContextScope {
public:
    explicit CurrentHookContextScope(Context* context) noexcept;
    ~CurrentHookContextScope();
    CurrentHookContextScope(const CurrentHookContextScope&) = delete;
    CurrentHookContextScope& operator=(const CurrentHookContextScope&) = delete;

private:
    Context* m_previous;
};

// ---- The per-frame entry ---------------------------------------------------------------------

/// The live settings the per-frame entry reads.
struct FrameSwitches {
    bool native_bug_fixes = true;
    bool enhanced_shadows = false;
};
/// Copies the frame's inputs into the context, collects the depth-pass ranges, clears the frame's
/// counters and runs the list entry once.
void process_submitted_frame(HookContextCell& cell, RamView ram, std::uint64_t frame_number,
                             FrameSwitches switches, const PresentationOverlayState& overlay = {},
                             const DayNightFogQuery& fog_query = {},
                             std::shared_ptr<const PresentationSceneIdentity> scene_identity = {});
/// The depth-pass vertex ranges of the bound track, sorted by start; empty when any record on the
/// way is unusable.
std::vector<DepthPassRange> collect_depth_pass_ranges(const GameHookSettings& settings, RamView ram);
/// The game table's list entry: the renderer's F3D reset, then the context's per-list state.
void hook_begin_display_list(Kiln::State& state);
void fill_word_table32(std::array<std::uint32_t, 32>& table, std::uint32_t value) noexcept;
/// Runs the list with the game's table and the context as the thread's current one.
void process_display_list_task(HookContextCell& cell, std::uint32_t address);

// ---- The game's command table -----------------------------------------------------------------

/// Rebuilds the context's command table and makes it the application's active one.
void install_game_hooks(HookContextCell& cell);
/// Ends the list at the command and records why in the context's fault record.
void reject_display_list_command(Kiln::State& state, Kiln::DisplayListCursor* cursor);
void hook_unsupported_command(Kiln::State& state, Kiln::DisplayListCursor& cursor);
/// The context's counters, or zeros without a context.
void snapshot_hook_counters(const HookContextCell* cell, HookCounters& out) noexcept;

// ---- The display-list, culling and RDP hooks ---------------------------------------------------

/// A display-list target as the game accepts it: physical or KSEG0/KSEG1 below 16 MiB, as an
/// 8-aligned offset below 8 MiB; 0xFFFFFFFF otherwise.
std::uint32_t resolve_display_list_address(std::uint32_t address) noexcept;
/// The blur setting's alpha for the motion-blur list's colours; unchanged under a diagnostic mode.
std::uint32_t blur_alpha_for_setting(std::uint32_t colour) noexcept;

void hook_display_list(Kiln::State& state, Kiln::DisplayListCursor& cursor);          // 0x06
void hook_rdp_command_block(Kiln::State& state, Kiln::DisplayListCursor& cursor);     // 0x07
void hook_ignore_command(Kiln::State& state, Kiln::DisplayListCursor& cursor);        // 0xB5
void hook_clear_geometry_mode(Kiln::State& state, Kiln::DisplayListCursor& cursor);   // 0xB6
void hook_set_geometry_mode(Kiln::State& state, Kiln::DisplayListCursor& cursor);     // 0xB7
void hook_cull_display_list(Kiln::State& state, Kiln::DisplayListCursor& cursor);     // 0xBE
void hook_texture_rectangle(Kiln::State& state, Kiln::DisplayListCursor& cursor);     // 0xE4
void hook_texture_rectangle_flip(Kiln::State& state, Kiln::DisplayListCursor& cursor);// 0xE5
void hook_full_sync(Kiln::State& state, Kiln::DisplayListCursor& cursor);             // 0xE9
void hook_load_block(Kiln::State& state, Kiln::DisplayListCursor& cursor);            // 0xF3
void hook_fill_rectangle(Kiln::State& state, Kiln::DisplayListCursor& cursor);        // 0xF6, traced
void hook_set_blend_color(Kiln::State& state, Kiln::DisplayListCursor& cursor);       // 0xF9
void hook_set_env_color(Kiln::State& state, Kiln::DisplayListCursor& cursor);         // 0xFB
void hook_set_texture_image(Kiln::State& state, Kiln::DisplayListCursor& cursor);     // 0xFD
void hook_set_depth_image(Kiln::State& state, Kiln::DisplayListCursor& cursor);       // 0xFE
void hook_set_color_image(Kiln::State& state, Kiln::DisplayListCursor& cursor);       // 0xFF
// ---- The matrix, address-base, move, vertex and triangle hooks ------------------------------

/// A matrix or vertex address as the game accepts it: physical or KSEG0/KSEG1 below 16 MiB; below
/// 4 MiB relative to `base` (the sum below 8 MiB), from 4 MiB absolute; an 8-aligned offset below
/// 8 MiB, or 0xFFFFFFFF.
std::uint32_t resolve_game_address(std::uint32_t address, std::uint32_t base) noexcept;
/// Whether the camera record's product M0 x (M1 x M2) is the loaded transform, to float rounding.
bool matches_capture_product(const Kiln::Matrix& m0, const Kiln::Matrix& m1, const Kiln::Matrix& m2,
                             const Kiln::Matrix& transform) noexcept;
/// M is affine with a finite upper 3 x 3 whose determinant is not near 0, and N is finite.
bool is_affine_invertible(const Kiln::Matrix& m, const Kiln::Matrix& n) noexcept;
/// All sixteen elements of the matrix and of its cofactor inverse are finite.
bool matrix_and_inverse_finite(const Kiln::Matrix& m) noexcept;
/// Makes the current slot's matrix the renderer's whole transform.
void apply_matrix_slot(Context& c, Kiln::State& state);
/// The same, and the next load records the transform again even when it did not change.
void apply_matrix_slot_anew(Context& c, Kiln::State& state);
/// The per-corner texture coordinate word (s high, t low, 10.5) on the entry's renderer vertex,
/// duplicating a vertex an earlier triangle used (with its vertex records); false when the vertex
/// is not in the workload.
bool apply_corner_texcoords(Context& c, Kiln::State& state, std::uint32_t entry, std::uint32_t word, bool skip);

void hook_matrix(Kiln::State& state, Kiln::DisplayListCursor& cursor);             // 0x01
void hook_set_image_table(Kiln::State& state, Kiln::DisplayListCursor& cursor);    // 0x02
void hook_move_memory(Kiln::State& state, Kiln::DisplayListCursor& cursor);        // 0x03
void hook_vertex(Kiln::State& state, Kiln::DisplayListCursor& cursor);             // 0x04
void hook_triangles(Kiln::State& state, Kiln::DisplayListCursor& cursor);          // 0x05
void hook_move_word(Kiln::State& state, Kiln::DisplayListCursor& cursor);          // 0xBC
void hook_set_address_bases(Kiln::State& state, Kiln::DisplayListCursor& cursor);  // 0xBF

/// What the submission reads of the frame just submitted: the hook counters (of which it does not
/// read the skipped RDP commands) and the host's framebuffer-flush time.
struct PresentationCounters {
    HookCounters hook;
    std::uint64_t framebuffer_flush_us = 0;
};

}  // namespace zvk::graphics
