/*
 * Redraws the workloads chosen for one presentation into their render targets on the GPU and waits
 * for the result. Control runs from recordFramebufferPairs through PairRecorder::run, under the
 * shared state's mutex, to recordWorkload and then to recordPair for its framebuffer pairs.
 * preparePairRecordingTargets turns a pair into target pointers and sizes; the sizing pass, the
 * draw set-up and the recording each call it afresh and rely on it accepting the same pairs.
 * Scratch lists and blur history stay with the recording thread between calls. The remaining
 * functions derive presentation scales and rates, interpolate scissors, choose the blur mode and
 * run the transform uploads that must come before recording.
 */
#include "render/core/pair_recording.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "render/core/enhanced_shadows.h"
#include "render/core/framebuffer_renderer.h"
#include "render/core/framebuffer_storage.h"
#include "render/core/presentation_history.h"
#include "render/core/render_worker.h"
#include "render/core/texture_cache.h"
#include "render/core/vertex_processing.h"
#include "runtime/diagnostics/diagnostics.h"

namespace Kiln {

namespace {

using rhi::RenderTextureLayout;
namespace Stage = rhi::RenderBarrierStage;

constexpr std::uint32_t colorUsage = RenderTarget::colorUsage;
constexpr std::uint32_t depthUsage = RenderTarget::depthUsage;

// What the recording thread keeps between calls.
struct RecordingThreadState {
    // Filled by the sizing pass of one workload and emptied at the start of the next. Targets in
    // it lose their cached framebuffer storages before new ones are looked up.
    std::set<RenderTarget*> resizedTargets;
    std::vector<std::pair<RenderTarget*, RenderTarget*>> targetPairs;  // colour, depth that follows it
    // Gathered per workload in submission order, then handed to the renderer's recordSetup.
    std::vector<BufferUploader*> uploaders;
    // Outlives a call on purpose: presentations of one submission share a captured image, and the
    // next submission compares itself with the last one.
    BlurHistoryState blurHistory;
    BlurBlendPass blurBlend;
};

// Each thread gets its own instance on first use. State reached through blurBlendPass or
// blurHistoryState is therefore seen by the recorder only when both run on the same thread.
RecordingThreadState& threadState() {
    thread_local RecordingThreadState state;
    return state;
}

// A negative bottom edge becomes 0 before the unsigned cast, which would otherwise turn it into a
// huge height.
std::uint32_t bottomPixels(const IntRect& rect) { return static_cast<std::uint32_t>(std::max(0, FixedRect(rect).bottom(true))); }

// Entries with a null texture are dropped, so callers can list an optional colour or depth target
// without testing it first. The list may name at most four textures, the size of the local array;
// when none remain, no barrier is recorded.
void textureBarriers(RenderWorker& worker, std::uint32_t stages, std::initializer_list<rhi::RenderTextureBarrier> list) {
    std::array<rhi::RenderTextureBarrier, 4> barriers{};
    std::uint32_t count = 0;
    for (const rhi::RenderTextureBarrier& barrier : list) {
        if (barrier.texture != nullptr) barriers[count++] = barrier;
    }
    if (count != 0) worker.commandList->barriers(stages, nullptr, 0, barriers.data(), count);
}

/// A whole-texture copy between two targets of one size and format.
void copyTarget(RenderWorker& worker, RenderTarget& source, RenderTarget& destination) {
    // Both textures are left in their copy layouts. The caller has to move them on before they are
    // drawn to or sampled.
    textureBarriers(worker, Stage::COPY,
                    {{source.texture.get(), RenderTextureLayout::COPY_SOURCE},
                     {destination.texture.get(), RenderTextureLayout::COPY_DEST}});
    worker.commandList->copyTexture(destination.texture.get(), source.texture.get());
}

// Sample count is the whole test; other multisampling fields do not force a new history target.
bool sameSampling(const rhi::RenderMultisampling& a, const rhi::RenderMultisampling& b) {
    return a.sampleCount == b.sampleCount;
}

// Depth is looked up with size 2 whatever the pair's colour size is, so one address and width lead
// to one key from every caller.
RenderTargetKey depthKey(std::uint32_t address, std::uint32_t width) { return {address, width, 2, depthUsage}; }

// Packs the identity of a storage into bytes: the colour pointer at 0, the depth pointer at 8 and
// three 32-bit words from 16 to 27. The array starts zeroed so that bytes past the words compare
// equal. Since targets are identified by pointer, a target that is resized or may be destroyed has
// to be forgotten by the cache.
std::array<std::uint8_t, FramebufferStorage::cacheKeySize> storageKey(const PairRecordingTargets& t,
                                                                       const RenderTarget* depth,
                                                                       std::uint32_t variant) {
    std::array<std::uint8_t, FramebufferStorage::cacheKeySize> key{};
    const std::uintptr_t color = reinterpret_cast<std::uintptr_t>(t.colorTarget);
    const std::uintptr_t depthValue = reinterpret_cast<std::uintptr_t>(depth);
    std::memcpy(key.data(), &color, sizeof color);
    std::memcpy(key.data() + 8, &depthValue, sizeof depthValue);
    // The variant counts only while the colour target is the override; for other pairs the word is
    // 0, so a changed variant does not multiply their storages.
    const std::uint32_t words[3] = {t.framebufferWidth, t.overrideColor ? variant : 0u, t.colorTarget != nullptr ? t.colorTarget->usage : 0u};
    std::memcpy(key.data() + 16, words, sizeof words);
    return key;
}

std::uint32_t framebufferTextureCount(const Workload& workload) {
    std::uint32_t count = 0;
    for (const TextureRecord& record : workload.drawData.textureRecords) count += record.fromFramebuffer != 0 ? 1 : 0;
    return count;
}

/// The render target a framebuffer was last drawn into under another usage, when it has storage.
RenderTarget* otherUsageTarget(RenderTargetManager& targets, const Framebuffer& framebuffer) {
    // The last usage picks the key: depth uses the fixed depth key, anything else the colour key
    // with the framebuffer's own size.
    const RenderTargetKey key = framebuffer.lastDrawUsage == depthUsage
                                    ? depthKey(framebuffer.address, framebuffer.width)
                                    : RenderTargetKey{framebuffer.address, framebuffer.width, framebuffer.siz, colorUsage};
    RenderTarget& target = targets.get(key);
    return target.isEmpty() ? nullptr : &target;
}

// Carries over only what was drawn under the other usage. The region is already in scaled target
// pixels, because recordPair multiplies by the resolution scale before merging it.
void copyLastDrawRegion(RenderWorker& worker, RenderTarget& destination, RenderTarget& source,
                        const Framebuffer& framebuffer, const ShaderLibrary& shaderLibrary) {
    const FixedRect& region = framebuffer.lastDrawRegion;
    if (region.isNull()) return;
    // Clamping comes before the size is taken: a region from -3 to 10 copies 10 columns starting
    // at 0, not 13. The emptiness test below must precede the unsigned subtraction casts.
    const std::int32_t left = std::max(0, region.left(false));
    const std::int32_t top = std::max(0, region.top(false));
    const std::int32_t right = region.right(true);
    const std::int32_t bottom = region.bottom(true);
    if (right <= left || bottom <= top) return;
    destination.copyFromOtherType(worker, source, static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                                  static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top),
                                  shaderLibrary);
}

// Lives for one call. It keeps references to the queue and the recording, and its constructor
// dereferences the queue's shared state, worker and renderer, so those pointers must be set
// beforehand.
class PairRecorder {
public:
    PairRecorder(WorkloadQueue& queue, const PresentRecording& recording)
        : m_queue(queue),
          m_recording(recording),
          m_shared(*queue.sharedRenderState),
          m_worker(*queue.renderWorker),
          m_renderer(*queue.framebufferRenderer),
          m_state(threadState()) {}

    void run();

private:
    void recordWorkload(std::uint32_t position, std::uint32_t index);
    void recordPair(Workload& U, std::uint32_t position, std::uint32_t k);
    void loadTargets(Workload& U, std::uint32_t k, const FramebufferPair& pair, const PairRecordingTargets& t,
                     bool& depthLoaded, bool& depthWasColor);
    void blurHistory(Workload& U, std::uint32_t position, const FramebufferPair& pair, const PairRecordingTargets& t,
                     const zvk::PresentationHistoryFrame* frame, int mode);
    void blurAudit(Workload& U, std::uint32_t position, const FramebufferPair& pair, const PairRecordingTargets& t,
                   const zvk::PresentationHistoryFrame* frame);
    RenderTarget& dummyDepthTarget(std::uint32_t width, std::uint32_t height);

    WorkloadQueue& m_queue;
    const PresentRecording& m_recording;
    SharedRenderState& m_shared;
    RenderWorker& m_worker;
    FramebufferRenderer& m_renderer;
    RecordingThreadState& m_state;
    // Results of the transform uploads, by slot index. The first workload turns them into uploader
    // entries and clears them.
    std::array<bool, 4> m_uploadsRan{};
    // Remembers that run registered the override, so that it removes exactly what it added.
    bool m_overrideRegistered = false;
    // Index of the renderer slot for the next drawable pair. It advances only for pairs that
    // preparation accepts, matching the order of the addFramebufferPair calls.
    std::uint32_t m_pairSlot = 0;
};

// Supplies a depth target for pairs that have none. One target serves them all; it is created at
// the first size asked for, and the sizing loop resizes it for later pairs.
RenderTarget& PairRecorder::dummyDepthTarget(std::uint32_t width, std::uint32_t height) {
    RenderTargetManager& targets = m_shared.renderTargetManager;
    if (m_queue.dummyDepthTarget == nullptr) {
        m_queue.dummyDepthTarget =
            std::make_unique<RenderTarget>(0, depthUsage, targets.multisampling, targets.highPrecision != 0);
        m_queue.dummyDepthTarget->setupDepth(m_worker, width, height);
    }
    return *m_queue.dummyDepthTarget;
}

// Handles one presentation from uploads to the final noise step. The order matters: uploads run
// before the first workload collects their uploaders, and the override is registered before any
// target lookup and withdrawn after the last.
void PairRecorder::run() {
    // Held to the end, GPU waits included, because the framebuffer and target managers may be
    // shared with other users of this mutex.
    const std::lock_guard sharedLock(m_shared.mutex);
    m_queue.recordingTimer.start();
    m_uploadsRan = runPresentUploads(m_queue, m_recording);
    m_shared.framebufferManager.resetWorkloadState();
    RenderTargetManager& targets = m_shared.renderTargetManager;
    // Below two samples the override stands in for the target under its key, and pairs draw
    // straight into it. With two or more it is not registered; recordPair resolves the
    // multisampled colour into it instead.
    if (m_recording.overrideTarget != nullptr && targets.multisampling.sampleCount < 2) {
        targets.setOverride(m_recording.overrideKey, m_recording.overrideTarget);
        m_overrideRegistered = true;
    }
    const std::vector<std::uint32_t>& selected = m_recording.slot->workloadIndices;
    for (std::uint32_t position = 0; position < selected.size(); ++position) {
        // An index outside the workload list is skipped, but the position still advances, so the
        // next workload keeps its place in the selection. The blur code depends on that position.
        if (selected[position] < m_queue.workloads.size()) recordWorkload(position, selected[position]);
    }
    // Removed before returning, since a later lookup under this key would otherwise still yield
    // the caller's target.
    if (m_overrideRegistered) targets.removeOverride(m_recording.overrideKey);
    // The caller owns the override target and may destroy it after the call: no storage keeps it.
    if (m_recording.overrideTarget != nullptr) m_queue.framebufferStorageCache->forget(m_recording.overrideTarget);
    // Advances once per presentation, however many workloads it draws.
    m_renderer.advanceNoiseFrame();
    m_queue.recordingTimer.stop();
    m_queue.recordingTimer.pushTotal();
    m_queue.recordingTimer.clear();
}

// Works in three passes over the pairs: size the targets, give the renderer its draw slots, then
// record commands. Sizing must be finished first, because a later pair can grow a target that an
// earlier pair also uses, and storages must be built from the final textures.
void PairRecorder::recordWorkload(std::uint32_t position, std::uint32_t index) {
    Workload& U = m_queue.workloads[index];
    const PresentRecording& r = m_recording;
    FramebufferManager& manager = m_shared.framebufferManager;
    RenderTargetManager& targets = m_shared.renderTargetManager;
    const bool interpolated = r.interpolationFlag();

    // a. The vertex passes process the workload's vertices afresh for this presentation.
    for (std::size_t slot = 0; slot < 3; ++slot) U.vertexOutputs.slots[slot].used = 0;
    // The two passes receive the same pair of weights with the roles exchanged. With weight 0.25
    // and second weight 0.5, the first pass gets weight 0.25 and the bits of 0.5 as its value; the
    // second gets weight 0.5 and the bits of 0.25.
    VertexProcessingParams params{&m_worker, &U.drawData, &U.streamBuffers, &U.vertexOutputs,
                                  std::bit_cast<std::uint32_t>(r.secondWeight), r.weight};
    if (m_queue.vertexProcessing != nullptr) m_queue.vertexProcessing->bindWorkload(params);
    if (interpolated && m_queue.secondVertexProcessing != nullptr) {
        // Slots 0 to 2 belong to the first pass and 3 to 5 to the second, so the upper three are
        // reset only when the second pass is bound.
        for (std::size_t slot = 3; slot < 6; ++slot) U.vertexOutputs.slots[slot].used = 0;
        params.value = std::bit_cast<std::uint32_t>(r.weight);
        params.weight = r.secondWeight;
        m_queue.secondVertexProcessing->bindSecondPass(params);
    }

    // b.-d. Size every target the pairs draw into.
    m_state.resizedTargets.clear();
    m_state.targetPairs.clear();
    // A negative limit means all pairs. Otherwise the limit is an inclusive index: lastPair 2
    // records pairs 0, 1 and 2, or fewer if the workload has fewer.
    const std::uint32_t n = r.limits.lastPair >= 0
                                ? std::min<std::uint32_t>(static_cast<std::uint32_t>(r.limits.lastPair) + 1,
                                                          U.framebufferPairCount)
                                : U.framebufferPairCount;
    PairRecordingTargets t;
    for (std::uint32_t k = 0; k < n; ++k) {
        if (!preparePairRecordingTargets(U, k, m_shared, r, t)) continue;
        const FramebufferPair& pair = U.framebufferPairs[k];
        // The framebuffers let go of their storage before the targets behind it are resized.
        if (t.colorFramebuffer != nullptr) t.colorFramebuffer->storage.reset();
        if (t.depthFramebuffer != nullptr) t.depthFramebuffer->storage.reset();
        // When resize reports a change, the loaded height drops to 0 so that loadTargets brings
        // the rows in again from the top.
        if (t.colorTarget != nullptr && t.colorTarget->resize(m_worker, t.grownWidth, t.grownHeight)) {
            m_state.resizedTargets.insert(t.colorTarget);
            if (t.colorFramebuffer != nullptr) t.colorFramebuffer->loadedHeight = 0;
        }
        // A pair without a depth target always has a colour target, since preparation leaves out
        // colour only when the pair draws depth at the colour address.
        if (t.depthTarget == nullptr) {
            RenderTarget& dummy = dummyDepthTarget(t.grownWidth, t.grownHeight);
            if (dummy.resize(m_worker, t.grownWidth, t.grownHeight)) m_state.resizedTargets.insert(&dummy);
            if (t.colorTarget != nullptr) m_state.targetPairs.emplace_back(t.colorTarget, &dummy);
        } else {
            if (t.colorTarget != nullptr) m_state.targetPairs.emplace_back(t.colorTarget, t.depthTarget);
            if (t.depthTarget->resize(m_worker, t.grownWidth, t.grownHeight)) {
                m_state.resizedTargets.insert(t.depthTarget);
                if (t.depthFramebuffer != nullptr) t.depthFramebuffer->loadedHeight = 0;
            }
        }
        // Both lists are prepared while sizes are still being settled. recordPair later records
        // the first list before the pair's draws and the second after them.
        manager.prepareOperations(m_worker, pair.operations, t.resolutionScale, targets, m_state.resizedTargets);
        manager.prepareOperations(m_worker, pair.postOperations, t.resolutionScale, targets, m_state.resizedTargets);
    }
    // A colour target can grow after its depth partner was sized. If pair 0 sizes both to 640x480
    // and pair 1 grows the colour to 640x720, the noted partnership brings the depth up to 720
    // rows here.
    for (auto& [color, depth] : m_state.targetPairs) {
        if (depth->resize(m_worker, color->width, color->height)) m_state.resizedTargets.insert(depth);
    }
    // Cached storages are found by target pointer, which a resize does not change, so stale ones
    // must go before the lookups below.
    for (RenderTarget* target : m_state.resizedTargets) m_queue.framebufferStorageCache->forget(target);

    // e.-i. The frame's texture state and the renderer's per-frame reset.
    const std::uint32_t m = r.limits.lastDraw >= 0 ? static_cast<std::uint32_t>(r.limits.lastDraw) + 1 : U.drawCounter;
    m_state.uploaders.clear();
    TextureCache& textureCache = *m_queue.textureCache;
    // Matched by releaseTextures at the end of the method, after the worker has finished with the
    // command list.
    textureCache.holdTextures();
    m_renderer.takeTextureCacheState(textureCache);
    for (std::uint32_t k = 0; k < n; ++k) manager.discard(U.framebufferPairs[k].changedFramebuffers);
    // The previous workload's list was executed and waited for before its recordWorkload returned,
    // so its row textures are free to go. loadTargets fills the pool again.
    m_queue.temporaryTextures.releaseAll();
    manager.resetReinterpretDescriptorSets();
    m_renderer.beginFrame(m_worker, std::atomic_ref(m_queue.frameFlag).load() != 0, U.extendedFloat, targets.multisampling);
    m_renderer.frameConstants.presentValue = r.weight;

    // j. Every drawn pair becomes a slot of the renderer.
    std::uint32_t drawsBefore = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        FramebufferPair& pair = U.framebufferPairs[k];
        // Turns the workload-wide draw limit into one for this pair. With lastDraw 9, m is 10, and
        // pairs of 6, 8 and 5 draws get limits of 6, 4 and 0. The comparison keeps the unsigned
        // subtraction from wrapping.
        const std::uint32_t drawLimit = m > drawsBefore ? std::min(pair.drawCount, m - drawsBefore) : 0;
        // Counted before the skip below, so a pair that cannot be drawn still uses up its draw
        // indices.
        drawsBefore += pair.drawCount;
        // A skipped pair gets no renderer slot; recordPair makes the same test before it takes
        // one.
        if (!preparePairRecordingTargets(U, k, m_shared, r, t)) continue;
        // The sizing pass visited this same pair and created the dummy target if the pair needed
        // it.
        RenderTarget* depth = t.depthTarget != nullptr ? t.depthTarget : m_queue.dummyDepthTarget.get();
        FramebufferStorage& storage =
            m_queue.framebufferStorageCache->get(storageKey(t, depth, r.overrideVariant), t.colorTarget, depth);
        FramebufferDrawParams draw;
        draw.worker = &m_worker;
        draw.storage = &storage;
        draw.workload = &U;
        draw.pairIndex = k;
        draw.framebufferWidth = t.framebufferWidth;
        draw.framebufferHeight = t.framebufferHeight;
        draw.targetWidth = t.targetWidth;
        draw.targetHeight = t.targetHeight;
        draw.shaderCache = m_queue.rasterShaderCache;
        draw.resolutionScale = t.resolutionScale;
        draw.sourceAspect = r.target.sourceAspect;
        draw.targetAspect = r.target.targetAspect;
        draw.extension = r.target.extension;
        // Same preference as in preparation, which stores the misalignment on the colour target,
        // or on the depth target when there is no colour.
        const RenderTarget* aligned = t.colorTarget != nullptr ? t.colorTarget : t.depthTarget;
        draw.misalignment = aligned != nullptr ? static_cast<float>(aligned->misalignment) : 0.0f;
        draw.presetScene = r.slot->presetScene;
        draw.submissionFrame = U.identifier;
        // Read through atomic_ref because the flag is a plain field that another thread may change
        // while this one records.
        draw.ubershadersOnly = std::atomic_ref(m_queue.ubershadersOnly).load() != 0;
        draw.noisePasses = r.target.noisePasses != 0;
        draw.singleNoisePipeline = r.target.singleNoisePipeline != 0;
        draw.drawLimit = drawLimit;
        // Between two frames the pair's scissors are moved for the duration of addFramebufferPair.
        // The object must outlive that call; leaving the block runs its destructor, which puts the
        // end values back. At weight 1 the end values already apply.
        if (r.weight < 1.0f) {
            ScissorInterpolation scissors(U, k, findTraceRecord(reinterpret_cast<std::uintptr_t>(&U)));
            scissors.apply(r.weight);
            m_renderer.addFramebufferPair(draw);
        } else {
            m_renderer.addFramebufferPair(draw);
        }
    }

    // k. Texture parameters.
    DrawData& d = U.drawData;
    if (!d.textureRecords.empty() && m_queue.textureParameterUploader != nullptr) {
        m_renderer.prepareDrawTextures(U, 0, static_cast<std::uint32_t>(d.textureRecords.size()), manager, textureCache,
                                       U.identifier);
        // The pointer and count are taken after prepareDrawTextures, so changes it makes to the
        // patch records, growth included, reach the upload.
        const std::vector<BufferUpload> upload = {
            {d.texturePatchRecords.data(), {0, d.texturePatchRecords.size()}, 52,
             static_cast<std::uint32_t>(rhi::RenderBufferFlag::STORAGE), {},
             &U.streamBuffers[UploadTargetIndex::texturePatchRecords]}};
        m_queue.textureParameterUploader->submit(m_worker, upload);
        m_state.uploaders.push_back(m_queue.textureParameterUploader);
    }

    // l. What the first workload's set-up copies besides.
    if (position == 0) {
        // Uploads shared by the whole presentation join the first workload's set-up only; later
        // workloads are recorded after that list has completed.
        if (r.uploaderFlagA && m_queue.secondUploader != nullptr) m_state.uploaders.push_back(m_queue.secondUploader);
        if (r.uploaderFlagB && m_queue.firstUploader != nullptr) m_state.uploaders.push_back(m_queue.firstUploader);
        for (std::size_t i = 0; i < m_uploadsRan.size(); ++i) {
            BufferUploader* uploader = m_queue.transformUploadSlots[i].uploader;
            if (m_uploadsRan[i] && uploader != nullptr) m_state.uploaders.push_back(uploader);
            m_uploadsRan[i] = false;
        }
    }

    // m.-q. One command list for the whole workload.
    rhi::RenderCommandList& list = *m_worker.commandList;
    rhi::RenderDevice& device = *m_worker.device;
    // Two timestamps, one for the start and one for the end of the list, are reused by later
    // workloads. Timing is optional: each use of the pool tests for null.
    if (m_queue.timestampQueryPool == nullptr) m_queue.timestampQueryPool = device.createQueryPool(2);
    rhi::RenderQueryPool* pool = m_queue.timestampQueryPool.get();
    {
        // Covers recording, execution and the wait, so whoever else takes this mutex never meets a
        // half-recorded list.
        const std::lock_guard recordingLock(m_queue.recordingMutex);
        list.begin();
        if (pool != nullptr) {
            list.resetQueryPool(pool, 0, 2);
            list.writeTimestamp(pool, 0);
        }
        // Draw data and set-up go into the list ahead of the pairs, whose draws use the uploaded
        // buffers and processed vertices.
        m_renderer.uploadDrawData(m_worker, U);
        m_renderer.recordSetup(m_worker, m_state.uploaders, m_queue.vertexProcessing,
                               interpolated ? m_queue.secondVertexProcessing : nullptr, &U.vertexOutputs);
        // The shadow masks of this display frame, before the pairs whose receiver draws read them.
        renderEnhancedShadows(enhancedShadowRenderer(), m_worker, m_queue.graphicsAPI == 0, U, r.weight);
        // The renderer's slots were filled anew for this workload, so counting starts again at 0.
        m_pairSlot = 0;
        for (std::uint32_t k = 0; k < n; ++k) recordPair(U, position, k);
        if (pool != nullptr) list.writeTimestamp(pool, 1);
        list.end();
        // Uploads have to be complete before execution starts, since the recorded commands read
        // their data.
        m_renderer.waitForUploads();
        m_worker.execute();
        // Blocking here is what lets the code below read the query results and lets the next
        // workload reuse the list, the temporary textures and the query pool.
        m_worker.wait();
    }
    if (pool != nullptr) {
        pool->queryResults();
        const std::uint64_t* results = pool->getResults();
        if (results != nullptr) {
            std::array<std::uint64_t, 2> timestamps = {results[0], results[1]};
            zvk::diagnostics::report_gpu_timing(3, &m_queue, timestamps.data());
            // The difference is divided by a million before it is stored: 2500000 becomes 2.5.
            m_queue.gpuTimer.push(static_cast<double>(results[1] - results[0]) / 1e6);
        }
    }
    textureCache.releaseTextures();
}

// Brings the pair's targets to the state its draws expect: cleared if the contents changed,
// converted if the memory was last drawn under the other usage, then filled with missing rows from
// RAM. The two flags are only ever set to true here, so the caller must start them as false; they
// later decide whether the depth framebuffer counts as drawn.
void PairRecorder::loadTargets(Workload& U, std::uint32_t k, const FramebufferPair& pair, const PairRecordingTargets& t,
                               bool& depthLoaded, bool& depthWasColor) {
    RenderTargetManager& targets = m_shared.renderTargetManager;
    const ShaderLibrary& shaderLibrary = *m_queue.shaderLibrary;
    const std::uint32_t height = t.framebufferHeight;
    // Under a draw limit the pair starts afresh (from what the workload staged of RAM, if
    // anything): the targets may hold an earlier presentation's draws past the limit.
    const bool afresh = m_recording.limits.lastDraw >= 0;
    if (Framebuffer* F = t.colorFramebuffer; F != nullptr && t.colorTarget != nullptr) {
        const bool changed = pair.colorChanged != 0 || afresh;
        if (changed) {
            // Changed contents make the old drawn region meaningless, so it is dropped rather than
            // converted from the other target.
            F->forgetLastDraw();
        } else if (F->lastUsageDiffers(colorUsage)) {
            // The newest pixels sit in the target of the other usage. Only the region drawn there
            // is copied, and nothing is if that target is empty.
            if (RenderTarget* other = otherUsageTarget(targets, *F); other != nullptr) {
                copyLastDrawRegion(m_worker, *t.colorTarget, *other, *F, shaderLibrary);
            }
            // The region has now been carried over; forgetting it stops a second copy and starts
            // the next union from nothing.
            F->forgetLastDraw();
        }
        if (changed) {
            t.colorTarget->clearColor(m_worker);
            F->loadedHeight = 0;
        }
        // Only rows below the loaded height are fetched. With 200 rows loaded and a height of 240,
        // 40 rows are read and written starting at row 200.
        if (F->loadedHeight < height) {
            TemporaryTexture* rows =
                F->loadRAMRows(m_worker, U.ramStagingBuffer, m_queue.temporaryTextures, colorUsage, pair.colorFormat, k,
                               F->loadedHeight, height - F->loadedHeight, shaderLibrary);
            if (rows != nullptr) {
                t.colorTarget->copyFromRAM(m_worker, *rows, t.framebufferWidth, height - F->loadedHeight,
                                           F->loadedHeight, shaderLibrary);
            }
            // Advances even when no rows came back, so the same rows are not asked for again until
            // something resets the height.
            F->loadedHeight = height;
        }
    }
    if (Framebuffer* D = t.depthFramebuffer; D != nullptr && t.depthTarget != nullptr) {
        // Must be read before forgetLastDraw below, which discards the record of the last draw.
        depthWasColor = D->lastDrawUsage == colorUsage;
        // Without a colour framebuffer the depth lives at the pair's colour address, so the colour
        // change flag is the one that describes it.
        const bool cleared =
            afresh || (t.colorFramebuffer != nullptr ? pair.depthChanged != 0 : pair.colorChanged != 0);
        if (cleared) {
            D->forgetLastDraw();
            t.depthTarget->clearDepth(m_worker);
            D->loadedHeight = 0;
        } else if (D->lastUsageDiffers(depthUsage)) {
            if (RenderTarget* other = otherUsageTarget(targets, *D); other != nullptr) {
                copyLastDrawRegion(m_worker, *t.depthTarget, *other, *D, shaderLibrary);
            }
            D->forgetLastDraw();
        }
        if (D->loadedHeight < height) {
            TemporaryTexture* rows =
                D->loadRAMRows(m_worker, U.ramStagingBuffer, m_queue.temporaryTextures, depthUsage,
                               Framebuffer::depthFormat, k, D->loadedHeight, height - D->loadedHeight, shaderLibrary);
            if (rows != nullptr) {
                t.depthTarget->copyFromRAM(m_worker, *rows, t.framebufferWidth, height - D->loadedHeight,
                                           D->loadedHeight, shaderLibrary);
            }
            // Set whenever rows were due, even if loadRAMRows returned none.
            depthLoaded = true;
            D->loadedHeight = height;
        }
    }
}

// Makes presentations of one submission start from the same background. The first one captures the
// colour target before the pair's draws; each one then gets that capture copied back, so draws of
// an earlier presentation do not pile up. In mode 4 the capture before it is kept too, and the two
// are blended when the frames follow on from each other.
void PairRecorder::blurHistory(Workload& U, std::uint32_t position, const FramebufferPair& pair,
                               const PairRecordingTargets& t, const zvk::PresentationHistoryFrame* frame, int mode) {
    // Applies to the second of exactly two workloads, and there to pairs drawing into the frame's
    // current colour address.
    if (mode < 2 || m_recording.slot->workloadIndices.size() != 2 || position != 1 || t.colorTarget == nullptr ||
        t.colorFramebuffer == nullptr || frame == nullptr || frame->currentColorAddress != pair.colorAddress) {
        return;
    }
    RenderTarget& color = *t.colorTarget;
    BlurHistoryState& h = m_state.blurHistory;
    // The all-ones submission matches no ordinary id, which forces a new capture, and frame
    // identifier 0 rules out a blend. Target B goes too, because its size or format may no longer
    // match.
    const auto resetHistory = [&] {
        h.lastSubmission = ~std::uint64_t{0};
        h.lastFrameIdentifier = 0;
        h.consecutive = false;
        h.targetB.reset();
    };
    // A copy needs equal format and sample count, so a change in either calls for a new target.
    // The size check that follows gives it its dimensions.
    if (h.targetA == nullptr || !sameSampling(h.targetA->multisampling, color.multisampling) ||
        h.targetA->format != color.format) {
        h.targetA = std::make_unique<RenderTarget>(pair.colorAddress, colorUsage, color.multisampling,
                                                   color.highPrecision != 0);
        resetHistory();
    }
    if (h.targetA->width != color.width || h.targetA->height != color.height) {
        h.targetA->setupColor(m_worker, color.width, color.height);
        resetHistory();
    }
    // Comes before the swap below, which would otherwise leave target A null.
    if (mode == 4 && h.targetB == nullptr) {
        h.targetB = std::make_unique<RenderTarget>(pair.colorAddress, colorUsage, color.multisampling,
                                                   color.highPrecision != 0);
        h.targetB->setupColor(m_worker, color.width, color.height);
    }
    // True for the first presentation of a submission; the following ones, at other weights, keep
    // the capture.
    if (U.submissionId != h.lastSubmission) {
        if (mode == 4) {
            // The subtraction is unsigned and can wrap, which is why the condition also asks for a
            // greater frame number. After frame 100, frame 102 gives step 2 and passes; frame 105
            // gives 5 and does not.
            const std::uint64_t step = frame->frame - h.lastFrameIdentifier;
            // The address test expects buffers to alternate. If the last frame drew A with B as
            // its previous buffer, lastAddress is B, and this frame must draw B to count as
            // following on.
            h.consecutive = h.lastFrameIdentifier != 0 && frame->frame > h.lastFrameIdentifier && step <= 4 &&
                            frame->currentColorAddress == h.lastAddress;
            // The former capture becomes target B, and target A is free to be overwritten below.
            std::swap(h.targetA, h.targetB);
        }
        h.lastFrameIdentifier = frame->frame;
        h.lastAddress = frame->previousColorAddress;
        RenderTarget& own = m_shared.renderTargetManager.get(
            {pair.colorAddress, t.framebufferWidth, pair.colorSize, colorUsage}, true);
        // A target that is empty or differs in size or format cannot be copied; the capture is
        // then skipped, yet the submission is still noted as handled.
        if (!own.isEmpty() && own.width == h.targetA->width && own.height == h.targetA->height &&
            own.format == h.targetA->format) {
            copyTarget(m_worker, own, *h.targetA);
        }
        h.lastSubmission = U.submissionId;
    }
    if (&color != h.targetA.get() && color.format == h.targetA->format) {
        copyTarget(m_worker, *h.targetA, color);
        // The copy left the colour target as a copy destination; the pair's draws need it writable
        // as colour.
        textureBarriers(m_worker, Stage::GRAPHICS, {{color.texture.get(), RenderTextureLayout::COLOR_WRITE}});
        color.markForResolve();
    }
    if (mode == 4 && h.consecutive && h.targetB != nullptr) {
        m_state.blurBlend.draw(m_worker, *h.targetB, *h.targetA, color, m_recording.weight);
    }
}

// Writes a diagnostic row for the pair and, if nothing stands in the way, replaces the colour
// target with the previous buffer's image. It is called after the pair's draws, so the copy covers
// them.
void PairRecorder::blurAudit(Workload& U, std::uint32_t position, const FramebufferPair& pair,
                             const PairRecordingTargets& t, const zvk::PresentationHistoryFrame* frame) {
    if (frame == nullptr || frame->previousColorAddress == 0) return;
    zvk::diagnostics::BlurAuditRow row;
    row.tick = frame->frame;
    row.id = U.submissionId;
    row.event = 3;
    row.source = frame->previousColorAddress;
    row.target = frame->currentColorAddress;
    row.gpu_tiles = framebufferTextureCount(U);
    row.tiles = static_cast<std::uint32_t>(U.drawData.textureRecords.size());
    if (m_recording.slot->workloadIndices.size() == 2 && position == 1 && t.colorTarget != nullptr &&
        pair.colorAddress == frame->currentColorAddress) {
        RenderTarget& color = *t.colorTarget;
        RenderTarget& previous = m_shared.renderTargetManager.get({frame->previousColorAddress, 320, 2, colorUsage});
        // Each bit is one reason against the copy, and they add up: a previous target differing in
        // both width and height gives 4 + 8 = 12. A plain texture copy is made only at 0.
        std::uint32_t flags = 0;
        if (previous.isEmpty()) flags |= 1;
        if (previous.texture != nullptr && previous.texture == color.texture) flags |= 2;
        if (previous.width != color.width) flags |= 4;
        if (previous.height != color.height) flags |= 8;
        if (previous.format != color.format) flags |= 16;
        if (previous.multisampling.sampleCount > 1 || color.multisampling.sampleCount > 1) flags |= 0x20;
        row.source_width = previous.width;
        row.source_height = previous.height;
        row.target_width = color.width;
        row.target_height = color.height;
        row.flags = flags;
        if (flags == 0) {
            copyTarget(m_worker, previous, color);
            color.markForResolve();
            // The previous target becomes readable again here; the colour target is moved by the
            // barrier that recordPair issues next.
            textureBarriers(m_worker, Stage::GRAPHICS, {{previous.texture.get(), RenderTextureLayout::SHADER_READ}});
        }
    } else {
        // Marks pairs to which the comparison does not apply; the row is still written.
        row.flags = 64;
    }
    zvk::diagnostics::append_blur_audit_row(row);
}

// Records one pair: operations, target loading, blur, draws, then the notes of what was drawn. A
// pair that preparation refuses still has both operation lists recorded, but takes no renderer
// slot and leaves the framebuffer records to those operations.
void PairRecorder::recordPair(Workload& U, std::uint32_t position, std::uint32_t k) {
    const PresentRecording& r = m_recording;
    FramebufferManager& manager = m_shared.framebufferManager;
    RenderTargetManager& targets = m_shared.renderTargetManager;
    const ShaderLibrary& shaderLibrary = *m_queue.shaderLibrary;
    FramebufferPair& pair = U.framebufferPairs[k];
    PairRecordingTargets t;
    const bool ok = preparePairRecordingTargets(U, k, m_shared, r, t);

    // Looked up by the workload's address. It may be null, and the code below tests for that.
    std::shared_ptr<zvk::PresentationHistoryFrame> history = findTraceRecord(reinterpret_cast<std::uintptr_t>(&U));
    if (zvk::diagnostics::interpolation_trace_enabled()) {
        const std::uint64_t id = history != nullptr ? history->frame : 0;
        // Bit 1 is a shared colour and depth address, 2 a depth read, 4 a depth write and 8 a
        // successful preparation. A drawable pair that reads and writes separate depth gives 14.
        const std::uint32_t flags = (pair.flags & 1u) | (pair.depthRead != 0 ? 2u : 0u) |
                                    (pair.depthWrite != 0 ? 4u : 0u) | (ok ? 8u : 0u);
        zvk::diagnostics::write_interpolation_trace("fbpair-record", id, pair.colorAddress,
                                                    static_cast<std::int32_t>(pair.depthAddress), k,
                                                    static_cast<std::int32_t>(U.framebufferPairCount), r.weight, flags,
                                                    U.submissionId);
        if (ok && t.colorTarget != nullptr) {
            const Framebuffer* F = t.colorFramebuffer;
            const Framebuffer* D = t.depthFramebuffer;
            zvk::diagnostics::write_interpolation_trace(
                "fbpair-bind", id, F != nullptr ? F->address : 0, static_cast<std::int32_t>(t.colorTarget->address),
                F != nullptr ? F->lastDrawUsage : 0, static_cast<std::int32_t>(D != nullptr ? D->lastDrawUsage : 0),
                r.weight, reinterpret_cast<std::uintptr_t>(t.colorTarget->texture.get()),
                reinterpret_cast<std::uintptr_t>(r.overrideTarget));
        }
    }

    // Preparation may have lowered the scale for a tall pair, so its value is used where there is
    // one; a refused pair falls back to the presentation's scale.
    const std::array<float, 4> scale = ok ? t.resolutionScale : r.target.resolutionScale;
    manager.recordOperations(m_worker, U.texturePool, U.ramStagingBuffer, shaderLibrary, m_queue.textureCache,
                             pair.operations, targets, scale, k, U.identifier);
    if (ok) {
        bool depthLoaded = false;
        bool depthWasColor = false;
        loadTargets(U, k, pair, t, depthLoaded, depthWasColor);
        const int mode = blurMode();
        blurHistory(U, position, pair, t, history.get(), mode);
        if (r.targetSizeTrace && t.colorTarget != nullptr && history != nullptr && r.weight >= 1.0f) {
            zvk::diagnostics::write_interpolation_trace(
                "target-size", history->frame, pair.colorAddress, pair.colorWidth, t.colorTarget->width,
                static_cast<std::int32_t>(t.colorTarget->height), r.weight, t.colorTarget->multisampling.sampleCount,
                position);
        }
        // The counter moves only here, inside the accepted branch, which keeps it in step with the
        // slots added by recordWorkload.
        m_renderer.recordPair(m_worker, m_pairSlot++);
        if (mode == 5) blurAudit(U, position, pair, t, history.get());
        // Leaves both targets readable, so that later pairs and operations can sample them. A
        // missing target is passed as null and ignored.
        textureBarriers(m_worker, Stage::GRAPHICS,
                        {{t.colorTarget != nullptr ? t.colorTarget->texture.get() : nullptr, RenderTextureLayout::SHADER_READ},
                         {t.depthTarget != nullptr ? t.depthTarget->texture.get() : nullptr, RenderTextureLayout::SHADER_READ}});
        // Counterpart of the registration in run: with multisampling the chosen pair's colour is
        // resolved into the override here. The index is compared as signed, so a negative one
        // selects no pair.
        if (targets.multisampling.sampleCount > 1 && r.overrideTarget != nullptr && t.colorTarget != nullptr &&
            static_cast<std::int32_t>(k) == r.overridePairIndex) {
            r.overrideTarget->resize(m_worker, t.colorTarget->width, t.colorTarget->height);
            r.overrideTarget->resolveFromTarget(m_worker, *t.colorTarget, shaderLibrary);
        }

        // One stamp serves colour and depth, marking them as modified by the same pair.
        const std::uint64_t stamp = manager.nextTimestamp();
        IntRect region = pair.depthWrittenRect;
        bool depthUpdate = true;
        if (Framebuffer* F = t.colorFramebuffer; F != nullptr) {
            // The region is stored in target pixels: at a scale of 2, a drawn bottom edge of 240
            // is merged as 480. copyLastDrawRegion relies on this.
            F->lastDrawRegion.merge(FixedRect(pair.drawnRect).scaled(t.resolutionScale[0], t.resolutionScale[1]));
            F->lastDrawUsage = colorUsage;
            F->fmt = pair.colorFormat;
            F->modifiedStamp = stamp;
            // A pair that merely tests against depth leaves its record alone. It counts as drawn
            // when rows were loaded, when the memory last held colour, or when the pair writes
            // depth.
            depthUpdate = depthLoaded || depthWasColor || pair.depthWrite != 0;
        } else {
            // With no colour framebuffer the draws themselves land in the depth target, so the
            // whole drawn area counts.
            region = pair.drawnRect;
        }
        if (Framebuffer* D = t.depthFramebuffer; depthUpdate && D != nullptr && !region.isEmpty()) {
            D->lastDrawRegion.merge(FixedRect(region).scaled(t.resolutionScale[0], t.resolutionScale[1]));
            D->lastDrawUsage = depthUsage;
            D->fmt = Framebuffer::depthFormat;
            D->modifiedStamp = stamp;
        }
    }
    manager.recordOperations(m_worker, U.texturePool, U.ramStagingBuffer, shaderLibrary, m_queue.textureCache,
                             pair.postOperations, targets, scale, k, U.identifier);
}

}  // namespace

// Owns its managers and mutex. The references bind to members of the owned block, so m_owned has
// to be declared ahead of them in the class.
SharedRenderState::SharedRenderState()
    : m_owned(std::make_unique<Owned>()),
      framebufferManager(m_owned->framebufferManager),
      renderTargetManager(m_owned->renderTargetManager),
      mutex(m_owned->mutex) {}

// Borrows the three objects, which must outlive this state.
SharedRenderState::SharedRenderState(FramebufferManager& framebuffers, RenderTargetManager& targets,
                                     std::mutex& recording)
    : framebufferManager(framebuffers), renderTargetManager(targets), mutex(recording) {}

// Finds a pair's framebuffers and targets and works out their sizes. It returns false for an index
// past the count or a null drawn rectangle. It also writes scale and misalignment into the targets
// it finds, so it belongs under the shared mutex. The grown size depends on how large the targets
// are now and can change between calls; whether a pair is accepted does not.
bool preparePairRecordingTargets(const Workload& workload, std::uint32_t k, SharedRenderState& shared,
                                 const PresentRecording& recording, PairRecordingTargets& out) {
    // Callers reuse one object for many pairs, so pointers from the pair before must not survive a
    // refusal.
    out = {};
    std::array<float, 4> scale = recording.target.resolutionScale;
    std::uint32_t downsample = recording.target.downsampleFactor;
    if (k >= workload.framebufferPairCount) return false;
    const FramebufferPair& P = workload.framebufferPairs[k];
    if (P.drawnRect.isNull()) return false;
    const std::uint32_t width = P.colorWidth;
    const std::uint32_t height = bottomPixels(P.drawnRect);

    const std::uint32_t viHeight = workload.viDimensions[1];
    // One and a half times the display height: 240 gives 360, which is also the value used when
    // the height is unknown.
    const std::uint32_t limit = viHeight != 0 ? 3 * viHeight / 2 : 360;
    // Very tall pairs are drawn at half scale to bound their size. With a limit of 360, a pair 480
    // high at scale 4 drops to 2, and a downsample factor of 2 drops to 1. Neither goes below 1.
    if (height >= limit && scale[1] >= 2.0f) {
        scale[0] = std::max(scale[0] / 2.0f, 1.0f);
        scale[1] = std::max(scale[1] / 2.0f, 1.0f);
        downsample = std::max<std::uint32_t>(downsample / 2, 1);
    }

    FramebufferManager& manager = shared.framebufferManager;
    RenderTargetManager& targets = shared.renderTargetManager;
    const bool sameAddress = (P.flags & 1u) != 0;
    const bool usesDepth = P.depthRead != 0 || P.depthWrite != 0;
    std::uint32_t depthAddress = 0;
    bool hasDepth = false;
    // Three outcomes: no depth access and separate addresses means no depth; a shared address
    // means depth at the colour address, whether or not the pair tests it; otherwise the pair's
    // own depth address is used.
    if (!usesDepth) {
        hasDepth = sameAddress;
        depthAddress = P.colorAddress;
    } else {
        hasDepth = true;
        depthAddress = sameAddress ? P.colorAddress : P.depthAddress;
    }
    if (hasDepth) {
        Framebuffer& depth = manager.get(depthAddress, 2, width, height);
        depth.usedAsDepth = 1;
        out.depthFramebuffer = &depth;
    }
    // With a shared address the memory is handled purely as depth, so colour framebuffer and
    // target stay null.
    if (!sameAddress) {
        out.colorFramebuffer = &manager.get(P.colorAddress, P.colorSize, width, height);
        out.colorTarget = &targets.get({P.colorAddress, width, P.colorSize, colorUsage});
        // True only if the lookup really returned the override, which requires it to be registered
        // under this pair's key.
        out.overrideColor = recording.overrideTarget != nullptr && out.colorTarget == recording.overrideTarget;
    }

    evenScaledWidth(width, scale);
    const TargetSize size = targetSizeForScale(width, height, scale);
    out.framebufferWidth = width;
    out.framebufferHeight = height;
    out.targetWidth = size.width;
    out.targetHeight = size.height;
    out.misalignment = size.misalignment;
    out.resolutionScale = scale;
    out.downsampleFactor = downsample;

    // Targets grow and never shrink. The largest of the needed size and the present sizes is taken
    // for both, so colour and depth end up equal: a need of 640x480 beside a depth target of
    // 640x720 gives 640x720.
    out.grownWidth = size.width;
    out.grownHeight = size.height;
    if (hasDepth) {
        out.depthTarget = &targets.get(depthKey(depthAddress, width));
        out.depthTarget->resolutionScale = scale;
        out.grownWidth = std::max(out.grownWidth, out.depthTarget->width);
        out.grownHeight = std::max(out.grownHeight, out.depthTarget->height);
    }
    if (out.colorTarget != nullptr) {
        out.grownWidth = std::max(out.grownWidth, out.colorTarget->width);
        out.grownHeight = std::max(out.grownHeight, out.colorTarget->height);
    }
    RenderTarget* main = out.colorTarget != nullptr ? out.colorTarget : out.depthTarget;
    if (main != nullptr) {
        main->resolutionScale = scale;
        main->downsampleFactor = downsample;
        main->misalignment = size.misalignment;
        // The rest of one scaled row: at a vertical scale of 4, misalignment 1 gives 3. With no
        // misalignment it stays 0 rather than becoming the full scale.
        main->misalignmentComplement =
            size.misalignment != 0
                ? static_cast<std::uint32_t>(std::lround(static_cast<double>(scale[1]))) - size.misalignment
                : 0;
    }
    return true;
}

// Sharing ownership of the frame keeps its slot changes alive until the destructor has used them.
// The workload is only referenced and must live longer.
ScissorInterpolation::ScissorInterpolation(Workload& workload, std::uint32_t pairIndex,
                                           std::shared_ptr<zvk::PresentationHistoryFrame> frame)
    : m_workload(workload), m_pairIndex(pairIndex), m_frame(std::move(frame)) {}

// Restores by writing endBottom, not a saved copy, so the recorded bottom edge is expected to
// equal endBottom.
ScissorInterpolation::~ScissorInterpolation() { apply(1.0f); }

// Moves the bottom scissor edge of the projections listed for this pair. Each call computes from
// the stored start and end, not from the current value, so calls can be repeated with other
// weights. Without a frame nothing changes.
void ScissorInterpolation::apply(float weight) {
    if (m_frame == nullptr || m_pairIndex >= m_workload.framebufferPairCount) return;
    FramebufferPair& pair = m_workload.framebufferPairs[m_pairIndex];
    for (const zvk::HudSlotChange& entry : m_frame->hudSlotChanges) {
        // The sign is tested before the cast; a negative index would otherwise become a large
        // unsigned number.
        if (entry.pairIndex < 0 || static_cast<std::uint32_t>(entry.pairIndex) != m_pairIndex) continue;
        if (entry.projectionIndex < 0 || static_cast<std::uint32_t>(entry.projectionIndex) >= pair.projectionCount) {
            continue;
        }
        std::int32_t bottom = entry.endBottom;
        if (weight >= 0.0f && weight < 1.0f) {
            // Doubles avoid integer overflow in the difference. From 100 to 200 at weight 0.25 the
            // edge is 125. Weights outside 0 to 1, and 1 itself, take the end value exactly.
            const double span = static_cast<double>(entry.endBottom) - static_cast<double>(entry.startBottom);
            bottom = entry.startBottom + static_cast<std::int32_t>(std::lround(span * static_cast<double>(weight)));
        }
        Projection& projection = pair.projections[static_cast<std::size_t>(entry.projectionIndex)];
        // The union and the single draw calls are changed together, so that they describe the same
        // clip.
        projection.scissorUnion.bottom = bottom;
        for (std::uint32_t i = 0; i < projection.drawCallCount && i < projection.drawCalls.size(); ++i) {
            projection.drawCalls[i].scissor.bottom = bottom;
        }
    }
}

// Derives scale, aspect and rate purely from its inputs. For a 320x240 display on a 1920x1080 swap
// chain with aspect and resolution modes 1, the aspect ratio is 1.778 / 1.333 = 1.333 and the
// scale is 1080 / 240 = 4.5, rounded up to 5. The resolution scale is then about 6.667 by 5.
PresentTargetParams computeFrameParameters(const FrameParameterInputs& in) {
    const bool hasHeight = in.viHeight != 0;
    const float gameAspect = hasHeight ? static_cast<float>(in.viWidth) / static_cast<float>(in.viHeight) : 4.0f / 3.0f;
    // The floor of 60 keeps a tiny display height from producing an enormous scale; 240 stands in
    // when there is no height.
    const std::uint32_t divisor = hasHeight ? std::max<std::uint32_t>(in.viHeight, 60) : 240;
    const bool hasSwapChain = in.swapChainWidth != 0 && in.swapChainHeight != 0;
    float targetAspect = gameAspect;
    if (in.aspectRatioMode == 1 && hasSwapChain) {
        // The larger aspect wins, so a window narrower than the game does not narrow the picture.
        targetAspect = std::max(gameAspect, static_cast<float>(in.swapChainWidth) / static_cast<float>(in.swapChainHeight));
    } else if (in.aspectRatioMode == 2) {
        targetAspect = static_cast<float>(in.aspectRatioTarget);
    }
    float extension = 0.0f;
    if (in.extendedAspectRatioMode == 1) {
        extension = 1.0f;
    } else if (in.extendedAspectRatioMode == 2 && hasSwapChain) {
        // The extension is the share of the added width to use. Going from 4:3 to 16:9 with an
        // extended target of 14:9 gives 0.222 / 0.444 = 0.5. Requiring both differences to be
        // positive also rules out a division by zero.
        const float x = static_cast<float>(in.extendedAspectRatioTarget) - gameAspect;
        const float y = targetAspect - gameAspect;
        extension = x > 0.0f && y > 0.0f ? std::clamp(x / y, 0.0f, 1.0f) : 0.0f;
    }
    float scale = 1.0f;
    if (in.resolutionMode == 1) {
        scale = in.swapChainHeight == 0
                    ? 1.0f
                    : std::max(1.0f, std::ceil(static_cast<float>(in.swapChainHeight) / static_cast<float>(divisor)));
    } else if (in.resolutionMode == 2) {
        scale = static_cast<float>(in.resolutionMultiplier);
    }
    const float ratio = targetAspect / gameAspect;

    PresentTargetParams out;
    // Only the horizontal scale takes the aspect ratio, so a wider target gains columns and no
    // rows.
    out.resolutionScale = {ratio * scale, scale, 0.0f, 0.0f};
    out.downsampleFactor = in.downsampleMultiplier;
    out.flag = 0;
    out.sourceAspect = gameAspect;
    out.targetAspect = targetAspect;
    out.aspectScale = ratio;
    out.extension = extension;
    out.noisePasses = in.postBlendNoise ? 1 : 0;
    out.singleNoisePipeline = in.postBlendNoiseNegative ? 1 : 0;
    switch (in.refreshRateMode) {
        case 1:
            out.targetRate = in.swapChainRate;
            break;
        case 2:
            // The test for exactly 2 must precede the bit test, which it would also satisfy. Bit 2
            // along with others follows the swap chain, or 60 if its rate is unknown. Bit 1 takes
            // the lower rate: a target of 120 becomes 60 on a 60 swap chain but stays 120 on a 144
            // one.
            if (in.presentationFlags == 2) {
                out.targetRate = 0x7FFFFFFF;
            } else if ((in.presentationFlags & 2) != 0) {
                out.targetRate = in.swapChainRate != 0 ? in.swapChainRate : 60;
            } else if ((in.presentationFlags & 1) != 0 && in.swapChainRate != 0 &&
                       in.swapChainRate < in.refreshRateTarget) {
                out.targetRate = in.swapChainRate;
            } else {
                out.targetRate = in.refreshRateTarget;
            }
            break;
        default:
            out.targetRate = 0;
    }
    return out;
}

// A nonzero diagnostic mode wins over the setting: 3 with the setting on stays 3. Without one, the
// setting picks 4 when on and 5 when off.
int effectiveBlurMode(int diagnosticMode, std::uint32_t blurSetting) {
    if (diagnosticMode != 0) return diagnosticMode;
    return blurSetting != 0 ? 4 : 5;
}

// recordPair asks again for each drawn pair, so a changed setting takes effect without a restart.
int blurMode() {
    return effectiveBlurMode(zvk::diagnostics::diagnostic_blur_mode(), zvk::diagnostics::blur_setting().load());
}

// Accepts exactly "1"; a missing variable, "true" or "01" leaves the trace off.
bool renderTargetSizeTraceValue(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

// The environment is read once, at the first call; later changes to the variable have no effect.
bool renderTargetSizeTraceEnabled() {
    static const bool enabled = renderTargetSizeTraceValue(std::getenv("ZVK_DIAGNOSTIC_RENDER_TARGET_SIZE"));
    return enabled;
}

// Draws the two images over the whole colour target, passing the weight to the shader. It returns
// false and records nothing when the pipeline objects are not set up or the target is
// multisampled.
bool BlurBlendPass::draw(RenderWorker& worker, RenderTarget& first, RenderTarget& second, RenderTarget& colorTarget,
                         float weight) {
    if (pipeline == nullptr || layout == nullptr || descriptorSet == nullptr || descriptorSet->get() == nullptr ||
        colorTarget.multisampling.sampleCount > 1) {
        return false;
    }
    rhi::RenderCommandList& list = *worker.commandList;
    // The inputs must be different textures from the target, as one texture cannot be readable and
    // colour-writable in the same barrier.
    textureBarriers(worker, Stage::GRAPHICS,
                    {{first.texture.get(), RenderTextureLayout::SHADER_READ},
                     {second.texture.get(), RenderTextureLayout::SHADER_READ},
                     {colorTarget.texture.get(), RenderTextureLayout::COLOR_WRITE}});
    rhi::RenderDescriptorSet& set = *descriptorSet->get();
    set.setTexture(textureIndices[0], first.texture.get(), RenderTextureLayout::SHADER_READ, first.textureView.get());
    set.setTexture(textureIndices[1], second.texture.get(), RenderTextureLayout::SHADER_READ, second.textureView.get());
    list.setFramebuffer(colorTarget.getFramebuffer(worker));
    list.setPipeline(pipeline);
    list.setGraphicsPipelineLayout(layout);
    list.setVertexBuffers(0, nullptr, 0, nullptr);
    const rhi::RenderViewport viewport{0.0f, 0.0f, static_cast<float>(colorTarget.width),
                                       static_cast<float>(colorTarget.height), 0.0f, 1.0f};
    list.setViewports(&viewport, 1);
    const rhi::RenderRect scissor{0, 0, static_cast<std::int32_t>(colorTarget.width),
                                  static_cast<std::int32_t>(colorTarget.height)};
    list.setScissors(&scissor, 1);
    list.setGraphicsDescriptorSet(&set, 0);
    list.setGraphicsPushConstants(0, &weight, 0, sizeof weight);
    // Three vertices with no vertex buffer bound: the vertex shader has to produce the positions
    // from the vertex index.
    list.drawInstanced(3, 1, 0, 0);
    colorTarget.markForResolve();
    return true;
}

// These return the calling thread's state, so set-up has to happen on the thread that records.
BlurBlendPass& blurBlendPass() { return threadState().blurBlend; }
BlurHistoryState& blurHistoryState() { return threadState().blurHistory; }

// Runs or undoes the four transform uploads and reports, by slot, which uploaders have work for
// the first workload's set-up. A slot without an uploader reports false.
std::array<bool, 4> runPresentUploads(WorkloadQueue& queue, const PresentRecording& recording) {
    std::array<bool, 4> ran{};
    const TransformUploadContext c{queue.renderWorker, &queue, recording.slot, recording.interpolationSlot,
                                   recording.weight, recording.secondWeight, recording.target.aspectScale};
    auto& slots = queue.transformUploadSlots;
    const bool interpolated = recording.interpolationFlag();
    // The order here, in the wanted flags and in the queue's slots is the same and must stay so,
    // since one index addresses all three.
    const PresentUpload kinds[4] = {PresentUpload::projection, PresentUpload::world, PresentUpload::tile,
                                    PresentUpload::lookAt};
    // Projections are uploaded when the aspect scale differs from 1, beyond a small tolerance for
    // rounding, or when interpolating, or when the slot asks for an override. Worlds are needed
    // only for interpolation.
    const bool wanted[4] = {
        std::fabs(recording.target.aspectScale - 1.0f) > 1e-6f || interpolated ||
            recording.slot->needsTransformOverride(queue),
        interpolated, recording.uploadFlagC, recording.uploadFlagD};
    for (std::size_t i = 0; i < 4; ++i) {
        TransformUploadSlot& slot = slots[i];
        if (slot.uploader == nullptr) continue;
        if (!wanted[i]) {
            // Without its upload this presentation draws from the buffer: it must hold the recorded data.
            ran[i] = slot.restoreRecorded(c, kinds[i]);
            continue;
        }
        switch (kinds[i]) {
            case PresentUpload::projection:
                slot.prepareProjections(c);
                slot.submitProjections(c);
                break;
            case PresentUpload::world:
                slot.prepareWorlds(c);
                slot.submitWorlds(c);
                break;
            case PresentUpload::tile:
                slot.prepareTileCoordinates(c);
                // Tile and look-at submissions report for themselves whether they ran, so continue
                // skips the unconditional true below.
                ran[i] = slot.submitTileCoordinates(c);
                continue;
            case PresentUpload::lookAt:
                slot.prepareLookAts(c);
                ran[i] = slot.submitLookAts(c);
                continue;
        }
        ran[i] = true;
    }
    return ran;
}

// Returns only after the GPU has finished the recorded workloads, which is what allows the caller
// to destroy the override target afterwards.
void recordFramebufferPairs(WorkloadQueue& queue, const PresentRecording& recording) {
    PairRecorder(queue, recording).run();
}

}  // namespace Kiln
