/*
 * Exercises the shell's command handling through its two entrances: a name goes to
 * DispatchLauncherCommand, which posts an id or acts at once, and an id goes to
 * RunLauncherCommand, which carries it out. The tests set the inputs on the fixture, such as the
 * paths, the graphics probe, the clock and the picker's answer, send one or more commands, then
 * read the result from `state`, the posted ids, the profile's files and the recorded boxes and
 * opened targets. Helper processes are real enough to have a pid and arguments, so a session
 * started by one command can block a later one.
 */
#include "launcher/shell/commands.h"

#include "launcher/shell/main_window_test_support.h"
#include "launcher/shell/settings_files.h"

namespace zvk::launcher {
namespace {

using testing::MainWindowTest;

// The name passes two gates before its id is posted: without an image it answers with a text, and
// with an image but no program it stays silent.
TEST_F(MainWindowTest, PlayNeedsAGameImageAndAGameProgram) {
    DispatchLauncherCommand(state, "play");
    EXPECT_EQ(state.status_text, command_text::add_rom);
    EXPECT_EQ(PostedCommands(), std::vector<std::uint32_t>{});

    image_path() = (profile() / "roms" / "zvk-us.z64").string();
    // Cleared so that the empty text checked below proves the second refusal writes nothing;
    // otherwise the first refusal's text would still be there.
    state.status_text.clear();
    DispatchLauncherCommand(state, "play");
    EXPECT_EQ(PostedCommands(), std::vector<std::uint32_t>{}) << "no game program: nothing starts";
    EXPECT_EQ(state.status_text, "");

    // An empty file is enough here, since the name only has to lead to the posted id and the test
    // does not run the program.
    program_path() = test_support::write_file(profile() / "zvk-native-boot", "").string();
    DispatchLauncherCommand(state, "play");
    EXPECT_EQ(PostedCommands(), std::vector<std::uint32_t>{command_id::play});

    // The id itself, without an image: the other text.
    image_path().clear();
    // The id has its own check for an image, because it can arrive without having passed through
    // the name's gates.
    RunLauncherCommand(state, command_id::play);
    EXPECT_EQ(state.status_text, command_text::choose_region);
    EXPECT_FALSE(state.play_session);
}

TEST_F(MainWindowTest, PlayWithoutAHardwareDeviceSaysWhy) {
    image_path() = "/somewhere/zvk-us.z64";
    // Probe 1 finds only software graphics and probe 2 cannot list the devices. Both give the same
    // status text, and only the box tells them apart.
    for (const int probe : {1, 2}) {
        // Emptied each round, so that a size of one means this probe raised exactly one box.
        boxes.clear();
        graphics_probe = probe;
        RunLauncherCommand(state, command_id::play);
        EXPECT_EQ(state.status_text, command_text::no_graphics);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], std::string(command_text::graphics_caption) + ": " +
                                std::string(probe == 1 ? command_text::only_software_graphics
                                                       : command_text::no_graphics_list));
    }
    EXPECT_FALSE(state.play_session);
}

TEST_F(MainWindowTest, PlayStartsTheSessionInTheHostWindow) {
    // The helper has to stay alive: SessionRunning and the second Play below both depend on a
    // process that has not ended.
    UseLingeringHelper();
    image_path() = "/somewhere/zvk-us.z64";
    now_ms = 42'000;
    RunLauncherCommand(state, command_id::play);
    EXPECT_TRUE(SessionRunning(state));
    EXPECT_TRUE(state.play_session);
    EXPECT_EQ(state.session_start_tick, 42'000u);
    EXPECT_EQ(state.status_text, command_text::starting);
    EXPECT_EQ(file("frontend-status.txt"), command_text::starting);
    EXPECT_EQ(file("frontend-window.log"), "") << "the log starts again";
    // The helper gets one argument per line: the worker switch, the verb, the profile folder and
    // the number of the host window.
    EXPECT_EQ(HelperArguments(), "--frontend-worker\nplay\n" + profile().string() + "\n" +
                                     std::to_string(state.host_window) + "\n");
    // A second Play while it runs does nothing.
    const int pid = state.session_process.process.pid();
    // The unchanged pid shows that the running helper was neither replaced nor started again.
    RunLauncherCommand(state, command_id::play);
    EXPECT_EQ(state.session_process.process.pid(), pid);
}

TEST_F(MainWindowTest, PauseWithoutAGameChangesNothing) {
    DispatchLauncherCommand(state, "pause");
    EXPECT_FALSE(state.user_pause);
    // Pause takes effect only once there is a game window, so a foreign window inside the host
    // stands in for the game's.
    state.game_window = platform::dummy_windows::create_foreign_window(state.host_window, 10, 10);
    DispatchLauncherCommand(state, "pause");
    EXPECT_TRUE(state.user_pause);
    DispatchLauncherCommand(state, "resume");
    EXPECT_FALSE(state.user_pause);
    platform::dummy_windows::destroy_foreign_window(state.game_window);
}

TEST_F(MainWindowTest, Size720InFullScreenLeavesItFirst) {
    ToggleFullscreen(state);
    ASSERT_TRUE(state.fullscreen);
    // At 144 DPI a scaled size would be one and a half times as large, 1920 by 1116 instead of
    // 1280 by 744, so this setting exposes scaling by mistake. The window and `state` are given
    // the same value.
    platform::dummy_windows::set_dpi(state.main_window, 144);
    state.dpi = 144;
    DispatchLauncherCommand(state, "size720");
    EXPECT_FALSE(state.fullscreen);
    std::int32_t width = 0;
    std::int32_t height = 0;
    ASSERT_TRUE(platform::window_client_size(state.main_window, width, height));
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 744) << "720 and the top band, not scaled by the DPI";
    DispatchLauncherCommand(state, "size1080");
    ASSERT_TRUE(platform::window_client_size(state.main_window, width, height));
    EXPECT_EQ(width, 1920);
    // The same band of 24 pixels is added here: 1080 + 24 = 1104, as 720 + 24 = 744 above.
    EXPECT_EQ(height, 1104);
}

TEST_F(MainWindowTest, RegionChoiceWritesTheRegionAsTheHelperNamesIt) {
    UseLingeringHelper();
    DispatchLauncherCommand(state, "region-jpn");
    // The file holds just the part of the name after "region-".
    EXPECT_EQ(file("frontend-region-request.txt"), "jpn");
    EXPECT_TRUE(SessionRunning(state));
    EXPECT_EQ(state.status_text, command_text::selecting_region);
    // Not while a session runs.
    DispatchLauncherCommand(state, "region-us");
    // Still "jpn": the request is refused before the file is touched, so the running helper's
    // region is not changed under it.
    EXPECT_EQ(file("frontend-region-request.txt"), "jpn");
}

TEST_F(MainWindowTest, UnknownOrCaseChangedNamesDoNothing) {
    // A reference, so the checks below see the live state, while `status` is a copy taken before
    // any name is sent.
    const LauncherState& s = state;
    const std::string status = s.status_text;
    // Near misses of real names: changed case, a trailing space or line break, and the empty name.
    // Trimming or ignoring case would let some of them through.
    for (const char* name : {"Play", "PLAY", "Stop", "region-JPN", "size720 ", "", "bogus", "pause-Inactive", "quit\n"})
        DispatchLauncherCommand(state, name);
    EXPECT_EQ(PostedCommands(), std::vector<std::uint32_t>{});
    EXPECT_EQ(s.status_text, status);
    EXPECT_FALSE(s.pause_when_inactive);
    EXPECT_FALSE(std::filesystem::exists(profile() / "frontend-region-request.txt"));
    // The names that post their id.
    DispatchLauncherCommand(state, "stop");
    DispatchLauncherCommand(state, "quit");
    DispatchLauncherCommand(state, "fullscreen");
    EXPECT_EQ(PostedCommands(), (std::vector<std::uint32_t>{command_id::stop, command_id::quit, command_id::fullscreen}));
}

TEST_F(MainWindowTest, PauseInactiveFlipsAndSavesTheSwitch) {
    DispatchLauncherCommand(state, "pause-inactive");
    EXPECT_TRUE(state.pause_when_inactive);
    EXPECT_EQ(file("frontend-pause-inactive.txt"), "1");
    DispatchLauncherCommand(state, "pause-inactive");
    EXPECT_FALSE(state.pause_when_inactive);
    EXPECT_EQ(file("frontend-pause-inactive.txt"), "0");
    // A folder under the temporary file's name makes the save fail. The switch then stays false,
    // so memory and the saved "0" still agree.
    std::filesystem::create_directories(profile() / "frontend-pause-inactive.txt.tmp");
    DispatchLauncherCommand(state, "pause-inactive");
    EXPECT_FALSE(state.pause_when_inactive);
    EXPECT_EQ(state.status_text, command_text::pause_unsaved);
}

TEST_F(MainWindowTest, TestingModsChangeOnlyWithoutASession) {
    // The menu must exist first, so that the mods entry is there to receive its check mark.
    BuildClassicMenu(state);
    RunLauncherCommand(state, command_id::mods);
    EXPECT_TRUE(state.testing_mods);
    EXPECT_EQ(file("frontend-mods.txt"), "1");
    const auto item = std::find_if(state.classic_menu.begin(), state.classic_menu.end(),
                                   [](const ClassicMenuItem& i) { return i.id == command_id::mods; });
    ASSERT_NE(item, state.classic_menu.end());
    EXPECT_TRUE(item->checked);
    UseLingeringHelper();
    // Selecting a region is enough to lock the mods; the session need not be a game.
    DispatchLauncherCommand(state, "region-us");
    ASSERT_TRUE(SessionRunning(state));
    RunLauncherCommand(state, command_id::mods);
    // Still true: a refused toggle leaves the switch alone and only sets the text.
    EXPECT_TRUE(state.testing_mods);
    EXPECT_EQ(state.status_text, command_text::mods_locked);
}

}  // namespace
}  // namespace zvk::launcher

namespace zvk::launcher {
namespace {

TEST_F(MainWindowTest, ThePickedGameImageIsImportedAndThePickedProgramKept) {
    UseLingeringHelper();
    // `picked` holds no path yet, which the shell sees as a cancelled picker.
    RunLauncherCommand(state, command_id::pick_game_image);
    EXPECT_FALSE(SessionRunning(state)) << "cancelled: nothing";
    picked = profile() / "my rom.z64";
    RunLauncherCommand(state, command_id::pick_game_image);
    EXPECT_EQ(file("frontend-rom-source.txt"), picked->string());
    EXPECT_TRUE(SessionRunning(state));
    EXPECT_EQ(state.status_text, command_text::importing);
    // The first 29 characters are the switch with its line break (18) and the verb with its own
    // (11); what follows is not compared.
    EXPECT_EQ(HelperArguments().substr(0, 29), "--frontend-worker\nimport-rom\n");
    picked = profile() / "zvk-native-boot";
    RunLauncherCommand(state, command_id::pick_game_program);
    EXPECT_EQ(program_path(), picked->string());
    EXPECT_EQ(file("frontend-runtime.txt"), picked->string());
    // One entry per picker shown, the cancelled one included: true for a game image, false for a
    // program.
    EXPECT_EQ(picks, (std::vector<bool>{true, true, false}));
}

TEST_F(MainWindowTest, TheSavesTheGuideAndThePagesOpenOnTheDesktop) {
    state.launcher_path = profile() / "program" / "ZVK-Launcher";
    std::filesystem::create_directories(state.launcher_path.parent_path());
    RunLauncherCommand(state, command_id::saves);
    // The guide is asked for three times as files appear beside the launcher. With neither file it
    // opens the web page, then "READ ME.txt", and once "START HERE.txt" exists that one wins over
    // it.
    RunLauncherCommand(state, command_id::guide);
    test_support::write_file(state.launcher_path.parent_path() / "READ ME.txt", "read me");
    RunLauncherCommand(state, command_id::guide);
    test_support::write_file(state.launcher_path.parent_path() / "START HERE.txt", "start here");
    RunLauncherCommand(state, command_id::guide);
    RunLauncherCommand(state, command_id::project);
    RunLauncherCommand(state, command_id::known_issues);
    RunLauncherCommand(state, command_id::notices);
    // This page has no id among those of the menu, so it is reached by name and opened directly.
    DispatchLauncherCommand(state, "releases");
    const std::vector<std::string> expected{profile().string(),
                                            std::string(project_page::getting_started),
                                            (state.launcher_path.parent_path() / "READ ME.txt").string(),
                                            (state.launcher_path.parent_path() / "START HERE.txt").string(),
                                            std::string(project_page::home),
                                            std::string(project_page::known_issues),
                                            std::string(project_page::notices),
                                            std::string(project_page::latest_release)};
    EXPECT_EQ(opened, expected);
}

}  // namespace
}  // namespace zvk::launcher
