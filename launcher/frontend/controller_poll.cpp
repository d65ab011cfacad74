// The main window's controller poll, once a frame: each device slot's connection and first
// press announced, the gamepad and keyboard binding captures stepped, the pads turned into UI
// navigation and the play shortcut, the controllers popup rebuilt when the devices change, and
// the modern capture's tick with the modern page's pad navigation.
#include "launcher/frontend/frontend.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zvk::launcher {
namespace {

namespace wm = platform::window_message;

// The counts are kept signed because device numbers can be negative. Compared with an unsigned
// count, -1 would turn into a huge value.
constexpr std::int32_t slot_count = static_cast<std::int32_t>(host::device_slot_count);
constexpr std::int32_t first_sdl_slot = static_cast<std::int32_t>(host::first_controller_slot);
// Thresholds are compared strictly, so 16000 is still at rest and 16001 counts. Menu navigation
// asks for a slightly harder push than a capture does.
constexpr std::int32_t pad_axis_threshold = 16000;
constexpr std::int32_t navigation_threshold = 18000;
constexpr double back_hold_seconds = 0.6;
constexpr double capture_seconds = 12.0;
// The same two buttons appear in two forms: as bits of XInput's button word here, and as flag
// positions in the code_ constants below. B is bit 0x2000 and flag 1.
constexpr std::uint16_t pad_a = 0x1000, pad_b = 0x2000;
constexpr std::uint32_t vk_tab = 0x09, vk_escape = 0x1B, vk_shift = 0x10;
constexpr std::int32_t code_b = 1, code_dpad_up = 11, code_dpad_down = 12, code_dpad_left = 13, code_dpad_right = 14;

// XInput's button bits of the flags 0-14 (the state has no guide button).
constexpr std::array<std::uint16_t, 15> flag_bits{0x1000, 0x2000, 0x4000, 0x8000, 0x0020, 0x0000, 0x0010, 0x0040,
                                                  0x0080, 0x0100, 0x0200, 0x0001, 0x0002, 0x0004, 0x0008};


// The result indexes arrays of four players, so an out-of-range player is clamped: -1 becomes 0
// and 7 becomes 3.
std::size_t PlayerOf(const Ui& ui) { return static_cast<std::size_t>(std::clamp(ui.current_player, 0, 3)); }

// Must hold before a device number is used as an index. The keyboard and "no device" also travel
// in the same variables.
bool IsSlot(std::int32_t device) { return device >= 0 && device < slot_count; }

/// A trigger byte on the sticks' scale, truncated toward zero.
std::int32_t ScaledTrigger(std::uint8_t value) { return value * 32767 / 255; }

// Writes both flags of each axis, true or false, so a second call with other thresholds fully
// replaces the first. A left stick Y of 20000 against 16000 sets flag 15 + 2 x 1 = 17 and clears
// 18.
void SetAxisFlags(PadInputFlags& flags, const std::array<std::int32_t, 6>& axes, std::int32_t stick_threshold,
                  std::int32_t trigger_threshold) {
    for (std::size_t a = 0; a < axes.size(); ++a) {
        const std::int32_t threshold = a < 4 ? stick_threshold : trigger_threshold;
        flags[15 + 2 * a] = axes[a] > threshold;
        flags[16 + 2 * a] = axes[a] < -threshold;
    }
}

/// The SDL record of a connected controller slot, else none.
const host::PadState* SdlRecord(const Ui& ui, std::int32_t device) {
    // The range is tested before the cast and the lookup. The pointer returned refers into the
    // Ui's own slot array, so it is for use at once and not for keeping.
    if (device < first_sdl_slot || device >= slot_count) return nullptr;
    const host::DeviceSlot& slot = ui.device_slots[static_cast<std::size_t>(device)];
    return slot.connected ? &slot.pad : nullptr;
}

/// The gamepad capture's flags: XInput's form, or the SDL record's values where there is one.
PadInputFlags CaptureFlags(const Ui& ui, std::int32_t device, const host::XInputState& state) {
    PadInputFlags flags = DecodePadButtons(state);
    if (const host::PadState* pad = SdlRecord(ui, device)) {
        // Stopping at 15 keeps extra buttons of the record out of the axis flags, which begin
        // there. If the record has fewer buttons, the decoded XInput values stay in the rest.
        for (std::size_t b = 0; b < pad->buttons.size() && b < 15; ++b) flags[b] = pad->buttons[b];
        SetAxisFlags(flags, {pad->lx, pad->ly, pad->rx, pad->ry, pad->lt, pad->rt}, pad_axis_threshold, pad_axis_threshold);
    }
    return flags;
}

// Returns the first set flag or -1 when none is. Buttons fill 0 to 14 and axes start at 15, so a
// button beats a stick moved in the same frame.
std::int32_t LowestFlag(const PadInputFlags& flags) {
    const auto at = std::find(flags.begin(), flags.end(), true);
    return at == flags.end() ? -1 : static_cast<std::int32_t>(at - flags.begin());
}

bool AnyFlag(const PadInputFlags& flags) { return LowestFlag(flags) >= 0; }

/// The left stick as D-pad bits: 1 up, 2 down, 4 left, 8 right (XInput's Y grows upwards).
std::uint16_t StickDirections(const host::XInputGamepad& pad) {
    // The four values equal XInput's own D-pad bits, which lets the poll combine stick and buttons
    // with a plain OR. Opposite directions cannot both be set, but a diagonal sets two bits, such
    // as 1 and 8.
    std::uint16_t bits = 0;
    if (pad.thumb_ly > navigation_threshold) bits |= 1;
    if (pad.thumb_ly < -navigation_threshold) bits |= 2;
    if (pad.thumb_lx < -navigation_threshold) bits |= 4;
    if (pad.thumb_lx > navigation_threshold) bits |= 8;
    return bits;
}

/// What the back action does to a pending capture: the modern one closes with its note, the
/// others end and the popup shows the page again.
void CancelCapture(Ui& ui) {
    // CloseModernOverlay reopens the popup itself, so this branch returns instead of rebuilding
    // the page twice.
    if (ui.modern_overlay == "capture") {
        ui.CloseModernOverlay("Cancelled.");
        return;
    }
    ui.pad_capture_row = -1;
    ui.key_capture_row = -1;
    ui.OpenPopup("controllers");
}

// Null when there is no document, no context or no focus, so callers have to test the result.
Rml::Element* FocusedElement(const Ui& ui) {
    if (ui.document == nullptr || ui.document->GetContext() == nullptr) return nullptr;
    return ui.document->GetContext()->GetFocusElement();
}

}  // namespace

// The whole text must be an integer in range. "12" gives 12, while "12px", "5.5", an empty or
// missing attribute and an overflowing number give the fallback.
std::int32_t IntegerAttribute(const Rml::Element* element, const char* name, std::int32_t fallback) {
    const Rml::String text = element->GetAttribute<Rml::String>(name, "");
    if (text.empty()) return fallback;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() ? value : fallback;
}

// ---- Pad input flags --------------------------------------------------------------------------

PadInputFlags DecodePadButtons(const host::XInputState& state) {
    PadInputFlags flags{};
    const host::XInputGamepad& pad = state.gamepad;
    // The entry for flag 5 has no bit, so that flag stays false here. It can only come from an SDL
    // record.
    for (std::size_t b = 0; b < flag_bits.size(); ++b) flags[b] = flag_bits[b] != 0 && (pad.buttons & flag_bits[b]) != 0;
    // XInput's Y is negated so that a positive value means down, as in the SDL record. In 32 bits
    // -32768 becomes 32768 without overflow. A trigger byte of 125 scales to 16062 and passes the
    // threshold, while 124 gives 15933 and does not.
    SetAxisFlags(flags, {pad.thumb_lx, -static_cast<std::int32_t>(pad.thumb_ly), pad.thumb_rx, -static_cast<std::int32_t>(pad.thumb_ry),
                         ScaledTrigger(pad.left_trigger), ScaledTrigger(pad.right_trigger)},
                 pad_axis_threshold, pad_axis_threshold);
    return flags;
}

// Like CaptureFlags, but with the player's own thresholds. It returns all flags false when there
// is no device or its state cannot be read, which callers see as everything released.
PadInputFlags ModernPadFlags(Ui& ui) {
    const std::size_t player = PlayerOf(ui);
    const std::int32_t device = ui.resolved_devices[player];
    host::XInputState state{};
    if (device < 0 || GetPadState(ui, device, &state) != 0) return {};
    PadInputFlags flags = DecodePadButtons(state);
    std::array<std::int32_t, 6> axes{state.gamepad.thumb_lx, -static_cast<std::int32_t>(state.gamepad.thumb_ly),
                                     state.gamepad.thumb_rx, -static_cast<std::int32_t>(state.gamepad.thumb_ry),
                                     ScaledTrigger(state.gamepad.left_trigger), ScaledTrigger(state.gamepad.right_trigger)};
    if (const host::PadState* pad = SdlRecord(ui, device)) {
        // The SDL record, where there is one, overrides the XInput form for buttons and axes. Its
        // Y values already grow downwards, so they are taken without a sign change.
        for (std::size_t b = 0; b < pad->buttons.size() && b < 15; ++b) flags[b] = pad->buttons[b];
        axes = {pad->lx, pad->ly, pad->rx, pad->ry, pad->lt, pad->rt};
    }
    const host::PlayerInputSettings& settings = ui.modern_settings[player];
    // Replaces the axis flags that DecodePadButtons set with the fixed threshold. Button flags are
    // left alone.
    SetAxisFlags(flags, axes, settings.axis_threshold, settings.trigger_threshold);
    return flags;
}

// ---- The captures' shared steps ---------------------------------------------------------------

bool Ui::HoldToCancelCapture(PadInputFlags& flags, bool armed) {
    // Lets B both cancel and be bound. It returns true once the capture has been cancelled, and
    // the caller must then stop. It may also change the B flag, so it has to run before the flags
    // are searched for a code.
    if (!overlay_shown || pad_page != 1 || !armed) return false;
    const double now = Now();
    if (flags[code_b]) {
        if (!back_hold_active) {
            back_hold_active = true;
            back_hold_start = now;
        }
        // A held B is never captured; a released one is, below.
        flags[code_b] = false;
        // With B down at 10.0 s, a release at 10.3 raises the flag for one frame and B is
        // captured. Still held at 10.7, it cancels the capture.
        if (now - back_hold_start >= back_hold_seconds) {
            back_hold_active = false;
            CancelCapture(*this);
            return true;
        }
    } else if (back_hold_active) {
        back_hold_active = false;
        flags[code_b] = true;
    }
    return false;
}

// Clears all pending state before the popup is rebuilt. The note goes into dialog_note, not into
// the page's text, so that it is still there after the rebuild.
void Ui::CloseModernOverlay(std::string_view note) {
    modern_capture_action = -1;
    modern_capture_player = -1;
    modern_overlay.clear();
    save_error_pending = false;
    conflict_action = -1;
    conflict_input = -1;
    dialog_note = note;
    if (open_popup == "controllers") OpenPopup("controllers");
}

// ---- The poll ---------------------------------------------------------------------------------

void Ui::PollControllers() {
    // 1. to 3.
    const bool active = !controllers_window && window_focus_test && window_focus_test();
    // Read once before the walk. If one pad ends the capture, the other pads of this frame still
    // count as being in a capture and do not start navigating.
    const bool capture_in_overlay = overlay_shown && (pad_capture_row >= 0 || key_capture_row >= 0 || modern_overlay == "capture");
    // Focus is needed in this poll and in the previous one, so a button pressed while another
    // window was in front does not act on the frame that focus returns. The old value must be read
    // before the next line overwrites it.
    const bool nav_allowed = active && foreground_at_last_poll && (open_popup.empty() || IsMenuOpen() || overlay_shown);
    foreground_at_last_poll = active;
    bool handled = false;
    // 4.
    PollControllerFiles();
    // These copies are taken before the refresh, as step 7 compares them with the state after the
    // walk to find out whether anything changed.
    const bool keyboard_before = PlayerUsesKeyboard();
    const std::array<bool, host::device_slot_count> connected_before = device_connected;
    const std::array<std::int32_t, 4> resolved_before = resolved_devices;
    RefreshInputDevices(*this);
    // 5. The device walk.
    const auto suffix_of = [this](std::int32_t device) {
        // Counts down, so if players 2 and 4 share a device the text names player 4. An unassigned
        // device gives an empty text.
        for (std::int32_t p = 3; p >= 0; --p) {
            if (resolved_devices[static_cast<std::size_t>(p)] == device) return " - Player " + std::to_string(p + 1);
        }
        return std::string();
    };
    for (std::int32_t g = 0; g < slot_count; ++g) {
        const auto slot = static_cast<std::size_t>(g);
        // 1. and 2.
        const std::string suffix = suffix_of(g);
        host::XInputState state{};
        const bool present = GetPadState(*this, g, &state) == 0;
        const std::uint16_t buttons = present ? state.gamepad.buttons : 0;
        // Keeps only the bits that were up in the last frame: with 0x1000 before and 0x3000 now,
        // the result is 0x2000. An absent pad reads as 0.
        const auto pressed_buttons = static_cast<std::uint16_t>(buttons & ~pad_prev_buttons[slot]);
        // Uses the list from before the refresh, so a pad that has just appeared cannot navigate
        // or start the game with a button already held.
        const bool was_connected = connected_before[slot];
        // 3. and 4.
        if (present != device_connected[slot]) {
            device_connected[slot] = present;
            // Each new connection announces its first press again, and only that one.
            pad_active_noted[slot] = false;
            resolved_devices = controller_assignment.Resolve(device_connected, device_slots);
            ShowToast(DeviceLabel(*this, g) + (present ? " connected" + suffix_of(g) : " disconnected" + suffix));
        } else if (pressed_buttons != 0 && !pad_active_noted[slot]) {
            pad_active_noted[slot] = true;
            ShowToast(DeviceLabel(*this, g) + " active" + suffix);
        }
        // 5. A gamepad's B backs out of a keyboard capture in the overlay.
        if (capture_in_overlay && nav_allowed && !handled && present && was_connected &&
            (key_capture_row >= 0 || (modern_overlay == "capture" && IsKeyboardContext())) && (pressed_buttons & pad_b) != 0) {
            // Setting handled keeps the same B press from also closing the page in step 8. It
            // holds for the remaining slots too, so one frame carries out one action at most.
            CancelCapture(*this);
            handled = true;
        }
        // 6.
        if (pad_capture_row >= 0 && g == resolved_devices[PlayerOf(*this)]) StepPadCapture(g, present, state);
        // 7.
        const std::uint16_t directions = present ? StickDirections(state.gamepad) : 0;
        // The new directions must be worked out before the stored ones are replaced. Outside the
        // overlay the stick does not navigate, but its state is still tracked.
        std::uint16_t newly = directions & ~pad_prev_stick[slot];
        pad_prev_stick[slot] = directions;
        if (!overlay_shown) newly = 0;
        const auto pressed = static_cast<std::uint16_t>(newly | pressed_buttons);
        // 8. The repeat runs every frame so that its state stays current.
        const bool step_allowed = nav_allowed && !capture_in_overlay && !handled && present && was_connected;
        const std::int32_t repeat = RepeatHeldDirection(g, directions | buttons, pressed,
                                                        step_allowed && overlay_shown && !quit_confirm_open && modern_overlay.empty());
        // A repeated direction is merged with the real presses, so HandlePadButtons treats both
        // alike.
        if (step_allowed) handled = HandlePadButtons(buttons, static_cast<std::uint16_t>(repeat | pressed));
        // 9. A on the home screen plays.
        if (nav_allowed && !handled && (pressed_buttons & pad_a) != 0 && present && was_connected && open_popup.empty() &&
            !last_snapshot.game_running && !last_snapshot.worker_running && !last_snapshot.game_image_path.empty() &&
            !last_snapshot.runtime_text.empty() && command_callback) {
            // Reached only with no popup open, no game or worker running, and both a game image
            // and a runtime known. An A that already did something in step 8 does not get here.
            command_callback("play");
            handled = true;
        }
        // 10.
        pad_prev_buttons[slot] = buttons;
    }
    // 6.
    resolved_devices = controller_assignment.Resolve(device_connected, device_slots);
    // 7. The device-change refresh.
    const std::size_t player = PlayerOf(*this);
    const bool keyboard_changed = PlayerUsesKeyboard() != keyboard_before;
    if (open_popup == "controllers" &&
        (device_connected != connected_before || resolved_devices != resolved_before || keyboard_changed)) {
        pad_capture_row = -1;
        key_capture_row = -1;
        // Input codes depend on the device: 1 is B on a pad but the left mouse button on the
        // keyboard. A selection kept across the change would point at another input, so it goes
        // back to none.
        if (resolved_devices[player] != resolved_before[player] || keyboard_changed) selected_input = -100;
        if (modern_overlay == "capture") {
            // The overlay is cleared by hand here, since the single OpenPopup below rebuilds the
            // page for all of these changes at once.
            modern_capture_action = -1;
            modern_overlay.clear();
            dialog_note = "Capture cancelled because a device changed.";
        }
        ResolveSelectedDevice();
        OpenPopup("controllers");
        if (keyboard_changed) {
            if (Rml::Element* body = FindElement("dialog-body")) body->SetScrollTop(0.0f);
        }
    }
    // 8. The keyboard capture's release test and time-out.
    if (key_capture_row >= 0 && !key_capture_armed && all_keys_released && all_keys_released()) {
        key_capture_armed = true;
        SetText("dialog-note", "Press a key, mouse button or scroll the wheel. Esc cancels. F11 is reserved.");
    }
    if (key_capture_row >= 0 && Now() > key_capture_deadline) {
        key_capture_row = -1;
        OpenPopup("controllers");
        // The text is set after OpenPopup, as the rebuild would otherwise replace the element it
        // was written to.
        SetText("dialog-note", "Binding timed out. No binding was changed.");
    }
    // 9.
    TickModernCapture();
    // 10.
    if (overlay_shown && (open_popup == "controllers" || open_popup == "video" || open_popup == "audio")) SyncPadFocus();
    // 11.
    RefreshAssignmentStatus();
    // 12.
    for (std::size_t p = 0; p < 4; ++p) {
        Rml::Element* mark = FindElement(("p" + std::to_string(p + 1)).c_str());
        if (mark == nullptr) continue;
        const std::int32_t device = resolved_devices[p];
        // Mouse and keyboard count as connected without a slot. The slot test comes before the
        // lookup to keep the index in range.
        mark->SetClass("connected", device == host::device_keyboard_mouse ||
                                        (IsSlot(device) && device_connected[static_cast<std::size_t>(device)]));
    }
    // 13.
    if (pad_capture_row >= 0 && Now() > pad_capture_deadline) {
        pad_capture_row = -1;
        OpenPopup("controllers");
        SetText("dialog-note", "Mapping timed out. No binding was changed.");
    }
    // 14.
    toast.Animate(toast_clock ? toast_clock() : 0.0, reduced_motion);
}

void Ui::StepPadCapture(std::int32_t device, bool present, const host::XInputState& state) {
    // 1. The note outlives the rebuild the device change brings later in this frame.
    if (!present) {
        pad_capture_row = -1;
        dialog_note = "Controller disconnected. Select a device and retry.";
        OpenPopup("controllers");
        SetText("dialog-note", dialog_note);
        return;
    }
    // 2. and 3.
    PadInputFlags flags = CaptureFlags(*this, device, state);
    // Comes before the search for a code, because a held B is masked out and a released B is put
    // in by this call.
    if (HoldToCancelCapture(flags, pad_capture_armed)) return;
    // 4. Whatever was held as the capture began must be let go first.
    if (!pad_capture_armed) {
        // Without this wait, the A press that chose the row would be bound to it at once. The
        // frame that arms the capture binds nothing.
        if (AnyFlag(flags)) return;
        pad_capture_armed = true;
        SetText("dialog-note", overlay_shown ? "Press a button or move an axis. Hold B to cancel."
                                             : "Press the new button or move an axis. Esc cancels.");
        return;
    }
    // 5. The lowest code wins a tie.
    const std::int32_t code = LowestFlag(flags);
    if (code < 0) return;
    host::ControllerConfig& profile = controller_configs[PlayerOf(*this)];
    // A row outside the profile's map ends the capture without writing.
    if (pad_capture_row >= static_cast<std::int32_t>(profile.map.size())) {
        pad_capture_row = -1;
        return;
    }
    const auto row = static_cast<std::size_t>(pad_capture_row);
    const std::int32_t old = profile.map[row];
    profile.map[row] = code;
    pad_capture_row = -1;
    // The new code is put in the profile before saving and the old one is restored if the save
    // fails, so the page does not show a binding that was not stored.
    const bool saved = SaveControllerProfile();
    if (!saved) profile.map[row] = old;
    OpenPopup("controllers");
    if (!saved) SetText("dialog-note", "Could not save controller settings.");
}

// ---- The modern capture -----------------------------------------------------------------------

void Ui::TickModernCapture() {
    // 1.
    if (open_popup != "controllers" || pad_capture_row >= 0 || key_capture_row >= 0) {
        // Clearing this makes the pad navigation wait for a full release when it resumes, so a
        // press meant for another capture does not also move the focus.
        modern_pad_released = false;
        return;
    }
    // 2.
    if (!window_focus_test || !window_focus_test()) {
        modern_pad_previous = {};
        modern_pad_released = false;
        if (modern_overlay == "capture") CloseModernOverlay("Capture cancelled because the window lost focus.");
        return;
    }
    // 3.
    if (modern_overlay != "capture") {
        ModernPadNavigation();
        return;
    }
    // 4.
    const std::size_t player = PlayerOf(*this);
    const std::int32_t device = resolved_devices[player];
    const bool keyboard = IsKeyboardContext();
    // The capture belongs to the player and device it started with. If either changes, it closes
    // instead of storing a code under the wrong profile.
    if (current_player != modern_capture_player || device != modern_capture_device ||
        !(keyboard || (IsSlot(device) && device_connected[static_cast<std::size_t>(device)]))) {
        CloseModernOverlay("Capture cancelled because the selected device changed or disconnected.");
        return;
    }
    // 5.
    const double now = Now();
    if (now > modern_capture_deadline) {
        CloseModernOverlay("Capture timed out. No binding was changed.");
        return;
    }
    // 6.
    const double remaining = std::max(modern_capture_deadline - now, 0.0);
    SetText("mc-capture-count", std::to_string(static_cast<long long>(std::ceil(remaining))) + "s");
    if (Rml::Element* progress = FindElement("mc-capture-progress")) {
        char width[64];
        std::snprintf(width, sizeof width, "%f%%", remaining * 100.0 / capture_seconds);
        progress->SetProperty("width", width);
    }
    // 7.
    PadInputFlags flags = keyboard ? PadInputFlags{} : ModernPadFlags(*this);
    if (!keyboard && HoldToCancelCapture(flags, modern_capture_armed)) return;
    // 8. and 9.
    const bool released = keyboard ? all_keys_released && all_keys_released() : !AnyFlag(flags);
    if (!modern_capture_armed) {
        if (released) {
            modern_capture_armed = true;
            if (FindElement("mc-capture-status") != nullptr)
                SetText("mc-capture-status", keyboard ? "Press a key, mouse button, or scroll the wheel."
                                                      : "Press a button, pull a trigger, or move a stick.");
        }
    }
    // 10. The lowest code wins a tie.
    if (modern_capture_armed && !keyboard) {
        // In the frame that arms a pad capture all flags are false, so the search gives -1 and
        // nothing is bound until a later press.
        const std::int32_t code = LowestFlag(flags);
        if (code >= 0) FinishModernCapture(code);
    }
    // 11.
    modern_pad_previous = flags;
    // After the overlay closes, navigation needs a full release first. Otherwise an A just
    // captured could also click the focused button.
    modern_pad_released = false;
}

// Returns true when the message is used up and should go no further. It does nothing unless the
// controllers popup is open.
bool Ui::HandleModernOverlayMessage(std::uint32_t message, std::uint64_t wparam) {
    if (open_popup != "controllers") return false;
    const bool key_down = message == wm::key_down || message == wm::sys_key_down;
    // 1.
    if (message == wm::key_down && wparam == vk_tab) {
        // Tab moves the focus in the device picker and in overlays other than the capture,
        // backwards with Shift. During a capture it falls through and is treated as a key to bind.
        if (device_picker_open || (!modern_overlay.empty() && modern_overlay != "capture")) {
            MoveOverlayFocus(platform::async_key_down(vk_shift) ? -1 : 1);
            return true;
        }
        if (modern_overlay.empty()) return false;
    }
    // 2. to 4.
    if (modern_overlay.empty()) return false;
    if (message == wm::kill_focus || (message == wm::activate_app && wparam == 0)) {
        CloseModernOverlay("Editing cancelled because the window lost focus. No pending binding was saved.");
        // The overlay closes, but the message is passed on because others may need to see the loss
        // of focus too.
        return false;
    }
    if (key_down && wparam == vk_escape) {
        CloseModernOverlay("Cancelled. No pending binding was changed.");
        return true;
    }
    // 5. and 6. The overlay's own buttons keep working.
    if (modern_overlay != "capture") return false;
    if (message == wm::left_button_down || message == wm::left_button_up) {
        Rml::Context* context = document != nullptr ? document->GetContext() : nullptr;
        Rml::Element* hover = context != nullptr ? context->GetHoverElement() : nullptr;
        // The element under the mouse may be a span inside the button, so the walk goes up through
        // the parents. A click on cancel or dismiss is let through and not bound.
        for (Rml::Element* at = hover; at != nullptr; at = at->GetParentNode()) {
            if (at->GetId() == "action-mc-cancel" || at->GetId() == "action-mc-dismiss") return false;
        }
    }
    // 7.
    if (!IsKeyboardContext()) {
        // While a pad button is awaited, keyboard messages are swallowed so that typing does not
        // work the page behind. Mouse messages still pass.
        return message == wm::key_down || message == wm::key_up || message == wm::character || message == wm::sys_key_down ||
               message == wm::sys_key_up;
    }
    // 8.
    if (IsCaptureRelease(message)) return true;
    // A wheel message without movement gives no direction to bind, so it is used up without
    // effect.
    if (message == wm::mouse_wheel && platform::high_word_signed(wparam) == 0) return true;
    const std::optional<std::int32_t> code = CaptureInputCode(message, wparam);
    if (!code) return false;
    // 9.
    if (*code >= 37 && *code <= 40) {
        SetText("mc-capture-status", "Use a letter, number or function key. Movement keys navigate menus.");
        return true;
    }
    // 10. F11 stays the full-screen key; a key is only taken in the foreground.
    constexpr std::int32_t vk_f11 = 122;
    // Before arming, keys are swallowed but not bound, which covers the key that opened the
    // capture.
    if (!modern_capture_armed || *code == vk_f11 || !window_focus_test || !window_focus_test()) return true;
    FinishModernCapture(*code);
    return true;
}

// ---- The modern page's pad navigation ---------------------------------------------------------

void Ui::ModernPadNavigation() {
    // 1.
    const std::size_t player = PlayerOf(*this);
    const std::int32_t device = resolved_devices[player];
    // The in-game overlay is left out because the device walk in PollControllers already navigates
    // it, and one press would otherwise act twice.
    if (overlay_shown || PlayerUsesKeyboard() || !IsSlot(device) || !device_connected[static_cast<std::size_t>(device)]) {
        modern_pad_released = false;
        return;
    }
    // 2. and 3. After any pause every input must be let go once.
    const PadInputFlags flags = ModernPadFlags(*this);
    if (!modern_pad_released) {
        modern_pad_released = !AnyFlag(flags);
        modern_pad_previous = flags;
        return;
    }
    // True only in the frame in which an input goes down, so holding a button gives one action.
    const auto newly = [&](std::int32_t code) {
        return flags[static_cast<std::size_t>(code)] && !modern_pad_previous[static_cast<std::size_t>(code)];
    };
    // 4.
    Rml::Element* focus = FocusedElement(*this);
    if (newly(code_dpad_up)) {
        MoveOverlayFocus(-1);
    } else if (newly(code_dpad_down)) {
        MoveOverlayFocus(1);
    } else if (newly(code_dpad_left) || newly(code_dpad_right)) {
        const std::int32_t direction = newly(code_dpad_right) ? 1 : -1;
        if (focus != nullptr && focus->GetTagName() == "input" && focus->GetAttribute<Rml::String>("type", "") == "range") {
            const std::int32_t value = IntegerAttribute(focus, "value", 0);
            const std::int32_t minimum = IntegerAttribute(focus, "min", 0);
            const std::int32_t maximum = IntegerAttribute(focus, "max", 100);
            const std::int32_t step = IntegerAttribute(focus, "step", 5);
            Rml::Dictionary parameters;
            // A value of 98 with step 5 gives 103 and is limited to 100. The upper limit is raised
            // to the minimum if the attributes are reversed, since std::clamp requires ordered
            // limits. The new value is sent with the event and is not written to the element here.
            parameters.Set("value", std::clamp(value + direction * step, minimum, std::max(minimum, maximum)));
            focus->DispatchEvent("change", parameters);
        } else if (!StepFocusedSelect(direction)) {
            MoveOverlayFocus(direction);
        }
    } else if (newly(0)) {
        // On a button A clicks. On anything else it tries to step a drop-down to its next option,
        // which does nothing if the focus is not on one.
        if (focus != nullptr && focus->GetTagName() == "button" && !focus->HasAttribute("disabled")) {
            focus->Click();
        } else {
            StepFocusedSelect(1);
        }
    } else if (newly(code_b)) {
        // B leaves the innermost layer only: first the overlay, then the device picker, then the
        // whole popup.
        if (!modern_overlay.empty()) {
            CloseModernOverlay("Cancelled.");
        } else if (device_picker_open) {
            device_picker_open = false;
            OpenPopup("controllers");
        } else {
            ClosePopup();
        }
    }
    // 5.
    modern_pad_previous = flags;
}

void Ui::MoveOverlayFocus(std::int32_t delta) {
    // 1.
    Rml::Element* container = FindElement(!modern_overlay.empty() ? "modern-overlay" : device_picker_open ? "device-picker" : "dialog");
    if (container == nullptr) return;
    // 2.
    std::vector<Rml::Element*> candidates;
    container->QuerySelectorAll(candidates, "button, input, select");
    candidates.erase(RemoveUnfocusable(candidates, FocusFilter::visible_enabled_outside_tabs), candidates.end());
    if (candidates.empty()) return;
    // 3.
    const auto count = static_cast<std::int32_t>(candidates.size());
    const auto at = std::find(candidates.begin(), candidates.end(), FocusedElement(*this));
    // If nothing in the list has focus, forward starts before the first element and backward at
    // it. With five candidates, +1 gives (1 + 5 - 1) % 5 = 0, the first, and -1 gives (-1 + 5 + 0)
    // % 5 = 4, the last.
    const std::int32_t current = at != candidates.end() ? static_cast<std::int32_t>(at - candidates.begin()) : delta >= 0 ? -1 : 0;
    const std::int32_t next = ((delta + count + current) % count + count) % count;
    // 4.
    Rml::Element* element = candidates[static_cast<std::size_t>(next)];
    element->Focus(true);
    if (overlay_shown) {
        // A slider is scrolled together with its surrounding row, so that its label comes into
        // view as well.
        Rml::Element* range = element->Closest(".setting-range");
        (range != nullptr ? range : element)
            ->ScrollIntoView(Rml::ScrollIntoViewOptions{Rml::ScrollAlignment::nearest, Rml::ScrollAlignment::nearest});
    } else {
        element->ScrollIntoView(false);
    }
}

// Returns the direction to repeat in this frame, or 0. The caller must call it every frame, even
// when no step is allowed, because check = false is what resets the timer.
std::int32_t Ui::RepeatHeldDirection(std::int32_t slot, std::int32_t held, std::int32_t pressed, bool check) {
    if (slot < 0 || slot >= slot_count) return 0;
    DirectionRepeat& state = direction_repeat[static_cast<std::size_t>(slot)];
    // 1. and 2.
    const std::int32_t direction = held & 15;
    const bool vertical = direction == 1 || direction == 2;
    const bool horizontal = direction == 4 || direction == 8;
    Rml::Element* focus = FocusedElement(*this);
    const bool repeats_sideways =
        focus != nullptr && (focus->GetAttribute<Rml::String>("type", "") == "range" || focus->HasAttribute("data-repeat"));
    // Any other button pressed in the same frame also stops the repeat. Sideways it works only on
    // sliders and elements marked with data-repeat.
    if (!check || focus == nullptr || !(vertical || (horizontal && repeats_sideways)) || (pressed & ~direction) != 0) {
        state = DirectionRepeat{};
        return 0;
    }
    // 3. A sideways repeat belongs to the control it started on.
    const std::string key = vertical ? std::string() : focus->GetId();
    const double now = Now();
    // 4. The press itself is the caller's.
    if ((pressed & direction) == direction) {
        // Pressed at 2.00 s, a vertical direction first repeats at 2.32 and then about every 0.14
        // s. Sideways steps follow every 0.055 s.
        state = DirectionRepeat{direction, key, now + 0.32};
        return 0;
    }
    // 5. and 6.
    if (state.direction == direction && state.key == key) {
        if (now < state.next_repeat) return 0;
        // Counted from now and not from the missed time, so a slow frame gives one step and no
        // burst afterwards.
        state.next_repeat = now + (vertical ? 0.14 : 0.055);
        return direction;
    }
    // A direction held without a recorded press, for example after rolling off a diagonal, does
    // not repeat until it is pressed again.
    state = DirectionRepeat{};
    return 0;
}

// True means that the focus is on an enabled drop-down, even if its option did not change. The
// caller then leaves the focus where it is.
bool Ui::StepFocusedSelect(std::int32_t delta) {
    Rml::Element* focus = FocusedElement(*this);
    // The cast of a null focus gives null, so the test below covers both no focus and another kind
    // of element before focus is used.
    auto* select = dynamic_cast<Rml::ElementFormControlSelect*>(focus);
    if (select == nullptr || focus->HasAttribute("disabled")) return false;
    const int count = select->GetNumOptions();
    if (count == 0) return true;
    const int selection = select->GetSelection();
    // Wraps around and skips disabled options. From option 3 of 4, a step of 1 tries 0, 1, 2 and
    // at last 3 itself, so the loop ends even if all others are disabled.
    for (int k = 1; k <= count; ++k) {
        const int index = ((selection + k * delta) % count + count) % count;
        Rml::Element* option = select->GetOption(index);
        if (option != nullptr && !option->HasAttribute("disabled")) {
            select->SetSelection(index);
            return true;
        }
    }
    return true;
}

}  // namespace zvk::launcher
