// The main document's one popup at a time: the menus that drop from the menu bar into
// "game-popup", the dialogs built into "dialog" inside "modal", their keyboard and pad navigation,
// and the keyboard binding capture that listens to window messages.
#include "host/host_window_service.h"
#include "launcher/backend/backend.h"
#include "launcher/frontend/frontend.h"
#include "launcher/protocol/setup_helper_protocol.h"
#include "platform/text_encoding.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace zvk::launcher {
namespace {

namespace wm = platform::window_message;

// The order here is the order in which Left and Right walk the menu bar in HandleMenuKey. Each
// name also forms the id of its bar button, such as "menu-video", and selects a branch in
// MenuMarkup, so a new name needs a matching button in the document and a branch there.
constexpr std::array<std::string_view, 6> menu_names = {"game", "controllers", "video", "audio", "tools", "help"};
constexpr std::string_view separator = "<div class=\"separator\"/>";
constexpr std::string_view default_note = "Settings are saved to your game profile.";
// Holds real markup, so OpenPopup writes it with SetInnerRML; passing it through SetText would
// show the tags as text.
constexpr std::string_view about_title =
    "ZVK ZADEZO<span class=\"about-title-divider\">/</span><span class=\"about-title-section\">About</span>";
constexpr std::size_t c_string_limit = 4096;

// Virtual keys of the menu navigation.
constexpr std::uint32_t vk_end = 0x23, vk_home = 0x24, vk_left = 0x25, vk_up = 0x26, vk_right = 0x27, vk_down = 0x28;
constexpr std::uint32_t vk_return = 0x0D, vk_escape = 0x1B, vk_f11 = 0x7A;

// XInput button bits.
constexpr std::uint16_t pad_up = 0x0001, pad_down = 0x0002, pad_left = 0x0004, pad_right = 0x0008, pad_start = 0x0010,
                        pad_back = 0x0020, pad_left_shoulder = 0x0100, pad_right_shoulder = 0x0200,
                        pad_a = 0x1000, pad_b = 0x2000;

// The binding codes of the mouse.
constexpr std::int32_t code_left = 1, code_right = 2, code_middle = 4, code_extra_1 = 5, code_extra_2 = 6,
                       code_wheel_away = 0x100, code_wheel_towards = 0x101;

const char* Text(bool condition, const char* when, const char* otherwise) { return condition ? when : otherwise; }

// Takes a null element so callers can pass the result of FindElement straight in.
void SetDisplay(Rml::Element* element, const char* display) {
    if (element != nullptr) element->SetProperty("display", display);
}

struct DialogSize {
    std::string width;
    std::string height;
};

// Ids not named here fall through to the last line: "video" gets 760dp by 500dp, "support" 720dp
// by 460dp, and the rest, such as "updates", 760dp by 460dp. OpenPopup overrides the result later
// with 100% in the controllers window and with 920dp by 690dp in the overlay.
DialogSize DialogSizeOf(std::string_view id) {
    if (id == "controllers") return {"880dp", "600dp"};
    if (id == "audio") return {"480dp", "280dp"};
    if (id == "setup") return {"640dp", "420dp"};
    if (id == "help") return {"960dp", "640dp"};
    return {id == "support" ? "720dp" : "760dp", id == "video" ? "500dp" : "460dp"};
}

}  // namespace

// Works byte by byte in one pass, so an ampersand it has just written is never escaped again, and
// multi-byte UTF-8 passes through unchanged. Apostrophes are left alone, so an attribute value
// built from the result must stand in double quotes.
std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Splits on line feeds and escapes each piece before adding the break tag, since escaping
// afterwards would turn the tag into text. Carriage returns are dropped, so CRLF text gives one
// break per line. A trailing line feed still yields a final break, and empty text yields an empty
// string.
std::string EscapeHtmlLines(std::string_view text) {
    std::string out;
    for (std::size_t start = 0; start <= text.size();) {
        // With no further line feed, find returns npos, which min turns into the end of the text,
        // and the check below then leaves the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line(text.substr(start, end - start));
        std::erase(line, '\r');
        out += EscapeHtml(line);
        if (end == text.size()) break;
        out += "<br/>";
        start = end + 1;
    }
    return out;
}

// The element id becomes "action-" plus the given id, the prefix HandleMenuKey looks for before it
// clicks, while data-action carries the bare id. Label and shortcut are escaped here, so pass them
// as plain text; the id goes in as it is.
std::string MenuItemMarkup(const Ui&, std::string_view id, std::string_view label, bool disabled, std::string_view shortcut) {
    std::string out = "<button id=\"action-";
    out += id;
    out += "\" data-action=\"";
    out += id;
    out += '"';
    // The attribute is what RemoveUnfocusable and HandleMenuKey test; the class by itself would
    // leave the item reachable by keyboard and pad.
    if (disabled) out += " disabled=\"disabled\" class=\"disabled\"";
    out += '>';
    out += EscapeHtml(label);
    if (!shortcut.empty()) {
        out += "<span class=\"menu-shortcut\">";
        out += EscapeHtml(shortcut);
        out += "</span>";
    }
    out += "</button>";
    return out;
}

// Unlike MenuItemMarkup, the id is used without a prefix and the label goes in unescaped, so a
// label may hold markup and plain text has to be escaped by the caller.
std::string ButtonMarkup(std::string_view id, std::string_view label, std::string_view class_name) {
    std::string out = "<button id=\"";
    out += id;
    out += "\" class=\"";
    out += class_name;
    out += "\"><span>";
    out += label;
    out += "</span></button>";
    return out;
}

// Null gives an empty string, and the scan stops after c_string_limit bytes, so a longer or
// unterminated text is cut at 4096 bytes instead of being read on.
std::string BoundedCString(const char* text) {
    if (text == nullptr) return {};
    return std::string(text, strnlen(text, c_string_limit));
}

// Returns null for a missing document, id or element, which is why callers here test the result
// before use. The three names starting with # reach the document itself and its parent, neither of
// which is looked up by id.
Rml::Element* Ui::FindElement(const char* id) const {
    if (document == nullptr || id == nullptr) return nullptr;
    const std::string_view name = id;
    if (name == "#self" || name == "#document") return document;
    if (name == "#parent") return document->GetParentNode();
    return document->GetElementById(id);
}

// Sets escaped text on an element and does nothing if it is absent. The id "dialog-note" is
// special: what it shows depends on open_popup, so open_popup must already name the new popup when
// the note is written.
void Ui::SetText(const char* id, std::string_view text) {
    Rml::Element* element = FindElement(id);
    if (element == nullptr) return;
    if (std::string_view(id) != "dialog-note") {
        element->SetInnerRML(EscapeHtml(text));
        return;
    }
    if (open_popup != "controllers") {
        // The controllers popup sets an inline display on the note, possibly "none"; removing it
        // lets the style sheet decide again, otherwise the note could stay hidden in the next
        // dialog.
        element->RemoveProperty("display");
        element->SetInnerRML(EscapeHtml(text));
        return;
    }
    // The controllers popup shows only failures, device trouble and a pending capture's notes:
    // every edit there saves at once, so a success note would only flicker.
    const bool capture_pending = pad_capture_row >= 0 || key_capture_row >= 0 || modern_capture_action >= 0;
    // The filter goes by the wording of the message. "Could not save keyboard settings." passes by
    // its prefix, while "Saved automatically" is dropped unless a capture is pending. Rewording a
    // failure message can therefore make it vanish from the controllers popup.
    const bool kept = capture_pending || text.starts_with("Could not") || text.starts_with("That device") ||
                      text.find("disconnected") != std::string_view::npos || text.find("timed out") != std::string_view::npos;
    const std::string_view shown = kept ? text : std::string_view{};
    element->SetProperty("display", shown.empty() ? "none" : "block");
    element->SetInnerRML(EscapeHtml(shown));
}

namespace {

std::string Utf8(const std::u16string& text) { return platform::utf8_of_utf16(text); }

// Builds the items afresh at every opening from last_snapshot, so labels and disabled states are
// as of that moment. The name comes without its "menu-" prefix; an unknown one gives an empty
// menu. Ui is not const because the audio branch reloads the audio settings.
std::string MenuMarkup(Ui& ui, std::string_view menu) {
    const ShellSnapshot& shell = ui.last_snapshot;
    std::string out;
    const auto item = [&](std::string_view id, std::string_view label, bool disabled = false, std::string_view shortcut = {}) {
        out += MenuItemMarkup(ui, id, label, disabled, shortcut);
    };
    if (menu == "game") {
        if (shell.game_running) {
            // The pause state is read from a property on the window, where its mere presence
            // counts and its value is ignored. Without a window the game is taken as not paused.
            const bool paused = ui.window != 0 && platform::window_property(ui.window, host::frontend_paused_property).has_value();
            if (paused)
                item("resume", "Resume game");
            else
                item("pause", "Pause game");
            item("stop", "Stop / return home");
        }
        item("setup", "Verify game files...", shell.game_running);
        item("rom", "Select ROM...", shell.worker_running);
        // The shortcut needs both a game image path and a runtime text, and waits until the worker
        // has finished.
        item("shortcut", "Save direct-launch shortcut...",
             shell.worker_running || shell.game_image_path.empty() || shell.runtime_text.empty());
        item("settings", "Settings...", shell.worker_running);
        item("saves", "Open save folder");
        out += separator;
        item("quit", "Quit");
    } else if (menu == "controllers") {
        item("controllers", "Controller mapping...");
    } else if (menu == "video") {
        item("video", "Video settings...");
        item("fullscreen", Text(shell.fullscreen, "Leave fullscreen", "Fullscreen"), false, "F11");
    } else if (menu == "audio") {
        // The audio window may have changed it since.
        ui.LoadAudioSettings();
        item("audio", "Audio settings...");
        item("mute", Text(ui.muted, "Unmute", "Mute"), false, "Ctrl+M");
    } else if (menu == "tools") {
        item("map", "Live map");
        item("inventory", "Live inventory");
    } else if (menu == "help") {
        item("guide", "Setup guide");
        item("support", "Support report...");
        item("check-updates", ui.update_available_version.empty() ? "Check for updates..." : "Check for updates... (available)");
        out += separator;
        item("help", "About Korvanth...");
    }
    return out;
}

// When muted, the label reads "MUTED" but the slider keeps the stored level: at volume 40 the
// slider stays at 40, so unmuting has a level to come back to.
std::string AudioBody(const Ui& ui) {
    std::string out =
        "<div class=\"row\"><div class=\"grow\">Master volume<div class=\"muted\">Music and effects</div></div><span "
        "id=\"volume-value\" class=\"title-font\" style=\"font-size:36dp;color:#ffb23e\">";
    out += ui.muted ? "MUTED" : std::to_string(ui.volume) + "%";
    out += "</span></div><div class=\"row\">";
    out += MenuItemMarkup(ui, "down", "-", false);
    out += "<input id=\"master-volume\" class=\"volume\" type=\"range\" min=\"0\" max=\"100\" step=\"1\" value=\"" +
           std::to_string(ui.volume) + "\" data-action=\"volume\"/>";
    out += MenuItemMarkup(ui, "up", "+", false);
    out += "</div>";
    return out;
}

// The progress bar and its time text are in the markup only while the worker runs, so starting or
// ending a verification needs a rebuild of the dialog to add or remove them.
std::string SetupBody(const Ui& ui) {
    const ShellSnapshot& shell = ui.last_snapshot;
    std::string out =
        "<div class=\"steps\"><span>1 &nbsp; Import ROM</span><span>2 &nbsp; Verify</span><span>3 &nbsp; "
        "Play</span></div><div class=\"name\">";
    out += Text(shell.worker_running, "Verifying files...", "Verify game files");
    out += "</div><p class=\"muted\">The game is already built. Import your supported ROM once, then click Play. The original "
           "file is no longer needed after import.</p>";
    out += "<div class=\"setup-log\" id=\"setup-status\"><span>" + EscapeHtml(Utf8(shell.status_text)) + "</span></div>";
    if (shell.worker_running) {
        out += "<div class=\"verify-progress\"><div id=\"verify-progress-fill\"/></div><p class=\"muted\" "
               "id=\"verify-progress-time\">Verification is running...</p>";
    }
    out += "<div class=\"panel-actions\">";
    // Disabled while a run is in progress and while no game image path is known.
    out += MenuItemMarkup(ui, "setup-start", Text(shell.worker_running, "Verifying...", "Verify files"),
                          shell.worker_running || shell.game_image_path.empty());
    out += "</div>";
    return out;
}

// States other than "available", "checking" and "current" share the failure headline, so a new
// state needs its own branch to read differently.
std::string UpdatesBody(const Ui& ui) {
    std::string headline;
    if (ui.update_state == "available")
        headline = "Update " + ui.update_version + " is available";
    else if (ui.update_state == "checking")
        headline = "Checking for updates";
    else if (ui.update_state == "current")
        headline = "You're up to date";
    else
        headline = "Unable to check for updates";
    std::string out = "<div class=\"name\">" + EscapeHtml(headline) + "</div>";
    out += "<p>Installed launcher: v" + std::string(launcher_version) + "</p>";
    // While a check is running, a version left from an earlier one is not shown as the latest
    // release.
    if (!ui.update_version.empty() && ui.update_state != "checking") {
        out += "<p>";
        out += Text(ui.update_preview, "Sample release: ", "Latest stable release: ");
        out += EscapeHtml(ui.update_version) + "</p>";
    }
    out += "<p class=\"muted\">" + EscapeHtml(ui.update_message) + "</p>";
    out += "<div class=\"panel-actions\">";
    out += MenuItemMarkup(ui, "releases", "View release / download", false);
    out += MenuItemMarkup(ui, "retry-updates", "Check again", ui.update_pending);
    out += "</div>";
    return out;
}

// Each line of the session file is an id, a tab and a label. Building the page may also change
// state: with no session selected, the first valid row becomes selected_session, which is why Ui
// is not const here.
std::string SupportBody(Ui& ui) {
    std::string out =
        "<div class=\"split\"><div class=\"grow\"><p>Which session had the problem?</p><div class=\"session-list\">";
    const std::string sessions = ui.ReadProfileText("frontend-sessions.tsv");
    bool any = false;
    for (std::size_t start = 0; start < sessions.size();) {
        std::size_t end = sessions.find('\n', start);
        // The last line may lack a line feed; end is then the size, and start moves one past it,
        // which ends the loop.
        if (end == std::string::npos) end = sessions.size();
        std::string_view line(sessions.data() + start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t tab = line.find('\t');
        // Lines without a tab, blank ones included, are skipped and don't count as sessions. The
        // split is at the first tab, so later tabs stay in the label.
        if (tab == std::string_view::npos) continue;
        const std::string id(line.substr(0, tab));
        if (ui.selected_session.empty()) ui.selected_session = id;
        out += "<button class=\"session ";
        out += Text(id == ui.selected_session, "selected", "");
        // The session id travels inside the action name, for example "report-" followed by the id,
        // so the click handler can tell the rows apart.
        out += "\" data-action=\"report-" + EscapeHtml(id) + "\">" + EscapeHtml(line.substr(tab + 1)) + "</button>";
        any = true;
    }
    if (!any) out += "<p class=\"muted\">No recorded sessions yet. Start the game to create a session report.</p>";
    out += "</div>";
    out += MenuItemMarkup(ui, "refresh-sessions", "Refresh sessions", false);
    out += "</div><div class=\"about\"><div class=\"label\">THE ZIP INCLUDES</div><p>Game and launcher logs</p><p>Settings and "
           "mapping</p><p>System and GPU info</p><p class=\"muted\">No ROM or save data. Review it, then attach it to your "
           "GitHub issue.</p>";
    // With no valid row listed there is nothing to report on, so the button is disabled.
    out += MenuItemMarkup(ui, "zip", "CREATE ZIP", !any);
    out += "</div></div><div class=\"freeze-row\"><span class=\"grow muted\">Game frozen right now? Capture it before closing "
           "the game.</span>";
    out += MenuItemMarkup(ui, "freeze", "Capture freeze", !ui.last_snapshot.game_running);
    out += "</div>";
    return out;
}

// Sets events_suspended for the life of a scope and clears it on every way out, early returns
// included. It is a flag and not a counter: an inner guard would clear it while an outer one is
// still alive, so don't nest them.
struct EventsSuspended {
    explicit EventsSuspended(Ui& ui) : m_ui(ui) { m_ui.events_suspended = true; }
    ~EventsSuspended() { m_ui.events_suspended = false; }
    EventsSuspended(const EventsSuspended&) = delete;
    EventsSuspended& operator=(const EventsSuspended&) = delete;
    Ui& m_ui;
};

// Runs a context update at once, for code that must read positions or set scroll offsets before
// the next regular frame.
void UpdateLayout(Ui& ui) {
    if (ui.document != nullptr && ui.document->GetContext() != nullptr) ui.document->GetContext()->Update();
}

}  // namespace

// Opens or rebuilds a popup. Calling it with the id already open is the normal way to refresh a
// page, and focus and scroll are then carried over by element id, because the markup and its
// elements are replaced. Ids starting with "menu-" fill the dropdown and return early; other ids
// fill the dialog. The redirects come before the events guard, so the nested call never runs
// inside an outer guard.
void Ui::OpenPopup(const std::string& id) {
    // 1. The about page of the main window is a window of its own.
    if (id == "help" && !about_window && !overlay_shown) {
        ClosePopup();
        command_callback("about");
        return;
    }
    // 2.
    if (id == "pc-input") {
        OpenPopup("controllers");
        return;
    }
    // 3.
    EventsSuspended suspended(*this);
    std::string focus_id;
    float body_scroll = 0.0f;
    // Must be read before open_popup is overwritten and the body replaced. For a different popup
    // focus_id stays empty and body_scroll 0, so the new page starts at its top.
    if (id == open_popup) {
        if (document != nullptr && document->GetContext() != nullptr) {
            if (Rml::Element* focus = document->GetContext()->GetFocusElement()) focus_id = focus->GetId();
        }
        if (Rml::Element* body = FindElement("dialog-body")) body_scroll = body->GetScrollTop();
    }
    // 4.
    open_popup = id;
    // Asked only after open_popup has been set, so the answer concerns the popup now being opened.
    const bool menu = IsMenuOpen();
    if (document != nullptr) {
        document->SetClass("panel-open", !menu);
        document->SetClass("menu-open", menu);
    }
    // 5.
    for (const std::string_view name : menu_names) {
        const std::string button = "menu-" + std::string(name);
        // A bar button lights up for its own menu ("menu-video") and for the dialog of the same
        // name ("video"). "support" and "updates" are opened from the help menu and have no button
        // of their own, so they light "help".
        const bool selected = id == name || id == button || ((id == "support" || id == "updates") && name == "help");
        if (Rml::Element* element = FindElement(button.c_str())) element->SetClass("selected", selected);
    }
    // 6.
    Rml::Element* dialog = FindElement("dialog");
    // SetClassNames replaces the whole class list, so classes left by the previous popup go away;
    // "pad-controls" and "modern-layout" must be added after this line or they would be lost.
    if (dialog != nullptr) dialog->SetClassNames("dialog " + id);
    Rml::Element* popup = FindElement("game-popup");
    SetDisplay(popup, "none");
    // 7.
    if (menu) {
        SetDisplay(FindElement("modal"), "none");
        // Hiding the modal and changing classes may move the menu bar, so the layout is brought up
        // to date before the button's offset is read.
        UpdateLayout(*this);
        if (Rml::Element* button = FindElement(id.c_str())) {
            // Focus goes to the bar button, not to an item. HandleMenuKey therefore finds no
            // current item at first, and Down then goes to the first item and Up to the last.
            button->Focus();
            if (popup != nullptr) {
                char left[64];
                std::snprintf(left, sizeof left, "%fpx", static_cast<double>(button->GetAbsoluteOffset(Rml::BoxArea::border).x));
                popup->SetProperty("left", left);
            }
        }
        if (popup != nullptr) {
            // Cuts the five characters of "menu-", so "menu-audio" asks for "audio".
            popup->SetInnerRML(MenuMarkup(*this, std::string_view(id).substr(5)));
            SetDisplay(popup, "block");
        }
        return;
    }
    // 8.
    SetDisplay(FindElement("modal"), overlay_shown ? "flex" : "block");
    std::string note(default_note);
    std::string title;
    const DialogSize size = DialogSizeOf(id);
    if (dialog != nullptr) {
        dialog->SetProperty("width", size.width);
        dialog->SetProperty("height", size.height);
    }
    // 9. and 11.
    if (Rml::Element* extra = FindElement("dialog-extra")) extra->SetInnerRML("");
    // The overlay's video, audio and controls pages get a class of their own; its other pages keep
    // the plain dialog look.
    if (overlay_shown && (id == "video" || id == "audio" || id == "controllers") && dialog != nullptr) {
        dialog->SetClass("pad-controls", true);
    }
    std::string body;
    bool about = false;
    bool modern_page = false;
    if (id == "controllers") {
        title = "CONTROLS";
        LoadPcInput();
        if (!overlay_shown && dialog != nullptr) dialog->SetClass("modern-layout", true);
        // In the overlay the Controls tab's pad pages; outside it the control style chooser heads
        // either style's page.
        const bool modern = modern_settings[static_cast<std::size_t>(std::clamp(current_player, 0, 3))].enabled;
        // The overlay has its own pad page whatever the control style. Outside it, the profile
        // header and style chooser come first and the player's style picks the content, with the
        // reset button placed in "dialog-extra", which was emptied above.
        if (overlay_shown) {
            body = ControlsPadMarkup();
        } else {
            modern_page = modern;
            body = BuildProfileHeader() + ControlStyleMarkup() + (modern ? ModernContentMarkup() : BuildMappingPage());
            if (modern) {
                if (Rml::Element* extra = FindElement("dialog-extra")) extra->SetInnerRML(ModernResetButtonMarkup());
            }
        }
        // The choice still passes through SetText's filter for the controllers popup, so "Saved
        // automatically" is hidden unless a capture is pending.
        note = !modern ? "" : (dialog_note.empty() ? "Saved automatically" : dialog_note);
    } else if (id == "video" && overlay_shown) {
        title = "VIDEO";
        body = VideoPadMarkup();
        note = video_note;
    } else if (id == "audio") {
        title = "AUDIO";
        if (overlay_shown) {
            body = AudioPadMarkup();
            note = "";
        } else {
            body = AudioBody(*this);
            note = "Applied immediately. Volume is remembered when muted.";
        }
    } else if (id == "setup") {
        title = "VERIFY GAME FILES";
        body = SetupBody(*this);
        note = "No development tools or additional downloads are needed.";
    } else if (id == "updates") {
        title = "CHECK FOR UPDATES";
        body = UpdatesBody(*this);
        note = "Checks run at startup. Downloads open in your browser; nothing is installed automatically.";
    } else if (id == "support") {
        title = "SUPPORT REPORT";
        body = SupportBody(*this);
        note = "Nothing is uploaded automatically.";
    } else {
        // "help" and every id without a row: the about page.
        title = "ZVK ZADEZO";
        body = AboutMarkup(*this);
        about = true;
    }
    // The title is written as plain text first; the about page then replaces it, because its title
    // has spans that SetText would escape.
    SetText("dialog-title", title);
    if (about) {
        if (Rml::Element* element = FindElement("dialog-title")) element->SetInnerRML(std::string(about_title));
    }
    // In the controllers window the dialog is the whole content, so it fills the window in place
    // of the size set above.
    if (controllers_window && dialog != nullptr) {
        dialog->SetProperty("width", "100%");
        dialog->SetProperty("height", "100%");
    }
    // 12. A rebuild of the same modern view keeps where its lists were scrolled.
    std::string view_key;
    // The key joins what decides which lists are on screen. Player 0 with device 2, context 1 and
    // the three tab and view fields at 0 gives "0/2/1/0/0/0"; changing any of them gives another
    // key, and old offsets are not applied to different lists. Other dialogs have an empty key.
    if (modern_page) {
        const std::size_t player = static_cast<std::size_t>(std::clamp(current_player, 0, 3));
        for (const std::int32_t part : {current_player, resolved_devices[player], modern_context, std::int32_t{modern_settings_tab},
                                        std::int32_t{modern_advanced_tab}, std::int32_t{modern_diagram_view}})
            view_key += (view_key.empty() ? "" : "/") + std::to_string(part);
    }
    constexpr std::array<const char*, 5> scrolled{"mc-settings-scroll", "mc-diagram-list", "mc-column-0", "mc-column-1", "mc-column-2"};
    std::array<std::optional<float>, scrolled.size()> offsets{};
    // The offsets must be taken before SetInnerRML below destroys the old lists.
    if (!view_key.empty() && view_key == scroll_view_key) {
        for (std::size_t i = 0; i < scrolled.size(); ++i) {
            if (Rml::Element* element = FindElement(scrolled[i])) offsets[i] = element->GetScrollTop();
        }
    }
    // Storing an empty key too means that visiting another dialog in between makes the lists start
    // at the top again.
    scroll_view_key = view_key;
    if (Rml::Element* element = FindElement("dialog-body")) {
        element->SetInnerRML(body);
        // The new lists have no size until a layout pass has run, and a scroll offset set before
        // that would be limited to an empty range. The pass is skipped when there is nothing to
        // restore.
        if (std::any_of(offsets.begin(), offsets.end(), [](const std::optional<float>& offset) { return offset.has_value(); })) {
            UpdateLayout(*this);
            for (std::size_t i = 0; i < scrolled.size(); ++i) {
                Rml::Element* again = offsets[i] ? FindElement(scrolled[i]) : nullptr;
                if (again != nullptr) again->SetScrollTop(*offsets[i]);
            }
        }
        element->SetScrollTop(body_scroll);
    }
    SetText("dialog-note", note);
    if (!overlay_shown) {
        // The old focus element is gone, so focus returns to the new element with the same id. In
        // the overlay this waits until the end of the method, once RenderModernOverlay has run.
        if (!focus_id.empty()) {
            if (Rml::Element* focus = FindElement(focus_id.c_str())) focus->Focus();
        }
    } else {
        const bool pad_controls = id == "video" || id == "audio" || id == "controllers";
        const bool action_mode = id == "controllers" && pad_page != 0;
        SetText("overlay-hint", action_mode    ? "Up/down: Action   Left/right: Input   A: Edit   B: Back"
                                : pad_controls ? "Up/down: Choose   Left/right: Change   A: Select   B: Back"
                                               : "D-pad / stick: Move   A: Select   B: Back");
        // Set last so that overlay pages share one size, whatever DialogSizeOf returned.
        if (dialog != nullptr) {
            dialog->SetProperty("width", "920dp");
            dialog->SetProperty("height", "690dp");
        }
        for (const char* tab : {"video", "audio", "controllers", "help"}) {
            if (Rml::Element* element = FindElement(("overlay-tab-" + std::string(tab)).c_str())) element->SetClass("selected", id == tab);
        }
    }
    if (id == "controllers") {
        const host::ControllerConfig& profile = controller_configs[static_cast<std::size_t>(std::clamp(current_player, 0, 3))];
        if (Rml::Element* element = FindElement("action-invertx")) element->SetClass("selected", profile.invert_x != 0);
        if (Rml::Element* element = FindElement("action-inverty")) element->SetClass("selected", profile.invert_y != 0);
        RefreshAssignmentStatus();
        // Written after the general note so that a message kept in dialog_note takes its place.
        if (!dialog_note.empty()) SetText("dialog-note", dialog_note);
    }
    // An open page overlay survives the rebuild; under any other popup it is hidden.
    RenderModernOverlay();
    // With a page overlay open, focus is not pulled back to the page behind it. The layout pass
    // comes first because visibility and scrolling depend on it, and tab buttons are passed over
    // so that focus is not put back on the tab strip.
    if (overlay_shown && modern_overlay.empty() && !focus_id.empty()) {
        UpdateLayout(*this);
        Rml::Element* focus = FindElement(focus_id.c_str());
        if (focus != nullptr && focus->IsVisible() && focus->Closest(".combined-tabs") == nullptr) {
            focus->Focus();
            focus->ScrollIntoView(Rml::ScrollIntoViewOptions{Rml::ScrollAlignment::nearest, Rml::ScrollAlignment::nearest});
        }
    }
    // 13. by `suspended`.
}

// Resets overlay and capture state first, then hides the popup. A controllers or about window
// skips the hiding: it asks its window to close and returns with open_popup still set. The state
// resets therefore have to stay above that return.
void Ui::ClosePopup() {
    // 1.
    if (overlay_shown) {
        ResetPadPageState();
        selected_binding_row = 0;
        overlay_shown = false;
        overlay_rows = {};
        quit_confirm_open = false;
        device_picker_open = false;
        key_capture_row = -1;
        if (document != nullptr) document->SetClass("combined-settings", false);
        if (Rml::Element* confirm = FindElement("overlay-confirm")) confirm->SetClass("open", false);
    }
    // 2. The controls pages' own state.
    modern_overlay.clear();
    // A pending modern capture ends with the popup; left set, SetText would still count it as
    // pending when the controllers popup is next opened.
    modern_capture_action = -1;
    modern_capture_armed = false;
    reset_tuning_only = false;
    // 3.
    if (controllers_window || about_window) {
        platform::post_window_message(window, wm::close, 0, 0);
        return;
    }
    // 4.
    open_popup.clear();
    if (document != nullptr) {
        document->SetClass("panel-open", false);
        document->SetClass("menu-open", false);
    }
    for (const std::string_view name : menu_names) {
        if (Rml::Element* element = FindElement(("menu-" + std::string(name)).c_str())) element->SetClass("selected", false);
    }
    pad_capture_row = -1;
    SetDisplay(FindElement("modal"), "none");
    SetDisplay(FindElement("game-popup"), "none");
}

// Returns true when the key was used up, even if nothing moved, so that it is not handled again
// elsewhere. Left and Right need an open menu and return false otherwise.
bool Ui::HandleMenuKey(std::uint32_t virtual_key) {
    if (virtual_key == vk_left || virtual_key == vk_right) {
        for (std::size_t i = 0; i < menu_names.size(); ++i) {
            if (open_popup != "menu-" + std::string(menu_names[i])) continue;
            // Wraps around the six menus. Adding the size before subtracting keeps the unsigned
            // index from going below zero: Left from 0 gives (0 + 5) % 6 = 5, "help", and Right
            // from 5 gives 0, "game".
            const std::size_t next = virtual_key == vk_left ? (i + menu_names.size() - 1) % menu_names.size() : (i + 1) % menu_names.size();
            OpenPopup("menu-" + std::string(menu_names[next]));
            return true;
        }
        return false;
    }
    Rml::Element* focus = document != nullptr && document->GetContext() != nullptr ? document->GetContext()->GetFocusElement() : nullptr;
    if (virtual_key == vk_return) {
        // Clicks only a focused, enabled item carrying the prefix from MenuItemMarkup. Right after
        // a menu opens, focus is on the bar button, so Return does nothing until an item has been
        // chosen.
        if (focus != nullptr && focus->GetId().starts_with("action-") && !focus->HasAttribute("disabled")) focus->Click();
        return true;
    }
    if (virtual_key != vk_home && virtual_key != vk_end && virtual_key != vk_up && virtual_key != vk_down) return false;
    std::vector<Rml::Element*> items;
    if (Rml::Element* popup = FindElement("game-popup")) popup->GetElementsByTagName(items, "button");
    items.erase(RemoveUnfocusable(items, FocusFilter::enabled), items.end());
    if (items.empty()) return true;
    // If focus is not on an item, this is the end iterator, which the Up and Down cases below
    // treat like the edge of the list: Up takes the last item, Down the first.
    const auto at = std::find(items.begin(), items.end(), focus);
    Rml::Element* next = nullptr;
    if (virtual_key == vk_home) {
        next = items.front();
    } else if (virtual_key == vk_end) {
        next = items.back();
    } else if (virtual_key == vk_up) {
        next = at == items.end() || at == items.begin() ? items.back() : *(at - 1);
    } else {
        next = at == items.end() || at + 1 == items.end() ? items.front() : *(at + 1);
    }
    next->Focus(true);
    return true;
}

// held is the current button state, pressed the buttons that have just gone down. The result says
// whether the press was used up here. Start with Back toggles the overlay; other buttons steer the
// overlay if it is shown, or else an open menu.
bool Ui::HandlePadButtons(std::uint16_t held, std::uint16_t pressed) {
    if ((held & pad_start) != 0 && (held & pad_back) != 0) {
        // Acts once per chord, whichever button came first. With Start held and Back just pressed,
        // held is 0x0030 and pressed 0x0020, so it fires; on the next call pressed is 0 and
        // nothing happens. An open quit prompt is stepped back from, not closed along with the
        // overlay.
        if ((pressed & (pad_start | pad_back)) != 0) {
            if (!overlay_shown)
                ShowPauseOverlay();
            else if (quit_confirm_open)
                GoBack();
            else
                ClosePopup();
        }
        return pressed != 0;
    }
    // One action per call, in the order of the tests: B together with Up (0x2001) just goes back.
    // A press without a mapping here is still reported as used, so it does not get past the
    // overlay.
    if (overlay_shown) {
        if (pressed == 0) return false;
        if ((pressed & pad_b) != 0) {
            GoBack();
        } else if ((pressed & (pad_left_shoulder | pad_right_shoulder)) != 0) {
            CycleTab((pressed & pad_left_shoulder) != 0);
        } else if ((pressed & pad_up) != 0) {
            HandleKey(vk_up, 0);
        } else if ((pressed & pad_down) != 0) {
            HandleKey(vk_down, 0);
        } else if ((pressed & pad_left) != 0) {
            HandleKey(vk_left, 0);
        } else if ((pressed & pad_right) != 0) {
            HandleKey(vk_right, 0);
        } else if ((pressed & pad_a) != 0) {
            HandleKey(vk_return, 0);
        }
        return true;
    }
    if (!IsMenuOpen() || pressed == 0) return false;
    if ((pressed & pad_b) != 0) {
        ClosePopup();
    } else if ((pressed & (pad_left | pad_right)) != 0) {
        HandleMenuKey((pressed & pad_left) != 0 ? vk_left : vk_right);
        // Switching menus leaves focus on the bar button, so Home moves it to the first enabled
        // item, ready for A.
        HandleMenuKey(vk_home);
    } else if ((pressed & pad_up) != 0) {
        HandleMenuKey(vk_up);
    } else if ((pressed & pad_down) != 0) {
        HandleMenuKey(vk_down);
    } else if ((pressed & pad_a) != 0) {
        HandleMenuKey(vk_return);
    }
    return true;
}

// Gives focus to the first visible, enabled control in the body that accepts it, trying the next
// when Focus refuses. If none does, the overlay's return button takes it, so that the pad has
// somewhere to start from.
void Ui::MoveDialogFocus() {
    std::vector<Rml::Element*> controls;
    if (Rml::Element* body = FindElement("dialog-body")) body->QuerySelectorAll(controls, "button, input, select");
    controls.erase(RemoveUnfocusable(controls, FocusFilter::visible_enabled), controls.end());
    for (Rml::Element* control : controls) {
        if (control->Focus()) {
            control->ScrollIntoView(Rml::ScrollIntoViewOptions{Rml::ScrollAlignment::nearest, Rml::ScrollAlignment::nearest});
            return;
        }
    }
    if (Rml::Element* back = FindElement("overlay-return")) back->Focus();
}

// Turns a press into a binding code, or nothing for other messages. Keys keep their virtual key
// number. Mouse buttons use 1, 2, 4, 5 and 6, as Windows numbers them among the virtual keys, and
// the wheel codes start at 0x100, above the one-byte virtual keys, so they cannot collide.
std::optional<std::int32_t> CaptureInputCode(std::uint32_t message, std::uint64_t wparam) {
    if (message == wm::key_down || message == wm::sys_key_down) return static_cast<std::int32_t>(wparam & 0xFFFFu);
    if (message == wm::left_button_down) return code_left;
    if (message == wm::right_button_down) return code_right;
    if (message == wm::middle_button_down) return code_middle;
    // The high word of wparam tells which extra button it was; a value other than that of the
    // second counts as the first.
    if (message == wm::extra_button_down)
        return ((wparam >> 16) & 0xFFFFu) == platform::extra_button_2 ? code_extra_2 : code_extra_1;
    // The turn is the signed high word: 0x00780000 reads as 120 and means away, 0xFF880000 reads
    // as -120 and means towards.
    if (message == wm::mouse_wheel) return platform::high_word_signed(wparam) > 0 ? code_wheel_away : code_wheel_towards;
    return std::nullopt;
}

// The messages that follow a press. HandlePcInputCapture swallows them while it waits, so a
// release or typed character does not act on the page underneath.
bool IsCaptureRelease(std::uint32_t message) {
    return message == wm::key_up || message == wm::sys_key_up || message == wm::character || message == wm::left_button_up ||
           message == wm::right_button_up || message == wm::middle_button_up || message == wm::extra_button_up;
}

// Sees window messages while a row waits for its key; true means the message goes no further.
// key_capture_row is cleared before OpenPopup each time, so that the page is rebuilt without a
// pending capture.
bool Ui::HandlePcInputCapture(std::uint32_t message, std::uint64_t wparam) {
    if (key_capture_row < 0) return false;
    // Losing the focus or the application's activation cancels the capture, but returns false so
    // that the window still handles the message itself.
    if (message == wm::kill_focus || (message == wm::activate_app && wparam == 0)) {
        key_capture_row = -1;
        OpenPopup("controllers");
        return false;
    }
    if (message == wm::activate_app) return false;
    const bool key_down = message == wm::key_down || message == wm::sys_key_down;
    // Tested before the arming check and before the code is taken, so Escape cancels even an
    // unarmed capture and cannot be bound.
    if (key_down && wparam == vk_escape) {
        // The note goes: SetText hides any note once no capture is pending.
        key_capture_row = -1;
        OpenPopup("controllers");
        SetText("dialog-note", "Binding cancelled.");
        return true;
    }
    const std::optional<std::int32_t> input = CaptureInputCode(message, wparam);
    if (!input) return IsCaptureRelease(message);
    const std::int32_t code = *input;
    // Until the capture is armed, presses are swallowed without being bound, and F11, the
    // fullscreen key, is never bound. In both cases the row keeps waiting.
    if (!key_capture_armed || code == static_cast<std::int32_t>(vk_f11)) return true;
    if (PlayerUsesKeyboard() || (overlay_shown && pad_page == 1)) {
        host::PcInputSettings& settings = pc_input[static_cast<std::size_t>(std::clamp(current_player, 0, 3))];
        // The row comes from the page and may lie beyond the key table, so it is checked before it
        // is used as an index.
        if (static_cast<std::size_t>(key_capture_row) >= settings.key.size()) return true;
        const auto slot = static_cast<std::size_t>(key_capture_row);
        const std::int32_t old = settings.key[slot];
        settings.key[slot] = code;
        key_capture_row = -1;
        // SavePcInput takes no arguments, so the new code is put into pc_input first. If saving
        // fails, the old code goes back before the page is rebuilt.
        const bool saved = SavePcInput();
        if (!saved) settings.key[slot] = old;
        OpenPopup("controllers");
        // Has to follow OpenPopup, which writes the note itself. The text starts with "Could not",
        // so it passes the filter in SetText although no capture is pending any more.
        if (!saved) SetText("dialog-note", "Could not save keyboard settings.");
    }
    return true;
}

// Ends a press that began on the overlay. The flag is cleared first, so a second call does
// nothing. The pointer leaves before the button goes up, so the release lands on no element and
// causes no click.
void EndOverlayPress(FrontendPresentation& presentation) {
    if (!presentation.overlay_press) return;
    presentation.overlay_press = false;
    if (presentation.context != nullptr) {
        presentation.context->ProcessMouseLeave();
        presentation.context->ProcessMouseButtonUp(0, GetKeyModifiers());
    }
    // Without a composition layer no shield window holds the capture.
}

// Works like std::remove_if: it moves the kept elements to the front in their order and returns
// the new end, and the caller must erase from there. The filters build on each other: enabled,
// then also visible, then also outside the tab strip.
std::vector<Rml::Element*>::iterator RemoveUnfocusable(std::vector<Rml::Element*>& elements, FocusFilter filter) {
    return std::remove_if(elements.begin(), elements.end(), [filter](Rml::Element* element) {
        if (element->HasAttribute("disabled")) return true;
        if (filter == FocusFilter::enabled) return false;
        if (!element->IsVisible(true)) return true;
        return filter == FocusFilter::visible_enabled_outside_tabs && element->Closest(".combined-tabs") != nullptr;
    });
}

// Moves focus one step through the candidates and wraps at both ends. If focus is elsewhere or
// there is no context, it starts at the first candidate, or at the last when going backwards.
void CycleFocusAmong(const std::vector<Rml::Element*>& candidates, Rml::Context* context, bool backwards, bool reveal) {
    if (candidates.empty()) return;
    const auto n = static_cast<std::ptrdiff_t>(candidates.size());
    const auto at = std::find(candidates.begin(), candidates.end(), context != nullptr ? context->GetFocusElement() : nullptr);
    std::ptrdiff_t next = backwards ? n - 1 : 0;
    if (at != candidates.end()) {
        const std::ptrdiff_t i = at - candidates.begin();
        // n is signed and added before the remainder, so with three candidates a step back from 0
        // gives (0 - 1 + 3) % 3 = 2.
        next = backwards ? (i - 1 + n) % n : (i + 1) % n;
    }
    Rml::Element* element = candidates[static_cast<std::size_t>(next)];
    element->Focus(true);
    if (reveal) element->ScrollIntoView(false);
}

// Starts with the element itself and climbs to the first one that has an id, so a hit on an inner
// span leads to its button. Null comes back for null input or when no ancestor has an id.
Rml::Element* NearestWithId(Rml::Element* element) {
    while (element != nullptr && element->GetId().empty()) element = element->GetParentNode();
    return element;
}

}  // namespace zvk::launcher
