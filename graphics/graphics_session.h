#pragma once
// The graphics bridge's records of a game session, and the session's view of them and of what the
// bridge works with: the renderer host's set-up, the graphics and audio tasks, the VI field
// service and the captures each take the session's `GraphicsSession`, the references to the
// records they read and write. The session record owns every record; the view only names them.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio.h"
#include "graphics/graphics.h"
#include "host/frontend_window.h"
#include "host/input_session.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::graphics {

struct ViRegisterSet {
    std::uint32_t width = 640;
    std::uint32_t burst = 0x400;
    std::uint32_t v_sync = 0x0025'01FF;
    std::uint32_t h_sync = 0x000E'0204;
    std::uint32_t leap = 2;
};

struct ViDefaults {
    std::array<ViRegisterSet, 2> sets{};
    std::uint32_t h_video = 0x006C'02EC;
    std::uint32_t framebuffer_width = 320;
    std::uint32_t framebuffer_height = 240;
};

using OverlaySlot = GraphicsOverlayPlacement;

/// One entry of the recent graphics targets ring; the frame's colour image and draw counts come
/// from the game hook counters, which this build does not keep, so they stay 0.
struct RecentGraphicsTarget {
    std::uint32_t data_pointer = 0;
    std::uint32_t color_image = 0;
    std::uint32_t vi_framebuffer = 0;
    std::uint32_t matrix_commands = 0;
    std::uint32_t vertices_loaded = 0;
    std::uint32_t guard_band_vertices = 0;
    std::uint32_t triangles_drawn = 0;
};

struct GraphicsState {
    /// The prepared task queue: tasks prepared for the next graphics submission; the window
    /// service pauses only while there are none.
    std::vector<PreparedGraphicsTask> pending_stages;
    std::vector<RamImagePoolEntry> ram_image_pool;
    /// Which pages of each pooled image may differ from guest RAM.
    RamPageTracker ram_pages;
    /// One camera fade per controller port, written by the modern view's fade hook.
    std::array<PlayerFadeEntry, 4> player_fades{};
    /// The day-night fog queries the dispatcher deposits per display list, taken by the task
    /// prepared for that list.
    FogQueryDeposits fog_queries;
    std::vector<OverlaySlot> overlay_slots;
    /// The frame-end overlay states the dispatcher deposited per display list.
    PresentationOverlayDeposits overlay_deposits;
    /// The renderer host's copy of guest RAM at set-up (8 MiB) and the VI registers it reads.
    std::vector<std::uint8_t> renderer_ram;
    ViRegisterBlock vi_registers{};
    /// The guest address space from guest 0x80000000 on, where loaded overlays' live bytes are.
    std::span<const std::uint8_t> guest_window;
    RendererHostHandle renderer_host{nullptr, &destroy_renderer_host};
    /// Through which the session opens, copies back and destroys `renderer_host`.
    RendererHostOperations host_operations;
    /// What the host was opened with: a live video request that rebuilds it changes only the
    /// presentation's rate, pacing, VSync and graphics API.
    RendererHostParams renderer_host_params;
    std::uint32_t renderer_status = 0;
    VideoSettings video_settings{};
    bool interpolation = false;  // the video mode is not "original"
    bool custom_mode = false;
    /// ucode, ucode size, ucode data, ucode data size, data pointer, data size, data pointer
    /// again, first display-list word.
    std::array<std::uint32_t, 8> last_task{};
    std::vector<std::uint8_t> pristine_overlays;
    MaterializeReject materialize_reject;
    std::uint32_t last_graphics_result = 0;
    std::uint64_t graphics_tasks = 0;
    std::uint64_t graphics_commands = 0;    // display-list commands the renderer ran for them
    std::uint64_t graphics_triangles = 0;   // triangles it drew for them
    std::uint64_t submit_us = 0;
    std::uint64_t submit_max_us = 0;
    /// Non-zero: each submitted task's renderer sync waits are measured and traced.
    std::uint32_t function_profile = 0;
    /// CPU or GPU costs: each submitted task traces the host's GPU timing totals.
    bool gpu_timing_traced = false;
    std::array<RecentGraphicsTarget, 64> recent_targets{};
    std::uint64_t recent_target_writes = 0;
    // The VI field service: the mode's field registers, the frame waiting to be presented (the
    // colour image the last submitted frame drew, valid until a present shows it) and the
    // present counters.
    ViFieldModel vi_fields;
    std::uint32_t color_image = 0;
    bool color_image_valid = false;
    std::uint64_t presented_frames = 0;
    std::uint64_t present_us = 0;
    std::uint64_t present_max_us = 0;
    std::uint64_t present_interval_max_us = 0;
    std::chrono::steady_clock::time_point last_present{};
    bool last_present_valid = false;
    // The cinematic images of the cutscene flash capture, taken in a window of fields after the
    // first transition.
    bool cinematic_armed = false;
    bool cinematic_window_open = false;
    std::uint64_t cinematic_window_end = 0;
    std::vector<diagnostics::TransitionImage> cinematic_images;
    /// The cutscene diagnostic window's last VI retrace (0: none), inside which every present
    /// traces its VI state. The cutscene review that opens it is not part of this build.
    std::uint64_t cutscene_window_end = 0;
    /// The renderer host as the end-of-run frame captures read it; made with the host.
    std::unique_ptr<diagnostics::CaptureRenderer> capture_renderer;
};

struct AudioGraphicsState {
    std::uint32_t audio_task_list = 0x800F'AAF0;
    std::uint32_t audio_task_output = 0x800F'AF7C;
    std::int32_t active_task = -1;
    std::array<std::uint32_t, 16> table{};
    std::uint64_t decoded_audio_tasks = 0;   // audio tasks run and accepted
};

struct GraphicsSession;

/// The bridge's frames as the window service reads them, and its way to the live video request.
class GraphicsFrames final : public host::PresentationQueue {
public:
    explicit GraphicsFrames(const GraphicsState& graphics) noexcept : m_graphics(graphics) {}
    std::uint64_t presented_frames() const noexcept override { return m_graphics.presented_frames; }
    std::size_t pending_tasks() const noexcept override { return m_graphics.pending_stages.size(); }
    /// `apply_live_video_request` over the attached session; nothing before `attach`.
    void apply_live_video_request() override;
    /// The session record's view, made after this one.
    void attach(GraphicsSession& session) noexcept { m_session = &session; }

private:
    const GraphicsState& m_graphics;
    GraphicsSession* m_session = nullptr;
};


/// The session's records as the graphics bridge reads and writes them.
struct GraphicsSession {
    GraphicsState& graphics_state;
    AudioGraphicsState& audio_graphics_state;
    execution::CpuTimingState& timing;
    execution::ExecutionSession& execution;
    /// The game image, once the session holds it.
    const std::span<const std::uint8_t>& game_image;
    host::FrontendWindow& game_window;
    diagnostics::TrapSession& trap;
    diagnostics::CaptureSession& trap_captures;
    const std::string& frame_capture_path;
    const std::string& rdram_capture_path;
    const bool& cutscene_flash_capture;
    diagnostics::GameplayTrace& gameplay_trace;
    diagnostics::AsyncDiagnosticFile& timing_trace;
    /// The session timing trace and whether it is the scene trace (ZVK_SCENE_TIMING_TRACE),
    /// which takes the graphics work records.
    diagnostics::GameplayTrace& session_timing_trace;
    const bool& scene_trace;
    guest_os::DispatchSession& dispatch;
    guest_os::ColdOverlayState& cold_overlay;
    audio::HostAudioOutput& host_audio;
    /// The host window and input, which the VI field service serves in play.
    host::InputSession& input;
    /// The host audio pump, which the VI field service runs.
    audio::HostAudioPumpSession audio_pump;
    /// The run's mode and its retrace target.
    const bool& play;
    const bool& realtime_replay;
    const std::uint32_t& retrace_target;
    /// The session's progress stage points, and the end of a play run (it does not come back).
    std::function<void(std::string_view stage)> stage_point;
    std::function<void()> finish_play_session;
    /// What the game's routines said about the frame's objects; the task preparation builds the
    /// frame's scene identity from it, and a live video request that leaves the original mode
    /// replaces it with a fresh record.
    SceneCaptureRecord& scene_capture;
};

}  // namespace zvk::graphics
