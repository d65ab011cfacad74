#pragma once
// The transforms of a recorded frame as one presentation shows them: at another aspect ratio,
// with the inspector's camera, or between two recorded frames. Each upload builds present vectors
// in the Workload on the CPU and sends them into the workload's GPU buffers over the ones the
// frame submission wrote; a presentation that skips an upload first puts the recorded data back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/core/buffer_uploader.h"
#include "render/core/framebuffer_operation.h"
#include "render/core/matrix.h"
#include "render/core/presets.h"
#include "render/core/vi_history.h"

namespace Kiln {

struct RenderWorker;
struct Workload;
struct WorkloadQueue;

/// The two newest decomposed transforms of one tracked object and which of its parts may be
/// interpolated. Its owner feeds every new matrix through measureTranslation, measureRotation, for
/// model transforms setPerspective, and push, in that order, with the matrix it had before as
/// previous.
struct TransformHistory {
    std::array<DecomposedTransform, 2> slots{};
    Vector4 previousStep{};
    float rotationAngle = 0.0f;
    std::uint8_t currentSlot = 0;
    bool translation = false;
    bool rotation = false;  // the linear part in the matrix blend
    bool scale = false;
    bool skew = false;
    bool perspective = false;
    bool decomposed = true;

    /// Mode 0 off, 1 on, 2 on while the move neither jumps nor turns back.
    void measureTranslation(const Matrix& previous, const Matrix& current, std::uint8_t mode);
    /// Rotation mode 2 measures the angle turned and switches rotation on, with scale and skew
    /// when their modes are 2 too.
    void measureRotation(const Matrix& previous, const Matrix& current, std::uint8_t rotationMode,
                         std::uint8_t scaleMode, std::uint8_t skewMode);
    /// Perspective terms are blended only in mode 1; the matrices are not measured.
    void setPerspective(const Matrix& previous, const Matrix& current, std::uint8_t mode);
    /// A matrix with projective terms (m[0..2][3] not all zero) is never decomposed.
    void push(const Matrix& matrix, bool decompose);
    /// Weight 0 gives `previous`, 1 `current`: the switched parts of the two decomposed slots
    /// blended, or while either slot is not valid the matrix blend of the two matrices.
    Matrix interpolate(float t, const Matrix& previous, const Matrix& current, bool slerp) const;
};

/// How one camera or model transform continues one of the previous workload.
struct TransformMatch {
    TransformHistory history;
    std::uint32_t previousIndex = 0;  // in the previous workload's vector of the same kind
    std::uint8_t matched = 0;
};

/// How one tile's coordinates (uls, ult, lrs, lrt in 10.2) move: a display frame of weight w shows
/// base + step w, so that w = 1 is the recorded coordinate.
struct TileMatch {
    std::array<float, 4> step{};  // the last move that continued the one before
    std::array<float, 4> base{};  // the recorded coordinate less the step
    std::uint8_t matched = 0;
};

struct LookAtMatch {
    Vector4 deltaX{};  // how far the direction moved since the previous frame
    Vector4 deltaY{};
    std::uint8_t matched = 0;
};

/// How one workload of the queue is interpolated from the one recorded before it.
struct WorkloadInterpolation {
    std::vector<TransformMatch> projectionMatches;  // by camera (projection transform index)
    std::vector<TransformMatch> worldMatches;       // by world matrix
    std::vector<TileMatch> tileMatches;             // by tile record
    std::vector<LookAtMatch> lookAtMatches;         // by look-at record
    // Over the previous workload's world matrices, tile records and look-at records: already the
    // counterpart of one of this workload's.
    std::vector<bool> usedWorlds;
    std::vector<bool> usedTiles;
    std::vector<bool> usedLookAts;
    std::uint32_t previousWorkload = 0;
    std::uint8_t enabled = 0;  // filled by the transform matching for this frame state

    /// Empty and not enabled, keeping the vectors' storage.
    void clear();
};

struct ProjectionReference {
    std::uint32_t workloadIndex = 0;
    std::uint32_t pairIndex = 0;
    std::uint32_t projectionIndex = 0;
};
using ProjectionGroup = std::vector<ProjectionReference>;

/// The state of one presented frame that the workload render and the transform matching work
/// on: the workloads it draws, their projection groups and interpolation records.
struct FrameState {
    static constexpr std::size_t recordCount = 5;  // one per workload of the queue's ring

    PresetScene presetScene;  // reset to the defaults for every frame
    // The projections of the frame's workloads that show one camera into one framebuffer: of
    // kind 1 in the first list, of kind 2 in the second.
    std::vector<ProjectionGroup> firstProjectionGroups;
    std::vector<ProjectionGroup> secondProjectionGroups;
    std::vector<std::uint32_t> workloadIndices;  // in drawing order: one, or a blur pair
    std::uint32_t matched = 0;  // 1 once the transform matching filled the interpolation records
    std::vector<WorkloadInterpolation> interpolationRecords = std::vector<WorkloadInterpolation>(recordCount);

    /// Any selected workload carries the inspector's camera.
    bool needsTransformOverride(const WorkloadQueue& queue) const;
};

/// An entry of the present ring: what the display-list thread wrote for one VI field before
/// handing the slot on.
struct PresentSlot {
    VI vi;
    std::vector<std::uint8_t> rdramImage;  // the shown image's RDRAM bytes, console order
    std::vector<FramebufferOperation> framebufferOperations;
    std::uint64_t presentId = 0;   // never 0 once filled
    std::uint64_t workloadId = 0;  // the submission whose rendering the slot shows
    std::uint64_t sceneId = 0;     // a present-ready scene's number; 0 for a screen update
    std::uint8_t presented = 0;
    std::uint8_t repeatRequest = 0;  // shown again on request, without having been rewritten
    std::uint32_t overrideAddress = 0;
    std::uint8_t useOverride = 0;  // show the framebuffer at overrideAddress instead of the VI's
    std::uint8_t fieldPhaseNonNegative = 0;
    double fieldRate = 0.0;
};

struct TransformUploadContext {
    RenderWorker* worker = nullptr;
    WorkloadQueue* queue = nullptr;
    const FrameState* slot = nullptr;
    const FrameState* interpolationSlot = nullptr;  // absent: nothing is interpolated
    float weight = 1.0f;
    float secondWeight = 1.0f;
    float aspectScale = 1.0f;  // horizontal

    /// The slot has a record for the workload and it is enabled.
    bool interpolating(std::uint32_t workloadIndex) const;
    /// The workload recorded before it, or null.
    const Workload* previousWorkload(std::uint32_t workloadIndex) const;
};

/// Which present-time upload a slot carries, also the bit a Workload keeps while its GPU buffer
/// holds that upload's data instead of the recorded one.
enum class PresentUpload : std::uint8_t { projection = 1, world = 2, tile = 4, lookAt = 8 };

class TransformUploadSlot {
public:
    void prepareProjections(const TransformUploadContext& c);
    void submitProjections(const TransformUploadContext& c);
    void adjustProjectionGroup(const TransformUploadContext& c, const ProjectionGroup& group, std::uint32_t position);
    void prepareWorlds(const TransformUploadContext& c);
    void submitWorlds(const TransformUploadContext& c);
    void prepareTileCoordinates(const TransformUploadContext& c);
    /// False when no workload needed the upload (nothing submitted).
    bool submitTileCoordinates(const TransformUploadContext& c);
    void prepareLookAts(const TransformUploadContext& c);
    bool submitLookAts(const TransformUploadContext& c);
    /// For every selected workload whose buffer of `kind` still holds present-time data, uploads
    /// the recorded data again; false when none needed it (nothing submitted).
    bool restoreRecorded(const TransformUploadContext& c, PresentUpload kind);

    BufferUploader* uploader = nullptr;
    std::vector<BufferUpload> uploads;
};

}  // namespace Kiln
