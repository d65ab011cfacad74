#pragma once
// The desktop's own programs: a file chosen in the desktop's file chooser (zenity here), and a
// document, folder or web address opened with the program the desktop has for it (xdg-open here).
// Both programs are looked for on PATH, so that tests can put stand-ins of their own there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::platform {

struct FileFilter {
    std::string name;       // "N64 ROM"
    std::string patterns;   // "*.z64 *.n64 *.v64", or a file name
};

/// The program of that name in a folder of PATH; nothing when none is.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

/// Asks the player for an existing regular file (modal over the X window `owner`, 0 for none),
/// waiting for the answer; nothing when the chooser was cancelled, could not run, or named no
/// existing regular file.
std::optional<std::filesystem::path> choose_existing_file(std::string_view title, std::span<const FileFilter> filters,
                                                          std::uint64_t owner);

/// Starts the desktop's opener for `target` and returns at once; the opener runs on apart from
/// this process (it is not our child). False when it could not be started.
bool open_with_desktop(std::string_view target);

/// Starts `program` with `arguments` (after its name) apart from this process, in a session of
/// its own, and returns at once; false when it could not be started.
bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace zvk::platform
