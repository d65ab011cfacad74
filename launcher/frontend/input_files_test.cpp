// The input settings files and devices of a Ui without a document: saves by two processes at
// once, the poll of files other processes change, and the SDL controllers over the scripted
// library in the game program's folder.
#include "launcher/frontend/input_files_test_support.h"
#include "boot/services/config_file_reader.h"
#include "host/fake_sdl2/fake_sdl2_copy.h"
#include "launcher/frontend/frontend.h"
#include "platform/file.h"
#include "platform/text_encoding.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;
using host::fake_sdl2::add_controller;
using host::fake_sdl2::FakeSdl2Copy;
using host::fake_sdl2::Script;

using testing::WaitFor;
using testing::WriteText;

// Answers 1167 for every index and never writes the state, the same code GetPadState is expected
// to give below for a slot that has no pad.
std::uint32_t NoXInput(std::uint32_t, host::XInputState*) { return 1167; }

// Gives each test a profile folder of its own and an XInput that reports no pad, so a controller
// plugged into the machine running the tests cannot change a result. The folder is declared before
// the Ui, so it is created first and removed last.
class InputFiles : public ::testing::Test {
protected:
    InputFiles() {
        ui.profile_folder = folder.path();
        ui.xinput_get_state = &NoXInput;
    }
    test_support::TempFolder folder;
    Ui ui;
};

// Each process writes through a temporary of its own, so the file is always one whole save.
TEST_F(InputFiles, TwoProcessesSavingOneFileAThousandTimesEachLeaveAFileThatParses) {
    // The two processes save different settings (-3 here, 2 with deadzone 100 in the child), so
    // the last file shows which save won.
    ui.controller_configs[0].device = host::device_keyboard_mouse;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child builds its own Ui over the same folder and must leave through _exit: returning
    // would run the fixture's destructors and the rest of the test program a second time, in the
    // child.
    if (child == 0) {
        Ui other;
        other.profile_folder = folder.path();
        other.controller_configs[0].device = 2;
        other.controller_configs[0].deadzone = 100;
        bool all = true;
        // The save stands left of the && so that it still runs after an earlier one has failed;
        // the other way round, one failure would end the contention early.
        for (int i = 0; i < 1000; ++i) all = other.SaveControllerProfile() && all;
        ::_exit(all ? 0 : 1);
    }
    bool all = true;
    std::size_t torn = 0;
    for (int i = 0; i < 1000; ++i) {
        all = ui.SaveControllerProfile() && all;
        std::string text;
        host::ControllerConfig read;
        // Counts a file as torn when it was read but does not parse. A read that fails is not
        // counted, so the check is about contents alone.
        if (platform::read_regular_file(folder / "controller.ini", 4096, text) == platform::ReadFileResult::read &&
            !host::parse_controller_config(text, read))
            ++torn;
    }
    int status = 0;
    // The child must have finished before the file is read for the last time and the folder is
    // listed, or a save still under way could show its temporary.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's saves";
    EXPECT_TRUE(all);
    EXPECT_EQ(torn, 0u);
    host::ControllerConfig read;
    ASSERT_TRUE(host::parse_controller_config(test_support::read_file(folder / "controller.ini"), read));
    // Either process may have saved last. Device and deadzone are checked together, so a file
    // mixing both saves would not pass as the child's.
    EXPECT_TRUE(read.device == -3 || (read.device == 2 && read.deadzone == 100)) << read.device;
    // No temporary is left behind.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename(), "controller.ini");
}

// SDL2 is loaded from the game program's folder: the shell's program path, else the profile's
// frontend-runtime.txt.
TEST_F(InputFiles, TheRuntimeFolderIsTheGameProgramsFolder) {
    // Pairs of program path and expected folder. A trailing slash drops just the slash, the root
    // stays the root, and a bare name gives an empty path, not the working directory.
    const std::pair<const char*, const char*> paths[] = {
        {"/opt/zvk/bin/zvk-native-boot", "/opt/zvk/bin"}, {"/opt/zvk/bin/", "/opt/zvk/bin"}, {"/", "/"}, {"relative", ""}};
    for (const auto& [program, folder_of] : paths) {
        ui.last_snapshot.runtime_text = platform::utf16_of_utf8(program);
        EXPECT_EQ(ui.RuntimeFolder(), fs::path(folder_of)) << program;
    }
    // With the snapshot's path empty, the answer has to come from frontend-runtime.txt, which is
    // absent at first and then written twice.
    ui.last_snapshot.runtime_text.clear();
    EXPECT_EQ(ui.RuntimeFolder(), fs::path()) << "no file";
    // The bytes c3 a4 are one UTF-8 letter and must survive into the path, while the CRLF and the
    // blank line after it must not.
    WriteText(folder / "frontend-runtime.txt", "/srv/g\xc3\xa4me/zvk-native-boot\r\n\r\n");
    EXPECT_EQ(ui.RuntimeFolder(), fs::path("/srv/g\xc3\xa4me"));
    // A lone e4 opens a three-byte UTF-8 sequence, but the "m" after it is no continuation byte,
    // so the whole path is refused.
    WriteText(folder / "frontend-runtime.txt", "/srv/g\xe4me/zvk-native-boot\n");
    EXPECT_EQ(ui.RuntimeFolder(), fs::path()) << "not UTF-8";
}

class SdlDevices : public InputFiles {
protected:
    SdlDevices() : fake(folder.path(), ZVK_FAKE_SDL2_PATH) {
        // The program itself is never created in this fixture; its path matters because its parent
        // is the folder that receives the fake library.
        ui.last_snapshot.runtime_text = platform::utf16_of_utf8((folder / "zvk-native-boot").string());
    }
    Script& script() { return fake.script(); }
    FakeSdl2Copy fake;
};

TEST_F(SdlDevices, ARepluggedPadKeepsItsSlotAndReadsInXInputForm) {
    host::fake_sdl2::Device& pad = add_controller(script(), 0, 3, 0x40, "/dev/input/event9", "", "Arcade Pad");
    // SDL counts stick axes positive downwards and XInput upwards, so vertical values change sign:
    // 32767 becomes -32767. Negating the -32768 below would give 32768, which does not fit 16
    // bits, so 32767 is expected there.
    pad.axes[1] = 32767;
    pad.axes[3] = -32768;
    pad.axes[4] = 32767;
    // SDL buttons 0 and 14 are A and d-pad right, which XInput reports as bits 0x1000 and 0x0008.
    pad.buttons[0] = true;
    pad.buttons[14] = true;
    // SDL's controller type for a PlayStation 5 pad, from which the slot's kind 3 is expected.
    pad.type = 7;
    ui.RefreshDeviceStates();
    ASSERT_TRUE(ui.sdl_controllers.ready()) << "SDL2 from the game program's folder";
    ASSERT_TRUE(ui.device_connected[4]);
    EXPECT_EQ(DeviceLabel(ui, 4), "Arcade Pad");
    EXPECT_EQ(ui.device_slots[4].kind, 3) << "PlayStation 5 symbols";
    const std::string key = ui.device_slots[4].key;
    // Rebuilds the identity by hand: 16 GUID bytes counting up from 0x40 as lower-case hex ("4041"
    // to "4f"), then "|path|" and the device path. Saved files hold this hash, so a change to the
    // recipe would orphan the keys users already have.
    EXPECT_EQ(key, host::hash_device_identity([] {
                  std::string guid;
                  for (int i = 0; i < 16; ++i) {
                      static constexpr char hex[] = "0123456789abcdef";
                      guid += hex[(0x40 + i) >> 4];
                      guid += hex[(0x40 + i) & 15];
                  }
                  return guid;
              }() + "|path|/dev/input/event9"));
    host::XInputState state{};
    ASSERT_EQ(GetPadState(ui, 4, &state), 0u);
    EXPECT_EQ(state.gamepad.thumb_ly, -32767) << "pushed fully down";
    EXPECT_EQ(state.gamepad.thumb_ry, 32767) << "fully up";
    EXPECT_EQ(state.gamepad.left_trigger, 255);
    EXPECT_EQ(state.gamepad.buttons, 0x1000 | 0x0008);
    EXPECT_EQ(state.packet, 0u);
    // Slot 5 has no pad yet and 20 is far past the slots in use; both must answer like an
    // unplugged pad.
    EXPECT_EQ(GetPadState(ui, 5, &state), 1167u);
    EXPECT_EQ(GetPadState(ui, 20, &state), 1167u);
    EXPECT_EQ(GetPadState(ui, 0, &state), 1167u) << "no XInput here";

    // Unplugged: the slot keeps its key; plugged back under a new instance it is slot 4 again.
    pad.attached = false;
    ui.RefreshDeviceStates();
    EXPECT_FALSE(ui.device_connected[4]);
    EXPECT_EQ(ui.device_slots[4].key, key);
    // A second pad appears while the first is away. It must go to slot 5, since slot 4 is still
    // held by the first pad's key.
    add_controller(script(), 1, 4, 0x70, "/dev/input/event10", "", "Other Pad");
    pad.attached = true;
    // With the instance number changed, the key is what ties the pad back to slot 4.
    pad.instance = 12;
    // One refresh may not be enough, as new devices show up with the next scan; the refresh is
    // repeated until both pads are connected.
    EXPECT_TRUE(WaitFor([&] {
        ui.RefreshDeviceStates();
        return ui.device_connected[4] && ui.device_connected[5];
    })) << "after the next scan";
    EXPECT_EQ(ui.device_slots[4].key, key);
    EXPECT_EQ(DeviceLabel(ui, 5), "Other Pad");
}

// An Xbox-type pad is XInput's where XInput's entry points exist, else an ordinary SDL pad.
TEST_F(SdlDevices, XboxPadsAreLeftToXInputWhereItsEntryPointsExist) {
    host::fake_sdl2::Device& xbox = add_controller(script(), 0, 3, 0x40, "/dev/input/event9", "", "Xbox pad");
    // SDL's type for an Xbox One pad. The second pad is recognised by byte 14 of its GUID instead,
    // so an empty slot 4 shows that both ways of spotting an XInput pad work.
    xbox.type = 2;
    host::fake_sdl2::Device& marked = add_controller(script(), 1, 4, 0x50, "/dev/input/event8", "", "Marked pad");
    marked.guid[14] = 'x';
    // The library's entry point tells the Ui that XInput exists, while xinput_get_state is the
    // function that reads pads. The test sets them separately, and the reader below reports pad 1
    // alone.
    ui.xinput_library.get_state = &NoXInput;
    ui.xinput_get_state = [](std::uint32_t index, host::XInputState* state) -> std::uint32_t {
        *state = host::XInputState{};
        return index == 1 ? 0 : 1167;
    };
    ui.RefreshDeviceStates();
    EXPECT_TRUE(ui.device_slots[4].key.empty()) << "never a slot";
    EXPECT_TRUE(ui.device_connected[1]) << "read as XInput pad 1";
    // Device numbers count from 0 and labels from 1.
    EXPECT_EQ(DeviceLabel(ui, 1), "Xbox / XInput 2");

    // A second Ui over the same folder and fake library, with no XInput entry point: both pads now
    // take SDL slots, 4 and 5.
    Ui without;
    without.profile_folder = folder.path();
    without.last_snapshot = ui.last_snapshot;
    without.xinput_library.get_state = nullptr;
    without.RefreshDeviceStates();
    EXPECT_TRUE(without.device_connected[4]);
    EXPECT_TRUE(without.device_connected[5]);
    EXPECT_EQ(DeviceLabel(without, 4), "Xbox pad");
    EXPECT_EQ(without.device_slots[4].kind, 1);
    EXPECT_FALSE(without.device_connected[0]);
}

// With neither a device path nor the other identifying text, the pad still gets a key, but one
// good for this session alone. It could not be found again after a restart, so it is shown and not
// assigned.
TEST_F(SdlDevices, APadWithoutAPersistentIdentityIsListedButNeverConnected) {
    add_controller(script(), 0, 3, 0x40, "", "", "");
    ui.RefreshDeviceStates();
    EXPECT_FALSE(ui.device_slots[4].key.empty());
    EXPECT_TRUE(ui.device_slots[4].session_only);
    EXPECT_EQ(ui.device_slots[4].name, "Game controller");
    EXPECT_FALSE(ui.device_connected[4]);
    EXPECT_EQ(ui.resolved_devices[0], -3) << "player 1 falls back to the keyboard";
}

TEST_F(SdlDevices, ASavedKeyOfAnUnpluggedPadHoldsASlotAcrossRestarts) {
    // The key form that reads back: "sdl:" and 64 lower-case hex digits.
    const std::string key = "sdl:" + std::string(64, 'b');
    host::ControllerConfig saved;
    // In a file, -4 means "the pad named by device_key". The loaded config keeps -4, while the
    // assignment holds the slot that key was given, here 4.
    saved.device = -4;
    saved.device_key = key;
    WriteText(folder / "controller-3.ini", host::format_controller_config(saved));
    // Formats the same settings and swaps just the key, so letter case is the one difference
    // between the two files.
    std::string upper = host::format_controller_config(saved);
    upper.replace(upper.find(key), key.size(), "sdl:" + std::string(64, 'B'));
    WriteText(folder / "controller-4.ini", upper);
    ui.LoadControllerSettings();
    EXPECT_EQ(ui.controller_configs[2].device, -4);
    EXPECT_EQ(ui.controller_assignment.configs[2].device, 4);
    EXPECT_EQ(ui.device_slots[4].name, "Saved controller");
    EXPECT_EQ(ui.resolved_devices[2], 4) << "kept while unplugged";
    EXPECT_EQ(ui.controller_configs[3].device, -1) << "an upper-case key does not read";
    // Choosing it again for that player: -4 and the key, claimed from the slot.
    ui.current_player = 2;
    // Holding a slot is not being connected: the refresh finds no such pad, so the slot stays
    // reserved yet cannot be chosen.
    ui.RefreshDeviceStates();
    EXPECT_FALSE(ui.IsDeviceAvailable(4)) << "not connected";
}

// End to end: the launcher assigns player 1 the SDL pad of the game program's folder, and the game
// program, reading the controller file the launcher wrote, plays with that pad; moved to the
// keyboard by the launcher, the same pad no longer drives player 1.
TEST(LauncherToGame, TheGameUsesTheDeviceTheLauncherAssigned) {
    test_support::TempFolder folder;
    const testing::GameFolders folders = testing::MakeGameFolders(folder.path(), ZVK_NATIVE_BOOT_PATH);
    const fs::path& game = folders.game;
    const fs::path& profile = folders.profile;
    const fs::path& program = folders.program;
    fs::copy_file(ZVK_FAKE_SDL2_PATH, game / std::string(host::sdl_library_file));
    // The copy lists its pad from the environment when it loads: the launcher's and the game's
    // then see the same pad (A held and the stick pushed right from the fifth update).
    constexpr const char* pad = "/dev/fake/pad0,5";
    ::setenv("ZVK_FAKE_SDL2_PAD", pad, 1);
    Ui ui;
    ui.profile_folder = profile;
    ui.xinput_get_state = &NoXInput;
    ui.last_snapshot.runtime_text = platform::utf16_of_utf8(program.string());
    // The library is loaded from the program's folder here, so the pad variable must still be set
    // at this point.
    ui.RefreshDeviceStates();
    ::unsetenv("ZVK_FAKE_SDL2_PAD");
    ASSERT_TRUE(ui.device_connected[4]);
    EXPECT_EQ(DeviceLabel(ui, 4), "Fake pad");

    // Runs the game once against the launcher's controller file and returns its recorded inputs,
    // one string per poll. The dummy SDL drivers let it run without a screen or sound device.
    const auto play = [&](const std::string& name) {
        const fs::path record = folder / (name + "-record.txt");
        const platform::ProcessExit exit = test_support::run_child(
            program,
            {"--rom", cartridge::test_cartridge_path, "--watchdog-ms", test_support::run_test_watchdog_ms, "--probe-retraces", "30"},
            {{"ZVK_CONTROLLER_CONFIG", (profile / "controller.ini").string()},
             {"ZVK_FAKE_SDL2_PAD", pad},
             {"ZVK_PHASE9_INPUT_RECORD", record.string()},
             {"ZVK_SUPPORT_LOG", (folder / (name + "-support.log")).string()},
             {"XDG_CONFIG_HOME", (folder / "config").string()},
             {"SDL_AUDIODRIVER", "dummy"},
             {"SDL_VIDEODRIVER", "dummy"}},
            {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING"});
        EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        std::vector<std::string> inputs;
        std::istringstream lines(test_support::read_file(record));
        for (std::string line; std::getline(lines, line);) {
            // Skips lines without a comma and drops the first two fields of the others:
            // "7,2,1,0,0,0" becomes "1,0,0,0".
            const std::size_t first = line.find(',');
            if (first != std::string::npos) inputs.push_back(line.substr(line.find(',', first + 1) + 1));
        }
        return inputs;
    };

    ui.OpenPopup("controllers");
    ASSERT_TRUE(ui.SaveDeviceAssignment(4));
    const std::string controller = test_support::read_file(profile / "controller.ini");
    // The file names the pad by key and not by slot 4, because slot numbers belong to the
    // launcher's own table and the game has to find the pad itself.
    EXPECT_TRUE(controller.starts_with("version=2\ndevice=-4\n")) << controller;
    EXPECT_TRUE(controller.ends_with("device_key=" + ui.device_slots[4].key + "\n")) << controller;
    const std::vector<std::string> with_pad = play("pad");
    ASSERT_GE(with_pad.size(), 20u);
    // Polls count from 0, so the fifth update is poll 4; the four before it must be neutral.
    for (std::size_t poll = 0; poll < 20; ++poll)
        EXPECT_EQ(with_pad[poll], poll >= 4 ? "1,8000,80,0" : "1,0,0,0") << "poll " << poll;

    ASSERT_TRUE(ui.SaveDeviceAssignment(host::device_keyboard_mouse));
    // Moving the player to the keyboard also excludes the pad's key, which keeps automatic
    // assignment from handing the pad straight back.
    EXPECT_EQ(test_support::read_file(profile / "controller-auto.ini"), "version=1\nexclude=" + ui.device_slots[4].key + "\n");
    const std::vector<std::string> with_keyboard = play("keyboard");
    ASSERT_GE(with_keyboard.size(), 20u);
    // Starts at 4 because the fake pad is neutral before that, so earlier polls would prove
    // nothing.
    for (std::size_t poll = 4; poll < 20; ++poll) EXPECT_NE(with_keyboard[poll], "1,8000,80,0") << "poll " << poll;
}

}  // namespace
}  // namespace zvk::launcher

namespace zvk::launcher {
namespace {

TEST(PadRows, RowsStepHintsNameAndDeviceRowsOfferWhatThePlayerMayTake) {
    Ui ui;
    ui.controller_configs[0].device = host::device_keyboard_mouse;
    ui.resolved_devices[0] = host::device_keyboard_mouse;
    host::PlayerInputSettings modern;
    // Zero means unbound, so the hint asks the player to bind the action instead of naming a key.
    modern.key[1] = 0;
    EXPECT_EQ(BindingHint(ui, modern.key, 1, "fire"), "Bind Fire to fire.");
    EXPECT_EQ(BindingHint(ui, modern.key, 2, "jump"), "Use Space to jump.");
    // Moving the player to pad 0 makes the same function look up button names instead of keys.
    ui.controller_configs[0].device = 0;
    ui.resolved_devices[0] = 0;
    EXPECT_EQ(BindingHint(ui, modern.pad, 7, "cycle"), "Use RSB to cycle.");
    EXPECT_EQ(BindingHint(ui, modern.pad, 4, "use"), "Use X button to use.");
    modern.pad[2] = 7;
    EXPECT_EQ(BindingInputName(ui, modern.pad, 2), "LSB") << "an Xbox layout";
    EXPECT_FALSE(IsBindingSet(ui, modern.pad, 8));

    std::string markup;
    // An empty action with a markup target draws the row. The contexts further down name an action
    // and a direction without a target, so they change the value and draw nothing.
    PadRowContext build{"", &markup, 0};
    EXPECT_EQ(PadOptionRow(build, "fps", "Frame rate", "Pick a <rate>", 60, 30, 240, 30, "60", true), 60);
    EXPECT_EQ(markup,
              "<button id=\"pad-opt-fps\" data-action=\"pad-opt-fps\" data-title=\"Frame rate\" data-help=\"Pick a &lt;rate&gt;\" "
              "class=\"pad-option\"><span class=\"pad-label\">Frame rate</span><span class=\"pad-value\"><span "
              "class=\"pad-previous\">&lt;</span><span>60</span><span class=\"pad-next\">&gt;</span></span></button>");
    PadRowContext up{"pad-opt-fps", nullptr, 1};
    PadRowContext down{"pad-opt-fps", nullptr, -1};
    // 240 + 30 passes the maximum. The last argument decides what follows: true wraps round to 30,
    // false stays at 240.
    EXPECT_EQ(PadOptionRow(up, "fps", "", "", 240, 30, 240, 30, "", true), 30) << "wraps to the minimum";
    EXPECT_EQ(PadOptionRow(down, "fps", "", "", 30, 30, 240, 30, "", true), 240);
    EXPECT_EQ(PadOptionRow(up, "fps", "", "", 240, 30, 240, 30, "", false), 240) << "clamped";
    // The context's action belongs to the "fps" row, so a row with another name returns its value
    // unchanged.
    EXPECT_EQ(PadOptionRow(up, "other", "", "", 90, 30, 240, 30, "", false), 90);
    std::int32_t deadzone = 7849;
    markup.clear();
    // The percentage is of the stick's full range, not of the row's maximum: 7849 of 32767 is
    // 23.95, shown as 24, where 7849 of 30000 would show 26.
    PercentOptionRow(build, "deadzone", "Deadzone", "", deadzone, 0, 30000, 1000, true);
    EXPECT_NE(markup.find("<span>24%</span>"), std::string::npos) << markup;
    PadRowContext step{"pad-opt-deadzone", nullptr, 1};
    PercentOptionRow(step, "deadzone", "Deadzone", "", deadzone, 0, 30000, 1000, true);
    // The step is added to the present value through the reference, without snapping to a multiple
    // of 1000.
    EXPECT_EQ(deadzone, 8849);
    EXPECT_EQ(PadCellMarkup("cell-", 2, "A & B", "help", true, "jump", "Jump"),
              "<button id=\"cell-jump\" data-action=\"cell-jump\" data-title=\"Jump\" data-help=\"help\" class=\"pad-cell\" "
              "data-row=\"jump\" data-col=\"2\" disabled=\"disabled\">A &amp; B</button>");

    // Device rows: a connected pad nobody else holds, never another player's keyboard.
    ui.device_connected[0] = ui.device_connected[1] = true;
    // Player 2 holds the keyboard, so player 1 must get no row for -3; device 2 gets none because
    // it is not connected.
    ui.controller_assignment.configs[1].device = host::device_keyboard_mouse;
    markup.clear();
    for (const std::int32_t device : {-3, -2, -1, 0, 1, 2}) DeviceChoiceRow(ui, markup, device, DeviceLabel(ui, device));
    EXPECT_EQ(markup.find("pad-device--3"), std::string::npos);
    EXPECT_NE(markup.find("pad-device--2"), std::string::npos);
    EXPECT_NE(markup.find("id=\"pad-device-0\" data-action=\"pad-device-0\" data-title=\"Xbox / XInput 1\" data-help=\"Assign "
                          "this input to Player 1.\" class=\"pad-option\"><span class=\"pad-label\">Xbox / XInput 1</span><span "
                          "class=\"pad-value\"><span>Selected</span>"),
              std::string::npos)
        << "its own pad";
    EXPECT_NE(markup.find("<span>Assign</span>"), std::string::npos);
    // The row for -2 has two dashes in its id, so it cannot be mistaken for device 2 in this
    // search.
    EXPECT_EQ(markup.find("pad-device-2"), std::string::npos);
}

}  // namespace
}  // namespace zvk::launcher
