#pragma once
// The presentation path's process-wide diagnostics, completed on the way out of the process: the
// interpolation trace's end line, one captured enhanced-shadow frame as JSON and the blur source
// audit as CSV; their switches; and the slot of the renderer's GPU timing observer. The recording
// code belongs to the renderer; these objects own the files.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/diagnostics/async_diagnostic_file.h"

namespace zvk::diagnostics {

/// `ZVK_DIAGNOSTIC_BLUR` as one character "1" to "5"; anything else 0.
int parse_blur_mode(const std::optional<std::string>& value) noexcept;
/// `ZVK_DIAGNOSTIC_CAPTURE_PHASE` 0 to 63, given only with an interpolation trace; else -1.
int parse_capture_phase(const std::optional<std::string>& phase, const std::optional<std::string>& trace) noexcept;

/// The video settings' blur: 0 off, 1 reduced, 2 original; reduced until the renderer host
/// stores the settings' value.
std::atomic<std::uint32_t>& blur_setting() noexcept;

/// The switches, read once per process and kept.
int diagnostic_blur_mode() noexcept;
/// `ZVK_DIAGNOSTIC_BLUR_AUDIT` exactly "1", or blur mode 5; on while a `ScopedBlurSourceAudit` lives.
bool blur_audit_enabled() noexcept;
int diagnostic_capture_phase() noexcept;

/// `ZVK_DIAGNOSTIC_RAIN_INTERPOLATION`: on when unset or exactly "1". The native rain capture
/// and the presentation's rain compositing read the same switch.
bool parse_rain_interpolation(const std::optional<std::string>& value) noexcept;
bool rain_interpolation_enabled() noexcept;
/// A comparison baseline: exactly "1" with a capture phase (not -1).
bool parse_overlay_baseline(const std::optional<std::string>& value, int capture_phase) noexcept;
/// `ZVK_DIAGNOSTIC_PRESENT_OVERLAY_BASELINE`: CPU writes are not composited at presentation.
bool present_overlay_baseline() noexcept;
/// `ZVK_DIAGNOSTIC_CPU_WRITE_BASELINE`: retained CPU overlays are not shown.
bool cpu_write_baseline() noexcept;

/// `ZVK_DIAGNOSTIC_ENHANCED_SHADOWS_STRICT`: exactly "1" strict, exactly "0" not, anything else
/// (unset, empty, longer) `default_value`.
bool parse_enhanced_shadows_strict(const std::optional<std::string>& value, bool default_value) noexcept;
/// The game session's switch, read by its environment table and handed over once at set-up
/// (nothing: the variable was unset or not "1" or "0").
void set_enhanced_shadows_strict(std::optional<bool> strict) noexcept;
/// What the session handed over; nothing when it handed over nothing or no session did.
std::optional<bool> enhanced_shadows_strict_setting() noexcept;
/// The switch: as the session handed it over, else `default_value`. A renderer without a game
/// session (the harness, the renderer's own tests) reads the variable itself, once per process.
bool enhanced_shadows_strict(bool default_value) noexcept;
/// Enhanced-shadow failures that were counted instead of stopping the program: the renderer
/// raises it, the graphics bridge reports it once.
inline std::atomic<std::uint64_t> unresolved_shadow_suppressions{0};

/// One line per interpolated presentation, written by the renderer host; the file that
/// `ZVK_KILN_INTERPOLATION_TRACE` names.
class InterpolationTrace {
public:
    explicit InterpolationTrace(std::filesystem::path path);
    /// The process's trace, created on first use.
    static InterpolationTrace& instance();

    /// Appends one whole line (ending in "\n"); nothing once finished or without a path.
    void write_line(std::string_view line);
    /// Once: closes the stream and appends the end line with the dropped count and whether
    /// anything went wrong.
    void finish();
    /// It has a file to write.
    bool enabled() const noexcept { return !m_path.empty(); }

private:
    std::mutex m_mutex;
    AsyncDiagnosticFile m_stream;
    std::filesystem::path m_path;
    bool m_finished = false;
};

/// A flat shadow's producer as the frame matcher saw it: the receiver's object and owner, its flat
/// light and control words, this frame's pose {x, y, z, size} and last size, and the frame
/// before's.
struct ShadowProducer {
    std::uint32_t object = 0;
    std::uint64_t owner = 0;
    std::uint64_t light_control = 0;
    std::array<float, 4> pose{};
    std::array<float, 4> previous_pose{};
    float last_size = 0.0f;
    float previous_last_size = 0.0f;
    std::uint8_t position_valid = 0;
};

/// One vertex of a caster or a receiver: height is y less the receiver's height offset.
struct ShadowVertex {
    float x = 0.0f, height = 0.0f, z = 0.0f;
    std::uint32_t source_slot = 0;
    float previous_x = 0.0f, previous_height = 0.0f, previous_z = 0.0f;
    float opacity = 1.0f, previous_opacity = 1.0f;
    std::array<float, 3> reserved{};
};

/// One actor whose blob shadows the renderer replaces: its casters and receivers as ranges of
/// the frame's vertices, the light {offset x, z; previous offset x, z} and the square region
/// {origin x, origin z, size, 1 / size} its shadow map covers.
struct ShadowActor {
    std::uint32_t object = 0;
    std::uint32_t caster_start = 0, caster_count = 0;
    std::uint32_t receiver_start = 0, receiver_count = 0;
    std::uint64_t caster_identity = 0;
    std::uint64_t call_key = 0;
    std::uint64_t light_control = 0;
    ShadowProducer producer;
    std::uint8_t has_producer = 0;
    std::array<std::uint8_t, 7> reserved{};
    std::array<float, 4> light{};
    std::array<float, 4> bounds{};
};

/// A blob-shadow draw that became a receiver: its triangle indices and its vertices.
struct ShadowReceiver {
    std::uint32_t first_index = 0, index_count = 0;
    std::uint32_t vertex_start = 0;
    std::uint32_t actor = 0;
};

struct ShadowIndexRange {
    std::uint32_t first_index = 0, index_count = 0;
};

/// One game frame's enhanced shadows: the receivers that could not be resolved (the renderer
/// refuses qualification while any are counted), the vertices, actors and receivers it draws,
/// and the blob-shadow draws it leaves to the game.
struct EnhancedShadowFrame {
    std::uint32_t unresolved_count = 0;
    std::vector<ShadowVertex> vertices;
    std::vector<ShadowActor> actors;
    std::vector<ShadowReceiver> receivers;
    std::vector<ShadowIndexRange> unresolved_ranges;
};

// The renderer's shadow code and the capture's JSON read these layouts.
static_assert(sizeof(ShadowVertex) == 48 && offsetof(ShadowVertex, source_slot) == 12);
static_assert(sizeof(ShadowActor) == 160 && offsetof(ShadowActor, receiver_count) == 16 &&
              offsetof(ShadowActor, light) == 128 && offsetof(ShadowActor, bounds) == 144);
static_assert(sizeof(ShadowReceiver) == 16 && sizeof(ShadowIndexRange) == 8);

/// The capture path: `ZVK_ENHANCED_SHADOW_CAPTURE`, else "enhanced-shadow.json" in the folder of
/// `ZVK_GAMEPLAY_TRACE`, else none.
std::filesystem::path enhanced_shadow_path(const std::optional<std::string>& capture,
                                           const std::optional<std::string>& gameplay_trace);

class EnhancedShadowCapture {
public:
    explicit EnhancedShadowCapture(std::filesystem::path path);
    static EnhancedShadowCapture& instance();

    /// Keeps the latest frame (not a null one) while there is a path and nothing was written yet.
    void store(std::shared_ptr<const EnhancedShadowFrame> frame, std::uint64_t tick);
    /// Once: writes the captured frame (when there is one and a path) and releases it.
    void finish();
    const std::filesystem::path& path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
    std::shared_ptr<const EnhancedShadowFrame> m_frame;
    std::uint64_t m_tick = 0;
    std::mutex m_mutex;
    bool m_finished = false;
};

/// One audit row of 56 bytes.
struct BlurAuditRow {
    std::uint64_t tick = 0;
    std::uint64_t id = 0;
    std::uint32_t event = 0, source = 0, target = 0, source_width = 0, source_height = 0, target_width = 0,
                  target_height = 0, flags = 0, gpu_tiles = 0, tiles = 0;
};
static_assert(sizeof(BlurAuditRow) == 56);

/// The bounded table of blur-related events, written as CSV at the end of the process.
class BlurSourceAudit {
public:
    static constexpr std::size_t row_capacity = 262'144;
    BlurSourceAudit();
    ~BlurSourceAudit();
    BlurSourceAudit(const BlurSourceAudit&) = delete;
    BlurSourceAudit& operator=(const BlurSourceAudit&) = delete;
    static BlurSourceAudit& instance();

    /// A new audit for a new renderer host: the pending one is written first; with a video
    /// settings file (`video_config`, empty: none) the new audit's file is
    /// "performance/blur-source-audit-<ticks>.csv" beside it (`ticks`: 100 ns units since 1970),
    /// holding a provisional header until the audit is written.
    void start(std::uint32_t cap, bool unlimited, bool vsync, const std::filesystem::path& video_config,
               std::int64_t ticks);
    /// A live video change of the running host: the header the audit writes names these.
    void set_presentation(std::uint32_t cap, bool unlimited, bool vsync);
    /// The file the audit writes; empty when it has none.
    std::filesystem::path path();
    /// Rows beyond the capacity are counted, not kept.
    void append(const BlurAuditRow& row) noexcept;
    /// Rows offered so far, kept or not.
    std::uint64_t total();
    /// Once, with a path: the header, the legend, the kept rows and the completion line.
    void write();

private:
    BlurAuditRow* m_rows;
    std::uint64_t m_total = 0;
    std::uint32_t m_cap = 0;
    bool m_unlimited = false;
    bool m_vsync = false;
    std::mutex m_mutex;
    std::filesystem::path m_path;
    bool m_written = false;
};

/// An object of its own in the place of the process's `T` while it lives, so that a test decides
/// its file and starts from nothing, whatever the process's environment said or an earlier test
/// did: the process's `T::instance()` (and its switch) answer for it. Made before the work that
/// reaches it and dropped after that work ended; one of a kind at a time.
template <class T>
class ScopedStandIn {
public:
    template <class... Args>
    explicit ScopedStandIn(Args&&... args) : m_object(std::forward<Args>(args)...) {
        slot().store(&m_object, std::memory_order_release);
    }
    ~ScopedStandIn() { slot().store(nullptr, std::memory_order_release); }
    ScopedStandIn(const ScopedStandIn&) = delete;
    ScopedStandIn& operator=(const ScopedStandIn&) = delete;
    T& object() noexcept { return m_object; }
    /// The object standing in now, if any.
    static T* current() noexcept { return slot().load(std::memory_order_acquire); }

private:
    static std::atomic<T*>& slot() noexcept {
        static std::atomic<T*> standing_in{nullptr};
        return standing_in;
    }
    T m_object;
};
/// `interpolation_trace_enabled` is whether it has a file.
using ScopedInterpolationTrace = ScopedStandIn<InterpolationTrace>;
/// `blur_audit_enabled` is true.
using ScopedBlurSourceAudit = ScopedStandIn<BlurSourceAudit>;

/// The blur mode the audit and the frame pairing follow: the diagnostic mode when set, else 4
/// while the video settings' blur is on and 5 when it is off.
int effective_blur_mode() noexcept;
/// The system clock in 100 ns units since 1970-01-01 UTC.
std::int64_t system_time_ticks() noexcept;

/// Appends the row to the process's audit when the audit is enabled.
void append_blur_audit_row(const BlurAuditRow& row) noexcept;
/// `BlurSourceAudit::write` on the process's audit, when the audit is enabled.
void flush_blur_audit();
/// Finishes the process's interpolation trace, then its enhanced-shadow capture.
void finish_interpolation_diagnostics();

/// The display frame the presenting thread showed last: the game frame, the workload rate, the
/// display index and count within the game frame and the blend weight.
struct PresentationOutput {
    std::uint64_t output_vi = 0;
    std::uint32_t rate = 0;
    std::uint32_t output_phase = 0;
    std::uint32_t output_count = 0;
    float blend_factor = 1.0f;
};
/// The calling thread's record, zeros with a blend factor of 1.0 until its presenter fills it.
PresentationOutput* thread_frame_record() noexcept;

/// What the renderer's presenter reports each successful swap-chain present to.
struct FramePresentationObserver {
    virtual ~FramePresentationObserver() = default;
    /// On the presenting thread: the steady clock in µs, the presentation's target rate and
    /// whether vsync is on. Never waits, allocates or writes.
    virtual void on_frame_presented(std::uint64_t now_us, std::uint32_t target, std::uint8_t vsync) = 0;
    /// Stops what the observer collects and waits for its writer; safe more than once. Always 0.
    virtual std::int32_t finish() = 0;
};

/// The observer the presenter reports to: published by a capture's start, cleared by its finish
/// only while it is still the one there, taken out by the program's end paths.
std::atomic<FramePresentationObserver*>& active_frame_diagnostics() noexcept;
/// Takes the active observer out of the slot and finishes it; nothing when there is none.
void finish_active_frame_diagnostics();
/// Counts every capture start of the process, so that a later capture's files carry its number.
std::atomic<std::uint32_t>& frame_diagnostics_starts() noexcept;

/// The scene counters the full-sync hook writes once per scene frame and the frame diagnostics
/// read at each present (and reset when a capture starts).
struct SceneCounters {
    std::atomic<std::uint64_t> scene_frame_count{0};
    std::atomic<std::uint64_t> last_scene_time_us{0};   // steady clock; 0 none
    std::atomic<std::uint64_t> last_scene_sequence{0};  // the scene's VI tick
};
SceneCounters& scene_counters() noexcept;

/// Types of the renderer's timing points: its display-list state's command list began (argument
/// the list), is about to end (the list) and completed (none); 3 a workload's two timestamps
/// {begin, end} (source the workload queue).
namespace gpu_timing_type {
inline constexpr std::uint32_t state_begin = 0, state_end = 1, state_completed = 2, workload = 3;
}
/// The receiver of the renderer's timing points while attached.
struct GpuTimingHook {
    void* owner = nullptr;
    void (*function)(void* owner, std::uint32_t type, const void* source, void* argument) = nullptr;
};
/// Empty when no timing is attached; claimed and released by compare-and-swap.
std::atomic<const GpuTimingHook*>& gpu_timing_hook() noexcept;
/// Hands a timing point to the attached hook; nothing when none is attached.
void report_gpu_timing(std::uint32_t type, const void* source, void* argument);
/// A hook in the process's slot while it lives, claimed only when the slot was empty.
class ScopedGpuTimingHook {
public:
    explicit ScopedGpuTimingHook(GpuTimingHook hook) : m_hook(hook) {
        const GpuTimingHook* empty = nullptr;
        m_attached = gpu_timing_hook().compare_exchange_strong(empty, &m_hook);
    }
    ~ScopedGpuTimingHook() {
        const GpuTimingHook* mine = &m_hook;
        gpu_timing_hook().compare_exchange_strong(mine, nullptr);
    }
    ScopedGpuTimingHook(const ScopedGpuTimingHook&) = delete;
    ScopedGpuTimingHook& operator=(const ScopedGpuTimingHook&) = delete;
    bool attached() const noexcept { return m_attached; }

private:
    GpuTimingHook m_hook;
    bool m_attached = false;
};

}  // namespace zvk::diagnostics
