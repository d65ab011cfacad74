/*
 * Reads and writes one player's controls profile as key=value text. Reading puts each plain line
 * into a numbered slot and sets the look lines aside, fills what an older version lacks, checks
 * that nothing is missing or out of range, and only then copies the result out. Writing walks the
 * same tables in a fixed order, so two profiles can be compared as text. Slots, printed lines and
 * first versions all follow from the rows, which keeps the two directions in step.
 */
#include "host/modern_controls.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "host/controller_config.h"
#include "host/internal/settings_line_reader.h"

namespace zvk::host {

namespace {

// The writer stamps this version and the reader refuses a higher one. A new key needs a new
// version here and that number as its first version; otherwise files already written would be
// refused for lacking it.
constexpr std::int32_t current_version = 9;
constexpr std::string_view look_prefix = "look.";
constexpr std::string_view pad_prefix = "pad.";
constexpr std::string_view key_prefix = "key.";

/// One of the fourteen settings: a switch (stored as bool) or a number.
struct SettingRow {
    std::string_view key;
    // Exactly one of the two member pointers is set, and a null flag marks the row as a number.
    bool PlayerInputSettings::*flag;
    std::int32_t PlayerInputSettings::*number;
    std::int32_t low, high;
    std::int32_t since;      // first version whose files hold the key
    std::int32_t filled;     // its value in files older than that
};

constexpr SettingRow flag_row(std::string_view key, bool PlayerInputSettings::*flag, std::int32_t since,
                              std::int32_t filled = 0) {
    return {key, flag, nullptr, 0, 1, since, filled};
}
constexpr SettingRow number_row(std::string_view key, std::int32_t PlayerInputSettings::*number, std::int32_t low,
                                std::int32_t high, std::int32_t since = 1, std::int32_t filled = 0) {
    return {key, nullptr, number, low, high, since, filled};
}

// The order of the rows fixes both the slot numbers and the order of the printed lines. Rows with
// first version 1 are never filled, since no accepted version is lower.
constexpr std::array<SettingRow, 14> setting_rows{{
    flag_row("enabled", &PlayerInputSettings::enabled, 1),
    flag_row("aim_toggle", &PlayerInputSettings::aim_toggle, 1),
    number_row("glyph_style", &PlayerInputSettings::glyph_style, 0, 2),
    number_row("movement_stick", &PlayerInputSettings::movement_stick, 0, 1),
    number_row("movement_deadzone", &PlayerInputSettings::movement_deadzone, 0, 30000),
    number_row("axis_threshold", &PlayerInputSettings::axis_threshold, 1000, 32000),
    number_row("trigger_threshold", &PlayerInputSettings::trigger_threshold, 1000, 32000),
    number_row("mouse_scope_sensitivity", &PlayerInputSettings::mouse_scope_sensitivity, 10, 300, 2, 100),
    number_row("pad_scope_sensitivity", &PlayerInputSettings::pad_scope_sensitivity, 10, 300, 2, 100),
    flag_row("mouse_original_acceleration", &PlayerInputSettings::mouse_original_acceleration, 3, 0),
    flag_row("roll.automatic", &PlayerInputSettings::roll_automatic, 6, 1),
    flag_row("pad_tavro_flight_invert_y", &PlayerInputSettings::pad_tavro_flight_invert_y, 7, 1),
    flag_row("movement.free", &PlayerInputSettings::movement_free, 8, 0),
    flag_row("combat.transparency", &PlayerInputSettings::combat_transparency, 8, 1),
}};

// Slots of the 105 keys: the version, the settings, then the pad and the key of each binding.
constexpr std::size_t version_slot = 0;
constexpr std::size_t first_setting_slot = 1;
// With 14 settings and 45 bindings the settings take slots 1 to 14, the pads 15 to 59 and the keys
// 60 to 104.
constexpr std::size_t first_pad_slot = first_setting_slot + setting_rows.size();
constexpr std::size_t first_key_slot = first_pad_slot + modern_binding_count;
constexpr std::size_t slot_count = first_key_slot + modern_binding_count;

/// The first version whose files bind the row.
constexpr std::int32_t binding_since(std::size_t row) {
    if (row >= binding::dpad_up) return 9;
    if (row == binding::movement_toggle) return 8;
    if (row == binding::roll_left || row == binding::roll_right) return 6;
    if (row == binding::menu_save) return 4;
    return 1;
}

std::optional<std::size_t> binding_row(std::string_view name) {
    for (std::size_t i = 0; i < modern_binding_count; ++i) {
        if (modern_bindings[i].name == name) return i;
    }
    return std::nullopt;
}

// Looks for a setting by its whole key before trying the prefixes. For example key.jump is row 2,
// so its slot is 60 + 2 = 62; an unknown name gives no slot and the parse fails.
std::optional<std::size_t> slot_of(std::string_view key) {
    if (key == "version") return version_slot;
    for (std::size_t i = 0; i < setting_rows.size(); ++i) {
        if (setting_rows[i].key == key) return first_setting_slot + i;
    }
    if (key.starts_with(pad_prefix)) {
        if (const auto row = binding_row(key.substr(pad_prefix.size()))) return first_pad_slot + *row;
    } else if (key.starts_with(key_prefix)) {
        if (const auto row = binding_row(key.substr(key_prefix.size()))) return first_key_slot + *row;
    }
    return std::nullopt;
}

// The range test works because the four arrow codes are consecutive: left, up, right, down.
bool is_arrow_key(std::int32_t key) { return key >= vk::left && key <= vk::down; }

/// The values being read, with which keys the text gave.
struct Reading {
    std::array<std::int32_t, slot_count> values{};
    // Kept apart from the values because 0 is a legal value and cannot stand for a missing key.
    std::array<bool, slot_count> given{};
    std::int32_t& pad(std::size_t row) { return values[first_pad_slot + row]; }
    std::int32_t& key(std::size_t row) { return values[first_key_slot + row]; }
    bool bound_elsewhere(std::initializer_list<std::size_t> rows, std::size_t first_slot, std::int32_t value) const {
        return std::any_of(rows.begin(), rows.end(), [&](std::size_t row) { return values[first_slot + row] == value; });
    }
};

// Rows an older menu save binding must not collide with.
constexpr std::initializer_list<std::size_t> menu_save_rivals{
    binding::pause,     binding::menu_confirm, binding::menu_back, binding::move_forward, binding::move_back,
    binding::move_left, binding::move_right,   binding::menu_up,   binding::menu_down,    binding::menu_left,
    binding::menu_right};
// Rows that keep Q from an older Backspace menu-back binding.
constexpr std::initializer_list<std::size_t> menu_back_rivals{
    binding::pause,     binding::menu_confirm, binding::move_forward, binding::move_back, binding::move_left,
    binding::move_right, binding::menu_up,      binding::menu_down,    binding::menu_left, binding::menu_right,
    binding::menu_save, binding::dpad_up,      binding::dpad_down,    binding::dpad_left, binding::dpad_right};

/// Fills what `version` lacks; false when the text gave one of those keys.
bool fill_older_version(Reading& r, std::int32_t version) {
    for (std::size_t i = 0; i < setting_rows.size(); ++i) {
        const std::size_t slot = first_setting_slot + i;
        if (version >= setting_rows[i].since) continue;
        if (r.given[slot]) return false;
        r.values[slot] = setting_rows[i].filled;
    }
    for (std::size_t row = 0; row < modern_binding_count; ++row) {
        if (version >= binding_since(row)) continue;
        if (r.given[first_pad_slot + row] || r.given[first_key_slot + row]) return false;
        r.pad(row) = modern_bindings[row].default_pad;
        r.key(row) = modern_bindings[row].default_key;
    }
    if (version <= 3) {
        // The filled defaults are pad 2 and F5. Pad and key are dropped independently, so a
        // menu_confirm on pad 2 costs menu_save its pad source but leaves F5 in place.
        if (r.bound_elsewhere(menu_save_rivals, first_pad_slot, r.pad(binding::menu_save)))
            r.pad(binding::menu_save) = pad_source_none;
        if (r.bound_elsewhere(menu_save_rivals, first_key_slot, r.key(binding::menu_save)))
            r.key(binding::menu_save) = key_unbound;
    }
    if (version <= 8) {
        // The D-pad had no rows of its own: menu directions on it become free for them.
        for (std::size_t i = 0; i < 4; ++i) {
            // Relies on the menu rows 18 to 21 and the pad sources 11 to 14 running in the same
            // order. A direction on another source, such as menu_up on 12, is kept. This has to
            // come before the collision check below, or menu_up on 11 would take away dpad_up's
            // default.
            std::int32_t& pad = r.pad(binding::menu_up + i);
            if (pad == 11 + static_cast<std::int32_t>(i)) pad = pad_source_none;
        }
        // Only the rows new in version 9 give way; the bindings they collide with stay as they
        // are. The new rows are not compared with one another.
        for (std::size_t row = binding::dpad_up; row <= binding::last; ++row) {
            for (std::size_t other = 0; other < binding::dpad_up; ++other) {
                // Rows collide when they share a category. equip_pistol has 3 and menu_up has 4,
                // and 3 & 4 is 0, so they may share a key; dpad_up has 7 and overlaps with every
                // row.
                if ((modern_bindings[row].categories & modern_bindings[other].categories) == 0) continue;
                if (r.pad(row) == r.pad(other)) r.pad(row) = pad_source_none;
                if (r.key(row) == r.key(other)) r.key(row) = key_unbound;
            }
        }
    }
    return true;
}

}  // namespace

void init_player_input_settings(std::span<PlayerInputSettings> settings, std::size_t count) {
    std::fill_n(settings.begin(), std::min(count, settings.size()), PlayerInputSettings{});
}

bool parse_modern_controls(std::string_view text, PlayerInputSettings& out) {
    if (text.empty() || text.size() > modern_controls_file_byte_limit) return false;
    Reading r;
    // Collects the look lines with their prefix cut off, so look.mouse_aim=1 becomes mouse_aim=1
    // and the whole can be read as an ordinary mouse-and-keyboard record.
    std::string embedded;
    for (const std::string_view line : detail::split_settings_lines(text)) {
        if (line.starts_with(look_prefix)) {
            embedded.append(line.substr(look_prefix.size())).push_back('\n');
            continue;
        }
        if (line.empty()) return false;
        const std::optional<detail::SettingsLine> parts = detail::split_settings_line(line);
        if (!parts) return false;
        const std::optional<std::size_t> slot = slot_of(parts->key);
        if (!slot || r.given[*slot]) return false;
        const std::optional<std::int32_t> value = detail::read_canonical_int(parts->value);
        if (!value) return false;
        // The groups are tested from the highest slots down, so reaching the second test already
        // rules out a key slot. Settings and the version fall through and have their ranges
        // checked after the loop.
        if (*slot >= first_key_slot) {
            if (*value < key_unbound || *value > key_code_last) return false;
        } else if (*slot >= first_pad_slot) {
            const bool allowed = modern_bindings[*slot - first_pad_slot].pad_allowed;
            if (*value < pad_source_none || *value > pad_source_last || (!allowed && *value != pad_source_none))
                return false;
        }
        r.given[*slot] = true;
        r.values[*slot] = *value;
    }
    if (!r.given[version_slot]) return false;
    const std::int32_t version = r.values[version_slot];
    if (version < 1 || version > current_version) return false;
    if (!fill_older_version(r, version)) return false;

    // Every key is now given or filled.
    for (std::size_t slot = first_setting_slot; slot < slot_count; ++slot) {
        // The remainder brings pad and key slots back to the same row: the key slot of menu_save
        // is 60 + 22 = 82, and (82 - 15) % 45 = 22.
        const bool filled = slot < first_pad_slot ? version < setting_rows[slot - first_setting_slot].since
                                                  : version < binding_since((slot - first_pad_slot) % modern_binding_count);
        if (!r.given[slot] && !filled) return false;
    }
    // Built in a local copy so that a failure further down leaves the caller's profile unchanged.
    PlayerInputSettings read;
    for (std::size_t i = 0; i < setting_rows.size(); ++i) {
        const SettingRow& row = setting_rows[i];
        const std::int32_t value = r.values[first_setting_slot + i];
        if (value < row.low || value > row.high) return false;
        if (row.flag) read.*row.flag = value != 0;
        else read.*row.number = value;
    }
    // The embedded record must parse and have all three modes on, as modern_pc_defaults sets them;
    // a record with one of them off is refused rather than corrected.
    if (!parse_pc_input(embedded, read.pc) || read.pc.modern != 1 || read.pc.mouse_aim != 1 ||
        read.pc.dual_stick != 1)
        return false;
    // Up to version 4, Backspace on menu_back is replaced with Q if no listed row holds Q. It runs
    // after the fills so that filled rows such as menu_save are compared too.
    if (version <= 4 && r.key(binding::menu_back) == vk::backspace &&
        !r.bound_elsewhere(menu_back_rivals, first_key_slot, vk::of('Q')))
        r.key(binding::menu_back) = vk::of('Q');
    for (std::size_t row = 0; row < modern_binding_count; ++row) {
        read.pad[row] = r.pad(row);
        // Arrow keys cannot be bound, but a file that names one is accepted and the action is left
        // unbound.
        read.key[row] = is_arrow_key(r.key(row)) ? key_unbound : r.key(row);
    }
    out = read;
    return true;
}

std::string format_modern_controls(const PlayerInputSettings& settings) {
    std::string text = "version=" + std::to_string(current_version) + "\n";
    for (const SettingRow& row : setting_rows) {
        const std::int32_t value = row.flag ? (settings.*row.flag ? 1 : 0) : settings.*row.number;
        text.append(row.key).append("=").append(std::to_string(value)).append("\n");
    }
    for (std::size_t row = 0; row < modern_binding_count; ++row) {
        const std::string_view name = modern_bindings[row].name;
        // Written the way the reader would take it, so a profile with an arrow key prints the same
        // text as the one read back from it.
        const std::int32_t key = is_arrow_key(settings.key[row]) ? key_unbound : settings.key[row];
        text.append(pad_prefix).append(name).append("=").append(std::to_string(settings.pad[row])).append("\n");
        text.append(key_prefix).append(name).append("=").append(std::to_string(key)).append("\n");
    }
    const std::string pc = format_pc_input(settings.pc);
    for (const std::string_view line : detail::split_settings_lines(pc)) {
        text.append(look_prefix).append(line).append("\n");
    }
    return text;
}

}  // namespace zvk::host
