// The modern controls page on the real main document: the popup's page as the document reads it,
// the overlay element shown, focused and hidden again with the focus back on its opener, a
// keyboard capture ending in a binding, the sliders' texts after a change, and the held
// direction's repeat.
#include "launcher/frontend/testing/frontend_test_support.h"

namespace zvk::launcher {
namespace {

namespace wm = platform::window_message;

class ModernOverlay : public testing::ClockedDocumentTest {
protected:
    ModernOverlay() : ClockedDocumentTest(10.0) {}
    void SetUp() override {
        ClockedDocumentTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ui->window_focus_test = [] { return true; };
        ui->all_keys_released = [] { return true; };
        ui->xinput_get_state = [this](std::uint32_t index, host::XInputState* state) -> std::uint32_t {
            if (index != 0) return 1167;
            *state = pad;
            return 0;
        };
    }
    /// The player on the device, with modern controls on, in the open controllers popup.
    void ModernPlayer(std::int32_t device) {
        ui->controller_configs[0].device = device;
        ui->ApplyControllerProfile(0);
        ui->RefreshDeviceStates();
        ui->modern_settings[0].enabled = true;
        ui->OpenPopup("controllers");
        p->context->Update();
    }
    bool OverlayShown() const {
        Rml::Element* overlay = Find("modern-overlay");
        if (overlay == nullptr) return false;
        p->context->Update();
        return overlay->GetNumChildren() > 0 && overlay->IsVisible(false);
    }

    host::XInputState pad{};
};

TEST_F(ModernOverlay, ThePageReadsAndTheOverlayReturnsTheFocusToItsOpener) {
    ModernPlayer(host::device_keyboard_mouse);
    ASSERT_NE(Find("modern-content"), nullptr);
    ASSERT_NE(Find("action-mc-style-modern"), nullptr);
    EXPECT_NE(Find("action-mc-reset"), nullptr) << "the reset button in the extra area";
    EXPECT_TRUE(Find("dialog")->IsClassSet("modern-layout"));
    EXPECT_TRUE(testing::LogLinesOfType(UiLog(), "1").empty()) << testing::ReadText(UiLog());
    EXPECT_FALSE(OverlayShown());

    // The row of the left mouse button opens its picker; Cancel has the focus.
    ASSERT_TRUE(Click("mc-row-1"));
    EXPECT_EQ(ui->modern_overlay, "picker");
    EXPECT_TRUE(OverlayShown());
    EXPECT_EQ(Focused(), "action-mc-cancel");
    ASSERT_NE(Find("action-mc-assign-1"), nullptr);
    // The page behind is inert; the panel's own buttons work.
    ASSERT_TRUE(Click("action-mc-tab-settings"));
    EXPECT_FALSE(ui->modern_settings_tab);
    ASSERT_TRUE(Click("action-mc-cancel"));
    EXPECT_FALSE(OverlayShown());
    EXPECT_EQ(Find("modern-overlay")->GetNumChildren(), 0);
    EXPECT_EQ(Focused(), "mc-row-1") << "back on the opener";
    // An opener that is gone hands the focus to the buttons tab.
    ASSERT_TRUE(Click("action-mc-reset"));
    EXPECT_EQ(ui->modern_overlay, "reset");
    ui->focus_return_id = "gone";
    ASSERT_TRUE(Click("action-mc-dismiss"));
    EXPECT_EQ(Focused(), "action-mc-tab-buttons");
    EXPECT_TRUE(testing::LogLinesOfType(UiLog(), "1").empty()) << testing::ReadText(UiLog());
}

TEST_F(ModernOverlay, AKeyboardCaptureBindsTheKeyPressed) {
    ModernPlayer(host::device_keyboard_mouse);
    // The palette, as the in-game overlay's pages open it.
    ClickAction("mc-bind-menu");
    EXPECT_EQ(ui->modern_overlay, "palette");
    ASSERT_TRUE(Click("action-mc-palette-1"));
    EXPECT_EQ(ui->modern_overlay, "capture");
    EXPECT_EQ(Text("mc-capture-status"), "Release all controls first.");
    ui->PollControllers();
    EXPECT_TRUE(ui->modern_capture_armed);
    Key(0x7A);
    EXPECT_EQ(ui->modern_overlay, "capture") << "F11 is never taken";
    Key('G');
    EXPECT_EQ(ui->modern_settings[0].key[1], 'G');
    EXPECT_EQ(ui->modern_overlay, "");
    EXPECT_FALSE(OverlayShown());
    EXPECT_EQ(ui->focus_return_id, "action-mc-bind-menu") << "the palette's opener";
    EXPECT_EQ(Focused(), "action-mc-tab-buttons") << "which this page lacks";
    // G now reads Fire on the page.
    EXPECT_NE(Text("mc-row-71").find("Fire"), std::string::npos) << Text("mc-row-71");
}

TEST_F(ModernOverlay, ASliderChangeShowsItsStoredValue) {
    ModernPlayer(0);
    ASSERT_TRUE(Click("action-mc-tab-advanced"));
    ASSERT_NE(Find("mc-range-axis"), nullptr);
    Find("mc-range-axis")->DispatchEvent("change", Rml::Dictionary{{"value", Rml::Variant(40000)}});
    EXPECT_EQ(ui->modern_settings[0].axis_threshold, 32000);
    EXPECT_EQ(Text("mc-value-axis"), "98%");
    EXPECT_EQ(Find("mc-range-axis")->GetAttribute<Rml::String>("value", ""), "32000");
    EXPECT_EQ(Text("dialog-note"), "") << "a success note stays hidden";
    ASSERT_TRUE(Click("action-mc-tab-settings"));
    Find("mc-range-camera")->DispatchEvent("change", Rml::Dictionary{{"value", Rml::Variant(5)}});
    EXPECT_EQ(Text("mc-value-camera"), "10%");
}

TEST_F(ModernOverlay, HeldDirectionsRepeatAndASidewaysRepeatStopsWhenTheFocusMoves) {
    ModernPlayer(0);
    ASSERT_TRUE(Click("action-mc-tab-settings"));
    p->context->Update();
    // Down on a button: after 0.32 s, then every 0.14 s.
    ASSERT_TRUE(Find("action-mc-aim-hold")->Focus());
    EXPECT_EQ(ui->RepeatHeldDirection(0, 2, 2, true), 0);
    now += 0.31;
    EXPECT_EQ(ui->RepeatHeldDirection(0, 2, 0, true), 0);
    now += 0.01;
    EXPECT_EQ(ui->RepeatHeldDirection(0, 2, 0, true), 2);
    now += 0.13;
    EXPECT_EQ(ui->RepeatHeldDirection(0, 2, 0, true), 0);
    now += 0.01;
    EXPECT_EQ(ui->RepeatHeldDirection(0, 2, 0, true), 2);
    ASSERT_TRUE(Find("action-mc-aim-toggle")->Focus());
    now += 0.14;
    EXPECT_EQ(ui->RepeatHeldDirection(0, 2, 0, true), 2) << "a vertical repeat follows the focus";

    // Right on a slider: every 0.055 s after the pause, until the focus is on another slider.
    ASSERT_TRUE(Find("mc-range-camera")->Focus());
    EXPECT_EQ(ui->RepeatHeldDirection(1, 8, 8, true), 0);
    now += 0.32;
    EXPECT_EQ(ui->RepeatHeldDirection(1, 8, 0, true), 8);
    now += 0.05;
    EXPECT_EQ(ui->RepeatHeldDirection(1, 8, 0, true), 0);
    now += 0.005;
    EXPECT_EQ(ui->RepeatHeldDirection(1, 8, 0, true), 8);
    ASSERT_TRUE(Find("mc-range-aim")->Focus());
    now += 0.1;
    EXPECT_EQ(ui->RepeatHeldDirection(1, 8, 0, true), 0) << "stopped";
    now += 0.5;
    EXPECT_EQ(ui->RepeatHeldDirection(1, 8, 0, true), 0) << "and reset";
}

TEST_F(ModernOverlay, EscapeClosesAnyPanelWithItsNote) {
    ModernPlayer(0);
    ASSERT_TRUE(Click("mc-row-0"));
    EXPECT_TRUE(OverlayShown());
    EXPECT_TRUE(ui->HandleModernOverlayMessage(wm::key_down, 0x1B));
    EXPECT_FALSE(OverlayShown());
    EXPECT_EQ(ui->dialog_note, "Cancelled. No pending binding was changed.");
    EXPECT_EQ(Focused(), "mc-row-0");
}


TEST_F(ModernOverlay, ARebuildOfTheSameViewKeepsItsScrollOffsets) {
    ModernPlayer(0);
    ASSERT_TRUE(Click("action-mc-tab-settings"));
    p->context->Update();
    Rml::Element* scroll = Find("mc-settings-scroll");
    ASSERT_NE(scroll, nullptr);
    scroll->SetScrollTop(40.0f);
    const float kept = scroll->GetScrollTop();
    ASSERT_GT(kept, 0.0f) << "the cards overflow the workspace";
    ASSERT_TRUE(Click("action-mc-invert-y"));
    EXPECT_TRUE(ui->modern_settings[0].pc.aim_invert_y);
    ASSERT_NE(Find("mc-settings-scroll"), scroll) << "rebuilt";
    EXPECT_FLOAT_EQ(Find("mc-settings-scroll")->GetScrollTop(), kept);
    // Another view starts at the top.
    ASSERT_TRUE(Click("action-mc-tab-advanced"));
    ASSERT_TRUE(Click("action-mc-tab-settings"));
    EXPECT_FLOAT_EQ(Find("mc-settings-scroll")->GetScrollTop(), 0.0f);
}

TEST_F(ModernOverlay, APadCaptureBindsTheButtonPressedOnceAllWereReleased) {
    ModernPlayer(0);
    pad.gamepad.buttons = 0x1000;   // A held as the capture starts
    ClickAction("mc-capture-1");
    ASSERT_EQ(ui->modern_overlay, "capture");
    EXPECT_EQ(ui->modern_capture_action, 1);
    now += 0.1;
    ui->PollControllers();
    EXPECT_FALSE(ui->modern_capture_armed) << "A is still down";
    pad.gamepad.buttons = 0;
    now += 0.1;
    ui->PollControllers();
    EXPECT_TRUE(ui->modern_capture_armed);
    EXPECT_EQ(Text("mc-capture-status"), "Press a button, pull a trigger, or move a stick.");
    pad.gamepad.buttons = 0x8000;   // Y, which no action holds
    now += 0.1;
    ui->PollControllers();
    EXPECT_EQ(ui->modern_settings[0].pad[1], 3);
    EXPECT_EQ(ui->modern_overlay, "");
    // X is Interact's: the capture asks.
    ClickAction("mc-capture-1");
    pad.gamepad.buttons = 0;
    now += 0.1;
    ui->PollControllers();
    pad.gamepad.buttons = 0x4000;
    now += 0.1;
    ui->PollControllers();
    EXPECT_EQ(ui->modern_overlay, "conflict");
    EXPECT_EQ(ui->conflict_input, 2);
    EXPECT_NE(Find("action-mc-conflict-swap"), nullptr) << "Interact alone holds X";
}

TEST_F(ModernOverlay, FocusStepsStayInsideTheOpenPanelAndTheSymbolsListSteps) {
    ModernPlayer(0);
    // The symbols list steps through its options; a button is no list.
    ASSERT_TRUE(Find("mc-glyph-select")->Focus());
    EXPECT_TRUE(ui->StepFocusedSelect(1));
    auto* select = dynamic_cast<Rml::ElementFormControlSelect*>(Find("mc-glyph-select"));
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->GetSelection(), 1);
    EXPECT_TRUE(ui->StepFocusedSelect(-1));
    EXPECT_TRUE(ui->StepFocusedSelect(-1));
    EXPECT_EQ(select->GetSelection(), 2) << "wrapping";
    ASSERT_TRUE(Find("action-mc-tab-buttons")->Focus());
    EXPECT_FALSE(ui->StepFocusedSelect(1));

    // In the stick picker the focus walks the close button, the two roles and Cancel only.
    ASSERT_TRUE(Click("mc-row--10"));
    ASSERT_EQ(Focused(), "action-mc-cancel");
    std::vector<std::string> walked;
    for (int i = 0; i < 4; ++i) {
        ui->MoveOverlayFocus(1);
        walked.push_back(Focused());
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"action-mc-dismiss", "action-mc-stick-move", "action-mc-stick-look", "action-mc-cancel"}));
    ui->MoveOverlayFocus(-1);
    EXPECT_EQ(Focused(), "action-mc-stick-look");
    ASSERT_TRUE(Click("action-mc-stick-look"));
    EXPECT_EQ(ui->modern_settings[0].movement_stick, 1) << "the left stick looks, so the right one moves";
    EXPECT_FALSE(OverlayShown());
}

}  // namespace
}  // namespace zvk::launcher
