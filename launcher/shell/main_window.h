#pragma once
// The launcher's main window: its children, the document front end it presents, the 16 ms and
// 200 ms timers, the game window it hosts (the crossing: window properties and private messages),
// the session bookkeeping of the shell and the message loop. Everything runs on the UI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "launcher/protocol/tool_window_protocol.h"
#include "platform/window_messages.h"

namespace zvk::launcher {

struct LauncherState;

/// Our own title: the game window's "Korvanth Zadezo" and the message boxes' "Korvanth" are
/// looked for by their titles.
inline constexpr std::string_view main_window_title = "Korvanth Launcher";
inline constexpr std::int32_t main_window_width = 1280;
inline constexpr std::int32_t main_window_height = 760;
/// The smallest saved placement taken back.
inline constexpr std::int32_t min_window_width = 700;
inline constexpr std::int32_t min_window_height = 540;

/// Properties besides the game's own (host/frontend_window.h, host/host_window_service.h,
/// host/window_input.h): on the game window, and on the launcher's tool windows.
inline constexpr std::string_view applied_video_property = "ZvkAppliedVideoV1";

/// Private messages the main window takes besides the game's (host/frontend_window.h).
namespace launcher_message {
inline constexpr std::uint32_t tool_modal = 0x8016;
inline constexpr std::uint32_t open_inventory = 0x8017;
inline constexpr std::uint32_t live_video_applied = 0x804B;
inline constexpr std::uint32_t live_video_fallback = 0x804C;
inline constexpr std::uint32_t command = 0x0111;   // wParam's low word: the command id
}  // namespace launcher_message

namespace main_timer {
inline constexpr std::uint64_t exchange = 1;   // 200 ms: the helper's files and the sessions
inline constexpr std::uint64_t frame = 2;      // 16 ms: the front end's frame
}  // namespace main_timer

/// The main window's system hot key Ctrl+M, held while the window is the foreground window.
inline constexpr std::uint64_t mute_hot_key_id = 1;
/// How long the hot key stays refused in the foreground before the status says so: another
/// launcher that has just lost the foreground may not have let it go yet.
inline constexpr std::uint64_t mute_refusal_grace_ms = 1'500;

/// The start-up time-out of a game asked to stop before its window arrived.
inline constexpr std::uint64_t startup_timeout_ms = 15'000;

namespace main_window_text {
inline constexpr std::string_view preparing = "Preparing your profile...";
inline constexpr std::string_view stopping = "Stopping game and flushing saves...";
inline constexpr std::string_view cancelling = "Cancelling game startup...";
inline constexpr std::string_view startup_cancelled = "Game startup cancelled. You can retry.";
inline constexpr std::string_view finish_verification = "Finish or cancel verification before closing.";
inline constexpr std::string_view api_unsaved = "The video change is active, but its graphics API could not be saved.";
inline constexpr std::string_view api_fallback = "The requested graphics API was unavailable. The previous renderer is active.";
inline constexpr std::string_view mute_key_in_use = "Ctrl+M is already in use. Mute is available in the Audio menu.";
}  // namespace main_window_text

/// What the main window asks of its surroundings; tests replace them.
struct MainWindowServices {
    /// Milliseconds of a monotonic clock (the session start tick and the start-up time-out).
    std::function<std::uint64_t()> tick_ms;
    /// A message box with an OK button (`ok_cancel`: OK and Cancel); true for OK.
    std::function<bool(std::string_view caption, std::string_view text, bool ok_cancel)> ask;
    /// `ProbeHardwareGraphics`.
    std::function<int()> probe_graphics;
    /// The file picker of a game image (true) or of the game program (false), over the window;
    /// nothing when cancelled.
    std::function<std::optional<std::filesystem::path>(bool game_image, platform::WindowHandle owner)> pick_file;
    /// Opens a folder, document or web page with the desktop's program for it.
    std::function<bool(std::string_view target)> open_desktop;
};
MainWindowServices& main_window_services();

/// Registers and creates the main window and runs its creation (children, front end, timers,
/// the "init" session); 0 when that failed (the front end's failure shown).
platform::WindowHandle CreateMainWindow(LauncherState& state);
/// The window procedure of the main window and its host and shield.
std::int64_t LauncherWindowProc(LauncherState& state, const platform::WindowMessage& message);
/// Runs the loop until the main window is destroyed: F11 and Escape are taken out before any
/// window sees them.
void RunMessageLoop(LauncherState& state);

void ToggleFullscreen(LauncherState& state);
void LayoutGameWindow(LauncherState& state);
void StoreLauncherState(LauncherState& state);
void UpdateClassicControls(LauncherState& state, bool hide_host);
void SetStatus(LauncherState& state, std::string_view text);
void StopGame(LauncherState& state);
void ToggleGameMenu(LauncherState& state);
void UpdateOverlayState(LauncherState& state);
/// Resizes the main window so that its client area is width x height (unscaled).
void SizeMainWindowClient(LauncherState& state, std::int32_t width, std::int32_t height);
/// The game window is stored and alive.
bool GameWindowAlive(const LauncherState& state);
/// Whether a session (any verb) holds a process that still runs.
bool SessionRunning(LauncherState& state);
bool SettingsToolRunning(LauncherState& state);

/// A tool window's data, answered as the main window answers it: only from a window of the
/// running settings tool that the main window owns; 0 for anything refused or malformed.
std::int64_t OnCopyData(LauncherState& state, platform::WindowHandle sender, std::uint64_t code,
                        std::span<const std::uint8_t> payload);
/// The move of the data folder: 0 refused, 1 moved (the window closes and the launcher starts
/// again), 2 the folder is the data folder already.
int MoveDataFolder(LauncherState& state, const std::filesystem::path& folder);

/// The answers of the synchronous state queries of the video and settings windows.
std::int64_t GameStateAnswer(LauncherState& state);
std::int64_t SessionStateAnswer(LauncherState& state);

}  // namespace zvk::launcher
