#include "render/app/presenter.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "render/app/application.h"
#include "render/app/application_window.h"
#include "render/app/frame_pacing.h"
#include "render/app/shared_present_state.h"
#include "render/core/draw_data.h"
#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/thread_utilities.h"
#include "runtime/diagnostics/interpolation_trace_events.h"
#include "runtime/diagnostics/support_log.h"

namespace Kiln {

namespace {

using rhi::RenderTextureLayout;

constexpr std::uint32_t noRate = 0xFFFFFFFF;

void trace(std::string_view name, const PresentSlot& slot) {
    if (!zvk::diagnostics::interpolation_trace_enabled()) return;
    zvk::diagnostics::write_interpolation_trace(name, slot.presentId, slot.vi.fbAddress(),
                                                static_cast<std::int32_t>(slot.framebufferOperations.size()), 0, 0,
                                                0.0f, slot.workloadId, 0);
}

void textureBarrier(rhi::RenderCommandList& list, rhi::RenderTexture* texture, RenderTextureLayout layout) {
    const rhi::RenderTextureBarrier barrier{texture, layout};
    list.barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
}

// "AntiAliasedPixelScaling" as support tags spell words: "anti-aliased-pixel-scaling".
std::string kebabCase(std::string_view word) {
    std::string text;
    for (const char c : word) {
        if (c >= 'A' && c <= 'Z') {
            if (!text.empty()) text += '-';
            text += static_cast<char>(c - 'A' + 'a');
        } else {
            text += c;
        }
    }
    return text;
}

// An idle point of the present worker: everything it submitted has finished.
void idleFlush(RenderWorker& worker) {
    worker.commandList->begin();
    worker.commandList->end();
    worker.execute();
    worker.wait();
}

}  // namespace

SlotDecision decideSlot(const PresentSlot& slot, const PresentSlot* next, bool swapChainEmpty,
                        const DisplaySlot& ds) {
    if (swapChainEmpty) return SlotDecision::skipped;
    if (next == nullptr) return SlotDecision::present;
    if (slot.repeatRequest != 0 || ds.planned <= 1 || ds.planned == DisplaySlot::openEnded)
        return SlotDecision::skipped;
    if (next->workloadId == slot.workloadId && next->vi == slot.vi && slot.framebufferOperations.empty())
        return SlotDecision::superseded;
    return SlotDecision::present;
}

Presenter::Presenter() = default;

Presenter::~Presenter() { stop(); }

void Presenter::start(const PresenterLinks& newLinks) {
    links = newLinks;
    presentRenderer = std::make_unique<PresentRenderer>();
    {
        std::lock_guard lock(links.queue->mutex);
        links.queue->running = true;
    }
    m_thread = std::thread([this] { threadLoop(); });
}

void Presenter::stop() {
    if (links.queue != nullptr) links.queue->stop();
    if (m_thread.joinable()) m_thread.join();
}

std::uint32_t Presenter::presentationFlags() const {
    return links.presentationFlags != nullptr ? links.presentationFlags->load() : 1u;
}

void Presenter::growReleaseSemaphores() {
    while (releaseSemaphores.size() < links.swapChain->getTextureCount())
        releaseSemaphores.push_back(links.device->createCommandSemaphore());
}

void Presenter::releaseSlot(PresentSlot& slot) {
    PresentQueue& queue = *links.queue;
    if (slot.repeatRequest != 0) return;
    if (!slot.framebufferOperations.empty()) {
        std::lock_guard lock(queue.poolMutex);
        if (TemporaryTexture* texture = queue.cpuWriteTexturePool.find(slot.framebufferOperations.front().textureId))
            texture->inUse = false;
        slot.framebufferOperations.clear();
    }
    queue.advanceRead();
}

void Presenter::threadLoop() {
    setCurrentThreadName("Kiln Present");
    PresentQueue& queue = *links.queue;
    rhi::RenderSwapChain& swapChain = *links.swapChain;
    SharedPresentState& shared = *links.sharedState;
    ApplicationWindow* window = links.window;
    acquireSemaphore = links.device->createCommandSemaphore();
    growReleaseSemaphores();
    bool vsync = (presentationFlags() & 1u) != 0;
    swapChain.setVsyncEnabled(vsync);
    const rhi::RenderDeviceCapabilities& capabilities = links.device->getCapabilities();
    presentWaitSupported = capabilities.presentWait;
    const bool displayTiming = capabilities.displayTiming;
    std::uint32_t lastSwapChainRate = noRate;
    bool swapChainUsable = !swapChain.needsResize();
    const auto windowRate = [window] { return window != nullptr ? window->getRefreshRate() : noRate; };

    std::int32_t index = 0;
    bool moreQueued = false;
    while (queue.takeNext(index, moreQueued)) {
        std::unique_lock presenting(queue.presentMutex);
        const bool vsyncNow = (presentationFlags() & 1u) != 0;
        if (vsyncNow != vsync) {
            swapChain.setVsyncEnabled(vsyncNow);
            vsync = vsyncNow;
        }
        bool refreshFromWindow = false;
        if (swapChain.needsResize() || !swapChainUsable) {
            idleFlush(*links.presentWorker);
            swapChainUsable = swapChain.resize();
            swapChainFramebuffers.clear();
            if (swapChainUsable) {
                shared.storeSwapChainSize(swapChain.getWidth(), swapChain.getHeight());
                growReleaseSemaphores();
            }
            refreshFromWindow = true;
        } else {
            refreshFromWindow = window != nullptr && window->detectWindowMove();
        }
        if (refreshFromWindow && window != nullptr) {
            window->detectRefreshRate();
            std::lock_guard lock(shared.configurationMutex);
            shared.swapChainRate = std::min(lastSwapChainRate, windowRate());
        }
        if (displayTiming) {
            std::uint32_t rate = swapChain.getRefreshRate();
            if (rate == 0) rate = noRate;
            if (rate != lastSwapChainRate) {
                std::lock_guard lock(shared.configurationMutex);
                shared.swapChainRate = std::min(rate, windowRate());
                lastSwapChainRate = rate;
            }
        }
        const bool empty = swapChain.isEmpty();
        PresentSlot& slot = queue.slots[static_cast<std::size_t>(index)];
        if (links.workloadQueue != nullptr) links.workloadQueue->waitForProcessed(slot.workloadId);
        {
            std::lock_guard lock(queue.mutex);
            if (!queue.running) break;
        }
        const PresentSlot* next = moreQueued ? queue.queuedAfterTaken() : nullptr;
        DisplaySlot ds;
        {
            std::lock_guard lock(shared.slotMutex);
            ds = shared.displaySlots[shared.displaySlotIndex];
        }
        const SlotDecision decision = decideSlot(slot, next, empty, ds);
        if (decision == SlotDecision::present) {
            presentSlot(slot, swapChainUsable);
        } else {
            trace(decision == SlotDecision::skipped ? "cpu-present-skipped" : "vi-request-superseded", slot);
            if (decision == SlotDecision::skipped) {
                {
                    std::lock_guard lock(shared.slotMutex);
                    DisplaySlot& current = shared.displaySlots[shared.displaySlotIndex];
                    current.consumed = current.planned;
                }
                shared.slotCondition.notify_all();
            }
            m_skips += 1;
            queue.markPresented(slot);
        }
        releaseSlot(slot);
    }

    // The last image taken back into the colour-write layout, so that the swap chain can go.
    std::uint32_t image = 0;
    if (!swapChain.isEmpty() && swapChain.acquireTexture(acquireSemaphore.get(), &image)) {
        RenderWorker& worker = *links.presentWorker;
        worker.commandList->begin();
        textureBarrier(*worker.commandList, swapChain.getTexture(image), RenderTextureLayout::COLOR_WRITE);
        worker.commandList->end();
        const rhi::RenderCommandList* lists[] = {worker.commandList.get()};
        rhi::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
        worker.commandQueue->executeCommandLists(lists, 1, waits, 1, nullptr, 0, worker.commandFence.get());
        worker.wait();
    }
    // Runs that presented nothing (no surface, no shown window) keep their support log as it was.
    if (m_presents.load() != 0) {
        zvk::diagnostics::append_support_log("presenter_presents=" + std::to_string(m_presents.load()));
        if (const std::optional<Filtering> drawn = lastFiltering())
            zvk::diagnostics::append_support_log("presenter_filtering=" + kebabCase(enumName(*drawn)));
    }
}

void Presenter::presentSlot(PresentSlot& slot, bool& swapChainUsable) {
    SharedPresentState& shared = *links.sharedState;
    PresentQueue& queue = *links.queue;
    rhi::RenderSwapChain& swapChain = *links.swapChain;
    RenderWorker& worker = *links.presentWorker;
    const ShaderLibrary& library = *links.shaderLibrary;

    std::uint32_t sourceRate = 0;
    std::uint32_t rate = 0;
    bool removeBlackBorders = false;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;
    {
        std::lock_guard lock(shared.configurationMutex);
        removeBlackBorders = shared.enhancementConfiguration.removeBlackBorders != 0;
        filtering = shared.userConfiguration.filtering;
        rate = shared.targetRate != 0 ? shared.targetRate : shared.swapChainRate;
    }
    {
        std::lock_guard lock(shared.slotMutex);
        sourceRate = shared.lastWorkloadRate;
    }

    // The source: the game's framebuffer at the VI address, else the slot's own VI image.
    RenderTarget* rt = nullptr;
    std::unique_lock<std::mutex> rendering;
    if (slot.vi.isVisible()) {
        // The render thread changes the framebuffer records and targets under this lock.
        rendering = std::unique_lock(shared.renderMutex);
        const std::uint32_t address = slot.vi.fbAddress();
        Framebuffer* primary = queue.skipFramebufferLookup.load() != 0 ? nullptr : shared.framebufferManager.find(address);
        if (primary != nullptr && slot.useOverride != 0) {
            if (Framebuffer* chosen = shared.framebufferManager.find(slot.overrideAddress)) primary = chosen;
        }
        const auto dimensions = slot.vi.fbDimensions();
        const std::uint32_t size = slot.vi.fbPixelSize();
        if (primary != nullptr) {
            if (zvk::diagnostics::interpolation_trace_enabled())
                zvk::diagnostics::write_interpolation_trace("present-source", 0, address,
                                                            static_cast<std::int32_t>(primary->address),
                                                            primary->lastDrawUsage, 1, 0.0f, slot.presentId, 0);
            rt = &shared.renderTargetManager.get({primary->address, primary->width, primary->siz, 1});
            if (rt->isEmpty()) rt = nullptr;
            // The render thread prefers this framebuffer as the target of interpolated frames.
            std::lock_guard lock(shared.slotMutex);
            shared.presentedAddress = primary->address;
        } else if (!slot.rdramImage.empty() && dimensions[0] != 0 && dimensions[1] != 0 &&
                   (size == 2 || size == 3)) {
            Framebuffer& image = cpuImageFramebuffer;
            image.address = address;
            image.width = dimensions[0];
            image.height = dimensions[1];
            image.siz = static_cast<std::uint8_t>(size);
            rt = &shared.renderTargetManager.get({address, image.width, size, 1});
            rt->resize(worker, image.width, image.height);
            rt->resolutionScale = {1.0f, 1.0f, 0.0f, 0.0f};
            rt->downsampleFactor = 1;
            image.changes.reset();
            {
                WorkerCommandScope scope(worker);
                rt->clearColor(worker);
                const std::uint32_t rows = std::min<std::uint32_t>(
                    image.height, static_cast<std::uint32_t>(slot.rdramImage.size() / ((image.width << size) / 2)));
                TemporaryTexture* texture =
                    rows != 0 ? image.uploadRAMImage(worker, rdramTexturePool, RenderTarget::colorUsage, 0,
                                                     slot.rdramImage, rows, library)
                              : nullptr;
                if (texture != nullptr) rt->copyFromRAM(worker, *texture, image.width, rows, 0, library);
            }
            rdramTexturePool.releaseAll();
        }
        if (slot.repeatRequest == 0 && !(viHistory.current().vi == slot.vi))
            viHistory.recordSnapshot(slot.vi, primary != nullptr ? primary->width : dimensions[0]);
    }

    if (swapChainFramebuffers.empty()) {
        for (std::uint32_t i = 0; i < swapChain.getTextureCount(); i++) {
            const rhi::RenderTexture* attachment = swapChain.getTexture(i);
            rhi::RenderFramebufferDesc desc;
            desc.colorAttachments = &attachment;
            desc.colorAttachmentsCount = 1;
            swapChainFramebuffers.push_back(links.device->createFramebuffer(desc));
        }
    }

    // One display frame: the slot's own.
    std::uint32_t image = 0;
    bool acquired = false;
    if (swapChainUsable) {
        swapChainUsable = swapChain.acquireTexture(acquireSemaphore.get(), &image);
        acquired = swapChainUsable && image < swapChainFramebuffers.size();
    }
    if (acquired) {
        rhi::RenderCommandList& list = *worker.commandList;
        list.begin();
        rhi::RenderTexture* target = swapChain.getTexture(image);
        textureBarrier(list, target, RenderTextureLayout::COLOR_WRITE);
        rhi::RenderTexture* source = nullptr;
        PresentDrawParameters parameters;
        if (rt != nullptr) {
            rt->resolveTarget(worker, library);
            source = rt->getResolvedTexture();
            parameters.resolutionScale = rt->resolutionScale;
            parameters.textureWidth = rt->width;
            parameters.textureHeight = rt->height;
            textureBarrier(list, source, RenderTextureLayout::SHADER_READ);
        }
        list.setFramebuffer(swapChainFramebuffers[image].get());
        list.clearColor(0, rhi::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
        if (source != nullptr) {
            parameters.device = links.device;
            parameters.commandList = &list;
            parameters.texture = source;
            parameters.swapChainWidth = swapChain.getWidth();
            parameters.swapChainHeight = swapChain.getHeight();
            parameters.shaderLibrary = &library;
            parameters.vi = slot.vi;
            parameters.removeBlackBorders = removeBlackBorders;
            parameters.filtering = filtering;
            presentRenderer->draw(parameters);
            m_lastFiltering.store(static_cast<std::int32_t>(filtering));
        }
        if (PresentRecordedCallback recorded = presentRecordedCallback())
            recorded(&list, swapChainFramebuffers[image].get());
        textureBarrier(list, target, RenderTextureLayout::PRESENT);
        list.end();
        const rhi::RenderCommandList* lists[] = {&list};
        rhi::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
        rhi::RenderCommandSemaphore* signals[] = {releaseSemaphores[image].get()};
        worker.commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, worker.commandFence.get());
        worker.wait();
    }
    if (rendering.owns_lock()) rendering.unlock();
    {
        std::lock_guard lock(shared.slotMutex);
        DisplaySlot& ds = shared.displaySlots[shared.displaySlotIndex];
        if (ds.planned != 0) ds.consumed = ds.planned;
    }
    shared.slotCondition.notify_all();
    queue.markPresented(slot);

    if (acquired) {
        const std::uint32_t flags = presentationFlags();
        const bool unlimited = flags == 2;
        const bool slower = sourceRate != 0 && sourceRate < rate;
        if (!unlimited && lastPresentTime != 0 && slower && rate != 0)
            preciseSleepUntil(lastPresentTime + 1000000000LL / rate);
        if (presentWaitSupported && (flags & 1u) != 0) swapChain.wait();
        const std::int64_t now = steadyNanoseconds();
        std::int64_t t = now;
        const std::int64_t interval = rate != 0 ? 1000000000LL / rate : 0;
        if (slot.repeatRequest == 0 && !unlimited && slower && lastPresentTime != 0 && interval != 0) {
            const std::int64_t ideal = lastPresentTime + interval;
            if (now >= ideal && now - ideal < interval / 2) t = ideal;
        }
        lastPresentTime = t;
        rhi::RenderCommandSemaphore* waits[] = {releaseSemaphores[image].get()};
        swapChainUsable = swapChain.present(image, waits, 1);
        if (swapChainUsable) m_presents += 1;
        if (zvk::diagnostics::interpolation_trace_enabled())
            zvk::diagnostics::write_interpolation_trace("present", slot.presentId, sourceRate,
                                                        static_cast<std::int32_t>(rate), 0, 1, 0.0f, 0, 0);
        presentTimer.lap();
    }
}

}  // namespace Kiln
