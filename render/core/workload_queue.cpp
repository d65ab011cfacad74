// The workload queue's ring protocol and its render thread, which records every queued workload
// into the presentation targets and hands its display frames to the presenter.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <span>
#include <thread>
#include <unordered_set>
#include <vector>

#include "render/core/buffer_uploader.h"
#include "render/core/draw_data.h"
#include "render/core/framebuffer_renderer.h"
#include "render/core/framebuffer_storage.h"
#include "render/core/pair_recording.h"
#include "render/core/presentation_history.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/thread_utilities.h"
#include "render/core/transform_matching.h"
#include "render/core/vertex_processing.h"
#include "runtime/diagnostics/diagnostics.h"

namespace Kiln {

// Owns what several of the queue's raw pointers name, so that m_parts.reset() ends it all in one
// place. Members go in reverse order of declaration, which would destroy the uploaders before the
// framebuffer renderer; the destructor therefore resets that one first.
struct WorkloadQueue::OwnedParts {
    std::unique_ptr<FramebufferRenderer> framebufferRenderer;
    std::unique_ptr<FramebufferStorageCache> framebufferStorageCache;
    std::array<std::unique_ptr<BufferUploader>, 4> transformUploaders;
    // The passes below get raw pointers to these sets in setup, so the sets are declared first and
    // destroyed after them.
    std::unique_ptr<RSPProcessingSets> rspProcessingSets;
    std::unique_ptr<RSPWorldSets> rspWorldSets;
    std::unique_ptr<VertexProcessingPass> vertexProcessing;
    std::unique_ptr<VertexProcessingPass> secondVertexProcessing;
    // The framebuffer renderer waits for the transform uploaders' work as it goes.
    ~OwnedParts() { framebufferRenderer.reset(); }
};

WorkloadQueue::WorkloadQueue() {
    for (Workload& workload : workloads) {
        workload.reset(0);
        workload.framebufferPairs.reserve(16);
    }
}

WorkloadQueue::~WorkloadQueue() {
    // Both threads read members without a lock, so they must have ended before anything is freed.
    // A queue that was never set up has no threads, and joinable is then false.
    stop();
    if (m_renderThread.joinable()) m_renderThread.join();
    if (m_idleThread.joinable()) m_idleThread.join();
    // The transform slots name the uploaders about to go.
    for (TransformUploadSlot& slot : transformUploadSlots) slot.uploader = nullptr;
    dummyDepthTarget.reset();
    timestampQueryPool.reset();
    m_parts.reset();
}

void WorkloadQueue::setup(const External& links) {
    presentation = links.presentation;
    device = links.device;
    graphicsAPI = links.graphicsAPI;
    renderWorker = links.worker;
    textureParameterUploader = links.uploaders[0];
    firstUploader = links.uploaders[1];
    secondUploader = links.uploaders[2];
    sharedRenderState = links.sharedRenderState;
    rasterShaderCache = links.rasterShaderCache;
    textureCache = links.textureCache;
    shaderLibrary = links.shaderLibrary;

    m_parts = std::make_unique<OwnedParts>();
    m_parts->framebufferRenderer = std::make_unique<FramebufferRenderer>(*renderWorker, *shaderLibrary);
    m_parts->framebufferStorageCache = std::make_unique<FramebufferStorageCache>(device);
    for (std::size_t i = 0; i < transformUploadSlots.size(); ++i) {
        m_parts->transformUploaders[i] = std::make_unique<BufferUploader>(device);
        transformUploadSlots[i].uploader = m_parts->transformUploaders[i].get();
    }
    m_parts->rspProcessingSets = std::make_unique<RSPProcessingSets>(device);
    m_parts->rspWorldSets = std::make_unique<RSPWorldSets>(device);
    m_parts->vertexProcessing = std::make_unique<VertexProcessingPass>(m_parts->rspProcessingSets.get(), nullptr);
    m_parts->secondVertexProcessing = std::make_unique<VertexProcessingPass>(nullptr, m_parts->rspWorldSets.get());
    framebufferRenderer = m_parts->framebufferRenderer.get();
    framebufferStorageCache = m_parts->framebufferStorageCache.get();
    vertexProcessing = m_parts->vertexProcessing.get();
    secondVertexProcessing = m_parts->secondVertexProcessing.get();
    timestampQueryPool = device->createQueryPool(2);

    // Starts the render thread only now, since it reads the pointers above without a lock;
    // creating the thread makes their values visible to it.
    start();
    m_idleThread = std::thread([this] { idleThreadLoop(); });
}

void WorkloadQueue::start() {
    // Set before the thread exists, or its loop could see false and end at once. A render thread
    // started earlier must be joined first, because assigning over a joinable std::thread
    // terminates the program.
    running.exchange(true);
    m_renderThread = std::thread([this] { threadLoop(); });
}

void WorkloadQueue::stop() {
    {
        const std::lock_guard lock(cursorMutex);
        // Changed under the cursor mutex, so a thread that has tested running but not yet gone to
        // sleep cannot miss the wake-up.
        running.exchange(false);
    }
    cursorCondition.notify_all();
    // The presenter may wait for a processed id while the render thread waits for the presenter:
    // both waits end on a stopped queue, so both are woken before anyone joins the thread.
    {
        // Taking and dropping the mutex changes no data. It makes sure that a waiter which saw
        // running as true is already asleep when notify_all comes; the idle mutex below is taken
        // for the same reason.
        const std::lock_guard lock(processedMutex);
    }
    processedCondition.notify_all();
    {
        const std::lock_guard lock(idleMutex);
    }
    idleCondition.notify_all();
    ownSlots.wake();
    if (presentation != nullptr) {
        presentation->displaySlots().wake();
        presentation->wake();
    }
}

void WorkloadQueue::setIdleWorkActive(bool active) {
    {
        const std::lock_guard lock(idleMutex);
        idleWorkActive = active;
    }
    idleCondition.notify_all();
}

bool WorkloadQueue::idleWorkWanted(bool configured, const rhi::RenderDevice* device) {
    // A null device passes configured through; a CPU device turns idle work off.
    return configured && (device == nullptr || device->getDescription().type != rhi::RenderDeviceType::CPU);
}

void WorkloadQueue::idleThreadLoop() {
    setCurrentThreadName("Kiln Idle");
    const ShaderPipeline& idle = shaderLibrary->idle;
    // Runs a single dispatch about once a millisecond while idle work is active and no workload is
    // in progress.
    while (running) {
        {
            std::unique_lock lock(idleMutex);
            idleCondition.wait(lock, [&] { return idleWorkActive || !running; });
        }
        if (!running) break;
        // Only between workloads: a workload in progress owns the worker, not only while it
        // records.
        std::unique_lock workloadLock(workloadMutex, std::try_to_lock);
        // Trying instead of waiting means the idle thread never queues up for a busy worker.
        // Losing either lock just costs this round.
        std::unique_lock workerLock(recordingMutex, std::try_to_lock);
        if (workloadLock.owns_lock() && workerLock.owns_lock() && idle.pipeline != nullptr) {
            rhi::RenderCommandList& list = *renderWorker->commandList;
            list.begin();
            list.setPipeline(idle.pipeline.get());
            list.setComputePipelineLayout(idle.layout.get());
            list.dispatch(1, 1, 1);
            list.end();
            renderWorker->execute();
            // The GPU must be done before the locks go, since the command list belongs to the
            // shared renderWorker.
            renderWorker->wait();
        }
        // Released before the sleep so that a waiting workload does not lose the millisecond as
        // well.
        if (workerLock.owns_lock()) workerLock.unlock();
        if (workloadLock.owns_lock()) workloadLock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void WorkloadQueue::advanceToNextWorkload() {
    std::unique_lock lock(cursorMutex);
    // The writer sleeps while the next entry is the barrier, so it does not refill an entry the
    // render thread still needs. A stop ends the wait too, and the cursor then moves all the same.
    const std::int32_t next = (writeCursor + 1) % workloadCount;
    cursorCondition.wait(lock, [&] { return next != barrierCursor || !running; });
    writeCursor = next;
    lock.unlock();
    cursorCondition.notify_all();
}

void WorkloadQueue::skipToLatest() {
    {
        const std::lock_guard lock(cursorMutex);
        threadCursor = lastWrittenIndex();
    }
    cursorCondition.notify_all();
}

void WorkloadQueue::waitForProcessed(std::uint64_t workloadId) {
    std::unique_lock lock(processedMutex);
    // Ids are taken to grow, hence >= and not equality. renderWorkload stores the id after the
    // first display frame, so in-between frames may still be in the making on return; a stopped
    // queue returns without the id being reached.
    processedCondition.wait(lock, [&] { return processedWorkloadId >= workloadId || !running; });
}

// Waits for the workload in progress, not for queued ones, because renderWorkload holds this mutex
// from start to end.
void WorkloadQueue::syncWithRenderThread() { const std::lock_guard lock(workloadMutex); }

void WorkloadQueue::discardPresentationTargets() {
    if (sharedRenderState == nullptr) return;
    const std::lock_guard lock(sharedRenderState->mutex);
    // The storages bind the targets: they go first.
    if (framebufferStorageCache != nullptr) framebufferStorageCache->clear();
    sharedRenderState->renderTargetManager.clear();
    sharedRenderState->framebufferManager = FramebufferManager{};
}

void WorkloadQueue::resetRenderTargets() {
    // No lock is taken here, so the caller has to keep the render thread out, for instance with
    // the queue stopped.
    if (framebufferStorageCache != nullptr) framebufferStorageCache->clear();
    dummyDepthTarget.reset();
    if (framebufferRenderer != nullptr) framebufferRenderer->releaseTextures();
}

void WorkloadQueue::threadLoop() {
    setCurrentThreadName("Kiln Workload");
    // The composite pipeline lives as long as this thread, which ends before the device does.
    if (device != nullptr && shaderLibrary != nullptr && blurMode() == 4) {
        const rhi::RenderShaderFormat format =
            graphicsAPI == 1 ? rhi::RenderShaderFormat::SPIRV : rhi::RenderShaderFormat::DXIL;
        BlurCompositePipeline& composite = blurCompositePipeline();
        if (composite.create(*device, format, *shaderLibrary)) composite.install(blurBlendPass());
    }
    while (running) {
        std::int32_t index = 0;
        {
            std::unique_lock lock(cursorMutex);
            cursorCondition.wait(lock, [&] { return threadCursor != writeCursor || !running; });
            if (!running) return;
            // The cursor moves on under the lock, but drawing happens outside it, so the producer
            // can go on filling entries. The barrier, not this cursor, keeps the entry from being
            // reused meanwhile. A stop leaves queued entries undrawn.
            index = threadCursor;
            threadCursor = (index + 1) % workloadCount;
        }
        renderWorkload(index);
    }
}

namespace {

using HistoryFrame = std::shared_ptr<zvk::PresentationHistoryFrame>;

// The entry's address is the key, so the same key comes back whenever the ring comes round and
// names whatever record is current for it.
std::uint64_t workloadKey(const Workload& workload) { return reinterpret_cast<std::uintptr_t>(&workload); }

void traceEvent(const char* name, std::uint64_t value, std::uint32_t a, std::uint32_t b, std::uint32_t c,
           std::uint32_t d, float e, std::uint64_t f, std::uint64_t g) {
    zvk::diagnostics::write_interpolation_trace(name, value, a, static_cast<std::int32_t>(b), c,
                                                static_cast<std::int32_t>(d), e, f, g);
}

std::uint32_t projectionDrawCount(const Workload& workload) {
    std::uint32_t count = 0;
    // Both loops stop at the smaller of the stated count and the vector's size.
    for (std::uint32_t p = 0; p < workload.framebufferPairCount && p < workload.framebufferPairs.size(); ++p) {
        const FramebufferPair& pair = workload.framebufferPairs[p];
        for (std::uint32_t k = 0; k < pair.projectionCount && k < pair.projections.size(); ++k)
            count += pair.projections[k].drawCallCount;
    }
    return count;
}

// Why the two halves of a blurred frame cannot be composited; 0 when they can.
struct BlurDecision {
    std::uint32_t reasons = 0;
    bool sourcePairFound = false;
};

BlurDecision blurCompositeReasons(const WorkloadQueue& queue, std::uint32_t index, std::uint32_t p,
                                  const zvk::PresentationHistoryFrame& h, const zvk::PresentationHistoryFrame* ph) {
    // Reasons are collected instead of returning at the first, so the audit row shows the full
    // set. Bits that need ph are left clear when it is null, and 0x4 stands for them.
    BlurDecision out;
    // In a ring of five, (index + 4) % 5 is the entry just before this one: for index 0 that is 4.
    if (p != (index + 4) % WorkloadQueue::workloadCount) out.reasons |= 0x2;
    if (ph == nullptr) out.reasons |= 0x4;
    if (ph != nullptr && !ph->hold) out.reasons |= 0x8;
    if (h.heldSequence == 0) out.reasons |= 0x10;
    if (ph != nullptr && ph->sequence != h.heldSequence) out.reasons |= 0x20;
    if (ph != nullptr && ph->frame != h.frame) out.reasons |= 0x40;
    const Workload& previous = queue.workloads[p];
    for (std::uint32_t k = 0; k < previous.framebufferPairCount && k < previous.framebufferPairs.size(); ++k) {
        const FramebufferPair& pair = previous.framebufferPairs[k];
        // The earlier half must have drawn the very 16-bit, 320-wide picture that this frame
        // blends from.
        if (pair.colorAddress == h.blendWords[0] && pair.colorWidth == 320 && pair.colorSize == 2)
            out.sourcePairFound = true;
    }
    if (!out.sourcePairFound) out.reasons |= 0x80;
    if (projectionDrawCount(previous) == 0) out.reasons |= 0x100;
    return out;
}

// A pair that nothing else of its workload reads, drawn as a whole frame would be.
bool isTargetCandidate(const Workload& workload, const FramebufferPair& pair, bool scene) {
    if ((pair.flags & 1) != 0) return false;
    if (!pair.findRectangleBlendMatch() && !(scene && pair.colorWidth >= 320 && pair.colorSize == 2)) return false;
    // The pair itself is part of this loop: one whose own depth buffer lies at its colour address
    // is refused as well, if it reads or writes depth.
    for (std::uint32_t k = 0; k < workload.framebufferPairCount; ++k) {
        const FramebufferPair& other = workload.framebufferPairs[k];
        if ((other.flags & 1) != 0 && other.colorAddress == pair.colorAddress) return false;
        if ((other.depthRead != 0 || other.depthWrite != 0) && other.depthAddress == pair.colorAddress) return false;
    }
    return true;
}

// What target selection knows of the framebuffer at a pair's address.
struct FramebufferFacts {
    bool found = false;
    bool presentable = false;  // a colour framebuffer at this address, 320 wide, 16-bit
    std::uint32_t width = 0;
    std::uint32_t address = 0;
    std::uint32_t pixelSize = 0;
};

struct InterpolationTarget {
    std::uint32_t address = 0;
    std::uint32_t width = 0;
    std::uint32_t pixelSize = 0;
    // valid, and not a zero address or pairIndex, tells whether a target was chosen.
    std::uint32_t valid = 0;
    std::int32_t pairIndex = -1;
    bool presented = false;  // chosen as the framebuffer the presenter shows
};

}  // namespace

std::int64_t WorkloadQueue::nowNanoseconds() const {
    // A set clock replaces the steady clock for the timing here and must count nanoseconds
    // upwards. The deadline given to waitForDisplayDeadline still uses std::chrono::steady_clock.
    if (clock != nullptr) return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Draws one ring entry, as a single picture or as several display frames between the previous game
// frame and this one. It waits for the presenter, prepares the current frame state, picks the
// framebuffer to interpolate, matches transforms, opens a display slot, renders and publishes, and
// at the end releases ring entries. Early returns happen only on a stopped queue and skip the
// release.
void WorkloadQueue::renderWorkload(std::int32_t index) {
    // 1-2. The workload mutex spans the whole workload.
    std::unique_lock workloadLock(workloadMutex);
    const auto u32index = static_cast<std::uint32_t>(index);
    Workload& workload = workloads[u32index];
    // The shared pointer keeps this record alive even if another takes its place for the same
    // entry.
    HistoryFrame history = findTraceRecord(workloadKey(workload));
    const bool representation = workload.presentFlag != 0;
    const bool trace = zvk::diagnostics::interpolation_trace_enabled();

    // 3-5. A workload of only the game's shadow masks is not shown: it waits for no present.
    const std::int64_t waitStart = nowNanoseconds();
    if (workload.isCpuShadowWorkload()) {
        if (trace)
            traceEvent("shadow-independent", history->frame, static_cast<std::uint32_t>(workload.presentId),
                        static_cast<std::uint32_t>(workload.submissionId), workload.framebufferPairCount, 0, 0.0f, 0,
                        0);
    } else if (presentation != nullptr) {
        presentation->waitForPresented(workload.presentId, [this] { return !running; });
    }
    if (trace) {
        traceEvent("workload-wait", history != nullptr ? history->frame : 0,
                    static_cast<std::uint32_t>(workload.presentId), static_cast<std::uint32_t>(workload.submissionId),
                    0, 0, 0.0f, static_cast<std::uint64_t>(elapsedMicroseconds(waitStart, nowNanoseconds())),
                    history != nullptr && !history->scene ? 1 : 0);
    }
    if (!running) return;

    // 6. Frame parameters.
    const std::int64_t cadenceStart = nowNanoseconds();
    // The clock starts after the wait for the presenter, so that wait is not charged to this
    // frame's time.
    const auto sinceStart = [&] { return elapsedMicroseconds(cadenceStart, nowNanoseconds()); };
    workloadTimer.start();
    if (bool idleWork = false; presentation != nullptr && presentation->idleWorkChanged(idleWork)) {
        setIdleWorkActive(idleWorkWanted(idleWork, device));
    }
    PresentTargetParams parameters;
    if (presentation != nullptr &&
        presentation->frameParameters(workload.viDimensions[0], workload.viDimensions[1], parameters)) {
        // The presenter may still show what the current slot produced: the targets go only after.
        DisplaySlotExchange& slots = presentation->displaySlots();
        {
            std::unique_lock lock(slots.slotMutex);
            // consumed reaching produced means the presenter has taken what the slot offers. The
            // slot mutex is given up before discardPresentationTargets takes the shared state's
            // mutex, so the two are not held together.
            slots.slotCondition.wait(lock, [&] {
                const DisplaySlot& shownSlot = slots.currentSlot();
                return shownSlot.consumed >= shownSlot.produced || !running;
            });
            slots.interpolationTargets.clear();
        }
        if (!running) return;
        discardPresentationTargets();
    }
    const std::uint32_t flags = presentation != nullptr ? presentation->presentationFlags() : 0;
    const std::uint32_t targetRate = parameters.targetRate;

    // 7. A re-presentation of the frame already shown (or of none yet) keeps the frame states.
    const FrameState& shown = frameStates[currentState];
    // Swapping for a re-presentation of the shown entry would make the previous and the current
    // state describe the same workload, and there would be nothing left to blend between.
    const bool alreadyShown = shown.workloadIndices.empty() || shown.workloadIndices.front() == u32index;
    if (!(representation && alreadyShown)) std::swap(previousState, currentState);
    FrameState& current = frameStates[currentState];
    FrameState& previous = frameStates[previousState];

    // 8. The blur composite: the first half of a blurred frame is drawn under this, its second.
    const int blur = blurMode();
    std::uint32_t workloadList[2] = {u32index, 0};
    std::size_t workloadListCount = 1;
    const bool blurHalf = blur >= 2 && history != nullptr && history->blendWords[0] != 0;
    // A previous state of two workloads is itself a composite and cannot serve as the first half.
    if (blurHalf && previous.workloadIndices.size() == 1) {
        const std::uint32_t p = previous.workloadIndices.front();
        const HistoryFrame previousHistory = findTraceRecord(workloadKey(workloads[p]));
        const BlurDecision decision = blurCompositeReasons(*this, u32index, p, *history, previousHistory.get());
        if (decision.reasons == 0) {
            // The earlier half comes first. Step 22 relies on it, as it puts the barrier at the
            // front entry of the current state.
            workloadList[0] = p;
            workloadList[1] = u32index;
            workloadListCount = 2;
        }
        if (trace)
            traceEvent("blur-composite", history->frame, history->blendWords[0], history->blendWords[1],
                        static_cast<std::uint32_t>(workloadListCount), decision.sourcePairFound ? 1 : 0, 0.0f,
                        projectionDrawCount(workloads[p]), p);
        if (blur == 5) {
            zvk::diagnostics::BlurAuditRow row;
            row.tick = history->frame;
            row.id = workload.submissionId;
            row.event = 2;
            row.source = history->blendWords[0];
            row.target = history->blendWords[1];
            row.flags = decision.reasons;
            zvk::diagnostics::BlurSourceAudit::instance().append(row);
        }
    }
    // The lone half is shown as it is, without a source interval.
    if (blurHalf && workloadListCount == 1) workload.rate = 0;

    // 9.
    prepareFrameState(current, *this, std::span<const std::uint32_t>(workloadList, workloadListCount));

    // 10. The source interval: a frame that is not a whole game frame is shown alone.
    history = findTraceRecord(workloadKey(workload));
    // A frame known to be no scene, or one held for blending, is drawn into private state: no
    // shared slot is opened or published and the presenter's candidate list is left as it is.
    const bool useLocal = history != nullptr && (!history->scene || history->hold);
    SourceInterval interval;
    // Rate 0 keeps the default interval, and the eligibility test below then rules out a target
    // and so interpolation.
    if (workload.rate == 0) {
    } else if (history == nullptr) {
        interval = {1, workload.rate, 0, 0};
    } else if (history->scene && !history->hold) {
        interval = {history->interval.framesElapsed, history->interval.viRate, history->interval.countDelta, history->interval.ticksPerSecond};
    }
    // num / den is the length of the source frame in seconds, such as 1 / 30.
    const std::uint64_t num = interval.numerator();
    const std::uint64_t den = interval.denominator();

    // 11. The target of interpolated frames: the newest pair drawn as the game's whole frame.
    DisplaySlotExchange& exchange = presentation != nullptr ? presentation->displaySlots() : ownSlots;
    std::vector<FramebufferFacts> facts(workload.framebufferPairCount);
    std::uint32_t presentedAddress = 0;
    {
        // The presented address and the framebuffer facts are copied first, under one mutex at a
        // time, so the selection below needs neither lock.
        const std::lock_guard lock(exchange.slotMutex);
        presentedAddress = exchange.presentedAddress;
    }
    if (sharedRenderState != nullptr) {
        const std::lock_guard lock(sharedRenderState->mutex);
        for (std::uint32_t k = 0; k < workload.framebufferPairCount; ++k) {
            const std::uint32_t address = workload.framebufferPairs[k].colorAddress;
            if (const Framebuffer* f = sharedRenderState->framebufferManager.find(address)) {
                facts[k] = {true, f->fmt != Framebuffer::depthFormat && f->address == address && f->width == 320 &&
                                      f->siz == 2,
                            f->width, f->address, f->siz};
            }
        }
    }
    InterpolationTarget target;
    {
        std::vector<std::uint32_t> localAddresses;
        std::unordered_set<std::uint32_t> localSet;
        std::unique_lock<std::mutex> targetsLock;
        if (!useLocal) targetsLock = std::unique_lock(exchange.targetsMutex);
        std::vector<std::uint32_t>& addresses = useLocal ? localAddresses : exchange.candidateAddresses;
        std::unordered_set<std::uint32_t>& seen = useLocal ? localSet : exchange.candidateSet;
        addresses.clear();
        seen.clear();
        const bool scene = history != nullptr && history->scene;
        const bool tracked = history != nullptr && std::any_of(history->callEntries.begin(), history->callEntries.end(),
                                                               [](const auto& t) { return t.interpolate != 0; });
        // Goes from the newest pair back. An address is marked as seen before the candidate test,
        // so when its newest pair with a non-empty scissor is refused, older pairs at that address
        // are not tried either.
        for (std::uint32_t k = workload.framebufferPairCount; k-- > 0;) {
            const FramebufferPair& pair = workload.framebufferPairs[k];
            const std::uint32_t address = pair.colorAddress;
            if (pair.scissorUnion.isEmpty() || seen.contains(address)) continue;
            seen.insert(address);
            if (!isTargetCandidate(workload, pair, scene)) continue;
            addresses.push_back(address);
            // The target is settled, but the walk goes on because the address list must still be
            // completed.
            if (target.valid != 0 && target.presented) continue;
            const FramebufferFacts& f = facts[k];
            const bool presented = f.found && presentedAddress == address;
            // Frames are only blended when the workload is a whole scene, not a re-presentation,
            // with a non-zero rate, tracked calls and no blend source, and the pair is 320 wide
            // and 16-bit. A framebuffer not known yet does not rule it out.
            const bool eligible = !useLocal && history != nullptr && history->blendWords[0] == 0 && scene &&
                                  !representation && workload.rate != 0 && tracked && (!f.found || f.presentable) &&
                                  pair.colorWidth == 320 && pair.colorFormat == 0 && pair.colorSize == 2;
            if (trace) {
                const std::uint32_t bits = (scene ? 0x1 : 0) | (useLocal ? 0x2 : 0) |
                                           (history != nullptr && history->blendWords[0] != 0 ? 0x4 : 0) |
                                           (representation ? 0x8 : 0) | (f.found ? 0x10 : 0) |
                                           (f.presentable ? 0x20 : 0) | (presented ? 0x40 : 0) |
                                           (tracked ? 0x80 : 0) | (eligible ? 0x100 : 0);
                traceEvent("target-candidate", history != nullptr ? history->frame : 0, address, pair.colorWidth,
                            f.found ? f.width : 0, bits, static_cast<float>(workload.rate),
                            (std::uint64_t{f.pixelSize} << 16) | (std::uint64_t{pair.colorFormat} << 8) |
                                pair.colorSize,
                            f.found ? f.address : 0);
            }
            if (!eligible) continue;
            // The framebuffer on show beats a newer fallback. If pairs 3 and 1 are eligible and 1
            // is on show, 3 is taken first and then replaced by 1.
            if (presented) {
                target = {address, pair.colorWidth, pair.colorSize, 1, static_cast<std::int32_t>(k), true};
            } else {
                if (trace)
                    traceEvent("target-history-bootstrap", history->frame, address, workload.rate, targetRate, 0,
                                0.0f, 0, 0);
                if (target.valid == 0)
                    target = {address, pair.colorWidth, pair.colorSize, 1, static_cast<std::int32_t>(k), false};
            }
        }
    }

    // 12. Whether the workload gets display frames between the last game frame and this one.
    TransformMatchFlags matching;
    // The rate test further down multiplies and so avoids a rounded division: at 60 Hz and 1 / 30
    // s, 60 * 1 > 30 holds and frames can be added; at 30 Hz 30 > 30 fails and the frame is shown
    // once.
    bool interpolate = false;
    if (targetRate != 0) {
        matchingTimer.start();
        // Runs whenever a target rate is set, even when no frames are added, since the flags it
        // returns go into the recording.
        matching = matchWorkloadTransforms(current, device != nullptr ? renderWorker : nullptr, *this, previous,
                                           device != nullptr ? secondUploader : nullptr);
        matchingTimer.stop();
        matchingTimer.pushTotal();
        matchingTimer.clear();
        // A step count of 0 from the frame matcher (a held or unmatched frame) keeps it whole.
        interpolate = !representation && interval.m != 0 && interval.o != 0 &&
                      std::uint64_t{targetRate} * num > den && target.valid != 0 && workload.interpolationSteps != 0;
    }
    // An uninterpolated shown frame breaks the rhythm, so the next interpolated one starts from a
    // fresh phase. Local frames are not shown and leave it running.
    if (!interpolate && !useLocal) cadence.reset();

    // 13-15. The display count.
    const bool unlimited = flags == 2 && interpolate && !useLocal;
    if (history != nullptr && !useLocal && trace)
        traceEvent("source-interval", history->frame, interval.o, interval.m, targetRate, 0, 0.0f, 0, 0);
    std::uint32_t count = 1;
    double delta = 1.0 / 30.0;
    if (unlimited) {
        count = DisplaySlot::openEnded;
    } else if (interpolate) {
        count = cadence.step(interval, targetRate);
        delta = 1.0 / targetRate;
    } else if (interval.m != 0 && interval.o != 0) {
        delta = static_cast<double>(num) / static_cast<double>(den);
    }
    const std::uint64_t frameStep = interpolate && !unlimited ? cadence.frameStep() : 0;

    // 16. The display slot.
    DisplaySlot* slot = &localSlot;
    DisplaySlot* previousSlot = nullptr;
    bool presentChanged = false;
    if (!useLocal) {
        presentChanged = workload.presentId != lastPresentId;
        lastPresentId = workload.presentId;
        slot = &exchange.open(presentChanged, workload.rate, count, interpolate, [this] { return !running; },
                              previousSlot);
        if (!running) return;
        zvk::presentation_history_registry().recordDisplaySlotTiming(
            reinterpret_cast<std::uintptr_t>(slot),
            {history != nullptr ? history->frame : 0, interval.m, interval.o, interval.c, interval.d});
    } else {
        localSlot = {0, 0, count, false};
    }
    const std::uint32_t slotIndex = slot == &exchange.displaySlots[1] ? 1 : 0;

    // 17. The extra targets: one per display frame not drawn into the workload's own.
    const std::uint32_t sampleCount =
        sharedRenderState != nullptr ? sharedRenderState->renderTargetManager.multisampling.sampleCount : 1;
    const bool highPrecision =
        sharedRenderState != nullptr && sharedRenderState->renderTargetManager.highPrecision != 0;
    const bool ownFirst = sampleCount <= 1;  // the first display frame is the workload's own
    if (interpolate) {
        // With three display frames and no multisampling, two extra targets are needed, otherwise
        // three. The shared list holds both slots' targets in turn, so slot 1 uses entries 1 and 3
        // of four. An open-ended slot makes do with entries 0 and 1.
        const std::size_t needed = unlimited ? 2 : (ownFirst ? count - 1 : count);
        const std::size_t entries = unlimited ? needed : needed * 2;
        for (std::size_t j = 0; j < needed; ++j)
            exchange.interpolationTarget(unlimited ? j : j * 2 + slotIndex, entries, target.address, highPrecision);
    }

    // 18. The time this game frame has.
    const std::int64_t sourceMicros = interval.microseconds();
    const std::int64_t loopStart = nowNanoseconds();
    const std::int64_t elapsed0 = elapsedMicroseconds(cadenceStart, loopStart);
    // Of a 33333 us source frame with 3333 us already spent, 30000 us remain, which gives two
    // display frames a budget of 15000 us each.
    const std::int64_t remaining = sourceMicros - elapsed0;
    const std::int64_t budget = count != 0 ? remaining / static_cast<std::int64_t>(count) : 0;

    // 19. The display frames.
    std::int64_t renderTotal = 0;
    std::uint32_t framesRendered = 0;
    std::uint32_t counter = 0;
    bool stop = false;
    bool skipped = false;
    float lastWeight = 0.0f;
    const auto slotKey = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(slot));
    // Step a leaves the first display frame alone, however late it is.
    for (std::uint32_t u = 0; u < count && !stop; ++u) {
        // a. Frames that would end after the source interval are skipped.
        if (unlimited && u > 0) {
            if (!running || sinceStart() >= sourceMicros) break;
        } else if (interpolate && u > 0 && sourceMicros > 0) {
            const std::int64_t since = elapsedMicroseconds(loopStart, nowNanoseconds());
            const std::int64_t average = framesRendered != 0 ? renderTotal / framesRendered : 0;
            // With 30000 us for three frames the budget is 10000 each. If the first took 12000,
            // frame 1 is late and skipped; frame 2 then passes, since 12000 is under 20000 and
            // 12000 + 12000 fits into 30000.
            if (since > static_cast<std::int64_t>(u) * budget || average + since > remaining) {
                // The phase moves on for a skipped frame too, or the following ones would get
                // weights that are too early.
                cadence.phase += frameStep;
                skipped = true;
                continue;
            }
        }

        // b. Weights.
        float weight = 1.0f;
        float previousWeight = 0.0f;
        if (unlimited) {
            weight = sourceMicros > 0
                         ? std::clamp(static_cast<float>(sinceStart()) / static_cast<float>(sourceMicros), 0.0f, 1.0f)
                         : 1.0f;
            previousWeight = lastWeight;
            // Seconds since the last picture: the share of the interval covered times its length.
            // From weight 0.25 to 0.75 of 1 / 30 s this is 1 / 60 s.
            delta = (weight - previousWeight) * static_cast<double>(num) / static_cast<double>(den);
        } else if (interpolate) {
            // Read before and after the step, so a display frame continues from where the one
            // before it ended.
            previousWeight = cadence.weightAt(cadence.phase);
            cadence.phase += frameStep;
            weight = cadence.weightAt(cadence.phase);
        } else if (representation) {
            weight = workload.retainedAlpha;
            previousWeight = 1.0f - workload.retainedAlpha;
        }
        lastWeight = weight;
        // The debugger's weight holds the in-between display where it chose: the cadence runs on
        // underneath, so the display frames resume their own weights once it is 1 again.
        if (workload.interpolationWeight < 1.0f && (interpolate || representation)) {
            weight = std::clamp(workload.interpolationWeight, 0.0f, 1.0f);
            previousWeight = weight;
        }

        // c. The target of this display frame.
        RenderTarget* extra = nullptr;
        std::uint32_t number = 0;
        // The first display frame goes into the workload's own target and is not published here,
        // unless multisampling gives it an extra one.
        const bool published = interpolate && (!ownFirst || u > 0);
        if (published && unlimited) {
            const std::uint32_t j = counter % 2;
            number = j + 1;
            const std::int64_t left = std::max<std::int64_t>(sourceMicros - sinceStart(), 0);
            // Two targets are used in turn. From the third picture on, consumed has to pass
            // counter - 2, so the picture last drawn into this target has been taken; the counter
            // < 2 test also keeps the unsigned subtraction from wrapping. After a change of
            // present id the previous slot must be drained first.
            exchange.waitForDisplayDeadline(
                std::chrono::steady_clock::now() + std::chrono::microseconds(left),
                [&] {
                    const bool previousTaken = !presentChanged || previousSlot == nullptr ||
                                               previousSlot->consumed >= previousSlot->produced;
                    return previousTaken && (counter < 2 || slot->consumed > counter - 2);
                },
                [this] { return !running; });
            bool reached = false;
            {
                const std::lock_guard lock(exchange.slotMutex);
                reached = slot->consumed >= slot->planned;
                extra = exchange.interpolationTargets[j].get();
            }
            // The presenter needs no more pictures, or the source interval ran out while waiting;
            // either ends the loop without drawing.
            if (!running || reached || sinceStart() >= sourceMicros) break;
            counter += 1;
        } else if (published) {
            // Same layout as in step 17: slot 1 with counter 1 gives entry 3 and variant 4. The
            // added 1 leaves 0 for the workload's own target.
            const std::uint32_t entry = slotIndex + 2 * counter;
            number = entry + 1;
            const std::lock_guard lock(exchange.slotMutex);
            extra = exchange.interpolationTargets[entry].get();
            counter += 1;
        }

        // d. Render.
        PresentRecording recording;
        recording.slot = &current;
        recording.interpolationSlot = &previous;
        recording.target = parameters;
        recording.weight = weight;
        recording.secondWeight = previousWeight;
        recording.deltaTime = static_cast<float>(delta);
        recording.limits.lastDraw = workload.viewDrawCall;
        // Draws aimed at the chosen framebuffer go to the extra target instead. Without one the
        // override fields keep their defaults and the workload's own target is used.
        if (extra != nullptr) {
            recording.overrideKey = {target.address, target.width, target.pixelSize, RenderTarget::colorUsage};
            recording.overridePairIndex = target.pairIndex;
            recording.overrideTarget = extra;
            recording.overrideVariant = number;
        }
        recording.uploaderFlagA = matching.uploaded;
        recording.uploadFlagC = matching.tileDeltas;
        recording.uploadFlagD = matching.extendedDeltas;
        const std::int64_t renderStart = nowNanoseconds();
        workloadRender(*this, recording);
        const std::int64_t renderMicros = elapsedMicroseconds(renderStart, nowNanoseconds());

        // e-f.
        if (history != nullptr && !useLocal) {
            // Names the target by its index in interpolationTargets, with -1 for the workload's
            // own.
            recordInterpolatedFrame(slotKey, static_cast<std::int32_t>(number) - 1,
                                    {history->frame, workload.rate, u, count, weight});
        }
        renderTotal += renderMicros;
        if (u == 0) {
            {
                const std::lock_guard lock(processedMutex);
                processedWorkloadId = workload.submissionId;
            }
            processedCondition.notify_all();
        }

        // g. Publish; a newer consecutive game frame takes over when the rest would not fit.
        if (published) {
            if (u + 1 < count) {
                // The queued entries, taken under the cursor mutex; their history frames after it.
                std::array<std::uint32_t, workloadCount> queued{};
                std::size_t queuedCount = 0;
                {
                    const std::lock_guard lock(cursorMutex);
                    for (std::int32_t q = threadCursor; q != writeCursor && queuedCount < queued.size();
                         q = (q + 1) % workloadCount)
                        queued[queuedCount++] = static_cast<std::uint32_t>(q);
                }
                for (const std::uint32_t q : std::span(queued.data(), queuedCount)) {
                    const HistoryFrame next = findTraceRecord(workloadKey(workloads[q]));
                    // Entries known not to be scenes cannot take over and are passed by. The first
                    // other entry decides alone, even if it has no record.
                    if (next != nullptr && !next->scene) continue;
                    StopInputs in;
                    in.unlimited = unlimited;
                    in.useLocal = useLocal;
                    in.historyPresent = history != nullptr;
                    if (history != nullptr) {
                        in.historyFrameId = history->frame;
                        in.historyA = history->interval.framesElapsed;
                        in.historyB = history->interval.viRate;
                    }
                    in.sourceDenominator = interval.o;
                    in.nextPresent = next != nullptr;
                    if (next != nullptr) {
                        in.nextBlurSource = next->hold;
                        in.nextFrameId = next->frame;
                        in.nextA = next->interval.framesElapsed;
                        in.nextB = next->interval.viRate;
                    }
                    in.renderTotalMicroseconds = renderTotal;
                    // framesRendered grows only at the end of the loop body, so this frame is
                    // added here to match renderTotal.
                    in.framesRendered = framesRendered + 1;
                    in.elapsedMicroseconds = sinceStart();
                    in.sourceMicroseconds = sourceMicros;
                    in.remainingFrames = count - u - 1;
                    stop = stopForNextFrame(in);
                    break;
                }
            }
            if (!useLocal) exchange.publish(*slot, stop);
            // Credits the display frames that are dropped. With three planned and a stop after the
            // second, one more step is added, and the phase ends where it would have without the
            // stop.
            if (stop && !unlimited) cadence.phase += std::uint64_t{count - u - 1} * frameStep;
        }

        // h.
        if (trace && history != nullptr) {
            std::uint64_t trackedEntries = 0;
            std::uint64_t moved = 0;
            for (std::size_t t = 0; t < history->callEntries.size(); ++t) {
                if (history->callEntries[t].interpolate == 0) continue;
                trackedEntries += 1;
                const auto& worlds = workload.drawData.worldMatrices;
                // An entry whose index lies past the world matrices counts as moved.
                if (t >= worlds.size() || std::memcmp(&worlds[t], &history->callEntries[t].previousTransform, sizeof(Matrix)) != 0)
                    moved += 1;
            }
            // Rounds den / num up: 31 over 2 gives (31 + 2 - 1) / 2 = 16.
            const auto perFrame = static_cast<std::uint32_t>(num != 0 ? (den + num - 1) / num : 0);
            traceEvent("render", history->frame, perFrame, targetRate, u, count, weight, trackedEntries, moved);
        }
        framesRendered += 1;
    }

    // 20. An open-ended or shortened slot says it is complete.
    if (!useLocal && (unlimited || skipped) && !stop) exchange.finish(*slot);

    // 21.
    if (presentation != nullptr) presentation->workloadDone();

    // 22. Release ring entries; with blur composition the first half of the shown frame stays.
    if (!representation) {
        {
            const std::lock_guard lock(cursorMutex);
            // Without these blur modes one entry is released per workload. Otherwise the barrier
            // goes to the first workload of the current frame state, so the one or two entries it
            // is made of stay intact for the next frame to build on.
            barrierCursor = blur < 2 ? (barrierCursor + 1) % workloadCount
                                     : static_cast<std::int32_t>(current.workloadIndices.front());
        }
        cursorCondition.notify_all();
    }

    // 23.
    workloadTimer.stop();
    workloadTimer.pushTotal();
    workloadTimer.clear();
}

}  // namespace Kiln
