#pragma once
// The session's side of the graphics bridge: the renderer host built at set-up, each graphics
// task prepared into its own renderer RAM image when the game starts it, and the prepared tasks
// handed to the renderer and completed.

#include <cstdint>
#include <memory>

#include "boot/environment_table.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::boot::native::detail {

using native::Environment;
struct State;

/// Builds the renderer host for the game window; false (with its own messages) when the video
/// settings are invalid or no host could be made.
bool setup_renderer(State& state, const Environment& env);

/// Prepares the graphics task at guest address `task`; true when it was queued.
bool prepare_graphics_stages(State& state, const guest_os::GuestMemoryView& ram, std::uint32_t task);

/// Drains the prepared task queue through the renderer host; ends the run on any inconsistency.
void submit_graphics_task(State& state, std::uint32_t guest_address, bool immediate);

/// The native OS's RSP task bridge over the graphics and audio task bridges.
std::unique_ptr<guest_os::RspTaskBridge> make_rsp_bridge(State& state);

}  // namespace zvk::boot::native::detail
