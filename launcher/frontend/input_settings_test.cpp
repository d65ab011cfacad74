// The input settings files and devices on the main document: what the saves write and show, the
// readers' edge cases, the device choice with its exclusions, the assignment texts and the
// device picker's markup.
#include "launcher/frontend/testing/frontend_test_support.h"

#include "platform/file.h"

#include <unistd.h>

namespace zvk::launcher {
namespace {

using testing::ReadText;
namespace fs = std::filesystem;

// Four characters of prefix and 64 lower-case hex digits, 68 in total. The case of the digits
// matters: the reader refuses the same key written with 'C'.
const std::string sdl_key = "sdl:" + std::string(64, 'c');

/// The text with the lines of the keys given removed and other lines replaced ("key" -> line).
std::string Edited(std::string text, const std::vector<std::string>& dropped,
                   const std::vector<std::pair<std::string, std::string>>& replaced = {}) {
    // Works line by line on the part before '='. A dropped key wins over a replacement for the
    // same key, and when two replacements name one key the later takes effect. A replacement for a
    // key that the text lacks adds nothing.
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        // On a last line without a line feed, end is npos. substr then takes the rest of the text,
        // and start moves to the size, which ends the loop.
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        const std::string key = line.substr(0, line.find('='));
        if (std::find(dropped.begin(), dropped.end(), key) != dropped.end()) continue;
        std::string kept = line;
        for (const auto& [name, replacement] : replaced) {
            if (name == key) kept = replacement;
        }
        // The line feed is added even where the source line had none, so a replacement may carry
        // extra ones: "stick=0\n" comes out as "stick=0" followed by a blank line, which is how
        // the blank-line case below is made.
        out += kept + "\n";
    }
    return out;
}

// Adds simulated XInput pads to the main document fixture. The tests set the launcher's state
// directly, run its saves and refreshes, and then check both the files in the profile folder and
// the text on the page.
class InputSettings : public testing::MainDocumentTest {
protected:
    /// XInput pads 0-3 connected as `connected` says.
    void ConnectXInput(std::array<bool, 4> connected) {
        pads = connected;
        // The callback reads the pads member when it is called, not a copy taken here. The index
        // is tested before the array is read, so an index of 4 or more reports no pad. The state
        // is filled in just for a connected pad.
        ui->xinput_get_state = [this](std::uint32_t index, host::XInputState* state) -> std::uint32_t {
            if (index < 4 && pads[index]) {
                *state = host::XInputState{};
                return 0;
            }
            return 1167;
        };
        // Installing the callback changes nothing by itself. This refresh polls the pads and
        // resolves the players' devices again, so a test can read resolved_devices straight after
        // ConnectXInput.
        ui->RefreshDeviceStates();
    }
    std::array<bool, 4> pads{};
};

// File names count players from one while the code counts from zero: player 0 has no number,
// player 1 gets "-2" and player 3 gets "-4". The keyboard file's name takes its player from the
// Ui, hence the change of current_player.
TEST_F(InputSettings, FileNamesPresetsAndKeyNames) {
    EXPECT_EQ(ControllerFileName(0), "controller.ini");
    EXPECT_EQ(ControllerFileName(3), "controller-4.ini");
    EXPECT_EQ(ModernControlsFileName(1), "modern-controls-2.ini");
    ui->current_player = 2;
    EXPECT_EQ(PcInputFileName(*ui), "pc-input-3.ini");

    // The key blocks are written out because the launcher holds them twice: MakeKeyboardPreset
    // sets single keys over the defaults, while InputPresetName compares with constant arrays.
    // Both must change together or a fresh preset would be shown as "Custom". Expert differs from
    // Normal at indexes 0, 1, 10 and 11: 32, 17 become 257, 256, and 256, 257 become 32, 17.
    const std::array<std::int32_t, 20> normal{32, 17, 1, 9, 38, 40, 37, 39, 81, 2, 256, 257, 74, 76, 87, 83, 65, 68, 16, 69};
    const std::array<std::int32_t, 20> expert{257, 256, 1, 9, 38, 40, 37, 39, 81, 2, 32, 17, 74, 76, 87, 83, 65, 68, 16, 69};
    EXPECT_EQ(MakeKeyboardPreset(false).key, normal);
    EXPECT_EQ(MakeKeyboardPreset(true).key, expert);
    EXPECT_EQ(MakeKeyboardPreset(true).modern, 1);
    EXPECT_EQ(MakeKeyboardPreset(true).mouse_aim, 1);
    EXPECT_EQ(MakeKeyboardPreset(false).mouse_sensitivity, 100);

    // A keyboard player's preset is recognised by the key block alone.
    ui->controller_configs[2].device = host::device_keyboard_mouse;
    ui->pc_input[2] = MakeKeyboardPreset(true);
    EXPECT_EQ(ui->InputPresetName(), "Expert");
    // Sensitivity is not part of the comparison, so 250 still gives "Default". One changed key is
    // enough for "Custom", since the whole block must be equal.
    ui->pc_input[2] = host::PcInputSettings{};
    ui->pc_input[2].mouse_sensitivity = 250;
    EXPECT_EQ(ui->InputPresetName(), "Default");
    ui->pc_input[2].key[5] = 0;
    EXPECT_EQ(ui->InputPresetName(), "Custom");
    // With a pad as the device, PlayerUsesKeyboard is false and the name comes from the controller
    // map instead. That map is still the default one, although the keyboard block of the same
    // player is custom.
    ui->controller_configs[2].device = 1;
    EXPECT_EQ(ui->InputPresetName(), "Default");
    ui->controller_configs[2].map = {0, 1, 25, 6, 11, 12, 13, 14, 9, 23, 2, 7, -1, -1};
    EXPECT_EQ(ui->InputPresetName(), "Normal");

    // Codes fall into three groups: the mouse and wheel codes named in the switch, codes 1 to 255
    // looked up in the platform's table, and the rest. 7 and 255 are in range but have no name
    // there, and 258 and -1 are out of range, so these four fall back to "Key" and the number.
    const std::pair<std::int32_t, const char*> names[] = {
        {0, "Unbound"},   {1, "Mouse left"},  {2, "Mouse right"}, {4, "Mouse middle"}, {5, "Mouse side 1"},
        {6, "Mouse side 2"}, {256, "Wheel up"}, {257, "Wheel down"}, {32, "Space"},   {0x60, "Num 0"},
        {0x74, "F5"},     {65, "A"},          {49, "1"},          {38, "Up"},          {13, "Enter"},
        {0x21, "Page Up"}, {7, "Key 7"},      {255, "Key 255"},   {258, "Key 258"},    {-1, "Key -1"},
    };
    for (const auto& [code, name] : names) EXPECT_EQ(KeyName(code), name) << code;
}

// What each save writes reads back through the game's own readers as the record saved.
TEST_F(InputSettings, EveryFileTheLauncherWritesIsAcceptedByTheGamesReader) {
    // The first save is compared byte for byte with a literal, which pins the order of the lines
    // and the default values. A round trip alone would miss a change made to the writer and the
    // reader alike.
    ASSERT_TRUE(ui->SaveControllerProfile());
    EXPECT_EQ(ReadText(profile / "controller.ini"),
              "version=1\ndevice=-1\nstick=0\ndeadzone=7849\nthreshold=8689\ntrigger=3855\ninvert_x=0\ninvert_y=0\n"
              "map0=0\nmap1=1\nmap2=23\nmap3=6\nmap4=11\nmap5=12\nmap6=13\nmap7=14\nmap8=9\nmap9=10\nmap10=22\n"
              "map11=21\nmap12=20\nmap13=19\n");
    struct ControllerCase {
        std::int32_t device;
        std::string key;
    };
    // The keyboard, no device, two pads by number, and a pad named by its key. The keyed case
    // comes last on purpose: it is what player 3 is left with when the slot is checked after the
    // loops.
    const ControllerCase controllers[] = {{-3, ""}, {-2, ""}, {0, ""}, {3, ""}, {-4, sdl_key}};
    for (std::int32_t player = 0; player < 4; ++player) {
        for (const ControllerCase& c : controllers) {
            ui->current_player = player;
            host::ControllerConfig& config = ui->controller_configs[static_cast<std::size_t>(player)];
            config.device = c.device;
            config.device_key = c.key;
            // 26 is the top of the accepted range, as 27 is refused in the reader test below.
            // Using the player as the index changes a different button for each player.
            config.map[static_cast<std::size_t>(player)] = 26;
            config.invert_y = 1;
            ASSERT_TRUE(ui->SaveControllerProfile());
            host::ControllerConfig read;
            ASSERT_TRUE(host::parse_controller_config(ReadText(profile / ControllerFileName(player)), read)) << c.device;
            EXPECT_EQ(host::format_controller_config(read), host::format_controller_config(config));
        }
    }
    // The stored profile keeps -4 and the key. ApplyControllerProfile replaces the device with the
    // claimed slot in a copy, and that copy goes to controller_assignment. The four players used
    // the same key and the last still gets slot 4.
    EXPECT_EQ(ui->controller_assignment.configs[3].device, 4) << "the key's slot";

    for (const host::PcInputSettings& written : {host::PcInputSettings{}, MakeKeyboardPreset(false), MakeKeyboardPreset(true)}) {
        ui->current_player = 1;
        ui->pc_input[1] = written;
        ui->pc_input[1].rumble_strength = 40;
        ASSERT_TRUE(ui->SavePcInput());
        host::PcInputSettings read;
        ASSERT_TRUE(host::parse_pc_input(ReadText(profile / "pc-input-2.ini"), read));
        EXPECT_EQ(read, ui->pc_input[1]);
        EXPECT_EQ(read.key[4], written.key[4]) << "the keyboard file keeps arrow keys";
    }

    // The modern format does not keep arrow keys, unlike the keyboard file checked above. The up
    // arrow set here is written as 0, so the expected record has to be changed to 0 before it is
    // compared with the one read back.
    host::PlayerInputSettings modern;
    modern.enabled = true;
    modern.glyph_style = 2;
    modern.key[host::binding::menu_back] = host::vk::up;
    ui->current_player = 0;
    ASSERT_TRUE(ui->SaveModernControls(modern));
    const std::string modern_text = ReadText(profile / "modern-controls.ini");
    EXPECT_NE(modern_text.find("\nkey.menu_back=0\n"), std::string::npos) << "an arrow key is saved as 0";
    host::PlayerInputSettings read;
    ASSERT_TRUE(host::parse_modern_controls(modern_text, read));
    modern.key[host::binding::menu_back] = 0;
    EXPECT_EQ(host::format_modern_controls(read), host::format_modern_controls(modern));
    // The save stores the record as it was passed in, so the comparison is made on the formatted
    // text, where the arrow key is 0 on both sides.
    EXPECT_EQ(host::format_modern_controls(ui->modern_settings[0]), modern_text);
    EXPECT_EQ(ui->dialog_note, "Saved");

    // The exclusions a device choice writes.
    ConnectXInput({true, false, false, false});
    // Taking pad 0 and then leaving it for the keyboard excludes that pad from automatic choice,
    // so the exclusions file has an entry to read back.
    ASSERT_TRUE(ui->SaveDeviceAssignment(0));
    ASSERT_TRUE(ui->SaveDeviceAssignment(host::device_keyboard_mouse));
    std::set<std::string> excluded;
    ASSERT_TRUE(host::parse_controller_auto_config(ReadText(profile / "controller-auto.ini"), excluded));
    EXPECT_EQ(excluded, ui->controller_assignment.excluded);
}

// The readers' edge cases, through the readers the launcher and the game share.
TEST_F(InputSettings, TheReadersRefuseWhatTheFormatsDoNotAllow) {
    const std::string controller = host::format_controller_config(host::ControllerConfig{});
    const std::string key_line = "device_key=" + sdl_key;
    // 11 characters of "device_key=" and the 68 of the key.
    ASSERT_EQ(key_line.size(), 79u);
    std::string crlf;
    for (const char c : controller) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // A device key goes with version 2 and device -4 together; a key under version 1 or with
    // device 0 is refused. Numbers must be in their plain form, so "05", "+5", "-0" and " 5" fail
    // although they would convert. Entry 3 is used again by its index after the loop, so new cases
    // must not be put before it.
    const Case controller_cases[] = {
        {"defaults", controller, true},
        {"version 1 with a key", controller + key_line + "\n", false},
        {"version 2 with device 0", Edited(controller, {}, {{"version", "version=2"}, {"device", "device=0"}}) + key_line + "\n", false},
        {"version 2, -4 and a key", Edited(controller, {}, {{"version", "version=2"}, {"device", "device=-4"}}) + key_line + "\n", true},
        {"map0 05", Edited(controller, {}, {{"map0", "map0=05"}}), false},
        {"map0 +5", Edited(controller, {}, {{"map0", "map0=+5"}}), false},
        {"map0 -0", Edited(controller, {}, {{"map0", "map0=-0"}}), false},
        {"map0 blank 5", Edited(controller, {}, {{"map0", "map0= 5"}}), false},
        {"map0 27", Edited(controller, {}, {{"map0", "map0=27"}}), false},
        {"map0 -2", Edited(controller, {}, {{"map0", "map0=-2"}}), false},
        {"map0 -1", Edited(controller, {}, {{"map0", "map0=-1"}}), true},
        {"CR LF", crlf, true},
        {"no last line feed", controller.substr(0, controller.size() - 1), true},
        {"a blank line", Edited(controller, {}, {{"stick", "stick=0\n"}}), false},
        {"a second line feed at the end", controller + "\n", false},
        {"a 129-character line", Edited(controller, {}, {{"map0", "map0=" + std::string(124, '1')}}), false},
        {"upper-case hex",
         Edited(controller, {}, {{"version", "version=2"}, {"device", "device=-4"}}) + "device_key=sdl:" + std::string(64, 'C') + "\n",
         false},
    };
    for (const Case& c : controller_cases) {
        host::ControllerConfig config;
        // A marker that the texts do not hold, as the default is 7849. If the reader wrote fields
        // before it found the bad line, the marker would be gone after a refusal.
        config.deadzone = 1;
        EXPECT_EQ(host::parse_controller_config(c.text, config), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(config.deadzone, 1) << c.name << ": the record is untouched";
        }
    }
    // Formatting a keyed record must choose version 2 and add the key line by itself, or the text
    // would not come back the same.
    host::ControllerConfig by_key;
    ASSERT_TRUE(host::parse_controller_config(controller_cases[3].text, by_key));
    EXPECT_EQ(host::format_controller_config(by_key), controller_cases[3].text) << "written back unchanged";

    // Modern controls.
    const std::string modern = host::format_modern_controls(host::PlayerInputSettings{});
    // Collects the pad and key lines of the actions from dpad_up to the end of the table. A
    // version 8 text must not have them, so they are dropped to build a valid one. This relies on
    // the table's order: an action new in version 9 must not stand before dpad_up.
    std::vector<std::string> since_nine;
    for (std::size_t action = host::binding::dpad_up; action < host::modern_binding_count; ++action) {
        since_nine.push_back("pad." + std::string(host::modern_bindings[action].name));
        since_nine.push_back("key." + std::string(host::modern_bindings[action].name));
    }
    // The names of the look block, 17 settings and then key0 to key19. Edited compares whole keys,
    // so a look setting missing from this list would stay in the text, and the case would test a
    // partly removed block instead of an absent one.
    std::vector<std::string> look_lines;
    for (const char* line : {"version", "mouse_aim", "mouse_sensitivity", "mouse_invert_y", "dual_stick", "aim_sensitivity",
                                    "aim_deadzone", "aim_invert_y", "modern", "mouse_aim_sensitivity", "camera_sensitivity",
                                    "aim_curve", "mouse_vertical_sensitivity", "stick_vertical_sensitivity", "mouse_invert_x",
                                    "aim_invert_x", "rumble_strength"})
        look_lines.push_back(std::string("look.") + line);
    for (int key = 0; key < 20; ++key) look_lines.push_back("look.key" + std::to_string(key));
    const Case modern_cases[] = {
        {"defaults", modern, true},
        {"move_forward on pad 0", Edited(modern, {}, {{"pad.move_forward", "pad.move_forward=0"}}), false},
        {"move_forward on pad -1", Edited(modern, {}, {{"pad.move_forward", "pad.move_forward=-1"}}), true},
        {"no look block", Edited(modern, look_lines), false},
        {"look mouse_aim 0", Edited(modern, {}, {{"look.mouse_aim", "look.mouse_aim=0"}}), false},
        {"version 8 with version 9 keys", Edited(modern, {}, {{"version", "version=8"}}), false},
    };
    for (const Case& c : modern_cases) {
        host::PlayerInputSettings settings;
        settings.glyph_style = 1;
        EXPECT_EQ(host::parse_modern_controls(c.text, settings), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(settings.glyph_style, 1) << c.name;
        }
    }
    // Reading version 8 also converts it. Pad button 11 on menu_up moves to dpad_up and leaves
    // menu_up at -1. Jump on key 49 meets the default of equip_pistol, an action the old text does
    // not bind, so the default gives way and becomes 0.
    host::PlayerInputSettings eight;
    ASSERT_TRUE(host::parse_modern_controls(
        Edited(modern, since_nine, {{"version", "version=8"}, {"pad.menu_up", "pad.menu_up=11"}, {"key.jump", "key.jump=49"},
                                    {"key.menu_confirm", "key.menu_confirm=38"}}),
        eight));
    EXPECT_EQ(eight.pad[host::binding::menu_up], -1);
    EXPECT_EQ(eight.pad[host::binding::dpad_up], 11);
    EXPECT_EQ(eight.key[host::binding::equip_pistol], 0) << "its default 49 is jump's";
    EXPECT_EQ(eight.key[host::binding::menu_confirm], 0) << "an arrow key read becomes 0";

    // Keyboard and mouse, version 4: rumble strength is supplied, never read.
    const std::string pc = host::format_pc_input(host::PcInputSettings{});
    host::PcInputSettings four;
    // Starts at 50 so that the 0 afterwards shows the reader set the field rather than left it
    // alone. A version 4 text that does contain the line is refused, as the last check here shows.
    four.rumble_strength = 50;
    ASSERT_TRUE(host::parse_pc_input(Edited(pc, {"rumble_strength"}, {{"version", "version=4"}}), four));
    EXPECT_EQ(four.rumble_strength, 0);
    EXPECT_FALSE(host::parse_pc_input(Edited(pc, {}, {{"version", "version=4"}}), four));
}

TEST_F(InputSettings, AFolderThatRefusesWritesKeepsEveryOldFile) {
    // The three files must exist before the folder is closed, so that there is old content for a
    // failed save to keep.
    ASSERT_TRUE(ui->SaveControllerProfile());
    ASSERT_TRUE(ui->SavePcInput());
    ASSERT_TRUE(ui->SaveModernControls(host::PlayerInputSettings{}));
    const std::string before = ReadText(profile / "controller.ini");
    fs::permissions(profile, fs::perms::owner_read | fs::perms::owner_exec);
    // Permissions do not stop the superuser; an immutable folder does.
    const bool immutable = ::geteuid() == 0 && std::system(("chattr +i '" + profile.string() + "' 2>/dev/null").c_str()) == 0;
    // Reopens the folder on every way out of the test, including the early return of the skip. The
    // immutable flag has to go first, because the mode of an immutable folder cannot be changed.
    struct Writable {
        Writable(fs::path path, bool set) : folder(std::move(path)), immutable(set) {}
        fs::path folder;
        bool immutable;
        ~Writable() {
            if (immutable) std::system(("chattr -i '" + folder.string() + "'").c_str());
            fs::permissions(folder, fs::perms::owner_all);
        }
    };
    std::optional<Writable> writable;
    // Built in place, since the destructor of a temporary would reopen the folder at once. The
    // optional lets the test reopen it early with reset.
    writable.emplace(profile, immutable);
    std::string error;
    // A real write decides whether the folder is closed, as neither the mode nor chattr is certain
    // to work on a given system. If the probe succeeds, the failures expected below could not
    // happen and the test is skipped.
    const bool refused = !platform::write_file_synced(profile / "probe", std::string_view("x"), error);
    if (!refused) GTEST_SKIP() << "this folder cannot be made read-only";
    // Makes the record differ from the file, where stick is 0, so an unchanged file shows that
    // nothing was written. The status is emptied so that its text must come from the save that
    // follows.
    ui->controller_configs[0].stick = 1;
    ui->SetText("status", "");
    EXPECT_FALSE(ui->SaveControllerProfile());
    EXPECT_EQ(Text("status"), "Cannot save settings.");
    EXPECT_FALSE(ui->SavePcInput());
    EXPECT_FALSE(ui->SaveModernControls(host::PlayerInputSettings{}));
    EXPECT_EQ(ui->modern_overlay, "save-error");
    EXPECT_TRUE(ui->save_error_pending);
    EXPECT_TRUE(ui->pending_modern_settings.has_value()) << "kept for a retry";
    writable.reset();
    EXPECT_EQ(ReadText(profile / "controller.ini"), before);
    // The new text is first written under a name containing ".ui.tmp" in the same folder. A failed
    // save must leave no such file behind.
    for (const fs::directory_entry& entry : fs::directory_iterator(profile))
        EXPECT_EQ(entry.path().filename().string().find(".ui.tmp"), std::string::npos) << entry.path();
}

TEST_F(InputSettings, AnUnreadableModernProfileIsNeverOverwritten) {
    // Two lines are too few for the reader, so the file exists but does not parse.
    // LoadModernControls marks player 1 for that, while player 0, whose file is not there, stays
    // writable.
    std::ofstream(profile / "modern-controls-2.ini") << "version=9\nenabled=1\n";
    ui->LoadModernControls();
    EXPECT_FALSE(ui->modern_profile_unreadable[0]) << "a missing file is no failure";
    EXPECT_TRUE(ui->modern_profile_unreadable[1]);
    ui->current_player = 1;
    // The save returns at the unreadable mark, before it writes or touches the error state. That
    // is why no retry is pending, unlike after a write that failed.
    EXPECT_FALSE(ui->SaveModernControls(host::PlayerInputSettings{}));
    EXPECT_EQ(ReadText(profile / "modern-controls-2.ini"), "version=9\nenabled=1\n");
    EXPECT_FALSE(ui->save_error_pending) << "nothing tried, nothing to retry";
}

// In the controllers popup a success note is left out and its element hidden, while failures and
// device trouble are shown. A capture in progress, marked by a row of 0 or more, lets its prompts
// through as well. Other popups show the success note.
TEST_F(InputSettings, TheControllersPopupShowsOnlyFailuresAndDeviceTrouble) {
    ui->OpenPopup("controllers");
    ui->SetText("dialog-note", "Saved. Applied to the game immediately.");
    EXPECT_EQ(Text("dialog-note"), "");
    EXPECT_FALSE(Find("dialog-note")->IsVisible(false));
    for (const char* kept : {"That device is disconnected or belongs to another player. Choose an available device.",
                             "Could not save keyboard settings.", "Capture timed out. No binding was changed.",
                             "Controller disconnected. Select a device and retry."}) {
        ui->SetText("dialog-note", kept);
        EXPECT_EQ(Text("dialog-note"), kept);
        EXPECT_TRUE(Find("dialog-note")->IsVisible(false));
    }
    ui->pad_capture_row = 2;
    ui->SetText("dialog-note", "Release all controls first...");
    EXPECT_EQ(Text("dialog-note"), "Release all controls first...") << "a pending capture's note";
    ui->pad_capture_row = -1;
    ui->OpenPopup("audio");
    ui->SetText("dialog-note", "Saved. Applied to the game immediately.");
    EXPECT_EQ(Text("dialog-note"), "Saved. Applied to the game immediately.");
}

TEST_F(InputSettings, ResolutionKeepsPicksAndGivesPlayerOneTheKeyboard) {
    // Sets the applied configurations, which Resolve works from, and not the stored ones in
    // controller_configs.
    for (host::ControllerConfig& config : ui->controller_assignment.configs) config.device = host::device_automatic;
    ConnectXInput({false, true, false, false});
    EXPECT_EQ(ui->resolved_devices, (std::array<std::int32_t, 4>{1, -2, -2, -2})) << "two automatic players, one pad";
    ConnectXInput({false, false, false, false});
    EXPECT_EQ(ui->resolved_devices[0], 1) << "a kept pick needs no connection";
    // -1 clears the remembered pick. With no pad connected, player 1 then falls back to the
    // keyboard, -3, and the others get no device, -2.
    ui->controller_assignment.last_automatic[0] = -1;
    ui->RefreshDeviceStates();
    EXPECT_EQ(ui->resolved_devices, (std::array<std::int32_t, 4>{-3, -2, -2, -2}));
    // The order of the two calls matters: pad 1 connects alone and is picked by player 1. When pad
    // 0 joins, that pick holds and pad 0 goes to player 2, though a fresh choice by number would
    // start with pad 0.
    ConnectXInput({false, true, false, false});
    ConnectXInput({true, true, false, false});
    EXPECT_EQ(ui->resolved_devices[0], 1) << "kept though 0 connected first in id order";
    EXPECT_EQ(ui->resolved_devices[1], 0);
    // A configuration change for the player forgets the pick.
    host::ControllerConfig changed = ui->controller_assignment.configs[0];
    changed.device = host::device_none;
    ui->controller_assignment.Store(0, changed);
    EXPECT_EQ(ui->controller_assignment.last_automatic[0], -1);
}

// The steps build on each other: player 1 takes pad 0, leaves it for the keyboard, and player 2
// then takes the pad. The exclusions file appears with the first change and afterwards stays,
// holding just its version line when the set is empty.
TEST_F(InputSettings, ChoosingDevicesMovesTheirExclusions) {
    ConnectXInput({true, false, false, false});
    ui->OpenPopup("controllers");
    ASSERT_TRUE(ui->SaveDeviceAssignment(0));
    EXPECT_FALSE(fs::exists(profile / "controller-auto.ini")) << "no exclusion changed";
    EXPECT_EQ(ui->resolved_devices[0], 0);
    // Leaving "xinput:0" for the keyboard keeps automatic choice off it.
    ASSERT_TRUE(ui->SaveDeviceAssignment(host::device_keyboard_mouse));
    EXPECT_EQ(ReadText(profile / "controller-auto.ini"), "version=1\nexclude=xinput:0\n");
    EXPECT_TRUE(ReadText(profile / "controller.ini").starts_with("version=1\ndevice=-3\n"));
    // Another player takes it explicitly: the exclusion goes.
    ui->current_player = 1;
    ASSERT_TRUE(ui->SaveDeviceAssignment(0));
    EXPECT_EQ(ReadText(profile / "controller-auto.ini"), "version=1\n");
    EXPECT_EQ(ui->resolved_devices, (std::array<std::int32_t, 4>{-3, 0, -2, -2}));
    // Held by player 2, or not connected: refused, nothing changes.
    ui->current_player = 2;
    // Pad 0 is held by player 2, pad 3 is not connected, and the keyboard is held by player 1, so
    // each device is refused for its own reason.
    for (const std::int32_t device : {0, 3, host::device_keyboard_mouse}) {
        EXPECT_FALSE(ui->SaveDeviceAssignment(device)) << device;
        EXPECT_EQ(Text("dialog-note"), "That device is disconnected or belongs to another player. Choose an available device.");
    }
    EXPECT_FALSE(fs::exists(profile / "controller-3.ini"));
    // With 64 exclusions stored, leaving a pad cannot exclude it: nothing is written.
    ui->current_player = 1;
    // Fills the set with 64 different well-formed keys: the number is padded with zeros to 64 hex
    // digits, and the buffer has one more place for the terminator. They are put in memory only,
    // so a file that still holds just its version line shows that no later step wrote the set.
    for (int i = 0; i < 64; ++i) {
        char hex[65];
        std::snprintf(hex, sizeof hex, "%064x", i);
        ui->controller_assignment.excluded.insert("sdl:" + std::string(hex));
    }
    const std::string controller_before = ReadText(profile / "controller-2.ini");
    // Giving up pad 0 would need a 65th exclusion. The refusal has to come before the profile is
    // saved, so both the file and the device in memory stay as they were.
    EXPECT_FALSE(ui->SaveDeviceAssignment(host::device_none));
    EXPECT_EQ(Text("dialog-note"), "Could not save the controller removal preference.");
    EXPECT_EQ(ReadText(profile / "controller-2.ini"), controller_before);
    EXPECT_EQ(ReadText(profile / "controller-auto.ini"), "version=1\n");
    EXPECT_EQ(ui->controller_configs[1].device, 0);
    // Automatic excludes nothing and works with a full set.
    EXPECT_TRUE(ui->SaveDeviceAssignment(host::device_automatic));
    EXPECT_EQ(ReadText(profile / "controller-auto.ini"), "version=1\n");
}

TEST_F(InputSettings, ADisconnectedStoredPadStaysAndSaysSo) {
    ui->OpenPopup("controllers");
    for (const std::string id : {"assignment", "tab-device0", "tab-device1", "tab-device2", "tab-device3", "action-learn0"})
        AddElement(id);
    // The stored and the applied configuration are both set by hand, because no save runs here to
    // copy one to the other.
    ui->controller_configs[0].device = 2;
    ui->controller_assignment.configs[0].device = 2;
    ui->controller_assignment.configs[1].device = host::device_keyboard_mouse;
    ConnectXInput({false, false, false, false});
    ui->RefreshAssignmentStatus();
    EXPECT_EQ(ui->resolved_devices[0], 2);
    EXPECT_EQ(Text("assignment"), "Reconnect or change device");
    // Pads are shown counting from one, so device 2 reads "XInput 3". A stored pad keeps its
    // assignment while offline, but learning a button is disabled until it is connected again.
    EXPECT_EQ(Text("tab-device0"), "Xbox / XInput 3 (offline)");
    EXPECT_EQ(Text("tab-device1"), "Keyboard");
    EXPECT_EQ(Text("tab-device2"), "Not connected");
    EXPECT_TRUE(Find("action-learn0")->HasAttribute("disabled"));
    ConnectXInput({false, false, true, false});
    ui->RefreshAssignmentStatus();
    EXPECT_EQ(Text("assignment"), "Assigned to Player 1");
    EXPECT_EQ(Text("tab-device0"), "Xbox / XInput 3");
    EXPECT_FALSE(Find("action-learn0")->HasAttribute("disabled"));
    // Changes the stored configuration alone, without a device refresh, so the assignment text
    // must follow the stored choice and not the device resolved earlier.
    ui->controller_configs[0].device = host::device_none;
    ui->RefreshAssignmentStatus();
    EXPECT_EQ(Text("assignment"), "Choose an input device");
}

TEST_F(InputSettings, ThePickerWithoutPadsOffersNothingToApply) {
    ConnectXInput({false, false, false, false});
    EXPECT_EQ(ui->DevicePickerMarkup(), "") << "closed";
    ui->device_picker_open = true;
    ui->picker_input_type = 0;
    const std::string none =
        "<div class=\"device-row\"><span>Controller</span><select id=\"available-device\" data-action=\"device\" "
        "disabled=\"disabled\"><option value=\"-2\">No available controllers</option></select>";
    std::string markup = ui->DevicePickerMarkup();
    EXPECT_NE(markup.find(none), std::string::npos) << markup;
    EXPECT_NE(markup.find("<button id=\"action-device-apply\" data-action=\"device-apply\" disabled=\"disabled\" "
                          "class=\"disabled\">Use device</button>"),
              std::string::npos)
        << markup;
    // The button reads "Add" for a player without a device and "Use device" for one who has a
    // choice stored. With no pad to offer it is disabled either way.
    ui->controller_configs[0].device = host::device_none;
    EXPECT_NE(ui->DevicePickerMarkup().find("class=\"disabled\">Add</button>"), std::string::npos);
    // A pad to offer; the keyboard another player holds.
    ConnectXInput({false, true, false, false});
    ui->controller_assignment.configs[1].device = host::device_keyboard_mouse;
    // ConnectXInput resolved the devices before player 2 was given the keyboard, so they are
    // resolved again for the picker to see who holds it.
    ui->RefreshDeviceStates();
    markup = ui->DevicePickerMarkup();
    EXPECT_NE(markup.find("<select id=\"available-device\" data-action=\"device\"><option value=\"1\" "
                          "selected=\"selected\">Xbox / XInput 2</option></select>"),
              std::string::npos)
        << markup;
    ui->picker_input_type = -3;
    markup = ui->DevicePickerMarkup();
    EXPECT_NE(markup.find("Mouse and keyboard belong to another player. Remove them there first."), std::string::npos);
    EXPECT_NE(markup.find("disabled=\"disabled\" class=\"disabled\">Add</button>"), std::string::npos);
    // The compact menu lists the pad player 1 has by automatic choice and leaves the keyboard out.
    const std::string menu = ui->DeviceMenuMarkup();
    EXPECT_NE(menu.find("<button id=\"action-mc-device-pick-1\" data-action=\"mc-device-pick-1\" class=\"mc-button "
                        "mc-device-option selected\"><span class=\"mc-device-option-copy\"><strong>Xbox / XInput 2</strong><span>XInput "
                        "\u00b7 Xbox layout</span></span><span class=\"mc-device-option-tag\">Selected</span></button>"),
              std::string::npos)
        << menu;
    // The doubled hyphen is the action's own hyphen followed by the minus sign of device -3.
    EXPECT_EQ(menu.find("mc-device-pick--3"), std::string::npos);
}

TEST_F(InputSettings, ThePickersActionsChooseADevice) {
    ConnectXInput({false, true, false, false});
    ui->OpenPopup("controllers");
    ClickAction("device-open");
    EXPECT_TRUE(ui->device_picker_open);
    EXPECT_EQ(ui->picker_input_type, 0);
    EXPECT_EQ(ui->picker_selection, 1) << "the automatic pick";
    // Changing the type also resets the selection: -1 selects automatic, and 0 goes back to the
    // pad in use. A type that does not exist or a device that is not connected is ignored, leaving
    // the previous value.
    Raise("change", "input-type", -1);
    EXPECT_EQ(ui->picker_selection, -1);
    Raise("change", "input-type", 7);
    EXPECT_EQ(ui->picker_input_type, -1) << "no such type";
    Raise("change", "input-type", 0);
    EXPECT_EQ(ui->picker_selection, 1);
    Raise("change", "device", 3);
    EXPECT_EQ(ui->picker_selection, 1) << "not connected";
    // Applying turns the automatic choice of pad 1 into an explicit one, so the stored device
    // changes from -1 to 1. Leaving that pad for the keyboard further down is therefore what
    // excludes xinput:1.
    ClickAction("device-apply");
    EXPECT_FALSE(ui->device_picker_open);
    EXPECT_EQ(ui->controller_configs[0].device, 1);
    // The modern page's device menu, which only a modern player has.
    ui->modern_settings[0].enabled = true;
    ClickAction("mc-device-pick--3");
    EXPECT_EQ(ui->controller_configs[0].device, -3);
    EXPECT_EQ(ReadText(profile / "controller-auto.ini"), "version=1\nexclude=xinput:1\n");
    ClickAction("device-remove");
    EXPECT_EQ(ui->controller_configs[0].device, -2);
}

}  // namespace
}  // namespace zvk::launcher
