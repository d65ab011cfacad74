#pragma once
// What each drawn vertex is: the game object, part and vertex of the part it belongs to and the
// matrices that placed it, found by looking its load up in the frame's scene identity. The
// vertex hook records one of these per renderer vertex; the frame matcher pairs vertices across
// frames by them.

#include <array>
#include <cstdint>
#include <vector>

#include "graphics/scene_identity.h"
#include "render/core/matrix.h"

namespace zvk::graphics {

/// The draw key layout: six key words, the position, a matrix, keyed and stable bytes, extra.
struct IdentityHeader {
    std::uint64_t identity = 0;
    std::uint64_t attribute = 0;
    std::uint64_t second_attribute = 0;
    std::uint64_t object_key = 0;
    std::uint64_t tag = 0;
    std::uint64_t sixth = 0;
    std::array<float, 3> position{};
    Kiln::Matrix matrix{};  // a vertex record's: the camera matrix
    std::uint8_t keyed = 0;
    std::uint8_t stable = 0;
    std::array<float, 4> extra{0.0f, 0.0f, 0.0f, 1.0f};
};
using VertexShadowRecord = IdentityHeader;

namespace vertex_tag {
inline constexpr std::uint64_t beam = 0x4245414D;       // 'BEAM'
inline constexpr std::uint64_t shockwave = 0x53484F43;  // 'SHOC'
inline constexpr std::uint64_t bridge = 0x42524944;     // 'BRID'
inline constexpr std::uint64_t tracer = 0x54524143;     // 'TRAC'
inline constexpr std::uint64_t shadow = 0x53484144;     // 'SHAD'
inline constexpr std::uint64_t glass = 0x474C4153;      // 'GLAS'
inline constexpr std::uint64_t custom = 0x43555354;     // 'CUST'
}  // namespace vertex_tag

namespace binding_flag {
inline constexpr std::uint32_t no_part = 1;
inline constexpr std::uint32_t slot_not_finite = 2;
inline constexpr std::uint32_t w_not_one = 4;
}  // namespace binding_flag

struct VertexFade {
    float opacity = 0.0f;
    std::uint32_t object = 0;
};

struct VertexInterpolationRecord {
    IdentityHeader header;
    Kiln::Matrix model{};
    std::int32_t address = 0;           // the vertex's RDRAM address
    std::int32_t texcoord_address = 0;  // the last corner's texture-coordinate word
    std::uint32_t binding_flags = 0;
    VertexFade fade;
    std::array<std::uint64_t, 4> billboard{};
    std::array<float, 4> billboard_attachment{};
    std::uint8_t billboard_present = 0;
    std::array<std::uint64_t, 4> rigid_key{};
    std::array<float, 4> rigid_attachment{};
    std::uint8_t rigid_present = 0;
    // Into the frame's scene identity, which outlives the frame's records.
    const Matrices3* camera = nullptr;
    const ModelMatrixCapture* capture = nullptr;
    const ObjectMatrixRange* anchor = nullptr;
    const IdentityPart* anchor_group = nullptr;
};

using RigidPartKey = std::array<std::uint64_t, 4>;

/// One vertex of a load and the identity-list records it belongs to.
struct VertexAssociation {
    const IdentityPart* palette = nullptr;  // whose palette holds the load's matrix
    const IdentityPart* part = nullptr;     // whose vertex range holds the vertex
    std::uint32_t bone = 0;
    std::uint32_t index = 0;                // in the part, or in the matrix range
    const ObjectMatrixRange* range = nullptr;
};

/// The vertex sources of one load; each is unique or null.
struct VertexSources {
    const ModelMatrixCapture* capture = nullptr;
    const EffectRecord* beam = nullptr;
    const EffectRecord* shockwave = nullptr;
    const ObjectMatrixEntry* tracer = nullptr;
    const IdentityPart* bridge = nullptr;
};

/// What the current matrix slot says about the load, as the matrix hook bound it.
struct SlotBinding {
    Kiln::Matrix matrix{};      // the loaded transform
    Kiln::Matrix model{};       // the slot's model matrix
    Kiln::Matrix camera{};      // the slot's camera matrix
    Kiln::Matrix raw_model{};
    std::uint32_t matrix_address = 0;
    std::uint64_t object_key = 0;
    bool finite = false;
    bool model_slot = false;                          // a multiplied slot's bookkeeping is set
    const TrackedDrawGroup* bound = nullptr;
    const TransformEntry* reflection = nullptr;
};

/// The settings the records are built under.
struct VertexRecordFrame {
    const PresentationSceneIdentity* scene = nullptr;
    bool anchored = false;
    bool interpolation = false;
    bool enhanced_shadows = false;
};

Kiln::Matrix to_matrix(const Floats16& m) noexcept;
/// Float matrix words as the game stores them.
Kiln::Matrix to_matrix(const Words16& words) noexcept;

/// The model matrix capture keyed by the matrix address; null when none or several.
const ModelMatrixCapture* find_object_for_matrix(const PresentationSceneIdentity& scene, std::uint32_t matrix);
/// The key of the rigid part that holds the whole load; all zero when none or ambiguous.
RigidPartKey find_rigid_part_key(const PresentationSceneIdentity& scene, std::uint32_t matrix, std::uint32_t vertex,
                                 std::uint32_t count);
/// One entry per vertex of the load (count 1..32, else empty).
std::vector<VertexAssociation> associate_vertex_parts(const PresentationSceneIdentity& scene, std::uint32_t matrix,
                                                      std::uint32_t vertex, std::uint32_t count);
/// The load's beam, shockwave, tracer and bridge sources; `bridges` is the switch's state.
VertexSources find_vertex_sources(const PresentationSceneIdentity& scene, const SlotBinding& slot, std::uint32_t vertex,
                                  std::uint32_t count, bool interpolation, bool bridges);

/// Whether a captured shadow receiver takes part in the frame's vertex loads: a flat shadow's,
/// whose pose is known, always; every receiver while enhanced shadows are on.
bool shadow_receiver_in_use(const ShadowReceiverEntry& entry, bool enhanced_shadows) noexcept;
/// Whether a load of `count` vertices at `vertex` touches the records of a receiver in use.
bool load_overlaps_shadow_receiver(const PresentationSceneIdentity& scene, std::uint32_t vertex, std::uint32_t count,
                                   bool enhanced_shadows) noexcept;
/// The blob-shadow key of a vertex on a receiver in use, drawn under a tracked camera whose block A
/// product is the slot's matrix (every such camera with one key word): the receiver's owner
/// identity, (object << 32) | shadow control, receiver sequence, the camera's key word, 'SHAD' and
/// the vertex's index in the receiver; its position the receiver's own point where that truncates
/// to the stored vertex. False, the record untouched, when any of it is missing.
bool shadow_receiver_record(const VertexRecordFrame& frame, const SlotBinding& slot, std::uint32_t vertex,
                            const std::array<float, 3>& position, VertexInterpolationRecord& record);

/// One vertex's record (and, with `shadow`, its shadow header).
VertexInterpolationRecord build_vertex_records(const VertexRecordFrame& frame, const SlotBinding& slot,
                                               std::uint32_t vertex, const std::array<float, 3>& position,
                                               const VertexSources& sources, const VertexAssociation& association,
                                               VertexShadowRecord* shadow);

/// ZVK_DIAGNOSTIC_BRIDGE_VERTICES: unset or exactly "1" on, anything else off; read once.
bool bridge_vertices_enabled() noexcept;
/// The rule, for a value as the environment gives it (null: unset).
bool bridge_vertices_value(const char* value) noexcept;

}  // namespace zvk::graphics
