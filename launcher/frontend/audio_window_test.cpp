/*
 * Checks the audio window's reading, saving and polling against real files in temporary folders,
 * without any document. With document left null, the redraw finds no elements, so the tests look
 * at the Ui's fields and at the bytes of audio.ini. Time comes from a variable where it matters,
 * so no test has to wait.
 */
#include "launcher/frontend/audio_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tools/test_support/test_support.h"

namespace zvk::launcher::zvk_audio {
namespace {

namespace fs = std::filesystem;

// Line ends may be LF or CR LF, but a leading zero, a sign, a space, a value above 100, an empty
// value, a missing last line end or a fourth line refuses the whole file.
TEST(ReadAudioSettings, OnlyAWholeFileByTheRulesIsRead) {
    test_support::TempFolder folder;
    struct Case {
        std::string text;
        bool read;
        std::int32_t volume;
        bool muted;
    };
    const std::string padded_valid = "version=1\nvolume=50\nmuted=0\n";
    const Case cases[] = {
        {"version=1\nvolume=0\nmuted=0\n", true, 0, false},
        {"version=1\r\nvolume=100\r\nmuted=1\r\n", true, 100, true},
        {"version=1\nvolume=07\nmuted=0\n", false, 0, false},
        {"version=1\nvolume=+7\nmuted=0\n", false, 0, false},
        {"version=1\nvolume= 7\nmuted=0\n", false, 0, false},
        {"version=1\nvolume=101\nmuted=0\n", false, 0, false},
        {"version=1\nvolume=\nmuted=0\n", false, 0, false},
        {"version=1\nvolume=7\nmuted=0", false, 0, false},
        {"version=1\nvolume=7\nmuted=0\nextra\n", false, 0, false},
        // Three good lines and padding to 129 bytes in a fourth: too long before any line counts.
        {padded_valid + std::string(129 - padded_valid.size(), 'x'), false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        test_support::write_file(folder / "audio.ini", c.text);
        // Starts as the opposite of the expected answer, so the check fails if the call leaves it
        // unwritten.
        bool exists = false;
        const std::optional<MasterVolume> read = ReadAudioSettings(folder.path(), &exists);
        EXPECT_TRUE(exists);
        ASSERT_EQ(read.has_value(), c.read);
        if (read) {
            EXPECT_EQ(read->volume, c.volume);
            EXPECT_EQ(read->muted, c.muted);
        }
    }
    bool exists = true;
    EXPECT_FALSE(ReadAudioSettings(folder / "none", &exists));
    EXPECT_FALSE(exists);
}

TEST(AudioWindowUi, AnUnreadableFileStartsMutedAndAControlReplacesIt) {
    test_support::TempFolder folder;
    // The leading zero in 07 makes the file invalid, so Open keeps the initial volume of 100 and
    // only mutes.
    test_support::write_file(folder / "audio.ini", "version=1\nvolume=07\nmuted=0\n");
    Ui ui;
    ui.profile_folder = folder.path();
    ui.Open();
    EXPECT_TRUE(ui.muted);
    EXPECT_EQ(ui.volume, 100);
    EXPECT_EQ(ui.error_text, audio_text::unreadable);

    // 105 is limited to 100, and the mute set by Open is saved along with it, hence muted=1 in the
    // file.
    EXPECT_TRUE(ui.SetVolume(105));
    EXPECT_EQ(test_support::read_file(folder / "audio.ini"), "version=1\nvolume=100\nmuted=1\n");
    EXPECT_EQ(ui.error_text, "");
    EXPECT_TRUE(ui.SetVolume(-3));
    EXPECT_EQ(test_support::read_file(folder / "audio.ini"), "version=1\nvolume=0\nmuted=1\n");
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename(), "audio.ini") << "no temporary is left";
}

TEST(AudioWindowUi, AFailedSaveKeepsTheValuesAndSaysSo) {
    test_support::TempFolder folder;
    Ui ui;
    // The folder itself does not exist: reading finds no file, which is no error, while saving
    // cannot create its temporary.
    ui.profile_folder = folder / "missing";
    ui.Open();
    EXPECT_EQ(ui.error_text, "") << "no file: the initial values";
    EXPECT_FALSE(ui.SetVolume(40));
    EXPECT_EQ(ui.volume, 100);
    EXPECT_EQ(ui.error_text, audio_text::save_failed);
}

TEST(AudioWindowUi, TheFrameTakesOverAChangeMadeElsewhereAfterAQuarterSecond) {
    test_support::TempFolder folder;
    std::uint64_t now = 1000;
    Ui ui;
    ui.profile_folder = folder.path();
    // Captures now by reference, so moving the variable moves the window's clock.
    ui.tick_ms = [&] { return now; };
    ui.Open();
    test_support::write_file(folder / "audio.ini", "version=1\nvolume=30\nmuted=1\n");
    // Open at 1000 set the next reread to 1250, so a frame at 1249 must still show the old volume
    // and one at 1250 the new.
    now += 249;
    ui.Frame();
    EXPECT_EQ(ui.volume, 100);
    now += 1;
    ui.Frame();
    EXPECT_EQ(ui.volume, 30);
    EXPECT_TRUE(ui.muted);
}

}  // namespace
}  // namespace zvk::launcher::zvk_audio
