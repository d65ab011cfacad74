// The main document's events on its real document: what each action does to the popups, the
// current player's settings and their files, the captures, and what reaches the shell.
#include "launcher/frontend/testing/frontend_test_support.h"

namespace zvk::launcher {
namespace {

using testing::ReadText;

// Fixture for pressing actions in the real document. Commands for the shell are collected in a
// list, so a test can check both what was sent and in which order.
class MainEvents : public testing::MainDocumentTest {
protected:
    // Both helpers return references to the first player's live records, so a test can prepare a
    // value in place and read the result after the event.
    host::ControllerConfig& Profile() { return ui->controller_configs[0]; }
    host::PcInputSettings& Keyboard() { return ui->pc_input[0]; }
};

TEST_F(MainEvents, ADisabledItemDoesNothingAndTheMenuStaysOpen) {
    // A running worker is what disables the "rom" item checked below.
    ui->last_snapshot.worker_running = true;
    ASSERT_TRUE(Click("menu-game"));
    ASSERT_EQ(ui->open_popup, "menu-game");
    ASSERT_NE(Find("action-rom"), nullptr);
    EXPECT_TRUE(Find("action-rom")->HasAttribute("disabled"));
    // The click itself is delivered; ProcessEvent drops it at the disabled check, so the menu
    // stays and no command is sent.
    ASSERT_TRUE(Click("action-rom"));
    EXPECT_EQ(ui->open_popup, "menu-game");
    EXPECT_EQ(commands, std::vector<std::string>{});
    // An enabled one closes the menu and goes to the shell.
    ASSERT_TRUE(Click("action-saves"));
    EXPECT_EQ(ui->open_popup, "");
    EXPECT_EQ(commands, std::vector<std::string>{"saves"});
}

TEST_F(MainEvents, EmptySpaceClosesAMenuButNotADialog) {
    ui->OpenPopup("menu-video");
    // The status element has no action on itself or its parents, so it stands for empty space.
    ASSERT_TRUE(Click("status"));
    EXPECT_EQ(ui->open_popup, "");
    ui->OpenPopup("setup");
    ASSERT_TRUE(Click("status"));
    EXPECT_EQ(ui->open_popup, "setup");
    // The same menu's button again closes it; another opens that one.
    ui->OpenPopup("menu-audio");
    ClickAction("menu-audio");
    EXPECT_EQ(ui->open_popup, "");
    ClickAction("menu-tools");
    EXPECT_EQ(ui->open_popup, "menu-tools");
    ClickAction("menu-help");
    EXPECT_EQ(ui->open_popup, "menu-help");
}

TEST_F(MainEvents, MovingOverTheMenuBarSwitchesOnlyAnOpenMenu) {
    // Nothing is open yet, so hovering must not open a menu.
    Find("menu-video")->DispatchEvent("mouseover", {});
    EXPECT_EQ(ui->open_popup, "");
    ui->OpenPopup("menu-game");
    Find("menu-video")->DispatchEvent("mouseover", {});
    EXPECT_EQ(ui->open_popup, "menu-video");
    // Leaving the bar for an element without an action keeps the menu as it was.
    Find("status")->DispatchEvent("mouseover", {});
    EXPECT_EQ(ui->open_popup, "menu-video");
}

TEST_F(MainEvents, LearnArmsCancelsAndMovesThePadCapture) {
    // A fixed clock makes the deadline exact: 5 + 12 = 17.
    ui->clock = [] { return 5.0; };
    ClickAction("learn3");
    EXPECT_EQ(ui->pad_capture_row, 3);
    EXPECT_FALSE(ui->pad_capture_armed);
    EXPECT_DOUBLE_EQ(ui->pad_capture_deadline, 17.0);
    EXPECT_EQ(Text("dialog-note"), "Release all controls first...");
    ClickAction("learn3");
    EXPECT_EQ(ui->pad_capture_row, -1) << "a second press cancels";
    EXPECT_EQ(ui->open_popup, "controllers");
    // Row 3 is armed again so that the press on row 5 finds a capture waiting and has to move it.
    ClickAction("learn3");
    ClickAction("learn5");
    EXPECT_EQ(ui->pad_capture_row, 5);
}

TEST_F(MainEvents, TuningChangesAreClampedSavedAndShown) {
    AddElement("value-deadzone");
    // A label for a name the code does not know, used below to show where such a name ends up.
    AddElement("value-anything");
    AddElement("pc-value2");
    // 31000 is clamped to 30000, which reads 3016383 / 32767 = 92 percent. The file is then parsed
    // back to show that the clamped value was the one saved.
    Raise("change", "tune-deadzone", 31000);
    EXPECT_EQ(Profile().deadzone, 30000);
    EXPECT_EQ(Text("value-deadzone"), "92%");
    host::ControllerConfig saved;
    ASSERT_TRUE(host::parse_controller_config(ReadText(profile / "controller.ini"), saved));
    EXPECT_EQ(saved.deadzone, 30000);
    Raise("change", "tune-deadzone");
    EXPECT_EQ(Profile().deadzone, 30000) << "an absent value keeps the current one";
    // An unknown name selects the trigger, whose lower end is 1000: 500 is raised to it and reads
    // 116383 / 32767 = 3 percent.
    Raise("change", "tune-anything", 500);
    EXPECT_EQ(Profile().trigger, 1000);
    EXPECT_EQ(Text("value-anything"), "3%");

    // Entry 2 of the tuned values is the stick deadzone of the input record, a separate field from
    // the profile's deadzone above.
    Raise("change", "pc-tune2", 40000);
    EXPECT_EQ(Keyboard().aim_deadzone, 30000);
    EXPECT_EQ(Text("pc-value2"), "30000");
    Raise("change", "pc-key19", 300);
    EXPECT_EQ(Keyboard().key[19], 257);
    // Key 20 and value 8 are each one past the last valid index.
    Raise("change", "pc-key20", 5);
    Raise("change", "pc-tune8", 5);
    host::PcInputSettings read;
    // The last accepted change saved the record, so a file equal to memory shows that neither of
    // the two events altered it afterwards.
    ASSERT_TRUE(host::parse_pc_input(ReadText(profile / "pc-input.ini"), read));
    EXPECT_EQ(read, Keyboard()) << "indices out of range change nothing";
}

TEST_F(MainEvents, StepsClampAtTheirEnds) {
    // Each case gives the value before one press and the one expected after it: two are cut at the
    // lower end, one at the upper, and the threshold takes a full step from 8689 to 9689.
    const struct {
        const char* action;
        std::int32_t host::ControllerConfig::* field;
        std::int32_t before;
        std::int32_t after;
    } cases[] = {
        {"deadzone-", &host::ControllerConfig::deadzone, 500, 0},
        {"deadzone+", &host::ControllerConfig::deadzone, 29500, 30000},
        {"trigger-", &host::ControllerConfig::trigger, 1500, 1000},
        {"threshold+", &host::ControllerConfig::threshold, 8689, 9689},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        Profile().*c.field = c.before;
        ClickAction(c.action);
        EXPECT_EQ(Profile().*c.field, c.after);
    }
    // 2 is the last curve, so the next press wraps to 0.
    Keyboard().aim_curve = 2;
    ClickAction("pc-curve");
    EXPECT_EQ(Keyboard().aim_curve, 0);

    ui->volume = 98;
    ClickAction("up");
    EXPECT_EQ(ui->volume, 100);
    EXPECT_EQ(ui->open_popup, "audio");
    EXPECT_EQ(ReadText(profile / "audio.ini"), "version=1\nvolume=100\nmuted=0\n");
    // 3 - 5 is -2, which is clamped to 0.
    ui->volume = 3;
    ClickAction("down");
    EXPECT_EQ(ui->volume, 0);
    EXPECT_EQ(Find("volume-value")->GetInnerRML(), "0%");
}

TEST_F(MainEvents, WindowedWhileWindowedSendsNothing) {
    // The snapshot starts out windowed, so this asks for the mode already in use.
    ClickAction("windowed");
    EXPECT_EQ(commands, std::vector<std::string>{});
    ClickAction("borderless");
    EXPECT_EQ(commands, std::vector<std::string>{"fullscreen"});
    // Set by hand, because the test only records the command and nothing switches the mode. After
    // this "borderless" is the silent one and "windowed" sends the command.
    ui->last_snapshot.fullscreen = true;
    ClickAction("borderless");
    ClickAction("windowed");
    EXPECT_EQ(commands, (std::vector<std::string>{"fullscreen", "fullscreen"}));
}

TEST_F(MainEvents, AKeyBindingOnlyForAPlayerOnMouseAndKeyboard) {
    // Automatic, player 1 would fall back to the keyboard: a player without a device.
    Profile().device = host::device_none;
    ClickAction("pc-bind4");
    EXPECT_EQ(ui->key_capture_row, -1);
    EXPECT_EQ(ui->open_popup, "");
    Profile().device = host::device_keyboard_mouse;
    // A pad capture is left waiting to show that arming a key drops it.
    ui->pad_capture_row = 2;
    ui->clock = [] { return 1.0; };
    ClickAction("pc-bind4");
    EXPECT_EQ(ui->key_capture_row, 4);
    EXPECT_EQ(ui->pad_capture_row, -1);
    EXPECT_FALSE(ui->key_capture_armed);
    EXPECT_DOUBLE_EQ(ui->key_capture_deadline, 13.0);
    EXPECT_EQ(ui->open_popup, "controllers");
    EXPECT_EQ(Text("dialog-note"), "Release keys and mouse buttons first. Esc cancels.");
    // Row 4 is still waiting here, so clearing row 7 must also end the capture of a different row.
    ClickAction("pc-unbind7");
    EXPECT_EQ(Keyboard().key[7], 0);
    EXPECT_EQ(ui->key_capture_row, -1);
}

TEST_F(MainEvents, ReportSelectsItsSessionAndOpensSupport) {
    ui->selected_session = "old";
    // Nothing follows the dash, so the earlier selection is replaced by an empty one instead of
    // being kept.
    ClickAction("report-");
    EXPECT_EQ(ui->selected_session, "");
    EXPECT_EQ(ui->open_popup, "support");
    ClickAction("report-s2");
    EXPECT_EQ(ui->selected_session, "s2");
    ClickAction("zip");
    EXPECT_EQ(ReadText(profile / "frontend-report.txt"), "s2");
    // The request is only a file: the command list below holds just the export sent by "zip".
    ClickAction("freeze");
    EXPECT_EQ(ReadText(profile / "frontend-capture.request"), "1");
    EXPECT_EQ(Text("dialog-note"), "Capture requested. Leave the game open while diagnostics finish.");
    EXPECT_EQ(commands, std::vector<std::string>{"export"});
}

TEST_F(MainEvents, ShellActionsCloseThePopupOthersKeepIt) {
    ui->OpenPopup("menu-game");
    // "quit" is one of the shell actions that close the popup; "releases" is not, so it reaches
    // the shell with the popup still open.
    ClickAction("quit");
    EXPECT_EQ(ui->open_popup, "");
    ui->OpenPopup("updates");
    ClickAction("releases");
    EXPECT_EQ(ui->open_popup, "updates");
    ClickAction("support");
    EXPECT_EQ(ui->open_popup, "support");
    // Outside the controllers window this closes the popup and asks the shell for "controllers",
    // the last command in the list below.
    ClickAction("pc-input");
    EXPECT_EQ(ui->open_popup, "");
    // No audio popup is open by now, so the change is reported by a toast. The file keeps the
    // volume at 100 next to the mute.
    ClickAction("mute");
    EXPECT_TRUE(ui->muted);
    EXPECT_EQ(ReadText(profile / "audio.ini"), "version=1\nvolume=100\nmuted=1\n");
    ASSERT_EQ(ui->toast.Entries().size(), 1u);
    EXPECT_EQ(ui->toast.Entries().back().text, "Audio muted");
    // Muting sends no command, and "support" sends "sessions" rather than its own name.
    EXPECT_EQ(commands, (std::vector<std::string>{"quit", "releases", "sessions", "controllers"}));
}

}  // namespace
}  // namespace zvk::launcher
