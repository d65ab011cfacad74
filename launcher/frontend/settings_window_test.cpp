/*
 * Drives the settings and audio windows by clicks and keys, then checks their text, focus, owner
 * messages and saved file. The settings tests share a fixture that scripts the owner's answers,
 * starts the window and then replaces its folder chooser and close action, so no real picker
 * opens. Tests change the scripted answer or choice between clicks and read back what the window
 * sent and shows. A script must be in place before the action that uses it, since the owner is
 * asked for its state while the window is still opening.
 */
#include "launcher/frontend/settings_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/frontend/audio_window.h"
#include "launcher/frontend/testing/tool_window_test_support.h"
#include "platform/text_encoding.h"
#include "tools/test_support/test_support.h"

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;
namespace vk = platform::virtual_key;
using testing::SentToOwner;

class SettingsWindowTest : public testing::ToolWindowTest {
protected:
    void Start(std::int64_t session_state, std::optional<std::string> data_root) {
        // Set before StartTool, because the window queries the session state as it opens.
        // session_state is captured by value and stays fixed, while copy_answer is read through
        // this at each message, so a test can change it between clicks.
        answer = [this, session_state](const SentToOwner& s) -> std::int64_t {
            if (s.message == launcher_message::session_state_query) return session_state;
            return copy_answer;
        };
        setup.data_root_variable = std::move(data_root);
        StartTool("settings");
        if (HasFatalFailure()) return;
        storage = p->storage_ui.get();
        ASSERT_NE(storage, nullptr);
        storage->close = [this] { ++closes; };
        storage->folder_chooser = [this](platform::WindowHandle, const fs::path& current) {
            chooser_start = current;
            return chosen;
        };
    }
    bool Disabled(const std::string& id) const { return Find(id)->HasAttribute("disabled"); }

    zvk_storage::Ui* storage = nullptr;
    std::int64_t copy_answer = 1;
    DataFolderChoice chosen;
    fs::path chooser_start;
    int closes = 0;
};

TEST_F(SettingsWindowTest, TheOwnersAnswerAndTheDataRootSetWhatMayChange) {
    struct Case {
        const char* name;
        std::int64_t state;
        std::optional<std::string> root;
        bool locked, custom, fixes_on;
        std::string_view note;
    };
    // The state is a set of bits: 2 locks the folder, 4 marks a custom profile and 8 turns the
    // fixes off, so 0 means free with fixes on. The last two rows send 0 and still expect a lock,
    // which therefore comes from the data root alone.
    const Case cases[] = {
        {"free", 0, "/data/zvk", false, false, true, zvk_storage::settings_text::can_change},
        {"session running", 2, "/data/zvk", true, false, true, zvk_storage::settings_text::locked},
        {"custom profile", 4, "/data/zvk", false, true, true, zvk_storage::settings_text::custom_profile},
        {"fixes off", 8, "/data/zvk", false, false, false, zvk_storage::settings_text::can_change},
        {"empty data root", 0, "", true, false, true, zvk_storage::settings_text::locked},
        {"no data root", 0, std::nullopt, true, false, true, zvk_storage::settings_text::locked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a new window, and sent must be emptied with it or the count of one state
        // query would include earlier rows.
        DestroyFrontend();
        sent.clear();
        Start(c.state, c.root);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(SentOf(launcher_message::session_state_query).size(), 1u);
        EXPECT_EQ(storage->locked, c.locked);
        EXPECT_EQ(storage->custom_profile, c.custom);
        EXPECT_EQ(Text("settings-note"), c.note);
        EXPECT_EQ(Text("settings-bug-fixes"), c.fixes_on ? "<span>On</span>" : "<span>Off</span>");
        EXPECT_EQ(Disabled("settings-change"), c.locked || c.custom);
        EXPECT_FALSE(Disabled("settings-bug-fixes")) << "the owner answered";
    }
}

TEST_F(SettingsWindowTest, WithoutAnOwnerTheWindowIsLocked) {
    // A usable data root is given, so the missing owner is the sole reason for the lock. Here the
    // switch is disabled as well, unlike a lock with an owner.
    setup.data_root_variable = "/data/zvk";
    StartTool("settings", false);
    ASSERT_FALSE(HasFatalFailure());
    storage = p->storage_ui.get();
    EXPECT_TRUE(storage->locked);
    EXPECT_TRUE(Disabled("settings-bug-fixes"));
    EXPECT_TRUE(Disabled("settings-change"));
    EXPECT_EQ(Text("settings-note"), zvk_storage::settings_text::locked);
}

TEST_F(SettingsWindowTest, TheBugFixSwitchIsTheOwnersToAccept) {
    Start(0, "/data/zvk");
    ASSERT_FALSE(HasFatalFailure());
    Click("settings-bug-fixes");
    std::vector<SentToOwner> switches = SentOf(platform::window_message::copy_data, copy_data_code::bug_fixes);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].bytes, (std::vector<std::uint8_t>{0, 0, 0, 0})) << "on becomes off";
    EXPECT_EQ(Text("settings-bug-fixes"), "<span>Off</span>");

    // The owner now refuses. The window still sends the wanted value, 1 for on, but its label may
    // change only after an accepting answer.
    copy_answer = 0;
    Click("settings-bug-fixes");
    switches = SentOf(platform::window_message::copy_data, copy_data_code::bug_fixes);
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(switches[1].bytes, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(Text("settings-bug-fixes"), "<span>Off</span>") << "refused: unchanged";
    EXPECT_EQ(Text("settings-error"), zvk_storage::settings_text::bug_fix_refused);
}

TEST_F(SettingsWindowTest, AnotherFolderGoesToTheOwnerAndTheSameOneDoesNothing) {
    test_support::TempFolder folder;
    const fs::path root = folder / "data";
    fs::create_directories(root);
    Start(0, root.string());
    ASSERT_FALSE(HasFatalFailure());
    const auto folder_messages = [&] { return SentOf(platform::window_message::copy_data, copy_data_code::data_folder); };

    // The same folder spelled as data/./, so comparing the text is not enough for the window to
    // recognise it.
    chosen = {root / "." / "", {}};
    Click("settings-change");
    EXPECT_EQ(chooser_start, root);
    EXPECT_TRUE(folder_messages().empty()) << "the current folder again";
    EXPECT_EQ(Text("settings-error"), "") << "and no note";
    chosen = {};
    Click("settings-change");
    EXPECT_TRUE(folder_messages().empty()) << "cancelled";

    const fs::path other = folder / "другая";
    chosen = {other, {}};
    copy_answer = 2;
    Click("settings-change");
    ASSERT_EQ(folder_messages().size(), 1u);
    const std::vector<std::uint8_t> bytes = folder_messages()[0].bytes;
    ASSERT_EQ(bytes.size(), copy_data_code::data_folder_bytes);
    // Rebuilds the text from little-endian byte pairs up to the first zero unit: 0x34, 0x04 gives
    // 0x0434, the first letter of the folder name. The buffer's size is fixed, so the NUL marks
    // the end of the path.
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size() && (bytes[i] | bytes[i + 1]) != 0; i += 2)
        units.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
    EXPECT_EQ(platform::utf8_of_utf16(units), other.string()) << "UTF-16, NUL-terminated";
    EXPECT_EQ(closes, 0) << "answer 2: already the data folder";
    EXPECT_EQ(Text("settings-error"), "");

    copy_answer = 1;
    Click("settings-change");
    EXPECT_EQ(closes, 1) << "accepted: the launcher restarts, the window closes";

    // Three ways to fail with one note: the owner answers 0, the picker reports an error, and a
    // path of 1 + 32767 = 32768 units is one over max_data_root_units. The last two have an
    // accepting answer, so the window itself must stop them.
    const std::pair<DataFolderChoice, std::int64_t> failing[] = {
        {{other, {}}, 0},
        {{{}, std::string(folder_picker_text::unavailable)}, 1},
        {{fs::path("/" + std::string(32767, 'x')), {}}, 1},
    };
    for (const auto& [choice, reply] : failing) {
        storage->note_text.clear();
        chosen = choice;
        copy_answer = reply;
        Click("settings-change");
        EXPECT_EQ(Text("settings-error"), zvk_storage::settings_text::change_failed);
    }
    EXPECT_EQ(closes, 1);
}

TEST_F(SettingsWindowTest, KeysCycleTheButtonsAndCloseTheWindow) {
    Start(0, "/data/zvk");
    ASSERT_FALSE(HasFatalFailure());
    Key(vk::tab);
    EXPECT_EQ(Focused(), "settings-bug-fixes");
    Key(vk::tab);
    EXPECT_EQ(Focused(), "settings-change");
    // chosen is still empty, which counts as a cancel, so the window stays open until Escape.
    Key(vk::enter);
    EXPECT_EQ(chooser_start, fs::path("/data/zvk")) << "Enter clicked the focused button";
    Key(vk::escape);
    EXPECT_EQ(closes, 1);
}

// The audio window's keys work on its focused volume range.
class AudioWindowKeysTest : public testing::ToolWindowTest {};

TEST_F(AudioWindowKeysTest, HomeEndAndStepsMoveTheFocusedVolume) {
    test_support::write_file(profile / "audio.ini", "version=1\nvolume=98\nmuted=0\n");
    StartTool("audio");
    ASSERT_FALSE(HasFatalFailure());
    zvk_audio::Ui& audio = *p->audio_ui;
    Click("audio-up");
    EXPECT_EQ(audio.volume, 100) << "98 + 5 stops at 100";
    ASSERT_TRUE(Find("audio-volume")->Focus(true));
    Key(0x24);  // Home
    EXPECT_EQ(audio.volume, 0);
    Key(0x26);  // Up
    EXPECT_EQ(audio.volume, 1);
    Key(0x23);  // End
    EXPECT_EQ(audio.volume, 100);
    EXPECT_EQ(test_support::read_file(profile / "audio.ini"), "version=1\nvolume=100\nmuted=0\n");
}

}  // namespace
}  // namespace zvk::launcher
