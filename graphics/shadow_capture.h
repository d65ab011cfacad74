#pragma once
// The shadow capture: which object each shadow polygon the game emits belongs to, where its
// vertices came from and how they relate to the caster's footprint, and the widened footprint of
// enhanced shadows. The observers around the game's shadow routines call these; guest data is read
// through the scene readers only, so hostile pointers and counts store nothing rather than fault.

#include <array>
#include <cstdint>

#include "graphics/scene_capture.h"

namespace zvk::graphics {

/// What the shadow clip observer reads before `game.shadowClipReceiver` runs.
struct ShadowClipReading {
    ShadowCasterRecord caster;
    bool valid = false;
};

/// The caster triangle (a2, vertex count a1 = 3), the footprint block (the word at sp + 16, rows
/// a3 = 4) and the receiver's id word (a0 + 8) hashed with the triangle.
ShadowClipReading read_shadow_receiver(const SceneMemoryView& view, std::uint32_t receiver, std::uint32_t vertices,
                                       std::uint32_t vertex_count, std::uint32_t block, std::uint32_t rows) noexcept;

/// Code of a receiver point against the caster: 256 + i on triangle point i, 512 + j on quad point
/// j, 768 + 4i + j on triangle edge i and quad edge j at once, 0 otherwise or when ambiguous.
std::uint32_t classify_receiver_point(const ShadowCasterRecord& caster, const std::array<float, 3>& point) noexcept;

struct GroundOffset {
    float dx = 0, dz = 0;
};
/// The horizontal offset of a shadow per unit of height for a light's yaw and pitch (65,536ths of
/// a turn), the slope limited to 2.
GroundOffset shadow_projection_offset(std::uint16_t yaw, std::uint16_t pitch) noexcept;

// ---- Enhanced footprint --------------------------------------------------------------------------

struct GroundPoint {
    float x = 0, z = 0;
};
using GroundQuad = std::array<GroundPoint, 4>;

struct ShadowFootprintResult {
    /// (x max, z max), (x min, z max), (x min, z min), (x max, z min), or the game's own points.
    GroundQuad points{};
    std::uint32_t projected = 0;
    std::uint32_t changed = 0;
    std::uint8_t valid = 0;
};

/// The square around the object's skinned vertices projected along the light at both heights,
/// widened over the game's quad when it does not fit inside it.
ShadowFootprintResult compute_shadow_footprint(const game::PresentationBindings& bindings, const SceneMemoryView& view,
                                               std::uint32_t object, const GroundQuad& input, GroundOffset offset,
                                               std::array<float, 2> heights);

/// Every point inside the quad (either winding; on an edge counts as inside).
bool footprint_inside_quad(const GroundQuad& points, const GroundQuad& quad) noexcept;

/// Guest RAM as words in host byte order, writable: the footprint writes its eight words back.
struct SceneMemoryWriter {
    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    SceneMemoryView view() const noexcept { return {data, size}; }
};

/// Before `game.shadowBoundingBox` from the query site: the widened quad over the eight words at
/// a1 when the result is valid and changed. Rounds to nearest inside, the caller's floating-point
/// environment restored on every path after it was saved.
ShadowFootprintResult enhance_shadow_footprint(const game::PresentationBindings& bindings, const SceneMemoryWriter& ram,
                                               std::uint32_t routine, std::uint32_t return_address, std::uint32_t sp,
                                               std::uint32_t a0, std::uint32_t a1, bool enhanced);

/// Footprint kind of the query capture: 0 invalid, 2 widened, 1 kept.
constexpr std::uint32_t footprint_kind(const ShadowFootprintResult& r) noexcept {
    return r.valid == 0 ? 0 : r.changed != 0 ? 2 : 1;
}

}  // namespace zvk::graphics
