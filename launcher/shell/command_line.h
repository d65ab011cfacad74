#pragma once
// The launcher's command line: the graphics check, the live-tool form and the options of the main
// launcher with their rules.

#include <span>
#include <string>
#include <string_view>

namespace zvk::launcher {

struct LauncherState;

inline constexpr std::string_view graphics_check_option = "--check-graphics";
inline constexpr std::string_view live_tool_option = "--live-tool";

/// The one and only argument is "--check-graphics".
bool IsGraphicsCheck(std::span<const std::string> arguments);
/// "--live-tool" followed by a value, anywhere on the command line.
bool IsLiveToolCommand(std::span<const std::string> arguments);

enum class OptionsResult {
    read,
    usage_error,            // an unknown or repeated option, a missing value or a broken combination
    profile_unresolvable,   // a --profile folder that cannot be made absolute
};

struct LauncherOptions {
    OptionsResult result = OptionsResult::read;
    bool portable = false;   // --portable
};

/// Reads the main launcher's options (the arguments after the program's name) into the state's
/// region, profile, play and diagnostics members. Paths are made absolute as they are read.
LauncherOptions ReadLauncherOptions(std::span<const std::string> arguments, LauncherState& state);

}  // namespace zvk::launcher
