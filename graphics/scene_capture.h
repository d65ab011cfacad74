#pragma once
// What the game said about each object while it built its frame: which object a sprite vertex
// record, a model matrix, a projection slot or a particle belongs to, captured by observers
// around the game's routines and read by the scene identity builder. Keys are the 24-bit offsets
// of guest addresses, so the physical, KSEG0 and KSEG1 forms of one address share an entry.
// Guest memory is hostile: every read goes through the checked readers below, which answer 0
// rather than fault, and a capture whose checks fail stores nothing.

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "game/bindings/presentation_bindings.h"

namespace zvk::graphics {

/// Guest RAM held as 32-bit words in host byte order.
struct SceneMemoryView {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};

inline constexpr std::uint32_t scene_live_ram_size = 0x40'0000;

// The scene address rule: the top byte is 0x00, 0x20, 0x80 or 0xA0 but not 0x20 itself (only the
// physical, KSEG0 and KSEG1 forms), and the 24-bit offset is non-zero.
constexpr bool scene_address_accepted(std::uint32_t address) noexcept {
    return (address & 0x5F00'0000u) == 0 && (address >> 24) != 0x20 && (address & 0xFF'FFFFu) != 0;
}
constexpr std::uint32_t scene_key(std::uint32_t address) noexcept { return address & 0xFF'FFFFu; }

/// True when `address` is accepted and `bytes` bytes from its offset lie inside the view.
inline bool scene_span_available(const SceneMemoryView& view, std::uint32_t address, std::uint32_t bytes) noexcept {
    if (!scene_address_accepted(address)) return false;
    const std::uint32_t offset = scene_key(address);
    return offset <= view.size && view.size - offset >= bytes;
}
/// The big-endian guest word at a 4-aligned address, else 0.
inline std::uint32_t scene_read_u32(const SceneMemoryView& view, std::uint32_t address) noexcept {
    if ((address & 3u) != 0 || !scene_span_available(view, address, 4)) return 0;
    std::uint32_t word;
    __builtin_memcpy(&word, view.data + scene_key(address), 4);
    return word;
}
inline std::uint8_t scene_read_u8(const SceneMemoryView& view, std::uint32_t address) noexcept {
    return scene_span_available(view, address, 1) ? view.data[scene_key(address) ^ 3u] : 0;
}
/// Big-endian over two bytes; no alignment asked. The low byte is 0 when address + 1 fails.
inline std::uint16_t scene_read_u16(const SceneMemoryView& view, std::uint32_t address) noexcept {
    if (!scene_span_available(view, address, 2)) return 0;
    return static_cast<std::uint16_t>((scene_read_u8(view, address) << 8) | scene_read_u8(view, address + 1));
}
float scene_read_f32(const SceneMemoryView& view, std::uint32_t address) noexcept;

/// A pointer word the game holds lies in a RAM window: top byte 0x00, 0x80 or 0xA0.
constexpr bool in_ram_window(std::uint32_t address) noexcept {
    const std::uint32_t top = address >> 24;
    return top == 0x00 || top == 0x80 || top == 0xA0;
}

using Words16 = std::array<std::uint32_t, 16>;
using Floats16 = std::array<float, 16>;

// ---- Shadow records (written by the shadow capture) ----------------------------------------------
struct ShadowReceiverRecord {
    std::uint32_t object = 0;
    std::uint64_t reserved0 = 0;
    std::uint32_t flat_light = 0;
    std::uint32_t flat_control = 0;
    std::array<float, 10> position{};
    std::uint8_t position_valid = 0;
    std::uint64_t reserved1 = 0;
    std::uint64_t caster_hash = 0;
    std::uint32_t light = 0;
    std::uint32_t control = 0;
    std::uint32_t owner = 0;          // the object address, flat or not
    std::uint32_t vertex_start = 0;   // 24-bit offset of the first vertex record
    std::uint32_t request_word1 = 0;
    std::vector<std::uint32_t> codes;
    std::vector<std::array<float, 2>> ground_points;
    std::vector<std::array<float, 3>> points;
    std::uint32_t height_offset = 0;   // the request's word 5 as read
    float projection_dx = 0, projection_dz = 0;
    std::uint8_t light_valid = 1;
    std::uint8_t on_caster = 1;
    float alpha = 1.0f;
};
struct ShadowReceiverEntry {
    ShadowReceiverRecord receiver;
    std::uint32_t header = 0;
    std::uint32_t models = 0;
    std::uint32_t control_offset = 0;
    std::uint64_t vi_retrace = 0;
    std::vector<std::uint8_t> vertices;
};
struct ShadowCasterRecord {
    std::array<float, 9> triangle{};
    std::array<float, 8> quad{};
    std::uint64_t footprint_hash = 0;
};
struct ShadowIdentityKey {
    std::uint64_t object = 0, second = 0, third = 0;
    friend auto operator<=>(const ShadowIdentityKey&, const ShadowIdentityKey&) = default;
};
struct ShadowIdentity {
    std::uint64_t identity = 0;    // the receiver sequence
    std::uint64_t vi_retrace = 0;
    std::uint64_t owner = 0;       // the owner identity the sequence was given under
};

// ---- Matrix and projection entries ---------------------------------------------------------------
struct TransformEntry {
    std::uint32_t key = 0;
    std::uint32_t object = 0;
    std::uint64_t zero0 = 0;
    Floats16 product{};
    std::uint32_t zero1 = 0;
    std::uint32_t selector = 0;   // viewport selector + 1
    std::uint32_t viewport = 0;   // 0x52460000 | viewport word 0
    std::uint64_t generation = 0;
    Floats16 identity{};
    Words16 view_state{};
    Words16 matrix_input{};
    std::uint8_t valid = 0;
    std::array<std::uint8_t, 195> reserved{};
    std::uint8_t zero2 = 0;
    std::uint32_t header = 0;
    std::uint32_t models = 0;
    std::uint64_t vi_retrace = 0;
    Words16 fixed{};
};
struct ObjectMatrixEntry {
    std::uint64_t zero = 0;
    std::uint32_t selector = 0;
    std::uint32_t viewport = 0;
    std::uint32_t object = 0;
    std::uint32_t control = 0;
    std::uint32_t header = 0;
    std::uint32_t position = 0;   // 24-bit
    std::uint32_t matrix = 0;     // 24-bit
    Floats16 identity{};
    Words16 view_state{};
    Words16 matrix_input{};
    float dx = 0, dy = 0, dz = 0;
    std::uint8_t near_origin = 0;
    std::uint32_t models = 0;
    std::uint64_t vi_retrace = 0;
    std::array<std::uint8_t, 40> commands{};
    Words16 words{};
};
struct ModelInstanceEntry {
    std::uint32_t object = 0;
    std::uint32_t header = 0;
    std::uint32_t models = 0;
    std::uint64_t vi_retrace = 0;
    std::uint32_t selector = 0;
    std::uint32_t viewport = 0;
    Words16 matrix{};
    Words16 second{};
    Words16 view_state{};
    Words16 matrix_input{};
    std::int32_t key_index = 0;
    std::uint8_t has_second = 0;
};
struct DisplayMatrixEntry {
    std::uint32_t matrix = 0;   // 24-bit
    std::uint32_t command = 0;
    std::uint32_t second_command = 0;
    std::uint32_t player = 0;
    std::uint32_t player_byte = 0;
    std::uint32_t level = 0;
    std::uint64_t vi_retrace = 0;
    Words16 words{};
};
struct ProjectionEntry {
    std::uint32_t selector = 0;
    std::uint32_t viewport = 0;
    std::uint64_t vi_retrace = 0;
    Words16 projection{};
    Floats16 identity{};
    Words16 view_state{};
    Words16 matrix_input{};
    std::uint8_t complete = 0;
};

// ---- Particle and sprite entries -------------------------------------------------------------------
struct ParticleOwner {
    std::uint32_t owner = 0;
    std::uint64_t sequence = 0;
};
struct ParticleSpriteEntry {
    std::uint32_t particle = 0;   // 24-bit
    std::uint32_t asset = 0;
    std::uint64_t sequence = 0;
    std::uint64_t vi_retrace = 0;
};
struct ParticleHistoryEntry {
    std::uint32_t particle = 0;
    std::uint64_t vi_retrace = 0;
    std::array<float, 3> position{};
    std::uint64_t previous_retrace = 0;   // 0: no earlier position
    std::array<float, 3> previous{};
};
struct SpriteCaptureEntry {
    std::uint32_t object = 0;
    std::uint32_t asset = 0;
    std::uint32_t header = 0;
    std::uint32_t models = 0;
    std::uint64_t vi_retrace = 0;
    std::uint32_t kind = 0;   // 0 generic; 1..20 region sprite index + 1; 256..258 boss
    std::uint32_t control = 0;
    std::uint8_t vertex_copied = 0;
    std::array<std::uint8_t, 10> vertex{};
};
struct ObjectIdentity {
    std::uint64_t identity = 0;
    std::uint32_t header = 0;
    std::uint32_t models = 0;
};
struct TrackedObject {
    std::uint32_t object = 0;
    std::uint64_t identity = 0;
    std::uint32_t header = 0;
    std::uint32_t models = 0;
};

inline constexpr std::uint32_t sprite_kind_boss_ball = 256;
inline constexpr std::uint32_t sprite_kind_boss_glow = 257;
inline constexpr std::uint32_t sprite_kind_boss_flare = 258;

/// The capacity table: a map holding this many entries is cleared before the next insert.
namespace scene_capacity {
inline constexpr std::size_t sprites = 4'096;
inline constexpr std::size_t transforms = 4'096;
inline constexpr std::size_t model_instances = 4'096;
inline constexpr std::size_t particles = 4'096;
inline constexpr std::size_t particle_sprites = 4'096;
inline constexpr std::size_t tracer_matrices = 1'024;
inline constexpr std::size_t projections = 256;
}  // namespace scene_capacity

/// One per session; touched only by the guest thread (one guest thread runs at a time).
class SceneCaptureRecord {
public:
    /// A copy of the linked revision's bindings, empty maps, the level key 0xFFFFFFFF so that the
    /// first observer resets.
    SceneCaptureRecord();
    /// Over other bindings (tests and the fuzzer).
    explicit SceneCaptureRecord(const game::PresentationBindings& bindings);
    SceneCaptureRecord(SceneCaptureRecord&&) = default;
    SceneCaptureRecord& operator=(SceneCaptureRecord&&) = default;

    // ---- Members, in their order --------------------------------------------------------------
    game::PresentationBindings bindings;
    std::map<std::uint32_t, ShadowReceiverEntry> shadow_receivers;
    std::map<std::uint32_t, ShadowCasterRecord> shadow_casters;
    std::map<ShadowIdentityKey, ShadowIdentity> shadow_identities;
    std::map<std::uint32_t, TransformEntry> transforms;
    std::map<std::uint32_t, ObjectMatrixEntry> tracer_matrices;
    std::map<std::uint32_t, ModelInstanceEntry> model_instances;
    std::map<std::uint32_t, std::uint64_t> particles;
    std::map<std::uint32_t, ParticleOwner> particle_owners;
    std::map<std::uint64_t, ParticleHistoryEntry> particle_history;
    std::map<std::uint32_t, ParticleSpriteEntry> particle_sprites;
    std::map<std::uint32_t, SpriteCaptureEntry> sprites;
    std::map<std::uint32_t, ObjectIdentity> object_identities;
    TrackedObject tracked{};
    std::map<std::uint32_t, DisplayMatrixEntry> reticle_matrices;
    std::map<std::uint32_t, ProjectionEntry> projections;
    std::uint64_t sequence = 0;
    std::uint32_t level_key = 0xFFFF'FFFFu;
    std::uint64_t generation = 0;

    // ---- Level and object lifetime -------------------------------------------------------------
    /// A changed level empties every map but the particle history and starts a new generation.
    void sync_level(std::uint32_t level);
    /// The level word through the view (0 when unreadable), then `sync_level`.
    void sync_level_from(const SceneMemoryView& view);
    /// Forgets everything that names the object (full 32 bits); particles, casters, reticle
    /// matrices and projections stay.
    void on_object_free(std::uint32_t object);

    // ---- Sprites -----------------------------------------------------------------------------------
    void capture_billboard(const SceneMemoryView& view, std::uint32_t cursor, std::uint32_t object, std::uint32_t asset,
                           std::uint64_t vi_retrace);
    void capture_object_sprite(const SceneMemoryView& view, std::uint32_t cursor, std::uint32_t object,
                               std::uint32_t control, std::uint32_t index, std::uint32_t asset, std::uint64_t vi_retrace);
    void capture_sprite_call(const SceneMemoryView& view, std::uint32_t record, std::uint32_t object, std::uint32_t asset,
                             std::uint32_t variant, std::uint32_t kind, std::uint64_t vi_retrace);

    // ---- Matrices and projections ------------------------------------------------------------------
    void capture_model_instance(const SceneMemoryView& view, std::uint32_t matrix, std::uint32_t object,
                                std::uint64_t vi_retrace, std::int32_t key_index, std::uint32_t second_matrix);
    void capture_object_transform(const SceneMemoryView& view, std::uint32_t fixed, std::uint32_t object,
                                  std::uint32_t first, std::uint32_t second, std::uint64_t vi_retrace);
    void capture_object_matrix(const SceneMemoryView& view, std::uint32_t object, std::uint32_t position,
                               std::uint32_t matrix, std::uint64_t vi_retrace);
    void capture_display_matrix(const SceneMemoryView& view, std::uint32_t matrix, std::uint32_t command,
                                std::uint32_t second_command, std::uint32_t player, std::uint32_t player_byte,
                                std::uint64_t vi_retrace);
    void capture_projection(const SceneMemoryView& view, std::uint32_t slot, std::uint64_t vi_retrace);
    void complete_projection(const SceneMemoryView& view, std::uint32_t slot, std::uint64_t vi_retrace);

    // ---- Particles -----------------------------------------------------------------------------------
    void on_particle_allocate(const SceneMemoryView& view, std::uint32_t particle, std::uint32_t owner);
    void on_particle_release(std::uint32_t particle);
    void capture_particle_state(const SceneMemoryView& view, std::uint32_t cursor, std::uint32_t particle,
                                std::uint32_t asset, std::uint64_t vi_retrace);
    void on_particle_library_free();

    // ---- Shadows (shadow_capture.cpp) ------------------------------------------------------------
    /// Before `game.shadowBeginBuffers`: the frame's casters are dropped.
    void on_shadow_begin(const SceneMemoryView& view);
    /// After `game.shadowClipReceiver` returned `count` clip polygons for a valid caster.
    void capture_shadow_caster(const SceneMemoryView& view, const ShadowCasterRecord& caster, std::uint32_t count);
    /// After `game.shadowDrawReceiver` returned 1: one receiver per clip polygon it emitted.
    void capture_shadow_receiver(const SceneMemoryView& view, std::uint32_t request, std::uint32_t control,
                                 std::uint32_t light, std::uint32_t batch_start, std::uint64_t vi_retrace);
    /// The captured shadow receivers drawn for the object at `key` (the receiver's owner word).
    std::uint32_t count_captured_with_key(std::uint32_t key) const;

private:
    struct Viewport {
        std::uint32_t selector = 0;   // as read; accepted when at most 3
        std::uint32_t word0 = 0;
    };
    Viewport read_viewport(const SceneMemoryView& view) const noexcept;
    bool object_readable(const SceneMemoryView& view, std::uint32_t object) const noexcept;
    std::uint32_t object_word(const SceneMemoryView& view, std::uint32_t object, std::uint32_t field) const noexcept;
    void copy_camera(const SceneMemoryView& view, Words16& view_state, Words16& matrix_input) const noexcept;
};

/// Whether ZVK_DIAGNOSTIC_RETICLE_LINES / ZVK_DIAGNOSTIC_WEATHER / ZVK_DIAGNOSTIC_SHURIKEN_DRAW is
/// exactly "1"; read once.
bool reticle_lines_diagnostic_enabled() noexcept;
bool weather_diagnostic_enabled() noexcept;
bool shuriken_draw_diagnostic_enabled() noexcept;
/// The rule they follow, for a value as the environment gives it (null: unset).
bool diagnostic_switch_value(const char* value) noexcept;
/// That rule over the environment variable `name`.
bool diagnostic_switch(const char* name) noexcept;

}  // namespace zvk::graphics
