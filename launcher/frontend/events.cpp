// The main document's events: the action of the nearest element with a data-action, turned into
// a popup, a setting of the current player saved to its file, a binding capture armed, or a
// command name for the shell. Also the profile files those actions write.
#include "audio/audio.h"
#include "audio/internal/master_volume.h"
#include "launcher/frontend/frontend.h"
#include "platform/file.h"

#include <charconv>

namespace zvk::launcher {
// Turns the part after the prefix into a number, and gives nothing for another prefix, no digits,
// trailing characters or a value beyond 32 bits. With the prefix "pc-key", "pc-key19" gives 19 and
// "pc-keyboard" gives nothing. A minus sign is accepted, so "player-1" gives -1 and callers must
// check or clamp the range themselves.
std::optional<std::int32_t> IndexAfter(std::string_view action, std::string_view prefix) {
    if (!action.starts_with(prefix) || action.size() == prefix.size()) return std::nullopt;
    const std::string_view digits = action.substr(prefix.size());
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

namespace {

constexpr std::uintmax_t profile_text_limit = 64 * 1024;
// Both captures add this to Now() for their deadline: armed at 5.0, one ends at 17.0.
constexpr double capture_seconds = 12.0;

// Any nonzero value becomes 0, so a stray 2 in a settings file is switched off by the first press.
std::int32_t Invert(std::int32_t value) { return value == 0 ? 1 : 0; }

/// The pad-side fields of the keyboard record, which the keyboard presets and reset keep.
void KeepPadSide(host::PcInputSettings& target, const host::PcInputSettings& source) {
    // Used by "pc-reset" for a keyboard player, with fresh defaults as target and the current
    // record as source. A pad field added to the record belongs here too, or that reset would lose
    // it.
    target.rumble_strength = source.rumble_strength;
    target.dual_stick = source.dual_stick;
    target.aim_sensitivity = source.aim_sensitivity;
    target.aim_deadzone = source.aim_deadzone;
    target.aim_invert_y = source.aim_invert_y;
    target.camera_sensitivity = source.camera_sensitivity;
    target.aim_curve = source.aim_curve;
    target.stick_vertical_sensitivity = source.stick_vertical_sensitivity;
    target.aim_invert_x = source.aim_invert_x;
}

// One numeric setting with its inclusive range. low must not exceed high, since both go straight
// to std::clamp.
struct TunedValue {
    std::int32_t host::PcInputSettings::* field;
    std::int32_t low;
    std::int32_t high;
};
// The position in this table is the number in "pc-tuneN" and in the label id "pc-valueN":
// "pc-tune2" is aim_deadzone, from 0 to 30000. Reordering the rows would make the document's
// controls change other fields.
constexpr TunedValue tuned_values[] = {
    {&host::PcInputSettings::mouse_sensitivity, 10, 500},
    {&host::PcInputSettings::aim_sensitivity, 10, 300},
    {&host::PcInputSettings::aim_deadzone, 0, 30000},
    {&host::PcInputSettings::mouse_aim_sensitivity, 10, 500},
    {&host::PcInputSettings::camera_sensitivity, 10, 300},
    {&host::PcInputSettings::mouse_vertical_sensitivity, 10, 300},
    {&host::PcInputSettings::stick_vertical_sensitivity, 10, 300},
    {&host::PcInputSettings::rumble_strength, 0, 100},
};

struct Toggle {
    std::string_view action;
    std::int32_t host::PcInputSettings::* field;
};
// Compared with the whole action, so "pc-invert-mouse" does not also catch "pc-invert-mouse-x". A
// "pc-" action without a row here or a branch of its own ends in the empty "pc-" branch of
// ProcessEvent.
constexpr Toggle toggles[] = {
    {"pc-modern", &host::PcInputSettings::modern},
    {"pc-mouse", &host::PcInputSettings::mouse_aim},
    {"pc-dual", &host::PcInputSettings::dual_stick},
    {"pc-invert-mouse-x", &host::PcInputSettings::mouse_invert_x},
    {"pc-invert-stick-x", &host::PcInputSettings::aim_invert_x},
    {"pc-invert-mouse", &host::PcInputSettings::mouse_invert_y},
    {"pc-invert-stick", &host::PcInputSettings::aim_invert_y},
};

// The actions that close the popup before the shell gets them.
constexpr std::string_view shell_actions[] = {"audio", "video", "settings", "pause", "resume", "play", "stop", "map",
                                              "inventory", "saves", "quit", "guide", "rom", "fullscreen", "shortcut"};

bool OneOf(std::string_view action, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), action) != names.end();
}

// Share of 32767, rounded to nearest by adding half the divisor first: 7849 gives 801283 / 32767 =
// 24, where plain division would give 23. The rounding holds for values from zero up.
std::string Percent(std::int32_t value) { return std::to_string((value * 100 + 16383) / 32767) + "%"; }

}  // namespace

// ---- The profile's files ----------------------------------------------------------------------

std::string Ui::ReadProfileText(std::string_view name) const {
    // Any result other than read gives an empty string, so a caller cannot tell a failed read from
    // an empty file.
    std::string text;
    if (platform::read_regular_file(profile_folder / std::string(name), profile_text_limit, text) != platform::ReadFileResult::read)
        return {};
    return text;
}

// The volume is clamped before the cast, because a negative number would turn into a huge unsigned
// one. Mute is written as a separate value, so muting does not lose the volume.
void Ui::SaveAudioSettings() {
    WriteProfileFile("audio.ini", audio::format_master_volume(static_cast<std::uint32_t>(std::clamp(volume, 0, 100)), muted));
}

void Ui::ToggleMute() {
    // The audio window may have changed the file meanwhile: its volume is kept.
    LoadAudioSettings();
    muted = !muted;
    SaveAudioSettings();
    // An open audio popup is built again to show the new state; otherwise a toast reports it. The
    // name is passed as a copy because OpenPopup changes open_popup.
    if (open_popup == "audio" || open_popup == "menu-audio")
        OpenPopup(std::string(open_popup));
    else
        ShowToast(muted ? "Audio muted" : "Audio unmuted");
}

// Works the device picker. Opening it and choosing in it touch only the picker's own state; the
// player's assignment is saved by "device-apply" or "device-remove".
void Ui::HandleDeviceAction(std::string_view action) {
    if (action == "device-open") {
        // Drops a waiting pad or key capture, so that none stays pending behind the picker.
        pad_capture_row = key_capture_row = -1;
        RefreshDeviceStates();
        device_picker_open = true;
        const std::size_t player = static_cast<std::size_t>(std::clamp(current_player, 0, 3));
        // The picker starts from what the player has now. Type and selection are both set before
        // ResolveSelectedDevice works on them and the popup is drawn.
        picker_input_type = PlayerUsesKeyboard() ? host::device_keyboard_mouse : 0;
        picker_selection = resolved_devices[player];
        ResolveSelectedDevice();
        OpenPopup("controllers");
        if (Rml::Element* body = FindElement("dialog-body")) body->SetScrollTop(0.0f);
        if (modern_settings[player].enabled) {
            // The focus goes to the entry of the device in use, or to Cancel when the list has no
            // such entry. It must follow OpenPopup, which builds the elements looked up here.
            Rml::Element* focus = FindElement(("action-mc-device-pick-" + std::to_string(resolved_devices[player])).c_str());
            if (focus == nullptr) focus = FindElement("action-device-cancel");
            if (focus != nullptr) focus->Focus();
        }
    } else if (action == "device-refresh") {
        RefreshDeviceStates();
        ResolveSelectedDevice();
        OpenPopup("controllers");
    } else if (action == "device-cancel") {
        // Cleared before the popup is drawn again. The choice made so far is not saved, and the
        // focus returns to the button that opened the picker.
        device_picker_open = false;
        OpenPopup("controllers");
        if (Rml::Element* open = FindElement("action-device-open")) open->Focus();
    } else if (action == "device-apply") {
        // With input type 0 a negative selection means there is nothing to save, so the press is
        // ignored. The other input types are saved whatever the selection is.
        if (device_picker_open && (picker_input_type != 0 || picker_selection >= 0)) SaveDeviceAssignment(picker_selection);
    } else if (action == "device-remove") {
        SaveDeviceAssignment(host::device_none);
    }
}

// ---- The dispatch -----------------------------------------------------------------------------

void Ui::ProcessEvent(Rml::Event& event) {
    // 1.
    if (events_suspended) return;
    const Rml::String& type = event.GetType();
    // 2.
    Rml::Element* element = event.GetTargetElement();
    while (element != nullptr && !element->HasAttribute("data-action")) element = element->GetParentNode();
    // 3. Moving the pointer along the menu bar switches menus.
    if (type == "mouseover") {
        // Because of the walk up to the parents, a label inside the menu button counts as the
        // button. With no menu open, hovering opens none.
        if (element != nullptr && element->GetId().starts_with("menu-") && IsMenuOpen()) {
            const std::string action = element->GetAttribute<Rml::String>("data-action", "");
            // Moving within one button raises mouseover again; without this check the same menu
            // would be rebuilt each time.
            if (action != open_popup) OpenPopup(action);
        }
        return;
    }
    // 4. A click outside a menu dismisses it.
    if (element == nullptr) {
        // Only menus close this way. A dialog such as "setup" stays open when empty space is
        // clicked.
        if (type == "click" && IsMenuOpen()) ClosePopup();
        return;
    }
    // 5.
    if (element->HasAttribute("disabled")) return;
    // Read after the disabled check, so a disabled item neither acts nor closes its menu.
    const std::string action = element->GetAttribute<Rml::String>("data-action", "");
    // 6.
    if (about_window) {
        // In this window "close" is the one action handled here; other clicks go to the shell as
        // they are, and no profile setting is touched.
        if (type == "click") {
            if (action == "close")
                ClosePopup();
            else
                command_callback(action);
        }
        return;
    }
    // 7.
    if (overlay_shown && (type == "click" || type == "change") && HandleOverlayEvent(event, action)) return;
    if (HandleModernControlsEvent(event, element, action)) return;
    // The clamp keeps the index within the four players. The two references below stay bound to
    // this player, so a branch that changes current_player must not use them afterwards for the
    // new one.
    const std::size_t player = static_cast<std::size_t>(std::clamp(current_player, 0, 3));
    host::PcInputSettings& pc = pc_input[player];
    host::ControllerConfig& profile = controller_configs[player];
    // Builds the popup again from the current state, so branches change and save their values
    // before calling it.
    const auto reopen = [this] { OpenPopup("controllers"); };
    // 8.
    if (type == "change") {
        if (const auto i = IndexAfter(action, "pc-key")) {
            if (*i < 0 || *i >= static_cast<std::int32_t>(pc.key.size())) return;
            // A missing value counts as 0, the same value "pc-unbind" stores. 300 is stored as
            // 257.
            pc.key[static_cast<std::size_t>(*i)] = std::clamp(event.GetParameter<int>("value", 0), 0, 257);
            SavePcInput();
        } else if (const auto t = IndexAfter(action, "pc-tune")) {
            if (*t < 0 || *t >= static_cast<std::int32_t>(std::size(tuned_values))) return;
            const TunedValue& tuned = tuned_values[*t];
            // The current value is the default, so an event that carries none keeps the setting,
            // within its range.
            pc.*tuned.field = std::clamp(event.GetParameter<int>("value", pc.*tuned.field), tuned.low, tuned.high);
            SavePcInput();
            // Only the label is rewritten; the popup is not rebuilt for a change event.
            SetText(("pc-value" + std::to_string(*t)).c_str(), std::to_string(pc.*tuned.field));
        } else if (action.starts_with("tune-")) {
            const std::string name = action.substr(5);
            // Any name other than deadzone or threshold selects the trigger, with the range 1000
            // to 32000. These ranges match those of the step buttons further down.
            std::int32_t* field = name == "deadzone" ? &profile.deadzone : name == "threshold" ? &profile.threshold : &profile.trigger;
            const std::int32_t low = name == "deadzone" ? 0 : 1000;
            const std::int32_t high = name == "deadzone" ? 30000 : 32000;
            *field = std::clamp(event.GetParameter<int>("value", *field), low, high);
            SaveControllerProfile();
            SetText(("value-" + name).c_str(), Percent(*field));
        } else if (action == "volume") {
            volume = std::clamp(event.GetParameter<int>("value", volume), 0, 100);
            SaveAudioSettings();
            // While muted the new volume is still stored, but the label keeps saying MUTED unless
            // the overlay is shown.
            SetText("volume-value", muted && !overlay_shown ? "MUTED" : std::to_string(volume) + "%");
        } else if (action == "session") {
            selected_session = event.GetParameter<Rml::String>("value", "");
        } else if (action == "input-type") {
            const int value = event.GetParameter<int>("value", 0);
            // Other values are dropped before any state changes. A missing value counts as 0 and
            // is accepted.
            if (value != -3 && value != -1 && value != 0) return;
            picker_input_type = value;
            ResolveSelectedDevice();
            reopen();
        } else if (action == "device") {
            // The default of -2 fails the test below, so an event without a value keeps the
            // selection. Nothing is saved until "device-apply".
            const int value = event.GetParameter<int>("value", -2);
            if (value >= 0 && IsDeviceAvailable(value)) picker_selection = value;
        }
        // Change events end here, known or not, so none reaches the press branches or the shell.
        return;
    }
    // 9.
    if (action.starts_with("device-")) {
        // The dash matters: plain "device" is a change action and is ignored further down.
        HandleDeviceAction(action);
        return;
    }
    if (OneOf(action, {"mapping-tab-buttons", "mapping-tab-settings", "mapping-tab-advanced"})) {
        // The advanced tab is part of the settings view, so it sets both flags, while the settings
        // tab sets only this one.
        mapping_settings_view = action != "mapping-tab-buttons";
        mapping_advanced_tab = action == "mapping-tab-advanced";
        pad_capture_row = key_capture_row = -1;
        reopen();
    } else if (action == "mapping-diagram") {
        mapping_diagram_shown = !mapping_diagram_shown;
        reopen();
    } else if (action == "mapping-stick-left" || action == "mapping-stick-right") {
        profile.stick = action == "mapping-stick-right" ? 1 : 0;
        SaveControllerProfile();
        reopen();
    } else if (action == "mapping-reset-tuning") {
        // Resets the tuning and the inversions only; the button map, the stick choice and the
        // device stay. In percent the three values read 24, 27 and 12.
        profile.deadzone = 7849;
        profile.threshold = 8689;
        profile.trigger = 3855;
        profile.invert_x = profile.invert_y = 0;
        SaveControllerProfile();
        reopen();
    } else if (action == "controller-settings") {
        mapping_settings_view = !mapping_settings_view;
        reopen();
    } else if (const auto bind = IndexAfter(action, "pc-bind"); bind && PlayerUsesKeyboard() && *bind >= 0 && *bind < 20) {
        // Only one capture waits at a time, so arming a key drops the pad's. For a player on a
        // pad, or a row outside 0 to 19, the action falls through to the empty "pc-" branch.
        pad_capture_row = -1;
        key_capture_row = *bind;
        // Starts unarmed, and the note asks for everything to be released first, as the button
        // that made this click may still be down.
        key_capture_armed = false;
        key_capture_deadline = Now() + capture_seconds;
        reopen();
        // Must follow reopen, which would replace both texts.
        SetText(("action-pc-bind" + std::to_string(*bind)).c_str(), "Press an input...");
        SetText("dialog-note", "Release keys and mouse buttons first. Esc cancels.");
    } else if (const auto unbind = IndexAfter(action, "pc-unbind"); unbind && PlayerUsesKeyboard() && *unbind >= 0 && *unbind < 20) {
        key_capture_row = -1;
        pc.key[static_cast<std::size_t>(*unbind)] = 0;
        SavePcInput();
        reopen();
    } else if (action.starts_with("pc-key") || action.starts_with("pc-tune")) {
        // Change events.
    } else if (action == "pc-input") {
        // In the controllers window the popup is redrawn in place. Elsewhere the popup is closed
        // first and the shell is asked for that window.
        if (controllers_window) {
            reopen();
        } else {
            ClosePopup();
            command_callback("controllers");
        }
    } else if (const auto d = IndexAfter(action, "pc-player")) {
        // Set before the load and the popup, so both work for the new player. Numbers past the
        // ends are clamped: 7 becomes 3.
        current_player = std::clamp(*d, 0, 3);
        LoadPcInput();
        OpenPopup("pc-input");
    } else if (action == "pc-normal" || action == "pc-expert") {
        // Copied field by field rather than as a whole, so the pad-side fields keep their values.
        // A new mouse field needs a line here to follow the preset.
        const host::PcInputSettings preset = MakeKeyboardPreset(action == "pc-expert");
        pc.modern = preset.modern;
        pc.mouse_aim = preset.mouse_aim;
        pc.mouse_sensitivity = preset.mouse_sensitivity;
        pc.mouse_invert_y = preset.mouse_invert_y;
        pc.mouse_aim_sensitivity = preset.mouse_aim_sensitivity;
        pc.mouse_vertical_sensitivity = preset.mouse_vertical_sensitivity;
        pc.mouse_invert_x = preset.mouse_invert_x;
        pc.key = preset.key;
        SavePcInput();
        reopen();
    } else if (action == "pc-pad-normal" || action == "pc-pad-expert") {
        // Starts from defaults, so the preset also resets the tuning. The device and its key are
        // carried over, or the player would lose the assigned pad.
        host::ControllerConfig fresh;
        fresh.device = profile.device;
        fresh.device_key = profile.device_key;
        fresh.map = PadPreset(action == "pc-pad-expert");
        profile = fresh;
        SaveControllerProfile();
        reopen();
    } else if (action == "pc-reset") {
        if (PlayerUsesKeyboard()) {
            // On the keyboard everything but the pad side returns to defaults.
            host::PcInputSettings defaults;
            KeepPadSide(defaults, pc);
            pc = defaults;
        } else {
            // On a pad the reverse holds: the fields KeepPadSide copies are reset here along with
            // modern, and the mouse settings and keys stay.
            pc.modern = 0;
            pc.rumble_strength = 0;
            pc.dual_stick = 0;
            pc.aim_sensitivity = 100;
            pc.aim_deadzone = 7849;
            pc.aim_invert_y = 0;
            pc.camera_sensitivity = 100;
            pc.aim_curve = 0;
            pc.stick_vertical_sensitivity = 100;
            pc.aim_invert_x = 0;
        }
        SavePcInput();
        reopen();
    } else if (action == "pc-curve") {
        // Cycles 0, 1, 2 and back to 0.
        pc.aim_curve = (pc.aim_curve + 1) % 3;
        SavePcInput();
        reopen();
    } else if (const auto toggle = std::find_if(std::begin(toggles), std::end(toggles), [&](const Toggle& t) { return t.action == action; });
               toggle != std::end(toggles)) {
        pc.*toggle->field = Invert(pc.*toggle->field);
        SavePcInput();
        reopen();
    } else if (action.starts_with("pc-")) {
        // Nothing.
    } else if (OneOf(action, {"device", "input-type", "session", "volume"}) || action.starts_with("tune-")) {
        // Change events.
    } else if (action.starts_with("report-")) {
        // Skips the 7 characters of "report-"; with nothing after them the selection becomes
        // empty.
        selected_session = action.substr(7);
        OpenPopup("support");
    } else if (action == "windowed" || action == "borderless") {
        // The command is sent only when the wanted mode differs from the last snapshot, so
        // choosing the current mode again does not switch it.
        if ((action == "borderless") != last_snapshot.fullscreen) command_callback("fullscreen");
    } else if (action.starts_with("menu-")) {
        if (open_popup == action)
            ClosePopup();
        else
            OpenPopup(action);
    } else if (action == "zip") {
        // The session goes to the shell through this file, so the export is asked for only once
        // the file is written.
        if (WriteProfileFile("frontend-report.txt", selected_session)) command_callback("export");
    } else if (action == "freeze") {
        WriteProfileFile("frontend-capture.request", "1");
        SetText("dialog-note", "Capture requested. Leave the game open while diagnostics finish.");
    } else if (action == "refresh-sessions") {
        command_callback("sessions");
    } else if (action == "close") {
        ClosePopup();
    } else if (action == "mute") {
        ToggleMute();
    } else if (action == "up" || action == "down") {
        // Steps of 5 that stop at the ends: 98 goes up to 100, and 3 goes down to 0.
        volume = std::clamp(volume + (action == "up" ? 5 : -5), 0, 100);
        SaveAudioSettings();
        OpenPopup("audio");
    } else if (const auto p = IndexAfter(action, "player")) {
        // A capture, an open picker or the settings view belongs to the player being left, so each
        // is ended before the new player's page is drawn from the top.
        pad_capture_row = key_capture_row = -1;
        current_player = std::clamp(*p, 0, 3);
        device_picker_open = false;
        mapping_settings_view = false;
        reopen();
        if (Rml::Element* body = FindElement("dialog-body")) body->SetScrollTop(0.0f);
    } else if (const auto learn = IndexAfter(action, "learn")) {
        if (*learn < 0 || *learn >= static_cast<std::int32_t>(profile.map.size())) return;
        // A second press on the waiting row cancels it, and the redraw brings back its normal
        // label.
        if (pad_capture_row == *learn) {
            pad_capture_row = -1;
            reopen();
            return;
        }
        // When another row was waiting, the redraw removes its Cancel label and highlight. It has
        // to come before the new row is marked, or it would wipe those marks too.
        if (pad_capture_row >= 0) reopen();
        pad_capture_row = *learn;
        const std::string index = std::to_string(*learn);
        if (Rml::Element* button = FindElement(("action-learn" + index).c_str())) button->SetInnerRML("Cancel");
        if (Rml::Element* row = FindElement(("binding-" + index).c_str())) row->SetClass("selected", true);
        pad_capture_armed = false;
        pad_capture_deadline = Now() + capture_seconds;
        SetText("dialog-note", "Release all controls first...");
    } else if (const auto clear = IndexAfter(action, "clear")) {
        // Clearing a row also ends a waiting capture. -1 marks the row as unbound; a row outside
        // the map changes nothing in it.
        pad_capture_row = -1;
        if (*clear >= 0 && *clear < static_cast<std::int32_t>(profile.map.size())) profile.map[static_cast<std::size_t>(*clear)] = -1;
        SaveControllerProfile();
        reopen();
    } else if (OneOf(action, {"stick", "invertx", "inverty", "reset"}) || action.starts_with("deadzone") ||
               action.starts_with("threshold") || action.starts_with("trigger")) {
        if (action == "stick") {
            profile.stick = Invert(profile.stick);
        } else if (action == "invertx") {
            profile.invert_x = Invert(profile.invert_x);
        } else if (action == "inverty") {
            profile.invert_y = Invert(profile.invert_y);
        } else if (action == "reset") {
            host::ControllerConfig fresh;
            fresh.device = profile.device;
            fresh.device_key = profile.device_key;
            profile = fresh;
        } else {
            const bool dead = action.starts_with("deadzone");
            // The length of the name gives the position of the sign: 8 for deadzone, 9 for
            // threshold, 7 for trigger. The next line also uses 9 to recognize threshold. A '+'
            // there adds 1000; anything else, or nothing, subtracts it.
            const std::size_t name_size = dead ? 8 : action.starts_with("threshold") ? 9 : 7;
            std::int32_t& field = dead ? profile.deadzone : name_size == 9 ? profile.threshold : profile.trigger;
            const std::int32_t step = action.size() > name_size && action[name_size] == '+' ? 1000 : -1000;
            // A deadzone of 500 stepped down gives -500, stored as 0. The other two stop at 1000
            // and 32000.
            field = dead ? std::clamp(field + step, 0, 30000) : std::clamp(field + step, 1000, 32000);
        }
        pad_capture_row = -1;
        SaveControllerProfile();
        reopen();
    } else if (action == "check-updates" || action == "retry-updates") {
        StartUpdateCheck();
        OpenPopup("updates");
    } else if (action == "show-update") {
        OpenPopup("updates");
    } else if (action == "controllers") {
        if (controllers_window) {
            // The settings are loaded again before the page is drawn, which "pc-input" does not
            // do.
            LoadControllerSettings();
            reopen();
        } else {
            ClosePopup();
            command_callback("controllers");
        }
    } else if (action == "support") {
        command_callback("sessions");
        OpenPopup("support");
    } else if (OneOf(action, {"setup", "game", "tools", "help"})) {
        OpenPopup(action);
    } else if (std::find(std::begin(shell_actions), std::end(shell_actions), action) != std::end(shell_actions)) {
        // The popup is closed before the shell runs the command.
        ClosePopup();
        command_callback(action);
    } else {
        // Unknown names also go to the shell, but the popup stays open, as with "releases".
        command_callback(action);
    }
}

}  // namespace zvk::launcher
