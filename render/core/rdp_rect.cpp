// Screen-space geometry of the RDP: fill and texture rectangles over a unit quad, and raw
// triangles, each in a projection of its own kind with transform index 0.

#include <algorithm>
#include <cmath>

#include "render/core/rdp.h"
#include "render/core/state.h"

namespace Kiln {

namespace {

// Projection kinds. A draw joins the pair's current projection when both the kind and transform
// index 0 match; otherwise a new projection is added.
constexpr std::uint32_t rectangleKind = 3;
constexpr std::uint32_t rawTriangleKind = 4;
constexpr std::uint32_t depthUpdateBit = 1u << 5;
// The upper bit of the two-bit cycle type at bits 20-21 of the high mode word, so it is set for
// type 2 (copy) and type 3 (fill) alike.
constexpr std::uint32_t copyOrFillBit = 1u << 21;
constexpr std::uint32_t copyCycle = 2;

// Two triangles whose corners run top left, top right, bottom left, then bottom right, top right,
// bottom left. The texture coordinates that drawRect appends must keep this order.
constexpr std::array<Vector4, 6> unitQuad = {{{-1, 1, 0, 1}, {1, 1, 0, 1}, {-1, -1, 0, 1},
                                              {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, -1, 0, 1}}};

std::uint32_t cycleType(std::uint32_t otherModeHigh) { return (otherModeHigh >> 20) & 3; }

// A texel bound as an integer: toward zero, or up; non-finite values leave the bound.
bool texelBound(float value, bool up, std::int32_t& out) {
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    // The limit is the largest float below 2^31, so the cast below cannot overflow.
    if (!(value > -2147483520.0f && value < 2147483520.0f)) {
        return false;
    }
    out = static_cast<std::int32_t>(up ? std::ceil(value) : std::trunc(value));
    return true;
}

// A step position in texels: the pixel count times the 5.10 step, from the 10.5 start.
float texelAt(std::int64_t steps, std::int16_t delta, std::int16_t start) {
    // Works in 10.5 with 7 extra fraction bits. 16 steps of 0x400 from start 160 give (65536 +
    // 20480) >> 7 = 672, and 672 / 32 = texel 21. The shift rounds down to a 1/32 texel, and the
    // 64-bit product leaves room for large rectangles.
    const std::int64_t value = (steps * 4 * delta + std::int64_t{start} * 128) >> 7;
    return static_cast<float>(value) / 32.0f;
}

// A state with no configuration gets one shared default instance, so callers need no null check.
const EnhancementConfiguration& enhancements(const State& state) {
    static const EnhancementConfiguration defaults;
    return state.enhancementConfig != nullptr ? *state.enhancementConfig : defaults;
}

}  // namespace

void RDP::fillRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    fillRectFrom(left, top, right, bottom, rectAlign);
}

void RDP::fillRectFrom(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                       const AlignmentRecord& record) {
    // Tested on the edges as given, before any widening: left 98 with right 97 is inverted, but 97
    // | 3 = 99 would hide that. Equal edges pass, since the record's offsets and origins may still
    // give them an extent.
    if (right < left || bottom < top) {
        return;
    }
    // Edges count quarter pixels, and in copy and fill cycles the last pixel is included. Setting
    // the low two bits reaches that pixel's last quarter: 1276 becomes 1279, which makes 320
    // pixels from 0.
    if ((otherModeHigh & copyOrFillBit) != 0) {
        right |= 3;
        bottom |= 3;
    }
    drawRect(left, top, right, bottom, 0, 0, 0, 0, false, record);
}

void RDP::texRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, std::uint8_t tile,
                  std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip) {
    drawTexRect(left, top, right, bottom, tile, s, t, dsdx, dtdy, flip, rectAlign);
}

// Puts the tile into the shared draw call before drawRect. The texture state is marked dirty only
// when something differs, so a run of rectangles from one tile does not ask for a texture refresh
// each time.
void RDP::drawTexRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, std::uint8_t tile,
                      std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip,
                      const AlignmentRecord& record) {
    DrawCall& call = state.drawCall;
    if (call.textureOn != 1 || call.textureTile != tile || call.textureLevels != 1) {
        call.textureOn = 1;
        call.textureTile = tile;
        call.textureLevels = 1;
        state.markDirty(DirtyBit::Texture);
    }
    // Copy cycle only. A dsdx of 0x1000 becomes 0x400, one texel per pixel, while dtdy stays as
    // given because rows are still stepped singly.
    if (cycleType(otherModeHigh) == copyCycle) {
        right |= 3;
        bottom |= 3;
        dsdx = static_cast<std::int16_t>(dsdx >> 2);  // copy mode steps four texels per unit
    }
    drawRect(left, top, right, bottom, s, t, dsdx, dtdy, flip, record);
}

// Common path of both rectangle kinds: settle the edges, close the previous draw, record the areas
// touched, append six vertices, then widen the texture bounds by what the scissor lets through.
// Each rectangle becomes a draw of its own, because its edges and steps are stored in the draw
// call.
void RDP::drawRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, std::int16_t s,
                   std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip, const AlignmentRecord& record) {
    if (state.workloadQueue == nullptr) {
        return;
    }
    // Copy and fill work on whole pixels, so the top-left corner moves down to a multiple of 4;
    // the callers have already widened the other two edges.
    if (cycleType(otherModeHigh) >= copyCycle) {
        left &= ~3;
        top &= ~3;
    }
    // Edges and offsets are added wide and clamped, so extreme commands cannot overflow.
    const auto offsetEdge = [](std::int32_t edge, std::int32_t offset) {
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>(std::int64_t{edge} + offset, INT32_MIN, INT32_MAX));
    };
    std::int32_t l = offsetEdge(left, record.leftOffset);
    const std::int32_t tEdge = offsetEdge(top, record.topOffset);
    std::int32_t r = offsetEdge(right, record.rightOffset);
    std::int32_t b = offsetEdge(bottom, record.bottomOffset);
    const IntRect& scissorRect = scissor();
    // Snaps a right or bottom edge to the scissor when it lies at most 4 quarter pixels, one
    // pixel, to either side. With the scissor at 1280, both 1277 and 1283 become 1280, while 1275
    // is 5 away and stays. The second condition keeps a rectangle that starts at or past the
    // scissor edge from being snapped empty or inverted.
    if (enhancements(state).fixRectLR && !scissorRect.isEmpty()) {
        if (std::llabs(std::int64_t{scissorRect.right} - r) < 5 && l < scissorRect.right) {
            r = scissorRect.right;
        }
        if (std::llabs(std::int64_t{scissorRect.bottom} - b) < 5 && tEdge < scissorRect.bottom) {
            b = scissorRect.bottom;
        }
    }
    // Only the horizontal edges have origins. They are applied after offsets and snapping, and the
    // result is what the draw, the scissor test and the texture bounds all use.
    r = applyOrigin(r, record.rightOrigin);
    l = applyOrigin(l, record.leftOrigin);
    const IntRect rect(l, tEdge, r, b);
    // Nothing has been flushed or appended yet, so a rectangle dropped here leaves the workload as
    // it was.
    if (rect.isNull()) {
        return;
    }

    // Pending image changes come first, as they can open a new framebuffer pair, and the pair
    // fetched below must be the one for the current images. The previous draw is flushed before
    // its rectangle fields are overwritten.
    flushImageChanges();
    state.flushDrawCall();
    Workload& workload = state.currentWorkload();
    FramebufferPair& pair = workload.currentPair();
    if (!pair.currentProjectionMatches(0, rectangleKind)) {
        pair.addProjection(0, rectangleKind);
    }
    if (!scissorRect.isEmpty()) {
        // The scissor is merged even if the rectangle lies wholly outside it; the drawn and
        // depth-written areas grow only by the visible part.
        pair.scissorUnion.merge(scissorRect);
        const IntRect clip = scissorRect.intersection(rect);
        if (!clip.isEmpty()) {
            pair.drawnRect.merge(clip);
            if ((otherModeLow & depthUpdateBit) != 0) {
                pair.depthWrittenRect.merge(clip);
            }
        }
    }

    // The result is kept because the rectangle fields must be filled in between the flush and
    // updateDrawCall.
    const bool dirty = state.flushIfDirty();
    DrawCall& call = state.drawCall;
    call.minWorldIndex = 0;
    call.maxWorldIndex = 0;
    call.rect = rect;
    call.rectValues[0] = dsdx;
    call.rectValues[1] = dtdy;
    call.rectOrigins[0] = record.leftOrigin;
    call.rectOrigins[1] = record.rightOrigin;
    call.rectFlag = rectFlag;
    if (dirty) {
        state.updateDrawCall();
    }

    DrawData& data = workload.drawData;
    // The quad is the same for each rectangle; the real edges travel in call.rect. Positions,
    // colours and texture coordinates each grow by six, which keeps the three arrays in step.
    data.rdpPositions.insert(data.rdpPositions.end(), unitQuad.begin(), unitQuad.end());
    data.rdpColors.insert(data.rdpColors.end(), 6, Vector4{0, 0, 0, 0});

    const FixedRect fixed(rect);
    const std::int64_t w = fixed.width(true, true);
    const std::int64_t h = fixed.height(true, true);
    // A top edge inside a pixel moves t on by one row step. The shift by 5 turns the 5.10 step
    // into 10.5, so 0x400 gives 32 / 32 = 1 texel.
    const float yAdjust = (tEdge & 3) != 0 ? static_cast<float>(dtdy >> 5) / 32.0f : 0.0f;
    // The texels at pixel offsets (x, y) from the top-left corner.
    const auto corner = [&](std::int64_t x, std::int64_t y) {
        // With flip, s advances down the rectangle and t across it.
        const std::int64_t stepsS = flip ? y : x;
        const std::int64_t stepsT = flip ? x : y;
        return Float2{texelAt(stepsS, dsdx, s), texelAt(stepsT, dtdy, t) + yAdjust};
    };
    const Float2 first = corner(0, 0);
    const Float2 last = corner(w, h);
    const float s0 = first[0];
    const float t0 = first[1];
    const float s1 = last[0];
    const float t1 = last[1];
    if (flip) {
        // The top right vertex is w pixels across and 0 down, so when flipped it takes the start
        // of s and the end of t, and the bottom left vertex takes the reverse.
        data.rdpTexcoords.insert(data.rdpTexcoords.end(), {{s0, t0}, {s0, t1}, {s1, t0}, {s1, t1}, {s0, t1}, {s1, t0}});
    } else {
        data.rdpTexcoords.insert(data.rdpTexcoords.end(), {{s0, t0}, {s1, t0}, {s0, t1}, {s1, t1}, {s1, t0}, {s0, t1}});
    }
    call.triangleCount += 2;

    // With nothing cut off, or no scissor to cut with, the two opposite corners already span the
    // texels used.
    if (scissorRect.isEmpty() || scissorRect.containsRect(rect)) {
        extendTexcoordBounds(s0, t0);
        extendTexcoordBounds(s1, t1);
        return;
    }
    const IntRect clip = scissorRect.intersection(rect);
    if (clip.isEmpty()) {
        return;
    }
    const FixedRect fixedClip(clip);
    // Pixel distances of the clipped edges from the unclipped top-left corner, where s and t
    // start. A rectangle from 0 to 128 under a scissor from 32 to 96 gives dl = 8 and dr = 24,
    // hence s from 8 to 24 at one texel per pixel.
    const std::int64_t dl = std::int64_t{fixedClip.left(true)} - fixed.left(true);
    const std::int64_t dt = std::int64_t{fixedClip.top(true)} - fixed.top(true);
    const std::int64_t dr = std::int64_t{fixedClip.right(true)} - fixed.left(true);
    const std::int64_t db = std::int64_t{fixedClip.bottom(true)} - fixed.top(true);
    const Float2 near = corner(dl, dt);
    const Float2 far = corner(dr, db);
    extendTexcoordBounds(near[0], near[1]);
    extendTexcoordBounds(far[0], far[1]);
}

// Takes unindexed triangles: three vertices each, with four floats per position, two per texture
// coordinate and four per colour. The arrays must hold count * 3 vertices.
void RDP::drawTriangles(std::uint32_t count, const float* positions, const float* texcoords, const float* colors,
                        std::uint8_t tile, std::uint8_t level) {
    if (state.workloadQueue == nullptr) {
        return;
    }
    DrawCall& call = state.drawCall;
    // A highest level of 0 means one level, the same count that texture rectangles set.
    const auto levels = static_cast<std::uint8_t>(level + 1);
    if (call.textureOn != 1 || call.textureTile != tile || call.textureLevels != levels) {
        call.textureOn = 1;
        call.textureTile = tile;
        call.textureLevels = levels;
        state.markDirty(DirtyBit::Texture);
    }
    flushImageChanges();
    // Unlike rectangles, raw triangles flush the earlier draw only when the projection changes, so
    // successive calls with unchanged state share one draw. The flush precedes addProjection so
    // that the earlier draw is counted in its own projection.
    if (!state.currentWorkload().currentPair().currentProjectionMatches(0, rawTriangleKind)) {
        state.flushDrawCall();
        state.currentWorkload().currentPair().addProjection(0, rawTriangleKind);
    }
    const bool dirty = state.flushIfDirty();
    call.minWorldIndex = 0;
    call.maxWorldIndex = 0;
    if (dirty) {
        state.updateDrawCall();
    }

    Workload& workload = state.currentWorkload();
    DrawData& data = workload.drawData;
    const std::size_t vertexCount = std::size_t{count} * 3;
    for (std::size_t i = 0; i < vertexCount; i++) {
        data.rdpPositions.push_back({positions[4 * i], positions[4 * i + 1], positions[4 * i + 2], positions[4 * i + 3]});
        data.rdpTexcoords.push_back({texcoords[2 * i], texcoords[2 * i + 1]});
        data.rdpColors.push_back({colors[4 * i], colors[4 * i + 1], colors[4 * i + 2], colors[4 * i + 3]});
    }
    // Added rather than assigned, since the draw may already hold triangles from an earlier call.
    call.triangleCount += count;

    const IntRect& scissorRect = scissor();
    // The vertices stay in the draw; only the area bookkeeping is skipped.
    if (scissorRect.isEmpty()) {
        return;
    }
    FramebufferPair& pair = workload.currentPair();
    pair.scissorUnion.merge(scissorRect);
    IntRect box;
    box.reset();
    // The comparison is made in double, which holds both 32-bit limits exactly, and NaN fails it.
    // This must pass before the casts below, which are undefined for values out of range.
    const auto fits = [](double value) { return value >= INT32_MIN && value <= INT32_MAX; };
    for (std::size_t i = 0; i < vertexCount; i++) {
        const double x = positions[4 * i];
        const double y = positions[4 * i + 1];
        // Positions are in pixels and the box in quarter pixels, with the right edge rounded up to
        // a whole pixel: x = 2.3 gives left 9 and right 12. Each axis is tested alone, so a vertex
        // with an unusable x still contributes its y.
        if (fits(x * 4) && fits(std::ceil(x) * 4)) {
            box.left = std::min(box.left, static_cast<std::int32_t>(x * 4));
            box.right = std::max(box.right, static_cast<std::int32_t>(std::ceil(x) * 4));
        }
        if (fits(y * 4) && fits(std::ceil(y) * 4)) {
            box.top = std::min(box.top, static_cast<std::int32_t>(y * 4));
            box.bottom = std::max(box.bottom, static_cast<std::int32_t>(std::ceil(y) * 4));
        }
    }
    const IntRect clip = scissorRect.intersection(box);
    if (!clip.isEmpty()) {
        pair.drawnRect.merge(clip);
        if ((otherModeLow & depthUpdateBit) != 0) {
            pair.depthWrittenRect.merge(clip);
        }
    }
}

// Widens the bounds of each texture record belonging to the current draw to take in one point.
// Callers pass two opposite corners in either order, since the bounds grow by minimum and maximum.
void RDP::extendTexcoordBounds(float s, float t) {
    const DrawCall& call = state.drawCall;
    if (call.tileCount == 0 || state.workloadQueue == nullptr) {
        return;
    }
    std::vector<TextureRecord>& textures = state.currentWorkload().drawData.textureRecords;
    // The draw's tile range is cut to the records that exist, so the loop cannot index past the
    // vector.
    const std::size_t end = std::min<std::size_t>(std::size_t{call.firstTile} + call.tileCount, textures.size());
    std::int32_t sLow = 0;
    std::int32_t sHigh = 0;
    std::int32_t tLow = 0;
    std::int32_t tHigh = 0;
    // A fractional coordinate touches two texels, so 5.25 widens the bounds to 5 and 6. If one
    // axis is unusable, the other is still applied.
    const bool sValid = texelBound(s, false, sLow) && texelBound(s, true, sHigh);
    const bool tValid = texelBound(t, false, tLow) && texelBound(t, true, tHigh);
    for (std::size_t i = call.firstTile; i < end; i++) {
        IntRect& bounds = textures[i].texcoordBounds;
        if (sValid) {
            bounds.left = std::min(bounds.left, sLow);
            bounds.right = std::max(bounds.right, sHigh);
        }
        if (tValid) {
            bounds.top = std::min(bounds.top, tLow);
            bounds.bottom = std::max(bounds.bottom, tHigh);
        }
    }
}

}  // namespace Kiln
