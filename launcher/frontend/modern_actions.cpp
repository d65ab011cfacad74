// What the modern controls page's controls do: the click and change events of the controllers
// popup's modern page, the binding rules with their conflicts and resolutions, the captures, the
// reset and the repair of an unreadable profile. Every accepted change is saved at once; a failed
// save keeps the previous settings and shows the save-error overlay.
#include "launcher/frontend/frontend.h"
#include "launcher/frontend/modern_page.h"
#include "platform/file.h"

namespace zvk::launcher {
namespace {

// Marks selected_input as holding no selection. It differs from both unbound values, 0 for a key
// and -1 for a pad input, which selected_input can hold right after a binding is cleared.
constexpr std::int32_t no_input = -100;
// Stored in modern_capture_action while the capture belongs to no action yet. IsAction rejects it
// just as it rejects the idle value -1, so FinishModernCapture has to compare with it by name.
constexpr std::int32_t adding_input = -2;
constexpr std::int32_t last_action = static_cast<std::int32_t>(host::binding::last);
constexpr std::int32_t left_stick = -10;
constexpr double capture_seconds = 12.0;
// Handed to the read of the unreadable profile as its limit. Any result other than a complete read
// stops the repair before it writes.
constexpr std::uint64_t backup_source_limit = 16 * 1024 * 1024;

std::size_t PlayerOf(const Ui& ui) { return static_cast<std::size_t>(std::clamp(ui.current_player, 0, 3)); }

// Both ends are valid, since last_action is itself an action. The check has to come before an
// action is cast to an index: a negative number cast to size_t would land far outside the tables.
bool IsAction(std::int32_t action) { return action >= 0 && action <= last_action; }

// The two tables mark an empty binding differently because pad input 0 is a real button. Comparing
// a pad binding with the keyboard's value would take a bound button for an empty one.
std::int32_t UnboundValue(bool keyboard) { return keyboard ? host::key_unbound : -1; }

// Yields a reference into the record, so a write through it changes that record. Callers that only
// try something out must pass a copy.
auto& Table(host::PlayerInputSettings& settings, bool keyboard) { return keyboard ? settings.key : settings.pad; }
const auto& Table(const host::PlayerInputSettings& settings, bool keyboard) { return keyboard ? settings.key : settings.pad; }

void Toggle(bool& value) { value = !value; }
void Toggle(std::int32_t& value) { value = value == 0 ? 1 : 0; }

bool InsideOverlay(Rml::Element* element) {
    // The walk begins at the element itself, so the overlay's root counts as inside. A null
    // element gives false.
    for (Rml::Element* at = element; at != nullptr; at = at->GetParentNode()) {
        if (at->GetId() == "modern-overlay") return true;
    }
    return false;
}

/// The reset of one input type to the defaults; bindings too unless only the tuning goes back.
void ResetInputType(host::PlayerInputSettings& settings, bool keyboard, bool tuning_only) {
    const host::PlayerInputSettings defaults;
    // These four are shared by both input types: resetting the keyboard also changes them for the
    // pad, and the reverse. They go back even when tuning_only is set.
    settings.aim_toggle = defaults.aim_toggle;
    settings.roll_automatic = defaults.roll_automatic;
    settings.movement_free = defaults.movement_free;
    settings.combat_transparency = defaults.combat_transparency;
    host::PcInputSettings& look = settings.pc;
    if (keyboard) {
        settings.mouse_original_acceleration = defaults.mouse_original_acceleration;
        if (!tuning_only) settings.key = defaults.key;
        settings.mouse_scope_sensitivity = 100;
        look.mouse_sensitivity = defaults.pc.mouse_sensitivity;
        look.mouse_aim_sensitivity = defaults.pc.mouse_aim_sensitivity;
        look.mouse_vertical_sensitivity = 100;
        look.mouse_invert_x = defaults.pc.mouse_invert_x;
        look.mouse_invert_y = defaults.pc.mouse_invert_y;
        // Returning here leaves the pad's bindings and tuning as they were, and the lines below
        // leave the keyboard and mouse alone. Neither path touches enabled or glyph_style.
        return;
    }
    settings.pad_tavro_flight_invert_y = defaults.pad_tavro_flight_invert_y;
    // The choice of movement stick counts as a binding, not as tuning, so it goes back together
    // with the pad table.
    if (!tuning_only) {
        settings.pad = defaults.pad;
        settings.movement_stick = defaults.movement_stick;
    }
    settings.pad_scope_sensitivity = 100;
    settings.movement_deadzone = defaults.movement_deadzone;
    settings.axis_threshold = defaults.axis_threshold;
    settings.trigger_threshold = defaults.trigger_threshold;
    look.aim_deadzone = defaults.pc.aim_deadzone;
    look.stick_vertical_sensitivity = 100;
    look.aim_sensitivity = 100;
    look.camera_sensitivity = 100;
    look.aim_curve = 0;
    look.aim_invert_x = 0;
    look.aim_invert_y = 0;
    look.rumble_strength = 0;
}

}  // namespace

// ---- Tuning ------------------------------------------------------------------------------------

std::optional<ModernTuning> FindModernTuning(host::PlayerInputSettings& settings, std::string_view name, bool keyboard) {
    // The returned pointer leads into the given record: a write through it changes that record,
    // and it must not outlive it. The change event passes a copy, so a failed save leaves the
    // settings in force untouched.
    host::PcInputSettings& look = settings.pc;
    // The first four names exist for both input types and pick a different field for each. Camera
    // and aim reach 500 for the mouse but 300 for the stick.
    if (name == "camera") return ModernTuning{keyboard ? &look.mouse_sensitivity : &look.camera_sensitivity, 10, keyboard ? 500 : 300};
    if (name == "aim") return ModernTuning{keyboard ? &look.mouse_aim_sensitivity : &look.aim_sensitivity, 10, keyboard ? 500 : 300};
    if (name == "scope") return ModernTuning{keyboard ? &settings.mouse_scope_sensitivity : &settings.pad_scope_sensitivity, 10, 300};
    if (name == "vertical")
        return ModernTuning{keyboard ? &look.mouse_vertical_sensitivity : &look.stick_vertical_sensitivity, 10, 300};
    // The names below belong to the pad. For the keyboard they give no tuning, and the change
    // event then returns without saving.
    if (keyboard) return std::nullopt;
    if (name == "move-deadzone") return ModernTuning{&settings.movement_deadzone, 0, 30000};
    if (name == "look-deadzone") return ModernTuning{&look.aim_deadzone, 0, 30000};
    if (name == "axis") return ModernTuning{&settings.axis_threshold, 1000, 32000};
    if (name == "trigger") return ModernTuning{&settings.trigger_threshold, 1000, 32000};
    if (name == "rumble") return ModernTuning{&look.rumble_strength, 0, 100};
    return std::nullopt;
}

std::string ModernTuningText(std::int32_t value, bool stick_scale) {
    // Raw stick values become a share of 32767, and adding 16383, half the divisor, rounds to the
    // nearest percent: 32000 gives 3216383 / 32767 = 98. Other values are percentages already.
    const std::int64_t shown = stick_scale ? (static_cast<std::int64_t>(value) * 100 + 16383) / 32767 : value;
    return std::to_string(shown) + "%";
}

// ---- The binding rules -------------------------------------------------------------------------

std::array<bool, host::modern_binding_count> ConflictingActions(const host::PlayerInputSettings& settings, bool keyboard,
                                                                std::int32_t action, std::int32_t input) {
    std::array<bool, host::modern_binding_count> flags{};
    // An input of "unbound" conflicts with nothing; otherwise all empty actions would clash with
    // one another. An invalid action also yields no flags, which keeps the table lookups below in
    // range.
    if (!IsAction(action) || input == UnboundValue(keyboard)) return flags;
    const auto& table = Table(settings, keyboard);
    // Two actions clash only if their category bits overlap. Jump and the menu's confirm can
    // therefore share a button, while Pause, which overlaps both, clashes with each of them.
    const std::uint8_t layers = host::modern_bindings[static_cast<std::size_t>(action)].categories;
    for (std::size_t i = 0; i < flags.size(); ++i)
        flags[i] = static_cast<std::int32_t>(i) != action && table[i] == input && (host::modern_bindings[i].categories & layers) != 0;
    return flags;
}

// Checks run from refusal to no change to conflict, and the record is written only after all of
// them have passed. Refused, Unchanged and Conflict therefore leave it exactly as it was. KeepBoth
// skips the question and the clearing, so the input ends up shared.
BindingResult ApplyModernBinding(host::PlayerInputSettings& settings, bool keyboard, std::int32_t action, std::int32_t input,
                                 ConflictMode mode) {
    if (!IsAction(action)) return BindingResult::Refused;
    const auto index = static_cast<std::size_t>(action);
    if (!keyboard && !host::modern_bindings[index].pad_allowed) return BindingResult::Refused;
    // The unbound value is the lowest input accepted, which is how a binding is cleared through
    // this same function. A pad takes -1 to 26, a keyboard key_unbound to key_code_last.
    if (input < UnboundValue(keyboard) || input > (keyboard ? host::key_code_last : 26)) return BindingResult::Refused;
    // The four arrow keys are refused for every action and in every mode, so Replace cannot force
    // them in either.
    if (keyboard && input >= 37 && input <= 40) return BindingResult::Refused;
    auto& table = Table(settings, keyboard);
    // Tested before the conflicts, so picking the input an action already has raises no question,
    // even if another action shares it.
    if (table[index] == input) return BindingResult::Unchanged;
    const auto conflicts = ConflictingActions(settings, keyboard, action, input);
    const bool any = std::find(conflicts.begin(), conflicts.end(), true) != conflicts.end();
    if (mode == ConflictMode::Ask && any) return BindingResult::Conflict;
    if (mode == ConflictMode::Replace) {
        for (std::size_t i = 0; i < conflicts.size(); ++i) {
            // Clears just the flagged actions. One that holds the same input in a separate
            // category keeps it.
            if (conflicts[i]) table[i] = UnboundValue(keyboard);
        }
    }
    table[index] = input;
    return BindingResult::Applied;
}

void Ui::AssignModernBinding(std::int32_t action, std::int32_t input, ConflictMode mode) {
    if (!IsAction(action)) return;
    // All rules run on a copy. The player's record changes through SaveModernControls alone, so a
    // conflict or a failed save needs no undo.
    host::PlayerInputSettings copy = modern_settings[PlayerOf(*this)];
    const BindingResult result = ApplyModernBinding(copy, IsKeyboardContext(), action, input, mode);
    // The capture ends whatever the result; a conflict is continued from conflict_action and
    // conflict_input instead.
    modern_capture_action = -1;
    if (result == BindingResult::Conflict) {
        conflict_action = action;
        conflict_input = input;
        modern_overlay = "conflict";
        RenderModernOverlay();
    } else if (result != BindingResult::Refused && SaveModernControls(copy)) {
        // Unchanged gets here as well as Applied: it saves again and reopens the popup. After a
        // clear, the selection becomes the unbound value itself.
        selected_input = input;
        OpenPopup("controllers");
    }
}

bool Ui::CanSwapConflict() const {
    if (!IsAction(conflict_action)) return false;
    const bool keyboard = IsKeyboardContext();
    const host::PlayerInputSettings& settings = modern_settings[PlayerOf(*this)];
    const std::int32_t old_input = Table(settings, keyboard)[static_cast<std::size_t>(conflict_action)];
    // An action without an input has nothing to hand over, so a swap would merely unbind the other
    // one.
    if (old_input == UnboundValue(keyboard)) return false;
    const auto flags = ConflictingActions(settings, keyboard, conflict_action, conflict_input);
    // With two or more holders there is no single partner for the old input. The swap click relies
    // on this count when it writes to the flagged actions.
    if (std::count(flags.begin(), flags.end(), true) != 1) return false;
    const auto other = static_cast<std::int32_t>(std::find(flags.begin(), flags.end(), true) - flags.begin());
    // Tries the swap on a copy to see whether the partner could take the old input without a new
    // clash. The action must move to its new input first, or it would still hold the old one and
    // be flagged itself. Fire on 25 wanting 9 from Previous weapon passes if nothing else in that
    // action's categories holds 25.
    host::PlayerInputSettings swapped = settings;
    Table(swapped, keyboard)[static_cast<std::size_t>(conflict_action)] = conflict_input;
    Table(swapped, keyboard)[static_cast<std::size_t>(other)] = UnboundValue(keyboard);
    const auto after = ConflictingActions(swapped, keyboard, other, old_input);
    return std::find(after.begin(), after.end(), true) == after.end();
}

// ---- Captures ----------------------------------------------------------------------------------

void Ui::BeginModernCapture(std::int32_t action) {
    const std::size_t player = PlayerOf(*this);
    const std::int32_t device = resolved_devices[player];
    // A controller capture needs a slot in range that is connected. Otherwise nothing changes, and
    // an open palette stays open. Keyboard captures skip the test.
    if (!IsKeyboardContext() && (device < 0 || device >= static_cast<std::int32_t>(host::device_slot_count) ||
                                 !device_connected[static_cast<std::size_t>(device)]))
        return;
    // The clicked entry disappears with its list, so focus is to return to the button that opened
    // the list: the scope button on the settings tab, the bind menu elsewhere.
    if (modern_overlay == "palette" || modern_overlay == "scope-bindings")
        focus_return_id = modern_settings_tab ? "action-mc-scope-separate" : "action-mc-bind-menu";
    // Drops a row capture still pending from the mapping style, so that two captures do not wait
    // for the same press.
    pad_capture_row = -1;
    key_capture_row = -1;
    modern_capture_action = action;
    modern_capture_player = current_player;
    modern_capture_device = device;
    modern_capture_armed = false;
    modern_capture_deadline = Now() + capture_seconds;
    modern_overlay = "capture";
    RenderModernOverlay();
}

void Ui::FinishModernCapture(std::int32_t input) {
    // No action is known yet, so nothing is saved: the captured input becomes the selection and
    // the picker asks what to bind to it.
    if (modern_capture_action == adding_input) {
        selected_input = input;
        modern_capture_action = -1;
        modern_overlay = "picker";
        RenderModernOverlay();
    } else if (IsAction(modern_capture_action)) {
        // Asking means that a captured input already in use leads to the conflict overlay instead
        // of a silent change. With no capture running, neither branch applies.
        AssignModernBinding(modern_capture_action, input, ConflictMode::Ask);
    }
}

// ---- The events --------------------------------------------------------------------------------

bool Ui::HandleModernControlsEvent(Rml::Event& event, Rml::Element* target, const std::string& action) {
    // 1. to 4.
    if (open_popup != "controllers") return false;
    const bool overlay_open = !modern_overlay.empty();
    const bool ours = action.starts_with("mc-");
    // Returning true consumes the event. While an overlay is open, foreign actions such as the
    // player tabs stop here.
    if (overlay_open && !ours) return true;
    const std::string& type = event.GetType();
    if (!ours) {
        // Input numbers of one player or device may mean nothing for the next, so the selection is
        // dropped. The event is still passed on, because the tab's own handler does the switch.
        if (type == "click" && (action.starts_with("player") || action.starts_with("device-"))) {
            selected_input = no_input;
            dialog_note.clear();
            pad_capture_armed = false;
        }
        return false;
    }
    // Page buttons behind an open overlay are consumed without effect; only elements within the
    // overlay act.
    if (overlay_open && !InsideOverlay(target)) return true;
    const std::size_t player = PlayerOf(*this);
    const bool keyboard = PlayerUsesKeyboard();
    const auto reopen = [this] { OpenPopup("controllers"); };
    // Shared path of the simple edits: change a copy, save it, and rebuild the popup only if the
    // save went through.
    const auto edit = [&](auto&& change) {
        host::PlayerInputSettings copy = modern_settings[player];
        change(copy);
        if (SaveModernControls(copy)) reopen();
    };
    // 5. and 6.
    if (type == "change") {
        if (action == "mc-glyph-select") {
            // The popup is rebuilt on the next frame, not inside the list's own event.
            host::PlayerInputSettings copy = modern_settings[player];
            copy.glyph_style = std::clamp(event.GetParameter<int>("value", 0), 0, 2);
            if (SaveModernControls(copy)) glyph_refresh_pending = true;
        } else if (action.starts_with("mc-tune-") && modern_settings[player].enabled) {
            const std::string name = action.substr(8);
            host::PlayerInputSettings copy = modern_settings[player];
            const std::optional<ModernTuning> tuning = FindModernTuning(copy, name, keyboard);
            const std::int32_t device = resolved_devices[player];
            // Rumble is accepted for slots below first_controller_slot. For other devices the
            // event is consumed and the stored strength stays.
            if (!tuning || (name == "rumble" && (device < 0 || device >= static_cast<std::int32_t>(host::first_controller_slot))))
                return true;
            // An event without a value falls back to the current setting, so it saves what was
            // there.
            const std::int32_t value = event.GetParameter<int>("value", *tuning->value);
            *tuning->value = std::min(std::max(value, tuning->minimum), tuning->maximum);
            const std::int32_t stored = *tuning->value;
            if (SaveModernControls(copy)) {
                // The slider and its text are updated in place instead of rebuilding the popup.
                // The control gets the clamped number back: 40000 on the axis threshold shows as
                // 32000.
                if (target != nullptr) target->SetAttribute("value", std::to_string(stored));
                // The range tells raw stick values from percentages: raw maxima are 30000 and
                // 32000, percentages end at 500 or below.
                SetText(("mc-value-" + name).c_str(), ModernTuningText(stored, tuning->maximum > 500));
                SetText("dialog-note", dialog_note);
            } else {
                reopen();
            }
        }
        return true;
    }
    if (type != "click") return true;
    // 7.
    if (!overlay_open) focus_return_id = target != nullptr ? target->GetId() : Rml::String();
    // Reads the number behind a listed prefix, which may be negative, as in "mc-input--12". A new
    // numbered action must be added to this list as well as to the chain below, or its branch
    // cannot match.
    const std::optional<std::int32_t> number = [&]() -> std::optional<std::int32_t> {
        for (const char* prefix : {"mc-select-", "mc-device-pick-", "mc-key-other-", "mc-mouse-select-", "mc-free-", "mc-input-",
                                   "mc-palette-", "mc-capture-", "mc-assign-", "mc-clear-", "mc-curve-"}) {
            if (action.starts_with(prefix)) return IndexAfter(action, prefix);
        }
        return std::nullopt;
    }();
    const auto is = [&](const char* prefix) { return number.has_value() && action.starts_with(prefix); };
    host::PlayerInputSettings& settings = modern_settings[player];
    if (action == "mc-cancel" || action == "mc-dismiss") {
        CloseModernOverlay("Cancelled. No pending changes were saved.");
    } else if (action == "mc-save-retry") {
        if (save_error_pending && pending_modern_settings) {
            // Copied out first, because the save may replace or clear the pending record while it
            // runs.
            const host::PlayerInputSettings pending = *pending_modern_settings;
            if (SaveModernControls(pending)) reopen();
        }
    } else if (action == "mc-repair") {
        modern_overlay = "repair";
        RenderModernOverlay();
    } else if (action == "mc-repair-confirm") {
        RepairModernProfile();
    } else if (modern_profile_unreadable[player]) {
        // Nothing may change before the unreadable file is backed up.
    } else if (action == "mc-style-modern" || action == "mc-style-mapping") {
        host::PlayerInputSettings copy = settings;
        copy.enabled = action == "mc-style-modern";
        if (SaveModernControls(copy)) {
            pad_capture_row = -1;
            key_capture_row = -1;
            selected_input = no_input;
            reopen();
        }
    } else if (!settings.enabled) {
        // In the mapping style, selecting an input is the one page action left; other clicks are
        // consumed without effect.
        if (is("mc-select-")) {
            selected_input = *number;
            reopen();
        }
    } else if (action == "mc-tab-buttons" || action == "mc-tab-settings" || action == "mc-tab-advanced") {
        modern_settings_tab = action == "mc-tab-settings";
        modern_advanced_tab = action == "mc-tab-advanced";
        reopen();
    } else if (action == "mc-view-list" || action == "mc-view-diagram") {
        modern_diagram_view = action == "mc-view-diagram";
        reopen();
    } else if (is("mc-device-pick-")) {
        if (SaveDeviceAssignment(*number)) {
            if (Rml::Element* open = FindElement("action-device-open")) open->Focus();
        }
    } else if (action == "mc-mouse-settings") {
        modern_settings_tab = true;
        modern_advanced_tab = false;
        reopen();
    } else if (action == "mc-bind-menu") {
        modern_overlay = "palette";
        RenderModernOverlay();
    } else if (action == "mc-scope-separate") {
        modern_overlay = "scope-bindings";
        RenderModernOverlay();
    } else if (action == "mc-scope-cycle") {
        BeginModernCapture(static_cast<std::int32_t>(7));
    } else if (is("mc-key-other-") || is("mc-mouse-select-") || is("mc-select-")) {
        selected_input = *number;
        reopen();
    } else if (is("mc-free-")) {
        // Negative numbers are not buttons or keys and free nothing. Unlike Replace, this clears
        // every action on the input, whatever its category.
        if (*number >= 0) {
            edit([&](host::PlayerInputSettings& copy) {
                for (std::int32_t& binding : Table(copy, keyboard)) {
                    if (binding == *number) binding = UnboundValue(keyboard);
                }
            });
        }
    } else if (action == "mc-overview") {
        selected_input = no_input;
        reopen();
    } else if (is("mc-input-")) {
        selected_input = *number;
        if (*number == -12) {
            modern_settings_tab = true;
            modern_advanced_tab = false;
            reopen();
        } else {
            modern_overlay = "picker";
            RenderModernOverlay();
        }
    } else if (is("mc-palette-") || is("mc-capture-")) {
        if (IsAction(*number)) BeginModernCapture(*number);
    } else if (action == "mc-add-key") {
        BeginModernCapture(adding_input);
    } else if (is("mc-assign-")) {
        if (IsAction(*number)) {
            const std::int32_t held = Table(settings, keyboard)[static_cast<std::size_t>(*number)];
            // A click on an assigned action takes only that action off the input.
            AssignModernBinding(*number, held == selected_input ? UnboundValue(keyboard) : selected_input, ConflictMode::Ask);
        }
    } else if (is("mc-clear-")) {
        // No range check is needed here, as AssignModernBinding makes its own, and clearing cannot
        // raise a conflict.
        AssignModernBinding(*number, UnboundValue(keyboard), ConflictMode::Ask);
    } else if (action == "mc-conflict-replace" || action == "mc-conflict-both") {
        AssignModernBinding(conflict_action, conflict_input,
                            action == "mc-conflict-replace" ? ConflictMode::Replace : ConflictMode::KeepBoth);
    } else if (action == "mc-conflict-swap") {
        if (CanSwapConflict()) {
            const bool context = IsKeyboardContext();
            edit([&](host::PlayerInputSettings& copy) {
                const auto flags = ConflictingActions(copy, context, conflict_action, conflict_input);
                auto& table = Table(copy, context);
                // Must be read before the next line overwrites it, since the partner receives this
                // value.
                const std::int32_t old_input = table[static_cast<std::size_t>(conflict_action)];
                table[static_cast<std::size_t>(conflict_action)] = conflict_input;
                for (std::size_t i = 0; i < flags.size(); ++i) {
                    if (flags[i]) table[i] = old_input;
                }
            });
        }
    } else if (action == "mc-reset") {
        // Fixed when the overlay opens, so the confirmation resets what was asked about: tuning
        // alone from the settings and advanced tabs, bindings too from the buttons tab.
        reset_tuning_only = modern_settings_tab || modern_advanced_tab;
        modern_overlay = "reset";
        RenderModernOverlay();
    } else if (action == "mc-reset-confirm") {
        edit([&](host::PlayerInputSettings& copy) { ResetInputType(copy, keyboard, reset_tuning_only); });
    } else if (action == "mc-stick-move" || action == "mc-stick-look") {
        // True if the left stick ends up moving, which also covers giving the right stick the look
        // role. Right stick (-11) with "move" compares false with true, so movement_stick becomes
        // 1; with "look" it compares false with false and becomes 0.
        const bool left_moves = (selected_input == left_stick) == (action == "mc-stick-move");
        edit([&](host::PlayerInputSettings& copy) { copy.movement_stick = left_moves ? 0 : 1; });
    } else if (action == "mc-aim-hold" || action == "mc-aim-toggle") {
        edit([&](host::PlayerInputSettings& copy) { copy.aim_toggle = action == "mc-aim-toggle"; });
    } else if (action == "mc-invert-x") {
        edit([&](host::PlayerInputSettings& copy) { Toggle(keyboard ? copy.pc.mouse_invert_x : copy.pc.aim_invert_x); });
    } else if (action == "mc-invert-y") {
        edit([&](host::PlayerInputSettings& copy) { Toggle(keyboard ? copy.pc.mouse_invert_y : copy.pc.aim_invert_y); });
    } else if (action == "mc-original-acceleration") {
        if (keyboard) edit([](host::PlayerInputSettings& copy) { Toggle(copy.mouse_original_acceleration); });
    } else if (action == "mc-tavro-flight-invert") {
        if (!keyboard) edit([](host::PlayerInputSettings& copy) { Toggle(copy.pad_tavro_flight_invert_y); });
    } else if (action == "mc-automatic-roll") {
        edit([](host::PlayerInputSettings& copy) { Toggle(copy.roll_automatic); });
    } else if (action == "mc-movement-default") {
        edit([](host::PlayerInputSettings& copy) { Toggle(copy.movement_free); });
    } else if (action == "mc-combat-transparency") {
        edit([](host::PlayerInputSettings& copy) { Toggle(copy.combat_transparency); });
    } else if (is("mc-curve-")) {
        const std::int32_t curve = std::clamp(*number, 0, 2);
        edit([curve](host::PlayerInputSettings& copy) { copy.pc.aim_curve = curve; });
    }
    return true;
}

// ---- Repair ------------------------------------------------------------------------------------

void Ui::RepairModernProfile() {
    const std::size_t player = PlayerOf(*this);
    const std::filesystem::path source = profile_folder / ModernControlsFileName(static_cast<std::int32_t>(player));
    std::filesystem::path backup = source;
    // The tick makes the backup name differ between attempts. A test sets tick_ms to get a known
    // name.
    backup += ".unreadable-" + std::to_string(tick_ms ? tick_ms() : host::steady_tick_ms());
    // The copy never replaces a file: a backup name already taken fails the repair.
    std::string bytes;
    std::string error;
    // The write runs only after a complete read, so a partial copy cannot pass for a backup. The
    // source file is just read here.
    const bool copied = platform::read_regular_file(source, backup_source_limit, bytes) == platform::ReadFileResult::read &&
                        platform::create_file_synced(backup, bytes, error) == platform::WriteNewResult::done;
    if (!copied) {
        dialog_note = "Could not back up the unreadable profile. No settings were changed.";
        modern_overlay.clear();
        OpenPopup("controllers");
        return;
    }
    // Reached only with the backup written. Until then the mark blocks the other edits of this
    // page.
    modern_profile_unreadable[player] = false;
    // A default record replaces the profile as a whole, for both input types.
    if (SaveModernControls(host::PlayerInputSettings{})) OpenPopup("controllers");
}

}  // namespace zvk::launcher
