// The players' input devices: the SDL game controllers in their slots, the pad state of any
// device in XInput's form, each player's device (explicit, automatic or the keyboard), the choice
// of a device with the exclusions it implies, the controller files other processes change, and
// the device picker's and device menu's markup.
#include "boot/services/config_file_reader.h"
#include "launcher/frontend/frontend.h"
#include "platform/text_encoding.h"

namespace zvk::launcher {
namespace {

// Highest valid device number, signed because the choices that are not devices, such as the
// keyboard, are negative and get compared with it.
constexpr std::int32_t last_device = static_cast<std::int32_t>(host::device_slot_count) - 1;
constexpr std::uint32_t error_device_not_connected = 1167;
constexpr std::uint64_t controller_file_request_limit = 8192;

// False for the negative choices and for numbers past the table, so callers test it before using a
// device as an array index.
bool IsDeviceId(std::int32_t device) { return device >= 0 && device <= last_device; }

// XInput's button bits of the game-controller buttons 0-14 (the guide button has none).
constexpr std::array<std::uint16_t, host::pad_button_count> xinput_bits{
    0x1000, 0x2000, 0x4000, 0x8000, 0x0020, 0x0000, 0x0010, 0x0040, 0x0080, 0x0100, 0x0200, 0x0001, 0x0002, 0x0004, 0x0008};

// The clamp must come before the narrowing. ThumbUp relies on it too: a stick at -32768 negates to
// 32768, which becomes 32767 instead of wrapping round to negative.
std::int16_t Thumb(std::int32_t value) { return static_cast<std::int16_t>(std::clamp(value, -32768, 32767)); }
// XInput's Y grows upwards, the slots' downwards.
std::int16_t ThumbUp(std::int32_t value) { return Thumb(-value); }
// Scales 0..32767 to 0..255, rounding down: 32767 gives 255, 16384 gives 127, and a negative
// reading gives 0. The multiplication comes first, as dividing first would leave 0 for everything
// but full pull; the largest product, 8355585, fits 32 bits.
std::uint8_t Trigger(std::int32_t value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 32767) * 255 / 32767); }

// The leading space lets callers append the result straight after a closing quote.
std::string Selected(bool selected) { return selected ? " selected=\"selected\"" : ""; }

}  // namespace

// ---- The assignment ---------------------------------------------------------------------------

void ControllerAssignment::Store(std::int32_t player, const host::ControllerConfig& config) {
    // A player outside 0..3 is ignored, which keeps the indexing below in range.
    if (player < 0 || player > 3) return;
    host::ControllerConfig& stored = configs[static_cast<std::size_t>(player)];
    // A changed device or key resets the player's last automatic device, while a change to other
    // settings keeps it. The comparison has to run before the copy, after which both sides would
    // be equal.
    if (stored.device != config.device || stored.device_key != config.device_key) last_automatic[static_cast<std::size_t>(player)] = -1;
    host::copy_controller_config(stored, config);
}

// The result is indexed by player and is a snapshot. Callers store it in resolved_devices and
// resolve again after changing the connections or the exclusions.
std::array<std::int32_t, 4> ControllerAssignment::Resolve(const std::array<bool, host::device_slot_count>& connected,
                                                          const host::DeviceSlots& slots) {
    return host::assign_player_devices(configs, last_automatic, excluded, connected, slots);
}

// Without slots the key is empty, which SaveDeviceAssignment takes as nothing to exclude or to
// lift.
std::string DeviceKey(std::int32_t device, const host::DeviceSlots* slots) {
    if (slots == nullptr) return {};
    return host::device_key_of(*slots, device);
}

// ---- The devices ------------------------------------------------------------------------------

void RefreshInputDevices(Ui& ui) {
    // 1.
    const std::uint64_t now = host::steady_tick_ms();
    // The next probe time is set before the load is tried, so a failed load also waits
    // sdl_load_retry_ms instead of being repeated on each call.
    if (!ui.sdl_controllers.ready() && now >= ui.next_device_probe) {
        ui.next_device_probe = now + host::sdl_load_retry_ms;
        ui.sdl_controllers.load_sdl2_game_controllers(ui.RuntimeFolder().string());
    }
    // 2. and 3.
    std::vector<host::DeviceSlot> listed;
    // A provider, when set, replaces the SDL listing entirely; the slots are updated the same way
    // from either list.
    if (ui.device_provider) {
        ui.device_provider(listed);
    } else {
        listed = ui.sdl_controllers.refresh_sdl_controllers();
    }
    host::update_sdl_device_slots(ui.device_slots, listed);
}

// Returns 0 for a connected device, as XInput does. Devices below first_controller_slot are passed
// to the XInput function; the rest are translated from their slot. Without an XInput function the
// state is left untouched, whereas for other devices it is cleared first, so a failure there
// leaves a neutral pad.
std::uint32_t GetPadState(Ui& ui, std::int32_t device, host::XInputState* state) {
    if (device >= 0 && device < static_cast<std::int32_t>(host::first_controller_slot))
        return ui.xinput_get_state ? ui.xinput_get_state(static_cast<std::uint32_t>(device), state) : error_device_not_connected;
    *state = host::XInputState{};
    // Turns away the negative choices as well as numbers past the table, before the slot is
    // indexed.
    if (!IsDeviceId(device)) return error_device_not_connected;
    const host::DeviceSlot& slot = ui.device_slots[static_cast<std::size_t>(device)];
    // A controller whose key holds only for this run is never offered nor assigned.
    if (!slot.connected || slot.session_only) return error_device_not_connected;
    // Buttons add up as bits: 0 and 6 held together give 0x1000 | 0x0010 = 0x1010. Button 5 has a
    // zero entry and so adds nothing.
    for (std::size_t button = 0; button < host::pad_button_count; ++button) {
        if (slot.pad.buttons[button]) state->gamepad.buttons |= xinput_bits[button];
    }
    state->gamepad.thumb_lx = Thumb(slot.pad.lx);
    state->gamepad.thumb_ly = ThumbUp(slot.pad.ly);
    state->gamepad.thumb_rx = Thumb(slot.pad.rx);
    state->gamepad.thumb_ry = ThumbUp(slot.pad.ry);
    state->gamepad.left_trigger = Trigger(slot.pad.lt);
    state->gamepad.right_trigger = Trigger(slot.pad.rt);
    return 0;
}

// The slot's name is returned unescaped, so markup builders pass the label through EscapeHtml.
// Labels count from one: device 0 is "Xbox / XInput 1".
std::string DeviceLabel(const Ui& ui, std::int32_t device) {
    if (device >= 0 && device < static_cast<std::int32_t>(host::first_controller_slot)) return "Xbox / XInput " + std::to_string(device + 1);
    if (IsDeviceId(device)) return ui.device_slots[static_cast<std::size_t>(device)].name;
    // A number past the table still gets a label, without touching the slots.
    if (device > last_device) return "Controller " + std::to_string(device + 1);
    if (device == host::device_keyboard_mouse) return "Mouse and keyboard";
    return "No device";
}

// The order matters: the slots are refreshed first, the connection flags are read from them, and
// only then are the players' devices resolved from both.
void Ui::RefreshDeviceStates() {
    RefreshInputDevices(*this);
    for (std::int32_t device = 0; device <= last_device; ++device) {
        host::XInputState state{};
        // Connected means that GetPadState succeeds, so a session-only controller counts as
        // disconnected here even while it is plugged in.
        device_connected[static_cast<std::size_t>(device)] = GetPadState(*this, device, &state) == 0;
    }
    resolved_devices = controller_assignment.Resolve(device_connected, device_slots);
}

// ---- The current player's choice --------------------------------------------------------------

bool Ui::IsDeviceAvailable(std::int32_t device) const {
    // Without a valid current player nothing is available. The lower bound is the keyboard's
    // number, so the keyboard, none and automatic pass on to the tests below.
    if (current_player < 0 || current_player > 3 || device < host::device_keyboard_mouse || device > last_device) return false;
    // These two name no particular device, so several players may have them at once.
    if (device == host::device_none || device == host::device_automatic) return true;
    // Only numbered devices need a connection; the keyboard skips this test and can only be
    // refused for belonging to another player.
    if (IsDeviceId(device) && !device_connected[static_cast<std::size_t>(device)]) return false;
    for (std::size_t other = 0; other < 4; ++other) {
        if (other == static_cast<std::size_t>(current_player)) continue;
        // Both tests are needed. An explicit choice reserves its device even while it resolves to
        // something else, and a device that another player got automatically or by key shows up
        // only in resolved_devices.
        if (controller_assignment.configs[other].device == device || resolved_devices[other] == device) return false;
    }
    return true;
}

// Keeps the picker's selection valid: keyboard and automatic select themselves, while for a
// gamepad a selection that is still available stays and otherwise the lowest available device
// number is taken.
void Ui::ResolveSelectedDevice() {
    if (picker_input_type == host::device_keyboard_mouse || picker_input_type == host::device_automatic) {
        picker_selection = picker_input_type;
        return;
    }
    if (picker_selection >= 0 && IsDeviceAvailable(picker_selection)) return;
    // Stays in place when the loop finds no available controller.
    picker_selection = host::device_none;
    for (std::int32_t device = 0; device <= last_device; ++device) {
        if (IsDeviceAvailable(device)) {
            picker_selection = device;
            return;
        }
    }
}

// Saves in two steps, first the exclusions file and then the player's profile. The exclusions in
// memory change only once the outcome of both is known, and a failed profile save undoes the first
// step. Returns true only when the profile was saved.
bool Ui::SaveDeviceAssignment(std::int32_t device) {
    // 1.
    RefreshDeviceStates();
    // 2.
    const bool explicit_choice = device != host::device_none && device != host::device_automatic;
    // Checked against the states refreshed just above, since a device may have gone or been taken
    // after the list was drawn. None and automatic need no availability, only a valid player.
    if (current_player < 0 || current_player > 3 || device < host::device_keyboard_mouse || device > last_device ||
        (explicit_choice && !IsDeviceAvailable(device))) {
        ResolveSelectedDevice();
        OpenPopup("controllers");
        SetText("dialog-note", "That device is disconnected or belongs to another player. Choose an available device.");
        return false;
    }
    // The player was checked above, so the index is within 0..3.
    const auto player = static_cast<std::size_t>(current_player);
    // 3.
    host::ControllerConfig rollback;
    // Taken before step 7 overwrites the profile, so that step 10 can put it back.
    host::copy_controller_config(rollback, controller_configs[player]);
    // The old set is kept for writing back, and the changes go into a copy, so an early return
    // leaves the assignment's own set as it was.
    const std::set<std::string> old_set = controller_assignment.excluded;
    std::set<std::string> new_set = old_set;
    // 4.
    const std::string new_key = DeviceKey(device, &device_slots);
    const std::int32_t resolved = resolved_devices[player];
    // The device being left, or none when nothing is left: with device 5 resolved, choosing 6
    // gives 5, while choosing 5 again or automatic gives none. Excluding the device in those last
    // cases would take away the one just chosen, or one that automatic choice may want.
    const std::int32_t previous = device == host::device_automatic || device == resolved ? host::device_none : resolved;
    const std::string previous_key = DeviceKey(previous, &device_slots);
    // 5. Leaving a controller keeps automatic choice off it; choosing one lifts that.
    if ((!new_key.empty() && !host::set_device_excluded(new_set, new_key, false)) ||
        (!previous_key.empty() && !host::set_device_excluded(new_set, previous_key, true))) {
        // Nothing has been written or changed yet, so returning needs no undo.
        SetText("dialog-note", "Could not save the controller removal preference.");
        return false;
    }
    // 6.
    const bool exclusions_written = new_set != old_set;
    // Written only when the set really changed. On failure the profile and the exclusions in
    // memory are still the old ones.
    if (exclusions_written && !WriteProfileFile("controller-auto.ini", host::format_controller_auto_config(new_set))) return false;
    // 7.
    host::ControllerConfig& profile = controller_configs[player];
    // Devices from first_controller_slot on are stored by their key instead of their slot number.
    // XInput devices, the keyboard, none and automatic are stored by number with an empty key.
    const bool by_slot = device >= static_cast<std::int32_t>(host::first_controller_slot);
    profile.device = by_slot ? host::device_by_key : device;
    profile.device_key = by_slot ? device_slots[static_cast<std::size_t>(device)].key : std::string();
    // 8.
    if (SaveControllerProfile()) {
        // 9.
        controller_assignment.excluded = std::move(new_set);
        // Runs after the new exclusions are in place, because Resolve reads them.
        resolved_devices = controller_assignment.Resolve(device_connected, device_slots);
        // Drops any capture in progress and the picker's state before the popup is opened again
        // for the new device.
        pad_capture_row = key_capture_row = -1;
        device_picker_open = false;
        mapping_settings_view = false;
        selected_input = -100;
        key_capture_armed = false;
        // A keyboard player is moved from the advanced tab to the settings tab.
        if (PlayerUsesKeyboard() && modern_advanced_tab) {
            modern_advanced_tab = false;
            modern_settings_tab = true;
        }
        OpenPopup("controllers");
        if (Rml::Element* body = FindElement("dialog-body")) body->SetScrollTop(0.0f);
        return true;
    }
    // 10. The previous device stays in force.
    host::copy_controller_config(profile, rollback);
    // Stays true when no exclusions were written, as there is then nothing to put back.
    bool restored = true;
    if (exclusions_written) restored = WriteProfileFile("controller-auto.ini", host::format_controller_auto_config(old_set));
    // If the old set could not be written back, memory keeps the new one, the last set whose write
    // succeeded. The new set is still intact here, since it is moved from only on the success
    // path.
    controller_assignment.excluded = restored ? old_set : new_set;
    resolved_devices = controller_assignment.Resolve(device_connected, device_slots);
    SetText("dialog-note", restored ? "Could not save the device assignment."
                                    : "Could not save the device assignment or restore its removal preference.");
    return false;
}

// ---- Files other processes change -------------------------------------------------------------

void Ui::PollControllerFiles() {
    // The controllers window edits the files itself, and an open controllers popup owns them.
    if (controllers_window || open_popup == "controllers") return;
    // 1.
    if (!controller_file_reader) {
        std::vector<boot::services::ConfigFileRequest> requests;
        // The order of the requests is the order in which the results are read: the exclusions at
        // index 0 and player n at n + 1, five in all.
        requests.push_back({profile_folder / "controller-auto.ini", controller_file_request_limit});
        for (std::int32_t player = 0; player < 4; ++player)
            requests.push_back({profile_folder / ControllerFileName(player), controller_file_request_limit});
        // Made on the first poll that gets this far and then kept; later polls only look at its
        // newest result.
        controller_file_reader = std::make_unique<boot::services::ConfigFileReader>();
        controller_file_reader->start_config_reader(std::move(requests), &boot::services::read_config_file);
    }
    // 2.
    boot::services::ConfigFileValues newest = controller_file_reader->newest();
    // Leaves when there is no result yet or when it is the one already applied. The size test
    // guards the fixed indices 0 to 4 used below.
    if (!newest || newest == controller_file_result || newest->size() != 5) return;
    controller_file_result = newest;
    const auto status_of = [](const boot::services::ConfigFileValue& value) {
        return static_cast<boot::services::ConfigFileStatus>(value.status);
    };
    // 2.1.
    const boot::services::ConfigFileValue& auto_file = (*newest)[0];
    // A missing file means that no device is excluded. Any status other than absent or read keeps
    // the current set, so a failed read does not lose it.
    if (status_of(auto_file) == boot::services::ConfigFileStatus::absent) {
        controller_assignment.excluded.clear();
    } else if (status_of(auto_file) == boot::services::ConfigFileStatus::read) {
        host::parse_controller_auto_config(auto_file.content, controller_assignment.excluded);
    }
    // 2.2.
    for (std::int32_t player = 0; player < 4; ++player) {
        // Skips the exclusions at index 0: player 0 is at 1 and player 3 at 4.
        const boot::services::ConfigFileValue& file = (*newest)[static_cast<std::size_t>(player) + 1];
        host::ControllerConfig& profile = controller_configs[static_cast<std::size_t>(player)];
        // The profile is applied only when its file was read and parsed; unlike the exclusions, a
        // missing file clears nothing here.
        if (status_of(file) == boot::services::ConfigFileStatus::read && host::parse_controller_config(file.content, profile))
            ApplyControllerProfile(player);
    }
    // 2.3.
    resolved_devices = controller_assignment.Resolve(device_connected, device_slots);
}

// ---- What the controllers popup shows ---------------------------------------------------------

void Ui::RefreshAssignmentStatus() {
    // The popup can be open without this element, and then there is nothing to update.
    if (open_popup != "controllers" || FindElement("assignment") == nullptr) return;
    const auto player = static_cast<std::size_t>(std::clamp(current_player, 0, 3));
    const std::int32_t choice = controller_configs[player].device;
    const std::int32_t resolved = resolved_devices[player];
    // Tests the range first, since a resolved device may be negative and must not index the flags.
    const auto connected = [this](std::int32_t device) {
        return IsDeviceId(device) && device_connected[static_cast<std::size_t>(device)];
    };
    // 1.
    const std::string assigned = "Assigned to Player " + std::to_string(player + 1);
    // The first matching case wins. Automatic choice with no device resolved gives "No available
    // input device", whereas a chosen controller that is unplugged gives "Reconnect or change
    // device".
    std::string text;
    if (choice == host::device_none) {
        text = "Choose an input device";
    } else if (PlayerUsesKeyboard()) {
        text = choice == host::device_automatic ? "Automatic keyboard fallback" : assigned;
    } else if (connected(resolved)) {
        text = choice == host::device_automatic ? "Automatically selected" : assigned;
    } else if (choice < 0 && choice != host::device_by_key && resolved < 0) {
        // A choice by key is left out because it names a particular controller, which can be
        // reconnected.
        text = "No available input device";
    } else {
        text = "Reconnect or change device";
    }
    SetText("assignment", text);
    // 2.
    for (std::size_t other = 0; other < 4; ++other) {
        const std::int32_t device = resolved_devices[other];
        // The keyboard is tested first because its number is negative too and would otherwise read
        // "Not connected".
        std::string label = device == host::device_keyboard_mouse ? "Keyboard"
                            : device < 0                          ? "Not connected"
                                                                  : DeviceLabel(*this, device);
        if (device >= 0 && !connected(device)) label += " (offline)";
        SetText(("tab-device" + std::to_string(other)).c_str(), label);
    }
    // 3. Nothing to capture from without a connected pad.
    const bool learnable = connected(resolved);
    for (int row = 0; row < 14; ++row) {
        Rml::Element* learn = FindElement(("action-learn" + std::to_string(row)).c_str());
        if (learn == nullptr) continue;
        // The class and the attribute are changed together and in both directions, so a pad that
        // comes back enables the rows again without new markup.
        learn->SetClass("disabled", !learnable);
        if (learnable) {
            learn->RemoveAttribute("disabled");
        } else {
            learn->SetAttribute("disabled", "disabled");
        }
    }
}

// Empty while the picker is closed. The selection is resolved before any markup is built, so the
// list and the buttons agree on which device is selected and whether one exists.
std::string Ui::DevicePickerMarkup() {
    if (!device_picker_open) return {};
    ResolveSelectedDevice();
    const auto player = static_cast<std::size_t>(std::clamp(current_player, 0, 3));
    std::string rml =
        "<div id=\"device-picker\" class=\"device-picker\"><div class=\"label\">CHOOSE INPUT DEVICE</div><div "
        "class=\"device-row\"><span>Input type</span><select id=\"input-type\" data-action=\"input-type\">";
    // The values are input types: -3 and -1 are the keyboard's and automatic's own numbers, while
    // 0 stands for gamepads in general, with the controller itself picked in the second list.
    rml += "<option value=\"0\"" + Selected(picker_input_type == 0) + ">Gamepad</option>";
    rml += "<option value=\"-3\"" + Selected(picker_input_type == -3) + ">Mouse and keyboard</option>";
    rml += "<option value=\"-1\"" + Selected(picker_input_type == -1) + ">Automatic</option></select></div>";
    // Decides whether the apply button is enabled; automatic leaves it true.
    bool usable = true;
    if (picker_input_type == host::device_keyboard_mouse) {
        usable = IsDeviceAvailable(host::device_keyboard_mouse);
        rml += std::string("<p class=\"muted\">") +
               (usable ? "Use keyboard keys, mouse buttons and mouse look."
                       : "Mouse and keyboard belong to another player. Remove them there first.") +
               "</p>";
    } else if (picker_input_type == host::device_automatic) {
        rml += "<p class=\"muted\">Use the next free controller. Player 1 falls back to keyboard when no controller has "
               "been assigned.</p>";
    } else {
        // Negative only when ResolveSelectedDevice found no available controller; the list is then
        // disabled and holds a single placeholder.
        usable = picker_selection >= 0;
        rml += "<div class=\"device-row\"><span>Controller</span><select id=\"available-device\" data-action=\"device\"";
        if (!usable) rml += " disabled=\"disabled\"";
        rml += ">";
        if (!usable) rml += "<option value=\"-2\">No available controllers</option>";
        for (std::int32_t device = 0; device <= last_device; ++device) {
            if (!IsDeviceAvailable(device)) continue;
            rml += "<option value=\"" + std::to_string(device) + "\"" + Selected(device == picker_selection) + ">" +
                   EscapeHtml(DeviceLabel(*this, device)) + "</option>";
        }
        rml += "</select>" + MenuItemMarkup(*this, "device-refresh", "Refresh", false) +
               "</div><p class=\"muted\">Only connected controllers available to this player are listed. Remove a device "
               "from another player to move it here.</p>";
    }
    rml += "<div class=\"picker-actions\">" +
           MenuItemMarkup(*this, "device-apply", controller_configs[player].device == host::device_none ? "Add" : "Use device",
                          !usable) +
           MenuItemMarkup(*this, "device-cancel", "Cancel", false) + "</div></div>";
    return rml;
}

// Offers each device as a button of its own instead of a selection to apply. It changes nothing
// and relies on the connection flags and resolved devices of the last refresh.
std::string Ui::DeviceMenuMarkup() const {
    const auto player = static_cast<std::size_t>(std::clamp(current_player, 0, 3));
    // The same ownership rule as IsDeviceAvailable, but for the clamped player, so the list and
    // its heading speak of the same one.
    const auto held_by_other = [this, player](std::int32_t device) {
        for (std::size_t other = 0; other < 4; ++other) {
            if (other != player && (controller_assignment.configs[other].device == device || resolved_devices[other] == device))
                return true;
        }
        return false;
    };
    // Inserts both texts as they are, so the caller escapes a device's name. The result contains
    // tags, which makes McButtonMarkup take it over without wrapping it.
    const auto option = [](bool selected, std::string_view name, std::string_view detail) {
        return "<span class=\"mc-device-option-copy\"><strong>" + std::string(name) + "</strong><span>" + std::string(detail) +
               "</span></span><span class=\"mc-device-option-tag\">" + (selected ? "Selected" : "Available") + "</span>";
    };
    std::string rml = "<button class=\"mc-device-dismiss\" data-action=\"device-cancel\" aria-label=\"Close device list\"/><div "
                      "id=\"device-picker\" class=\"mc-device-menu\"><div class=\"mc-device-menu-heading\">Connected devices "
                      "available to Player " +
                      std::to_string(player + 1) + "</div>";
    bool any = false;
    for (std::int32_t device = 0; device <= last_device; ++device) {
        // Ownership looks at the other players only, so this player's own device stays in the list
        // and is marked as selected.
        if (!device_connected[static_cast<std::size_t>(device)] || held_by_other(device)) continue;
        any = true;
        const bool selected = device == resolved_devices[player];
        const char* detail = device < static_cast<std::int32_t>(host::first_controller_slot) ? "XInput \u00b7 Xbox layout"
                                                                                             : "Connected \u00b7 saved device identity";
        // The device number ends the action: device 2 gives "mc-device-pick-2", and the keyboard,
        // -3, gives the double dash in "mc-device-pick--3".
        rml += McButtonMarkup("mc-device-pick-" + std::to_string(device), option(selected, EscapeHtml(DeviceLabel(*this, device)), detail),
                              "mc-device-option", selected, false);
    }
    if (!any) rml += "<p class=\"mc-device-empty\">No unused controllers are connected.</p>";
    // The keyboard has no connection test, so it is offered unless another player holds it.
    if (!held_by_other(host::device_keyboard_mouse)) {
        const bool selected = PlayerUsesKeyboard();
        rml += McButtonMarkup("mc-device-pick--3", option(selected, "Mouse and keyboard", "Keys, mouse buttons and mouse look"),
                              "mc-device-option", selected, false);
    }
    rml += "<div class=\"mc-device-menu-footer\">" + MenuItemMarkup(*this, "device-refresh", "Refresh", false) +
           MenuItemMarkup(*this, "device-cancel", "Cancel", false) + "</div></div>";
    return rml;
}

// Builds a button whose classes also choose its content: the clear and close classes show an icon
// in place of the label and add a spoken name. The label is not escaped here, so callers must pass
// text that is ready for markup.
std::string McButtonMarkup(std::string_view action, std::string_view label, std::string_view classes, bool selected, bool disabled) {
    const std::string_view class_list = classes;
    std::string content;
    std::string aria;
    if (class_list.find("mc-row-clear") != std::string_view::npos) {
        content = "<img class=\"mc-clear-icon\" src=\"controls-art/ui-details.tga\" rect=\"320 0 32 32\"/>";
        aria = " aria-label=\"Clear binding\"";
    } else if (class_list.find("mc-overlay-close") != std::string_view::npos) {
        content = "<span class=\"mc-close-icon\"><span/><span/></span>";
    } else {
        // A label with a "<" is taken as finished markup and any other is wrapped in a span.
        // Escaped text holds "&lt;" instead and is therefore still wrapped as text.
        content = label.find('<') != std::string_view::npos ? std::string(label) : "<span>" + std::string(label) + "</span>";
    }
    if (class_list.find("mc-overlay-close") != std::string_view::npos) aria = " aria-label=\"Close dialog\"";
    // The action serves as both the data-action and, prefixed with "action-", the element's id, so
    // an action used twice in one document would give two elements the same id.
    const std::string id(action);
    return "<button id=\"action-" + id + "\" data-action=\"" + id + "\" class=\"mc-button " + std::string(classes) +
           (selected ? " selected" : "") + (disabled ? " disabled" : "") + "\"" + (disabled ? " disabled=\"disabled\"" : "") + aria +
           ">" + content + "</button>";
}

}  // namespace zvk::launcher
