#include "launcher/shell/main_window.h"

#include "host/frontend_window.h"
#include "host/host_window_service.h"
#include "launcher/shell/commands.h"
#include "launcher/shell/data_root.h"
#include "launcher/shell/supervised_processes.h"
#include "platform/text_encoding.h"
#include "launcher/shell/main_window_test_support.h"
#include "launcher/shell/settings_files.h"
#include "launcher/protocol/setup_helper_protocol.h"

namespace zvk::launcher {
namespace {

namespace dummy = platform::dummy_windows;
namespace game_message = host::frontend_message;
using testing::MainWindowTest;

// `dummy_windows` plays the game: its window inside (or outside) the host, announced as the game
// program announces it.
class CrossingTest : public MainWindowTest {
protected:
    // The message goes straight to the window procedure instead of the queue, so the launcher has
    // taken or ignored the game by the time this returns. Refused windows are recorded as well,
    // since they need destroying just the same.
    platform::WindowHandle Announce(platform::WindowHandle parent) {
        const platform::WindowHandle game = dummy::create_foreign_window(parent, 640, 480);
        m_games.push_back(game);
        LauncherWindowProc(state, {state.main_window, game_message::game_window, game, 0});
        return game;
    }
    // Takes the messages out of the window's queue without waiting, so a second call returns only
    // what was posted in between.
    std::vector<platform::WindowMessage> Posted(platform::WindowHandle window) {
        std::vector<platform::WindowMessage> out;
        platform::WindowMessage m;
        while (dummy::take_posted_message(window, m, std::chrono::milliseconds(0))) out.push_back(m);
        return out;
    }
    // Builds left, top, right, bottom from the position in the parent and the client size. A host
    // at 0, 24 with a client area of 1280 x 736 gives {0, 24, 1280, 760}.
    platform::WindowRect Placement(platform::WindowHandle window) {
        std::int32_t width = 0;
        std::int32_t height = 0;
        platform::window_client_size(window, width, height);
        const platform::WindowPoint at = platform::child_window_position(window);
        return {at.x, at.y, at.x + width, at.y + height};
    }
    // The game windows go first, because the base class destroys their host and then closes the
    // window system.
    void TearDown() override {
        for (const platform::WindowHandle game : m_games) dummy::destroy_foreign_window(game);
        MainWindowTest::TearDown();
    }

private:
    std::vector<platform::WindowHandle> m_games;
};

TEST_F(CrossingTest, AGameWindowWithAnotherParentIsIgnored) {
    const platform::WindowHandle elsewhere = dummy::create_foreign_window(0, 800, 600);
    Announce(elsewhere);
    EXPECT_EQ(state.game_window, 0u);
    EXPECT_FALSE(state.play_session);
    // A top-level game window, with no parent at all, is refused like one in a foreign parent.
    Announce(0);
    EXPECT_EQ(state.game_window, 0u);
    // The accepted announce comes last, which also shows that the two refusals left nothing behind
    // that blocks a proper one.
    const platform::WindowHandle game = Announce(state.host_window);
    EXPECT_EQ(state.game_window, game);
    EXPECT_TRUE(state.play_session);
    EXPECT_TRUE(platform::window_visible(state.host_window));
    dummy::destroy_foreign_window(elsewhere);
}

TEST_F(CrossingTest, AStopBeforeTheAnnounceClosesTheGameAsItArrives) {
    UseLingeringHelper();
    image_path() = "/somewhere/zvk-us.z64";
    RunLauncherCommand(state, 100);
    ASSERT_TRUE(SessionRunning(state));
    // With no game window yet there is nothing to send a close to. The stop is remembered, and the
    // status differs from the one shown once a game is being closed.
    StopGame(state);
    EXPECT_EQ(state.status_text, main_window_text::cancelling);
    const platform::WindowHandle game = Announce(state.host_window);
    // Exactly one message is expected: the announce itself delivers the remembered stop as a
    // close.
    const std::vector<platform::WindowMessage> sent = Posted(game);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message, platform::window_message::close);
    EXPECT_EQ(state.status_text, main_window_text::stopping);
}

TEST_F(CrossingTest, AGameThatNeverArrivesIsEnded15000MsAfterTheStart) {
    UseLingeringHelper();
    image_path() = "/somewhere/zvk-us.z64";
    now_ms = 100'000;
    RunLauncherCommand(state, 100);
    ASSERT_TRUE(SessionRunning(state));
    // The stop comes 10,000 ms after the start. Counted from here the limit would fall at 125,000;
    // counted from the start it falls at 115,000.
    now_ms = 110'000;
    StopGame(state);
    // Exactly 15,000 ms have passed and the session must still run; the limit has to be exceeded,
    // which happens one millisecond later at 115,001.
    now_ms = 115'000;
    ExchangeTick();
    EXPECT_TRUE(SessionRunning(state)) << "15,000 ms from the start, not from the stop";
    now_ms = 115'001;
    ExchangeTick();
    EXPECT_EQ(file("frontend-status.txt"), main_window_text::startup_cancelled);
    // The tick above wrote the status file, but the child is a real process that needs real time
    // to die. This keeps ticking until the state has let go of it, while the test's clock stands
    // still.
    ASSERT_TRUE(TickUntilTheSessionEnded());
    EXPECT_FALSE(state.play_session);
    EXPECT_FALSE(state.stop_requested);
    EXPECT_EQ(state.status_text, main_window_text::startup_cancelled);
}

// A result counts only when three things agree: the word in the message, the window it comes from,
// and the word the game holds as its applied property. Each refusal below breaks just one of them.
TEST_F(CrossingTest, StaleLiveVideoResultsAreIgnored) {
    const platform::WindowHandle game = Announce(state.host_window);
    platform::set_window_property(game, host::live_video_property, 1);
    frontend::VideoDialogSettings saved;
    // The file starts with API 0 and the request asks for 2, so a wrongly accepted result would
    // show up as a changed file.
    test_support::write_file(profile() / "video.ini", WriteVideoSettingsText(saved));
    frontend::VideoDialogSettings s;
    s.graphics_api = 2;
    std::string message;
    ASSERT_TRUE(ApplyVideoSettings(state, s, message));
    // Read after the request is made, since this is the word that the game's answer has to repeat.
    const std::uint32_t word = state.last_live_video_request;
    const auto result = [&](std::uint32_t message_id, std::uint64_t wparam, platform::WindowHandle from) {
        return LauncherWindowProc(state, {state.main_window, message_id, wparam, static_cast<std::int64_t>(from)});
    };
    // The property is correct for the next two checks, so they can fail only through the message's
    // word or its sender.
    platform::set_window_property(game, std::string(applied_video_property), word);
    const platform::WindowHandle other = dummy::create_foreign_window(state.host_window, 10, 10);
    EXPECT_EQ(result(launcher_message::live_video_applied, word - 0x20000u, game), 0) << "a stale word";
    EXPECT_EQ(result(launcher_message::live_video_applied, word, other), 0) << "another window";
    // Adding 0x20000 leaves the low 17 bits as they were, so the word differs only in the part
    // above them that numbers the requests.
    platform::set_window_property(game, std::string(applied_video_property), word + 0x20000u);
    EXPECT_EQ(result(launcher_message::live_video_applied, word, game), 0) << "another sequence applied";
    dummy::destroy_foreign_window(other);
    EXPECT_EQ(ReadVideoSettings(profile() / "video.ini").graphics_api, 0u) << "nothing rewritten";

    // The answer to the request: the applied API is saved; a fallback says so.
    platform::set_window_property(game, std::string(applied_video_property), word);
    // The same word is accepted now, so the refused results did not use up the pending request.
    EXPECT_EQ(result(launcher_message::live_video_fallback, word, game), 1);
    EXPECT_EQ(ReadVideoSettings(profile() / "video.ini").graphics_api, 2u);
    EXPECT_EQ(state.status_text, main_window_text::api_fallback);
}

TEST_F(CrossingTest, WithoutAnAspectTheGameIsLetterboxedAt4To3) {
    const platform::WindowHandle game = Announce(state.host_window);
    // Host 1280 x 736 below the band.
    LayoutGameWindow(state);
    EXPECT_EQ(Placement(state.host_window), (platform::WindowRect{0, 24, 1280, 760}));
    // The full height of 736 gives a width of 736 * 4 / 3 = 981, rounded down. The 299 columns
    // left over are split, and half of them rounded down puts the left edge at 149.
    EXPECT_EQ(Placement(game), (platform::WindowRect{149, 0, 149 + 981, 736}));
    platform::set_window_property(game, host::aspect_width_property, 0);
    platform::set_window_property(game, host::aspect_height_property, 240);
    // The message names only the game's window; the aspect is read from the two properties, which
    // therefore have to be set first.
    LauncherWindowProc(state, {state.main_window, game_message::game_aspect, game, 0});
    EXPECT_EQ(Placement(game), (platform::WindowRect{149, 0, 149 + 981, 736})) << "0 counts as missing";
    platform::set_window_property(game, host::aspect_width_property, 320);
    platform::set_window_property(game, host::aspect_height_property, 180);
    LauncherWindowProc(state, {state.main_window, game_message::game_aspect, game, 0});
    // At 16:9 the width is the limit: 1280 * 180 / 320 = 720 rows, and the 16 left over put 8
    // above the picture.
    EXPECT_EQ(Placement(game), (platform::WindowRect{0, 8, 1280, 8 + 720}));
}

TEST_F(CrossingTest, FullScreenHasNoBandAndKeepsTheWindowedRectangle) {
    StoreLauncherState(state);
    EXPECT_EQ(file("frontend-window.txt"), "0 0 1280 760 0");
    ToggleFullscreen(state);
    EXPECT_EQ(Placement(state.host_window), (platform::WindowRect{0, 0, 1920, 1080})) << "no top band";
    StoreLauncherState(state);
    // Only the last field changes, from 0 to 1. The rectangle stays the windowed one although the
    // host now covers 1920 x 1080, so leaving full screen can restore it.
    EXPECT_EQ(file("frontend-window.txt"), "0 0 1280 760 1");
    ToggleFullscreen(state);
    EXPECT_EQ(Placement(state.host_window), (platform::WindowRect{0, 24, 1280, 760}));
}

TEST_F(CrossingTest, ThePauseFollowsTheUserTheToolsAndTheForeground) {
    const platform::WindowHandle game = Announce(state.host_window);
    // The pause is worked out anew by the update and then read as the presence of a property on
    // the main window; its value does not matter here.
    const auto paused = [&] {
        UpdateOverlayState(state);
        return platform::window_property(state.main_window, host::frontend_pause_property).has_value();
    };
    dummy::set_foreground(state.main_window);
    EXPECT_FALSE(paused());
    state.pause_when_inactive = true;
    EXPECT_FALSE(paused());
    // Neither the main window nor the game: a handle made by offset stands for some other
    // program's window.
    dummy::set_foreground(game + 1000);
    EXPECT_TRUE(paused()) << "another window has the foreground";
    dummy::set_foreground(state.main_window);
    // The main window keeps the foreground here, so being minimised is the only reason left for
    // the pause.
    dummy::set_minimised(state.main_window, true);
    EXPECT_TRUE(paused());
    dummy::set_minimised(state.main_window, false);
    EXPECT_FALSE(paused());
    // In front and not minimised, the launcher has no reason of its own to pause, so this one
    // comes from the user's command alone.
    DispatchLauncherCommand(state, "pause");
    EXPECT_TRUE(paused());
    StopGame(state);
    EXPECT_FALSE(paused()) << "a stop lets go of the user's pause";
}

// Ctrl+M is held while the main window is in the foreground and let go when it is not (another
// window may then take it); a refusal that lasts says so once per change of foreground.
TEST_F(CrossingTest, CtrlMIsHeldInTheForegroundAndALastingRefusalSaysSoOncePerForeground) {
    namespace mod = platform::hot_key_modifier;
    platform::WindowOptions options;
    options.title = "another window of the process";
    const platform::WindowHandle taker = platform::create_window(options);
    ASSERT_NE(taker, 0u);
    // Tests whether the key is free by taking it and giving it back at once, so that the probe
    // never keeps the launcher from registering it.
    const auto other_takes_the_key = [&] {
        const bool taken = platform::register_hot_key(taker, 9, mod::control, 'M');
        if (taken) platform::unregister_hot_key(taker, 9);
        return taken;
    };
    const platform::WindowHandle elsewhere = dummy::create_foreign_window(0, 64, 64);
    dummy::set_foreground(state.main_window);
    UpdateOverlayState(state);
    EXPECT_TRUE(state.mute_hotkey_registered);
    EXPECT_FALSE(other_takes_the_key());
    dummy::set_foreground(elsewhere);
    UpdateOverlayState(state);
    EXPECT_FALSE(state.mute_hotkey_registered);
    EXPECT_TRUE(other_takes_the_key()) << "let go outside the foreground";

    SetStatus(state, "Ready.");
    // The key is blocked while the launcher is still behind, so its first attempt on coming
    // forward is already refused.
    dummy::hold_hot_key(mod::control, 'M', true);
    dummy::set_foreground(state.main_window);
    UpdateOverlayState(state);
    // One millisecond short of the grace period nothing may be said; the refusal is reported when
    // the period is reached exactly.
    now_ms += mute_refusal_grace_ms - 1;
    UpdateOverlayState(state);
    EXPECT_EQ(state.status_text, "Ready.") << "a refusal as the foreground changes may be a launcher letting go";
    now_ms += 1;
    UpdateOverlayState(state);
    EXPECT_FALSE(state.mute_hotkey_registered);
    EXPECT_EQ(state.status_text, main_window_text::mute_key_in_use);
    EXPECT_EQ(file(exchange_file::status), main_window_text::mute_key_in_use);
    // The text is put back so that a repeated report would be visible after the long wait.
    SetStatus(state, "Ready.");
    now_ms += 10 * mute_refusal_grace_ms;
    UpdateOverlayState(state);
    EXPECT_EQ(state.status_text, "Ready.") << "once per foreground";

    // Each change of foreground needs its own update, because the launcher notices it only there.
    // Without the update in between, leaving and returning would look like staying in front.
    dummy::set_foreground(elsewhere);
    UpdateOverlayState(state);
    dummy::set_foreground(state.main_window);
    UpdateOverlayState(state);
    now_ms += mute_refusal_grace_ms;
    UpdateOverlayState(state);
    EXPECT_EQ(state.status_text, main_window_text::mute_key_in_use) << "again after a change of foreground";

    dummy::hold_hot_key(mod::control, 'M', false);
    UpdateOverlayState(state);
    EXPECT_TRUE(state.mute_hotkey_registered) << "tried again while in the foreground";
    // No session is running, so the close takes effect at once and releases the key with the
    // window.
    LauncherWindowProc(state, {state.main_window, platform::window_message::close, 0, 0});
    EXPECT_FALSE(state.mute_hotkey_registered);
    EXPECT_TRUE(other_takes_the_key()) << "let go with the window";
    dummy::destroy_foreign_window(elsewhere);
    platform::destroy_window(taker);
}

TEST_F(CrossingTest, TheStateQueriesAnswerTheirBits) {
    EXPECT_EQ(GameStateAnswer(state), 0);
    const platform::WindowHandle game = Announce(state.host_window);
    platform::set_window_property(game, host::live_video_property, 1);
    state.pause_when_inactive = true;
    ToggleFullscreen(state);
    // 15 is 1 + 2 + 4 + 8: with the game, its live video, the inactive pause and full screen
    // together, all four low bits are set.
    EXPECT_EQ(LauncherWindowProc(state, {state.main_window, launcher_message::game_state_query, 0, 0}), 15);
    state.portable_mode = true;
    state.explicit_profile = true;
    EXPECT_EQ(SessionStateAnswer(state), 5);
    // The state is left alone and only this file is added, yet the answer grows from 5 to 13, so
    // bit 8 follows the file in the profile.
    test_support::write_file(profile() / "original-bug-fixes.ini", "version=1\nfix_native_bugs=0\n");
    EXPECT_EQ(LauncherWindowProc(state, {state.main_window, launcher_message::session_state_query, 0, 0}), 13);
}

// The close has two stages: the request is noted and passed on to the game, and the windows go
// only on the timer tick that finds the session ended.
TEST_F(CrossingTest, ACloseDuringPlayStopsTheGameAndEndsWithTheSession) {
    UseLingeringHelper();
    image_path() = "/somewhere/zvk-us.z64";
    RunLauncherCommand(state, 100);
    const platform::WindowHandle game = Announce(state.host_window);
    LauncherWindowProc(state, {state.main_window, platform::window_message::close, 0, 0});
    EXPECT_TRUE(state.close_requested);
    EXPECT_EQ(Posted(game).at(0).message, platform::window_message::close);
    EXPECT_NE(state.main_window, 0u) << "the window waits for the session";
    // Ending the helper plays the game's exit. Waiting for it first makes sure that a single tick
    // is enough to see the end.
    state.session_process.process.terminate(0);
    ASSERT_EQ(state.session_process.process.wait(std::chrono::seconds(30)),
              platform::SupervisedChild::WaitResult::exited);
    // The tick clears the main window's handle in the state, so copies are needed to ask about the
    // windows afterwards.
    const platform::WindowHandle main = state.main_window;
    const platform::WindowHandle host = state.host_window;
    ExchangeTick();
    EXPECT_EQ(state.main_window, 0u);
    EXPECT_FALSE(platform::is_window(main));
    EXPECT_FALSE(platform::is_window(host));
    platform::WindowMessage m;
    EXPECT_FALSE(platform::next_window_message(m)) << "the loop ends";
}

TEST_F(CrossingTest, ACloseDuringVerificationIsRefused) {
    UseLingeringHelper();
    RunLauncherCommand(state, 102);
    ASSERT_TRUE(SessionRunning(state));
    LauncherWindowProc(state, {state.main_window, platform::window_message::close, 0, 0});
    // The box service of the fixture records caption and text joined by a colon, and the refusal
    // must be the only box shown.
    EXPECT_EQ(boxes, std::vector<std::string>{"Korvanth: " + std::string(main_window_text::finish_verification)});
    EXPECT_FALSE(state.close_requested);
    EXPECT_NE(state.main_window, 0u);
}

}  // namespace
}  // namespace zvk::launcher

namespace zvk::launcher {
namespace {

// The settings window hands over the new data folder: from a window of the running settings tool
// that the main window owns, as 65,536 bytes of UTF-16 ending in NUL.
class DataFolderMoveTest : public testing::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        UseLingeringHelper();
        // The settings tool is a copy of the launcher: here the lingering stand-in.
        state.launcher_path = state.setup_helper_path;
        // The data folder lies beside the fixture's profile folder, not above it, so the moves
        // work on files of their own.
        root = profile().parent_path() / "root";
        state.data_root = root;
        std::filesystem::create_directories(root / "profiles" / "default");
        test_support::write_file(root / "profiles" / "default" / "audio.ini", "old");
        ASSERT_TRUE(StartSupervisedProcess(state, state.settings_tool_process, "settings", state.main_window));
        state.settings_window_open = true;
        tool = dummy::create_foreign_window(0, 400, 300);
        // The tool's process id exists only once the process has started. Together with the owner
        // set next, it makes this window pass as the settings tool's own.
        dummy::set_process_id(tool, static_cast<std::uint32_t>(state.settings_tool_process.process.pid()));
        dummy::set_owner(tool, state.main_window);
    }
    void TearDown() override {
        dummy::destroy_foreign_window(tool);
        MainWindowTest::TearDown();
    }
    // Sends a folder as the settings tool would and returns the answer: 1 for moved, 2 for the
    // folder already in use, 0 for refused. A zero `from` means the tool's window.
    std::int64_t Move(const std::filesystem::path& folder, platform::WindowHandle from = 0, bool terminated = true) {
        std::vector<std::uint8_t> payload(copy_data_code::data_folder_bytes, 0);
        const std::u16string text = platform::utf16_of_utf8(folder.string());
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Low byte first: U+00E9 becomes E9 00. The buffer starts as zeros, so everything
            // after the text is already NUL.
            payload[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
            payload[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
        }
        // This is the high byte of the last UTF-16 unit, which becomes 0x7800. The path still has
        // a NUL right behind it; only the end of the whole block is wrong.
        if (!terminated) payload.back() = 'x';
        return OnCopyData(state, from != 0 ? from : tool, copy_data_code::data_folder, payload);
    }

    std::filesystem::path root;
    platform::WindowHandle tool = 0;
};

TEST_F(DataFolderMoveTest, TheMoveAnswersTwoZeroAndOneOverRealFolders) {
    EXPECT_EQ(Move(root), 2) << "the data folder already";
    // The same folder spelled differently must be recognised too, not copied onto itself.
    EXPECT_EQ(Move(root / "."), 2);
    std::filesystem::create_directories(root / "profiles" / "inside");
    EXPECT_EQ(Move(root / "profiles" / "inside"), 0) << "inside the profiles folder";
    EXPECT_EQ(Move(root / "missing"), 0);
    EXPECT_EQ(Move("relative/folder"), 0);
    EXPECT_FALSE(state.relaunch_requested);

    const std::filesystem::path next = profile().parent_path() / "next";
    std::filesystem::create_directories(next / "profiles" / "default");
    // The target already has an audio.ini that differs from the source's "old", while video.ini
    // exists only in the source. That tells a merge apart from an overwrite.
    test_support::write_file(next / "profiles" / "default" / "audio.ini", "kept");
    std::filesystem::remove(root / "profiles" / "inside");
    test_support::write_file(root / "profiles" / "default" / "video.ini", "version=1\n");
    // The same folder is accepted further down, so the missing terminator alone causes this
    // refusal.
    EXPECT_EQ(Move(next, 0, false), 0) << "not terminated";
    const platform::WindowHandle stranger = dummy::create_foreign_window(0, 10, 10);
    // The owner is right and only the process is wrong, so ownership by the main window is not
    // enough.
    dummy::set_process_id(stranger, 1);
    dummy::set_owner(stranger, state.main_window);
    EXPECT_EQ(Move(next, stranger), 0) << "another process";
    dummy::destroy_foreign_window(stranger);

    EXPECT_EQ(Move(next), 1);
    EXPECT_TRUE(state.relaunch_requested);
    EXPECT_EQ(test_support::read_file(next / "profiles" / "default" / "audio.ini"), "kept") << "merged, not replaced";
    EXPECT_EQ(test_support::read_file(next / "profiles" / "default" / "video.ini"), "version=1\n");
    // The choice has to outlast this process: it is read back through the launcher's path, and the
    // old root passed along must not be the answer.
    EXPECT_EQ(ReadDataRoot(state.launcher_path, root), next);
    bool closing = false;
    platform::WindowMessage m;
    // The marker goes in behind whatever the move has posted, so the loop can read up to it and
    // stop there.
    platform::post_window_message(state.main_window, 0x8FFF, 0, 0);
    while (platform::next_window_message(m) && m.message != 0x8FFF) closing = closing || m.message == platform::window_message::close;
    EXPECT_TRUE(closing) << "the window closes for the relaunch";
}

// The folder exists and the sender is the real tool, so each refusal comes from the one state flag
// changed before it.
TEST_F(DataFolderMoveTest, AnExplicitProfileOrARunningSessionRefusesTheMove) {
    const std::filesystem::path next = profile().parent_path() / "next";
    std::filesystem::create_directories(next);
    state.explicit_profile = true;
    EXPECT_EQ(Move(next), 0);
    // Put back so that the next refusal cannot come from the explicit profile.
    state.explicit_profile = false;
    state.settings_window_open = false;
    EXPECT_EQ(Move(next), 0) << "only while the settings window is open";
    EXPECT_FALSE(state.relaunch_requested);
}

}  // namespace
}  // namespace zvk::launcher
