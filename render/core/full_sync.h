#pragma once
// The frame submission at the RDP's full sync (State::fullSync): the checks and classifications
// of the frame's tiles and draws, and the batches that render framebuffer pairs into RDRAM.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "render/core/draw_data.h"
#include "render/core/state.h"

namespace Kiln {

/// Reads one environment variable.
using EnvironmentReader = std::function<std::optional<std::string>(const std::string&)>;
/// On only when the value is exactly "1".
bool switchIsExactlyOne(const std::optional<std::string>& value);
/// On unless the value is exactly "0".
bool switchIsNotZero(const std::optional<std::string>& value);
/// The switches as `read` gives their variables.
FullSyncSwitches readFullSyncSwitches(const EnvironmentReader& read);
/// The process's switches, read once from its environment; each State starts from them.
const FullSyncSwitches& processFullSyncSwitches();

// Steps of the full sync on the frame's Workload, in this order.
/// The tile messages and the extents of tiles sampled from framebuffers or past TMEM.
void checkTextureTiles(State& state, Workload& workload);
/// Index starts, blender kinds, DrawStatusFlags, shader requests and the per-draw records.
void finishDraws(State& state, Workload& workload);
/// The frame matcher's colours of the frame before into the draw's record for the raster shaders,
/// which frames between two game frames blend from; a weight of 0 leaves the draw at its own.
void writePreviousColors(std::array<std::uint8_t, drawParamsSize>& record, const DrawCallRecord& draw);
/// The enabled light groups' lights, then every draw's material with its presets' lights.
void addLightsAndMaterials(State& state, Workload& workload);

/// A frame's extended switch below 0xFF decides render to RAM; 0xFF defers to the configuration.
bool frameRendersToRAM(std::uint8_t extendedSwitch, const EmulatorConfig* config);

/// Without copy-with-GPU, the batch flag of every pair (kept in its framebuffersChanged): set
/// where a new batch starts. Pair 1 joins pair 0's batch when the native depth batch applies.
void markPairBatches(const State& state, Workload& workload, bool nativeDepthBatch);
bool nativeDepthBatchApplies(State& state, Workload& workload);

/// The blender's special-path need: fast draws keep kind 0.
struct BlenderClass {
    bool fast = true;
    std::uint32_t kind = 0;  // 0 none, 1 colour-alpha blend over memory, 2 the same with other sources
};
/// `otherMode` holds the low word in its low half.
BlenderClass classifyBlender(std::uint64_t otherMode);

/// What the frame submission reads of the State's configurations for one draw.
struct DrawFlagInputs {
    bool threePointFiltering = true;
    UserConfiguration::Upscale2D upscale2D = UserConfiguration::Upscale2D::ScaledOnly;
    bool scaleLOD = false;
    bool highPrecisionColor = false;
    std::uint32_t sampleCountLog2 = 0;
};
/// The draw's DrawStatusFlags from its projection kind, blender kind, tiles and textures.
std::uint32_t drawStatusFlags(const DrawCallRecord& draw, std::uint32_t projectionKind, std::uint32_t blenderKind,
                              const DrawData& data, const DrawFlagInputs& inputs);

/// The draw's material before presets: decal draws bias depth, draws without depth light
/// themselves and join no light group.
DrawMaterial defaultDrawMaterial(const DrawCall& draw, bool diffuseMixEnabled, float diffuseMix);
/// Replaces the fields whose override bits the preset's enabledAttributes sets.
void applyPresetMaterial(DrawMaterial& material, const DrawMaterial& preset);

/// The sampled extent of one tile axis (step values in 10.2 fixed point, shift as in the tile).
std::int32_t sampledExtent(std::int32_t boundMin, std::int32_t boundMax, std::uint32_t shift, std::uint32_t upperLeft,
                           std::uint32_t lowerRight, std::uint32_t mask, bool clamp);

/// The rows and widths a pair draws, and its framebuffers (registered on the way).
struct PairTargets {
    Framebuffer* color = nullptr;
    Framebuffer* depth = nullptr;
    std::uint32_t height = 0;
    std::uint32_t colorWidth = 0;
    std::uint32_t depthWidth = 0;  // 0: the pair wrote no depth rows
    std::uint32_t colorTop = 0;
    std::uint32_t colorBottom = 0;
    std::uint32_t depthTop = 0;
    std::uint32_t depthBottom = 0;
};
bool preparePairTargets(FramebufferManager& manager, const FramebufferPair& pair, PairTargets& out);

/// What the native batches of one full sync keep between calls.
struct NativePairContext {
    Workload* workload = nullptr;
    std::uint32_t nextPair = 0;
    std::array<float, 4> resolutionScale{1.0f, 1.0f, 1.0f, 1.0f};
    std::uint32_t texturesPrepared = 0;
    /// The texture records whose textures are uploaded: only those are prepared for drawing, the
    /// others have no hash yet. A context made elsewhere counts every record as uploaded.
    std::uint32_t texturesUploaded = UINT32_MAX;
    bool setupUploadersAdded = false;
    bool secondPairTexturesUploaded = false;
    std::uint32_t pairSlot = 0;
    std::uint32_t batchCounter = 0;
    std::set<RenderTarget*>* resizedTargets = nullptr;
    std::vector<std::pair<RenderTarget*, RenderTarget*>>* targetPairs = nullptr;
};

/// Records, executes and waits for pairs [context.nextPair, end), then writes their rows back
/// into RDRAM; the command list is left closed and executed.
void recordNativePairs(State& state, NativePairContext& context, std::uint32_t end);
/// Grows the listed depth targets to their colour targets' sizes (when asked) and forgets the
/// storages of every resized target.
void settleResizedTargets(State& state, NativePairContext& context, bool resizeDepth);
/// Opens the worker's list for the next batch and starts the framebuffer renderer's frame.
void beginPairCommands(State& state, NativePairContext& context);

}  // namespace Kiln
