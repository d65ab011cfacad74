#pragma once
// The start of the launcher process: the graphics check, the live-tool form, one main launcher per
// user session, the options, the data root and the active profile folder, with the messages and
// exit codes of each failure.

#include <span>
#include <string>
#include <string_view>

namespace zvk::launcher {

struct LauncherState;

inline constexpr std::string_view message_caption = "Korvanth";
/// The lock that one main launcher per user session holds from its start until after its loop.
inline constexpr std::string_view single_instance_name = "ZVKUnifiedFrontend";

namespace start_up_text {
inline constexpr std::string_view already_open = "The ZVK frontend is already open.";
inline constexpr std::string_view usage =
    "Use ZVK-Launcher [--play] [--region usa|pal|jp] [--profile <folder>] [--portable] [--diagnostics <folder>] "
    "[--preview-update]. Diagnostic --input-replay <file> and --progress-output <file> require --play.";
inline constexpr std::string_view data_folder_setting = "Cannot read the data folder setting.";
inline constexpr std::string_view profile_directory = "Cannot open the profile directory.";
inline constexpr std::string_view relaunch_failed = "Storage was saved. Reopen the launcher to continue.";
/// On standard error where the start-up has no display for its main window.
inline constexpr std::string_view no_display =
    "ZVK-Launcher: no display for the main window (DISPLAY is not set; set it, or SDL_VIDEODRIVER)";
}  // namespace start_up_text

namespace launcher_exit {
inline constexpr int ok = 0;
inline constexpr int start_up_failed = 1;
inline constexpr int usage = 2;
inline constexpr int no_hardware_graphics = 3;
inline constexpr int graphics_unavailable = 4;
}  // namespace launcher_exit

/// 0 when a usable hardware graphics device exists, 1 when none does, 2 when the graphics
/// interface cannot be used. ZVK_LAUNCHER_SOFTWARE_GRAPHICS=1 lets a processor-rendered device count.
int ProbeHardwareGraphics();

/// Runs the launcher process (`arguments` after the program's name) and returns its exit code.
int LauncherMain(std::span<const std::string> arguments, LauncherState& state);

}  // namespace zvk::launcher
