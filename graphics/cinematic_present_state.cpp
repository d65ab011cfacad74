// The VI state a present shows inside the cutscene diagnostic window; apart from the field
// service so that its readers need not link the session.
#include "graphics/vi_present.h"

#include "runtime/diagnostics/gameplay_trace.h"

namespace zvk::graphics {

void record_cinematic_present_state(diagnostics::GameplayTrace& trace, const CinematicPresentState& state,
                                    const std::function<std::uint32_t()>& level) {
    if (!trace.recording() || state.window_end == 0 || state.window_end < state.vi_retraces) return;
    const ViRegisterBlock& r = state.registers;
    constexpr std::size_t status = 0, origin = 1, width = 2, h_start = 9, v_start = 10, x_scale = 12, y_scale = 13;
    trace.record("cinematic-present-state",
                 {state.vi_retraces, level(), state.framebuffer, state.color_image, r[origin], r[status],
                  r[width], r[h_start], r[v_start], r[x_scale], r[y_scale], state.vi_black ? 1u : 0u,
                  state.skip_armed ? 1u : 0u});
}

}  // namespace zvk::graphics
