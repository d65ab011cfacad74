#pragma once
// The VI image import: before the renderer presents a field, the guest bytes of the displayed
// image are copied into the host's RAM image; the present is recorded for frame pacing and for the
// retained overlays; a frame capture of the presented swap-chain image may be taken on the way.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <functional>
#include <span>

#include "graphics/host_operations.h"
#include "graphics/renderer_host.h"
#include "render/app/display_frames.h"
#include "render/core/vi_history.h"
#include "render/rhi/render_types.h"
#include "runtime/diagnostics/diagnostics.h"

namespace rhi {
class RenderCommandList;
class RenderFramebuffer;
}

namespace zvk::graphics {

/// Import results beyond the host's codes.
namespace import_result {
inline constexpr std::uint32_t unlocatable = 9, capture_failed = 10;
}

/// The guest clock rate of the present samples.
inline constexpr std::uint64_t guest_clock_rate = 46'875'000;

/// Set while a frame capture is requested and not yet read; the present worker reads it.
extern std::atomic<std::uint8_t> capture_pending;
/// Enhanced-shadow failures the renderer counted; the VI import reports them once.
using diagnostics::unresolved_shadow_suppressions;

/// Where the image the registers show lies inside a RAM image of `ram_length` bytes: 0 with `out`
/// set, or 9 (`out` zero) when the registers show no image or it does not fit.
std::uint32_t compute_vi_image_range(const ViRegisterBlock& registers, std::uint64_t ram_length, ViImageRange& out);

/// One present as the pacing record sees it.
struct PresentSample {
    std::uint64_t vi_count = 0;
    std::uint64_t ticks = 0;            // guest clock
    std::uint64_t ticks_per_second = 0;  // low 32 bits used
};

/// The process-wide record through which the VI import, the controller read and the renderer's
/// present path agree on when input is sampled.
class PresentPacingRecord final : public Kiln::ReadBudgetPacing {
public:
    static constexpr std::size_t ring_entries = 64;
    struct Entry {
        std::uint64_t sample_ticks = 0;
        std::uint32_t interval = 0;  // 0: empty
        std::uint64_t input_latency_us = 0;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    /// One present of frame `id` at `now_us`; id 0 resets the record.
    void record_sample(std::uint64_t id, std::uint64_t now_us, const PresentSample& sample);
    /// The controller read sampled the devices at `now_us` (counts only while a run is going).
    void mark_input(std::uint64_t now_us);
    /// The present path's view under the mutex: the run, the last sample's id and time, the slack
    /// as the lateness and the longest recent input latency as the margin; it sets the deadline.
    void update(const std::function<void(Kiln::ReadBudgetFields&)>& use) override;

    std::uint64_t slack_us() const;
    Entry entry(std::size_t index) const;
    std::uint64_t max_input_latency_us() const noexcept { return m_max_latency.load(std::memory_order_acquire); }
    std::atomic<std::uint64_t> input_deadline_us{0};  // 0: none; every sample clears it

private:
    mutable std::mutex m_mutex;
    std::array<Entry, ring_entries> m_ring{};
    std::uint64_t m_ring_index = 0;
    PresentSample m_last{};
    std::uint64_t m_slack = 0;
    std::uint64_t m_input_mark = 0;
    std::atomic<std::uint64_t> m_max_latency{0};
    std::uint64_t m_run_start = 0;
    std::uint64_t m_last_id = 0;
    std::uint64_t m_last_time = 0;
};

PresentPacingRecord& present_pacing_record();
/// A new run of presents starts (the record reset at the current time): after the presentation
/// was retuned or its host rebuilt.
void reset_present_pacing();

/// Copies the displayed image (or, when the renderer does not know its framebuffer, the whole
/// `guest` span; nothing for an empty span) into the host's RAM image, lets the renderer present
/// the field and, with `capture`, reads the presented image back. 0, or 14 no ready host, 9 no
/// image to locate, 16 write-back off or ranges armed, 3 a bad span or range, 10 the capture was
/// not taken or not read.
std::uint32_t import_vi_image(RendererHost* host, bool capture, std::span<const std::uint8_t> guest, bool pace,
                              const PresentSample& sample);

/// What a capture's present does with the renderer's two queues, in the order it must: the present
/// thread must not show the last frame again before the render thread has processed it.
class CapturePresentQueues {
public:
    virtual ~CapturePresentQueues() = default;
    /// The state's present counter.
    virtual std::uint64_t present_counter() = 0;
    /// The render thread has processed the state's latest workload.
    virtual void wait_for_latest_workload() = 0;
    virtual void wait_for_presented(std::uint64_t present_id) = 0;
    /// Neither thread holds a workload or a slot after these.
    virtual void sync_render_thread() = 0;
    virtual void sync_presenter() = 0;
    virtual void request_capture() = 0;
    /// Stamps a new present into the last written slot and presents it.
    virtual void present_last_again() = 0;
};

/// The presents a capture needs after the field's own: with nothing new presented since `p0` (and
/// a frame before), the last frame again, so that its copy runs; then the wait for the last present.
void present_for_capture(CapturePresentQueues& queues, std::uint64_t p0);

/// The two rectangles of the swap chain that show the last source column and row of the displayed
/// VI image; `clear` is false when nothing is to be masked.
struct ViEdgeMask {
    bool clear = false;
    std::array<rhi::RenderRect, 2> rects{};
};
ViEdgeMask vi_edge_mask(const Kiln::VI& vi, std::uint64_t swap_chain_width, std::uint64_t swap_chain_height);
/// Paints those rectangles black into the present's colour attachment 0; under the callback mutex.
void mask_vi_edges(Kiln::Application* app, rhi::RenderCommandList* list);

/// The renderer draws colour images at `address`.
bool is_tracked_framebuffer(RendererHost* host, std::uint32_t address);

/// The capture's three steps: the request, the copy of the presented swap-chain image (recorded
/// into the present's command list by the present thread, after the frame was drawn into
/// `framebuffer`, under the callback mutex; with a capture phase only at a present of that display
/// phase) and the read-back of the copy.
void request_frame_capture(RendererHost& host);
void copy_presented_image(FrameDiagnostics& diagnostics, rhi::RenderCommandList* list,
                          rhi::RenderFramebuffer* framebuffer);
bool read_frame_capture(RendererHost& host);
struct FrameCaptureImage {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t pitch = 0;
    const std::uint8_t* bytes = nullptr;
    std::uint64_t byte_count = 0;
};
/// Zeros without a host; read on the thread that ran the import, after it returned.
FrameCaptureImage read_frame_capture_image(const RendererHost* host);

}  // namespace zvk::graphics
