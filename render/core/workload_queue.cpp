// The workload queue's ring protocol and its render thread, which records every queued workload
// into the presentation targets and hands its display frames to the presenter.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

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

struct WorkloadQueue::OwnedParts {
    std::unique_ptr<FramebufferRenderer> framebufferRenderer;
    std::unique_ptr<FramebufferStorageCache> framebufferStorageCache;
    std::array<std::unique_ptr<BufferUploader>, 4> transformUploaders;
    std::unique_ptr<RSPProcessingSets> rspProcessingSets;
    std::unique_ptr<RSPWorldSets> rspWorldSets;
    std::unique_ptr<VertexProcessingPass> vertexProcessing;
    std::unique_ptr<VertexProcessingPass> secondVertexProcessing;
};

WorkloadQueue::WorkloadQueue() {
    for (Workload& workload : workloads) {
        workload.reset(0);
        workload.framebufferPairs.reserve(16);
    }
}

WorkloadQueue::~WorkloadQueue() {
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

    start();
    m_idleThread = std::thread([this] { idleThreadLoop(); });
}

void WorkloadQueue::start() {
    running.exchange(true);
    m_renderThread = std::thread([this] { threadLoop(); });
}

void WorkloadQueue::stop() {
    {
        const std::lock_guard lock(cursorMutex);
        running.exchange(false);
    }
    cursorCondition.notify_all();
    // The presenter may wait for a processed id while the render thread waits for the presenter:
    // both waits end on a stopped queue, so both are woken before anyone joins the thread.
    {
        const std::lock_guard lock(processedMutex);
    }
    processedCondition.notify_all();
    {
        const std::lock_guard lock(idleMutex);
    }
    idleCondition.notify_all();
    if (presentation != nullptr) presentation->wake();
}

void WorkloadQueue::setIdleWorkActive(bool active) {
    {
        const std::lock_guard lock(idleMutex);
        idleWorkActive = active;
    }
    idleCondition.notify_all();
}

void WorkloadQueue::idleThreadLoop() {
    setCurrentThreadName("Kiln Idle");
    const ShaderPipeline& idle = shaderLibrary->idle;
    while (running) {
        {
            std::unique_lock lock(idleMutex);
            idleCondition.wait(lock, [&] { return idleWorkActive || !running; });
        }
        if (!running) break;
        // Only between workloads: a workload in progress owns the worker, not only while it
        // records.
        std::unique_lock workloadLock(workloadMutex, std::try_to_lock);
        std::unique_lock workerLock(recordingMutex, std::try_to_lock);
        if (workloadLock.owns_lock() && workerLock.owns_lock() && idle.pipeline != nullptr) {
            rhi::RenderCommandList& list = *renderWorker->commandList;
            list.begin();
            list.setPipeline(idle.pipeline.get());
            list.setComputePipelineLayout(idle.layout.get());
            list.dispatch(1, 1, 1);
            list.end();
            renderWorker->execute();
            renderWorker->wait();
        }
        if (workerLock.owns_lock()) workerLock.unlock();
        if (workloadLock.owns_lock()) workloadLock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void WorkloadQueue::advanceToNextWorkload() {
    std::unique_lock lock(cursorMutex);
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
    processedCondition.wait(lock, [&] { return processedWorkloadId >= workloadId || !running; });
}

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
            index = threadCursor;
            threadCursor = (index + 1) % workloadCount;
        }
        renderWorkload(index);
    }
}

void WorkloadQueue::renderWorkload(std::int32_t index) {
    const std::lock_guard workloadLock(workloadMutex);
    Workload& workload = workloads[static_cast<std::size_t>(index)];
    const std::uint64_t workloadKey = reinterpret_cast<std::uintptr_t>(&workload);
    const std::shared_ptr<zvk::PresentationHistoryFrame> history = findTraceRecord(workloadKey);
    const bool representation = workload.presentFlag != 0;

    // A workload of only the game's shadow masks is not shown: it waits for no present.
    const auto waitStart = std::chrono::steady_clock::now();
    if (workload.isCpuShadowWorkload()) {
        zvk::diagnostics::write_interpolation_trace("shadow-independent", history->identifier,
                                                    static_cast<std::uint32_t>(workload.presentId),
                                                    static_cast<std::int32_t>(workload.submissionId),
                                                    workload.framebufferPairCount, 0, 0.0f, 0, 0);
    } else if (presentation != nullptr) {
        presentation->waitForPresented(workload.presentId, [this] { return !running; });
    }
    if (zvk::diagnostics::interpolation_trace_enabled()) {
        zvk::diagnostics::write_interpolation_trace(
            "workload-wait", history != nullptr ? history->identifier : 0, static_cast<std::uint32_t>(workload.presentId),
            static_cast<std::int32_t>(workload.submissionId), 0, 0, 0.0f,
            static_cast<std::uint64_t>(microsecondsSince(waitStart)), 0);
    }
    if (!running) return;

    workloadTimer.start();
    if (bool idleWork = false; presentation != nullptr && presentation->idleWorkChanged(idleWork)) {
        setIdleWorkActive(idleWork);
    }
    PresentTargetParams parameters;
    if (presentation != nullptr &&
        presentation->frameParameters(workload.viDimensions[0], workload.viDimensions[1], parameters)) {
        discardPresentationTargets();
    }

    // A re-presentation of the frame already shown (or of none yet) keeps the frame states.
    const FrameState& shown = frameStates[currentState];
    const bool alreadyShown =
        shown.workloadIndices.empty() || shown.workloadIndices.front() == static_cast<std::uint32_t>(index);
    if (!(representation && alreadyShown)) std::swap(previousState, currentState);
    FrameState& current = frameStates[currentState];
    FrameState& previous = frameStates[previousState];
    // The blur composite of two workloads and the transform matching need the presentation
    // history's scene records; without them the frame is this one workload, not interpolated.
    const std::uint32_t workloadList[] = {static_cast<std::uint32_t>(index)};
    prepareFrameState(current, *this, workloadList);

    const std::uint32_t planned = 1;
    if (presentation != nullptr) {
        presentation->openDisplaySlot(workload.presentId != lastPresentId, workload.rate, planned, false);
        lastPresentId = workload.presentId;
    }

    PresentRecording recording;
    recording.slot = &current;
    recording.interpolationSlot = &previous;
    recording.target = parameters;
    // Without interpolation: the recorded frame itself, nothing of the one before.
    recording.weight = 1.0f;
    recording.secondWeight = 0.0f;
    workloadRender(*this, recording);
    {
        const std::lock_guard lock(processedMutex);
        processedWorkloadId = workload.submissionId;
    }
    processedCondition.notify_all();

    if (presentation != nullptr) presentation->workloadDone();
    if (!representation) {
        {
            const std::lock_guard lock(cursorMutex);
            barrierCursor = blurMode() < 2 ? (barrierCursor + 1) % workloadCount
                                           : static_cast<std::int32_t>(current.workloadIndices.front());
        }
        cursorCondition.notify_all();
    }
    workloadTimer.stop();
    workloadTimer.pushTotal();
    workloadTimer.clear();
}

}  // namespace Kiln
