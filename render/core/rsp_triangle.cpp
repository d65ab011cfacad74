// Triangles of loaded vertices and the projections they are drawn under, with the screen areas
// each framebuffer pair touches.

#include <algorithm>
#include <cmath>

#include "render/core/rdp.h"
#include "render/core/rsp.h"
#include "render/core/state.h"

namespace Kiln {

namespace {

// Turns three vertex corners into a triangle of the pending draw call. addTriangle checks the
// corners; recordTriangle flushes the pending draw where projection or other state differs,
// appends the face and widens the screen areas of the current framebuffer pair. Under orthographic
// projections it remembers a right-angled triangle, so that the next one, if it closes a
// rectangle, can be split off with it into two one-triangle draws. The draw's triangle count and
// the Workload's face indices must grow in step, because the split counts back from the end.
constexpr std::uint32_t depthUpdateBit = 1u << 5;

// The size must be at least 1: a size of 0 would become a huge index.
std::size_t top(std::int32_t size) { return static_cast<std::size_t>(size - 1); }

// Screen coordinates whose 10.2 form fits 32 bits with room for the rounding up.
constexpr float coordinateLimit = 536870000.0f;

// The 10.2 edges of a screen coordinate: truncated toward zero, and its ceiling (the truncated
// value plus 1 when below). False for a coordinate that does not fit 32 bits, or NaN.
bool quarterPixelEdges(float pixels, std::int32_t& low, std::int32_t& high) {
    // Negated so that NaN, which fails both comparisons, is refused as well. The limit times 4 is
    // 2147480000, below the 32-bit maximum of 2147483647, so the casts below stay in range.
    if (!(pixels > -coordinateLimit && pixels < coordinateLimit)) {
        return false;
    }
    // 10.3 gives low 41 and high 44: the low edge keeps quarter pixels, the high edge goes up to a
    // whole pixel. -1.5 gives -6 and -4.
    low = static_cast<std::int32_t>(pixels * 4.0f);
    const auto truncated = static_cast<std::int32_t>(pixels);
    // Without a branch: the fraction of screen coordinates is unpredictable.
    high = (truncated + static_cast<std::int32_t>(static_cast<float>(truncated) < pixels)) * 4;
    return true;
}

// IntRect::merge, inline on the triangle path.
inline void widen(IntRect& rect, const IntRect& other) {
    // The other rectangle's edges are taken without a test for emptiness, so callers test first.
    rect.left = std::min(rect.left, other.left);
    rect.top = std::min(rect.top, other.top);
    rect.right = std::max(rect.right, other.right);
    rect.bottom = std::max(rect.bottom, other.bottom);
}

// lround(pixels x 4), halves away from zero, clamped to 32 bits.
std::int32_t roundedQuarterPixels(float pixels) {
    const double fixed = static_cast<double>(pixels) * 4.0;
    if (!(fixed > -2147483648.0 && fixed < 2147483647.0)) {
        return fixed > 0 ? INT32_MAX : (fixed < 0 ? INT32_MIN : 0);
    }
    // The cast truncates toward zero, so the half is added away from zero first: 10.125 pixels is
    // 40.5 and becomes 41, -10.125 becomes -41.
    return static_cast<std::int32_t>(fixed < 0 ? fixed - 0.5 : fixed + 0.5);
}

}  // namespace

// Tries each corner as p with the next two as q and r, and returns the index of the one whose
// sides run along both axes, or -1. For (0,0), (10,0), (0,5) the first try has q on p's row and r
// in p's column, so the result is 0. The comparisons are exact.
std::int32_t rightAngleCorner(const std::array<Float2, 3>& corners) {
    for (std::int32_t i = 0; i < 3; ++i) {
        const Float2& p = corners[static_cast<std::size_t>(i)];
        const Float2& q = corners[static_cast<std::size_t>((i + 1) % 3)];
        const Float2& r = corners[static_cast<std::size_t>((i + 2) % 3)];
        const bool alongX = q[1] == p[1] && r[0] == p[0];
        const bool alongY = q[0] == p[0] && r[1] == p[1];
        // Both legs of non-zero length: q and r differ from p, and from each other, on both axes.
        if ((alongX || alongY) && q[0] != r[0] && q[1] != r[1]) {
            return i;
        }
    }
    return -1;
}

// Returns 1 for a perspective matrix and 2 otherwise. recordTriangle treats 2 as orthographic, and
// a matrix of zeros lands there too.
std::uint32_t RSP::projectionKind() const {
    const Matrix& p = perspectiveStack[top(projectionStackSize)];
    return p[3][3] == 0.0f && std::fabs(p[1][1]) > 1e-6f ? 1 : 2;
}

// Records the group and matrices that changed, then adds the projection to the current framebuffer
// pair. The group goes first because the projection's entry stores its record index. Callers flush
// the pending draw beforehand, as its triangles belong to the old projection.
void RSP::addProjection(std::uint32_t kind) {
    if (state.workloadQueue == nullptr) {
        return;
    }
    Workload& workload = state.currentWorkload();
    DrawData& data = workload.drawData;
    if (projectionGroupChanged != 0) {
        projectionGroupRecordIndex = static_cast<std::uint32_t>(data.transformGroups.size());
        data.transformGroups.push_back(projectionGroupStack[top(projectionGroupStackSize)]);
        projectionGroupChanged = 0;
    }
    // A transform index of a Workload reset since is recorded again in this one.
    if (projectionChanged != 0 || viewportChanged != 0 || transformIndex >= data.viewMatrices.size()) {
        const std::size_t p = top(projectionStackSize);
        // Read before the push, so it names the entry about to be added. The vectors below are
        // pushed together to keep that index valid in each.
        transformIndex = static_cast<std::uint16_t>(data.viewMatrices.size());
        workload.matrixAddresses.emplace(projectionPhysicalAddresses[p],
                                         static_cast<std::uint32_t>(data.projectionGroupIndices.size()));
        data.viewMatrices.push_back(multiplyMatrix(inverseViewSideTransform, viewStack[p]));
        data.projectionMatrices.push_back(multiplyMatrix(inverseProjectionSideTransform, perspectiveStack[p]));
        data.viewProjectionMatrices.push_back(multiplyMatrix(inverseWorldSideTransform, projectionStack[p]));
        data.projectionGroupIndices.push_back(projectionGroupRecordIndex);
        data.viewports.push_back(viewport());
        data.viewportOrigins.push_back(viewportOrigins[top(viewportStackSize)]);
        data.clipRatios.push_back(clipRatios);
        projectionChanged = 0;
        viewportChanged = 0;
    }
    currentProjection = static_cast<std::int32_t>(workload.currentPair().addProjection(transformIndex, kind));
}

// Corners are vertex slots, or Workload vertex indices when workloadIndices is set. An unusable
// triangle is dropped silently, which lets recordTriangle index the vertex vectors without checks.
void RSP::addTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, bool workloadIndices) {
    if ((geometryMode() & cullBothMask) == cullBothMask || state.workloadQueue == nullptr) {
        return;
    }
    // A corner without a vertex of this Workload would index past the per-vertex vectors.
    {
        const Workload& current = state.currentWorkload();
        const DrawData& data = current.drawData;
        const std::size_t vertexCount =
            std::min({data.screenPositions.size(), data.texcoords.size(), data.worldIndices.size()});
        const auto isVertex = [&](std::uint32_t corner) {
            if (workloadIndices) {
                return corner < vertexCount;
            }
            // The range test comes first, as it guards both array reads. A slot filled under
            // another generation holds an index that means nothing in this Workload.
            return corner < 256 && vertexGenerations[corner] == current.generation &&
                   vertexIndices[corner] < vertexCount;
        };
        if (!isVertex(a) || !isVertex(b) || !isVertex(c)) {
            return;
        }
    }
    if (workloadIndices) {
        recordTriangle(a, b, c);
        return;
    }
    drawCheckedTriangle(a, b, c);
}

// Appends one triangle given by Workload vertex indices that are already known to be in range.
void RSP::recordTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const std::uint32_t geometry = geometryMode();
    RDP& rdp = *state.rdp;
    rdp.flushImageChanges();

    const std::uint32_t kind = projectionKind();
    if (!state.currentWorkload().currentPair().currentProjectionMatches(transformIndex, kind)) {
        state.flushDrawCall();
        addProjection(kind);
    }
    // Rectangles of orthographic projections: a triangle that completes the pending draw's last
    // triangle into a screen-aligned rectangle splits both off into one-triangle draws with their
    // quad words, and the draw after the rectangle starts anew.
    if (state.drawCall.quadWords[0] != 0) {
        state.flushDrawCall();
    }
    // Taken before culling may swap a and c; the rectangle tests do not depend on the order of the
    // corners.
    std::array<Float2, 3> corners{};
    {
        const DrawData& data = state.currentWorkload().drawData;
        const std::array<std::uint32_t, 3> vertex = {a, b, c};
        for (std::size_t i = 0; i < 3; ++i) {
            corners[i] = {data.screenPositions[vertex[i]][0], data.screenPositions[vertex[i]][1]};
        }
    }
    const bool rectangleHalf = kind == 2 && rightAngleCorner(corners) >= 0;
    if (rectangleHalf && completesOpenRectangle(corners)) {
        splitOpenRectangle();
    }

    DrawCall& call = state.drawCall;
    if (call.textureOn != textureOn || call.textureTile != textureTile || call.textureLevels != textureLevels) {
        call.textureOn = textureOn;
        call.textureTile = textureTile;
        call.textureLevels = textureLevels;
        state.markDirty(DirtyBit::Texture);
    }
    if (state.flushIfDirty()) {
        state.updateDrawCall();
    }

    // Reverses the winding for front culling, so that the facing test below uses one sign for both
    // modes.
    if ((geometry & cullBothMask) == cullFrontBit) {
        std::swap(a, c);
    }

    Workload& workload = state.currentWorkload();
    DrawData& data = workload.drawData;
    const bool textured = call.tileCount != 0;
    for (const std::uint32_t corner : {a, b, c}) {
        if (textured) {
            rdp.extendTexcoordBounds(data.texcoords[corner][0], data.texcoords[corner][1]);
        }
        call.minWorldIndex = std::min(call.minWorldIndex, data.worldIndices[corner]);
        call.maxWorldIndex = std::max(call.maxWorldIndex, data.worldIndices[corner]);
    }
    // Stored even for a triangle that faces away, and counted below in the same way; such a
    // triangle only leaves the screen areas unchanged.
    data.faceIndices.push_back(a);
    data.faceIndices.push_back(b);
    data.faceIndices.push_back(c);

    bool facing = true;
    if ((geometry & cullBothMask) != 0) {
        const Vector4& p0 = data.screenPositions[a];
        const Vector4& p1 = data.screenPositions[b];
        const Vector4& p2 = data.screenPositions[c];
        // Twice the signed screen area: (0,0), (0,10), (10,0) gives 10 x 10 - 0 = 100 and passes,
        // the reverse order gives -100. An area of 0 passes too, as for the vertex test's
        // triangles.
        facing = (p1[1] - p0[1]) * (p2[0] - p0[0]) - (p2[1] - p0[1]) * (p1[0] - p0[0]) >= 0.0f;
    }

    const IntRect& scissor = rdp.scissor();
    if (facing && !scissor.isEmpty()) {
        FramebufferPair& pair = workload.currentPair();
        widen(pair.scissorUnion, scissor);
        IntRect bounds;
        for (const std::uint32_t corner : {a, b, c}) {
            const Vector4& p = data.screenPositions[corner];
            std::int32_t low = 0;
            std::int32_t high = 0;
            // A coordinate that does not fit leaves this axis to the other corners.
            if (quarterPixelEdges(p[0], low, high)) {
                bounds.left = std::min(bounds.left, low);
                bounds.right = std::max(bounds.right, high);
            }
            if (quarterPixelEdges(p[1], low, high)) {
                bounds.top = std::min(bounds.top, low);
                bounds.bottom = std::max(bounds.bottom, high);
            }
        }
        const ViewportRecord& v = viewport();
        // With translation 160, scale 160 and ratios 1 and -1, x1 is 0 and x2 is 1280, or 320
        // pixels. The min and max below take the two edges in either order.
        const std::int32_t x1 = roundedQuarterPixels(v.translation[0] - clipRatios[0] * v.scale[0]);
        const std::int32_t y1 = roundedQuarterPixels(v.translation[1] - clipRatios[1] * v.scale[1]);
        const std::int32_t x2 = roundedQuarterPixels(v.translation[0] - clipRatios[2] * v.scale[0]);
        const std::int32_t y2 = roundedQuarterPixels(v.translation[1] - clipRatios[3] * v.scale[1]);
        // clip, scissor and bounds are each valid here or the area is empty, so the nested
        // intersections reduce to one.
        const IntRect area(std::max({std::min(x1, x2), scissor.left, bounds.left}),
                           std::max({std::min(y1, y2), scissor.top, bounds.top}),
                           std::min({std::max(x1, x2), scissor.right, bounds.right}),
                           std::min({std::max(y1, y2), scissor.bottom, bounds.bottom}));
        if (!bounds.isEmpty() && !area.isEmpty()) {
            widen(pair.drawnRect, area);
            if ((rdp.otherModeLow & depthUpdateBit) != 0) {
                widen(pair.depthWrittenRect, area);
            }
        }
    }
    call.triangleCount++;
    // Cleared for each triangle, so an open half can only be the latest one. A rectangle's second
    // half has quadWords[0] set and opens nothing.
    openRectangleHalf = {};
    if (rectangleHalf && call.quadWords[0] == 0) {
        openRectangleHalf.generation = workload.generation;
        openRectangleHalf.pair = workload.framebufferPairCount - 1;
        openRectangleHalf.projection = workload.currentPair().projectionCount - 1;
        openRectangleHalf.faceEnd = data.faceIndices.size();
        openRectangleHalf.corners = corners;
    }
}

// Gives the last pending triangle, the first half, a draw of its own and prepares the next draw
// for the second half, which recordTriangle then appends. At least one triangle must be pending.
void RSP::splitOpenRectangle() {
    DrawCall& call = state.drawCall;
    const DrawData& data = state.currentWorkload().drawData;
    const std::uint32_t pending = call.triangleCount;
    // With 30 face indices and 3 triangles pending, base is 21: the last triangle takes 27 to 29.
    const std::size_t base = data.faceIndices.size() - 3 * std::size_t{pending};
    // The world index range of the pending triangles first ... last - 1.
    const auto worldRange = [&](std::size_t first, std::size_t last) {
        call.minWorldIndex = 0xFFFF;
        call.maxWorldIndex = 0;
        for (std::size_t i = base + 3 * first; i < base + 3 * last; ++i) {
            const std::uint16_t world = data.worldIndices[data.faceIndices[i]];
            call.minWorldIndex = std::min(call.minWorldIndex, world);
            call.maxWorldIndex = std::max(call.maxWorldIndex, world);
        }
    };
    if (pending > 1) {
        // The range gathered so far covers the last triangle as well, so each part gets its own.
        worldRange(0, pending - 1);
        call.triangleCount = pending - 1;
        state.flushDrawCall();
        call.triangleCount = 1;
    }
    worldRange(pending - 1, pending);
    // Both halves sample what the rectangle's first tile was last loaded with.
    const std::uint32_t key = call.tileCount != 0 ? state.rdp->tileSourceWord(call.textureTile) : 0;
    call.quadWords[0] = 1;
    call.quadWords[1] = 1;
    call.keyWord = key;
    state.flushDrawCall();
    call.quadWords[0] = 1;
    call.quadWords[1] = 0;
    call.keyWord = key;
}

// Besides the corners, the generation, pair and projection must be unchanged. The pair count is
// compared before open.pair serves as an index, and generation 0 means that no half is open.
bool RSP::completesOpenRectangle(const std::array<Float2, 3>& corners) const {
    const RectangleHalf& open = openRectangleHalf;
    const Workload& workload = state.currentWorkload();
    // The open half must be the last triangle of the pending draw.
    if (open.generation == 0 || open.generation != workload.generation || state.drawCall.triangleCount == 0 ||
        open.faceEnd != workload.drawData.faceIndices.size() || workload.framebufferPairCount != open.pair + 1 ||
        workload.framebufferPairs[open.pair].projectionCount != open.projection + 1) {
        return false;
    }
    // The other half holds the open half's two far corners and the rectangle's fourth.
    const std::int32_t r = rightAngleCorner(open.corners);
    const Float2& right = open.corners[static_cast<std::size_t>(r)];
    const Float2& h1 = open.corners[static_cast<std::size_t>((r + 1) % 3)];
    const Float2& h2 = open.corners[static_cast<std::size_t>((r + 2) % 3)];
    // Takes the coordinate that differs from the right angle on each axis: with right (0,0), h1
    // (10,0) and h2 (0,5) it is (10,5).
    const Float2 fourth = {h1[0] == right[0] ? h2[0] : h1[0], h1[1] == right[1] ? h2[1] : h1[1]};
    for (const Float2& wanted : {h1, h2, fourth}) {
        if (std::find(corners.begin(), corners.end(), wanted) == corners.end()) {
            return false;
        }
    }
    return true;
}

// Draws a triangle with one vertex as all three corners under mode 1, marking the state dirty on
// both sides so that neighbouring draws do not share the mode. The Workload index is kept because
// the slot may be loaded anew before endVertexTest.
void RSP::beginVertexTest(std::uint32_t slot) {
    vertexTestMode = 1;
    vertexTestIndex = vertexIndices[slot & 0xFF];
    state.markDirty(DirtyBit::Extended);
    addTriangle(slot & 0xFF, slot & 0xFF, slot & 0xFF, false);
    vertexTestMode = 0;
    state.markDirty(DirtyBit::Extended);
}

// Repeats the one-vertex triangle under mode 2, by the kept Workload index instead of a slot.
void RSP::endVertexTest() {
    vertexTestMode = 2;
    state.markDirty(DirtyBit::Extended);
    addTriangle(vertexTestIndex, vertexTestIndex, vertexTestIndex, true);
    vertexTestMode = 0;
    state.markDirty(DirtyBit::Extended);
}

}  // namespace Kiln
