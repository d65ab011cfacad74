#pragma once
// Modal message boxes with no owner window, for messages a program shows before (or instead of)
// its own windows, and for the questions it asks with OK and Cancel. A Windows implementation
// calls MessageBoxW.

#include <string_view>

namespace zvk::platform {

enum class MessageBoxIcon { none, error };

/// Shows `text` under `caption` and returns once the user has dismissed it. Without a display (no
/// window system, or a windowless one such as SDL's dummy driver) it writes the one line
/// "<caption>: <text>" on standard error instead.
void show_message_box(std::string_view caption, std::string_view text, MessageBoxIcon icon);

/// Asks `text` under `caption` with OK (Enter) and Cancel (Escape) and returns true for OK. Without
/// a display it writes the same line as `show_message_box` and answers Cancel, which leaves things
/// as they are.
bool ask_ok_cancel(std::string_view caption, std::string_view text);

}  // namespace zvk::platform
