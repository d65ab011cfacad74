/*
 * Decides which images reach the presenter's ring and when. `queueScreenUpdate` compares a VI with
 * the last one, records it in the VI history and fills and publishes a slot if the VI or the image
 * changed; `retainBlendedOverlay` forces such an update. `findPresentReadyScene` recognises a
 * scene by matching a workload's pairs with the presenter's log, and `offerPresentReadyScene`
 * publishes one. The two retain methods of `State` pass CPU-written images on to
 * `cpuOverlayRetention`. A slot must be complete before `advanceWrite`, since the presenter may
 * take it from then on.
 */
#include "render/core/present_scene.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "render/core/framebuffer_manager.h"
#include "render/core/hashing.h"
#include "render/core/present_queue.h"
#include "render/core/presentation_history.h"
#include "render/core/presentation_log.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/state.h"
#include "platform/byte_order.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/diagnostics/presentation_diagnostics.h"

namespace Kiln {

namespace {

// How many frames back a presented image still counts: at counter 100, records from frame 88 on
// are accepted.
constexpr std::uint64_t sceneFrameWindow = 12;

// Accepts only a 320-wide colour image of format 0 and size 2 that something was drawn to, and
// rejects a pair whose colour and depth are one image (bit 0 of `flags`).
bool showsSceneImage(const FramebufferPair& pair) {
    if (pair.colorWidth != 320 || pair.colorFormat != 0 || pair.colorSize != 2) return false;
    if (pair.drawnRect.isEmpty() || (pair.flags & 1) != 0) return false;
    return pair.findRectangleBlendMatch() || (pair.colorWidth >= 320 && pair.colorSize == 2);
}

// Looks at every pair, since an image that is colour in one pair can be the depth image of
// another.
bool usedAsDepthImage(const Workload& workload, std::uint32_t address) {
    for (std::uint32_t i = 0; i < workload.framebufferPairCount; i++) {
        if (workload.framebufferPairs[i].depthAddress == address) return true;
    }
    return false;
}

}  // namespace

// Without a configuration the mode is that of a default-constructed one.
std::int32_t presentationMode(const State& state) {
    return static_cast<std::int32_t>(state.enhancementConfig != nullptr ? state.enhancementConfig->presentationMode
                                                                        : EnhancementConfiguration{}.presentationMode);
}

// The result is always `count` bytes long and in the console's byte order. Address 0x101 with
// count 8 copies three single bytes, the word at 0x104 and one last byte at 0x108.
std::vector<std::uint8_t> copyConsoleBytes(const State& state, std::uint32_t address, std::uint32_t count) {
    std::vector<std::uint8_t> bytes(count, 0);
    // Only bytes inside the image: an address near its end (or past it) leaves the rest zero.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{address} + count, state.rdramSize);
    // Within a host-order word the bytes lie reversed, so console byte 0x101 is read from offset
    // 0x102.
    const auto byteAt = [&](std::uint64_t a) { bytes[static_cast<std::size_t>(a - address)] = state.rdram[a ^ 3]; };
    // The image holds host-order words: the aligned middle goes a word at a time, swapped.
    const std::uint64_t first = std::min<std::uint64_t>((std::uint64_t{address} + 3) & ~std::uint64_t{3}, end);
    // The lower bound matters when the range ends inside its first word: for address 0x101 and
    // count 1, `first` and `last` are both 0x102 and only the leading loop runs. For an address
    // past the image none of the loops runs.
    const std::uint64_t last = std::max<std::uint64_t>(end & ~std::uint64_t{3}, first);
    for (std::uint64_t a = address; a < first; a++) byteAt(a);
    for (std::uint64_t a = first; a < last; a += 4) {
        zvk::platform::store_be32(bytes.data() + (a - address), zvk::platform::load_le32(state.rdram + a));
    }
    for (std::uint64_t a = last; a < end; a++) byteAt(a);
    return bytes;
}

// Looks for a recently presented VI that showed this framebuffer in the same geometry as `vi`. It
// locks the presentation log itself, so callers must not hold that lock.
SceneSnapshot buildSceneSnapshot(const Framebuffer& framebuffer, const VI& vi, std::uint64_t counter) {
    zvk::PresentationLog& log = zvk::presentation_log();
    std::lock_guard lock(log.mutex);
    if (!vi.isVisible() || framebuffer.lastDrawUsage != 1) return {};
    for (const zvk::PresentedViRecord& record : log.presented) {
        const std::uint64_t c = record.frameNumber;
        // Frame 0 does not count as presented. Records ahead of the counter are dropped before the
        // subtraction, which is unsigned and would otherwise wrap to a huge distance.
        if (c == 0 || c > counter || counter - c > sceneFrameWindow) continue;
        if (record.vi.registers[0] != vi.registers[0]) continue;
        if (record.vi.fbAddress() != framebuffer.address || record.framebufferWidth != framebuffer.width ||
            record.vi.fbPixelSize() != framebuffer.siz) {
            continue;
        }
        if (!record.vi.sameDisplayGeometry(vi)) continue;
        // Returns the VI that was presented, not the one passed in.
        return {record.vi, true};
    }
    return {};
}

// Considers only the operations from `firstOperation` on, and does nothing if operations were
// already pending or no submission awaits its overlay.
void State::retainCpuOverlay(std::size_t firstOperation, bool hadPending) {
    if (cpuOverlayRetention == nullptr || hadPending || workloadQueue == nullptr) return;
    const std::optional<std::uint64_t> frameId = cpuOverlayRetention->pendingSubmission();
    if (!frameId) return;
    if (presentationMode(*this) == static_cast<std::int32_t>(PresentationMode::SkipBuffering)) {
        const VI& current = viHistory.current().vi;
        for (std::size_t i = firstOperation; i < pendingFramebufferOperations.size(); ++i) {
            const FramebufferOperation& operation = pendingFramebufferOperations[i];
            if (operation.kind != FramebufferOperation::RamWrite) continue;
            const Framebuffer* fb = framebufferManager.find(operation.address);
            if (fb == nullptr || fb->fmt != 0 || fb->siz != 2 || fb->width != 320 || fb->height != 240) continue;
            // An image counts as shown if the VI history has its address, width and pixel size in
            // the current geometry, or if the presenter's log does. `value` is the width that
            // `queueScreenUpdate` stored with the snapshot.
            const bool shown =
                std::any_of(viHistory.snapshots.begin(), viHistory.snapshots.end(),
                            [&](const VIHistory::Snapshot& s) {
                                return s.vi.fbAddress() == fb->address && s.value == fb->width &&
                                       s.vi.fbPixelSize() == fb->siz && s.vi.sameDisplayGeometry(current);
                            }) ||
                buildSceneSnapshot(*fb, current, *frameId).valid;
            if (!shown) continue;
            // A texture id has meaning only in the pool it was made in: the workload's here, but
            // the queue's `cpuWriteTexturePool` in `retainCpuViOverlay`.
            const TemporaryTexture* texture = currentWorkload().texturePool.find(operation.textureId);
            if (texture == nullptr || !texture->inUse || texture->kind != TemporaryTexture::color) continue;
            cpuOverlayRetention->retain(*this, *texture, *fb, *frameId);
        }
    }
    // Reached for every pending submission, even in another presentation mode or when no operation
    // qualified, so that it does not stay pending.
    cpuOverlayRetention->markHandled();
}

// Reads the queue's texture pool, so the caller must hold `poolMutex`. What it retains is only
// gathered in `deferred`; the caller publishes it after its command scope has ended.
void State::retainCpuViOverlay(const PresentSlot& slot, const VI& vi, zvk::RetainedOverlaySlots& deferred) {
    if (cpuOverlayRetention == nullptr || presentQueue == nullptr ||
        presentationMode(*this) != static_cast<std::int32_t>(PresentationMode::SkipBuffering) ||
        zvk::diagnostics::present_overlay_baseline())
        return;
    for (const FramebufferOperation& operation : slot.framebufferOperations) {
        if (operation.kind != FramebufferOperation::RamWrite || operation.address != vi.fbAddress()) continue;
        const Framebuffer* fb = framebufferManager.find(operation.address);
        if (fb == nullptr || fb->fmt != 0 || fb->siz != 2 || fb->width != 320 || fb->height != 240) continue;
        const TemporaryTexture* texture = presentQueue->cpuWriteTexturePool.find(operation.textureId);
        if (texture == nullptr || !texture->inUse || texture->kind != TemporaryTexture::color) continue;
        cpuOverlayRetention->retainDeferred(*this, *texture, *fb, deferred);
    }
}

// Returns a valid snapshot only if exactly one image qualifies. The workload's trace record must
// be marked as a scene, name both a previous and a current colour address and have no suppression
// set.
SceneSnapshot findPresentReadyScene(State& state, const Workload& workload) {
    const auto record =
        findTraceRecord(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&workload)));
    if (record == nullptr || !record->scene || record->previousColorAddress == 0 ||
        record->currentColorAddress == 0 || record->suppression[0] != 0 || record->suppression[1] != 0) {
        return {};
    }
    const VI& vi = state.viHistory.current().vi;
    if (!vi.isVisible()) return {};

    SceneSnapshot scene;
    std::uint32_t sceneAddress = 0;
    for (std::uint32_t i = 0; i < workload.framebufferPairCount; i++) {
        const FramebufferPair& pair = workload.framebufferPairs[i];
        if (!showsSceneImage(pair) || usedAsDepthImage(workload, pair.colorAddress)) continue;
        const Framebuffer* framebuffer = state.framebufferManager.find(pair.colorAddress);
        if (framebuffer == nullptr || framebuffer->height != 240) continue;
        const SceneSnapshot candidate = buildSceneSnapshot(*framebuffer, vi, state.submissionCounter);
        if (!candidate.valid) continue;
        // Several pairs may draw into the same image. The first one's snapshot is kept, and later
        // pairs are only checked for having the same address.
        if (!scene.valid) {
            scene = candidate;
            sceneAddress = framebuffer->address;
        } else if (framebuffer->address != sceneAddress) {
            return {};  // two images could be the scene: show neither
        }
    }
    if (!scene.valid) return {};

    // The presenter's recent images must all be this one: while it alternates, no frame is the scene.
    zvk::PresentationLog& log = zvk::presentation_log();
    // Taken only after the loop, because `buildSceneSnapshot` locks the same mutex on each call.
    std::lock_guard lock(log.mutex);
    for (const zvk::PresentedViRecord& presented : log.presented) {
        if (!presented.empty() && presented.vi.fbAddress() != sceneAddress) return {};
    }
    return scene;
}

// Needs a queue, as the pointer is used unchecked. It may block in `advanceWrite` while the ring
// is full.
void offerPresentReadyScene(State& state, const VI& scene) {
    PresentQueue& queue = *state.presentQueue;
    PresentSlot& slot = queue.writeEntry();
    slot.framebufferOperations.clear();
    slot.vi = scene;
    // The slot gets its own copy, so later CPU writes to that memory do not alter the image.
    slot.rdramImage = copyConsoleBytes(state, scene.fbAddress(), sceneImageBytes);
    // Counted up before use, so a scene's id differs from the 0 that `queueScreenUpdate` stores
    // for ordinary images.
    state.sceneCounter += 1;
    slot.sceneId = state.sceneCounter;
    slot.workloadId = state.submissionCounter;
    slot.presentId = ++state.presentCounter;  // the presenter takes 0 for a slot never filled
    slot.presented = 0;
    slot.fieldRate = state.fieldRate();
    slot.fieldPhaseNonNegative = state.fieldPhase() >= 0.0 ? 1 : 0;
    if (zvk::diagnostics::interpolation_trace_enabled()) {
        zvk::diagnostics::write_interpolation_trace(
            "scene-ready-present", zvk::current_frame_trace_id().load(std::memory_order_relaxed), scene.fbAddress(),
            0, 0, 0, 0.0f, state.sceneCounter, state.submissionCounter);
    }
    queue.advanceWrite();
}

// Gives the slot a fresh id, which also becomes `presentCounter`, the value a later repeat waits
// for. A repeated slot is stamped again this way; otherwise waiters would take its earlier showing
// for the new one.
void State::advancePresent(PresentSlot& slot, std::uint8_t repeat) {
    slot.presentId = ++presentCounter;
    slot.workloadId = submissionCounter;
    slot.repeatRequest = repeat;
    slot.overrideAddress = overrideAddress;
    slot.useOverride = overrideIndex >= 0 ? 1 : 0;
}

void State::runInspectorFrame() {
    if (inspectorFrame && userConfiguration != nullptr && userConfiguration->developerMode) inspectorFrame();
}

// A pending repeat is served first, then the VI history is updated, and only then is a slot
// filled. A forced update skips the repeat and the history and is always published if there is a
// queue.
void State::queueScreenUpdate(const VI& vi, bool forced) {
    PresentQueue* queue = presentQueue;
    if (repeatRequest != 0 && !forced && queue != nullptr) {
        runInspectorFrame();
        // Shows the last written slot again, drawn afresh from the last written workload, once
        // the render thread and the presenter are done with what they have.
        if (workloadQueue != nullptr) workloadQueue->waitForProcessed(submissionCounter);
        queue->waitForPresented(presentCounter);
        if (workloadQueue != nullptr) workloadQueue->syncWithRenderThread();
        // The presented id can be reached while the presenter still works on the slot. This waits
        // until it has let go, because the slot is stamped again below.
        queue->syncPresenter();
        if (workloadQueue != nullptr)
            stampWorkload(workloadQueue->workloads[static_cast<std::size_t>(workloadQueue->lastWrittenIndex())], 1);
        advancePresent(queue->slots[static_cast<std::size_t>(queue->lastWritten())], 1);
        if (workloadQueue != nullptr) workloadQueue->skipToLatest();
        queue->presentLatest();
        // The request is read again because it may have been cleared during the waits; the call
        // then goes on as a normal update.
        if (repeatRequest != 0) return;
    }
    const bool presentEarly = queue != nullptr && queue->skipFramebufferLookup == 0 &&
                              presentationMode(*this) == static_cast<std::int32_t>(PresentationMode::PresentEarly);
    bool changed = false;
    if (!forced) {
        // An invisible VI still becomes `screenVI`, but it leaves the history and the count alone.
        changed = vi != screenVI;
        screenVI = vi;
        if (vi.isVisible()) {
            if (changed) {
                viHistory.recordSnapshot(vi, vi.fbDimensions()[0]);
                // The count covers only the repeats, so the field that first showed the old VI is
                // added. A VI shown once and repeated once gives 1 + 1 = 2 fields, which the
                // history turns into 60 / 2 = 30 frames per second.
                viHistory.recordFieldsPerFrame(unchangedVICount + 1);
                unchangedVICount = 0;
            } else {
                unchangedVICount += 1;
            }
        }
        // Presenting early, the frame submission hands the frames on itself.
        if (presentEarly) return;
    }
    // Without a queue only the history is kept up to date.
    if (queue == nullptr) return;
    screenUpdateTimer.start();
    PresentSlot& slot = queue->writeEntry();
    // An update that finds no change leaves its slot unpublished, so old contents may still be in
    // it.
    slot.framebufferOperations.clear();
    slot.rdramImage.clear();
    bool cpuWritten = false;
    bool imageChanged = false;
    const auto dimensions = vi.fbDimensions();
    const std::uint32_t size = vi.fbPixelSize();
    if (vi.isVisible()) {
        Framebuffer* framebuffer = framebufferManager.find(vi.fbAddress());
        if (framebuffer != nullptr && framebuffer->width == dimensions[0] && framebuffer->siz == size) {
            // A hash that differs from the stored one means the framebuffer's memory was written
            // since it was last taken over.
            const std::uint64_t hash = hashFramebufferRAM(rdram, rdramSize, *framebuffer);
            if (hash != framebuffer->ramHash && renderWorker != nullptr && shaderLibrary != nullptr) {
                // The CPU wrote over what the GPU drew: its image goes with the slot, for the
                // presenter to draw into the framebuffer's target before showing it.
                thread_local std::vector<Framebuffer*> written;
                thread_local std::vector<std::uint32_t> discarded;
                written.assign(1, framebuffer);
                discarded.clear();
                // Held until the overlays are published, since the upload and `retainCpuViOverlay`
                // both use the queue's texture pool.
                std::lock_guard lock(queue->poolMutex);
                zvk::RetainedOverlaySlots deferred;
                {
                    const WorkerCommandScope scope(*renderWorker);
                    framebufferManager.uploadChangedFramebuffers(*renderWorker, written, queue->cpuWriteTexturePool,
                                                                 rdram, rdramSize, false, slot.framebufferOperations,
                                                                 discarded, *shaderLibrary);
                    retainCpuViOverlay(slot, vi, deferred);
                }
                // Published once their copies are recorded with the upload.
                if (cpuOverlayRetention != nullptr)
                    cpuOverlayRetention->publish(*this, deferred, "cpu-vi-overlay-retained");
                // The new hash is stored only once the upload has produced a write. Otherwise the
                // old one stays, and the next update sees the difference and tries again.
                if (!slot.framebufferOperations.empty() &&
                    slot.framebufferOperations.front().kind == FramebufferOperation::RamWrite) {
                    framebuffer->ramHash = hash;
                    cpuWritten = true;
                } else {
                    slot.framebufferOperations.clear();
                }
            } else if (hash != framebuffer->ramHash) {
                // Without a GPU the slot's RDRAM image is all that shows the CPU's writes.
                framebuffer->ramHash = hash;
                cpuWritten = true;
            }
        }
    }
    // Sizes 2 and 3 mean 2 and 4 bytes per pixel, hence the shift by `size - 1`: 320 by 240 at
    // size 2 is 76800 << 1 = 153600 bytes. The product is 64-bit and is limited to the memory size
    // before it is narrowed.
    if (size == 2 || size == 3) {
        // Bounded by the image: bytes past its end read 0.
        const std::uint64_t bytes = (std::uint64_t{dimensions[0]} * dimensions[1]) << (size - 1);
        slot.rdramImage = copyConsoleBytes(*this, vi.fbAddress(),
                                           static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, rdramSize)));
        // Catches an image the CPU changed under an unchanged VI, even where no framebuffer is
        // known at its address.
        const std::uint64_t hash = xxh3Hash(slot.rdramImage.data(), slot.rdramImage.size());
        imageChanged = hash != lastImageHash;
        lastImageHash = hash;
    }
    if (forced || changed || cpuWritten || imageChanged) {
        slot.vi = vi;
        advancePresent(slot, 0);
        slot.sceneId = 0;
        slot.presented = 0;
        queue->advanceWrite();
        // A new image under the same VI counts as a new frame. This update has already been added
        // to the count above, so nothing is added here: two unchanged VIs, the second with a new
        // image, give 2 fields.
        if (imageChanged && !forced && !changed && !cpuWritten) {
            viHistory.recordFieldsPerFrame(unchangedVICount);
            unchangedVICount = 0;
        }
    }
    screenUpdateTimer.stop();
}

// Walks the pairs from last to first and judges each colour address by its last pair alone. An
// address is marked visited before the blend test, so a blend with a later plain pair on the same
// image is passed over.
void retainBlendedOverlay(State& state, const Workload& workload) {
    thread_local std::set<std::uint32_t> visited;
    visited.clear();
    for (std::uint32_t i = workload.framebufferPairCount; i-- > 0;) {
        const FramebufferPair& pair = workload.framebufferPairs[i];
        if (!visited.insert(pair.colorAddress).second) continue;
        if (!pair.findRectangleBlendMatch()) continue;
        for (const VIHistory::Snapshot& snapshot : state.viHistory.snapshots) {
            const VI& vi = snapshot.vi;
            if (vi.fbAddress() == pair.colorAddress && vi.fbDimensions()[0] == pair.colorWidth &&
                vi.fbPixelSize() == pair.colorSize) {
                // Forced, so it is published even when frames are presented early or nothing has
                // changed. The first match ends the search, giving at most one extra present per
                // call.
                state.queueScreenUpdate(vi, true);
                return;
            }
        }
    }
}

// `fieldTiming` is raw bytes, with the phase in the first eight and the rate in the next eight.
// Copying them out avoids reading a double through a pointer of another type or alignment.
double State::fieldPhase() const {
    double value = 0.0;
    std::memcpy(&value, fieldTiming.data(), sizeof(value));
    return value;
}

double State::fieldRate() const {
    double value = 0.0;
    std::memcpy(&value, fieldTiming.data() + 8, sizeof(value));
    return value;
}

}  // namespace Kiln
