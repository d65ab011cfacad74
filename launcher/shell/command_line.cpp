/*
 * Recognises the special forms of the launcher's command line and reads the ordinary options into
 * the launcher state. Options are taken in one pass from left to right, while the rules between
 * options wait until the pass is over, so their order on the command line does not matter. State
 * members are set as each option is accepted, so a later refusal leaves the earlier ones changed
 * and the caller has to look at the result before using the state.
 */
#include "launcher/shell/command_line.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "launcher/shell/launcher_state.h"
#include "platform/path.h"

namespace zvk::launcher {

namespace fs = std::filesystem;

namespace {

// ASCII letters lower-cased; "usa" and "jp" are the long and short forms of "us" and "jpn".
std::optional<std::string> RegionOf(std::string value) {
    // Only A to Z are changed, whatever the locale: "USA" becomes "usa" and then "us", while "PAL"
    // becomes "pal" and is taken as it is.
    std::transform(value.begin(), value.end(), value.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (value == "usa") value = "us";
    if (value == "jp") value = "jpn";
    if (value == "us" || value == "pal" || value == "jpn") return value;
    return std::nullopt;
}

std::optional<fs::path> AbsolutePath(const std::string& text) {
    std::string absolute;
    if (!platform::make_absolute_path(text, absolute)) return std::nullopt;
    return fs::path(absolute);
}

}  // namespace

bool IsGraphicsCheck(std::span<const std::string> arguments) {
    return arguments.size() == 1 && arguments[0] == graphics_check_option;
}

bool IsLiveToolCommand(std::span<const std::string> arguments) {
    // Stops one short of the end, so an option standing last, without a value, does not count. The
    // bound is written as `i + 1` because `size() - 1` would wrap around on an empty command line.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == live_tool_option) return true;
    return false;
}

LauncherOptions ReadLauncherOptions(std::span<const std::string> arguments, LauncherState& state) {
    constexpr LauncherOptions usage_error{OptionsResult::usage_error};
    LauncherOptions options;
    bool play = false, region = false, preview = false, replay = false, progress = false, review = false,
         diagnostics = false;
    // An option given once only: false when it was given before.
    const auto once = [](bool& given) { return !std::exchange(given, true); };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // Every other argument is an option with a value, or refused once its value is read.
        const bool takes_value = option != "--play" && option != "--preview-update" && option != "--portable";
        if (takes_value && i + 1 == arguments.size()) return usage_error;
        // Takes the next argument whatever it looks like and steps over it. In "--region --play"
        // the value is "--play", which is then refused as a region.
        const std::string& value = takes_value ? arguments[++i] : option;

        if (option == "--play") {
            if (!once(play)) return usage_error;
            state.auto_play = true;
        } else if (option == "--preview-update") {
            if (!once(preview)) return usage_error;
            state.preview_update = true;
        } else if (option == "--portable") {
            options.portable = true;
        } else if (option == "--region") {
            std::optional<std::string> stored = RegionOf(value);
            if (!once(region) || !stored) return usage_error;
            state.region = std::move(*stored);
        } else if (option == "--profile") {
            std::optional<fs::path> folder = AbsolutePath(value);
            // Has a result of its own, so the caller can tell a folder that cannot be resolved
            // from a mistake in the options.
            if (!folder) return {OptionsResult::profile_unresolvable};
            state.profile_folder = std::move(*folder);
            state.explicit_profile = true;
        } else {
            // The diagnostics folder is one, whichever of its two options names it.
            struct PathOption {
                std::string_view name;
                // A reference to the flag above, so marking it here is also seen by the
                // combination rules after the loop. The two diagnostics rows share one flag, and
                // giving both options is refused as a repetition.
                bool& given;
                fs::path& member;
            };
            PathOption paths[] = {{"--input-replay", replay, state.input_replay_file},
                         {"--progress-output", progress, state.progress_output_file},
                         {"--cutscene-review-request", review, state.cutscene_review_request},
                         {"--diagnostics", diagnostics, state.diagnostics_folder},
                         {"--weather-diagnostics", diagnostics, state.diagnostics_folder}};
            PathOption* path_option =
                std::find_if(std::begin(paths), std::end(paths), [&](const auto& p) { return p.name == option; });
            // Unknown options end up here as well. The end check has to come first, since there is
            // no row to read a flag from.
            if (path_option == std::end(paths) || !once(path_option->given)) return usage_error;
            // Comparing addresses picks out the two diagnostics rows, the only ones that touch the
            // weather switch.
            if (&path_option->member == &state.diagnostics_folder)
                state.weather_diagnostics = option == "--weather-diagnostics";
            // A path that cannot be made absolute could not reach the game as the user meant it.
            std::optional<fs::path> path = AbsolutePath(value);
            if (!path) return usage_error;
            path_option->member = std::move(*path);
        }
    }
    // A replay or a progress file needs "--play".
    if ((replay || progress) && !play) return usage_error;
    // A review request needs one of the diagnostics options and cannot be joined with a replay.
    if (review && (!diagnostics || replay)) return usage_error;
    return options;
}

}  // namespace zvk::launcher
