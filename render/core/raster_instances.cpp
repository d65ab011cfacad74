/*
 * Turns a framebuffer pair's recorded draws into a flat list of raster instances, with fixed-point
 * rectangles scaled into target pixels and corrected for the output's aspect ratio. The main
 * conversion walks projections in order, works out one placement for each, then gives each draw a
 * clear, a vertex-test marker, an empty slot or a pipeline draw. Vertex-test batches carry state
 * from draw to draw, so the recorded order must be kept. The two pair queries walk the same
 * projections and skip the same empty ones, and the rest is stateless arithmetic on device limits
 * and rectangles.
 */
#include "render/core/raster_instances.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/core/color_decode.h"
#include "render/core/raster_shader_cache.h"

namespace Kiln {

namespace {

// Origins below this are in 1/1024ths of the framebuffer width, so 0 is the left edge, 512 the
// middle and 1024 the right edge. This value and above mean that the edge has no anchor of its
// own.
constexpr std::uint16_t noOrigin = 2048;
constexpr std::uint32_t fillCycle = 3;

std::uint32_t otherModeLow(const DrawRenderParams& params) { return static_cast<std::uint32_t>(params.otherMode); }
std::uint32_t otherModeHigh(const DrawRenderParams& params) {
    return static_cast<std::uint32_t>(params.otherMode >> 32);
}

/// The horizontal anchor an edge with origin `origin` is scaled about.
float edgeAnchor(std::uint32_t framebufferWidth, std::uint16_t origin, float extension, bool floatCentre) {
    const auto half = static_cast<std::int32_t>(framebufferWidth / 2);
    if (origin >= noOrigin) {
        return floatCentre ? static_cast<float>(framebufferWidth) * 0.5f : static_cast<float>(half);
    }
    const auto placed = static_cast<float>((framebufferWidth * origin) / 1024);
    return nearestValue(placed * extension + static_cast<float>(half) * (1.0f - extension));
}

// Equal edges count as spanning, and the vertical extent is ignored. Both rectangles must be in
// the same units, since the raw edges are compared.
bool spansHorizontally(const IntRect& rect, const IntRect& area) {
    return rect.left <= area.left && rect.right >= area.right;
}

template <typename Field>
bool readDrawParam(const Workload& workload, std::uint32_t drawIndex, std::size_t offset, Field& out) {
    const auto& records = workload.drawData.drawParams;
    if (drawIndex >= records.size()) return false;
    std::memcpy(&out, records[drawIndex].data() + offset, sizeof(Field));
    return true;
}

// Offsets are taken from primColor because the parameter records start at that member of DrawCall,
// not at the start of the struct. Reordering DrawCall's members moves these with it, as long as
// the records are still copied from primColor.
constexpr std::size_t hookValueOffset = offsetof(DrawCall, hookValue) - offsetof(DrawCall, primColor);
constexpr std::size_t hookIndexOffset = offsetof(DrawCall, hookIndex) - offsetof(DrawCall, primColor);

// A draw without a record reads as 0, the same as a draw whose hook value is unset, so it never
// turns on draw alpha.
float drawHookValue(const Workload& workload, std::uint32_t drawIndex) {
    float value = 0.0f;
    return readDrawParam(workload, drawIndex, hookValueOffset, value) ? value : 0.0f;
}

}  // namespace

float nearestValue(float value) { return std::round(value); }

IntRect scaledScissorRect(const IntRect& rect, const std::array<float, 4>& scale, std::uint32_t framebufferWidth,
                          float aspect, float extension, std::int32_t misalignment, std::uint16_t leftOrigin,
                          std::uint16_t rightOrigin) {
    if (rect.isEmpty()) return IntRect(0, 0, 0, 0);
    const FixedRect fixed(rect);
    const float leftAnchor = edgeAnchor(framebufferWidth, leftOrigin, extension, false);
    const float rightAnchor = edgeAnchor(framebufferWidth, rightOrigin, extension, false);
    // Squeezes or stretches about the anchor in console pixels first and scales to target pixels
    // last. With anchor 160, aspect 0.75 and scale 2, edge 0 lands at (-160 * 0.75 + 160) * 2 = 80
    // and edge 320 at 560.
    const auto place = [&](std::int32_t edge, float anchor) {
        return ((static_cast<float>(edge) - anchor) * aspect + anchor) * scale[0];
    };
    // Left rounds down and right rounds up, so a fractional column at either side stays inside the
    // scissor. Top and bottom round to the nearest row instead, as they do in scaledViewport.
    auto left = static_cast<std::int32_t>(std::floor(place(fixed.left(true), leftAnchor)));
    auto right = static_cast<std::int32_t>(std::ceil(place(fixed.right(true), rightAnchor)));
    const auto top = static_cast<std::int32_t>(nearestValue(static_cast<float>(fixed.top(true)) * scale[1]));
    const auto bottom = static_cast<std::int32_t>(nearestValue(static_cast<float>(fixed.bottom(true)) * scale[1]));
    // Anchored edges snap to whole console pixels; below a scale of 0.5 the pixel is still one.
    const auto pixel = std::max<std::int32_t>(1, static_cast<std::int32_t>(nearestValue(scale[1])));
    // The remainder is removed first and the misalignment then shifts the edge further left: with
    // a pixel of 3, a misalignment of 1 and left at 100, the result is 100 - (1 + 1) = 98. The
    // minimum of 1 above also keeps this from being a modulo by zero.
    if (leftOrigin < noOrigin) left -= left % pixel + misalignment;
    if (rightOrigin < noOrigin) right -= right % pixel + misalignment;
    return IntRect(left, top, right, bottom);
}

rhi::RenderViewport scaledViewport(const IntRect& rect, const std::array<float, 4>& scale,
                                   std::uint32_t framebufferWidth, float aspect, float extension, float misalignment,
                                   std::uint16_t leftOrigin, std::uint16_t rightOrigin) {
    const FixedRect fixed(rect);
    const float leftAnchor = edgeAnchor(framebufferWidth, leftOrigin, extension, true);
    const float rightAnchor = edgeAnchor(framebufferWidth, rightOrigin, extension, true);
    // Each edge is rounded on its own and the size is taken from the rounded edges. Rectangles
    // that share an edge and an anchor therefore meet on the same target pixel, with no gap or
    // overlap from rounding a width separately.
    const auto place = [&](std::int32_t edge, float anchor) {
        return nearestValue(((static_cast<float>(edge) - anchor) * aspect + anchor) * scale[0]);
    };
    float x0 = place(fixed.left(true), leftAnchor);
    float x1 = place(fixed.right(true), rightAnchor);
    const float y0 = nearestValue(static_cast<float>(fixed.top(true)) * scale[1]);
    const float y1 = nearestValue(static_cast<float>(fixed.bottom(true)) * scale[1]);
    // Snapping here uses the exact vertical scale, not a rounded one as the scissor does. The test
    // keeps a zero scale out of fmod, which would give NaN.
    if (scale[1] > 0.0f) {
        if (leftOrigin < noOrigin) x0 -= std::fmod(x0, scale[1]) + misalignment;
        if (rightOrigin < noOrigin) x1 -= std::fmod(x1, scale[1]) + misalignment;
    }
    return rhi::RenderViewport{x0, y0, x1 - x0, y1 - y0, 0.0f, 1.0f};
}

// Each edge is the translation minus ratio times scale, multiplied by 4 for the two fraction bits.
// With translation 160 and scale 160, a ratio of 1 gives 0 and a ratio of -1 gives 1280, which is
// pixel 320. Taking the minimum and maximum keeps the rectangle ordered when a scale or ratio
// changes sign.
IntRect viewportFixedRect(const ViewportRecord& viewport, const std::array<std::int16_t, 4>& ratios) {
    const float sx = viewport.scale[0];
    const float sy = viewport.scale[1];
    const float tx = viewport.translation[0];
    const float ty = viewport.translation[1];
    const auto edge = [](float translation, std::int16_t ratio, float scale) {
        return static_cast<std::int32_t>(nearestValue((translation - static_cast<float>(ratio) * scale) * 4.0f));
    };
    const std::int32_t a = edge(tx, ratios[0], sx);
    const std::int32_t b = edge(ty, ratios[1], sy);
    const std::int32_t c = edge(tx, ratios[2], sx);
    const std::int32_t d = edge(ty, ratios[3], sy);
    return IntRect(std::min(a, c), std::min(b, d), std::max(a, c), std::max(b, d));
}

// Null, which getenv returns for an unset variable, counts as off, and so does a longer value such
// as "10".
bool fixedRasterNoiseValue(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

bool fixedRasterNoiseEnabled() {
    static const bool enabled = fixedRasterNoiseValue(std::getenv("ZVK_DIAGNOSTIC_FIXED_RASTER_NOISE"));
    return enabled;
}

// Leaves about half as much room again: 0 textures give 1, 2 give 4 and 10 give 16, before the
// declared count caps it. The product is formed in 64 bits so that a large count can't wrap.
std::uint32_t textureArrayCapacity(std::uint32_t textureCount, std::uint32_t declaredCount) {
    const std::uint64_t grown = (3ULL * textureCount + 3) / 2;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(grown, declaredCount));
}

std::uint32_t textureArrayDeclaredCount(const rhi::RenderDeviceCapabilities& capabilities,
                                        rhi::RenderDeviceType deviceType, std::uint32_t otherSampledImages,
                                        std::uint32_t otherResources) {
    constexpr std::uint32_t fullCount = 8192;
    if (capabilities.descriptorIndexing) return fullCount;
    std::uint32_t sampled = capabilities.maxPerStageSampledImages;
    // A per-set limit of 0 is taken as not reported; applying it would force the count down to the
    // minimum of 1.
    if (capabilities.maxSetSampledImages != 0) sampled = std::min(sampled, capabilities.maxSetSampledImages);
    // Halved because the array is bound twice. With 128 sampled images of which 8 are used, and
    // 200 resources of which 40 are used, the rooms are 60 and 80, so 60 is chosen. A limit
    // already used up gives 0 instead of wrapping below zero.
    const auto room = [](std::uint32_t limit, std::uint32_t used) { return limit > used ? (limit - used) / 2 : 0u; };
    std::uint32_t count = std::min(room(sampled, otherSampledImages),
                                   room(capabilities.maxPerStageResources, otherResources));
    if (deviceType == rhi::RenderDeviceType::CPU) count = std::min(count, processorTextureArrayCount);
    // The lower bound keeps the array at one element even when the other sets leave no room.
    return std::clamp<std::uint32_t>(count, 1, fullCount);
}

// The tests must stay in step with the branches of buildPairInstances, where fills and non-zero
// vertex-test modes take no pipeline. The draw limit is not considered, so this can be true for a
// draw that the limit later cuts off.
bool pairNeedsRasterPipelines(const FramebufferPair& pair) {
    for (std::uint32_t p = 0; p < pair.projectionCount && p < pair.projections.size(); p++) {
        const Projection& projection = pair.projections[p];
        if (projection.scissorUnion.isEmpty()) continue;
        for (std::uint32_t d = 0; d < projection.drawCallCount && d < projection.drawCalls.size(); d++) {
            const DrawCallRecord& D = projection.drawCalls[d];
            const std::uint32_t cycle = (otherModeHigh(D.renderParams) >> 20) & 3;
            if (cycle != fillCycle && D.vertexTestMode == 0) return true;
        }
    }
    return false;
}

// Stops at the first positive hook value. Draws of a projection with an empty scissor union are
// not looked at, since they never become instances.
bool pairHasDrawAlpha(const Workload& workload, const FramebufferPair& pair) {
    for (std::uint32_t p = 0; p < pair.projectionCount && p < pair.projections.size(); p++) {
        const Projection& projection = pair.projections[p];
        if (projection.scissorUnion.isEmpty()) continue;
        for (std::uint32_t d = 0; d < projection.drawCallCount && d < projection.drawCalls.size(); d++) {
            if (drawHookValue(workload, projection.drawCalls[d].drawIndex) > 0.0f) return true;
        }
    }
    return false;
}

rhi::RenderViewport buildPairInstances(const Workload& workload, const FramebufferPair& pair,
                                       const PairInstanceParams& params, RasterShaderCache& shaderCache,
                                       std::vector<RasterInstance>& instances,
                                       std::vector<DrawIndexRecord>& drawIndexRecords, std::vector<std::uint32_t>& list) {
    const DrawData& data = workload.drawData;
    const std::array<float, 4>& scale = params.resolutionScale;
    const FixedRect unionRect(pair.scissorUnion);

    float aspectScale = 1.0f;
    if (!pair.scissorUnion.isEmpty()) {
        const auto rw = static_cast<float>(unionRect.width(false, true));
        const auto rh = static_cast<float>(unionRect.height(false, true));
        // The correction applies only when the pair's scissor shape is within 10% of the source
        // aspect. A 320x240 pair shown at 16:9 from 4:3 gets 1.333, and thus an inverse of 0.75,
        // while a 64x64 pair is 25% off and keeps 1. The zero tests guard the divisions.
        if (rh != 0.0f && params.sourceAspect != 0.0f && std::fabs(rw / rh / params.sourceAspect - 1.0f) < 0.1f) {
            aspectScale = params.targetAspect / params.sourceAspect;
        }
    }
    const float inverseAspect = 1.0f / aspectScale;

    const auto framebufferWidth = static_cast<float>(params.framebufferWidth);
    const rhi::RenderViewport pairViewport{
        0.0f, 0.0f, framebufferWidth * scale[0], static_cast<float>(params.targetHeight), 0.0f, 1.0f};
    const float W = pairViewport.width;
    const float H = pairViewport.height;
    const float halfW = W / 2.0f;
    const float halfH = H / 2.0f;
    // Half of the extra target width that the horizontal scale adds over the vertical one. For
    // width 320 with scales 2.667 and 2, this is about 426.7 - 320 = 106.7 pixels on each side.
    const float margin = framebufferWidth * scale[0] / 2.0f - framebufferWidth * scale[1] / 2.0f;
    const auto truncatedMisalignment = static_cast<std::int32_t>(params.misalignment);
    const UberRasterPipelines* uber = shaderCache.getUberPipelines();
    const auto uberPipeline = [uber](bool depthTest, bool depthWrite, bool alphaAccumulate) -> rhi::RenderPipeline* {
        return uber != nullptr ? uber->getPipeline(depthTest, depthWrite, alphaAccumulate) : nullptr;
    };

    std::uint32_t taken = 0;
    // The head is the index of the open vertex-test instance, or -1 when no batch is open. The
    // position is the running count of output indices and carries on from batch to batch. Both
    // live outside the projection loop, so a batch can continue into the next projection.
    std::int64_t batchHead = -1;
    std::uint32_t batchPosition = 0;
    for (std::uint32_t p = 0; p < pair.projectionCount && p < pair.projections.size() && taken < params.drawLimit;
         p++) {
        const Projection& projection = pair.projections[p];
        if (projection.scissorUnion.isEmpty()) continue;
        float viewportScale[2] = {1.0f, 1.0f};
        // Clip space is 2 units wide, so 1 / W moves geometry half a target pixel right, and -1 /
        // H moves it half a pixel down because clip space y points up.
        float viewportOffset[2] = {1.0f / W, -1.0f / H};
        float aspectFactor = inverseAspect;
        rhi::RenderViewport projectionViewport = pairViewport;
        const bool triangles = projection.kind == 1 || projection.kind == 2;
        if (triangles) {
            const std::uint32_t t = projection.transformIndex;
            // The scissor union stands in for the viewport area when the transform index has no
            // viewport or no clip ratios.
            IntRect R = projection.scissorUnion;
            if (t < data.viewports.size() && t < data.clipRatios.size()) {
                R = viewportFixedRect(data.viewports[t], data.clipRatios[t]);
            }
            const std::uint16_t origin = t < data.viewportOrigins.size() ? data.viewportOrigins[t] : noOrigin;
            const FixedRect O(R.intersection(projection.scissorUnion));
            const bool covers = !O.isNull() && spansHorizontally(O, projection.scissorUnion);
            const bool landscape = !O.isNull() && O.height(true, true) < O.width(true, true);
            float E = inverseAspect;
            // A view without an origin that covers the full scissor width and is wider than tall
            // fills the widened target unchanged. Other views, such as a small inset or a portrait
            // area, keep their proportions through the branch below.
            if (origin == noOrigin && covers && landscape) {
                aspectFactor = 1.0f;
                E = 1.0f;
            } else {
                viewportScale[0] = scale[1] / scale[0];
                if (origin < noOrigin) {
                    // Reduces to extension * margin * (origin / 512 - 1) in pixels, divided by
                    // half the width for clip space. With a margin of 106.7, a half width of 426.7
                    // and an extension of 1, origin 0 gives -0.25; a view squeezed to 0.75 then
                    // runs from -1 to 0.5, against the left edge. Origin 512 gives no shift.
                    viewportOffset[0] = (static_cast<float>(origin) * margin / 512.0f * params.extension +
                                         (1.0f - params.extension) * margin - margin) /
                                            halfW +
                                        1.0f / W;
                }
            }
            projectionViewport = scaledViewport(R, scale, params.framebufferWidth, E, params.extension, 0.0f, origin,
                                                origin);
        }

        for (std::uint32_t d = 0; d < projection.drawCallCount && d < projection.drawCalls.size() &&
                                  taken < params.drawLimit;
             d++) {
            const DrawCallRecord& D = projection.drawCalls[d];
            // Every draw counts towards the limit, including fills and vertex-test markers. Each
            // also gets an index record, pushed in the same order as its instance.
            taken++;
            drawIndexRecords.push_back({D.drawIndex, D.triangleIndexStart, D.firstTile, D.tileCount, D.reserved2});
            RasterInstance I;
            // Without this flag, alpha and group stay 0, and the draw takes the normal pipeline
            // choice below whatever its hook value is. The group is stored as a float in the
            // record and truncated to an integer here.
            if (params.usesDrawAlpha) {
                float hookIndex = 0.0f;
                I.drawAlpha = drawHookValue(workload, D.drawIndex);
                readDrawParam(workload, D.drawIndex, hookIndexOffset, hookIndex);
                I.alphaGroup = static_cast<std::int32_t>(hookIndex);
            }
            const std::uint32_t high = otherModeHigh(D.renderParams);
            const std::uint32_t L = otherModeLow(D.renderParams);
            const std::uint32_t cycle = (high >> 20) & 3;
            const auto instanceIndex = static_cast<std::uint32_t>(instances.size());
            if (cycle == fillCycle) {
                I.kind = RasterInstanceKind::clear;
                Vector4 color{};
                // A non-zero highlight replaces the fill colour. Otherwise the colour target's
                // pixel size picks the decoding, and without a colour target the low 16 bits are
                // read as depth, carried in the first component.
                if (D.reserved2 != 0) {
                    color = decodeColor32(D.reserved2);
                } else if (params.hasColorTarget) {
                    color = pair.colorSize == 3 ? decodeColor32(D.fillColor)
                                                : decodeColor16(static_cast<std::uint16_t>(D.fillColor & 0xFFFF));
                } else {
                    color = Vector4{decodeDepth16(static_cast<std::uint16_t>(D.fillColor & 0xFFFF)), 0.0f, 0.0f,
                                    0.0f};
                }
                std::memcpy(I.clear.color, &color, sizeof(I.clear.color));
                // A fill across the pair's whole scissor width is stretched with the target, so no
                // uncleared strips are left at the sides. A narrower one is placed with the aspect
                // correction and the misalignment, like an unstretched rectangle.
                const bool spans = spansHorizontally(D.rect, pair.scissorUnion);
                const IntRect clearRect =
                    scaledScissorRect(D.rect, scale, params.framebufferWidth, spans ? 1.0f : inverseAspect,
                                      params.extension, spans ? 0 : truncatedMisalignment, D.rectOrigins[0],
                                      D.rectOrigins[1]);
                I.clear.rect[0] = clearRect.left;
                I.clear.rect[1] = clearRect.top;
                I.clear.rect[2] = clearRect.right;
                I.clear.rect[3] = clearRect.bottom;
            } else if (D.vertexTestMode == 1) {
                I.kind = RasterInstanceKind::vertexTest;
                // The output count starts at 0 and is raised as later triangle draws join, so this
                // instance is complete only after its batch has ended. A fill in between does not
                // close the batch.
                I.vertexTest = {scale[0], scale[1], D.vertexTestIndex, D.triangleIndexStart + 3, batchPosition, 0};
                batchHead = instanceIndex;
            } else if (D.vertexTestMode == 2) {
                // The end marker still takes a slot in the instance list, but records nothing to
                // draw.
                I.kind = RasterInstanceKind::none;
                batchHead = -1;
            } else {
                I.draw.params = D.renderParams;
                rhi::RenderPipeline* pipeline = nullptr;
                // Draws with a hook alpha always use the general pipeline with depth test and
                // depth write on, whatever their own mode bits ask for.
                if (I.drawAlpha > 0.0f) {
                    pipeline = uberPipeline(true, true, false);
                } else {
                    // The description itself was submitted when the draw was finished.
                    if (!params.ubershadersOnly) {
                        if (const RasterShader* shader = shaderCache.getGPUShader(D.renderParams)) {
                            pipeline = shader->pipeline.get();
                        }
                    }
                    // Reached when only ubershaders are wanted or the draw's own shader is not
                    // available yet. The general pipeline is then picked from the draw's mode
                    // bits, so rendering does not have to wait for a specialised one.
                    if (pipeline == nullptr) {
                        pipeline = uberPipeline(rasterDepthTest(L, high), rasterDepthWrite(L, high),
                                                rasterAlphaAccumulate(L));
                    }
                }
                I.draw.pipeline = requireRasterPipeline(pipeline);
                I.count = D.triangleCount;
                const bool batchOpen = batchHead >= 0;
                if (batchOpen) I.flags |= RasterInstanceFlag::vertexTestIndices;
                float aspect = 1.0f;
                float misalignment = 0.0f;
                if (triangles) {
                    I.kind = RasterInstanceKind::triangles;
                    // Within a batch the draw reads its indices from where the vertex test writes
                    // them. If two draws of 10 and 4 triangles follow a marker at position 0, they
                    // start at 0 and 30, and the batch ends with 42 output indices.
                    I.first = batchOpen ? batchPosition : D.triangleIndexStart;
                    aspect = aspectFactor;
                    I.viewportScale[0] = viewportScale[0];
                    I.viewportScale[1] = viewportScale[1];
                    I.viewportOffset[0] = viewportOffset[0];
                    I.viewportOffset[1] = viewportOffset[1];
                } else if (projection.kind == 3) {
                    I.kind = RasterInstanceKind::rectangles;
                    I.first = D.rectIndexStart;
                    bool framebufferTexture = false;
                    for (std::uint32_t t = D.firstTile; t < D.firstTile + D.tileCount && t < data.textureRecords.size();
                         t++) {
                        framebufferTexture = framebufferTexture || data.textureRecords[t].fromFramebuffer != 0;
                    }
                    // A rectangle is stretched with the target if it samples a framebuffer, spans
                    // the pair's scissor without anchors, or has flag 1. Flag 2 overrides all
                    // three and keeps the aspect correction.
                    const bool stretch =
                        (framebufferTexture ||
                         (D.rectOrigins[0] == noOrigin && D.rectOrigins[1] == noOrigin &&
                          spansHorizontally(D.rect, pair.scissorUnion)) ||
                         D.rectFlag == 1) &&
                        D.rectFlag != 2;
                    if (!stretch) {
                        aspect = inverseAspect;
                        misalignment = params.misalignment;
                    }
                    const rhi::RenderViewport V = scaledViewport(D.rect, scale, params.framebufferWidth, aspect,
                                                                 params.extension, misalignment, D.rectOrigins[0],
                                                                 D.rectOrigins[1]);
                    // Maps the unit clip square onto the rectangle's pixels: size becomes scale
                    // and centre becomes offset. In a 640x480 target, a rectangle at 0, 0 of
                    // 320x240 gets scale 0.5, 0.5 and offset -0.5, 0.5, before the half-pixel
                    // shift. The y term is subtracted from the half height because pixel rows run
                    // downwards.
                    I.viewportScale[0] = V.width / W;
                    I.viewportScale[1] = V.height / H;
                    I.viewportOffset[0] = (V.width / 2.0f + V.x - halfW) / halfW + 1.0f / W;
                    I.viewportOffset[1] = (halfH - (V.height / 2.0f + V.y)) / halfH - 1.0f / H;
                    if (params.noisePasses) {
                        if (((high >> 6) & 3) == 2 && (L & 0x30) == 0) I.flags |= RasterInstanceFlag::noisePasses;
                        // Set on every rectangle of a pair with noise passes, even one whose own
                        // mode does not ask for them.
                        if (params.singleNoisePipeline) I.flags |= RasterInstanceFlag::singleNoisePipeline;
                    }
                } else {
                    I.kind = RasterInstanceKind::rawTriangleRectangles;
                    I.first = D.rectIndexStart;
                    // Only the scissor below uses this aspect; the geometry keeps the full-target
                    // scale and the half-pixel offset.
                    aspect = inverseAspect;
                    I.viewportScale[0] = viewportScale[0];
                    I.viewportScale[1] = viewportScale[1];
                    I.viewportOffset[0] = viewportOffset[0];
                    I.viewportOffset[1] = viewportOffset[1];
                }
                // Uses the aspect and misalignment chosen for the geometry above, so that the
                // scissor follows it. The misalignment loses its fraction here because scissor
                // edges are whole pixels.
                IntRect scissor = scaledScissorRect(D.scissor, scale, params.framebufferWidth, aspect, params.extension,
                                                    static_cast<std::int32_t>(misalignment), D.scissorOrigins[0],
                                                    D.scissorOrigins[1]);
                if (triangles) {
                    const rhi::RenderViewport& V = projectionViewport;
                    // Triangles are also limited to their projection's viewport, rounded outwards
                    // so that partly covered edge pixels are kept.
                    scissor.left = std::max(scissor.left, static_cast<std::int32_t>(std::floor(V.x)));
                    scissor.top = std::max(scissor.top, static_cast<std::int32_t>(std::floor(V.y)));
                    scissor.right = std::min(scissor.right, static_cast<std::int32_t>(std::ceil(V.x + V.width)));
                    scissor.bottom = std::min(scissor.bottom, static_cast<std::int32_t>(std::ceil(V.y + V.height)));
                    if (batchOpen) {
                        // The head is reached by index because the vector may have moved its
                        // elements since the marker was added. The position must advance only
                        // after this draw's start was taken from it above.
                        instances[static_cast<std::size_t>(batchHead)].vertexTest.outputCount += 3 * D.triangleCount;
                        batchPosition += 3 * D.triangleCount;
                    }
                }
                I.scissor[0] = scissor.left;
                I.scissor[1] = scissor.top;
                I.scissor[2] = scissor.right;
                I.scissor[3] = scissor.bottom;
            }
            // The index counts from the start of the shared vector, which may already hold
            // instances of earlier pairs. It was taken before the push, so it names the instance
            // added next.
            list.push_back(instanceIndex);
            instances.push_back(I);
        }
    }
    return pairViewport;
}

}  // namespace Kiln
