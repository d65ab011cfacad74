/*
 * Checks the video settings at three levels: plain functions, the video tool window and the
 * in-game overlay's rows. The first tests call the parsers, the settings readers and the record
 * encoder directly. The window tests start the "video" tool with an answer callback in the place
 * of its owner, act on elements by id, and compare the edited and saved settings with the records
 * sent to that owner. The overlay tests swap apply_video for a lambda that stores what it is
 * given.
 */
#include "launcher/frontend/video_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/frontend/testing/tool_window_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;
namespace vk = platform::virtual_key;
using testing::SentToOwner;

TEST(VideoWindowParsers, ARateIsDigitsOnlyFrom60To1000) {
    // 4294967416 is 2^32 + 120, so a parser that let 32 bits wrap would see a legal 120. Leading
    // zeros pass, while a sign or a space is refused.
    const std::pair<std::string_view, std::optional<std::int32_t>> cases[] = {
        {"60", 60}, {"1000", 1000}, {"0120", 120}, {"59", std::nullopt}, {"1001", std::nullopt},
        {"12a", std::nullopt}, {"", std::nullopt}, {"+120", std::nullopt}, {" 120", std::nullopt},
        {"4294967416", std::nullopt}};
    for (const auto& [text, rate] : cases) EXPECT_EQ(ParseFrameRateCap(text), rate) << text;
    EXPECT_EQ(ParseGraphicsApi("auto"), 0);
    EXPECT_EQ(ParseGraphicsApi("d3d12"), 1);
    EXPECT_EQ(ParseGraphicsApi("vulkan"), 2);
    EXPECT_EQ(ParseGraphicsApi("Vulkan"), std::nullopt);
}

TEST(VideoWindowReaders, TheOnePurposeFilesCountAsOriginalUnlessTheyReadAsHigh) {
    test_support::TempFolder folder;
    // An empty path and a folder without the file both read as ok with the value 0. Only a file
    // that exists can be malformed.
    EXPECT_EQ(ReadActorDetailSetting({}).ok, true);
    const SettingRead missing = ReadShadowQualitySetting(folder.path());
    EXPECT_TRUE(missing.ok);
    EXPECT_EQ(missing.value, 0);
    struct Case {
        std::string text;
        bool ok;
        std::int32_t value;
    };
    // The version line must come first, and a repeated or unknown line spoils the whole file. An
    // empty file is refused although a missing one is not. The last text differs from the first by
    // nothing but 1100 newlines.
    const Case cases[] = {
        {"version=1\nactor_lod=high\n", true, 1},
        {"version=1\r\n\r\nactor_lod=original\r\n", true, 0},
        {"actor_lod=high\n", false, 0},
        {"version=1\nactor_lod=high\nactor_lod=high\n", false, 0},
        {"version=1\nactor_lod=high\nextra\n", false, 0},
        {"", false, 0},
        {"version=1\nactor_lod=high\n" + std::string(1100, '\n'), false, 0},
    };
    for (const Case& c : cases) {
        test_support::write_file(folder / "game-settings.ini", c.text);
        const SettingRead read = ReadActorDetailSetting(folder.path());
        EXPECT_EQ(read.ok, c.ok) << c.text.substr(0, 40);
        EXPECT_EQ(read.value, c.value) << c.text.substr(0, 40);
    }
    test_support::write_file(folder / "shadows.ini", "version=1\nshadow_quality=enhanced\n");
    EXPECT_EQ(ReadShadowQualitySetting(folder.path()).value, 1);
}

TEST(VideoWindowRecord, TheRecordIsThirteenLittleEndianWords) {
    // The rate of 300 needs two bytes (44, then 1), so a wrong byte order would show. The 7 in
    // shadows must not reach the record.
    frontend::VideoDialogSettings s;
    s.mode = 1;
    s.fps = 300;
    s.size = 4;
    s.fog = 55;
    s.actor_detail = 1;
    s.shadows = 7;   // anything but 1 is original
    s.blur = 2;
    s.graphics_api = 2;
    const std::array<std::uint8_t, 52> bytes = VideoRecordBytes(s);
    std::array<std::uint32_t, 13> words{};
    // Shifts rebuild each word the same way on any host, which a plain memory copy would not.
    for (std::size_t i = 0; i < 13; ++i)
        words[i] = static_cast<std::uint32_t>(bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                                              bytes[4 * i + 3] << 24);
    EXPECT_EQ(words, (std::array<std::uint32_t, 13>{8, 1, 300, 1, 0, 4, 0, 55, 1, 0, 2, 1, 2}));
}

class VideoWindowTest : public testing::ToolWindowTest {
protected:
    // The file has to exist before StartTool, because the tool reads it while starting. An empty
    // video_ini writes no file, which leaves the tool on its defaults.
    void Start(std::int64_t game_state, const std::string& video_ini = "") {
        if (!video_ini.empty()) test_support::write_file(profile / "video.ini", video_ini);
        // The callback must be in place before the start, which already sends the game state
        // query. It copies game_state, a parameter that is gone when later messages arrive, but
        // reads submit_answer through this, so a test may set that at any time.
        answer = [this, game_state](const SentToOwner& s) -> std::int64_t {
            if (s.message == launcher_message::game_state_query) return game_state;
            return submit_answer;
        };
        StartTool("video");
        // A fatal assertion leaves just the function it stands in. So Start checks here, and each
        // test checks again after Start.
        if (HasFatalFailure()) return;
        // Not owned: p->video_ui keeps the window alive.
        video = p->video_ui.get();
        ASSERT_NE(video, nullptr);
        // Counting in place of closing lets a test go on inspecting the window after a close.
        video->close = [this] { ++closes; };
    }
    std::vector<SentToOwner> Records() const { return SentOf(platform::window_message::copy_data, copy_data_code::video); }

    zvk_video::Ui* video = nullptr;
    // The owner's answer to every message but the state query: 1 accepts a submit, 0 refuses it.
    std::int64_t submit_answer = 1;
    int closes = 0;
};

// Custom mode at a rate of 120, for the tests that need the rate text field.
constexpr std::string_view custom_ini =
    "version=1\nmode=custom\nfps=120\nvsync=1\nblur=reduced\nfog_percent=100\ngraphics_api=auto\nweapon_shortcuts=1\n";

TEST_F(VideoWindowTest, ApplyWithoutAChangeClosesWithoutSending) {
    Start(0);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(SentOf(launcher_message::game_state_query).size(), 1u);
    Click("video-apply");
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(closes, 1);
}

TEST_F(VideoWindowTest, OnlyRenderingChangesOfAGameWithoutLiveVideoNeedARestart) {
    Start(4);   // a game window that takes no live change
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(video->live_video_unsupported);
    // 40.5 tells the rounding rules apart: rounding half to even would give 40.
    Change("video-fog", "40.5");
    EXPECT_EQ(video->edited.fog, 41) << "halves away from zero";
    EXPECT_TRUE(video->Apply());
    EXPECT_FALSE(video->restart_needed) << "fog is no restart";
    ASSERT_EQ(Records().size(), 1u);

    // No video.ini was written, so the window is still in original mode.
    Change("video-slider", "200");
    EXPECT_EQ(video->edited.fps, 200);
    EXPECT_TRUE(video->Apply());
    EXPECT_FALSE(video->restart_needed) << "a rate in original mode is not live";

    // The notice appears as soon as the edit is made, while restart_needed is set by the Apply
    // that follows.
    Click("video-vsync");
    EXPECT_TRUE(Find("video-restart")->IsVisible(false));
    EXPECT_EQ(Text("video-restart"), "Restart game to apply");
    EXPECT_TRUE(video->Apply());
    EXPECT_TRUE(video->restart_needed);
    // Each of the three applies followed a change, so each sent one record.
    EXPECT_EQ(Records().size(), 3u);
}

TEST_F(VideoWindowTest, ARateTextWithLeadingZerosIsSubmitted) {
    Start(0, std::string(custom_ini));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(video->edited.mode, 1);
    EXPECT_EQ(video->fps_text, "120");
    // The number stays 120 and just the text changes, yet that is enough for Apply to send a
    // record.
    Change("video-fps", "0120");
    EXPECT_EQ(video->edited.fps, 120);
    EXPECT_FALSE(IsFpsTextInvalid(*video));
    EXPECT_TRUE(video->Apply()) << "the text differs from \"120\"";
    ASSERT_EQ(Records().size(), 1u);
    // The rate is word 2 of the record, so byte 8 is its low byte and holds the whole value up to
    // 255.
    EXPECT_EQ(Records()[0].bytes[8], 120);
    // A successful apply rewrites the text in its plain form, without the zero.
    EXPECT_EQ(video->fps_text, "120");

    for (const char* invalid : {"59", "1001", "12a", ""}) {
        Change("video-fps", invalid);
        EXPECT_TRUE(IsFpsTextInvalid(*video)) << invalid;
        EXPECT_TRUE(Find("video-apply")->HasAttribute("disabled"));
        EXPECT_EQ(Text("video-range"), "Enter a whole number from 60 to 1000");
        EXPECT_FALSE(video->Apply());
    }
    // The field still holds the empty text from the loop's last round. Leaving custom mode is what
    // makes it valid.
    Click("video-original");
    EXPECT_FALSE(IsFpsTextInvalid(*video)) << "harmless outside custom mode";
}

TEST_F(VideoWindowTest, SizesOutsideTheTableAndUnknownApisAreIgnored) {
    Start(0);
    ASSERT_FALSE(HasFatalFailure());
    Change("video-size", "3");
    EXPECT_EQ(video->edited.size, 3);
    // Each refused value must leave the earlier 3 in place, not reset it to a default.
    for (const char* value : {"5", "10", ""}) {
        Change("video-size", value);
        EXPECT_EQ(video->edited.size, 3) << value;
    }
    Change("video-api", "vulkan");
    EXPECT_EQ(video->edited.graphics_api, 2);
    Change("video-api", "metal");
    EXPECT_EQ(video->edited.graphics_api, 2);
}

TEST_F(VideoWindowTest, ARefusedSubmitKeepsTheEditsAndSaysSo) {
    submit_answer = 0;
    Start(0);
    ASSERT_FALSE(HasFatalFailure());
    Click("video-fullscreen");
    Click("video-apply");
    EXPECT_EQ(closes, 0);
    // The edit survives for another try, and saved stays behind because the owner answered 0.
    EXPECT_TRUE(video->edited.fullscreen);
    EXPECT_FALSE(video->saved.fullscreen);
    EXPECT_EQ(Text("video-error"), video_window_text::not_saved);
}

TEST_F(VideoWindowTest, AnUnreadableVideoIniRefusesEveryApply) {
    // An unknown version makes the whole file unreadable. Unlike a refused submit, nothing is even
    // sent.
    Start(0, "version=2\n");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Text("video-error"), video_window_text::unreadable);
    Click("video-vsync");
    EXPECT_FALSE(video->Apply());
    EXPECT_TRUE(Records().empty());
}

TEST_F(VideoWindowTest, TheSearchFiltersTheCardsAcrossTabs) {
    Start(0, std::string(custom_ini));
    ASSERT_FALSE(HasFatalFailure());
    const auto shown = [&](const std::string& card) {
        return Find("video-card-" + card)->IsVisible(false);
    };
    EXPECT_TRUE(shown("mode"));
    // The rate card belongs to another tab than the one open at the start, so without a search it
    // is hidden.
    EXPECT_FALSE(shown("fps"));
    Change("video-search", "fps");
    EXPECT_TRUE(shown("fps"));
    EXPECT_TRUE(shown("cap")) << "custom mode";
    EXPECT_FALSE(shown("mode"));
    // The counts are matches per tab: the rate and cap cards both lie under framerate.
    EXPECT_EQ(Text("video-count-display"), "0");
    EXPECT_EQ(Text("video-count-framerate"), "2");
    // "fps" alone found two cards, so a second word narrows the result and does not widen it.
    Change("video-search", "fps tearing");
    EXPECT_TRUE(Find("video-empty")->IsVisible(false));
    // Escape empties the search first, then closes.
    Key(vk::escape);
    EXPECT_EQ(video->search_text, "");
    EXPECT_TRUE(shown("mode"));
    EXPECT_EQ(closes, 0);
    Key(vk::escape);
    EXPECT_EQ(closes, 1);
}

TEST_F(VideoWindowTest, EnterInTheRateFieldApplies) {
    Start(0, std::string(custom_ini));
    ASSERT_FALSE(HasFatalFailure());
    // The rate field's card is hidden until its tab is open, and the Enter key below needs the
    // focus in that field.
    Click("video-tab-framerate");
    ASSERT_TRUE(Find("video-fps")->Focus(true));
    Change("video-fps", "144");
    Key(vk::enter);
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].bytes[8], 144);
    EXPECT_EQ(closes, 1);
}

// The in-game overlay's video rows, on the main document.
class OverlayVideoRowsTest : public testing::MainDocumentTest {
protected:
    void SetUp() override {
        MainDocumentTest::SetUp();
        // The base may skip or fail its set-up, and then ui must not be touched.
        if (IsSkipped() || HasFatalFailure()) return;
        // Without this flag a step applies nothing, as the last test shows.
        ui->video_loaded = true;
        ui->apply_video = [this](const frontend::VideoDialogSettings& s, std::u16string& message) {
            applied.push_back(s);
            message = u"Applied";
            return true;
        };
        AddElement("ov-value-fps");
        AddElement("ov-value-fog");
    }
    std::vector<frontend::VideoDialogSettings> applied;
};

TEST_F(OverlayVideoRowsTest, TheSizeRowStepsThroughTheSizeTable) {
    // The steps run round the ring 1, 3, 4 and pass over 2. From 0, which is outside the ring, a
    // step forward enters at 1 and a step back at 4; from 4 a step forward wraps to 1.
    const struct {
        std::int32_t from, step, to;
    } cases[] = {{0, +1, 1}, {0, -1, 4}, {4, +1, 1}, {1, +1, 3}, {3, -1, 1}};
    for (const auto& c : cases) {
        ui->overlay_video.size = c.from;
        ui->StepOverlaySetting("ov-size", c.step, 0);
        ASSERT_FALSE(applied.empty());
        EXPECT_EQ(applied.back().size, c.to) << c.from << " " << c.step;
        EXPECT_EQ(ui->overlay_video.size, c.to);
    }
    ui->overlay_video.size = 2;
    ui->StepOverlaySetting("ov-vsync", +1, 0);
    // The applied copy carries 0 while the overlay's own field stays 2, so the size is not
    // submitted along with another row.
    EXPECT_EQ(applied.back().size, 0) << "other rows keep the current size";
    EXPECT_EQ(ui->overlay_video.size, 2);
    EXPECT_EQ(ui->video_note, "Applied");
}

TEST_F(OverlayVideoRowsTest, TheRateRowIsLimitedAndRewritesOnlyItsValue) {
    // With a step of 0 the third argument is the new value itself, here cut from 2000 to 1000.
    ui->StepOverlaySetting("ov-fps", 0, 2000);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].fps, 1000);
    EXPECT_EQ(Text("ov-value-fps"), "1000");
    EXPECT_EQ(Text("ov-value-fog"), "");
    EXPECT_EQ(ui->open_popup, "") << "the tab is not rebuilt";
    ui->video_loaded = false;
    // 90 is a legal rate, so the cleared flag is the one reason that nothing is applied.
    ui->StepOverlaySetting("ov-fps", 0, 90);
    EXPECT_EQ(applied.size(), 1u) << "nothing before video.ini was read";
}

}  // namespace
}  // namespace zvk::launcher
