#pragma once
// The frame's scene identity: the game objects of one frame, each named by a 64-bit identity
// sequence that stays while the object's address, header and models words stay, with what the
// renderer will draw of them (model parts with their bone palettes, limb vertex ranges, beams,
// shockwaves, glass, sprites, particles, captured matrices). Built once per graphics task on the
// task's finished RAM image, then shared read-only by the hooks of that frame. The builder also
// prunes the capture record: stale entries and entries guest memory no longer matches go.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "game/native/modern_view.h"
#include "graphics/scene_capture.h"

namespace zvk::graphics {

struct GraphicsOverlayPlacement;

using Matrices3 = std::array<Floats16, 3>;

/// An aim sight's reticle: its matrix entry's first word, its vertices and matrix (24-bit,
/// translated), then the player control, port and level key.
struct SightRecord {
    std::uint32_t call_identifier = 0;
    std::uint32_t vertex_address = 0;
    std::uint32_t matrix_address = 0;
    std::array<std::uint32_t, 3> payload{};
};
struct FadeRecord {
    std::uint32_t object = 0;
    float opacity = 0.0f;  // 0..1
};
struct IdentityPart {
    std::uint64_t identity = 0;
    std::uint32_t object = 0;
    std::uint32_t instance = 0;
    std::uint32_t model = 0;
    std::uint32_t palette0 = 0;  // 24-bit, 0 when none
    std::uint32_t palette1 = 0;
    std::uint32_t vertices = 0;  // 24-bit
    std::uint32_t vertex_count = 0;
    std::uint32_t bone_count = 0;
    std::uint8_t type55 = 0;
    std::uint8_t type95 = 0;
};
struct ObjectMatrixRange {
    std::uint64_t identity = 0;
    std::uint32_t object = 0;
    std::uint32_t instance = 0;
    std::uint32_t control = 0;
    std::uint32_t slot = 0;
    std::uint32_t first_start = 0;   // 24-bit
    std::uint32_t second_start = 0;  // 24-bit
    std::uint32_t matrix_count = 0;
    std::uint32_t bone_index = 0;
};
struct TrackedDrawGroup {
    std::uint32_t key = 0;
    std::uint64_t key_word = 0;
    std::uint64_t sequence = 0;
    Matrices3 block_a{};
    std::uint8_t flag_a = 0;
    Matrices3 block_b{};
    std::uint8_t flag_b = 0;
};
struct SpriteRecord {
    std::uint32_t key = 0;
    std::uint32_t object = 0;  // particles: the particle address with bit 31 set
    std::uint32_t asset = 0;
    std::uint64_t owner = 0;   // particles: the particle sequence
    std::uint32_t kind = 0;
    std::uint32_t control = 0;
    std::array<float, 4> motion{};
    std::uint8_t projected = 0;
};
struct ModelMatrixCapture {
    std::uint32_t key = 0;
    std::uint32_t object = 0;
    std::uint64_t owner = 0;
    std::uint64_t viewport = 0;  // selector + 1 in the high half, viewport word 0 in the low
    Matrices3 matrices{};        // model, view state, matrix input
    std::uint32_t key_index = 0;
    std::uint8_t explicit_second = 0;
    std::array<float, 4> motion{};
    std::uint8_t projected = 0;
};
/// Beams, shockwaves and glass share one record; `word` is a beam's flags, a shockwave's texture.
struct EffectRecord {
    std::uint64_t identity = 0;
    std::uint32_t object = 0;
    std::uint32_t control = 0;
    std::uint32_t header = 0;
    std::uint32_t key = 0;
    std::uint32_t word = 0;
    std::uint32_t spare = 0;
};
struct GlassRecord {
    std::uint64_t identity = 0;
    std::uint32_t object = 0;
    std::uint32_t control = 0;
    std::uint32_t header = 0;
    std::uint32_t vertices = 0;  // 24-bit
    float s = 0.0f;
    float t = 0.0f;
};
struct VertexRange {
    std::uint32_t address = 0;
    std::uint32_t count = 0;
    friend auto operator<=>(const VertexRange&, const VertexRange&) = default;
};
struct LimbRecord {
    std::uint64_t identity = 0;
    std::uint32_t object = 0;
    std::uint32_t control = 0;
    std::uint32_t header = 0;
    std::uint32_t base = 0;  // 24-bit
    std::vector<VertexRange> ranges;
};
/// The custom mode's clock of a frame: VI services, guest COUNT at the last one, ticks a second.
struct FrameTiming {
    std::uint64_t vi_services = 0;
    std::uint64_t count_at_vi = 0;
    std::uint32_t ticks_per_second = 0;
};

/// Lists keep insertion order. Shadow receivers, reflection and tracer captures are copies of the
/// capture entries with their zero identity fields filled in (the owner identity, and a shadow
/// receiver's receiver sequence).
struct PresentationSceneIdentity {
    std::vector<SightRecord> sights;
    std::vector<FadeRecord> fades;
    std::vector<ShadowReceiverEntry> shadow_receivers;
    std::vector<IdentityPart> parts;
    std::vector<ObjectMatrixRange> matrix_ranges;
    std::vector<TrackedDrawGroup> tracked_groups;
    std::vector<TransformEntry> reflections;
    std::vector<SpriteRecord> sprites;
    std::vector<ModelMatrixCapture> model_captures;
    std::vector<EffectRecord> beams;
    std::vector<ObjectMatrixEntry> tracers;
    std::vector<EffectRecord> shockwaves;
    std::vector<GlassRecord> glass;
    std::map<std::uint32_t, float> thresholds;
    std::vector<LimbRecord> limbs;
    FrameTiming timing;  // zero unless the custom mode's clock ran
};

/// A controller port's camera fade of an actor, as the modern view's fade hook leaves it.
using PlayerFadeEntry = game::PlayerFadeEntry;

/// The fade is this game update's or the one before's, of a set actor, not yet opaque.
bool player_fade_live(const PlayerFadeEntry& fade, std::uint64_t game_updates) noexcept;
/// Appends each live fade whose actor still holds its two words in the image to the identity's
/// fade list.
void append_live_fades(PresentationSceneIdentity& identity, std::span<const PlayerFadeEntry> fades,
                       std::uint64_t game_updates, const SceneMemoryView& image);

/// The bounds on lists guest data sizes.
namespace scene_identity_limits {
inline constexpr std::uint32_t objects = 256;
inline constexpr std::uint32_t parts = 16;
inline constexpr std::uint32_t extra_object_parts = 127;
inline constexpr std::uint32_t limb_ranges = 512;
inline constexpr std::uint32_t limb_list_commands = 1'024;
inline constexpr std::uint32_t matrix_slots = 16;
inline constexpr std::uint32_t part_vertices = 8'192;
inline constexpr std::uint64_t age = 6;
inline constexpr std::uint64_t particle_age = 12;
}  // namespace scene_identity_limits

/// Fills `identity` (first reset) from the record and the task's RAM image, and prunes the
/// record. `placements` translate overlay addresses into the image.
void build_scene_identity(SceneCaptureRecord& record, PresentationSceneIdentity& identity, const SceneMemoryView& view,
                          std::uint64_t vi_retrace, std::span<const GraphicsOverlayPlacement> placements);

/// The image offset of [address, address + length) when the whole range translates as one
/// contiguous block, else 0.
std::uint32_t checked_graphics_range(std::span<const GraphicsOverlayPlacement> placements, std::uint32_t address,
                                     std::uint32_t length) noexcept;
/// The limb command lists' vertex loads as sorted, unique ranges; empty when any command or
/// load breaks the rules.
std::vector<VertexRange> read_vertex_load_ranges(const SceneMemoryView& view, std::uint32_t base,
                                                 std::uint32_t first_list, std::uint32_t second_list);
/// A world-space vector through the captured camera into clip space; false on a non-finite input
/// or result.
bool project_scene_vector(const SceneCaptureRecord& record, const SceneMemoryView& view, const std::array<float, 3>& v,
                          std::array<float, 4>& out);
/// How far the object moved since its properties record's position, projected.
bool project_object_motion(const SceneCaptureRecord& record, const SceneMemoryView& view, std::uint32_t object,
                           std::array<float, 4>& out);

}  // namespace zvk::graphics

namespace zvk {
using graphics::PresentationSceneIdentity;
}
