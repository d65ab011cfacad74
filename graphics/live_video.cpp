#include <cstdint>

#include "graphics/graphics.h"
#include "graphics/graphics_bridge.h"
#include "graphics/graphics_session.h"
#include "graphics/internal/live_video.h"
#include "graphics/vi_present.h"
#include "host/host_window_service.h"
#include "platform/window_messages.h"
#include "runtime/presentation_capture/presentation_capture.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::graphics {

namespace {

namespace category = diagnostics::trap_category;

constexpr const char* applied_video_property = "ZvkAppliedVideoV1";
constexpr const char* active_api_property = "ZvkActiveGraphicsApiV1";
constexpr std::uint32_t answer_applied = 0x804B;
constexpr std::uint32_t answer_fallback = 0x804C;

RendererHostParams params_for(RendererHostParams params, const VideoSettings& settings) {
    params.target_rate = settings.mode == video_mode::custom ? settings.fps : 0;
    params.unlimited = settings.mode == video_mode::unlimited;
    params.vsync = settings.vsync;
    params.graphics_api = settings.graphics_api;
    return params;
}

/// Replaces the host with one opened for `next`; when that API does not come up, with one for
/// the `active` API again (then `next` keeps the applied settings' API). The run ends when the
/// host's image cannot be taken or neither API comes up. True when the fallback was taken.
bool rebuild_renderer_host(GraphicsSession& state, VideoSettings& next, std::uint32_t active) {
    GraphicsState& g = state.graphics_state;
    RendererHostOperations& ops = g.host_operations;
    // The new host starts from the old one's image, framebuffers included: without it the run
    // cannot go on, and the old host stays until the trap has saved the session.
    if (ops.sync_rdram(g.renderer_host.get(), g.renderer_ram, 1) != 0)
        diagnostics::fail_closed_trap(state.trap, category::renderer, "live-video-snapshot", 0);
    release_renderer_host(g);
    RendererHostParams params = params_for(g.renderer_host_params, next);
    std::uint32_t code = 0;
    g.renderer_host = ops.open(params, code);
    bool fallback = false;
    if (g.renderer_host == nullptr) {
        diagnostics::append_support_log("live_video=requested-device-unavailable");
        params.graphics_api = active;
        g.renderer_host = ops.open(params, code);
        if (g.renderer_host == nullptr) {
            g.renderer_status = code;
            diagnostics::fail_closed_trap(state.trap, category::renderer, "live-video-device-recovery", 0);
        }
        next.graphics_api = g.video_settings.graphics_api;
        fallback = true;
    }
    g.renderer_host_params = params;
    g.renderer_status = code;
    g.capture_renderer = make_capture_renderer(state);
    reset_present_pacing();
    host::reset_frame_timing_baselines(state.input);
    // The frame waiting for its field was drawn by the old host: the new one presents its own.
    g.color_image_valid = false;
    return fallback;
}

}  // namespace

void publish_applied_video(GraphicsSession& state, std::uint32_t request_id) {
    const platform::WindowHandle window = state.game_window.hwnd;
    if (window == 0) return;
    const GraphicsState& g = state.graphics_state;
    platform::set_window_property(window, applied_video_property, pack_applied_video(g.video_settings, request_id));
    platform::set_window_property(window, active_api_property, active_graphics_api(g.renderer_host.get()));
}

void apply_live_video_request(GraphicsSession& state) {
    GraphicsState& g = state.graphics_state;
    const platform::WindowHandle window = state.game_window.hwnd;
    if (window == 0 || g.renderer_host == nullptr || !g.pending_stages.empty()) return;
    const std::uint32_t request = state.game_window.pending_live_video_request.exchange(0);
    if (request == 0) return;
    VideoSettings next = decode_live_video_request(request);
    // The window takes only valid requests; one that is not is dropped unanswered, as it refuses them.
    if (!next.valid) return;

    const std::uint32_t active = active_graphics_api(g.renderer_host.get());
    std::uint32_t answer = answer_applied;
    if (next.graphics_api == g.video_settings.graphics_api || next.graphics_api == active) {
        apply_presentation_settings(g.renderer_host.get(), g.video_settings, next);
    } else if (rebuild_renderer_host(state, next, active)) {
        answer = answer_fallback;
    }
    if (!g.interpolation && next.mode != video_mode::original) {
        // The record kept nothing while the original mode ran: it starts afresh, and so do the
        // presentation captures, whose images and rain no interpolated frame may pair with.
        state.scene_capture = SceneCaptureRecord();
        release_presentation_captures();
    }
    g.interpolation = next.mode != video_mode::original;
    g.custom_mode = next.mode == video_mode::custom;
    diagnostics::blur_setting().store(next.blur);
    g.video_settings = next;
    publish_applied_video(state, request >> 17);

    if (state.gameplay_trace.recording())
        state.gameplay_trace.record("live-video", {state.dispatch.progress().vi_retraces, request,
                                                   active_graphics_api(g.renderer_host.get()), answer});
    platform::post_window_message(platform::window_root(window), answer, request,
                                  static_cast<std::int64_t>(window));
}

void GraphicsFrames::apply_live_video_request() {
    if (m_session != nullptr) graphics::apply_live_video_request(*m_session);
}

}  // namespace zvk::graphics
