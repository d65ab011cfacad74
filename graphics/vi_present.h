#pragma once
// The session's VI field service: at every retrace the host window and audio are serviced and,
// when a newly rendered frame targets the framebuffer being shown, the field's VI registers are
// latched and the frame is presented through the renderer host. Also the native osViSetMode,
// which loads a guest VI mode record into the VI register block.

#include <cstdint>
#include <functional>
#include <memory>

#include "graphics/host_operations.h"
#include "runtime/diagnostics/captures.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::diagnostics {
class GameplayTrace;
}

namespace zvk::graphics {

struct GraphicsSession;

/// What a present inside the cutscene diagnostic window records of the VI.
struct CinematicPresentState {
    std::uint64_t vi_retraces = 0;
    std::uint64_t window_end = 0;  // the window's last VI retrace; 0: no window
    std::uint32_t framebuffer = 0;
    std::uint32_t color_image = 0;
    ViRegisterBlock registers{};
    bool vi_black = false;
    bool skip_armed = false;
};
/// The "cinematic-present-state" record, when the trace is recording and the window is open at
/// this retrace; `level` (the game's current level) is read only then.
void record_cinematic_present_state(diagnostics::GameplayTrace& trace, const CinematicPresentState& state,
                                    const std::function<std::uint32_t()>& level);

/// One retrace; `guest_address` is the interrupted routine's, for failure reports.
void process_vi_field(GraphicsSession& state, std::uint32_t guest_address);
/// One present of `framebuffer`; `flags` are the import's (non-zero: record the present for pacing).
void present_vi_field(GraphicsSession& state, std::uint32_t guest_address, std::uint32_t framebuffer, std::uint8_t flags);
/// Latches the VI origin and field registers for `framebuffer`; false when the origin would leave
/// the 8 MiB RAM image.
bool latch_vi_field(GraphicsSession& state, std::uint32_t framebuffer);
/// The mode record at guest `mode`; false for an unreadable or unusable record (the caller reports).
bool validate_vi_mode(GraphicsSession& state, const guest_os::GuestMemoryView& view, std::uint32_t mode);
/// osViBlack as the VI register block shows it.
void apply_vi_black(GraphicsSession& state, bool black);
/// osViSetSpecialFeatures as the VI register block shows it; answers the new control word.
std::uint32_t apply_vi_special_features(GraphicsSession& state, std::uint32_t flags);
/// What the end-of-run frame captures read of the session's renderer host.
std::unique_ptr<diagnostics::CaptureRenderer> make_capture_renderer(GraphicsSession& state);

}  // namespace zvk::graphics
