// The modern controls page of the controllers popup as markup: the control style chooser, the
// toolbar and its tabs, the key map and the diagram with their binding groups, the settings and
// advanced tabs, HOW IT PLAYS, the keyboard and mouse map, and the page's overlays. Builders read
// the Ui's state only; `RenderModernOverlay` alone touches the document.
#include "launcher/frontend/frontend.h"
#include "launcher/frontend/modern_page.h"

namespace zvk::launcher {
namespace {

// These codes stand for inputs that are chosen by role, not looked up in a player's binding table.
// They are negative so that `code < 0` can tell them from the positive key, mouse and pad codes,
// and none of them is -1, which marks an unbound pad action. They also end up in element ids: the
// left stick's row is `mc-row--10`, with two dashes.
constexpr std::int32_t mouse_look = -12, left_stick = -10, right_stick = -11;
// Seven sets the three lowest bits, so a binding passes this mask when its categories hold one or
// more of them. Zero would not mean "no layers": ActionsForInput reads it as no filter.
constexpr std::int32_t all_layers = 7;
// Positions in the binding tables, in `host::modern_bindings` and in the description table below.
// They have to keep the same order as those, since nothing but the number ties an action to its
// text.
constexpr std::size_t aim = 0, fire = 1, jump = 2, crouch = 3, interact = 4, weapon_previous = 5, weapon_next = 6,
                      scope_cycle = 7, scope_increase = 8, scope_decrease = 9;

// Clamping keeps the result between 0 and 3 before it is used as a subscript: -1 becomes 0 and 7
// becomes 3. The clamp has to come before the cast, because a negative number cast to `size_t`
// would turn into a huge index.
std::size_t PlayerOf(const Ui& ui) { return static_cast<std::size_t>(std::clamp(ui.current_player, 0, 3)); }

std::string Number(std::int32_t value) { return std::to_string(value); }

// One heading of the action list with the action indices shown under it, in display order.
// BuildActionList compares the title text to hide whole groups, so a renamed title needs the same
// change there.
struct ActionGroup {
    const char* title;
    std::vector<std::size_t> actions;
};

// Built once, on the first call, and shared by later calls through a const reference. The order of
// the groups and of the numbers inside them is the order in which the picker and the palette show
// them.
const std::vector<ActionGroup>& ActionGroups() {
    static const std::vector<ActionGroup> groups = [] {
        std::vector<ActionGroup> list{{"MOVEMENT & COMBAT", {13, 14, 15, 16, 17, 0, 1, 2, 3, 23, 24, 25, 4}},
                                      {"WEAPONS", {5, 6}},
                                      {"SNIPER SCOPE", {7, 8, 9}},
                                      {"SYSTEM", {10}},
                                      {"MENUS", {11, 12, 18, 19, 20, 21, 22}},
                                      {"N64 D-PAD", {26, 27, 28, 29}},
                                      {"SELECT WEAPON", {}}};
        // Weapon actions are added by range, so a new one below `modern_binding_count` appears
        // without an edit here. The loop fills `list.back()`, which means SELECT WEAPON must stay
        // the last group; a group placed after it would receive the weapons instead.
        for (std::size_t a = host::binding::equip_pistol; a < host::modern_binding_count; ++a) list.back().actions.push_back(a);
        return list;
    }();
    return groups;
}

// Explains an action in the lists of BuildActionList. The table covers indices 0 to 29 and is in
// action order, so inserting an action in the middle means inserting its text at the same place.
// The D-pad and weapon actions get one shared sentence per range.
std::string_view ActionDescription(std::size_t action) {
    static constexpr std::array<std::string_view, 30> descriptions{
        "Bring up precision aiming and the sniper scope.",
        "Fire the equipped weapon, use a race trap or cycle Tavro mission objectives.",
        "Jump outside the sniper aiming stance.",
        "Crouch outside the sniper aiming stance.",
        "Interact with objects or start a conversation. Use Confirm to advance dialogue.",
        "Equip the previous weapon.",
        "Equip the next weapon.",
        "Step through sniper magnification levels, then wrap to the lowest.",
        "Increase magnification while scoped.",
        "Decrease magnification while scoped.",
        "Open or close the pause menu.",
        "Advance dialogue, confirm a menu option or close an information page.",
        "Go back in menus.",
        "Move forward.",
        "Move backward.",
        "Move left.",
        "Move right.",
        "Hold for full movement speed.",
        "Move up in menus.",
        "Move down in menus.",
        "Move left in menus.",
        "Move right in menus.",
        "Save from the pause menu when Save Game is available.",
        "Roll left while crouched or crawling.",
        "Roll right while crouched or crawling.",
        "Switch between strafing and free movement. Aiming always uses strafing.",
        "", "", "", ""};
    // Both range tests must run before the table is read. The D-pad actions share this text, and
    // the weapon actions may lie beyond the table's 30 entries, where the subscript would read
    // past its end.
    if (action >= host::binding::dpad_up && action <= host::binding::dpad_right)
        return "Send the original D-pad direction. Press it on the Weapons screen to assign a favorite.";
    if (action >= host::binding::equip_pistol) return "Select this weapon when the current character owns it.";
    return descriptions[action];
}

// A key's code and its place on the drawn keyboard, in dp. There is no height because
// BuildKeyboardMouseArt writes just left, top and width into the style of a key.
struct KeyboardArtKey {
    std::int32_t code, left, top, width;
};
// Rows are 58 dp apart (10, 68, 126, 184, 242), and a normal key is 50 wide with a gap of 6: the
// key at 64 ends at 114 and the next starts at 120. A key listed here is also left out of OTHER
// BOUND KEYS. The array size must be kept in step, since a missing entry would become a
// zero-filled key with code 0.
constexpr std::array<KeyboardArtKey, 26> keyboard_art_keys{{
    {49, 64, 10, 50},  {50, 120, 10, 50},  {51, 176, 10, 50},  {52, 232, 10, 50},  {53, 288, 10, 50},  {9, 0, 68, 58},
    {81, 64, 68, 50},  {87, 120, 68, 50},  {69, 176, 68, 50},  {82, 232, 68, 50},  {84, 288, 68, 50},  {8, 352, 68, 84},
    {65, 78, 126, 50}, {83, 134, 126, 50}, {68, 190, 126, 50}, {70, 246, 126, 50}, {71, 302, 126, 50}, {13, 366, 126, 70},
    {16, 0, 184, 86},  {90, 92, 184, 50},  {88, 148, 184, 50}, {67, 204, 184, 50}, {86, 260, 184, 50}, {17, 0, 242, 58},
    {18, 64, 242, 50}, {32, 120, 242, 232},
}};

// A clickable rectangle over the mouse picture, in dp from the picture's corner. Unlike the keys,
// each area has its own height.
struct MouseHitArea {
    std::int32_t code, left, top, width, height;
};
// Code 4 spans 54 to 68 across, overlapping code 1 (16 to 60) and code 2 (61 to 106). It is listed
// after both because later siblings lie on top, so it still receives the clicks in the shared
// strip.
constexpr std::array<MouseHitArea, 6> mouse_hit_areas{{
    {1, 16, 5, 44, 61}, {2, 61, 5, 45, 61}, {4, 54, 17, 14, 34}, {5, 7, 111, 13, 20}, {6, 7, 87, 13, 20}, {-12, 44, 145, 39, 39},
}};
// The order of the rows beside the mouse picture. Codes 256 and 257 have no rectangle in
// `mouse_hit_areas`, so within this drawing the legend is where they can be selected.
constexpr std::array<std::int32_t, 8> mouse_legend{1, 2, 4, 256, 257, 5, 6, -12};

/// "<title><segment buttons><hint>" of the settings tabs.
std::string SegmentMarkup(std::string_view title, const std::string& buttons, const std::string& hint) {
    // All three parts go in as markup without escaping. A caller that puts an input's name into
    // the hint has to escape it first, as the aim and scope hints do.
    return "<div class=\"mc-setting\"><strong>" + std::string(title) + "</strong><div class=\"mc-segment\">" + buttons +
           "</div><div class=\"mc-hint\">" + hint + "</div></div>";
}

// Opens the card and leaves it open: the caller appends its settings and then `</section>`. The
// title is markup, hence `AIM &amp; SCOPE` at a call. An empty id leaves the attribute out, so two
// unnamed cards do not end up sharing an empty id.
std::string CardOpen(std::string_view id, std::string_view title) {
    std::string out = "<section ";
    if (!id.empty()) out += "id=\"" + std::string(id) + "\" ";
    return out + "class=\"mc-settings-card\"><div class=\"mc-section-title\">" + std::string(title) + "</div>";
}

}  // namespace

// The name ties the pieces of one setting together. For `axis` the slider is `mc-range-axis`, its
// text `mc-value-axis` and its action `mc-tune-axis`, so a change of the slider can find both the
// setting and the text to update. `stick_scale` selects the wording of the value and a step of 100
// in place of 5. The label is escaped here, while the id is inserted as it is.
std::string RangeSettingMarkup(std::string_view id, std::string_view label, std::int32_t value, std::int32_t minimum,
                               std::int32_t maximum, bool stick_scale) {
    const std::string name(id);
    return "<div class=\"mc-setting\"><div class=\"mc-setting-title\"><label for=\"mc-range-" + name + "\">" + EscapeHtml(label) +
           "</label><span id=\"mc-value-" + name + "\">" + ModernTuningText(value, stick_scale) +
           "</span></div><input id=\"mc-range-" + name + "\" type=\"range\" class=\"volume\" min=\"" + Number(minimum) +
           "\" max=\"" + Number(maximum) + "\" step=\"" + (stick_scale ? "100" : "5") + "\" value=\"" + Number(value) +
           "\" data-action=\"mc-tune-" + name + "\"/></div>";
}

// ---- Names of inputs ---------------------------------------------------------------------------

std::string Ui::ActionsForInput(std::int32_t code, std::int32_t layers) const {
    // Lists the actions on an input, joined with " + ", or gives "Unassigned". With layers 0 every
    // match counts; otherwise an action must share a category bit with the mask. The table
    // searched depends on whether the player uses the keyboard, so the same code can name
    // different actions for two players.
    const host::PlayerInputSettings& settings = modern_settings[PlayerOf(*this)];
    // Sticks have a role and no entry in the binding table, so they are answered before the
    // search. With `movement_stick` 0 the left stick reads "Move / strafe" and the right one "Look
    // / aim"; with 1 they trade places. For another value `moving` is 0, which equals neither
    // stick code, and both read "Look / aim".
    if (code == left_stick || code == right_stick) {
        const std::int32_t moving = settings.movement_stick == 0 ? left_stick : settings.movement_stick == 1 ? right_stick : 0;
        return code == moving ? "Move / strafe" : "Look / aim";
    }
    const auto& bindings = PlayerUsesKeyboard() ? settings.key : settings.pad;
    std::string out;
    for (std::size_t i = 0; i < host::modern_binding_count; ++i) {
        // The layer test applies after the code has matched and is skipped for 0. With a mask of
        // 7, an action whose categories hold just a higher bit would be left out, although it is
        // bound to this input.
        if (bindings[i] != code || (layers != 0 && (host::modern_bindings[i].categories & layers) == 0)) continue;
        if (!out.empty()) out += " + ";
        out += ModernActionLabel(i);
    }
    // This word works as a return value as much as a text: InputLabel and the mouse legend compare
    // against it to show "Free". Changing it here alone would let "Unassigned" through to the
    // page.
    return out.empty() ? "Unassigned" : out;
}

// The short label for rows, keys and the diagram. Mouse look is answered first, because it is in
// no table and would otherwise come out as "Free". Callers compare the result with "Free" to
// decide styling and whether to offer the clear button, so that word must stay the same in all of
// them.
std::string Ui::InputLabel(std::int32_t code) const {
    if (code == mouse_look) return "Look";
    const std::string actions = ActionsForInput(code, all_layers);
    return actions == "Look / aim" ? "Look" : actions == "Unassigned" ? "Free" : actions;
}

// The small note beside an input's label. It counts the actions on the code across the whole
// table, with no layer filter, and remembers the last match, which is the sole one when the count
// is 1. Two actions on one key give "Shared" whatever they are, so an aim key that also does
// something else no longer says "Hold" or "Toggle".
std::string Ui::InputRowNote(std::int32_t code) const {
    if (code == mouse_look) return "Always the mouse";
    const host::PlayerInputSettings& settings = modern_settings[PlayerOf(*this)];
    const auto& bindings = PlayerUsesKeyboard() ? settings.key : settings.pad;
    std::size_t count = 0, last = 0;
    for (std::size_t i = 0; i < host::modern_binding_count; ++i) {
        if (bindings[i] != code) continue;
        ++count;
        last = i;
    }
    if (count >= 2) return "Shared";
    if (count == 1) {
        // Aim and the three scope actions are the ones whose note says how or when they respond. A
        // lone action of another kind needs no note, since the label already names it.
        if (last == aim) return settings.aim_toggle ? "Toggle" : "Hold";
        if (last == scope_cycle || last == scope_increase || last == scope_decrease) return "While scoped";
        return "";
    }
    // Reached with no binding found. A stick has a negative code and always has a role, so it gets
    // no note, while an unused key or button invites a binding.
    return code < 0 ? "" : "Bind an action";
}

// ---- The chooser, the content and the views --------------------------------------------------

std::string Ui::ControlStyleMarkup() const {
    // Two buttons of which exactly one is selected, because each compares `enabled` with its own
    // value. The current player's unreadable flag adds the warning with the restore button below
    // them.
    const std::size_t player = PlayerOf(*this);
    const bool keyboard = PlayerUsesKeyboard();
    const bool unreadable = modern_profile_unreadable[player];
    // `value` is the state of `enabled` that the choice stands for. It decides the selection, and
    // it limits the last flag to the modern choice, so an unreadable profile leaves the original
    // mapping's button as it was. The `rect` cuts a 64 by 64 piece out of the shared image: x 64
    // for the selected mark, x 0 for the empty one.
    const auto choice = [&](const char* action, bool value, const char* name, const char* description) {
        const bool selected = modern_settings[player].enabled == value;
        return McButtonMarkup(action,
                              std::string("<img class=\"mc-radio\" src=\"controls-art/ui-details.tga\" rect=\"") +
                                  (selected ? "64" : "0") + " 128 64 64\"/><span class=\"mc-style-copy\"><span class=\"mc-style-name\">" +
                                  name + "</span><span class=\"mc-style-desc\">" + description + "</span></span>",
                              "mc-style-choice", selected, value && unreadable);
    };
    std::string out = "<div class=\"mc-style\"><span class=\"mc-section-title mc-style-label\">CONTROL<br/>STYLE</span><div "
                      "class=\"mc-style-options\">";
    out += choice("mc-style-mapping", false, "Controller Mapping",
                  keyboard ? "Map keys and mouse buttons to the original game controls." : "Map your inputs to the original game controls.");
    out += choice("mc-style-modern", true, "Modern Controls",
                  keyboard ? "Modern PC controls: WASD to move, mouse to look and aim."
                           : "Movement, aiming and action bindings made for modern controllers.");
    out += "</div></div>";
    if (unreadable)
        out += "<div class=\"mc-warning\">Modern profile could not be read. " +
               ActionButtonMarkup("mc-repair", "Restore modern defaults", false, false) + "</div>";
    return out;
}

std::string Ui::ModernContentMarkup() const {
    // Assembles the toolbar and then exactly one view in the workspace. Nothing is changed here;
    // the tab and view flags are read as they stand, so an action handler sets them before the
    // page is built again.
    const std::size_t player = PlayerOf(*this);
    const bool keyboard = PlayerUsesKeyboard();
    // The buttons tab has no flag of its own and is open when the other two are off. Code that
    // opens it therefore has to clear both flags.
    const bool buttons_tab = !modern_settings_tab && !modern_advanced_tab;
    std::string out = "<div id=\"modern-content\" class=\"mc-content\"><div id=\"mc-toolbar\" class=\"mc-toolbar\"><div class=\"mc-tabs\">";
    out += McButtonMarkup("mc-tab-buttons", keyboard ? "Keys &amp; buttons" : "Buttons", "mc-tab", buttons_tab, false);
    out += McButtonMarkup("mc-tab-settings", "Sensitivity &amp; behavior", "mc-tab", modern_settings_tab, false);
    out += McButtonMarkup("mc-tab-advanced", "Advanced settings", "mc-tab", modern_advanced_tab, false);
    out += "</div><div class=\"mc-toolbar-options\">";
    if (!keyboard) {
        out += GlyphSelectMarkup(modern_settings[player].glyph_style);
    }
    if (buttons_tab) {
        // The action names the view the press leads to, so the button's action changes with the
        // state: `mc-view-list` while the diagram is shown and `mc-view-diagram` while it is
        // hidden. The button exists on the buttons tab alone, the one tab that has two views.
        out += McButtonMarkup(modern_diagram_view ? "mc-view-list" : "mc-view-diagram",
                              std::string("<img class=\"mc-pad-icon\" src=\"controls-art/toolbar-pad.tga\"/><span>") +
                                  (modern_diagram_view ? "Hide " : "Show ") + (keyboard ? "key map" : "controller diagram") + "</span>",
                              "mc-view-toggle", modern_diagram_view, false);
    }
    out += "</div></div><div id=\"mc-workspace\" class=\"mc-workspace\">";
    const std::int32_t device = resolved_devices[player];
    // The range tests must stay ahead of the `device_connected` lookup, since a player without a
    // device can have a negative number that would index outside the array. The note does not end
    // the page: the bindings are still drawn below it and can be edited.
    if (!keyboard && (device < 0 || device >= static_cast<std::int32_t>(host::device_slot_count) ||
                      !device_connected[static_cast<std::size_t>(device)]))
        out += "<div class=\"mc-offline-note\">Device disconnected. Saved bindings can be edited; capture requires a connected "
               "device.</div>";
    // The order settles which view wins. Advanced comes before settings, and both come before the
    // diagram flag, which keeps its value while another tab is open and applies again on return.
    if (modern_advanced_tab) {
        out += AdvancedTabMarkup();
    } else if (modern_settings_tab) {
        out += SensitivityTabMarkup();
    } else if (modern_diagram_view) {
        out += DiagramMarkup();
    } else {
        out += KeyMapColumnsMarkup();
    }
    out += "</div></div>";
    return out;
}

std::vector<BindingGroup> Ui::BuildBindingGroups() const {
    // Sorts the inputs into headed groups for the list and the diagram, which both use this
    // result. Most groups hold fixed codes, so an unused button still has a row for binding it;
    // the KEYS and OTHER INPUTS groups are collected from what the player has bound. The titles
    // serve as keys later, when BindingGroupMarkup and KeyMapColumnsMarkup compare them.
    const host::PlayerInputSettings& settings = modern_settings[PlayerOf(*this)];
    // A linear search that works on the fixed binding table and on a growing list of codes alike,
    // so it answers both "is this input used" and "is it already in the group".
    const auto bound = [](const auto& bindings, std::int32_t code) {
        return std::find(bindings.begin(), bindings.end(), code) != bindings.end();
    };
    std::vector<BindingGroup> groups;
    if (PlayerUsesKeyboard()) {
        BindingGroup mouse{"MOUSE", {mouse_look, 1, 2, 4, 256, 257}, false};
        // Codes 5 and 6 get a row when something is bound to them. While unused they can still be
        // reached through the mouse drawing and its legend.
        for (const std::int32_t side : {5, 6}) {
            if (bound(settings.key, side)) mouse.codes.push_back(side);
        }
        groups.push_back(mouse);
        groups.push_back({"MOVEMENT KEYS", {87, 65, 83, 68}, false});
        BindingGroup keys{"KEYS", {}, true};
        for (const std::int32_t code : settings.key) {
            // Leaves out codes that do not belong under KEYS: those below 7 or above 255, the
            // arrow keys 37 to 40, and W, A, S and D, which already have rows in MOVEMENT KEYS.
            // Without the last test those four would be drawn twice with the same element ids.
            if (code < 7 || code > 255 || (code >= 37 && code <= 40) || code == 87 || code == 65 || code == 83 || code == 68) continue;
            // Several actions may share a key, so the same code can come up more than once. With
            // 71 on two actions the first adds the row and the second is skipped, which keeps
            // `mc-row-71` unique; the row's label then names both actions.
            if (!bound(keys.codes, code)) keys.codes.push_back(code);
        }
        // Added even when it is empty, because this group carries the button for adding a key.
        // OTHER INPUTS on a pad has no such button and is dropped when it has no codes.
        groups.push_back(keys);
        return groups;
    }
    groups.push_back({"TRIGGERS & BUMPERS", {23, 25, 9, 10}, false});
    groups.push_back({"FACE BUTTONS", {0, 1, 2, 3}, false});
    groups.push_back({"STICKS", {left_stick, right_stick, 7, 8}, false});
    groups.push_back({"D-PAD", {11, 12, 13, 14}, false});
    groups.push_back({"SYSTEM", {6, 4}, false});
    BindingGroup other{"OTHER INPUTS", {}, false};
    for (const std::int32_t code : settings.pad) {
        // Codes from 15 up that the fixed groups do not show; 23 and 25 are already under TRIGGERS
        // & BUMPERS. The lower bound also drops -1, the code of an unbound action, which would
        // otherwise become a row.
        if (code >= 15 && code != 23 && code != 25 && !bound(other.codes, code)) other.codes.push_back(code);
    }
    if (!other.codes.empty()) groups.push_back(other);
    return groups;
}

std::string Ui::BindingGroupMarkup(const BindingGroup& group, bool diagram) const {
    // Draws one group either as full rows or, with `diagram` set, as compact buttons. Titles steer
    // the details: anything but MOUSE gets the key style for a keyboard player, and KEYS alone
    // receives an id, as an id may occur once in the document.
    const bool key_group = PlayerUsesKeyboard() && group.title != "MOUSE";
    std::string out = "<section ";
    if (group.title == "KEYS") out += "id=\"mc-gameplay-keys\" ";
    out += std::string("class=\"mc-binding-group") + (key_group ? " mc-key-group" : "") + "\"><div class=\"mc-section-title\">" +
           EscapeHtml(group.title) + "</div>";
    const std::int32_t highlighted = HighlightedInput();
    for (const std::int32_t code : group.codes) {
        const std::string label = InputLabel(code);
        const std::string note = InputRowNote(code);
        const bool free = label == "Free";
        const bool selected = code == highlighted;
        const std::string c = Number(code);
        // In the diagram the whole row is one button that selects the input. Changing or clearing
        // it happens elsewhere, so the clear button of the list is skipped by the `continue`.
        if (diagram) {
            out += McButtonMarkup("mc-select-" + c,
                                  BindingChipMarkup(code, selected, 30) + "<span class=\"mc-diagram-row-title" + (free ? " free" : "") +
                                      "\">" + EscapeHtml(label) + "</span><span class=\"mc-row-note\">" + EscapeHtml(note) + "</span>",
                                  "mc-diagram-row", selected, false);
            continue;
        }
        // The button's id and action differ on purpose. The id `mc-row-1` stays the same for an
        // input and is what the focus returns to after the picker closes, while the action opens
        // the picker or, for mouse look, the mouse settings, as there is no action to assign to
        // it.
        out += std::string("<div class=\"mc-binding-row") + (selected ? " selected" : "") + "\"><span class=\"mc-chip-space\">" +
               BindingChipMarkup(code, selected, 32) + "</span><span class=\"mc-physical-name\">" + EscapeHtml(PadInputLongName(code)) +
               "</span><button id=\"mc-row-" + c + "\" data-action=\"" + (code == mouse_look ? "mc-mouse-settings" : "mc-input-" + c) +
               "\" class=\"mc-binding-value" + (free ? " free" : "") + "\"><span>" + EscapeHtml(label) +
               "</span><span class=\"mc-row-note\">" + EscapeHtml(note) + "</span></button>";
        // A row that cannot be cleared still gets the button, with the `invisible` class, so rows
        // have the same children whether or not they are bound. That covers free inputs and the
        // negative codes, whose role cannot be removed.
        out += McButtonMarkup("mc-free-" + c, "&#215;", free || code < 0 ? "mc-row-clear invisible" : "mc-row-clear", false, false);
        out += "</div>";
    }
    if (group.add_key) out += McButtonMarkup("mc-add-key", "+ Add a key or button", "mc-add-key", false, false);
    out += "</section>";
    return out;
}

std::string Ui::KeyMapColumnsMarkup() const {
    const std::vector<BindingGroup> groups = BuildBindingGroups();
    std::array<std::string, 3> columns;
    const bool keyboard = PlayerUsesKeyboard();
    for (const BindingGroup& group : groups) {
        const std::string& t = group.title;
        // For a keyboard KEYS takes the middle column and the other groups the first, which leaves
        // the third to HOW IT PLAYS. For a pad the triggers and face buttons go first, SYSTEM
        // last, and sticks, D-pad and other inputs in the middle. A group with a new title falls
        // into column 0 on a keyboard and column 1 on a pad.
        const std::size_t column = keyboard ? (t == "KEYS" ? 1 : 0)
                                            : (t == "TRIGGERS & BUMPERS" || t == "FACE BUTTONS") ? 0
                                            : t == "SYSTEM"                                       ? 2
                                                                                                  : 1;
        columns[column] += BindingGroupMarkup(group, false);
    }
    // Appended after the loop so that it stands below the SYSTEM group on a pad. Before the loop
    // it would push that group down.
    columns[2] += HowItPlaysMarkup();
    std::string out = "<div class=\"mc-columns\">";
    for (std::size_t i = 0; i < columns.size(); ++i)
        out += "<div id=\"mc-column-" + std::to_string(i) + "\" class=\"mc-column\">" + columns[i] + "</div>";
    return out + "</div>";
}

std::string Ui::DiagramMarkup() const {
    // The highlighted input links the three parts: its row in the list, its mark on the picture
    // and the panel underneath with its actions. The list uses the same groups as the key map, so
    // an input shown in one view is also found in the other.
    const std::int32_t s = HighlightedInput();
    const bool keyboard = PlayerUsesKeyboard();
    std::string out = "<div class=\"mc-diagram-layout\"><div id=\"mc-diagram-list\" class=\"mc-diagram-list\">";
    for (const BindingGroup& group : BuildBindingGroups()) out += BindingGroupMarkup(group, true);
    out += "</div><div class=\"mc-diagram-stage\"><div class=\"mc-art-area\">" + (keyboard ? BuildKeyboardMouseArt() : PadArtMarkup()) +
           "</div><div class=\"mc-current\">" + BindingChipMarkup(s, true, 44) + "<span class=\"mc-current-copy\"><strong>" +
           EscapeHtml(InputLabel(s)) + "</strong><span>" + EscapeHtml(PadInputLongName(s)) + " \u00b7 Gameplay</span></span>";
    const host::PlayerInputSettings& settings = modern_settings[PlayerOf(*this)];
    const auto& bindings = keyboard ? settings.key : settings.pad;
    // Moving works on one action, so a shared input offers the first one in table order: with
    // actions 1 and 4 on the same button the press sends `mc-capture-1`. The position in the table
    // is the action index. An input without an entry gets no move button.
    const auto first = std::find(bindings.begin(), bindings.end(), s);
    if (first != bindings.end())
        out += McButtonMarkup("mc-capture-" + std::to_string(first - bindings.begin()),
                              keyboard ? "Move to another key..." : "Move to another button...", "mc-secondary", false, false);
    // Mouse look has a fixed role, so its main button leads to the mouse settings. For other
    // inputs, `mc-input-` is the same action that a row in the list sends.
    out += s == mouse_look ? McButtonMarkup("mc-mouse-settings", "Mouse settings", "mc-primary", false, false)
                           : McButtonMarkup("mc-input-" + Number(s), "Change action", "mc-primary", false, false);
    return out + "</div></div></div>";
}

// ---- The settings tabs, HOW IT PLAYS and the reset button -------------------------------------

std::string Ui::SensitivityTabMarkup() const {
    const std::size_t player = PlayerOf(*this);
    const bool keyboard = PlayerUsesKeyboard();
    // A copy, where the other builders hold a const reference. It is handed to FindModernTuning,
    // whose result points at the value to show; the copy lives until the markup is finished, and
    // the page's stored settings are not touched.
    host::PlayerInputSettings settings = modern_settings[player];
    // A name without a tuning for this input type gives an empty string, so the slider is left out
    // and the card stays intact. The scale follows from the range: a maximum above 500 counts as a
    // stick value with steps of 100 and its own text, and 500 or less moves in steps of 5.
    const auto slider = [&](const char* name, const char* label) {
        const std::optional<ModernTuning> tuning = FindModernTuning(settings, name, keyboard);
        return tuning ? RangeSettingMarkup(name, label, *tuning->value, tuning->minimum, tuning->maximum, tuning->maximum > 500)
                      : std::string();
    };
    const auto& bindings = keyboard ? settings.key : settings.pad;
    std::string out = "<div id=\"mc-settings-scroll\" class=\"mc-settings-scroll\"><div class=\"mc-settings-grid\"><div "
                      "class=\"mc-settings-column\">";
    out += CardOpen("mc-camera-card", keyboard ? "MOUSE" : "CAMERA");
    out += slider("camera", keyboard ? "Mouse sensitivity" : "Camera sensitivity");
    if (keyboard) out += slider("vertical", "Mouse vertical sensitivity");
    out += slider("aim", "Aiming sensitivity");
    // Mouse and stick keep separate inversion settings behind the same two actions. The field read
    // here must be the one the action changes for that input type; on a pad `mc-invert-y` flips
    // `aim_invert_y`.
    out += SwitchRowMarkup("mc-invert-x", "Invert horizontal", keyboard ? "Move right to look left" : "Push right to look left",
                           (keyboard ? settings.pc.mouse_invert_x : settings.pc.aim_invert_x) != 0);
    out += SwitchRowMarkup("mc-invert-y", "Invert vertical", keyboard ? "Move the mouse up to look down" : "Push up to look down",
                           (keyboard ? settings.pc.mouse_invert_y : settings.pc.aim_invert_y) != 0);
    out += "</section>";
    if (!keyboard) {
        out += CardOpen("mc-sticks-card", "STICKS");
        out += slider("move-deadzone", "Movement deadzone");
        out += slider("look-deadzone", "Look deadzone");
        // One of the three buttons is selected for the values 0, 1 and 2. The hint's last branch
        // has no test of its own, so a value outside that range would show the cubic text with no
        // button selected.
        const std::int32_t curve = settings.pc.aim_curve;
        out += SegmentMarkup("Response curve",
                             ActionButtonMarkup("mc-curve-0", "Linear", curve == 0, false) +
                                 ActionButtonMarkup("mc-curve-1", "Quadratic", curve == 1, false) +
                                 ActionButtonMarkup("mc-curve-2", "Cubic", curve == 2, false),
                             curve == 0   ? "Stick movement maps evenly to turn speed."
                             : curve == 1 ? "Gentler near the center, with the same speed at full deflection."
                                          : "Very fine near the center, with the same speed at full deflection.");
        out += "</section>";
    }
    out += "</div><div class=\"mc-settings-column\">";
    out += CardOpen("mc-scope-card", "AIM &amp; SCOPE");
    // Exactly one of the two is selected, as the flags are opposites. The hint names the input now
    // bound to aim, so it has to be built from the same table, keys or pad, as the rest of the
    // tab.
    out += SegmentMarkup("Aim behavior",
                         ActionButtonMarkup("mc-aim-hold", "Hold to aim", !settings.aim_toggle, false) +
                             ActionButtonMarkup("mc-aim-toggle", "Toggle aim", settings.aim_toggle, false),
                         std::string(settings.aim_toggle ? "Press " : "Hold ") + EscapeHtml(InputDisplayName(bindings[aim])) +
                             " to aim. Jump keeps your aim and sights active. Leave aim before crouching.");
    out += SegmentMarkup("Scope bindings",
                         ActionButtonMarkup("mc-scope-cycle", "Cycle magnification", true, false) +
                             ActionButtonMarkup("mc-scope-separate", "Zoom in / out", false, false),
                         "Press " + EscapeHtml(InputDisplayName(bindings[scope_cycle])) +
                             " while scoped to step through zoom levels. Separate zoom bindings are optional.");
    out += slider("scope", "Scope sensitivity");
    out += "<div class=\"mc-zoom-example\"><img class=\"mc-crosshair\" src=\"controls-art/ui-details.tga\" rect=\"128 128 176 "
           "176\"/><span><span class=\"mc-zoom-levels\"><span/><span/><span/></span><span class=\"mc-hint\">Low \u00b7 Medium "
           "\u00b7 High. Magnification slows aiming automatically.</span></span></div></section>";
    if (!keyboard) {
        out += CardOpen("mc-vibration-card", "VIBRATION");
        const std::int32_t device = resolved_devices[player];
        // The strength slider is shown for devices from 0 up to, but not including,
        // `first_controller_slot`. A controller at or above that slot, and a player with no device
        // (a negative number), gets the note in its place.
        out += device >= 0 && device < static_cast<std::int32_t>(host::first_controller_slot)
                   ? slider("rumble", "Vibration strength")
                   : "<div class=\"mc-capability-note\">Vibration is not available for this controller backend.</div>";
        out += "</section>";
    }
    return out + "</div></div></div>";
}

std::string Ui::AdvancedTabMarkup() const {
    const bool keyboard = PlayerUsesKeyboard();
    // A copy for the same reason as in SensitivityTabMarkup: FindModernTuning works on it and
    // returns a pointer to the value, and the slider helper holds it by reference until the page
    // is complete.
    host::PlayerInputSettings settings = modern_settings[PlayerOf(*this)];
    const auto slider = [&](const char* name, const char* label) {
        const std::optional<ModernTuning> tuning = FindModernTuning(settings, name, keyboard);
        return tuning ? RangeSettingMarkup(name, label, *tuning->value, tuning->minimum, tuning->maximum, tuning->maximum > 500)
                      : std::string();
    };
    // Built ahead of the layout because both input types use these three switches, each inside its
    // own movement card. It holds no enclosing element, so the branch that uses it opens and
    // closes the section.
    const std::string movement =
        SwitchRowMarkup("mc-movement-default", "Free movement by default",
                        "Turn toward movement while looking independently. Aim always strafes. Bind Toggle movement to switch during play.",
                        settings.movement_free) +
        SwitchRowMarkup("mc-combat-transparency", "Combat transparency",
                        "Fade the player while aiming or firing. Turn off to stay visible; a camera very close to the body still fades it.",
                        settings.combat_transparency) +
        SwitchRowMarkup("mc-automatic-roll", "Automatic movement rolling",
                        keyboard ? "Roll with sideways movement keys while crouched or crawling. Turn off to use only your Roll left and "
                                   "Roll right bindings."
                                 : "Roll with sideways movement stick input while crouched or crawling. Turn off to use only your Roll "
                                   "left and Roll right bindings.",
                        settings.roll_automatic);
    std::string out = "<div id=\"mc-settings-scroll\" class=\"mc-settings-scroll\"><div class=\"mc-settings-grid\">";
    // The keyboard page is a single card set directly in the grid, without a column, and returns
    // early. The two closing tags here match the scroll area and the grid opened above; the pad's
    // columns close themselves before the same two tags.
    if (keyboard) {
        out += CardOpen("mc-movement-card", "MOVEMENT") +
               SwitchRowMarkup("mc-original-acceleration", "Original movement acceleration",
                               "Ease into movement and slow down gradually when releasing keys. Off gives immediate starts and stops. "
                               "Top speed stays the same.",
                               settings.mouse_original_acceleration) +
               movement + "</section>";
        return out + "</div></div>";
    }
    out += "<div class=\"mc-settings-column\">" + CardOpen("", "VERTICAL LOOK") + slider("vertical", "Vertical sensitivity") +
           SwitchRowMarkup("mc-tavro-flight-invert", "Invert Tavro flight steering", "Tavro missions: push up to fly down. Turn off to fly up.",
                           settings.pad_tavro_flight_invert_y) +
           "</section>" + CardOpen("mc-movement-card", "MOVEMENT") + movement + "</section></div>";
    out += "<div class=\"mc-settings-column\">" + CardOpen("", "BINDING THRESHOLDS") + slider("axis", "Button axis threshold") +
           slider("trigger", "Trigger threshold") + "</section></div>";
    return out + "</div></div>";
}

// Writes the instructions from the current bindings, so they change with each rebind. Where an
// action in these sentences is checked and has no input, the text says what to bind instead of
// naming a key.
std::string Ui::HowItPlaysMarkup() const {
    const bool keyboard = PlayerUsesKeyboard();
    const host::PlayerInputSettings& settings = modern_settings[PlayerOf(*this)];
    const auto& bindings = keyboard ? settings.key : settings.pad;
    // The two tables mark an empty entry differently, `key_unbound` for keys and -1 for the pad.
    // Comparing with the wrong one would present an unbound action as if it had an input.
    const std::int32_t unbound = keyboard ? host::key_unbound : -1;
    const bool xbox_names = !keyboard && ResolvedGlyphFamily() == 1;
    const auto bound = [&](std::size_t i) { return bindings[i] != unbound; };
    // Returns the name unescaped, and `name` below escapes it. The movement line joins four raw
    // names and escapes the whole once; using `name` there would escape twice and show the
    // entities as text. With glyph family 1, codes 7 and 8 read LSB and RSB.
    const auto raw_name = [&](std::size_t i) -> std::string {
        const std::int32_t code = bindings[i];
        if (xbox_names && (code == 7 || code == 8)) return code == 7 ? "LSB" : "RSB";
        return InputDisplayName(code);
    };
    const auto name = [&](std::size_t i) { return EscapeHtml(raw_name(i)); };
    // The fallback for an action that may be unbound. It needs a verb that fits after "to": with A
    // on jump it gives "Use A to jump.", and without an input "Bind", the action's label and "to
    // jump."
    const auto phrase = [&](std::size_t i, const char* verb) {
        return bound(i) ? "Use " + name(i) + " to " + verb + "." : "Bind " + EscapeHtml(ModernActionLabel(i)) + " to " + verb + ".";
    };
    std::string out = "<section class=\"mc-how mc-binding-group\"><div class=\"mc-section-title\">HOW IT PLAYS</div><p "
                      "class=\"mc-how-scope\">";
    if (!bound(aim)) {
        out += "Bind Aim to use the sniper scope.";
    } else {
        out += std::string(settings.aim_toggle ? "Press " : "Hold ") + name(aim) + " to aim. ";
        out += bound(scope_cycle) ? "While using the sniper scope, press " + name(scope_cycle) + " to change magnification."
                                  : std::string("Bind Cycle magnification to change zoom.");
    }
    out += "</p><p>";
    if (keyboard) {
        out += "Move and strafe with " +
               EscapeHtml(raw_name(host::binding::move_forward) + " " + raw_name(host::binding::move_left) + " " +
                          raw_name(host::binding::move_back) + " " + raw_name(host::binding::move_right)) +
               " and turn with the mouse.";
    } else {
        out += settings.movement_stick != 0 ? "Move and strafe with the right stick; turn with the left stick."
                                            : "Move and strafe with the left stick; turn with the right stick.";
    }
    out += "</p><p>" + (bound(fire) ? name(fire) + " fires." : phrase(fire, "fire")) + "</p><p>";
    // The joined sentence needs all three inputs. If one is missing, each action gets its own
    // sentence, so the two that are bound still name their inputs and the third asks for a
    // binding. The weapon pair below follows the same rule.
    out += bound(jump) && bound(crouch) && bound(interact)
               ? name(jump) + " jumps, " + name(crouch) + " crouches and " + name(interact) + " interacts."
               : phrase(jump, "jump") + " " + phrase(crouch, "crouch") + " " + phrase(interact, "interact");
    out += "</p><p>";
    out += bound(weapon_previous) && bound(weapon_next)
               ? name(weapon_previous) + " and " + name(weapon_next) + " switch weapons."
               : phrase(weapon_previous, "select the previous weapon") + " " + phrase(weapon_next, "select the next weapon");
    out += "</p><p>" +
           (bound(host::binding::pause) ? name(host::binding::pause) + " pauses the game." : phrase(host::binding::pause, "pause the game")) +
           "</p>";
    out += "<div class=\"mc-how-menus\">In menus and dialogue, " + name(host::binding::menu_confirm) +
           " confirms, advances speech or closes an information page, and " + name(host::binding::menu_back) +
           " goes back. Save from the pause menu with " + name(host::binding::menu_save) + ". ";
    if (keyboard) out += "Movement keys also navigate menus; right-click goes back. ";
    return out + "Menu inputs can share with gameplay.</div></section>";
}

// The action is the same on all tabs and only the label differs, so what is reset is decided when
// the press is handled. The label is plain text with a bare `&`, unlike those given to
// McButtonMarkup, which are markup.
std::string Ui::ModernResetButtonMarkup() const {
    return ActionButtonMarkup("mc-reset",
                              modern_settings_tab || modern_advanced_tab ? "Reset sensitivity & behavior" : "Restore modern defaults",
                              false, false);
}

// ---- The action list, the keyboard and mouse map and the overlays ------------------------------

std::string Ui::BuildActionList(bool palette, bool scope_only) const {
    // Serves the picker and the palette. The picker assigns an action to `selected_input` and
    // sends `mc-assign-`; the palette has no input yet and sends `mc-palette-`, after which the
    // capture asks for one. `scope_only` narrows the list to the sniper scope group.
    const bool keyboard = PlayerUsesKeyboard();
    const host::PlayerInputSettings& settings = modern_settings[PlayerOf(*this)];
    const auto& bindings = keyboard ? settings.key : settings.pad;
    const std::int32_t unbound = keyboard ? host::key_unbound : -1;
    std::string out = "<div class=\"mc-picker-list\">";
    for (const ActionGroup& group : ActionGroups()) {
        const std::string_view title = group.title;
        // Weapons can be picked directly on a keyboard only, so a pad skips that group as a whole.
        // Single actions that a pad may not hold are sorted out one by one below through
        // `pad_allowed`.
        if ((title == "SELECT WEAPON" && !keyboard) || (scope_only && title != "SNIPER SCOPE")) continue;
        std::string buttons;
        for (const std::size_t action : group.actions) {
            if (!keyboard && !host::modern_bindings[action].pad_allowed) continue;
            const std::int32_t code = bindings[action];
            // Marks the actions already on the selected input, where a press removes them. In the
            // palette this stays false even if `selected_input` still holds an old code, as no
            // input has been chosen there.
            const bool assigned = !palette && code == selected_input;
            const std::string chip = code == unbound ? std::string() : BindingChipMarkup(code, false, 26);
            // The order matters: "Assigned" is tested first, then "Unbound". What remains is bound
            // to another input, or the list is the palette, and "Currently" is followed by the
            // chip of that input. An unbound action has no chip.
            const char* status = assigned ? "Assigned (click to remove)" : code == unbound ? "Unbound" : "Currently";
            buttons += McButtonMarkup((palette ? "mc-palette-" : "mc-assign-") + std::to_string(action),
                                      "<span class=\"mc-option-copy\"><strong>" + EscapeHtml(ModernActionLabel(action)) + "</strong><span>" +
                                          EscapeHtml(ActionDescription(action)) + "</span></span><span class=\"mc-option-current\"><span>" +
                                          status + "</span>" + chip + "</span>",
                                      "mc-action-option", assigned, false);
        }
        // The heading is written after its buttons are known, so a group whose actions were all
        // filtered out leaves no empty title behind.
        if (!buttons.empty()) out += "<div class=\"mc-section-title\">" + EscapeHtml(title) + "</div>" + buttons;
    }
    return out + "</div>";
}

std::string Ui::BuildKeyboardMouseArt() const {
    // Draws the keyboard, then the bound keys it has no place for, then the mouse with its legend.
    // All of them select an input and mark the highlighted one by its code, except the extra keys,
    // which carry no selection mark.
    const std::int32_t highlighted = HighlightedInput();
    // Shortens labels to fit a key. The comparison is with the complete label, so a key with two
    // actions keeps its long text: "Move forward + Jump" does not become "Move". A free key
    // returns an empty string, which also withholds the `bound` class.
    const auto caption_of = [this](std::int32_t code) -> std::string {
        const std::string label = InputLabel(code);
        if (label == "Free") return "";
        if (label == "Move forward" || label == "Move back") return "Move";
        if (label == "Move left" || label == "Move right") return "Strafe";
        if (label == "Full movement") return "Run";
        return label;
    };
    const auto placed = [](std::int32_t left, std::int32_t top, std::int32_t width) {
        return "left:" + std::to_string(left) + "dp;top:" + std::to_string(top) + "dp;width:" + std::to_string(width) + "dp;";
    };
    std::string out = "<div class=\"mc-keyboard-art\">";
    for (const KeyboardArtKey& key : keyboard_art_keys) {
        const std::string caption = caption_of(key.code);
        const std::string c = Number(key.code);
        // The action `mc-select-` is shared with the row in the diagram's list, but the id is
        // built separately as `mc-key-`. Both stand in the same document, and a shared id would
        // make a lookup find one of them and miss the other.
        out += "<button id=\"mc-key-" + c + "\" data-action=\"mc-select-" + c + "\" class=\"mc-key" + (caption.empty() ? "" : " bound") +
               (key.code == highlighted ? " selected" : "") + "\" style=\"" + placed(key.left, key.top, key.width) + "\"><strong>" +
               EscapeHtml(key.code == 8 ? std::string("Bksp") : KeyName(key.code)) + "</strong><span>" + EscapeHtml(caption) +
               "</span></button>";
    }
    std::vector<std::int32_t> others;
    for (const std::int32_t code : modern_settings[PlayerOf(*this)].key) {
        // Collects bound keys that are not drawn. Code 112 with an action would be listed, while
        // 71 is skipped because it is on the picture. Codes below 7 or above 255 do not belong
        // among the keys, and a key whose actions show as "Free" has nothing to tell.
        if (code < 7 || code > 255 || InputLabel(code) == "Free") continue;
        if (std::any_of(keyboard_art_keys.begin(), keyboard_art_keys.end(), [code](const KeyboardArtKey& k) { return k.code == code; }))
            continue;
        // A key with two actions occurs twice in the table but is listed once, since its label
        // already joins the actions and a second button would repeat its id.
        if (std::find(others.begin(), others.end(), code) == others.end()) others.push_back(code);
    }
    if (!others.empty()) {
        out += "<span class=\"mc-other-title\">OTHER BOUND KEYS</span><div class=\"mc-other-keys\">";
        for (const std::int32_t code : others)
            out += McButtonMarkup("mc-key-other-" + Number(code), EscapeHtml(KeyName(code)) + " <span>" + EscapeHtml(InputLabel(code)) + "</span>",
                                  "mc-other-key", false, false);
        out += "</div>";
    }
    // The highlight follows the picture and precedes the clickable areas. In this order it is
    // drawn over the mouse while the buttons, which come later, stay on top and keep receiving the
    // clicks.
    out += "<div class=\"mc-mouse-art\"><img class=\"mc-mouse-base\" src=\"controls-art/mouse.tga\"/>" + ArtHighlightMarkup(highlighted, 2);
    for (const MouseHitArea& area : mouse_hit_areas) {
        const std::string c = Number(area.code);
        // These buttons are empty rectangles, so the input's name goes into `aria-label`. The
        // height is added after `placed`, which writes three values and ends with a semicolon, so
        // the text can follow directly.
        out += "<button id=\"mc-mouse-hit-" + c + "\" data-action=\"mc-select-" + c + "\" aria-label=\"" +
               EscapeHtml(PadInputLongName(area.code)) + "\" class=\"mc-mouse-hit" + (area.code == highlighted ? " selected" : "") +
               "\" style=\"" + placed(area.left, area.top, area.width) + "height:" + std::to_string(area.height) + "dp;\"/>";
    }
    out += "</div><div class=\"mc-mouse-legend\">";
    for (const std::int32_t code : mouse_legend) {
        std::string caption = "Look";
        if (code != mouse_look) {
            // Applies the same replacements as InputLabel, so the legend and the list use the same
            // words for an input. Mouse look skips the search and keeps the "Look" set above.
            caption = ActionsForInput(code, all_layers);
            if (caption == "Look / aim") caption = "Look";
            if (caption == "Unassigned") caption = "Free";
        }
        out += McButtonMarkup("mc-mouse-select-" + Number(code),
                              "<span>" + EscapeHtml(PadInputLongName(code)) + "</span><strong>" + EscapeHtml(caption) + "</strong>",
                              "mc-mouse-row", code == highlighted, false);
    }
    return out + "</div></div>";
}

namespace {

/// The title, body and primary actions of the open overlay.
struct OverlayParts {
    // Plain text, escaped when the panel is put together. The other two fields are inserted as
    // markup, so names placed in them must be escaped beforehand.
    std::string title;
    std::string body;
    // May stay empty. The panel adds Cancel after it in any case, so an overlay without a main
    // action can still be left.
    std::string actions;
};

// Turns the name in `modern_overlay` into the contents of the panel. A name that matches no branch
// returns empty parts, which gives a panel without title or body but still with its close and
// Cancel buttons; a new overlay therefore needs a branch here.
OverlayParts OverlayOf(const Ui& ui, bool pause_overlay) {
    const bool keyboard = ui.IsKeyboardContext();
    const std::string& name = ui.modern_overlay;
    const host::PlayerInputSettings& settings = ui.modern_settings[PlayerOf(ui)];
    const std::string choose = "<p class=\"muted\">Choose an action, then press the key or controller input to use.</p>";
    OverlayParts parts;
    if (name == "picker") {
        parts.title = ui.PadInputLongName(ui.selected_input);
        // A stick takes one of two roles in place of a list of actions, and since the other stick
        // gets the remaining role there is no button to leave it free. Giving the left stick "Look
        // / aim" makes the right one move.
        if (ui.selected_input == left_stick || ui.selected_input == right_stick) {
            const auto option = [](const char* action, const char* title, const char* text) {
                return McButtonMarkup(action,
                                      std::string("<span class=\"mc-option-copy\"><strong>") + title + "</strong><span>" + text + "</span></span>",
                                      "mc-action-option", false, false);
            };
            parts.body = "<p class=\"muted\">Choose a role for this stick. The other stick takes the remaining role.</p>" +
                         option("mc-stick-move", "Move / strafe", "Move in any direction without turning the camera.") +
                         option("mc-stick-look", "Look / aim", "Look around and aim independently of movement.");
        } else {
            parts.body = ui.BuildActionList(false, false);
            parts.actions = McButtonMarkup("mc-free-" + Number(ui.selected_input),
                                           keyboard ? "Leave this key free" : "Leave this button free", "mc-picker-free", false, false);
        }
    } else if (name == "palette") {
        parts.title = "Choose an action to rebind";
        parts.body = choose + ui.BuildActionList(true, false);
    } else if (name == "scope-bindings") {
        parts.title = "Bind scope controls";
        parts.body = choose + ui.BuildActionList(true, true);
    } else if (name == "capture") {
        // The value -2 means that an input is being added and no action has been chosen. Other
        // negative values are raised to 0 before the cast, because -1 as `size_t` would be an
        // enormous index for the label.
        parts.title = ui.modern_capture_action == -2 ? std::string("Add an input")
                                                     : "Bind " + ModernActionLabel(static_cast<std::size_t>(std::max(ui.modern_capture_action, 0)));
        // A capture first waits until everything is released, so that the press that opened it is
        // not taken as the new binding. If A is still held the status keeps asking for its
        // release; once the capture is armed, the text depends on the input type.
        const std::string status = !ui.modern_capture_armed ? "Release all controls first."
                                   : keyboard               ? "Press a key, mouse button, or scroll the wheel."
                                                            : "Press a button, pull a trigger, or move a stick.";
        const std::string device = keyboard ? std::string("Mouse and keyboard") : DeviceLabel(ui, ui.resolved_devices[PlayerOf(ui)]);
        // Inside the pause overlay B has a part in cancelling, and on a pad it can also be
        // assigned, hence the difference between a tap and a hold. In the launcher's popup the
        // same hint serves both input types.
        const char* hint = !pause_overlay ? "Esc or Cancel keeps your current binding. F11 is reserved for fullscreen."
                           : keyboard     ? "B or Esc cancels."
                                          : "Tap B to assign it. Hold B or press Esc to cancel.";
        parts.body = "<div class=\"mc-capture\"><div class=\"mc-capture-heading\"><span>WAITING FOR INPUT</span><span "
                     "id=\"mc-capture-count\">12s</span></div><div class=\"mc-card-title\" id=\"mc-capture-status\">" +
                     status + "</div><div class=\"mc-capture-progress\"><span id=\"mc-capture-progress\"/></div><p class=\"muted\">" +
                     EscapeHtml(device) + " \u00b7 Connected</p><p class=\"muted\">" + hint + "</p></div>";
    } else if (name == "conflict") {
        const std::size_t action = static_cast<std::size_t>(std::clamp(ui.conflict_action, 0, static_cast<std::int32_t>(host::binding::last)));
        const std::string label = EscapeHtml(ModernActionLabel(action));
        std::string others;
        const auto flags = ConflictingActions(settings, keyboard, ui.conflict_action, ui.conflict_input);
        // The position of a flag is the index of an action that already uses the input. The comma
        // goes in before each name but the first, so one conflict gives a bare name and two give
        // "Fire, Jump".
        for (std::size_t i = 0; i < flags.size(); ++i) {
            if (!flags[i]) continue;
            if (!others.empty()) others += ", ";
            others += EscapeHtml(ModernActionLabel(i));
        }
        const auto option = [](const char* action_name, const std::string& title, const std::string& text) {
            return McButtonMarkup(action_name, "<strong>" + title + "</strong><span>" + text + "</span>", "mc-conflict-option", false, false);
        };
        parts.title = "This input already has an action";
        parts.body = "<p>Assign <strong>" + EscapeHtml(ui.InputDisplayName(ui.conflict_input)) + "</strong> to <strong>" + label +
                     "</strong>?</p><p>Also used by: " + others + "</p><div class=\"mc-conflict-options\">" +
                     option("mc-conflict-replace", "Replace", label + " moves here. Overlapping actions become unbound.");
        // Swapping is offered when CanSwapConflict agrees, for instance when a single action holds
        // the input. The line after it closes the options element opened with the body, so further
        // options must be added before that closing tag.
        if (ui.CanSwapConflict()) parts.body += option("mc-conflict-swap", "Swap", "Exchange these two bindings.");
        parts.body += option("mc-conflict-both", "Keep both", "Both actions respond when their gameplay contexts overlap.") + "</div>";
    } else if (name == "reset") {
        // The flag changes the title and the explanation, while the confirm action below is the
        // same for both. It must be set before the panel is drawn, or the text would describe the
        // wrong kind of reset.
        parts.title = ui.reset_tuning_only ? "Reset sensitivity and behavior?" : "Restore defaults for this input type?";
        parts.body = std::string("<p>") +
                     (ui.reset_tuning_only ? "Reset tuning for this input type and restore hold-to-aim. Button bindings remain saved."
                      : keyboard ? "Reset keyboard and mouse bindings and sensitivity. Controller bindings and original mapping stay saved."
                                 : "Reset controller bindings, sticks, sensitivity, and vibration. Keyboard and mouse bindings and original "
                                   "mapping stay saved.") +
                     "</p>";
        parts.actions = ActionButtonMarkup("mc-reset-confirm", "Restore defaults", false, false);
    } else if (name == "repair") {
        parts.title = "Restore unreadable modern profile?";
        parts.body = "<p>The unreadable Modern Controls file will be backed up before a default profile is written.</p>";
        parts.actions = ActionButtonMarkup("mc-repair-confirm", "Restore defaults", false, false);
    } else if (name == "save-error") {
        parts.title = "Settings could not be saved";
        parts.body = "<p>Your previous saved configuration is still active. Check that the profile folder is writable, then retry.</p>";
        parts.actions = ActionButtonMarkup("mc-save-retry", "Retry save", false, false);
    }
    return parts;
}

}  // namespace

// Wraps the parts in the common panel. The overlay's name also becomes the class `mc-panel-` plus
// the name, so renaming an overlay affects its styling. Close comes first and Cancel last in the
// markup, which is the order the focus walks: from Cancel one step forward wraps to the close
// button.
std::string ModernOverlayMarkup(const Ui& ui, bool pause_overlay) {
    const OverlayParts parts = OverlayOf(ui, pause_overlay);
    const bool picker = ui.modern_overlay == "picker";
    std::string out = "<div class=\"mc-overlay-shade\"><div class=\"mc-overlay-panel mc-panel-" + ui.modern_overlay +
                      "\"><div class=\"mc-overlay-title\">";
    if (picker) out += ui.BindingChipMarkup(ui.selected_input, true, 40);
    out += "<span class=\"mc-overlay-heading\"><strong>" + EscapeHtml(parts.title) + "</strong>";
    if (picker) out += "<span>A key or button can have multiple actions. Click an assigned action to remove only that action.</span>";
    out += "</span>" + McButtonMarkup("mc-dismiss", "&#215;", "mc-overlay-close", false, false) +
           "</div><div id=\"mc-overlay-body\" class=\"mc-overlay-body\">" + parts.body + "</div><div class=\"mc-overlay-actions\">" +
           parts.actions + ActionButtonMarkup("mc-cancel", "Cancel", false, false) + "</div></div></div>";
    return out;
}

// Brings the overlay element in line with `modern_overlay`, so callers set or clear that name
// first and then call this. A call while a panel is open rebuilds it from scratch and puts the
// focus on Cancel again.
void Ui::RenderModernOverlay() {
    Rml::Element* overlay = FindElement("modern-overlay");
    if (overlay == nullptr) return;
    // Both conditions are needed. A name left over after the controllers popup has closed must not
    // draw a panel, so that case runs into the clearing below.
    if (open_popup == "controllers" && !modern_overlay.empty()) {
        overlay->SetInnerRML(ModernOverlayMarkup(*this, overlay_shown));
        overlay->SetProperty("display", "block");
        // The old children are gone after SetInnerRML, so the element is looked up afresh in the
        // new markup. With the focus on Cancel, a confirm pressed right away leaves the panel and
        // changes no binding.
        if (Rml::Element* cancel = FindElement("action-mc-cancel")) cancel->Focus();
        return;
    }
    // Has to be read before the contents are cleared, as the count is 0 afterwards. It tells
    // closing a panel apart from a call with nothing open, which must not move the focus away from
    // where the player is.
    const bool had_panel = overlay->GetNumChildren() > 0;
    overlay->SetInnerRML("");
    overlay->SetProperty("display", "none");
    // The focus goes back only when a panel was really closed and its popup is still there. If the
    // popup closed along with it, the page that held the opener is no longer the one in use.
    if (!had_panel || open_popup != "controllers") return;
    // The opener may have vanished when the page was rebuilt, or the id may be empty; the buttons
    // tab then takes the focus, so keyboard and pad navigation still has a starting point. If that
    // is missing too, the focus is left alone.
    Rml::Element* back = focus_return_id.empty() ? nullptr : FindElement(focus_return_id.c_str());
    if (back == nullptr) back = FindElement("action-mc-tab-buttons");
    if (back != nullptr) back->Focus();
}

}  // namespace zvk::launcher
