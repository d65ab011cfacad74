// The modern controls page as markup, without a window: the chooser, the content and its views,
// the settings tabs, HOW IT PLAYS, the keyboard and mouse map and the overlays, for keyboard and
// controller players.
#include "launcher/frontend/frontend.h"
#include "launcher/frontend/modern_page.h"

#include <gtest/gtest.h>

namespace zvk::launcher {
namespace {

// Checks generated markup by exact, case-sensitive substring, so attribute order, spacing and
// entity escapes in an expected fragment must match the generator byte for byte. A fragment that
// spans two elements also pins that nothing sits between them. In a negated check a misspelled
// fragment would pass, so keep those fragments in step with the ids the markup really uses.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Advances one character past each hit rather than past the whole match, so overlapping matches
// count separately. The fragments used here cannot overlap themselves, which makes the result a
// plain number of occurrences. An empty part would match at each position, giving the text length
// plus one.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

/// The text between the first `open` and the next "<".
std::string TextAfter(const std::string& markup, const std::string& open) {
    const std::size_t at = markup.find(open);
    // The marker contains "<", which text cut off at the next "<" can never contain, so a missing
    // opening fragment cannot be mistaken for a real value.
    if (at == std::string::npos) return "<none>";
    const std::size_t start = at + open.size();
    // If no "<" follows, find returns npos and the length becomes huge; substr limits it to the
    // end of the text, so the remainder comes back instead of an error.
    return markup.substr(start, markup.find('<', start) - start);
}

// The player situations the page tells apart: keyboard and mouse, an XInput pad in slot 0, an SDL
// pad in slot 4, and an automatic assignment that resolved to no device, which the page still
// treats as a controller player.
enum class Device { keyboard, xinput, sdl, none };

// Puts player 0 on the given device by writing the configured and resolved device directly, since
// no device refresh runs in these tests. It also turns modern controls on, so a test that wants
// them off must do so after this call. Bindings, view flags, the selected input and the open
// overlay are left alone, so a second call within a test keeps earlier edits to them.
void Use(Ui& ui, Device device) {
    ui.modern_settings[0].enabled = true;
    // Clears the connections of an earlier call, so changing device within one test leaves no old
    // pad connected. The keyboard and none cases rely on this and set no connection of their own.
    ui.device_connected = {};
    switch (device) {
    case Device::keyboard:
        ui.controller_configs[0].device = host::device_keyboard_mouse;
        ui.resolved_devices[0] = host::device_keyboard_mouse;
        break;
    case Device::xinput:
        ui.controller_configs[0].device = 0;
        ui.resolved_devices[0] = 0;
        ui.device_connected[0] = true;
        break;
    case Device::sdl:
        ui.controller_configs[0].device = 4;
        ui.resolved_devices[0] = 4;
        ui.device_connected[4] = true;
        ui.device_slots[4].connected = true;
        // The ampersand, angle brackets and quotes are there for the capture panel check, which
        // expects this name as "Pad &amp; &lt;Co&gt; &quot;8&quot;".
        ui.device_slots[4].name = "Pad & <Co> \"8\"";
        ui.device_slots[4].kind = 2;
        break;
    // Configured as automatic but resolved to nothing, which is what brings up the offline note
    // and the "Generic" symbol label.
    case Device::none:
        ui.controller_configs[0].device = host::device_automatic;
        ui.resolved_devices[0] = host::device_none;
        break;
    }
}

// The complete chooser for a keyboard player with Controller Mapping active, compared for equality
// so that any added or reordered element shows up. The selected choice differs from the other in
// two places: the "selected" class and the radio image's rect, which starts at 64 instead of 0.
constexpr const char* keyboard_chooser =
    "<div class=\"mc-style\"><span class=\"mc-section-title mc-style-label\">CONTROL<br/>STYLE</span><div "
    "class=\"mc-style-options\"><button id=\"action-mc-style-mapping\" data-action=\"mc-style-mapping\" class=\"mc-button "
    "mc-style-choice selected\"><img class=\"mc-radio\" src=\"controls-art/ui-details.tga\" rect=\"64 128 64 64\"/><span "
    "class=\"mc-style-copy\"><span class=\"mc-style-name\">Controller Mapping</span><span class=\"mc-style-desc\">Map keys and mouse "
    "buttons to the original game controls.</span></span></button><button id=\"action-mc-style-modern\" "
    "data-action=\"mc-style-modern\" class=\"mc-button mc-style-choice\"><img class=\"mc-radio\" src=\"controls-art/ui-details.tga\" "
    "rect=\"0 128 64 64\"/><span class=\"mc-style-copy\"><span class=\"mc-style-name\">Modern Controls</span><span "
    "class=\"mc-style-desc\">Modern PC controls: WASD to move, mouse to look and aim.</span></span></button></div></div>";

// Takes the chooser through three states on one Ui: keyboard with mapping chosen, pad with modern
// chosen, and a pad whose modern profile could not be read. Each state builds on the one before,
// so the order of the steps matters.
TEST(ModernPage, TheChooserForBothPlayersAndAnUnreadableProfile) {
    Ui ui;
    Use(ui, Device::keyboard);
    ui.modern_settings[0].enabled = false;
    EXPECT_EQ(ui.ControlStyleMarkup(), keyboard_chooser);

    // Switching device turns modern controls back on, so from here the second choice is expected
    // to be the selected one, with the controller wording in both descriptions.
    Use(ui, Device::xinput);
    const std::string pad = ui.ControlStyleMarkup();
    EXPECT_TRUE(Contains(pad, "class=\"mc-button mc-style-choice selected\"><img class=\"mc-radio\" src=\"controls-art/ui-details.tga\" "
                              "rect=\"64 128 64 64\"/><span class=\"mc-style-copy\"><span class=\"mc-style-name\">Modern "
                              "Controls</span><span class=\"mc-style-desc\">Movement, aiming and action bindings made for modern "
                              "controllers.</span>"))
        << pad;
    EXPECT_TRUE(Contains(pad, "<span class=\"mc-style-desc\">Map your inputs to the original game controls.</span>"));
    EXPECT_FALSE(Contains(pad, "mc-warning"));

    // Unreadable: modern is disabled (never the mapping choice) and the repair warning follows.
    ui.modern_settings[0].enabled = false;
    // The unreadable flag is separate from the enabled setting. The chooser must react to it by
    // disabling the modern choice while mapping stays available and selected.
    ui.modern_profile_unreadable[0] = true;
    const std::string unreadable = ui.ControlStyleMarkup();
    EXPECT_TRUE(Contains(unreadable, "data-action=\"mc-style-mapping\" class=\"mc-button mc-style-choice selected\">"));
    EXPECT_TRUE(Contains(unreadable, "data-action=\"mc-style-modern\" class=\"mc-button mc-style-choice disabled\" disabled=\"disabled\">"))
        << unreadable;
    // Matching the end of the text fixes the warning's place: after the chooser's closing tags and
    // not inside one of the choices, with the repair button as part of the warning.
    EXPECT_TRUE(unreadable.ends_with("</div></div><div class=\"mc-warning\">Modern profile could not be read. <button "
                                     "id=\"action-mc-repair\" data-action=\"mc-repair\" class=\"mc-button\"><span>Restore modern "
                                     "defaults</span></button></div>"))
        << unreadable;
}

// Three flags decide what the page shows: advanced wins over settings, settings wins over the
// buttons tab, and the diagram flag matters only on the buttons tab. The flags are switched on one
// after another without clearing the earlier ones, which is how the precedence gets tested.
TEST(ModernPage, TheToolbarTabsAndViewsFollowTheViewState) {
    Ui ui;
    Use(ui, Device::keyboard);
    std::string page = ui.ModernContentMarkup();
    // With no flag set, the buttons tab is selected and the list view is shown. The prefix runs as
    // far as the columns, so for a keyboard player it also proves that no offline note stands
    // between the workspace and the columns.
    EXPECT_TRUE(page.starts_with(
        "<div id=\"modern-content\" class=\"mc-content\"><div id=\"mc-toolbar\" class=\"mc-toolbar\"><div class=\"mc-tabs\"><button "
        "id=\"action-mc-tab-buttons\" data-action=\"mc-tab-buttons\" class=\"mc-button mc-tab selected\"><span>Keys &amp; "
        "buttons</span></button><button id=\"action-mc-tab-settings\" data-action=\"mc-tab-settings\" class=\"mc-button "
        "mc-tab\"><span>Sensitivity &amp; behavior</span></button><button id=\"action-mc-tab-advanced\" "
        "data-action=\"mc-tab-advanced\" class=\"mc-button mc-tab\"><span>Advanced settings</span></button></div><div "
        "class=\"mc-toolbar-options\"><button id=\"action-mc-view-diagram\" data-action=\"mc-view-diagram\" class=\"mc-button "
        "mc-view-toggle\"><img class=\"mc-pad-icon\" src=\"controls-art/toolbar-pad.tga\"/><span>Show key map</span></button></div></div><div "
        "id=\"mc-workspace\" class=\"mc-workspace\"><div class=\"mc-columns\">"))
        << page;
    EXPECT_FALSE(Contains(page, "mc-glyph-select")) << "no symbol chooser for a keyboard player";
    ui.modern_diagram_view = true;
    page = ui.ModernContentMarkup();
    // The toggle names the action that leaves the current view: while the map is shown it carries
    // mc-view-list and "Hide key map", otherwise mc-view-diagram and "Show key map".
    EXPECT_TRUE(Contains(page, "data-action=\"mc-view-list\" class=\"mc-button mc-view-toggle selected\"><img class=\"mc-pad-icon\" "
                               "src=\"controls-art/toolbar-pad.tga\"/><span>Hide key map</span>"));
    EXPECT_TRUE(Contains(page, "<div class=\"mc-diagram-layout\"><div id=\"mc-diagram-list\" class=\"mc-diagram-list\">"));
    // The diagram flag is still set here, so the missing toggle shows that the settings tab
    // ignores it.
    ui.modern_settings_tab = true;
    page = ui.ModernContentMarkup();
    EXPECT_FALSE(Contains(page, "mc-view-toggle")) << "the settings tab has no view toggle";
    EXPECT_TRUE(Contains(page, "id=\"mc-camera-card\""));
    ui.modern_advanced_tab = true;
    EXPECT_TRUE(Contains(ui.ModernContentMarkup(), "id=\"mc-movement-card\"")) << "the advanced tab wins";

    // A controller player without a device: the symbols start "Automatic · Generic" and the offline note shows.
    Use(ui, Device::none);
    // Changing device does not reset the view flags, so they are cleared by hand to get back to
    // the buttons tab in its list view.
    ui.modern_settings_tab = ui.modern_advanced_tab = ui.modern_diagram_view = false;
    page = ui.ModernContentMarkup();
    EXPECT_TRUE(Contains(page, "<select id=\"mc-glyph-select\" data-action=\"mc-glyph-select\"><option value=\"0\" "
                               "selected=\"selected\">Automatic \u00b7 Generic</option><option value=\"1\">Xbox</option><option "
                               "value=\"2\">PlayStation</option></select>"))
        << page;
    // The note belongs inside the workspace and ahead of the columns, and the columns are still
    // drawn, because saved bindings stay editable without a device.
    EXPECT_TRUE(Contains(page, "<div id=\"mc-workspace\" class=\"mc-workspace\"><div class=\"mc-offline-note\">Device disconnected. Saved "
                               "bindings can be edited; capture requires a connected device.</div><div class=\"mc-columns\">"));
    EXPECT_TRUE(Contains(page, "<span>Show controller diagram</span>"));
}

// Bindings are stored as action to input code, while the page lists input code to actions. This
// test checks that inversion for the keyboard: which codes each group holds, how several actions
// on one code are labelled, and what a row shows once its code is free.
TEST(ModernPage, KeyboardGroupsRowsAndNotes) {
    Ui ui;
    Use(ui, Device::keyboard);
    // A reference into the Ui, so edits through it are seen by the next label or markup call. The
    // groups vector is a copy and has to be rebuilt to pick up codes that were added.
    host::PlayerInputSettings& s = ui.modern_settings[0];
    std::vector<BindingGroup> groups = ui.BuildBindingGroups();
    ASSERT_EQ(groups.size(), 3u);
    // Mouse codes in display order: -12 is mouse movement, 1, 2 and 4 are the left, right and
    // middle buttons, and 256 and 257 are the wheel. Side buttons join the group only when bound.
    EXPECT_EQ(groups[0].codes, (std::vector<std::int32_t>{-12, 1, 2, 4, 256, 257})) << "no side button bound";
    // The key codes of W, A, S and D, in that order. This group is fixed: its codes stay listed
    // even when nothing is bound to them.
    EXPECT_EQ(groups[1].codes, (std::vector<std::int32_t>{87, 65, 83, 68}));
    EXPECT_TRUE(groups[2].add_key);
    // Space, Ctrl, E (interact and confirm once), Tab, Q, Shift, F5, then the weapon keys.
    EXPECT_EQ(groups[2].codes, (std::vector<std::int32_t>{32, 17, 69, 9, 81, 16, 116, 49, 56, 50, 51, 53, 55, 54, 52, 57}));
    s.key[host::binding::roll_left] = 6;
    groups = ui.BuildBindingGroups();
    EXPECT_EQ(groups[0].codes.back(), 6) << "a bound side button follows wheel down";

    // A key bound to Aim and Fire: joined label, "Shared"; Aim alone: "Hold", then "Toggle".
    s.key[0] = s.key[1] = 70;
    // Code 70 is the F key, held here by action 0 (Aim) and action 1 (Fire). The label joins the
    // two names with " + " in action order.
    EXPECT_EQ(ui.InputLabel(70), "Aim + Fire");
    // Sharing takes precedence over the hold or toggle note that Aim alone would give the row.
    EXPECT_EQ(ui.InputRowNote(70), "Shared");
    // Fire returns to the left mouse button, leaving Aim alone on F so that its own note can
    // appear.
    s.key[1] = 1;
    EXPECT_EQ(ui.InputRowNote(70), "Hold");
    s.aim_toggle = true;
    EXPECT_EQ(ui.InputRowNote(70), "Toggle");
    EXPECT_EQ(ui.InputRowNote(4), "While scoped");

    // An unbound code in a fixed group.
    s.key[host::binding::move_left] = 0;
    // This group was built before Move left was unbound, yet its row reads "Free": the label is
    // looked up when the markup is made, and the group supplies only the codes. The row's clear
    // button stays in the markup but is invisible.
    const std::string movement = ui.BindingGroupMarkup(groups[1], false);
    EXPECT_TRUE(Contains(movement, "<span class=\"mc-physical-name\">A</span><button id=\"mc-row-65\" data-action=\"mc-input-65\" "
                                   "class=\"mc-binding-value free\"><span>Free</span><span class=\"mc-row-note\">Bind an "
                                   "action</span></button><button id=\"action-mc-free-65\" data-action=\"mc-free-65\" class=\"mc-button "
                                   "mc-row-clear invisible\""))
        << movement;
    EXPECT_TRUE(movement.starts_with("<section class=\"mc-binding-group mc-key-group\"><div class=\"mc-section-title\">MOVEMENT KEYS</div>"));
    // Built again instead of reusing the earlier groups, because this group's codes come from the
    // current bindings and those have changed since.
    const std::string keys = ui.BindingGroupMarkup(ui.BuildBindingGroups()[2], false);
    EXPECT_TRUE(keys.starts_with("<section id=\"mc-gameplay-keys\" class=\"mc-binding-group mc-key-group\">"));
    // This is the effect of the group's add_key flag: the button for adding an input closes the
    // section, after the last row.
    EXPECT_TRUE(keys.ends_with("<button id=\"action-mc-add-key\" data-action=\"mc-add-key\" class=\"mc-button mc-add-key\"><span>+ Add a "
                               "key or button</span></button></section>"));
    EXPECT_EQ(Count(keys, "id=\"mc-row-69\""), 1u) << "a key of two actions is listed once";
    // Nothing selected: the left button's row is.
    EXPECT_TRUE(Contains(ui.BindingGroupMarkup(groups[0], false), "<div class=\"mc-binding-row selected\"><span class=\"mc-chip-space\">"
                                                                   "<img class=\"mc-prototype-chip\" src=\"controls-art/chips.tga\" rect=\"640 1248"));
}

// The controller counterpart: five fixed groups, a sixth that appears only when something is bound
// to an input outside them, and the two sticks, whose roles come from a single setting instead of
// per-action bindings.
TEST(ModernPage, ControllerGroupsSticksAndOtherInputs) {
    Ui ui;
    Use(ui, Device::xinput);
    host::PlayerInputSettings& s = ui.modern_settings[0];
    std::vector<BindingGroup> groups = ui.BuildBindingGroups();
    ASSERT_EQ(groups.size(), 5u) << "no OTHER INPUTS while nothing is bound to one";
    std::string columns = ui.KeyMapColumnsMarkup();
    EXPECT_TRUE(Contains(columns, "<div id=\"mc-column-2\" class=\"mc-column\"><section class=\"mc-binding-group\"><div "
                                  "class=\"mc-section-title\">SYSTEM</div>"));
    EXPECT_TRUE(Contains(columns, "</section><section class=\"mc-how mc-binding-group\">"));
    EXPECT_TRUE(Contains(columns, "<div class=\"mc-section-title\">TRIGGERS &amp; BUMPERS</div>"));
    EXPECT_FALSE(Contains(columns, "OTHER INPUTS"));

    // Two actions on code 17 and one on 15. The expected list {17, 15} holds 17 once and puts it
    // before 15, so the extra inputs are neither repeated nor sorted by number.
    s.pad[host::binding::roll_left] = 17;
    s.pad[host::binding::roll_right] = 17;
    s.pad[host::binding::movement_toggle] = 15;
    groups = ui.BuildBindingGroups();
    ASSERT_EQ(groups.size(), 6u);
    EXPECT_EQ(groups[5].title, "OTHER INPUTS");
    EXPECT_EQ(groups[5].codes, (std::vector<std::int32_t>{17, 15}));
    columns = ui.KeyMapColumnsMarkup();
    EXPECT_TRUE(Contains(columns, "<div class=\"mc-section-title\">OTHER INPUTS</div>"));
    // Compares positions in the text: the group must come before the third column opens. If the
    // heading were missing, find would return npos, the largest value, and the comparison would
    // fail.
    EXPECT_LT(columns.find("OTHER INPUTS"), columns.find("id=\"mc-column-2\"")) << "in the middle column";

    // The sticks: the moving one reads "Move / strafe", the other "Look", never free, clear hidden.
    const std::string sticks = ui.BindingGroupMarkup(groups[2], false);
    // The sticks have negative codes, -10 for the left and -11 for the right, so ids built from
    // "mc-row-" and the code contain a double hyphen. Code that reads the number back from an
    // action name must keep the minus sign.
    EXPECT_TRUE(Contains(sticks, "<button id=\"mc-row--10\" data-action=\"mc-input--10\" class=\"mc-binding-value\"><span>Move / "
                                 "strafe</span><span class=\"mc-row-note\"></span></button><button id=\"action-mc-free--10\" "
                                 "data-action=\"mc-free--10\" class=\"mc-button mc-row-clear invisible\""))
        << sticks;
    EXPECT_TRUE(Contains(sticks, "data-action=\"mc-input--11\" class=\"mc-binding-value\"><span>Look</span>"));
    // One value decides both roles: 0 moves with the left stick and 1 with the right, and the
    // other stick looks. The two sticks therefore cannot end up with the same role.
    s.movement_stick = 1;
    EXPECT_EQ(ui.InputLabel(-10), "Look");
    EXPECT_EQ(ui.InputLabel(-11), "Move / strafe");
    // A shared by Jump and Confirm; the diagram's row and box.
    EXPECT_EQ(ui.InputLabel(0), "Jump + Confirm");
    ui.modern_diagram_view = true;
    const std::string diagram = ui.DiagramMarkup();
    // Nothing has been selected in this test, so the diagram falls back to button code 0, the A
    // button, as its current row.
    EXPECT_TRUE(Contains(diagram, "<button id=\"action-mc-select-0\" data-action=\"mc-select-0\" class=\"mc-button mc-diagram-row selected\">"));
    // The two buttons carry different kinds of number. In mc-capture-2 the 2 is an action, the one
    // to be moved to another button; in mc-input-0 the 0 is the button code whose action is to be
    // changed.
    EXPECT_TRUE(Contains(diagram, "<span class=\"mc-current-copy\"><strong>Jump + Confirm</strong><span>A button \u00b7 "
                                  "Gameplay</span></span><button id=\"action-mc-capture-2\" data-action=\"mc-capture-2\" class=\"mc-button "
                                  "mc-secondary\"><span>Move to another button...</span></button><button id=\"action-mc-input-0\" "
                                  "data-action=\"mc-input-0\" class=\"mc-button mc-primary\"><span>Change action</span></button>"))
        << diagram;
    EXPECT_TRUE(Contains(diagram, "<div class=\"mc-art-area\"><div class=\"mc-pad-art xbox\">"));
}

// Checks which cards each device gets. A keyboard player has no stick or vibration card but has
// vertical sensitivity here, while a controller player finds that slider on the advanced tab.
// Vibration needs a backend that supports it.
TEST(ModernPage, TheSensitivityCardsOfEachDevice) {
    Ui ui;
    Use(ui, Device::keyboard);
    std::string tab = ui.SensitivityTabMarkup();
    EXPECT_TRUE(tab.starts_with("<div id=\"mc-settings-scroll\" class=\"mc-settings-scroll\"><div class=\"mc-settings-grid\"><div "
                                "class=\"mc-settings-column\"><section id=\"mc-camera-card\" class=\"mc-settings-card\"><div "
                                "class=\"mc-section-title\">MOUSE</div><div class=\"mc-setting\"><div class=\"mc-setting-title\"><label "
                                "for=\"mc-range-camera\">Mouse sensitivity</label><span id=\"mc-value-camera\">100%</span></div><input "
                                "id=\"mc-range-camera\" type=\"range\" class=\"volume\" min=\"10\" max=\"500\" step=\"5\" value=\"100\" "
                                "data-action=\"mc-tune-camera\"/></div>"))
        << tab;
    EXPECT_TRUE(Contains(tab, "id=\"mc-range-vertical\" type=\"range\" class=\"volume\" min=\"10\" max=\"300\""));
    EXPECT_TRUE(Contains(tab, "id=\"mc-range-aim\" type=\"range\" class=\"volume\" min=\"10\" max=\"500\""));
    EXPECT_TRUE(Contains(tab, "<div class=\"mc-switch-row\"><span><strong>Invert horizontal</strong><span class=\"mc-hint\">Move right to "
                              "look left</span></span><button id=\"action-mc-invert-x\""));
    for (const char* absent : {"mc-sticks-card", "mc-vibration-card"}) EXPECT_FALSE(Contains(tab, absent)) << absent;
    EXPECT_TRUE(Contains(tab, "<section id=\"mc-scope-card\" class=\"mc-settings-card\"><div class=\"mc-section-title\">AIM &amp; "
                              "SCOPE</div>"));

    Use(ui, Device::xinput);
    tab = ui.SensitivityTabMarkup();
    // These three comparisons fix the order of the cards. A missing camera, sticks or scope card
    // would give npos on the left side of one of them and fail it; the vibration card's presence
    // is pinned by the check that follows.
    EXPECT_LT(tab.find("mc-camera-card"), tab.find("mc-sticks-card"));
    EXPECT_LT(tab.find("mc-sticks-card"), tab.find("mc-scope-card"));
    EXPECT_LT(tab.find("mc-scope-card"), tab.find("mc-vibration-card"));
    EXPECT_TRUE(Contains(tab, "<section id=\"mc-vibration-card\" class=\"mc-settings-card\"><div class=\"mc-section-title\">VIBRATION</div><div "
                              "class=\"mc-setting\"><div class=\"mc-setting-title\"><label for=\"mc-range-rumble\">Vibration "
                              "strength</label><span id=\"mc-value-rumble\">0%</span></div><input id=\"mc-range-rumble\" type=\"range\" "
                              "class=\"volume\" min=\"0\" max=\"100\" step=\"5\""))
        << tab;
    EXPECT_TRUE(Contains(tab, "<span class=\"mc-hint\">Push right to look left</span>"));
    EXPECT_FALSE(Contains(tab, "mc-range-vertical"));

    // An SDL pad keeps the vibration card and its heading, but a note stands where the strength
    // slider would be.
    Use(ui, Device::sdl);
    tab = ui.SensitivityTabMarkup();
    EXPECT_TRUE(Contains(tab, "<div class=\"mc-section-title\">VIBRATION</div><div class=\"mc-capability-note\">Vibration is not available "
                              "for this controller backend.</div></section>"));
    EXPECT_FALSE(Contains(tab, "mc-range-rumble"));
}

// Covers the pieces the settings cards are built from: how a slider turns a stored value into
// text, which half of a two-way segment is selected, and how the aim curve's buttons and hint
// respond to a value outside their range.
TEST(ModernPage, SlidersSegmentsAndCurves) {
    // Shown values: the stick scale's share of 32767, else the value.
    struct Case {
        std::int32_t value, minimum, maximum;
        const char* shown;
    };
    // On the stick scale the text is the value's share of 32767, rounded: 30000 gives 91.6 and
    // shows 92%, 8689 gives 26.5 and shows 27%, 1000 gives 3.05 and shows 3%. Off that scale the
    // number is shown as it is. The last case lies far above its maximum of 300 and still shows
    // 9999%, so the text is not clamped.
    for (const Case& c : {Case{30000, 0, 30000, "92%"}, Case{1000, 1000, 32000, "3%"}, Case{32000, 1000, 32000, "98%"},
                          Case{150, 10, 500, "150%"}, Case{7849, 0, 30000, "24%"}, Case{8689, 1000, 32000, "27%"},
                          Case{3855, 1000, 32000, "12%"}, Case{9999, 10, 300, "9999%"}}) {
        // The last argument selects the stick scale. In this table a maximum above 500 tells the
        // two kinds apart, since percentage sliders end at 300 or 500 and raw stick values at
        // 30000 or 32000. The step follows the same split, 100 against 5.
        const std::string slider = RangeSettingMarkup("x", "X & <y>", c.value, c.minimum, c.maximum, c.maximum > 500);
        EXPECT_EQ(TextAfter(slider, "<span id=\"mc-value-x\">"), c.shown) << c.value;
        // The percentage is only for reading. The input element must carry the raw number, or
        // moving a stick-scale slider would start from the wrong place.
        EXPECT_TRUE(Contains(slider, "value=\"" + std::to_string(c.value) + "\"")) << "the slider keeps the stored value";
        EXPECT_TRUE(Contains(slider, c.maximum > 500 ? "step=\"100\"" : "step=\"5\""));
        EXPECT_TRUE(Contains(slider, "<label for=\"mc-range-x\">X &amp; &lt;y&gt;</label>"));
    }

    Ui ui;
    Use(ui, Device::xinput);
    host::PlayerInputSettings& s = ui.modern_settings[0];
    std::string tab = ui.SensitivityTabMarkup();
    EXPECT_TRUE(Contains(tab, "<div class=\"mc-setting\"><strong>Aim behavior</strong><div class=\"mc-segment\"><button "
                              "id=\"action-mc-aim-hold\" data-action=\"mc-aim-hold\" class=\"mc-button selected\"><span>Hold to "
                              "aim</span></button><button id=\"action-mc-aim-toggle\" data-action=\"mc-aim-toggle\" "
                              "class=\"mc-button\"><span>Toggle aim</span></button></div><div class=\"mc-hint\">Hold LT to aim."))
        << tab;
    // The same input is written "RS click" on this card and "RSB" in the HOW IT PLAYS text, so the
    // two places use different name forms and should not be merged.
    EXPECT_TRUE(Contains(tab, "data-action=\"mc-scope-cycle\" class=\"mc-button selected\"><span>Cycle magnification</span></button><button "
                              "id=\"action-mc-scope-separate\" data-action=\"mc-scope-separate\" class=\"mc-button\"><span>Zoom in / "
                              "out</span></button></div><div class=\"mc-hint\">Press RS click while scoped to step through zoom levels."))
        << "the card's hint uses the display name";
    s.aim_toggle = true;
    // For pads -1 means unbound, because code 0 is the A button. Keyboard bindings use 0 for the
    // same purpose. Action 7 is Cycle magnification.
    s.pad[7] = -1;
    tab = ui.SensitivityTabMarkup();
    EXPECT_TRUE(Contains(tab, "data-action=\"mc-aim-toggle\" class=\"mc-button selected\">"));
    EXPECT_TRUE(Contains(tab, "<div class=\"mc-hint\">Press LT to aim."));
    EXPECT_TRUE(Contains(tab, "data-action=\"mc-scope-cycle\" class=\"mc-button selected\">")) << "always";
    // An unbound action puts the word "Unbound" where the button name would stand, and the rest of
    // the hint stays the same.
    EXPECT_TRUE(Contains(tab, "<div class=\"mc-hint\">Press Unbound while scoped"));

    // One row per stored curve value. A null selected name means that none of the three buttons
    // may be marked.
    struct Curve {
        std::int32_t curve;
        const char* selected;
        const char* hint;
    };
    // Values 0 to 2 each mark their own button. The value 3 matches none, so no button is
    // selected, yet the hint falls back to the text of the last curve.
    for (const Curve& c : {Curve{0, "mc-curve-0", "Stick movement maps evenly"}, Curve{1, "mc-curve-1", "Gentler near the center"},
                           Curve{2, "mc-curve-2", "Very fine near the center"}, Curve{3, nullptr, "Very fine near the center"}}) {
        s.pc.aim_curve = c.curve;
        tab = ui.SensitivityTabMarkup();
        // Adding the counts for all three labels catches two buttons being marked at once as well
        // as none.
        EXPECT_EQ(Count(tab, "class=\"mc-button selected\"><span>Linear") + Count(tab, "class=\"mc-button selected\"><span>Quadratic") +
                      Count(tab, "class=\"mc-button selected\"><span>Cubic"),
                  c.selected != nullptr ? 1u : 0u)
            << c.curve;
        // The guard is needed because joining a null pointer to a std::string is undefined
        // behavior.
        if (c.selected != nullptr) {
            EXPECT_TRUE(Contains(tab, std::string("data-action=\"") + c.selected + "\" class=\"mc-button selected\""));
        }
        EXPECT_TRUE(Contains(tab, std::string("<div class=\"mc-hint\">") + c.hint)) << c.curve;
    }
}

// The advanced tab has two shapes. A keyboard player gets its cards directly in the grid, with no
// columns; a controller player gets two columns holding three cards, including the vertical
// sensitivity and threshold sliders.
TEST(ModernPage, BothAdvancedLayouts) {
    Ui ui;
    Use(ui, Device::keyboard);
    std::string tab = ui.AdvancedTabMarkup();
    EXPECT_TRUE(tab.starts_with("<div id=\"mc-settings-scroll\" class=\"mc-settings-scroll\"><div class=\"mc-settings-grid\"><section "
                                "id=\"mc-movement-card\" class=\"mc-settings-card\"><div class=\"mc-section-title\">MOVEMENT</div><div "
                                "class=\"mc-switch-row\"><span><strong>Original movement acceleration</strong>"))
        << tab;
    EXPECT_FALSE(Contains(tab, "mc-settings-column"));
    EXPECT_EQ(Count(tab, "mc-switch-row"), 4u);
    EXPECT_TRUE(Contains(tab, "Roll with sideways movement keys while crouched"));

    Use(ui, Device::xinput);
    tab = ui.AdvancedTabMarkup();
    // Original acceleration is offered only for keyboard movement, so switching to the pad must
    // remove the row altogether.
    EXPECT_FALSE(Contains(tab, "mc-original-acceleration"));
    EXPECT_EQ(Count(tab, "<div class=\"mc-settings-column\">"), 2u);
    EXPECT_EQ(Count(tab, "<section "), 3u);
    EXPECT_TRUE(Contains(tab, "<div class=\"mc-settings-column\"><section class=\"mc-settings-card\"><div class=\"mc-section-title\">VERTICAL "
                              "LOOK</div><div class=\"mc-setting\"><div class=\"mc-setting-title\"><label for=\"mc-range-vertical\">Vertical "
                              "sensitivity</label>"));
    EXPECT_TRUE(Contains(tab, "<div class=\"mc-section-title\">BINDING THRESHOLDS</div><div class=\"mc-setting\"><div "
                              "class=\"mc-setting-title\"><label for=\"mc-range-axis\">Button axis threshold</label><span "
                              "id=\"mc-value-axis\">27%</span>"));
    EXPECT_TRUE(Contains(tab, "<span id=\"mc-value-trigger\">12%</span>"));
    EXPECT_TRUE(Contains(tab, "Roll with sideways movement stick input while crouched"));
}

// The help text is assembled from the current bindings, so it is compared in full for both devices
// first and then with bindings taken away one by one. An unbound action must turn into a "Bind
// ..." phrase, or into the word "Unbound" inside the menu sentence.
TEST(ModernPage, HowItPlaysWithDefaultsAndFallbacks) {
    Ui ui;
    Use(ui, Device::keyboard);
    EXPECT_EQ(ui.HowItPlaysMarkup(),
              "<section class=\"mc-how mc-binding-group\"><div class=\"mc-section-title\">HOW IT PLAYS</div><p class=\"mc-how-scope\">Hold "
              "Mouse right to aim. While using the sniper scope, press Mouse middle to change magnification.</p><p>Move and strafe with W A "
              "S D and turn with the mouse.</p><p>Mouse left fires.</p><p>Space jumps, Ctrl crouches and E interacts.</p><p>Wheel down "
              "and Wheel up switch weapons.</p><p>Tab pauses the game.</p><div class=\"mc-how-menus\">In menus and dialogue, E confirms, "
              "advances speech or closes an information page, and Q goes back. Save from the pause menu with F5. Movement keys also "
              "navigate menus; right-click goes back. Menu inputs can share with gameplay.</div></section>");

    Use(ui, Device::xinput);
    EXPECT_EQ(ui.HowItPlaysMarkup(),
              "<section class=\"mc-how mc-binding-group\"><div class=\"mc-section-title\">HOW IT PLAYS</div><p class=\"mc-how-scope\">Hold LT "
              "to aim. While using the sniper scope, press RSB to change magnification.</p><p>Move and strafe with the left stick; turn "
              "with the right stick.</p><p>RT fires.</p><p>A jumps, B crouches and X interacts.</p><p>LB and RB switch "
              "weapons.</p><p>Menu pauses the game.</p><div class=\"mc-how-menus\">In menus and dialogue, A confirms, advances speech or "
              "closes an information page, and B goes back. Save from the pause menu with X. Menu inputs can share with "
              "gameplay.</div></section>");
    // PlayStation symbols name the same click by its own name.
    host::PlayerInputSettings& s = ui.modern_settings[0];
    // 2 selects the PlayStation symbols and 1 the Xbox ones. The binding stays the same; only the
    // name shown for it changes, here from RSB to R3.
    s.glyph_style = 2;
    EXPECT_TRUE(Contains(ui.HowItPlaysMarkup(), "press R3 to change magnification."));
    // Back to Xbox names, because the expectations that follow are written with A, X, RB and LT.
    s.glyph_style = 1;

    // Jump bound, Crouch unbound: three phrases; the menu sentence names the unbound entry.
    s.pad[3] = -1;
    s.pad[host::binding::menu_back] = -1;
    s.movement_stick = 1;
    std::string how = ui.HowItPlaysMarkup();
    // With all three bound these actions share one sentence. As soon as one is missing, the
    // sentence splits into a phrase per action, so the bound ones still name their buttons.
    EXPECT_TRUE(Contains(how, "<p>Use A to jump. Bind Crouch to crouch. Use X to interact.</p>")) << how;
    EXPECT_TRUE(Contains(how, "and Unbound goes back."));
    EXPECT_TRUE(Contains(how, "Move and strafe with the right stick; turn with the left stick."));
    // Removes Aim (0), Fire (1), Previous weapon (5) and Pause. Next weapon stays bound, which
    // gives a weapon sentence with one half of each kind.
    s.pad[0] = -1;
    s.pad[1] = -1;
    s.pad[5] = -1;
    s.pad[host::binding::pause] = -1;
    how = ui.HowItPlaysMarkup();
    // Cycle magnification is still bound at this point, but without Aim the scope cannot be used,
    // so the whole line becomes a single request to bind Aim.
    EXPECT_TRUE(Contains(how, "<p class=\"mc-how-scope\">Bind Aim to use the sniper scope.</p>"));
    EXPECT_TRUE(Contains(how, "<p>Bind Fire to fire.</p>"));
    EXPECT_TRUE(Contains(how, "<p>Bind Previous weapon to select the previous weapon. Use RB to select the next weapon.</p>"));
    EXPECT_TRUE(Contains(how, "<p>Bind Pause to pause the game.</p>"));
    // Code 23 is the left trigger. With Aim back and Cycle magnification removed, only the second
    // half of the scope line falls back.
    s.pad[0] = 23;
    s.pad[7] = -1;
    EXPECT_TRUE(Contains(ui.HowItPlaysMarkup(), "Hold LT to aim. Bind Cycle magnification to change zoom.</p>"));
}

TEST(ModernPage, TheResetLabelIsEscaped) {
    Ui ui;
    Use(ui, Device::keyboard);
    EXPECT_EQ(ui.ModernResetButtonMarkup(),
              "<button id=\"action-mc-reset\" data-action=\"mc-reset\" class=\"mc-button\"><span>Restore modern defaults</span></button>");
    // The label follows the open tab: the buttons tab offers to restore the modern defaults, and
    // the advanced tab offers only the sensitivity and behavior reset.
    ui.modern_advanced_tab = true;
    EXPECT_EQ(ui.ModernResetButtonMarkup(),
              "<button id=\"action-mc-reset\" data-action=\"mc-reset\" class=\"mc-button\"><span>Reset sensitivity &amp; "
              "behavior</span></button>");
}

// Checks the drawn keyboard, the strip of bound keys that have no place on it, and the mouse with
// its hit areas and legend. The steps share one set of bindings, so an edit has to be undone where
// a later check depends on it.
TEST(ModernPage, TheKeyboardAndMouseMap) {
    Ui ui;
    Use(ui, Device::keyboard);
    host::PlayerInputSettings& s = ui.modern_settings[0];
    std::string art = ui.BuildKeyboardMouseArt();
    EXPECT_TRUE(art.starts_with("<div class=\"mc-keyboard-art\"><button id=\"mc-key-49\" data-action=\"mc-select-49\" class=\"mc-key "
                                "bound\" style=\"left:64dp;top:10dp;width:50dp;\"><strong>1</strong><span>Pistol</span></button>"))
        << art;
    // A key with a single movement action gets a short caption, such as "Strafe", "Move" or "Run",
    // so that it fits the drawn key.
    EXPECT_TRUE(Contains(art, "<button id=\"mc-key-65\" data-action=\"mc-select-65\" class=\"mc-key bound\" "
                              "style=\"left:78dp;top:126dp;width:50dp;\"><strong>A</strong><span>Strafe</span></button>"));
    EXPECT_TRUE(Contains(art, "<strong>W</strong><span>Move</span>"));
    EXPECT_TRUE(Contains(art, "<strong>Shift</strong><span>Run</span>"));
    // An unbound key is still drawn and can still be selected; it lacks the "bound" class and its
    // caption is empty.
    EXPECT_TRUE(Contains(art, "<button id=\"mc-key-8\" data-action=\"mc-select-8\" class=\"mc-key\" "
                              "style=\"left:352dp;top:68dp;width:84dp;\"><strong>Bksp</strong><span></span></button>"));
    // F5 once among the other bound keys, also when two actions hold it; never a wheel code.
    s.key[host::binding::roll_left] = 116;
    art = ui.BuildKeyboardMouseArt();
    EXPECT_EQ(Count(art, "data-action=\"mc-key-other-116\""), 1u);
    EXPECT_TRUE(Contains(art, "<span class=\"mc-other-title\">OTHER BOUND KEYS</span><div class=\"mc-other-keys\"><button "
                              "id=\"action-mc-key-other-116\" data-action=\"mc-key-other-116\" class=\"mc-button mc-other-key\">F5 "
                              "<span>Save game + Roll left</span></button>"))
        << art;
    // The wheel codes are bound by default for switching weapons and have no drawn key, so without
    // an exclusion they would turn up in this strip.
    EXPECT_FALSE(Contains(art, "mc-key-other-256"));
    EXPECT_FALSE(Contains(art, "mc-key-other-257"));
    // A key with Move forward and Fire keeps the joined caption.
    s.key[1] = 87;
    // The short caption is used only when the movement action is alone. With Fire on the same key
    // the full names are joined, so "Move" becomes "Fire + Move forward".
    EXPECT_TRUE(Contains(ui.BuildKeyboardMouseArt(), "<strong>W</strong><span>Fire + Move forward</span>"));
    // Puts Fire back on the left button, because the legend check below expects "Fire" there.
    s.key[1] = 1;
    // Nothing selected: the left button's hit area and legend row carry the selected look.
    art = ui.BuildKeyboardMouseArt();
    // The hit area has no text of its own, so the input's name is carried in aria-label.
    EXPECT_TRUE(Contains(art, "<button id=\"mc-mouse-hit-1\" data-action=\"mc-select-1\" aria-label=\"Mouse left\" class=\"mc-mouse-hit "
                              "selected\" style=\"left:16dp;top:5dp;width:44dp;height:61dp;\"/>"))
        << art;
    EXPECT_TRUE(Contains(art, "<button id=\"mc-mouse-hit--12\" data-action=\"mc-select--12\" aria-label=\"Mouse movement\" "
                              "class=\"mc-mouse-hit\" style=\"left:44dp;top:145dp;width:39dp;height:39dp;\"/>"));
    // Each mouse input can be selected from the drawing and from the legend. The two elements use
    // different id and action prefixes, which keeps the ids unique within the page.
    EXPECT_TRUE(Contains(art, "<button id=\"action-mc-mouse-select-1\" data-action=\"mc-mouse-select-1\" class=\"mc-button mc-mouse-row "
                              "selected\"><span>Mouse left</span><strong>Fire</strong></button>"));
    // Unlike the list view, the legend always has a row for the side buttons and marks an unbound
    // one "Free".
    EXPECT_TRUE(Contains(art, "data-action=\"mc-mouse-select-5\" class=\"mc-button mc-mouse-row\"><span>Mouse side 1</span><strong>Free</strong>"));
    EXPECT_TRUE(art.ends_with("data-action=\"mc-mouse-select--12\" class=\"mc-button mc-mouse-row\"><span>Mouse "
                              "movement</span><strong>Look</strong></button></div></div>"));
}

// Goes through the overlays one after another on a single Ui. The panel is chosen by the
// modern_overlay string, and its content comes from a few state fields: the selected input, the
// capture action, the conflict pair and the reset flag. Each step sets the fields its panel reads.
TEST(ModernPage, TheOverlayPanels) {
    Ui ui;
    Use(ui, Device::keyboard);
    host::PlayerInputSettings& s = ui.modern_settings[0];
    // The picker of a key holding Fire.
    ui.modern_overlay = "picker";
    ui.selected_input = 1;
    std::string panel = ModernOverlayMarkup(ui, false);
    EXPECT_TRUE(panel.starts_with("<div class=\"mc-overlay-shade\"><div class=\"mc-overlay-panel mc-panel-picker\"><div "
                                  "class=\"mc-overlay-title\"><img class=\"mc-prototype-chip\""))
        << panel;
    EXPECT_TRUE(Contains(panel, "<span class=\"mc-overlay-heading\"><strong>Mouse left</strong><span>A key or button can have multiple "
                                "actions. Click an assigned action to remove only that action.</span></span>"));
    // Fire is already on the selected input, so choosing it again removes it, and the option says
    // so. An action held by another input shows "Currently" with that input's symbol, and one with
    // no input shows "Unbound".
    EXPECT_TRUE(Contains(panel, "<button id=\"action-mc-assign-1\" data-action=\"mc-assign-1\" class=\"mc-button mc-action-option "
                                "selected\"><span class=\"mc-option-copy\"><strong>Fire</strong><span>Fire the equipped weapon, use a "
                                "race trap or cycle Tavro mission objectives.</span></span><span class=\"mc-option-current\"><span>Assigned "
                                "(click to remove)</span><img"))
        << panel;
    EXPECT_TRUE(Contains(panel, "data-action=\"mc-assign-8\" class=\"mc-button mc-action-option\"><span class=\"mc-option-copy\"><strong>Increase "
                                "magnification</strong><span>Increase magnification while scoped.</span></span><span "
                                "class=\"mc-option-current\"><span>Unbound</span></span></button>"));
    EXPECT_TRUE(Contains(panel, "data-action=\"mc-assign-0\" class=\"mc-button mc-action-option\"><span class=\"mc-option-copy\"><strong>Aim"
                                "</strong><span>Bring up precision aiming and the sniper scope.</span></span><span "
                                "class=\"mc-option-current\"><span>Currently</span><img"));
    EXPECT_TRUE(Contains(panel, "<div class=\"mc-section-title\">SELECT WEAPON</div>"));
    // The number in mc-free-1 is the selected input code, not an action: it frees everything on
    // that input.
    EXPECT_TRUE(Contains(panel, "<div class=\"mc-overlay-actions\"><button id=\"action-mc-free-1\" data-action=\"mc-free-1\" "
                                "class=\"mc-button mc-picker-free\"><span>Leave this key free</span></button><button "
                                "id=\"action-mc-cancel\" data-action=\"mc-cancel\" class=\"mc-button\"><span>Cancel</span></button></div>"));
    EXPECT_TRUE(Contains(panel, "<div class=\"mc-section-title\">MOVEMENT &amp; COMBAT</div>"));

    // A controller player's list: no SELECT WEAPON, no movement or weapon choices; the scope palette.
    Use(ui, Device::sdl);
    ui.selected_input = 0;
    panel = ModernOverlayMarkup(ui, false);
    EXPECT_FALSE(Contains(panel, "SELECT WEAPON"));
    // The closing quote in each fragment ends the number, so a longer action number starting with
    // the same digits cannot match.
    for (const char* absent : {"mc-assign-13\"", "mc-assign-17\"", "mc-assign-30\""}) EXPECT_FALSE(Contains(panel, absent)) << absent;
    EXPECT_TRUE(Contains(panel, "<span>Leave this button free</span>"));
    ui.modern_overlay = "scope-bindings";
    panel = ModernOverlayMarkup(ui, false);
    // The scope palette shows a single group where the full picker shows several. Its buttons use
    // the mc-palette- prefix and start from an action instead of a selected input.
    EXPECT_EQ(Count(panel, "<div class=\"mc-section-title\">"), 1u);
    EXPECT_TRUE(Contains(panel, "<strong>Bind scope controls</strong>"));
    EXPECT_TRUE(Contains(panel, "<div class=\"mc-section-title\">SNIPER SCOPE</div><button id=\"action-mc-palette-7\""));

    // The stick picker: the two roles and Cancel only.
    ui.modern_overlay = "picker";
    // A negative stick code turns the picker into a choice between two roles. There is no button
    // to leave it free, because each stick must hold one of the roles.
    ui.selected_input = -11;
    panel = ModernOverlayMarkup(ui, false);
    EXPECT_TRUE(Contains(panel, "<div id=\"mc-overlay-body\" class=\"mc-overlay-body\"><p class=\"muted\">Choose a role for this stick. The "
                                "other stick takes the remaining role.</p><button id=\"action-mc-stick-move\" data-action=\"mc-stick-move\" "
                                "class=\"mc-button mc-action-option\"><span class=\"mc-option-copy\"><strong>Move / strafe</strong>"))
        << panel;
    EXPECT_TRUE(Contains(panel, "<div class=\"mc-overlay-actions\"><button id=\"action-mc-cancel\""));
    EXPECT_FALSE(Contains(panel, "mc-picker-free"));

    // Captures: adding, and binding an action; the device text escaped.
    ui.modern_overlay = "capture";
    // -2 means that an input is being added with no action chosen yet, so the title is general. A
    // value from 0 up names the action to bind, as 7 does below.
    ui.modern_capture_action = -2;
    panel = ModernOverlayMarkup(ui, false);
    EXPECT_TRUE(Contains(panel, "<strong>Add an input</strong>"));
    // Capture is not armed yet, so the status asks for all controls to be released first. This
    // keeps a button that is still held from opening the panel from being captured.
    EXPECT_TRUE(Contains(panel, "<div class=\"mc-capture\"><div class=\"mc-capture-heading\"><span>WAITING FOR INPUT</span><span "
                                "id=\"mc-capture-count\">12s</span></div><div class=\"mc-card-title\" id=\"mc-capture-status\">Release all "
                                "controls first.</div><div class=\"mc-capture-progress\"><span id=\"mc-capture-progress\"/></div><p "
                                "class=\"muted\">Pad &amp; &lt;Co&gt; &quot;8&quot; \u00b7 Connected</p><p class=\"muted\">Esc or Cancel "
                                "keeps your current binding. F11 is reserved for fullscreen.</p></div>"))
        << panel;
    ui.modern_capture_action = 7;
    // Once armed, the prompt changes from releasing the controls to pressing one.
    ui.modern_capture_armed = true;
    // Passing true gives the in-game form of the panel, where B both binds and cancels: a tap
    // assigns it and a hold leaves.
    panel = ModernOverlayMarkup(ui, true);
    EXPECT_TRUE(Contains(panel, "<strong>Bind Cycle magnification</strong>"));
    EXPECT_TRUE(Contains(panel, ">Press a button, pull a trigger, or move a stick.</div>"));
    EXPECT_TRUE(Contains(panel, "<p class=\"muted\">Tap B to assign it. Hold B or press Esc to cancel.</p>"));

    // A conflict with two other actions names both and offers no Swap.
    Use(ui, Device::keyboard);
    s.key[4] = 70;   // Interact
    // Confirm is on F as well, yet the panel is expected to name only Interact and Pause, since
    // menu inputs may share with gameplay.
    s.key[host::binding::menu_confirm] = 70;
    s.key[host::binding::pause] = 70;
    ui.modern_overlay = "conflict";
    ui.conflict_action = 1;
    ui.conflict_input = 70;
    panel = ModernOverlayMarkup(ui, false);
    EXPECT_TRUE(Contains(panel, "<p>Assign <strong>F</strong> to <strong>Fire</strong>?</p><p>Also used by: Interact, Pause</p><div "
                                "class=\"mc-conflict-options\"><button id=\"action-mc-conflict-replace\" data-action=\"mc-conflict-replace\" "
                                "class=\"mc-button mc-conflict-option\"><strong>Replace</strong><span>Fire moves here. Overlapping actions "
                                "become unbound.</span></button><button id=\"action-mc-conflict-both\""))
        << panel;
    EXPECT_FALSE(Contains(panel, "mc-conflict-swap"));
    // With Pause moved to Tab, Interact is the only counted action left on F. An exchange now has
    // exactly one partner, so Swap is offered even though Confirm still holds F.
    s.key[host::binding::pause] = 9;
    EXPECT_TRUE(Contains(ModernOverlayMarkup(ui, false), "<strong>Swap</strong><span>Exchange these two bindings.</span>"));

    // The confirmations.
    struct Case {
        // Matters only for the reset overlay, where it chooses between resetting the tuning alone
        // and restoring the bindings too.
        const char* overlay;
        bool tuning_only;
        const char* title;
        const char* primary;
    };
    for (const Case& c : {Case{"reset", true, "Reset sensitivity and behavior?", "mc-reset-confirm"},
                          Case{"reset", false, "Restore defaults for this input type?", "mc-reset-confirm"},
                          Case{"repair", false, "Restore unreadable modern profile?", "mc-repair-confirm"},
                          Case{"save-error", false, "Settings could not be saved", "mc-save-retry"}}) {
        ui.modern_overlay = c.overlay;
        ui.reset_tuning_only = c.tuning_only;
        panel = ModernOverlayMarkup(ui, false);
        EXPECT_TRUE(Contains(panel, std::string("<strong>") + c.title + "</strong>")) << c.overlay;
        // The fragment runs from the opening of the action row into the button's id, so it also
        // proves that the confirming button comes first, ahead of any other.
        EXPECT_TRUE(Contains(panel, std::string("<div class=\"mc-overlay-actions\"><button id=\"action-") + c.primary)) << c.overlay;
    }
    // The loop ends on the save error panel, so the reset overlay is opened again. Its body names
    // keyboard and mouse because the player was switched back to the keyboard for the conflict
    // step.
    ui.modern_overlay = "reset";
    ui.reset_tuning_only = false;
    EXPECT_TRUE(Contains(ModernOverlayMarkup(ui, false), "<p>Reset keyboard and mouse bindings and sensitivity."));
}

}  // namespace
}  // namespace zvk::launcher
