#pragma once
// The launcher's side of the settings and exchange files of the active profile folder: the two
// primitives every such file goes through, the video, shadow, actor-detail, bug-fix and
// pause-when-inactive writers, the two apply operations the front end is handed, the packed video
// word of the live video change, the settings-open switch and the window-state log.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "graphics/video_settings.h"
#include "launcher/frontend/frontend.h"

namespace zvk::launcher {

struct LauncherState;

/// The largest exchange file read.
inline constexpr std::size_t profile_text_limit = 65536;
/// What the launcher writes under a file's name before moving it over it (the setup helper
/// writes under names of its own, so that neither moves the other's half-written bytes).
inline constexpr std::string_view launcher_staging_suffix = ".tmp";

namespace settings_file {
inline constexpr std::string_view video = "video.ini";
inline constexpr std::string_view pause_inactive = "frontend-pause-inactive.txt";
inline constexpr std::string_view window_placement = "frontend-window.txt";
inline constexpr std::string_view mods = "frontend-mods.txt";
inline constexpr std::string_view window_log = "frontend-window.log";
}  // namespace settings_file

namespace settings_text {
inline constexpr std::string_view unreadable_video = "Could not read the saved video settings.";
inline constexpr std::string_view unsaved_video = "Could not save video settings. Check access to your save folder.";
inline constexpr std::string_view game_gone = "The game closed before it received the video change.";
inline constexpr std::string_view older_game = "This older game build applies renderer changes on the next launch.";
}  // namespace settings_text

/// The window log stops once it holds this many characters.
inline constexpr std::size_t window_log_limit = 8192;

/// The whole named file of the profile, trailing line breaks removed; empty when it is missing,
/// larger than 65,536 bytes, unreadable or no valid UTF-8.
std::string ReadProfileTextFile(const LauncherState& state, std::string_view name);
/// Replaces the named file of the profile with `text` (staged under "<name>.tmp"); false when
/// that failed, the file untouched.
bool WriteProfileTextFile(const LauncherState& state, std::string_view name, std::string_view text);

/// A "video.ini": the defaults for an empty path or a missing file, invalid for one that cannot
/// be read or holds more than 4,096 bytes, else what its text says.
graphics::VideoSettings ReadVideoSettings(const std::filesystem::path& path);
/// The eight lines of "video.ini" for the settings' first seven fields.
std::string WriteVideoSettingsText(const frontend::VideoDialogSettings& settings);
/// The bug-fix switch of the profile: on and valid without a file, invalid for one above 1,024
/// bytes or one that breaks the grammar.
graphics::SwitchSetting ReadNativeBugFixes(const std::filesystem::path& profile);

/// The request word of a live video change: the requested fields and the sequence after `last`.
std::uint32_t LiveVideoRequestWord(const frontend::VideoDialogSettings& settings, std::uint32_t last) noexcept;
/// A packed video word as settings (fog 100, weapon shortcuts on); invalid for a field of 3 or a
/// rate outside 60..1000.
graphics::VideoSettings DecodeVideoWord(std::uint64_t word) noexcept;
/// Bits 17 and up of a packed video word.
constexpr std::uint32_t VideoWordSequence(std::uint64_t word) noexcept { return static_cast<std::uint32_t>(word >> 17); }

/// The video-apply callback of the front end: writes the settings files, tells a running game and
/// shapes the window; false with `message` set when it could not.
bool ApplyVideoSettings(LauncherState& state, const frontend::VideoDialogSettings& settings, std::string& message);
/// The bug-fix callback: writes "original-bug-fixes.ini" and tells a running game.
bool SetNativeBugFixes(LauncherState& state, bool on);
/// Mirrors the flag in the "ZvkSettingsOpen" property; closing gives the game window the focus.
void SetSettingsOpen(LauncherState& state, bool open);

/// Appends the window state to "frontend-window.log" unless it repeats the last line or the log
/// of this run is full; only while a game window is stored.
void LogWindowState(LauncherState& state);
/// Empties the log of this run, in memory and on disk.
void ResetWindowLog(LauncherState& state);

}  // namespace zvk::launcher
