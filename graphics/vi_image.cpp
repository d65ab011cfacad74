/*
 * Works out which bytes of RAM the VI registers display, copies guest memory into the renderer's
 * RAM image, and has the registers captured so that a present can follow. Each new present feeds a
 * pacing record that estimates slack and input latency from consecutive samples. A frame capture
 * runs in three steps that must keep their order: request it, let a present record the copy into a
 * readback buffer, then read that buffer back. The last part blacks out the right and bottom edge
 * of the displayed picture.
 */
#include "graphics/vi_image.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "graphics/frame_diagnostics.h"
#include "render/app/app.h"
#include "render/app/presenter.h"
#include "render/core/present_queue.h"
#include "render/core/render_target.h"
#include "render/rhi/vulkan/vulkan.h"
#include "render/core/present_scene.h"
#include "render/core/presentation_log.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/diagnostics/interpolation_trace_events.h"
#include "runtime/diagnostics/presentation_diagnostics.h"

namespace zvk::graphics {

// Nonzero from request_frame_capture until read_frame_capture ends the request, whether or not an
// image was obtained.
std::atomic<std::uint8_t> capture_pending{0};

namespace {

// Stays true once set, so import_vi_image writes its support log line at most once per process.
std::atomic<bool> unresolved_suppression_reported{false};

// 2^64 is exactly representable as a double while 2^64 - 1 is not, so range checks compare against
// this value.
constexpr double two_to_64 = 18446744073709551616.0;

// Indexes into the register block. The two start registers each pack a start in bits 16 to 25 and
// an end in bits 0 to 9.
enum Register : std::size_t { status = 0, origin = 1, width_register = 2, current = 4, h_start = 9, v_start = 10,
                              x_scale = 12, y_scale = 13 };

// A monotonic clock, so differences between samples survive changes of the wall clock. Times
// passed to mark_input must come from the same clock, because record_sample subtracts them.
std::uint64_t steady_microseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

/// The nearest integer, halves away from zero; none when the value does not fit 64 bits.
bool round_to_count(double value, std::uint64_t& out) {
    if (!std::isfinite(value) || value <= 0.0 || value > two_to_64) return false;
    const double rounded = std::round(value);
    // Checked before the cast, since converting a double of 2^64 or more to a 64-bit integer is
    // undefined.
    if (rounded >= two_to_64) return false;
    out = static_cast<std::uint64_t>(rounded);
    // A value below one half rounds to 0 and counts as failure, so callers never go on with an
    // empty size.
    return out != 0;
}

// A register without a pointer reads as 0. If that is the status register, compute_vi_image_range
// sees pixel type 0 and reports the image as unlocatable.
ViRegisterBlock live_registers(const Kiln::Application& app) {
    ViRegisterBlock registers{};
    for (std::size_t i = 0; i < registers.size(); i++) {
        const std::uint32_t* pointer = app.core.viRegisters[i];
        registers[i] = pointer != nullptr ? *pointer : 0;
    }
    return registers;
}

}  // namespace

std::uint32_t compute_vi_image_range(const ViRegisterBlock& r, std::uint64_t ram_length, ViImageRange& out) {
    // Cleared first, so a failed call leaves an empty range instead of the previous image's.
    out = {};
    const std::uint32_t type = r[status] & 3;
    if (type != 2 && type != 3) return import_result::unlocatable;
    const std::uint64_t bytes_per_pixel = type == 2 ? 2 : 4;
    const std::uint64_t width = r[width_register] & 0xFFF;
    const std::uint32_t hs = (r[h_start] >> 16) & 0x3FF, he = r[h_start] & 0x3FF;
    const std::uint32_t vs = (r[v_start] >> 16) & 0x3FF, ve = r[v_start] & 0x3FF;
    const std::uint32_t xs = r[x_scale] & 0xFFF, ys = r[y_scale] & 0xFFF;
    // Rejecting empty or reversed spans here keeps the unsigned subtractions below from wrapping
    // and the row size from being 0.
    if (width == 0 || hs == 0 || xs == 0 || ys == 0 || hs >= he || vs >= ve) return import_result::unlocatable;

    // An interlaced mode whose displayed span is narrower than the line shows every other pixel.
    const bool serrate = (r[status] & 0x40) != 0;
    std::uint64_t line = width;
    // With width 640, a span of 640 and an X scale of 512, 320 pixels are displayed, which is
    // below 640 / 1.875 = 341.3, so the line becomes 320.
    if (serrate && static_cast<double>(he - hs) * xs / 1024.0 < static_cast<double>(width) / 1.875) {
        if (width < 2) return import_result::unlocatable;
        line = width / 2;
    }
    std::uint64_t n = 0;
    // Halving the line doubles the line count, so the range covers the same amount of memory. With
    // a vertical span of 474, a Y scale of 1024 and an unhalved line, n is 237.
    if (!round_to_count(static_cast<double>(ve - vs) * ys * static_cast<double>(width) /
                            (static_cast<double>(line) * 2048.0),
                        n))
        return import_result::unlocatable;
    std::uint64_t quarters = 0;
    // Gives the smallest multiple of 4 above n: 237 becomes 59.75, then 60, then 240 lines. An
    // exact multiple also moves up a step, so 236 gives 240 as well. vi_edge_mask rounds its
    // height by the same rule.
    if (!round_to_count((static_cast<double>(n) + 2.0) / 4.0, quarters) ||
        quarters > std::numeric_limits<std::uint64_t>::max() / 4)
        return import_result::unlocatable;
    const std::uint64_t lines = 4 * quarters;

    // The odd field of an interlaced mode starts one line further on.
    const std::uint64_t field_step = serrate && (r[current] & 1) != 0 ? 2 : 1;
    const std::uint64_t o = r[origin] & 0xFFFFFF;
    // Undoes the line offset that the origin carries: at width 320 with 2 bytes per pixel, origin
    // 0x200280 goes back 640 bytes to 0x200000. The full width is used here, even when the line
    // was halved.
    const std::uint64_t back = width * bytes_per_pixel * field_step;
    // An origin smaller than the step back is kept as it is, because the subtraction would wrap.
    const std::uint64_t start = o >= back ? o - back : o;

    const std::uint64_t row = line * bytes_per_pixel;
    if (lines > std::numeric_limits<std::uint64_t>::max() / row) return import_result::unlocatable;
    const std::uint64_t bytes = row * lines;
    // The first test guards the subtraction in the second. Comparing the remaining length avoids
    // forming start + bytes, which could overflow.
    if (start > ram_length || ram_length - start < bytes) return import_result::unlocatable;
    out = {static_cast<std::uint32_t>(start), line, lines, bytes_per_pixel};
    return host_result::ok;
}

// ---- Present pacing ----------------------------------------------------------------------------

void PresentPacingRecord::record_sample(std::uint64_t id, std::uint64_t now_us, const PresentSample& s) {
    std::lock_guard lock(m_mutex);
    const bool consecutive = id != 0 && m_run_start != 0 && id == m_last_id + 1;
    if (!consecutive) m_run_start = id;
    input_deadline_us.store(0, std::memory_order_relaxed);
    // The pending input mark is used up by this sample, even when the sample is rejected and its
    // latency dropped.
    const std::uint64_t latency = m_input_mark != 0 && now_us > m_input_mark ? now_us - m_input_mark : 0;
    m_input_mark = 0;
    std::uint64_t max_latency = 0;

    // Both differences wrap if a counter went backwards; the comparisons in accepted rule that out
    // before either value is used.
    const std::uint64_t dv = s.vi_count - m_last.vi_count;
    const std::uint64_t dt = s.ticks - m_last.ticks;
    const std::uint32_t f = static_cast<std::uint32_t>(s.ticks_per_second);
    const bool accepted = consecutive && f != 0 && f == static_cast<std::uint32_t>(m_last.ticks_per_second) &&
                          s.vi_count > m_last.vi_count && dv <= 6 && s.ticks > m_last.ticks && dt <= 0xFFFF'FFFFu;
    if (accepted) {
        std::uint64_t longest = 0;
        for (const Entry& e : m_ring) {
            // Skips unused slots, whose interval is 0, and entries older than one second, as f is
            // the number of ticks per second.
            if (e.interval == 0 || s.ticks - e.sample_ticks > f) continue;
            longest = std::max<std::uint64_t>(longest, e.interval);
            max_latency = std::max(max_latency, e.input_latency_us);
        }
        max_latency = std::max(max_latency, latency);
        // Stored after the scan, so longest covers earlier intervals only and the new one is
        // compared against them.
        m_ring[m_ring_index] = {s.ticks, static_cast<std::uint32_t>(dt), latency};
        // Wrapping with a mask needs ring_entries to be a power of two.
        m_ring_index = (m_ring_index + 1) & (ring_entries - 1);
        // Slack is how much earlier this present came than the longest recent interval plus one
        // VI. At 1,000,000 ticks per second, with longest 50,000, dt 33,333 and dv 2, base is
        // 66,666 and the slack 33,333 microseconds. With an empty ring it is one VI, here 16,666.
        const std::uint64_t base = (longest != 0 ? longest : dt) + dt / dv;
        m_slack = base > dt ? (base - dt) * 1'000'000 / f : 0;
    } else {
        m_ring.fill(Entry{});
        m_ring_index = 0;
        m_slack = 0;
    }
    m_max_latency.store(max_latency, std::memory_order_release);
    m_last_id = id;
    m_last_time = now_us;
    m_last = s;
}

void PresentPacingRecord::mark_input(std::uint64_t now_us) {
    std::lock_guard lock(m_mutex);
    // Keeps the first mark after a sample, so latency is measured from the oldest input not yet
    // presented. Marks are ignored while no run is in progress, that is, when the last id is 0.
    if (m_last_id != 0 && m_input_mark == 0) m_input_mark = now_us;
}

// Hands a snapshot to the callback while holding the lock, so no sample can arrive between reading
// the fields and storing the result. Only readDeadlineUs is written back; changes to the other
// fields are dropped. The next record_sample clears the deadline again.
void PresentPacingRecord::update(const std::function<void(Kiln::ReadBudgetFields&)>& use) {
    std::lock_guard lock(m_mutex);
    Kiln::ReadBudgetFields fields;
    fields.readDeadlineUs = input_deadline_us.load(std::memory_order_relaxed);
    fields.latenessUs = m_slack;
    fields.marginUs = m_max_latency.load(std::memory_order_acquire);
    fields.runStartId = m_run_start;
    fields.lastPublishedId = m_last_id;
    fields.lastPublishUs = m_last_time;
    use(fields);
    input_deadline_us.store(fields.readDeadlineUs, std::memory_order_relaxed);
}

std::uint64_t PresentPacingRecord::slack_us() const {
    std::lock_guard lock(m_mutex);
    return m_slack;
}

PresentPacingRecord::Entry PresentPacingRecord::entry(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    // Indexes beyond the ring wrap around instead of reading out of bounds.
    return m_ring[index & (ring_entries - 1)];
}

PresentPacingRecord& present_pacing_record() {
    static PresentPacingRecord record;
    return record;
}

// Id 0 is never consecutive, so this empties the ring and makes the next numbered sample start a
// new run.
void reset_present_pacing() { present_pacing_record().record_sample(0, steady_microseconds(), {}); }

// ---- Frame capture -----------------------------------------------------------------------------

void request_frame_capture(RendererHost& host) {
    if (host.diagnostics == nullptr) return;
    FrameDiagnostics& d = *host.diagnostics;
    std::lock_guard lock(d.callback_mutex);
    FrameCapture& c = d.frame_capture;
    c.bytes.clear();
    c.requested = true;
    capture_pending.store(1);
    c.taken = false;
    c.failed = false;
}

void copy_presented_image(FrameDiagnostics& d, rhi::RenderCommandList* list,
                          rhi::RenderFramebuffer* framebuffer) {
    // With the interpolation trace a capture can be held for one display frame of the game frame.
    const int phase = diagnostics::diagnostic_capture_phase();
    const diagnostics::PresentationOutput shown = *diagnostics::thread_frame_record();
    // Returns without marking a failure, so the request stays open for a later present with the
    // wanted phase.
    if (phase >= 0 && static_cast<std::uint32_t>(phase) != shown.output_phase) return;
    FrameCapture& c = d.frame_capture;
    if (!c.requested || c.taken || c.failed) return;
    Kiln::Application* app = d.application;
    if (app == nullptr || app->swapChain == nullptr || app->presenter == nullptr || app->presentQueue == nullptr ||
        d.device == nullptr || list == nullptr || framebuffer == nullptr)
        return;
    const auto& framebuffers = app->presenter->swapChainFramebuffers;
    std::uint32_t index = 0;
    while (index < framebuffers.size() && framebuffers[index].get() != framebuffer) index++;
    rhi::RenderSwapChain& chain = *app->swapChain;
    // A framebuffer that is not in the list leaves index at the list's size, which this test turns
    // into a failed capture.
    if (index >= chain.getTextureCount()) {
        c.failed = true;
        return;
    }
    rhi::RenderTexture* texture = chain.getTexture(index);
    c.width = chain.getWidth();
    c.height = chain.getHeight();
    // Vulkan swap chains made without copy-source usage cannot be read.
    if (texture == nullptr || c.width == 0 || c.height == 0 ||
        (app->createdGraphicsAPI == 1 && !rhi::swapChainCopySourceSupported())) {
        c.failed = true;
        return;
    }
    // Rounds the row up to a multiple of 256 bytes: a width of 1000 needs 4000 bytes and gets a
    // pitch of 4096. The footprint below takes this in pixels, hence pitch / 4 = 1024. Readers
    // must step by the pitch, not by the width.
    c.pitch = (c.width * 4 + 255) & ~std::uint64_t{255};
    rhi::RenderBufferDesc desc;
    desc.size = c.pitch * c.height;
    desc.heapType = rhi::RenderHeapType::READBACK;
    d.readback_buffer = d.device->createBuffer(desc);
    if (d.readback_buffer == nullptr) {
        c.failed = true;
        return;
    }
    const rhi::RenderTextureBarrier to_copy{texture, rhi::RenderTextureLayout::COPY_SOURCE};
    list->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &to_copy, 1);
    rhi::RenderTextureCopyLocation destination;
    destination.buffer = d.readback_buffer.get();
    destination.type = rhi::RenderTextureCopyType::PLACED_FOOTPRINT;
    destination.placedFootprint = {rhi::RenderFormat::B8G8R8A8_UNORM, static_cast<std::uint32_t>(c.width),
                                   static_cast<std::uint32_t>(c.height), 1, static_cast<std::uint32_t>(c.pitch / 4), 0};
    rhi::RenderTextureCopyLocation source;
    source.texture = texture;
    source.type = rhi::RenderTextureCopyType::SUBRESOURCE;
    source.subresource = {0, 0};
    const rhi::RenderBox box{0, 0, 0, static_cast<std::int32_t>(c.width), static_cast<std::int32_t>(c.height), 1};
    list->copyTextureRegion(destination, source, 0, 0, 0, &box);
    // The image is still to be shown, so it must return to the present layout after the copy.
    const rhi::RenderTextureBarrier to_present{texture, rhi::RenderTextureLayout::PRESENT};
    list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_present, 1);
    if (phase >= 0)
        diagnostics::write_interpolation_trace("capture-copy", shown.output_vi, shown.rate, 0, shown.output_phase,
                                               static_cast<std::int32_t>(shown.output_count), shown.blend_factor,
                                               c.width, c.height);
    // Means the copy has been recorded, not that the GPU has run it. The buffer must not be read
    // until that present is done, which is why present_for_capture waits.
    c.taken = true;
}

bool read_frame_capture(RendererHost& host) {
    if (host.diagnostics == nullptr) return false;
    FrameDiagnostics& d = *host.diagnostics;
    std::lock_guard lock(d.callback_mutex);
    FrameCapture& c = d.frame_capture;
    // Ends the request on success and failure alike, so later presents stop copying.
    c.requested = false;
    capture_pending.store(0);
    if (!c.taken || c.failed || d.readback_buffer == nullptr || c.width == 0 || c.height == 0 ||
        c.pitch > std::numeric_limits<std::uint64_t>::max() / c.height)
        return false;
    const std::uint64_t bytes = c.pitch * c.height;
    const rhi::RenderRange range{0, bytes};
    const auto* mapped = static_cast<const std::uint8_t*>(d.readback_buffer->map(0, &range));
    if (mapped == nullptr) return false;
    // Copies the bytes out before unmapping, as the mapped pointer is invalid afterwards.
    c.bytes.assign(mapped, mapped + bytes);
    d.readback_buffer->unmap(0, nullptr);
    return true;
}

// The result points into the capture's own byte vector, so it holds only until the next request or
// read changes that vector. Without a successful read the byte count is 0.
FrameCaptureImage read_frame_capture_image(const RendererHost* host) {
    if (host == nullptr || host->diagnostics == nullptr) return {};
    const FrameCapture& c = host->diagnostics->frame_capture;
    return {c.width, c.height, c.pitch, c.bytes.data(), c.bytes.size()};
}

namespace {

/// The application's workload and present queues behind a capture's present.
class RendererQueues final : public CapturePresentQueues {
public:
    RendererQueues(RendererHost& host, Kiln::State& state, Kiln::PresentQueue& queue)
        : m_host(host), m_state(state), m_queue(queue) {}
    std::uint64_t present_counter() override { return m_state.presentCounter; }
    void wait_for_latest_workload() override {
        if (m_state.workloadQueue != nullptr) m_state.workloadQueue->waitForProcessed(m_state.submissionCounter);
    }
    void wait_for_presented(std::uint64_t present_id) override { m_queue.waitForPresented(present_id); }
    void sync_render_thread() override {
        if (m_state.workloadQueue != nullptr) m_state.workloadQueue->syncWithRenderThread();
    }
    void sync_presenter() override { m_queue.syncPresenter(); }
    void request_capture() override { request_frame_capture(m_host); }
    // Queues the last written slot again under a new present, which gives the capture something to
    // copy when the game has submitted no new image.
    void present_last_again() override {
        m_state.advancePresent(m_queue.slots[static_cast<std::size_t>(m_queue.lastWritten())], 1);
        m_queue.presentLatest();
    }

private:
    RendererHost& m_host;
    Kiln::State& m_state;
    Kiln::PresentQueue& m_queue;
};

}  // namespace

// ---- The import --------------------------------------------------------------------------------

bool is_tracked_framebuffer(RendererHost* host, std::uint32_t address) {
    if (host == nullptr || !host->operational() || host->application->state == nullptr) return false;
    if (address >= renderer_ram_size) return false;
    const Kiln::Framebuffer* framebuffer = host->application->state->framebufferManager.find(address);
    return framebuffer != nullptr && framebuffer->lastDrawUsage == Kiln::RenderTarget::colorUsage;
}

std::uint32_t import_vi_image(RendererHost* host, bool capture, std::span<const std::uint8_t> guest, bool pace,
                              const PresentSample& sample) {
    if (host == nullptr || !host->operational() || host->application->state == nullptr) return host_result::not_ready;
    Kiln::Application& app = *host->application;
    Kiln::State& state = *app.state;
    // The plain loads keep the usual path cheap, and the exchange lets a single thread write the
    // line if several arrive together.
    if (!unresolved_suppression_reported.load() && unresolved_shadow_suppressions.load() != 0 &&
        !unresolved_suppression_reported.exchange(true))
        diagnostics::append_support_log("failure=enhanced-shadows/unresolved-suppressed");

    // Any nonzero code is a failure and ends the import before RAM or the present counter is
    // touched.
    if (const std::uint32_t r = compute_vi_image_range(live_registers(app), host->ram_image.size(), host->vi_image_range))
        return r;
    // Taken before the registers are captured, so a later comparison shows whether this call
    // produced a new present.
    const std::uint64_t p0 = state.presentCounter;
    const bool paused = state.displayListsPaused != 0;
    Kiln::PresentQueue* queue = app.presentQueue.get();

    bool partial = false;
    if (const std::uint64_t n = guest.size(); n != 0) {
        // Guest bytes are accepted only with write-back enabled and no ranges armed.
        if (!host->write_back || host->ranges_armed) return host_result::ranges_armed;
        const Kiln::VI vi = Kiln::readVIRegisters(app.core.viRegisters);
        const std::uint32_t f = vi.fbPixelSize();
        if (f != 2 && f != 3) return import_result::unlocatable;
        const auto dimensions = vi.fbDimensions();
        // The shift turns the pixel size code into bytes: code 2 doubles and code 3 quadruples, so
        // 320 by 240 at code 2 is 153,600 bytes.
        const std::uint64_t m = (std::uint64_t{dimensions[0]} * dimensions[1]) << (f - 1);
        const std::uint64_t a = vi.fbAddress();
        if (m == 0 || a > n || n - a < m) return import_result::unlocatable;
        const Kiln::Framebuffer* framebuffer = state.framebufferManager.find(vi.fbAddress());
        const std::uint64_t s = framebuffer != nullptr && framebuffer->address < framebuffer->addressEnd
                                    ? framebuffer->addressEnd - framebuffer->address
                                    : 0;
        // A partial import needs a known framebuffer that matches the displayed one in address,
        // width and pixel size and fits in the guest memory. Otherwise the whole guest span is
        // imported.
        const bool usable = framebuffer != nullptr && framebuffer->address == a && framebuffer->width == dimensions[0] &&
                            framebuffer->siz == f && s != 0 && n - a >= s && !host->developer_mode && !paused;
        partial = usable && (queue == nullptr || queue->skipFramebufferLookup == 0);
        // Covers the larger of the displayed image and the tracked framebuffer; both were checked
        // to fit behind a.
        const ByteRange range = partial ? ByteRange{a, a + std::max(m, s)} : ByteRange{0, n};
        if (const std::uint32_t r = import_guest_range(guest, host->ram_image.span(), range, host->written_back_ranges))
            return r;
        if (diagnostics::interpolation_trace_enabled()) {
            diagnostics::write_interpolation_trace("vi-import-range", current_submit_frame.load(),
                                                   static_cast<std::uint32_t>(range.begin),
                                                   static_cast<std::int32_t>(range.end), partial ? 1u : 0u, 0, 0.0f,
                                                   host->generation, host->written_back_ranges.size());
        }
    }
    // A full import advances the generation, and so does a call without guest bytes, because
    // partial is then still false.
    if (!partial) advance_ram_generation(*host);
    // Must come before the registers are captured, or the present that follows could pass without
    // being copied.
    if (capture) request_frame_capture(*host);

    app.captureViRegisters();

    const std::uint64_t p1 = state.presentCounter;
    if (p1 != p0) {
        const bool paced = pace && !capture && !host->developer_mode && !paused;
        // Captures, developer mode, paused display lists and unpaced calls pass id 0, which breaks
        // the run so that their timing does not enter the estimates. No sample is recorded if no
        // new present came about.
        present_pacing_record().record_sample(paced ? p1 : 0, steady_microseconds(), sample);
    }
    if (app.enhancementConfiguration.presentationMode == Kiln::PresentationMode::SkipBuffering && !paused)
        record_presented_vi(Kiln::readVIRegisters(app.core.viRegisters), current_submit_frame.load());
    if (!capture) return host_result::ok;

    if (queue != nullptr) {
        RendererQueues queues(*host, state, *queue);
        present_for_capture(queues, p0);
    }
    return read_frame_capture(*host) ? host_result::ok : import_result::capture_failed;
}

// If the counter still equals p0, the import produced no present, so the last one is repeated.
// With p0 at 0 nothing has been presented yet and there is nothing to repeat.
void present_for_capture(CapturePresentQueues& queues, std::uint64_t p0) {
    if (p0 != 0 && p0 == queues.present_counter()) {
        queues.wait_for_latest_workload();
        queues.wait_for_presented(p0);
        queues.sync_render_thread();
        queues.sync_presenter();
        // Requested again after the queues have drained, so a copy made by an older present is
        // discarded and the repeated one is taken.
        queues.request_capture();
        queues.present_last_again();
    }
    // Reads the counter afresh, since p0 would name the older present.
    queues.wait_for_presented(queues.present_counter());
    queues.sync_presenter();
}

// ---- Edge masking ------------------------------------------------------------------------------

ViEdgeMask vi_edge_mask(const Kiln::VI& vi, std::uint64_t swap_chain_width, std::uint64_t swap_chain_height) {
    const auto [fw, fh] = vi.fbDimensions();
    if (!vi.isVisible() || fw == 0 || fh == 0 || swap_chain_width == 0 || swap_chain_height == 0) return {};
    const std::uint32_t h = vi.registers[9], v = vi.registers[10], sync = vi.registers[6] & 0x3FF;
    const std::uint32_t h_start = (h >> 16) & 0x3FF, h_end = h & 0x3FF;
    const std::uint32_t v_start = (v >> 16) & 0x3FF, v_end = v & 0x3FF;
    if (h == 0 || h_start >= h_end || v_start >= v_end) return {};
    const std::uint32_t x = (h_end - h_start) >> 1;
    // Rounds up to the next multiple of 4: a span of 474 gives 237, then 241, then 240.
    const std::uint32_t y = (((v_end - v_start) >> 1) + 4) & ~3u;
    double pair_x = 0, pair_y = 0;
    if (sync >= 600 && sync <= 650) {
        pair_x = 6.0 * x;
        pair_y = 5.0 * y;
    } else if (sync >= 500 && sync <= 550) {
        pair_x = x;
        pair_y = y;
    } else {
        return {};
    }
    const double width = static_cast<double>(swap_chain_width), height = static_cast<double>(swap_chain_height);
    // The smaller ratio fits the picture whole and centred. For 320 by 240 in 1920 by 1080, the
    // scale is min(4.5, 6) = 4.5, the picture is 1440 by 1080, and it spans 240 to 1680.
    const double scale = std::min(height / pair_y, width / pair_x);
    if (!std::isfinite(scale) || scale <= 0) return {};
    const double dw = pair_x * scale, dh = pair_y * scale;
    const auto nearest = [](double value) { return static_cast<std::int32_t>(std::round(value)); };
    const std::int32_t left = nearest((width - dw) / 2), top = nearest((height - dh) / 2);
    const std::int32_t right = nearest((width - dw) / 2 + dw), bottom = nearest((height - dh) / 2 + dh);
    // Rounded up so a scaled pixel is fully covered: 1440 / 320 = 4.5 gives a strip of 5, from
    // 1675 to 1680.
    const auto cw = static_cast<std::int32_t>(std::ceil(dw / fw));
    const auto rh = static_cast<std::int32_t>(std::ceil(dh / fh));
    // Also catches a horizontal span of 1, which halves to x = 0 and leaves left equal to right.
    if (left >= right || top >= bottom || std::max(cw, rh) < 1) return {};
    return {true,
            {rhi::RenderRect{std::max(left, right - cw), top, right, bottom},
             rhi::RenderRect{left, std::max(top, bottom - rh), right, bottom}}};
}

void mask_vi_edges(Kiln::Application* app, rhi::RenderCommandList* list) {
    if (app == nullptr || app->swapChain == nullptr || list == nullptr) return;
    const ViEdgeMask mask = vi_edge_mask(Kiln::readVIRegisters(app->core.viRegisters), app->swapChain->getWidth(),
                                         app->swapChain->getHeight());
    // Clears colour attachment 0 to opaque black inside the two strips and leaves the rest of the
    // picture alone.
    if (mask.clear) list->clearColor(0, rhi::RenderColor{0.0f, 0.0f, 0.0f, 1.0f}, mask.rects.data(), 2);
}

}  // namespace zvk::graphics
