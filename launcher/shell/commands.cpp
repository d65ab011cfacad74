/*
 * Carries out the launcher's commands, which arrive either by name or by numeric id.
 * `DispatchLauncherCommand` takes names: many are only posted to the main window as an id, the
 * others are handled on the spot. `RunLauncherCommand` takes ids and does the work, mostly by
 * starting a helper process in one of the state's process slots. Play, verify, import and region
 * changes share the session slot, and the settings tools share another, which is why so many
 * commands first ask whether either is busy. Requests and status texts pass to and from the helper
 * through files in the profile.
 */
#include "launcher/shell/commands.h"

#include <algorithm>
#include <cstdio>
#include <array>
#include <filesystem>
#include <system_error>

#include "launcher/shell/launcher_state.h"
#include "launcher/shell/main_window.h"
#include "launcher/shell/settings_files.h"
#include "launcher/protocol/setup_helper_protocol.h"
#include "launcher/shell/supervised_processes.h"

namespace zvk::launcher {

namespace fs = std::filesystem;

namespace {

struct NamedCommand {
    std::string_view name;
    std::uint32_t id;
};
// The names that post their id to the main window ("play" after its own checks).
constexpr std::array<NamedCommand, 20> posted_names{{
    {"play", command_id::play},           {"stop", command_id::stop},
    {"setup-start", command_id::verify},  {"cancel-setup", command_id::cancel_setup},
    {"rom", command_id::pick_game_image}, {"fullscreen", command_id::fullscreen},
    {"video", command_id::video},         {"audio", command_id::audio},
    {"about", command_id::about},         {"settings", command_id::settings},
    {"controllers", command_id::controllers}, {"map", command_id::map},
    {"inventory", command_id::inventory}, {"saves", command_id::saves},
    {"guide", command_id::guide},         {"project", command_id::project},
    {"known-issues", command_id::known_issues}, {"notices", command_id::notices},
    {"mods", command_id::mods},           {"quit", command_id::quit},
}};

// These names are handed on unchanged as the verb of a background process, so they must match the
// verbs exactly.
constexpr std::array<std::string_view, 4> background_names{"sessions", "export", "assets", "shortcut"};

// An index outside the list, such as a negative one for a control that does not exist, gives an
// empty text. The static string keeps the returned reference valid in that case.
const std::string& ControlText(const LauncherState& state, int index) {
    static const std::string none;
    return index >= 0 && static_cast<std::size_t>(index) < state.classic_controls.size()
               ? state.classic_controls[static_cast<std::size_t>(index)].text
               : none;
}

void PostCommand(LauncherState& state, std::uint32_t id) {
    platform::post_window_message(state.main_window, launcher_message::command, id, 0);
}

// The `error_code` form turns a file system error into false instead of an exception. An empty
// path is false too.
bool RegularFile(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Ids 100 and 102.
void StartPlayOrVerify(LauncherState& state, bool play) {
    if (SessionRunning(state) || SettingsToolRunning(state)) return;
    if (play) {
        // Only play needs an image and a working graphics device. Verifying skips both checks.
        if (ControlText(state, state.classic.game_image_path_box).empty()) {
            SetStatus(state, command_text::choose_region);
            return;
        }
        // Any result but 0 stops the start. 1 brings the text about software-only graphics, every
        // other value the one about no graphics.
        if (const int probe = main_window_services().probe_graphics(); probe != 0) {
            SetStatus(state, command_text::no_graphics);
            main_window_services().ask(command_text::graphics_caption,
                                       probe == 1 ? command_text::only_software_graphics : command_text::no_graphics_list,
                                       false);
            return;
        }
    }
    StoreLauncherState(state);
    // Set before the process starts, as `CancelSetup` uses it to tell a game from a setup run. A
    // failed start takes it back below.
    state.play_session = play;
    state.user_pause = false;
    state.stop_requested = false;
    ResetWindowLog(state);
    state.session_start_tick = main_window_services().tick_ms();
    const std::string_view status = play ? command_text::starting : command_text::verifying;
    // Written before the helper starts, because the helper ends by writing its own result to the
    // same file. Written later, this text could replace that result.
    WriteProfileTextFile(state, exchange_file::status, status);
    SetStatus(state, status);
    // Play hands over the host window, inside which the game places its own. Verifying has no game
    // window to embed and passes the main window.
    if (!StartSupervisedProcess(state, state.session_process, play ? setup_verb::play : setup_verb::setup,
                                play ? state.host_window : state.main_window)) {
        state.play_session = false;
        WriteProfileTextFile(state, exchange_file::status, state.status_text);
        SetStatus(state, std::string(state.status_text));
    }
    // Runs after a failed start as well, so the controls are brought up to date either way.
    UpdateClassicControls(state, true);
}

// Ends whatever runs in the session slot unless it is a game, so an import or a region change can
// be cancelled here too. It asks first, and a no leaves the process running.
void CancelSetup(LauncherState& state) {
    if (!SessionRunning(state) || state.play_session) return;
    if (!main_window_services().ask(command_text::cancel_caption, command_text::cancel_question, true)) return;
    state.session_process.process.terminate(1);
    SetStatus(state, command_text::setup_cancelled);
    WriteProfileTextFile(state, exchange_file::status, command_text::setup_cancelled_file);
}

void OpenSettingsTool(LauncherState& state, std::string_view verb) {
    if (SettingsToolRunning(state)) return;
    // Marked open before the start and taken back if the start fails, so the state does not claim
    // a tool that never ran.
    SetSettingsOpen(state, true);
    if (!StartSupervisedProcess(state, state.settings_tool_process, verb, state.main_window)) {
        SetSettingsOpen(state, false);
    }
}

// `flag` is the state's member for the one window being opened. `OpenSettingsTool` returns
// nothing, so success is read from whether a tool runs afterwards.
void OpenToolWindow(LauncherState& state, bool& flag, std::string_view verb) {
    // Needed although `OpenSettingsTool` checks the same. With another tool already running, the
    // flag would be set and the last check would find that other tool and leave it set.
    if (SettingsToolRunning(state)) return;
    flag = true;
    OpenSettingsTool(state, verb);
    if (!SettingsToolRunning(state)) flag = false;
}

void SwitchTestingMods(LauncherState& state) {
    // The switch is refused while a session runs, so it cannot change under a running game or
    // setup.
    if (SessionRunning(state)) {
        SetStatus(state, command_text::mods_locked);
        return;
    }
    // The switch is flipped first, so that the check mark and the stored state both take the new
    // value.
    state.testing_mods = !state.testing_mods;
    CheckMenuItem(state, command_id::mods, state.testing_mods);
    StoreLauncherState(state);
}

void About(LauncherState& state) {
    // One about process at a time: a second request looks for the windows of the running one by
    // its process id and brings them forward.
    if (ProcessRunning(state.about_process)) {
        const int pid = state.about_process.process.pid();
        platform::enumerate_windows([&](platform::WindowHandle window) {
            return BringProcessWindowToFront(window, static_cast<std::uint32_t>(pid));
        });
        return;
    }
    StartSupervisedProcess(state, state.about_process, "about", state.main_window);
}

bool NoSessionOrTool(LauncherState& state) { return !SessionRunning(state) && !SettingsToolRunning(state); }

// Ids 104 and 105.
void PickGameFile(LauncherState& state, bool game_image) {
    const std::optional<fs::path> chosen = main_window_services().pick_file(game_image, state.main_window);
    if (!chosen) return;
    // Choosing the game program only records its path, so it is allowed during a session. Choosing
    // an image starts an import, which needs the session slot free.
    if (!game_image) {
        if (state.classic.game_program_path_box >= 0)
            state.classic_controls[static_cast<std::size_t>(state.classic.game_program_path_box)].text = chosen->string();
        WriteProfileTextFile(state, exchange_file::runtime, chosen->string());
        return;
    }
    if (SessionRunning(state)) return;
    // The helper reads the image's path from this file, so it must be there before the start. If
    // it cannot be written nothing is started, since an older request could be imported instead.
    if (!WriteProfileTextFile(state, exchange_file::rom_source, chosen->string())) return;
    if (StartSupervisedProcess(state, state.session_process, setup_verb::import_rom, state.main_window))
        SetStatus(state, command_text::importing);
}

// Id 113: the guide beside the launcher, else the page.
void OpenGuide(LauncherState& state) {
    const fs::path folder = state.launcher_path.parent_path();
    for (const char* name : {"START HERE.txt", "READ ME.txt"}) {
        // The names are tried in order and the first regular file wins. With an empty launcher
        // path the folder would be empty too, and the names would be looked up in the working
        // directory.
        if (!state.launcher_path.empty() && RegularFile(folder / name)) {
            main_window_services().open_desktop((folder / name).string());
            return;
        }
    }
    main_window_services().open_desktop(project_page::getting_started);
}

}  // namespace

void BuildClassicMenu(LauncherState& state) {
    struct Entry {
        std::string_view popup;
        std::uint32_t id;
        std::string_view caption;
    };
    static constexpr std::array<Entry, 17> entries{{
        {"&Game", 100, "&Play"},
        {"&Game", 101, "&Stop / return home"},
        {"&Game", 102, "&Verify game files"},
        {"&Game", 103, "Cancel setup"},
        {"&Game", 117, "Settings..."},
        {"&Game", 0, ""},
        {"&Game", 114, "&Quit"},
        {"&Controllers", 106, "Player 1-4 assignments and mappings"},
        {"&Video", 116, "Video &settings..."},
        {"&Video", 108, "&Fullscreen\tF11"},
        {"&Audio", 107, "&Volume and mute"},
        {"&Tools", 109, "Live map"},
        {"&Tools", 110, "Live inventory"},
        {"&Tools", 111, "Support report"},
        {"&Tools", 112, "Open saves"},
        {"&Help", 113, "Setup guide"},
        // Not in any popup: its check mark follows the testing-mods switch all the same.
        {"", 115, ""},
    }};
    // Cleared first, so building the menu again does not double its entries. The new items carry
    // none of the earlier check or gray marks, so these have to be set again afterwards.
    state.classic_menu.clear();
    for (const Entry& e : entries) state.classic_menu.push_back({std::string(e.popup), e.id, std::string(e.caption)});
}

void CheckMenuItem(LauncherState& state, std::uint32_t id, bool checked) {
    // Goes through the whole list, so every entry with the id is marked. An id that is not in the
    // menu changes nothing.
    for (ClassicMenuItem& item : state.classic_menu)
        if (item.id == id) item.checked = checked;
}

void GrayMenuItem(LauncherState& state, std::uint32_t id, bool grayed) {
    for (ClassicMenuItem& item : state.classic_menu)
        if (item.id == id) item.grayed = grayed;
}

// The checks for a running session or tool are in the functions called here, not in the switch, so
// an id is subject to them wherever it came from.
void RunLauncherCommand(LauncherState& state, std::uint32_t id) {
    switch (id) {
    case command_id::play: StartPlayOrVerify(state, true); return;
    case command_id::stop: StopGame(state); return;
    case command_id::verify: StartPlayOrVerify(state, false); return;
    case command_id::cancel_setup: CancelSetup(state); return;
    case command_id::controllers: OpenSettingsTool(state, "controllers"); return;
    case command_id::audio: OpenSettingsTool(state, "audio"); return;
    // Support runs in the settings tool's slot, so it is not opened while another settings window
    // is up. "sessions" and "export" are background processes instead.
    case command_id::support: OpenSettingsTool(state, setup_verb::support); return;
    case command_id::fullscreen: ToggleFullscreen(state); return;
    case command_id::map: StartBackgroundProcess(state, "map", state.main_window); return;
    case command_id::inventory: StartBackgroundProcess(state, "inventory", state.main_window); return;
    case command_id::quit:
        // Quitting only posts the close message to the main window. Nothing is ended here.
        platform::post_window_message(state.main_window, platform::window_message::close, 0, 0);
        return;
    case command_id::mods: SwitchTestingMods(state); return;
    case command_id::video: OpenToolWindow(state, state.video_window_open, "video"); return;
    case command_id::settings: OpenToolWindow(state, state.settings_window_open, "settings"); return;
    case command_id::about: About(state); return;
    case command_id::pick_game_image: PickGameFile(state, true); return;
    case command_id::pick_game_program: PickGameFile(state, false); return;
    case command_id::saves: main_window_services().open_desktop(state.profile_folder.string()); return;
    case command_id::guide: OpenGuide(state); return;
    case command_id::project: main_window_services().open_desktop(project_page::home); return;
    case command_id::known_issues: main_window_services().open_desktop(project_page::known_issues); return;
    case command_id::notices: main_window_services().open_desktop(project_page::notices); return;
    default: return;
    }
}

void DispatchLauncherCommand(LauncherState& state, std::string_view name) {
    if (name == "play") {
        // A play request during a session or with a tool open is dropped without a word.
        // `StartPlayOrVerify` checks again, since the state can change between the posting and the
        // handling of the id.
        if (!NoSessionOrTool(state)) return;
        if (ControlText(state, state.classic.game_image_path_box).empty()) {
            SetStatus(state, command_text::add_rom);
            return;
        }
        // Without a game program there is nothing to start: the front end's setup panel is where
        // the player goes from here.
        if (!RegularFile(ControlText(state, state.classic.game_program_path_box))) {
            ShowFrontendPanel("setup");
            return;
        }
        PostCommand(state, command_id::play);
        return;
    }
    // "play" is in this table too but never gets this far, as its own branch above always returns.
    for (const NamedCommand& command : posted_names) {
        if (command.name == name) {
            PostCommand(state, command.id);
            return;
        }
    }
    if (name == "pause" || name == "resume") {
        // Ignored without a game window, so a pause cannot be set before there is a game to hold.
        // A new play or verify run clears it.
        if (state.game_window != 0) state.user_pause = name == "pause";
        return;
    }
    if (name == "pause-inactive") {
        // The file comes first and the member follows only if it was written, so the two stay in
        // step. The value written is the new one: "0" when pausing is on now.
        if (WriteProfileTextFile(state, settings_file::pause_inactive, state.pause_when_inactive ? "0" : "1"))
            state.pause_when_inactive = !state.pause_when_inactive;
        else
            SetStatus(state, command_text::pause_unsaved);
        return;
    }
    if (name == "updates") {
        // Emptied before the helper starts, so the answer of an earlier check cannot be taken for
        // the new one. If the helper does not start, the failure text takes the answer's place.
        WriteProfileTextFile(state, exchange_file::update, "");
        if (!StartBackgroundProcess(state, setup_verb::updates, state.main_window))
            WriteProfileTextFile(state, exchange_file::update, command_text::update_failed);
        return;
    }
    if (name == "region-us" || name == "region-pal" || name == "region-jpn") {
        if (!NoSessionOrTool(state)) return;
        // "region-" is seven characters long, so "region-pal" leaves "pal". The request has to be
        // in the file before the helper that reads it starts.
        if (!WriteProfileTextFile(state, exchange_file::region_request, name.substr(7))) return;
        if (StartSupervisedProcess(state, state.session_process, setup_verb::select_rom, state.main_window))
            SetStatus(state, command_text::selecting_region);
        return;
    }
    if (std::find(background_names.begin(), background_names.end(), name) != background_names.end()) {
        StartBackgroundProcess(state, name, state.main_window);
        return;
    }
    if (name == "size720" || name == "size1080") {
        // Fullscreen is left first, so that the size is given to the ordinary window. Both client
        // heights are 24 more than the name says: 744 for 720 and 1104 for 1080.
        if (state.fullscreen) ToggleFullscreen(state);
        if (name == "size720")
            SizeMainWindowClient(state, 1280, 744);
        else
            SizeMainWindowClient(state, 1920, 1104);
        return;
    }
    if (name == "releases") main_window_services().open_desktop(project_page::latest_release);
    // Any other name does nothing.
}

}  // namespace zvk::launcher
