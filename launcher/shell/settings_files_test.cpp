/*
 * Checks the settings and exchange files of a profile from both ends: what the readers accept or
 * fall back on, the exact text the writers leave, and what a running game is sent. The plain tests
 * call the readers, the text writer and the packed video word directly, with temporary folders
 * where a file is needed. The MainWindowTest cases go through the launcher state with a dummy
 * foreign window as the game, so files, posted messages and state can be compared after one call.
 * The last test sets two writers and a reader on one status file in threads of their own.
 */
#include "launcher/shell/settings_files.h"

#include <atomic>
#include <thread>

#include "host/frontend_window.h"
#include "launcher/setup/profile_files.h"
#include "launcher/shell/main_window_test_support.h"
#include "launcher/protocol/setup_helper_protocol.h"

namespace zvk::launcher {
namespace {

namespace dummy = platform::dummy_windows;
using testing::MainWindowTest;

TEST(VideoSettingsFile, FourLinesAreValidAndTheRestKeepsItsDefaults) {
    test_support::TempFolder folder;
    // The file stops after vsync, so the later fields must come from the defaults and not from a
    // zeroed struct: blur 1, fog 100 and weapon shortcuts on would each fail if they were merely
    // zero.
    const graphics::VideoSettings four = ReadVideoSettings(
        test_support::write_file(folder / "video.ini", "version=1\nmode=custom\nfps=144\nvsync=0\n"));
    EXPECT_TRUE(four.valid);
    EXPECT_EQ(four.mode, 1u);
    EXPECT_EQ(four.fps, 144u);
    EXPECT_FALSE(four.vsync);
    EXPECT_EQ(four.blur, 1u) << "reduced";
    EXPECT_EQ(four.fog_percent, 100u);
    EXPECT_EQ(four.graphics_api, 0u) << "auto";
    EXPECT_TRUE(four.weapon_shortcuts);

    // A fine text padded with comment lines: valid at 4,096 bytes, invalid at 4,097.
    const std::string text = WriteVideoSettingsText({});
    // The 2 taken off stands for the "#" and the closing line break, which brings the text to the
    // limit exactly.
    std::string padded = text + "#" + std::string(4096 - text.size() - 2, 'x') + "\n";
    ASSERT_EQ(padded.size(), 4096u);
    EXPECT_TRUE(ReadVideoSettings(test_support::write_file(folder / "full.ini", padded)).valid);
    // The extra character goes in before the last line break, so the text is still one long
    // comment line and differs from the accepted one by a single byte.
    padded.insert(padded.size() - 1, "x");
    EXPECT_FALSE(ReadVideoSettings(test_support::write_file(folder / "over.ini", padded)).valid);

    EXPECT_TRUE(ReadVideoSettings("").valid) << "no path: the defaults";
    EXPECT_TRUE(ReadVideoSettings(folder / "missing.ini").valid);
}

TEST(VideoSettingsFile, TheWrittenTextHasItsEightLinesAndReadsBack) {
    frontend::VideoDialogSettings s;
    s.mode = 2;
    s.fps = 240;
    s.vsync = false;
    s.blur = 0;
    s.fog = 40;
    s.graphics_api = 2;
    s.weapon_shortcuts = false;
    // The whole text is compared, which holds the order and spelling of the lines as well as their
    // values.
    EXPECT_EQ(WriteVideoSettingsText(s), "version=1\nmode=unlimited\nfps=240\nvsync=0\nblur=off\nfog_percent=40\n"
                                         "graphics_api=vulkan\nweapon_shortcuts=0\n");
    const graphics::VideoSettings read = graphics::parse_video_settings(WriteVideoSettingsText(s));
    EXPECT_TRUE(read.valid);
    EXPECT_EQ(read.fps, 240u);
    EXPECT_EQ(read.graphics_api, 2u);
    // Numbers outside the known choices still give a full text: mode 9 falls back to "original"
    // and blur 5 to "reduced", while API 7 has no fallback and is written as "invalid".
    s.graphics_api = 7;
    s.mode = 9;
    s.blur = 5;
    EXPECT_EQ(WriteVideoSettingsText(s), "version=1\nmode=original\nfps=240\nvsync=0\nblur=reduced\nfog_percent=40\n"
                                         "graphics_api=invalid\nweapon_shortcuts=0\n");
}

TEST(NativeBugFixesFile, TheCasesOfTheSwitch) {
    struct Case {
        const char* text;
        bool on;
        bool valid;
    };
    // The switch may be left out (then it is on), the lines may come in either order, and blank
    // lines and CRLF endings are accepted. A value other than 0 or 1, a missing version line or a
    // repeated key makes the file invalid.
    const Case cases[] = {
        {"version=1\n", true, true},
        {"fix_native_bugs=0\nversion=1\n", false, true},
        {"version=1\n\nfix_native_bugs=0\n", false, true},
        {"version=1\r\nfix_native_bugs=1\r\n", true, true},
        {"version=1\nfix_native_bugs=2\n", false, false},
        {"fix_native_bugs=0\n", false, false},
        {"version=1\nfix_native_bugs=0\nfix_native_bugs=0\n", false, false},
    };
    for (const Case& c : cases) {
        test_support::TempFolder folder;
        test_support::write_file(folder / "original-bug-fixes.ini", c.text);
        const graphics::SwitchSetting read = ReadNativeBugFixes(folder.path());
        EXPECT_EQ(read.valid, c.valid) << c.text;
        // The value is compared for valid files alone; for an invalid one nothing here fixes what
        // it holds.
        if (c.valid) {
            EXPECT_EQ(read.on, c.on) << c.text;
        }
    }
    test_support::TempFolder empty;
    EXPECT_TRUE(ReadNativeBugFixes(empty.path()).on);
    EXPECT_TRUE(ReadNativeBugFixes(empty.path()).valid);
    // The text comes to 11 + 1,100 + 1 = 1,112 bytes.
    test_support::write_file(empty / "original-bug-fixes.ini", "version=1\n#" + std::string(1100, 'x') + "\n");
    EXPECT_FALSE(ReadNativeBugFixes(empty.path()).valid) << "above 1,024 bytes";
}

TEST(VideoWord, SequencesCountUpByOneAndWrapAfter32767) {
    frontend::VideoDialogSettings s;
    s.fps = 144;
    s.mode = 1;
    s.vsync = true;
    s.blur = 2;
    s.graphics_api = 2;
    // The sequence starts at bit 17 of a 32-bit word, so a last word of 0 gives sequence 1, which
    // adds 131,072 to the packed fields.
    const std::uint32_t first = LiveVideoRequestWord(s, 0);
    const std::uint32_t second = LiveVideoRequestWord(s, first);
    EXPECT_EQ(VideoWordSequence(first), 1u);
    EXPECT_EQ(VideoWordSequence(second), 2u);
    std::uint32_t word = first;
    // Bits 17 to 31 leave 15 bits for the sequence, 0 to 32,767. The word starts at sequence 1, so
    // the last turn reaches 32,768, which no longer fits and becomes 0; 0 is therefore a sequence
    // that a real request can carry.
    for (int i = 0; i < 32767; ++i) word = LiveVideoRequestWord(s, word);
    EXPECT_EQ(VideoWordSequence(word), 0u) << "1 + 32,767 requests wrap to 0";
    const graphics::VideoSettings decoded = DecodeVideoWord(second);
    EXPECT_TRUE(decoded.valid);
    EXPECT_EQ(decoded.fps, 144u);
    EXPECT_EQ(decoded.mode, 1u);
    EXPECT_TRUE(decoded.vsync);
    EXPECT_EQ(decoded.blur, 2u);
    EXPECT_EQ(decoded.graphics_api, 2u);
    EXPECT_EQ(decoded.fog_percent, 100u);
    // A field of 3, a rate outside 60..1000 or a word wider than 32 bits is no word.
    EXPECT_FALSE(DecodeVideoWord(second | 3u << 10).valid);
    // Each of these sets both bits of a two-bit field, here bits 13 and 14, and leaves the rest of
    // a good word alone, so the refusal can only come from that field.
    EXPECT_FALSE(DecodeVideoWord(second | 3u << 13).valid);
    EXPECT_FALSE(DecodeVideoWord(second | 3u << 15).valid);
    // The rate fills the low ten bits. They are cleared first, since or-ing 59 into 144 would give
    // 187, a rate within the range.
    EXPECT_FALSE(DecodeVideoWord((second & ~0x3FFu) | 59u).valid);
    EXPECT_FALSE(DecodeVideoWord(std::uint64_t{second} | std::uint64_t{1} << 32).valid);
}

TEST_F(MainWindowTest, ALiveApplyWritesTheFilesAPIAndSendsTheRequestedOne) {
    const platform::WindowHandle game = dummy::create_foreign_window(state.host_window, 640, 480);
    // This property marks the window as a game that takes live video changes; without it the same
    // call follows the older-game path tested at the end.
    platform::set_window_property(game, host::live_video_property, 1);
    state.game_window = game;
    frontend::VideoDialogSettings saved;
    // The saved API (1) and the requested one (2) must differ, or the test could not tell which of
    // them went into the file and which into the message.
    saved.graphics_api = 1;
    test_support::write_file(profile() / "video.ini", WriteVideoSettingsText(saved));

    frontend::VideoDialogSettings s;
    s.fps = 120;
    s.mode = 1;
    s.graphics_api = 2;
    s.fog = 30;
    s.actor_detail = 1;
    s.shadows = 1;
    s.pause_when_inactive = true;
    std::string message;
    ASSERT_TRUE(ApplyVideoSettings(state, s, message)) << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(ReadVideoSettings(profile() / "video.ini").graphics_api, 1u) << "the file keeps its API";
    EXPECT_EQ(ReadVideoSettings(profile() / "video.ini").fps, 120u);
    EXPECT_EQ(file("shadows.ini"), "version=1\nshadow_quality=enhanced\n");
    EXPECT_EQ(file("game-settings.ini"), "version=1\nactor_lod=high\n");
    EXPECT_EQ(file("frontend-pause-inactive.txt"), "1");
    EXPECT_TRUE(state.pause_when_inactive);

    std::vector<platform::WindowMessage> sent;
    // A timeout of zero drains what is already posted without waiting, which works because the
    // apply call has posted everything by the time it returns.
    platform::WindowMessage m;
    while (dummy::take_posted_message(game, m, std::chrono::milliseconds(0))) sent.push_back(m);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].message, host::frontend_message::live_video);
    EXPECT_EQ(DecodeVideoWord(sent[0].wparam).graphics_api, 2u) << "the request carries the requested API";
    // The state keeps the word it sent, from which the next request counts its sequence.
    EXPECT_EQ(sent[0].wparam, state.last_live_video_request);
    // The four follow the video word in this fixed order, each with the main window as its sender
    // in lparam.
    const std::uint32_t order[] = {host::frontend_message::fog, host::frontend_message::actor_detail,
                                   host::frontend_message::weapon_shortcuts, host::frontend_message::shadow_quality};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i + 1].message, order[i]);
        EXPECT_EQ(sent[i + 1].lparam, static_cast<std::int64_t>(state.main_window));
    }
    EXPECT_EQ(sent[1].wparam, 30u);

    // An unreadable saved file refuses a live change; an older game (no live property) is told.
    test_support::write_file(profile() / "video.ini", "version=2\n");
    // A live change keeps the API of the saved file, so it cannot go on when that file does not
    // parse.
    EXPECT_FALSE(ApplyVideoSettings(state, s, message));
    EXPECT_EQ(message, settings_text::unreadable_video);
    // The broken file stays in place on purpose: without the live property the saved API is not
    // needed, so the same call now succeeds and overwrites the file.
    platform::remove_window_property(game, host::live_video_property);
    message.clear();
    EXPECT_TRUE(ApplyVideoSettings(state, s, message));
    EXPECT_EQ(message, settings_text::older_game);
    EXPECT_EQ(ReadVideoSettings(profile() / "video.ini").graphics_api, 2u) << "not live: the requested API is saved";
    dummy::destroy_foreign_window(game);
}

TEST_F(MainWindowTest, TheWindowLogNeverRepeatsALineAndStopsAt8192Characters) {
    const platform::WindowHandle game = dummy::create_foreign_window(state.host_window, 640, 480);
    state.game_window = game;
    LogWindowState(state);
    LogWindowState(state);
    // Two calls with nothing changed between them leave one line.
    EXPECT_EQ(file("frontend-window.log"), "frontend_window=1/1/1/640/480/1/1/1/0/0/0/0\n");
    // Lines that alternate grow the log until it holds 8,192 characters or more, then it stops.
    std::size_t lines = 1;
    // The line above has 44 characters, so lines of that length pass the limit at the 187th (8,228
    // characters); 400 turns leave plenty that must be dropped.
    for (int i = 0; i < 400; ++i) {
        // Flipping this flag makes each line differ from the one before, as an equal line would
        // not be added.
        state.settings_open = !state.settings_open;
        LogWindowState(state);
        lines = std::count(state.window_log.begin(), state.window_log.end(), '\n');
    }
    const std::string log = file("frontend-window.log");
    EXPECT_EQ(log, state.window_log);
    EXPECT_GE(log.size(), window_log_limit);
    // Taking off one average line must land below the limit: with 187 lines of 44 characters,
    // 8,228 - 44 = 8,184. This shows that the log stopped at the first line to reach the limit.
    EXPECT_LT(log.size() - log.size() / lines, window_log_limit) << "the last line took it past the limit";
    ResetWindowLog(state);
    EXPECT_EQ(file("frontend-window.log"), "");
    dummy::destroy_foreign_window(game);
}

TEST_F(MainWindowTest, ProfileTextsRoundTripAsUtf8AndLoseTheirLineBreaks) {
    const std::string status = "Prêt à jouer — 準備完了 🎮";
    ASSERT_TRUE(WriteProfileTextFile(state, "frontend-status.txt", status + "\r\n\n"));
    EXPECT_EQ(ReadProfileTextFile(state, "frontend-status.txt"), status);
    // One byte above the limit; the file counts as empty and is not cut down to size.
    test_support::write_file(profile() / "big.txt", std::string(65537, 'x'));
    EXPECT_EQ(ReadProfileTextFile(state, "big.txt"), "") << "above 65,536 bytes";
    // Neither byte can occur anywhere in UTF-8.
    test_support::write_file(profile() / "bad.txt", "\xff\xfe");
    EXPECT_EQ(ReadProfileTextFile(state, "bad.txt"), "") << "no UTF-8";
    EXPECT_EQ(ReadProfileTextFile(state, "missing.txt"), "");
    // A write that cannot stage leaves the file as it was.
    std::filesystem::create_directories(profile() / "frontend-rom.txt.tmp");
    test_support::write_file(profile() / "frontend-rom.txt", "kept");
    // The folder made under the staging name blocks the first step of the write, so the real file
    // is never reached.
    EXPECT_FALSE(WriteProfileTextFile(state, "frontend-rom.txt", "new"));
    EXPECT_EQ(file("frontend-rom.txt"), "kept");
}

// The launcher and its helper both write the status text, each under a staging name of its own:
// a reader only ever meets one whole text.
TEST(ExchangeFileWriters, TheLauncherAndTheHelperWritingTheStatusLeaveOneWholeText) {
    test_support::TempFolder folder;
    LauncherState state;
    state.profile_folder = folder.path();
    // Texts of one repeated letter and of different lengths make a mix or a cut visible: a whole
    // text is 3,000 times L or 5,000 times H.
    const std::string launcher_text(3000, 'L');
    const std::string helper_text(5000, 'H');
    std::atomic<bool> done{false};
    std::thread launcher([&] {
        // A failed ASSERT leaves only this lambda, so the thread still ends and can be joined
        // below.
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(WriteProfileTextFile(state, exchange_file::status, launcher_text));
    });
    std::thread helper([&] {
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(setup::WriteStatus(folder.path(), helper_text));
    });
    std::thread reader([&] {
        while (!done.load()) {
            const std::string read = ReadProfileTextFile(state, exchange_file::status);
            // An empty read is let through, since the reader may run before the first write has
            // made the file.
            if (!read.empty()) {
                ASSERT_TRUE(read == launcher_text || read == helper_text) << read.size();
            }
        }
    });
    launcher.join();
    helper.join();
    // Set only after both writers are joined, so the reader keeps reading for as long as they
    // write; without it the last join would never return.
    done.store(true);
    reader.join();
    const std::string last = ReadProfileTextFile(state, exchange_file::status);
    EXPECT_TRUE(last == launcher_text || last == helper_text);
}

}  // namespace
}  // namespace zvk::launcher
