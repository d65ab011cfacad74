/*
 * Reads and writes the text form of PcInputSettings, with setting_rows as the shared description
 * of names, fields, limits and versions. Parsing first gathers the values into numbered slots,
 * then checks which keys the stated version must have, fills in what older versions lack and tests
 * the ranges. The caller's record is assigned after the last check, so a failure at any point
 * leaves it as it was. Formatting walks the same table and writes the current version.
 */
#include "host/pc_input.h"

#include <optional>

#include "host/internal/settings_line_reader.h"

namespace zvk::host {

namespace {

constexpr std::int32_t current_version = 5;

// The member pointer lets one loop read, check and print all settings. Both limits are inclusive.
// A new row needs a new version in since, and a fill in parse_pc_input for the versions before it.
struct SettingRow {
    std::string_view key;
    std::int32_t PcInputSettings::*field;
    std::int32_t low, high;
    std::int32_t since;   // first version whose files hold the key
};

// File order, which is also the order of the printed text.
constexpr std::array<SettingRow, 16> setting_rows{{
    {"mouse_aim", &PcInputSettings::mouse_aim, 0, 1, 1},
    {"mouse_sensitivity", &PcInputSettings::mouse_sensitivity, 10, 500, 1},
    {"mouse_invert_y", &PcInputSettings::mouse_invert_y, 0, 1, 1},
    {"dual_stick", &PcInputSettings::dual_stick, 0, 1, 1},
    {"aim_sensitivity", &PcInputSettings::aim_sensitivity, 10, 300, 1},
    {"aim_deadzone", &PcInputSettings::aim_deadzone, 0, 30000, 1},
    {"aim_invert_y", &PcInputSettings::aim_invert_y, 0, 1, 1},
    {"modern", &PcInputSettings::modern, 0, 1, 2},
    {"mouse_aim_sensitivity", &PcInputSettings::mouse_aim_sensitivity, 10, 500, 3},
    {"camera_sensitivity", &PcInputSettings::camera_sensitivity, 10, 300, 3},
    {"aim_curve", &PcInputSettings::aim_curve, 0, 2, 3},
    {"mouse_vertical_sensitivity", &PcInputSettings::mouse_vertical_sensitivity, 10, 300, 3},
    {"stick_vertical_sensitivity", &PcInputSettings::stick_vertical_sensitivity, 10, 300, 3},
    {"mouse_invert_x", &PcInputSettings::mouse_invert_x, 0, 1, 4},
    {"aim_invert_x", &PcInputSettings::aim_invert_x, 0, 1, 4},
    {"rumble_strength", &PcInputSettings::rumble_strength, 0, 100, 5},
}};

constexpr std::size_t version_slot = 0;
constexpr std::size_t first_setting_slot = 1;
// With 16 rows, slot 0 is the version, 1 to 16 the settings and 17 to 36 the keys. Slots index
// local arrays and are not stored, so adding rows may shift them.
constexpr std::size_t first_key_slot = first_setting_slot + setting_rows.size();
constexpr std::size_t slot_count = first_key_slot + pc_key_count;   // the 37 keys of the file

std::string key_name(std::size_t index) { return "key" + std::to_string(index); }

std::optional<std::size_t> slot_of(std::string_view key) {
    if (key == "version") return version_slot;
    for (std::size_t i = 0; i < setting_rows.size(); ++i) {
        if (setting_rows[i].key == key) return first_setting_slot + i;
    }
    if (key.starts_with("key")) {
        for (std::size_t i = 0; i < pc_key_count; ++i) {
            // Comparing with the generated name accepts one spelling per key: key1 matches, key01
            // and key20 do not.
            if (key == key_name(i)) return first_key_slot + i;
        }
    }
    return std::nullopt;
}

}  // namespace

bool parse_pc_input(std::string_view text, PcInputSettings& out) {
    if (text.empty() || text.size() > pc_input_file_byte_limit) return false;
    std::array<std::int32_t, slot_count> values{};
    std::array<bool, slot_count> seen{};
    for (const std::string_view line : detail::split_settings_lines(text)) {
        if (line.empty()) return false;
        const std::optional<detail::SettingsLine> parts = detail::split_settings_line(line);
        if (!parts) return false;
        const std::optional<std::size_t> slot = slot_of(parts->key);
        // An unknown or repeated key rejects the whole text.
        if (!slot || seen[*slot]) return false;
        const std::optional<std::int32_t> value = detail::read_canonical_int(parts->value);
        if (!value) return false;
        seen[*slot] = true;
        values[*slot] = *value;
    }
    // Checked after the loop, so the version line may stand anywhere in the text.
    if (!seen[version_slot]) return false;
    const std::int32_t version = values[version_slot];
    if (version < 1 || version > current_version) return false;

    PcInputSettings read;
    for (std::size_t i = 0; i < setting_rows.size(); ++i) {
        const SettingRow& row = setting_rows[i];
        const std::size_t slot = first_setting_slot + i;
        // An older version must not hold a key it did not have.
        if (seen[slot] != (version >= row.since)) return false;
        if (seen[slot]) read.*row.field = values[slot];
    }
    // Has to follow the loop above, since it copies values just read: a version 2 text with
    // mouse_sensitivity=250 also gets mouse_aim_sensitivity 250. The source and target of both
    // copies share the same limits.
    if (version < 3) {
        read.mouse_aim_sensitivity = read.mouse_sensitivity;
        read.camera_sensitivity = read.aim_sensitivity;
        read.aim_curve = 0;
        read.mouse_vertical_sensitivity = 100;
        read.stick_vertical_sensitivity = 100;
    }
    if (version < 4) read.mouse_invert_x = read.aim_invert_x = 0;
    if (version < 5) read.rumble_strength = 0;
    if (version < 2) read.modern = 0;
    // Runs after the fills, so filled values pass the same range check as read ones.
    for (const SettingRow& row : setting_rows) {
        const std::int32_t value = read.*row.field;
        if (value < row.low || value > row.high) return false;
    }
    for (std::size_t i = 0; i < pc_key_count; ++i) {
        const std::size_t slot = first_key_slot + i;
        // All 20 keys are required in every version, and 0 is accepted as unbound.
        if (!seen[slot] || values[slot] < key_unbound || values[slot] > key_code_last) return false;
        read.key[i] = values[slot];
    }
    out = read;
    return true;
}

// Values are written without a range check, so a record outside the limits yields a text that
// parse_pc_input rejects.
std::string format_pc_input(const PcInputSettings& settings) {
    std::string text = "version=" + std::to_string(current_version) + "\n";
    for (const SettingRow& row : setting_rows) {
        text.append(row.key).append("=").append(std::to_string(settings.*row.field)).append("\n");
    }
    for (std::size_t i = 0; i < pc_key_count; ++i) {
        text.append(key_name(i)).append("=").append(std::to_string(settings.key[i])).append("\n");
    }
    return text;
}

}  // namespace zvk::host
