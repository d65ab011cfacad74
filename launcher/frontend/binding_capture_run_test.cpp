// End to end: a binding learned in the launcher from a scripted SDL pad reaches the game program.
// The launcher's controller poll captures the pad's A for the console's B, saves controller.ini,
// and the game program on the test cartridge, given that file and the same pad, sets the B bit.
#include "host/fake_sdl2/fake_sdl2_copy.h"
#include "launcher/frontend/frontend.h"
#include "platform/text_encoding.h"
#include "runtime/console/linked_game_data.h"
#include "tools/cartridge/test_cartridge.h"
#include "launcher/frontend/input_files_test_support.h"
#include "tools/test_support/test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;

std::uint32_t NoXInput(std::uint32_t, host::XInputState*) { return 1167; }

std::uint32_t DataAddress(std::string_view name) {
    const console::LinkedGameData& data = console::linked_game_data();
    const auto reference = console::find_game_binding(*data.bindings, name, false);
    if (!reference) {
        ADD_FAILURE() << "no " << name;
        return 0;
    }
    return console::resolve_data_address(*data.descriptor, *reference, false).value_or(0);
}

/// A click on an element carrying the action, as the document would deliver it.
void Click(Ui& ui, const std::string& action) {
    Rml::Element button("button");
    button.SetAttribute("data-action", action);
    Rml::Event event(&button, "click", {}, true);
    ui.ProcessEvent(event);
}

struct GameRun {
    platform::ProcessExit exit;
    std::vector<std::uint32_t> buttons;   // by poll
    std::string capture;
};

GameRun Play(const fs::path& folder, const fs::path& program, const fs::path& config, const std::string& name) {
    const fs::path record = folder / (name + "-record.txt");
    const fs::path capture = folder / (name + "-rdram.bin");
    GameRun run;
    run.exit = test_support::run_child(
        program, {"--rom", cartridge::test_cartridge_path, "--watchdog-ms", test_support::run_test_watchdog_ms, "--probe-retraces", "30"},
        {{"ZVK_CONTROLLER_CONFIG", config.string()},
         {"ZVK_FAKE_SDL2_PAD", "/dev/fake/pad0,5"},
         {"ZVK_PHASE9_INPUT_RECORD", record.string()},
         {"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()},
         {"ZVK_SUPPORT_LOG", (folder / (name + "-support.log")).string()},
         {"XDG_CONFIG_HOME", (folder / "config").string()},
         {"SDL_AUDIODRIVER", "dummy"},
         {"SDL_VIDEODRIVER", "dummy"}},
        {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING"});
    std::istringstream lines(test_support::read_file(record));
    std::string line;
    std::getline(lines, line);   // the header
    while (std::getline(lines, line)) {
        // "<poll>,<count>,<connected>,<buttons hex>,<x>,<y>"
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 4 && std::getline(fields, field, ','); ++i) {}
        run.buttons.push_back(static_cast<std::uint32_t>(std::stoul(field, nullptr, 16)));
    }
    run.capture = test_support::read_file(capture);
    return run;
}

TEST(BindingCaptureRun, APadPressLearnedForBReachesTheGameAsB) {
    test_support::TempFolder folder;
    const testing::GameFolders folders = testing::MakeGameFolders(folder.path(), ZVK_NATIVE_BOOT_PATH);
    const fs::path& game = folders.game;
    const fs::path& profile = folders.profile;
    const fs::path& program = folders.program;
    // The launcher's SDL2 is the copy beside the game program; the test scripts its pad, which
    // the game's copy lists from the environment with the same identity.
    host::fake_sdl2::FakeSdl2Copy sdl(game, ZVK_FAKE_SDL2_PATH);
    host::fake_sdl2::Device& pad = host::fake_sdl2::add_controller(sdl.script(), 0, 1, 0x30, "/dev/fake/pad0", "", "Fake pad");

    Ui ui;
    ui.profile_folder = profile;
    ui.xinput_get_state = &NoXInput;
    ui.window_focus_test = [] { return true; };
    double now = 1.0;
    ui.clock = [&now] { return now; };
    ui.toast_clock = ui.clock;
    ui.last_snapshot.runtime_text = platform::utf16_of_utf8(program.string());
    ui.RefreshDeviceStates();
    ASSERT_TRUE(ui.device_connected[4]);
    ui.OpenPopup("controllers");
    ASSERT_TRUE(ui.SaveDeviceAssignment(4));
    const fs::path config = profile / "controller.ini";
    const std::string assigned = test_support::read_file(config);
    EXPECT_NE(assigned.find("map1=1\n"), std::string::npos) << assigned;

    // "learn" on the B row with A still down from elsewhere: nothing until A is let go.
    pad.buttons[0] = true;
    ui.PollControllers();
    Click(ui, "learn1");
    ASSERT_EQ(ui.pad_capture_row, 1);
    now = 1.1;
    ui.PollControllers();
    EXPECT_FALSE(ui.pad_capture_armed);
    pad.buttons[0] = false;
    now = 1.2;
    ui.PollControllers();
    EXPECT_TRUE(ui.pad_capture_armed);
    pad.buttons[0] = true;
    now = 1.3;
    ui.PollControllers();
    EXPECT_EQ(ui.pad_capture_row, -1);
    const std::string learned = test_support::read_file(config);
    EXPECT_NE(learned.find("map1=0\n"), std::string::npos) << learned;
    EXPECT_TRUE(learned.starts_with("version=2\ndevice=-4\n")) << learned;

    // The game with that file: B (0x4000) with A from the pad's fifth update on; with the
    // default mapping the same pad never sets B.
    const std::uint32_t last_pad = DataAddress("cartridge.lastPad");
    const GameRun with_learned = Play(folder.path(), program, config, "learned");
    ASSERT_EQ(with_learned.exit.exit_code, 0) << with_learned.exit.stdout_text << with_learned.exit.stderr_text;
    ASSERT_GE(with_learned.buttons.size(), 20u);
    for (std::size_t poll = 0; poll < 20; ++poll)
        EXPECT_EQ(with_learned.buttons[poll] & 0x4000u, poll >= 4 ? 0x4000u : 0u) << "poll " << poll;
    EXPECT_EQ(test_support::captured_word(with_learned.capture, last_pad) & 0x4000'0000u, 0x4000'0000u);

    const fs::path defaults = test_support::write_file(folder / "default.ini", assigned);
    const GameRun with_defaults = Play(folder.path(), program, defaults, "default");
    ASSERT_EQ(with_defaults.exit.exit_code, 0) << with_defaults.exit.stderr_text;
    ASSERT_GE(with_defaults.buttons.size(), 20u);
    for (std::size_t poll = 0; poll < 20; ++poll) EXPECT_EQ(with_defaults.buttons[poll] & 0x4000u, 0u) << "poll " << poll;
    EXPECT_EQ(test_support::captured_word(with_defaults.capture, last_pad) & 0x4000'0000u, 0u);
    EXPECT_EQ(test_support::captured_word(with_defaults.capture, last_pad) & 0x8000'0000u, 0x8000'0000u) << "A still plays";
}

}  // namespace
}  // namespace zvk::launcher
