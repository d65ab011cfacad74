// The in-game settings overlay of the main window: its opening, the tabs opened with freshly read
// settings, the Video and Audio pages made for a controller, the help panel beside them, the
// overlay's events and keys, the back action and the quit confirmation.
#include "graphics/video_settings.h"
#include "launcher/frontend/frontend.h"
#include "launcher/frontend/video_window.h"

#include <array>
#include <charconv>

namespace zvk::launcher {
namespace {

// Windows virtual-key codes, the form in which HandleKey receives its keys.
constexpr std::uint32_t vk_tab = 0x09, vk_return = 0x0D, vk_escape = 0x1B, vk_space = 0x20, vk_left = 0x25, vk_up = 0x26,
                        vk_right = 0x27, vk_down = 0x28;

// One entry of window_sizes, which SizeText shows as "1280 x 720".
struct WindowSize {
    std::int32_t width;
    std::int32_t height;
};
// The Video page's size choices 1 to 4 (0 keeps the window as it is).
constexpr std::array<WindowSize, 4> window_sizes{{{1280, 720}, {1920, 1080}, {1600, 900}, {2560, 1440}}};

// HandleKey needs the four arrows as a group twice: to swap the buttons of the quit confirmation,
// and to bring a stray focus back into the page.
bool IsArrow(std::uint32_t key) { return key == vk_left || key == vk_up || key == vk_right || key == vk_down; }

/// Whether `element` is `ancestor` or lies inside it.
bool Inside(const Rml::Element* element, const Rml::Element* ancestor) {
    // Walks up the parents. A null element or a null ancestor gives false, so the result of a
    // failed FindElement can be passed in directly.
    for (; element != nullptr && ancestor != nullptr; element = element->GetParentNode()) {
        if (element == ancestor) return true;
    }
    return false;
}

/// The element itself when it matches, else its nearest matching ancestor.
Rml::Element* SelfOrClosest(Rml::Element* element, const char* selector) {
    // Null in gives null out, so event targets and the focus need no check before the call. The
    // element is tested first because a click can land on the very element that is wanted.
    if (element == nullptr) return nullptr;
    return element->Matches(selector) ? element : element->Closest(selector);
}

/// The value a range holds (its written value when it is no form control).
std::int32_t RangeValue(Rml::Element* element) {
    if (auto* control = dynamic_cast<Rml::ElementFormControl*>(element)) {
        const Rml::String value = control->GetValue();
        std::int32_t number = 0;
        // The whole text must parse. "75" is taken, but "75%" or an empty value stops short of the
        // end or fails, and the written attribute is used instead.
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (error == std::errc{} && end == value.data() + value.size()) return number;
    }
    return IntegerAttribute(element, "value", 0);
}

const char* OnOff(bool on) { return on ? "On" : "Off"; }

// Choice 1 reads entry 0, "1280 x 720". Choice 0 and anything above 4 read "Current".
std::string SizeText(std::int32_t choice) {
    if (choice < 1 || choice > static_cast<std::int32_t>(window_sizes.size())) return "Current";
    const WindowSize& size = window_sizes[static_cast<std::size_t>(choice - 1)];
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

}  // namespace

// ---- The row builders -------------------------------------------------------------------------

std::string RangeRowMarkup(std::string_view range_id, std::string_view input_action, std::string_view value_id,
                           std::string_view label, std::string_view help, std::int32_t value, std::int32_t minimum,
                           std::int32_t maximum, std::string_view suffix) {
    // Two elements carry actions: the row has select-range and names its slider in data-range,
    // while the input has input_action. A click on the label can then move the focus to the
    // slider, and a change of the slider reaches its own setting. Only label, help and suffix are
    // escaped, so the ids must be plain.
    const std::string range(range_id);
    std::string out = "<div id=\"row-" + range + "\" class=\"pad-option setting-range\" data-action=\"select-range\" data-range=\"" +
                      range + "\" data-title=\"" + EscapeHtml(label) + "\" data-help=\"" + EscapeHtml(help) + "\">";
    out += "<span class=\"pad-label\">" + EscapeHtml(label) + "</span><div class=\"range-control\">";
    // HandleKey reads min, max and step back from these attributes, so the keyboard keeps to the
    // same limits as the mouse.
    out += "<input class=\"volume\" type=\"range\" id=\"" + range + "\" data-action=\"" + std::string(input_action) +
           "\" aria-label=\"" + EscapeHtml(label) + "\" min=\"" + std::to_string(minimum) + "\" max=\"" + std::to_string(maximum) +
           "\" value=\"" + std::to_string(value) + "\" step=\"1\"/>";
    // The number has its own id so that its text can be replaced without building the row again.
    out += "<span class=\"range-value\" id=\"" + std::string(value_id) + "\">" + std::to_string(value) + EscapeHtml(suffix) +
           "</span></div></div>";
    return out;
}

// The rows are inserted as finished markup. The help panel starts empty and is filled by
// SetPadHelp, which finds it and the list by the ids written here.
std::string PadLayoutMarkup(Ui& ui, std::string_view rows) {
    // A new page: the next help call fills the panel again.
    ui.pad_help_id.clear();
    return "<div class=\"pad-layout\"><div id=\"pad-list\" class=\"pad-list\">" + std::string(rows) +
           "</div><div class=\"pad-detail\"><div class=\"pad-help\"><div id=\"pad-help-title\" class=\"pad-help-title\"/>"
           "<div id=\"pad-help-text\"/></div></div></div>";
}

// ---- The Video and Audio pages ----------------------------------------------------------------

std::string Ui::VideoPadMarkup() {
    // The message has no pad-list or help panel around it, so SetPadHelp finds no title element
    // and does nothing.
    if (!video_loaded) return "<p>Video settings could not be loaded.</p>";
    const frontend::VideoDialogSettings& v = overlay_video;
    std::string rows;
    SettingHeadingMarkup(rows, "Display");
    OverlayOptionRow(rows, "display", "Window mode", "Choose a window or borderless fullscreen.",
                     v.fullscreen ? "Fullscreen" : "Windowed");
    // Fullscreen drops the size row, which leaves one option row fewer on the page.
    if (!v.fullscreen) OverlayOptionRow(rows, "size", "Window size", "Choose the size of the game window.", SizeText(v.size));
    OverlayOptionRow(rows, "focus", "Pause when inactive", "Pause the game when you switch to another window.",
                     OnOff(v.pause_when_inactive));
    SettingHeadingMarkup(rows, "Rendering");
    constexpr std::array<const char*, 3> apis{"Automatic", "Direct3D 12", "Vulkan"};
    // The clamp keeps a value outside the list from reading beyond the array: 5 shows "Vulkan" and
    // -1 shows "Automatic". Motion blur and frame rate below are guarded in the same way.
    OverlayOptionRow(rows, "api", "Graphics API",
                     "Switch graphics devices while keeping your place in the game. Automatic selects a compatible renderer.",
                     apis[static_cast<std::size_t>(std::clamp(v.graphics_api, 0, 2))]);
    OverlayOptionRow(rows, "vsync", "VSync", "Synchronize frames with the display to prevent tearing.", OnOff(v.vsync));
    constexpr std::array<const char*, 3> blurs{"Off", "Reduced", "Original"};
    OverlayOptionRow(rows, "blur", "Motion blur", "Choose how much of the original motion trail is visible.",
                     blurs[static_cast<std::size_t>(std::clamp(v.blur, 0, 2))]);
    SettingHeadingMarkup(rows, "Frame rate");
    constexpr std::array<const char*, 3> modes{"Original", "Custom", "Unlimited"};
    OverlayOptionRow(rows, "mode", "Frame rate", "Use the original frame rate, choose a custom cap, or run uncapped.",
                     modes[static_cast<std::size_t>(std::clamp(v.mode, 0, 2))]);
    // The cap counts only in the custom mode, so its slider exists only there. A change of mode
    // therefore has to rebuild the page.
    if (v.mode == 1) {
        rows += RangeRowMarkup("ov-fps", "ov-fps", "ov-value-fps", "Frame-rate cap",
                               "Set the custom frame-rate limit from 60 to 1000 frames per second.", v.fps, 60, 1000, "");
    }
    SettingHeadingMarkup(rows, "Enhancements");
    // The input's id and its action are both "ov-fog". Its changes are recognised by the action
    // and given to StepOverlaySetting as a value instead of a direction.
    rows += RangeRowMarkup("ov-fog", "ov-fog", "ov-value-fog", "Fog strength",
                           "At 100% the game uses the original fog. At 0% fog is removed.", v.fog, 0, 100, "%");
    // Only the value 1 reads as "High"; every other number shows "Original". The shadows row
    // follows the same rule.
    OverlayOptionRow(rows, "detail", "Actor detail", "High keeps characters at full detail in the distance.",
                     v.actor_detail == 1 ? "High" : "Original");
    OverlayOptionRow(rows, "shadows", "Shadows", "Enhanced uses detailed, animated character shadows.",
                     v.shadows == 1 ? "Enhanced" : "Original");
    OverlayOptionRow(rows, "weapons", "Controller weapon shortcuts",
                     "Show assigned weapons around a D-pad below the ammo panel when using a controller.",
                     OnOff(v.weapon_shortcuts));
    // This switch is kept in overlay_bug_fixes and not in overlay_video, because it is read from a
    // file of its own.
    OverlayOptionRow(rows, "bug-fixes", "Fix native N64 bugs",
                     "Correct original game bugs in music, cameras, pause screens and visual effects.", OnOff(overlay_bug_fixes));
    return PadLayoutMarkup(*this, rows);
}

std::string Ui::AudioPadMarkup() {
    // The slider's action is "volume", which HandleOverlayEvent has no branch for and so returns
    // false, leaving the change to its caller. The volume is clamped so the thumb and the text
    // stay within 0 to 100.
    std::string rows = RangeRowMarkup("master-volume", "volume", "volume-value", "Master volume",
                                      "Adjust music and sound effects together. Your volume is remembered while muted.",
                                      std::clamp(volume, 0, 100), 0, 100, "%");
    // The id "action-mute" lacks the "ov-" prefix, which is why both the event and the key code
    // have a branch of their own for it.
    rows += PadOptionMarkup("action-mute", "Mute", "Silence the game while keeping the current master volume.", OnOff(muted),
                            true, false);
    return PadLayoutMarkup(*this, rows);
}

// ---- Opening the overlay and its tabs ---------------------------------------------------------

void Ui::ShowPauseOverlay() {
    // The content of the menu-bar popup is emptied first, since the settings page is about to be
    // built in the overlay.
    if (Rml::Element* popup = FindElement("game-popup")) popup->SetInnerRML("");
    // Set before the tab opens, so code that runs during the opening already sees the overlay as
    // shown.
    overlay_shown = true;
    if (document != nullptr) document->SetClass("combined-settings", true);
    // Both texts follow the last snapshot at the moment of opening; this function does not refresh
    // them later.
    const bool game = last_snapshot.game_running;
    SetText("overlay-state", game ? "KORVANTH / GAME PAUSED" : "KORVANTH");
    SetText("overlay-return", game ? "Return to game" : "Return to launcher");
    OpenSettingsTab("video");
}

// The order matters: reset what the old tab left behind, read the files, build the page from the
// values read, and only then scroll, lay out and focus. The "help" tab has nothing to read.
void Ui::OpenSettingsTab(const std::string& tab) {
    // 1.
    direction_repeat = {};
    // Controls starts again on its main page, whichever sub-page was showing when the tab was
    // left.
    pad_page = 0;
    back_hold_active = false;
    capture_from_pad_page = false;
    pad_help_id.clear();
    // 2. and 3.
    if (tab == "video") {
        // Read at each opening, so a change made in the settings window or by hand shows up here.
        const graphics::VideoSettings read = graphics::read_video_settings_file(profile_folder / "video.ini");
        video_loaded = read.valid;
        video_note = read.valid ? "" : "Could not read video.ini.";
        // An invalid file leaves the earlier values in overlay_video, but video_loaded is then
        // false and the page shows its message instead of them.
        if (read.valid) {
            const frontend::VideoDialogSettings file = DialogSettingsOf(read);
            // Copied field by field because the file is not the source of the whole struct: window
            // state, size, actor detail and shadows are filled in below from other places.
            overlay_video.mode = file.mode;
            overlay_video.fps = file.fps;
            overlay_video.vsync = file.vsync;
            overlay_video.blur = file.blur;
            overlay_video.fog = file.fog;
            overlay_video.graphics_api = file.graphics_api;
            overlay_video.weapon_shortcuts = file.weapon_shortcuts;
        }
        // A file that does not read leaves the fixes on, as the settings window shows them.
        const graphics::SwitchSetting fixes = graphics::read_bug_fix_settings_file(profile_folder);
        // Off needs a readable file that says so.
        overlay_bug_fixes = !fixes.valid || fixes.on;
        // The window state comes from the running window and not from video.ini.
        overlay_video.fullscreen = last_snapshot.fullscreen;
        overlay_video.pause_when_inactive = last_snapshot.pause_when_inactive;
        // Back to "Current" at each opening, so an earlier size choice is not applied again along
        // with some other setting.
        overlay_video.size = 0;
        overlay_video.actor_detail = ReadActorDetailSetting(profile_folder).value;
        overlay_video.shadows = ReadShadowQualitySetting(profile_folder).value;
    } else if (tab == "audio") {
        LoadAudioSettings();
    } else if (tab == "controllers") {
        // Both loads come before the page is built, because its rows show the bindings and the
        // devices.
        LoadControllerSettings();
        LoadPcInput();
    }
    // 4.
    OpenPopup(tab);
    // Without this the new page could open at the scroll position of the old one.
    if (Rml::Element* body = FindElement("dialog-body")) body->SetScrollTop(0.0f);
    if (Rml::Element* list = FindElement("pad-list")) list->SetScrollTop(0.0f);
    // RmlUi works out styles and layout during Update. The elements were just created, so this
    // must come before the focus is placed on one of them.
    if (document != nullptr && document->GetContext() != nullptr) document->GetContext()->Update();
    MoveDialogFocus();
}

// ---- The help panel ---------------------------------------------------------------------------

void Ui::SetPadHelp(Rml::Element* element) {
    // An element without help, or a page without the panel, leaves both the text and the mark as
    // they are.
    if (element == nullptr || FindElement("pad-help-title") == nullptr || !element->HasAttribute("data-help")) return;
    // SyncPadFocus may call this repeatedly with the same focus. The remembered id makes those
    // calls cheap and keeps the panel from being rewritten.
    if (element->GetId() == pad_help_id) return;
    pad_help_id = element->GetId();
    if (Rml::Element* list = FindElement("pad-list")) {
        if (Rml::Element* old = list->QuerySelector(".pad-selected")) old->SetClass("pad-selected", false);
        // Only slider rows and binding-table rows are marked, because there the focus sits on a
        // part of the row. For other elements mark is null and just the old mark is removed.
        Rml::Element* mark = element->IsClassSet("setting-range") ? element : element->Closest(".pad-grid-row");
        if (mark != nullptr) mark->SetClass("pad-selected", true);
    }
    SetText("pad-help-title", element->GetAttribute<Rml::String>("data-title", ""));
    SetText("pad-help-text", element->GetAttribute<Rml::String>("data-help", ""));
}

void Ui::SyncPadFocus() {
    // Brings the help panel in line with whatever holds the focus, however it got there: by key,
    // pad, mouse or a rebuilt page.
    Rml::Context* context = document != nullptr ? document->GetContext() : nullptr;
    Rml::Element* focus = context != nullptr ? context->GetFocusElement() : nullptr;
    // While a dialog lies over the page, the panel keeps the help of the row beneath it.
    if (focus == nullptr || !modern_overlay.empty()) return;
    // Column 0 is the gamepad cell and column 1 the keyboard cell. A focus on another column, such
    // as Reset, keeps the last choice.
    if (const Rml::String* column = focus->GetAttribute("data-col"); column != nullptr && (*column == "0" || *column == "1")) {
        capture_targets_keyboard = *column == "1";
        capture_from_pad_page = true;
    }
    // A slider input has no data-help of its own; the search upwards finds the row around it.
    if (Rml::Element* help = SelfOrClosest(focus, "[data-help]")) {
        SetPadHelp(help);
        return;
    }
    // The focus has left the rows, for the footer as an example. The mark goes and the id is
    // forgotten, so a return to the same row fills the panel again. The old text stays until then.
    if (pad_help_id.empty()) return;
    if (Rml::Element* list = FindElement("pad-list")) {
        if (Rml::Element* old = list->QuerySelector(".pad-selected")) old->SetClass("pad-selected", false);
    }
    pad_help_id.clear();
}

// ---- The quit confirmation, the events and the keys -------------------------------------------

void Ui::SetQuitConfirm(bool open) {
    // A direction still held from before must not go on repeating into the confirmation or out of
    // it.
    direction_repeat = {};
    quit_confirm_open = open;
    if (Rml::Element* confirm = FindElement("overlay-confirm")) confirm->SetClass("open", open);
    // The class changes the style of the card, and RmlUi applies that during Update. The focus
    // below depends on it.
    if (document != nullptr && document->GetContext() != nullptr) document->GetContext()->Update();
    // Opening puts the focus on Cancel, so an immediate Enter does not quit. Closing returns it to
    // the button that opened the card.
    if (Rml::Element* focus = FindElement(open ? "overlay-cancel" : "overlay-quit")) focus->Focus(true);
}

// Returns true when the event is used up and false when the caller should go on with it. The steps
// run from the most to the least restrictive state, so an earlier branch hides the event from the
// later ones.
bool Ui::HandleOverlayEvent(Rml::Event& event, const std::string& action) {
    const bool click = event.GetType() == "click";
    Rml::Element* target = event.GetTargetElement();
    // 1.
    if (quit_confirm_open) {
        if (click && action == "overlay-cancel") {
            SetQuitConfirm(false);
        } else if (click && action == "overlay-confirm-quit") {
            // The overlay closes before the command is sent, so the quit runs with the popup state
            // already cleared.
            ClosePopup();
            command_callback("quit");
        }
        // Every event ends here while the card is open, including clicks on the tabs behind it.
        return true;
    }
    // 2.
    if (action.starts_with("overlay-")) {
        // Other event types on these buttons are used up without effect.
        if (!click) return true;
        if (action == "overlay-return") {
            // Return works at any time. The quit button and the tabs wait until no dialog, device
            // picker or binding capture is open.
            ClosePopup();
        } else if (modern_overlay.empty() && !device_picker_open && !IsCapturingBinding()) {
            if (action == "overlay-quit") {
                SetQuitConfirm(true);
            } else if (action.starts_with("overlay-tab-")) {
                // "overlay-tab-" is 12 characters long, so "overlay-tab-audio" leaves "audio".
                const std::string tab = action.substr(12);
                if (tab == "video" || tab == "audio" || tab == "controllers" || tab == "help") OpenSettingsTab(tab);
            }
        }
        return true;
    }
    // The "<" of a row steps back; anywhere else on the row steps forward.
    const std::int32_t direction = SelfOrClosest(target, ".pad-previous") != nullptr ? -1 : +1;
    // 3.
    if (action == "select-range") {
        if (!click) return true;
        // The click may land on the label or the number inside the row, so the row is searched
        // upwards before its data-range names the slider to focus.
        Rml::Element* row = SelfOrClosest(target, ".setting-range");
        if (row != nullptr) {
            const Rml::String range = row->GetAttribute<Rml::String>("data-range", "");
            if (!range.empty()) FocusAndReveal(FindElement(range.c_str()));
        }
        return true;
    }
    // 4.
    if (open_popup == "audio" && action == "action-mute") {
        if (click) ToggleMute();
        return true;
    }
    // 5.
    if (open_popup == "controllers" && action.starts_with("pad-")) {
        // Dropped while a dialog is open or a binding is being captured, so the page cannot change
        // underneath either of them.
        if (click && modern_overlay.empty() && !IsCapturingBinding()) PadAction(action, direction);
        return true;
    }
    // 6.
    if (action.starts_with("menu-")) return true;
    // 7.
    if (!action.starts_with("ov-")) return false;
    // 8.
    if (action == "ov-fps" || action == "ov-fog") {
        // A slider reports its new value, so the direction is 0 and the third argument counts.
        // Option rows below do the reverse. Clicks on the slider are used up here and do not step
        // it.
        if (event.GetType() == "change") StepOverlaySetting(action, 0, event.GetParameter<int>("value", 0));
        return true;
    }
    // 9.
    if (click) StepOverlaySetting(action, direction, 0);
    return true;
}

// Returns true when the key is used up. The checks go from the whole overlay down to the focused
// control, and each one relies on the earlier ones having returned.
bool Ui::HandleKey(std::uint32_t key, int modifiers) {
    Rml::Context* context = document != nullptr ? document->GetContext() : nullptr;
    Rml::Element* focus = context != nullptr ? context->GetFocusElement() : nullptr;
    const bool shift = (modifiers & Rml::Input::KM_SHIFT) != 0;
    // 1.
    if (key == vk_escape) {
        GoBack();
        return true;
    }
    // 2.
    if (key == vk_tab && (modifiers & Rml::Input::KM_CTRL) != 0) {
        // Must come before the plain Tab handling further down, which would otherwise take the key
        // as a move of the focus.
        CycleTab(shift);
        return true;
    }
    // 3.
    if (quit_confirm_open) {
        Rml::Element* quit = FindElement("overlay-confirm-quit");
        Rml::Element* cancel = FindElement("overlay-cancel");
        if (key == vk_return || key == vk_space) {
            // Quitting needs the focus to be on the quit button itself; a focus lost elsewhere
            // counts as Cancel.
            Rml::Element* chosen = focus != nullptr && focus == quit ? quit : cancel;
            if (chosen != nullptr) chosen->Click();
        } else if (IsArrow(key) || key == vk_tab) {
            // With two buttons any arrow or Tab is a swap. From anywhere but Cancel it goes to
            // Cancel.
            Rml::Element* next = focus != nullptr && focus == cancel ? quit : cancel;
            if (next != nullptr) next->Focus(true);
        }
        // Other keys are used up as well, so nothing reaches the page behind the card.
        return true;
    }
    // A dialog or the device picker handles its own keys, so the shortcuts for the page beneath
    // are skipped.
    const bool page_overlay = !modern_overlay.empty() || device_picker_open;
    // 4.
    if (IsArrow(key) && !page_overlay &&
        (focus == nullptr || (!Inside(focus, FindElement("dialog-body")) && SelfOrClosest(focus, ".combined-foot") == nullptr))) {
        // The focus was neither in the page nor in the footer. The first arrow only brings it back
        // and does not step or move anything.
        MoveDialogFocus();
        return true;
    }
    // 5.
    if (open_popup == "controllers" && !page_overlay && PadHandleKey(focus, key)) return true;
    // 6.
    const bool slider = focus != nullptr && focus->GetAttribute<Rml::String>("type", "") == "range";
    // 8.
    if (key == vk_return) {
        // Enter has no meaning on a slider, but it is still used up.
        if (slider) return true;
        if (focus != nullptr && focus->GetTagName() == "button" && !focus->HasAttribute("disabled")) {
            focus->Click();
        } else {
            // Something other than an enabled button has the focus; if it is a select, Enter moves
            // it one choice on.
            StepFocusedSelect(+1);
        }
        return true;
    }
    // 7.
    std::int32_t direction = 0;
    // Tab counts as down and Shift+Tab as up. A key that is none of these goes back to the caller
    // as unused.
    if (key == vk_left || key == vk_up || (key == vk_tab && shift)) direction = -1;
    else if (key == vk_right || key == vk_down || key == vk_tab) direction = +1;
    else return false;
    // Up, down and Tab move the focus even from a slider; only left and right change values.
    if (key != vk_left && key != vk_right) {
        MoveOverlayFocus(direction);
        return true;
    }
    if (slider) {
        const std::int32_t value = RangeValue(focus);
        const std::int32_t step = IntegerAttribute(focus, "step", 1);
        const std::int32_t maximum = IntegerAttribute(focus, "max", 100);
        const std::int32_t minimum = IntegerAttribute(focus, "min", 0);
        const std::int64_t stepped = static_cast<std::int64_t>(value) + static_cast<std::int64_t>(direction) * step;
        // 98 plus 1 gives 99, while 0 minus 1 is held at 0. The inner min keeps the lower bound
        // from exceeding the upper one, which std::clamp requires.
        const auto next = static_cast<std::int32_t>(std::clamp<std::int64_t>(stepped, std::min(minimum, maximum), maximum));
        if (next != value) {
            // Setting the value makes RmlUi send a change event, so the keyboard takes the same
            // path as a drag. At an end of the range next equals value, and no event is sent.
            if (auto* control = dynamic_cast<Rml::ElementFormControl*>(focus)) control->SetValue(std::to_string(next));
        }
        return true;
    }
    if (focus != nullptr && focus->GetId().starts_with("ov-")) {
        // A copy: the step rebuilds the page, and the element with it.
        const std::string row = focus->GetId();
        StepOverlaySetting(row, direction, 0);
        return true;
    }
    // Left and right do the same here, since there are only two states.
    if (focus != nullptr && focus->GetId() == "action-mute" && open_popup == "audio") {
        ToggleMute();
        return true;
    }
    if (page_overlay) {
        // In a dialog, left and right step a focused select; on any other control they move the
        // focus.
        if (!StepFocusedSelect(direction)) MoveOverlayFocus(direction);
        return true;
    }
    // The footer buttons stand side by side, so left and right walk along them. Elsewhere the key
    // is used up without effect.
    if (focus != nullptr && SelfOrClosest(focus, ".combined-foot") != nullptr) MoveOverlayFocus(direction);
    return true;
}

// Undoes one layer per call, innermost first, and returns at once. A player several levels deep
// needs one press for each level.
void Ui::GoBack() {
    // 1.
    if (quit_confirm_open) {
        SetQuitConfirm(false);
        return;
    }
    // 2.
    if (!modern_overlay.empty()) {
        CloseModernOverlay("Cancelled.");
        return;
    }
    // 3.
    if (pad_capture_row >= 0 || key_capture_row >= 0 || device_picker_open) {
        // Both captures and the picker end together. The page is then built again, which removes
        // the "Listening..." text or the open picker.
        pad_capture_row = key_capture_row = -1;
        device_picker_open = false;
        OpenPopup("controllers");
        return;
    }
    // 4.
    if (overlay_shown && open_popup == "controllers" && pad_page != 0) {
        // The reset page (3) belongs to the binding table (1); the table and the device list (2)
        // both return to the main page (0).
        ShowPadPage(pad_page == 3 ? 1 : 0);
        return;
    }
    // 5.
    Rml::Context* context = document != nullptr ? document->GetContext() : nullptr;
    // An open drop-down closes first, so the same press does not take the page with it. A missing
    // document or focus gives a null select and moves on.
    if (auto* select = dynamic_cast<Rml::ElementFormControlSelect*>(context != nullptr ? context->GetFocusElement() : nullptr);
        select != nullptr && select->IsSelectBoxVisible()) {
        select->HideSelectBox();
        return;
    }
    // 6.
    ClosePopup();
}

}  // namespace zvk::launcher
