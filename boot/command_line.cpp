/*
 * Turns the argument vector into a CommandLine and works out which play-session variables still
 * need a value. Parsing handles the two stand-alone queries first, then walks the options from
 * left to right, and checks rules that span several options only after the walk, so their order
 * does not matter. Any error drops the whole result. The play defaults are a separate step: one
 * function lists the absent names and the other sets them in the process environment.
 */
#include "boot/command_line.h"

#include <algorithm>
#include <charconv>

#include "platform/environment.h"
#include "platform/path.h"

namespace zvk::boot {
namespace {

std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t low, std::uint32_t high) {
    // Only plain digits pass, so signs, spaces and an empty text fail here; leading zeros are
    // accepted.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too big for 32 bits, such as 4294967296, comes back as an error rather than
    // wrapped. Both limits are inclusive.
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

// argv[0], paths, token and marker: valid UTF-8 of 1 to 32,767 bytes.
bool valid_text(std::string_view text) {
    return !text.empty() && text.size() <= platform::max_path_text && platform::is_valid_utf8(text);
}

}  // namespace

std::uint32_t default_watchdog_ms(const CommandLine& command_line) noexcept {
    // A poll count of 0 means none was given; otherwise polls decide, since the retrace count then
    // only holds its default.
    const std::uint64_t n = command_line.probe_polls != 0 ? command_line.probe_polls : command_line.probe_retraces;
    // The 64-bit type keeps 40 * n from wrapping for any 32-bit count. 751 retraces give 30,040
    // ms; 100,000 polls give 4,000,000, which is cut to 3,600,000.
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(40 * n, 30'000, 3'600'000));
}

std::optional<CommandLine> parse_command_line(std::span<const std::string_view> args) {
    CommandLine out;
    if (args.empty()) return std::nullopt;
    // A query counts only as the sole argument. Next to anything else it reaches the loop below,
    // matches no option there and becomes a usage error. A query result leaves self_path empty and
    // argv[0] unchecked.
    if (args.size() == 2 && args[1] == "--describe") {
        out.query = CommandLine::Query::describe;
        return out;
    }
    if (args.size() == 2 && args[1] == "--frontend-version") {
        out.query = CommandLine::Query::frontend_version;
        return out;
    }
    bool retraces_given = false;
    bool polls_given = false;
    bool token_given = false;
    bool marker_given = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view option = args[i];
        if (option == "--play") {
            out.play = true;
            continue;
        }
        if (option == "--_zvk-phase6-child") {
            out.child = true;
            continue;
        }
        // Stays null for the numeric options and for unknown ones; the numeric flag tells the two
        // apart.
        std::string* text = nullptr;
        if (option == "--config") text = &out.config;
        else if (option == "--rom") text = &out.rom;
        else if (option == "--save") text = &out.save;
        else if (option == "--controller-pak") text = &out.controller_pak;
        else if (option == "--_zvk-phase6-token") text = &out.token, token_given = true;
        else if (option == "--_zvk-phase6-marker") text = &out.marker, marker_given = true;
        const bool numeric = option == "--watchdog-ms" || option == "--probe-retraces" || option == "--probe-polls";
        if ((text == nullptr && !numeric) || i + 1 >= args.size()) return std::nullopt;
        // The next argument is taken as the value whatever it looks like, so "--rom --play" names
        // a ROM "--play" and does not start play mode. A repeated option overwrites the earlier
        // value.
        const std::string_view value = args[++i];
        if (text != nullptr) {
            if (!valid_text(value)) return std::nullopt;
            *text = std::string(value);
            continue;
        }
        std::optional<std::uint32_t> number;
        if (option == "--watchdog-ms") {
            number = parse_number(value, 1, 3'600'000);
            // The 0 stored for a bad number never reaches the caller, because the check after this
            // chain rejects the parse.
            out.watchdog_ms = number.value_or(0);
            out.watchdog_given = true;
        } else if (option == "--probe-retraces") {
            number = parse_number(value, 3, 1'000'000);
            out.probe_retraces = number.value_or(0);
            retraces_given = true;
        } else {
            number = parse_number(value, 1, 1'000'000);
            out.probe_polls = number.value_or(0);
            polls_given = true;
        }
        if (!number) return std::nullopt;
    }
    // The flags record that an option was present, which the values cannot: an explicit
    // "--probe-retraces 3" equals the default, yet still conflicts with --play.
    if ((out.play && (retraces_given || polls_given)) || (retraces_given && polls_given)) return std::nullopt;
    // Polls end the probe on their own; the retrace count stays at its default for reports.
    if (!valid_text(args[0])) return std::nullopt;
    out.self_path = std::string(args[0]);
    if (out.child && (!token_given || !marker_given)) return std::nullopt;
    // Has to wait until all options are read, as the default depends on the probe counts.
    if (!out.watchdog_given) out.watchdog_ms = default_watchdog_ms(out);
    return out;
}

std::vector<std::string_view> missing_play_defaults(const native::Environment& env) {
    struct Default { std::string_view name; bool reference_clock_skips; };
    static constexpr Default defaults[] = {
        {"ZVK_DIAGNOSTIC_NATIVE_SHADOW_FILTER", true}, {"ZVK_DIAGNOSTIC_NATIVE_CACHE_ALL", true},
        {"ZVK_DIAGNOSTIC_DIRECT_SP_ACCESS", true},     {"ZVK_DIAGNOSTIC_TEXTURE_RECYCLING", false},
        {"ZVK_DIAGNOSTIC_WRITE_ONLY_UPLOAD_MAP", false}, {"ZVK_DIAGNOSTIC_PERSISTENT_UPLOAD_MAP", false},
        {"ZVK_DIAGNOSTIC_BUFFER_RESERVATION", false},  {"ZVK_DIAGNOSTIC_TEXTURE_UPLOAD_RESERVE", false},
    };
    const native::EnvironmentValue reference = env.read(native::env_variable("ZVK_DIAGNOSTIC_REFERENCE_PLAY_CLOCK").name);
    // Only the exact text "1" turns the reference clock on; an absent or failed read counts as
    // off.
    const bool reference_clock = reference.present && !reference.failed && reference.text == "1";
    std::vector<std::string_view> missing;
    for (const Default& d : defaults) {
        if (reference_clock && d.reference_clock_skips) continue;
        if (!env.read(d.name).present) missing.push_back(d.name);
    }
    return missing;
}

bool apply_play_defaults(const native::Environment& env) {
    for (const std::string_view name : missing_play_defaults(env)) {
        // Stops at the first failure, and the names set before it stay set.
        if (!platform::set_environment(std::string(name), "1")) return false;
    }
    return true;
}

}  // namespace zvk::boot
