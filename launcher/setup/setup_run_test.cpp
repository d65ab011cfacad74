// ZVK-Setup end to end, as the launcher writes it out and starts it, on the test cartridge: the
// library verbs, the update check, and the verbs that are not built yet.
#include <gtest/gtest.h>
#include <zip.h>

#include <map>

#include <string>
#include <vector>

#include "launcher/protocol/live_stream.h"
#include "launcher/setup/setup_run_test_support.h"
#include "platform/file.h"
#include "tools/cartridge/test_cartridge.h"

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;
using testing::HelperFolder;

std::string text(const fs::path& path) { return path.string(); }
// Images are 32 MiB: read in one piece, and compared whole but never printed.
std::string image_bytes(const fs::path& path) {
    // The limit is 64 MiB, twice the size of an image. A failed read is recorded by EXPECT, so the
    // test fails even if two unread files compare equal.
    std::string bytes;
    EXPECT_EQ(platform::read_regular_file(path, 64u << 20, bytes), platform::ReadFileResult::read) << path;
    return bytes;
}
bool same_file(const fs::path& a, const fs::path& b) { return image_bytes(a) == image_bytes(b); }

// Gives each test its own HelperFolder, so the files one test leaves in the profile do not reach
// the next. The tests drive the helper only from outside: they write request files, run a verb,
// and compare the exit code and the exchange files.
class SetupRun : public ::testing::Test {
protected:
    HelperFolder m_folder;
    fs::path roms() const { return m_folder.profile() / "roms"; }
};

// Follows the library through the states that "init" can find: no image, another region, an image
// put in place by hand, and a missing game program. The steps build on each other, so their order
// matters.
TEST_F(SetupRun, InitWritesTheLibraryTheImageAndTheGameProgram) {
    // The checks up to the first run of a verb look at what setting up the fixture's folder has
    // already written.
    ASSERT_FALSE(m_folder.helper().empty());
    // The library is a format line, the selected region, then one line per region with key, state
    // and image path, separated by tabs. The path stays empty while there is no image, which is
    // why the line ends in a tab.
    EXPECT_EQ(m_folder.file("frontend-rom-library.tsv"),
              "zvk-rom-library-1\nus\nus\tempty\t\npal\tempty\t\njpn\tempty\t\n");
    EXPECT_EQ(m_folder.file("frontend-rom.txt"), "\n");
    EXPECT_EQ(m_folder.file("frontend-runtime.txt"), text(m_folder.launcher().launcher_folder() / "zvk-native-boot") + "\n");
    EXPECT_EQ(m_folder.file("frontend-status.txt"), "Add the USA ROM or pick a loaded region to play.\n");

    // The launcher's region; an image the library has not judged is verified; no game program
    // leaves the runtime empty.
    const platform::ProcessExit pal = m_folder.run("init", {"--region", "pal"});
    EXPECT_EQ(pal.exit_code, 0) << pal.stderr_text;
    EXPECT_EQ(m_folder.file("frontend-status.txt"), "Add the PAL ROM or pick a loaded region to play.\n");
    fs::create_directories(roms());
    // Nothing is imported here: the file is placed under the name the library uses for the PAL
    // image, and "init" has to find it there.
    fs::copy_file(cartridge::test_cartridge_path, roms() / "zvk-pal.z64");
    // Run without a region, "init" keeps the one selected by the run before, so the library still
    // names pal in its second line.
    const platform::ProcessExit verified = m_folder.run("init");
    EXPECT_EQ(verified.exit_code, 0);
    EXPECT_EQ(verified.stderr_text, "");
    EXPECT_EQ(m_folder.file("frontend-rom-library.tsv"), "zvk-rom-library-1\npal\nus\tempty\t\npal\tverified\t" +
                                                             text(roms() / "zvk-pal.z64") + "\njpn\tempty\t\n");
    EXPECT_EQ(m_folder.file("frontend-rom.txt"), text(roms() / "zvk-pal.z64") + "\n");
    EXPECT_EQ(m_folder.file("frontend-status.txt"), "Ready to play the PAL version.\n");
    // Takes away only the game program. The runtime file must then be written as an empty line,
    // not left with the old path, and the status must speak of the program although the image is
    // still verified.
    fs::remove(m_folder.launcher().launcher_folder() / "zvk-native-boot");
    EXPECT_EQ(m_folder.run("init").exit_code, 0);
    EXPECT_EQ(m_folder.file("frontend-runtime.txt"), "\n");
    EXPECT_EQ(m_folder.file("frontend-status.txt"), "The game program is missing. Extract the complete launcher package.\n");
    EXPECT_EQ(m_folder.file("frontend-rom.txt"), text(roms() / "zvk-pal.z64") + "\n") << "the image keeps its state";
}

// Walks one image through import, selection and verification in a single profile. The later verbs
// need the library that "import-rom" leaves behind, so the steps cannot be reordered.
TEST_F(SetupRun, TheTestCartridgeIsImportedSelectedAndVerified) {
    // The request ends in a carriage return and a newline; the import succeeds only if both are
    // kept out of the path.
    m_folder.write("frontend-rom-source.txt", std::string(cartridge::test_cartridge_path) + "\r\n");
    const platform::ProcessExit imported = m_folder.run("import-rom");
    EXPECT_EQ(imported.exit_code, 0) << imported.stderr_text;
    const fs::path image = roms() / "zvk-us.z64";
    EXPECT_EQ(m_folder.file("frontend-rom-library.tsv"),
              "zvk-rom-library-1\nus\nus\tverified\t" + text(image) + "\npal\tempty\t\njpn\tempty\t\n");
    EXPECT_TRUE(same_file(image, cartridge::test_cartridge_path));
    EXPECT_EQ(m_folder.file("frontend-rom.txt"), text(image) + "\n");
    EXPECT_EQ(m_folder.file("frontend-status.txt"), "Imported and verified the USA ROM.\n");
    // The import must leave one file under its final name, so whatever else turns up in the folder
    // fails here.
    for (const auto& entry : fs::directory_iterator(roms()))
        EXPECT_EQ(entry.path().filename(), "zvk-us.z64") << "no staging file is left";

    m_folder.write("frontend-region-request.txt", "us\n");
    const platform::ProcessExit selected = m_folder.run("select-rom");
    EXPECT_EQ(selected.exit_code, 0) << selected.stderr_text;
    EXPECT_EQ(m_folder.file("frontend-status.txt"), "Ready to play the USA version.\n");

    // The library is compared again after "setup" to show that verifying the image changes neither
    // its state nor the selected region.
    const platform::ProcessExit setup = m_folder.run("setup");
    EXPECT_EQ(setup.exit_code, 0) << setup.stderr_text;
    EXPECT_EQ(m_folder.file("frontend-status.txt"), "Game files verified.\n");
    EXPECT_EQ(m_folder.file("frontend-runtime.txt"), text(m_folder.launcher().launcher_folder() / "zvk-native-boot") + "\n");
    EXPECT_EQ(m_folder.file("frontend-rom-library.tsv"),
              "zvk-rom-library-1\nus\nus\tverified\t" + text(image) + "\npal\tempty\t\njpn\tempty\t\n");

    // A region without an image is selected all the same; an unknown one is refused.
    m_folder.write("frontend-region-request.txt", "jpn\n");
    EXPECT_EQ(m_folder.run("select-rom").exit_code, 0);
    EXPECT_EQ(m_folder.file("frontend-status.txt"), "Add the JP ROM or pick a loaded region to play.\n");
    // The selected region decides the image path: with jpn selected the file holds an empty line,
    // although the US image is still in the library.
    EXPECT_EQ(m_folder.file("frontend-rom.txt"), "\n");
    m_folder.write("frontend-region-request.txt", "eu\n");
    EXPECT_EQ(m_folder.run("select-rom").exit_code, 1);
    EXPECT_EQ(m_folder.file("frontend-status.txt"), "Unknown game region.\n");
    // The first 22 characters are the format line, 18 with its newline, and "jpn" with its
    // newline, 4 more. The refused request for "eu" has left the earlier selection alone.
    EXPECT_EQ(m_folder.file("frontend-rom-library.tsv").substr(0, 22), "zvk-rom-library-1\njpn\n");
}

// Checks a refused import in both situations. With no image before it, the region is marked
// invalid; with a verified image in place, that image, its state and its bytes must survive each
// refusal.
TEST_F(SetupRun, AFileThatIsNoImageOfTheGameNeverReplacesAVerifiedOne) {
    // An image the game program refuses: the cartridge's header without the rest.
    const std::string cartridge = image_bytes(cartridge::test_cartridge_path);
    // Guards the cut that follows: only if the cartridge is longer than 8192 bytes is the
    // shortened copy really a broken image.
    ASSERT_GT(cartridge.size(), 0x2000u);
    const fs::path broken = test_support::write_file(m_folder.launcher().path() / "broken.z64", cartridge.substr(0, 0x2000));
    m_folder.write("frontend-rom-source.txt", text(broken) + "\n");
    EXPECT_EQ(m_folder.run("import-rom").exit_code, 1);
    EXPECT_EQ(m_folder.file("frontend-status.txt"), "This file is not a valid USA ROM of the game. Choose another file.\n");
    EXPECT_EQ(m_folder.file("frontend-rom-library.tsv"),
              "zvk-rom-library-1\nus\nus\tinvalid\t" + text(roms() / "zvk-us.z64") + "\npal\tempty\t\njpn\tempty\t\n");

    m_folder.write("frontend-rom-source.txt", std::string(cartridge::test_cartridge_path) + "\n");
    const platform::ProcessExit good = m_folder.run("import-rom");
    ASSERT_EQ(good.exit_code, 0) << good.stderr_text;
    // The same broken file as before, but now there is a verified image to lose. The status
    // differs for that reason, and the library must still say verified.
    m_folder.write("frontend-rom-source.txt", text(broken) + "\n");
    EXPECT_EQ(m_folder.run("import-rom").exit_code, 1);
    EXPECT_EQ(m_folder.file("frontend-status.txt"),
              "This file is not a valid USA ROM of the game; the one you had stays in place.\n");
    EXPECT_TRUE(same_file(roms() / "zvk-us.z64", cartridge::test_cartridge_path));
    EXPECT_NE(m_folder.file("frontend-rom-library.tsv").find("us\tverified\t"), std::string::npos);

    // Files that cannot be images at all, and no file.
    struct Case {
        const char* name;
        std::string source;
        std::string status;
    };
    // Cut to 64 bytes, this file gets another answer than the 8192-byte one: "not a game ROM"
    // instead of "not a valid USA ROM".
    const fs::path small = test_support::write_file(m_folder.launcher().path() / "small.z64", cartridge.substr(0, 0x40));
    const Case cases[] = {
        {"a header only", text(small), "This file is not a game ROM.\n"},
        {"a folder", text(m_folder.launcher().path()), "This file is not a game ROM.\n"},
        {"a missing file", text(m_folder.launcher().path() / "absent.z64"), "This file is not a game ROM.\n"},
        {"an empty request", "", "Choose a ROM file to import.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case writes a line with nothing in it, which must be told apart from a path
        // that cannot be read.
        m_folder.write("frontend-rom-source.txt", c.source + "\n");
        EXPECT_EQ(m_folder.run("import-rom").exit_code, 1);
        EXPECT_EQ(m_folder.file("frontend-status.txt"), c.status);
    }
    // Checked once after the whole table: none of the four refusals may have touched the image.
    EXPECT_TRUE(same_file(roms() / "zvk-us.z64", cartridge::test_cartridge_path));
}

// The answer file has three lines: the result, the release's version and a text for the user. On
// an error the version line is empty but still there, so the text stays on the third line.
TEST_F(SetupRun, TheUpdateCheckComparesTheReleaseFeedWithTheInstalledVersion) {
    const fs::path feed = m_folder.launcher().path() / "release.txt";
    struct Case {
        const char* name;
        std::optional<std::string> feed;   // none: ZVK_SETUP_RELEASE_FEED is not set
        int exit_code;
        std::string answer;
        std::string status;
    };
    // The rows are built around an installed version of 1.5.1 and must move with it. 1.5.10 begins
    // with the same five characters, so a comparison of that length would wrongly call it current.
    // Without a summary in the feed, the status sentence takes its place in the answer.
    const Case cases[] = {
        {"no feed", std::nullopt, 1, "error\n\nUpdate checks need a release feed; none is configured.\n",
         "Update checks need a release feed; none is configured.\n"},
        {"a newer release", "1.6.0\r\nFaster loading and a new map tool.\n", 0,
         "available\n1.6.0\nFaster loading and a new map tool.\n", "Update available: version 1.6.0.\n"},
        {"a newer release without a summary", "1.5.10\n", 0, "available\n1.5.10\nUpdate available: version 1.5.10.\n",
         "Update available: version 1.5.10.\n"},
        {"the installed release", "1.5.1\nThe current release.\n", 0, "current\n1.5.1\nYou're on the latest version.\n",
         "You're on the latest version.\n"},
        {"an older release", "1.4.9\n", 0, "current\n1.4.9\nYou're on the latest version.\n",
         "You're on the latest version.\n"},
        {"no version", "soon\n", 1, "error\n\nThe release feed cannot be read.\n", "The release feed cannot be read.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::Environment set;
        // The variable is passed only when the case has a feed, as leaving it out is what the
        // first row tests.
        if (c.feed) set.emplace_back("ZVK_SETUP_RELEASE_FEED", text(test_support::write_file(feed, *c.feed)));
        const platform::ProcessExit exit = m_folder.run("updates", {}, set);
        EXPECT_EQ(exit.exit_code, c.exit_code) << exit.stderr_text;
        EXPECT_EQ(m_folder.file("frontend-update.txt"), c.answer);
        EXPECT_EQ(m_folder.file("frontend-status.txt"), c.status);
    }
    // The variable now names a file that is gone. This must be reported as a feed that cannot be
    // read, not as one that was never configured.
    fs::remove(feed);
    EXPECT_EQ(m_folder.run("updates", {}, {{"ZVK_SETUP_RELEASE_FEED", text(feed)}}).exit_code, 1);
    EXPECT_EQ(m_folder.file("frontend-update.txt"), "error\n\nThe release feed cannot be read.\n");
}

// Covers the ways a run ends before its verb does any work, and keeps their exit codes apart: 2
// for what is not available yet, 1 for a missing folder and 64 for a bad command line.
TEST_F(SetupRun, VerbsNotBuiltYetAndBadCommandLinesEndAtOnce) {
    for (const char* verb : {"assets", "shortcut"}) {
        SCOPED_TRACE(verb);
        const platform::ProcessExit exit = m_folder.run(verb);
        const std::string line = "ZVK-Setup: " + std::string(verb) + " is not available yet\n";
        EXPECT_EQ(exit.exit_code, 2);
        EXPECT_EQ(exit.stderr_text, line);
        // The status file must hold the same line as stderr, so the launcher can show the reason
        // without reading the helper's output.
        EXPECT_EQ(m_folder.file("frontend-status.txt"), line);
    }
    // A live data service needs its window's live folder.
    const platform::ProcessExit orphan = m_folder.run("map-data");
    EXPECT_EQ(orphan.exit_code, 1);
    EXPECT_EQ(orphan.stderr_text, "ZVK-Setup: no live folder for window 0\n");
    // "play" itself is built, so this refusal comes from the verb and not from the fallback in
    // SetupMain; both use exit code 2.
    const platform::ProcessExit weather =
        m_folder.run("play", {"--weather-diagnostics", text(m_folder.launcher().path() / "weather")});
    EXPECT_EQ(weather.exit_code, 2);
    EXPECT_EQ(weather.stderr_text, "ZVK-Setup: weather diagnostics are not available yet\n");

    // Spelled out instead of taken from usage_text, so a change to the text has to be made here as
    // well.
    const std::string usage =
        "usage: ZVK-Setup --frontend-worker <verb> <profile folder> <window> [--region us|pal|jpn] "
        "[--input-replay <file>] [--progress-output <file>] [--diagnostics <folder> | --weather-diagnostics <folder>] "
        "[--cutscene-review-request <file>]\n";
    // These lines go to the helper through run_child as they stand, since the first one lacks even
    // the leading option. The third has a known verb and a bad region, and gets the same usage
    // text.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"--frontend-worker", "bogus", text(m_folder.profile()), "0"},
          {"--frontend-worker", "init", text(m_folder.profile()), "0", "--region", "eu"}}) {
        const platform::ProcessExit exit = test_support::run_child(m_folder.helper(), arguments);
        EXPECT_EQ(exit.exit_code, 64);
        EXPECT_EQ(exit.stderr_text, usage);
    }
    const fs::path absent = m_folder.launcher().path() / "absent-profile";
    const platform::ProcessExit missing =
        test_support::run_child(m_folder.helper(), {"--frontend-worker", "init", text(absent), "0"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.stderr_text, "ZVK-Setup: the profile folder is missing: " + text(absent) + "\n");
    // A mistyped profile path must not leave a new folder behind.
    EXPECT_FALSE(fs::exists(absent));
}

// The child has to end by itself for an exit code to come back, and it must still have written a
// snapshot that the launcher's own reader can parse.
TEST_F(SetupRun, TheLiveDataServiceRunsUntilItsInputEnds) {
    // Its window's folder, named by the window's handle; no game plays.
    const fs::path tool = m_folder.profile() / "live-tool-9-1234";
    fs::create_directories(tool);
    // The window passed is 9, the number that follows "live-tool-" in the folder's name. With a
    // window that has no such folder the service would stop with exit code 1, as "map-data" does
    // in the test above.
    const platform::ProcessExit exit = test_support::run_child(m_folder.options("inventory-data", {}, 9));
    EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
    const std::vector<std::uint8_t> bytes = ReadLiveUpdateFile(tool / "snapshot.bin");
    LiveUpdateReader reader(bytes);
    LiveSnapshot snapshot;
    ParseLiveUpdate(reader, snapshot);
    EXPECT_FALSE(snapshot.connected);
    EXPECT_EQ(snapshot.status, "No game running");
}

// Takes away one condition at a time. The first run has no image, the second has a verified image
// but an empty runtime file, so each status can come from only one cause.
TEST_F(SetupRun, PlayNeedsAVerifiedImageAndTheGameProgram) {
    EXPECT_EQ(m_folder.run("play").exit_code, 1);
    EXPECT_EQ(m_folder.file("frontend-status.txt"), "Add the USA ROM or pick a loaded region to play.\n");
    // Written by hand to skip the import: the library points straight at the test cartridge and
    // carries only the line for us.
    m_folder.write("frontend-rom-library.tsv", "zvk-rom-library-1\nus\nus\tverified\t" +
                                                   std::string(cartridge::test_cartridge_path) + "\n");
    m_folder.write("frontend-runtime.txt", "\n");
    EXPECT_EQ(m_folder.run("play").exit_code, 1);
    EXPECT_EQ(m_folder.file("frontend-status.txt"), "The game program is missing. Extract the complete launcher package.\n");
    EXPECT_FALSE(fs::exists(m_folder.profile() / "sessions")) << "nothing started, no session";
}

// A session is a folder whose name starts with its UTC start time, and the list is made from these
// names and the files inside. T063736Z in a name, for example, becomes 06:37:36 UTC in the list.
TEST_F(SetupRun, SessionsListsThePlaySessionsNewestFirst) {
    const fs::path sessions = m_folder.profile() / "sessions";
    // The folders are created out of order, so the list must be sorted to pass. The last two names
    // carry no full start time and must be left out.
    for (const char* name : {"20261228T063736Z-41", "20261229T101500Z-7", "20261228T070000Z-99", "notes", "2026-bad"})
        fs::create_directories(sessions / name);
    // The files decide the ending of the line: crash.log adds "crashed" and freeze-1.txt adds
    // "freeze captured", while a session with neither shows the time alone.
    test_support::write_file(sessions / "20261228T063736Z-41" / "crash.log", "snapshot=crash-v1\n");
    test_support::write_file(sessions / "20261228T070000Z-99" / "freeze-1.txt", "snapshot=hang-v1\n");
    // This name has the right form and would come first in the list, but it is a file and must be
    // skipped.
    test_support::write_file(sessions / "20261230T000000Z-1", "a file, not a session");
    const platform::ProcessExit exit = m_folder.run("sessions");
    EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
    EXPECT_EQ(m_folder.file("frontend-sessions.tsv"),
              "20261229T101500Z-7\t2026-12-29 10:15:00 UTC\n"
              "20261228T070000Z-99\t2026-12-28 07:00:00 UTC, freeze captured\n"
              "20261228T063736Z-41\t2026-12-28 06:37:36 UTC, crashed\n");
    // No sessions is a success, and the list must be emptied so that the three old lines do not
    // stay on show.
    fs::remove_all(sessions);
    EXPECT_EQ(m_folder.run("sessions").exit_code, 0);
    EXPECT_EQ(m_folder.file("frontend-sessions.tsv"), "") << "no sessions yet";
}

// Sets up two sessions, two settings files, a save and an image, then looks inside the zip. Both
// what must be packed and what must stay out are present in the profile, so a missing name is a
// real result.
TEST_F(SetupRun, ASupportZipHoldsTheSessionAndTheSettingsButNoImageOrSave) {
    const fs::path sessions = m_folder.profile() / "sessions";
    const fs::path older = sessions / "20261228T063736Z-41";
    const fs::path newer = sessions / "20261228T070000Z-99";
    fs::create_directories(older);
    fs::create_directories(newer);
    // The two support.log files differ, so their text tells which session was packed.
    test_support::write_file(older / "support.log", "native=boot\ncapture_monitor=wer\n");
    test_support::write_file(older / "crash.log", "snapshot=crash-v1\ncapture_source=wer\n");
    test_support::write_file(newer / "support.log", "native=boot\n");
    m_folder.write("video.ini", "[video]\n");
    m_folder.write("controller.ini", "[player1]\n");
    m_folder.write("zvk-us.flash", std::string(64, '\xff'));
    fs::create_directories(roms());
    test_support::write_file(roms() / "zvk-us.z64", "image");

    // Reads the whole archive into a map from entry name to contents. An archive that does not
    // open gives an empty map, and the lookups with at() then throw and fail the test.
    const auto entries = [](const fs::path& zip) {
        std::map<std::string, std::string> out;
        int error = 0;
        zip_t* archive = zip_open(zip.c_str(), ZIP_RDONLY, &error);
        if (archive == nullptr) return out;
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
            zip_stat_t stat;
            zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
            // The size in the entry's record is the uncompressed one, so the buffer holds the full
            // contents.
            std::string bytes(static_cast<std::size_t>(stat.size), '\0');
            zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
            zip_fread(file, bytes.data(), stat.size);
            zip_fclose(file);
            out[stat.name] = bytes;
        }
        zip_close(archive);
        return out;
    };
    // The older session is asked for, so a helper that simply took the newest would fail here.
    m_folder.write("frontend-report.txt", "20261228T063736Z-41\n");
    const platform::ProcessExit exported = m_folder.run("export");
    EXPECT_EQ(exported.exit_code, 0) << exported.stderr_text;
    const fs::path zip = m_folder.profile() / "support" / "zvk-support-20261228T063736Z-41.zip";
    EXPECT_EQ(m_folder.file("frontend-status.txt"), "Support report saved: " + text(zip) + "\n");
    const std::map<std::string, std::string> packed = entries(zip);
    EXPECT_EQ(packed.at("session/crash.log"), "snapshot=crash-v1\ncapture_source=wer\n");
    EXPECT_EQ(packed.at("session/support.log"), "native=boot\ncapture_monitor=wer\n");
    EXPECT_EQ(packed.at("settings/video.ini"), "[video]\n");
    EXPECT_EQ(packed.at("settings/controller.ini"), "[player1]\n");
    EXPECT_NE(packed.at("system.txt").find("system=Linux"), std::string::npos);
    // Looks at every entry name, so a save or an image is found in whichever folder of the zip it
    // was put.
    for (const auto& [name, bytes] : packed) {
        EXPECT_EQ(name.find(".flash"), std::string::npos) << name;
        EXPECT_EQ(name.find(".z64"), std::string::npos) << name;
    }

    // "support" without a choice packs the newest session; "export" needs one of the profile's.
    m_folder.write("frontend-report.txt", "../roms\n");
    EXPECT_EQ(m_folder.run("export").exit_code, 1);
    EXPECT_EQ(m_folder.file("frontend-status.txt"), "Choose a recorded session for the support report.\n");
    EXPECT_EQ(m_folder.run("support").exit_code, 0);
    EXPECT_EQ(entries(m_folder.profile() / "support" / "zvk-support-20261228T070000Z-99.zip").at("session/support.log"),
              "native=boot\n");
    // With no session left there is nothing to fall back on, and "support" must say so instead of
    // packing the settings alone.
    fs::remove_all(sessions);
    EXPECT_EQ(m_folder.run("support").exit_code, 1);
    EXPECT_EQ(m_folder.file("frontend-status.txt"), "No recorded sessions yet. Start the game to create a session report.\n");
}

}  // namespace
}  // namespace zvk::launcher
