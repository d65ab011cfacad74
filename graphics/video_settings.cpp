/*
 * Turns the launcher's key=value texts and two environment variables into settings and switches,
 * and packs video settings into a 32-bit word and back. The parsers share one line walker whose
 * callback refuses a line by returning false, which makes the whole text invalid.
 * read_video_settings reads the sibling files first, publishes their switches in the process-wide
 * live settings, then parses the main file and lays the environment overrides over it. The sibling
 * switches are therefore stored even when the video settings turn out invalid, while the weapon
 * shortcuts wait for a valid file.
 */
#include "graphics/video_settings.h"

#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include "host/frontend_window.h"
#include "platform/file.h"

namespace zvk::graphics {
namespace {

/// Splits at LF and drops one CR before each LF (and at the end of the last line).
template <typename Line>
bool for_each_line(std::string_view text, Line&& line) {
    std::size_t start = 0;
    // With <=, an empty text or one ending in LF still gives a last empty line: "a\n" visits "a"
    // and then "". The callbacks in this file accept empty lines, so a final LF is optional.
    while (start <= text.size()) {
        const std::size_t lf = text.find('\n', start);
        std::string_view part = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
        // A refused line ends the walk at once, so what the callback has captured may be half
        // filled; callers must check the result before using it.
        if (!line(part)) return false;
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return true;
}

/// Whole unsigned decimal digits (leading zeros allowed) inside [low, high].
std::optional<std::uint32_t> decimal_in(std::string_view text, std::uint32_t low, std::uint32_t high) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps value at no more than ten times high plus 9, so a long
        // number cannot overflow: with high 1000, a run of nines stops at the fourth digit.
        if (value > high) return std::nullopt;
    }
    if (value < low) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// The index of the exact, case-sensitive match in names, or nothing when there is none.
template <std::size_t N>
std::optional<std::uint32_t> choice(std::string_view value, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        if (value == names[i]) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

// The position in these lists is the number stored, so their order must match the constants in the
// header: "reduced" is at index 1, as video_blur::reduced is.
constexpr std::array<std::string_view, 3> mode_names{"original", "custom", "unlimited"};
constexpr std::array<std::string_view, 3> blur_names{"off", "reduced", "original"};
constexpr std::array<std::string_view, 3> api_names{"auto", "d3d12", "vulkan"};
constexpr std::array<std::string_view, 2> bit_names{"0", "1"};

// The other fields keep their defaults, so values from a half-parsed text do not reach the caller.
VideoSettings invalid() {
    VideoSettings settings;
    settings.valid = false;
    return settings;
}

/// A one-purpose file: "version=1" once and exactly one of `values` once, nothing else.
SwitchSetting parse_switch_file(std::string_view text, std::string_view off_line, std::string_view on_line) {
    bool version = false;
    std::optional<bool> value;
    const bool parsed = for_each_line(text, [&](std::string_view line) {
        if (line.empty()) return true;
        // exchange answers the earlier state: the first version line is accepted, a second one is
        // refused.
        if (line == "version=1") return !std::exchange(version, true);
        if (line != off_line && line != on_line) return false;
        if (value) return false;
        value = line == on_line;
        return true;
    });
    if (!parsed || !version || !value) return {};
    return {*value, true};
}

/// A sibling file's text; nothing when it is missing, is no regular file (never waited on),
/// cannot be read or passes the limit.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    std::string text;
    // A missing file and a failed read look the same from here on; the caller falls back to its
    // default for both.
    if (platform::read_regular_file(path, limit, text) != platform::ReadFileResult::read) return std::nullopt;
    return text;
}

}  // namespace

VideoSettings parse_video_settings(std::string_view text) {
    if (text.size() > video_settings_limit) return invalid();
    VideoSettings settings;
    bool version = false, mode = false, fps = false, vsync = false;
    // remove_fog and fog_percent share the one fog slot, so a text may hold either of them but not
    // both.
    bool blur = false, fog = false, api = false, shortcuts = false;
    // Each slot once; a value outside its list or an unknown key makes the whole text invalid.
    const auto fill = [](bool& slot, std::optional<std::uint32_t> value, auto&& store) {
        // An empty value means the text after the equals sign was not acceptable; a filled slot
        // means the key came twice, which is refused even when both values agree.
        if (slot || !value) return false;
        slot = true;
        store(*value);
        return true;
    };
    const bool parsed = for_each_line(text, [&](std::string_view line) {
        if (line.empty() || line.front() == '#') return true;
        // The split is at the first equals sign and nothing is trimmed, so "fps= 60" hands " 60"
        // to decimal_in, which refuses the space.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return false;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "version") return fill(version, value == "1" ? std::optional<std::uint32_t>(1) : std::nullopt, [](auto) {});
        if (key == "mode") return fill(mode, choice(value, mode_names), [&](std::uint32_t v) { settings.mode = v; });
        if (key == "fps") return fill(fps, decimal_in(value, 60, 1000), [&](std::uint32_t v) { settings.fps = v; });
        if (key == "vsync") return fill(vsync, choice(value, bit_names), [&](std::uint32_t v) { settings.vsync = v != 0; });
        if (key == "blur") return fill(blur, choice(value, blur_names), [&](std::uint32_t v) { settings.blur = v; });
        if (key == "remove_fog")
            return fill(fog, choice(value, bit_names), [&](std::uint32_t v) { settings.fog_percent = v != 0 ? 0 : 100; });
        if (key == "fog_percent")
            return fill(fog, decimal_in(value, 0, 100), [&](std::uint32_t v) { settings.fog_percent = v; });
        if (key == "graphics_api")
            return fill(api, choice(value, api_names), [&](std::uint32_t v) { settings.graphics_api = v; });
        if (key == "weapon_shortcuts")
            return fill(shortcuts, choice(value, bit_names), [&](std::uint32_t v) { settings.weapon_shortcuts = v != 0; });
        return false;
    });
    // These four keys are required, fps even when the mode does not use a custom rate; the
    // optional keys keep their defaults when absent.
    if (!parsed || !version || !mode || !fps || !vsync) return invalid();
    return settings;
}

VideoSettings read_video_settings_file(const std::filesystem::path& path) {
    if (path.empty()) return {};
    // A FIFO, a device or a folder in its place is refused at once, never waited on.
    std::string text;
    switch (platform::read_regular_file(path, video_settings_limit, text)) {
    case platform::ReadFileResult::read: return parse_video_settings(text);
    case platform::ReadFileResult::missing: return {};
    default: return invalid();
    }
}

SwitchSetting read_bug_fix_settings_file(const std::filesystem::path& profile_folder) {
    if (profile_folder.empty()) return {true, true};
    std::string text;
    switch (platform::read_regular_file(profile_folder / bug_fix_settings_file, sibling_settings_limit, text)) {
    case platform::ReadFileResult::missing: return {true, true};
    case platform::ReadFileResult::read: return parse_bug_fix_settings(text);
    // A file that exists but cannot be read is reported as not valid here, whereas
    // read_video_settings turns the same case into its default of on.
    default: return {false, false};
    }
}

SwitchSetting parse_actor_lod_settings(std::string_view text) {
    return parse_switch_file(text, "actor_lod=original", "actor_lod=high");
}

SwitchSetting parse_shadow_quality_settings(std::string_view text) {
    return parse_switch_file(text, "shadow_quality=original", "shadow_quality=enhanced");
}

// The value line is optional here, unlike in parse_switch_file, so this parser keeps its own loop:
// a version line alone gives on and valid.
SwitchSetting parse_bug_fix_settings(std::string_view text) {
    bool version = false;
    std::optional<bool> value;
    const bool parsed = for_each_line(text, [&](std::string_view line) {
        if (line.empty()) return true;
        if (line == "version=1") return !std::exchange(version, true);
        if (line != "fix_native_bugs=0" && line != "fix_native_bugs=1") return false;
        if (value) return false;
        value = line == "fix_native_bugs=1";
        return true;
    });
    if (!parsed || !version) return {};
    return {value.value_or(true), true};
}

std::filesystem::path video_settings_folder(const EnvironmentReader& environment) {
    const std::optional<std::string> config = environment(video_config_variable);
    std::error_code error;
    // With the error_code overload a failure gives an empty path instead of an exception.
    if (!config) return std::filesystem::current_path(error);
    return std::filesystem::path(*config).parent_path();
}

VideoSettingsRead read_video_settings(const EnvironmentReader& environment) {
    VideoSettingsRead read;
    const std::optional<std::string> config = environment(video_config_variable);
    const std::filesystem::path path = config.value_or(std::string{});
    // Without a path there is no folder to search, so the switches keep the defaults of
    // VideoSettingsRead.
    if (!path.empty()) {
        const std::filesystem::path folder = path.parent_path();
        const auto sibling = [&](std::string_view name, auto&& parse) {
            const std::optional<std::string> text = read_small_file(folder / name, sibling_settings_limit);
            return text ? parse(*text) : SwitchSetting{};
        };
        const SwitchSetting fixes = sibling(bug_fix_settings_file, parse_bug_fix_settings);
        // The default for a bad or missing file lies in the expression: this switch is on unless a
        // valid file turns it off, while the two below are off unless a valid file turns them on.
        read.native_bug_fixes = !fixes.valid || fixes.on;
        const SwitchSetting actors = sibling(game_settings_file, parse_actor_lod_settings);
        read.high_actor_detail = actors.valid && actors.on;
        const SwitchSetting shadows = sibling(shadow_settings_file, parse_shadow_quality_settings);
        read.enhanced_shadows = shadows.valid && shadows.on;
    }
    host::LiveGameSettings& live = host::live_game_settings();
    live.original_game_bug_fixes.exchange(read.native_bug_fixes ? 1 : 0);
    live.high_actor_detail.store(read.high_actor_detail ? 1 : 0);
    live.enhanced_shadows.store(read.enhanced_shadows ? 1 : 0);

    // A reference into the result, so the overrides below change what is returned.
    VideoSettings& settings = read.settings;
    settings = read_video_settings_file(path);
    // An invalid file ends the read before the overrides, so an environment variable cannot make
    // it usable, and the live weapon shortcuts stay as they were.
    if (!settings.valid) return read;
    live.weapon_shortcuts.exchange(settings.weapon_shortcuts ? 1 : 0);
    // The rate chooses the mode as well: "144" gives custom at 144, "0" or an empty value gives
    // original, and "30" is below 60 and makes the settings invalid. The unlimited and original
    // branches leave fps as the file set it.
    if (const std::optional<std::string> rate = environment("ZVK_EXPERIMENTAL_RENDER_FPS")) {
        if (*rate == "unlimited") {
            settings.mode = video_mode::unlimited;
        } else if (rate->empty() || *rate == "0") {
            settings.mode = video_mode::original;
        } else if (const auto fps = decimal_in(*rate, 60, 1000)) {
            settings.mode = video_mode::custom;
            settings.fps = *fps;
        } else {
            settings.valid = false;
            return read;
        }
    }
    if (const std::optional<std::string> vsync = environment("ZVK_RENDER_VSYNC")) {
        // Unlike the rate, an empty value is not accepted here.
        if (*vsync != "0" && *vsync != "1") {
            settings.valid = false;
            return read;
        }
        settings.vsync = *vsync == "1";
    }
    return read;
}

// The masks keep a field from spilling into its neighbour; ten bits hold up to 1023, enough for
// the limit of 1000. For example 144 fps, custom, VSync on, original blur and Vulkan with request
// id 0 give 0x15490.
std::uint32_t pack_applied_video(const VideoSettings& settings, std::uint32_t request_id) noexcept {
    return (settings.fps & 0x3FFu) | ((settings.mode & 3u) << 10) | ((settings.vsync ? 1u : 0u) << 12) |
           ((settings.blur & 3u) << 13) | ((settings.graphics_api & 3u) << 15) | ((request_id & 0x7FFFu) << 17);
}

VideoSettings decode_live_video_request(std::uint32_t request) noexcept {
    VideoSettings settings;
    settings.fps = request & 0x3FF;
    // Two bits can also hold 3, which names no mode; the fields are unpacked as they come, and
    // callers must look at valid before using them.
    settings.mode = (request >> 10) & 3;
    settings.vsync = ((request >> 12) & 1) != 0;
    settings.blur = (request >> 13) & 3;
    settings.graphics_api = (request >> 15) & 3;
    // The packed word has no bits for fog or weapon shortcuts, so both get fixed values.
    settings.fog_percent = 100;
    settings.weapon_shortcuts = true;
    // The game window's rule, which took the request.
    settings.valid = host::valid_live_video_request(request);
    return settings;
}

}  // namespace zvk::graphics
