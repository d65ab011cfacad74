/*
 * Runs the launcher's main window around one shared LauncherState: it creates the window with a
 * child that hosts the game and a child that shields it, starts the front end and the setup
 * helper, and answers window messages. RunMessageLoop fetches messages and LauncherWindowProc
 * routes them, first the launcher's own, then front end input, then plain window handling. The
 * frame timer hands the front end a snapshot and works out overlay and pause; the exchange timer
 * polls the profile's files and the child processes. A close during a game only asks it to stop,
 * and the exchange timer destroys the window once the process has ended.
 */
#include "launcher/shell/main_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "host/frontend_window.h"
#include "host/host_window_service.h"
#include "host/window_input.h"
#include "launcher/backend/backend.h"
#include "launcher/frontend/frontend.h"
#include "launcher/frontend/video_window.h"
#include "launcher/shell/commands.h"
#include "launcher/shell/data_root.h"
#include "launcher/shell/profile_copy.h"
#include "launcher/shell/launcher_state.h"
#include "launcher/shell/settings_files.h"
#include "launcher/protocol/setup_helper_protocol.h"
#include "launcher/shell/start_up.h"
#include "launcher/shell/supervised_processes.h"
#include "platform/desktop_open.h"
#include "platform/message_box.h"
#include "platform/text_encoding.h"

namespace zvk::launcher {

namespace wm = platform::window_message;
namespace vk = platform::virtual_key;

namespace {

constexpr std::uint32_t cancel_mode = 0x001F;
constexpr std::uint32_t mouse_first = 0x0200;
// Both ends of the range count as mouse messages in RoutedToFrontEnd.
constexpr std::uint32_t mouse_last = 0x020E;
constexpr std::uint32_t virtual_key_f10 = 0x79;

// Scales in 64 bits, so the product cannot overflow, and adds half the denominator to round to
// nearest: 18 at 120 dpi is (2160 + 48) / 96 = 23. The rounding suits values of zero and above.
std::int32_t MulDiv(std::int32_t value, std::uint32_t numerator, std::uint32_t denominator) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(value) * numerator + denominator / 2) / denominator);
}

// Gives a reference for reading or writing. An index outside the list yields a shared dummy that
// is emptied at each call, so a write to it is lost. A reference into the list holds only until
// AddControl next grows it.
std::string& ControlText(LauncherState& state, int index) {
    static std::string none;
    none.clear();
    return index >= 0 && static_cast<std::size_t>(index) < state.classic_controls.size()
               ? state.classic_controls[static_cast<std::size_t>(index)].text
               : none;
}

// The returned index is the control's handle. It stays good because controls are only appended
// after OnCreate has cleared the list.
int AddControl(LauncherState& state, std::string_view class_name, std::string_view text, std::uint32_t id = 0) {
    state.classic_controls.push_back({std::string(class_name), std::string(text), id, true, false});
    return static_cast<int>(state.classic_controls.size()) - 1;
}

void CreateShellFonts(LauncherState& state) {
    // The sign is put on after the scaling, so MulDiv rounds a positive number. At 144 dpi the two
    // heights are -27 and -57.
    state.body_font = ShellFont{"Segoe UI", -MulDiv(18, state.dpi, 96), 400};
    state.title_font = ShellFont{"Segoe UI", -MulDiv(38, state.dpi, 96), 600};
}

// The window's children: the host of the game window and the input shield, both hidden at first.
platform::WindowHandle CreateChild(LauncherState& state, std::string title) {
    platform::WindowOptions options;
    options.parent = state.main_window;
    // A placeholder size; LayoutGameWindow gives both children their real area.
    options.width = 1;
    options.height = 1;
    options.title = std::move(title);
    // RunMessageLoop handles only windows whose user data is this state. Without this line the
    // child's messages would be dropped.
    options.user_data = &state;
    const platform::WindowHandle child = platform::create_window(options);
    if (child != 0) platform::hide_window(child);
    return child;
}

// The window's place on the screen as the saved placement: its client area, as this window
// layer tells no frame.
void KeepWindowedPlacement(LauncherState& state) {
    // The client area's own corner (0, 0) is turned into screen coordinates. A client area of 1280
    // by 760 whose corner is at (100, 80) is kept as {100, 80, 1380, 840}.
    platform::WindowPoint origin{};
    platform::client_to_screen(state.main_window, origin);
    std::int32_t width = 0;
    std::int32_t height = 0;
    platform::window_client_size(state.main_window, width, height);
    state.saved_window_placement.normal_position = {origin.x, origin.y, origin.x + width, origin.y + height};
}

// The pid tells a process that ran and has ended from a record that holds no process, so an idle
// record is not cleared up at every timer tick.
bool EndedSession(ProcessRecord& record) { return record.process.pid() > 0 && !ProcessRunning(record); }

// The front end reads the bug-fix and video callbacks' results in its own text type.
bool ApplyVideoFromFrontEnd(LauncherState& state, const frontend::VideoDialogSettings& settings, std::u16string& error) {
    // A message is passed on even when the settings were applied. With no message, `error` keeps
    // what it held.
    std::string message;
    const bool applied = ApplyVideoSettings(state, settings, message);
    if (!message.empty()) error = platform::utf16_of_utf8(message);
    return applied;
}

// Builds all that hangs on the main window and stops with false at the first step that fails;
// CreateMainWindow then takes down what exists. The main window must already be created and shown.
bool OnCreate(LauncherState& state) {
    // 1.
    platform::set_window_property(state.main_window, host::frontend_property, 1);
    // Read before the fonts are made, since their sizes scale with it.
    state.dpi = platform::window_dpi(state.main_window);
    CreateShellFonts(state);
    BuildClassicMenu(state);
    // 2.
    state.host_window = CreateChild(state, "zvk launcher game host");
    if (state.host_window == 0) return false;
    // 3. Never shown: the document front end is what the player sees.
    state.classic_controls.clear();
    AddControl(state, "STATIC", "KORVANTH ZADEZO");
    AddControl(state, "STATIC",
               "Your game. Your controllers. Ready to play.\nChoose a ROM once; your settings and saves stay here.");
    AddControl(state, "STATIC", "GAME ROM");
    // The index is kept because this text is where the launcher holds the ROM path: the exchange
    // timer renews it from the file and the frame timer copies it into the snapshot.
    state.classic.game_image_path_box = AddControl(state, "EDIT", ReadProfileTextFile(state, exchange_file::rom));
    AddControl(state, "BUTTON", "Browse...", 104);
    AddControl(state, "STATIC", "LOCAL GAME BUILD");
    state.classic.game_program_path_box = AddControl(state, "EDIT", ReadProfileTextFile(state, exchange_file::runtime));
    AddControl(state, "BUTTON", "Browse...", 105);
    AddControl(state, "BUTTON", "Play", 100);
    AddControl(state, "BUTTON", "Verify game files", 102);
    // SetStatus writes through this index, so the label has to exist before a status is set.
    state.classic.status_label = AddControl(state, "STATIC", main_window_text::preparing);
    // 4.
    state.testing_mods = ReadProfileTextFile(state, settings_file::mods) == "1";
    // As with the mods above, only the exact text 1 switches this on; an empty or different text
    // leaves it off.
    state.pause_when_inactive = ReadProfileTextFile(state, settings_file::pause_inactive) == "1";
    CheckMenuItem(state, command_id::mods, state.testing_mods);
    // 5.
    state.shield_window = CreateChild(state, "zvk launcher shield");
    if (state.shield_window == 0) return false;
    // 6.
    LauncherState* shell = &state;
    // The callbacks hold a pointer to the state, so the state has to outlive the presentation.
    if (!StartPresentation(
            state.main_window, state.profile_folder,
            [shell](const std::string& name) { DispatchLauncherCommand(*shell, name); }, "", state.preview_update,
            [shell](const frontend::VideoDialogSettings& settings, std::u16string& error) {
                return ApplyVideoFromFrontEnd(*shell, settings, error);
            },
            [shell](bool on) { return SetNativeBugFixes(*shell, on); }))
        return false;
    // 7.
    SetFrontendShieldWindow(state.shield_window);
    // Set only once the presentation has started: until then LayoutGameWindow, ToggleGameMenu and
    // the message routing leave the front end alone.
    state.front_end_active = true;
    platform::set_window_property(state.main_window, host::menu_shortcut_property, 1);
    platform::set_window_timer(state.main_window, main_timer::frame, std::chrono::milliseconds(16));
    // The helper's first run takes the session slot, so while it runs SessionRunning is true and
    // the update below grays Play and Verify.
    StartSupervisedProcess(state, state.session_process, setup_verb::init, state.main_window);
    platform::set_window_timer(state.main_window, main_timer::exchange, std::chrono::milliseconds(200));
    UpdateClassicControls(state, true);
    ResizeFrontendSurface();
    return true;
}

// Holds Ctrl+M while the main window is the foreground window, also while the game inside it has
// the focus. A refusal is tried again at every check; one that lasts says so once per foreground.
void UpdateMuteHotKey(LauncherState& state) {
    const bool foreground = state.main_window != 0 && platform::foreground_window() == state.main_window;
    // A change in either direction clears the refusal record, which is what limits the message to
    // once per stay in the foreground.
    if (foreground != state.launcher_foreground) {
        state.launcher_foreground = foreground;
        state.mute_grab_refused = false;
        state.mute_refused_since.reset();
    }
    // The key is given back as soon as another window comes to the front, so other programs get
    // their own Ctrl+M.
    if (!foreground) {
        if (state.mute_hotkey_registered) platform::unregister_hot_key(state.main_window, mute_hot_key_id);
        state.mute_hotkey_registered = false;
        return;
    }
    if (state.mute_hotkey_registered) return;
    namespace mod = platform::hot_key_modifier;
    if (platform::register_hot_key(state.main_window, mute_hot_key_id, mod::control | mod::no_repeat, 'M')) {
        state.mute_hotkey_registered = true;
        state.mute_refused_since.reset();
        return;
    }
    // The first refusal only notes the time. The message comes at a later check, once
    // mute_refusal_grace_ms have passed without a success, so a brief refusal goes unmentioned.
    const std::uint64_t now = main_window_services().tick_ms();
    if (!state.mute_refused_since) state.mute_refused_since = now;
    if (state.mute_grab_refused || now - *state.mute_refused_since < mute_refusal_grace_ms) return;
    state.mute_grab_refused = true;
    // Into the helper's status file too, which the exchange timer would otherwise show again.
    WriteProfileTextFile(state, exchange_file::status, main_window_text::mute_key_in_use);
    SetStatus(state, main_window_text::mute_key_in_use);
}

// Undoes OnCreate while the main window still exists, because the hot key, the timers and the
// properties all belong to its handle.
void OnDestroy(LauncherState& state) {
    if (state.mute_hotkey_registered) platform::unregister_hot_key(state.main_window, mute_hot_key_id);
    state.mute_hotkey_registered = false;
    platform::kill_window_timer(state.main_window, main_timer::frame);
    platform::remove_window_property(state.main_window, host::menu_shortcut_property);
    // Cleared before the front end is destroyed, so a message or a layout handled from here on no
    // longer reaches it.
    state.front_end_active = false;
    DestroyFrontend();
    platform::kill_window_timer(state.main_window, main_timer::exchange);
    platform::remove_window_property(state.main_window, host::frontend_pause_property);
    platform::remove_window_property(state.main_window, host::frontend_property);
    platform::remove_window_property(state.main_window, host::settings_open_property);
    platform::post_quit_message();
}

// A second call finds main_window at 0 and does nothing, so both OnClose and the exchange timer
// may end up here.
void DestroyMainWindow(LauncherState& state) {
    if (state.main_window == 0) return;
    OnDestroy(state);
    // The children go before their parent. Each handle is zeroed along the way, and a zero
    // main_window is also what ends RunMessageLoop.
    for (platform::WindowHandle* window : {&state.shield_window, &state.host_window, &state.main_window}) {
        if (*window != 0) platform::destroy_window(*window);
        *window = 0;
    }
}

void OnClose(LauncherState& state) {
    // During the first run the program path box may be older than its file, as it is reread only
    // when the session ends; storing it now could put the old text back.
    if (!state.initialising) StoreLauncherState(state);
    // A running session delays the close. The first run is left to finish, a game is asked to
    // stop, and in both cases close_requested makes OnExchangeTimer destroy the window afterwards.
    // A verification is not interrupted: the player gets a message, and the close is forgotten.
    if (SessionRunning(state)) {
        if (state.initialising) {
            state.close_requested = true;
        } else if (state.play_session) {
            state.close_requested = true;
            StopGame(state);
        } else {
            main_window_services().ask(message_caption, main_window_text::finish_verification, false);
        }
        return;
    }
    DestroyMainWindow(state);
}

void OnFrameTimer(LauncherState& state) {
    if (state.front_end_active) {
        // Filled afresh at each tick, so the front end works from a copy of the values and not
        // from the state itself.
        ShellSnapshot shell;
        shell.game_running = GameWindowAlive(state);
        shell.worker_running = SessionRunning(state);
        shell.fullscreen = state.fullscreen;
        shell.testing_mods = state.testing_mods;
        shell.game_image_path = platform::utf16_of_utf8(ControlText(state, state.classic.game_image_path_box));
        shell.runtime_text = platform::utf16_of_utf8(ControlText(state, state.classic.game_program_path_box));
        shell.status_text = platform::utf16_of_utf8(state.status_text);
        shell.pause_when_inactive = state.pause_when_inactive;
        FrontendFrame(shell);
    }
    // Comes after the frame, so a popup that opened or closed during it counts in the same tick.
    UpdateOverlayState(state);
}

// Polls the exchange files and the child processes. The order counts: a process terminated in step
// 4 is cleared up by step 5, now or at a later tick, and step 5 returns early when it has
// destroyed the window that step 6 would still use.
void OnExchangeTimer(LauncherState& state) {
    // 1.
    PruneFinishedProcesses(state.background_processes);
    // 2.
    const std::string rom = ReadProfileTextFile(state, exchange_file::rom);
    // The file wins over the box, so a path that another process writes shows up here within a
    // tick.
    if (rom != ControlText(state, state.classic.game_image_path_box))
        ControlText(state, state.classic.game_image_path_box) = rom;
    // 3.
    const std::string status = ReadProfileTextFile(state, exchange_file::status);
    // An empty text leaves the last status standing, and an unchanged one is not set again.
    if (!status.empty() && status != state.status_text) SetStatus(state, status);
    // 4. Measured from the last Play or Verify start, not from the stop.
    if (state.stop_requested && SessionRunning(state) && state.game_window == 0 &&
        main_window_services().tick_ms() - state.session_start_tick > startup_timeout_ms) {
        // With no game window there is nothing to send a close message to, so after the timeout
        // the process itself is ended.
        state.session_process.process.terminate(1);
        WriteProfileTextFile(state, exchange_file::status, main_window_text::startup_cancelled);
    }
    // 5.
    if (EndedSession(state.session_process)) {
        const std::optional<std::uint32_t> code = state.session_process.process.exit_code();
        // Worked out before the flags below are cleared. Play follows only a first run that was to
        // start the game and ended with code 0; a failed or terminated one leads to no start.
        const bool auto_play_due = state.initialising && state.auto_play && code == 0u;
        state.auto_play = false;
        // Closed before UpdateClassicControls, which asks SessionRunning and would otherwise be
        // working with the old session's record.
        CloseProcessRecord(state.session_process);
        state.last_live_video_request = 0;
        state.game_window = 0;
        state.play_session = false;
        state.user_pause = false;
        state.stop_requested = false;
        state.initialising = false;
        // With play_session already false the host is really hidden here, and Stop is grayed
        // again.
        UpdateClassicControls(state, true);
        ControlText(state, state.classic.game_image_path_box) = ReadProfileTextFile(state, exchange_file::rom);
        ControlText(state, state.classic.game_program_path_box) = ReadProfileTextFile(state, exchange_file::runtime);
        if (state.close_requested) {
            // The close that OnClose put off happens here. The return matters, as the main window
            // and the front end are gone afterwards.
            DestroyMainWindow(state);
            return;
        }
        // Posted, not called, so Play starts from the message loop after this tick is done and
        // passes the same range check as other commands.
        if (auto_play_due)
            platform::post_window_message(state.main_window, launcher_message::command, command_id::play, 0);
    }
    // 6.
    if (EndedSession(state.settings_tool_process)) {
        // One tool process serves both the video and the settings window, so its end closes
        // either.
        state.video_window_open = false;
        state.settings_window_open = false;
        CloseProcessRecord(state.settings_tool_process);
        SetSettingsOpen(state, false);
    }
}

// The handle comes out of a message, so a window counts as the game only if its parent really is
// the host window.
void OnGameWindow(LauncherState& state, platform::WindowHandle game) {
    if (game == 0 || state.host_window == 0 || platform::window_parent(game) != state.host_window) return;
    state.game_window = game;
    // Set before the update below, which shows the host and enables Stop on the strength of it.
    state.play_session = true;
    UpdateClassicControls(state, false);
    // A stop asked for while the game was still starting had no window to close. Now there is one,
    // so the stop is repeated in place of giving the game the focus.
    if (state.stop_requested)
        StopGame(state);
    else
        platform::set_focus_window(game);
}

// Takes the game's answer to a live video change: wparam repeats the request word and lparam names
// the game window. An answer from another window, for an older request or after the session ended
// is left to the default handling.
std::int64_t OnLiveVideoResult(LauncherState& state, const platform::WindowMessage& m) {
    if (static_cast<platform::WindowHandle>(m.lparam) != state.game_window || !GameWindowAlive(state) ||
        m.wparam != state.last_live_video_request || state.last_live_video_request == 0)
        return platform::default_window_answer(m);
    const graphics::VideoSettings requested = DecodeVideoWord(m.wparam);
    const std::optional<std::int64_t> applied_word = platform::window_property(state.game_window, applied_video_property);
    if (!applied_word) return platform::default_window_answer(m);
    const graphics::VideoSettings applied = DecodeVideoWord(static_cast<std::uint64_t>(*applied_word));
    // The property may already belong to another request than the message does, so both words must
    // decode and carry the same sequence number.
    if (!requested.valid || !applied.valid ||
        VideoWordSequence(m.wparam) != VideoWordSequence(static_cast<std::uint64_t>(*applied_word)))
        return platform::default_window_answer(m);
    const std::filesystem::path video = state.profile_folder / settings_file::video;
    const graphics::VideoSettings saved = ReadVideoSettings(video);
    // The game may end up on another graphics API than the saved one. Only that field is changed;
    // the rest of the file's settings are carried over from what was just read.
    if (saved.valid && saved.graphics_api != applied.graphics_api) {
        frontend::VideoDialogSettings rewritten = DialogSettingsOf(saved);
        rewritten.graphics_api = static_cast<std::int32_t>(applied.graphics_api);
        if (!WriteProfileTextFile(state, settings_file::video, WriteVideoSettingsText(rewritten)))
            SetStatus(state, main_window_text::api_unsaved);
    }
    const bool fallback = m.message == launcher_message::live_video_fallback;
    if (fallback) SetStatus(state, main_window_text::api_fallback);
    ReportActiveGraphicsApi(static_cast<int>(applied.graphics_api), fallback);
    return 1;
}

// Shared by both window procedures: the main window gives these messages to the front end first,
// and the shield forwards them except for focus and activation.
bool RoutedToFrontEnd(std::uint32_t message) {
    return (message >= mouse_first && message <= mouse_last) || message == wm::mouse_leave ||
           message == wm::key_down || message == wm::key_up || message == wm::character ||
           message == wm::sys_key_down || message == wm::sys_key_up || message == wm::set_focus ||
           message == wm::kill_focus || message == wm::activate_app || message == cancel_mode ||
           message == wm::capture_changed;
}

// F10 and the menu bar's Alt letters open no system menu.
bool ConsumedAfterFrontEnd(const platform::WindowMessage& m) {
    if ((m.message == wm::key_down || m.message == wm::key_up) && m.wparam == virtual_key_f10) return true;
    if (m.message != wm::sys_key_down && m.message != wm::sys_key_up) return false;
    // A letter's key code is its capital. Alt with another key, such as Alt+F4, is not consumed
    // and goes on to the default answer.
    switch (m.wparam) {
    case 'A': case 'C': case 'G': case 'H': case 'V': case 'X': return true;
    default: return false;
    }
}

// Serves the shield over the game area. Pointer moves go straight to the front end with the shield
// named as their window; other input is rewritten as if the main window had received it.
std::int64_t ShieldWindowProc(LauncherState& state, const platform::WindowMessage& m) {
    FrontendPresentation* p = GetFrontendPresentation();
    if (state.front_end_active && p != nullptr && (m.message == wm::mouse_move || m.message == wm::mouse_leave)) {
        std::int64_t lparam = m.lparam;
        if (m.message == wm::mouse_move) {
            // The point is relative to the shield, while the front end counts from the main
            // window's corner. With the shield 24 pixels down, (10, 10) becomes (10, 34).
            const platform::WindowPoint origin = platform::child_window_position(state.shield_window);
            lparam = platform::pack_point(platform::low_word_signed(static_cast<std::uint64_t>(m.lparam)) + origin.x,
                                          platform::high_word_signed(static_cast<std::uint64_t>(m.lparam)) + origin.y);
        }
        FrontendProcessMessage(m.message, m.wparam, lparam, state.shield_window);
        UpdateOverlayState(state);
        return 0;
    }
    // Focus and activation stay out, since a forwarded set_focus would make LauncherWindowProc
    // hand the focus to the game.
    if (RoutedToFrontEnd(m.message) && m.message != wm::set_focus && m.message != wm::kill_focus &&
        m.message != wm::activate_app) {
        platform::WindowMessage forwarded = m;
        // Needed before the call below: with the shield still named, LauncherWindowProc would pass
        // the message straight back here without end.
        forwarded.window = state.main_window;
        // The wheel is left as it is because its point is in screen coordinates, by the Windows
        // convention these messages follow.
        if (m.message >= mouse_first && m.message <= mouse_last && m.message != wm::mouse_wheel) {
            const platform::WindowPoint origin = platform::child_window_position(state.shield_window);
            forwarded.lparam = platform::pack_point(platform::low_word_signed(static_cast<std::uint64_t>(m.lparam)) + origin.x,
                                                    platform::high_word_signed(static_cast<std::uint64_t>(m.lparam)) + origin.y);
        }
        LauncherWindowProc(state, forwarded);
        return 0;
    }
    return platform::default_window_answer(m);
}

}  // namespace

// Holds the calls that reach outside the launcher: clock, dialogs, graphics probe and desktop. The
// reference is not const, so an entry replaced here is replaced for all later callers.
MainWindowServices& main_window_services() {
    static MainWindowServices services{
        [] {
            // The steady clock does not follow changes of the wall clock and never runs backwards,
            // so the unsigned differences taken for the timeouts cannot wrap. A single value has
            // no meaning of its own.
            return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count());
        },
        [](std::string_view caption, std::string_view text, bool ok_cancel) {
            // A plain message has just one way out, so it counts as agreed.
            if (ok_cancel) return platform::ask_ok_cancel(caption, text);
            platform::show_message_box(caption, text, platform::MessageBoxIcon::none);
            return true;
        },
        [] { return ProbeHardwareGraphics(); },
        [](bool game_image, platform::WindowHandle owner) {
            static const platform::FileFilter image_filters[] = {{"N64 ROM", "*.z64 *.n64 *.v64"}, {"All files", "*"}};
            static const platform::FileFilter program_filters[] = {{"Native game build", "zvk-native-boot"}};
            return game_image ? platform::choose_existing_file("Choose a game image", image_filters, owner)
                              : platform::choose_existing_file("Choose the game program", program_filters, owner);
        },
        [](std::string_view target) { return platform::open_with_desktop(target); },
    };
    return services;
}

// The stored handle can outlast its window until the exchange timer clears it, so a nonzero handle
// alone proves nothing.
bool GameWindowAlive(const LauncherState& state) {
    return state.game_window != 0 && platform::is_window(state.game_window);
}

bool SessionRunning(LauncherState& state) { return ProcessRunning(state.session_process); }
bool SettingsToolRunning(LauncherState& state) { return ProcessRunning(state.settings_tool_process); }

platform::WindowHandle CreateMainWindow(LauncherState& state) {
    platform::WindowOptions options;
    // No window exists yet, so the dpi is asked for with handle 0; OnCreate reads the window's own
    // afterwards.
    const std::uint32_t system_dpi = platform::window_dpi(0);
    options.width = MulDiv(main_window_width, system_dpi, 96);
    options.height = MulDiv(main_window_height, system_dpi, 96);
    options.title = std::string(main_window_title);
    options.user_data = &state;
    options.vulkan = true;
    state.main_window = platform::create_window(options);
    if (state.main_window == 0) return 0;
    // Shown before its children exist: the window system maps and focuses a child as it makes it,
    // which an X server refuses inside an unmapped window.
    platform::show_window(state.main_window);
    if (!OnCreate(state)) {
        // OnDestroy is not used here, as it would post a quit message for a loop that has not
        // begun. The front end goes before its windows, and the zeroed handles leave the state as
        // if nothing had been created.
        DestroyFrontend();
        for (platform::WindowHandle* window : {&state.shield_window, &state.host_window, &state.main_window}) {
            if (*window != 0) platform::destroy_window(*window);
            *window = 0;
        }
        return 0;
    }
    return state.main_window;
}

// Routes in three stages. Messages for the shield or the overlay go to their own procedures, the
// launcher's own messages are answered before the front end could see them, and input goes to the
// front end first and then, unless consumed, on to the last switch.
std::int64_t LauncherWindowProc(LauncherState& state, const platform::WindowMessage& m) {
    namespace game = host::frontend_message;
    if (m.window != state.main_window) {
        if (m.window != 0 && m.window == state.shield_window) return ShieldWindowProc(state, m);
        const FrontendPresentation* p = GetFrontendPresentation();
        if (m.window != 0 && p != nullptr && m.window == p->fallback_overlay.window)
            return FallbackOverlayWindowProc(m, [&](const platform::WindowMessage& sent) { return LauncherWindowProc(state, sent); });
        return platform::default_window_answer(m);
    }
    switch (m.message) {
    case launcher_message::tool_modal: {
        // Listed only if the window still exists, carries the modal property and is not there yet.
        // A listed window pauses the game until UpdateOverlayState drops it.
        const auto tool = static_cast<platform::WindowHandle>(m.wparam);
        if (platform::is_window(tool) && platform::window_property(tool, live_modal_property) &&
            std::find(state.modal_tool_windows.begin(), state.modal_tool_windows.end(), tool) ==
                state.modal_tool_windows.end())
            state.modal_tool_windows.push_back(tool);
        return 0;
    }
    case launcher_message::open_inventory:
        // Posted, so the sender gets its answer before the inventory tool is started.
        platform::post_window_message(state.main_window, launcher_message::command, command_id::inventory, 0);
        return 0;
    case launcher_message::session_state_query: return SessionStateAnswer(state);
    case wm::copy_data: {
        platform::CopiedData data;
        if (!platform::read_copied_data(m, data)) return 0;
        return OnCopyData(state, static_cast<platform::WindowHandle>(m.wparam), data.code, data.bytes);
    }
    case launcher_message::live_video_applied:
    case launcher_message::live_video_fallback: return OnLiveVideoResult(state, m);
    case launcher_message::game_state_query: return GameStateAnswer(state);
    case game::game_aspect:
        if (static_cast<platform::WindowHandle>(m.wparam) == state.game_window && GameWindowAlive(state))
            LayoutGameWindow(state);
        return 0;
    case game::game_window: OnGameWindow(state, static_cast<platform::WindowHandle>(m.wparam)); return 0;
    case wm::hot_key:
        // The foreground is checked again, because the message may have been waiting since before
        // another window came to the front.
        if (m.wparam == mute_hot_key_id && platform::foreground_window() == state.main_window) ToggleFrontendMute();
        return 0;
    case game::game_key:
        // The game window reports its keys this way while it has the focus. F11 is told apart; any
        // other key reported toggles the menu.
        if (m.wparam == vk::f11)
            ToggleFullscreen(state);
        else
            ToggleGameMenu(state);
        return 0;
    default: break;
    }
    if (state.front_end_active && RoutedToFrontEnd(m.message)) {
        FrontendProcessMessage(m.message, m.wparam, m.lparam);
        UpdateOverlayState(state);
        if (ConsumedAfterFrontEnd(m)) return 0;
    }
    switch (m.message) {
    case wm::size: LayoutGameWindow(state); return 0;
    case wm::set_focus:
        // The game gets the keyboard back whenever the main window is given it, unless an overlay
        // is open and needs the keys itself.
        if (state.game_window != 0 && !state.settings_open) platform::set_focus_window(state.game_window);
        return 0;
    case wm::key_down:
        if (m.wparam == vk::f11) ToggleFullscreen(state);
        if (m.wparam == vk::escape) ToggleGameMenu(state);
        return 0;
    case launcher_message::command: {
        // Only the low 16 bits hold the command id, and an id outside the known range is ignored.
        const std::uint32_t id = static_cast<std::uint32_t>(m.wparam & 0xFFFFu);
        if (id >= command_id::first && id <= command_id::last) RunLauncherCommand(state, id);
        return 0;
    }
    case wm::close: OnClose(state); return 0;
    case wm::timer:
        if (m.wparam == main_timer::frame) OnFrameTimer(state);
        if (m.wparam == main_timer::exchange) OnExchangeTimer(state);
        return 0;
    default: return platform::default_window_answer(m);
    }
}

void RunMessageLoop(LauncherState& state) {
    platform::WindowMessage m;
    // main_window is tested first, so once a handler has destroyed the window no further message
    // is fetched.
    while (state.main_window != 0 && platform::next_window_message(m)) {
        // Whichever window they were meant for, the loop takes these two keys first, unless a
        // dialog of the front end is open: then they are its own.
        if (m.message == wm::key_down && (m.wparam == vk::f11 || m.wparam == vk::escape) && !FrontendModalOpen()) {
            if (m.wparam == vk::f11)
                ToggleFullscreen(state);
            else
                ToggleGameMenu(state);
            // The key must not travel on: LauncherWindowProc handles the same two keys and would
            // toggle a second time, undoing this one.
            continue;
        }
        if (platform::window_user_data(m.window) == &state) {
            const std::int64_t answer = LauncherWindowProc(state, m);
            // Answered only after the handler has returned, so work done inside a handler keeps a
            // waiting sender waiting.
            platform::answer_window_message(m, answer);
        }
    }
}

void ToggleFullscreen(LauncherState& state) {
    if (state.fullscreen) {
        state.fullscreen = false;
        platform::set_window_fullscreen(state.main_window, false);
    } else {
        // Has to come before the switch; afterwards the client area is the whole screen and the
        // windowed rectangle could no longer be read.
        KeepWindowedPlacement(state);
        state.fullscreen = true;
        platform::set_window_fullscreen(state.main_window, true);
    }
    CheckMenuItem(state, command_id::fullscreen, state.fullscreen);
    LayoutGameWindow(state);
}

void LayoutGameWindow(LauncherState& state) {
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (!platform::window_client_size(state.main_window, width, height)) return;
    // The strip kept free above the game for the menu bar, 24 pixels at 96 dpi and 36 at 144; full
    // screen has none.
    const std::int32_t band = state.fullscreen ? 0 : MulDiv(24, state.dpi, 96);
    // Kept at least one pixel wide and high, however small the window gets, so the divisions below
    // work on positive sizes.
    const platform::WindowRect area{0, band, std::max(width, 1), std::max(height, band + 1)};
    if (state.host_window != 0) platform::place_child_window(state.host_window, area);
    if (state.shield_window != 0) platform::place_child_window(state.shield_window, area);
    if (GameWindowAlive(state)) {
        const std::int64_t host_width = area.right - area.left;
        const std::int64_t host_height = area.bottom - area.top;
        std::int64_t aw = platform::window_property(state.game_window, host::aspect_width_property).value_or(0);
        std::int64_t ah = platform::window_property(state.game_window, host::aspect_height_property).value_or(0);
        // A game that has not told its shape, or told one that is not positive, is shown at 4:3.
        if (aw <= 0 || ah <= 0) {
            aw = 4;
            ah = 3;
        }
        std::int64_t game_width = host_width;
        std::int64_t game_height = host_height;
        // Compares the shapes by cross products to stay in whole numbers. A 1280 by 760 window at
        // 96 dpi leaves 1280 by 736 for the host; for 4:3, 2944 is below 3840, so the height is
        // kept, the width becomes 981 and x is 149.
        if (aw * host_height < ah * host_width)
            game_width = std::max<std::int64_t>(aw * host_height / ah, 1);
        else
            game_height = std::max<std::int64_t>(ah * host_width / aw, 1);
        const auto x = static_cast<std::int32_t>((host_width - game_width) / 2);
        const auto y = static_cast<std::int32_t>((host_height - game_height) / 2);
        // Relative to the host window, not the main one, which is why the band is not added again.
        platform::place_child_window(state.game_window, {x, y, x + static_cast<std::int32_t>(game_width),
                                                         y + static_cast<std::int32_t>(game_height)});
    }
    if (state.front_end_active) ResizeFrontendSurface();
}

void StoreLauncherState(LauncherState& state) {
    // The ROM path is not written back, since its file is the source the box is renewed from.
    WriteProfileTextFile(state, exchange_file::runtime, ControlText(state, state.classic.game_program_path_box));
    WriteProfileTextFile(state, settings_file::mods, state.testing_mods ? "1" : "0");
    // A full-screen window keeps writing its last windowed rectangle.
    if (!state.fullscreen) KeepWindowedPlacement(state);
    // Saved as left, top, width, height and the full-screen flag: {100, 80, 1380, 840} in a window
    // becomes "100 80 1280 760 0".
    const platform::WindowRect& r = state.saved_window_placement.normal_position;
    std::ostringstream text;
    text << r.left << ' ' << r.top << ' ' << (r.right - r.left) << ' ' << (r.bottom - r.top) << ' '
         << (state.fullscreen ? 1 : 0);
    WriteProfileTextFile(state, settings_file::window_placement, text.str());
}

void UpdateClassicControls(LauncherState& state, bool hide_host) {
    const bool session = SessionRunning(state);
    for (ClassicControl& control : state.classic_controls) {
        // The controls are kept for their texts alone, so they stay hidden whatever the session
        // does.
        control.visible = false;
        control.enabled = !session;
    }
    // A starting game makes its window inside the host and focuses it, which an X server refuses
    // inside an unmapped window: the host stays shown from Play on.
    if (state.host_window != 0) {
        if (hide_host && !state.play_session)
            platform::hide_window(state.host_window);
        else
            platform::show_window(state.host_window);
    }
    GrayMenuItem(state, command_id::play, session);
    GrayMenuItem(state, command_id::verify, session);
    // Follows play_session and not the process, so a running verification or first run cannot be
    // stopped from the menu.
    GrayMenuItem(state, command_id::stop, !state.play_session);
    LayoutGameWindow(state);
}

void SetStatus(LauncherState& state, std::string_view text) {
    // Copied here first, as OnExchangeTimer compares the status file with this text; the label
    // then gets the same.
    state.status_text = std::string(text);
    ControlText(state, state.classic.status_label) = state.status_text;
}

// Asks the game to end and does not wait. If its window is still to come, stop_requested makes
// OnGameWindow repeat the stop; if none comes, OnExchangeTimer ends the process after the startup
// timeout.
void StopGame(LauncherState& state) {
    state.user_pause = false;
    platform::remove_window_property(state.main_window, host::frontend_pause_property);
    state.stop_requested = true;
    if (state.game_window != 0) {
        platform::post_window_message(state.game_window, wm::close, 0, 0);
        SetStatus(state, main_window_text::stopping);
    } else if (SessionRunning(state)) {
        SetStatus(state, main_window_text::cancelling);
    }
}

void ToggleGameMenu(LauncherState& state) {
    if (!state.front_end_active) return;
    // The test is for a popup of any kind, so with another one open the game panel is not asked
    // for.
    ShowFrontendPanel(FrontendPopupOpen() ? "" : "game");
}

// Brings the hot key, host, focus and pause into line with the present state. It is called after
// each frame and after input given to the front end, so it acts on differences and may be repeated
// freely.
void UpdateOverlayState(LauncherState& state) {
    UpdateMuteHotKey(state);
    FrontendPresentation* p = GetFrontendPresentation();
    const bool popup_open = p != nullptr && !p->ui.open_popup.empty();
    const bool tool_running = SettingsToolRunning(state);
    // 1.
    const bool overlay = popup_open || tool_running || state.video_window_open;
    // 2. This build presents without composition: the shield stays hidden, and the host is
    // shown while the game window exists or is on its way.
    if (state.host_window != 0) {
        const bool game = state.game_window != 0 || state.play_session;
        // Shown or hidden only when that differs from the present, so the window system is not
        // asked anew at each frame.
        if (game != platform::window_visible(state.host_window)) {
            if (game)
                platform::show_window(state.host_window);
            else
                platform::hide_window(state.host_window);
        }
    }
    // 3.
    if (overlay != state.settings_open) {
        // Comes before the focus change: the set_focus handler passes the focus on to the game
        // while settings_open is false, which would take the keys from the overlay at once.
        SetSettingsOpen(state, overlay);
        if (overlay) platform::set_focus_window(state.main_window);
    }
    // 4.
    LogWindowState(state);
    // 5.
    std::erase_if(state.modal_tool_windows, [](platform::WindowHandle tool) {
        // Drops tools that have closed or are no longer modal. An entry left behind would keep the
        // game paused for good.
        return !platform::is_window(tool) || !platform::window_property(tool, live_modal_property);
    });
    // 6.
    const bool inactive = state.pause_when_inactive && (platform::foreground_window() != state.main_window ||
                                                        platform::window_minimised(state.main_window));
    // Any one reason is enough, and all are weighed afresh at each call, so the game goes on only
    // when the last of them is gone.
    const bool pause = state.user_pause || FrontendModalOpen() || tool_running || state.video_window_open ||
                       !state.modal_tool_windows.empty() || inactive;
    if (pause)
        platform::set_window_property(state.main_window, host::frontend_pause_property, 1);
    else
        platform::remove_window_property(state.main_window, host::frontend_pause_property);
}

void SizeMainWindowClient(LauncherState& state, std::int32_t width, std::int32_t height) {
    platform::set_window_client_size(state.main_window, width, height);
    LayoutGameWindow(state);
}

// Packs the answer into bits: 1 full screen, 2 pause when inactive, 4 game window alive, 8 live
// video offered. Bit 8 comes only together with 4, so a live-capable game in a plain window gives
// 12.
std::int64_t GameStateAnswer(LauncherState& state) {
    const bool alive = GameWindowAlive(state);
    const bool live = alive && platform::window_property(state.game_window, host::live_video_property).has_value();
    return (state.fullscreen ? 1 : 0) | (state.pause_when_inactive ? 2 : 0) | (alive ? 4 : 0) | (live ? 8 : 0);
}

// Packs the answer into bits: 1 portable, 2 session running, 4 explicit profile, 8 bug fixes off.
// A setting that cannot be read as valid does not count as off. Portable with a running session
// gives 3.
std::int64_t SessionStateAnswer(LauncherState& state) {
    const bool fixes_off = [&] {
        const graphics::SwitchSetting fixes = ReadNativeBugFixes(state.profile_folder);
        return fixes.valid && !fixes.on;
    }();
    return (state.portable_mode ? 1 : 0) | (SessionRunning(state) ? 2 : 0) | (state.explicit_profile ? 4 : 0) |
           (fixes_off ? 8 : 0);
}

}  // namespace zvk::launcher

namespace zvk::launcher {

namespace {

// `index` counts words, not bytes: 2 reads bytes 8 to 11. No bounds are checked here, so callers
// test the payload's size first. Putting the bytes together singly makes the result the same on
// any machine.
std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t index) {
    const std::size_t at = index * 4;
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// "ZVD1": thirteen little-endian words, each within its range, else nothing.
std::optional<frontend::VideoDialogSettings> ReadVideoRecord(std::span<const std::uint8_t> payload) {
    if (payload.size() != copy_data_code::video_bytes) return std::nullopt;
    const auto word = [&](std::size_t i) { return ReadU32(payload, i); };
    // The highest value allowed for each word, by its position. The words are unsigned, so a
    // negative number from the sender turns into a huge one and fails too.
    constexpr std::uint32_t most[13] = {8, 2, 1000, 1, 1, 4, 1, 100, 1, 1, 2, 1, 2};
    // The first word must be exactly 8, and the frame rate has a floor besides its limit: 60 to
    // 1000 pass, 59 does not.
    if (word(0) != 8 || word(2) < 60) return std::nullopt;
    for (std::size_t i = 1; i < 13; ++i)
        if (word(i) > most[i]) return std::nullopt;
    frontend::VideoDialogSettings s;
    s.mode = static_cast<std::int32_t>(word(1));
    s.fps = static_cast<std::int32_t>(word(2));
    s.vsync = word(3) != 0;
    s.fullscreen = word(4) != 0;
    s.size = static_cast<std::int32_t>(word(5));
    s.pause_when_inactive = word(6) != 0;
    s.fog = static_cast<std::int32_t>(word(7));
    s.actor_detail = static_cast<std::int32_t>(word(8));
    s.shadows = static_cast<std::int32_t>(word(9));
    s.blur = static_cast<std::int32_t>(word(10));
    s.weapon_shortcuts = word(11) != 0;
    s.graphics_api = static_cast<std::int32_t>(word(12));
    return s;
}

}  // namespace

// Carries out a request from the settings tool and answers 0 when it is refused or fails. The
// sender must belong to the running tool process and be owned by the main window, and each request
// also needs its own window to be open.
std::int64_t OnCopyData(LauncherState& state, platform::WindowHandle sender, std::uint64_t code,
                        std::span<const std::uint8_t> payload) {
    if (!SettingsToolRunning(state) ||
        platform::window_process_id(sender) != static_cast<std::uint32_t>(state.settings_tool_process.process.pid()) ||
        platform::window_owner(sender) != state.main_window)
        return 0;
    if (code == copy_data_code::bug_fixes && state.settings_window_open && payload.size() == 4) {
        const std::uint32_t on = ReadU32(payload, 0);
        // Only 0 and 1 are taken as a switch value; anything higher is refused before the setting
        // is touched.
        return on <= 1 && SetNativeBugFixes(state, on == 1) ? 1 : 0;
    }
    if (code == copy_data_code::data_folder && state.settings_window_open &&
        payload.size() == copy_data_code::data_folder_bytes) {
        std::u16string path;
        for (std::size_t i = 0; i + 1 < payload.size(); i += 2) {
            // Two bytes make one UTF-16 unit, the low one first: 0x41 0x00 is 'A'.
            const char16_t unit = static_cast<char16_t>(payload[i] | payload[i + 1] << 8);
            if (unit == 0) break;
            path.push_back(unit);
        }
        // The buffer's last unit must be zero. A path that fills the whole buffer may have been
        // cut short, so it is refused and not used in part.
        const bool terminated = payload[payload.size() - 2] == 0 && payload[payload.size() - 1] == 0;
        if (path.empty() || !terminated) return 0;
        return MoveDataFolder(state, platform::utf8_of_utf16(path));
    }
    if (code == copy_data_code::video && state.video_window_open) {
        const std::optional<frontend::VideoDialogSettings> settings = ReadVideoRecord(payload);
        if (!settings) return 0;
        std::string message;
        const bool applied = ApplyVideoSettings(state, *settings, message);
        // Shown whether or not the settings were applied, as a success may carry a message too.
        if (!message.empty()) SetStatus(state, message);
        return applied ? 1 : 0;
    }
    return 0;
}

// Copies the profiles to a new data folder and has the launcher use it from its next start.
// Answers 0 when refused or failed, 1 when done and a close is on its way, and 2 when the folder
// is already in use. The old profiles stay where they are.
int MoveDataFolder(LauncherState& state, const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    // A running session could change files while they are copied, and OnClose would hold back the
    // close posted at the end.
    if (SessionRunning(state) || state.explicit_profile) return 0;
    // Stored before the copying, so the copies hold the present settings and window placement.
    StoreLauncherState(state);
    try {
        std::error_code ec;
        if (!folder.is_absolute() || !fs::is_directory(fs::symlink_status(folder, ec)) || IsReparsePoint(folder))
            return 0;
        // Compared in canonical form, so two spellings of one folder count as the same.
        if (fs::weakly_canonical(folder) == fs::weakly_canonical(state.data_root)) return 2;
        const fs::path profiles = state.data_root / "profiles";
        if (fs::exists(profiles)) {
            const fs::path inside = fs::weakly_canonical(folder).lexically_relative(fs::weakly_canonical(profiles));
            // A target inside the profiles folder would be copied into itself. Seen from there,
            // profiles/a is "a" and the folder itself is ".", both refused, while a path that
            // starts with ".." lies outside and may go on.
            if (!inside.empty() && *inside.begin() != "..") return 0;
        }
        if (IsReparsePoint(folder / "profiles")) return 0;
        if (fs::exists(profiles)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(profiles)) {
                const std::string name = entry.path().filename().string();
                // Plain files and names that begin with a dot are not profiles and stay behind.
                if (name.empty() || name.front() == '.' || !entry.is_directory()) continue;
                // A linked profile is never followed.
                if (IsReparsePoint(entry.path())) return 0;
                CopyProfile(entry.path(), folder / "profiles" / name);
            }
        }
        // Written last, so a copy that fails or a linked profile leaves the launcher on its old
        // folder; what was already copied remains in the new one.
        WriteStorageLocation(state.launcher_path, folder);
    } catch (const std::exception&) {
        return 0;
    }
    state.relaunch_requested = true;
    // Posted, so the tool still receives the answer 1 before the window goes through OnClose.
    platform::post_window_message(state.main_window, wm::close, 0, 0);
    return 1;
}

}  // namespace zvk::launcher
