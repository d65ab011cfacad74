#include "launcher/shell/start_up.h"

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "launcher/shell/command_line.h"
#include "launcher/shell/data_root.h"
#include "launcher/shell/launcher_environment.h"
#include "launcher/shell/launcher_state.h"
#include "platform/graphics_probe.h"
#include "platform/known_folders.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/single_instance.h"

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

// What the start-up settled, as one line for the engineers while the main window does not exist.
std::string DescribeStartUp(const LauncherState& state) {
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
                              {"cutscene_review_request", state.cutscene_review_request.string()}};
    // Paths are bytes here: any that are not UTF-8 are shown with replacement characters.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
    // 2. The live tool windows are not built yet: their command line is refused like any other
    // the launcher does not take.
    if (IsLiveToolCommand(arguments)) return ShowAndEnd(start_up_text::usage, launcher_exit::usage);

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

    // 10. The setup helper stays the one beside the launcher: extracting it is not built yet.

    // 11. The active profile folder.
    std::error_code created;
    fs::create_directories(state.profile_folder, created);
    if (created) return ShowAndEnd(start_up_text::profile_directory, launcher_exit::start_up_failed);

    // 12 and on need the main window, which is not built yet.
    std::printf("%s\n", DescribeStartUp(state).c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(start_up_text::main_window_missing.size()),
                 start_up_text::main_window_missing.data());
    return launcher_exit::start_up_failed;
}

}  // namespace zvk::launcher
