#pragma once
// The frame matcher's trace lines, written at their places in its stages. Every writer returns at
// once while the interpolation trace is off, so a run without the trace gathers nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "graphics/frame_matcher.h"
#include "render/core/core.h"

namespace zvk::graphics {

/// Walks the frame's draws in pair, projection and draw order with their index slices.
template <class Workload, class Visit>
void for_each_draw(Workload& workload, Visit visit) {
    const std::span<const std::uint32_t> indices = workload.drawData.faceIndices;
    std::size_t position = 0;
    const std::size_t pairs = std::min<std::size_t>(workload.framebufferPairCount, workload.framebufferPairs.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        auto& pair = workload.framebufferPairs[i];
        const std::size_t projections = std::min<std::size_t>(pair.projectionCount, pair.projections.size());
        for (std::size_t k = 0; k < projections; ++k) {
            auto& projection = pair.projections[k];
            const std::size_t draws = std::min<std::size_t>(projection.drawCallCount, projection.drawCalls.size());
            for (std::size_t n = 0; n < draws; ++n) {
                auto& draw = projection.drawCalls[n];
                visit(i, k, projection, draw, draw_index_slice(projection, draw.triangleCount, indices, position));
            }
        }
    }
}

/// "color-billboard", "color-rect" with "color-rect-fill", and "color-ortho", with the colour
/// sources switch.
void trace_color_sources(const Context& c, const Kiln::Workload& workload);
/// "aim-sight-history" for the calls drawing the aim sight.
void trace_aim_sight_history(const Context& c, const WorkloadView& workload, const PresentationHistoryFrame& record);
/// "hud-list-slot" for the calls of the HUD lists whose signature holds a 'HUDQ' block.
void trace_hud_list_slots(const Context& c, std::span<const HudListRecord> lists,
                          const PresentationHistoryFrame& record);
/// With compare matching: "camera-identity", "camera-history", "camera-operand", "matrix-sharing".
void trace_camera_comparison(const Context& c, const WorkloadView& workload, const PresentationHistoryFrame& record);
/// From frame 3,300 with compare matching: "rigid-reject" for the calls whose rigid camera failed
/// its product check.
void trace_rigid_rejects(const Context& c);
/// The rigid and billboard lines and the effect matrices.
void trace_rigid_and_billboards(const Context& c, const WorkloadView& workload, const PresentationHistoryFrame& record);

/// "shadow-history" and "shockwave-history" per object of the shadow and shockwave draw keys.
void trace_shadow_shockwave(const Context& c, const PresentationHistoryFrame& record);
/// The tracer captures' vertices: "tracer-history", "tracer-world", "tracer-vertex".
void trace_tracers(const Context& c, const WorkloadView& workload, const PresentationHistoryFrame& record);

struct MatcherSummary {
    VertexMotionCounts motion;
    TriangleScan triangles;
};
/// "semantic" with the per-object ownership lines and the light vertices, "geometry-conflict",
/// "camera-hold" with "camera-matrix", and "coverage".
void trace_summary(const Context& c, const WorkloadView& workload, const PresentationHistoryFrame& record,
                   const MatcherSummary& summary);

/// 'HUDQ': a signature block of a HUD quad, its quad number and texture word after it.
inline constexpr std::uint32_t signature_hud_quad = 0x48554451u;

}  // namespace zvk::graphics
