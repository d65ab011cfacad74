#pragma once
// ZVK-Setup's command line: --frontend-worker, the verb, the profile folder, the launcher's window
// in decimal, "--region" with "init" and the diagnostics options with "play".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zvk::launcher::setup {

inline constexpr std::string_view usage_text =
    "usage: ZVK-Setup --frontend-worker <verb> <profile folder> <window> [--region us|pal|jpn] "
    "[--input-replay <file>] [--progress-output <file>] [--diagnostics <folder> | --weather-diagnostics <folder>] "
    "[--cutscene-review-request <file>]";

struct SetupCommand {
    std::string verb;
    std::filesystem::path profile;
    std::uint64_t window = 0;   // the owner window, or for "play" the game window's parent; 0: none
    std::string region;         // "init": "us", "pal" or "jpn"; empty when none was given
    std::filesystem::path input_replay;
    std::filesystem::path progress_output;
    std::filesystem::path diagnostics;
    bool weather_diagnostics = false;
    std::filesystem::path cutscene_review;
};

/// Whether ZVK-Setup knows the verb (built or not).
bool IsSetupVerb(std::string_view verb);

/// Nothing on a usage error: an unknown verb, a profile folder or option path that is not
/// absolute, a window that is no decimal 64-bit number, an option of another verb, or one given
/// twice.
std::optional<SetupCommand> ReadSetupCommand(std::span<const std::string> arguments);

}  // namespace zvk::launcher::setup
