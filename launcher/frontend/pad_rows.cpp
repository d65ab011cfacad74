// The small row builders the gamepad, binding-hint, overlay and video pages share: headings, the
// pad-navigable buttons and option rows with their stepping, grid cells, the device choice rows,
// and the names and hints of a binding.
#include "launcher/frontend/frontend.h"

namespace zvk::launcher {
namespace {

// The index is the action number, so the order here must match the binding arrays: 0 is "Aim" and
// 30 is "Pistol". The array takes its size from modern_binding_count, so a label too many does not
// compile, while one too few leaves an empty name at the end.
constexpr std::array<std::string_view, host::modern_binding_count> action_labels{
    "Aim", "Fire", "Jump", "Crouch", "Interact", "Previous weapon", "Next weapon", "Cycle magnification",
    "Increase magnification", "Decrease magnification", "Pause", "Confirm", "Back", "Move forward", "Move back",
    "Move left", "Move right", "Full movement", "Menu up", "Menu down", "Menu left", "Menu right", "Save game",
    "Roll left", "Roll right", "Toggle movement", "D-pad up", "D-pad down", "D-pad left", "D-pad right", "Pistol",
    "Homing missiles", "Machine gun", "Plasma shotgun", "Shocker", "Tri-rocket launcher", "Flamethrower",
    "Sniper rifle", "Grenades", "Shurikens", "Fish Food", "Timed mines", "Remote mines", "Flares", "Cluster bombs"};

// Pad inputs 0-26 by the controller file's table: buttons, then the half-axes.
constexpr std::array<std::string_view, 27> pad_input_names{
    "A button", "B button", "X button", "Y button", "View button", "Guide button", "Menu button", "Left stick click",
    "Right stick click", "Left bumper", "Right bumper", "D-pad up", "D-pad down", "D-pad left", "D-pad right",
    "Left stick right", "Left stick left", "Left stick down", "Left stick up", "Right stick right", "Right stick left",
    "Right stick down", "Right stick up", "Left trigger", "Left trigger negative", "Right trigger",
    "Right trigger negative"};

// Clamps so the result can index the per-player arrays directly: -1 reads player 0 and 7 reads
// player 3.
std::size_t Player(const Ui& ui) { return static_cast<std::size_t>(std::clamp(ui.current_player, 0, 3)); }

/// The player's own button symbols when chosen, else the device's: Xbox for XInput pads.
std::int32_t PadLayout(const Ui& ui) {
    const std::size_t player = Player(ui);
    // A nonzero glyph_style wins before the device is looked at, so the symbols stay as chosen
    // when the pad changes.
    if (ui.modern_settings[player].glyph_style != 0) return ui.modern_settings[player].glyph_style;
    const std::int32_t device = ui.resolved_devices[player];
    // Slots below first_controller_slot need no lookup. Later slots answer with their recorded
    // kind, and a negative or too large device number gives 0.
    if (device >= 0 && device < static_cast<std::int32_t>(host::first_controller_slot)) return 1;
    return device >= 0 && device < static_cast<std::int32_t>(host::device_slot_count) ? ui.device_slots[static_cast<std::size_t>(device)].kind : 0;
}

// A binding list can be shorter than the action table. The caller passes the value that means "not
// bound" for its input kind, because the two kinds use different ones.
std::int32_t At(std::span<const std::int32_t> bindings, std::size_t index, std::int32_t none) {
    return index < bindings.size() ? bindings[index] : none;
}

}  // namespace

// An action past the table gives an empty string instead of a read beyond the array.
std::string ModernActionLabel(std::size_t action) {
    return action < action_labels.size() ? std::string(action_labels[action]) : std::string();
}

// The heading goes into the markup as it stands, so pass text that needs no escaping.
void SettingHeadingMarkup(std::string& markup, std::string_view heading) {
    markup += "<div class=\"setting-heading\">" + std::string(heading) + "</div>";
}

// Only title and help are escaped here. The id, the attributes and label_markup are inserted raw,
// so a caller that puts plain text in the label must escape it first, as PadCellMarkup does. The
// id doubles as data-action, which is how a click and a focused element lead to the same row.
std::string PadButtonMarkup(std::string_view id, std::string_view title, std::string_view help, std::string_view label_markup,
                            std::string_view attributes) {
    const std::string name(id);
    return "<button id=\"" + name + "\" data-action=\"" + name + "\" data-title=\"" + EscapeHtml(title) + "\" data-help=\"" +
           EscapeHtml(help) + "\" " + std::string(attributes) + ">" + std::string(label_markup) + "</button>";
}

// The shown value is the next-to-last span of pad-value whether or not the "<" is drawn. With
// repeat the row also carries data-repeat, which marks it as one to step again while a direction
// is held.
std::string PadOptionMarkup(std::string_view id, std::string_view label, std::string_view help, std::string_view value,
                            bool previous_arrow, bool repeat) {
    const std::string content = "<span class=\"pad-label\">" + EscapeHtml(label) + "</span><span class=\"pad-value\">" +
                                (previous_arrow ? "<span class=\"pad-previous\">&lt;</span>" : "") + "<span>" + EscapeHtml(value) +
                                "</span><span class=\"pad-next\">&gt;</span></span>";
    return PadButtonMarkup(id, label, help, content, repeat ? "class=\"pad-option\" data-repeat=\"1\"" : "class=\"pad-option\"");
}

// One call serves two passes. With an empty target it draws the row and returns the value
// unchanged. With a target it draws nothing, and only the row whose id matches returns a stepped
// value. A page can therefore run the same list of calls to build itself and to apply a step.
std::int32_t PadOptionRow(PadRowContext& page, std::string_view name, std::string_view label, std::string_view help,
                          std::int32_t current, std::int32_t minimum, std::int32_t maximum, std::int32_t step,
                          std::string_view value_text, bool wrap) {
    const std::string id = "pad-opt-" + std::string(name);
    if (page.target.empty()) {
        // Rows that wrap do not repeat; only rows that stop at their ends do.
        if (page.markup != nullptr) *page.markup += PadOptionMarkup(id, label, help, value_text, true, !wrap);
        return current;
    }
    if (page.target != id) return current;
    // Computed in 64 bits, so a large step cannot overflow before the range check.
    const std::int64_t stepped = static_cast<std::int64_t>(current) + static_cast<std::int64_t>(page.direction) * step;
    // A step past an end jumps to the opposite end and drops the remainder: in a range of 0 to 3,
    // 3 forward gives 0 and 0 back gives 3.
    if (wrap && (stepped > maximum || stepped < minimum)) return page.direction > 0 ? minimum : maximum;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(stepped, minimum, maximum));
}

// Writes the result back through value as well as returning it. On the drawing pass, or when
// another row is the target, that stores the same number again.
std::int32_t PercentOptionRow(PadRowContext& page, std::string_view name, std::string_view label, std::string_view help,
                              std::int32_t& value, std::int32_t minimum, std::int32_t maximum, std::int32_t step, bool scale) {
    // Only the text is scaled; the stepping stays in raw units. Adding 16383, half of 32767,
    // rounds to the nearest percent: 7849 gives 801283 / 32767, shown as 24%.
    const std::int32_t shown = scale ? static_cast<std::int32_t>((static_cast<std::int64_t>(value) * 100 + 16383) / 32767) : value;
    value = PadOptionRow(page, name, label, help, value, minimum, maximum, step, std::to_string(shown) + "%", false);
    return value;
}

// The "ov-" prefix is what HandleOverlayEvent and HandleKey look for to route a row to
// StepOverlaySetting.
void OverlayOptionRow(std::string& markup, std::string_view name, std::string_view label, std::string_view help,
                      std::string_view value_text) {
    markup += PadOptionMarkup("ov-" + std::string(name), label, help, value_text, true, false);
}

// The row key completes the id, so "pad-key-" with "4" becomes "pad-key-4". The column is written
// to data-col, where SyncPadFocus reads it.
std::string PadCellMarkup(std::string_view id_prefix, std::int32_t column, std::string_view label, std::string_view help,
                          bool disabled, std::string_view row_key, std::string_view title) {
    std::string attributes = "class=\"pad-cell\" data-row=\"" + std::string(row_key) + "\" data-col=\"" + std::to_string(column) + "\"";
    if (disabled) attributes += " disabled=\"disabled\"";
    return PadButtonMarkup(std::string(id_prefix) + std::string(row_key), title, help, EscapeHtml(label), attributes);
}

// Adds nothing when the player or device number is out of range, when the pad is not connected, or
// when another player holds the device.
void DeviceChoiceRow(const Ui& ui, std::string& markup, std::int32_t device, std::string_view label) {
    if (ui.current_player < 0 || ui.current_player > 3 || device < host::device_keyboard_mouse ||
        device >= static_cast<std::int32_t>(host::device_slot_count))
        return;
    const std::size_t player = Player(ui);
    if (device != host::device_none && device != host::device_automatic) {
        if (device >= 0 && !ui.device_connected[static_cast<std::size_t>(device)]) return;
        // Both the configured and the resolved device count as taken, so a pad that another player
        // got through the automatic choice is not offered either.
        for (std::size_t other = 0; other < 4; ++other) {
            if (other != player && (ui.controller_assignment.configs[other].device == device || ui.resolved_devices[other] == device))
                return;
        }
    }
    // A player on the automatic choice sees two rows as "Selected": the automatic one and the pad
    // it resolved to.
    const bool selected = ui.controller_configs[player].device == device || (device >= 0 && ui.resolved_devices[player] == device);
    markup += PadOptionMarkup("pad-device-" + std::to_string(device), label,
                              "Assign this input to Player " + std::to_string(player + 1) + ".", selected ? "Selected" : "Assign",
                              false, false);
}

// Unbound is 0 for a keyboard player and -1 for a pad player. Other negative codes, such as -12
// for the mouse, count as set.
bool IsBindingSet(const Ui& ui, std::span<const std::int32_t> bindings, std::size_t index) {
    return ui.PlayerUsesKeyboard() ? At(bindings, index, 0) != 0 : At(bindings, index, -1) != -1;
}

// The codes -10 to -12 are tested before the keyboard branch, so they read the same for both kinds
// of input.
std::string BindingInputName(const Ui& ui, std::span<const std::int32_t> bindings, std::size_t index) {
    const std::int32_t code = At(bindings, index, -1);
    // Pads of layout 1 get the short names for the stick clicks; other layouts fall through to the
    // table.
    if (!ui.PlayerUsesKeyboard() && PadLayout(ui) == 1 && (code == 7 || code == 8)) return code == 7 ? "LSB" : "RSB";
    if (code == -12) return "Mouse movement";
    if (code == -10) return "Left stick";
    if (code == -11) return "Right stick";
    if (ui.IsKeyboardContext()) return KeyName(code);
    if (code >= 0 && code < static_cast<std::int32_t>(pad_input_names.size())) return std::string(pad_input_names[static_cast<std::size_t>(code)]);
    return "Unbound";
}

// The input and action names are escaped here, but the phrase is not, so it must be ready for
// markup.
std::string BindingHint(const Ui& ui, std::span<const std::int32_t> bindings, std::size_t index, std::string_view phrase) {
    if (IsBindingSet(ui, bindings, index)) return "Use " + EscapeHtml(BindingInputName(ui, bindings, index)) + " to " + std::string(phrase) + ".";
    return "Bind " + EscapeHtml(ModernActionLabel(index)) + " to " + std::string(phrase) + ".";
}

}  // namespace zvk::launcher
