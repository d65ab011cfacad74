#pragma once
// The applied video settings as the launcher reads them from the game window.

#include <cstdint>

namespace zvk::graphics {

struct GraphicsSession;

/// `ZvkAppliedVideoV1` (with `request_id`, 0 at set-up) and `ZvkActiveGraphicsApiV1` on the game
/// window; nothing without one.
void publish_applied_video(GraphicsSession& state, std::uint32_t request_id);

}  // namespace zvk::graphics
