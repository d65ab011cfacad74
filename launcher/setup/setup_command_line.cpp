/*
 * Turns ZVK-Setup's arguments into a complete SetupCommand or into nothing. The first four
 * arguments are read by position, the rest as pairs of option and value, each option tied to one
 * verb. A path field that is set holds an absolute path, and an empty field doubles as the sign
 * that its option has not been given yet.
 */
#include "launcher/setup/setup_command_line.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "launcher/protocol/setup_helper_protocol.h"
#include "platform/path.h"

namespace zvk::launcher::setup {

namespace {

constexpr std::array known_verbs{setup_verb::init,     setup_verb::setup,          setup_verb::play,
                                 setup_verb::import_rom, setup_verb::select_rom,   setup_verb::updates,
                                 setup_verb::assets,   setup_verb::sessions,       setup_verb::shortcut,
                                 setup_verb::export_profile, setup_verb::support,  setup_verb::map_data,
                                 setup_verb::inventory_data};

// The text is checked before a path is built from it. Relative paths are refused, so the result
// does not depend on the working directory.
std::optional<std::filesystem::path> AbsolutePath(std::string_view text) {
    if (!platform::is_valid_path_text(text) || !platform::is_valid_utf8(text)) return std::nullopt;
    std::filesystem::path path(text);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<std::uint64_t> Window(std::string_view text) {
    // The digit test shuts out signs, spaces and prefixes such as 0x. The largest value,
    // 18446744073709551615, has twenty digits; one more also has twenty and is left to from_chars,
    // which reports it as out of range.
    if (text.empty() || text.size() > 20 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

bool IsSetupVerb(std::string_view verb) {
    return std::find(known_verbs.begin(), known_verbs.end(), verb) != known_verbs.end();
}

std::optional<SetupCommand> ReadSetupCommand(std::span<const std::string> arguments) {
    if (arguments.size() < 4 || arguments[0] != frontend_worker_option || !IsSetupVerb(arguments[1]))
        return std::nullopt;
    SetupCommand command;
    command.verb = arguments[1];
    const std::optional<std::filesystem::path> profile = AbsolutePath(arguments[2]);
    const std::optional<std::uint64_t> window = Window(arguments[3]);
    if (!profile || !window) return std::nullopt;
    command.profile = *profile;
    command.window = *window;
    const bool play = command.verb == setup_verb::play;
    bool diagnostics_given = false;
    for (std::size_t i = 4; i < arguments.size(); i += 2) {
        const std::string_view option = arguments[i];
        // With "--region" as the fifth and last argument, i is 4 and the size 5, so the line is
        // refused before a missing value is read.
        if (i + 1 >= arguments.size()) return std::nullopt;
        const std::string& value = arguments[i + 1];
        if (option == region_option) {
            const bool known = std::any_of(rom_regions.begin(), rom_regions.end(),
                                           [&](const RomRegion& region) { return region.key == value; });
            if (command.verb != setup_verb::init || !command.region.empty() || !known) return std::nullopt;
            command.region = value;
            continue;
        }
        std::filesystem::path* target = nullptr;
        if (option == input_replay_option) target = &command.input_replay;
        else if (option == progress_output_option) target = &command.progress_output;
        else if (option == cutscene_review_option) target = &command.cutscene_review;
        else if (option == diagnostics_option || option == weather_diagnostics_option) {
            // Both options fill the same folder field, so one after the other is refused like a
            // repeated one.
            if (diagnostics_given) return std::nullopt;
            diagnostics_given = true;
            command.weather_diagnostics = option == weather_diagnostics_option;
            target = &command.diagnostics;
        }
        const std::optional<std::filesystem::path> path = AbsolutePath(value);
        // A null target means an unknown option. The emptiness test finds duplicates because an
        // accepted path is absolute and so never empty.
        if (!play || target == nullptr || !target->empty() || !path) return std::nullopt;
        *target = *path;
    }
    return command;
}

}  // namespace zvk::launcher::setup
