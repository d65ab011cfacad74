#pragma once
// The line and number rules every controls file shares: lines split at line feeds with one
// carriage return dropped, and integers only in the one decimal spelling they print back to,
// so a file means exactly one thing to every reader.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zvk::host::detail {

/// The lines of `text`: split at each LF, one CR before it (or at the very end) dropped; a text
/// ending in LF has no empty last line.
std::vector<std::string_view> split_settings_lines(std::string_view text);

/// A signed 32-bit decimal in canonical form: an optional "-", no plus sign, no leading zero,
/// no minus zero, nothing else.
std::optional<std::int32_t> read_canonical_int(std::string_view text) noexcept;

/// One "key=value" line split at its first "="; nothing when the line holds none.
struct SettingsLine {
    std::string_view key;
    std::string_view value;
};
std::optional<SettingsLine> split_settings_line(std::string_view line) noexcept;

}  // namespace zvk::host::detail
