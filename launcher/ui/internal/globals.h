// The engine's process-wide state: the installed interfaces, the element instancers and the
// contexts, between Initialise and Shutdown.
#pragma once

#include "launcher/ui/ui.h"

#include <string_view>

namespace Rml::detail {

/// The installed system interface, or the engine's default one.
SystemInterface& System();
/// The installed file interface, or the engine's default one over the local file system.
FileInterface& Files();
void LogMessage(Log::Type type, const String& message);
/// Reads a whole file through the file interface; false when it cannot be opened or is larger
/// than the engine accepts for documents and style sheets.
bool LoadTextFile(const String& path, String& out_data);
/// The largest document or style sheet the engine reads.
inline constexpr std::size_t max_text_file_size = 16u << 20;

}  // namespace Rml::detail
