#pragma once
// Modal message boxes with one OK button and no owner window, for messages a program shows before
// (or instead of) its own windows. A Windows implementation calls MessageBoxW.

#include <string_view>

namespace zvk::platform {

enum class MessageBoxIcon { none, error };

/// Shows `text` under `caption` and returns once the user has dismissed it. Without a display (no
/// window system, or a windowless one such as SDL's dummy driver) it writes the one line
/// "<caption>: <text>" on standard error instead.
void show_message_box(std::string_view caption, std::string_view text, MessageBoxIcon icon);

}  // namespace zvk::platform
