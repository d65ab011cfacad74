// The controller mapping page and the controllers popup's header as markup, for keyboard and pad
// players, unbound rows, the diagram's selection, the tuning sliders and the device header.
#include "launcher/frontend/frontend.h"

#include <gtest/gtest.h>

namespace zvk::launcher {
namespace {

// An exact substring search, so an expected fragment must match the markup character for
// character, including attribute order and doubled spaces in class lists.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The search resumes one character after a hit, so overlapping occurrences count too: "aa" in
// "aaa" gives 2.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

/// The labels of the rows in page order.
std::vector<std::string> RowLabels(const std::string& page) {
    std::vector<std::string> labels;
    const std::string open = "<span class=\"mapping-label\">";
    // Walks the page from front to back, so the result holds the document order of the rows and
    // not their binding numbers.
    for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        const std::size_t start = at + open.size();
        // The label runs up to the next '<'. Its text is taken as it stands in the markup, so an
        // escaped character would stay escaped.
        labels.push_back(page.substr(start, page.find('<', start) - start));
    }
    return labels;
}

// Makes the first player a pad player: device 0 is the configured choice, the resolved device and
// marked as connected.
void OnPad(Ui& ui) {
    ui.controller_configs[0].device = 0;
    ui.resolved_devices[0] = 0;
    ui.device_connected[0] = true;
}

// Sets the configured and the resolved device alike. The connected flag is left alone, and the
// header test below still expects this player to show as online.
void OnKeyboard(Ui& ui) {
    ui.controller_configs[0].device = host::device_keyboard_mouse;
    ui.resolved_devices[0] = host::device_keyboard_mouse;
}

// Without a pad the page has two tabs and an empty options area in the toolbar, and it gains the
// movement rows a pad page lacks.
TEST(MappingPage, AKeyboardPlayerHasTwoTabsAndFourCards) {
    Ui ui;
    OnKeyboard(ui);
    const std::string page = ui.BuildMappingPage();
    // The whole toolbar is pinned as a prefix, so an extra tab or option fails here. The
    // ampersands in the titles must arrive escaped as &amp;.
    EXPECT_TRUE(page.starts_with(
        "<div id=\"mapping-content\" class=\"mc-content\"><div class=\"mc-toolbar\"><div class=\"mc-tabs\"><button "
        "id=\"action-mapping-tab-buttons\" data-action=\"mapping-tab-buttons\" class=\"mc-button mc-tab selected\"><span>Keys &amp; "
        "buttons</span></button><button id=\"action-mapping-tab-settings\" data-action=\"mapping-tab-settings\" class=\"mc-button "
        "mc-tab\"><span>Sensitivity &amp; behavior</span></button></div><div class=\"mc-toolbar-options\"></div></div>"))
        << page;
    // These fragments belong to the pad page: its third tab, the symbol choice, the diagram, the
    // stick choice and the pad presets.
    for (const char* absent : {"mapping-tab-advanced", "mc-glyph-select", "mapping-diagram", "mapping-stick-left", "pc-pad-normal"})
        EXPECT_FALSE(Contains(page, absent)) << absent;
    EXPECT_TRUE(Contains(page, "data-action=\"pc-normal\""));
    EXPECT_TRUE(Contains(page, "data-action=\"pc-expert\""));
    // The count relies on the complete opening tag, so a card with one more class or attribute
    // would not be counted.
    EXPECT_EQ(Count(page, "<section class=\"mc-binding-group mapping-card\">"), 4u);
    EXPECT_TRUE(Contains(page, "<div class=\"mapping-cards\"><div class=\"mapping-column\"><section class=\"mc-binding-group "
                               "mapping-card\"><div class=\"mc-section-title\">BUTTONS</div>"));
    // Comparing the complete list checks the order and also that no row is missing or added: 20
    // rows for a keyboard, against 14 for a pad.
    const std::vector<std::string> expected = {"A / confirm", "B",         "Z / fire",     "R / aim",    "L",
                                               "Start",       "Move forward", "Move back", "Move left",  "Move right",
                                               "Full movement", "Alternate A", "C up",     "C down",     "C left",
                                               "C right",     "Up",        "Down",         "Left",       "Right"};
    EXPECT_EQ(RowLabels(page), expected);
    EXPECT_TRUE(Contains(page, "</section><section class=\"mc-binding-group mapping-card\"><div class=\"mc-section-title\">MOVEMENT"))
        << "MOVEMENT below BUTTONS in the first column";
    // A keyboard row is unbound only at 0.
    ui.pc_input[0].key[1] = 0;
    // 1 is the smallest value above the unbound 0, so row 2 must still be drawn as bound.
    ui.pc_input[0].key[2] = 1;
    const std::string edited = ui.BuildMappingPage();
    // The array index is the row's number throughout: key[1] appears as binding-1, pc-bind1 and
    // pc-unbind1. The row is labelled B, the second label of the page.
    EXPECT_TRUE(Contains(edited, "<div id=\"binding-1\" class=\"mc-binding-row mapping-row\"><span class=\"mapping-label\">B</span><button "
                                 "id=\"action-pc-bind1\" data-action=\"pc-bind1\" class=\"mc-button mc-binding-value mapping-value "
                                 "free\"><span class=\"mapping-unbound\">&#8211;</span><span "
                                 "class=\"mapping-binding-name\">Unbound</span></button><button id=\"action-pc-unbind1\""))
        << edited;
    // The class list closes right after mapping-value, which shows that the row lacks the free
    // class, and an image stands where an unbound row has its dash.
    EXPECT_TRUE(Contains(edited, "data-action=\"pc-bind2\" class=\"mc-button mc-binding-value mapping-value\"><img"));
}

TEST(MappingPage, APadPlayerHasThreeColumnsAndTheDiagramMarksItsSelection) {
    Ui ui;
    OnPad(ui);
    // The page is a string built from the Ui's state at the time of the call, so the test has to
    // build it again after each change it wants to see.
    std::string page = ui.BuildMappingPage();
    EXPECT_TRUE(Contains(page, "data-action=\"mapping-tab-advanced\""));
    // The automatic entry also names a symbol set, here Xbox, and it is the selected one while
    // nothing has been chosen.
    EXPECT_TRUE(Contains(page, "<span class=\"mc-symbols-label\"><span>Button symbols</span></span><select id=\"mc-glyph-select\" "
                               "data-action=\"mc-glyph-select\"><option value=\"0\" selected=\"selected\">Automatic \u00b7 "
                               "Xbox</option><option value=\"1\">Xbox</option><option value=\"2\">PlayStation</option></select>"));
    EXPECT_TRUE(Contains(page, "<span>Show controller diagram</span>"));
    EXPECT_EQ(Count(page, "<div class=\"mapping-column\">"), 3u);
    EXPECT_EQ(Count(page, "<section class=\"mc-binding-group mapping-card\">"), 3u);
    // Movement rows exist for the keyboard alone. A pad player gets a stick choice instead, with
    // the left stick selected by default.
    EXPECT_FALSE(Contains(page, "Move forward"));
    const std::vector<std::string> expected = {"A / confirm", "B",      "Z / fire", "R / aim", "L",    "Start", "C up",
                                               "C down",      "C left", "C right",  "Up",      "Down", "Left",  "Right"};
    EXPECT_EQ(RowLabels(page), expected);
    EXPECT_TRUE(Contains(page, "class=\"mc-button  selected\"><span>Left stick</span>"));

    // An unbound row: the dash, "Unbound", free, and an invisible clear button.
    ui.controller_configs[0].map[2] = -1;
    page = ui.BuildMappingPage();
    // The clear button stays in the markup and just turns invisible.
    EXPECT_TRUE(Contains(page, "<button id=\"action-learn2\" data-action=\"learn2\" class=\"mc-button mc-binding-value mapping-value "
                               "free\"><span class=\"mapping-unbound\">&#8211;</span><span class=\"mapping-binding-name\">Unbound</span>"
                               "</button><button id=\"action-clear2\" data-action=\"clear2\" class=\"mc-button mc-row-clear "
                               "invisible\" aria-label=\"Clear binding\">"))
        << page;

    // The diagram with the right shoulder selected marks every row bound to it.
    ui.controller_configs[0].map[0] = 10;
    // Marking needs both the shown diagram and a selected input. Row 9 is not assigned in this
    // test, so its match with input 10 comes from the default bindings; row 0 is the one added by
    // hand.
    ui.mapping_diagram_shown = true;
    ui.selected_input = 10;
    page = ui.BuildMappingPage();
    EXPECT_TRUE(Contains(page, "<div class=\"mapping-art\"><div class=\"mc-pad-art xbox\">"));
    EXPECT_TRUE(Contains(page, "<span>Hide controller diagram</span>"));
    EXPECT_TRUE(Contains(page, "<div id=\"binding-0\" class=\"mc-binding-row mapping-row selected\">"));
    EXPECT_TRUE(Contains(page, "<div id=\"binding-9\" class=\"mc-binding-row mapping-row selected\">"));
    // Rows 0 and 9 make up the 2. A third marked row would mean that something other than the
    // selection had set the class.
    EXPECT_EQ(Count(page, "mapping-row selected"), 2u) << "no row is being captured";
    // The on form of the Xbox right shoulder: cell (9 + 0) x 2 + 1 = 19.
    EXPECT_EQ(Count(page, "rect=\"384 192 112 88\""), 2u) << page;
    // selected_input is still 10 here, so the marks must disappear through the diagram flag alone.
    ui.mapping_diagram_shown = false;
    EXPECT_EQ(Count(ui.BuildMappingPage(), "mapping-row selected"), 0u) << "a hidden diagram marks nothing";

    // Automatic with nothing connected: the learn buttons are disabled, the rest stays.
    ui.controller_configs[0].device = host::device_automatic;
    // The configuration still asks for a device, but none was found. That differs from choosing no
    // device, which replaces the rows with a note.
    ui.resolved_devices[0] = host::device_none;
    page = ui.BuildMappingPage();
    // Row 2 is still unbound from the step above, so the 14 pad rows split into 13 bound ones here
    // and 1 free one in the next check.
    EXPECT_EQ(Count(page, "class=\"mc-button mc-binding-value mapping-value disabled\" disabled=\"disabled\""), 13u);
    EXPECT_EQ(Count(page, "mapping-value free disabled\" disabled=\"disabled\""), 1u);
    // The tag closes straight after the class, so the preset button has no disabled attribute even
    // though the learn buttons do.
    EXPECT_TRUE(Contains(page, "data-action=\"pc-pad-expert\" class=\"mc-button \">"));
}

// With no device chosen, the note is the entire workspace: the suffix runs from the end of the
// toolbar to the end of the page.
TEST(MappingPage, NoDeviceLeavesTheToolbarAndANote) {
    Ui ui;
    ui.controller_configs[0].device = host::device_none;
    EXPECT_TRUE(ui.BuildMappingPage().ends_with(
        "</div></div><div class=\"mc-workspace mapping-workspace\"><div class=\"mc-offline-note\">Choose mouse and keyboard or a "
        "controller to configure bindings.</div></div></div>"));
    // Learn buttons carry "learn" in their id and action, so its absence shows that no pad binding
    // row was written.
    EXPECT_FALSE(Contains(ui.BuildMappingPage(), "learn"));
}

// Checks the slider markup by itself first, then the settings and advanced tabs for a pad, and
// last the settings of a keyboard player.
TEST(MappingPage, TheSettingsTabsAndTheirSliders) {
    const struct {
        const char* key;
        std::int32_t value;
        const char* percent;
        const char* range;
    } sliders[] = {{"deadzone", 7849, "24%", "min=\"0\" max=\"30000\""},
                   {"threshold", 8689, "27%", "min=\"1000\" max=\"32000\""},
                   {"trigger", 3855, "12%", "min=\"1000\" max=\"32000\""},
                   {"trigger", 32000, "98%", "min=\"1000\" max=\"32000\""},
                   {"deadzone", 30000, "92%", "min=\"0\" max=\"30000\""}};
    // The percentages fit the value over 32767, rounded to nearest: 7849 is 23.95 and shows 24%.
    // They are not relative to the slider's range, because 30000 is the deadzone's maximum and
    // shows 92%.
    for (const auto& s : sliders) {
        // The key names both the value's element and the action, as in value-deadzone and
        // tune-deadzone. The value is written unrounded, so 7849 stays 7849 despite the step of
        // 100.
        EXPECT_EQ(TuningSliderMarkup(s.key, "Title", s.value),
                  std::string("<div class=\"mc-setting\"><div class=\"mc-setting-title\"><strong>Title</strong><span id=\"value-") + s.key +
                      "\">" + s.percent + "</span></div><input class=\"mc-range\" type=\"range\" " + s.range +
                      " step=\"100\" value=\"" + std::to_string(s.value) + "\" data-action=\"tune-" + s.key + "\"/></div>");
    }
    Ui ui;
    OnPad(ui);
    ui.mapping_settings_view = true;
    std::string page = ui.BuildMappingPage();
    EXPECT_TRUE(Contains(page, "<div class=\"mc-section-title\">MOVEMENT</div><div class=\"mc-setting\">"));
    EXPECT_TRUE(Contains(page, "<div class=\"mc-switch-row\"><span><strong>Invert horizontal</strong><span class=\"mc-hint\">Push right "
                               "to move left</span></span><button id=\"action-invertx\" data-action=\"invertx\" class=\"mc-button "
                               "mc-switch\"><span/></button></div>"));
    EXPECT_TRUE(Contains(page, "class=\"mc-button mc-tab selected\"><span>Sensitivity &amp; behavior"));
    EXPECT_FALSE(Contains(page, "mapping-diagram")) << "no diagram toggle on a settings tab";
    // mapping_settings_view stays true, so this also checks that the advanced flag decides which
    // tab is selected when both are set.
    ui.mapping_advanced_tab = true;
    page = ui.BuildMappingPage();
    EXPECT_TRUE(Contains(page, "BINDING THRESHOLDS"));
    EXPECT_TRUE(Contains(page, "<strong>Stick button threshold</strong><span id=\"value-threshold\">27%</span>"));
    EXPECT_TRUE(Contains(page, "class=\"mc-button mc-tab selected\"><span>Advanced settings"));
    // Both view flags are still set from the pad player. A keyboard page has no advanced tab, and
    // the movement text must appear all the same.
    OnKeyboard(ui);
    EXPECT_TRUE(Contains(ui.BuildMappingPage(), "KEYBOARD MOVEMENT</div><p>Keys map to the original game's controls."));
}

// The header has a tab for each player with its device, then a block with the connection state and
// device buttons for the current player.
TEST(MappingPage, TheHeaderShowsEachPlayersDevice) {
    Ui ui;
    OnKeyboard(ui);
    // The second player is on automatic with nothing found, so the tab reads "No device" and its
    // dot lacks the online class.
    ui.controller_configs[1].device = host::device_automatic;
    ui.resolved_devices[1] = host::device_none;
    std::string header = ui.BuildProfileHeader();
    EXPECT_TRUE(header.starts_with(
        "<div class=\"mc-profile-header\"><div class=\"tabs mc-players\"><button id=\"action-player0\" data-action=\"player0\" "
        "class=\"selected\"><span class=\"tab-title\">PLAYER 1</span><span class=\"mc-player-device\"><span class=\"mc-dot "
        "online\"/><span class=\"tab-device\" id=\"tab-device0\">Mouse and keyboard</span></span></button><button "
        "id=\"action-player1\" data-action=\"player1\" class=\"\"><span class=\"tab-title\">PLAYER 2</span><span "
        "class=\"mc-player-device\"><span class=\"mc-dot \"/><span class=\"tab-device\" id=\"tab-device1\">No device</span>"))
        << header;
    // This block belongs to player 1, the current player by default, and reports the keyboard as
    // connected.
    EXPECT_TRUE(Contains(header, "<div class=\"mc-device\"><div class=\"mc-device-text\"><strong>Mouse and keyboard</strong><span "
                                 "id=\"assignment\"/></div><span class=\"mc-connected online\"><span class=\"mc-dot\"/><span>Connected"));
    EXPECT_TRUE(Contains(header, "<span>Change device</span>"));
    EXPECT_TRUE(Contains(header, "<button id=\"action-device-remove\" data-action=\"device-remove\" class=\"mc-button \"><span>Remove"));
    // Moves the device block to a player without a device: the change button becomes an add
    // button, and Remove is disabled.
    ui.current_player = 2;
    ui.controller_configs[2].device = host::device_none;
    header = ui.BuildProfileHeader();
    EXPECT_TRUE(Contains(header, "<span>Add device</span><span class=\"mc-chevron\"/>"));
    EXPECT_TRUE(Contains(header, "class=\"mc-button  disabled\" disabled=\"disabled\"><span>Remove"));
    EXPECT_TRUE(Contains(header, "<span class=\"mc-connected \"><span class=\"mc-dot\"/><span>Disconnected"));
    EXPECT_FALSE(Contains(header, "device-picker"));
    // The picker is in the markup just while this flag is set, which is why the check before it
    // expects no trace of it.
    ui.device_picker_open = true;
    EXPECT_TRUE(Contains(ui.BuildProfileHeader(), "<div class=\"mc-device-popover\"><div id=\"device-picker\""));
    // The index must be the current player's, 2 here, for the device menu to appear.
    ui.modern_settings[2].enabled = true;
    EXPECT_TRUE(Contains(ui.BuildProfileHeader(), "class=\"mc-device-menu\""));
}

}  // namespace
}  // namespace zvk::launcher
