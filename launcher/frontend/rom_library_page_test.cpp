// The game-image card, the update notice and the about page on the real main document, through
// the frame step, with the library and update files and the Ui's clock decided by each test.
#include "launcher/build_revision.h"
#include "launcher/frontend/testing/frontend_test_support.h"

#include <fstream>

namespace zvk::launcher {
namespace {

// Tests write the two exchange files into the profile folder, advance `now` by hand through Step
// and then read the document, so no test waits for real time.
class RomLibrary : public testing::ClockedDocumentTest {
protected:
    void SetUp() override {
        ClockedDocumentTest::SetUp();
        // The base set-up may have skipped or failed, and then `ui` must not be touched.
        if (IsSkipped() || HasFatalFailure()) return;
        // The start's own check (its command was cleared); each test starts its own.
        started_checking = ui->update_pending && ui->update_state == "checking";
        // Without this, StartUpdateCheck would return early in the tests because the check from
        // the start is still pending.
        ui->update_pending = false;
    }
    void WriteProfile(const std::string& name, const std::string& text) {
        // Binary mode keeps the line ends as the test wrote them, which matters for the cases with
        // carriage returns. The temporary stream closes at the end of the statement, so the next
        // Step reads the whole text.
        std::ofstream(profile / name, std::ios::binary) << text;
    }
    void Library(const std::string& text) { WriteProfile("frontend-rom-library.tsv", text); }
    /// One frame step with the shell's state, a little later than the last.
    void Step(const ShellSnapshot& shell, double seconds = 0.25) {
        // The default of 0.25 seconds is longer than the card's 0.2 second refresh, so a plain
        // Step reads the library file again. Tests pass a smaller value to stay inside the wait.
        now += seconds;
        FrontendDocumentStep(*p, shell);
    }
    std::string Attribute(const std::string& id, const std::string& name) const {
        const Rml::String* value = Find(id)->GetAttribute(name);
        return value != nullptr ? *value : "<none>";
    }
    bool Disabled(const std::string& id) const { return Find(id)->HasAttribute("disabled"); }
    // Fills the two fields that make the card ready. The region shown does not come from this path
    // but from the library file.
    static ShellSnapshot Ready() {
        ShellSnapshot shell;
        shell.game_image_path = u"/roms/zvk-jpn.z64";
        shell.runtime_text = u"/opt/zvk/zvk-native-boot";
        return shell;
    }

    // Remembers what SetUp saw before it cancelled the check, for the last test to look at.
    bool started_checking = false;
};

// The four texts are an empty file, one with carriage returns, one with another number in its
// first line and one that selects the unknown region "eu". Two of them hold a verified "us" row
// that still shows as empty, so a bad file is dropped whole and the selection falls back to "us".
TEST_F(RomLibrary, AnInvalidFileShowsEveryRegionEmptyWithUsaSelected) {
    for (const char* text : {"", "zvk-rom-library-1\r\nus\r\nus\tverified\t/r/zvk.z64\r\n", "zvk-rom-library-2\nus\n",
                             "zvk-rom-library-1\neu\nus\tverified\t/r/zvk.z64\n"}) {
        Library(text);
        Step(Ready());
        for (const char* key : {"us", "pal", "jpn"}) {
            EXPECT_EQ(Text(std::string("rom-state-") + key), "EMPTY") << text;
            EXPECT_EQ(Text(std::string("rom-path-") + key), "Select, then Add ROM...");
        }
        EXPECT_EQ(Text("rom-title-pal"), "No PAL ROM loaded");
        EXPECT_EQ(Text("rom-count"), "0 of 3 regions loaded");
        EXPECT_EQ(Text("rom-library-import"), "Add USA ROM...");
        EXPECT_TRUE(Find("rom-library-import")->IsClassSet("add-rom"));
        EXPECT_TRUE(Find("action-region-us")->IsClassSet("selected"));
        EXPECT_EQ(Attribute("action-region-us", "aria-checked"), "true");
        EXPECT_TRUE(Disabled("action-play"));
        EXPECT_EQ(Text("rom-play-note"), "Add the USA ROM or pick a loaded region to play.");
    }
}

// One file covers several row rules: a verified row needs a path, the first row of a region wins
// over later ones, and a row for an unknown region is ignored. That leaves PAL as the single
// loaded region.
TEST_F(RomLibrary, RowsShowTheirStateLabelAndFolder) {
    Library("zvk-rom-library-1\npal\n"
            "us\tverified\t\n"
            "pal\tverified\tC:\\Games\\roms\\zvk-pal.z64\n"
            "pal\tinvalid\t/other.z64\n"
            "jpn\tinvalid\t/roms/orbel.z64\n"
            "eu\tverified\t/roms/eu.z64\n");
    Step(Ready());
    EXPECT_EQ(Text("rom-state-us"), "EMPTY") << "verified with an empty path";
    EXPECT_EQ(Attribute("action-region-us", "aria-label"), "USA, not loaded");
    EXPECT_EQ(Text("rom-state-pal"), "VERIFIED") << "the first pal row wins";
    EXPECT_EQ(Text("rom-title-pal"), "Korvanth (PAL)");
    EXPECT_EQ(Text("rom-path-pal"), "C:\\Games\\roms\\") << "up to the last backslash";
    EXPECT_EQ(Attribute("rom-path-pal", "title"), "C:\\Games\\roms\\zvk-pal.z64");
    EXPECT_TRUE(Find("action-region-pal")->IsClassSet("loaded"));
    EXPECT_EQ(Attribute("action-region-pal", "aria-label"), "PAL, verified");
    EXPECT_EQ(Text("rom-state-jpn"), "INVALID");
    EXPECT_EQ(Attribute("action-region-jpn", "aria-label"), "JP, needs replacement");
    EXPECT_TRUE(Find("action-region-jpn")->IsClassSet("invalid"));
    // An invalid file shows the prompt instead of its folder, while the tooltip still holds its
    // path.
    EXPECT_EQ(Text("rom-path-jpn"), "Select, then Add ROM...");
    EXPECT_EQ(Attribute("rom-path-jpn", "title"), "/roms/orbel.z64");
    EXPECT_EQ(Text("rom-count"), "1 of 3 regions loaded");
    EXPECT_EQ(Text("rom-library-import"), "Change PAL ROM...");
    EXPECT_FALSE(Find("rom-library-import")->IsClassSet("add-rom"));

    // The new text differs from the last one, so the next Step rebuilds the card with "us"
    // selected.
    Library("zvk-rom-library-1\nus\nus\tverified\tzvk-us.z64\n");
    Step(Ready());
    EXPECT_EQ(Text("rom-path-us"), "zvk-us.z64") << "no separator: the whole path";
    EXPECT_EQ(Text("rom-title-us"), "Korvanth (USA)");
}

// The library file stays the same for the whole test; the second half changes the shell state
// alone.
TEST_F(RomLibrary, PlayNeedsTheSelectedRegionVerifiedAndTheGameBuild) {
    Library("zvk-rom-library-1\njpn\njpn\tverified\t/roms/zvk-jpn.z64\n");
    Step(Ready());
    EXPECT_FALSE(Disabled("action-play"));
    EXPECT_EQ(Text("rom-library-import"), "Change JP ROM...");
    EXPECT_EQ(Text("rom-title-jpn"), "Orbel Kast (Japan)");
    EXPECT_EQ(Text("rom-play-note"), "Plays the JP version in this window.");
    ShellSnapshot no_build = Ready();
    // Clearing the runtime text makes `ready` false. That is enough for a rebuild at the next
    // refresh although the file has not changed.
    no_build.runtime_text.clear();
    Step(no_build);
    EXPECT_TRUE(Disabled("action-play"));
    EXPECT_EQ(Text("rom-play-note"), "Verify game files to play the JP version.");
}

// The step lengths matter here: 0.01 seconds is well inside the card's wait, so what changes after
// such a step must come from the change of the busy state.
TEST_F(RomLibrary, BusyDisablesTheCardAndItsEndRebuildsAtOnce) {
    Library("zvk-rom-library-1\nus\nus\tverified\t/roms/zvk-us.z64\n");
    Step(Ready());
    ShellSnapshot busy = Ready();
    busy.worker_running = true;
    Step(busy, 0.01);
    for (const char* id : {"action-region-us", "action-region-pal", "action-region-jpn", "rom-library-import", "action-play"}) {
        EXPECT_TRUE(Disabled(id)) << id;
    }
    // Adds a PAL row while the worker runs, to show that busy disables the buttons but does not
    // freeze the texts.
    Library("zvk-rom-library-1\nus\nus\tverified\t/roms/zvk-us.z64\npal\tverified\t/roms/zvk-pal.z64\n");
    Step(busy);
    EXPECT_EQ(Text("rom-state-pal"), "VERIFIED") << "the texts follow the file while busy";
    ShellSnapshot playing = Ready();
    playing.game_running = true;
    // The worker has stopped and the game runs, so busy stays true throughout. This step falls
    // inside the wait and rebuilds nothing; Play is still disabled from the earlier build.
    Step(playing, 0.01);
    EXPECT_TRUE(Disabled("action-play"));
    Step(Ready(), 0.01);
    EXPECT_FALSE(Disabled("action-play")) << "within 0.2 s, because busy ended";
    EXPECT_FALSE(Disabled("rom-library-import"));
    EXPECT_FALSE(Disabled("action-region-us"));
    // Unchanged, the card waits its 0.2 s; a changed file shows at the next refresh.
    Library("zvk-rom-library-1\nus\n");
    // The last rebuild set the next refresh 0.2 seconds ahead. After 0.05 seconds the old text
    // still stands; the step that follows brings the total to 0.25 and reads the new file.
    Step(Ready(), 0.05);
    EXPECT_EQ(Text("rom-state-us"), "VERIFIED");
    Step(Ready(), 0.2);
    EXPECT_EQ(Text("rom-state-us"), "EMPTY");
}

// The two steps add up to 31 seconds: the first stops at 29, before the 30 second deadline, and
// the second passes it.
TEST_F(RomLibrary, AnUnansweredCheckTimesOutAfter30Seconds) {
    ui->StartUpdateCheck();
    EXPECT_EQ(commands, std::vector<std::string>{"updates"});
    EXPECT_EQ(ui->update_state, "checking");
    // An empty first line counts as no answer yet, so the check stays pending until the deadline.
    WriteProfile("frontend-update.txt", "");
    Step(ShellSnapshot{}, 29.0);
    EXPECT_TRUE(ui->update_pending);
    // The repeated call must not send a second command, and it must not move the deadline either,
    // or the check would still be pending after the next step.
    ui->StartUpdateCheck();
    EXPECT_EQ(commands.size(), 1u) << "a second start while one is pending changes nothing";
    // The page is opened before the timeout because a finished check rebuilds it only if it is the
    // open one.
    ui->OpenPopup("updates");
    Step(ShellSnapshot{}, 2.0);
    EXPECT_FALSE(ui->update_pending);
    EXPECT_EQ(ui->update_state, "error");
    EXPECT_EQ(ui->update_message, "The update check timed out. Try again later. You can keep playing offline.");
    // The launcher's version is written out in this file, so raising it means changing these
    // expectations as well.
    EXPECT_EQ(Text("update-current"), "You're on v1.5.1.");
    EXPECT_NE(Text("dialog-body").find("Unable to check for updates"), std::string::npos) << "the open page follows";
}

// Three checks run one after the other on the same Ui. Each needs its own StartUpdateCheck,
// because an accepted answer ends the pending state and stops the polling.
TEST_F(RomLibrary, AnswersFillTheNoticeAndCurrentHidesIt) {
    ui->StartUpdateCheck();
    // The carriage returns are dropped from each line, so the second line counts as an empty
    // version.
    WriteProfile("frontend-update.txt", "available\r\n\r\nA release without a version.\r\n");
    Step(ShellSnapshot{});
    EXPECT_EQ(ui->update_state, "available");
    EXPECT_EQ(ui->update_message, "A release without a version.");
    EXPECT_FALSE(p->document->IsClassSet("has-update")) << "available with an empty version";

    ui->StartUpdateCheck();
    // Only the first three lines are read, so the fourth has no effect.
    WriteProfile("frontend-update.txt", "available\n1.6.0\nNew ships.\nignored\n");
    Step(ShellSnapshot{});
    EXPECT_TRUE(p->document->IsClassSet("has-update"));
    EXPECT_EQ(Text("update-version"), "1.6.0");

    ui->StartUpdateCheck();
    // "current" clears the stored available version, and that takes away both the notice and its
    // text, although this answer names a version itself.
    WriteProfile("frontend-update.txt", "current\n1.5.1\nYou're on the latest version.\n");
    Step(ShellSnapshot{});
    EXPECT_FALSE(p->document->IsClassSet("has-update")) << "current hides the notice";
    EXPECT_EQ(Text("update-version"), "");
    // Nothing pending: a later change of the file is not read.
    WriteProfile("frontend-update.txt", "available\n2.0.0\n\n");
    Step(ShellSnapshot{});
    EXPECT_EQ(ui->update_state, "current");
}

// The preview leaves nothing pending, so the second call is not turned away and fills in the same
// values again.
TEST_F(RomLibrary, ThePreviewShowsTheSameSampleOnEveryCall) {
    ui->update_preview = true;
    for (int call = 0; call < 2; ++call) {
        ui->StartUpdateCheck();
        EXPECT_FALSE(ui->update_pending);
        EXPECT_EQ(ui->update_state, "available");
        EXPECT_EQ(ui->update_version, "v1.3.0");
        EXPECT_EQ(ui->update_message, "Design preview: this is a sample update, not a GitHub result.");
        EXPECT_EQ(Text("update-version"), "v1.3.0");
        EXPECT_EQ(Text("update-current"), "You're on v1.5.1.");
        EXPECT_TRUE(p->document->IsClassSet("has-update"));
    }
    // The sample comes from the Ui itself, so no command may reach the setup helper.
    EXPECT_TRUE(commands.empty());
}

// One click has to do both things: send the command and open the page, whose text already shows
// the running check.
TEST_F(RomLibrary, TheCheckActionsStartACheckAndOpenTheUpdatesPage) {
    ClickAction("check-updates");
    EXPECT_EQ(commands, std::vector<std::string>{"updates"});
    EXPECT_EQ(ui->open_popup, "updates");
    EXPECT_NE(Text("dialog-body").find("Checking for updates"), std::string::npos);
}

// Sets the snapshot fields directly and calls AboutMarkup without a frame step, so the result
// depends on those fields and the Ui's region.
TEST_F(RomLibrary, TheAboutPageNamesTheBuildAndTheGameImage) {
    struct Case {
        const char16_t* image;
        bool running;
        const char* rom;
    };
    // The first row pairs a running game with an empty path, to show that the missing image
    // decides before the running flag does. The "us" in the third row is the Ui's region, as this
    // test writes no library file.
    const Case cases[] = {
        {u"", true, "Not imported"},
        {u"", false, "Not imported"},
        {u"/roms/zvk-us.z64", true, "us \xC2\xB7 verified"},
        {u"/roms/zvk-us.z64", false, "Imported on this PC"},
    };
    for (const Case& c : cases) {
        ui->last_snapshot.game_image_path = c.image;
        ui->last_snapshot.game_running = c.running;
        const std::string page = AboutMarkup(*ui);
        EXPECT_NE(page.find(std::string("<span id=\"about-rom\">") + c.rom + "</span>"), std::string::npos) << page;
        EXPECT_NE(page.find("<span id=\"about-version\">1.5.1</span>"), std::string::npos);
        EXPECT_NE(page.find(std::string("<span id=\"about-build\">") + build_revision::revision + "</span>"), std::string::npos);
        // This also means that the page itself may not contain an @ for another purpose, such as a
        // mail address.
        EXPECT_EQ(page.find('@'), std::string::npos) << "every placeholder filled";
    }
    const std::string revision = build_revision::revision;
    // The revision must be seven lower-case hexadecimal digits, which also rules out a placeholder
    // word.
    EXPECT_EQ(revision.size(), 7u);
    EXPECT_EQ(revision.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string date = build_revision::date;
    // Ten characters of date and the four of " UTC" make 14. The length has to be right before the
    // substring and index below can be used.
    ASSERT_EQ(date.size(), 14u);
    EXPECT_EQ(date.substr(10), " UTC");
    EXPECT_EQ(date[4], '-');
}

// The main window's own start asks for an update check.
TEST_F(RomLibrary, TheMainWindowChecksForUpdatesAtStart) { EXPECT_TRUE(started_checking); }

}  // namespace
}  // namespace zvk::launcher
