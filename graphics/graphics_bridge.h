#pragma once
// The session's side of the graphics bridge: the renderer host built at set-up, each graphics
// task prepared into its own renderer RAM image when the game starts it, and the prepared tasks
// handed to the renderer and completed.

#include <cstdint>
#include <memory>

#include "graphics/video_settings.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::graphics {

struct GraphicsSession;
struct GraphicsState;

/// Builds the renderer host for the game window from the settings `variable` reads; false (with
/// its own messages) when the video settings are invalid or no host could be made.
bool setup_renderer(GraphicsSession& state, const EnvironmentReader& variable);

/// Destroys the session's renderer host through its host operations, the captures that read the
/// host first; nothing without a host.
void release_renderer_host(GraphicsState& graphics);

/// Prepares the graphics task at guest address `task`; true when it was queued.
bool prepare_graphics_stages(GraphicsSession& state, const guest_os::GuestMemoryView& ram, std::uint32_t task);

/// Drains the prepared task queue through the renderer host; ends the run on any inconsistency.
void submit_graphics_task(GraphicsSession& state, std::uint32_t guest_address, bool immediate);

/// The launcher's pending live video request, applied between graphics tasks: the running
/// presentation retuned, or the renderer host rebuilt for another graphics API; the answer is
/// posted to the launcher. Nothing while no game window or host exists or a task is pending.
void apply_live_video_request(GraphicsSession& state);

/// The native OS's RSP task bridge over the graphics and audio task bridges.
std::unique_ptr<guest_os::RspTaskBridge> make_rsp_bridge(GraphicsSession& state);

}  // namespace zvk::graphics
