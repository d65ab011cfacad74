#pragma once
// The files of the profile folder as ZVK-Setup reads and writes them. Each is written whole under
// "<name>.setup-<process id>.tmp" and moved over its name, so that a reader (or the launcher,
// which writes some of them under names of its own) never meets half a file.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zvk::launcher::setup {

/// The largest exchange file read.
inline constexpr std::size_t max_exchange_bytes = 65536;

/// The whole file; nothing when it is missing, no regular file, unreadable or larger than `max_bytes`.
std::optional<std::string> ReadTextFile(const std::filesystem::path& path, std::size_t max_bytes = max_exchange_bytes);
/// The text's first line, without its line feed and one carriage return before it.
std::string FirstLine(std::string_view text);

/// Writes `text` as the whole file `path`; false when it could not.
bool WriteTextFile(const std::filesystem::path& path, std::string_view text);

/// The status text of the main window: one line.
bool WriteStatus(const std::filesystem::path& profile, std::string_view text);

}  // namespace zvk::launcher::setup
