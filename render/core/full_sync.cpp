/*
 * Closes a frame at a full sync and turns its recorded draws into the data needed to render them.
 * State::fullSync drives the passes in order: it settles how textures can be sampled, derives
 * index starts, flags and parameter blocks, submits the workload, then adds lights and materials,
 * hands the workload on and resets the per-frame state. The passes share the workload's drawData,
 * where finishDraws and addLightsAndMaterials append one entry per draw in the same pair,
 * projection and draw order. The helpers for blending, flags, extents and materials work from
 * their arguments alone.
 */
#include "render/core/full_sync.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/environment.h"
#include "render/core/buffer_uploader.h"
#include "render/core/combiner.h"
#include "render/core/framebuffer_renderer.h"
#include "render/core/gbi.h"
#include "render/core/interpreter.h"
#include "render/core/present_scene.h"
#include "render/core/presentation_history.h"
#include "render/core/present_queue.h"
#include "render/core/raster_instances.h"
#include "render/core/raster_shader_cache.h"
#include "render/core/rdp.h"
#include "render/core/render_worker.h"
#include "render/core/rsp.h"
#include "render/core/sync_profile.h"
#include "render/core/texture_cache.h"
#include "render/core/thread_utilities.h"
#include "render/core/vertex_processing.h"
#include "runtime/diagnostics/diagnostics.h"

namespace Kiln {
namespace {

std::string tileMessage(std::uint32_t tile, const char* text) {
    return "Texture tile #" + std::to_string(tile) + ": " + text;
}

bool developerMode(const State& state) {
    return state.userConfiguration != nullptr && state.userConfiguration->developerMode;
}

// Converting an out-of-range double to an integer is undefined in C++, so both ends are pinned
// before the cast. The first test is written as a negated comparison so that NaN fails it too and
// gives the minimum.
std::int32_t saturate(double value) {
    if (!(value > static_cast<double>(std::numeric_limits<std::int32_t>::min()))) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

// Only the low four bits count. Shifts 1 to 10 divide by a power of two and 11 to 15 multiply: 3
// gives 1/8, 11 gives 2^5 = 32 and 15 gives 2.
double shiftFactor(std::uint32_t shift) {
    shift &= 15;
    if (shift == 0) return 1.0;
    if (shift <= 10) return std::ldexp(1.0, -static_cast<int>(shift));
    return std::ldexp(1.0, static_cast<int>(16 - shift));
}

}  // namespace

// Corrects the texture records in place, so it has to run before finishDraws, whose status flags
// read exceedsTMEM and whose overlap test reads fromFramebuffer. The messages are added in
// developer mode only, but the corrections are made in either case.
void checkTextureTiles(State& state, Workload& workload) {
    const bool developer = developerMode(state);
    auto& records = workload.drawData.textureRecords;
    for (std::uint32_t i = 0; i < records.size(); i++) {
        TextureRecord& texture = records[i];
        if (texture.inUse == 0) continue;
        const TileDescriptor& tile = texture.tile;
        // A zero mask means there is no wrap size to repeat over, so the axis counts as clamped
        // even without the clamp bit. One of clamp or mask therefore bounds the extents computed
        // below.
        const bool clampS = (tile.cms & 2) != 0 || tile.masks == 0;
        const bool clampT = (tile.cmt & 2) != 0 || tile.maskt == 0;
        if (developer && clampS && tile.lrs < tile.uls) {
            workload.messages.push_back(
                {1,
                 tileMessage(i, "The tile uses horizontal clamp, but the left coordinate is a higher "
                               "value than the right coordinate. Only one column of pixels can be used."),
                 i, 0, 0});
        }
        if (developer && clampT && tile.lrt < tile.ult) {
            workload.messages.push_back(
                {1,
                 tileMessage(i, "The tile uses vertical clamp, but the top coordinate is a higher "
                               "value than the bottom coordinate. Only one row of pixels can be used."),
                 i, 0, 0});
        }
        // The extents matter only to a framebuffer copy or a tile too big for TMEM; other records
        // are already settled.
        if (texture.fromFramebuffer == 0 && texture.exceedsTMEM == 0) continue;
        const IntRect& bounds = texture.texcoordBounds;
        const std::int32_t extentS =
            sampledExtent(bounds.left, bounds.right, tile.shifts, tile.uls, tile.lrs, tile.masks, clampS);
        const std::int32_t extentT =
            sampledExtent(bounds.top, bounds.bottom, tile.shiftt, tile.ult, tile.lrt, tile.maskt, clampT);
        // A framebuffer source is usable only if it covers everything the draws can reach on both
        // axes. With a 320 by 240 source, extents of 320 and 240 keep it and clear the TMEM flag,
        // while 321 and 240 drop it and leave the TMEM flag to the steps below.
        if (texture.fromFramebuffer != 0) {
            if (extentS <= static_cast<std::int32_t>(texture.sourceWidth) &&
                extentT <= static_cast<std::int32_t>(texture.sourceHeight)) {
                texture.exceedsTMEM = 0;
            } else {
                texture.fromFramebuffer = 0;
            }
        }
        if (texture.exceedsTMEM != 0 && (texture.width > 4096 || texture.height > 4096)) {
            // Unbounded coordinates: what the draws can sample decides.
            texture.width = static_cast<std::uint16_t>(std::clamp(extentS, 0, 0xFFFF));
            // The size fields hold 16 bits, so the extent is clamped before narrowing; a negative
            // extent becomes 0 instead of wrapping to a large size. The TMEM test is then repeated
            // with the new size and may clear the flag.
            texture.height = static_cast<std::uint16_t>(std::clamp(extentT, 0, 0xFFFF));
            texture.exceedsTMEM = tileExceedsTMEM(tile, texture.width, texture.height, texture.tlutMode != 0) ? 1 : 0;
        }
        if (developer && texture.exceedsTMEM != 0) {
            workload.messages.push_back(
                {1,
                 tileMessage(i, "The tile can sample more bytes than what TMEM can hold due to using "
                               "a big mask or big clamp coordinates. Unable to provide a fast path for texture "
                               "sampling."),
                 i, 0, 0});
        }
    }
}

namespace {

struct BlenderCycle {
    std::uint32_t p, a, m, b;
};

// Both cycles' two-bit selectors are interleaved in the low word, with the second cycle's two bits
// below the first's. The p selector, for example, sits at bits 30 and 31 for cycle 0 and at bits
// 28 and 29 for cycle 1.
BlenderCycle blenderCycle(std::uint32_t low, std::uint32_t cycle) {
    const std::uint32_t shift = cycle == 0 ? 0 : 2;
    return {(low >> (30 - shift)) & 3, (low >> (26 - shift)) & 3, (low >> (22 - shift)) & 3, (low >> (18 - shift)) & 3};
}

}  // namespace

// Call it after the whole block has been copied from the draw, since that copy would overwrite
// these fields. A negative or NaN weight is stored as 0, and the previous colours are then not
// written, leaving the block's earlier bytes in their place.
void writePreviousColors(std::array<std::uint8_t, drawParamsSize>& record, const DrawCallRecord& draw) {
    const float weight = draw.previousColorWeight > 0.0f ? draw.previousColorWeight : 0.0f;
    std::memcpy(record.data() + drawParamsPreviousWeightOffset, &weight, sizeof(weight));
    if (weight == 0.0f) return;
    std::memcpy(record.data() + drawParamsPreviousColorsOffset, draw.previousColors.data(), sizeof(draw.previousColors));
}

// Walks the draws in recorded order and gives each one its index start, render parameters and
// parameter block. Index starts come from running totals, not from the draws themselves, so
// skipping or reordering a draw here would shift the start of those after it.
void finishDraws(State& state, Workload& workload) {
    const bool developer = developerMode(state);
    DrawData& data = workload.drawData;
    // The totals begin at what was already uploaded, so this frame's draws index past the earlier
    // data. Triangles and rectangles count separately, and both advance by three per triangle: a
    // rectangle draw of two triangles moves rectangleIndex by 6.
    std::uint64_t triangleIndex = workload.streamRanges[static_cast<std::size_t>(Stream::faceIndices)].uploaded;
    std::uint64_t rectangleIndex = workload.streamRanges[static_cast<std::size_t>(Stream::rdpPositions)].uploaded / 4;
    DrawFlagInputs inputs;
    if (state.userConfiguration != nullptr) {
        inputs.threePointFiltering = state.userConfiguration->threePointFiltering;
        inputs.upscale2D = state.userConfiguration->upscale2D;
    }
    inputs.scaleLOD = state.enhancementConfig != nullptr && state.enhancementConfig->scaleLOD != 0;
    inputs.highPrecisionColor = state.shaderLibrary != nullptr && state.highPrecisionColor != 0;
    inputs.sampleCountLog2 = state.sampleCountLog2;
    for (std::uint32_t p = 0; p < workload.framebufferPairCount; p++) {
        FramebufferPair& pair = workload.framebufferPairs[p];
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            for (std::uint32_t d = 0; d < projection.drawCallCount; d++) {
                DrawCallRecord& draw = projection.drawCalls[d];
                draw.interpolationEnabled = 1;
                draw.reserved2 = 0;
                if (projection.usesViewport()) {
                    draw.triangleIndexStart = static_cast<std::uint32_t>(triangleIndex);
                    triangleIndex += std::uint64_t{3} * draw.triangleCount;
                } else {
                    draw.rectIndexStart = static_cast<std::uint32_t>(rectangleIndex);
                    rectangleIndex += std::uint64_t{3} * draw.triangleCount;
                }
                // The flags start at 0 and are filled in below once the blender is classified.
                // They must be complete before the shader cache is given these parameters, as the
                // flags are part of what it receives.
                draw.renderParams = {draw.combine, draw.otherMode, 0};
                const BlenderClass blender = classifyBlender(draw.otherMode);
                if (developer && !blender.fast && blender.kind == 0) {
                    workload.messages.push_back({2,
                                                 "Unable to provide a fast rendering path for blender with "
                                                 "non-standard behavior. The render mode might not be intentional.",
                                                 p, j, d});
                }
                draw.renderParams.drawStatusFlags = drawStatusFlags(draw, projection.kind, blender.kind, data, inputs);
                for (std::uint32_t t = 0; t < draw.tileCount; t++) {
                    const std::size_t index = std::size_t{draw.firstTile} + t;
                    if (index >= data.textureRecords.size()) break;
                    const TextureRecord& texture = data.textureRecords[index];
                    // The texture overlaps a framebuffer but is not read from its copy, possibly
                    // because checkTextureTiles has just dropped that copy. The pair is marked so
                    // that the change is known when it is rendered.
                    if (texture.sourceOverlap != 0 && texture.fromFramebuffer == 0) pair.framebuffersChanged = 1;
                }
                const auto cycleType = static_cast<std::uint32_t>(draw.otherMode >> 52) & 3;
                // Draws of cycle type 3 are not sent to the shader cache, but they still get their
                // entries in the arrays below; otherwise later draws would no longer line up with
                // their index.
                if (cycleType != 3 && state.rasterShaderCache != nullptr) {
                    state.rasterShaderCache->submit(draw.renderParams);
                }
                auto& block = data.drawParams.emplace_back();
                // Copies drawParamsSize bytes starting at primColor, so the draw's fields from
                // there on must keep the layout of the parameter block. Inserting or moving a
                // field in that range changes what lands in the block.
                std::memcpy(block.data(), &draw.primColor, drawParamsSize);
                writePreviousColors(block, draw);
                data.renderParams.push_back(draw.renderParams);
            }
        }
    }
    // Patch records are matched to texture records by index. The array only grows here, with empty
    // records, so patches already present are kept.
    if (data.texturePatchRecords.size() < data.textureRecords.size()) {
        data.texturePatchRecords.resize(data.textureRecords.size(), {});
    }
}

namespace {

// Views the material as a row of four-byte slots, so the index is a byte offset divided by 4. The
// integer mask field goes through the same view, which moves its bits without converting the
// value.
float& materialField(DrawMaterial& m, std::size_t index) { return reinterpret_cast<float*>(&m)[index]; }

/// Float slots [first, first + count) of DrawMaterial for each override bit.
struct MaterialOverride {
    std::uint32_t bit;
    std::size_t first;
    std::size_t count;
};
// Maps each bit of enabledAttributes to the slots it overrides; colours take three or four slots,
// the rest one. The rows are not in bit order, and bit 12 has no row, so setting it copies no
// field. A new DrawMaterial field needs a row here before a preset can override it.
constexpr MaterialOverride materialOverrides[] = {
    {17, offsetof(DrawMaterial, rspLightDiffuseMix) / 4, 1},
    {0, offsetof(DrawMaterial, ignoreNormalFactor) / 4, 1},
    {1, offsetof(DrawMaterial, uvDetailScale) / 4, 1},
    {2, offsetof(DrawMaterial, reflectionFactor) / 4, 1},
    {3, offsetof(DrawMaterial, reflectionFresnelFactor) / 4, 1},
    {4, offsetof(DrawMaterial, roughnessFactor) / 4, 1},
    {5, offsetof(DrawMaterial, refractionFactor) / 4, 1},
    {6, offsetof(DrawMaterial, shadowCatcherFactor) / 4, 1},
    {7, offsetof(DrawMaterial, specularColor) / 4, 3},
    {8, offsetof(DrawMaterial, specularExponent) / 4, 1},
    {9, offsetof(DrawMaterial, solidAlphaMultiplier) / 4, 1},
    {10, offsetof(DrawMaterial, shadowAlphaMultiplier) / 4, 1},
    {11, offsetof(DrawMaterial, depthOrderBias) / 4, 1},
    {18, offsetof(DrawMaterial, depthDecalBias) / 4, 1},
    {13, offsetof(DrawMaterial, shadowRayBias) / 4, 1},
    {14, offsetof(DrawMaterial, selfLight) / 4, 3},
    {15, offsetof(DrawMaterial, lightGroupMaskBits) / 4, 1},
    {16, offsetof(DrawMaterial, diffuseColorMix) / 4, 4},
};

// Adds a copy of the preset's light group for one matching draw, placed and tinted by that draw;
// two matching draws add two copies. Only the entries' own enabled flags are tested, so a group
// switched off for the whole scene can still be attached to draws. A missing name or group adds
// nothing.
void appendPresetLights(State& state, Workload& workload, const DrawCallRecord& draw, const PresetMaterial& preset) {
    if (preset.lightPresetName.empty()) return;
    const auto group = state.lightGroups.find(preset.lightPresetName);
    if (group == state.lightGroups.end()) return;
    Float3 translation{0.0f, 0.0f, 0.0f};
    const auto& worlds = workload.drawData.worldMatrices;
    // The translation is row 3 of the draw's world matrix. Rotation and scale in that matrix are
    // not applied to the lights, and an index past the matrices leaves them relative to the
    // origin.
    if (draw.maxWorldIndex < worlds.size()) {
        const Matrix& world = worlds[draw.maxWorldIndex];
        translation = {world[3][0], world[3][1], world[3][2]};
    }
    // Blends each channel's factor between 1 and the draw colour by t. With t = 0.5 and a colour
    // channel of 0.5 the factor is 0.5 * (0.5 - 1) + 1 = 0.75; a t of zero or less leaves the
    // light as it is.
    const auto tint = [](float* color, const Vector4& by, float t) {
        if (t <= 0.0f) return;
        for (int c = 0; c < 3; c++) color[c] *= t * (by[c] - 1.0f) + 1.0f;
    };
    for (const LightGroupLight& entry : group->second.lights) {
        if (entry.enabled == 0) continue;
        PointLight light = entry.light;
        for (int c = 0; c < 3; c++) light.position[c] = light.position[c] * preset.lightScale + translation[c];
        light.attenuationRadius *= preset.lightScale;
        tint(light.diffuseColor, draw.primColor, preset.lightPrimColorTint);
        tint(light.specularColor, draw.primColor, preset.lightPrimColorTint);
        if (preset.lightPrimAlphaAttenuation > 0.0f) {
            // Uses the same blend as the tint, but on the radius: at full strength an alpha of
            // 0.25 leaves a quarter of it. The environment alpha below multiplies the result
            // again, so the two reductions combine.
            light.attenuationRadius *= (draw.primColor[3] - 1.0f) * preset.lightPrimAlphaAttenuation + 1.0f;
        }
        tint(light.diffuseColor, draw.envColor, preset.lightEnvColorTint);
        tint(light.specularColor, draw.envColor, preset.lightEnvColorTint);
        if (preset.lightEnvAlphaAttenuation > 0.0f) {
            light.attenuationRadius *= (draw.envColor[3] - 1.0f) * preset.lightEnvAlphaAttenuation + 1.0f;
        }
        workload.pointLights.push_back(light);
    }
}

}  // namespace

// Collects the scene-wide lights first, then goes through the draws to build materials and add
// preset and estimated lights. It must follow finishDraws, which sets interpolationEnabled to 1
// for each draw and would undo a preset's choice if it ran later.
void addLightsAndMaterials(State& state, Workload& workload) {
    for (const auto& [name, group] : state.lightGroups) {
        if (group.enabled == 0) continue;
        for (const LightGroupLight& entry : group.lights) {
            if (entry.enabled != 0) workload.pointLights.push_back(entry.light);
        }
    }
    // Kept per thread so that its capacity is reused from draw to draw; it is cleared before each
    // match because the matcher is handed whatever it holds.
    thread_local std::vector<const PresetMaterial*> matches;
    for (std::uint32_t p = 0; p < workload.framebufferPairCount; p++) {
        FramebufferPair& pair = workload.framebufferPairs[p];
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            for (std::uint32_t d = 0; d < projection.drawCallCount; d++) {
                DrawCallRecord& draw = projection.drawCalls[d];
                draw.material = defaultDrawMaterial(draw, state.rspLightDiffuseMixEnabled != 0, state.rspLightDiffuseMix);
                matches.clear();
                if (state.drawPresets.match) state.drawPresets.match(draw, workload.drawData.textureRecords, matches);
                // Presets apply in match order. Where two of them override the same field the
                // later one wins, and interpolationEnabled takes the value of the last match
                // whatever its attribute bits say.
                for (const PresetMaterial* preset : matches) {
                    applyPresetMaterial(draw.material, preset->description);
                    draw.interpolationEnabled = preset->interpolationEnabled ? 1 : 0;
                    appendPresetLights(state, workload, draw, *preset);
                }
                workload.drawData.drawMaterials.push_back(draw.material);
            }
            if (projection.kind == 1 && state.sceneLightEstimate != 0) {
                appendProjectionLight(projection, projection.lights.estimateSceneLight(state.sceneLightIntensity,
                                                                                       state.sceneLightDistance));
            }
        }
    }
}

namespace {

// Recognises a small shadow image whose whole use is its copy in RAM, so that fullSync can leave
// it out of the render queue. It needs exactly one pair and rendering to RAM, and it refuses
// developer mode, paused lists and GPU copies.
bool cpuShadowCompleted(State& state, Workload& workload, bool renderToRAM) {
    if (developerMode(state) || state.displayListsPaused != 0 || !renderToRAM) return false;
    if (state.emulatorConfig != nullptr && state.emulatorConfig->copyWithGPU != 0) return false;
    if (workload.framebufferPairCount != 1 || !workload.isCpuShadowWorkload()) return false;
    const FramebufferPair& pair = workload.framebufferPairs[0];
    if (pair.colorAddress > 0x7FF000 || pair.drawnRect.isEmpty()) return false;
    // The drawn area must lie within 0 to 64 on both axes, edges included: a right edge of 64
    // passes and 65 does not.
    const FixedRect drawn(pair.drawnRect);
    if (drawn.left(true) < 0 || drawn.top(true) < 0 || drawn.right(true) > 64 || drawn.bottom(true) > 64) return false;
    // Only operation kinds 0 and 1 are accepted, in the lists before and after the draws. The cast
    // to unsigned makes a negative kind fail as well, and an empty list passes.
    const auto small = [](const std::vector<FramebufferOperation>& operations) {
        return std::all_of(operations.begin(), operations.end(),
                           [](const FramebufferOperation& o) { return static_cast<std::uint32_t>(o.kind) <= 1; });
    };
    return small(pair.operations) && small(pair.postOperations);
}

}  // namespace

// For switches that are off by default: unset, empty, "true" and "01" all leave them off.
bool switchIsExactlyOne(const std::optional<std::string>& value) { return value.has_value() && *value == "1"; }

// For switches that are on by default: only the exact text "0" turns them off, so "false" or an
// empty value leaves them on.
bool switchIsNotZero(const std::optional<std::string>& value) { return !(value.has_value() && *value == "0"); }

FullSyncSwitches readFullSyncSwitches(const EnvironmentReader& read) {
    FullSyncSwitches s;
    s.nativeDepthBatch = switchIsExactlyOne(read("ZVK_DIAGNOSTIC_NATIVE_DEPTH_BATCH"));
    s.presentReadyScene = switchIsExactlyOne(read("ZVK_DIAGNOSTIC_PRESENT_READY_SCENE"));
    s.nativePairMode = switchIsNotZero(read("ZVK_DIAGNOSTIC_NATIVE_PAIR_MODE"));
    return s;
}

// The environment is read once, on the first call, and C++ makes that initialisation happen once
// even with several threads. Later changes to the variables have no effect on the running process.
const FullSyncSwitches& processFullSyncSwitches() {
    static const FullSyncSwitches switches =
        readFullSyncSwitches([](const std::string& name) { return zvk::platform::get_environment(name); });
    return switches;
}

// 0xFF means the frame made no choice and the configuration decides; any lower value overrides it,
// 0 for off and the rest for on. fullSync puts 0xFF back after each frame, so an override lasts
// for one frame.
bool frameRendersToRAM(std::uint8_t extendedSwitch, const EmulatorConfig* config) {
    if (extendedSwitch < 0xFF) return extendedSwitch != 0;
    return config != nullptr && config->renderToRAM != 0;
}

// Decides from the render mode whether fixed-function blending can reproduce the draw, and names
// two special patterns when it cannot. Take cycle type 1 with low word 0x00504000: both cycles
// have m = 1 and the other selectors 0, so cycle 0 reads memory without being trivial. The result
// is not fast, with kind 1. Without bit 14 only cycle 0 is examined, and the same selectors are
// fast.
BlenderClass classifyBlender(std::uint64_t otherMode) {
    const auto low = static_cast<std::uint32_t>(otherMode);
    const auto high = static_cast<std::uint32_t>(otherMode >> 32);
    const std::uint32_t cycleType = (high >> 20) & 3;
    std::uint32_t cycles = cycleType == 0 ? 1 : (cycleType == 1 ? 2 : 0);
    // With bit 14 clear the last cycle is not counted as a forced blend, so one-cycle mode has
    // none to examine and two-cycle mode has only the first. Cycle types 2 and 3 start at zero and
    // must not be decremented, as the count is unsigned.
    if ((low & (1u << 14)) == 0 && cycles > 0) cycles -= 1;
    const BlenderCycle c[2] = {blenderCycle(low, 0), blenderCycle(low, 1)};
    bool trivial[2] = {};
    bool nonStandard[2] = {};
    bool memory[2] = {};
    for (std::uint32_t i = 0; i < cycles; i++) {
        // A cycle is trivial when one side drops out, or when both sides are the same colour with
        // complementary weights, which gives that colour back. It then needs no real blend, so it
        // cannot make the draw non-standard.
        trivial[i] = c[i].a == 3 || c[i].b == 3 || (c[i].p == c[i].m && c[i].b == 0);
        nonStandard[i] = !trivial[i] && c[i].b != 0;
        memory[i] = c[i].p == 1 || c[i].m == 1;
    }
    BlenderClass result;
    // One pass of blending can read the framebuffer only at its end. A non-trivial memory read in
    // the first of two cycles therefore rules out the fast path even if its weights are standard,
    // while in the last cycle only non-standard weights do.
    result.fast = !((cycles >= 1 && nonStandard[0] && memory[0]) ||
                    (cycles == 2 && ((memory[0] && !trivial[0]) || (nonStandard[1] && memory[1]))));
    if (!result.fast) {
        const BlenderCycle& c0 = c[0];
        const BlenderCycle& c1 = c[1];
        if (c0.p == 0 && c0.a == 0 && c0.m == 1 && c0.b == 0 && c1.p == 0 && c1.a == 0 && c1.m == 1 && c1.b == 0) {
            result.kind = 1;
        } else if (c0.m == 1 && c0.b == 0 && c1.p == 0 && c1.m == 1 && c1.b == 0 && c0.p != 1 &&
                   !(c0.p == 0 && c0.a == 0 && c1.a == 0)) {
            result.kind = 2;
        }
    }
    return result;
}

// Packs the choices that affect shading into one word. The fields use all 32 bits with none spare
// or shared, so widening one would spill into its neighbour; the masks before the shifts keep
// larger values out.
std::uint32_t drawStatusFlags(const DrawCallRecord& draw, std::uint32_t projectionKind, std::uint32_t blenderKind,
                              const DrawData& data, const DrawFlagInputs& inputs) {
    const auto high = static_cast<std::uint32_t>(draw.otherMode >> 32);
    const std::uint32_t ext = draw.extendedRDPFlags;
    const bool rectangle = projectionKind == 3;
    std::uint32_t flags = 0;
    if (rectangle) {
        flags |= 1u | 2u | 8u;
    } else {
        if (draw.noNearClipping != 0) flags |= 2u;
        if ((draw.geometryMode & draw.cullBothMask) != 0) flags |= 4u;
        if ((draw.geometryMode & draw.smoothShadingBit) != 0) flags |= 8u;
    }
    const std::uint32_t filterForce = ext & 6;
    // A forced value of 4 sets the bit outright, and 2 sets it only when the draw's own filter
    // field is 2. With three-point filtering turned off in the configuration the bit is set for
    // every draw.
    if (!inputs.threePointFiltering || filterForce == 4 || (filterForce == 2 && ((high >> 12) & 3) == 2)) {
        flags |= 1u << 4;
    }
    flags |= (blenderKind & 3) << 5;

    const std::uint32_t tiles = draw.tileCount;
    const auto tileAt = [&](std::uint32_t i) -> const TileRecord* {
        const std::size_t index = std::size_t{draw.firstTile} + i;
        return index < data.tileRecords.size() ? &data.tileRecords[index] : nullptr;
    };
    for (std::uint32_t i = 0; i < tiles; i++) {
        const std::size_t index = std::size_t{draw.firstTile} + i;
        if (index < data.textureRecords.size() && data.textureRecords[index].exceedsTMEM != 0) flags |= 1u << 8;
    }
    const TileRecord* first = tiles > 0 ? tileAt(0) : nullptr;
    if (first != nullptr) {
        // Packs the two wrap modes into four bits: cms 2 and cmt 1 give 2 | 1 << 2 = 6.
        const auto modes = [](const TileRecord& t) { return (t.cms & 3) | ((t.cmt & 3) << 2); };
        const bool lod = (high & (1u << 16)) != 0;
        const TileRecord* second = first;
        bool shaderPath = false;
        // With level of detail on, several tiles can share one sampler setup only if they agree on
        // format, size and wrap modes. One that differs, or whose record is absent, sends the draw
        // down the shader path.
        if (lod && tiles > 1) {
            for (std::uint32_t i = 1; i < tiles; i++) {
                const TileRecord* t = tileAt(i);
                if (t == nullptr || t->format != first->format || t->size != first->size || (t->cms & 3) != (first->cms & 3) ||
                    (t->cmt & 3) != (first->cmt & 3)) {
                    shaderPath = true;
                    break;
                }
            }
        } else if (tiles > 1 && tileAt(1) != nullptr) {
            // Without level of detail the second tile has its own setup; if there is none, the
            // first tile's values fill both places.
            second = tileAt(1);
        }
        // On the shader path the wrap and sampler class fields stay zero, so they carry no meaning
        // while bit 7 is set.
        if (shaderPath) {
            flags |= 1u << 7;
        } else {
            flags |= modes(*first) << 9;
            flags |= modes(*second) << 13;
            flags |= (first->samplerClass & 15) << 19;
            flags |= (second->samplerClass & 15) << 23;
        }
    }
    const std::uint32_t combineWords[2] = {static_cast<std::uint32_t>(draw.combine),
                                           static_cast<std::uint32_t>(draw.combine >> 32)};
    if (combiner_uses_texel(combineWords, draw.otherMode, 0, true)) flags |= 1u << 17;
    if (combiner_uses_texel(combineWords, draw.otherMode, 1, true)) flags |= 1u << 18;
    using Upscale = UserConfiguration::Upscale2D;
    // Draws other than rectangles get this bit regardless. A rectangle needs the setting for all,
    // its own extended flag, or the scaled-only setting together with a step that is not one texel
    // per pixel.
    if (!rectangle || inputs.upscale2D == Upscale::All || (ext & 1) != 0 ||
        (inputs.upscale2D == Upscale::ScaledOnly && !draw.isUnitRectangleStep())) {
        flags |= 1u << 27;
    }
    if ((high & (1u << 16)) != 0 && (inputs.scaleLOD || (ext & 8) != 0)) flags |= 1u << 28;
    if (inputs.highPrecisionColor) flags |= 1u << 29;
    flags |= (inputs.sampleCountLog2 & 3) << 30;
    return flags;
}

// Gives the values a draw has before presets are applied, chosen by its depth mode. A decal gets
// small depth biases. A draw that is no decal and has neither bit of 0x30 lights itself fully and
// has an empty light group mask, so no light group is selected for it.
DrawMaterial defaultDrawMaterial(const DrawCall& draw, bool diffuseMixEnabled, float diffuseMix) {
    const auto low = static_cast<std::uint32_t>(draw.otherMode);
    const bool decal = ((low >> 10) & 3) == 3;
    const bool noDepth = (low & 0x30) == 0 && !decal;
    DrawMaterial m{};
    m.rspLightDiffuseMix = diffuseMixEnabled ? diffuseMix : 0.0f;
    m.uvDetailScale = 1.0f;
    m.reflectionFresnelFactor = 1.0f;
    m.specularColor[0] = m.specularColor[1] = m.specularColor[2] = 0.5f;
    m.specularExponent = 5.0f;
    m.solidAlphaMultiplier = 1.0f;
    m.shadowAlphaMultiplier = 1.0f;
    m.depthOrderBias = decal ? 0.02f : 0.0f;
    m.depthDecalBias = decal ? 0.02f : 0.0f;
    m.shadowRayBias = 1.0f;
    const float self = noDepth ? 1.0f : 0.0f;
    m.selfLight[0] = m.selfLight[1] = m.selfLight[2] = self;
    m.lightGroupMaskBits = noDepth ? 0u : 0xFFFFFFFFu;
    return m;
}

// Copies only the fields whose bits the preset sets, so values from the defaults or earlier
// presets survive elsewhere. The local copy exists because materialField takes a non-const
// reference.
void applyPresetMaterial(DrawMaterial& material, const DrawMaterial& preset) {
    DrawMaterial source = preset;
    for (const MaterialOverride& o : materialOverrides) {
        if ((preset.enabledAttributes & (1u << o.bit)) == 0) continue;
        for (std::size_t i = 0; i < o.count; i++) materialField(material, o.first + i) = materialField(source, o.first + i);
    }
    // Replaced, not merged: after several presets this holds the last one's bits, although fields
    // set by earlier ones are still in the material.
    material.enabledAttributes = preset.enabledAttributes;
}

// Returns how many texels from the tile's origin the draws can reach on one axis. For bounds 0 to
// 100 with shift 0, origin 0 and mask 5, the reach is min(100, 32) = 32; bounds 0 to 20 give 20.
// If the bounds start at -4 without clamping, the wrap can touch any texel, so the full 32 is
// returned.
std::int32_t sampledExtent(std::int32_t boundMin, std::int32_t boundMax, std::uint32_t shift, std::uint32_t upperLeft,
                           std::uint32_t lowerRight, std::uint32_t mask, bool clamp) {
    std::int64_t low = std::numeric_limits<std::int32_t>::min();
    std::int64_t high = std::numeric_limits<std::int32_t>::max();
    // Inverted bounds mean no usable range, so the limits stay at the full integer range and the
    // clamp or mask decides alone. The sums are in 64 bits because subtracting the origin from a
    // saturated value would overflow 32.
    if (boundMax >= boundMin) {
        const double f = shiftFactor(shift);
        const std::int64_t origin = upperLeft / 4;
        low = std::int64_t{saturate(std::trunc(boundMin * f))} - origin;
        high = std::int64_t{saturate(std::ceil(boundMax * f))} - origin;
    }
    if (clamp) {
        // Tile coordinates are in quarter texels, so adding 3 before the shift rounds up: from 0
        // to 62 gives 65 >> 2 = 16. A right edge well left of the left one makes this negative,
        // which the caller's clamp turns into 0.
        low = std::max<std::int64_t>(low, 0);
        high = std::min<std::int64_t>(high, (static_cast<std::int64_t>(lowerRight) - upperLeft + 3) >> 2);
    }
    std::int64_t extent = high;
    if (mask != 0) {
        const std::int64_t size = std::int64_t{1} << std::min<std::uint32_t>(mask, 30);
        extent = low < 0 ? size : std::min(high, size);
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(extent, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Makes a distant point light from the heaviest directional light of a projection. Only weights
// above zero qualify, which also keeps the division below from dividing by zero, and on a tie the
// first light stays. With none, a fixed direction and warm colour are used.
PointLight ProjectionLights::estimateSceneLight(float intensity, float distance) const {
    const DirectionalLight* best = nullptr;
    float bestWeight = 0.0f;
    for (const DirectionalLight& light : directional) {
        if (light.weight > bestWeight) {
            best = &light;
            bestWeight = light.weight;
        }
    }
    Float3 d{0.5f, 1.0f, 0.0f};
    Float3 c{0.8f, 0.7f, 0.6f};
    if (best != nullptr) {
        d = {best->direction[0], best->direction[1], best->direction[2]};
        for (int i = 0; i < 3; i++) c[i] = best->weightedColor[i] / best->weight;
    }
    const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    PointLight light{};
    for (int i = 0; i < 3; i++) {
        // The direction is normalised before it is scaled: (0, 3, 4) at distance 100 has length 5
        // and gives (0, 60, 80). A zero-length direction puts the light at the origin instead of
        // dividing by zero.
        light.position[i] = n > 0.0f ? d[i] / n * distance : 0.0f;
        light.direction[i] = d[i];
        light.diffuseColor[i] = c[i] * intensity;
        light.specularColor[i] = c[i] * intensity * 0.5f;
    }
    light.attenuationRadius = 1e11f;
    light.pointRadius = distance * 0.01f;
    light.reservedFloatsA[0] = 1.0f;
    light.reservedFloatsA[1] = 1.0f;
    light.reservedWordA = 0;
    light.reservedFloatsB[0] = 1.0f;
    light.reservedFloatsB[1] = 0.0f;
    light.reservedWordB = 1;
    return light;
}

// Freezes the state that presentation needs into the workload, since the state goes on changing
// with later lists. The counter is raised first, so each stamped workload gets a new submission
// id.
void State::stampWorkload(Workload& workload, std::uint8_t presentFlag) {
    submissionCounter += 1;
    workload.submissionId = submissionCounter;
    workload.sceneId = sceneCounter;
    workload.presentId = presentCounter;
    workload.cameraOverrideEnabled = cameraOverrideEnabled;
    workload.cameraOverrideGroup = cameraOverrideGroup;
    workload.cameraOverride = cameraOverride;
    workload.viewDrawCall = viewDrawCall;
    workload.interpolationWeight = interpolationWeight;
    workload.stateValues = stampValues;
    workload.fieldTiming = fieldTiming;
    workload.presentFlag = presentFlag;
}

void State::fullSync() {
    // A list that loops over its full sync would render frame after frame within one task.
    if (++listFullSyncs > maxListFullSyncs) {
        checkRecordingBounds();
        return;
    }
    if (workloadQueue == nullptr) return;
    // The draw still being gathered and the open pair must be closed first, as the passes below
    // read only finished draws and counted pairs.
    flushDrawCall();
    finishFramebufferPair(5);
    Workload& workload = currentWorkload();

    if (!pendingFramebufferOperations.empty() || !pendingChangedFramebuffers.empty()) {
        // Pending operations need a pair to hang on. A frame without draws has none, so one is
        // made from the current colour and depth images.
        if (workload.framebufferPairCount == 0) {
            workload.addFramebufferPair(rdp->colorImage.address, rdp->colorImage.format, rdp->colorImage.size,
                                        rdp->colorImage.width, rdp->depthImageAddress);
        }
        attachFramebufferOperations(workload.framebufferPairs[workload.framebufferPairCount - 1]);
    }
    workload.extendedFloat = extendedFloat;
    workload.extendedPair = extendedPair;
    // Worked out once, before the per-frame switch is reset, and used for the submit, the RAM
    // hashes and the shadow test alike.
    const bool renderToRAM = frameRendersToRAM(extendedSwitch, emulatorConfig);

    checkTextureTiles(*this, workload);
    finishDraws(*this, workload);

    // A frame with draws the build has no raster pipelines for is refused before any GPU work, so
    // that the frame's state is still reset below and the next frame renders.
    bool refused = false;
    bool gpu = renderingReady();
    if (gpu && !rasterShaderCache->uberPipelinesComplete()) {
        for (std::uint32_t i = 0; i < workload.framebufferPairCount && !refused; i++) {
            refused = pairNeedsRasterPipelines(workload.framebufferPairs[i]);
        }
        gpu = !refused;
    }
    if (gpu) submitWorkload(workload, renderToRAM);

    if (textureCache != nullptr) {
        evictedTextureHashes.clear();
        // The upload tracker must drop the same hashes the cache has evicted, or it would go on
        // listing textures that are gone.
        if (textureCache->evict(textureFrame, evictedTextureHashes)) textureUploadTracker.forget(evictedTextureHashes);
    }
    if (gpu && renderToRAM) {
        textureCache->releaseTextures();
        framebufferManager.hashRAMContents(rdram, rdramSize);
        framebufferRenderer->advanceNoiseFrame();
        framebufferChangesPending = 1;
    }

    workload.rate = refreshRate != 0xFFFF ? refreshRate : viHistory.refreshRate();
    // The frame matcher's count holds for its own frame only.
    workload.interpolationSteps = std::exchange(interpolationStepOverride, automaticInterpolationSteps);
    const VI& vi = viHistory.current().vi;
    if (vi.isVisible()) {
        const auto dimensions = vi.fbDimensions();
        workload.viDimensions = {dimensions[0], dimensions[1], 0, 0};
    }
    displayListTimer.stop();
    displayListTimer.pushTotal();
    screenUpdateTimer.pushTotal();
    screenUpdateTimer.clear();
    submittedWriteCursor = workloadQueue->writeCursor;
    runInspectorFrame();

    addLightsAndMaterials(*this, workload);

    const bool cpuShadow = cpuShadowCompleted(*this, workload, renderToRAM);
    // The workload's address serves as its key in the trace and in the presentation history, so it
    // must be taken before the code moves on to the next frame.
    const auto workloadKey = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&workload));
    if (cpuShadow) {
        if (zvk::diagnostics::interpolation_trace_enabled()) {
            const auto record = findTraceRecord(workloadKey);
            zvk::diagnostics::write_interpolation_trace(
                "cpu-shadow-complete", record ? record->frame : 0, static_cast<std::uint32_t>(submissionCounter),
                static_cast<std::int32_t>(workload.framebufferPairs[0].colorAddress), 0, 0, 0.0f, 0, 0);
        }
    } else {
        SceneSnapshot scene;
        if (switches.presentReadyScene && presentQueue != nullptr && presentQueue->inspectorOpen == 0 &&
            displayListsPaused == 0 && presentationMode(*this) == 1) {
            scene = findPresentReadyScene(*this, workload);
        }
        // Stamping comes before the hand-over so that the render thread finds the ids in place. A
        // refused frame is stamped as well and uses up a submission id, whereas a completed shadow
        // frame is not and does not.
        stampWorkload(workload, 0);
        // A refused frame drew nothing: the render thread must not get it either.
        if (!refused) SyncProfile{this, &workload}.queueWait();
        if (scene.valid) offerPresentReadyScene(*this, scene.vi);
    }
    displayListTimer.clear();
    displayListTimer.start();
    // A shadow frame is not presented, so any history left under this workload's key belongs to an
    // earlier use and is removed.
    if (cpuShadow) {
        zvk::presentation_history_registry().erase(workloadKey);
    } else if (presentQueue != nullptr && presentQueue->inspectorOpen == 0 && presentationMode(*this) == 2 &&
               workload.framebufferPairCount != 0) {
        retainBlendedOverlay(*this, workload);
    }

    // Fetched again after the hand-over instead of reusing the earlier reference, then cleared
    // with the current texture frame number before that number advances.
    Workload& next = currentWorkload();
    next.reset(textureFrame);
    textureFrame += 1;
    framebufferManager.advanceEpoch();
    framebufferManager.resetWorkloadState();
    if (interpreter != nullptr && interpreter->activeGBI() != nullptr) interpreter->activeGBI()->perFrameHookFlag = 0;
    // Per-frame overrides go back to their neutral values. For the refresh rate and the RAM switch
    // these are the markers 0xFFFF and 0xFF that the tests above read as not set; zero would count
    // as a real choice.
    extendedPair = {8092.0f, 8092.0f, 0.0f, 0.0f};
    refreshRate = 0xFFFF;
    extendedSwitch = 0xFF;
    vertexTestCounting = 0;
    extendedFloat = 1.0f;
    extendedAddressing = 0;
    rsp->setDefaultState();
    rdp->resetExtended();
    if (refused) throw std::runtime_error(rasterPipelinesUnavailable);
}

}  // namespace Kiln
