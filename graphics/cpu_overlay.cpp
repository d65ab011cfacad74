/*
 * Copies a framebuffer's change texture and change mask into a reusable overlay and stamps it with
 * a presentation sequence number. Candidates come from the renderer, through the object that
 * submit_overlay_retention returns, or from the scan in retain_vi_overlay; both end in
 * retain_cpu_overlay_frame, which checks sizes, claims a slot and records the copy. A copy that
 * joins an open command list leaves its overlay parked in a slot array until publish_overlays
 * runs, while one without an array is recorded and published in the same call. The thread-local
 * submit context carries parked overlays between these steps, and the log's mutex guards slot
 * choice and numbering.
 */
#include "graphics/cpu_overlay.h"

#include <algorithm>

#include "render/core/core.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/present_scene.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/state.h"
#include "runtime/diagnostics/interpolation_trace_events.h"

namespace zvk::graphics {

namespace {

// Points at the innermost SubmitContextScope of this thread, so a submit on one thread neither
// sees nor disturbs that of another.
constinit thread_local SubmitContext* submit_context = nullptr;

// Reads the sequence number out of the overlay, so publish has to run first; a reused overlay
// would otherwise be traced under its earlier number.
void trace_retained(const char* name, const Kiln::State& state, const CpuOverlayFrame& overlay) {
    diagnostics::write_interpolation_trace(name, overlay.frameNumber, overlay.address,
                                           static_cast<std::int32_t>(state.viHistory.current().vi.fbAddress()),
                                           overlay.width, static_cast<std::int32_t>(overlay.height), 0.0f,
                                           overlay.presentationSequence, overlay.fromVi ? 1 : 0);
}

void publish(PresentationLog& log, CpuOverlayFrame& overlay) {
    std::lock_guard lock(log.mutex);
    // Incremented before it is handed out: a log still at 0 gives its first overlay number 1.
    // Number and flag change under one lock, so a reader holding the mutex sees both or neither.
    log.sequence += 1;
    overlay.presentationSequence = log.sequence;
    overlay.published = true;
}

/// The framebuffer sits where the VI record shows an image of its address, width and pixel size.
bool shown_by(const Kiln::Framebuffer& fb, const Kiln::VI& shown, std::uint32_t shown_width, const Kiln::VI& current) {
    // The geometry test compares the older record with the present one, so an image last shown
    // under a different screen layout does not count as shown.
    return fb.address == shown.fbAddress() && shown_width == 320 && fb.siz == shown.fbPixelSize() &&
           shown.sameDisplayGeometry(current);
}

}  // namespace

SubmitContext* current_submit_context() noexcept { return submit_context; }

SubmitContextScope::SubmitContextScope(std::uint64_t frame_number) noexcept {
    context.previous = submit_context;
    context.frame_number = frame_number;
    submit_context = &context;
}

// Scopes must end in reverse order of construction and on the thread that made them. Overlays
// still parked in the context lose that reference unpublished.
SubmitContextScope::~SubmitContextScope() { submit_context = context.previous; }

std::shared_ptr<CpuOverlayFrame> take_overlay_slot(PresentationLog& log) {
    std::lock_guard lock(log.mutex);
    std::shared_ptr<CpuOverlayFrame>* chosen = nullptr;
    for (std::shared_ptr<CpuOverlayFrame>& slot : log.overlays) {
        if (slot == nullptr) {
            slot = std::make_shared<CpuOverlayFrame>();
            chosen = &slot;
            break;
        }
        // A count of 1 is the log's own reference. On equal frame numbers the strict comparison
        // keeps the earlier slot.
        if (slot.use_count() == 1 && (chosen == nullptr || slot->frameNumber < (*chosen)->frameNumber)) chosen = &slot;
    }
    if (chosen == nullptr) return nullptr;
    (*chosen)->published = false;
    // The returned pointer raises the count to 2, so a further call cannot pick this overlay while
    // the caller is still filling it, even though the mutex is released here.
    return *chosen;
}

void record_overlay_copy(const Kiln::TemporaryTexture& source, const Kiln::TemporaryTexture& overlay,
                         rhi::RenderCommandList& list) {
    const rhi::RenderTextureBarrier barriers[] = {
        {source.changeTexture.get(), rhi::RenderTextureLayout::COPY_SOURCE},
        {source.changeMask.get(), rhi::RenderTextureLayout::COPY_SOURCE},
        {overlay.changeTexture.get(), rhi::RenderTextureLayout::COPY_DEST},
        {overlay.changeMask.get(), rhi::RenderTextureLayout::COPY_DEST},
    };
    list.barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, barriers, 4);
    list.copyTexture(overlay.changeTexture.get(), source.changeTexture.get());
    list.copyTexture(overlay.changeMask.get(), source.changeMask.get());
}

void retain_cpu_overlay_frame(Kiln::State& state, const Kiln::TemporaryTexture& source, std::uint32_t address,
                              std::uint32_t width, std::uint32_t height, std::uint64_t frame_number,
                              const char* trace_name, OverlaySlots* slots, bool from_vi) {
    // These tests and the size tests come before a slot is claimed, because claiming clears the
    // published flag and the old texture is then released. For 320 x 240 the source must be pooled
    // at 320 x 256.
    if (state.renderWorker == nullptr || state.shaderLibrary == nullptr || source.changeTexture == nullptr ||
        source.changeMask == nullptr)
        return;
    // The copy is of whole textures: the overlay's must have the source's pooled size, which a
    // guest-written width or height beyond the source's never gets.
    if (width == 0 || height == 0 || width > source.width || height > source.height ||
        Kiln::roundUpTo32(width) != source.width || Kiln::roundUpTo32(height) != source.height)
        return;
    PresentationLog& log = presentation_log();
    const std::shared_ptr<CpuOverlayFrame> overlay = take_overlay_slot(log);
    if (overlay == nullptr) return;  // presentation holds all three
    Kiln::RenderWorker& worker = *state.renderWorker;
    // A recycled overlay still has the texture of its earlier frame, which is given back before
    // one is acquired for this frame.
    overlay->textures.releaseAll();
    overlay->texture = &overlay->textures.acquire(worker, source.kind, width, height, state.shaderLibrary->usesHDR != 0);
    overlay->frameNumber = frame_number;
    overlay->fromVi = from_vi;
    overlay->address = address;
    overlay->width = width;
    overlay->height = height;
    if (slots != nullptr) {
        // The flush's list is open: the copy joins it, and the submit publishes the overlay.
        const auto empty = std::find(slots->begin(), slots->end(), nullptr);
        // With the caller's array full no copy is recorded, and the claimed overlay stays in the
        // log unpublished.
        if (empty == slots->end()) return;
        *empty = overlay;
        record_overlay_copy(source, *overlay->texture, *worker.commandList);
        if (SubmitContext* submit = current_submit_context(); submit != nullptr) submit->retained = true;
        return;
    }
    {
        // The inner block closes this scope before publish, so the overlay is not marked published
        // while its copy is still being recorded.
        const Kiln::WorkerCommandScope scope(worker);
        record_overlay_copy(source, *overlay->texture, *worker.commandList);
    }
    publish(log, *overlay);
    trace_retained(trace_name, state, *overlay);
}

void retain_vi_overlay(Kiln::State& state, std::uint64_t frame_number, OverlaySlots* slots) {
    if (state.enhancementConfig == nullptr ||
        state.enhancementConfig->presentationMode != Kiln::PresentationMode::SkipBuffering || state.workloadQueue == nullptr)
        return;
    const Kiln::VI& current = state.viHistory.current().vi;
    for (const Kiln::FramebufferOperation& operation : state.pendingFramebufferOperations) {
        if (operation.kind != Kiln::FramebufferOperation::RamWrite) continue;
        const Kiln::Framebuffer* found = state.framebufferManager.find(operation.address);
        if (found == nullptr || found->siz != 2 || found->width != 320 || found->height != 240 || found->usedAsDepth != 0)
            continue;
        const Kiln::Framebuffer& fb = *found;
        // The recorded history is asked first; the scene snapshot is built only for an image that
        // no record matches.
        bool qualifies = std::any_of(state.viHistory.snapshots.begin(), state.viHistory.snapshots.end(),
                                     [&](const Kiln::VIHistory::Snapshot& s) { return shown_by(fb, s.vi, s.value, current); });
        if (!qualifies) qualifies = Kiln::buildSceneSnapshot(fb, current, frame_number).valid;
        if (!qualifies) continue;
        const Kiln::TemporaryTexture* texture = state.currentWorkload().texturePool.find(operation.textureId);
        // The operation names its texture by id, and the pool may no longer have it or may have
        // taken it back, hence the inUse test.
        if (texture == nullptr || !texture->inUse || texture->changeTexture == nullptr || texture->changeMask == nullptr)
            continue;
        retain_cpu_overlay_frame(state, *texture, fb.address, fb.width, fb.height, frame_number, "cpu-overlay-retained",
                                 slots, true);
    }
}

namespace {

// Adds no fields of its own: what it changes lives in the calling thread's context or the caller's
// array, so one object serves all threads.
class SubmitOverlayRetention final : public Kiln::CpuOverlayRetention {
public:
    std::optional<std::uint64_t> pendingSubmission() override {
        const SubmitContext* context = current_submit_context();
        // Empty outside a submit and also after markHandled, which is what limits a submit to one
        // pass.
        if (context == nullptr || context->handled) return std::nullopt;
        return context->frame_number;
    }
    void retain(Kiln::State& state, const Kiln::TemporaryTexture& texture, const Kiln::Framebuffer& framebuffer,
                std::uint64_t frame_id) override {
        SubmitContext* context = current_submit_context();
        if (context == nullptr) return;
        retain_cpu_overlay_frame(state, texture, framebuffer.address, framebuffer.width, framebuffer.height, frame_id,
                                 "cpu-overlay-retained", &context->slots, true);
    }
    void markHandled() override {
        if (SubmitContext* context = current_submit_context(); context != nullptr) context->handled = true;
    }
    void retainDeferred(Kiln::State& state, const Kiln::TemporaryTexture& texture, const Kiln::Framebuffer& framebuffer,
                        RetainedOverlaySlots& deferred) override {
        // Takes its frame number from the trace id and fills the caller's array, so it needs no
        // submit context.
        retain_cpu_overlay_frame(state, texture, framebuffer.address, framebuffer.width, framebuffer.height,
                                 current_frame_trace_id().load(), "cpu-vi-overlay-retained", &deferred, true);
    }
    void publish(Kiln::State& state, RetainedOverlaySlots& deferred, const char* trace_name) override {
        publish_overlays(state, deferred, trace_name);
    }
};

}  // namespace

Kiln::CpuOverlayRetention& submit_overlay_retention() {
    static SubmitOverlayRetention retention;
    return retention;
}

void publish_overlays(Kiln::State& state, OverlaySlots& slots, const char* trace_name) {
    PresentationLog& log = presentation_log();
    for (std::shared_ptr<CpuOverlayFrame>& overlay : slots) {
        if (overlay == nullptr) continue;
        publish(log, *overlay);
        trace_retained(trace_name, state, *overlay);
        // Dropping this reference lets take_overlay_slot reuse the overlay once nobody but the log
        // holds it.
        overlay.reset();
    }
}

void publish_retained_overlays(Kiln::State& state, SubmitContext& context) {
    publish_overlays(state, context.slots, "cpu-overlay-retained");
}

}  // namespace zvk::graphics
