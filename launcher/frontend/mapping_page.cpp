// The controller mapping page of the controllers popup and the popup's header: for the current
// player, the console controls bound to the keys or pad inputs of its device, the pad's tuning,
// and one tab per player. Builders only: every action rebuilds the popup from the saved state.
#include "launcher/frontend/frontend.h"

namespace zvk::launcher {
namespace {

// The position is the control's number. The cards' rows, the key and map arrays and the numbers in
// the row ids and actions all use it, so reordering the labels would put names on the wrong
// bindings.
constexpr std::array<const char*, 20> control_labels{
    "A / confirm", "B",       "Z / fire", "Start", "Up",           "Down",       "Left",      "Right",         "L",            "R / aim",
    "C up",        "C down",  "C left",   "C right", "Move forward", "Move back", "Move left", "Move right", "Full movement", "Alternate A"};

// The rows are control numbers in display order. Only the first `count` are read; the zeros that
// fill a shorter card would otherwise show control 0, "A / confirm", again.
struct Card {
    const char* title;
    std::array<std::int32_t, 6> rows;
    std::size_t count;
};
// Shown as A, B, Z, R, L, Start: the display order differs from the numbering.
constexpr Card buttons_card{"BUTTONS", {0, 1, 2, 9, 8, 3}, 6};
constexpr Card movement_card{"MOVEMENT", {14, 15, 16, 17, 18, 19}, 6};
constexpr Card c_buttons_card{"C BUTTONS", {10, 11, 12, 13, 0, 0}, 4};
constexpr Card d_pad_card{"D-PAD", {4, 5, 6, 7, 0, 0}, 4};

// Keeps the result a valid index into the four-player arrays: -1 gives player 0 and 7 gives player
// 3.
std::size_t PlayerOf(const Ui& ui) { return static_cast<std::size_t>(std::clamp(ui.current_player, 0, 3)); }

// Share of the full axis value 32767, rounded to the nearest percent by adding half the divisor
// first: 32000 gives 3216383 / 32767 = 98, where plain division would give 97.
std::string Percent(std::int32_t value) { return std::to_string((value * 100 + 16383) / 32767); }

// One row for control `n`, which must be within 0..19 because it indexes the labels and bindings
// unchecked. The same row serves both devices, with the source array and the action names chosen
// by `keyboard`.
std::string BindingRow(const Ui& ui, bool keyboard, std::int32_t n) {
    const std::size_t player = PlayerOf(ui);
    const auto index = static_cast<std::size_t>(n);
    const std::int32_t binding = keyboard ? ui.pc_input[player].key[index] : ui.controller_configs[player].map[index];
    // The two arrays mark "nothing bound" differently: 0 for a key, a negative number for a pad
    // input, where 0 is a real input.
    const bool unbound = keyboard ? binding == 0 : binding < 0;
    // A row lights up while it waits for its new input. For a pad it also lights up when the open
    // diagram's selected input is bound to it, so several rows can be lit at once; the unbound
    // test keeps empty rows from matching.
    const bool selected = keyboard ? n == ui.key_capture_row
                                   : n == ui.pad_capture_row ||
                                         (ui.mapping_diagram_shown && binding == ui.selected_input && !unbound);
    // The name is escaped because it goes into the markup as text, while the badge below is markup
    // already and must not be escaped.
    const std::string name = EscapeHtml(unbound ? "Unbound" : keyboard ? KeyName(binding) : ui.PadInputLongName(binding));
    const std::string badge = unbound ? "<span class=\"mapping-unbound\">&#8211;</span>" : ui.BindingChipMarkup(binding, selected, 24);
    const std::string number = std::to_string(n);
    std::string out = "<div id=\"binding-" + number + "\" class=\"mc-binding-row mapping-row" + (selected ? " selected" : "") +
                      "\"><span class=\"mapping-label\">" + control_labels[index] + "</span>";
    // The action is a prefix plus the control number, such as "pc-bind3" or "learn3". The last
    // flag is set for a pad player whose resolved device is negative, as no pad is there to learn
    // an input from.
    out += McButtonMarkup((keyboard ? "pc-bind" : "learn") + number, badge + "<span class=\"mapping-binding-name\">" + name + "</span>",
                          unbound ? "mc-binding-value mapping-value free" : "mc-binding-value mapping-value", false,
                          !keyboard && ui.resolved_devices[player] < 0);
    // An unbound row still gets its clear button, marked invisible, so the rows keep the same
    // elements whether bound or not.
    out += McButtonMarkup((keyboard ? "pc-unbind" : "clear") + number, "&#215;", unbound ? "mc-row-clear invisible" : "mc-row-clear",
                          false, false);
    out += "</div>";
    return out;
}

std::string CardMarkup(const Ui& ui, bool keyboard, const Card& card) {
    std::string out = "<section class=\"mc-binding-group mapping-card\"><div class=\"mc-section-title\">" + std::string(card.title) + "</div>";
    for (std::size_t i = 0; i < card.count; ++i) out += BindingRow(ui, keyboard, card.rows[i]);
    out += "</section>";
    return out;
}

}  // namespace

// The key names both the value label ("value-deadzone") and the action ("tune-deadzone"), so
// whatever handles or updates the slider depends on its spelling. The title goes in unescaped and
// must be valid markup.
std::string TuningSliderMarkup(std::string_view key, std::string_view title, std::int32_t value) {
    const bool deadzone = key == "deadzone";
    const std::string name(key);
    return "<div class=\"mc-setting\"><div class=\"mc-setting-title\"><strong>" + std::string(title) + "</strong><span id=\"value-" +
           name + "\">" + Percent(value) + "%</span></div><input class=\"mc-range\" type=\"range\" min=\"" +
           (deadzone ? "0" : "1000") + "\" max=\"" + (deadzone ? "30000" : "32000") + "\" step=\"100\" value=\"" +
           std::to_string(value) + "\" data-action=\"tune-" + name + "\"/></div>";
}

// Title and hint are plain text and escaped here, unlike the slider's title, so callers must not
// pass entities.
std::string SwitchRowMarkup(std::string_view action, std::string_view title, std::string_view hint, bool on) {
    return "<div class=\"mc-switch-row\"><span><strong>" + EscapeHtml(title) + "</strong><span class=\"mc-hint\">" + EscapeHtml(hint) +
           "</span></span>" + McButtonMarkup(action, "<span/>", "mc-switch", on, false) + "</div>";
}

// Builds the toolbar first, then one of three bodies: a note without a device, the settings, or
// the bindings. Each body returns with its own closing tags, so an element opened in the shared
// part must be closed in all three.
std::string Ui::BuildMappingPage() const {
    const std::size_t player = PlayerOf(*this);
    const host::ControllerConfig& profile = controller_configs[player];
    const bool keyboard = PlayerUsesKeyboard();
    // 1. and 2.
    std::string out = "<div id=\"mapping-content\" class=\"mc-content\"><div class=\"mc-toolbar\"><div class=\"mc-tabs\">";
    // Button content is passed as markup, hence the written-out &amp; in the labels.
    out += McButtonMarkup("mapping-tab-buttons", keyboard ? "Keys &amp; buttons" : "Buttons", "mc-tab", !mapping_settings_view, false);
    out += McButtonMarkup("mapping-tab-settings", "Sensitivity &amp; behavior", "mc-tab", mapping_settings_view && !mapping_advanced_tab,
                          false);
    if (!keyboard)
        out += McButtonMarkup("mapping-tab-advanced", "Advanced settings", "mc-tab", mapping_settings_view && mapping_advanced_tab, false);
    out += "</div><div class=\"mc-toolbar-options\">";
    // 3.
    if (!keyboard) {
        out += GlyphSelectMarkup(modern_settings[player].glyph_style);
        if (!mapping_settings_view) {
            out += McButtonMarkup("mapping-diagram",
                                  std::string("<img class=\"mc-pad-icon\" src=\"controls-art/toolbar-pad.tga\"/><span>") +
                                      (mapping_diagram_shown ? "Hide" : "Show") + " controller diagram</span>",
                                  "mc-view-toggle", mapping_diagram_shown, false);
        }
    }
    // 4.
    out += "</div></div><div class=\"mc-workspace mapping-workspace\">";
    // 5.
    if (profile.device == host::device_none) {
        // Closes the note, the workspace and the page content.
        out += "<div class=\"mc-offline-note\">Choose mouse and keyboard or a controller to configure bindings.</div></div></div>";
        return out;
    }
    // 6.
    if (mapping_settings_view) {
        // The keyboard has no advanced tab, so a flag left on from a pad player is ignored here
        // and the keyboard section shows.
        const bool advanced = !keyboard && mapping_advanced_tab;
        out += "<div class=\"mc-settings-scroll\"><div class=\"mc-settings-grid\"><section id=\"controller-settings\" "
               "class=\"mc-settings-card\"><div class=\"mc-section-title\">";
        out += keyboard ? "KEYBOARD MOVEMENT" : advanced ? "BINDING THRESHOLDS" : "MOVEMENT";
        out += "</div>";
        if (keyboard) {
            out += "<p>Keys map to the original game's controls. Movement speed uses the Full movement binding.</p><p "
                   "class=\"mc-hint\">Choose Modern Controls for mouse look, camera and aiming sensitivity.</p>";
        } else if (advanced) {
            out += TuningSliderMarkup("threshold", "Stick button threshold", profile.threshold);
            out += TuningSliderMarkup("trigger", "Trigger threshold", profile.trigger);
        } else {
            out += TuningSliderMarkup("deadzone", "Movement deadzone", profile.deadzone);
            out += SwitchRowMarkup("invertx", "Invert horizontal", "Push right to move left", profile.invert_x != 0);
            out += SwitchRowMarkup("inverty", "Invert vertical", "Push up to move backward", profile.invert_y != 0);
        }
        // Closes the section, the grid, the scroll area, the workspace and the page content, in
        // that order.
        out += "</section></div></div></div></div>";
        return out;
    }
    // 7.
    out += "<div class=\"mapping-presets\">";
    if (!keyboard) {
        out += "<span class=\"mc-hint\">Movement</span><div class=\"mc-segment\">";
        // Stick 0 is the left one and any other value counts as the right, so exactly one of the
        // two buttons is lit.
        out += McButtonMarkup("mapping-stick-left", "Left stick", "", profile.stick == 0, false);
        out += McButtonMarkup("mapping-stick-right", "Right stick", "", profile.stick != 0, false);
        out += "</div><span class=\"mapping-divider\"/>";
    }
    // The presets have separate actions for keys and for pads, since the two kinds of binding are
    // stored in different arrays.
    out += McButtonMarkup(keyboard ? "pc-normal" : "pc-pad-normal", "Normal preset", "", false, false);
    out += McButtonMarkup(keyboard ? "pc-expert" : "pc-pad-expert", "Expert preset", "", false, false);
    out += "<span class=\"mc-hint mapping-help\">Normal jumps with A. Expert jumps with C up. Sniper zoom: hold aim, then use the "
           "jump or crouch control.</span></div>";
    if (!keyboard && mapping_diagram_shown) out += "<div class=\"mapping-art\">" + PadArtMarkup() + "</div>";
    out += "<div class=\"mapping-cards\"><div class=\"mapping-column\">" + CardMarkup(*this, keyboard, buttons_card);
    // Controls 14 to 19 are offered for the keyboard only; a pad moves with the stick chosen
    // above, so its first column holds just the buttons.
    if (keyboard) out += CardMarkup(*this, keyboard, movement_card);
    out += "</div><div class=\"mapping-column\">" + CardMarkup(*this, keyboard, c_buttons_card) + "</div>";
    out += "<div class=\"mapping-column\">" + CardMarkup(*this, keyboard, d_pad_card) + "</div>";
    out += "</div></div></div>";
    return out;
}

std::string Ui::BuildProfileHeader() {
    // Mouse and keyboard always count as connected. For a pad the range is tested before the
    // lookup, so a negative or too large device number reads as offline and never indexes the
    // array.
    const auto online = [this](std::int32_t device) {
        return device == host::device_keyboard_mouse ||
               (device >= 0 && device < static_cast<std::int32_t>(host::device_slot_count) &&
                device_connected[static_cast<std::size_t>(device)]);
    };
    std::string out = "<div class=\"mc-profile-header\"><div class=\"tabs mc-players\">";
    for (std::int32_t i = 0; i < 4; ++i) {
        const std::int32_t device = resolved_devices[static_cast<std::size_t>(i)];
        // Ids and actions count players from 0, the visible title from 1: "player0" is PLAYER 1.
        const std::string number = std::to_string(i);
        out += "<button id=\"action-player" + number + "\" data-action=\"player" + number + "\" class=\"" +
               (i == current_player ? "selected" : "") + "\"><span class=\"tab-title\">PLAYER " + std::to_string(i + 1) +
               "</span><span class=\"mc-player-device\"><span class=\"mc-dot " + (online(device) ? "online" : "") +
               "\"/><span class=\"tab-device\" id=\"tab-device" + number + "\">" + EscapeHtml(DeviceLabel(*this, device)) +
               "</span></span></button>";
    }
    const std::size_t player = PlayerOf(*this);
    const std::int32_t device = resolved_devices[player];
    // The saved choice and the resolved device can differ. Name and connection state follow the
    // resolved device, while the Add or Change wording and the Remove button follow the choice.
    const std::int32_t choice = controller_configs[player].device;
    const bool on = online(device);
    out += "</div><div class=\"mc-device\"><div class=\"mc-device-text\"><strong>" + EscapeHtml(DeviceLabel(*this, device)) +
           "</strong><span id=\"assignment\"/></div><span class=\"mc-connected " + (on ? "online" : "") +
           "\"><span class=\"mc-dot\"/><span>" + (on ? "Connected" : "Disconnected") + "</span></span>";
    out += McButtonMarkup("device-open",
                          std::string("<span>") + (choice == host::device_none ? "Add device" : "Change device") +
                              "</span><span class=\"mc-chevron\"/>",
                          "mc-device-change", false, false);
    out += McButtonMarkup("device-remove", "Remove", "", false, choice == host::device_none);
    out += "</div></div>";
    // With modern settings enabled for the player the device menu is used. Otherwise the picker
    // gets a popover, but only when it has content, so no empty box appears.
    if (device_picker_open) {
        if (modern_settings[player].enabled) {
            out += DeviceMenuMarkup();
        } else if (const std::string picker = DevicePickerMarkup(); !picker.empty()) {
            out += "<div class=\"mc-device-popover\">" + picker + "</div>";
        }
    }
    return out;
}

}  // namespace zvk::launcher
