// The in-game settings overlay on the main document: its Video and Audio pages, the help panel,
// its events, keys and back action, the quit confirmation, and the four Controls pages with every
// change saved at once.
#include "host/fake_sdl2/fake_sdl2_copy.h"
#include "launcher/frontend/testing/frontend_test_support.h"
#include "platform/text_encoding.h"

namespace zvk::launcher {
namespace {

using testing::ReadText;

constexpr std::uint32_t vk_tab = 0x09, vk_return = 0x0D, vk_escape = 0x1B, vk_left = 0x25, vk_up = 0x26, vk_right = 0x27,
                        vk_down = 0x28;

// Sets up player 1 with an optional fake XInput pad, a recorder in place of the real video change,
// and a valid video.ini. Tests set the state directly on ui, then call OpenPopup or
// ShowPauseOverlay to have the page drawn from it.
class PauseOverlay : public testing::ClockedDocumentTest {
protected:
    PauseOverlay() : ClockedDocumentTest(1.0) {}
    void SetUp() override {
        ClockedDocumentTest::SetUp();
        // The base set-up can skip or fail, and the lines below need what it creates.
        if (IsSkipped() || HasFatalFailure()) return;
        // Only index 0 can answer, and pad_plugged is looked up on each call, so a test can plug
        // the pad in or out after set-up. The nonzero result stands for "no pad"; 0 hands back a
        // pad with nothing pressed.
        ui->xinput_get_state = [this](std::uint32_t index, host::XInputState* state) -> std::uint32_t {
            if (index != 0 || !pad_plugged) return 1167;
            *state = host::XInputState{};
            return 0;
        };
        // Each applied change adds one copy, so tests can check both how many were sent and what
        // the last one held. Returning true reports success.
        ui->apply_video = [this](const frontend::VideoDialogSettings& s, std::u16string&) {
            applied.push_back(s);
            return true;
        };
        WriteVideo("original", 100);
    }
    // Only the mode and the fog vary between tests. Blur is always written as reduced, which is
    // choice 1 and leaves a step free in both directions.
    void WriteVideo(const std::string& mode, int fog) {
        std::ofstream(profile / "video.ini", std::ios::binary)
            << "version=1\nmode=" << mode << "\nfps=120\nvsync=1\nblur=reduced\nfog_percent=" << fog
            << "\ngraphics_api=auto\nweapon_shortcuts=1\n";
    }
    // Searches only inside pad-list, so the footer and tab buttons are not counted. Without a
    // list, as on the load-error page, the result is empty.
    std::vector<std::string> Ids(const std::string& selector) const {
        std::vector<Rml::Element*> found;
        if (Rml::Element* list = Find("pad-list")) list->QuerySelectorAll(found, selector);
        std::vector<std::string> ids;
        for (Rml::Element* element : found) ids.push_back(element->GetId());
        return ids;
    }
    // Elements without an id count too, which is why headings can be counted this way.
    std::size_t Count(const std::string& selector) const { return Ids(selector).size(); }
    /// The shown value of an option row (the span between the arrows).
    std::string Value(const std::string& id) const {
        Rml::Element* row = Find(id);
        if (row == nullptr) return "<none>";
        Rml::Element* value = row->QuerySelector(".pad-value");
        return value != nullptr && value->GetNumChildren() >= 2 ? value->GetChild(value->GetNumChildren() - 2)->GetInnerRML() : "";
    }
    /// The overlay on its Controls tab for a pad player on XInput pad 1 (or, without a pad, the
    /// keyboard player the launcher falls back to).
    void OpenControls(bool pad) {
        // The flag must be set before the refresh, since the refresh is what notices the pad. Both
        // come before the tab opens and shows the devices.
        pad_plugged = pad;
        ui->RefreshDeviceStates();
        ui->ShowPauseOverlay();
        ui->OpenSettingsTab("controllers");
    }
    // A reference, so tests write straight into the settings of player 1. The page shows such a
    // change only after it is built again.
    host::PlayerInputSettings& Modern() { return ui->modern_settings[0]; }

    // False to begin with, so a test has no pad unless it asks for one.
    bool pad_plugged = false;
    // Stays empty as long as no setting was applied, which the slider test relies on.
    std::vector<frontend::VideoDialogSettings> applied;
};

// ---- The Video and Audio pages and the help panel ---------------------------------------------

TEST_F(PauseOverlay, TheVideoPageShowsTheRowsOfItsWindowAndFrameRateModes) {
    // Windowed with a custom rate shows all 13 option rows. Fullscreen removes the size row and
    // any other frame-rate mode removes the cap, so both together leave 11.
    const struct {
        bool fullscreen;
        const char* mode;
        std::size_t rows;
        bool size_row;
        bool cap_row;
    } cases[] = {{false, "custom", 13, true, true}, {false, "original", 12, true, false}, {true, "custom", 12, false, true},
                 {true, "unlimited", 11, false, false}};
    for (const auto& c : cases) {
        // The file and the snapshot are changed before the overlay opens, because that is when
        // they are read.
        WriteVideo(c.mode, 80);
        ui->last_snapshot.fullscreen = c.fullscreen;
        ui->ShowPauseOverlay();
        EXPECT_EQ(ui->open_popup, "video");
        EXPECT_EQ(Count(".pad-option"), c.rows) << c.mode << c.fullscreen;
        EXPECT_EQ(Find("ov-size") != nullptr, c.size_row) << c.mode << c.fullscreen;
        EXPECT_EQ(Find("ov-fps") != nullptr, c.cap_row) << c.mode << c.fullscreen;
        // The fog slider is there in every case; the cap slider is the second input.
        EXPECT_EQ(Count("input"), c.cap_row ? 2u : 1u);
        EXPECT_EQ(Count(".setting-heading"), 4u);
        EXPECT_EQ(Text("ov-value-fog"), "80%");
        EXPECT_EQ(Focused(), "ov-display") << "the first control has the focus";
        // Closed after each case so the next one goes through the full opening again.
        ui->ClosePopup();
    }
    // A file that cannot be read must give the message and the note instead of rows with old
    // values.
    std::ofstream(profile / "video.ini", std::ios::binary) << "not a settings file";
    ui->ShowPauseOverlay();
    EXPECT_EQ(Text("dialog-body"), "<p>Video settings could not be loaded.</p>");
    EXPECT_EQ(Text("dialog-note"), "Could not read video.ini.");
}

TEST_F(PauseOverlay, TheEnhancementRowsShowTheirFilesAsTheTabOpens) {
    // A null entry means the file does not exist. Missing and unreadable files must both show the
    // defaults: fixes on, detail original.
    const struct {
        const char* fixes;
        const char* fixes_shown;
        const char* detail;
        const char* detail_shown;
    } cases[] = {{nullptr, "On", nullptr, "Original"},
                 {"version=1\nfix_native_bugs=0\n", "Off", "version=1\nactor_lod=high\n", "High"},
                 {"garbage", "On", "garbage", "Original"}};
    for (const auto& c : cases) {
        // Removed first, so a case without a file does not see the one written by the case before.
        std::filesystem::remove(profile / "original-bug-fixes.ini");
        std::filesystem::remove(profile / "game-settings.ini");
        if (c.fixes != nullptr) std::ofstream(profile / "original-bug-fixes.ini", std::ios::binary) << c.fixes;
        if (c.detail != nullptr) std::ofstream(profile / "game-settings.ini", std::ios::binary) << c.detail;
        ui->ShowPauseOverlay();
        // The check for null keeps a null text pointer out of the failure message.
        EXPECT_EQ(Value("ov-bug-fixes"), c.fixes_shown) << (c.fixes ? c.fixes : "none");
        EXPECT_EQ(Value("ov-detail"), c.detail_shown) << (c.detail ? c.detail : "none");
        ui->ClosePopup();
    }
}

TEST_F(PauseOverlay, TheHelpPanelFollowsOnlyNewElementsWithHelp) {
    ui->ShowPauseOverlay();
    Rml::Element* api = Find("ov-api");
    // Called directly, without moving the focus, to test the panel apart from SyncPadFocus.
    ui->SetPadHelp(api);
    EXPECT_EQ(Text("pad-help-title"), "Graphics API");
    EXPECT_EQ(ui->pad_help_id, "ov-api");
    // The same element again is idle: a text changed meanwhile stays.
    Find("pad-help-title")->SetInnerRML("changed");
    // The id matches pad_help_id, so the call returns before it writes the title.
    ui->SetPadHelp(api);
    EXPECT_EQ(Text("pad-help-title"), "changed");
    // An element without help, or none, leaves the panel.
    ui->SetPadHelp(Find("overlay-quit"));
    ui->SetPadHelp(nullptr);
    EXPECT_EQ(Text("pad-help-title"), "changed");
    // A slider row is marked; a rebuild empties the remembered id and the panel fills again.
    ui->SetPadHelp(Find("row-ov-fog"));
    EXPECT_TRUE(Find("row-ov-fog")->IsClassSet("pad-selected"));
    EXPECT_EQ(Text("pad-help-text"), "At 100% the game uses the original fog. At 0% fog is removed.");
    // The rebuild goes through PadLayoutMarkup, which clears the id. The second call for the same
    // row therefore fills the new, empty panel.
    ui->OpenPopup("video");
    EXPECT_EQ(ui->pad_help_id, "");
    ui->SetPadHelp(Find("row-ov-fog"));
    EXPECT_EQ(Text("pad-help-title"), "Fog strength");
    // The frame's sync follows the focus.
    ASSERT_TRUE(Find("ov-vsync")->Focus(true));
    // The focus is on a plain option row, so the slider row loses its mark and no other row gets
    // one.
    ui->SyncPadFocus();
    EXPECT_EQ(Text("pad-help-title"), "VSync");
    EXPECT_FALSE(Find("row-ov-fog")->IsClassSet("pad-selected"));
}

TEST_F(PauseOverlay, TheAudioPageMutesAndItsSliderSavesTheVolume) {
    ui->ShowPauseOverlay();
    // Audio is the tab after Video, so a single Ctrl+Tab is enough.
    ui->HandleKey(vk_tab, Rml::Input::KM_CTRL);
    ASSERT_EQ(ui->open_popup, "audio");
    EXPECT_EQ(Focused(), "master-volume");
    EXPECT_EQ(Value("action-mute"), "Off");
    // The click goes through the audio branch of HandleOverlayEvent. The file must be written at
    // once and keep the volume of 100 beside the mute.
    Click("action-mute");
    EXPECT_TRUE(ui->muted);
    EXPECT_EQ(ReadText(profile / "audio.ini"), "version=1\nvolume=100\nmuted=1\n");
    EXPECT_EQ(Value("action-mute"), "On");
    // The focus has to be on the slider, because the left arrow on the mute row would switch the
    // mute back off.
    ASSERT_TRUE(Find("master-volume")->Focus(true));
    // One step down from 100. The mute stays at 1 in the file, which shows that changing the
    // volume does not unmute.
    EXPECT_TRUE(ui->HandleKey(vk_left, 0));
    EXPECT_EQ(ui->volume, 99);
    EXPECT_EQ(ReadText(profile / "audio.ini"), "version=1\nvolume=99\nmuted=1\n");
    EXPECT_EQ(Text("volume-value"), "99%");
}

// ---- The overlay, its keys and the quit confirmation ------------------------------------------

TEST_F(PauseOverlay, TheStateLineAndTheReturnButtonTellWhetherAGameRuns) {
    const struct {
        bool game;
        const char* state;
        const char* back;
    } cases[] = {{false, "KORVANTH", "Return to launcher"}, {true, "KORVANTH / GAME PAUSED", "Return to game"}};
    for (const auto& c : cases) {
        // Set before the opening, since ShowPauseOverlay reads the snapshot only then.
        ui->last_snapshot.game_running = c.game;
        ui->ShowPauseOverlay();
        EXPECT_TRUE(p->document->IsClassSet("combined-settings"));
        EXPECT_TRUE(FrontendModalOpen()) << "the shell pauses the game while the overlay shows";
        EXPECT_EQ(Text("overlay-state"), c.state);
        EXPECT_EQ(Text("overlay-return"), c.back);
        // The return button must undo everything the opening set: the flag, the document class and
        // the popup name.
        Click("overlay-return");
        EXPECT_FALSE(ui->overlay_shown);
        EXPECT_FALSE(p->document->IsClassSet("combined-settings"));
        EXPECT_EQ(ui->open_popup, "");
    }
}

// Follows GoBack through two layers. The first Escape may close only the card, and the second then
// finds nothing left but the overlay.
TEST_F(PauseOverlay, QuitThenEscapeClosesTheConfirmationAndASecondEscapeTheOverlay) {
    ui->ShowPauseOverlay();
    Click("overlay-quit");
    EXPECT_TRUE(ui->quit_confirm_open);
    EXPECT_TRUE(Find("overlay-confirm")->IsClassSet("open"));
    EXPECT_EQ(Focused(), "overlay-cancel");
    Key(vk_escape);
    EXPECT_FALSE(ui->quit_confirm_open);
    EXPECT_TRUE(ui->overlay_shown);
    // The focus returns to the button that opened the card, so a pad or keyboard player keeps
    // their place.
    EXPECT_EQ(Focused(), "overlay-quit");
    Key(vk_escape);
    EXPECT_FALSE(ui->overlay_shown);
    // Leaving by Escape must not send the quit command.
    EXPECT_TRUE(commands.empty());
}

TEST_F(PauseOverlay, TheConfirmationTogglesItsFocusAndEnterQuitsOnlyOnQuitGame) {
    ui->ShowPauseOverlay();
    Click("overlay-quit");
    // Each of the five keys swaps the focus. An odd number of swaps starting from Cancel ends on
    // the quit button, which the check after the loop relies on.
    for (const std::uint32_t key : {vk_left, vk_right, vk_up, vk_down, vk_tab}) {
        const std::string before = Focused();
        EXPECT_TRUE(ui->HandleKey(key, 0));
        EXPECT_EQ(Focused(), before == "overlay-cancel" ? "overlay-confirm-quit" : "overlay-cancel") << key;
    }
    ASSERT_EQ(Focused(), "overlay-confirm-quit");
    ui->HandleKey(vk_left, 0);
    ASSERT_EQ(Focused(), "overlay-cancel");
    // Enter acts on the focused button, here Cancel, so no command may follow.
    ui->HandleKey(vk_return, 0);
    EXPECT_FALSE(ui->quit_confirm_open) << "Enter on Cancel closes the card";
    EXPECT_TRUE(ui->overlay_shown);
    EXPECT_TRUE(commands.empty());
    // Other events do nothing while it is open; Enter on "Quit game" closes the overlay, then quits.
    Click("overlay-quit");
    // The open card uses up the click, so the tab behind it does not change.
    Click("overlay-tab-audio");
    EXPECT_EQ(ui->open_popup, "video");
    // The card opens on Cancel; one arrow moves to the quit button before Enter is pressed.
    ui->HandleKey(vk_right, 0);
    ui->HandleKey(vk_return, 0);
    EXPECT_FALSE(ui->overlay_shown);
    EXPECT_EQ(commands, std::vector<std::string>{"quit"});
}

TEST_F(PauseOverlay, TheTabsAndQuitAreInertWhileABindingIsCaptured) {
    ui->ShowPauseOverlay();
    // Setting the row directly puts the overlay in the capturing state without needing a pad or
    // the Controls page.
    ui->pad_capture_row = 2;
    ASSERT_TRUE(ui->IsCapturingBinding());
    Click("overlay-tab-audio");
    Click("overlay-quit");
    ui->HandleKey(vk_tab, Rml::Input::KM_CTRL);
    EXPECT_EQ(ui->open_popup, "video");
    EXPECT_FALSE(ui->quit_confirm_open);
    // With the capture over, the same click works. This shows that the capture alone was holding
    // the tab back.
    ui->pad_capture_row = -1;
    Click("overlay-tab-audio");
    EXPECT_EQ(ui->open_popup, "audio");
}

TEST_F(PauseOverlay, SlidersStepWithinTheirRangeAndSendAChangeOnlyWhenTheyMove) {
    // Starts at the minimum: 0 minus 1 is held at 0, the value does not change and no event is
    // sent.
    WriteVideo("original", 0);
    ui->ShowPauseOverlay();
    ASSERT_TRUE(Find("ov-fog")->Focus(true));
    EXPECT_TRUE(ui->HandleKey(vk_left, 0));
    EXPECT_TRUE(applied.empty()) << "at its minimum nothing is sent";
    WriteVideo("original", 98);
    // The tab has to be opened again to read the new file. 98 leaves room for exactly one checked
    // step to 99.
    ui->OpenSettingsTab("video");
    ASSERT_TRUE(Find("ov-fog")->Focus(true));
    EXPECT_TRUE(ui->HandleKey(vk_right, 0));
    // One key press must apply the setting once, not once for the key and again for the change
    // event.
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied.back().fog, 99);
    EXPECT_EQ(Text("ov-value-fog"), "99%");
    // A click on the slider's row puts the focus on the slider.
    Find("ov-vsync")->Focus(true);
    // Sent to the label and not to the row, to check that the row is found from an element inside
    // it.
    Find("row-ov-fog")->QuerySelector(".pad-label")->DispatchEvent("click", {});
    EXPECT_EQ(Focused(), "ov-fog");
}

TEST_F(PauseOverlay, TheLeftArrowOfARowStepsBackAndTheRestOfTheRowForward) {
    ui->ShowPauseOverlay();
    // The target lies inside pad-previous, so the direction is -1: from reduced (1) to off (0).
    Find("ov-blur")->QuerySelector(".pad-previous")->DispatchEvent("click", {});
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied.back().blur, 0) << "reduced, one back";
    // The label is not part of the arrow, so the same row now steps forward from 0 to 1. The row
    // is looked up again because the first step rebuilt the page.
    Find("ov-blur")->QuerySelector(".pad-label")->DispatchEvent("click", {});
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied.back().blur, 1);
    // Left and right on a focused row step it the same way.
    ASSERT_TRUE(Find("ov-mode")->Focus(true));
    // The mode goes from original (0) to custom (1).
    ui->HandleKey(vk_right, 0);
    EXPECT_EQ(applied.back().mode, 1);
}

TEST_F(PauseOverlay, TabAndShiftTabMoveTheFocusAndCtrlTabChangesTheTab) {
    ui->ShowPauseOverlay();
    ASSERT_EQ(Focused(), "ov-display");
    // The window is not fullscreen here, so the size row exists and is the next stop after the
    // window mode.
    ui->HandleKey(vk_tab, 0);
    EXPECT_EQ(Focused(), "ov-size");
    ui->HandleKey(vk_down, 0);
    EXPECT_EQ(Focused(), "ov-focus");
    // Shift reverses Tab, back from the third row to the second.
    ui->HandleKey(vk_tab, Rml::Input::KM_SHIFT);
    EXPECT_EQ(Focused(), "ov-size");
    ui->HandleKey(vk_tab, Rml::Input::KM_CTRL);
    EXPECT_EQ(ui->open_popup, "audio");
    ui->HandleKey(vk_tab, Rml::Input::KM_CTRL | Rml::Input::KM_SHIFT);
    EXPECT_EQ(ui->open_popup, "video");
    // Video is the first tab, so a step back from it has to land on the last one.
    ui->HandleKey(vk_tab, Rml::Input::KM_CTRL | Rml::Input::KM_SHIFT);
    EXPECT_EQ(ui->open_popup, "help") << "the tabs wrap";
}

TEST_F(PauseOverlay, TheMenuBarIsInertUnderTheOverlayAndF10LeavesForTheGameMenu) {
    ui->ShowPauseOverlay();
    // The event reaches HandleOverlayEvent, which uses up every "menu-" action and leaves the
    // popup unchanged.
    ClickAction("menu-help");
    EXPECT_EQ(ui->open_popup, "video") << "the menu bar is hidden under the overlay";
    // Unlike a click on the menu bar, this key closes the overlay and opens the game menu in its
    // place.
    Key(0x79);   // F10
    EXPECT_FALSE(ui->overlay_shown);
    EXPECT_EQ(ui->open_popup, "menu-game");
    // The shell's back request steps back like Escape.
    ui->ShowPauseOverlay();
    Click("overlay-quit");
    // An empty panel name is the back request. The first one closes only the confirmation and the
    // second the overlay, in the same order as Escape.
    ShowFrontendPanel("");
    EXPECT_FALSE(ui->quit_confirm_open);
    EXPECT_TRUE(ui->overlay_shown);
    ShowFrontendPanel("");
    EXPECT_FALSE(ui->overlay_shown);
}

TEST_F(PauseOverlay, EscapeStepsBackThroughTheControlsPagesBeforeTheOverlayCloses) {
    OpenControls(true);
    // Goes two levels down, from the main page to the binding table (1) and on to the reset page
    // of row 3 (3).
    ui->PadAction("pad-bindings", 1);
    ui->PadAction("pad-reset-3", 1);
    ASSERT_EQ(ui->pad_page, 3);
    // From page 3 the way back leads through the table, so two presses are needed to reach the
    // main page.
    for (const std::int32_t page : {1, 0}) {
        Key(vk_escape);
        EXPECT_EQ(ui->pad_page, page);
    }
    ui->PadAction("pad-devices", 1);
    ASSERT_EQ(ui->pad_page, 2);
    Key(vk_escape);
    EXPECT_EQ(ui->pad_page, 0);
    // Coming back from a sub-page puts the focus on the row that opened it.
    EXPECT_EQ(Focused(), "pad-devices");
    Key(vk_escape);
    EXPECT_FALSE(ui->overlay_shown);
}

// ---- The Controls pages -----------------------------------------------------------------------

TEST_F(PauseOverlay, ChoiceRowsWrapAndPercentRowsStopAtTheirEnds) {
    OpenControls(true);
    // Player: 1 2 3 4 1, and back from 1 to 4.
    for (const std::int32_t expected : {1, 2, 3, 0}) {
        ui->PadAction("pad-opt-player", +1);
        EXPECT_EQ(ui->current_player, expected);
    }
    ui->PadAction("pad-opt-player", -1);
    EXPECT_EQ(ui->current_player, 3);
    // Back to the first player, since Modern() in the lines below always means that one.
    ui->PadAction("pad-opt-player", +1);
    // Modern: "Cubic" forward is "Linear", saved at once.
    Modern().enabled = true;
    // 2 is the last curve, so one step forward has to wrap to 0 and not stop.
    Modern().pc.aim_curve = 2;
    // The value was written past the page, so the page is built again before its text is checked.
    ui->OpenPopup("controllers");
    EXPECT_EQ(Value("pad-opt-curve"), "Cubic");
    ui->PadAction("pad-opt-curve", +1);
    EXPECT_EQ(Modern().pc.aim_curve, 0);
    EXPECT_EQ(Value("pad-opt-curve"), "Linear");
    EXPECT_NE(ReadText(profile / "modern-controls.ini").find("look.aim_curve=0"), std::string::npos);
    // The step rebuilt the page, and the focus must be back on the same row for the next step.
    EXPECT_EQ(Focused(), "pad-opt-curve");
    // A pad player's camera sensitivity stops at 300.
    Modern().pc.camera_sensitivity = 295;
    // The second step is asked for at or near the limit; the value must stop at 300 and not start
    // again from the low end.
    for (int i = 0; i < 2; ++i) ui->PadAction("pad-opt-camera", +1);
    EXPECT_EQ(Modern().pc.camera_sensitivity, 300);
    EXPECT_EQ(Value("pad-opt-camera"), "300%");
    // Rows that stop at their ends carry the repeat mark, so holding a direction keeps stepping
    // them.
    EXPECT_TRUE(Find("pad-opt-camera")->HasAttribute("data-repeat"));
    EXPECT_TRUE(Find("pad-opt-rumble") != nullptr) << "an XInput pad vibrates";
}

TEST_F(PauseOverlay, AKeyboardPlayersSensitivityGoesOnTo500) {
    OpenControls(false);
    // Makes sure the fallback to the keyboard happened. Otherwise the row would step the camera
    // sensitivity of the pad.
    ASSERT_TRUE(ui->PlayerUsesKeyboard());
    Modern().enabled = true;
    // The same row edits mouse_sensitivity for a keyboard player, with 500 as its limit in place
    // of 300.
    Modern().pc.mouse_sensitivity = 495;
    ui->OpenPopup("controllers");
    for (int i = 0; i < 2; ++i) ui->PadAction("pad-opt-camera", +1);
    EXPECT_EQ(Modern().pc.mouse_sensitivity, 500);
    EXPECT_EQ(Find("pad-opt-stick"), nullptr) << "no stick rows for the keyboard";
    EXPECT_NE(Find("pad-opt-acceleration"), nullptr);
}

TEST_F(PauseOverlay, TheDeadZoneStepsBy328AndShowsPercentOfTheStick) {
    OpenControls(true);
    ASSERT_FALSE(ui->PlayerUsesKeyboard());
    // 7849 * 100 + 16383 is 801283, and divided by 32767 that gives 24 after the fraction is
    // dropped.
    EXPECT_EQ(Value("pad-opt-deadzone"), "24%") << "7849 of 32767";
    ui->PadAction("pad-opt-deadzone", +1);
    EXPECT_EQ(ui->controller_configs[0].deadzone, 7849 + 328);
    EXPECT_NE(ReadText(profile / "controller.ini").find("deadzone=8177"), std::string::npos) << "saved at once";
    // One more step would reach 30128, which is above the limit, so the value stops at 30000. That
    // shows as 92%.
    ui->controller_configs[0].deadzone = 29800;
    ui->PadAction("pad-opt-deadzone", +1);
    EXPECT_EQ(ui->controller_configs[0].deadzone, 30000);
    EXPECT_EQ(Value("pad-opt-deadzone"), "92%");
    // 100000 + 16383 divided by 32767 is 3.55, and the fraction is dropped to show 3%.
    ui->controller_configs[0].threshold = 1000;
    ui->OpenPopup("controllers");
    EXPECT_EQ(Value("pad-opt-axis"), "3%");
}

TEST_F(PauseOverlay, TheRowsFollowTheInputKind) {
    OpenControls(false);
    // The exact list in page order, so a row added or moved by mistake fails the test too.
    EXPECT_EQ(Ids("button"), (std::vector<std::string>{"pad-opt-player", "pad-devices", "pad-opt-style", "pad-bindings"}))
        << "a keyboard player in the Original style";
    // A Modern player on an SDL controller: no vibration.
    Modern().enabled = true;
    ui->controller_configs[0].device = host::device_automatic;
    // Slot 4 is set as connected and resolved by hand, which makes the player a pad player on a
    // slot beyond the XInput ones without a real controller.
    ui->device_connected[4] = true;
    ui->resolved_devices[0] = 4;
    ui->OpenPopup("controllers");
    EXPECT_NE(Find("pad-opt-curve"), nullptr);
    EXPECT_EQ(Find("pad-opt-rumble"), nullptr);
}

// A custom layout is not one of the presets. Stepping forward from it gives Default and stepping
// back gives Expert, while Expert steps forward to Default.
TEST_F(PauseOverlay, TheLayoutPresetStepsFromCustomAndExpert) {
    OpenControls(true);
    ui->PadAction("pad-bindings", 1);
    const struct {
        bool custom;
        bool expert;
        std::int32_t direction;
        const char* after;
    } cases[] = {{true, false, +1, "Default"}, {true, false, -1, "Expert"}, {false, true, +1, "Default"}};
    for (const auto& c : cases) {
        host::ControllerConfig& config = ui->controller_configs[0];
        // The third case starts from the full Expert map. The first two change a single entry,
        // which is enough for the layout to read as "Custom".
        if (c.expert) config.map = PadPreset(true);
        if (c.custom) config.map[0] = 5;
        ui->OpenPopup("controllers");
        EXPECT_EQ(Value("pad-preset"), c.custom ? "Custom" : "Expert");
        // The step must change the map itself, so both the computed name and the rebuilt row are
        // checked.
        ui->PadAction("pad-preset", c.direction);
        EXPECT_EQ(ui->InputPresetName(), c.after);
        EXPECT_EQ(Value("pad-preset"), c.after);
        EXPECT_EQ(Focused(), "pad-preset");
    }
}

TEST_F(PauseOverlay, TheBindingTableWalksItsCellsAndLeavesAtItsEdges) {
    OpenControls(true);
    Modern().enabled = true;
    ui->PadAction("pad-bindings", 1);
    // One row for each of the 45 actions of the Modern style. The preset row belongs to the
    // Original style only.
    EXPECT_EQ(Count(".pad-grid-row"), 45u);
    EXPECT_EQ(Find("pad-preset"), nullptr);
    EXPECT_EQ(Focused(), "pad-pad-0");
    // Above the first row of the table comes the back button.
    ui->HandleKey(vk_up, 0);
    EXPECT_EQ(Focused(), "pad-back");
    // Down from the last row leaves for the footer; sideways at the edges nothing moves.
    ASSERT_TRUE(Find("pad-pad-44")->Focus(true) || Find("pad-key-44")->Focus(true));
    Find("pad-key-44")->Focus(true);
    // There is no row below, so the focus leaves the table for the first footer button.
    ui->HandleKey(vk_down, 0);
    EXPECT_EQ(Focused(), "overlay-return");
    Find("pad-pad-0")->Focus(true);
    ui->HandleKey(vk_left, 0);
    EXPECT_EQ(Focused(), "pad-pad-0");
    // Reset is the rightmost column, so right must leave the focus where it is and not wrap to the
    // next row.
    Find("pad-reset-0")->Focus(true);
    ui->HandleKey(vk_right, 0);
    EXPECT_EQ(Focused(), "pad-reset-0");
    // The Original table heads with the preset.
    Modern().enabled = false;
    // The Original table has 20 rows and starts with the preset, which takes the place above the
    // first row.
    ui->OpenPopup("controllers");
    EXPECT_EQ(Count(".pad-grid-row"), 20u);
    Find("pad-pad-0")->Focus(true);
    ui->HandleKey(vk_up, 0);
    EXPECT_EQ(Focused(), "pad-preset");
}

TEST_F(PauseOverlay, WithoutAPadEveryGamepadCellIsDisabledAndSkipped) {
    OpenControls(false);
    ui->PadAction("pad-bindings", 1);
    // The disabled cells stay on the page, so the table keeps its shape, but the focus must not
    // land on them.
    for (int row = 0; row < 20; ++row) EXPECT_TRUE(Find("pad-pad-" + std::to_string(row))->HasAttribute("disabled")) << row;
    EXPECT_EQ(Focused(), "pad-key-0");
    // The cell to the left is disabled, so the focus stays put instead of stepping onto it.
    ui->HandleKey(vk_left, 0);
    EXPECT_EQ(Focused(), "pad-key-0");
    // Down keeps to the keyboard column, one row for each press, from row 0 to row 3.
    for (int i = 0; i < 3; ++i) ui->HandleKey(vk_down, 0);
    EXPECT_EQ(Focused(), "pad-key-3");
    ui->HandleKey(vk_up, 0);
    EXPECT_EQ(Focused(), "pad-key-2");
    // The detail page and back: the Reset cell of the same row.
    ui->PadAction("pad-reset-2", 1);
    EXPECT_EQ(ui->pad_page, 3);
    EXPECT_NE(Find("pad-default-gamepad"), nullptr);
    EXPECT_EQ(Focused(), "pad-default-keyboard") << "no pad: the keyboard default has the focus";
    // The way back must remember the row, so the focus returns to the Reset cell of row 2 and not
    // to the top of the table.
    ui->PadAction("pad-back", 1);
    EXPECT_EQ(ui->pad_page, 1);
    EXPECT_EQ(Focused(), "pad-reset-2");
}

TEST_F(PauseOverlay, RestoringADefaultSavesItAndReturnsToTheTable) {
    OpenControls(true);
    // Any value other than the default will do; 23 must be back after the restore, both in memory
    // and in the file.
    ui->controller_configs[0].map[2] = 7;
    ui->PadAction("pad-bindings", 1);
    ui->PadAction("pad-reset-2", 1);
    EXPECT_EQ(Focused(), "pad-default-gamepad");
    ui->PadAction("pad-default-gamepad", 1);
    EXPECT_EQ(ui->pad_page, 1);
    EXPECT_EQ(ui->controller_configs[0].map[2], 23);
    EXPECT_NE(ReadText(profile / "controller.ini").find("map2=23"), std::string::npos);
    EXPECT_EQ(Focused(), "pad-reset-2");
    // A keyboard cell starts the keyboard capture of its row.
    ui->PadAction("pad-key-4", 1);
    EXPECT_EQ(ui->key_capture_row, 4);
    EXPECT_EQ(Text("pad-key-4"), "Listening...");
    EXPECT_TRUE(ui->IsCapturingBinding());
    // GoBack finds the capture before the sub-page and the overlay, so only the capture ends.
    Key(vk_escape);
    EXPECT_EQ(ui->key_capture_row, -1);
    EXPECT_TRUE(ui->overlay_shown);
}

TEST_F(PauseOverlay, TheDeviceListRunsFromAutomaticToUnassigned) {
    OpenControls(true);
    ui->PadAction("pad-devices", 1);
    const std::vector<std::string> rows = Ids("button");
    // Checked first because the lines below index the list: the back button, automatic and
    // unassigned are there on any machine.
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], "pad-back");
    EXPECT_EQ(rows[1], "pad-device--1");
    EXPECT_EQ(rows.back(), "pad-device--2");
    // The pad's position among the other devices is left open, as real controllers may add rows.
    EXPECT_NE(std::find(rows.begin(), rows.end(), "pad-device-0"), rows.end());
    EXPECT_EQ(Focused(), "pad-device--1");
    // Another player's pad is not offered.
    ui->current_player = 1;
    ui->OpenPopup("controllers");
    const std::vector<std::string> second = Ids("button");
    EXPECT_EQ(std::find(second.begin(), second.end(), "pad-device-0"), second.end());
    ui->current_player = 0;
    // Device -3 is the keyboard and mouse. Choosing a device also returns to the main page.
    ui->PadAction("pad-device--3", 1);
    EXPECT_EQ(ui->pad_page, 0);
    EXPECT_TRUE(ui->PlayerUsesKeyboard());
}

TEST_F(PauseOverlay, AnUnreadableModernProfileLeadsTheStyleRowToTheRepairDialog) {
    // Written before the tab opens, because opening the tab is what reads the profile.
    std::ofstream(profile / "modern-controls.ini", std::ios::binary) << "garbage";
    OpenControls(true);
    ASSERT_TRUE(ui->modern_profile_unreadable[0]);
    EXPECT_NE(Find("pad-repair"), nullptr);
    // The step must not switch the style, as saving it would overwrite the file. It opens the
    // repair dialog instead, and the text in the file stays as it was.
    ui->PadAction("pad-opt-style", +1);
    EXPECT_EQ(ui->modern_overlay, "repair");
    EXPECT_FALSE(Modern().enabled);
    EXPECT_EQ(ReadText(profile / "modern-controls.ini"), "garbage");
    // The dialog is its own layer for GoBack, so the overlay beneath it stays open.
    Key(vk_escape);
    EXPECT_EQ(ui->modern_overlay, "");
    EXPECT_TRUE(ui->overlay_shown);
}

// ---- A pad on the real document ---------------------------------------------------------------

// The pad, an SDL controller of the scripted library in the game program's folder, drives the
// overlay through the front end's poll: the chord opens it, the D-pad moves the focus, the
// shoulders change the tab, A activates, B steps back and the chord closes it.
TEST_F(PauseOverlay, AScriptedPadDrivesTheOverlay) {
    const std::filesystem::path game = profile / "game";
    std::filesystem::create_directories(game);
    host::fake_sdl2::FakeSdl2Copy sdl(game, ZVK_FAKE_SDL2_PATH);
    host::fake_sdl2::Device& pad = host::fake_sdl2::add_controller(sdl.script(), 0, 1, 0x30, "/dev/fake/pad0");
    // Points the front end at the folder that holds the copied library, so it is that copy which
    // gets loaded.
    ui->last_snapshot.runtime_text = platform::utf16_of_utf8((game / "zvk-native-boot").string());
    // The test window may not have the system focus, so the check is answered with yes to let the
    // pad input through.
    ui->window_focus_test = [] { return true; };
    // Positions in the scripted pad's button array, so the values have to match its order.
    enum Button { a = 0, b = 1, back = 4, start = 6, lb = 9, rb = 10, up = 11, down = 12 };
    // One call is a complete press: the held buttons for one poll, then all released for another,
    // with the clock moved on before each. Without the release, a second press of the same button
    // would look like one that is still held.
    const auto frame = [&](std::initializer_list<Button> held) {
        for (bool& button : pad.buttons) button = false;
        for (const Button button : held) pad.buttons[button] = true;
        now += 0.05;
        ui->PollControllers();
        for (bool& button : pad.buttons) button = false;
        now += 0.05;
        ui->PollControllers();
    };
    // Two idle rounds give the front end time to find the pad before any button counts.
    frame({});
    frame({});
    // Slot 4 is the first one after the XInput slots. If the pad is not listed, nothing below can
    // work, so the test stops here.
    ASSERT_TRUE(ui->device_connected[4]) << "the scripted pad is listed";
    // Both buttons are down in the same poll, which is what makes them the chord and not two
    // single presses.
    frame({start, back});
    ASSERT_TRUE(ui->overlay_shown);
    EXPECT_EQ(ui->open_popup, "video");
    EXPECT_EQ(Focused(), "ov-display");
    frame({down});
    // The poll also updates the help panel, so no separate SyncPadFocus call is needed before the
    // title is checked.
    EXPECT_EQ(Focused(), "ov-size");
    EXPECT_EQ(Text("pad-help-title"), "Window size") << "the help follows the focus";
    frame({up});
    EXPECT_EQ(Focused(), "ov-display");
    frame({rb});
    EXPECT_EQ(ui->open_popup, "audio");
    frame({rb});
    EXPECT_EQ(ui->open_popup, "controllers");
    EXPECT_EQ(Focused(), "pad-opt-player");
    frame({down});
    EXPECT_EQ(Focused(), "pad-devices");
    // A acts on the focused row, the device row reached just before, and so opens page 2.
    frame({a});
    EXPECT_EQ(ui->pad_page, 2);
    // B leaves only the device list. The shoulder button after it still finds the Controls tab
    // open and goes back to Audio.
    frame({b});
    EXPECT_EQ(ui->pad_page, 0);
    frame({lb});
    EXPECT_EQ(ui->open_popup, "audio");
    // The same chord that opened the overlay closes it from any tab, here from Audio.
    frame({start, back});
    EXPECT_FALSE(ui->overlay_shown);
    EXPECT_EQ(ui->open_popup, "");
}

}  // namespace
}  // namespace zvk::launcher
