#pragma once
// Which camera, world matrix, tile and look-at record of the workload shown before each of a
// workload's own continues, so that display frames between two game frames can blend them. The
// render thread groups the projections of each frame state's workloads (prepareFrameState), then
// matches groups of the previous frame state to the current one's, cameras member by member and
// world matrices, tiles and look-at records through draws of equal render state, and fills the
// current frame state's interpolation records: transform histories, vertex-position and
// texture-coordinate deltas, tile steps and look-at deltas.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "render/core/draw_data.h"

namespace Kiln {

class BufferUploader;
struct RenderWorker;

/// The setting bytes of a transform group record, in the order of the extended command's fields.
/// Modes are 0 off, 1 on, 2 automatic.
namespace TransformGroupSetting {
inline constexpr std::size_t decompose = 0;
inline constexpr std::size_t translation = 1;
inline constexpr std::size_t rotation = 2;
inline constexpr std::size_t scale = 3;
inline constexpr std::size_t skew = 4;
inline constexpr std::size_t perspective = 5;
inline constexpr std::size_t vertexSwitch = 6;  // interpolate vertex positions
inline constexpr std::size_t texcoordMode = 7;  // 0 none, 1 always, 2 only while the positions stay
inline constexpr std::size_t tileMode = 8;      // 0 none, 1 tiles, 2 tiles and look-at records
inline constexpr std::size_t lookAt = 9;        // not read by the matching: tile mode 2 covers it
inline constexpr std::size_t kind = 10;         // 0 matched by id, 1 matched through draws
inline constexpr std::size_t aspect = 11;
inline constexpr std::size_t editable = 12;
}  // namespace TransformGroupSetting

/// A group id that matches any counterpart; 0 is no group.
inline constexpr std::int32_t anyTransformGroup = -1;

/// Groups the kind-1 and kind-2 projections of the listed workloads by framebuffer and camera,
/// gives the scene lights of each workload to its kind-1 projections once, resets the scene
/// preset (all but `enabled`) and empties the five interpolation records. Clears `matched`.
void prepareFrameState(FrameState& state, WorkloadQueue& queue, std::span<const std::uint32_t> workloadList);

struct TransformMatchFlags {
    bool uploaded = false;        // vertex deltas were submitted to the uploader
    bool tileDeltas = false;      // a matched tile moved
    bool extendedDeltas = false;  // a look-at record was matched
};

/// Matches the current frame state's workloads to the previous frame state's (the k-th to the
/// k-th) and fills the current state's interpolation records; the previous state's records carry
/// the histories on when it was matched. Vertex deltas go to the workloads' velocity and extra
/// per-vertex buffer pairs through `uploader` on `worker`; without either they stay on the CPU.
/// Sets `matched`.
TransformMatchFlags matchWorkloadTransforms(FrameState& current, RenderWorker* worker, WorkloadQueue& queue,
                                            const FrameState& previous, BufferUploader* uploader);

/// The sum of the 16 elements' absolute differences.
float matrixDistance(const Matrix& a, const Matrix& b);

/// Whether `other` shows the camera of `first` into the same framebuffer: a projection of another
/// pair needs that pair's colour image (address, format, pixel size, width) and, when both pairs
/// use depth, depth address; both camera matrices must be within 1e-6.
bool projectionsMatch(const WorkloadQueue& queue, const ProjectionReference& first,
                      const ProjectionReference& other);

struct TransformScore {
    float translationDistance;
    float orientation;  // sum over the three axes of 1 - cos of their angle
    float screenDistance;
    bool valid;  // false for a mirror of the other (opposite determinant signs)

    /// The sum of the parts that say something: not the largest float (not measured) and finite
    /// (not from a zero-length axis or a point at infinity).
    float total() const {
        const auto part = [](float value) {
            return std::isfinite(value) && value != std::numeric_limits<float>::max() ? value : 0.0f;
        };
        return part(translationDistance) + part(orientation) + part(screenDistance);
    }
};

/// How well world matrix `current` (seen through view-projection `view`) continues `previous`
/// (through `previousView`), the previous one moved on by the history's last step when given.
TransformScore transformMatchScore(const Matrix& current, const Matrix& view, const Matrix& previous,
                                   const Matrix& previousView, const TransformHistory* history);

/// The workload's transformGroupMap and transformResetList from its world matrices' groups.
void collectTransformGroups(Workload& workload);

struct VertexDeltas {
    bool positions = false;
    bool texcoords = false;
};

/// The motion of world matrix `index`'s vertices since `previous` (its matrix `previousIndex`), by
/// the matrix's group: position changes into the velocities when the group interpolates vertices
/// and the positions changed, texture-coordinate changes (less whole wrap periods beyond half a
/// period) into the extra per-vertex values when it interpolates those. Nothing happens when the
/// two matrices have different vertex counts. Says which delta arrays are to be uploaded.
VertexDeltas computeVertexMotion(Workload& workload, const Workload& previous, std::uint32_t index,
                                 std::uint32_t previousIndex);

}  // namespace Kiln
