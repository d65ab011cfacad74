// Which consumer sees each window message of a window that shows a document: the popup layer's
// capture bookkeeping, the main Ui's shortcuts and binding captures, Tab inside an open popup, or
// the context. This build presents through each window's own swap chain: no composition device,
// so the shield window never holds the mouse capture.
#include "launcher/backend/backend.h"
#include "launcher/frontend/audio_window.h"
#include "launcher/frontend/live_tool_ui.h"
#include "launcher/frontend/settings_window.h"
#include "launcher/frontend/video_window.h"
#include "launcher/frontend/frontend.h"

namespace zvk::launcher {
namespace {

namespace wm = platform::window_message;

// These numbers follow the Win32 numbering of window messages and virtual keys, which the message
// and wparam values use here.
constexpr std::uint32_t cancel_mode = 0x001F;
constexpr std::uint32_t left_button_double_click = 0x0203;
constexpr std::uint32_t vk_tab = 0x09, vk_escape = 0x1B, vk_f10 = 0x79;

// The key is compared with the wparam of a system key press, and the menu is the popup name handed
// to OpenPopup.
struct MenuShortcut {
    std::uint64_t key;
    const char* menu;
};
// A letter's virtual key code equals its upper case character, so 'G' can be compared directly,
// whatever the state of Shift.
constexpr MenuShortcut alt_shortcuts[] = {{'G', "menu-game"},  {'C', "menu-controllers"}, {'V', "menu-video"},
                                          {'A', "menu-audio"}, {'T', "menu-tools"},       {'H', "menu-help"}};

// The range is half open: with a width of 800, x may be 0 to 799. A failed size query counts as
// outside.
bool InClient(platform::WindowHandle window, platform::WindowPoint point) {
    std::int32_t width = 0;
    std::int32_t height = 0;
    return platform::window_client_size(window, width, height) && point.x >= 0 && point.y >= 0 && point.x < width &&
           point.y < height;
}

/// A leave from the tracked window: when the cursor went on to another window of the
/// presentation (the popup layer or the shield over the main window), the hover stays.
void MouseLeft(FrontendPresentation& p) {
    // Cleared first, so it stays 0 when the cursor has really gone. TrackFrontendMouse sets it
    // again when the hover is kept.
    p.tracked_window = 0;
    platform::WindowPoint cursor;
    platform::WindowPoint origin;
    if (platform::cursor_position(cursor) && platform::client_to_screen(p.window, origin)) {
        // Both points are in screen coordinates, and origin is the client area's corner: a cursor
        // at (130, 70) over an origin of (100, 50) gives (30, 20).
        const platform::WindowPoint client{cursor.x - origin.x, cursor.y - origin.y};
        if (InClient(p.window, client)) {
            TrackFrontendMouse(p, p.window, platform::pack_point(client.x, client.y));
            return;
        }
    }
    p.context->ProcessMouseLeave();
}

/// Tab and Shift+Tab inside the open popup; never to the context.
void CycleFocus(FrontendPresentation& p, Ui& ui) {
    // An open menu comes before the modern overlay, and the dialog is the fallback, so Tab stays
    // inside one container.
    const char* container = ui.IsMenuOpen() ? "game-popup" : !ui.modern_overlay.empty() ? "modern-overlay" : "dialog";
    std::vector<Rml::Element*> candidates;
    if (Rml::Element* element = ui.FindElement(container)) element->QuerySelectorAll(candidates, "button, input, select");
    // RemoveUnfocusable returns the new end of the kept elements, and the tail must be erased
    // before cycling. A missing container leaves the list empty.
    candidates.erase(RemoveUnfocusable(candidates, FocusFilter::visible_enabled), candidates.end());
    CycleFocusAmong(candidates, p.context, (GetKeyModifiers() & Rml::Input::KM_SHIFT) != 0, true);
}

/// The main Ui's part of the routing; true when the message ends there.
bool RouteToMainUi(FrontendPresentation& p, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam,
                   bool deactivated) {
    Ui& ui = p.ui;
    const bool key_down = message == wm::key_down;
    // 1. A pad binding being learned is abandoned.
    if ((message == wm::kill_focus || deactivated) && ui.pad_capture_row >= 0) {
        // The message is not consumed here. Routing goes on, so the later steps and the context
        // can still see it.
        ui.pad_capture_row = -1;
        ui.OpenPopup("controllers");
    }
    // 2. The overlay's own keys; a running capture takes them itself.
    if (ui.overlay_shown) {
        // During a capture the key passes by this block and reaches HandlePcInputCapture in step
        // 3.
        if (key_down && !ui.IsCapturingBinding()) {
            if (wparam == vk_escape) {
                ui.GoBack();
                return true;
            }
            if (wparam == vk_f10) {
                // The overlay is closed before the menu opens, so F10 swaps one for the other.
                ui.ClosePopup();
                ui.OpenPopup("menu-game");
                return true;
            }
            if (ui.HandleKey(static_cast<std::uint32_t>(wparam), GetKeyModifiers())) return true;
        }
        // Ends Alt combinations here, so the menu shortcuts of step 7 cannot open a menu over the
        // overlay.
        if (message == wm::sys_key_down) return true;
    }
    // 3. The controllers page's overlays and captures.
    if (ui.HandleModernOverlayMessage(message, wparam)) return true;
    // Comes before the shortcuts, so a key such as F10 can itself be bound while a capture runs.
    if (ui.HandlePcInputCapture(message, wparam)) return true;
    // 4. A press over the overlay.
    if (ui.overlay_shown &&
        (message == wm::left_button_down || message == wm::left_button_up || message == left_button_double_click)) {
        // The context applies a button to the element under its last known pointer position, so
        // the message's own position is sent first.
        p.context->ProcessMouseMove(platform::low_word_signed(static_cast<std::uint64_t>(lparam)),
                                    platform::high_word_signed(static_cast<std::uint64_t>(lparam)), GetKeyModifiers());
        if (message == wm::left_button_up) {
            p.overlay_press = false;
            p.context->ProcessMouseButtonUp(0, GetKeyModifiers());
        } else {
            // A double click message arrives in place of the second press, so it takes this branch
            // as an ordinary button down.
            ui.overlay_rows = {};
            p.overlay_press = true;
            p.context->ProcessMouseButtonDown(0, GetKeyModifiers());
        }
        // Ends here because the context already has the button; passing the message on would
        // deliver it twice.
        return true;
    }
    // 5. Escape steps back out of the controllers window.
    if (ui.controllers_window) {
        if (key_down && wparam == vk_escape) {
            // One Escape undoes one level: first the capture, then the device picker, then the
            // window itself.
            if (ui.pad_capture_row >= 0) {
                ui.pad_capture_row = -1;
                ui.OpenPopup("controllers");
            } else if (ui.device_picker_open) {
                ui.device_picker_open = false;
                ui.OpenPopup("controllers");
            } else {
                ui.ClosePopup();
            }
            return true;
        }
        // F10 and Alt combinations are dropped, so the menu shortcuts below have no effect in this
        // window.
        if (key_down && wparam == vk_f10) return true;
        if (message == wm::sys_key_down || message == wm::sys_key_up) return true;
    }
    // 6.
    if (deactivated) {
        if (ui.IsMenuOpen()) ui.ClosePopup();
        // Returning false still lets the context see the deactivation after the menu has closed.
        return false;
    }
    // 7. The menu bar's shortcuts.
    if ((key_down || message == wm::sys_key_down) && wparam == vk_f10) {
        // F10 is a toggle: it closes whichever menu is open and otherwise opens the game menu.
        if (ui.IsMenuOpen())
            ui.ClosePopup();
        else
            ui.OpenPopup("menu-game");
        return true;
    }
    // An Alt key that is not in the table falls through to the last line, which gives false for a
    // system key.
    if (message == wm::sys_key_down) {
        for (const MenuShortcut& shortcut : alt_shortcuts) {
            if (wparam == shortcut.key) {
                ui.OpenPopup(shortcut.menu);
                return true;
            }
        }
    }
    // Tab is left out so that CycleFocus gets it in step 9. A key the menu does not use goes on to
    // the context.
    return key_down && wparam != vk_tab && ui.IsMenuOpen() && ui.HandleMenuKey(static_cast<std::uint32_t>(wparam));
}

}  // namespace

void TrackFrontendMouse(FrontendPresentation& presentation, platform::WindowHandle window, std::int64_t position) {
    // The window layer reports every leave by itself: tracking is remembering the window.
    presentation.tracked_window = window;
    // The window is remembered even without a context. The position packs two signed 16-bit
    // halves, so coordinates left of or above the window stay negative.
    if (presentation.context != nullptr) {
        presentation.context->ProcessMouseMove(platform::low_word_signed(static_cast<std::uint64_t>(position)),
                                               platform::high_word_signed(static_cast<std::uint64_t>(position)),
                                               GetKeyModifiers());
    }
}

void FrontendProcessMessage(std::uint32_t message, std::uint64_t wparam, std::int64_t lparam, platform::WindowHandle target) {
    // 1.
    FrontendPresentation* presentation = GetFrontendPresentation();
    // Without a presentation there is no state to update, and the message is dropped.
    if (presentation == nullptr) return;
    FrontendPresentation& p = *presentation;
    const bool deactivated = message == wm::activate_app && wparam == 0;
    // 2. Without a composition device a capture change ends no press.
    if (message == cancel_mode || deactivated) EndOverlayPress(p);
    // 3.
    if (deactivated) p.ui.foreground_at_last_poll = false;
    // 4.
    if (deactivated || message == cancel_mode ||
        (message == wm::capture_changed && p.popup_capture && static_cast<platform::WindowHandle>(lparam) != p.window)) {
        if (p.popup_capture) {
            // Cleared before the menu closes and the capture is released, so a capture change
            // caused by either finds the condition above false and does not run this again.
            p.popup_capture = false;
            if (p.ui.IsMenuOpen()) p.ui.ClosePopup();
            // Releases the capture just when the main window still holds it, so one that has
            // passed to another window is left alone.
            if (platform::capture_window() == p.window) platform::release_capture();
            HidePopupLayer();
        }
    }
    // 5.
    if (message == wm::mouse_move || message == wm::mouse_leave) {
        // The missing context is checked after the steps above, which must end a press or a popup
        // capture even when there is no document to notify.
        if (p.context == nullptr) return;
        // A target of 0 stands for the main window.
        const platform::WindowHandle window = target != 0 ? target : p.window;
        if (message == wm::mouse_move) {
            TrackFrontendMouse(p, window, lparam);
        } else if (window == p.tracked_window) {
            // Reached just for the window tracked last. A late leave from another window would
            // otherwise end a hover that has already moved on.
            MouseLeft(p);
        }
        return;
    }
    if (p.context == nullptr) return;
    Ui& ui = p.ui;
    // 6.
    const bool shift_down = (GetKeyModifiers() & Rml::Input::KM_SHIFT) != 0;
    const auto key = static_cast<std::uint32_t>(wparam);
    // The first Ui present takes the message, and the others are not asked. What it does not
    // consume goes to the context and skips the main Ui's routing.
    if (p.audio_ui) {
        if (message == wm::key_down &&
            p.audio_ui->ProcessKey(key, shift_down, (GetKeyModifiers() & Rml::Input::KM_CTRL) != 0))
            return;
    } else if (p.storage_ui) {
        if (message == wm::key_down && p.storage_ui->HandleKey(key, shift_down)) return;
    } else if (p.video_ui) {
        if (message == wm::key_down && p.video_ui->HandleKey(key, shift_down)) return;
    } else if (p.live_ui) {
        // Gets each message of its window with the raw wparam, not key presses alone.
        if (p.live_ui->HandleKey(message, wparam)) return;
    } else if (ui.about_window) {
        if (message == wm::key_down && wparam == vk_escape) {
            ui.ClosePopup();
            return;
        }
    } else {
        // 8.
        if (RouteToMainUi(p, message, wparam, lparam, deactivated)) return;
        // 9.
        if (message == wm::key_down && wparam == vk_tab && !ui.open_popup.empty()) {
            // Tab ends here even when the popup has nothing to focus, so the focus cannot move to
            // the page behind it.
            CycleFocus(p, ui);
            return;
        }
    }
    // 10.
    ProcessContextMessage(p.context, *p.text_input, p.window, message, wparam, lparam);
}

bool FrontendPopupOpen() {
    FrontendPresentation* p = GetFrontendPresentation();
    if (p == nullptr) return false;
    // Brings the popup capture up to date before answering, so this query also changes state.
    UpdatePopupCapture(*p);
    return !p->ui.open_popup.empty();
}

bool FrontendModalOpen() {
    const FrontendPresentation* p = GetFrontendPresentation();
    // A modal is an open popup that is not a menu. Unlike FrontendPopupOpen, this leaves the
    // capture untouched.
    return p != nullptr && !p->ui.open_popup.empty() && !p->ui.IsMenuOpen();
}

// Opens a panel by name. An empty name is a step back, which undoes one level of what is open.
void ShowFrontendPanel(const std::string& name) {
    FrontendPresentation* p = GetFrontendPresentation();
    if (p == nullptr) return;
    Ui& ui = p->ui;
    // Video and audio go out as commands instead of opening as popups here.
    if (name == "video" || name == "audio") {
        ui.ClosePopup();
        ui.command_callback(name);
    } else if (!name.empty()) {
        // An overlay is closed before another popup opens. The name "game" stands for the popup
        // "menu-game"; other names are used as they are.
        if (ui.overlay_shown) ui.ClosePopup();
        ui.OpenPopup(name == "game" ? "menu-game" : name);
    } else if (ui.overlay_shown) {
        // The step back favours the overlay. With neither overlay nor pad capture the popup
        // closes, while a capture returns to the controllers page.
        ui.GoBack();
    } else if (ui.pad_capture_row < 0) {
        ui.ClosePopup();
    } else {
        ui.pad_capture_row = -1;
        ui.OpenPopup("controllers");
    }
}

}  // namespace zvk::launcher
