/*
 * Keeps settings as small text files in the profile folder and passes changes on to a running game
 * through window messages. The writers go through WriteProfileTextFile, and a setting is saved
 * before the game is told of it, so a failed save sends nothing. ApplyVideoSettings ties the parts
 * together: files first, then messages, then the launcher's own window and stored state. Video
 * settings also travel packed in one 32-bit word, which LiveVideoRequestWord builds and
 * DecodeVideoWord takes apart; the two must agree on the bit layout. The window log is kept in the
 * launcher state and written out whole.
 */
#include "launcher/shell/settings_files.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "host/frontend_window.h"
#include "host/window_input.h"
#include "launcher/shell/launcher_state.h"
#include "launcher/shell/main_window.h"
#include "platform/file.h"
#include "platform/text_encoding.h"
#include "platform/window_messages.h"

namespace zvk::launcher {

namespace fs = std::filesystem;

namespace {

// Indexed by the dialog's size number less one, so size 2 is 1920x1080. The order is not by size,
// and moving an entry would change what a number means.
constexpr std::array<platform::WindowPoint, 4> window_sizes{
    platform::WindowPoint{1280, 720}, platform::WindowPoint{1920, 1080}, platform::WindowPoint{1600, 900},
    platform::WindowPoint{2560, 1440}};
constexpr std::int32_t top_band = 24;

std::string_view Switch(bool on) { return on ? "1" : "0"; }

}  // namespace

// Drops all line ends at the end of the text, so "1\r\n" reads as "1". A file that is missing,
// over the limit or empty gives the same empty string, and callers cannot tell these apart.
std::string ReadProfileTextFile(const LauncherState& state, std::string_view name) {
    std::string bytes;
    if (platform::read_regular_file(state.profile_folder / name, profile_text_limit, bytes) !=
        platform::ReadFileResult::read)
        return {};
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
    // As the system's strict conversion: invalid text reads as none.
    if (!platform::valid_utf8(bytes)) return {};
    return bytes;
}

// Writes a staging file beside the target and renames it over the target, so a failed write leaves
// the old content in place. A staging file left by a failure is truncated by the next write.
bool WriteProfileTextFile(const LauncherState& state, std::string_view name, std::string_view text) {
    const fs::path target = state.profile_folder / name;
    fs::path staging = target;
    staging += launcher_staging_suffix;
    {
        std::ofstream out(staging, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Brings buffered write errors out before the test below; left to the destructor they
        // would go unnoticed. A failed open shows up in the same test.
        out.flush();
        if (!out) return false;
    }
    std::error_code ec;
    // The block above has closed the stream by now; Windows can refuse to rename a file that is
    // still open.
    fs::rename(staging, target, ec);
    return !ec;
}

graphics::VideoSettings ReadVideoSettings(const fs::path& path) { return graphics::read_video_settings_file(path); }

std::string WriteVideoSettingsText(const frontend::VideoDialogSettings& s) {
    // Values outside the known ones fall back to "original" for the mode and "reduced" for the
    // blur, while an unknown API is written as "invalid".
    const std::string_view mode = s.mode == 1 ? "custom" : s.mode == 2 ? "unlimited" : "original";
    const std::string_view blur = s.blur == 0 ? "off" : s.blur == 2 ? "original" : "reduced";
    const std::string_view api = s.graphics_api == 0   ? "auto"
                                 : s.graphics_api == 1 ? "d3d12"
                                 : s.graphics_api == 2 ? "vulkan"
                                                       : "invalid";
    std::string text = "version=1\n";
    text += "mode=" + std::string(mode) + "\n";
    text += "fps=" + std::to_string(static_cast<std::uint32_t>(s.fps)) + "\n";
    text += "vsync=" + std::string(Switch(s.vsync)) + "\n";
    text += "blur=" + std::string(blur) + "\n";
    text += "fog_percent=" + std::to_string(static_cast<std::uint32_t>(s.fog)) + "\n";
    text += "graphics_api=" + std::string(api) + "\n";
    text += "weapon_shortcuts=" + std::string(Switch(s.weapon_shortcuts)) + "\n";
    return text;
}

graphics::SwitchSetting ReadNativeBugFixes(const fs::path& profile) { return graphics::read_bug_fix_settings_file(profile); }

// Bits 0-9 hold fps, 10-11 mode, 12 vsync, 13-14 blur, 15-16 the API and 17-31 a sequence number.
// With fps 60, mode 1, vsync on, blur 2, API 1 and `last` 0 the word is 60 + 1024 + 4096 + 16384 +
// 32768 + 131072 = 185404.
std::uint32_t LiveVideoRequestWord(const frontend::VideoDialogSettings& s, std::uint32_t last) noexcept {
    // Clears the 17 setting bits of the last word and adds one to the sequence, so asking twice
    // for the same settings still gives two different words.
    const std::uint32_t sequence = (last & ~0x1FFFFu) + 0x20000u;   // wraps at 32 bits
    return (static_cast<std::uint32_t>(s.fps) & 0x3FFu) | (static_cast<std::uint32_t>(s.mode) & 3u) << 10 |
           (s.vsync ? 1u : 0u) << 12 | (static_cast<std::uint32_t>(s.blur) & 3u) << 13 |
           (static_cast<std::uint32_t>(s.graphics_api) & 3u) << 15 | sequence;
}

// Fills the fields even when the word is bad, so callers must look at `valid`. The sequence number
// is ignored.
graphics::VideoSettings DecodeVideoWord(std::uint64_t word) noexcept {
    graphics::VideoSettings s;
    s.fps = static_cast<std::uint32_t>(word & 0x3FFu);
    s.mode = static_cast<std::uint32_t>(word >> 10 & 3u);
    s.vsync = (word >> 12 & 1u) != 0;
    s.blur = static_cast<std::uint32_t>(word >> 13 & 3u);
    s.graphics_api = static_cast<std::uint32_t>(word >> 15 & 3u);
    // The word has no room for fog and weapon shortcuts, so these are fixed values and not what
    // the user chose.
    s.fog_percent = 100;
    s.weapon_shortcuts = true;
    // Two-bit fields can hold 3, which has no meaning here, and ten bits reach 1023, above the
    // limit of 1000. A zero word fails on its fps.
    s.valid = word <= 0xFFFF'FFFFu && s.mode != 3 && s.blur != 3 && s.graphics_api != 3 && s.fps >= 60 && s.fps <= 1000;
    return s;
}

bool ApplyVideoSettings(LauncherState& state, const frontend::VideoDialogSettings& settings, std::string& message) {
    namespace msg = host::frontend_message;
    const bool alive = GameWindowAlive(state);
    // A game window without the property, or with a zero one, counts as not live: it gets the
    // single messages below but no video word.
    const bool live = alive && platform::window_property(state.game_window, host::live_video_property).value_or(0) != 0;
    frontend::VideoDialogSettings written = settings;
    if (live) {
        // A live change keeps the file's API until the game says which one it runs.
        const graphics::VideoSettings saved = ReadVideoSettings(state.profile_folder / settings_file::video);
        // Stops before the first write, since the API to keep is unknown.
        if (!saved.valid) {
            message = settings_text::unreadable_video;
            return false;
        }
        written.graphics_api = static_cast<std::int32_t>(saved.graphics_api);
    }
    // The chain stops at the first failure; files written before it keep their new content.
    const bool saved =
        WriteProfileTextFile(state, graphics::shadow_settings_file,
                             settings.shadows == 1 ? "version=1\nshadow_quality=enhanced\n"
                                                   : "version=1\nshadow_quality=original\n") &&
        WriteProfileTextFile(state, graphics::game_settings_file,
                             settings.actor_detail == 1 ? "version=1\nactor_lod=high\n" : "version=1\nactor_lod=original\n") &&
        WriteProfileTextFile(state, settings_file::video, WriteVideoSettingsText(written)) &&
        WriteProfileTextFile(state, settings_file::pause_inactive, Switch(settings.pause_when_inactive));
    if (!saved) {
        message = settings_text::unsaved_video;
        return false;
    }
    const auto main = static_cast<std::int64_t>(state.main_window);
    if (live) {
        // Built from `settings`, not `written`, so the game is asked for the newly chosen API
        // while the file still holds the old one.
        const std::uint32_t word = LiveVideoRequestWord(settings, state.last_live_video_request);
        if (!platform::post_window_message(state.game_window, msg::live_video, word, main)) {
            message = settings_text::game_gone;
            return false;
        }
        // Stored once the message is posted, so after a failed post the next try uses the same
        // sequence number.
        state.last_live_video_request = word;
    }
    if (alive) {
        platform::post_window_message(state.game_window, msg::fog, static_cast<std::uint32_t>(settings.fog), main);
        platform::post_window_message(state.game_window, msg::actor_detail, settings.actor_detail == 1 ? 1 : 0, main);
        platform::post_window_message(state.game_window, msg::weapon_shortcuts, settings.weapon_shortcuts ? 1 : 0, main);
        platform::post_window_message(state.game_window, msg::shadow_quality, settings.shadows == 1 ? 1 : 0, main);
        // The call still succeeds here, so a message does not by itself mean failure.
        if (!live) message = settings_text::older_game;
    }
    state.pause_when_inactive = settings.pause_when_inactive;
    // Comes before the sizing below, which applies to a windowed launcher.
    if (settings.fullscreen != state.fullscreen) ToggleFullscreen(state);
    if (!settings.fullscreen && settings.size >= 1 && settings.size <= 4) {
        const platform::WindowPoint size = window_sizes[static_cast<std::size_t>(settings.size - 1)];
        // The band is added to the height so the chosen size stays free below it: size 1 asks for
        // a client area of 1280x744.
        SizeMainWindowClient(state, size.x, size.y + top_band);
    }
    StoreLauncherState(state);
    return true;
}

// True means the file was saved; whether the message reached the game is not reported.
bool SetNativeBugFixes(LauncherState& state, bool on) {
    if (!WriteProfileTextFile(state, graphics::bug_fix_settings_file,
                              on ? "version=1\nfix_native_bugs=1\n" : "version=1\nfix_native_bugs=0\n"))
        return false;
    if (GameWindowAlive(state))
        platform::post_window_message(state.game_window, host::frontend_message::native_bug_fixes, on ? 1 : 0,
                                      static_cast<std::int64_t>(state.main_window));
    return true;
}

void SetSettingsOpen(LauncherState& state, bool open) {
    state.settings_open = open;
    if (open) {
        platform::set_window_property(state.main_window, host::settings_open_property, 1);
        return;
    }
    platform::remove_window_property(state.main_window, host::settings_open_property);
    // Closing the settings hands the keyboard focus back to the game if it still runs.
    if (GameWindowAlive(state)) platform::set_focus_window(state.game_window);
}

// Adds one line of window flags and sizes, such as
// "frontend_window=1/1/1/1280/720/1/1280/720/1/0/0/0": game exists, visible, inside the host, its
// width and height, host visible, its width and height, main visible, main minimised, shield
// visible, settings open.
void LogWindowState(LauncherState& state) {
    if (state.game_window == 0) return;
    const auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    const auto size = [](platform::WindowHandle window) {
        std::int32_t width = 0;
        std::int32_t height = 0;
        // A size that cannot be read is logged as 0/0, whatever the call left in the two
        // variables.
        if (!platform::window_client_size(window, width, height)) width = height = 0;
        return std::to_string(std::clamp(width, 0, 99999)) + "/" + std::to_string(std::clamp(height, 0, 99999));
    };
    const platform::WindowHandle game = state.game_window;
    const std::string line =
        "frontend_window=" + flag(platform::is_window(game)) + "/" + flag(platform::window_visible(game)) + "/" +
        flag(state.host_window != 0 && platform::window_parent(game) == state.host_window) + "/" + size(game) + "/" +
        flag(platform::window_visible(state.host_window)) + "/" + size(state.host_window) + "/" +
        flag(platform::window_visible(state.main_window)) + "/" + flag(platform::window_minimised(state.main_window)) +
        "/" + flag(platform::window_visible(state.shield_window)) + "/" + flag(state.settings_open) + "\n";
    // A line equal to the last one is dropped, so the log records changes. The limit is tested
    // before adding, so the log can end up to one line beyond it.
    if (line == state.window_log_last_line || state.window_log.size() >= window_log_limit) return;
    state.window_log_last_line = line;
    state.window_log += line;
    WriteProfileTextFile(state, settings_file::window_log, state.window_log);
}

void ResetWindowLog(LauncherState& state) {
    state.window_log.clear();
    // Without this, a first line equal to the last one of the old log would be dropped as a
    // repeat.
    state.window_log_last_line.clear();
    WriteProfileTextFile(state, settings_file::window_log, "");
}

}  // namespace zvk::launcher
