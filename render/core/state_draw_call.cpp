// The State's DrawCall kept in step with the RSP and RDP, and finished draws moved into the
// recording.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "render/core/combiner.h"
#include "render/core/flag_bits.h"
#include "render/core/interpreter.h"
#include "render/core/rdp.h"
#include "render/core/rsp.h"
#include "render/core/state.h"

namespace Kiln {

namespace {

// This test picks the 2,048-byte TMEM limit, the doubled row width and the 256-word search range,
// so the three have to agree on what counts as 32-bit RGBA.
bool isRGBA32(const TileDescriptor& tile) { return tile.siz == 3 && tile.fmt == 0; }

// Bytes a tile of width x height texels spans in TMEM, from its first byte.
std::int64_t tileSpanBytes(const TileDescriptor& tile, std::uint16_t width, std::uint16_t height) {
    // Size 3 uses the same shift as size 2, so a 32-bit texel counts as two bytes here;
    // tileExceedsTMEM pairs that with a limit of 2,048 for 32-bit RGBA.
    const std::uint32_t shift = tile.siz < 3 ? tile.siz : 2;
    return std::int64_t{tile.line} * 8 * (std::int64_t{height} - 1) + ((std::int64_t{width} << shift) >> 1);
}

// 2^-shift for shifts 0 to 10, 2^(16 - shift) for 11 to 15.
float shiftScale(std::uint8_t shift) {
    const int s = shift & 15;
    return s <= 10 ? std::ldexp(1.0f, -s) : std::ldexp(1.0f, 16 - s);
}

// Mask 5 gives a period of 32 texels. Mask 0 means no mask, and 0 stands for that in the tile
// record.
std::uint32_t maskTexels(std::uint8_t mask) { return mask == 0 ? 0 : 1u << (mask & 15); }

// The texels a sampled axis covers: the mask's period, and the tile's extent when it clamps.
std::uint16_t axisTexels(std::uint8_t mask, std::uint8_t mode, std::uint16_t low, std::uint16_t high) {
    // Without a mask the period is set to the largest 16-bit value, which leaves the extent below
    // to decide.
    const std::uint32_t byMask = mask != 0 ? maskTexels(mask) : 0xFFFF;
    std::int64_t byExtent = 0xFFFF;
    if (mask == 0 || (mode & 2) != 0) {
        // Tile bounds are in quarter texels and the upper one is inclusive, so 0 to 124 gives (124
        // + 4) / 4 = 32. Bounds in reverse order still give 1, so a width or height is never 0.
        byExtent = std::max<std::int64_t>(1, (std::int64_t{high} - low + 4) / 4);
    }
    return static_cast<std::uint16_t>(std::min<std::int64_t>({std::int64_t{byMask}, byExtent, 0xFFFF}));
}

// Whether the tile's extent along an axis repeats exactly at its mask.
bool wrapAgrees(std::uint8_t mask, std::uint8_t mode, std::uint16_t low, std::uint16_t high) {
    if (mask == 0 || (mode & 2) == 0) {
        return true;
    }
    // Bounds 0 to 124 make 32 texels and match mask 5; 0 to 156 make 40 and do not, which sends a
    // clamped tile to the general path. Both sides are cut to 16 bits, so reversed bounds wrap
    // instead of comparing as negative.
    return static_cast<std::uint16_t>((high >> 2) + 1 - (low >> 2)) == static_cast<std::uint16_t>(maskTexels(mask));
}

// 1 to 9 name the (S, T) address-mode pairs of (wrap, mirror, clamp); 0 the general path.
std::uint32_t samplerClass(const TileDescriptor& tile) {
    if (tile.cms >= 4 || tile.cmt >= 4) {
        return 0;
    }
    if (!wrapAgrees(tile.masks, tile.cms, tile.uls, tile.lrs) || !wrapAgrees(tile.maskt, tile.cmt, tile.ult, tile.lrt)) {
        return 0;
    }
    // An axis without a mask has no period to repeat, so it counts as clamped. Clamp also wins
    // when the mirror bit is set along with it.
    const bool clampS = (tile.cms & 2) != 0 || tile.masks == 0;
    const bool clampT = (tile.cmt & 2) != 0 || tile.maskt == 0;
    const std::uint32_t s = clampS ? 9 : ((tile.cms & 1) != 0 ? 6 : 3);
    const std::uint32_t t = clampT ? 0 : ((tile.cmt & 1) != 0 ? 1 : 2);
    // S picks the group (3 wrap, 6 mirror, 9 clamp) and T steps down within it (2 wrap, 1 mirror,
    // 0 clamp). Wrap on both axes is 3 - 2 = 1, mirror S with clamp T is 6, and clamp on both is
    // 9.
    return s - t;
}

}  // namespace

// A tile that fills its limit exactly still fits. The limit halves for a palette lookup, where the
// upper half of TMEM holds the palette, and for 32-bit RGBA, whose texels were counted at two
// bytes each.
bool tileExceedsTMEM(const TileDescriptor& tile, std::uint16_t width, std::uint16_t height, bool tlut) {
    const std::int64_t limit = (isRGBA32(tile) || tlut) ? 2048 : 4096;
    return limit < tileSpanBytes(tile, width, height);
}

// Call this before updateDrawCall, because the collected triangles belong to the state the draw
// call still holds. The dirty bits stay set for that later update. True means that something was
// dirty, not that a draw was recorded.
bool State::flushIfDirty() {
    if (!anyBit(dirtyMask)) {
        return false;
    }
    flushDrawCall();
    return true;
}

void State::flushDrawCall() {
    // Returning here leaves the load counters alone, so loads made before any triangle carry over
    // to the next draw.
    if (drawCall.triangleCount == 0 || workloadQueue == nullptr) {
        return;
    }
    Workload& workload = currentWorkload();
    FramebufferPair& pair = workload.currentPair();
    if (pair.projectionCount == 0) {
        // A draw without a projection has nowhere to go; it is dropped rather than misfiled.
        drawCall.triangleCount = 0;
        return;
    }
    // No dirty bit covers these three RSP values in updateDrawCall, so they are read at the moment
    // the draw is filed.
    drawCall.cullBothMask = rsp->cullBothMask;
    drawCall.smoothShadingBit = rsp->smoothShadingBit;
    drawCall.noNearClipping = rsp->noNearClipping;
    // The bits still pending here are the state changes made since the last update, kept with the
    // draw they ended.
    drawCall.dirtyFlags = dirtyMask;
    drawCall.drawIndex = workload.drawCounter++;
    drawCall.stateWords[0] = static_cast<std::uint32_t>(drawCall.combine);
    drawCall.stateWords[1] = static_cast<std::uint32_t>(drawCall.combine >> 32);
    drawCall.stateWords[2] = static_cast<std::uint32_t>(drawCall.otherMode);
    trianglesDrawn += drawCall.triangleCount;
    pair.addDrawCall(drawCall);

    // updateDrawCall sets this flag only when the lights are dirty, so it holds over later flushes
    // until the lights change again.
    if (projectionLightsActive != 0) {
        const GBI* gbi = interpreter != nullptr ? interpreter->activeGBI() : nullptr;
        const bool pointLighting =
            gbi != nullptr && gbi->flags.pointLighting && (rsp->geometryMode() & 0x400000) != 0;
        ProjectionLights& lights = pair.projections[pair.projectionCount - 1].lights;
        // The clamp bounds the loop and also the ambient read after it, which uses the entry just
        // past the directional lights: with a light count of 1, entry 0 is directional and entry 1
        // is ambient.
        const auto count = static_cast<std::size_t>(std::clamp(rsp->lightCount, 0, RSP::maxLightCount));
        for (std::size_t i = 0; i < count; i++) {
            lights.addLight(rsp->lights[i], pointLighting);
        }
        lights.addAmbientLight(rsp->lights[count]);
    }

    // Mode 1 starts the count and mode 2 ends it, and neither of those draws is counted itself.
    // Draws in between add three vertices per triangle.
    if (drawCall.vertexTestMode == 1) {
        vertexTestCounting = 1;
    } else if (drawCall.vertexTestMode == 2) {
        vertexTestCounting = 0;
    } else if (vertexTestCounting != 0) {
        workload.vertexTestTriangleVertices += 3 * drawCall.triangleCount;
    }

    // Only what builds up per draw is reset. Colours, modes and tile indices stay, since
    // updateDrawCall rewrites them only when their dirty bit is set.
    drawCall.triangleCount = 0;
    drawCall.quadWords[0] = drawCall.quadWords[1] = 0;
    drawCall.keyWord = 0;
    // The range starts out inverted, so the first index taken in by a minimum and maximum sets
    // both ends.
    drawCall.minWorldIndex = 0xFFFF;
    drawCall.maxWorldIndex = 0;
    drawCall.rectValues[0] = drawCall.rectValues[1] = 0;
    drawCall.firstLoadOperation = 0;
    drawCall.loadOperationCount = 0;
}

// Copies into the draw call just the state whose dirty bit is set, then clears the whole mask.
// Triangles already collected must be flushed first, or they would be filed with the new state.
void State::updateDrawCall() {
    const std::uint32_t mask = dirtyMask;
    const auto dirty = [mask](DirtyBit bit) { return testBit(mask, static_cast<std::uint32_t>(bit)); };
    RDP& d = *rdp;
    RSP& r = *rsp;
    DrawCall& call = drawCall;

    // The combiner and the other modes also force a rebuild, because they decide how many tiles a
    // draw reads and whether a palette applies.
    bool rebuildTiles = dirty(DirtyBit::Texture);
    if (dirty(DirtyBit::Combine)) {
        call.combine = d.combine();
        rebuildTiles = true;
    }
    if (dirty(DirtyBit::OtherMode)) {
        call.otherMode = (std::uint64_t{d.otherModeHigh} << 32) | d.otherModeLow;
        rebuildTiles = true;
    }
    if (dirty(DirtyBit::GeometryMode)) {
        call.geometryMode = r.geometryMode();
    }
    if (dirty(DirtyBit::HookValues)) {
        call.hookValue = d.hookValue;
        // A float holds integers of 24 bits exactly, so the mask keeps the index free of rounding.
        call.hookIndex = static_cast<float>(d.hookIndex & 0xFFFFFF);
        call.hookReserved = 0;
    }
    if (dirty(DirtyBit::PrimColor)) {
        call.primColor = d.primColorStack[static_cast<std::size_t>(d.primColorDepth)];
        // The LOD values share the primitive colour's stack depth, while primitive depth has a
        // depth of its own.
        const auto& lod = d.primLODStack[static_cast<std::size_t>(d.primColorDepth)];
        call.primLOD[0] = lod[0];
        call.primLOD[1] = lod[1];
    }
    if (dirty(DirtyBit::PrimDepth)) {
        const auto& depth = d.primDepthStack[static_cast<std::size_t>(d.primDepthDepth)];
        call.primDepth[0] = depth[0];
        call.primDepth[1] = depth[1];
    }
    if (dirty(DirtyBit::EnvColor)) {
        call.envColor = d.envColorStack[static_cast<std::size_t>(d.envColorDepth)];
    }
    if (dirty(DirtyBit::FogColor)) {
        call.fogColor = d.fogColorStack[static_cast<std::size_t>(d.fogColorDepth)];
    }
    if (dirty(DirtyBit::FillColor)) {
        call.fillColor = d.fillColorStack[static_cast<std::size_t>(d.fillColorDepth)];
    }
    if (dirty(DirtyBit::BlendColor)) {
        call.blendColor = d.blendColorStack[static_cast<std::size_t>(d.blendColorDepth)];
    }
    if (dirty(DirtyBit::Convert)) {
        std::copy(d.convert.begin(), d.convert.end(), call.convert);
    }
    if (dirty(DirtyBit::Key)) {
        std::copy_n(d.keyCenter.begin(), 3, call.keyCenter);
        std::copy_n(d.keyScale.begin(), 3, call.keyScale);
    }
    if (dirty(DirtyBit::Scissor)) {
        const auto top = static_cast<std::size_t>(d.scissorDepth);
        call.scissor = d.scissorStack[top];
        call.scissorMode = d.scissorModes[top];
        call.scissorOrigins[0] = d.scissorLeftOrigins[top];
        call.scissorOrigins[1] = d.scissorRightOrigins[top];
    }

    if (rebuildTiles && workloadQueue != nullptr) {
        Workload& workload = currentWorkload();
        DrawData& data = workload.drawData;
        const auto high = static_cast<std::uint32_t>(call.otherMode >> 32);
        const std::uint32_t combineWords[2] = {static_cast<std::uint32_t>(call.combine),
                                               static_cast<std::uint32_t>(call.combine >> 32)};
        std::uint32_t tiles = 0;
        if ((high & (1u << 16)) != 0) {
            tiles = call.textureLevels;
        } else if (combiner_uses_texel(combineWords, call.otherMode, 1, false)) {
            // A draw that reads only texel 1 still gets two records, since texel 1 is found one
            // place after the first tile.
            tiles = 2;
        } else if (combiner_uses_texel(combineWords, call.otherMode, 0, false)) {
            tiles = 1;
        }
        call.tileCount = tiles;
        // Records are appended, so those of earlier draws keep their indices. Both arrays use this
        // one index and must stay the same length.
        const auto first = static_cast<std::uint32_t>(data.tileRecords.size());
        call.firstTile = first;
        TextureRecord emptyTexture{};
        emptyTexture.texcoordBounds = IntRect(0, 0, 0, 0);
        data.tileRecords.resize(first + tiles, TileRecord{});
        data.textureRecords.resize(first + tiles, emptyTexture);

        const std::uint32_t tlutMode = high & 0xC000;
        const bool framebufferTexturesAllowed =
            (emulatorConfig == nullptr || emulatorConfig->copyWithGPU != 0) || d.isCopyPattern();
        for (std::uint32_t i = 0; i < tiles; i++) {
            // The index wraps within eight tiles: starting at tile 7, the next one is tile 0.
            const std::size_t h = (call.textureTile + i) & 7;
            const TileDescriptor& t = d.tiles[h];
            TextureRecord& texture = data.textureRecords[first + i];
            TileRecord& record = data.tileRecords[first + i];
            // An empty tile keeps its zeroed slot, so the tiles after it stay at the expected
            // offset.
            if (t.line == 0) {
                texture.inUse = 0;
                continue;
            }
            const bool rgba32 = isRGBA32(t);
            texture.inUse = 1;
            texture.tile = t;
            texture.tlutMode = tlutMode;
            texture.texcoordBounds = IntRect();
            texture.rowTexels = static_cast<std::uint16_t>(t.line << ((4 - (t.siz & 3)) + (rgba32 ? 1 : 0)));
            texture.width = axisTexels(t.masks, t.cms, t.uls, t.lrs);
            texture.height = axisTexels(t.maskt, t.cmt, t.ult, t.lrt);
            texture.exceedsTMEM = tileExceedsTMEM(t, texture.width, texture.height, tlutMode != 0) ? 1 : 0;

            record.format = t.fmt;
            record.size = t.siz;
            record.stride = std::uint32_t{t.line} * 8;
            record.tmemAddress = std::uint32_t{t.tmem} * 8;
            record.palette = t.palette;
            record.maskS = maskTexels(t.masks);
            record.maskT = maskTexels(t.maskt);
            record.shiftScaleS = shiftScale(t.shifts);
            record.shiftScaleT = shiftScale(t.shiftt);
            record.uls = t.uls;
            record.ult = t.ult;
            // With texturing off, the upper bound falls back to the lower one and clamping is
            // forced below, so the axis shrinks to a single texel.
            record.lrs = call.textureOn != 0 ? t.lrs : t.uls;
            record.lrt = call.textureOn != 0 ? t.lrt : t.ult;
            record.cms = t.cms | ((t.masks == 0 || call.textureOn == 0) ? 2u : 0u);
            record.cmt = t.cmt | ((t.maskt == 0 || call.textureOn == 0) ? 2u : 0u);

            // Positions here are in 64-bit words. Palette and 32-bit RGBA tiles are brought into
            // the lower 256 words.
            std::int64_t start = (rgba32 || tlutMode != 0) ? (t.tmem & 0xFF) : t.tmem;
            std::int64_t end = start + (tileSpanBytes(t, texture.width, texture.height) >> 3);
            const std::int64_t limit = rgba32 ? 256 : 512;
            // A span that runs past the limit is searched as the whole range: start 300 with 256
            // words ends at 556, so words 0 to 512 are used.
            if (end > limit) {
                start = 0;
                end = limit;
            }
            const TMEMSource source = framebufferManager.findTMEMSource(
                static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(std::max(start, end)),
                texture.rowTexels, t.siz, t.fmt, t.uls, tlutMode != 0, t.palette);
            texture.sourceOverlap = source.overlap;
            if (framebufferTexturesAllowed && source.width != 0) {
                // The hash field now holds the source's id instead of a content hash;
                // fromFramebuffer tells which of the two it is.
                texture.hash = source.id;
                texture.fromFramebuffer = 1;
                texture.sourceWidth = static_cast<std::uint16_t>(source.width);
                texture.sourceHeight = static_cast<std::uint16_t>(source.height);
                texture.needsReinterpretation = (source.needsReinterpretation != 0 || tlutMode != 0) ? 1 : 0;
                texture.sourceFormat = source.format;
                texture.sourceSize = source.size;
                record.samplerClass = 0;
            } else {
                texture.fromFramebuffer = 0;
                texture.hash = d.tileHashes[h];
                // Framebuffer data overlaps this tile but is not used as its texture, so the pair
                // is marked.
                if (source.overlap != 0) {
                    workload.currentPair().framebuffersChanged = 1;
                }
                record.samplerClass = samplerClass(t);
            }
        }

        const std::uint64_t loads = data.loadOperations.size();
        // Loads gather until a flush resets the count. With 3 seen and 5 present, a count of 3
        // grows to 5 and the first is 5 - 5 = 0; after a flush the same step gives 2 and 3.
        call.loadOperationCount += static_cast<std::uint32_t>(loads - workload.loadOperationsSeen);
        call.firstLoadOperation = static_cast<std::uint32_t>(loads - call.loadOperationCount);
        workload.loadOperationsSeen = loads;
    }

    if (dirty(DirtyBit::Lights)) {
        projectionLightsActive = r.lightCount > 0 ? 1 : 0;
    }
    if (dirty(DirtyBit::Extended)) {
        call.vertexTestMode = r.vertexTestMode;
        call.vertexTestIndex = r.vertexTestIndex;
    }
    if (dirty(DirtyBit::ExtendedRDPFlags)) {
        call.extendedRDPFlags = d.extendedFlags;
    }
    dirtyMask = 0;
}

}  // namespace Kiln
