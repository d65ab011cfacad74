/*
 * Records a frame as nested, reusable lists: a workload holds framebuffer pairs, a pair holds
 * projections and a projection holds draw records and lights. Each level keeps its own count
 * beside a vector that may be longer, so a reset mostly zeroes counts, and entries past the count
 * are stale. Recording goes from the outside in: addFramebufferPair, then addProjection, then
 * addDrawCall, which also updates the pair's summary of its draws. Growing a list can move its
 * records, so references to them do not outlast the next append.
 */
#include "render/core/draw_data.h"

#include <atomic>
#include <cstring>

#include "render/core/render_target.h"

namespace Kiln {

namespace {

// Grows `records` to at least `count` entries, at least doubling the capacity when it must grow;
// existing entries keep their storage for reuse.
template <typename Record>
void growTo(std::vector<Record>& records, std::size_t count) {
    // Never shrinks, so the size says nothing about how many records are in use; the owner's count
    // does.
    if (records.size() >= count) {
        return;
    }
    if (records.capacity() < count) {
        // From capacity 4, a count of 5 reserves 8; from capacity 0, a count of 1 reserves 1.
        records.reserve(std::max(count, records.capacity() * 2));
    }
    records.resize(count);
}

DrawCallRecord emptyDrawCallRecord() {
    DrawCallRecord record;
    std::memset(static_cast<void*>(&record), 0, sizeof(record));
    // The rectangles are set after the memset, which would otherwise overwrite their empty state.
    record.rect.resetEmpty();
    record.scissor.resetEmpty();
    return record;
}

}  // namespace

void DrawCall::initialize() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    // The largest 16-bit value, so no world index lies above this starting minimum.
    minWorldIndex = 0xFFFF;
    rect.resetEmpty();
    scissor.resetEmpty();
    rectOrigins[0] = rectOrigins[1] = 0x800;
    scissorOrigins[0] = scissorOrigins[1] = 0x800;
}

void ProjectionLights::reset() {
    directional.clear();
    positional.clear();
    ambientSum = {};
    ambientCount = 0;
}

void ProjectionLights::addDirectional(const std::array<std::int8_t, 3>& direction,
                                      const std::array<std::uint8_t, 3>& color) {
    const Vector4 d = {direction[0] / 127.0f, direction[1] / 127.0f, direction[2] / 127.0f, 0.0f};
    const float r = color[0] / 255.0f;
    const float g = color[1] / 255.0f;
    const float b = color[2] / 255.0f;
    // The squared colour length makes bright lights dominate a merged entry. Reds of 255 and 51 in
    // one direction weigh 1 and 0.04 and sum to 1.008 over 1.04, about 0.97, where a plain mean
    // gives 0.6. A black light weighs 0 but still makes an entry, so a reader that divides by the
    // weight has to expect 0.
    const float weight = r * r + g * g + b * b;
    for (DirectionalLight& entry : directional) {
        // Exact float comparison is enough here: equal direction bytes give equal quotients, and
        // different bytes give different ones.
        if (entry.direction[0] == d[0] && entry.direction[1] == d[1] && entry.direction[2] == d[2]) {
            entry.weightedColor[0] += weight * r;
            entry.weightedColor[1] += weight * g;
            entry.weightedColor[2] += weight * b;
            entry.weight += weight;
            return;
        }
    }
    directional.push_back({d, {weight * r, weight * g, weight * b}, weight});
}

void ProjectionLights::addAmbient(const std::array<std::uint8_t, 3>& color) {
    for (int i = 0; i < 3; i++) {
        ambientSum[i] += color[i] / 255.0f;
    }
    ambientCount++;
}

void ProjectionLights::addLight(const RSPLight& light, bool pointLightingOn) {
    // Byte 3 marks a point light only while point lighting is on; otherwise it is ignored and
    // bytes 8 to 10 are read as a direction.
    if (pointLightingOn && lightByte(light, 3) != 0) {
        return;
    }
    addDirectional({static_cast<std::int8_t>(lightByte(light, 8)), static_cast<std::int8_t>(lightByte(light, 9)),
                    static_cast<std::int8_t>(lightByte(light, 10))},
                   {lightByte(light, 0), lightByte(light, 1), lightByte(light, 2)});
}

void ProjectionLights::addAmbientLight(const RSPLight& light) {
    addAmbient(std::array<std::uint8_t, 3>{lightByte(light, 0), lightByte(light, 1), lightByte(light, 2)});
}

// The draw and point light vectors keep their old records for reuse; only their counts return to
// 0.
void Projection::reset() {
    kind = 0;
    transformIndex = 0;
    drawCallCount = 0;
    pointLightCount = 0;
    reserved = 0;
    scissorUnion.resetEmpty();
    lights.reset();
}

void Projection::addDrawCall(const DrawCall& call) {
    if (drawCalls.size() <= drawCallCount) {
        if (drawCalls.capacity() <= drawCallCount) {
            drawCalls.reserve(std::max<std::size_t>(drawCallCount + 1, drawCalls.capacity() * 2));
        }
        drawCalls.resize(drawCallCount + 1, emptyDrawCallRecord());
    }
    // The cast copies just the DrawCall part. The fields a DrawCallRecord adds keep what an
    // earlier use of the record left, so the previous colours and their weight are cleared by hand
    // below.
    static_cast<DrawCall&>(drawCalls[drawCallCount]) = call;
    drawCalls[drawCallCount].previousColors = {};
    drawCalls[drawCallCount].previousColorWeight = 0.0f;
    drawCallCount++;
    if (!call.scissor.isEmpty()) {
        scissorUnion.merge(call.scissor);
    }
}

void appendProjectionLight(Projection& projection, const PointLight& light) {
    std::vector<PointLight>& lights = projection.pointLights;
    if (lights.size() <= projection.pointLightCount) {
        if (lights.capacity() <= projection.pointLightCount) {
            lights.reserve(std::max<std::size_t>(std::size_t{projection.pointLightCount} + 1, lights.capacity() * 2));
        }
        lights.resize(std::size_t{projection.pointLightCount} + 1);
    }
    lights[projection.pointLightCount++] = light;
}

// Leaves the image addresses, format, size and width alone; Workload::addFramebufferPair writes
// them after this call.
void FramebufferPair::reset() {
    flags = 0;
    endReason = 0;
    displayListAddress = 0;
    displayListCount = 0;
    projectionCount = 0;
    drawCount = 0;
    depthRead = 0;
    depthWrite = 0;
    framebuffersChanged = 0;
    std::memset(ditherCounts, 0, sizeof(ditherCounts));
    // Starts at 1 because addDrawCall can only lower it; a pair without draws therefore still
    // reads 1.
    fillRectanglesOnly = 1;
    changedFramebuffers.clear();
    operations.clear();
    postOperations.clear();
    scissorUnion.resetEmpty();
    drawnRect.resetEmpty();
    depthWrittenRect.resetEmpty();
}

std::uint32_t FramebufferPair::addProjection(std::uint32_t newTransformIndex, std::uint32_t newKind) {
    // The slot may hold a projection of an earlier frame, hence the reset before the new kind and
    // transform are written.
    growTo(projections, projectionCount + 1);
    Projection& projection = projections[projectionCount];
    projection.reset();
    projection.kind = newKind;
    projection.transformIndex = newTransformIndex;
    return projectionCount++;
}

bool FramebufferPair::currentProjectionMatches(std::uint32_t transformIndex, std::uint32_t kind) const {
    if (projectionCount == 0) {
        return false;
    }
    // Only the newest projection counts, as addDrawCall appends to no other; an equal one further
    // back does not match.
    const Projection& last = projections[projectionCount - 1];
    return last.transformIndex == transformIndex && last.kind == kind;
}

void FramebufferPair::addDrawCall(const DrawCall& call) {
    // Needs at least one projection: with a count of 0 the index would wrap around.
    Projection& last = projections[projectionCount - 1];
    last.addDrawCall(call);
    const auto low = static_cast<std::uint32_t>(call.otherMode);
    const auto high = static_cast<std::uint32_t>(call.otherMode >> 32);
    // Bits 4 and 5 of the low word are the RDP's depth compare and depth update. One draw that
    // sets them marks the pair until its reset.
    depthRead |= (low >> 4) & 1;
    depthWrite |= (low >> 5) & 1;
    // Stays 1 while each draw is in a rectangle projection (kind 3) and uses cycle type 3, the
    // fill mode. One other draw clears it for good.
    fillRectanglesOnly = (fillRectanglesOnly && last.kind == 3 && ((high >> 20) & 3) == 3) ? 1 : 0;
    drawCount++;
    ditherCounts[(high >> 6) & 3]++;
}

// Projections do not count: a pair that has one but no draws or operations is still empty, and
// addFramebufferPair reuses it.
bool FramebufferPair::isEmpty() const { return drawCount == 0 && operations.empty() && postOperations.empty(); }

// False only when the pair's single draw is a rectangle and an examined blender cycle selects a 3,
// m 2 and b 1. In one-cycle mode a low word of 0x0C844000 gives false; without bit 14, 0x0C840000
// leaves no cycle to examine and gives true.
bool FramebufferPair::findRectangleBlendMatch() const {
    if (drawCount != 1) {
        return true;
    }
    for (std::uint32_t p = 0; p < projectionCount; p++) {
        const Projection& projection = projections[p];
        if (projection.kind != 3 || projection.drawCallCount == 0) {
            continue;
        }
        const DrawCallRecord& draw = projection.drawCalls[0];
        const auto low = static_cast<std::uint32_t>(draw.otherMode);
        const auto high = static_cast<std::uint32_t>(draw.otherMode >> 32);
        const std::uint32_t cycleType = (high >> 20) & 3;
        // Cycle type 1 runs two blender cycles and type 0 one; copy and fill (2 and 3) run none,
        // so they give true.
        int activeCycles = cycleType == 1 ? 2 : (cycleType == 0 ? 1 : 0);
        if ((low & (1u << 14)) == 0 && activeCycles > 0) {
            activeCycles--;  // without force blend the last active cycle is not examined
        }
        for (int cycle = 0; cycle < activeCycles; cycle++) {
            // The second cycle's selectors sit two bits below the first's, for example at bit 24
            // instead of 26.
            const int shift = cycle == 0 ? 0 : -2;
            const std::uint32_t a = (low >> (26 + shift)) & 3;
            const std::uint32_t m = (low >> (22 + shift)) & 3;
            const std::uint32_t b = (low >> (18 + shift)) & 3;
            if (a == 3 && m == 2 && b == 1) {
                return false;
            }
        }
        // The pair's only draw has been examined, so later projections have nothing to add.
        return true;
    }
    return true;
}

void FramebufferPairList::resize(std::vector<FramebufferPair>& pairs, std::size_t count) { growTo(pairs, count); }

// A vector added to DrawData has to be emptied here too, or the last frame's elements would stay
// in front of the new ones and shift their indices.
void DrawData::clear() {
    positions.clear();
    velocities.clear();
    texcoords.clear();
    extraPerVertex.clear();
    vertexScratch.clear();
    colors.clear();
    projectionIndices.clear();
    worldIndices.clear();
    fogIndices.clear();
    lightIndices.clear();
    lightCounts.clear();
    lookAtIndices.clear();
    faceIndices.clear();
    screenOverrides.clear();
    clipPositions.clear();
    screenPositions.clear();
    rdpPositions.clear();
    rdpTexcoords.clear();
    rdpColors.clear();
    viewMatrices.clear();
    projectionMatrices.clear();
    viewProjectionMatrices.clear();
    worldMatrices.clear();
    tileRecords.clear();
    loadOperations.clear();
    textureRecords.clear();
    viewports.clear();
    clipRatios.clear();
    viewportOrigins.clear();
    fogRecords.clear();
    lightRecords.clear();
    lookAtRecords.clear();
    transformGroups.clear();
    worldGroupIndices.clear();
    worldMatrixAddresses.clear();
    worldMatrixPhysicalAddresses.clear();
    worldFirstVertices.clear();
    projectionGroupIndices.clear();
    drawParams.clear();
    drawMaterials.clear();
    renderParams.clear();
    texturePatchRecords.clear();
}

void Workload::reset(std::uint64_t newIdentifier) {
    static std::atomic<std::uint64_t> generations{0};
    // The counter is shared by all workloads and incremented before use, so the first generation
    // is 1 and 0 stays free.
    generation = ++generations;
    extendedFloat = 1.0f;
    identifier = 0;
    framebufferPairCount = 0;
    finishedPairCount = 0;
    drawCounter = 0;
    rate = 0;
    interpolationSteps = 0xFFFF;
    vertexTestTriangleVertices = 0;
    loadOperationsSeen = 0;
    matrixAddresses.clear();
    secondaryMatrixAddresses.clear();
    // One pair record exists even while the count is 0, because currentPairIndex then returns 0
    // and currentPair refers to this record.
    FramebufferPairList::resize(framebufferPairs, 1);
    framebufferPairs[0].reset();
    drawData.clear();
    ramStagingBuffer.clear();
    messages.clear();
    pointLights.clear();
    presentFlag = 0;
    retainedAlpha = 1.0f;
    transformGroupMap.clear();
    transformResetList.clear();
    transformGroupsCollected = false;
    sceneLightsAppended = false;
    streamRanges = {};
    for (GPUBufferSlot& slot : vertexOutputs.slots) slot.used = 0;
    texturePool.releaseAll();
    clearPresentState();
    identifier = newIdentifier;
}

bool Workload::addFramebufferPair(std::uint32_t colorAddress, std::uint8_t colorFormat, std::uint8_t colorSize,
                                  std::uint16_t colorWidth, std::uint32_t depthAddress) {
    bool added = false;
    // With three pairs and the last one empty, the count stays 3 and the result is false;
    // otherwise a fourth is appended.
    if (framebufferPairCount == 0 || !framebufferPairs[framebufferPairCount - 1].isEmpty()) {
        framebufferPairCount++;
        FramebufferPairList::resize(framebufferPairs, framebufferPairCount);
        added = true;
    }
    // Looked up after the resize, which may have moved the pairs.
    FramebufferPair& pair = framebufferPairs[framebufferPairCount - 1];
    pair.reset();
    pair.colorAddress = colorAddress;
    pair.colorFormat = colorFormat;
    pair.colorSize = colorSize;
    pair.colorWidth = colorWidth;
    pair.depthAddress = depthAddress;
    return added;
}

// Index 0 stands for both no pair and one pair; framebufferPairCount tells them apart.
std::int32_t Workload::currentPairIndex() const {
    return framebufferPairCount == 0 ? 0 : static_cast<std::int32_t>(framebufferPairCount) - 1;
}

// Takes a bit number, not a mask: 8 gives "Texture", while 1 << 8 gives "Unknown", as does 22
// (PrimDepth). The names are string literals, so callers may keep the pointer.
const char* drawAttributeName(std::uint32_t bit) {
    // The bits the tools list by name; the rest of the 29 (and any beyond) have none.
    switch (static_cast<DirtyBit>(bit)) {
    case DirtyBit::Zero: return "Zero";
    case DirtyBit::UID: return "UID";
    case DirtyBit::Tris: return "Tris";
    case DirtyBit::Scissor: return "Scissor";
    case DirtyBit::Combine: return "Combine";
    case DirtyBit::Texture: return "Texture";
    case DirtyBit::OtherMode: return "OtherMode";
    case DirtyBit::GeometryMode: return "GeometryMode";
    case DirtyBit::PrimColor: return "PrimColor";
    case DirtyBit::EnvColor: return "EnvColor";
    case DirtyBit::FogColor: return "FogColor";
    case DirtyBit::FillColor: return "FillColor";
    case DirtyBit::BlendColor: return "BlendColor";
    case DirtyBit::Lights: return "Lights";
    case DirtyBit::Extended: return "Extended";
    default: return "Unknown";
    }
}

}  // namespace Kiln
