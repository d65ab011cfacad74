// The GPU half of the frame submission: uploading the frame's draw data, then either rendering
// the pairs into RDRAM in batches or handing the uploads on to the presentation side.

#include <algorithm>
#include <cstring>
#include <limits>

#include "render/core/buffer_uploader.h"
#include "render/core/framebuffer_renderer.h"
#include "render/core/framebuffer_storage.h"
#include "render/core/full_sync.h"
#include "render/core/hashing.h"
#include "render/core/presentation_history.h"
#include "render/core/raster_shader_cache.h"
#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/sync_profile.h"
#include "render/core/texture_cache.h"
#include "render/core/vertex_processing.h"
#include "runtime/diagnostics/diagnostics.h"

namespace Kiln {
namespace {

// Compared with exclusive end addresses, so a framebuffer ending exactly here is still accepted.
constexpr std::uint32_t addressLimit = 0x800000;

// Only clamps: -3 becomes 0 instead of wrapping to 4294967293, and 240 stays 240. The rounding
// itself is asked for by the flag that callers pass to the rectangle's edge functions.
std::uint32_t roundedUp(std::int32_t value) { return static_cast<std::uint32_t>(std::max(value, 0)); }

bool developerMode(const State& state) {
    return state.userConfiguration != nullptr && state.userConfiguration->developerMode;
}

bool copyWithGPU(const State& state) { return state.emulatorConfig != nullptr && state.emulatorConfig->copyWithGPU != 0; }

/// A framebuffer that exists at `address` with a plausible byte range.
const Framebuffer* existing(FramebufferManager& manager, std::uint32_t address) {
    const Framebuffer* framebuffer = manager.find(address);
    // The start must match exactly and the range must be non-empty and below the limit, so that
    // callers can use it directly in interval tests.
    if (framebuffer == nullptr || framebuffer->address != address || framebuffer->address >= framebuffer->addressEnd ||
        framebuffer->addressEnd > addressLimit) {
        return nullptr;
    }
    return framebuffer;
}

// A pair that only tests against depth needs the buffer as much as one that writes it.
bool usesDepth(const FramebufferPair& pair) { return pair.depthRead != 0 || pair.depthWrite != 0; }

/// The GPU timing hook's begin (0), end (1) and completion (2) of the State's command lists.
void reportTiming(const State& state, std::uint32_t phase, rhi::RenderCommandList* list) {
    zvk::diagnostics::report_gpu_timing(phase, &state, list);
}

// The key is the object's address, so it identifies a workload only while that object lives.
// isCpuShadowWorkload builds the same key by hand and has to stay in step.
std::uint64_t workloadKey(const Workload& workload) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&workload));
}

/// The RDRAM bytes [address, end) as console bytes, hashed; the image holds host-order words.
std::uint64_t hashRDRAM(const State& state, std::uint32_t address, std::uint32_t end) {
    std::vector<std::uint8_t> bytes;
    // The subtraction needs end >= address; the caller checks the range before it calls.
    bytes.reserve(end - address);
    for (std::uint32_t a = address; a < end; a++) {
        // Within a host-order word the console's byte 0 is at index 3 and byte 1 at index 2, which
        // is what the XOR with 3 selects. Addresses past the image hash as zero.
        bytes.push_back(a < state.rdramSize ? state.rdram[a ^ 3] : 0);
    }
    return xxh3Hash(bytes.data(), bytes.size());
}

std::array<std::uint8_t, FramebufferStorage::cacheKeySize> storageKey(const RenderTarget* color,
                                                                       const RenderTarget* depth) {
    // Zero-filled first, so that an absent target gives the same key each time. Bytes 0 and 8
    // start the two pointers, 16 and 20 the addresses. Because pointers are part of the key,
    // entries must be forgotten when a target is resized or destroyed.
    std::array<std::uint8_t, FramebufferStorage::cacheKeySize> key{};
    std::memcpy(key.data(), &color, sizeof(color));
    std::memcpy(key.data() + 8, &depth, sizeof(depth));
    if (color != nullptr) std::memcpy(key.data() + 16, &color->address, 4);
    if (depth != nullptr) std::memcpy(key.data() + 20, &depth->address, 4);
    return key;
}

/// Loads the framebuffer's missing rows into its target, clearing the target first when it
/// holds nothing; true when rows came from RDRAM.
bool loadTargetRows(State& state, Workload& workload, std::uint32_t pairIndex, Framebuffer& framebuffer,
                    RenderTarget& target, bool changed, std::uint32_t usage, std::uint8_t format) {
    RenderWorker& worker = *state.renderWorker;
    const ShaderLibrary& library = *state.shaderLibrary;
    bool loadedFromOtherType = false;
    // Changed contents make the last draw worthless, so it is dropped and no copy from the other
    // usage is attempted; the rows are then cleared and loaded again below.
    if (changed) {
        framebuffer.forgetLastDraw();
    } else if (framebuffer.lastUsageDiffers(usage)) {
        // The same memory was last drawn under the other usage, for example as color and now as
        // depth. The key with the old usage finds that target, whose pixels are passed over on the
        // GPU. This is how a depth buffer filled as color in the first pair reaches the second
        // pair of a batch.
        const RenderTargetKey key{framebuffer.address, framebuffer.width, framebuffer.siz, framebuffer.lastDrawUsage};
        const auto found = state.renderTargetManager->targets.find(xxh3Hash(key));
        if (found != state.renderTargetManager->targets.end() && !found->second->isEmpty()) {
            const FixedRect& region = framebuffer.lastDrawRegion;
            if (!region.isNull()) {
                const auto left = roundedUp(region.left(false));
                const auto top = roundedUp(region.top(false));
                target.copyFromOtherType(worker, *found->second, left, top, roundedUp(region.right(true)) - left,
                                         roundedUp(region.bottom(true)) - top, library);
            }
            framebuffer.forgetLastDraw();
        }
        // Set as soon as the usage differs, even if no filled target was found. It only holds back
        // the clear; rows still missing are loaded from RDRAM below.
        loadedFromOtherType = true;
    }
    if ((framebuffer.loadedHeight == 0 && !loadedFromOtherType) || changed) {
        if (usage == RenderTarget::colorUsage) {
            target.clearColor(worker);
        } else {
            target.clearDepth(worker);
        }
        // After a clear no row counts as loaded, so the block below fetches the whole height.
        framebuffer.loadedHeight = 0;
    }
    bool loadedRows = false;
    // Only rows below the loaded part are fetched. With 200 of 240 rows present and 640-byte rows,
    // start is 128000 bytes past the address and 40 rows, 25600 bytes, are wanted. The sums are
    // 64-bit so that a large address or height does not wrap before the checks.
    if (framebuffer.loadedHeight < framebuffer.height) {
        const std::uint32_t rowBytes = framebuffer.rowBytes(framebuffer.width);
        const std::uint64_t start = std::uint64_t{framebuffer.address} + std::uint64_t{framebuffer.loadedHeight} * rowBytes;
        const std::uint32_t rows = framebuffer.height - framebuffer.loadedHeight;
        const std::uint64_t wanted = std::uint64_t{rows} * rowBytes;
        // Only bytes inside the image are staged; the rest of the rows decode as zero.
        const std::uint64_t inside = start < state.rdramSize ? std::min<std::uint64_t>(wanted, state.rdramSize - start) : 0;
        if (start <= std::numeric_limits<std::uint32_t>::max()) {
            // The bytes are staged under the pair's index before loadRAMRows, which is given the
            // same buffer and index. A null source goes with a length of zero when the start is
            // outside the image.
            workload.ramStagingBuffer.append(pairIndex, static_cast<std::uint32_t>(start),
                                             inside == 0 ? nullptr : state.rdram + start, static_cast<std::uint32_t>(inside));
            TemporaryTexture* texture =
                framebuffer.loadRAMRows(worker, workload.ramStagingBuffer, state.temporaryTexturePool, usage, format,
                                        pairIndex, framebuffer.loadedHeight, rows, library);
            if (texture != nullptr) {
                target.copyFromRAM(worker, *texture, framebuffer.width, rows, framebuffer.loadedHeight, library);
                loadedRows = true;
            }
        }
        // Marked as loaded even when nothing could be staged, so the attempt is not repeated for
        // each later pair.
        framebuffer.loadedHeight = framebuffer.height;
    }
    return loadedRows;
}

/// Rows written by every pair of [first, end) into RDRAM, with their trace lines.
void writePairsToRDRAM(State& state, Workload& workload, std::uint32_t first, std::uint32_t end) {
    const bool trace = zvk::diagnostics::interpolation_trace_enabled();
    std::shared_ptr<zvk::PresentationHistoryFrame> record;
    // The record stays null when tracing is off, and that is what skips the hashing further down.
    if (trace) record = findTraceRecord(workloadKey(workload));
    for (std::uint32_t i = first; i < end; i++) {
        const FramebufferPair& pair = workload.framebufferPairs[i];
        PairTargets targets;
        // The same test as at recording time, so the rows written here are those that had a
        // readback recorded. The caller has already waited for the fence; before that the readback
        // data would not be complete.
        if (!preparePairTargets(state.framebufferManager, pair, targets)) continue;
        targets.color->writeRowsToRDRAM(state.rdram, state.rdramSize, targets.colorWidth, targets.colorTop,
                                        std::min(targets.colorBottom, targets.color->height));
        if (targets.depthWidth != 0 && targets.depth != nullptr) {
            targets.depth->writeRowsToRDRAM(state.rdram, state.rdramSize, targets.depthWidth, targets.depthTop,
                                            std::min(targets.depthBottom, targets.depth->height));
        }
        if (record == nullptr) continue;
        const auto traceFramebuffer = [&](const char* name, const Framebuffer& framebuffer) {
            // Also guarantees the non-empty range that hashRDRAM subtracts.
            if (framebuffer.address >= framebuffer.addressEnd || framebuffer.addressEnd > addressLimit) return;
            zvk::diagnostics::write_interpolation_trace(
                name, record->frame, i, static_cast<std::int32_t>(framebuffer.address), framebuffer.width,
                static_cast<std::int32_t>(framebuffer.height), 0.0f,
                hashRDRAM(state, framebuffer.address, framebuffer.addressEnd),
                framebuffer.addressEnd - framebuffer.address);
        };
        traceFramebuffer("native-rdram-color", *targets.color);
        if (targets.depthWidth != 0 && targets.depth != nullptr) traceFramebuffer("native-rdram-depth", *targets.depth);
    }
}

/// Every pair's targets sized for the frame before the first batch.
void prepareTargets(State& state, Workload& workload, NativePairContext& context) {
    RenderWorker& worker = *state.renderWorker;
    // Sizing the targets for all pairs up front keeps a later pair from having to enlarge one that
    // an earlier batch has already drawn into.
    for (std::uint32_t i = 0; i < workload.framebufferPairCount; i++) {
        const FramebufferPair& pair = workload.framebufferPairs[i];
        PairTargets targets;
        if (!preparePairTargets(state.framebufferManager, pair, targets)) continue;
        RenderTarget& color = state.renderTargetManager->get(
            {pair.colorAddress, pair.colorWidth, pair.colorSize, RenderTarget::colorUsage});
        // Targets only grow here, and color and depth get a common size because they are bound
        // together. A 320x240 color target with a 320x200 depth target makes both 320x240.
        std::uint32_t width = std::max<std::uint32_t>(pair.colorWidth, color.width);
        std::uint32_t height = std::max(targets.height, color.height);
        RenderTarget* depth = nullptr;
        if (targets.depth != nullptr) {
            depth = &state.renderTargetManager->get({pair.depthAddress, pair.colorWidth, 2, RenderTarget::depthUsage});
            width = std::max(width, depth->width);
            height = std::max(height, depth->height);
        }
        targets.color->storage.reset();
        if (targets.depth != nullptr) targets.depth->storage.reset();
        // A resize that reports true loses the pixels. Zeroing loadedHeight brings them back from
        // RDRAM, and the set lets settleResizedTargets drop the cached storages that still refer
        // to the old target.
        if (color.resize(worker, width, height)) {
            context.resizedTargets->insert(&color);
            targets.color->loadedHeight = 0;
        }
        if (depth == nullptr) {
            if (!state.dummyDepthTarget) {
                state.dummyDepthTarget = std::make_unique<RenderTarget>(0, RenderTarget::depthUsage, state.multisampling,
                                                                        state.highPrecisionColor != 0);
            }
            if (state.dummyDepthTarget->resize(worker, width, height)) context.resizedTargets->insert(state.dummyDepthTarget.get());
            context.targetPairs->emplace_back(&color, state.dummyDepthTarget.get());
        } else {
            context.targetPairs->emplace_back(&color, depth);
            if (depth->resize(worker, width, height)) {
                context.resizedTargets->insert(depth);
                targets.depth->loadedHeight = 0;
            }
        }
    }
}

// The path that draws nothing here: it uploads the textures and copies the draw data and matrices
// into GPU buffers for later use.
void submitForPresentation(State& state, Workload& workload) {
    RenderWorker& worker = *state.renderWorker;
    // Both cursors are passed by reference through the pairs in order, so each pair goes on where
    // the previous one stopped.
    std::uint32_t loadCursor = 0;
    std::uint32_t textureCursor = 0;
    for (std::uint32_t i = 0; i < workload.framebufferPairCount; i++) {
        state.uploadPairTextures(workload, workload.framebufferPairs[i], loadCursor, textureCursor);
    }
    // The copies of both uploaders are recorded once their batches are copied.
    const SyncProfile profile{&state, &workload};
    // Both waits come before recording, so that the staged data is complete when the copies are
    // recorded.
    profile.drawWait();
    profile.transformWait();
    worker.commandList->begin();
    reportTiming(state, 0, worker.commandList.get());
    // Barriers to copy state, then the copies, then barriers to read state; both uploaders go
    // through each phase together.
    state.drawDataUploader->copyBarriers(worker);
    state.matrixUploader->copyBarriers(worker);
    state.drawDataUploader->recordCopies(worker);
    state.matrixUploader->recordCopies(worker);
    state.drawDataUploader->readBarriers(worker);
    state.matrixUploader->readBarriers(worker);
    reportTiming(state, 1, worker.commandList.get());
    worker.commandList->end();
    worker.execute();
    profile.fenceWait();
    // Reported after the fence, when the GPU has finished; no command list is open at that point,
    // hence the null.
    reportTiming(state, 2, nullptr);
    if (state.textureCache != nullptr) profile.textureWait();
}

// Runs the pairs in batches. When a pair is marked, the pairs before it are recorded, executed and
// written to RDRAM before that pair's textures are uploaded, so its loads can see the earlier
// results.
void renderToRAM(State& state, Workload& workload) {
    // Kept per thread to reuse their memory between frames. The context holds plain pointers to
    // them, so they are cleared here and the context must not outlive this call.
    thread_local std::set<RenderTarget*> resizedTargets;
    thread_local std::vector<std::pair<RenderTarget*, RenderTarget*>> targetPairs;
    resizedTargets.clear();
    targetPairs.clear();
    NativePairContext context;
    context.workload = &workload;
    context.resizedTargets = &resizedTargets;
    context.targetPairs = &targetPairs;
    prepareTargets(state, workload, context);
    settleResizedTargets(state, context, true);
    state.textureCache->holdTextures();
    beginPairCommands(state, context);

    // Has to come before the loop, which takes framebuffersChanged as the sign to close a batch.
    markPairBatches(state, workload, nativeDepthBatchApplies(state, workload));
    std::uint32_t loadCursor = 0;
    std::uint32_t textureCursor = 0;
    context.texturesUploaded = 0;
    for (std::uint32_t g = 0; g < workload.framebufferPairCount; g++) {
        FramebufferPair& pair = workload.framebufferPairs[g];
        // With three pairs marked 0, 1, 1, pair 0 is recorded at g = 1, pair 1 at g = 2 and pair 2
        // after the loop. With two pairs marked 0, 0 both go out in one batch at the end.
        if (pair.framebuffersChanged != 0) {
            recordNativePairs(state, context, g);
            beginPairCommands(state, context);
        }
        // recordNativePairs may already have uploaded these while the GPU drew the first pair. The
        // cursors then stay behind, which does no harm because that shortcut requires exactly two
        // pairs.
        if (!(g == 1 && context.secondPairTexturesUploaded)) {
            state.uploadPairTextures(workload, pair, loadCursor, textureCursor);
            context.texturesUploaded = std::max(context.texturesUploaded, textureCursor);
        }
    }
    // Lifts the limit, so the last call prepares the texture records that are still left.
    context.texturesUploaded = UINT32_MAX;
    recordNativePairs(state, context, workload.framebufferPairCount);
}

}  // namespace

// The developer, pause and texture dump conditions rule the batch out before the workload itself
// is examined.
bool nativeDepthBatchApplies(State& state, Workload& workload) {
    return state.switches.nativeDepthBatch && !developerMode(state) && state.displayListsPaused == 0 &&
           state.textureDumpEnabled == 0 && workload.canBatchNativeDepth(state.framebufferManager);
}

void markPairBatches(const State& state, Workload& workload, bool nativeDepthBatch) {
    // With GPU copies on, the marks made while the draws were collected are kept as they are.
    if (copyWithGPU(state)) return;
    for (std::uint32_t g = 0; g < workload.framebufferPairCount; g++) {
        FramebufferPair& pair = workload.framebufferPairs[g];
        {
            const std::uint8_t drawnChange = pair.framebuffersChanged;
            // Pair 0 has nothing before it to flush. Later pairs each start a batch, except pair 1
            // when it can share the first pair's. The old mark is saved above because the trace
            // still reports it.
            pair.framebuffersChanged = g == 0 ? 0 : ((g == 1 && nativeDepthBatch) ? 0 : 1);
            if (g == 1 && zvk::diagnostics::interpolation_trace_enabled()) {
                const auto record = findTraceRecord(workloadKey(workload));
                if (record != nullptr && record->scene) {
                    const FramebufferPair& first = workload.framebufferPairs[0];
                    // One bit per condition: 1 is the first pair's low flag, 2 the mark from
                    // drawing, 4 and 8 the second pair's color and depth changes, 16 the first
                    // pair's color change. A value of 6 means 2 and 4 were set.
                    const std::uint64_t mask = (first.colorChanged != 0 ? 16u : 0u) | (drawnChange != 0 ? 2u : 0u) |
                                               (pair.depthChanged != 0 ? 8u : 0u) | (pair.colorChanged != 0 ? 4u : 0u) |
                                               (first.flags & 1u);
                    const std::uint64_t entries = first.operations.size() + first.postOperations.size() +
                                                  pair.operations.size() + pair.postOperations.size();
                    zvk::diagnostics::write_interpolation_trace(
                        "native-pair-batch", record->frame, pair.framebuffersChanged != 0 ? 0u : 1u,
                        static_cast<std::int32_t>(first.colorAddress), pair.depthAddress,
                        static_cast<std::int32_t>(pair.colorAddress), 0.0f, mask, entries);
                }
            }
        }
    }
}

// Turns a pair's drawn rectangles into framebuffers and row ranges. Sizing, recording and
// write-back each call it again, so it has to give the same answer for the same pair. It returns
// false, leaving out untouched, when nothing was drawn.
bool preparePairTargets(FramebufferManager& manager, const FramebufferPair& pair, PairTargets& out) {
    if (pair.drawnRect.isEmpty() || pair.drawnRect.isNull()) return false;
    const FixedRect drawn(pair.drawnRect);
    out = PairTargets{};
    // Counted from row 0 and not from the top of the rectangle: a draw covering rows 100 to 240
    // needs a height of 240.
    out.height = roundedUp(drawn.bottom(true));
    out.colorWidth = pair.colorWidth;
    // With fewer than two rows only the drawn width counts. One row ending at x = 64 in a 320-wide
    // buffer gives 64, so the rest of the row is not written back; taller draws use the full row
    // width.
    if (out.height < 2) out.colorWidth = std::min<std::uint32_t>(pair.colorWidth, roundedUp(drawn.right(true)));
    out.color = &manager.get(pair.colorAddress, pair.colorSize, pair.colorWidth, out.height);
    out.colorTop = roundedUp(drawn.top(false));
    out.colorBottom = roundedUp(drawn.bottom(true));
    if (usesDepth(pair)) {
        // When depth is only tested, depthWidth keeps its default, and callers take a zero width
        // to mean that there is no depth to read back or write out.
        if (!pair.depthWrittenRect.isEmpty() && !pair.depthWrittenRect.isNull()) {
            const FixedRect depth(pair.depthWrittenRect);
            out.depthWidth = out.height < 2 ? std::min<std::uint32_t>(pair.colorWidth, roundedUp(depth.right(true)))
                                            : pair.colorWidth;
            out.depthTop = roundedUp(depth.top(false));
            out.depthBottom = roundedUp(depth.bottom(true));
        }
        // Depth has no width or height of its own in the pair: it takes the color width, the drawn
        // height and the fixed size code 2.
        out.depth = &manager.get(pair.depthAddress, 2, pair.colorWidth, out.height);
        out.depth->usedAsDepth = 1;
    }
    return true;
}

// Brings each depth target to its color target's size if asked, then drops the cached storages of
// the resized targets. It has to run before storages are fetched for drawing, since those bind the
// textures the targets had at the time.
void settleResizedTargets(State& state, NativePairContext& context, bool resizeDepth) {
    if (resizeDepth) {
        for (const auto& [color, depth] : *context.targetPairs) {
            if (depth != nullptr && depth->resize(*state.renderWorker, color->width, color->height)) {
                context.resizedTargets->insert(depth);
            }
        }
    }
    for (RenderTarget* target : *context.resizedTargets) state.framebufferStorageCache->forget(target);
    // Emptied so that the next call handles only targets resized after this point.
    context.resizedTargets->clear();
}

// Opens the command list that the next recordNativePairs closes and submits; the two must
// alternate. Releasing the temporary textures relies on the previous batch's fence having been
// waited for.
void beginPairCommands(State& state, NativePairContext& context) {
    state.temporaryTexturePool.releaseAll();
    state.renderWorker->commandList->begin();
    reportTiming(state, 0, state.renderWorker->commandList.get());
    state.framebufferManager.resetReinterpretDescriptorSets();
    state.framebufferRenderer->beginFrame(*state.renderWorker, false, context.workload->extendedFloat,
                                          state.multisampling);
    context.batchCounter = 0;
    context.pairSlot = 0;  // the renderer's slots count from 0 in every frame it begins
}

// Records the pairs from nextPair up to end, submits them, waits and writes their rows to RDRAM.
// Targets, textures and buffers are settled for the whole range before the first draw is recorded.
// An empty range still closes and submits the open command list.
void recordNativePairs(State& state, NativePairContext& context, std::uint32_t end) {
    Workload& workload = *context.workload;
    RenderWorker& worker = *state.renderWorker;
    const ShaderLibrary& library = *state.shaderLibrary;
    FramebufferManager& manager = state.framebufferManager;
    const std::uint32_t start = context.nextPair;
    end = std::min(end, workload.framebufferPairCount);
    thread_local std::vector<BufferUploader*> uploaders;
    uploaders.clear();

    // Preparing operations may resize targets. Doing it for the whole batch first means that no
    // storage fetched below is forgotten again by the settling step.
    for (std::uint32_t i = start; i < end; i++) {
        FramebufferPair& pair = workload.framebufferPairs[i];
        manager.prepareOperations(worker, pair.operations, context.resolutionScale, *state.renderTargetManager,
                                  *context.resizedTargets);
        manager.prepareOperations(worker, pair.postOperations, context.resolutionScale, *state.renderTargetManager,
                                  *context.resizedTargets);
    }
    settleResizedTargets(state, context, !context.resizedTargets->empty());

    for (std::uint32_t j = start; j < end; j++) {
        const FramebufferPair& pair = workload.framebufferPairs[j];
        PairTargets targets;
        if (!preparePairTargets(manager, pair, targets)) continue;
        RenderTarget& color =
            state.renderTargetManager->get({pair.colorAddress, pair.colorWidth, pair.colorSize, RenderTarget::colorUsage});
        RenderTarget* depth = targets.depth != nullptr
                                  ? &state.renderTargetManager->get({pair.depthAddress, pair.colorWidth, 2,
                                                                     RenderTarget::depthUsage})
                                  : state.dummyDepthTarget.get();
        FramebufferStorage& storage = state.framebufferStorageCache->get(storageKey(&color, depth), &color, depth);
        FramebufferDrawParams params;
        params.worker = &worker;
        params.storage = &storage;
        params.workload = &workload;
        params.pairIndex = j;
        // Framebuffer and target get the same size and aspect, so the output is not stretched when
        // it goes back to RDRAM.
        params.framebufferWidth = params.targetWidth = pair.colorWidth;
        params.framebufferHeight = params.targetHeight = targets.height;
        params.shaderCache = state.rasterShaderCache;
        params.resolutionScale = context.resolutionScale;
        params.sourceAspect = params.targetAspect = 1.0f;
        params.extension = 0.0f;
        params.misalignment = 0.0f;
        params.submissionFrame = workload.identifier;
        params.ubershadersOnly = false;
        params.noisePasses = state.emulatorConfig != nullptr && state.emulatorConfig->postBlendNoise;
        params.singleNoisePipeline = state.emulatorConfig != nullptr && state.emulatorConfig->postBlendNoiseNegative;
        params.drawLimit = 0xFFFFFFFF;
        // The order of these calls fixes the slot numbers. The recording loop counts pairSlot up
        // for the pairs that pass the same preparePairTargets test, so both loops have to skip the
        // same pairs.
        state.framebufferRenderer->addFramebufferPair(params);
    }

    // The draws look their textures up in the slot table: everything queued must be in it.
    const SyncProfile profile{&state, &workload};
    profile.textureWait();
    state.framebufferRenderer->takeTextureCacheState(*state.textureCache);
    // Records of later pairs are prepared once their textures are uploaded, by a later call.
    const auto records = std::min(static_cast<std::uint32_t>(workload.drawData.textureRecords.size()),
                                  context.texturesUploaded);
    // Works on from the last batch: with 10 records prepared and 25 uploaded, this handles the 15
    // from index 10.
    if (context.texturesPrepared < records) {
        state.framebufferRenderer->prepareDrawTextures(workload, context.texturesPrepared,
                                                       records - context.texturesPrepared, manager, *state.textureCache,
                                                       workload.identifier);
        if (state.textureParamUploader != nullptr) {
            BufferUpload upload;
            upload.source = workload.drawData.texturePatchRecords.data();
            // Begin and end, unlike prepareDrawTextures above, which takes a start and a count.
            // The element size is in bytes and has to match the layout of texturePatchRecords.
            upload.range = {context.texturesPrepared, records};
            upload.elementSize = 52;
            upload.bufferFlags = rhi::RenderBufferFlag::STORAGE;
            upload.target = &workload.streamBuffers[UploadTargetIndex::texturePatchRecords];
            state.textureParamUploader->submit(worker, {upload});
            state.textureParamUploader->wait();
            // Added to the list although its batch is already done, because recordSetup receives
            // that list of uploaders.
            uploaders.push_back(state.textureParamUploader);
        }
        context.texturesPrepared = records;
    }
    VertexProcessingPass* vertexPass = nullptr;
    // The draw data and matrices cover the whole workload and are submitted once, so only the
    // first batch takes their uploaders and the vertex pass.
    if (!context.setupUploadersAdded) {
        uploaders.push_back(state.drawDataUploader);
        uploaders.push_back(state.matrixUploader);
        vertexPass = state.vertexProcessing.get();
        context.setupUploadersAdded = true;
    }
    profile.measure(SyncWaitSlot::draw, [&] {
        // All staged data must be complete before the setup commands that depend on it are
        // recorded.
        for (BufferUploader* uploader : uploaders) uploader->wait();
    });
    state.framebufferRenderer->uploadDrawData(worker, workload);
    state.framebufferRenderer->recordSetup(worker, uploaders, vertexPass, nullptr, &workload.vertexOutputs);

    for (std::uint32_t l = start; l < end; l++) {
        FramebufferPair& pair = workload.framebufferPairs[l];
        // The order within a pair is operations, missing rows, draw, readback, then post
        // operations. The operations run even when the pair draws nothing.
        manager.recordOperations(worker, workload.texturePool, workload.ramStagingBuffer, library, state.textureCache,
                                 pair.operations, *state.renderTargetManager, context.resolutionScale, l,
                                 workload.identifier);
        PairTargets targets;
        if (preparePairTargets(manager, pair, targets)) {
            RenderTarget& color = state.renderTargetManager->get(
                {pair.colorAddress, pair.colorWidth, pair.colorSize, RenderTarget::colorUsage});
            loadTargetRows(state, workload, l, *targets.color, color, pair.colorChanged != 0, RenderTarget::colorUsage,
                           pair.colorFormat);
            RenderTarget* depthTarget = nullptr;
            bool depthLoaded = false;
            // Read before loadTargetRows, which may forget the last draw, and before the usage is
            // overwritten below.
            const bool depthWasColor = targets.depth != nullptr && targets.depth->lastDrawUsage == RenderTarget::colorUsage;
            if (targets.depth != nullptr) {
                depthTarget =
                    &state.renderTargetManager->get({pair.depthAddress, pair.colorWidth, 2, RenderTarget::depthUsage});
                depthLoaded = loadTargetRows(state, workload, l, *targets.depth, *depthTarget, pair.depthChanged != 0,
                                             RenderTarget::depthUsage, Framebuffer::depthFormat);
            }
            state.framebufferRenderer->recordPair(worker, context.pairSlot++);
            manager.nextTimestamp();
            targets.color->lastDrawRegion.merge(pair.drawnRect);
            targets.color->lastDrawUsage = RenderTarget::colorUsage;
            // A pair that only tests depth, with no rows loaded, leaves the record of the last
            // draw alone. Marking it as depth regardless would lose the fact of who last wrote the
            // pixels.
            if (targets.depth != nullptr && (depthLoaded || depthWasColor || pair.depthWrite != 0) &&
                targets.depthWidth != 0) {
                targets.depth->lastDrawRegion.merge(pair.depthWrittenRect);
                targets.depth->lastDrawUsage = RenderTarget::depthUsage;
            }
            // Only recorded here; writePairsToRDRAM moves the rows into RDRAM after the fence. The
            // counter gives each readback a number of its own.
            targets.color->recordReadback(worker, color, targets.colorWidth, targets.colorTop, targets.colorBottom,
                                          pair.colorFormat, state.readbackCounter++, library);
            if (targets.depthWidth != 0 && depthTarget != nullptr) {
                targets.depth->recordReadback(worker, *depthTarget, targets.depthWidth, targets.depthTop,
                                              targets.depthBottom, Framebuffer::depthFormat, state.readbackCounter++,
                                              library);
            }
        }
        manager.recordOperations(worker, workload.texturePool, workload.ramStagingBuffer, library, state.textureCache,
                                 pair.postOperations, *state.renderTargetManager, context.resolutionScale, l,
                                 workload.identifier);
    }

    reportTiming(state, 1, worker.commandList.get());
    worker.commandList->end();
    profile.renderWait();
    worker.execute();

    // While the GPU draws the first pair, the CPU already uploads the second pair's textures. The
    // first pair's pixels are not in RDRAM yet, so this is allowed only when loadsAvoidFirstPair
    // shows that the loads touch neither its color nor its depth range.
    if (state.switches.nativePairMode && start == 0 && end == 1 && !developerMode(state) &&
        state.displayListsPaused == 0 && state.textureDumpEnabled == 0 && !copyWithGPU(state) &&
        workload.loadsAvoidFirstPair(manager) && workload.framebufferPairCount > 1) {
        std::uint32_t loadCursor = 0;
        std::uint32_t textureCursor = 0;
        // The first pair's loads come first: replay them so the cursors reach the second pair's.
        state.uploadPairTextures(workload, workload.framebufferPairs[0], loadCursor, textureCursor);
        state.uploadPairTextures(workload, workload.framebufferPairs[1], loadCursor, textureCursor);
        // Tells renderToRAM to skip this upload when its loop reaches the second pair.
        context.secondPairTexturesUploaded = true;
        context.texturesUploaded = std::max(context.texturesUploaded, textureCursor);
    }
    if (end == 1 && zvk::diagnostics::interpolation_trace_enabled()) {
        const auto record = findTraceRecord(workloadKey(workload));
        if (record != nullptr && record->scene) {
            const FramebufferPair& first = workload.framebufferPairs[0];
            zvk::diagnostics::write_interpolation_trace(
                "native-pair-textures", record->frame, workload.framebufferPairCount,
                static_cast<std::int32_t>(first.colorAddress), first.depthAddress,
                context.secondPairTexturesUploaded ? 1 : 0, 0.0f, workload.drawData.loadOperations.size(),
                workload.drawData.textureRecords.size());
        }
    }
    // The wait comes after the early upload, so the two overlap, and before the write-back, which
    // needs the finished readbacks.
    profile.fenceWait();
    reportTiming(state, 2, nullptr);
    writePairsToRDRAM(state, workload, start, end);
    // The maximum keeps the position from moving backwards if a call names an end before the
    // start.
    context.nextPair = std::max(end, start);
}

namespace {

/// 1 → 0, 2 → 1, 4 → 2, 8 → 3.
std::uint32_t sampleCountIndex(std::uint32_t sampleCount) {
    // A count of 0 gives 0 as well, and a count between two powers rounds down: 6 gives 2.
    std::uint32_t index = 0;
    for (std::uint32_t count = sampleCount; count > 1; count >>= 1) index++;
    return index;
}

}  // namespace

// Keeps plain pointers to the worker and the library, which must outlive this object. The
// uploaders and the texture and raster shader caches are not set here, so renderingReady can still
// be false afterwards.
void State::setupRendering(RenderWorker& worker, const ShaderLibrary& library, const rhi::RenderMultisampling& samples,
                           bool highPrecision) {
    renderWorker = &worker;
    shaderLibrary = &library;
    multisampling = samples;
    highPrecisionColor = highPrecision ? 1 : 0;
    sampleCountLog2 = sampleCountIndex(samples.sampleCount);
    rspProcessingSets = std::make_unique<RSPProcessingSets>(worker.device);
    // Holds a raw pointer to the sets created on the line above, so the two must be created in
    // this order and replaced together.
    vertexProcessing = std::make_unique<VertexProcessingPass>(rspProcessingSets.get(), nullptr);
    framebufferRenderer = std::make_unique<FramebufferRenderer>(worker, library);
    renderTargetManager = std::make_unique<RenderTargetManager>();
    // The sample count and precision are set before the manager is asked for its first target.
    renderTargetManager->setMultisampling(samples);
    renderTargetManager->setHighPrecision(highPrecisionColor);
    framebufferStorageCache = std::make_unique<FramebufferStorageCache>(worker.device);
}

void State::resetMultisampling(const rhi::RenderMultisampling& samples) {
    multisampling = samples;
    // The storages bind the targets: they go first.
    if (framebufferStorageCache != nullptr) framebufferStorageCache->clear();
    if (renderTargetManager != nullptr) {
        renderTargetManager->clear();
        renderTargetManager->setMultisampling(samples);
    }
    // Created again with the new sample count the next time prepareTargets meets a pair without
    // depth.
    dummyDepthTarget.reset();
    if (framebufferRenderer != nullptr) framebufferRenderer->releaseTextures();
    sampleCountLog2 = sampleCountIndex(samples.sampleCount);
}

// Covers the pointers that submitWorkload and its helpers use without a check. The texture
// parameter uploader is absent from the list because it is optional and tested where it is used.
bool State::renderingReady() const {
    return renderWorker != nullptr && shaderLibrary != nullptr && framebufferRenderer != nullptr &&
           drawDataUploader != nullptr && matrixUploader != nullptr && rasterShaderCache != nullptr &&
           textureCache != nullptr;
}

// Submits the frame's data to both uploaders and then renders into RDRAM or only uploads for
// presentation. It expects renderingReady to hold.
void State::submitWorkload(Workload& workload, bool toRAM) {
    RenderWorker& worker = *renderWorker;
    workload.updateStreamRanges();
    workload.uploadDrawData(worker, *drawDataUploader);
    // The buffers reach their needed size before copies into them are recorded, which happens only
    // in the two functions called at the end.
    workload.growGPUBuffers(worker);
    matrixUploader->submit(worker, workload.matrixUploads());
    // Only the RDRAM path runs vertex processing in this call, so only it binds the workload here.
    if (toRAM) {
        VertexProcessingParams params;
        params.worker = &worker;
        params.drawData = &workload.drawData;
        params.streamBuffers = &workload.streamBuffers;
        params.vertexOutputs = &workload.vertexOutputs;
        params.value = 0;
        params.weight = 1.0f;
        vertexProcessing->bindWorkload(params);
    }
    workload.markStreamsUploaded();
    // Pipeline creation may still be under way; nothing goes on to recording until it is complete.
    // Without uber pipelines there is nothing to wait for.
    if (UberRasterPipelines* uber = rasterShaderCache->getUberPipelines()) uber->waitForCreation();
    if (toRAM) {
        renderToRAM(*this, workload);
    } else {
        submitForPresentation(*this, workload);
    }
}

// True only if the texture loads demonstrably stay clear of what the first pair draws. Each
// doubtful case returns false, which costs only the early upload or the batch. Without load
// operations it is false too.
bool Workload::loadsAvoidFirstPair(FramebufferManager& manager) const {
    if (framebufferPairCount != 2 || framebufferPairs.size() < 2 || drawData.loadOperations.empty()) return false;
    const FramebufferPair& pair = framebufferPairs[0];
    if (pair.drawnRect.isEmpty()) return false;
    const Framebuffer* color = existing(manager, pair.colorAddress);
    if (color == nullptr) return false;
    const Framebuffer* depth = nullptr;
    // Depth that is only tested stays unchanged in memory, so it cannot conflict with a load and
    // is left null.
    if (usesDepth(pair) && !pair.depthWrittenRect.isEmpty()) {
        depth = existing(manager, pair.depthAddress);
        if (depth == nullptr) return false;
    }
    for (const TextureRecord& texture : drawData.textureRecords) {
        // Such a texture takes its pixels from a framebuffer, so checking the RDRAM ranges of the
        // loads would not cover it.
        if (texture.fromFramebuffer != 0 || texture.needsReinterpretation != 0) return false;
    }
    for (const LoadOperation& load : drawData.loadOperations) {
        if (load.kind > 2 || load.textureImage.size > 3 || load.tile.siz > 3) return false;
        const std::uint32_t w = load.textureImage.width;
        if (w == 0) continue;
        const std::uint32_t s = load.textureImage.size;
        const bool block = load.kind == 1;
        // Block loads give whole texels and the other kinds quarter texels, so 40 means column 40
        // in a block load and column 10 otherwise.
        const std::uint32_t uls = block ? load.uls : load.uls / 4u;
        const std::uint32_t ult = block ? load.ult : load.ult / 4u;
        const std::uint32_t lrs = block ? load.lrs : load.lrs / 4u;
        if (block ? load.lrs < load.uls : (load.kind == 0 && load.lrt < load.ult)) return false;
        if (lrs < uls) return false;
        // The size code doubles the bytes at each step, starting from half a byte: a width of 320
        // gives 160 bytes at code 0 and 640 at code 2.
        const std::uint64_t line = (std::uint64_t{w} << s) >> 1;
        const std::uint64_t first =
            std::uint64_t{load.textureImage.address} + ((std::uint64_t{uls} << s) >> 1) + std::uint64_t{ult} * line;
        // Starts from 8 bytes a texel, more than size codes up to 3 need, and narrows it only for
        // kind 0. Columns 0 to 31 at code 2 give 31 * 8 >> 2 = 62 bytes; the missing last texel is
        // covered by the rounding below.
        std::uint64_t bytes = std::uint64_t{lrs - uls} * 8;
        if (load.kind == 0) bytes >>= (4 - std::min<std::uint32_t>(load.tile.siz, 4));
        if (!block) {
            const std::int64_t rows = static_cast<std::int64_t>(load.lrt / 4u) - ult;
            // A lower edge above the upper one adds no rows. It is not rejected for kinds other
            // than 0, so the signed difference is needed to keep it from wrapping.
            if (rows > 0) bytes += line * static_cast<std::uint64_t>(rows);
        }
        // Widened to whole 8-byte words with at least 8 bytes to spare at the end. A start of
        // 0x1004 with 62 bytes covers 0x1000 up to 0x1050.
        const std::uint64_t spanStart = first & ~std::uint64_t{7};
        const std::uint64_t spanEnd = (first + bytes + 15) & ~std::uint64_t{7};
        if (spanEnd > addressLimit) return false;
        const auto overlaps = [&](const Framebuffer* f) {
            // Both ranges exclude their end, so ranges that merely touch do not overlap. A null
            // framebuffer has nothing to overlap.
            return f != nullptr && spanStart < f->addressEnd && f->address < spanEnd;
        };
        if (overlaps(color) || overlaps(depth)) return false;
    }
    return true;
}

// Recognises a first pair that fills, as color, the memory the second pair then uses as depth.
// Both can go into one batch because loadTargetRows passes the pixels on between the targets
// without a trip through RDRAM. Everything that might need that trip makes it false.
bool Workload::canBatchNativeDepth(FramebufferManager& manager) const {
    if (!loadsAvoidFirstPair(manager)) return false;
    const FramebufferPair& p0 = framebufferPairs[0];
    const FramebufferPair& p1 = framebufferPairs[1];
    if (p1.drawnRect.isEmpty()) return false;
    if (p0.fillRectanglesOnly == 0 || (p0.flags & 1) == 0 || usesDepth(p0) || p0.colorSize != 2 || p0.colorFormat != 0 ||
        p0.colorChanged != 0) {
        return false;
    }
    // The depth address has to be the first pair's color address, with the same width, so that
    // rows line up. The second pair's own color must lie elsewhere.
    if (p1.colorWidth != p0.colorWidth || p1.depthAddress != p0.colorAddress || p1.depthAddress == p1.colorAddress ||
        p1.colorSize != 2 || p1.colorFormat != 0 || p1.colorChanged != 0 || p1.depthChanged != 0 ||
        p1.framebuffersChanged != 0 || !usesDepth(p1)) {
        return false;
    }
    // The first pair's own operations are the one list that may hold entries; they are checked one
    // by one below.
    if (!p0.changedFramebuffers.empty() || !p0.postOperations.empty() || !p1.changedFramebuffers.empty() ||
        !p1.operations.empty() || !p1.postOperations.empty()) {
        return false;
    }
    const Framebuffer* color0 = existing(manager, p0.colorAddress);
    const Framebuffer* color1 = existing(manager, p1.colorAddress);
    if (color0 == nullptr || color1 == nullptr) return false;
    for (const FramebufferOperation& operation : p0.operations) {
        if (operation.kind != FramebufferOperation::RamWrite) return false;
        const Framebuffer* target = existing(manager, operation.address);
        // A RAM write is accepted only into a settled color framebuffer of size code 2 that
        // touches neither pair's color range, so its place in the batch cannot affect the two
        // draws.
        if (target == nullptr || target->lastDrawUsage != RenderTarget::colorUsage || target->changeFlags() ||
            target->siz != 2 || target->overlaps(color0->address, color0->addressEnd) ||
            target->overlaps(color1->address, color1->addressEnd)) {
            return false;
        }
    }
    // The filled buffer must have all its rows loaded, so that its target is complete when the
    // second pair takes it over as depth.
    return color0->height != 0 && color0->loadedHeight >= color0->height && color1->height != 0 &&
           !color0->overlaps(color1->address, color1->addressEnd);
}

// Matches a workload by its shape alone, and only when a trace record exists for it; without one
// the answer is false.
bool Workload::isCpuShadowWorkload() const {
    const auto record = findTraceRecord(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this)));
    if (record == nullptr || record->scene || presentFlag != 0) return false;
    // Zero pairs are refused here because the loop below would otherwise accept them without
    // having looked at anything.
    if (framebufferPairCount == 0 || framebufferPairs.size() < framebufferPairCount) return false;
    for (std::uint32_t i = 0; i < framebufferPairCount; i++) {
        const FramebufferPair& pair = framebufferPairs[i];
        if (pair.colorWidth != 64 || pair.colorFormat != 4 || pair.colorSize != 1 || usesDepth(pair) ||
            !pair.changedFramebuffers.empty()) {
            return false;
        }
        const auto own = [&](const std::vector<FramebufferOperation>& operations) {
            return std::all_of(operations.begin(), operations.end(), [&](const FramebufferOperation& o) {
                // Kind 0 may name any address, while kinds 1 and 2 must refer to the pair's own
                // color buffer. An empty list passes.
                return o.kind <= 2 && (o.kind == 0 || o.address == pair.colorAddress);
            });
        };
        if (!own(pair.operations) || !own(pair.postOperations)) return false;
    }
    return true;
}

}  // namespace Kiln
