/*
 * Runs a live map or inventory window: it polls an update file for snapshots of the game, and
 * turns clicks, field changes and keys into command files in the same folder. Data comes in
 * through Update, which polls and then refreshes the page; user input goes out through the event
 * and key handlers to SendCommand. Both directions share the snapshot and the window's settings,
 * so a flipped switch shows at once and a later snapshot replaces it with what the game reports.
 * init has to run before the rest, since it supplies the document, the folder and the owner
 * callback.
 */
#include "launcher/frontend/live_tool_ui.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>

#include "launcher/backend/backend.h"
#include "launcher/protocol/tool_window_protocol.h"

namespace zvk::launcher::zvk_live {

namespace {

namespace fs = std::filesystem;
namespace wm = platform::window_message;
namespace vk = platform::virtual_key;

constexpr std::uint32_t vk_up = 0x26, vk_right = 0x27, vk_down = 0x28, vk_f10 = 0x79;
// Left to right, the order in which the arrow keys step through the menus.
constexpr std::array<std::string_view, 3> popup_order{"view", "settings", "tools"};
// Element ids of the menu buttons: "tool-" followed by the popup name. Code that cuts five
// characters off relies on that prefix.
constexpr std::array<std::string_view, 3> menu_buttons{"tool-view", "tool-settings", "tool-tools"};

/// A decimal integer; 0 for a text that is none.
std::int32_t DecimalOf(std::string_view text) {
    // from_chars leaves the value alone on failure, so text without a leading number, or a number
    // out of range, gives 0. Trailing characters are ignored: "12px" reads as 12.
    std::int32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}
// Entity ids use the full unsigned range. 3000000000 is read here, while DecimalOf would give 0
// for it.
std::uint32_t UnsignedOf(std::string_view text) {
    std::uint32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Plain decimal notation for commands and style values: 64 becomes "64.000000", with no exponent
// for large numbers.
std::string Fixed(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

// Picks the commands whose failure locks the mod switches and whose answer is waited for. The
// one-time grants and "warp 12" are not among them.
bool IsModsCommand(std::string_view text) {
    return text.starts_with("warp-mod ") || text.starts_with("health-mod ") || text.starts_with("kill-mod ") ||
           text == "mods-off";
}

// Gives "other 1" for the word "other" and true.
std::string OnOff(std::string_view word, bool on) { return std::string(word) + (on ? " 1" : " 0"); }

}  // namespace

// Built on first use and constant afterwards. Tile ids and selected_item hold positions in this
// list, so its order is what links a click to an item.
const std::vector<InventoryItem>& InventoryCatalogue() {
    static const std::vector<InventoryItem> items = [] {
        constexpr std::array<std::string_view, 15> weapons{
            "Pistol",      "Homing missiles", "Machine gun", "Plasma shotgun", "Shocker",
            "Tri-rocket launcher", "Flamethrower", "Sniper rifle", "Grenades", "Shurikens",
            "Fish Food",   "Timed mines",     "Remote mines", "Flares",        "Cluster bombs"};
        // Bit of each key in the character's key mask, parallel to the names below. The bits have
        // gaps, so a key's position in the list is not its bit.
        constexpr std::array<std::int32_t, 15> key_bits{0, 1, 2, 3, 9, 16, 17, 20, 21, 22, 23, 24, 25, 26, 27};
        constexpr std::array<std::string_view, 15> keys{
            "Yellow key", "Red key", "Magenta key", "Green key", "Blue key", "Specialist magazine", "Mine key", "Pants",
            "Crowbar", "Night vision goggles", "Gold bar 3", "Gold bar 2", "Gold bar 1", "Ear plugs", "Arcade chip"};
        constexpr std::array<std::string_view, 12> parts{
            "Power cell", "Radar dish", "Fin", "Cargo bay key", "Deflector shield", "Fuse", "Mirv's hatch key",
            "Sarn's hatch key", "Kaddo's hatch key", "Nitrogen tank", "Oxygen tank", "Stabilizer"};
        std::vector<InventoryItem> list;
        // The id also picks the item's image, and each group has its own hundred. The fifth key,
        // with bit 9, gets id 109 and slot 9, while ship parts run from 200 to 211.
        for (std::int32_t i = 0; i < 15; ++i) list.push_back({i, weapons[i], 0, i});
        for (std::size_t i = 0; i < keys.size(); ++i) list.push_back({100 + key_bits[i], keys[i], 1, key_bits[i]});
        for (std::int32_t i = 0; i < 12; ++i) list.push_back({200 + i, parts[i], 2, i});
        return list;
    }();
    return items;
}

// Expects tick_ms, and for the map also double_click and reduced_motion, to be set beforehand,
// because they are used or handed on here. The callback is later called without a check, so it
// must not be empty.
void ToolUi::init(platform::WindowHandle tool_window, Rml::ElementDocument* tool_document, fs::path folder,
                  std::string tool, std::function<void(const std::string&)> callback) {
    window = tool_window;
    document = tool_document;
    live_folder = std::move(folder);
    tool_name = std::move(tool);
    owner_callback = std::move(callback);
    // Starts the staleness clock now, so a fresh window gets the full grace period before it
    // reports that the game is missing.
    last_snapshot_tick = tick_ms();
    // The document keeps a plain pointer to this object, which therefore has to outlive the
    // registration.
    for (const char* type : {"click", "dblclick", "change", "mouseover"}) document->AddEventListener(type, this);
    // The window opens connecting, and its log says so even when the first poll already has data.
    SetText("tool-status", live_text::connecting);
    if (IsMapTool()) {
        // Null when the element is absent or of another type, which is why the map code tests
        // map_scene before use.
        map_scene = dynamic_cast<MapScene*>(FindElement("map-scene"));
        if (map_scene != nullptr) {
            // The scene reads the snapshot through this pointer, and the callbacks hold this
            // object's address. PollSnapshot assigns into the same member, so the pointer stays
            // good, but the object must not be moved after init.
            map_scene->snapshot = &snapshot;
            map_scene->select_callback = [this](std::uint32_t id) { SendSelect(id); };
            map_scene->warp_callback = [this](std::uint32_t id) { SendWarp(id); };
            map_scene->view_callback = [this] { UpdateZoomControls(); };
            map_scene->tick_ms = tick_ms;
            map_scene->double_click = double_click;
            map_scene->reduced_motion = reduced_motion;
        }
        // Draws the page in its empty state, so the window is not blank before the first poll.
        RefreshDetails();
    } else {
        RenderInventory();
    }
}

// Gives null without a document or a match. The setters below accept that, so pages can update ids
// that are not on screen.
Rml::Element* ToolUi::FindElement(const std::string& id) const {
    return document != nullptr ? document->GetElementById(id) : nullptr;
}

// The caller names the display mode for the shown state, because some elements are laid out as
// flex and others as block.
void ToolUi::SetVisible(const std::string& id, bool visible, const std::string& display) {
    if (Rml::Element* element = FindElement(id)) element->SetProperty("display", visible ? display : "none");
}

// Sets the state three ways: the pseudo-class and class serve styling, while the attribute is what
// ProcessEvent, HandleKey and the focus code go by.
void ToolUi::SetEnabled(const std::string& id, bool enabled) {
    Rml::Element* element = FindElement(id);
    if (element == nullptr) return;
    element->SetPseudoClass("disabled", !enabled);
    element->SetClass("disabled", !enabled);
    if (enabled) {
        element->RemoveAttribute("disabled");
    } else {
        element->SetAttribute("disabled", "");
    }
}

// Takes plain text and escapes it, so status texts from the game cannot bring in markup. Equal
// content is not written again.
void ToolUi::SetText(const std::string& id, std::string_view text) {
    Rml::Element* element = FindElement(id);
    if (element == nullptr) return;
    const std::string markup = EscapeHtmlLines(text);
    if (element->GetInnerRML() != markup) element->SetInnerRML(markup);
    // What the window tells about its connection is kept in its log, each change once.
    if (log && (id == "tool-status" || id == "connection-state")) {
        // An id seen for the first time starts with an empty last text, so the first non-empty
        // text is logged and repeats are not.
        std::string& last = m_logged_texts[id];
        if (last != text) log(id + "=" + std::string(text));
        last = text;
    }
}

// The filter number is the value of the interaction-filter select, with 0 letting everything but
// the player through. An unknown number lists nothing.
bool ToolUi::MatchesInteractionFilter(const LiveEntity& e) const {
    if (e.category == "player") return false;
    const std::string& c = e.category;
    switch (interaction_filter) {
    case 0: return true;
    // A chest is recognised by what can be done with it, not by its category.
    case 1: return e.action == "open_chest";
    case 2:
        return c == "key" || c == "weapon" || c == "item" || c == "pickup" || c == "health" || c == "ammo" ||
               c == "token";
    case 3: return c == "exit";
    case 4: return c == "npc" || c == "tomkin";
    case 5: return c == "enemy";
    default: return false;
    }
}

void ToolUi::CloseToolPopups() {
    // An empty name means that no popup is open; the key and mouse handlers branch on it.
    open_popup.clear();
    for (const char* popup : {"view-popup", "settings-popup", "tools-popup"}) SetVisible(popup, false, "block");
    for (const std::string_view button : menu_buttons) {
        Rml::Element* element = FindElement(std::string(button));
        if (element != nullptr && element->IsClassSet("selected")) element->SetClass("selected", false);
    }
}

// Closes the others first, so at most one popup is open and one button marked.
void ToolUi::OpenToolPopup(const std::string& name) {
    CloseToolPopups();
    open_popup = name;
    SetVisible(name + "-popup", true, "block");
    Rml::Element* button = FindElement("tool-" + name);
    if (button == nullptr) return;
    // Aligns the popup with its button. The position is taken at each opening, so it follows a
    // changed layout.
    if (Rml::Element* popup = FindElement(name + "-popup")) popup->SetProperty("left", Fixed(button->GetAbsoluteLeft()) + "px");
    button->SetClass("selected", true);
}

// Opening builds the page and marks the native window as modal; closing removes the mark. The
// owner is told in both cases, also when false is passed while the dialog is already closed.
void ToolUi::SetModal(bool open) {
    CloseToolPopups();
    // Set before RenderSettings and the owner callback, so code they reach already sees the new
    // state.
    modal_open = open;
    SetVisible("tool-modal", open, "block");
    if (open) {
        RenderSettings();
        platform::set_window_property(window, live_modal_property, 1);
    } else {
        platform::remove_window_property(window, live_modal_property);
    }
    owner_callback(open ? "modal-open" : "modal-close");
}

// Without a clock the toast starts at time 0; Update likewise animates it only when there is one.
void ToolUi::ReportModsLoadError() { toast.Show(document, live_tool_text::mods_error, ui_seconds ? ui_seconds() : 0.0); }

// Sends one command as one file. It is written under a temporary name and then renamed, so a
// reader looking for .txt files does not meet a half-written one.
void ToolUi::SendCommand(const std::string& text) {
    ++command_sequence;
    const std::uint64_t now = tick_ms();
    // The sequence number separates commands sent within the same millisecond, as restore-defaults
    // does: command-5000-1.txt, then command-5000-2.txt.
    const fs::path path =
        live_folder / ("command-" + std::to_string(now) + "-" + std::to_string(command_sequence) + ".txt");
    fs::path temporary = path;
    temporary += ".tmp";
    bool written = false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, so a full disk may show only here. The state is therefore
        // read after the close, and the file is closed before it is renamed.
        out.close();
        written = static_cast<bool>(out);
    }
    std::error_code moved;
    // The error code overload reports a failed rename without throwing, and it ends in the same
    // failure path as a failed write.
    if (written) fs::rename(temporary, path, moved);
    const bool mods = IsModsCommand(text);
    if (written && !moved) {
        // What the window asked of the game is kept in its log beside what it showed.
        if (log) log("command=" + text);
        // Starts the wait for an answer. The next new snapshot ends it; if none comes in time,
        // PollSnapshot reports the mods as failed.
        if (mods) {
            mods_request_pending = true;
            mods_request_tick = now;
        }
        return;
    }
    // A failed mod command locks the switches until restore-defaults clears the flag. Other
    // failures just change the status line.
    if (mods) {
        mods_failed_reported = true;
        ReportModsLoadError();
    } else {
        SetText("tool-status", live_tool_text::send_failed);
    }
}

// Updates the list, the map and the details at once instead of waiting for the game to confirm.
// The map scene's callback and the list buttons both end up here.
void ToolUi::SendSelect(std::uint32_t id) {
    selected_id = id;
    if (map_scene != nullptr) map_scene->Select(id);
    SendCommand("select " + std::to_string(id));
    RefreshDetails();
}

// Reached by double-clicks, which can come at any time, so the conditions are checked here: mods
// usable, warp switched on and a room loaded.
void ToolUi::SendWarp(std::uint32_t id) {
    const std::uint32_t flags = snapshot.mod_flags;
    if (mods_failed_reported || (flags & live_mod_flag::unavailable) != 0 || (flags & live_mod_flag::warp) == 0 ||
        !snapshot.room_loaded)
        return;
    // The id may be from an older list, so it has to be found in the current snapshot and be an
    // exit; otherwise nothing is sent.
    const auto entity = std::find_if(snapshot.entities.begin(), snapshot.entities.end(),
                                     [id](const LiveEntity& e) { return e.id == id; });
    // Ids are unsigned on the wire: "warp" names the same entity as "select" does.
    if (entity != snapshot.entities.end() && entity->category == "exit") SendCommand("warp " + std::to_string(id));
}

void ToolUi::ProcessEvent(Rml::Event& event) {
    if (rebuilding) return;
    std::string id;
    // Finds the nearest element with an id, starting at the one hit. A disabled element on the way
    // drops the event.
    for (Rml::Element* e = event.GetTargetElement(); e != nullptr; e = e->GetParentNode()) {
        if (e->HasAttribute("disabled")) return;
        if (!e->GetId().empty()) {
            id = e->GetId();
            break;
        }
    }
    const Rml::String& type = event.GetType();
    if (type == "dblclick") {
        if (id.starts_with("node-")) SendWarp(UnsignedOf(std::string_view(id).substr(5)));
    } else if (type == "mouseover") {
        // With a menu open, moving over another menu button switches to its popup, as in a menu
        // bar. "tool-view" without its first five characters is "view".
        if (!open_popup.empty() && std::find(menu_buttons.begin(), menu_buttons.end(), id) != menu_buttons.end())
            OpenToolPopup(id.substr(5));
    } else if (type == "change") {
        // Prefers the value carried by the event and falls back to the control's own value.
        auto* control = dynamic_cast<Rml::ElementFormControl*>(event.GetTargetElement());
        if (control != nullptr) Change(id, event.GetParameter<Rml::String>("value", control->GetValue()));
    } else if (type == "click") {
        Rml::Element* button = event.GetTargetElement();
        while (button != nullptr && button->GetTagName() != "button") button = button->GetParentNode();
        // A click outside buttons, such as on the map, closes an open popup.
        if (button == nullptr) {
            if (!open_popup.empty()) CloseToolPopups();
            return;
        }
        // Tested again because the walk above stops at the first id. A click on the text inside
        // give-weapons stops at the label's own id and has not yet looked at the button.
        if (button->HasAttribute("disabled")) return;
        Click(button->GetId());
    }
}

void ToolUi::Change(const std::string& id, const std::string& value) {
    if (id == "floor-mode") {
        // Unreadable text gives 0, and numbers beyond the three modes are pulled to the nearest
        // one.
        floor_mode = std::clamp(DecimalOf(value), 0, 2);
        // A new mode starts from the player's height. Mode and height are both sent, so the game
        // holds the same pair as the window, and the page is rebuilt because the height field
        // changes between editable and disabled.
        height_y = snapshot.player_y;
        SendCommand("mode " + std::to_string(floor_mode));
        SendCommand("height " + Fixed(height_y));
        RenderSettings();
    } else if (id == "height-value") {
        // A text that is no number yet (empty, a lone sign) keeps the last height; the field says so
        // by its "invalid" class until it reads as one.
        float read = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), read);
        // The whole text must be used up, so "12a" is refused. from_chars also accepts "inf" and
        // "nan", which the finite test turns away.
        const bool number = error == std::errc{} && end == value.data() + value.size() && std::isfinite(read);
        if (Rml::Element* field = FindElement(id)) field->SetClass("invalid", !number);
        if (!number) return;
        height_y = std::clamp(read, -1000000.0f, 1000000.0f);
        // The page is not rebuilt here, since that would replace the field while the user is
        // typing in it.
        SendCommand("height " + Fixed(height_y));
    } else if (id == "jump-mode") {
        jump_mode = DecimalOf(value);
        SendCommand("jump " + std::to_string(jump_mode));
    } else if (id == "interaction-filter") {
        interaction_filter = DecimalOf(value);
        RefreshDetails();
    }
}

// Dispatches on the button's id. Many ids carry their argument or command after the first dash, so
// the ids in the markup and the tests here have to change together.
void ToolUi::Click(const std::string& id) {
    // The part after the first dash: "item-12" gives "12" and "toggle-warp-mod" gives "warp-mod".
    // An id without a dash gives an empty rest.
    const std::string_view rest = std::string_view(id).substr(id.find('-') == std::string::npos ? id.size() : id.find('-') + 1);
    if (std::find(menu_buttons.begin(), menu_buttons.end(), id) != menu_buttons.end()) {
        const std::string name(rest);
        if (open_popup == name) {
            CloseToolPopups();
        } else {
            OpenToolPopup(name);
        }
    } else if (id == "map-settings") {
        SetModal(true);
    } else if (id == "settings-close" || id == "settings-done") {
        SetModal(false);
    } else if (id.starts_with("tab-")) {
        settings_tab = rest;
        RenderSettings();
    } else if (id == "give-tavro" || id == "give-weapons") {
        SendCommand(id);
    } else if (id == "restore-defaults") {
        // The fields and the commands below state the same defaults twice and have to be kept in
        // step.
        floor_mode = 0;
        slice_width = 64;
        jump_mode = 0;
        show_other_heights = show_collision = true;
        show_origins = advanced_tests = false;
        for (const char* command : {"mode 0", "slice 64", "other 1", "collision 1", "origins 0", "jump 0"}) SendCommand(command);
        // Cleared before the command goes out, so that a failure to send it can set the flag
        // again.
        mods_failed_reported = false;
        SendCommand("mods-off");
        // Drops the bits outside the kept mask, so the switches show off without waiting for the
        // game.
        snapshot.mod_flags &= live_mod_flag::kept;
        RenderSettings();
    } else if (id == "toggle-warp-mod" || id == "toggle-health-mod" || id == "toggle-kill-mod") {
        if (mods_failed_reported || (snapshot.mod_flags & live_mod_flag::unavailable) != 0) return;
        const std::uint32_t bit = id == "toggle-warp-mod"     ? live_mod_flag::warp
                                  : id == "toggle-health-mod" ? live_mod_flag::health
                                                              : live_mod_flag::kill;
        // The flipped bit lives in the snapshot until the next one replaces it. The command names
        // the resulting state, so sending it twice would not switch the mod back.
        snapshot.mod_flags ^= bit;
        SendCommand(OnOff(rest, (snapshot.mod_flags & bit) != 0));
        RenderSettings();
    } else if (id == "toggle-other" || id == "toggle-collision" || id == "toggle-origins" || id == "toggle-advanced") {
        bool& flag = id == "toggle-other"       ? show_other_heights
                     : id == "toggle-collision" ? show_collision
                     : id == "toggle-origins"   ? show_origins
                                                : advanced_tests;
        flag = !flag;
        // The advanced switch only changes which buttons this window shows, so the game is not
        // told.
        if (id != "toggle-advanced") SendCommand(OnOff(rest, flag));
        RenderSettings();
    } else if (id == "slice-minus" || id == "slice-plus") {
        // Steps by 16 within 4 to 4096: from 64 up to 80, while from 16 a step down would give 0
        // and is held at 4.
        slice_width = std::clamp(slice_width + (id == "slice-plus" ? 16 : -16), 4, 4096);
        SendCommand("slice " + std::to_string(slice_width));
        SetText("slice-value", std::to_string(slice_width));
    } else if (id.starts_with("ai-")) {
        SendCommand(std::string(rest));
        // Starting a run closes the dialog and uncovers the map; stop, plan and retry leave it
        // open.
        if (id == "ai-explore" || id == "ai-start") SetModal(false);
    } else if (id == "open-exports") {
        SendCommand("exports");
        CloseToolPopups();
    } else if (id == "open-inventory") {
        owner_callback("inventory");
        SetModal(false);
    } else if (id == "fit-room" || id == "zoom-fit") {
        if (map_scene != nullptr) map_scene->Fit();
        CloseToolPopups();
    } else if (id == "zoom-minus" || id == "zoom-plus") {
        if (map_scene != nullptr) {
            const Rml::Vector2f view = map_scene->ViewSize();
            // The second factor is the inverse of 1.2, so one step in and one step out return to
            // about the same zoom. The centre of the view stays in place.
            map_scene->ZoomAt(id == "zoom-plus" ? 1.2f : 0.8333333f, {view.x / 2, view.y / 2});
        }
    } else if (id == "center-selected") {
        // Looked up again because the entity may be gone from the newest snapshot; then nothing
        // moves.
        const auto entity = std::find_if(snapshot.entities.begin(), snapshot.entities.end(),
                                         [this](const LiveEntity& e) { return e.id == selected_id; });
        if (map_scene != nullptr && entity != snapshot.entities.end()) map_scene->CenterOn(entity->x, entity->z);
    } else if (id == "view-inspector" || id == "hide-inspector" || id == "show-inspector") {
        // Three buttons share one switch, so each of them flips the current state.
        inspector_shown = !inspector_shown;
        document->SetClass("hide-inspector", !inspector_shown);
        CloseToolPopups();
    } else if (id == "view-labels") {
        labels_all = !labels_all;
        if (Rml::Element* item = FindElement(id)) {
            item->SetClass("checked", labels_all);
            item->SetAttribute("aria-checked", labels_all ? "true" : "false");
        }
        CloseToolPopups();
        RenderLabels();
    } else if (id == "view-legend") {
        legend_shown = !legend_shown;
        SetVisible("map-legend", legend_shown, "block");
        CloseToolPopups();
    } else if (id.starts_with("node-")) {
        SendSelect(UnsignedOf(rest));
    } else if (id.starts_with("character-") && id != "follow-character") {
        character_tab = DecimalOf(rest);
        // Otherwise RenderInventory would put the tab back on the character being played.
        follow_character = false;
        RenderInventory();
    } else if (id == "follow-character") {
        follow_character = !follow_character;
        RenderInventory();
    } else if (id.starts_with("item-")) {
        selected_item = DecimalOf(rest);
        RenderInventory();
    } else if (!open_popup.empty()) {
        CloseToolPopups();
    }
}

// Tab moves within the topmost layer: the dialog, else the open popup, else the document. The key
// counts as handled even when there is nothing to focus.
bool ToolUi::CycleTab(bool backwards) {
    Rml::Element* scope = modal_open             ? FindElement("tool-modal")
                          : !open_popup.empty() ? FindElement(open_popup + "-popup")
                                                : document;
    if (scope == nullptr) return true;
    std::vector<Rml::Element*> candidates;
    scope->QuerySelectorAll(candidates, "button, input, select");
    // RemoveUnfocusable returns the new end of the kept elements, and erase cuts off the rest.
    candidates.erase(RemoveUnfocusable(candidates, FocusFilter::visible_enabled), candidates.end());
    CycleFocusAmong(candidates, document->GetContext(), backwards, true);
    return true;
}

// Returns true when the key is used up. The tests run from general to special, and a key handled
// early does not reach the menu code.
bool ToolUi::HandleKey(std::uint32_t message, std::uint64_t key) {
    if (message == wm::activate_app) {
        // A value of 0 means the application is losing activation, and open menus should not stay
        // behind.
        if (key != 0) return false;
        CloseToolPopups();
        return true;
    }
    // Windows delivers F10 and keys held with Alt as system keys, so both messages are needed for
    // the menu shortcuts.
    if (message != wm::key_down && message != wm::sys_key_down) return false;
    if (document == nullptr) return false;
    const int modifiers = GetKeyModifiers();
    Rml::Element* focus = document->GetContext() != nullptr ? document->GetContext()->GetFocusElement() : nullptr;
    if ((key == vk::enter || key == vk::space) && focus != nullptr && focus->GetTagName() == "button" &&
        !focus->HasAttribute("disabled")) {
        // Goes through the normal click event, so keyboard and mouse share one path.
        focus->Click();
        return true;
    }
    if (key == vk::tab) return CycleTab((modifiers & Rml::Input::KM_SHIFT) != 0);
    // Each press undoes one layer: the dialog, then the popup. With neither open, the map window
    // sends "stop" to the game.
    if (key == vk::escape) {
        if (modal_open) {
            SetModal(false);
        } else if (!open_popup.empty()) {
            CloseToolPopups();
        } else if (IsMapTool()) {
            SendCommand("stop");
        }
        return true;
    }
    if (!IsMapTool()) return false;
    if (key == '0' && (modifiers & Rml::Input::KM_CTRL) != 0) {
        if (map_scene != nullptr) map_scene->Fit();
        return true;
    }
    // Requires the system key message, so a plain V, S or T is not taken as a shortcut.
    const bool alt_menu = message == wm::sys_key_down && (key == 'V' || key == 'S' || key == 'T');
    if (key == vk_f10 || alt_menu) {
        // Menus stay shut beneath the dialog, but the key is still used up.
        if (modal_open) return true;
        if (key == vk_f10) {
            if (!open_popup.empty()) {
                CloseToolPopups();
            } else {
                OpenToolPopup("view");
            }
        } else {
            OpenToolPopup(key == 'V' ? "view" : key == 'S' ? "settings" : "tools");
        }
        return true;
    }
    if (open_popup.empty()) return false;
    if (key == vk::left || key == vk_right) {
        const std::size_t at = open_popup == "view" ? 0 : open_popup == "settings" ? 1 : 2;
        // Adding 2 modulo 3 is one step to the left: from view (0) it reaches tools (2). To the
        // right, tools gives (2 + 1) % 3 = 0, which is view.
        OpenToolPopup(std::string(popup_order[(at + (key == vk_right ? 1 : 2)) % 3]));
        return true;
    }
    if (key == vk_up || key == vk_down) {
        std::vector<Rml::Element*> candidates;
        if (Rml::Element* popup = FindElement(open_popup + "-popup")) popup->QuerySelectorAll(candidates, "button");
        candidates.erase(RemoveUnfocusable(candidates, FocusFilter::enabled), candidates.end());
        CycleFocusAmong(candidates, document->GetContext(), key == vk_up, false);
        return true;
    }
    return false;
}

// Meant to be called often: the toast and the map labels are refreshed on each call, while the
// file is read at most once per poll interval.
void ToolUi::Update() {
    const std::uint64_t now = tick_ms();
    if (ui_seconds) toast.Animate(ui_seconds(), IsMapTool() && reduced_motion);
    if (IsMapTool()) RenderLabels();
    // With an interval of 100, a difference of 99 returns here and 100 goes on to poll.
    if (now - last_read_tick <= poll_interval_ms - 1) return;
    last_read_tick = now;
    PollSnapshot(now);
    ShowTexts();
}

void ToolUi::PollSnapshot(std::uint64_t now) {
    // Parsed into a separate object, so a file that breaks off halfway leaves the shown snapshot
    // as it was.
    LiveSnapshot fresh;
    bool read = false;
    try {
        const std::vector<std::uint8_t> bytes = ReadLiveUpdateFile(live_folder / live_stream_name);
        LiveUpdateReader reader(bytes);
        ParseLiveUpdate(reader, fresh);
        read = true;
    } catch (const std::runtime_error&) {
        // Absent, half replaced or broken: nothing new this time, and the staleness rule counts on.
    }
    // An unchanged sequence number is not new data and does not restart the staleness clock. A
    // file left behind by an ended game therefore goes stale although it still reads well.
    if (read && fresh.sequence != snapshot.sequence) {
        // Worked out before the move below, which overwrites the old values and empties the fresh
        // ones.
        const bool room_changed = fresh.room_stamp != snapshot.room_stamp || fresh.room_key != snapshot.room_key ||
                                  fresh.room_loaded != snapshot.room_loaded;
        const std::uint32_t old_flags = snapshot.mod_flags;
        snapshot = std::move(fresh);
        // A new snapshot shows that the game is still running, which ends the wait for a mod
        // request.
        mods_request_pending = false;
        // Each error value is reported when it first appears and not again while it repeats in
        // later snapshots.
        if (snapshot.mods_error != 0 && snapshot.mods_error != last_mods_error) {
            last_mods_error = snapshot.mods_error;
            ReportModsLoadError();
        }
        // The mod switches are part of the page's markup, so changed flags need a rebuild; other
        // changes are covered by RefreshSettingsState.
        if (snapshot.mod_flags != old_flags && modal_open && settings_tab == "mods") RenderSettings();
        last_snapshot_tick = now;
        // A new room starts fitted with nothing selected.
        if (room_changed && IsMapTool()) {
            // The selection belongs to the old room, whose ids may name something else in the new
            // one.
            selected_id = 0;
            if (map_scene != nullptr) map_scene->ResetForRoom();
        }
        if (map_scene != nullptr) map_scene->dirty = true;
    }
    // Checked on every poll, whether or not the read worked. Past the limit the game counts as
    // gone.
    if (now - last_snapshot_tick > stale_after_ms) {
        snapshot.connected = false;
        // A mod request fails only if it is itself older than the limit, so one sent just now to a
        // silent game still gets its time. The flag keeps it to one report.
        if (mods_request_pending && now - mods_request_tick > stale_after_ms && !mods_failed_reported) {
            mods_failed_reported = true;
            mods_request_pending = false;
            ReportModsLoadError();
        }
        // Clears what the pages draw from but keeps the sequence number, so the same old file is
        // not taken up again while a newer one brings everything back.
        snapshot.room_loaded = false;
        snapshot.inventory_valid = false;
        snapshot.entities.clear();
        snapshot.triangles.clear();
        snapshot.segments.clear();
        snapshot.status = live_tool_text::unavailable;
    }
}

// Writes the polled state into the page. The inventory window has its own builder; the rest is for
// the map window.
void ToolUi::ShowTexts() {
    if (!IsMapTool()) {
        RenderInventory();
        return;
    }
    const bool room = snapshot.room_loaded;
    for (const char* id : {"zoom-fit", "fit-room"}) SetEnabled(id, room);
    UpdateZoomControls();
    document->SetClass("empty-room", !room);
    SetText("tool-status", snapshot.status);
    SetVisible("waiting-room", !room, "flex");
    SetText("connection-state", snapshot.connected ? live_tool_text::connected : live_tool_text::no_game);
    if (Rml::Element* state = FindElement("connection-state")) state->SetClass("connected-state", snapshot.connected);
    SetText("gameplay-state", snapshot.connected ? live_tool_text::waiting_gameplay : live_tool_text::start_game);
    RefreshDetails();
    // Runs with the dialog closed as well; ids that are not in the document are skipped.
    RefreshSettingsState();
}

}  // namespace zvk::launcher::zvk_live
