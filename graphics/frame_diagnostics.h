#pragma once
// The renderer host's frame diagnostics: presentation as the player sees it, measured at every
// successful swap-chain present (a half-second statistics window and, while logging, one CSV row
// per present in rotating files of a "performance" folder beside the video settings); the GPU
// timing totals of the renderer's command lists and workloads; and the members the renderer's
// callbacks and the frame capture share under one mutex.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/app/application.h"
#include "runtime/diagnostics/presentation_diagnostics.h"

namespace rhi {
class RenderBuffer;
class RenderDevice;
class RenderQueryPool;
class RenderTexture;
}
namespace Kiln {
struct SampledTextureDescriptorSet;
}

namespace zvk::graphics {

/// One ring entry: eleven 64-bit words, filled by the presenting thread, copied whole by the writer.
struct FrameRecord {
    std::uint64_t elapsed_us = 0;
    std::uint64_t render_frame = 0;   // presents counted since start, this one included
    std::uint64_t interval_us = 0;    // 0 for the first present after start or a toggle
    std::uint64_t scene_frames = 0;
    std::uint64_t scene_age_us = 0;
    std::uint64_t vi = 0;             // the last scene's VI tick
    std::uint64_t queue_dropped = 0;
    diagnostics::PresentationOutput output;
    std::uint32_t target = 0;
    std::uint8_t vsync = 0;
};
static_assert(sizeof(FrameRecord) == 11 * 8);

/// The renderer state's command-list timing, in device timestamp units.
struct GpuTimingTotals {
    std::uint64_t count = 0, total = 0, last = 0, maximum = 0;
    std::uint8_t failed = 0;  // set for good by the first invalid timing point
};
/// The workload queue's timing, in device timestamp units.
struct WorkloadTimingTotals {
    std::uint64_t count = 0, total = 0, last = 0, maximum = 0;
    std::uint8_t overflow = 0;  // an invalid sample was seen; later valid ones still count
};

/// The UTC wall-clock time a capture's file names carry.
struct UtcTime {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

/// What a capture reads from the world; tests decide each.
struct FrameDiagnosticsEnvironment {
    std::function<std::uint64_t()> steady_us;   // the steady clock in µs
    std::function<UtcTime()> utc_now;
    std::function<void()> writer_wait;          // the writer's pause between drains (25 ms)
    std::filesystem::path base_directory;       // the video settings' folder
    unsigned long process_id = 0;
    std::atomic<std::uint32_t>* starts = nullptr;  // the process's start counter
    diagnostics::SceneCounters* scene = nullptr;   // the process's scene counters
    std::uint64_t segment_bytes = 16'777'216;      // a segment's counted size before the next opens
    std::function<bool(std::uint32_t)> key_down;   // a virtual key is held now; none: never
    std::function<bool(void*)> in_foreground;      // the window's root is the foreground window; none: never
};
/// The process's: steady and system clocks, its pid and counters, the 25 ms wait, the window
/// layer's key table and foreground.
FrameDiagnosticsEnvironment process_frame_diagnostics_environment(std::filesystem::path base_directory);

/// The frame capture of the presented swap-chain image, guarded by `callback_mutex`: requested by
/// the game thread, taken by the present thread's capture copy, read back by the game thread.
struct FrameCapture {
    std::vector<std::uint8_t> bytes;     // rows of `pitch` bytes, pixels blue, green, red, alpha
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t pitch = 0;             // width x 4 rounded up to 256
    bool requested = false;
    bool taken = false;
    bool failed = false;
};

class FrameDiagnostics final : public diagnostics::FramePresentationObserver {
public:
    static constexpr std::size_t ring_entries = 8192;
    static constexpr std::uint64_t ring_mask = ring_entries - 1;

    explicit FrameDiagnostics(FrameDiagnosticsEnvironment environment);
    /// As `finish`, then everything the object owns goes.
    ~FrameDiagnostics() override;
    FrameDiagnostics(const FrameDiagnostics&) = delete;
    FrameDiagnostics& operator=(const FrameDiagnostics&) = delete;

    /// Reads "performance.ini", names the capture, starts its writer and publishes the object to
    /// the presenter. `target_fps` is the custom rate, 0 in original mode. Throws when the writer
    /// thread cannot be made.
    void start(void* window, std::uint32_t target_fps, bool unlimited, bool vsync);
    void on_frame_presented(std::uint64_t now_us, std::uint32_t target, std::uint8_t vsync) override;
    /// Stops accepting, waits for the calls inside, lets the writer drain and joins it; once.
    std::int32_t finish() override;
    /// The F8 switch (on the presenting thread): the next record's interval is 0 and the statistics
    /// window starts again.
    void toggle_logging() noexcept;
    /// The F8 key's state at a present: a press (not a held key) toggles logging. Only while the
    /// window's root is the foreground window does the key count.
    void observe_f8() noexcept;

    // The overlay's view, on the presenting thread.
    double output_fps() const noexcept { return m_output_fps; }
    double scene_fps() const noexcept { return m_scene_fps; }
    double mean_ms() const noexcept { return m_mean_ms; }
    double max_ms() const noexcept { return m_max_ms; }
    bool enhanced_presentation() const noexcept { return m_enhanced_presentation.load(std::memory_order_relaxed); }
    /// A live video change that starts or stops pacing the presentation.
    void set_enhanced_presentation(bool paced) noexcept { m_enhanced_presentation.exchange(paced ? 1 : 0); }
    bool writer_failed() const noexcept { return m_writer_failed.load(std::memory_order_acquire) != 0; }
    std::uint64_t dropped() const noexcept { return m_dropped.load(std::memory_order_relaxed); }
    bool logging() const noexcept { return m_logging.load(std::memory_order_relaxed) != 0; }
    bool overlay() const noexcept { return m_overlay; }
    /// Records waiting for the writer.
    std::uint64_t queued() const noexcept;
    const std::string& base_name() const noexcept { return m_base_name; }
    const std::string& description() const noexcept { return m_description; }
    const std::filesystem::path& folder() const noexcept { return m_folder; }

    // The renderer's callbacks, the GPU timing and the frame capture. `callback_mutex` guards
    // `device`, `readback_buffer`, `frame_capture` and the callback bodies.
    Kiln::Application* application = nullptr;
    rhi::RenderDevice* device = nullptr;
    Kiln::DeviceCreatedCallback saved_device_created = nullptr;
    Kiln::PresentRecordedCallback saved_present_commands = nullptr;
    Kiln::RendererEndedCallback saved_device_released = nullptr;
    std::unique_ptr<rhi::RenderBuffer> readback_buffer;
    std::unique_ptr<rhi::RenderQueryPool> timestamp_pool;
    diagnostics::GpuTimingHook gpu_timing_hook_record;
    GpuTimingTotals state_gpu;
    WorkloadTimingTotals workload_gpu;
    const void* state_source = nullptr;    // the renderer state whose command lists are timed
    const void* workload_queue = nullptr;  // the only source accepted for workload timings
    mutable std::mutex timing_mutex;       // guards both totals; the state's flags stay its thread's
    bool timing_begun = false;
    bool timing_end_recorded = false;
    FrameCapture frame_capture;
    std::mutex callback_mutex;

    // The performance overlay's objects, on the presenting thread under `callback_mutex`: a
    // 168 x 53 RGBA texture, its 40,704-byte upload buffer (rows of 192 pixels), the set binding
    // it with the overlay sampler, and the five lines last rasterised into it.
    std::unique_ptr<rhi::RenderTexture> overlay_texture;
    std::unique_ptr<rhi::RenderBuffer> overlay_upload;
    std::unique_ptr<Kiln::SampledTextureDescriptorSet> overlay_descriptors;
    std::array<std::array<char, 64>, 5> overlay_text{};
    std::uint32_t overlay_text_valid = 0;

    /// The function of `gpu_timing_hook_record`.
    static void gpu_timing_event(void* owner, std::uint32_t type, const void* source, void* argument);
    /// Claims the process's GPU timing hook for this object; false without a device or when
    /// another record holds it.
    bool attach_gpu_timing();
    /// Gives the hook back when this object's record holds it.
    void detach_gpu_timing() noexcept;
    /// What the device-released callback clears: the readback buffer, the shared presentation
    /// records, the GPU timing hook, the timestamp pool and the device.
    void release_device_objects();

    /// Copies of the totals for the host (the game thread).
    GpuTimingTotals read_gpu_timing() const;
    WorkloadTimingTotals read_frame_timing() const;
    /// The code of the state timing error that disabled state timing; 0 none.
    std::uint32_t state_timing_error() const noexcept { return m_last_state_error; }

private:
    void run_writer() noexcept;
    void write_records();
    void state_timing(std::uint32_t type, void* argument);
    void fail_state_timing(std::uint32_t code) noexcept;

    FrameDiagnosticsEnvironment m_environment;
    std::array<FrameRecord, ring_entries> m_records;
    std::atomic<std::uint64_t> m_head{0};
    std::atomic<std::uint64_t> m_tail{0};
    std::atomic<std::uint8_t> m_stopping{0};
    std::atomic<std::uint8_t> m_writer_failed{0};
    std::atomic<std::uint8_t> m_accepting{1};
    std::atomic<std::int32_t> m_in_flight{0};
    std::thread m_writer;
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
    std::filesystem::path m_folder;
    std::string m_base_name;
    std::string m_description;
    void* m_window = nullptr;
    std::atomic<std::uint8_t> m_logging{0};
    bool m_f8_down = false;
    bool m_overlay = true;
    std::uint64_t m_start_us = 0;
    std::uint64_t m_last_present_us = 0;
    std::uint64_t m_render_frame = 0;
    std::atomic<std::uint64_t> m_dropped{0};
    std::uint64_t m_window_start_us = 0;
    std::uint64_t m_window_frames = 0;
    std::uint64_t m_window_scene_start = 0;
    std::uint64_t m_window_max_interval_us = 0;
    double m_output_fps = 0, m_scene_fps = 0, m_mean_ms = 0, m_max_ms = 0;
    std::atomic<std::uint8_t> m_enhanced_presentation{0};
    std::uint32_t m_last_state_error = 0;

    // The writer's own state.
    struct Segment;
    std::unique_ptr<Segment> m_segment;
};

}  // namespace zvk::graphics
