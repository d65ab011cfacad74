#pragma once
// Everything the player can ask of the launcher shell: the command ids 100..121 the classic menu,
// the hidden buttons and the shell itself post, and the command names the document front end
// hands over, most of them turned into a posted id, a few carried out on the spot.

#include <cstdint>
#include <string>
#include <string_view>

namespace zvk::launcher {

struct LauncherState;

namespace command_id {
inline constexpr std::uint32_t play = 100, stop = 101, verify = 102, cancel_setup = 103, pick_game_image = 104,
                               pick_game_program = 105, controllers = 106, audio = 107, fullscreen = 108, map = 109,
                               inventory = 110, support = 111, saves = 112, guide = 113, quit = 114, mods = 115,
                               video = 116, settings = 117, about = 118, project = 119, known_issues = 120,
                               notices = 121;
inline constexpr std::uint32_t first = play, last = notices;
}  // namespace command_id

namespace command_text {
inline constexpr std::string_view add_rom = "Add a ROM for this region or choose a loaded region to play.";
inline constexpr std::string_view choose_region = "Choose a loaded region to play.";
inline constexpr std::string_view no_graphics = "Cannot start: a compatible hardware graphics device is required.";
inline constexpr std::string_view graphics_caption = "Graphics device required";
inline constexpr std::string_view only_software_graphics =
    "The game needs a hardware graphics device. Windows is currently exposing only software graphics.\n\nIn a "
    "virtual machine, enable access to a compatible GPU or play on your PC instead. You can still select your ROM "
    "and verify the game files here.";
inline constexpr std::string_view no_graphics_list =
    "Windows could not list the available graphics devices. Check your graphics driver and restart the launcher.";
inline constexpr std::string_view starting = "Starting game...";
inline constexpr std::string_view verifying = "Verifying files...";
inline constexpr std::string_view cancel_question = "Cancel game-file verification?";
inline constexpr std::string_view cancel_caption = "Cancel setup";
inline constexpr std::string_view setup_cancelled = "Setup cancelled.";
inline constexpr std::string_view setup_cancelled_file = "Setup cancelled. You can retry.";
inline constexpr std::string_view pause_unsaved = "Cannot save the pause preference.";
inline constexpr std::string_view update_failed = "error\n\nCould not start the update checker. Try again.\n";
inline constexpr std::string_view selecting_region = "Selecting game region...";
inline constexpr std::string_view mods_locked = "Stop the game before changing testing mods.";
inline constexpr std::string_view importing = "Importing your ROM. This only needs to be done once...";
}  // namespace command_text

/// The project's pages.
namespace project_page {
inline constexpr std::string_view home = "https://github.com/zvk-port/zvk";
inline constexpr std::string_view latest_release = "https://github.com/zvk-port/zvk/releases/latest";
inline constexpr std::string_view known_issues = "https://github.com/zvk-port/zvk/issues?q=is%3Aissue+label%3Aknown-issue";
inline constexpr std::string_view notices = "https://github.com/zvk-port/zvk/blob/main/NOTICES.md";
inline constexpr std::string_view getting_started = "https://github.com/zvk-port/zvk#getting-started";
}  // namespace project_page

/// The classic menu's entries, built once with the window.
void BuildClassicMenu(LauncherState& state);
/// Checks or unchecks, grays or enables one entry of the classic menu.
void CheckMenuItem(LauncherState& state, std::uint32_t id, bool checked);
void GrayMenuItem(LauncherState& state, std::uint32_t id, bool grayed);

/// The command callback of the front end: a command name, compared whole and byte for byte.
void DispatchLauncherCommand(LauncherState& state, std::string_view name);
/// A command id (100..121) as it arrives with the command message; other ids do nothing.
void RunLauncherCommand(LauncherState& state, std::uint32_t id);

}  // namespace zvk::launcher
