// The popups of the main document: the markup builders, the menu and dialog catalogues over shell
// states, opening and closing, menu keys and pads, and the keyboard binding capture.
#include "host/host_window_service.h"
#include "launcher/frontend/testing/frontend_test_support.h"

namespace zvk::launcher {
namespace {

namespace wm = platform::window_message;
using testing::ReadText;

TEST(DocumentUtilities, EscapingAndBoundedText) {
    // The double quote is escaped along with the markup characters, while the apostrophe and the
    // line feed pass through unchanged.
    EXPECT_EQ(EscapeHtml("a&b<c>\"d'\n"), "a&amp;b&lt;c&gt;&quot;d'\n");
    // A carriage return with its line feed gives one break, not two, and the line feed at the very
    // end still gives its own break.
    EXPECT_EQ(EscapeHtmlLines("one\r\ntwo <3>\n"), "one<br/>two &lt;3&gt;<br/>");
    EXPECT_EQ(EscapeHtmlLines(""), "");
    EXPECT_EQ(BoundedCString(nullptr), "");
    // The literal carries a zero byte in the middle, so reading has to stop after "path".
    EXPECT_EQ(BoundedCString("path\0rest"), "path");
    // 5000 characters exceed the bound. The text is cut to exactly 4096 and not rejected.
    const std::string long_text(5000, 'x');
    EXPECT_EQ(BoundedCString(long_text.c_str()).size(), 4096u);
}

// Whole strings are compared, so attribute order and spacing count. The menu tests below search
// popups for text made by MenuItemMarkup, and this test pins the format they rely on.
TEST(DocumentUtilities, MarkupBuildersWriteExactly) {
    const Ui ui;
    EXPECT_EQ(MenuItemMarkup(ui, "fullscreen", "Fullscreen & more", false, "F11"),
              "<button id=\"action-fullscreen\" data-action=\"fullscreen\">Fullscreen &amp; more<span "
              "class=\"menu-shortcut\">F11</span></button>");
    // An empty shortcut leaves the span out altogether. A disabled item gets both the attribute
    // and the class.
    EXPECT_EQ(MenuItemMarkup(ui, "rom", "Select ROM...", true, ""),
              "<button id=\"action-rom\" data-action=\"rom\" disabled=\"disabled\" class=\"disabled\">Select ROM...</button>");
    EXPECT_EQ(MenuItemMarkup(ui, "mute", "Mute", true, "Ctrl+M"),
              "<button id=\"action-mute\" data-action=\"mute\" disabled=\"disabled\" class=\"disabled\">Mute<span "
              "class=\"menu-shortcut\">Ctrl+M</span></button>");
    // Unlike the menu item label, this label is inserted as ready markup without escaping, so
    // plain text has to be escaped before it is passed. The class attribute is written even when
    // it is empty.
    EXPECT_EQ(ButtonMarkup("tool-map", "<b>Map</b> & more", ""),
              "<button id=\"tool-map\" class=\"\"><span><b>Map</b> & more</span></button>");
    EXPECT_EQ(ButtonMarkup("a", "b", "c d"), "<button id=\"a\" class=\"c d\"><span>b</span></button>");
}

class Popups : public testing::MainDocumentTest {
protected:
    std::string Popup() const { return Text("game-popup"); }
    // Returns the marked menu buttons in bar order. Comparing the whole vector also proves that
    // the previously marked button lost its mark.
    std::vector<std::string> Selected() const {
        std::vector<std::string> names;
        for (const char* name : {"menu-game", "menu-controllers", "menu-video", "menu-audio", "menu-tools", "menu-help"})
            if (Find(name)->IsClassSet("selected")) names.push_back(name);
        return names;
    }
};

// Expected items come from the same builder as the popup, so this test is about which items
// appear, their labels and whether they are enabled, not about the format of the markup.
TEST_F(Popups, TheMenuCatalogueFollowsTheShellState) {
    const auto item = [&](const char* id, const char* label, bool disabled, const char* shortcut = "") {
        return MenuItemMarkup(*ui, id, label, disabled, shortcut);
    };
    // The base state has a game image and a runtime text. The other states are copies that change
    // only the fields set below.
    ShellSnapshot idle;
    idle.game_image_path = u"/roms/k.z64";
    idle.runtime_text = u"zvk-native-boot";
    ShellSnapshot playing = idle;
    playing.game_running = true;
    ShellSnapshot busy = idle;
    busy.worker_running = true;
    busy.runtime_text.clear();
    ShellSnapshot fullscreen = idle;
    fullscreen.fullscreen = true;
    const struct {
        const char* name;
        ShellSnapshot shell;
        bool paused;
        const char* menu;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"idle", idle, false, "menu-game",
         {item("setup", "Verify game files...", false) + item("rom", "Select ROM...", false) +
          item("shortcut", "Save direct-launch shortcut...", false)},
         {"action-pause", "action-stop"}},
        {"playing", playing, false, "menu-game",
         {item("pause", "Pause game", false) + item("stop", "Stop / return home", false) +
          item("setup", "Verify game files...", true)},
         {"action-resume"}},
        {"paused", playing, true, "menu-game", {item("resume", "Resume game", false)}, {"action-pause"}},
        {"busy", busy, false, "menu-game",
         {item("shortcut", "Save direct-launch shortcut...", true) + item("settings", "Settings...", true) +
          item("saves", "Open save folder", false) + "<div class=\"separator\"/>" + item("quit", "Quit", false)},
         {}},
        {"windowed", idle, false, "menu-video", {item("fullscreen", "Fullscreen", false, "F11")}, {"Leave"}},
        {"fullscreen", fullscreen, false, "menu-video", {item("fullscreen", "Leave fullscreen", false, "F11")}, {}},
        {"tools", idle, false, "menu-tools", {item("map", "Live map", false) + item("inventory", "Live inventory", false)}, {}},
        {"controllers", idle, false, "menu-controllers", {item("controllers", "Controller mapping...", false)}, {}},
    };
    // Several rows join neighbouring items into one search string, which also checks their order
    // and that nothing stands between them. For example, "busy" expects a separator directly
    // between the save folder item and Quit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The snapshot and the window property have to be in place before OpenPopup, because the
        // markup is built from them at that moment.
        ui->last_snapshot = c.shell;
        // The paused state is a property of the window and not part of the snapshot. It outlives
        // one turn of the loop, so rows that are not paused have to remove it.
        if (c.paused)
            platform::set_window_property(window, host::frontend_paused_property, 1);
        else
            platform::remove_window_property(window, host::frontend_paused_property);
        ui->OpenPopup(c.menu);
        EXPECT_EQ(Find("game-popup")->GetAttribute<Rml::String>("style", ""), "") << "properties, not attributes";
        for (const std::string& text : c.present) EXPECT_NE(Popup().find(text), std::string::npos) << Popup();
        for (const std::string& text : c.absent) EXPECT_EQ(Popup().find(text), std::string::npos) << Popup();
        EXPECT_EQ(Selected(), std::vector<std::string>{c.menu});
        EXPECT_TRUE(p->document->IsClassSet("menu-open"));
        EXPECT_FALSE(p->document->IsClassSet("panel-open"));
    }

    // The audio menu reads audio.ini again first.
    std::ofstream(profile / "audio.ini", std::ios::binary) << "version=1\nvolume=40\nmuted=1\n";
    // The temporary stream above is destroyed at the end of its statement, so the file is closed
    // and complete before the menu reads it. Volume 40 and the "Unmute" label can only come from
    // that file.
    ui->OpenPopup("menu-audio");
    EXPECT_NE(Popup().find(item("mute", "Unmute", false, "Ctrl+M")), std::string::npos) << Popup();
    EXPECT_EQ(ui->volume, 40);
    ui->OpenPopup("menu-help");
    EXPECT_NE(Popup().find(item("check-updates", "Check for updates...", false)), std::string::npos);
    ui->update_available_version = "1.6.0";   // the version the notice shows
    // The menu is opened again so that its markup is built with the version just set.
    ui->OpenPopup("menu-help");
    EXPECT_NE(Popup().find(item("check-updates", "Check for updates... (available)", false)), std::string::npos);
}

// After each OpenPopup here only FrontendFrame runs, so a changed item proves that the frame
// itself rebuilt the open popup.
TEST_F(Popups, TheFrameRebuildsAnOpenPopupThatShowsWhatChanged) {
    ui->OpenPopup("menu-game");
    ShellSnapshot shell;
    shell.status_text = u"Ready <now>";
    // The first frame reports no running game, so there is no pause item yet. This is the baseline
    // for the next frame.
    FrontendFrame(shell);
    EXPECT_EQ(Text("status"), "Ready &lt;now&gt;");
    EXPECT_EQ(Find("action-pause"), nullptr);
    shell.game_running = true;
    FrontendFrame(shell);
    EXPECT_NE(Find("action-pause"), nullptr) << "the game menu follows the game";
    // The snapshot stays the same here. The frame also has to notice a change of the window
    // property alone.
    platform::set_window_property(window, host::frontend_paused_property, 1);
    FrontendFrame(shell);
    EXPECT_NE(Find("action-resume"), nullptr);
    EXPECT_TRUE(p->document->IsClassSet("paused"));
    ui->OpenPopup("menu-video");
    shell.fullscreen = true;
    FrontendFrame(shell);
    EXPECT_NE(Popup().find("Leave fullscreen"), std::string::npos);
    EXPECT_TRUE(p->document->IsClassSet("fullscreen"));

    // The support panel follows the sessions file.
    ui->OpenPopup("support");
    // There is no sessions file yet, so no report can be chosen and the zip action is disabled.
    FrontendFrame(shell);
    EXPECT_EQ(Find("action-zip")->HasAttribute("disabled"), true);
    std::ofstream(profile / "frontend-sessions.tsv", std::ios::binary) << "s9\tLast run\n";
    // The snapshot is again unchanged, and only the file on disk is new. The rebuild also selects
    // the first recorded session, "s9".
    FrontendFrame(shell);
    EXPECT_FALSE(Find("action-zip")->HasAttribute("disabled"));
    EXPECT_EQ(ui->selected_session, "s9");
}

TEST_F(Popups, AMenuDropsBelowItsButton) {
    ui->OpenPopup("menu-audio");
    Rml::Element* button = Find("menu-audio");
    Rml::Element* popup = Find("game-popup");
    // Opening a menu with OpenPopup leaves the focus on the menu button, not on the first item.
    EXPECT_EQ(Focused(), "menu-audio");
    // Positions and visibility are only valid after the context has run its layout, so an Update
    // comes before they are read.
    p->context->Update();
    EXPECT_TRUE(popup->IsVisible());
    EXPECT_FALSE(Find("modal")->IsVisible());
    // Guards the comparison below: if no layout had run, both positions could be zero and would
    // match by accident.
    EXPECT_GT(button->GetAbsoluteLeft(), 0.0f);
    EXPECT_FLOAT_EQ(popup->GetAbsoluteLeft(), button->GetAbsoluteLeft());
    ui->ClosePopup();
    p->context->Update();
    EXPECT_FALSE(popup->IsVisible());
    EXPECT_EQ(Selected(), std::vector<std::string>{});
    EXPECT_FALSE(p->document->IsClassSet("menu-open"));
}

TEST_F(Popups, DialogsHaveTheirTitlesSizesAndNotes) {
    const struct {
        const char* id;
        const char* title;
        const char* note;
    } cases[] = {
        {"audio", "AUDIO", "Applied immediately. Volume is remembered when muted."},
        {"setup", "VERIFY GAME FILES", "No development tools or additional downloads are needed."},
        {"updates", "CHECK FOR UPDATES", "Checks run at startup. Downloads open in your browser; nothing is installed automatically."},
        {"support", "SUPPORT REPORT", "Nothing is uploaded automatically."},
        {"controllers", "CONTROLS", ""},
    };
    // Nothing is closed between the rows, so each dialog also has to replace the one before it
    // completely.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ui->OpenPopup(c.id);
        EXPECT_EQ(ui->open_popup, c.id);
        EXPECT_EQ(Text("dialog-title"), c.title);
        EXPECT_EQ(Text("dialog-note"), c.note);
        // rfind with position 0 is a prefix test: the class list has to begin with "dialog" and
        // the id, and further classes may follow.
        EXPECT_EQ(Find("dialog")->GetClassNames().rfind("dialog " + std::string(c.id), 0), 0u) << Find("dialog")->GetClassNames();
        EXPECT_TRUE(p->document->IsClassSet("panel-open"));
        p->context->Update();
        EXPECT_TRUE(Find("modal")->IsVisible());
        EXPECT_FALSE(Find("game-popup")->IsVisible());
        // Events must be accepted again by the time OpenPopup returns.
        EXPECT_FALSE(ui->events_suspended);
    }
    // An id without a row shows the about title.
    ui->OpenPopup("game");
    EXPECT_EQ(Text("dialog-title"), std::string("ZVK ZADEZO<span class=\"about-title-divider\">/</span><span "
                                                 "class=\"about-title-section\">About</span>"));
    EXPECT_EQ(Text("dialog-note"), "Settings are saved to your game profile.");
    // "support" and "updates" mark the Help menu.
    ui->OpenPopup("support");
    EXPECT_EQ(Selected(), std::vector<std::string>{"menu-help"});
    ui->OpenPopup("updates");
    EXPECT_EQ(Selected(), std::vector<std::string>{"menu-help"});
    ui->OpenPopup("setup");
    EXPECT_EQ(Selected(), std::vector<std::string>{});
}

// Two ids do not open a popup of their own name: "pc-input" is stored as "controllers", and "help"
// closes the open popup and sends a command instead.
TEST_F(Popups, PcInputShowsControllersAndHelpAsksForTheAboutWindow) {
    ui->OpenPopup("pc-input");
    EXPECT_EQ(ui->open_popup, "controllers");
    EXPECT_EQ(Text("dialog-title"), "CONTROLS");
    ui->OpenPopup("help");
    EXPECT_EQ(ui->open_popup, "");
    // The whole list is compared, which also shows that opening "pc-input" sent no command.
    EXPECT_EQ(commands, std::vector<std::string>{"about"});
    p->context->Update();
    EXPECT_FALSE(Find("modal")->IsVisible());
}

// The file has two usable lines, one without a tab and an empty one. The id before the tab becomes
// part of the action and the text after it is escaped. The carriage return after "Second" is
// dropped.
TEST_F(Popups, TheSupportBodyListsTheRecordedSessions) {
    std::ofstream(profile / "frontend-sessions.tsv", std::ios::binary)
        << "s1\tFirst <run>\nno tab here\ns2\tSecond\r\n\n";
    ui->OpenPopup("support");
    const std::string body = Text("dialog-body");
    // With nothing selected before, the first session in the file is taken.
    EXPECT_EQ(ui->selected_session, "s1");
    EXPECT_NE(body.find("<button class=\"session selected\" data-action=\"report-s1\">First &lt;run&gt;</button>"
                        "<button class=\"session \" data-action=\"report-s2\">Second</button></div>"),
              std::string::npos)
        << body;
    EXPECT_EQ(body.find("no tab"), std::string::npos);
    EXPECT_FALSE(Find("action-zip")->HasAttribute("disabled"));
    EXPECT_TRUE(Find("action-freeze")->HasAttribute("disabled")) << "no game runs";

    std::filesystem::remove(profile / "frontend-sessions.tsv");
    // The selection is cleared by hand so that the old "s1" cannot count as a chosen session after
    // the file is gone.
    ui->selected_session.clear();
    ui->last_snapshot.game_running = true;
    ui->OpenPopup("support");
    EXPECT_NE(Text("dialog-body").find("<p class=\"muted\">No recorded sessions yet. Start the game to create a session "
                                       "report.</p>"),
              std::string::npos);
    // The two buttons have swapped states: the zip needs a recorded session, the freeze action a
    // running game.
    EXPECT_TRUE(Find("action-zip")->HasAttribute("disabled"));
    EXPECT_FALSE(Find("action-freeze")->HasAttribute("disabled"));
}

TEST_F(Popups, ReopeningKeepsFocusAndScrollAnotherStartsAtTheTop) {
    std::string sessions;
    // Sixty entries make the content taller than the 120dp set below, so there is something to
    // scroll.
    for (int i = 0; i < 60; ++i) sessions += "s" + std::to_string(i) + "\tSession " + std::to_string(i) + "\n";
    std::ofstream(profile / "frontend-sessions.tsv", std::ios::binary) << sessions;
    // The theme does not scroll the body itself; the pages that need it give it a height.
    Rml::Element* body = Find("dialog-body");
    body->SetProperty("overflow-y", "auto");
    body->SetProperty("height", "120dp");
    ui->OpenPopup("support");
    // The scroll range comes from the layout, so an Update has to run before the position is set.
    p->context->Update();
    body->SetScrollTop(40.0f);
    ASSERT_FLOAT_EQ(body->GetScrollTop(), 40.0f) << "the body scrolls";
    ASSERT_TRUE(Find("action-refresh-sessions")->Focus());
    // The same id opened again is a refresh: the body is rebuilt, yet the scroll position and the
    // focused button are carried over.
    ui->OpenPopup("support");
    p->context->Update();
    EXPECT_FLOAT_EQ(Find("dialog-body")->GetScrollTop(), 40.0f);
    EXPECT_EQ(Focused(), "action-refresh-sessions");

    // Another id is a new page, so the old offset of 40 must not carry over.
    ui->OpenPopup("updates");
    p->context->Update();
    EXPECT_FLOAT_EQ(Find("dialog-body")->GetScrollTop(), 0.0f);
    EXPECT_NE(Focused(), "action-releases");
}

TEST_F(Popups, MenuKeysSwitchMenusAndSkipDisabledItems) {
    ui->OpenPopup("menu-game");
    // Left from the first menu wraps round to the last, and Right from there wraps back.
    EXPECT_TRUE(ui->HandleMenuKey(0x25));   // Left
    EXPECT_EQ(ui->open_popup, "menu-help");
    EXPECT_TRUE(ui->HandleMenuKey(0x27));   // Right
    EXPECT_EQ(ui->open_popup, "menu-game");

    ui->last_snapshot.worker_running = true;   // Select ROM, the shortcut and Settings disabled
    ui->OpenPopup("menu-game");
    std::vector<std::string> down;
    // The first press goes from the menu button to the first enabled item. With three items
    // skipped, only setup, saves and quit remain, so the fourth press wraps to setup.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(ui->HandleMenuKey(0x28));
        down.push_back(Focused());
    }
    EXPECT_EQ(down, (std::vector<std::string>{"action-setup", "action-saves", "action-quit", "action-setup"}));
    EXPECT_TRUE(ui->HandleMenuKey(0x26));   // Up from the first
    EXPECT_EQ(Focused(), "action-quit");
    EXPECT_TRUE(ui->HandleMenuKey(0x24));   // Home
    EXPECT_EQ(Focused(), "action-setup");
    EXPECT_TRUE(ui->HandleMenuKey(0x23));   // End
    EXPECT_EQ(Focused(), "action-quit");
    // An unused key returns false, so the caller can handle it elsewhere.
    EXPECT_FALSE(ui->HandleMenuKey('Q'));
    // Enter runs the focused item, here Quit, and closes the menu.
    EXPECT_TRUE(ui->HandleMenuKey(0x0D));
    EXPECT_EQ(commands, std::vector<std::string>{"quit"});
    EXPECT_EQ(ui->open_popup, "");
    EXPECT_FALSE(ui->HandleMenuKey(0x25)) << "no menu open";
}

TEST_F(Popups, PadButtonsDriveAnOpenMenu) {
    EXPECT_FALSE(ui->HandlePadButtons(0x0008, 0x0008)) << "no menu open";
    ui->OpenPopup("menu-video");
    // Switching menus by pad puts the focus straight on the first item, whereas OpenPopup leaves
    // it on the menu button.
    EXPECT_TRUE(ui->HandlePadButtons(0x0008, 0x0008));   // right
    EXPECT_EQ(ui->open_popup, "menu-audio");
    EXPECT_EQ(Focused(), "action-audio");
    EXPECT_TRUE(ui->HandlePadButtons(0x0002, 0x0002));   // down
    EXPECT_EQ(Focused(), "action-mute");
    // The second argument holds the newly pressed buttons. A button that is merely still held is
    // not taken, so holding it does not move the focus again.
    EXPECT_FALSE(ui->HandlePadButtons(0x0002, 0)) << "nothing newly pressed";
    EXPECT_TRUE(ui->HandlePadButtons(0x2000, 0x2000));   // B
    EXPECT_EQ(ui->open_popup, "");
}

// A capture is pending while key_capture_row is not -1. The row is the index into the key array of
// the first input settings, and a finished or cancelled capture sets it back to -1.
TEST_F(Popups, AKeyboardCaptureTakesKeysButtonsAndTheWheel) {
    ui->controller_configs[0].device = host::device_keyboard_mouse;
    // Keys keep their own code and mouse buttons get small numbers. The wheel directions use 0x100
    // and 0x101, above the one-byte key codes, so they cannot collide. Extra buttons and the wheel
    // carry their value in the high word of wparam. The wheel value is cast to 16 bits before
    // widening, since a negative notch would otherwise fill the upper bits with ones.
    const struct {
        const char* name;
        std::uint32_t message;
        std::uint64_t wparam;
        std::int32_t code;
    } cases[] = {
        {"key", wm::key_down, 'K', 'K'},
        {"system key", wm::sys_key_down, 'J', 'J'},
        {"left", wm::left_button_down, 0, 1},
        {"right", wm::right_button_down, 0, 2},
        {"middle", wm::middle_button_down, 0, 4},
        {"first extra", wm::extra_button_down, std::uint64_t{platform::extra_button_1} << 16, 5},
        {"second extra", wm::extra_button_down, std::uint64_t{platform::extra_button_2} << 16, 6},
        {"wheel away", wm::mouse_wheel, std::uint64_t{static_cast<std::uint16_t>(platform::wheel_notch)} << 16, 0x100},
        {"wheel towards", wm::mouse_wheel, std::uint64_t{static_cast<std::uint16_t>(-platform::wheel_notch)} << 16, 0x101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A successful capture ends itself, so each row has to start and arm a new one.
        ui->key_capture_row = 2;
        ui->key_capture_armed = true;
        EXPECT_TRUE(ui->HandlePcInputCapture(c.message, c.wparam));
        EXPECT_EQ(ui->pc_input[0].key[2], c.code);
        EXPECT_EQ(ui->key_capture_row, -1);
        // No line here opened this popup; finishing the capture did.
        EXPECT_EQ(ui->open_popup, "controllers");
        host::PcInputSettings saved;
        // The file is read back to show that the binding reached the disk and not only memory.
        // Without the assertion, the check below would run on settings that were never parsed.
        ASSERT_TRUE(host::parse_pc_input(ReadText(profile / "pc-input.ini"), saved));
        EXPECT_EQ(saved.key[2], c.code);
    }
    // Not armed yet, F11, releases and characters are taken without effect; others pass.
    ui->key_capture_row = 3;
    ui->key_capture_armed = false;
    const std::int32_t before = ui->pc_input[0].key[3];
    // Returning true without a binding keeps the key from reaching other handlers while the
    // capture is not armed.
    EXPECT_TRUE(ui->HandlePcInputCapture(wm::key_down, 'Z'));
    ui->key_capture_armed = true;
    // F11 cannot be bound here; the Video menu shows it as the fullscreen shortcut.
    EXPECT_TRUE(ui->HandlePcInputCapture(wm::key_down, 0x7A));
    EXPECT_TRUE(ui->HandlePcInputCapture(wm::key_up, 'Z'));
    EXPECT_TRUE(ui->HandlePcInputCapture(wm::character, 'z'));
    EXPECT_TRUE(ui->HandlePcInputCapture(wm::left_button_up, 0));
    EXPECT_FALSE(ui->HandlePcInputCapture(wm::mouse_move, 0));
    EXPECT_FALSE(ui->HandlePcInputCapture(wm::activate_app, 1));
    EXPECT_EQ(ui->pc_input[0].key[3], before);
    // None of the messages above ended the capture, so row 3 is still waiting.
    EXPECT_EQ(ui->key_capture_row, 3);
    // Escape cancels with a note; focus loss cancels and passes the message on.
    EXPECT_TRUE(ui->HandlePcInputCapture(wm::key_down, 0x1B));
    EXPECT_EQ(ui->key_capture_row, -1);
    // The controllers popup shows no note that is not a failure once no capture is pending.
    EXPECT_EQ(Text("dialog-note"), "");
    ui->key_capture_row = 3;
    // False lets the window go on handling the loss of focus, even though the capture has reacted
    // to it.
    EXPECT_FALSE(ui->HandlePcInputCapture(wm::kill_focus, 0));
    EXPECT_EQ(ui->key_capture_row, -1);
    EXPECT_FALSE(ui->HandlePcInputCapture(wm::key_down, 'K')) << "no capture pending";
}

TEST_F(Popups, ACaptureThatCannotSaveKeepsTheOldKey) {
    ui->controller_configs[0].device = host::device_keyboard_mouse;
    // A directory with something inside it takes the place of the settings file, so the file can
    // be neither written nor replaced.
    std::filesystem::create_directories(profile / "pc-input.ini" / "in-the-way");
    ui->key_capture_row = 0;
    ui->key_capture_armed = true;
    const std::int32_t before = ui->pc_input[0].key[0];
    EXPECT_TRUE(ui->HandlePcInputCapture(wm::key_down, 'P'));
    // The binding in memory has to match what is stored, so a failed save leaves the old key in
    // effect.
    EXPECT_EQ(ui->pc_input[0].key[0], before);
    // A failure note stays visible after the capture has ended, unlike the note of a cancelled
    // capture.
    EXPECT_EQ(Text("dialog-note"), "Could not save keyboard settings.");
    // The temporary file must not be left behind when the save fails.
    EXPECT_FALSE(std::filesystem::exists(profile / "pc-input.ini.ui.tmp"));
}

}  // namespace
}  // namespace zvk::launcher
