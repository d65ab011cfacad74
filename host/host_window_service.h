#pragma once
// Once per VI field the guest thread services the game window: the input snapshot, the gap since
// the last field, the canvas aspect, the launcher's pause and the 60 Hz pacer. And the mouse log:
// the last 60 snapshots of the mouse and focus state, rewritten as "mouse.log" at most once a
// second beside the support log.

#include <cstdint>
#include <optional>
#include <string>

#include "host/input_session.h"

namespace zvk::host {

/// On the launcher's root window: the launcher asks for a pause, and the game shows it holds.
inline constexpr const char* frontend_pause_property = "ZvkFrontendPause";
inline constexpr const char* frontend_paused_property = "ZvkFrontendPaused";
inline constexpr std::int64_t pause_pass_ns = 10'000'000;
inline constexpr std::int64_t field_period_ns = 16'667'000;
/// A field this late restarts the pacer instead of running fields back to back.
inline constexpr std::int64_t pacer_catch_up_limit_ns = 66'668'000;
inline constexpr std::uint32_t widescreen_display_flag = 0x4000'0000;
inline constexpr const char* frontend_display_flags_binding = "globals.frontendDisplayFlags";
inline constexpr std::int64_t timing_log_threshold_us = 4'000;

/// A timing-log line for a span that lasted at least 4,000 µs: the kind, the VI frame and
/// retrace counts and the duration.
class TimingLogScope {
public:
    TimingLogScope(InputSession& state, const char* kind, bool active);
    ~TimingLogScope();
    TimingLogScope(const TimingLogScope&) = delete;
    TimingLogScope& operator=(const TimingLogScope&) = delete;

private:
    InputSession& m_state;
    const char* m_kind;
    bool m_active;
    std::int64_t m_start_ns;
};

/// The picture's proportions from the VI mode registers; none when they describe no picture.
std::optional<DisplayAspect> vi_display_aspect(const ViModeRegisters& registers) noexcept;

/// Folds a window input snapshot into the session's menu pointer, rumble, mouse look and holds;
/// the window service and the input poll both take snapshots.
void fold_window_input(InputSession& state, const host::WindowInputSnapshot& snapshot) noexcept;

/// One field's service of the game window: applies the launcher's live video request and holds
/// the game here while the launcher pauses it.
void service_host_window(InputSession& state);

/// Forgets the audio anchor, the field pacer's start and the last frame gap, as after a pause:
/// time that passed outside the game's fields is no gap between them.
void reset_frame_timing_baselines(InputSession& state) noexcept;

/// At most once a second: a snapshot into the ring and "mouse.log" rewritten from it.
void write_mouse_diagnostics(InputSession& state) noexcept;
/// One entry as the log's lines; empty when it would not fit its 1,024-byte buffer.
std::string format_mouse_log_entry(const MouseLogEntry& entry);

}  // namespace zvk::host
