/*
 * Times the blocking waits of the display-list side and reports them in two independent ways. Each
 * named wait passes its blocking call to measure, which asks armed whether anyone is listening,
 * reads the clock, runs the call and ends in finish. There the elapsed time is added to the
 * calling thread's counters, written to the interpolation trace, or both. The named waits need a
 * non-null state, while a null workload only leaves the trace without frame and id.
 */
#include "render/core/sync_profile.h"

#include "platform/timer.h"
#include "render/core/buffer_uploader.h"
#include "render/core/draw_data.h"
#include "render/core/framebuffer_renderer.h"
#include "render/core/presentation_history.h"
#include "render/core/render_worker.h"
#include "render/core/state.h"
#include "render/core/texture_cache.h"
#include "runtime/diagnostics/diagnostics.h"

namespace Kiln {

SyncProfileCounters& syncProfileCounters() {
    // Thread-local, so the totals need no lock, and arming one thread leaves the others
    // unmeasured.
    thread_local SyncProfileCounters counters;
    return counters;
}

const char* syncWaitName(SyncWaitSlot slot) {
    // Indexed by slot value, so the order must follow SyncWaitSlot.
    static constexpr const char* names[syncWaitSlotCount] = {"sync-draw-wait",  "sync-transform-wait",
                                                             "sync-render-wait", "sync-fence-wait",
                                                             "sync-texture-wait", "sync-queue-wait"};
    return names[static_cast<std::size_t>(slot)];
}

bool SyncProfile::armed(bool& trace, bool& enabled) {
    // Both results are stored before they are combined, because finish needs each one separately.
    trace = zvk::diagnostics::interpolation_trace_enabled();
    enabled = syncProfileCounters().enabled != 0;
    return trace || enabled;
}

std::int64_t SyncProfile::now() const { return clock != nullptr ? clock() : zvk::platform::steady_now_ns(); }

void SyncProfile::finish(SyncWaitSlot slot, std::int64_t t0, bool enabled, bool trace) const {
    const auto index = static_cast<std::size_t>(slot);
    if (enabled) {
        const std::int64_t t1 = now();
        SyncProfileCounters& counters = syncProfileCounters();
        // A clock that ran backwards measured nothing.
        if (counters.enabled != 0 && t1 - t0 >= 0) {
            counters.waitNanoseconds[index] += static_cast<std::uint64_t>(t1 - t0);
            counters.waitCount[index] += 1;
        }
    }
    if (!trace) return;
    const std::shared_ptr<zvk::PresentationHistoryFrame> frame =
        workload != nullptr ? findTraceRecord(reinterpret_cast<std::uintptr_t>(workload)) : nullptr;
    // Read separately from t1, which exists only when the totals are on. The trace takes
    // microseconds: 2,500,000 ns is written as 2500.
    const std::int64_t t2 = now();
    const std::uint64_t id = workload != nullptr ? workload->submissionId : 0;
    zvk::diagnostics::write_interpolation_trace(syncWaitName(slot), frame != nullptr ? frame->frame : 0,
                                                static_cast<std::uint32_t>(id), 0, 0, 0, 0.0f,
                                                static_cast<std::uint64_t>((t2 - t0) / 1000),
                                                frame != nullptr && !frame->scene ? 1 : 0);
}

void SyncProfile::drawWait() const {
    measure(SyncWaitSlot::draw, [this] { state->drawDataUploader->wait(); });
}

void SyncProfile::transformWait() const {
    measure(SyncWaitSlot::transform, [this] { state->matrixUploader->wait(); });
}

void SyncProfile::renderWait() const {
    measure(SyncWaitSlot::render, [this] { state->framebufferRenderer->waitForUploads(); });
}

void SyncProfile::fenceWait() const {
    measure(SyncWaitSlot::fence, [this] { state->renderWorker->wait(); });
}

void SyncProfile::textureWait() const {
    measure(SyncWaitSlot::texture, [this] { state->textureCache->waitForUploads(); });
}

void SyncProfile::queueWait() const {
    measure(SyncWaitSlot::queue, [this] { state->workloadQueue->advanceToNextWorkload(); });
}

}  // namespace Kiln
