#include "launcher/shell/start_up.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <system_error>

#include "launcher/shell/command_line.h"
#include "launcher/shell/data_root.h"
#include "launcher/shell/launcher_environment.h"
#include "launcher/shell/launcher_state.h"
#include "launcher/shell/live_tool.h"
#include "launcher/shell/main_window.h"
#include "launcher/shell/settings_files.h"
#include "launcher/shell/setup_helper.h"
#include "launcher/protocol/setup_helper_protocol.h"
#include "launcher/shell/supervised_processes.h"
#include "platform/desktop_open.h"
#include "platform/graphics_probe.h"
#include "platform/known_folders.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/window_messages.h"

namespace zvk::launcher {

namespace fs = std::filesystem;

namespace {

int ShowAndEnd(std::string_view text, int exit_code, platform::MessageBoxIcon icon = platform::MessageBoxIcon::error) {
    platform::show_message_box(message_caption, text, icon);
    return exit_code;
}

// Step 8: the data root and, without --profile, the launcher's own profile in it.
void SettleDataRoot(bool portable, LauncherState& state) {
    const fs::path portable_root = PortableDataRoot(state.launcher_path);
    state.data_root = portable ? portable_root : ReadDataRoot(state.launcher_path, state.default_data_root);
    state.portable_mode = state.data_root == portable_root;
    if (!state.explicit_profile) state.profile_folder = ProfileFolderOf(state.data_root);
}

// Without a display the start-up runs each session itself, with no owner window, and waits for its
// end as the window's timer would; its exit code, none when it could not start.
std::optional<std::uint32_t> RunSession(LauncherState& state, std::string_view verb) {
    constexpr platform::WindowHandle no_main_window = 0;
    if (!StartSupervisedProcess(state, state.session_process, verb, no_main_window)) return std::nullopt;
    while (state.session_process.process.wait(std::chrono::milliseconds(200)) ==
           platform::SupervisedChild::WaitResult::timed_out) {
    }
    const std::optional<std::uint32_t> exit_code = state.session_process.process.exit_code();
    CloseProcessRecord(state.session_process);
    return exit_code;
}

// What the start-up settled, as one line for the engineers where no main window can be shown.
std::string DescribeStartUp(const LauncherState& state, std::optional<std::uint32_t> init_exit_code,
                            std::optional<std::uint32_t> play_exit_code) {
    const nlohmann::json line{{"kind", "zvk-launcher-start-up"},
                              {"launcher_path", state.launcher_path.string()},
                              {"setup_helper_path", state.setup_helper_path.string()},
                              {"default_data_root", state.default_data_root.string()},
                              {"data_root", state.data_root.string()},
                              {"profile_folder", state.profile_folder.string()},
                              {"portable_mode", state.portable_mode},
                              {"explicit_profile", state.explicit_profile},
                              {"region", state.region},
                              {"auto_play", state.auto_play},
                              {"preview_update", state.preview_update},
                              {"input_replay_file", state.input_replay_file.string()},
                              {"progress_output_file", state.progress_output_file.string()},
                              {"diagnostics_folder", state.diagnostics_folder.string()},
                              {"weather_diagnostics", state.weather_diagnostics},
                              {"cutscene_review_request", state.cutscene_review_request.string()},
                              {"init_exit_code", init_exit_code ? nlohmann::json(*init_exit_code) : nlohmann::json()},
                              {"play_exit_code", play_exit_code ? nlohmann::json(*play_exit_code) : nlohmann::json()},
                              {"status_text", state.status_text}};
    // Paths are bytes here: any that are not UTF-8 are shown with replacement characters.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Step 15: the saved placement, five numbers: left, top, width, height, fullscreen. This window
// layer sizes a top-level window but leaves its place to the window manager.
bool RestorePlacement(LauncherState& state) {
    std::istringstream text(ReadProfileTextFile(state, settings_file::window_placement));
    std::int64_t left = 0, top = 0, width = 0, height = 0, fullscreen = 0;
    if (!(text >> left >> top >> width >> height)) return false;
    if (width >= min_window_width && height >= min_window_height && width <= 32767 && height <= 32767)
        platform::set_window_client_size(state.main_window, static_cast<std::int32_t>(width),
                                         static_cast<std::int32_t>(height));
    return static_cast<bool>(text >> fullscreen) && fullscreen != 0;
}

// Steps 12 to 18: the window, its placement, the loop and what the loop leaves.
int RunMainWindow(LauncherState& state) {
    if (CreateMainWindow(state) == 0) return launcher_exit::start_up_failed;
    const bool fullscreen = RestorePlacement(state);
    platform::show_window(state.main_window);
    if (fullscreen) ToggleFullscreen(state);
    RunMessageLoop(state);
    CloseProcessRecord(state.settings_tool_process);
    CloseProcessRecord(state.session_process);
    return launcher_exit::ok;
}

}  // namespace

int ProbeHardwareGraphics() {
    return static_cast<int>(platform::probe_hardware_graphics(SoftwareGraphicsAllowed()));
}

int LauncherMain(std::span<const std::string> arguments, LauncherState& state) {
    // 1. The graphics check alone: nothing else of the launcher runs.
    if (IsGraphicsCheck(arguments)) {
        switch (static_cast<platform::GraphicsProbeResult>(ProbeHardwareGraphics())) {
        case platform::GraphicsProbeResult::hardware: return launcher_exit::ok;
        case platform::GraphicsProbeResult::no_hardware: return launcher_exit::no_hardware_graphics;
        case platform::GraphicsProbeResult::unavailable: return launcher_exit::graphics_unavailable;
        }
        return launcher_exit::graphics_unavailable;
    }
    // 2. A tool window's process runs that tool and nothing else of the launcher.
    if (const int tool_exit = FrontendLiveToolEntry(arguments); tool_exit != live_tool_exit::not_a_tool)
        return tool_exit;

    // 3. One main launcher per user session, held until this function returns.
    platform::SingleInstance instance;
    std::string error;
    if (platform::SingleInstance::acquire(platform::single_instance_folder(), single_instance_name, instance, error) !=
        platform::SingleInstance::Result::acquired)
        return ShowAndEnd(start_up_text::already_open, launcher_exit::ok, platform::MessageBoxIcon::none);

    // 4. The DPI of each window comes from the window layer; the process has no awareness to choose.

    // 5. The launcher's own path, for its children and its folder's files.
    state.launcher_path = platform::current_executable_path();
    if (state.launcher_path.empty()) return launcher_exit::start_up_failed;
    SetChildVariable(launcher_variable::launcher_exe, state.launcher_path.string());
    state.setup_helper_path = state.launcher_path.parent_path() / setup_helper_name;

    // 6. The default data root.
    const std::optional<fs::path> application_data = platform::local_application_data_folder();
    if (!application_data) return launcher_exit::start_up_failed;
    state.default_data_root = *application_data / default_data_folder_name;

    // 7. The options.
    const LauncherOptions options = ReadLauncherOptions(arguments, state);
    switch (options.result) {
    case OptionsResult::read: break;
    case OptionsResult::usage_error: return ShowAndEnd(start_up_text::usage, launcher_exit::usage);
    case OptionsResult::profile_unresolvable:
        return ShowAndEnd(start_up_text::data_folder_setting, launcher_exit::start_up_failed);
    }

    // 8 and 9. The data root, handed to the children.
    try {
        SettleDataRoot(options.portable, state);
    } catch (const std::exception&) {
        return ShowAndEnd(start_up_text::data_folder_setting, launcher_exit::start_up_failed);
    }
    if (!SetChildVariable(launcher_variable::data_root, state.data_root.string()))
        return launcher_exit::start_up_failed;

    // 10. The setup helper, written out of the launcher into the profile.
    if (const std::optional<int> end = ExtractSetupHelper(state)) return *end;

    // 11. The active profile folder.
    std::error_code created;
    fs::create_directories(state.profile_folder, created);
    if (created) return ShowAndEnd(start_up_text::profile_directory, launcher_exit::start_up_failed);

    // 12 to 17: the main window and its loop, where a display can show them.
    if (platform::open_window_system()) {
        if (platform::window_driver() == platform::WindowDriver::x11) {
            const int code = RunMainWindow(state);
            platform::close_window_system();
            // 19. A moved data folder: the launcher starts again there, without this command
            // line, once this one has let go of the session's lock.
            if (code == launcher_exit::ok && state.relaunch_requested) {
                instance.release();
                if (!platform::start_detached(state.launcher_path, {}))
                    platform::show_message_box(message_caption, start_up_text::relaunch_failed,
                                               platform::MessageBoxIcon::none);
            }
            return code;
        }
        platform::close_window_system();
    }

    // Without a display nobody could see or close the main window: the start-up runs the first
    // session as the window would, with no owner (the game stands alone), reports what it
    // settled and ends.
    const std::optional<std::uint32_t> init_exit_code = RunSession(state, setup_verb::init);
    std::optional<std::uint32_t> play_exit_code;
    if (state.auto_play && init_exit_code == 0u) play_exit_code = RunSession(state, setup_verb::play);
    std::printf("%s\n", DescribeStartUp(state, init_exit_code, play_exit_code).c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(start_up_text::no_display.size()), start_up_text::no_display.data());
    return launcher_exit::start_up_failed;
}

}  // namespace zvk::launcher
