#pragma once
// The one record of the launcher shell: every window, path, switch and process of the main
// launcher that the parts of the shell share, with its start values. One instance lives for the
// whole process; everything here runs on the launcher's UI thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/window_messages.h"

namespace zvk::launcher {

/// One supervised process and the process group it runs in (which stands in for its kill-on-close
/// job): whatever still runs in it ends with the record.
struct ProcessRecord {
    platform::SupervisedChild process;
};

struct ShellFont {
    std::string face;
    std::int32_t height = 0;   // negative: the character height in pixels
    std::int32_t weight = 0;
};

struct ShellColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const ShellColour&) const = default;
};

/// The windowed placement kept while the main window is in full screen.
struct WindowPlacement {
    std::uint32_t length = sizeof(WindowPlacement);
    std::uint32_t flags = 0;
    std::uint32_t show_command = 0;
    platform::WindowPoint minimised_position;
    platform::WindowPoint maximised_position;
    platform::WindowRect normal_position;
};
static_assert(sizeof(WindowPlacement) == 44, "the system's window-placement record");

inline constexpr ShellColour background_colour{18, 27, 40};

/// A classic child control of the main window: never shown, kept as a record of its class, text,
/// command id and state (the document front end is what the player sees).
struct ClassicControl {
    std::string class_name;   // "STATIC", "EDIT" or "BUTTON"
    std::string text;
    std::uint32_t id = 0;     // the command a button posts; 0 for none
    bool enabled = true;
    bool visible = false;
};

/// An entry of the classic menu (never attached to the window; its states are kept current).
struct ClassicMenuItem {
    std::string popup;        // "&Game", ...
    std::uint32_t id = 0;     // 0: a separator
    std::string caption;
    bool grayed = false;
    bool checked = false;
};

/// Indices of the classic controls the shell reads and writes (-1: not made yet).
struct ClassicControlIndices {
    int status_label = -1;
    int game_image_path_box = -1;    // fed from "frontend-rom.txt"
    int game_program_path_box = -1;  // fed from "frontend-runtime.txt"
};

struct LauncherState {
    platform::WindowHandle main_window = 0;        // the window of class "ZvkFrontend"
    platform::WindowHandle host_window = 0;        // holds the game window
    platform::WindowHandle game_window = 0;        // once the game announces it
    ClassicControlIndices classic;                 // the status label and the two path boxes
    platform::WindowHandle shield_window = 0;      // input shield above the game
    bool front_end_active = false;
    bool launcher_foreground = false;
    bool mute_hotkey_registered = false;
    std::vector<ClassicControl> classic_controls;  // the first one is the title
    std::vector<ClassicMenuItem> classic_menu;     // empty: none
    std::optional<ShellFont> body_font;
    std::optional<ShellFont> title_font;
    ShellColour background_brush = background_colour;
    std::filesystem::path profile_folder;          // the active profile folder
    std::filesystem::path setup_helper_path;
    std::filesystem::path data_root;
    std::filesystem::path default_data_root;       // local application data joined with "ZVKZadezo"
    std::filesystem::path launcher_path;
    bool portable_mode = false;
    bool explicit_profile = false;                 // --profile was given
    bool relaunch_requested = false;               // the data folder was moved
    bool settings_window_open = false;
    std::filesystem::path input_replay_file;
    std::filesystem::path progress_output_file;
    std::filesystem::path diagnostics_folder;      // --diagnostics or --weather-diagnostics
    std::filesystem::path cutscene_review_request;
    std::string region;                            // "us", "pal" or "jpn"; empty when not given
    bool weather_diagnostics = false;              // the diagnostics folder came from --weather-diagnostics
    bool auto_play = false;                        // --play
    bool preview_update = false;
    ProcessRecord session_process;
    ProcessRecord settings_tool_process;
    ProcessRecord about_process;
    std::vector<std::unique_ptr<ProcessRecord>> background_processes;
    std::vector<platform::WindowHandle> modal_tool_windows;
    bool play_session = false;
    bool settings_open = false;                    // mirrors the "ZvkSettingsOpen" property
    bool fullscreen = false;
    bool close_requested = false;
    bool testing_mods = false;
    bool pause_when_inactive = false;
    bool user_pause = false;
    bool stop_requested = false;
    bool initialising = true;                      // until the first session ends
    bool video_window_open = false;
    std::uint32_t last_live_video_request = 0;
    std::uint64_t session_start_tick = 0;          // milliseconds
    std::uint32_t dpi = 96;                        // of the main window
    WindowPlacement saved_window_placement;        // the windowed placement while in full screen
    std::string status_text;
    // The window-state log of this run and its last line.
    std::string window_log;
    std::string window_log_last_line;
    bool mute_grab_refused = false;                // the status said so since the last foreground change
    std::optional<std::uint64_t> mute_refused_since;  // tick of the first refusal in this foreground
};

}  // namespace zvk::launcher
