// The Controls tab of the in-game overlay, made for a controller: the player options, the binding
// table, the device list and the binding detail; their pad-* actions and arrow keys, and every
// change stored at once in the player's settings files.
#include "launcher/frontend/frontend.h"

#include <array>
#include <initializer_list>

namespace zvk::launcher {
namespace {

// Builds four pages of controller settings as markup strings and turns the ids of chosen elements
// back into changes. Small helpers hide whether the current player uses Original or Modern
// controls, since each style keeps its bindings in different arrays. An id enters through
// PadHandleKey or PadAction, which changes the stored settings, reopens the popup and focuses an
// element found by id. The page number, the selected row and the capture fields are shared state
// on Ui, so they have to be set in the right order around each reopening.
constexpr std::uint32_t vk_left = 0x25, vk_up = 0x26, vk_right = 0x27, vk_down = 0x28;
// Added to Now() when an Original style capture starts, so one begun at 100.0 gets the deadline
// 112.0.
constexpr double capture_seconds = 12.0;
constexpr std::int32_t original_rows = 20;
// Only rows 0 to 13, "A / confirm" to "C right", have a controller binding in Original style. Rows
// 14 to 19 are keyboard only.
constexpr std::int32_t original_pad_rows = 14;
constexpr std::string_view not_saved = "Could not save controller settings.";

// The position of a name is also its index into the Original key and controller maps, so
// reordering this list would label the wrong bindings.
constexpr std::array<std::string_view, original_rows> original_names{
    "A / confirm", "B", "Z / fire", "Start", "Up", "Down", "Left", "Right", "L", "R / aim",
    "C up", "C down", "C left", "C right", "Move forward", "Move back", "Move left", "Move right", "Full movement",
    "Alternate A"};

// Clamping makes the result usable as an index without further checks: -1 becomes 0 and 5 becomes
// 3.
std::size_t PlayerIndex(const Ui& ui) { return static_cast<std::size_t>(std::clamp(ui.current_player, 0, 3)); }

bool IsModern(const Ui& ui) { return ui.modern_settings[PlayerIndex(ui)].enabled; }

// The count depends on the style, so a row number remembered under one style can be out of range
// under the other. Code that reuses selected_binding_row clamps it against this first.
std::int32_t RowCount(const Ui& ui) { return IsModern(ui) ? static_cast<std::int32_t>(host::modern_binding_count) : original_rows; }

// Only the Original branch checks its range and answers with an empty name. For Modern the caller
// must pass a row from 0 to RowCount - 1, because a negative one would turn into a huge index.
std::string RowName(const Ui& ui, std::int32_t row) {
    if (IsModern(ui)) return ModernActionLabel(static_cast<std::size_t>(row));
    return row >= 0 && row < original_rows ? std::string(original_names[static_cast<std::size_t>(row)]) : std::string();
}

// Also serves as the range check for controller bindings: PadBinding indexes without one, so ask
// this first.
bool HasPadBinding(const Ui& ui, std::int32_t row) {
    if (IsModern(ui)) return row >= 0 && row < RowCount(ui) && host::modern_bindings[static_cast<std::size_t>(row)].pad_allowed;
    return row >= 0 && row < original_pad_rows;
}

/// The player's resolved device is a controller that is connected now.
bool PadConnected(const Ui& ui) {
    // The resolved number can lie outside the slot range, so both bounds are tested before it
    // indexes device_connected.
    const std::int32_t device = ui.resolved_devices[PlayerIndex(ui)];
    return device >= 0 && device < static_cast<std::int32_t>(host::device_slot_count) &&
           ui.device_connected[static_cast<std::size_t>(device)];
}

// Reads the stored value for the active style. The row is not checked here.
std::int32_t PadBinding(const Ui& ui, std::int32_t row) {
    const std::size_t player = PlayerIndex(ui);
    const auto r = static_cast<std::size_t>(row);
    return IsModern(ui) ? ui.modern_settings[player].pad[r] : ui.controller_configs[player].map[r];
}

std::int32_t KeyBinding(const Ui& ui, std::int32_t row) {
    const std::size_t player = PlayerIndex(ui);
    const auto r = static_cast<std::size_t>(row);
    return IsModern(ui) ? ui.modern_settings[player].key[r] : ui.pc_input[player].key[r];
}

// Original defaults come from a freshly constructed ControllerConfig, so its member initializers
// are the single source for them.
std::int32_t DefaultPad(const Ui& ui, std::int32_t row) {
    const auto r = static_cast<std::size_t>(row);
    return IsModern(ui) ? host::modern_bindings[r].default_pad : host::ControllerConfig{}.map[r];
}

std::int32_t DefaultKey(const Ui& ui, std::int32_t row) {
    const auto r = static_cast<std::size_t>(row);
    return IsModern(ui) ? host::modern_bindings[r].default_key : host::PcInputSettings{}.key[r];
}

/// A wrapping row of value names over an int setting.
void AddPadOptionRow(PadRowContext& page, std::string_view name, std::string_view label, std::string_view help, std::int32_t& value,
               std::initializer_list<std::string_view> names) {
    const auto count = static_cast<std::int32_t>(names.size());
    // A stored value outside the list is pulled to the nearest name, so 7 with three names is
    // shown as the third, index 2. The list must not be empty, since the upper bound would then be
    // -1.
    const std::int32_t shown = std::clamp(value, 0, count - 1);
    // The clamped or stepped number goes back into the caller's variable. PlayerOptions passes
    // fields of local copies, so nothing is stored by this alone.
    value = PadOptionRow(page, name, label, help, shown, 0, count - 1, 1, *(names.begin() + shown), true);
}

/// The same over a switch.
void AddPadToggleRow(PadRowContext& page, std::string_view name, std::string_view label, std::string_view help, bool& value,
               std::initializer_list<std::string_view> names) {
    // Goes through an int because the option row works on a number, and a bool cannot bind to its
    // int reference.
    std::int32_t number = value ? 1 : 0;
    AddPadOptionRow(page, name, label, help, number, names);
    value = number != 0;
}

// Overload for switches kept as integers. Any nonzero value counts as on and is written back as 1,
// so a stored 5 becomes 1.
void AddPadToggleRow(PadRowContext& page, std::string_view name, std::string_view label, std::string_view help, std::int32_t& value,
               std::initializer_list<std::string_view> names) {
    std::int32_t number = value != 0 ? 1 : 0;
    AddPadOptionRow(page, name, label, help, number, names);
    value = number;
}

void UpdateLayout(Ui& ui) {
    // Runs the context's update so that elements just added to the document have positions and
    // sizes. Does nothing while there is no document or it has no context.
    if (ui.document != nullptr && ui.document->GetContext() != nullptr) ui.document->GetContext()->Update();
}

/// Focuses and reveals an element of the page and shows its help.
void RevealWithHelp(Ui& ui, Rml::Element* element) {
    // Layout comes first, because scrolling an element into view needs its final position.
    UpdateLayout(ui);
    FocusAndReveal(element);
    ui.SetPadHelp(element);
}

}  // namespace

// ---- The pages --------------------------------------------------------------------------------

std::string Ui::PlayerOptions(const std::string& action, std::int32_t direction) {
    // The same row calls serve two purposes. An empty action collects markup for every row that
    // applies, while a row id such as "pad-opt-camera" applies one step in the given direction and
    // then stores the result.
    const std::size_t player = PlayerIndex(*this);
    // Rows edit these copies, so building the page leaves the stored settings as they were.
    host::PlayerInputSettings modern = modern_settings[player];
    host::ControllerConfig config = controller_configs[player];
    std::string markup;
    // The null markup pointer tells the row helpers that this call applies an action instead of
    // drawing.
    PadRowContext page{action, action.empty() ? &markup : nullptr, direction};
    const bool building = action.empty();
    const bool keyboard = PlayerUsesKeyboard();
    const bool pad = !keyboard;
    // Taken before the style row can flip modern.enabled, so the rows evaluated in this call are
    // the ones that were on screen. The other style's rows appear at the next build.
    const bool stored_modern = modern_settings[player].enabled;
    // Refers into the Modern copy, so edits through it are saved together with that copy.
    host::PcInputSettings& look = modern.pc;

    // Held in its own variable because everything below still concerns the player whose settings
    // were copied above.
    const std::int32_t chosen_player = PadOptionRow(page, "player", "Player", "Choose the player whose controls you want to edit.",
                                                    current_player, 0, 3, 1, "Player " + std::to_string(current_player + 1), true);
    // Rows that lead to another page have no value to step, so they exist only while building.
    // PadAction handles their ids.
    if (building) {
        markup += PadOptionMarkup("pad-devices", "Input device",
                                  "Assign a connected controller, keyboard and mouse, or automatic selection to this player.",
                                  DeviceLabel(*this, resolved_devices[player]), false, false);
    }
    AddPadToggleRow(page, "style", "Control style",
              "Original maps inputs to the N64 controller. Modern uses named gameplay actions and independent aiming.",
              modern.enabled, {"Original", "Modern"});
    if (building) {
        markup += PadOptionMarkup("pad-bindings", "Button bindings",
                                  "Choose a game action, then select its Gamepad or Keyboard binding to change it.", "Configure",
                                  false, false);
    }
    if (pad) {
        AddPadOptionRow(page, "prompts", "Button prompts", "Choose button names and symbols for this controller.", modern.glyph_style,
                  {"Automatic", "Xbox", "PlayStation"});
    }
    if (stored_modern) {
        // The mouse may go up to 500 and the stick up to 300. This limit covers camera and aim
        // sensitivity; the scope and vertical rows stop at 300 for both.
        const std::int32_t look_max = keyboard ? 500 : 300;
        AddPadToggleRow(page, "aim", "Aim mode", "Hold the aim button to aim, or press it once to toggle aiming.", modern.aim_toggle,
                  {"Hold", "Toggle"});
        // The conditional selects the field itself, not a copy of its value, so one row id edits
        // the mouse or the stick setting depending on the player's device.
        PercentOptionRow(page, "camera", "Camera sensitivity",
                         keyboard ? "Adjust how quickly mouse movement turns the camera."
                                  : "Adjust how quickly the look stick turns the camera.",
                         keyboard ? look.mouse_sensitivity : look.camera_sensitivity, 10, look_max, 5, false);
        PercentOptionRow(page, "aim-speed", "Aim sensitivity", "Adjust the look speed while aiming.",
                         keyboard ? look.mouse_aim_sensitivity : look.aim_sensitivity, 10, look_max, 5, false);
        PercentOptionRow(page, "scope", "Scoped sensitivity", "Adjust the aiming speed while looking through a scope.",
                         keyboard ? modern.mouse_scope_sensitivity : modern.pad_scope_sensitivity, 10, 300, 5, false);
        PercentOptionRow(page, "vertical", "Vertical sensitivity", "Scale vertical look movement relative to horizontal movement.",
                         keyboard ? look.mouse_vertical_sensitivity : look.stick_vertical_sensitivity, 10, 300, 5, false);
        AddPadToggleRow(page, "invert-x", "Invert horizontal look", "Reverse horizontal camera and aiming input.",
                  keyboard ? look.mouse_invert_x : look.aim_invert_x, {"Off", "On"});
        AddPadToggleRow(page, "invert-y", "Invert vertical look", "Reverse vertical camera and aiming input.",
                  keyboard ? look.mouse_invert_y : look.aim_invert_y, {"Off", "On"});
        if (keyboard) {
            AddPadToggleRow(page, "acceleration", "Original mouse acceleration", "Use the game's original acceleration for mouse aiming.",
                      modern.mouse_original_acceleration, {"Off", "On"});
        } else {
            AddPadOptionRow(page, "stick", "Movement stick",
                      "Choose which stick moves your character. The other stick controls the camera.", modern.movement_stick,
                      {"Left", "Right"});
            PercentOptionRow(page, "deadzone", "Movement dead zone", "Ignore small movements near the center of the movement stick.",
                             modern.movement_deadzone, 0, 30000, 328, true);
            PercentOptionRow(page, "look-deadzone", "Look dead zone", "Ignore small movements near the center of the look stick.",
                             look.aim_deadzone, 0, 30000, 328, true);
            AddPadOptionRow(page, "curve", "Response curve", "Choose how stick deflection changes turning speed.", look.aim_curve,
                      {"Linear", "Quadratic", "Cubic"});
            const std::int32_t device = resolved_devices[player];
            // Vibration is offered only for slots below first_controller_slot. On other devices
            // the row is left out and the stored strength stays unchanged.
            if (device >= 0 && device < static_cast<std::int32_t>(host::first_controller_slot)) {
                PercentOptionRow(page, "rumble", "Vibration strength", "Adjust vibration on the assigned XInput controller.",
                                 look.rumble_strength, 0, 100, 5, false);
            }
            PercentOptionRow(page, "axis", "Axis threshold", "Choose how far a stick must move to trigger a digital binding.",
                             modern.axis_threshold, 1000, 32000, 328, true);
            PercentOptionRow(page, "trigger", "Trigger threshold", "Choose how far a trigger must be pulled to activate its binding.",
                             modern.trigger_threshold, 1000, 32000, 328, true);
            AddPadToggleRow(page, "tavro", "Invert Tavro flight", "Reverse vertical stick input during Tavro flight.",
                      modern.pad_tavro_flight_invert_y, {"Off", "On"});
        }
        AddPadToggleRow(page, "strafe", "Movement mode", "Choose whether the character strafes or turns toward movement by default.",
                  modern.movement_free, {"Strafe", "Free movement"});
        AddPadToggleRow(page, "roll", "Automatic roll", "Allow sideways movement to roll the character while crouching or crawling.",
                  modern.roll_automatic, {"Off", "On"});
        AddPadToggleRow(page, "fade", "Combat transparency", "Fade the player while aiming or firing.", modern.combat_transparency,
                  {"Off", "On"});
    } else if (pad) {
        // These rows edit the Original config, not the Modern copy. A keyboard player in Original
        // style gets none of them.
        AddPadOptionRow(page, "stick", "Movement stick", "Choose the physical stick that drives the original N64 stick.", config.stick,
                  {"Left", "Right"});
        PercentOptionRow(page, "deadzone", "Stick dead zone", "Ignore small movements close to the center of the N64 movement stick.",
                         config.deadzone, 0, 30000, 328, true);
        AddPadToggleRow(page, "invert-x", "Invert horizontal stick", "Reverse the original N64 stick's horizontal axis.", config.invert_x,
                  {"Off", "On"});
        AddPadToggleRow(page, "invert-y", "Invert vertical stick", "Reverse the original N64 stick's vertical axis.", config.invert_y,
                  {"Off", "On"});
        PercentOptionRow(page, "axis", "Axis threshold", "Set the deflection needed for an axis mapped to an N64 button.",
                         config.threshold, 1000, 32000, 328, true);
        PercentOptionRow(page, "trigger", "Trigger threshold", "Set how far a trigger must be pulled for a digital button press.",
                         config.trigger, 1000, 32000, 328, true);
    }
    // Building ends here, ahead of all storing, so drawing the page never writes a file.
    if (building) return markup;

    if (action == "pad-opt-player") {
        // The new player must be current before LoadPcInput runs. No settings are saved on this
        // path.
        current_player = chosen_player;
        LoadPcInput();
    } else if (action == "pad-opt-style" || action == "pad-opt-prompts" || stored_modern) {
        // Style and prompts live in the Modern settings even for a player who uses Original, so
        // those two actions are saved here whatever the style. With Modern active, every other row
        // is too.
        SaveModernControls(modern);
    } else {
        // SaveControllerProfile takes no arguments, so the edited config has to be put in place
        // before the call and is put back if saving fails.
        const host::ControllerConfig previous = controller_configs[player];
        controller_configs[player] = config;
        if (!SaveControllerProfile()) controller_configs[player] = previous;
    }
    return {};
}

std::string Ui::BindingTableMarkup() {
    const bool modern = IsModern(*this);
    std::string out = PadOptionMarkup("pad-back", "Button bindings", "Return to the controls settings.", "Back", false, false);
    // Presets replace the Original maps, so Modern has no such row. PadHandleKey relies on this
    // when focus leaves the top of the table.
    if (!modern) {
        out += PadOptionMarkup("pad-preset", "Layout preset",
                               "Choose Default, Normal or Expert for the assigned input. Changing a binding makes this layout Custom.",
                               InputPresetName(), true, false);
    }
    out += "<div class=\"pad-grid-head\"><span>Action</span><span>Gamepad</span><span>Keyboard</span><span/></div>";
    const bool pad_usable = PadConnected(*this);
    const std::int32_t family = ResolvedGlyphFamily();
    for (std::int32_t row = 0; row < RowCount(*this); ++row) {
        const std::string name = RowName(*this, row);
        const std::string key = std::to_string(row);
        const bool has_pad = HasPadBinding(*this, row);
        // A running capture takes precedence over the binding's name. Rows without a controller
        // binding show "-" and never reach PadBinding, so Original row 14 does not index past the
        // mapped buttons.
        const std::string pad_text = pad_capture_row == row ? "Listening..." : has_pad ? PadInputName(PadBinding(*this, row), family) : "-";
        const std::string key_text = key_capture_row == row ? "Listening..." : KeyName(KeyBinding(*this, row));
        out += "<div class=\"pad-grid-row\"><span class=\"pad-grid-name\">" + EscapeHtml(name) + "</span>";
        // Each cell id is a prefix plus the row number, and the columns are 0, 1 and 2.
        // PadHandleKey rebuilds these ids to move focus, so prefixes and column numbers must match
        // there. Gamepad cells are disabled while the player's controller is not connected.
        out += PadCellMarkup("pad-pad-", 0, pad_text, "Press A to assign a controller button or axis to " + name + ".",
                             !has_pad || !pad_usable, key, name);
        out += PadCellMarkup("pad-key-", 1, key_text, "Press A, then press the keyboard key or mouse input for " + name + ".", false,
                             key, name);
        out += PadCellMarkup("pad-reset-", 2, "Reset", "Choose which default binding to restore for " + name + ".", false, key, name);
        out += "</div>";
    }
    return out;
}

std::string Ui::ControlsPadMarkup() {
    const std::size_t player = PlayerIndex(*this);
    std::string rows;
    if (pad_page == 1) {
        rows = BindingTableMarkup();
    } else if (pad_page == 2) {
        rows = PadOptionMarkup("pad-back", "Input device", "Return without changing the assignment.", "Back", false, false);
        DeviceChoiceRow(*this, rows, host::device_automatic, "Automatic");
        DeviceChoiceRow(*this, rows, host::device_keyboard_mouse, "Keyboard and mouse");
        for (std::int32_t device = 0; device < static_cast<std::int32_t>(host::device_slot_count); ++device) {
            if (device_connected[static_cast<std::size_t>(device)]) DeviceChoiceRow(*this, rows, device, DeviceLabel(*this, device));
        }
        DeviceChoiceRow(*this, rows, host::device_none, "Unassigned");
    } else if (pad_page == 3) {
        // Protects against a selection that no longer fits the current style's row count.
        const std::int32_t row = std::clamp(selected_binding_row, 0, RowCount(*this) - 1);
        const std::string name = RowName(*this, row);
        rows = PadOptionMarkup("pad-back", name, "Return to the binding table without changing this action.", "Back", false, false);
        if (HasPadBinding(*this, row)) {
            rows += PadOptionMarkup("pad-default-gamepad", "Restore gamepad binding", "Use the default gamepad input for " + name + ".",
                                    PadInputName(DefaultPad(*this, row), ResolvedGlyphFamily()), false, false);
        }
        rows += PadOptionMarkup("pad-default-keyboard", "Restore keyboard binding",
                                "Use the default keyboard or mouse input for " + name + ".", KeyName(DefaultKey(*this, row)), false,
                                false);
    } else {
        // The empty action asks for markup only; the direction has no effect then.
        rows = PlayerOptions("", 0);
        if (modern_profile_unreadable[player]) {
            rows += PadOptionMarkup("pad-repair", "Restore Modern profile",
                                    "Back up the unreadable profile before restoring the Modern controls defaults.", "Review", false,
                                    false);
        }
    }
    return PadLayoutMarkup(*this, rows);
}

// ---- Page switching and the actions -----------------------------------------------------------

void Ui::ResetPadPageState() {
    // Returns to the options page and forgets the binding target and help. Rows being captured, if
    // any, are not touched.
    pad_page = 0;
    capture_targets_keyboard = false;
    capture_from_pad_page = false;
    pad_help_id.clear();
}

// Switches the page, reopens the popup and picks the focus from both the new page and the one just
// left, so going back lands on the element that led forward.
void Ui::ShowPadPage(std::int32_t page) {
    // 1.
    direction_repeat = {};
    const std::int32_t previous = pad_page;
    pad_page = page;
    capture_from_pad_page = false;
    // pad_page is set before this and elements are looked up only afterwards, because the ids
    // searched for below belong to the new page.
    OpenPopup("controllers");
    // 2.
    std::string reveal;
    if (page == 3) {
        // The gamepad entry is missing for keyboard-only rows, and without a connected controller
        // the keyboard entry is the more useful start.
        reveal = PadConnected(*this) && FindElement("pad-default-gamepad") != nullptr ? "pad-default-gamepad" : "pad-default-keyboard";
    } else if (previous == 3 && page == 1) {
        // Returns to the Reset cell from which the detail page was opened.
        reveal = "pad-reset-" + std::to_string(selected_binding_row);
    } else if (page == 1) {
        reveal = "pad-pad-0";
    } else if (page == 2) {
        // The second hyphen is a minus sign: the id is the prefix "pad-device-" followed by -1.
        reveal = "pad-device--1";
    } else {
        reveal = previous == 1 ? "pad-bindings" : "pad-devices";
    }
    // 3.
    Rml::Element* element = FindElement(reveal.c_str());
    // With no controller connected, "pad-pad-0" is disabled, so focus falls to "pad-key-0", since
    // keyboard cells are never disabled.
    if (element == nullptr || element->HasAttribute("disabled")) element = FindElement("pad-key-0");
    RevealWithHelp(*this, element);
}

// Dispatches on the element id. Whatever matches no known action is tried as a table cell, and
// PadBindingCell ignores ids that are not cells.
void Ui::PadAction(std::string action, std::int32_t direction) {
    const std::size_t player = PlayerIndex(*this);
    if (action == "pad-back") {
        // The detail page goes back to the table; the table and the device list go back to the
        // options.
        ShowPadPage(pad_page == 3 ? 1 : 0);
    } else if (action == "pad-bindings") {
        ShowPadPage(1);
    } else if (action == "pad-devices") {
        // Connection states are refreshed before the page is drawn, because the list includes only
        // connected slots.
        RefreshDeviceStates();
        ShowPadPage(2);
    } else if (action == "pad-repair") {
        focus_return_id = "pad-repair";
        modern_overlay = "repair";
        RenderModernOverlay();
    } else if (const auto device = IndexAfter(action, "pad-device-")) {
        // If the assignment is not saved, the device list stays open.
        if (SaveDeviceAssignment(*device)) ShowPadPage(0);
    } else if (action == "pad-preset") {
        StepPadPreset(direction);
    } else if (action == "pad-default-gamepad" || action == "pad-default-keyboard") {
        RestoreDefaultBinding(action == "pad-default-keyboard");
    } else if (action.starts_with("pad-opt-")) {
        // While the Modern profile cannot be read, changing the style opens the repair overlay and
        // leaves the setting alone.
        if (modern_profile_unreadable[player] && action == "pad-opt-style") {
            PadAction("pad-repair", 1);
            return;
        }
        PlayerOptions(action, direction);
        // With an overlay open after the change, reopening the popup and moving focus would
        // disturb it.
        if (!modern_overlay.empty()) return;
        OpenPopup("controllers");
        // The action is also the id of its row, so focus returns to the same option after the
        // rebuild.
        RevealWithHelp(*this, FindElement(action.c_str()));
    } else {
        PadBindingCell(action);
    }
}

void Ui::StepPadPreset(std::int32_t direction) {
    const std::size_t player = PlayerIndex(*this);
    const std::string name = InputPresetName();
    // A Custom layout has no place in the cycle. Stepping right starts from -1 and reaches
    // Default, while stepping left starts from 0 and reaches Expert.
    const std::int32_t base = name == "Default" ? 0 : name == "Normal" ? 1 : name == "Expert" ? 2 : direction > 0 ? -1 : 0;
    // Adding 3 keeps the sum from going negative: Expert plus one gives 6 % 3 = 0, Default, and
    // Default minus one gives 2 % 3 = 2, Expert.
    const std::int32_t index = ((base + 3 + direction) % 3 + 3) % 3;
    if (PlayerUsesKeyboard()) {
        host::PcInputSettings& pc = pc_input[player];
        const auto previous = pc.key;
        // Only the key map is replaced, so sensitivities and other input settings survive a preset
        // change. Index 1 passes false and index 2 passes true to the preset builder.
        pc.key = index == 0 ? host::PcInputSettings{}.key : MakeKeyboardPreset(index == 2).key;
        if (!SavePcInput()) {
            pc.key = previous;
            return;
        }
    } else {
        host::ControllerConfig& config = controller_configs[player];
        const auto previous = config.map;
        config.map = index == 0 ? host::ControllerConfig{}.map : PadPreset(index == 2);
        if (!SaveControllerProfile()) {
            config.map = previous;
            SetText("dialog-note", not_saved);
            return;
        }
    }
    OpenPopup("controllers");
    RevealWithHelp(*this, FindElement("pad-preset"));
}

void Ui::RestoreDefaultBinding(bool keyboard) {
    const std::size_t player = PlayerIndex(*this);
    const std::int32_t row = std::clamp(selected_binding_row, 0, RowCount(*this) - 1);
    const auto r = static_cast<std::size_t>(row);
    // Must come before the capture fields are set, because ShowPadPage clears
    // capture_from_pad_page.
    ShowPadPage(1);
    capture_targets_keyboard = keyboard;
    capture_from_pad_page = true;
    focus_return_id = "pad-reset-" + std::to_string(row);
    if (IsModern(*this)) {
        // Modern bindings go through the conflict handling, since the default input may already
        // belong to another action.
        AssignModernBinding(row, keyboard ? DefaultKey(*this, row) : DefaultPad(*this, row), ConflictMode::Ask);
        return;
    }
    if (keyboard) {
        // A reference into the player's live settings: the save sees the new key at once, and a
        // failed save has to undo it.
        std::int32_t& key = pc_input[player].key[r];
        const std::int32_t previous = key;
        key = DefaultKey(*this, row);
        if (!SavePcInput()) {
            key = previous;
            return;
        }
    } else {
        // Rows 14 to 19 of Original style have no controller default to restore.
        if (!HasPadBinding(*this, row)) return;
        std::int32_t& code = controller_configs[player].map[r];
        const std::int32_t previous = code;
        code = DefaultPad(*this, row);
        if (!SaveControllerProfile()) {
            code = previous;
            SetText("dialog-note", not_saved);
            return;
        }
    }
    // The table was drawn before the binding changed, so it is opened again to show the restored
    // value.
    OpenPopup("controllers");
}

// Handles a press on a table cell: Reset opens the detail page, and the other two columns start
// listening for a new input.
void Ui::PadBindingCell(const std::string& action) {
    Rml::Element* cell = FindElement(action.c_str());
    if (cell == nullptr || !cell->HasAttribute("data-row") || cell->HasAttribute("disabled")) return;
    // Row and column come from the cell's attributes, with -1 standing for a missing value, so the
    // id is never parsed.
    const std::int32_t row = cell->GetAttribute<int>("data-row", -1);
    if (row < 0 || row >= RowCount(*this)) return;
    const std::int32_t column = cell->GetAttribute<int>("data-col", -1);
    if (column == 2) {
        selected_binding_row = row;
        ShowPadPage(3);
        return;
    }
    back_hold_active = false;
    capture_targets_keyboard = column == 1;
    capture_from_pad_page = true;
    focus_return_id = action;
    if (IsModern(*this)) {
        BeginModernCapture(row);
        return;
    }
    // This one choice steers all the fields below: the chosen kind gets the row, the other is set
    // to -1 so that two captures never run together, and armed starts false because the press that
    // opened the cell may still be held.
    const bool keys = IsKeyboardContext();
    (keys ? key_capture_row : pad_capture_row) = row;
    (keys ? pad_capture_row : key_capture_row) = -1;
    (keys ? key_capture_armed : pad_capture_armed) = false;
    (keys ? key_capture_deadline : pad_capture_deadline) = Now() + capture_seconds;
    // Opened after the capture row is set so the cell can read "Listening...". The note is written
    // last, into the reopened popup.
    OpenPopup("controllers");
    SetText("dialog-note", keys ? "Release all keys, then press the new input. B or Esc cancels."
                                : "Release all controls, then press the new button. Hold B or press Esc to cancel.");
}

// Returns true when the key was used here, and false to leave it to the caller. Only elements with
// a help attribute are considered.
bool Ui::PadHandleKey(Rml::Element* focused, std::uint32_t key) {
    if (focused == nullptr || !focused->HasAttribute("data-help")) return false;
    const std::string id = focused->GetId();
    // Left and right step a setting by one. In the binding table the same keys move between
    // columns instead.
    if ((key == vk_left || key == vk_right) && (id.starts_with("pad-opt-") || id == "pad-preset")) {
        PadAction(id, key == vk_right ? +1 : -1);
        return true;
    }
    if (pad_page != 1 || !focused->HasAttribute("data-row")) return false;
    std::int32_t d_row = 0;
    std::int32_t d_col = 0;
    if (key == vk_up) d_row = -1;
    else if (key == vk_down) d_row = +1;
    else if (key == vk_left) d_col = -1;
    else if (key == vk_right) d_col = +1;
    else return false;
    const std::int32_t count = RowCount(*this);
    std::int32_t row = focused->GetAttribute<int>("data-row", 0) + d_row;
    std::int32_t col = focused->GetAttribute<int>("data-col", 0) + d_col;
    constexpr std::array<const char*, 3> prefixes{"pad-pad-", "pad-key-", "pad-reset-"};
    // Keeps stepping the same way past missing or disabled cells. In Original style, going down
    // from row 13 in the gamepad column skips disabled rows 14 to 19 and leaves the loop at row
    // 20.
    for (; col >= 0 && col <= 2 && row >= 0 && row < count; row += d_row, col += d_col) {
        Rml::Element* cell = FindElement((prefixes[static_cast<std::size_t>(col)] + std::to_string(row)).c_str());
        if (cell == nullptr || cell->HasAttribute("disabled")) continue;
        // Keeps the capture target in step with the focused column. The Reset column belongs to
        // neither kind of input, so it leaves the target as it was.
        if (col <= 1) {
            capture_targets_keyboard = col == 1;
            capture_from_pad_page = true;
        }
        RevealWithHelp(*this, cell);
        return true;
    }
    // Moving past the top goes to the row just above the table, which is Back in Modern because
    // the preset row is absent there.
    if (key == vk_up) RevealWithHelp(*this, FindElement(IsModern(*this) ? "pad-back" : "pad-preset"));
    else if (key == vk_down) RevealWithHelp(*this, FindElement("overlay-return"));
    // Moving past the left or right edge also counts as handled, so focus stays on the current
    // cell.
    return true;
}

}  // namespace zvk::launcher
