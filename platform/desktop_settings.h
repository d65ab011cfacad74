#pragma once
// What the desktop says about how programs should behave: read once per question, on any thread.
// A Windows implementation asks SystemParametersInfoW, GetDoubleClickTime and GetSystemMetrics.

#include <cstdint>
#include <optional>

namespace zvk::platform {

/// Whether the desktop animates its windows' contents: GNOME's "enable-animations" setting
/// (org.gnome.desktop.interface) through GSettings. Nothing when the desktop has no such setting.
std::optional<bool> desktop_animations_enabled();

/// How far apart in time and space two clicks may be to make a double click.
struct DoubleClickLimits {
    std::uint32_t time_ms = 500;
    std::int32_t distance_x = 4;   // pixels either way
    std::int32_t distance_y = 4;
};
/// The desktop's double-click time: GNOME's "double-click" (org.gnome.desktop.peripherals.mouse)
/// through GSettings; the desktop names no distance, so that stays at its default. The defaults
/// stand where the desktop names nothing.
DoubleClickLimits desktop_double_click_limits();

}  // namespace zvk::platform
