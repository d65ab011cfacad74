/*
 * Runs the present thread: it takes queued VI requests, decides whether to show or give up each
 * one, finds the image to show and puts it on the swap chain. threadLoop keeps the swap chain and
 * refresh rate current, presentSlot turns one slot into one or more display frames, drawFrame
 * records and submits each of them, and pace times and presents it. Display slots are shared with
 * the render thread: this thread waits on slotCondition for produced to grow and raises consumed
 * to hand images back. It must let go of the render lock before that wait.
 */
#include "render/app/presenter.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "render/app/application.h"
#include "render/app/application_window.h"
#include "render/app/frame_capture.h"
#include "render/app/inspector_overlay.h"
#include "render/app/frame_pacing.h"
#include "render/app/shared_present_state.h"
#include "render/core/draw_data.h"
#include "render/core/pair_recording.h"
#include "render/core/presentation_history.h"
#include "render/core/presentation_log.h"
#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/thread_utilities.h"
#include "render/rhi/vulkan/vulkan.h"
#include "runtime/diagnostics/interpolation_trace_events.h"
#include "runtime/diagnostics/presentation_diagnostics.h"
#include "runtime/diagnostics/support_log.h"

namespace Kiln {

namespace {

using rhi::RenderTextureLayout;

// The largest value, so that std::min with a known rate picks the known one: an unknown swap chain
// and a 60 Hz window give 60. If both are unknown the result is still noRate, which later code has
// to expect.
constexpr std::uint32_t noRate = 0xFFFFFFFF;

void trace(std::string_view name, const PresentSlot& slot) {
    if (!zvk::diagnostics::interpolation_trace_enabled()) return;
    zvk::diagnostics::write_interpolation_trace(name, slot.presentId, slot.vi.fbAddress(),
                                                static_cast<std::int32_t>(slot.framebufferOperations.size()), 0, 0,
                                                0.0f, slot.workloadId, 0);
}

void trace(std::string_view name, std::uint64_t value, std::uint32_t a, std::int32_t b, std::uint32_t c,
           std::int32_t d, float e, std::uint64_t f, std::uint64_t g) {
    if (zvk::diagnostics::interpolation_trace_enabled())
        zvk::diagnostics::write_interpolation_trace(name, value, a, b, c, d, e, f, g);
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

// Decides from a copy of the display slot, in order of priority. Without images nothing can be
// shown, and a slot with nothing queued behind it is presented. With a successor, a repeat, a slot
// of at most one display frame or an open-ended one is skipped: planned 1 is given up, planned 3
// goes on to the next test. The two ways of giving up differ in threadLoop, where a skip also
// releases the display slot and a superseded slot leaves it for its successor.
SlotDecision decideSlot(const PresentSlot& slot, const PresentSlot* next, bool swapChainEmpty,
                        const DisplaySlot& ds) {
    if (swapChainEmpty) return SlotDecision::skipped;
    if (next == nullptr) return SlotDecision::present;
    if (slot.repeatRequest != 0 || ds.planned <= 1 || ds.planned == DisplaySlot::openEnded)
        return SlotDecision::skipped;
    // The successor shows the same workload through the same VI, so this slot adds nothing. CPU
    // writes rule that out, because they belong to this slot and would be lost with it.
    if (next->workloadId == slot.workloadId && next->vi == slot.vi && slot.framebufferOperations.empty())
        return SlotDecision::superseded;
    return SlotDecision::present;
}

std::int64_t PresentClock::nowNanoseconds() { return steadyNanoseconds(); }

void PresentClock::sleepUntil(std::int64_t deadlineNs) { preciseSleepUntil(deadlineNs); }

Presenter::Presenter() = default;

Presenter::~Presenter() { stop(); }

void Presenter::start(const PresenterLinks& newLinks) {
    links = newLinks;
    m_stopping = false;
    presentRenderer = std::make_unique<PresentRenderer>();
    {
        // The queue has to be marked running before the thread exists, since threadLoop leaves as
        // soon as it finds running false.
        std::lock_guard lock(links.queue->mutex);
        links.queue->running = true;
    }
    m_thread = std::thread([this] { threadLoop(); });
}

// Stops both waits the thread can be in, the one for interpolated frames and the one for the
// queue, and then joins it. The null and joinable tests let the destructor call this for a
// presenter that was not started or has already been stopped.
void Presenter::stop() {
    if (links.sharedState != nullptr) {
        {
            // The flag is set under the mutex of the waiting side. Otherwise it could change
            // between the waiter's test and its sleep, and the notification would be missed.
            std::lock_guard lock(links.sharedState->slotMutex);
            m_stopping = true;
        }
        links.sharedState->slotCondition.notify_all();
    }
    if (links.queue != nullptr) links.queue->stop();
    if (m_thread.joinable()) m_thread.join();
}

std::uint32_t Presenter::presentationFlags() const {
    // Bit 0 is vsync and bit 1 is unlimited presentation. Without a source of flags the value is
    // 1: vsync on, paced.
    return links.presentationFlags != nullptr ? links.presentationFlags->load() : 1u;
}

// Keeps one release semaphore for each swap-chain image, indexed by the image number. The
// submission fence does not tell when a present has finished with its semaphore, whereas getting
// the same image back does. The list grows and does not shrink, so it has to be called after a
// resize that may add images.
void Presenter::growReleaseSemaphores() {
    while (releaseSemaphores.size() < links.swapChain->getTextureCount())
        releaseSemaphores.push_back(links.device->createCommandSemaphore());
}

// Gives a handled slot back to the queue. The texture is marked free before the operations are
// cleared, because its id is read from them, and the read position moves last, while nothing here
// needs the slot any more. A repeat request changes neither.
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
    // Kept across slots: a failed resize, acquire or present leaves it false, and the next slot
    // then tries to resize before it draws.
    bool swapChainUsable = !swapChain.needsResize();
    const auto windowRate = [window] { return window != nullptr ? window->getRefreshRate() : noRate; };

    std::int32_t index = 0;
    bool moreQueued = false;
    while (queue.takeNext(index, moreQueued)) {
        // Held for the whole handling of one slot and released before the next takeNext, so that a
        // holder of presentMutex finds the thread between slots.
        std::unique_lock presenting(queue.presentMutex);
        const bool vsyncNow = (presentationFlags() & 1u) != 0;
        if (vsyncNow != vsync) {
            swapChain.setVsyncEnabled(vsyncNow);
            vsync = vsyncNow;
        }
        bool refreshFromWindow = false;
        if (swapChain.needsResize() || !swapChainUsable) {
            // Only images that exist can still be in use; a run without a surface has none.
            if (!swapChain.isEmpty()) idleFlush(*links.presentWorker);
            swapChainUsable = swapChain.resize();
            // The framebuffers refer to the images of the old swap chain. They go here, after the
            // GPU is idle, and presentSlot makes new ones when it finds the list empty.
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
            // The slower of the two rates counts: a swap chain at 60 in a window on a 144 Hz
            // display gives 60. Until the swap chain has reported a rate, the window's rate
            // decides.
            shared.swapChainRate = std::min(lastSwapChainRate, windowRate());
        }
        if (displayTiming) {
            std::uint32_t rate = swapChain.getRefreshRate();
            // Zero means that the swap chain knows no rate yet. Left as zero it would win the
            // std::min below and hide the window's rate.
            if (rate == 0) rate = noRate;
            if (rate != lastSwapChainRate) {
                std::lock_guard lock(shared.configurationMutex);
                shared.swapChainRate = std::min(rate, windowRate());
                lastSwapChainRate = rate;
            }
        }
        const bool empty = swapChain.isEmpty();
        PresentSlot& slot = queue.slots[static_cast<std::size_t>(index)];
        // The display slot gets its plan while the workload is processed, so the decision below
        // has to wait for that. A stop may arrive during the wait, which is why running is tested
        // again afterwards.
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
                    // Counts the skipped display frames as shown. Without this and the
                    // notification the render thread could go on waiting for images of this slot
                    // to become free.
                    current.consumed = current.planned;
                }
                shared.slotCondition.notify_all();
            }
            m_skips += 1;
            // presentSlot marks its slot itself, so this is needed for the slots that do not get
            // there. It has to come before releaseSlot, which may let the slot be reused.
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
        // Signals no semaphore, as the image is not presented; the fence wait that follows is what
        // ends its use.
        worker.commandQueue->executeCommandLists(lists, 1, waits, 1, nullptr, 0, worker.commandFence.get());
        worker.wait();
    }
    // Runs that presented nothing (no surface, no shown window) keep their support log as it was.
    if (m_presents.load() != 0) {
        zvk::diagnostics::append_support_log("presenter_presents=" + std::to_string(m_presents.load()));
        // The filter is recorded when a picture is drawn, and a run may have presented nothing but
        // black frames, so there may be none to report.
        if (const std::optional<Filtering> drawn = lastFiltering())
            zvk::diagnostics::append_support_log("presenter_filtering=" + kebabCase(enumName(*drawn)));
    }
}

// Shows one slot in four steps: it reads the settings, draws the CPU's writes into their
// framebuffers, picks the source target, and then loops over the display frames. The source is
// picked under the render lock. If interpolated frames are still expected, the lock is dropped
// before the loop; otherwise it is held until the first frame is drawn. Paths that return early
// must leave consumed at planned and the slot marked as presented, because threadLoop just
// releases the slot afterwards.
void Presenter::presentSlot(PresentSlot& slot, bool& swapChainUsable) {
    SharedPresentState& shared = *links.sharedState;
    PresentQueue& queue = *links.queue;
    rhi::RenderSwapChain& swapChain = *links.swapChain;
    RenderWorker& worker = *links.presentWorker;
    const ShaderLibrary& library = *links.shaderLibrary;
    const bool tracing = zvk::diagnostics::interpolation_trace_enabled();

    // Preparation.
    std::uint32_t sourceRate = 0;
    std::uint32_t rate = 0;
    bool removeBlackBorders = false;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;
    PresentationMode mode = PresentationMode::SkipBuffering;
    std::uint32_t sampleCount = 1;
    {
        std::lock_guard lock(shared.configurationMutex);
        removeBlackBorders = shared.enhancementConfiguration.removeBlackBorders != 0;
        mode = shared.enhancementConfiguration.presentationMode;
        filtering = shared.userConfiguration.filtering;
        // A set target rate goes before the display's. The result can still be noRate when neither
        // the swap chain nor the window knows its rate.
        rate = shared.targetRate != 0 ? shared.targetRate : shared.swapChainRate;
        sampleCount = std::max<std::uint32_t>(shared.renderTargetManager.multisampling.sampleCount, 1);
    }
    DisplaySlot* ds = nullptr;
    std::uint32_t slotIndex = 0;
    {
        std::lock_guard lock(shared.slotMutex);
        sourceRate = shared.lastWorkloadRate;
        slotIndex = shared.displaySlotIndex;
        ds = &shared.displaySlots[slotIndex];
    }
    // The display slot's address is the key under which its timing and its interpolated frames are
    // looked up. An unknown key gives default values, not an error.
    const auto slotKey = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(ds));
    const zvk::DisplaySlotTiming timing =
        zvk::presentation_history_registry().displaySlotTiming(slotKey).value_or(zvk::DisplaySlotTiming{});
    const std::uint64_t historyId = timing.historyFrameId;
    // Takes the note left by the last successful endpoint edit and clears it at once, so it is
    // compared with one presented slot and cannot match a later one.
    const EndpointEdit takenEdit = std::exchange(m_pendingEndpointEdit, EndpointEdit{});
    std::uint32_t chosenAddress = 0;
    std::array<float, 4> outputScale{1.0f, 1.0f, 0.0f, 0.0f};
    {
        std::lock_guard lock(shared.configurationMutex);
        outputScale = shared.outputScale;
    }
    // The CPU's writes into framebuffers, drawn into their targets before anything is shown.
    if (!slot.framebufferOperations.empty()) {
        // The render lock before the pool's, as everywhere in this step.
        std::lock_guard lock(shared.renderMutex);
        std::lock_guard pools(queue.poolMutex);
        const WorkerCommandScope scope(worker);
        std::set<RenderTarget*> resized;
        shared.framebufferManager.performOperations(worker, queue.cpuWriteTexturePool, m_noStaging, library, nullptr,
                                                    slot.framebufferOperations, shared.renderTargetManager,
                                                    outputScale, 0, 0, resized);
    }
    const bool capture = capturePending();
    const std::uint32_t flags = presentationFlags();
    const bool unlimitedFlag = (flags & 2u) != 0;
    // CPU writes to the game's 320 x 240 16-bit image are composited at draw time.
    const auto viDimensions = slot.vi.fbDimensions();
    // Chooses between two ways of showing CPU writes. If this holds, drawFrame composites them
    // onto the frame about to be shown; if not, a repeated interpolated frame gets them through
    // applyCompletedWrites. A size of 2 means 16-bit pixels.
    const bool overlayImage = mode == PresentationMode::SkipBuffering && !zvk::diagnostics::present_overlay_baseline() &&
                              slot.vi.fbPixelSize() == 2 && viDimensions[0] == 320 && viDimensions[1] == 240;
    OverlayPresentContext overlayContext;
    std::shared_ptr<zvk::CpuOverlayFrame> retained;

    // The source: the game's framebuffer at the VI address (or the candidate the render thread
    // drew), else the slot's own VI image.
    RenderTarget* rt = nullptr;
    std::unique_lock<std::mutex> rendering;
    std::uint32_t frameCount = 1;
    bool completed = false;
    bool repeat = false;
    std::int32_t repeatTarget = 0;
    if (slot.vi.isVisible()) {
        // The render thread changes the framebuffer records and targets under this lock; it is
        // let go before waiting for interpolated frames, which the render thread draws under it.
        rendering = std::unique_lock(shared.renderMutex);
        const std::uint32_t address = slot.vi.fbAddress();
        Framebuffer* primary = queue.skipFramebufferLookup.load() != 0 ? nullptr : shared.framebufferManager.find(address);
        Framebuffer* chosen = primary;
        // The override replaces the VI's framebuffer only if one is known at its address;
        // otherwise the VI's own stays chosen.
        if (primary != nullptr && slot.useOverride != 0) {
            if (Framebuffer* other = shared.framebufferManager.find(slot.overrideAddress)) chosen = other;
        }
        const auto dimensions = slot.vi.fbDimensions();
        const std::uint32_t size = slot.vi.fbPixelSize();
        if (primary != nullptr) {
            // May replace chosen, and settles its drawnFlag, so it has to run before the address
            // is kept and the flag is tested.
            chooseDrawnCandidate(slot, mode, historyId, chosen);
            chosenAddress = chosen->address;
            if (chosen->drawnFlag != 0) {
                std::lock_guard lock(shared.slotMutex);
                // All planned display frames have been released already, as happens when a second
                // VI request arrives for a workload that has been shown. With planned 3 and
                // consumed 3 there is nothing left to wait for, and the last image is shown again.
                // A plan of one frame or none does not count as completed.
                completed = ds->planned > 1 && ds->consumed >= ds->planned;
                // The last display frame of the slot before showed this slot's CPU write already.
                const bool pendingEdit = takenEdit.presentId != 0 && takenEdit.presentId == slot.presentId &&
                                         takenEdit.historyId == historyId;
                if (completed) {
                    trace("completed", slot.presentId, sourceRate, rate, 0, static_cast<std::int32_t>(ds->planned),
                          1.0f, slot.framebufferOperations.size(), slot.repeatRequest);
                    for (const FramebufferOperation& operation : slot.framebufferOperations)
                        if (operation.kind == FramebufferOperation::RamWrite)
                            trace("completed-write", slot.presentId, chosen->address,
                                  static_cast<std::int32_t>(operation.address), 1,
                                  static_cast<std::int32_t>(ds->planned), 0.0f, operation.textureId, 0);
                    if (slot.repeatRequest != 0) {
                        // A repeat request shows the same image for as many display frames as the
                        // plan had, so planned 3 presents it three times. A pending capture keeps
                        // it at one.
                        if (ds->planned != DisplaySlot::openEnded && !capture) frameCount = ds->planned;
                    } else if ((slot.framebufferOperations.empty() || pendingEdit) && !capture &&
                               ds->planned != DisplaySlot::openEnded) {
                        // Nothing new to show: the display slot was fully released already, and
                        // an endpoint edit showed the CPU write.
                        rendering.unlock();
                        m_drops += 1;
                        queue.markPresented(slot);
                        return;
                    }
                    repeat = ds->produced != 0;
                    // Finds the target produced last. An open-ended slot alternates between two
                    // targets, so produced 4 gives index 1. Otherwise the two display slots share
                    // the list in turns, slot 0 with 0, 2, 4 and slot 1 with 1, 3, 5: slot index 1
                    // with produced 3 gives 1 + 6 - 2 = 5. The loop below uses the same layout.
                    repeatTarget = !repeat ? 0
                                   : ds->planned == DisplaySlot::openEnded
                                       ? static_cast<std::int32_t>((ds->produced - 1) & 1)
                                       : static_cast<std::int32_t>(slotIndex + 2 * ds->produced - 2);
                    trace("repeat", slot.presentId, sourceRate, rate, repeatTarget, ds->planned, 1.0f, 0, 0);
                } else {
                    frameCount = std::max<std::uint32_t>(ds->planned, 1);
                }
            }
            if (tracing)
                trace("present-source", historyId, address, chosen->address, static_cast<std::int32_t>(chosen->lastDrawUsage),
                      static_cast<std::int32_t>(frameCount), 0.0f, slot.presentId, chosen->drawnFlag);
            rt = &shared.renderTargetManager.get({chosen->address, chosen->width, chosen->siz, 1});
            if (rt->isEmpty()) {
                rt = nullptr;
            } else if (chosen->lastDrawUsage > RenderTarget::colorUsage) {
                // Last written as depth: shown through its colour form.
                trace("present-depth-conversion", historyId, address, chosen->address,
                      static_cast<std::int32_t>(chosen->lastDrawUsage), static_cast<std::int32_t>(frameCount), 0.0f,
                      slot.presentId, slot.useOverride);
                RenderTarget& depth = shared.renderTargetManager.get(
                    {chosen->address, chosen->width, chosen->siz, chosen->lastDrawUsage});
                const FixedRect& dirty = chosen->lastDrawRegion;
                // Only the region drawn last is converted, and nothing if it or the depth target
                // is empty. The rest of the colour form keeps what it held.
                if (!depth.isEmpty() && !dirty.isEmpty()) {
                    const WorkerCommandScope scope(worker);
                    const std::int32_t left = dirty.left(false), top = dirty.top(false);
                    rt->copyFromOtherType(worker, depth, static_cast<std::uint32_t>(left),
                                          static_cast<std::uint32_t>(top),
                                          static_cast<std::uint32_t>(dirty.right(true) - left),
                                          static_cast<std::uint32_t>(dirty.bottom(true) - top), library);
                }
            }
            if (repeat) {
                {
                    std::lock_guard lock(shared.slotMutex);
                    const auto index = static_cast<std::size_t>(repeatTarget);
                    // A target that does not exist or is empty leaves no source, and drawFrame
                    // then shows a black image instead of reading past the list.
                    rt = index < shared.interpolationTargets.size() ? shared.interpolationTargets[index].get()
                                                                    : nullptr;
                    if (rt != nullptr && rt->isEmpty()) rt = nullptr;
                }
                // The repeated frame is an interpolated one: the CPU's writes go on top of it, here
                // unless they are composited at draw time.
                if (rt != nullptr && !slot.framebufferOperations.empty() && !overlayImage)
                    applyCompletedWrites(slot, *chosen, *rt, repeatTarget, ds->planned);
            }
            // The render thread prefers this framebuffer as the target of interpolated frames.
            {
                std::lock_guard lock(shared.slotMutex);
                shared.presentedAddress = chosen->address;
            }
            // Interpolated frames are drawn by the render thread under the lock.
            if (chosen->drawnFlag != 0 && !completed) rendering.unlock();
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
                // A row takes (width << size) / 2 entries: 640 for a width of 320 at size 2, 1280
                // at size 3. An image shorter than the framebuffer uploads its complete rows, and
                // the rows below keep the clear colour. With less than one row the upload is left
                // out.
                const std::uint32_t rows = std::min<std::uint32_t>(
                    image.height, static_cast<std::uint32_t>(slot.rdramImage.size() / ((image.width << size) / 2)));
                TemporaryTexture* texture =
                    rows != 0 ? image.uploadRAMImage(worker, rdramTexturePool, RenderTarget::colorUsage, 0,
                                                     slot.rdramImage, rows, library)
                              : nullptr;
                if (texture != nullptr) rt->copyFromRAM(worker, *texture, image.width, rows, 0, library);
            }
            // Comes after the command scope has closed, because the recorded copy reads a texture
            // of this pool.
            rdramTexturePool.releaseAll();
        }
        // Recorded after the candidate was chosen, so the choice above worked with earlier VIs.
        // The width stored is the framebuffer's own if there is one, since chooseDrawnCandidate
        // compares it with framebuffer widths. Repeats and unchanged VIs add no entry.
        if (slot.repeatRequest == 0 && viHistory.current().vi.differs(slot.vi))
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

    const bool openEnded = ds->planned == DisplaySlot::openEnded;
    const auto producedTargets = [&] {
        std::lock_guard lock(shared.slotMutex);
        // Gives the index of the last display frame that is ready. Without multisampling frame 0
        // shows the framebuffer itself and the targets begin at frame 1, so 2 produced means frame
        // 2. With multisampling frame 0 uses a target as well, so 3 produced also means frame 2.
        // The test for zero avoids unsigned wrap-around.
        return ds->produced - (sampleCount > 1 && ds->produced != 0 ? 1 : 0);
    };
    for (std::uint32_t c = 0; c < frameCount; ++c) {
        // A newer field reached the game: the display frames that would now be late go.
        std::uint32_t skip = 0;
        // The first display frame and the last one are not candidates for dropping: one starts the
        // slot and the other is its final picture. Completed slots, repeats, overrides, captures
        // and unlimited presentation keep all their frames.
        if (c > 0 && c + 1 < frameCount && timing.a != 0 && timing.b != 0 && slot.repeatRequest == 0 &&
            slot.useOverride == 0 && !completed && !unlimitedFlag && !capture && links.readBudget != nullptr) {
            const std::uint32_t available = producedTargets();
            const std::uint32_t last = std::min(available, frameCount - 1);
            const std::uint32_t remaining = last > c ? last - c : 0;
            const auto nowUs = static_cast<std::uint64_t>(clock().nowNanoseconds() / 1000);
            links.readBudget->update([&](ReadBudgetFields& record) {
                skip = expiredDisplayFrames(record, slot.presentId, remaining, rate, nowUs);
            });
            if (skip > 0) {
                trace("device-field-expired", historyId, sourceRate, rate, static_cast<std::int32_t>(c),
                      static_cast<std::int32_t>(frameCount), 0.0f, slot.presentId, skip);
                // Moves on to the frame that is still in time: at c 1 a skip of 2 shows frame 3.
                // The skipped frames are added to consumed further down, so that their targets are
                // handed back too.
                c += skip;
            }
        }

        // A newer scene within the time these display frames cover ends the slot.
        if (slot.repeatRequest == 0 && !completed && frameCount > 1 && !capture && (timing.a == 0 || timing.b == 0) &&
            historyId != 0 && c > 0 && rate != 0 && rate != noRate) {
            // Applies when the timing lacks one of the two values that the drop above needs, so a
            // pass uses one of the two methods at most. Frame 0 has been shown by now, and the
            // slot is therefore already marked as presented when this returns.
            if (const std::optional<std::uint64_t> newer =
                    supersedingGameFrame(zvk::presentation_history_registry(), historyId, c, rate)) {
                {
                    std::lock_guard lock(shared.slotMutex);
                    // Releases the remaining frames before leaving; the render thread would
                    // otherwise wait for them to be shown.
                    ds->consumed = ds->planned;
                }
                shared.slotCondition.notify_all();
                trace("sequence-superseded", historyId, sourceRate, rate, static_cast<std::int32_t>(c),
                      static_cast<std::int32_t>(frameCount), 0.0f, *newer, slot.presentId);
                if (rendering.owns_lock()) rendering.unlock();
                return;
            }
        }

        // The interpolated frame this display frame shows.
        std::uint32_t consumedToPublish = 0;
        if (!completed && frameCount > 1 && (sampleCount > 1 || c > 0)) {
            // The number of the target to show, counted from zero. Without multisampling frame 0
            // came from the framebuffer, so frame 1 needs target 0; with it frame c needs target
            // c. Target n is ready once produced is greater than n.
            const std::uint32_t need = sampleCount > 1 ? c : c - 1;
            std::unique_lock lock(shared.slotMutex);
            shared.slotCondition.wait(lock, [&] { return ds->produced > need || ds->done || m_stopping.load(); });
            if (ds->produced <= need) {
                // The render thread stopped the slot early (or presentation stops).
                frameCount = std::min(c + 1, ds->produced);
                consumedToPublish = ds->planned;
            } else {
                consumedToPublish = ds->consumed + 1 + skip;
            }
            rt = nullptr;
            if (c < frameCount) {
                // The layout is the one described for the repeat target: two alternating targets
                // when open-ended, else interleaved by display slot. Target 2 of slot 1 is at 2 *
                // 2 + 1 = 5. An index outside the list leaves rt null and the frame black.
                const std::size_t index = openEnded ? need & 1 : need * 2 + slotIndex;
                if (index < shared.interpolationTargets.size()) rt = shared.interpolationTargets[index].get();
            }
        }
        // The last frame releases the whole plan, whatever was counted before, so a shortened slot
        // leaves nothing held. An earlier frame 0 taken from the framebuffer itself publishes
        // nothing, as it used no interpolation target.
        if (frameCount == 1 || c + 1 >= frameCount) consumedToPublish = ds->planned;

        // Names the shown target so that its record can be found: which game frame it belongs to,
        // its place in the sequence and its weight. A target without a record gets default values.
        const std::int32_t number = displayTargetNumber(repeat, repeatTarget, sampleCount, c, openEnded, slotIndex);
        const InterpolatedFrameRecord fr = findInterpolatedFrame(slotKey, number).value_or(InterpolatedFrameRecord{});
        *zvk::diagnostics::thread_frame_record() = {fr.historyFrameId, fr.workloadRate, fr.displayIndex,
                                                   fr.displayCount, fr.weight};

        // The newest retained CPU overlay of the VI's image within two frames of the shown one.
        if (c == 0 && mode == PresentationMode::SkipBuffering && !zvk::diagnostics::cpu_write_baseline()) {
            zvk::PresentationLog& log = zvk::presentation_log();
            // The log is searched once, for the first display frame. The shared pointer kept in
            // retained holds the overlay for the remaining frames after this lock is gone.
            std::lock_guard lock(log.mutex);
            const std::uint64_t h = fr.historyFrameId;
            for (const std::shared_ptr<zvk::CpuOverlayFrame>& overlay : log.overlays) {
                // For a shown frame 10 this accepts overlays of frames 8, 9 and 10. The test for a
                // newer overlay has to come first, because the unsigned subtraction would wrap for
                // it.
                if (overlay == nullptr || !overlay->published || overlay->address != slot.vi.fbAddress() ||
                    overlay->frameNumber > h || h - overlay->frameNumber > 2)
                    continue;
                // The highest frame number wins, and among overlays of the same frame the latest
                // presentation sequence.
                if (retained == nullptr || overlay->frameNumber > retained->frameNumber ||
                    (overlay->frameNumber == retained->frameNumber &&
                     overlay->presentationSequence > retained->presentationSequence))
                    retained = overlay;
            }
        }

        std::uint32_t image = 0;
        bool acquired = false;
        DrawOutcome drawn;
        if (c < frameCount && swapChainUsable) {
            // If this fails, the remaining passes draw nothing but still publish consumed, so the
            // render thread is not held up. The next slot then starts with a resize.
            swapChainUsable = swapChain.acquireTexture(acquireSemaphore.get(), &image);
            acquired = swapChainUsable && image < swapChainFramebuffers.size();
        }
        if (acquired) {
            FrameOverlays overlays;
            overlays.image = overlayImage;
            overlays.interpolated = ds->planned > 1 && !completed && slot.repeatRequest == 0 && slot.useOverride == 0;
            // A held frame is shown outside the pacing grid. This is allowed for a repeated image
            // with exactly one CPU write, with vsync off and no capture; drawFrame adds the
            // condition that the write was really composited.
            overlays.mayHoldPacing = completed && repeat && slot.repeatRequest == 0 && slot.useOverride == 0 &&
                                     (flags & 1u) == 0 && ds->planned != DisplaySlot::openEnded &&
                                     slot.framebufferOperations.size() == 1 && !capture;
            overlays.planned = ds->planned;
            overlays.retained = retained;
            overlays.context = &overlayContext;
            // Both the loop and the frame's own record must call this the last one. If the slot
            // was cut short, the image is not the end of its sequence, and the successor's write
            // does not belong on it.
            overlays.mayEditEndpoint = slot.repeatRequest == 0 && !completed && frameCount > 1 && c + 1 == frameCount &&
                                       fr.displayCount != DisplaySlot::openEnded &&
                                       fr.displayIndex + 1 == fr.displayCount && !capture;
            overlays.chosenAddress = chosenAddress;
            drawn = drawFrame(slot, rt, image, historyId, c, frameCount, fr, filtering, removeBlackBorders, overlays);
        }

        // drawFrame has waited for the GPU by now, so the render thread may draw into the source
        // target again. The lock is dropped before pace, which can sleep.
        if (rendering.owns_lock()) rendering.unlock();
        if (consumedToPublish != 0) {
            {
                std::lock_guard lock(shared.slotMutex);
                // Published after the draw has finished: a raised consumed lets the render thread
                // reuse the targets, and doing it earlier could overwrite the image being read.
                ds->consumed = consumedToPublish;
            }
            shared.slotCondition.notify_all();
        }
        // Done on the first pass even if no image could be acquired, so a waiter on this slot is
        // not blocked by an unusable swap chain.
        if (c == 0) queue.markPresented(slot);
        if (acquired && swapChainUsable) {
            pace(slot, image, timing, sourceRate, rate, flags, frameCount, c, completed, sampleCount, *ds, drawn, fr,
                 swapChainUsable);
            if (swapChainUsable) DisplayTrace::write(swapChain, zvk::newestGameFrameVi.load(), fr);
        }
        if (acquired) {
            if (tracing) {
                trace("display", fr.historyFrameId, fr.workloadRate, rate, static_cast<std::int32_t>(fr.displayIndex),
                      static_cast<std::int32_t>(fr.displayCount), fr.weight, slot.presentId,
                      static_cast<std::uint32_t>(number));
                trace("present", slot.presentId, sourceRate, rate, static_cast<std::int32_t>(c),
                      static_cast<std::int32_t>(frameCount), 0.0f, 0, 0);
            }
            presentTimer.lap();
        }
    }
    if (rendering.owns_lock()) rendering.unlock();
}

// Draws a slot's CPU writes into a repeated interpolated image, which was made without them. It
// takes colour writes to the chosen framebuffer's address and draws them in queue order, so a
// later write covers an earlier one. The caller still holds the render lock, and the pool lock is
// taken after it, in the same order as elsewhere.
void Presenter::applyCompletedWrites(const PresentSlot& slot, const Framebuffer& chosen, RenderTarget& rt,
                                     std::int32_t repeatTarget, std::uint32_t planned) {
    PresentQueue& queue = *links.queue;
    RenderWorker& worker = *links.presentWorker;
    std::lock_guard pools(queue.poolMutex);
    const WorkerCommandScope scope(worker);
    for (const FramebufferOperation& operation : slot.framebufferOperations) {
        if (operation.kind != FramebufferOperation::RamWrite || operation.address != chosen.address) continue;
        TemporaryTexture* texture = queue.cpuWriteTexturePool.find(operation.textureId);
        if (texture == nullptr || texture->kind != TemporaryTexture::color) continue;
        rt.copyFromRAM(worker, *texture, chosen.width, chosen.height, 0, *links.shaderLibrary);
        trace("completed-write-applied", slot.presentId, chosen.address, static_cast<std::int32_t>(operation.address),
              static_cast<std::uint32_t>(repeatTarget), static_cast<std::int32_t>(planned), 1.0f, operation.textureId,
              0);
    }
}

// Looks for a framebuffer of the last workload that may be shown in place of the VI's. With double
// buffering, the VI still points at one buffer while the game has finished the other; if the other
// was displayed before in the same geometry, it can be shown now. The first match in candidate
// order wins. Flags are cleared on the way, and the chosen framebuffer's flag is set again at the
// end if it is among the candidates.
void Presenter::chooseDrawnCandidate(const PresentSlot& slot, PresentationMode mode, std::uint64_t historyId,
                                     Framebuffer*& chosen) {
    SharedPresentState& shared = *links.sharedState;
    std::vector<std::uint32_t>& addresses = m_candidates;
    {
        // Copied so that the lock is not held during the search. The member vector keeps its
        // storage between slots.
        std::lock_guard lock(shared.targetsMutex);
        addresses.assign(shared.candidateAddresses.begin(), shared.candidateAddresses.end());
    }
    const bool matchHistory = slot.useOverride == 0 && mode == PresentationMode::SkipBuffering;
    for (const std::uint32_t address : addresses) {
        Framebuffer* f = shared.framebufferManager.find(address);
        if (f == nullptr) continue;
        f->drawnFlag = 0;
        if (matchHistory) {
            for (std::size_t k = 0; k < viHistory.snapshots.size(); ++k) {
                const VIHistory::Snapshot& entry = viHistory.snapshots[k];
                // Address, width and pixel size must all match an earlier VI, and its geometry the
                // present one. An address alone may since have been reused for an image of another
                // shape.
                const bool same = f->address == entry.vi.fbAddress() && f->width == entry.value &&
                                  f->siz == entry.vi.fbPixelSize() && entry.vi.sameDisplayGeometry(slot.vi);
                if (!same) continue;
                // A buffer now used for depth matches by address but holds no picture, so the
                // search goes on with the other entries.
                if (f->lastDrawUsage == RenderTarget::depthUsage) {
                    trace("present-depth-history-rejected", historyId, slot.vi.fbAddress(), f->address,
                          static_cast<std::int32_t>(f->lastDrawUsage), 0, 0.0f, slot.presentId, k);
                } else if (f->lastDrawUsage == RenderTarget::colorUsage) {
                    chosen = f;
                    break;
                }
            }
        }
        // Also ends the search when the candidate is the framebuffer chosen beforehand, so
        // candidates after it cannot replace it.
        if (f == chosen) break;
    }
    // A framebuffer the last workload did not draw has no display frames of it, whatever an
    // earlier workload left in its flag.
    if (chosen != nullptr)
        chosen->drawnFlag = std::find(addresses.begin(), addresses.end(), chosen->address) != addresses.end() ? 1 : 0;
}

// Puts the slot's own CPU writes over the frame or, if there were none to draw, the retained
// overlay. The result speaks of the slot's own writes alone, because drawFrame uses it to decide
// about hold-pacing. The command list must already be recording.
bool Presenter::compositeOverlays(const PresentSlot& slot, RenderTarget& rt, std::uint32_t c,
                                  const InterpolatedFrameRecord& fr, const FrameOverlays& overlays) {
    RenderWorker& worker = *links.presentWorker;
    const ShaderLibrary& library = *links.shaderLibrary;
    // Made at the first frame that needs it, with the shader format of the graphics interface in
    // use.
    if (m_overlays == nullptr)
        m_overlays = std::make_unique<OverlayCompositor>(links.graphicsApi == 1 ? rhi::RenderShaderFormat::SPIRV
                                                                                : rhi::RenderShaderFormat::DXIL);
    m_overlays->beginFrame();
    const bool composited = compositeCpuWrites(slot, rt, c, fr, overlays);
    // Hold-pacing comes only with a composited write, so a frame without one may show the retained.
    if (!composited && overlays.retained != nullptr && overlays.retained->texture != nullptr) {
        const zvk::CpuOverlayFrame& overlay = *overlays.retained;
        const OverlayTarget target{&rt, fr.historyFrameId, fr.weight, overlays.interpolated};
        m_overlays->composite(worker, library, *overlays.context, target, *overlay.texture, overlay.address);
        trace("cpu-overlay-presented", fr.historyFrameId, slot.vi.fbAddress(), static_cast<std::int32_t>(overlay.address), c,
              static_cast<std::int32_t>(overlays.planned), fr.weight, overlay.frameNumber, 0);
    }
    return composited;
}

// Composites the writes that go to the VI's address and reports whether there was one. Textures
// that are missing, released, not colour or smaller than the overlay are passed over.
// compositeOverlays must have run first for this frame, as it creates the compositor and begins
// its frame.
bool Presenter::compositeCpuWrites(const PresentSlot& slot, RenderTarget& rt, std::uint32_t c,
                                   const InterpolatedFrameRecord& fr, const FrameOverlays& overlays) {
    PresentQueue& queue = *links.queue;
    RenderWorker& worker = *links.presentWorker;
    const ShaderLibrary& library = *links.shaderLibrary;
    const OverlayTarget target{&rt, fr.historyFrameId, fr.weight, overlays.interpolated};
    const std::uint32_t viAddress = slot.vi.fbAddress();
    bool composited = false;
    // Held while the textures are looked up and recorded, so that none is returned to the pool in
    // between.
    std::lock_guard pools(queue.poolMutex);
    for (const FramebufferOperation& operation : slot.framebufferOperations) {
        if (operation.kind != FramebufferOperation::RamWrite || operation.address != viAddress) continue;
        TemporaryTexture* texture = queue.cpuWriteTexturePool.find(operation.textureId);
        if (texture == nullptr || !texture->inUse || texture->kind != TemporaryTexture::color ||
            texture->width < overlayWidth || texture->height < overlayHeight)
            continue;
        m_overlays->composite(worker, library, *overlays.context, target, *texture, operation.address);
        trace("cpu-present-overlay", fr.historyFrameId, viAddress, static_cast<std::int32_t>(operation.address), c,
              static_cast<std::int32_t>(overlays.planned), fr.weight, slot.presentId, operation.textureId);
        composited = true;
    }
    return composited;
}

// Draws the queued successor's write onto the current frame. Because next is passed as the slot,
// its own VI address selects the write, while the frame record and target remain those of the
// frame being shown.
bool Presenter::EndpointEditor(const PresentSlot& next, RenderTarget& rt, std::uint32_t c,
                               const InterpolatedFrameRecord& fr, const FrameOverlays& overlays) {
    return compositeCpuWrites(next, rt, c, fr, overlays);
}

// Records one display frame into the worker's list, submits it and waits for it: overlays first,
// then the resolve or downsample, then the picture, the inspector and the host's drawing on the
// swap-chain image. Without a source the image is just cleared to black. The result tells pace
// whether the frame is held and whether it already shows the next slot's write.
Presenter::DrawOutcome Presenter::drawFrame(const PresentSlot& slot, RenderTarget* rt, std::uint32_t image,
                                            std::uint64_t historyId, std::uint32_t c, std::uint32_t frameCount,
                                            const InterpolatedFrameRecord& fr, Filtering filtering,
                                            bool removeBlackBorders, const FrameOverlays& overlays) {
    rhi::RenderSwapChain& swapChain = *links.swapChain;
    RenderWorker& worker = *links.presentWorker;
    const ShaderLibrary& library = *links.shaderLibrary;
    if (rt != nullptr && rt->isEmpty()) rt = nullptr;
    if (rt != nullptr && blurMode() == 5) {
        zvk::diagnostics::BlurAuditRow row;
        row.tick = historyId;
        row.id = slot.presentId;
        row.event = 4;
        row.source = rt->address;
        row.source_width = rt->width;
        row.source_height = rt->height;
        row.target_width = swapChain.getWidth();
        row.target_height = swapChain.getHeight();
        row.flags = static_cast<std::uint32_t>(slot.framebufferOperations.size());
        zvk::diagnostics::append_blur_audit_row(row);
    }
    rhi::RenderCommandList& list = *worker.commandList;
    list.begin();
    if (rt != nullptr)
        trace("present-output-target", fr.historyFrameId, slot.vi.fbAddress(), rt->address, static_cast<std::int32_t>(c),
              static_cast<std::int32_t>(frameCount), fr.weight,
              static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(rt->texture.get())),
              static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(rt)));
    DrawOutcome outcome;
    const bool eligible = overlays.image && rt != nullptr && !rt->isEmpty();
    // The composite call stands first on purpose: with the operands swapped, short-circuiting
    // would leave out the overlays whenever holding is not allowed.
    if (eligible) outcome.holdPacing = compositeOverlays(slot, *rt, c, fr, overlays) && overlays.mayHoldPacing;
    // The last display frame shows the CPU write of the slot queued behind, from the same workload.
    if (eligible && overlays.mayEditEndpoint && slot.useOverride == 0) {
        const PresentSlot* next = links.queue->queuedAfterTaken();
        // Showing the write early is right only if the successor would show the same picture: one
        // RAM write to the framebuffer chosen here, with the same geometry and the same first VI
        // register. Its id goes back in the outcome, so that presentSlot can drop the successor
        // when its display slot is completed.
        if (next != nullptr && next->repeatRequest == 0 && next->useOverride == 0 && next->presentId > slot.presentId &&
            next->framebufferOperations.size() == 1 && next->vi.fbAddress() == overlays.chosenAddress &&
            next->vi.registers[0] == slot.vi.registers[0] && next->vi.sameDisplayGeometry(slot.vi) &&
            next->framebufferOperations[0].kind == FramebufferOperation::RamWrite &&
            next->framebufferOperations[0].address == overlays.chosenAddress) {
            trace("endpoint-queued-edit", fr.historyFrameId, 0, 0, 0, 0, 0.0f, slot.workloadId, next->workloadId);
            // Tested after the trace, so that a successor from another workload is traced although
            // its write is not drawn.
            if (next->workloadId == slot.workloadId && EndpointEditor(*next, *rt, c, fr, overlays))
                outcome.endpointPresentId = next->presentId;
        }
    }
    rhi::RenderTexture* target = swapChain.getTexture(image);
    textureBarrier(list, target, RenderTextureLayout::COLOR_WRITE);
    rhi::RenderTexture* source = nullptr;
    PresentDrawParameters parameters;
    std::optional<PresentViewport> area;
    if (rt != nullptr) {
        parameters.resolutionScale = rt->resolutionScale;
        // A factor above 1 reads the downsampled texture, otherwise the resolved one. The used
        // size shrinks with it: a target 1280 wide at factor 2 gives 640. Both steps are recorded
        // before the swap-chain framebuffer is bound.
        const std::uint32_t factor = std::max<std::uint32_t>(rt->downsampleFactor, 1);
        if (factor > 1) {
            rt->downsample(worker, library);
            source = rt->downsampledTexture.get();
        } else {
            rt->resolveTarget(worker, library);
            source = rt->getResolvedTexture();
        }
        parameters.textureWidth = rt->width / factor;
        parameters.textureHeight = rt->height / factor;
        parameters.downsampleFactor = factor;
        textureBarrier(list, source, RenderTextureLayout::SHADER_READ);
    }
    list.setFramebuffer(swapChainFramebuffers[image].get());
    // Clears the whole image, since the picture may not cover it; what remains outside the
    // viewport forms the black bars.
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
        area = presentRenderer->draw(parameters);
        m_lastFiltering.store(static_cast<std::int32_t>(filtering));
    }
    {
        // The developer overlay goes over the game image, before the host's own drawing.
        const std::lock_guard lock(links.queue->overlayMutex);
        if (area) {
            const rhi::RenderViewport& v = area->viewport;
            // Updated when a picture was drawn, so after a black frame the area of the last
            // picture stands.
            links.queue->presentedArea = {v.x, v.y, v.width, v.height};
        }
        if (links.queue->inspector != nullptr) links.queue->inspector->draw(list);
    }
    if (PresentRecordedCallback recorded = presentRecordedCallback())
        recorded(&list, swapChainFramebuffers[image].get());
    // Vulkan swap chains made without copy-source usage cannot be read.
    std::unique_ptr<FrameCapture> captured;
    // The copy is recorded after the overlay and host drawing, so that it contains them, and
    // before the image changes to the present layout.
    if (links.graphicsApi != 1 || rhi::swapChainCopySourceSupported())
        captured = FrameCapture::capture(*links.device, list, target, swapChain.getWidth(), swapChain.getHeight(),
                                         slot.presentId, c, fr.historyFrameId);
    textureBarrier(list, target, RenderTextureLayout::PRESENT);
    list.end();
    const rhi::RenderCommandList* lists[] = {&list};
    rhi::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
    // Indexed by image, matching the semaphore that pace hands to the present of this image.
    rhi::RenderCommandSemaphore* signals[] = {releaseSemaphores[image].get()};
    worker.commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, worker.commandFence.get());
    // Ends the GPU's use of the list, the descriptor set and the source target, so that the next
    // frame may change them. The captured pixels can be read from here on as well.
    worker.wait();
    if (captured != nullptr) FrameCapture::write(*captured);
    return outcome;
}

// Waits for the frame's time, presents it and sets the deadline for the game's next input read.
// lastPresentTime forms a grid: the sleep aims one interval past it, and the new value is the
// planned time if the wake-up was nearly on time. The first present has no earlier time and goes
// out at once.
void Presenter::pace(const PresentSlot& slot, std::uint32_t image, const zvk::DisplaySlotTiming& timing,
                     std::uint32_t sourceRate, std::uint32_t rate, std::uint32_t flags, std::uint32_t frameCount,
                     std::uint32_t c, bool completed, std::uint32_t sampleCount, const DisplaySlot& ds,
                     const DrawOutcome& drawn, const InterpolatedFrameRecord& fr, bool& swapChainUsable) {
    const bool holdPacing = drawn.holdPacing;
    SharedPresentState& shared = *links.sharedState;
    rhi::RenderSwapChain& swapChain = *links.swapChain;
    // Unlimited without vsync (flags exactly 2) neither sleeps nor snaps its times to the grid.
    const bool unlimited = flags == 2;
    const bool slower = slowerThanDisplay(timing, sourceRate, rate);
    // A held frame (a composited repeat of the last one) is shown at once and keeps the grid.
    if (!holdPacing && !unlimited && lastPresentTime != 0 && slower && rate != 0)
        clock().sleepUntil(lastPresentTime + 1000000000LL / rate);
    if (presentWaitSupported && (flags & 1u) != 0) swapChain.wait();
    // Read after both waits, so it holds the moment the frame really goes out.
    const std::int64_t now = clock().nowNanoseconds();
    std::int64_t t = now;
    const std::int64_t interval = rate != 0 ? 1000000000LL / rate : 0;
    if (slot.repeatRequest == 0 && !unlimited && slower && lastPresentTime != 0 && interval != 0) {
        const std::int64_t ideal = lastPresentTime + interval;
        // Keeps small delays from adding up. At 60 a wake-up 1 ms late still counts as on time;
        // one 9 ms late is past half of the interval, and the grid starts again from now.
        if (now >= ideal && now - ideal < interval / 2) t = ideal;
    }
    if (!holdPacing) lastPresentTime = t;
    rhi::RenderCommandSemaphore* waits[] = {releaseSemaphores[image].get()};
    // The present waits for the semaphore that drawFrame signalled for this image. A failure is
    // passed back to the loop, which then draws nothing more for this slot.
    swapChainUsable = swapChain.present(image, waits, 1);
    const auto nowUs = static_cast<std::uint64_t>(now / 1000);
    if (swapChainUsable) {
        m_presents += 1;
        if (drawn.endpointPresentId != 0) {
            // Noted after a successful present only. If the frame did not reach the screen, the
            // next slot must not be dropped as already shown.
            m_pendingEndpointEdit = {drawn.endpointPresentId, fr.historyFrameId};
            trace("endpoint-edit-displayed", fr.historyFrameId, sourceRate, static_cast<std::int32_t>(rate),
                  fr.displayIndex, static_cast<std::int32_t>(fr.displayCount), fr.weight, slot.presentId,
                  drawn.endpointPresentId);
        }
        const bool vsync = swapChain.isVsyncEnabled();
        if (zvk::diagnostics::FramePresentationObserver* observer =
                zvk::diagnostics::active_frame_diagnostics().load(std::memory_order_acquire))
            observer->on_frame_presented(nowUs, rate, vsync ? 1 : 0);
    }

    // The game's next input read: as late as the display frames still to come allow.
    if (timing.d != 0 && !completed && !holdPacing && slot.repeatRequest == 0 && slot.useOverride == 0 &&
        (flags & 2u) == 0 &&
        rate != 0 && links.readBudget != nullptr) {
        std::uint32_t available = 0;
        {
            std::lock_guard lock(shared.slotMutex);
            // The same count as in presentSlot: with multisampling the first target belongs to
            // frame 0. ds refers to the shared slot, which the render thread may be changing,
            // hence the lock.
            available = ds.produced - (sampleCount > 1 && ds.produced != 0 ? 1 : 0);
        }
        const std::uint32_t last = std::min(available, frameCount - 1);
        // Display frames that are ready but not yet shown: frame 3 available, frameCount 4 and c 1
        // leave 2. If the render thread is behind, the result is 0 and does not wrap.
        const std::uint32_t remaining = last > c ? last - c : 0;
        links.readBudget->update([&](ReadBudgetFields& record) {
            // If no deadline can be worked out, the record keeps the one it had.
            if (const std::optional<std::uint64_t> deadline =
                    inputReadDeadline(record, slot.presentId, timing, remaining, rate, nowUs))
                record.readDeadlineUs = *deadline;
        });
    }
}

}  // namespace Kiln
