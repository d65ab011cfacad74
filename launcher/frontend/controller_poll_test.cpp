// The controller poll on the real main document: pads are the Ui's XInput probe, scripted per
// frame, and the clocks and the window's focus are the test's. The toasts of connections, the
// gamepad, keyboard and modern captures, the pads' navigation and play shortcut, and the
// controllers popup's rebuild when the devices change.
#include "launcher/frontend/testing/frontend_test_support.h"
#include "launcher/ui/internal/style.h"

#include <map>

namespace zvk::launcher {
namespace {

namespace wm = platform::window_message;
using testing::ReadText;

// XInput button bits, so one poll can carry several buttons ORed together, such as b | x (0x6000).
constexpr std::uint16_t down = 0x0002, right = 0x0008, a = 0x1000, b = 0x2000, x = 0x4000, lb = 0x0100;

// A test sets up input in `pads`, `focused` and `keys_released`, then runs Frame. The hooks put in
// by SetUp hand those values to the Ui during the poll, and the test reads the outcome from the
// Ui's fields, the document and the recorded commands.
class ControllerPoll : public testing::ClockedDocumentTest {
protected:
    ControllerPoll() : ClockedDocumentTest(10.0) {}
    void SetUp() override {
        ClockedDocumentTest::SetUp();
        // The hooks below go through `ui`, so a base set-up that skipped or failed has to stop
        // here.
        if (IsSkipped() || HasFatalFailure()) return;
        // The hooks capture `this` and read the members on each call, so a test can change a
        // member between frames without installing anything again.
        ui->window_focus_test = [this] { return focused; };
        ui->all_keys_released = [this] { return keys_released; };
        // An empty slot answers with a nonzero code and leaves *state alone; a plugged one copies
        // its scripted state and answers 0. The index goes straight into the four-element array,
        // so it must be 0 to 3.
        ui->xinput_get_state = [this](std::uint32_t index, host::XInputState* state) -> std::uint32_t {
            if (!pads[index]) return 1167;
            *state = *pads[index];
            return 0;
        };
    }
    /// One frame of the poll, a tenth of a second after the last.
    void Frame() {
        // The clock moves before the poll, so a test that adds 11.8 s and calls Frame is polled at
        // 11.9 s. The deadline tests count on that extra tenth.
        now += 0.1;
        ui->PollControllers();
    }
    // Plugging starts from a zeroed state, so buttons or sticks scripted earlier do not survive a
    // second Plug. The reference must not be used once the slot is reset.
    host::XInputState& Plug(std::size_t index) {
        pads[index] = host::XInputState{};
        return *pads[index];
    }
    // Replaces the whole button mask instead of adding to it: Press(0, 0) lets go of all the
    // buttons but leaves triggers and sticks as they are. The pad must be plugged, because the
    // slot is dereferenced.
    void Press(std::size_t index, std::uint16_t buttons) { pads[index]->gamepad.buttons = buttons; }
    /// Player `player` (0-3) explicitly on `device`.
    void Assign(std::int32_t player, std::int32_t device) {
        // The Ui holds the player's device in two places, and both are written so that they cannot
        // disagree during a poll.
        ui->controller_configs[static_cast<std::size_t>(player)].device = device;
        ui->controller_assignment.configs[static_cast<std::size_t>(player)].device = device;
    }
    // Texts keep the order of the entries; the tests take back() as the newest toast.
    std::vector<std::string> Toasts() const {
        std::vector<std::string> texts;
        for (const Toast::Entry& entry : ui->toast.Entries()) texts.push_back(entry.text);
        return texts;
    }
    /// The note the popup shows (a hidden note is emptied).
    std::string Note() const { return Text("dialog-note"); }
    /// A pad on player 1 with the controllers popup open, focused, its first frames done.
    void PadPlayerInPopup() {
        // The pad's arrival counts as a device change, and a device change rebuilds the open popup
        // and ends a capture. These frames get that over with before a test clicks a learn button.
        Assign(0, 0);
        Plug(0);
        ui->OpenPopup("controllers");
        Frame();
        Frame();
    }

    bool focused = true;
    bool keys_released = true;
    // An empty slot is an unplugged pad, so reset() is how a test pulls one out.
    std::array<std::optional<host::XInputState>, 4> pads{};
};

TEST_F(ControllerPoll, ConnectionsAnnounceThemselvesWithThePlayersSuffix) {
    // Indices count from 0 and the toasts from 1: player index 1 on device 1 reads as "XInput 2"
    // and "Player 2".
    Assign(1, 1);
    Frame();
    EXPECT_TRUE(Toasts().empty());
    Plug(1);
    Frame();
    EXPECT_EQ(Toasts(), std::vector<std::string>{"Xbox / XInput 2 connected - Player 2"});
    pads[1].reset();
    Frame();
    EXPECT_EQ(Toasts().back(), "Xbox / XInput 2 disconnected - Player 2") << "the player who lost it";

    // Player 3's pad; shared with player 1 it still carries player 3's suffix. Its first press
    // is announced once.
    Assign(0, host::device_keyboard_mouse);
    // Player index 2 on pad 0, hence "XInput 1" with "Player 3" below.
    Assign(2, 0);
    Plug(0);
    Frame();
    EXPECT_EQ(Toasts().back(), "Xbox / XInput 1 connected - Player 3");
    // Only the resolved device changes here. Player 1's configured device stays mouse and
    // keyboard, so the pad is shared without an explicit claim by player 1.
    ui->resolved_devices[0] = 0;
    Press(0, a);
    Frame();
    EXPECT_EQ(Toasts().back(), "Xbox / XInput 1 active - Player 3");
    // A second "active" toast would have the same text as the first, so back() could not tell them
    // apart; the count can.
    const std::size_t shown = Toasts().size();
    Press(0, 0);
    Frame();
    Press(0, b);
    Frame();
    EXPECT_EQ(Toasts().size(), shown) << "one active toast a connection";
    pads[0].reset();
    // This frame lets a poll find the slot empty. Without it, the Plug that follows would replace
    // the state between two polls and no disconnection would be seen.
    Frame();
    Plug(0);
    Frame();
    Press(0, x);
    Frame();
    EXPECT_EQ(Toasts().back(), "Xbox / XInput 1 active - Player 3") << "again after a reconnection";
    EXPECT_TRUE(Find("p1")->IsClassSet("connected")) << "on mouse and keyboard";
    EXPECT_TRUE(Find("p3")->IsClassSet("connected"));
    EXPECT_FALSE(Find("p4")->IsClassSet("connected"));
}

TEST_F(ControllerPoll, TheFrameStepPollsThePads) {
    Assign(0, host::device_keyboard_mouse);
    // With player 1 on mouse and keyboard and the others on no device, pad 2 belongs to nobody and
    // the toast has no player to name.
    for (std::int32_t player = 1; player < 4; ++player) Assign(player, host::device_none);
    Plug(2);
    // Goes through the whole frame step instead of calling PollControllers, so the toast shows
    // that the step reaches the poll.
    FrontendFrame(ShellSnapshot{});
    EXPECT_EQ(Toasts(), std::vector<std::string>{"Xbox / XInput 3 connected"}) << "nobody's device: no suffix";
}

TEST_F(ControllerPoll, NavigationWaitsForTheForegroundAndAFrameInIt) {
    Plug(0);
    ui->OpenPopup("menu-game");
    const std::string first = Focused();
    focused = false;
    // A frame in the background with nothing pressed, so that the press after it is a new one and
    // the missing focus is what stops it.
    Frame();
    Press(0, down);
    Frame();
    EXPECT_EQ(Focused(), first) << "in the background";
    Press(0, 0);
    Frame();
    focused = true;
    // Also a new press, since the button was released in the background. It is still ignored,
    // because it arrives in the same poll that first sees the focus return.
    Press(0, down);
    Frame();
    EXPECT_EQ(Focused(), first) << "the first frame back";
    Press(0, 0);
    Frame();
    Press(0, down);
    Frame();
    EXPECT_NE(Focused(), first);
    // The stick moves the focus only in the pause overlay.
    const std::string moved = Focused();
    Press(0, 0);
    // Well past the 16000 at which a stick counts in a capture. The direction is still recorded,
    // as 2, the same bit as `down`, although the focus stays put.
    pads[0]->gamepad.thumb_ly = -20000;
    Frame();
    EXPECT_EQ(Focused(), moved);
    EXPECT_EQ(ui->pad_prev_stick[0], 2) << "kept as the down direction";
}

TEST_F(ControllerPoll, AOnTheHomeScreenPlaysOnlyWhenNothingElseIsGoingOn) {
    // A game and a runtime are in place from the start, which leaves the open popup and the
    // running worker as the obstacles under test.
    ui->last_snapshot.game_image_path = u"/roms/k.z64";
    ui->last_snapshot.runtime_text = u"/games/zvk-native-boot";
    Plug(0);
    // Two frames in the foreground before the first press, because the first one does not act on
    // presses.
    Frame();
    Frame();
    // Press and release each get a poll, so the next call is again seen as a new press.
    const auto press_a = [&] {
        Press(0, a);
        Frame();
        Press(0, 0);
        Frame();
    };
    ui->OpenPopup("setup");
    press_a();
    ui->ClosePopup();
    ui->last_snapshot.worker_running = true;
    press_a();
    ui->last_snapshot.worker_running = false;
    // Checked once for both obstacles: neither the press under the popup nor the one with a
    // running worker may have sent anything. The same press then plays, which shows the set-up was
    // good all along.
    EXPECT_TRUE(commands.empty());
    press_a();
    EXPECT_EQ(commands, std::vector<std::string>{"play"});
}

TEST_F(ControllerPoll, APadCaptureArmsAfterAReleaseAndTakesTheLowestInput) {
    PadPlayerInPopup();
    // A is down before the click, as it would be when the button is pressed with the pad itself.
    // Were the capture armed at once, that same A would be bound.
    Press(0, a);
    Frame();
    ClickAction("learn0");
    EXPECT_EQ(ui->pad_capture_row, 0);
    EXPECT_EQ(Note(), "Release all controls first...");
    Frame();
    EXPECT_FALSE(ui->pad_capture_armed) << "A is still held from the click";
    EXPECT_EQ(ui->controller_configs[0].map[0], 0);
    Press(0, 0);
    Frame();
    EXPECT_TRUE(ui->pad_capture_armed);
    EXPECT_EQ(Note(), "Press the new button or move an axis. Esc cancels.");
    // Two buttons arrive in one poll; the capture takes the lower code and ends, so X is not bound
    // later.
    Press(0, b | x);
    Frame();
    EXPECT_EQ(ui->pad_capture_row, -1);
    EXPECT_EQ(ui->controller_configs[0].map[0], 1) << "B before X";
    EXPECT_NE(ReadText(profile / "controller.ini").find("map0=1\n"), std::string::npos);
    EXPECT_EQ(Note(), "") << "a saved binding needs no note";
    Press(0, 0);
    Frame();

    const struct {
        const char* name;
        std::uint16_t buttons;
        std::uint8_t left_trigger;
        std::uint8_t right_trigger;
        std::int16_t lx, ly, rx;
        // Expected binding code. The rows pin the thresholds: a trigger counts from 125 and a
        // stick only beyond 16000. When two inputs come together the lower code wins: shoulder 9
        // over trigger 25, left stick 15 over right stick 20.
        std::int32_t code;   // -1: nothing captured
    } inputs[] = {
        {"left trigger at 124", 0, 124, 0, 0, 0, 0, -1},   {"left trigger at 125", 0, 125, 0, 0, 0, 0, 23},
        {"right trigger", 0, 0, 255, 0, 0, 0, 25},         {"stick up", 0, 0, 0, 0, 16001, 0, 18},
        {"stick down", 0, 0, 0, 0, -16001, 0, 17},         {"stick at 16000", 0, 0, 0, 16000, 0, 0, -1},
        {"right stick left", 0, 0, 0, 0, 0, -17000, 20},   {"shoulder before trigger", lb, 0, 255, 0, 0, 0, 9},
        {"left stick before right", 0, 0, 0, 20000, 0, -20000, 15},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        // 12 is none of the expected codes, so a result left by the previous row cannot pass, and
        // a row that captures nothing has a known value to keep.
        ui->controller_configs[0].map[5] = 12;
        ClickAction("learn5");
        // Nothing is pressed during this poll, which is what arms the capture.
        Frame();
        ASSERT_TRUE(ui->pad_capture_armed);
        host::XInputGamepad& pad = pads[0]->gamepad;
        pad = host::XInputGamepad{input.buttons, input.left_trigger, input.right_trigger, input.lx, input.ly, input.rx, 0};
        Frame();
        EXPECT_EQ(ui->controller_configs[0].map[5], input.code < 0 ? 12 : input.code);
        EXPECT_EQ(ui->pad_capture_row, input.code < 0 ? 5 : -1);
        pad = host::XInputGamepad{};
        // A row that captured nothing is still waiting. Left that way, the next pass's click on
        // learn5 would cancel the capture instead of starting one.
        if (ui->pad_capture_row >= 0) ClickAction("learn5");   // "learn" on the captured row cancels
        EXPECT_EQ(ui->pad_capture_row, -1);
        // A poll with the input back at zero, so the next row starts from a released pad.
        Frame();
    }
}

TEST_F(ControllerPoll, APadCaptureEndsOnItsDeadlineOrAnUnplug) {
    PadPlayerInPopup();
    ClickAction("learn3");
    // 11.8 s plus the frame's 0.1 s is 11.9 s, just inside the limit. The next step adds 0.2 s and
    // reaches 12.1 s.
    now += 11.8;
    Frame();
    EXPECT_EQ(ui->pad_capture_row, 3) << "12 s on the UI clock";
    now += 0.1;
    Frame();
    EXPECT_EQ(ui->pad_capture_row, -1);
    EXPECT_EQ(Note(), "Mapping timed out. No binding was changed.");
    EXPECT_EQ(ui->controller_configs[0].map[3], 6);

    ClickAction("learn3");
    Frame();
    pads[0].reset();
    Frame();
    EXPECT_EQ(ui->pad_capture_row, -1);
    EXPECT_EQ(Note(), "Controller disconnected. Select a device and retry.");
}

TEST_F(ControllerPoll, InTheOverlaysBindingTableATapOfBBindsAndAHoldCancels) {
    PadPlayerInPopup();
    // These two fields switch the capture to the overlay's rules. Elsewhere B is bound as soon as
    // it is pressed; here it has to wait, since holding it means cancel.
    ui->overlay_shown = true;
    ui->pad_page = 1;
    ClickAction("learn4");
    Frame();
    ASSERT_TRUE(ui->pad_capture_armed);
    EXPECT_EQ(Note(), "Press a button or move an axis. Hold B to cancel.");
    Press(0, b);
    // Two polls with B down make a hold of about 0.1 s, too short to cancel, so the release binds
    // it.
    Frame();
    Frame();
    EXPECT_EQ(ui->pad_capture_row, 4) << "a held B is not captured";
    Press(0, 0);
    Frame();
    EXPECT_EQ(ui->controller_configs[0].map[4], 1) << "B on its release";

    ClickAction("learn4");
    // The tap above left 1 here, which is B's own code. With 11 in its place, a wrong binding on
    // release would show.
    ui->controller_configs[0].map[4] = 11;
    Frame();
    Press(0, b);
    // This poll sees B go down. The next comes 0.55 + 0.1 = 0.65 s later, past the 0.6 s hold.
    Frame();
    now += 0.55;
    Frame();
    EXPECT_EQ(ui->pad_capture_row, -1) << "held 0.6 s";
    // Letting go after the hold must not count as the tap that binds.
    Press(0, 0);
    Frame();
    EXPECT_EQ(ui->controller_configs[0].map[4], 11);
}

TEST_F(ControllerPoll, AKeyboardCaptureTakesKeysButtonsAndTheWheelButNeverF11) {
    Assign(0, host::device_keyboard_mouse);
    ui->OpenPopup("controllers");
    Frame();
    // Set before the click, so the capture starts unarmed.
    keys_released = false;
    ClickAction("pc-bind1");
    EXPECT_EQ(ui->key_capture_row, 1);
    EXPECT_EQ(Text("action-pc-bind1"), "Press an input...");
    EXPECT_EQ(Note(), "Release keys and mouse buttons first. Esc cancels.");
    Frame();
    EXPECT_TRUE(ui->HandlePcInputCapture(wm::key_down, 'Q'));
    EXPECT_EQ(ui->key_capture_row, 1) << "not armed: consumed and ignored";
    keys_released = true;
    Frame();
    EXPECT_TRUE(ui->key_capture_armed);
    EXPECT_EQ(Note(), "Press a key, mouse button or scroll the wheel. Esc cancels. F11 is reserved.");
    // 0x7A is the F11 key. It is consumed like other keys but neither binds nor ends the capture.
    EXPECT_TRUE(ui->HandlePcInputCapture(wm::key_down, 0x7A));
    EXPECT_EQ(ui->key_capture_row, 1) << "F11 is reserved";

    const struct {
        std::uint32_t message;
        std::uint64_t wparam;
        // The wheel and the extra buttons carry their value in the high word of wparam: 120 is a
        // notch up and gives 256, 0xFF88 is -120 and gives 257. Extra buttons 1 and 2 become 5 and
        // 6. Keys keep their own code, and the wheel's codes lie above the one-byte key range.
        std::int32_t code;
    } inputs[] = {{wm::mouse_wheel, 120u << 16, 256},
                  {wm::mouse_wheel, static_cast<std::uint64_t>(0xFF88u) << 16, 257},
                  {wm::extra_button_down, 1u << 16, 5},
                  {wm::extra_button_down, 2u << 16, 6},
                  {wm::right_button_down, 0, 2},
                  {wm::key_down, 'K', 'K'}};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.code);
        // On the first pass row 1 is still waiting after F11. Unlike the pad's learn button, a
        // click on the waiting row does not cancel, so the wheel is captured all the same.
        ClickAction("pc-bind1");
        Frame();
        EXPECT_TRUE(ui->HandlePcInputCapture(wm::key_up, 'Q')) << "releases are swallowed";
        EXPECT_TRUE(ui->HandlePcInputCapture(input.message, input.wparam));
        EXPECT_EQ(ui->key_capture_row, -1);
        EXPECT_EQ(ui->pc_input[0].key[1], input.code);
    }
    // 'K' is 75, the last input of the table, so the file holds the latest binding.
    EXPECT_NE(ReadText(profile / "pc-input.ini").find("key1=75\n"), std::string::npos);

    // The focus going ends it without a note; the deadline with one.
    ClickAction("pc-bind2");
    Frame();
    // False passes the message on to the window's other handling, although the capture has ended.
    EXPECT_FALSE(ui->HandlePcInputCapture(wm::kill_focus, 0));
    EXPECT_EQ(ui->key_capture_row, -1);
    EXPECT_EQ(Note(), "");
    ClickAction("pc-bind2");
    now += 12.05;
    Frame();
    EXPECT_EQ(ui->key_capture_row, -1);
    EXPECT_EQ(Note(), "Binding timed out. No binding was changed.");
}

TEST_F(ControllerPoll, TheModernCaptureCountsDownAndEndsOnFocusOrDeviceChanges) {
    Assign(0, host::device_keyboard_mouse);
    ui->resolved_devices[0] = host::device_keyboard_mouse;
    ui->OpenPopup("controllers");
    // The poll writes the countdown into these elements, so the test adds them to the document
    // itself.
    for (const char* id : {"mc-capture-count", "mc-capture-status", "mc-capture-progress"}) AddElement(id);
    // A width that is not a percentage gives -1, which no expected progress matches.
    const auto progress = [&] {
        const Rml::detail::Length width = Rml::detail::ComputedOf(*Find("mc-capture-progress")).width;
        return width.unit == Rml::detail::Unit::percent ? width.value : -1.0f;
    };
    // Fills in the capture state directly. The deadline is taken from `now` at each call, so every
    // restart has the full 12 s.
    const auto start = [&] {
        ui->modern_overlay = "capture";
        ui->modern_capture_action = 3;
        ui->modern_capture_player = 0;
        ui->modern_capture_device = host::device_keyboard_mouse;
        ui->modern_capture_armed = false;
        ui->modern_capture_deadline = now + 12.0;
    };
    start();
    // Polled directly, not through Frame, so no time passes and the countdown reads exactly 12 s
    // and 100 percent.
    ui->PollControllers();
    EXPECT_EQ(Text("mc-capture-count"), "12s");
    EXPECT_FLOAT_EQ(progress(), 100.0f);
    EXPECT_TRUE(ui->modern_capture_armed);
    EXPECT_EQ(Text("mc-capture-status"), "Press a key, mouse button, or scroll the wheel.");
    EXPECT_TRUE(ui->HandleModernOverlayMessage(wm::key_down, 0x25));
    EXPECT_EQ(Text("mc-capture-status"), "Use a letter, number or function key. Movement keys navigate menus.");
    EXPECT_EQ(ui->modern_overlay, "capture") << "an arrow key keeps it waiting";
    EXPECT_TRUE(ui->HandleModernOverlayMessage(wm::key_up, 0x25));
    // A wheel message with no movement is consumed too, but has no direction to bind, so the
    // capture goes on.
    EXPECT_TRUE(ui->HandleModernOverlayMessage(wm::mouse_wheel, 0));
    // Half a second is left: the count rounds up to 1 s, while the bar shows the exact share, 0.5
    // / 12 or about 4.2 percent.
    now += 11.5;
    ui->PollControllers();
    EXPECT_EQ(Text("mc-capture-count"), "1s");
    EXPECT_NEAR(progress(), 0.5f * 100.0f / 12.0f, 1e-4f);
    now += 0.6;
    ui->PollControllers();
    EXPECT_EQ(ui->modern_overlay, "");
    EXPECT_EQ(ui->dialog_note, "Capture timed out. No binding was changed.");

    start();
    // Here the poll notices the lost focus. The kill_focus message further down is a separate path
    // with its own note.
    focused = false;
    ui->PollControllers();
    EXPECT_EQ(ui->dialog_note, "Capture cancelled because the window lost focus.");
    focused = true;
    start();
    // The capture belongs to player 0, so showing another player ends it even though no device was
    // touched.
    ui->current_player = 1;
    ui->PollControllers();
    EXPECT_EQ(ui->dialog_note, "Capture cancelled because the selected device changed or disconnected.");
    ui->current_player = 0;
    start();
    EXPECT_FALSE(ui->HandleModernOverlayMessage(wm::kill_focus, 0));
    EXPECT_EQ(ui->dialog_note, "Editing cancelled because the window lost focus. No pending binding was saved.");
    start();
    // Escape is consumed, whereas kill_focus above is passed on.
    EXPECT_TRUE(ui->HandleModernOverlayMessage(wm::key_down, 0x1B));
    EXPECT_EQ(ui->dialog_note, "Cancelled. No pending binding was changed.");
}

TEST_F(ControllerPoll, APadConnectingWhileThePopupIsOpenRebuildsItAndEndsCaptures) {
    PadPlayerInPopup();
    ClickAction("learn2");
    // The new pad is not the one being captured from; any change in the set of pads is enough to
    // end the capture.
    Plug(1);
    Frame();
    EXPECT_EQ(ui->pad_capture_row, -1);
    EXPECT_EQ(Note(), "") << "no note of its own";
    EXPECT_NE(Find("binding-2"), nullptr);
    EXPECT_FALSE(Find("binding-2")->IsClassSet("selected")) << "rebuilt";

    ui->modern_overlay = "capture";
    ui->modern_capture_action = 7;
    // Unplugging counts as a change as well, and it ends the modern capture, this time with a
    // note.
    pads[1].reset();
    Frame();
    EXPECT_EQ(ui->modern_overlay, "");
    EXPECT_EQ(ui->modern_capture_action, -1);
    EXPECT_EQ(ui->dialog_note, "Capture cancelled because a device changed.");
}

class ChangeRecorder final : public Rml::EventListener {
public:
    // A change event without a "value" is recorded as -1, so it shows up in the comparison instead
    // of being lost.
    void ProcessEvent(Rml::Event& event) override { values.push_back(event.GetParameter<int>("value", -1)); }
    std::vector<int> values;
};

TEST_F(ControllerPoll, TheModernPagesPadStepsARangeAndWaitsForAReleaseFirst) {
    Assign(0, 0);
    Plug(0);
    // Pressed before the popup opens, so the page finds the button already down.
    Press(0, right);
    ui->OpenPopup("controllers");
    Frame();
    Rml::ElementPtr created = p->document->CreateElement("input");
    Rml::Element* range = created.get();
    range->SetAttribute("type", "range");
    // One step of 5 takes 95 to the maximum of 100, so the second press has nowhere to go.
    range->SetAttribute("value", "95");
    range->SetAttribute("max", "100");
    range->SetAttribute("step", "5");
    p->document->AppendChild(created);
    ChangeRecorder changes;
    range->AddEventListener("change", &changes);
    ASSERT_TRUE(range->Focus());
    Frame();
    Frame();
    EXPECT_TRUE(changes.values.empty()) << "held as the page opened";
    Press(0, 0);
    Frame();
    Press(0, right);
    Frame();
    // The button stays down for a second poll, which must not step again.
    Frame();
    EXPECT_EQ(changes.values, std::vector<int>{100}) << "one change a press";
    Press(0, 0);
    Frame();
    Press(0, right);
    // 100 + 5 is cut back to 100, yet the change event is still raised, hence the second 100 in
    // the list.
    Frame();
    EXPECT_EQ(changes.values, (std::vector<int>{100, 100})) << "clamped to the maximum";
    // The recorder is a local of this test, so the element must let go of it before it is
    // destroyed.
    range->RemoveEventListener("change", &changes);

    // A held while the popup opens clicks nothing until it has been let go.
    ui->ClosePopup();
    Press(0, a);
    Frame();
    ui->OpenPopup("controllers");
    Rml::ElementPtr button = p->document->CreateElement("button");
    button->SetAttribute("data-action", "refresh-sessions");
    Rml::Element* target = button.get();
    p->document->AppendChild(button);
    ASSERT_TRUE(target->Focus());
    Frame();
    Frame();
    EXPECT_TRUE(commands.empty());
    Press(0, 0);
    Frame();
    Press(0, a);
    Frame();
    EXPECT_EQ(commands, std::vector<std::string>{"sessions"});
}

TEST_F(ControllerPoll, TheArtTablesLieInsideTheirAtlases) {
    // Reads the 18-byte TGA header, where width is at bytes 12-13 and height at 14-15, low byte
    // first. A height of 642 is stored as 130 and 2: 130 + 2 * 256.
    const auto size_of = [&](const char* path) {
        Rml::FileInterface* files = &p->resources;
        const Rml::FileHandle file = files->Open(path);
        std::array<unsigned char, 18> header{};
        // EXPECT, because ASSERT cannot be used in a lambda that returns a value. After a short
        // read the bytes not filled stay zero.
        EXPECT_EQ(files->Read(header.data(), header.size(), file), header.size()) << path;
        files->Close(file);
        return std::pair<int, int>{header[12] | header[13] << 8, header[14] | header[15] << 8};
    };
    const auto chips = size_of("controls-art/chips.tga");
    EXPECT_EQ(chips, (std::pair<int, int>{1024, 1536}));
    for (const ArtRect& cell : ChipCells()) {
        // A cell may end exactly on the atlas edge, so equality passes.
        EXPECT_LE(cell.x + cell.width, chips.first);
        EXPECT_LE(cell.y + cell.height, chips.second);
    }
    const auto highlights = size_of("controls-art/highlights.tga");
    EXPECT_EQ(highlights, (std::pair<int, int>{1024, 642}));
    for (const HighlightCell& cell : HighlightCells()) {
        EXPECT_LE(cell.rect.x + cell.rect.width, highlights.first) << cell.code;
        EXPECT_LE(cell.rect.y + cell.rect.height, highlights.second) << cell.code;
    }
    const auto details = size_of("controls-art/ui-details.tga");
    EXPECT_GE(details.first, 352) << "the clear icon's cell";
    EXPECT_EQ(size_of("controls-art/toolbar-pad.tga"), (std::pair<int, int>{72, 56}));
}

}  // namespace
}  // namespace zvk::launcher

namespace zvk::launcher {
namespace {

TEST_F(ControllerPoll, AHeldDirectionRepeatsAfterAPauseOnTheControlItStartedOn) {
    ui->OpenPopup("controllers");
    Rml::ElementPtr created = p->document->CreateElement("input");
    Rml::Element* range = created.get();
    range->SetId("slider");
    range->SetAttribute("type", "range");
    p->document->AppendChild(created);
    ASSERT_TRUE(range->Focus());
    // The arguments after the slot are the buttons held, those newly pressed in this poll, and
    // whether repeating is allowed. The result is the direction to repeat, or 0.
    EXPECT_EQ(ui->RepeatHeldDirection(3, 8, 8, true), 0) << "the press itself";
    now += 0.3;
    EXPECT_EQ(ui->RepeatHeldDirection(3, 8, 0, true), 0);
    now += 0.03;
    // 0.33 s after the press the first repeat is due; at 0.3 s it was not. Later repeats come
    // faster: not yet after 0.05 s, but after 0.06 s.
    EXPECT_EQ(ui->RepeatHeldDirection(3, 8, 0, true), 8);
    now += 0.05;
    EXPECT_EQ(ui->RepeatHeldDirection(3, 8, 0, true), 0);
    now += 0.01;
    EXPECT_EQ(ui->RepeatHeldDirection(3, 8, 0, true), 8);
    EXPECT_EQ(ui->RepeatHeldDirection(3, 8, 0x1000, true), 0) << "another press resets";
    now += 1.0;
    // The direction is still held a full second later but stays silent: after a reset only a new
    // press of a direction starts the wait again.
    EXPECT_EQ(ui->RepeatHeldDirection(3, 8, 0, true), 0);
    EXPECT_EQ(ui->RepeatHeldDirection(3, 2, 2, true), 0);
    now += 0.32;
    EXPECT_EQ(ui->RepeatHeldDirection(3, 2, 0, false), 0) << "unchecked";
    EXPECT_EQ(ui->RepeatHeldDirection(3, 2, 0, true), 0) << "reset by the unchecked call";
    // 6 is down (2) and left (4) together, which gives no single direction to repeat.
    EXPECT_EQ(ui->RepeatHeldDirection(3, 6, 6, true), 0) << "two directions at once";
    // Sideways only on a range or a data-repeat control.
    Rml::ElementPtr other = p->document->CreateElement("button");
    Rml::Element* button = other.get();
    p->document->AppendChild(other);
    ASSERT_TRUE(button->Focus());
    // 4 is left and 1 is up. Both are held for 0.4 s on a plain button, long enough for a first
    // repeat, so the difference comes from the direction alone.
    EXPECT_EQ(ui->RepeatHeldDirection(4, 4, 4, true), 0);
    now += 0.4;
    EXPECT_EQ(ui->RepeatHeldDirection(4, 4, 0, true), 0);
    EXPECT_EQ(ui->RepeatHeldDirection(4, 1, 1, true), 0);
    now += 0.4;
    EXPECT_EQ(ui->RepeatHeldDirection(4, 1, 0, true), 1) << "up and down repeat anywhere";
}

TEST_F(ControllerPoll, TheSymbolsListSavesAndRebuildsOnTheNextFrame) {
    Assign(0, 0);
    Plug(0);
    ui->OpenPopup("controllers");
    Frame();
    ASSERT_NE(Find("mc-glyph-select"), nullptr);
    // 7 lies outside the list's range on purpose; the setting is limited to 2 before it is stored
    // and saved.
    Raise("change", "mc-glyph-select", 7);
    EXPECT_EQ(ui->modern_settings[0].glyph_style, 2) << "limited to 0-2";
    EXPECT_NE(ReadText(profile / "modern-controls.ini").find("glyph_style=2"), std::string::npos);
    // The list that raised the event is part of the popup, and rebuilding at once could replace it
    // while its event is still running. The flag leaves the work to the next frame step.
    EXPECT_TRUE(ui->glyph_refresh_pending);
    EXPECT_EQ(Find("action-learn0")->GetInnerRML().find("Cross"), std::string::npos) << "not rebuilt inside the event";
    FrontendFrame(ShellSnapshot{});
    EXPECT_FALSE(ui->glyph_refresh_pending);
    EXPECT_NE(Find("action-learn0")->GetInnerRML().find("Cross"), std::string::npos) << Find("action-learn0")->GetInnerRML();
}

}  // namespace
}  // namespace zvk::launcher

namespace zvk::launcher {
namespace {

TEST_F(ControllerPoll, ACaptureWhoseSaveFailsKeepsTheOldBinding) {
    PadPlayerInPopup();
    ClickAction("learn0");
    Frame();
    ASSERT_TRUE(ui->pad_capture_armed);
    // Changed only once the capture is armed, so the save is what fails. The folder does not
    // exist, and the new binding must not stay in memory when it could not be written.
    ui->profile_folder = profile / "gone";
    Press(0, x);
    Frame();
    EXPECT_EQ(ui->pad_capture_row, -1);
    EXPECT_EQ(ui->controller_configs[0].map[0], 0);
    EXPECT_EQ(Note(), "Could not save controller settings.");

    ui->profile_folder = profile;
    Assign(0, host::device_keyboard_mouse);
    pads[0].reset();
    // Lets the poll deal with the unplugged pad first; a device change during the keyboard capture
    // would end it.
    Frame();
    ClickAction("pc-bind0");
    Frame();
    ASSERT_TRUE(ui->key_capture_armed);
    ui->profile_folder = profile / "gone";
    // The key is consumed even though its save fails, and the old code, 32, stays.
    EXPECT_TRUE(ui->HandlePcInputCapture(wm::key_down, 'J'));
    EXPECT_EQ(ui->pc_input[0].key[0], 32);
    EXPECT_EQ(Note(), "Could not save keyboard settings.");
}

}  // namespace
}  // namespace zvk::launcher

namespace zvk::launcher {
namespace {

TEST_F(ControllerPoll, TheDiagramSelectsAnInputAndMarksItsRows) {
    PadPlayerInPopup();
    ClickAction("mapping-diagram");
    ASSERT_NE(Find("mc-art-hit-10"), nullptr);
    ASSERT_TRUE(Click("mc-art-hit-10"));
    EXPECT_EQ(ui->selected_input, 10);
    // Rows and inputs are numbered separately: input 10 is what row 9 is bound to, so selecting
    // the input marks that row.
    EXPECT_TRUE(Find("binding-9")->IsClassSet("selected")) << "R / aim is on the right shoulder";
    EXPECT_TRUE(Find("mc-art-hit-10")->IsClassSet("selected"));
    EXPECT_TRUE(commands.empty()) << "nothing for the shell";
    // A row number outside the table is ignored and starts no capture.
    ClickAction("learn99");
    EXPECT_EQ(ui->pad_capture_row, -1) << "no such row";
}

}  // namespace
}  // namespace zvk::launcher
