/*
 * Turns two kinds of key=value text into records and back: one player's controller mapping, and
 * the set of device keys left out of automatic assignment. Both parsers collect into locals and
 * hand the result over as their last step, so a refusal at a late line leaves the caller's record
 * as it was. The formatters share the key table and the prefixes with the parsers. The device key
 * checks decide what may enter the set, whether it comes from a file or from a direct edit.
 */
#include "host/controller_config.h"

#include <optional>

#include "host/internal/settings_line_reader.h"

namespace zvk::host {

namespace {

// The longest line a valid file needs is the device key: 11 characters of "device_key=", 4 of
// "sdl:" and 64 digits, 79 in all.
constexpr std::size_t controller_line_limit = 128;
// "exclude=" alone has 8 characters, so an empty line is refused here too.
constexpr std::size_t auto_line_minimum = 8;
constexpr std::string_view sdl_prefix = "sdl:";
constexpr std::string_view xinput_prefix = "xinput:";
constexpr std::string_view exclude_prefix = "exclude=";
constexpr std::string_view auto_version_line = "version=1";

// The integer keys of a controller file, in the order of `ControllerValues`.
enum Key : std::size_t {
    // key_map0 is 8, which makes the count 8 + 14 = 22 and puts map13 at index 21. A new scalar
    // key has to go before key_map0 and at the same place in integer_keys.
    key_version, key_device, key_stick, key_deadzone, key_threshold, key_trigger, key_invert_x, key_invert_y,
    key_map0, integer_key_count = key_map0 + console_button_count
};

constexpr std::array<std::string_view, integer_key_count> integer_keys{
    "version", "device", "stick", "deadzone", "threshold", "trigger", "invert_x", "invert_y",
    "map0", "map1", "map2", "map3", "map4", "map5", "map6", "map7", "map8", "map9", "map10", "map11", "map12", "map13"};

std::optional<std::size_t> integer_key_index(std::string_view key) {
    for (std::size_t i = 0; i < integer_keys.size(); ++i) {
        if (integer_keys[i] == key) return i;
    }
    return std::nullopt;
}

bool in_range(std::int32_t value, std::int32_t low, std::int32_t high) { return value >= low && value <= high; }

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Requiring exactly 8 characters means the last one is the whole index: "xinput:3" passes,
// "xinput:12" is too long.
bool is_xinput_device_key(std::string_view key) {
    return key.size() == xinput_prefix.size() + 1 && key.starts_with(xinput_prefix) && key.back() >= '0' &&
           key.back() <= '3';
}

}  // namespace

bool is_sdl_device_key(std::string_view key) noexcept {
    if (key.size() != sdl_prefix.size() + 64 || !key.starts_with(sdl_prefix)) return false;
    for (const char c : key.substr(sdl_prefix.size())) {
        if (!is_lower_hex(c)) return false;
    }
    return true;
}

bool is_device_key(std::string_view key) noexcept { return is_xinput_device_key(key) || is_sdl_device_key(key); }

// The parser publishes its result through this copy, so a field added to the struct must be added
// here as well or it never reaches the caller.
void copy_controller_config(ControllerConfig& destination, const ControllerConfig& source) {
    destination.device = source.device;
    destination.device_key = source.device_key;
    destination.stick = source.stick;
    destination.deadzone = source.deadzone;
    destination.threshold = source.threshold;
    destination.trigger = source.trigger;
    destination.invert_x = source.invert_x;
    destination.invert_y = source.invert_y;
    destination.map = source.map;
}

bool parse_controller_config(std::string_view text, ControllerConfig& out) {
    if (text.empty() || text.size() > controller_file_byte_limit) return false;
    std::array<std::int32_t, integer_key_count> values{};
    std::array<bool, integer_key_count> seen{};
    // Points into the caller's text and doubles as the mark that the line was seen; the characters
    // are copied when the record is built.
    std::optional<std::string_view> device_key;
    for (const std::string_view line : detail::split_settings_lines(text)) {
        if (line.empty() || line.size() > controller_line_limit) return false;
        const std::optional<detail::SettingsLine> parts = detail::split_settings_line(line);
        if (!parts) return false;
        // Handled before the table lookup because its value is no integer and the key is not in
        // integer_keys.
        if (parts->key == "device_key") {
            if (device_key || !is_sdl_device_key(parts->value)) return false;
            device_key = parts->value;
            continue;
        }
        const std::optional<std::size_t> index = integer_key_index(parts->key);
        // Refusing a repeat avoids having to choose between two values for one key.
        if (!index || seen[*index]) return false;
        const std::optional<std::int32_t> value = detail::read_canonical_int(parts->value);
        if (!value) return false;
        // A version this reader does not know ends the file at once.
        if (*index == key_version && *value != 1 && *value != 2) return false;
        seen[*index] = true;
        values[*index] = *value;
    }
    // All 22 integer keys are required, so a record never mixes file values with defaults.
    for (const bool given : seen) {
        if (!given) return false;
    }
    // The version decides how the device is named. Version 1 takes an index from -3 to 3 and no
    // key; version 2 takes exactly -4 together with a key. This waits until after the loop because
    // the lines may come in any order.
    if (values[key_version] == 1) {
        if (device_key || !in_range(values[key_device], device_keyboard_mouse, 3)) return false;
    } else if (values[key_device] != device_by_key || !device_key) {
        return false;
    }
    if (!in_range(values[key_deadzone], 0, 30000) || !in_range(values[key_threshold], 1000, 32000) ||
        !in_range(values[key_trigger], 1000, 32000) || !in_range(values[key_stick], 0, 1) ||
        !in_range(values[key_invert_x], 0, 1) || !in_range(values[key_invert_y], 0, 1))
        return false;
    ControllerConfig read;
    for (std::size_t button = 0; button < console_button_count; ++button) {
        const std::int32_t source = values[key_map0 + button];
        if (!in_range(source, pad_source_none, pad_source_last)) return false;
        read.map[button] = source;
    }
    read.device = values[key_device];
    read.device_key = std::string(device_key.value_or(std::string_view{}));
    read.stick = values[key_stick];
    read.deadzone = values[key_deadzone];
    read.threshold = values[key_threshold];
    read.trigger = values[key_trigger];
    read.invert_x = values[key_invert_x];
    read.invert_y = values[key_invert_y];
    // Nothing can fail from here on, which is why the caller's record is touched only now.
    copy_controller_config(out, read);
    return true;
}

std::string format_controller_config(const ControllerConfig& config) {
    const bool by_key = config.device == device_by_key;
    // The order must follow the Key enum, since the loop below pairs value i with the name
    // integer_keys[i].
    const std::array<std::int32_t, key_map0> values{by_key ? 2 : 1, config.device, config.stick, config.deadzone,
                                                    config.threshold, config.trigger, config.invert_x, config.invert_y};
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) text += std::string(integer_keys[i]) + "=" + std::to_string(values[i]) + "\n";
    for (std::size_t button = 0; button < console_button_count; ++button) {
        text += std::string(integer_keys[key_map0 + button]) + "=" + std::to_string(config.map[button]) + "\n";
    }
    // Written for version 2 only, as the parser refuses a key in a version 1 file.
    if (by_key) text += "device_key=" + config.device_key + "\n";
    return text;
}

std::string format_controller_auto_config(const std::set<std::string>& excluded) {
    std::string text(auto_version_line);
    text += "\n";
    for (const std::string& key : excluded) text += std::string(exclude_prefix) + key + "\n";
    return text;
}

bool set_device_excluded(std::set<std::string>& excluded, std::string_view key, bool exclude) {
    if (!is_device_key(key)) return false;
    if (!exclude) {
        excluded.erase(std::string(key));
        return true;
    }
    // Tested before the limit so that a key already present still succeeds in a full set of 64.
    if (excluded.contains(std::string(key))) return true;
    if (excluded.size() >= excluded_device_key_limit) return false;
    excluded.emplace(key);
    return true;
}

bool parse_controller_auto_config(std::string_view text, std::set<std::string>& excluded) {
    if (text.empty() || text.size() > controller_auto_file_byte_limit) return false;
    std::set<std::string> keys;
    bool version = false;
    for (const std::string_view line : detail::split_settings_lines(text)) {
        if (line.size() < auto_line_minimum) return false;
        if (line == auto_version_line) {
            if (version) return false;
            version = true;
            continue;
        }
        if (!line.starts_with(exclude_prefix)) return false;
        const std::string_view key = line.substr(exclude_prefix.size());
        if (!is_device_key(key)) return false;
        // The key is inserted before it is counted, so the 64th passes and the 65th brings the
        // size to 65 and is refused.
        if (!keys.emplace(key).second || keys.size() > excluded_device_key_limit) return false;
    }
    // The version line may stand anywhere, so its absence is known only after the last line.
    if (!version) return false;
    excluded = std::move(keys);
    return true;
}

}  // namespace zvk::host
