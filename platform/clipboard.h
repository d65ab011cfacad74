#pragma once
// The system clipboard's text, in UTF-8. Over SDL2 (window thread, with the window system open):
// on its x11 driver the X selection CLIPBOARD, under its dummy driver a copy in the process.

#include <string>
#include <string_view>

namespace zvk::platform {

/// Offers the text to every program; false when the system refused it.
bool set_clipboard_text(std::string_view text);
/// The clipboard's text into `out`; false, and `out` as it was, when it holds no text or the
/// system could not give it.
bool clipboard_text(std::string& out);

}  // namespace zvk::platform
