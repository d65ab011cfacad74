#pragma once
// What the desktop says about how programs should behave: read once per question, on any thread.
// A Windows implementation asks SystemParametersInfoW.

#include <optional>

namespace zvk::platform {

/// Whether the desktop animates its windows' contents: GNOME's "enable-animations" setting
/// (org.gnome.desktop.interface) through GSettings. Nothing when the desktop has no such setting.
std::optional<bool> desktop_animations_enabled();

}  // namespace zvk::platform
