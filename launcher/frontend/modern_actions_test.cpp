// The modern controls page's actions without a window: the binding rules on records, and the
// clicks and changes of the controllers popup on a Ui whose profile folder is the test's own.
#include "launcher/frontend/frontend.h"
#include "launcher/frontend/modern_page.h"
#include "tools/test_support/test_support.h"

#include <gtest/gtest.h>

#include <optional>

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;

// Indexes into the binding tables. The action strings below carry the same numbers, so
// "mc-assign-1" means fire and "mc-capture-1" captures for it.
constexpr std::int32_t jump = 2, fire = 1, interact = 4, weapon_previous = 5, scope_increase = 8;
constexpr std::int32_t pause = static_cast<std::int32_t>(host::binding::pause);
constexpr std::int32_t confirm = static_cast<std::int32_t>(host::binding::menu_confirm);
constexpr std::int32_t move_forward = static_cast<std::int32_t>(host::binding::move_forward);

// ---- The rules on records ----------------------------------------------------------------------

struct RuleCase {
    // Printed when a check fails, since the loop would otherwise not show which row broke.
    const char* name;
    bool keyboard;
    std::int32_t action;
    std::int32_t input;
    ConflictMode mode;
    BindingResult result;
    /// The bindings expected afterwards, (action, value); everything else as before.
    std::vector<std::pair<std::int32_t, std::int32_t>> changed;
};

TEST(ModernBindingRules, ATableOfCases) {
    host::PlayerInputSettings start;
    start.pad[jump] = -1;   // A held by Confirm alone
    const std::vector<RuleCase> cases = {
        {"A to Jump beside Confirm", false, jump, 0, ConflictMode::Ask, BindingResult::Applied, {{jump, 0}}},
        {"Pause on Confirm's A", false, pause, 0, ConflictMode::Ask, BindingResult::Conflict, {}},
        {"replace", false, pause, 0, ConflictMode::Replace, BindingResult::Applied, {{pause, 0}, {confirm, -1}}},
        {"keep both", false, pause, 0, ConflictMode::KeepBoth, BindingResult::Applied, {{pause, 0}}},
        {"a pad input for move_forward", false, move_forward, 0, ConflictMode::Replace, BindingResult::Refused, {}},
        {"the arrow key 38", true, fire, 38, ConflictMode::Replace, BindingResult::Refused, {}},
        {"past the last key", true, fire, 258, ConflictMode::Ask, BindingResult::Refused, {}},
        {"below unbound", false, fire, -2, ConflictMode::Ask, BindingResult::Refused, {}},
        {"past the last pad input", false, fire, 27, ConflictMode::Ask, BindingResult::Refused, {}},
        {"no such action", true, 45, 70, ConflictMode::Ask, BindingResult::Refused, {}},
        {"the input it has", false, fire, 25, ConflictMode::Ask, BindingResult::Unchanged, {}},
        {"clearing never conflicts", false, fire, -1, ConflictMode::Ask, BindingResult::Applied, {{fire, -1}}},
        {"a key to move_forward", true, move_forward, 70, ConflictMode::Ask, BindingResult::Applied, {{move_forward, 70}}},
        {"W shared with Fire conflicts", true, fire, 87, ConflictMode::Ask, BindingResult::Conflict, {}},
    };
    for (const RuleCase& c : cases) {
        // Each row starts from a fresh copy, so the rows do not depend on their order.
        host::PlayerInputSettings record = start;
        EXPECT_EQ(ApplyModernBinding(record, c.keyboard, c.action, c.input, c.mode), c.result) << c.name;
        host::PlayerInputSettings expected = start;
        for (const auto& [action, value] : c.changed) (c.keyboard ? expected.key : expected.pad)[static_cast<std::size_t>(action)] = value;
        // Comparing the formatted text catches a change to any binding the row did not list, and
        // confirms that refused and conflicting rows left the record alone.
        EXPECT_EQ(host::format_modern_controls(record), host::format_modern_controls(expected)) << c.name;
    }
    // Menus and gameplay share without a conflict; Pause meets both.
    start.pad[jump] = 0;
    // With Jump back on input 0, Pause clashes with Jump and Confirm, although those two do not
    // clash with each other. The count of 2 rules out further hits.
    const auto flags = ConflictingActions(start, false, pause, 0);
    EXPECT_TRUE(flags[jump]);
    EXPECT_TRUE(flags[confirm]);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), true), 2);
    const auto none = ConflictingActions(start, false, jump, -1);
    EXPECT_EQ(std::count(none.begin(), none.end(), true), 0) << "the unbound value never conflicts";
}

// ---- The page's events -------------------------------------------------------------------------

enum class Device { keyboard, xinput, sdl };

// Drives a real Ui through its event entry point, with the clock, tick, focus and controller
// replaced by hooks, so results depend on neither the machine nor the time. Tests call Use first,
// because the page ignores events until its popup is open.
class ModernActions : public ::testing::Test {
protected:
    void SetUp() override {
        ui.profile_folder = folder.path();
        // Only index 0 answers as connected, with an idle pad; the other indexes return an error
        // code.
        ui.xinput_get_state = [](std::uint32_t index, host::XInputState* state) -> std::uint32_t {
            if (index != 0) return 1167;
            *state = host::XInputState{};
            return 0;
        };
        ui.window_focus_test = [] { return true; };
        // Reads the fixture's field at each call, so a test could move time by changing now.
        ui.clock = [this] { return now; };
        // A fixed tick makes the repair's backup name predictable: it ends in "777".
        ui.tick_ms = [] { return std::uint64_t{777}; };
    }

    void Use(Device device, bool enabled = true) {
        ui.controller_configs[0].device = device == Device::keyboard ? host::device_keyboard_mouse : 0;
        ui.ApplyControllerProfile(0);
        ui.RefreshDeviceStates();
        // Slot 4 is written in by hand, and after the refresh, so that the refresh cannot
        // overwrite it. No SDL device is needed for the test.
        if (device == Device::sdl) {
            ui.controller_configs[0].device = 4;
            ui.resolved_devices[0] = 4;
        }
        // Set directly in memory without a save, so the profile file does not exist until a test's
        // own action writes it.
        ui.modern_settings[0].enabled = enabled;
        ui.OpenPopup("controllers");
    }

    /// An event of an element carrying the action; `in_overlay` puts it inside the page overlay.
    std::string Raise(const std::string& type, const std::string& action, std::optional<int> value = {}, bool in_overlay = false) {
        Rml::Element button("button");
        button.SetAttribute("data-action", action);
        // The button itself takes the overlay's id, which is enough because InsideOverlay starts
        // its walk at the target.
        if (in_overlay) button.SetId("modern-overlay");
        Rml::Dictionary parameters;
        // Left out when not given, which lets a test send a change event without a value.
        if (value) parameters.Set("value", *value);
        Rml::Event event(&button, type, parameters, true);
        ui.ProcessEvent(event);
        // Shows what the handler wrote back to the control. A tuning change that was refused
        // leaves no attribute, and the result is empty.
        return button.GetAttribute<Rml::String>("value", "");
    }
    void Click(const std::string& action, bool in_overlay = false) { Raise("click", action, {}, in_overlay); }

    // The live record, so tests can plant bindings in it without going through the rules or the
    // file.
    host::PlayerInputSettings& Record() { return ui.modern_settings[0]; }
    /// The player's file as the game reads it.
    std::optional<host::PlayerInputSettings> Saved() const {
        // A missing, empty or unparsable file gives no value, so tests can tell "not written" from
        // "written with defaults".
        host::PlayerInputSettings read;
        const std::string text = test_support::read_file(folder / "modern-controls.ini");
        if (text.empty() || !host::parse_modern_controls(text, read)) return std::nullopt;
        return read;
    }

    // Declared before ui and therefore destroyed after it, so the folder outlives the Ui that
    // writes into it.
    test_support::TempFolder folder;
    Ui ui;
    double now = 10.0;
};

TEST_F(ModernActions, TheStyleChoiceSavesAndOnlyThePageEventsAreConsumed) {
    Use(Device::keyboard, false);
    Click("mc-tab-settings");
    // With the mapping style in force, the tab click is consumed but must not switch the tab.
    EXPECT_FALSE(ui.modern_settings_tab) << "a page of a mapping player does nothing";
    Click("mc-select-5");
    EXPECT_EQ(ui.selected_input, 5) << "the mapping diagram's selection";
    Click("mc-style-modern");
    ASSERT_TRUE(Saved().has_value());
    EXPECT_TRUE(Saved()->enabled);
    // Changing the style drops the selection made in the mapping diagram.
    EXPECT_EQ(ui.selected_input, -100);
    EXPECT_EQ(ui.dialog_note, "Saved");
    Click("mc-tab-advanced");
    EXPECT_TRUE(ui.modern_advanced_tab);
    Click("mc-tab-buttons");
    EXPECT_FALSE(ui.modern_advanced_tab || ui.modern_settings_tab);
    // A player tab clears the selection and goes on to the tab's own handler.
    ui.selected_input = 70;
    // Checks both halves of a pass-through event: the page clears its selection and returns false,
    // and the later handler then changes the player.
    Click("player1");
    EXPECT_EQ(ui.selected_input, -100);
    EXPECT_EQ(ui.current_player, 1);
}

TEST_F(ModernActions, ThePickerRemovesOnlyTheClickedAction) {
    Use(Device::keyboard);
    // Two actions on one key, so that removing one can be told apart from freeing the key.
    Record().key[fire] = 70;
    Record().key[interact] = 70;
    Click("mc-input-70");
    EXPECT_EQ(ui.modern_overlay, "picker");
    EXPECT_EQ(ui.selected_input, 70);
    Click("mc-assign-1");
    EXPECT_EQ(Record().key[fire], 70) << "the page behind the overlay is inert";
    // Fire already holds the selected key 70, so the same click that would assign it now clears
    // it, while Interact keeps its 70.
    Click("mc-assign-1", true);
    EXPECT_EQ(Record().key[fire], 0);
    EXPECT_EQ(Record().key[interact], 70);
    EXPECT_EQ(ui.modern_overlay, "") << "a save closes the overlay";
    EXPECT_EQ(ui.selected_input, 0) << "the unbound value of the input type";
    EXPECT_EQ(Saved()->key[fire], 0);
    // Clearing from the page leaves the pad's unbound value on a controller.
    Use(Device::xinput);
    Click("mc-clear-1");
    EXPECT_EQ(Record().pad[fire], -1);
    EXPECT_EQ(ui.selected_input, -1);
    // None of these numbers names something to change: 77 and 45 lie past the last action, and -3
    // is below the inputs that can be freed.
    Click("mc-clear-77");
    Click("mc-assign-45");
    Click("mc-free--3");
    EXPECT_EQ(Saved()->pad[fire], -1) << "out-of-range numbers are ignored";
}

TEST_F(ModernActions, ConflictsAndTheirThreeResolutions) {
    Use(Device::xinput);
    // A on Jump and Confirm; binding Pause to it asks.
    ui.selected_input = 0;
    // Action 10 is Pause. Jump and Confirm both hold input 0 by default, so there are two
    // conflicts and no swap is possible.
    Click("mc-assign-10");
    EXPECT_EQ(ui.modern_overlay, "conflict");
    EXPECT_EQ(ui.conflict_action, pause);
    EXPECT_EQ(ui.conflict_input, 0);
    EXPECT_FALSE(ui.CanSwapConflict()) << "two actions conflict";
    EXPECT_EQ(Record().pad[pause], 6) << "nothing changed yet";
    Click("mc-conflict-replace", true);
    EXPECT_EQ(Record().pad[pause], 0);
    // Both holders lose the button, not just the first one found.
    EXPECT_EQ(Record().pad[jump], -1);
    EXPECT_EQ(Record().pad[confirm], -1);
    EXPECT_EQ(ui.modern_overlay, "");

    // Keep both.
    Record().pad[pause] = 6;
    // Replace emptied these bindings, so they are restored to bring back the same two-way conflict
    // for the second resolution.
    Record().pad[jump] = 0;
    Record().pad[confirm] = 0;
    ui.selected_input = 0;
    Click("mc-assign-10");
    Click("mc-conflict-both", true);
    EXPECT_EQ(Record().pad[pause], 0);
    EXPECT_EQ(Record().pad[jump], 0);
    EXPECT_EQ(Record().pad[confirm], 0);

    // Swap: Fire onto LB, held by Previous weapon alone, which takes Fire's RT.
    ui.selected_input = 9;
    Click("mc-assign-1");
    ASSERT_EQ(ui.modern_overlay, "conflict");
    // One holder, and Fire's old input 25 is free for it once Fire has moved to 9, so the trial
    // finds no new clash.
    EXPECT_TRUE(ui.CanSwapConflict());
    Click("mc-conflict-swap", true);
    EXPECT_EQ(Record().pad[fire], 9);
    EXPECT_EQ(Record().pad[weapon_previous], 25);
    EXPECT_EQ(Saved()->pad[weapon_previous], 25);

    // No swap for an action without an input.
    ui.selected_input = 25;
    // Previous weapon took 25 in the swap above, which makes it the holder now. Scope increase has
    // no input of its own to offer in return.
    Click("mc-assign-8");
    ASSERT_EQ(ui.modern_overlay, "conflict");
    EXPECT_EQ(ui.conflict_action, scope_increase);
    EXPECT_FALSE(ui.CanSwapConflict());
    // The click checks the swap again instead of trusting that the button was hidden, so the
    // binding stays empty.
    Click("mc-conflict-swap", true);
    EXPECT_EQ(Record().pad[scope_increase], -1);
    Click("mc-cancel", true);
    EXPECT_EQ(ui.modern_overlay, "");
    EXPECT_EQ(ui.conflict_action, -1);
    EXPECT_EQ(ui.dialog_note, "Cancelled. No pending changes were saved.");

    // A refusal changes nothing and writes nothing.
    const std::string before = test_support::read_file(folder / "modern-controls.ini");
    // Called directly, past the page, to show that the pad rule holds in Replace mode too.
    ui.AssignModernBinding(move_forward, 0, ConflictMode::Replace);
    EXPECT_EQ(Record().pad[move_forward], -1);
    EXPECT_EQ(test_support::read_file(folder / "modern-controls.ini"), before);
}

TEST_F(ModernActions, TuningValuesAreClampedStoredAndGivenBack) {
    Use(Device::xinput);
    // Clamped to the threshold's upper end, and the control receives the stored number, not the
    // one it sent.
    EXPECT_EQ(Raise("change", "mc-tune-axis", 40000), "32000");
    EXPECT_EQ(Record().axis_threshold, 32000);
    EXPECT_EQ(ModernTuningText(Record().axis_threshold, true), "98%");
    EXPECT_EQ(Raise("change", "mc-tune-camera", 5), "10");
    EXPECT_EQ(Record().pc.camera_sensitivity, 10);
    EXPECT_EQ(Raise("change", "mc-tune-rumble", 55), "55") << "an XInput pad vibrates";
    EXPECT_EQ(Saved()->pc.rumble_strength, 55);
    // The camera was set to 10 just before, so a missing value stores 10 again instead of falling
    // to zero.
    EXPECT_EQ(Raise("change", "mc-tune-camera"), "10") << "no value keeps the current one";

    Use(Device::sdl);
    // Refused before anything is written back, hence no value on the control; the 55 set for the
    // XInput pad survives.
    EXPECT_EQ(Raise("change", "mc-tune-rumble", 80), "");
    EXPECT_EQ(Record().pc.rumble_strength, 55) << "SDL controllers do not vibrate from here";

    Use(Device::keyboard);
    // The same name reaches another field here: the mouse sensitivity, whose limit is 500 instead
    // of the stick's 300.
    EXPECT_EQ(Raise("change", "mc-tune-camera", 900), "500") << "the mouse's range";
    EXPECT_EQ(Record().pc.mouse_sensitivity, 500);
    EXPECT_EQ(Raise("change", "mc-tune-axis", 5000), "") << "no thresholds for the keyboard";
    EXPECT_EQ(Record().axis_threshold, 32000);

    // Curves and symbols are limited; -12 opens the settings instead of the picker.
    Use(Device::xinput);
    Click("mc-curve-7");
    EXPECT_EQ(Record().pc.aim_curve, 2);
    Raise("change", "mc-glyph-select", -1);
    EXPECT_EQ(Record().glyph_style, 0);
    EXPECT_TRUE(ui.glyph_refresh_pending);
    Click("mc-input--12");
    EXPECT_TRUE(ui.modern_settings_tab);
    EXPECT_EQ(ui.modern_overlay, "");
}

TEST_F(ModernActions, ResetsFromTheButtonsAndTheSettingsTab) {
    Use(Device::xinput);
    // Values are planted for both input types, so the checks can show that the pad's reset stops
    // at the pad.
    Record().pad[fire] = 3;
    Record().key[fire] = 70;
    Record().movement_stick = 1;
    Record().pc.camera_sensitivity = 250;
    Record().pc.aim_curve = 2;
    Record().aim_toggle = true;
    Record().pc.mouse_sensitivity = 300;
    Click("mc-reset");
    EXPECT_EQ(ui.modern_overlay, "reset");
    EXPECT_FALSE(ui.reset_tuning_only);
    Click("mc-reset-confirm", true);
    EXPECT_EQ(Record().pad[fire], 25);
    EXPECT_EQ(Record().movement_stick, 0);
    EXPECT_EQ(Record().key[fire], 70) << "the keyboard's bindings stay";
    EXPECT_EQ(Record().pc.mouse_sensitivity, 300) << "and its tuning";
    EXPECT_EQ(Record().pc.camera_sensitivity, 100);
    // Aim toggle is shared between the input types, so it is reset although the keyboard's own
    // values stay.
    EXPECT_FALSE(Record().aim_toggle);

    Record().pad[fire] = 3;
    Record().movement_stick = 1;
    Record().pc.aim_curve = 2;
    Click("mc-tab-settings");
    Click("mc-reset");
    EXPECT_TRUE(ui.reset_tuning_only);
    Click("mc-reset-confirm", true);
    // A reset from the settings tab is limited to tuning. The stick choice checked next counts as
    // a binding and stays, while the curve returns to 0.
    EXPECT_EQ(Record().pad[fire], 3) << "the settings tab's reset keeps every binding";
    EXPECT_EQ(Record().movement_stick, 1);
    EXPECT_EQ(Record().pc.aim_curve, 0);
    EXPECT_EQ(Saved()->pc.aim_curve, 0);
}

TEST_F(ModernActions, TheRepairBacksUpBeforeItWritesAndNeverOverAnExistingBackup) {
    const std::string garbage = "version=9\nnot a profile \xff\n";
    test_support::write_file(folder / "modern-controls.ini", garbage);
    // Loading sets the unreadable mark; the test asserts it first, as the rest would prove nothing
    // without it.
    ui.LoadModernControls();
    ASSERT_TRUE(ui.modern_profile_unreadable[0]);
    Use(Device::keyboard, false);
    // An ordinary save would replace the file here, so the click has to be stopped by the mark.
    Click("mc-style-modern");
    EXPECT_EQ(test_support::read_file(folder / "modern-controls.ini"), garbage) << "nothing before the repair";
    // A backup of that name already exists: the repair fails and keeps the mark.
    test_support::write_file(folder / "modern-controls.ini.unreadable-777", "earlier");
    Click("mc-repair");
    EXPECT_EQ(ui.modern_overlay, "repair");
    Click("mc-repair-confirm", true);
    EXPECT_EQ(ui.dialog_note, "Could not back up the unreadable profile. No settings were changed.");
    EXPECT_EQ(ui.modern_overlay, "");
    // With the mark still set, the profile stays protected and the repair can be tried again, as
    // happens below.
    EXPECT_TRUE(ui.modern_profile_unreadable[0]);
    EXPECT_EQ(test_support::read_file(folder / "modern-controls.ini"), garbage);
    EXPECT_EQ(test_support::read_file(folder / "modern-controls.ini.unreadable-777"), "earlier");
    // With the name free: the backup holds the old bytes and the defaults are written.
    fs::remove(folder / "modern-controls.ini.unreadable-777");
    Click("mc-repair");
    Click("mc-repair-confirm", true);
    EXPECT_FALSE(ui.modern_profile_unreadable[0]);
    // The backup must match byte for byte, including the byte that is not valid text.
    EXPECT_EQ(test_support::read_file(folder / "modern-controls.ini.unreadable-777"), garbage);
    EXPECT_EQ(test_support::read_file(folder / "modern-controls.ini"), host::format_modern_controls(host::PlayerInputSettings{}));
}

TEST_F(ModernActions, AFailedSaveKeepsTheRecordForRetry) {
    Use(Device::keyboard);
    // A profile folder the file cannot be written into (missing: the tests may run as root, which
    // permission bits do not stop).
    const fs::path profile = folder / "profile";
    // The folder does not exist yet, so the save fails; creating it later is what lets the retry
    // succeed.
    ui.profile_folder = profile;
    Click("mc-aim-toggle");
    EXPECT_FALSE(Record().aim_toggle) << "the previous settings stay in force";
    EXPECT_EQ(ui.modern_overlay, "save-error");
    EXPECT_TRUE(ui.save_error_pending);
    ASSERT_TRUE(ui.pending_modern_settings.has_value());
    // The rejected edit waits here, apart from the record in force, until it is retried or
    // dropped.
    EXPECT_TRUE(ui.pending_modern_settings->aim_toggle);
    EXPECT_EQ(ui.dialog_note, "Could not save. Your previous settings are still active.");
    Click("mc-tab-settings");
    EXPECT_FALSE(ui.modern_settings_tab) << "the page behind the panel does nothing";
    fs::create_directories(profile);
    // Saves the pending record itself, so the user does not have to repeat the edit.
    Click("mc-save-retry", true);
    EXPECT_TRUE(Record().aim_toggle);
    EXPECT_EQ(ui.modern_overlay, "");
    EXPECT_FALSE(ui.save_error_pending);
    ASSERT_TRUE(fs::exists(profile / "modern-controls.ini"));
}

TEST_F(ModernActions, CapturesStartOnlyWithADeviceAndFinishThroughTheRules) {
    Use(Device::sdl);
    // Disconnected after Use, which leaves a slot number in range. The capture is therefore turned
    // down for the connection alone.
    ui.device_connected[4] = false;
    Click("mc-capture-1");
    EXPECT_EQ(ui.modern_overlay, "") << "no connected controller";
    Use(Device::xinput);
    Click("mc-bind-menu");
    EXPECT_EQ(ui.modern_overlay, "palette");
    Click("mc-palette-1", true);
    EXPECT_EQ(ui.modern_overlay, "capture");
    // Focus is to go back to the button that opened the palette, not to the palette entry that was
    // clicked.
    EXPECT_EQ(ui.focus_return_id, "action-mc-bind-menu");
    EXPECT_EQ(ui.modern_capture_action, fire);
    // The clock stands at 10 and a capture lasts 12 seconds.
    EXPECT_DOUBLE_EQ(ui.modern_capture_deadline, 22.0);
    // Handed in directly, as if the pad had sent input 3. It passes through the same rules as a
    // click and is saved.
    ui.FinishModernCapture(3);
    EXPECT_EQ(Record().pad[fire], 3);
    EXPECT_EQ(ui.selected_input, 3);
    // Adding an input: the captured one opens its picker.
    Click("mc-add-key");
    EXPECT_EQ(ui.modern_capture_action, -2);
    ui.FinishModernCapture(4);
    EXPECT_EQ(ui.modern_overlay, "picker");
    EXPECT_EQ(ui.selected_input, 4);
    // The stick roles.
    ui.modern_overlay.clear();
    // Number -11 is not the left stick, so asking it to move sets movement_stick to 1, and asking
    // it to look gives movement back to the left stick as 0.
    ui.selected_input = -11;
    Click("mc-stick-move");
    EXPECT_EQ(Record().movement_stick, 1);
    ui.selected_input = -11;
    Click("mc-stick-look");
    EXPECT_EQ(Record().movement_stick, 0);
}

}  // namespace
}  // namespace zvk::launcher
