/*
 * Rebuilds the matrices, tile rectangles and look-at vectors of recorded workloads for the moment
 * of presentation, between the previous frame's values and the current ones, and uploads them over
 * the recorded stream buffers. A prepare step fills a workload's present vectors from its
 * unchanged draw data; the matching submit step then hands pointers into those vectors to the
 * uploader, so prepare has to run first and the vectors must stay put while the upload reads them.
 * A bit mask in the workload remembers which buffers hold such data, so that the recorded values
 * can be put back later.
 */
#include "render/core/present_transforms.h"

#include <algorithm>
#include <cmath>

#include "render/core/draw_data.h"
#include "render/core/presentation_history.h"
#include "render/core/raster_instances.h"
#include "render/core/transform_matching.h"
#include "render/core/workload_buffers.h"

namespace Kiln {

namespace {

constexpr std::uint32_t storageFlag = static_cast<std::uint32_t>(rhi::RenderBufferFlag::STORAGE);

// Queues the first `count` elements of `source` for `target`. The entry keeps a pointer and copies
// nothing, so `source` must neither be resized nor destroyed until the uploader is done with it.
template <typename Element>
void appendUpload(std::vector<BufferUpload>& uploads, const std::vector<Element>& source, std::size_t count,
                  UploadTarget& target) {
    // Never more than the source holds: the uploader's thread reads `count` elements from it.
    count = std::min(count, source.size());
    // An empty source gives an entry with a null pointer and the range 0 to 0; the entry is still
    // queued for its target.
    uploads.push_back({source.empty() ? nullptr : source.data(), {0, count}, sizeof(Element), storageFlag, {},
                       &target});
}

UploadTarget& streamBuffer(Workload& workload, std::size_t index) { return workload.streamBuffers[index]; }

// The enumerators serve as masks, so each kind needs a bit of its own within the 8 bits. A set bit
// means the buffer holds present-time values and not the recorded ones.
bool has(const Workload& workload, PresentUpload kind) {
    return (workload.presentUploadsApplied & static_cast<std::uint8_t>(kind)) != 0;
}
void mark(Workload& workload, PresentUpload kind, bool applied) {
    const auto bit = static_cast<std::uint8_t>(kind);
    workload.presentUploadsApplied = applied ? workload.presentUploadsApplied | bit : workload.presentUploadsApplied & ~bit;
}

/// The recorded data of one present-time upload, back into its buffer.
void appendRecorded(std::vector<BufferUpload>& uploads, Workload& workload, PresentUpload kind) {
    // The entries point into the draw data itself, which therefore has to stay unchanged until the
    // upload is done.
    const DrawData& d = workload.drawData;
    switch (kind) {
        case PresentUpload::projection:
            appendUpload(uploads, d.viewProjectionMatrices, d.viewProjectionMatrices.size(),
                         streamBuffer(workload, UploadTargetIndex::viewProjectionMatrices));
            break;
        case PresentUpload::world:
            appendUpload(uploads, d.worldMatrices, d.worldMatrices.size(),
                         streamBuffer(workload, UploadTargetIndex::worldMatrices));
            break;
        case PresentUpload::tile:
            appendUpload(uploads, d.tileRecords, d.tileRecords.size(),
                         streamBuffer(workload, UploadTargetIndex::tileRecords));
            break;
        case PresentUpload::lookAt:
            appendUpload(uploads, d.lookAtRecords, d.lookAtRecords.size(),
                         streamBuffer(workload, UploadTargetIndex::lookAtRecords));
            break;
    }
    // The buffer is due to hold its recorded data again, so a later submit or restore finds
    // nothing to undo.
    mark(workload, kind, false);
}

/// lerp(x, y, u) = x (1 - u) + y u, element by element.
Matrix blendMatrix(const Matrix& x, const Matrix& y, float u) {
    // `u` is not clamped. With finite input, 0 gives `x` and 1 gives `y` exactly, which `x + (y -
    // x) u` would not promise after rounding.
    Matrix m;
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t k = 0; k < 4; ++k) m[r][k] = x[r][k] * (1.0f - u) + y[r][k] * u;
    }
    return m;
}

// Bends a blend weight without moving its ends. A bias above 1 holds the result nearer to the
// start: u = 0.5 with bias 3 gives 0.5 / (0.5 * 3 + 0.5) = 0.25. Bias 1 changes nothing, and a
// weight of 0, of 1 or outside that range comes back as it is, so the division is reached only in
// between.
float biasedWeight(float u, float bias) {
    if (bias == 1.0f || !(u > 0.0f && u < 1.0f)) return u;
    return u / ((1.0f - u) * bias + u);
}

// Vectors are rows here, multiplied from the left, so column 0 produces the clip-space x. Scaling
// it narrows or widens the picture and leaves y, z and w alone.
void scaleXColumn(Matrix& m, float f) {
    for (Vector4& row : m) row[0] *= f;
}

}  // namespace

// 0 is a valid workload index, so resetting `previousWorkload` does not by itself mark the record
// as unused. `enabled` does that, and `interpolating` tests it before the index is used.
void WorkloadInterpolation::clear() {
    projectionMatches.clear();
    worldMatches.clear();
    tileMatches.clear();
    lookAtMatches.clear();
    usedWorlds.clear();
    usedTiles.clear();
    usedLookAts.clear();
    previousWorkload = 0;
    enabled = 0;
}

// One workload with a camera override is enough for the whole frame. Indices outside the queue are
// skipped.
bool FrameState::needsTransformOverride(const WorkloadQueue& queue) const {
    for (const std::uint32_t index : workloadIndices) {
        if (index < queue.workloads.size() && queue.workloads[index].cameraOverrideEnabled != 0) return true;
    }
    return false;
}

// False without an interpolation slot, without a record for this workload, or with a record that
// is switched off. The order matters: the size is tested before the record is read.
bool TransformUploadContext::interpolating(std::uint32_t workloadIndex) const {
    return interpolationSlot != nullptr && workloadIndex < slot->interpolationRecords.size() &&
           slot->interpolationRecords[workloadIndex].enabled != 0;
}

// Does not check `workloadIndex` against the records, so call it only after `interpolating` has
// returned true for the same index. Null means that the record names a workload outside the queue.
const Workload* TransformUploadContext::previousWorkload(std::uint32_t workloadIndex) const {
    const std::uint32_t previous = slot->interpolationRecords[workloadIndex].previousWorkload;
    return previous < queue->workloads.size() ? &queue->workloads[previous] : nullptr;
}

void TransformUploadSlot::prepareProjections(const TransformUploadContext& c) {
    for (const std::uint32_t index : c.slot->workloadIndices) {
        if (index >= c.queue->workloads.size()) continue;
        Workload& w = c.queue->workloads[index];
        const DrawData& d = w.drawData;
        // Start from the recorded matrices. Transforms that no group refers to, or that are
        // skipped below, keep these values, and the six vectors get the size that the index `t` is
        // tested against.
        w.presentViewMatrices = d.viewMatrices;
        w.presentProjectionMatrices = d.projectionMatrices;
        w.presentViewProjectionMatrices = d.viewProjectionMatrices;
        w.secondViewMatrices = d.viewMatrices;
        w.secondProjectionMatrices = d.projectionMatrices;
        w.secondViewProjectionMatrices = d.viewProjectionMatrices;
    }
    // `position` counts from 0 in either list and is what a camera override's group number is
    // compared with. A transform that occurs in both lists is worked out again from the draw data,
    // so the later result replaces the earlier one and the aspect factor is not applied twice.
    for (std::uint32_t position = 0; position < c.slot->firstProjectionGroups.size(); ++position) {
        adjustProjectionGroup(c, c.slot->firstProjectionGroups[position], position);
    }
    for (std::uint32_t position = 0; position < c.slot->secondProjectionGroups.size(); ++position) {
        adjustProjectionGroup(c, c.slot->secondProjectionGroups[position], position);
    }
}

// Works out the present matrices of the projections in one group. For each it finds the previous
// frame's match, chooses the horizontal factor, puts in an overriding camera, and then blends for
// the two weights. A reference with an index out of range is passed over and keeps its recorded
// matrices.
void TransformUploadSlot::adjustProjectionGroup(const TransformUploadContext& c, const ProjectionGroup& group,
                                                std::uint32_t position) {
    for (const ProjectionReference& reference : group) {
        if (reference.workloadIndex >= c.queue->workloads.size()) continue;
        Workload& W = c.queue->workloads[reference.workloadIndex];
        if (reference.pairIndex >= W.framebufferPairCount) continue;
        const FramebufferPair& P = W.framebufferPairs[reference.pairIndex];
        if (reference.projectionIndex >= P.projectionCount) continue;
        const Projection& J = P.projections[reference.projectionIndex];
        const std::uint32_t t = J.transformIndex;
        const DrawData& d = W.drawData;
        // The present vectors were sized from the same vectors, so t fits all six of them too.
        if (t >= d.viewMatrices.size() || t >= d.projectionMatrices.size() || t >= W.presentViewMatrices.size() ||
            t >= W.presentViewProjectionMatrices.size()) {
            continue;
        }
        // A projection whose scissor area is empty shows nothing, so there is nothing to adjust.
        if (J.scissorUnion.isEmpty()) continue;

        const TransformMatch* match = nullptr;
        const Workload* previous = nullptr;
        // A camera override switches blending off for the workload's projections, including those
        // it does not replace. Otherwise a placed camera would be mixed with the previous frame's
        // recorded one.
        if (c.interpolating(reference.workloadIndex) && W.cameraOverrideEnabled == 0) {
            const WorkloadInterpolation& record = c.slot->interpolationRecords[reference.workloadIndex];
            previous = c.previousWorkload(reference.workloadIndex);
            if (previous != nullptr && t < record.projectionMatches.size() && record.projectionMatches[t].matched != 0) {
                // The index comes from matching against another workload, so it is tested against
                // both vectors that are read with it further down.
                const std::uint32_t p = record.projectionMatches[t].previousIndex;
                if (p < previous->drawData.viewMatrices.size() && p < previous->drawData.projectionMatrices.size()) {
                    match = &record.projectionMatches[t];
                }
            }
        }

        // The factor for clip-space x. An aspect setting of 2 applies 1 / `aspectScale`, so a
        // scale of 1.25 gives 0.8. A setting of 0, which also stands in for a missing group,
        // decides by the area drawn, and other values leave the factor at 1.
        float f = 1.0f;
        const std::uint32_t groupIndex = t < d.projectionGroupIndices.size() ? d.projectionGroupIndices[t] : 0xFFFFFFFF;
        const std::uint8_t aspect = groupIndex < d.transformGroups.size()
                                        ? d.transformGroups[groupIndex].settings[TransformGroupSetting::aspect]
                                        : 0;
        if (aspect == 2) {
            f = 1.0f / c.aspectScale;
        } else if (aspect == 0) {
            // The visible area is the scissor, cut down by the viewport if the projection uses
            // one. It is scaled only if it reaches both side edges of the pair's scissor and is
            // wider than it is high. A small panel inside the picture therefore keeps its shape
            // and its factor of 1.
            IntRect O = J.scissorUnion;
            if (J.usesViewport() && t < d.viewports.size() && t < d.clipRatios.size()) {
                O = O.intersection(viewportFixedRect(d.viewports[t], d.clipRatios[t]));
            }
            const bool noOrigin = t < d.viewportOrigins.size() && d.viewportOrigins[t] == 2048;
            const FixedRect fixed(O);
            if (!O.isNull() && noOrigin && O.left <= P.scissorUnion.left && O.right >= P.scissorUnion.right &&
                fixed.width(true, true) > fixed.height(true, true)) {
                f = 1.0f / c.aspectScale;
            }
        }

        // These are copies, so the recorded matrices stay as they are for the next presentation.
        Matrix V = d.viewMatrices[t];
        Matrix Pm = d.projectionMatrices[t];
        // The override replaces the camera of one group, and there only for projections of kind 1.
        // It comes before the scaling, so the replaced projection gets the factor as well.
        if (W.cameraOverrideEnabled != 0 && J.kind == 1 && W.cameraOverrideGroup == position) {
            V = W.cameraOverride[0];
            Pm = W.cameraOverride[2];
        }
        scaleXColumn(Pm, f);

        // Without a match both sets are the current matrices. The sets differ only in their
        // weight: `weight` for the present one, `secondWeight` for the second.
        Matrix V1 = V, V2 = V, P1 = Pm, P2 = Pm;
        if (match != nullptr) {
            const Matrix& prevV = previous->drawData.viewMatrices[match->previousIndex];
            Matrix prevP = previous->drawData.projectionMatrices[match->previousIndex];
            // The previous projection needs the same factor as the current one. With a factor of
            // 0.8 on one side only, the width of the picture would drift between 1 and 0.8 as the
            // weight changes.
            scaleXColumn(prevP, f);
            V1 = match->history.interpolate(c.weight, prevV, V, true);
            V2 = match->history.interpolate(c.secondWeight, prevV, V, true);
            // The projection is blended only if the match carries translation or rotation;
            // otherwise the current projection goes with whatever view the history gives.
            if (match->history.translation || match->history.rotation) {
                P1 = lerpMatrix(prevP, Pm, c.weight);
                P2 = lerpMatrix(prevP, Pm, c.secondWeight);
            }
        }
        W.presentViewMatrices[t] = V1;
        W.presentProjectionMatrices[t] = P1;
        // The product is formed from the blended parts. Blending two finished products instead
        // would mix the view's rotation and the projection element by element.
        W.presentViewProjectionMatrices[t] = multiplyMatrix(V1, P1);
        W.secondViewMatrices[t] = V2;
        W.secondProjectionMatrices[t] = P2;
        W.secondViewProjectionMatrices[t] = multiplyMatrix(V2, P2);
    }
}

// Uploads the present view-projection products, so `prepareProjections` must have run for the same
// slot. The number of elements is taken from the recorded matrices; a present vector that is still
// empty would be cut to an upload of no elements.
void TransformUploadSlot::submitProjections(const TransformUploadContext& c) {
    uploads.clear();
    for (const std::uint32_t index : c.slot->workloadIndices) {
        if (index >= c.queue->workloads.size()) continue;
        Workload& w = c.queue->workloads[index];
        appendUpload(uploads, w.presentViewProjectionMatrices, w.drawData.viewProjectionMatrices.size(),
                     streamBuffer(w, UploadTargetIndex::viewProjectionMatrices));
        mark(w, PresentUpload::projection, true);
    }
    uploader->submit(*c.worker, uploads);
}

namespace {

/// The camera a world matrix's first vertex is drawn with, or null.
const Matrix* cameraOfWorld(const DrawData& d, std::size_t world) {
    // Follows the world matrix to its first vertex, from there to that vertex's projection, and
    // from there to the matrix. Each index is tested before it is used, and null tells the caller
    // to leave the world matrix as recorded.
    if (world >= d.worldFirstVertices.size()) return nullptr;
    const std::uint32_t first = d.worldFirstVertices[world];
    if (first >= d.projectionIndices.size() || d.projectionIndices[first] >= d.viewProjectionMatrices.size())
        return nullptr;
    return &d.viewProjectionMatrices[d.projectionIndices[first]];
}

}  // namespace

// Builds the present, second and inverse world matrices from a history with one entry for each
// world matrix. It returns false, before it touches any vector, if the numbers differ or there are
// no world matrices, and the caller can then fall back on frame matching. Mind the order of the
// two weights: `second` comes first, and the compiler would not notice a swap.
bool Workload::applyCallHistory(const zvk::PresentationHistoryFrame& H, float second, float weight) {
    const std::vector<Matrix>& worlds = drawData.worldMatrices;
    if (H.callEntries.size() != worlds.size() || worlds.empty()) return false;
    presentWorldMatrices.clear();
    secondWorldMatrices.clear();
    inverseWorldMatrices.clear();
    for (std::size_t i = 0; i < worlds.size(); ++i) {
        const Matrix& C = worlds[i];
        const zvk::CallHistoryEntry& E = H.callEntries[i];
        Matrix present = C;
        Matrix secondMatrix = C;
        // The frame matcher's previous transform takes the call's vertices to clip space: under
        // this frame's camera it is the world matrix that drew them where they were.
        const Matrix* camera = E.interpolate != 0 ? cameraOfWorld(drawData, i) : nullptr;
        if (camera != nullptr && E.blended != 0) {
            // A call moved by its vertices' deltas: its model matrix over the blend of its previous
            // and its current camera, brought under this frame's camera.
            const Matrix inverseCamera = invertMatrix(*camera);
            const auto at = [&](float t) {
                // The vertices are multiplied by this frame's camera again when drawn. That
                // cancels the inverse and leaves the model matrix times the blended camera.
                return multiplyMatrix(multiplyMatrix(E.model, blendMatrix(E.previous, E.key, t)), inverseCamera);
            };
            // Tests the inverse through the start matrix: one infinite or undefined element leaves
            // both results at the recorded matrix.
            const Matrix start = at(0.0f);
            const bool usable = std::all_of(start.begin(), start.end(), [](const Vector4& row) {
                return std::all_of(row.begin(), row.end(), [](float v) { return std::isfinite(v); });
            });
            if (usable) {
                // At a weight of 1 the recorded matrix is used as it is, free of the rounding that
                // a trip through the inverse camera would add.
                if (weight < 1.0f) present = at(weight);
                if (second < 1.0f) secondMatrix = at(second);
            }
        } else if (camera != nullptr) {
            // A camera without an inverse leaves the call where it is.
            const Matrix previous = multiplyMatrix(E.previousTransform, invertMatrix(*camera));
            const bool usable = std::all_of(previous.begin(), previous.end(), [](const Vector4& row) {
                return std::all_of(row.begin(), row.end(), [](float v) { return std::isfinite(v); });
            });
            if (usable) {
                if (weight < 1.0f) present = blendMatrix(previous, C, weight);
                if (second < 1.0f) secondMatrix = blendMatrix(previous, C, second);
            }
        }
        // One push to each of the three vectors for each world matrix, blended or not.
        // `submitWorlds` compares their sizes with the recorded count and would otherwise ignore
        // them.
        presentWorldMatrices.push_back(present);
        secondWorldMatrices.push_back(secondMatrix);
        inverseWorldMatrices.push_back(invertMatrix(present));
    }
    return true;
}

// Takes the world matrices from the history record published for this workload, and returns false
// if there is none that fits, so that `prepareWorlds` uses the matches instead. A scene that is
// not held and has no world entries goes by its calls; otherwise there must be one entry for each
// world matrix.
bool Workload::applyHistoryWorlds(float second, float weight) {
    // The record is found by this workload's address. The shared pointer keeps it alive while it
    // is read, even if the registry drops it meanwhile.
    std::shared_ptr<zvk::PresentationHistoryFrame> H = findTraceRecord(reinterpret_cast<std::uintptr_t>(this));
    if (H == nullptr) return false;
    if (H->worldEntries.empty() && H->scene != 0 && H->hold == 0) return applyCallHistory(*H, second, weight);
    if (H->worldEntries.size() != drawData.worldMatrices.size()) return false;
    presentWorldMatrices.clear();
    secondWorldMatrices.clear();
    inverseWorldMatrices.clear();
    for (std::size_t i = 0; i < drawData.worldMatrices.size(); ++i) {
        const Matrix& C = drawData.worldMatrices[i];
        const zvk::HistoryWorldEntry& E = H->worldEntries[i];
        Matrix present = C;
        Matrix secondMatrix = C;
        // With endpoints, the blend runs between them and is then applied after `post`, at the
        // plain weight. With a previous matrix alone, it runs from there to the current one at the
        // biased weight. Without a previous matrix, both results stay the current one.
        if (E.hasPrevious != 0 && E.hasEndpoints != 0) {
            present = multiplyMatrix(E.post, blendMatrix(E.endpointA, E.endpointB, weight));
            secondMatrix = multiplyMatrix(E.post, blendMatrix(E.endpointA, E.endpointB, second));
        } else if (E.hasPrevious != 0) {
            present = blendMatrix(E.previous, C, biasedWeight(weight, E.bias));
            secondMatrix = blendMatrix(E.previous, C, biasedWeight(second, E.bias));
        }
        presentWorldMatrices.push_back(present);
        secondWorldMatrices.push_back(secondMatrix);
        inverseWorldMatrices.push_back(invertMatrix(present));
    }
    return true;
}

void Workload::clearPresentState() {
    presentViewMatrices.clear();
    presentProjectionMatrices.clear();
    presentViewProjectionMatrices.clear();
    secondViewMatrices.clear();
    secondProjectionMatrices.clear();
    secondViewProjectionMatrices.clear();
    presentWorldMatrices.clear();
    secondWorldMatrices.clear();
    inverseWorldMatrices.clear();
    presentTileRecords.clear();
    presentLookAtRecords.clear();
    // A reset workload's buffers are uploaded afresh by its frame submission.
    presentUploadsApplied = 0;
}

// Tries the history record first and the frame matches second. Whichever is used, the inverse
// matrices are filled for each world matrix, because `submitWorlds` has no recorded data to use in
// their place.
void TransformUploadSlot::prepareWorlds(const TransformUploadContext& c) {
    for (const std::uint32_t index : c.slot->workloadIndices) {
        if (index >= c.queue->workloads.size()) continue;
        Workload& W = c.queue->workloads[index];
        if (W.applyHistoryWorlds(c.secondWeight, c.weight)) continue;
        W.presentWorldMatrices.clear();
        W.inverseWorldMatrices.clear();
        W.secondWorldMatrices.clear();
        const std::vector<Matrix>& worlds = W.drawData.worldMatrices;
        // Without interpolation the present and second vectors stay empty. `submitWorlds` sees
        // that their size does not fit and uploads the recorded matrices.
        if (!c.interpolating(index)) {
            for (const Matrix& C : worlds) W.inverseWorldMatrices.push_back(invertMatrix(C));
            continue;
        }
        const WorkloadInterpolation& record = c.slot->interpolationRecords[index];
        const Workload* previous = c.previousWorkload(index);
        for (std::size_t i = 0; i < worlds.size(); ++i) {
            const Matrix& C = worlds[i];
            Matrix present = C;
            Matrix secondMatrix = C;
            // A matrix with no usable match keeps its current value for both weights and so stands
            // still between the two frames.
            if (previous != nullptr && i < record.worldMatches.size() && record.worldMatches[i].matched != 0 &&
                record.worldMatches[i].previousIndex < previous->drawData.worldMatrices.size()) {
                const TransformMatch& match = record.worldMatches[i];
                const Matrix& prev = previous->drawData.worldMatrices[match.previousIndex];
                present = match.history.interpolate(c.weight, prev, C, true);
                secondMatrix = match.history.interpolate(c.secondWeight, prev, C, true);
            }
            W.presentWorldMatrices.push_back(present);
            W.inverseWorldMatrices.push_back(invertMatrix(present));
            W.secondWorldMatrices.push_back(secondMatrix);
        }
    }
}

// Fills three buffers for each workload: the world matrices at the present weight, those at the
// second weight as the previous ones, and the inverses. It relies on `prepareWorlds` having run
// for the same slot.
void TransformUploadSlot::submitWorlds(const TransformUploadContext& c) {
    uploads.clear();
    for (const std::uint32_t index : c.slot->workloadIndices) {
        if (index >= c.queue->workloads.size()) continue;
        Workload& w = c.queue->workloads[index];
        const std::vector<Matrix>& worlds = w.drawData.worldMatrices;
        const std::size_t n = worlds.size();
        const bool present = w.presentWorldMatrices.size() == n;
        const bool second = w.secondWorldMatrices.size() == n;
        appendUpload(uploads, present ? w.presentWorldMatrices : worlds, n,
                     streamBuffer(w, UploadTargetIndex::worldMatrices));
        appendUpload(uploads, second ? w.secondWorldMatrices : worlds, n,
                     streamBuffer(w, UploadTargetIndex::previousWorldMatrices));
        appendUpload(uploads, w.inverseWorldMatrices, n,
                     streamBuffer(w, UploadTargetIndex::inverseTransposedWorldMatrices));
        // If the recorded matrices were uploaded, the bit is cleared, since the buffer then needs
        // no restoring.
        mark(w, PresentUpload::world, present);
    }
    uploader->submit(*c.worker, uploads);
}

void TransformUploadSlot::prepareTileCoordinates(const TransformUploadContext& c) {
    for (const std::uint32_t index : c.slot->workloadIndices) {
        if (index >= c.queue->workloads.size() || !c.interpolating(index)) continue;
        Workload& W = c.queue->workloads[index];
        // A fresh copy for each presentation, so that blends do not build up on one another.
        W.presentTileRecords = W.drawData.tileRecords;
        const std::vector<TileMatch>& matches = c.slot->interpolationRecords[index].tileMatches;
        for (std::size_t i = 0; i < W.presentTileRecords.size() && i < matches.size(); ++i) {
            if (matches[i].matched == 0) continue;
            TileRecord& tile = W.presentTileRecords[i];
            // The order has to be that of the match's `base` values. With a base of 8, a recorded
            // value of 16 and a weight of 0.25 the result is 8 * 0.75 + 16 * 0.25 = 10.
            float* fields[4] = {&tile.uls, &tile.ult, &tile.lrs, &tile.lrt};
            for (std::size_t k = 0; k < 4; ++k) {
                // base + step w, which the two products keep exactly the recorded value at w = 1.
                *fields[k] = matches[i].base[k] * (1.0f - c.weight) + *fields[k] * c.weight;
            }
        }
    }
}

// An interpolating workload gets its blended records. Another one is touched only if an earlier
// presentation left blended records in its buffer, and then the recorded ones go back. False means
// that nothing was handed to the worker.
bool TransformUploadSlot::submitTileCoordinates(const TransformUploadContext& c) {
    uploads.clear();
    for (const std::uint32_t index : c.slot->workloadIndices) {
        if (index >= c.queue->workloads.size()) continue;
        Workload& w = c.queue->workloads[index];
        if (c.interpolating(index)) {
            appendUpload(uploads, w.presentTileRecords, w.drawData.tileRecords.size(),
                         streamBuffer(w, UploadTargetIndex::tileRecords));
            mark(w, PresentUpload::tile, true);
        } else if (has(w, PresentUpload::tile)) {
            appendRecorded(uploads, w, PresentUpload::tile);
        }
    }
    if (uploads.empty()) return false;
    uploader->submit(*c.worker, uploads);
    return true;
}

void TransformUploadSlot::prepareLookAts(const TransformUploadContext& c) {
    for (const std::uint32_t index : c.slot->workloadIndices) {
        if (index >= c.queue->workloads.size() || !c.interpolating(index)) continue;
        Workload& W = c.queue->workloads[index];
        W.presentLookAtRecords = W.drawData.lookAtRecords;
        const std::vector<LookAtMatch>& matches = c.slot->interpolationRecords[index].lookAtMatches;
        for (std::size_t i = 0; i < W.presentLookAtRecords.size() && i < matches.size(); ++i) {
            if (matches[i].matched == 0) continue;
            LookAtRecord& record = W.presentLookAtRecords[i];
            for (std::size_t k = 0; k < 3; ++k) {
                // Steps back from the recorded vector by the part of the movement still to come.
                // With a value of 0.6, a delta of 0.2 and a weight of 0.5 this gives 0.5; a weight
                // of 1 keeps the recorded value. The result is not brought back to unit length
                // here.
                record.x[k] -= (1.0f - c.weight) * matches[i].deltaX[k];
                record.y[k] -= (1.0f - c.weight) * matches[i].deltaY[k];
            }
        }
    }
}

// Works as `submitTileCoordinates` does, with a bit of its own, so look-at vectors and tiles can
// be restored independently.
bool TransformUploadSlot::submitLookAts(const TransformUploadContext& c) {
    uploads.clear();
    for (const std::uint32_t index : c.slot->workloadIndices) {
        if (index >= c.queue->workloads.size()) continue;
        Workload& w = c.queue->workloads[index];
        if (c.interpolating(index)) {
            appendUpload(uploads, w.presentLookAtRecords, w.drawData.lookAtRecords.size(),
                         streamBuffer(w, UploadTargetIndex::lookAtRecords));
            mark(w, PresentUpload::lookAt, true);
        } else if (has(w, PresentUpload::lookAt)) {
            appendRecorded(uploads, w, PresentUpload::lookAt);
        }
    }
    if (uploads.empty()) return false;
    uploader->submit(*c.worker, uploads);
    return true;
}

// Puts the recorded data of one kind back for the slot's workloads whose bit is set. Queuing it
// clears the bit, so a second call straight after finds nothing to do and returns false.
bool TransformUploadSlot::restoreRecorded(const TransformUploadContext& c, PresentUpload kind) {
    uploads.clear();
    for (const std::uint32_t index : c.slot->workloadIndices) {
        if (index >= c.queue->workloads.size()) continue;
        Workload& w = c.queue->workloads[index];
        if (has(w, kind)) appendRecorded(uploads, w, kind);
    }
    if (uploads.empty()) return false;
    uploader->submit(*c.worker, uploads);
    return true;
}

}  // namespace Kiln
