#pragma once
// Input scripts: port 0's console input over ranges of retraces (or poll by poll), one entry a
// line under a "zvk-phase8-input-vN" header. Every version adds columns to the one before and
// stays readable; the input record files are scripts of versions 2 and 9.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "host/extended_port_input.h"

namespace zvk::host {

struct InputScriptEntry {
    std::uint64_t start = 0;
    std::uint64_t end = 0;           // exclusive, above start
    ExtendedPortInput input;

    friend bool operator==(const InputScriptEntry&, const InputScriptEntry&) = default;
};

/// Stored by callers and reported by tools: the values are fixed.
enum class InputScriptResult : std::int32_t {
    loaded = 0,
    unreadable = 1,       // no file status, not openable, or reading stopped before the end
    too_large = 2,        // over `input_script_max_bytes`
    bad_header = 3,       // first line missing or not a known header
    bad_line = 4,         // an empty or malformed data line, or one entry too many
    out_of_order = 5,     // an entry starts before the previous one ends
};

inline constexpr std::uint64_t input_script_max_bytes = 8 * 1024 * 1024;
inline constexpr std::size_t input_script_max_entries = 262'144;
inline constexpr int input_script_versions = 9;
inline constexpr std::string_view input_script_header_prefix = "zvk-phase8-input-v";

/// The header's version 1 to 9, or 0 for any other line.
int input_script_version(std::string_view header) noexcept;

/// One data line (without its line feed) under `version`; `out` is written only on success.
bool parse_input_script_line(std::string_view line, int version, InputScriptEntry& out) noexcept;

/// Loads the whole script; the entries replace `out` only when the result is `loaded`. By poll,
/// an entry may repeat the previous one-retrace range exactly (several polls in one retrace).
InputScriptResult load_input_script(const std::filesystem::path& path, std::vector<InputScriptEntry>& out,
                                    bool by_poll);
/// The same over the file's bytes.
InputScriptResult load_input_script(std::string_view text, std::vector<InputScriptEntry>& out, bool by_poll);

/// The last entry starting at or before `retrace`, when `retrace` lies below its end; else neutral.
ExtendedPortInput script_input_at_time(std::span<const InputScriptEntry> entries, std::uint64_t retrace) noexcept;
/// The entry at `poll`, or neutral past the end.
ExtendedPortInput script_input_at_poll(std::span<const InputScriptEntry> entries, std::uint64_t poll) noexcept;

}  // namespace zvk::host
