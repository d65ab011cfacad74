// The built ZVK-Launcher run as a user runs it, each test in a folder of its own with SDL's
// windowless driver: its command line, its one main launcher per session, its data root and its
// profile folder, seen in its exit codes, its messages and the start-up record it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "launcher/shell/data_root.h"
#include "launcher/shell/launcher_run_test_support.h"
#include "launcher/shell/setup_helper.h"
#include "platform/single_instance.h"

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;
using testing::LauncherFolder;
using testing::start_up_gap;
using testing::start_up_record;

// Compared whole with standard error, so a change to the launcher's wording has to be made here
// too. Some options accepted below, such as --weather-diagnostics and --cutscene-review-request,
// are not named in it.
const std::string usage_line =
    "Korvanth: Use ZVK-Launcher [--play] [--region usa|pal|jp] [--profile <folder>] [--portable] "
    "[--diagnostics <folder>] [--preview-update]. Diagnostic --input-replay <file> and --progress-output <file> "
    "require --play.\n";
// Expected for a refused storage-location file, for a portable marker that is a folder, and for an
// empty --profile value.
const std::string data_folder_line = "Korvanth: Cannot read the data folder setting.\n";

std::string text(const fs::path& path) { return path.string(); }
// The span only views the string's bytes, so the string must outlive it.
std::span<const std::byte> bytes_of(const std::string& bytes) { return std::as_bytes(std::span(bytes.data(), bytes.size())); }

// GoogleTest builds a new fixture object for each test, and with it a new folder and launcher
// copy. Runs within one test share that folder: files and profiles left by one run are there for
// the next.
class LauncherRun : public ::testing::Test {
protected:
    LauncherFolder m_folder;
};

TEST_F(LauncherRun, AToolStartOfAnUnknownToolEndsWithTwoAndNothingElse) {
    const fs::path profile = m_folder.path() / "tool-profile";
    // The first line is complete but names an unknown tool; the second leaves out --profile and
    // --owner.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--live-tool", "radar", "--profile", text(profile), "--helper", "/h", "--owner", "5"},
          std::vector<std::string>{"--live-tool", "about", "--helper", "/h"}}) {
        const platform::ProcessExit exit = m_folder.run(arguments);
        EXPECT_EQ(exit.exit_code, 2);
        EXPECT_EQ(exit.stderr_text, "") << "no message";
        EXPECT_EQ(exit.stdout_text, "") << "no start-up of the main launcher";
    }
    // The refusal comes before a folder is made, even for a profile named on the command line.
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_FALSE(fs::exists(m_folder.default_data_root()));
}

TEST_F(LauncherRun, TheCommandLineIsReadByTheOptionsRules) {
    const std::string d = text(m_folder.path() / "diagnostics");
    const std::string r = text(m_folder.path() / "review.json");
    const std::string f = text(m_folder.path() / "replay.txt");
    const std::string p = text(m_folder.path() / "progress.json");
    // One command line and its outcome. Exit code 1 stands for an accepted line here: the run has
    // no display, so it settles its start-up, prints the record and then ends at the missing main
    // window. A refused line ends with 2.
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        nlohmann::json expected;   // members of the start-up record; null for a refused command line
    };
    // Region names are matched without regard to case and recorded in their short form: "USA"
    // becomes "us" and "Jp" becomes "jpn", while "eu" is refused. Option names do depend on case,
    // as "--Play" shows. Among the refusals are repeated options, missing or empty values, and
    // options without the one they depend on, such as --input-replay without --play.
    const Case cases[] = {
        {{"--check-graphics", "--play"}, 2, nullptr},
        {{"--play", "--check-graphics"}, 2, nullptr},
        {{"--region", "USA"}, 1, {{"region", "us"}}},
        {{"--region", "Jp"}, 1, {{"region", "jpn"}, {"init_exit_code", 0}}},
        {{"--region", "PAL"}, 1, {{"region", "pal"}, {"play_exit_code", nullptr}}},
        {{"--region", "eu"}, 2, nullptr},
        {{"--region", "us", "--region", "us"}, 2, nullptr},
        // The game follows the first session, here refused by the helper: no image was imported.
        {{"--play"}, 1, {{"auto_play", true}, {"region", ""}, {"init_exit_code", 0}, {"play_exit_code", 1}}},
        {{"--play", "--play"}, 2, nullptr},
        {{"--preview-update"}, 1, {{"preview_update", true}, {"auto_play", false}}},
        {{"--preview-update", "--preview-update"}, 2, nullptr},
        {{"--diagnostics", d, "--weather-diagnostics", d}, 2, nullptr},
        {{"--weather-diagnostics", d}, 1, {{"diagnostics_folder", d}, {"weather_diagnostics", true}}},
        {{"--cutscene-review-request", r, "--diagnostics", d},
         1,
         {{"cutscene_review_request", r}, {"diagnostics_folder", d}, {"weather_diagnostics", false}}},
        {{"--cutscene-review-request", r, "--diagnostics", d, "--input-replay", f}, 2, nullptr},
        {{"--cutscene-review-request", r, "--diagnostics", d, "--play", "--input-replay", f}, 2, nullptr},
        {{"--cutscene-review-request", r}, 2, nullptr},
        {{"--input-replay", f}, 2, nullptr},
        {{"--progress-output", p}, 2, nullptr},
        {{"--play", "--input-replay", f, "--progress-output", p},
         1,
         {{"auto_play", true}, {"input_replay_file", f}, {"progress_output_file", p}}},
        {{"--play", "--input-replay", f, "--input-replay", f}, 2, nullptr},
        {{"--diagnostics", ""}, 2, nullptr},
        {{"--diagnostics"}, 2, nullptr},
        {{"--region"}, 2, nullptr},
        {{"--Play"}, 2, nullptr},
        {{"play"}, 2, nullptr},
        // A trailing "--live-tool" is no tool start: the main launcher refuses it as unknown.
        {{"--live-tool"}, 2, nullptr},
    };
    // The cases share one folder, so the order also shows that a region is not carried over into
    // the record: "--play" expects an empty region although earlier runs in the same profile were
    // given one.
    for (const Case& c : cases) {
        std::string shown;
        // Brackets keep empty arguments visible: {"--diagnostics", ""} is shown as "
        // [--diagnostics] []".
        for (const std::string& argument : c.arguments) shown += " [" + argument + "]";
        SCOPED_TRACE(shown);
        const platform::ProcessExit exit = m_folder.run(c.arguments);
        EXPECT_EQ(exit.exit_code, c.exit_code);
        // A case written with nullptr holds a JSON null and means a refused line. That differs
        // from an object with a null member, such as play_exit_code for a run that was not told to
        // play.
        if (c.expected.is_null()) {
            EXPECT_EQ(exit.stderr_text, usage_line);
            EXPECT_EQ(exit.stdout_text, "");
            continue;
        }
        EXPECT_EQ(exit.stderr_text, start_up_gap);
        const nlohmann::json record = start_up_record(exit);
        ASSERT_TRUE(record.is_object()) << exit.stdout_text;
        // Compares the named members alone; others in the record are ignored. The record is const,
        // and its operator[] adds no missing member, so a name in the table must be one the
        // launcher prints.
        for (const auto& [name, value] : c.expected.items()) EXPECT_EQ(record[name], value) << name;
    }
}

TEST_F(LauncherRun, TheProfileOptionMayRepeatAndTheLastFolderIsTheProfile) {
    const fs::path first = m_folder.path() / "first";
    const fs::path last = m_folder.path() / "nested" / "last";
    // The "/./" at the end has to vanish: ".../nested/last/./" is recorded as ".../nested/last",
    // without a trailing separator.
    const platform::ProcessExit exit = m_folder.run({"--profile", text(first), "--profile", text(last) + "/./"});
    EXPECT_EQ(exit.exit_code, 1);
    EXPECT_EQ(exit.stderr_text, start_up_gap);
    const nlohmann::json record = start_up_record(exit);
    ASSERT_TRUE(record.is_object()) << exit.stdout_text;
    EXPECT_EQ(record["profile_folder"], text(last)) << "made absolute and normal";
    EXPECT_EQ(record["explicit_profile"], true);
    EXPECT_EQ(record["data_root"], text(m_folder.default_data_root())) << "the data root is settled all the same";
    EXPECT_TRUE(fs::is_directory(last)) << "the profile folder is made with its parents";
    // The overridden value is dropped before it has an effect; its folder is not even created.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(m_folder.default_data_root() / "profiles")) << "no default profile beside an explicit one";

    // A profile folder that cannot be made absolute, or made at all.
    std::ofstream(m_folder.path() / "file").put('x');
    const platform::ProcessExit empty = m_folder.run({"--profile", ""});
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.stderr_text, data_folder_line);
    // "file" is a regular file, so no folder can be made below it.
    const platform::ProcessExit blocked = m_folder.run({"--profile", text(m_folder.path() / "file" / "profile")});
    EXPECT_EQ(blocked.exit_code, 1);
    // The helper is written into the profile before the profile folder is made, so its folder's
    // failure is the one reported.
    EXPECT_EQ(blocked.stderr_text, "Korvanth: Cannot write launcher data. Use a writable game folder for portable mode, "
                                   "or check access to your save folder.\n");
}

TEST_F(LauncherRun, WithoutSettingsTheDataRootLiesInTheLocalApplicationDataFolder) {
    const platform::ProcessExit exit = m_folder.run({});
    EXPECT_EQ(exit.exit_code, 1);
    EXPECT_EQ(exit.stderr_text, start_up_gap);
    const nlohmann::json record = start_up_record(exit);
    ASSERT_TRUE(record.is_object()) << exit.stdout_text;
    EXPECT_EQ(record["default_data_root"], text(m_folder.default_data_root()));
    EXPECT_EQ(record["data_root"], text(m_folder.default_data_root()));
    EXPECT_EQ(record["profile_folder"], text(m_folder.default_data_root() / "profiles" / "default"));
    EXPECT_EQ(record["portable_mode"], false);
    EXPECT_EQ(record["explicit_profile"], false);
    EXPECT_EQ(record["launcher_path"], text(m_folder.launcher()));
    // The expected path is worked out from the built helper itself: the key of its bytes, written
    // in decimal, names the folder that holds it.
    const std::string helper = test_support::read_file(ZVK_SETUP_PATH);
    const fs::path profile = m_folder.default_data_root() / "profiles" / "default";
    EXPECT_EQ(record["setup_helper_path"],
              text(profile / "frontend-helper" / std::to_string(SetupHelperKey(bytes_of(helper))) / "ZVK-Setup"));
    // The main window's first session ran: the helper's "init" answered.
    EXPECT_EQ(record["init_exit_code"], 0);
    // The fixture does not put the game program beside the launcher. The status file in the
    // profile reports that, while the record's own status text stays empty and "init" still ends
    // with 0.
    EXPECT_EQ(record["status_text"], "");
    EXPECT_EQ(test_support::read_file(profile / "frontend-status.txt"),
              "The game program is missing. Extract the complete launcher package.\n");
    // The second line is the chosen region, "us" when no option names one, as
    // TheRegionGoesToTheFirstSession shows with another. A row for each of the three regions
    // follows, here without an image.
    EXPECT_EQ(test_support::read_file(profile / "frontend-rom-library.tsv"),
              "zvk-rom-library-1\nus\nus\tempty\t\npal\tempty\t\njpn\tempty\t\n");
    EXPECT_TRUE(fs::is_directory(m_folder.default_data_root() / "profiles" / "default"));

    // Without a data home the home folder's, and without either nothing: the run ends silently.
    const platform::ProcessExit home = m_folder.run({}, {}, {"XDG_DATA_HOME"});
    const nlohmann::json home_record = start_up_record(home);
    ASSERT_TRUE(home_record.is_object()) << home.stdout_text;
    // The fixture still sets HOME, so the root moves to the usual place below it.
    EXPECT_EQ(home_record["data_root"], text(m_folder.home() / ".local" / "share" / "ZVKZadezo"));
    // HOME is set here but relative, which counts as having no home folder; with XDG_DATA_HOME
    // gone too, no place for the data root is left.
    const platform::ProcessExit none = m_folder.run({}, {{"HOME", "relative"}}, {"XDG_DATA_HOME"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.stderr_text, "");
    EXPECT_EQ(none.stdout_text, "");
}

TEST_F(LauncherRun, TheStorageLocationFileChoosesTheDataRoot) {
    const fs::path elsewhere = m_folder.path() / "elsewhere";
    struct Case {
        const char* name;
        std::string content;
        fs::path data_root;   // empty: the data folder setting is refused
    };
    // Trailing line breaks are dropped, then the path is made normal, and a relative one is taken
    // from the launcher's folder. As that folder is "program" in the test's folder, "../up/root"
    // leads to "up/root" beside it. A file that leaves no path after the line breaks are dropped
    // is refused instead of falling back to the default root.
    const Case cases[] = {
        {"an absolute path, CR LF and empty lines", text(elsewhere) + "/./root\r\n\r\n\n", elsewhere / "root"},
        {"a folder that is not there yet keeps its last separator", text(elsewhere) + "/new/", elsewhere / "new" / ""},
        {"a relative name", "roots\n", m_folder.launcher_folder() / "roots"},
        {"a relative path out of the launcher folder", "../up/root", m_folder.path() / "up" / "root"},
        {"the launcher folder", ".\n", m_folder.launcher_folder()},
        {"line breaks only", "\r\n\n\r", {}},
        {"an empty file", "", {}},
        {"a NUL byte", std::string("roots\0x\n", 8), {}},
        {"not UTF-8", "root\xff\n", {}},
    };
    // Each case overwrites the file of the one before, so the launcher sees one setting at a time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_folder.write("storage-location.txt", c.content);
        const platform::ProcessExit exit = m_folder.run({});
        EXPECT_EQ(exit.exit_code, 1);
        // An empty path marks the refused contents, for which no record is printed.
        if (c.data_root.empty()) {
            EXPECT_EQ(exit.stderr_text, data_folder_line);
            EXPECT_EQ(exit.stdout_text, "");
            continue;
        }
        const nlohmann::json record = start_up_record(exit);
        ASSERT_TRUE(record.is_object()) << exit.stdout_text << exit.stderr_text;
        EXPECT_EQ(record["data_root"], text(c.data_root));
        // The same text results with or without a trailing separator on the root: joining "new/"
        // and "profiles" adds no second one.
        EXPECT_EQ(record["profile_folder"], text(c.data_root / "profiles" / "default"));
        EXPECT_TRUE(fs::is_directory(c.data_root / "profiles" / "default"));
    }
}

TEST_F(LauncherRun, AStorageLocationFileThatIsNoRegularFileIsRefused) {
    const fs::path file = m_folder.launcher_folder() / "storage-location.txt";
    // Takes whatever stands at the file's path at the time of the call, so the steps below replace
    // the entry between calls.
    const auto refused = [&](const char* name) {
        const platform::ProcessExit exit = m_folder.run({});
        EXPECT_EQ(exit.exit_code, 1) << name;
        EXPECT_EQ(exit.stderr_text, data_folder_line) << name;
    };
    fs::create_directory(file);
    refused("a folder");
    fs::remove(file);
    // The target holds an absolute path to an existing folder, which a regular file could hold
    // without being refused. The link itself is therefore the reason for the refusal.
    std::ofstream(m_folder.path() / "real.txt") << m_folder.path().string() << "\n";
    fs::create_symlink(m_folder.path() / "real.txt", file);
    refused("a link to a good file");
    fs::remove(file);
    // A check that follows links would find no file here and go on to the default root. The
    // refusal shows that the entry itself is looked at.
    fs::create_symlink(m_folder.path() / "absent.txt", file);
    refused("a dangling link");
}

TEST_F(LauncherRun, ThePortableMarkerAndOptionChooseTheFolderBesideTheLauncher) {
    const fs::path portable = m_folder.launcher_folder() / "userdata";
    // Runs the launcher and returns its record, which is null when none was printed; callers
    // assert that it is an object before they read it.
    const auto settled = [&](std::vector<std::string> arguments) {
        const platform::ProcessExit exit = m_folder.run(std::move(arguments));
        EXPECT_EQ(exit.stderr_text, start_up_gap);
        return start_up_record(exit);
    };

    // Unlike --play, the option may be repeated.
    nlohmann::json record = settled({"--portable", "--portable"});
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["data_root"], text(portable));
    EXPECT_EQ(record["portable_mode"], true);
    EXPECT_TRUE(fs::is_directory(portable / "profiles" / "default"));

    m_folder.write("portable.txt", "any content is a marker");
    record = settled({});
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["data_root"], text(portable));
    EXPECT_EQ(record["portable_mode"], true);

    // The storage-location file goes before the marker; --portable before both. Portable mode is
    // the data root being the portable one, however it was chosen.
    m_folder.write("storage-location.txt", "stored\n");
    record = settled({});
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["data_root"], text(m_folder.launcher_folder() / "stored"));
    EXPECT_EQ(record["portable_mode"], false);
    record = settled({"--portable"});
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["data_root"], text(portable));
    // "userdata" taken from the launcher's folder is the portable root, so the mode is on although
    // the storage-location file chose it.
    m_folder.write("storage-location.txt", "userdata\n");
    record = settled({});
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["portable_mode"], true);

    // The storage-location file has to go first, since it would decide before the marker is looked
    // at. A folder in the marker's place is then reported as an unreadable setting, not taken as a
    // marker or as absent.
    fs::remove(m_folder.launcher_folder() / "storage-location.txt");
    fs::remove(m_folder.launcher_folder() / "portable.txt");
    fs::create_directory(m_folder.launcher_folder() / "portable.txt");
    const platform::ProcessExit exit = m_folder.run({});
    EXPECT_EQ(exit.exit_code, 1);
    EXPECT_EQ(exit.stderr_text, data_folder_line);
    EXPECT_EQ(exit.stdout_text, "");
}

TEST_F(LauncherRun, AMovedDataRootIsTheRootOfTheNextStart) {
    const fs::path inside = m_folder.launcher_folder() / "moved" / "root";
    fs::create_directories(inside);
    // A root below the launcher's folder is stored relative to it, so "program/moved/root" becomes
    // "moved/root". The run that follows has to resolve that text back to the same folder.
    WriteStorageLocation(m_folder.launcher(), inside);
    EXPECT_EQ(test_support::read_file(m_folder.launcher_folder() / "storage-location.txt"), "moved/root\n");
    const platform::ProcessExit exit = m_folder.run({});
    const nlohmann::json record = start_up_record(exit);
    ASSERT_TRUE(record.is_object()) << exit.stderr_text;
    EXPECT_EQ(record["data_root"], text(inside));
}

TEST_F(LauncherRun, ASecondMainLauncherOfTheSessionEndsAtOnce) {
    platform::SingleInstance first;
    std::string error;
    // The test process holds the lock itself, so no other launcher has to be kept running and
    // timed. Folder and name must be those the launcher uses, or its runs below would find the
    // lock free.
    ASSERT_EQ(platform::SingleInstance::acquire(m_folder.lock_folder(), "ZVKUnifiedFrontend", first, error),
              platform::SingleInstance::Result::acquired)
        << error;

    const platform::ProcessExit second = m_folder.run({"--play"});
    // Being second is no failure: the exit code is 0, although the requested game is not started.
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.stderr_text, "Korvanth: The ZVK frontend is already open.\n");
    EXPECT_EQ(second.stdout_text, "");
    EXPECT_FALSE(fs::exists(m_folder.default_data_root())) << "nothing else of the start-up ran";
    // Checked before the lock: a bad command line of a second launcher is not reported.
    EXPECT_EQ(m_folder.run({"--bogus"}).stderr_text, "Korvanth: The ZVK frontend is already open.\n");
    // Neither the graphics check nor a live tool takes the lock.
    EXPECT_EQ(m_folder.run({"--check-graphics"}, {{"VK_ICD_FILENAMES", "/nonexistent"}}).exit_code, 4);
    // The exit code tells the paths apart: a run stopped by the held lock would end with 0, not
    // with 2 or with the 4 of the graphics check above.
    EXPECT_EQ(m_folder.run({"--live-tool", "map"}).exit_code, 2);

    // Another session's lock (another runtime folder) is no concern of this one.
    fs::create_directories(m_folder.path() / "other-session");
    // The lock lies below the runtime folder, so another folder there means another lock, even
    // with the same launcher copy and data root.
    const platform::ProcessExit other = m_folder.run({}, {{"XDG_RUNTIME_DIR", text(m_folder.path() / "other-session")}});
    EXPECT_EQ(other.stderr_text, start_up_gap);

    // After the release the same command line gets through to the main window again, so it was the
    // held lock that stopped the earlier runs.
    first.release();
    EXPECT_EQ(m_folder.run({}).stderr_text, start_up_gap);
}

TEST_F(LauncherRun, TheGraphicsCheckAsksTheVulkanDevices) {
    const test_support::Environment lavapipe{{"VK_ICD_FILENAMES", ZVK_LAVAPIPE_ICD}};
    // Variables that also steer the Vulkan loader: VK_DRIVER_FILES goes before VK_ICD_FILENAMES,
    // and the others add or filter drivers. Left in place, they could change which devices the
    // cases below see.
    const std::vector<std::string> loader_choices{"VK_DRIVER_FILES", "VK_ADD_DRIVER_FILES", "VK_LOADER_DRIVERS_SELECT"};
    struct Case {
        const char* name;
        test_support::Environment set;
        int exit_code;
    };
    // The check answers by exit code: 0 for usable graphics, 3 when the devices found render on
    // the processor, 4 when there is no driver to ask. Cases that do not set
    // ZVK_LAUNCHER_SOFTWARE_GRAPHICS run without it, as the fixture removes it from the test's own
    // environment.
    const Case cases[] = {
        {"lavapipe renders on the processor", lavapipe, 3},
        {"unless software graphics are allowed", {{"VK_ICD_FILENAMES", ZVK_LAVAPIPE_ICD}, {"ZVK_LAUNCHER_SOFTWARE_GRAPHICS", "1"}}, 0},
        {"only by \"1\"", {{"VK_ICD_FILENAMES", ZVK_LAVAPIPE_ICD}, {"ZVK_LAUNCHER_SOFTWARE_GRAPHICS", "yes"}}, 3},
        {"no driver", {{"VK_ICD_FILENAMES", "/nonexistent"}}, 4},
    };
    for (const Case& c : cases) {
        const platform::ProcessExit exit = m_folder.run({"--check-graphics"}, c.set, loader_choices);
        EXPECT_EQ(exit.exit_code, c.exit_code) << c.name << "\n" << exit.stderr_text;
        EXPECT_EQ(exit.stdout_text, "") << c.name;
    }
    // The drivers this machine has: none for a device of its own, so lavapipe alone.
    std::vector<std::string> system_drivers = loader_choices;
    // With VK_ICD_FILENAMES gone as well, the loader searches the drivers installed on the system.
    system_drivers.emplace_back("VK_ICD_FILENAMES");
    EXPECT_EQ(m_folder.run({"--check-graphics"}, {}, system_drivers).exit_code, 3);
    EXPECT_FALSE(fs::exists(m_folder.lock_folder())) << "the check takes no lock";
    EXPECT_FALSE(fs::exists(m_folder.default_data_root())) << "nor settles a data root";
}

TEST_F(LauncherRun, TheRegionGoesToTheFirstSession) {
    const platform::ProcessExit exit = m_folder.run({"--region", "PAL"});
    EXPECT_EQ(exit.stderr_text, start_up_gap);
    // The first 22 characters are the format line, 17 and its line break, and the region line, 3
    // and its line break. The rows after them are left out of the comparison.
    EXPECT_EQ(test_support::read_file(m_folder.default_profile() / "frontend-rom-library.tsv").substr(0, 22),
              "zvk-rom-library-1\npal\n");
}

TEST_F(LauncherRun, TheSetupHelperIsWrittenOutOnceForEachBuild) {
    const std::string built = test_support::read_file(ZVK_SETUP_PATH);
    ASSERT_FALSE(built.empty());
    // The launcher refuses a helper that is too large, as the last test shows, so the built one
    // has to stay below the limit.
    EXPECT_LT(built.size(), max_setup_helper_bytes);
    // Stripped and without a sanitizer runtime in every preset.
    for (const char* mark : {".symtab", "__asan_", "__ubsan_", "__tsan_"})
        EXPECT_EQ(built.find(mark), std::string::npos) << mark;
    // The path depends on the bytes alone, so it also gives the place for the changed helper
    // further down.
    const auto helper_of = [&](const std::string& bytes) {
        return m_folder.default_profile() / "frontend-helper" / std::to_string(SetupHelperKey(bytes_of(bytes))) /
               "ZVK-Setup";
    };
    ASSERT_EQ(m_folder.run({}).stderr_text, start_up_gap);
    const fs::path helper = helper_of(built);
    EXPECT_EQ(test_support::read_file(helper), built);
    EXPECT_NE(fs::status(helper).permissions() & fs::perms::owner_exec, fs::perms::none);

    // The same bytes are never written again: the file keeps its time stamps.
    const auto written = fs::file_time_type::clock::now() - std::chrono::hours(48);
    // Set two days back, so that a rewrite would show as a clearly newer time however quickly the
    // next run follows.
    fs::last_write_time(helper, written);
    ASSERT_EQ(m_folder.run({}).stderr_text, start_up_gap);
    EXPECT_EQ(fs::last_write_time(helper), written);

    // A launcher carrying other bytes (one byte of its helper changed) writes them to a folder of
    // their own and leaves the earlier one.
    std::string launcher = test_support::read_file(m_folder.launcher());
    // Finds the helper where it lies in the launcher's file, so it can be changed there without a
    // second build.
    const auto at = std::search(launcher.begin(), launcher.end(), std::boyer_moore_horspool_searcher(built.begin(), built.end()));
    ASSERT_NE(at, launcher.end()) << "the helper's bytes lie in the launcher";
    std::string changed = built;
    // XOR with a nonzero value is sure to change the byte. The length stays the same, so the copy
    // below fits exactly over the old bytes and nothing else in the launcher moves.
    changed.back() = static_cast<char>(changed.back() ^ 0x5a);
    std::copy(changed.begin(), changed.end(), at);
    fs::remove(m_folder.launcher());
    test_support::write_file(m_folder.launcher(), launcher);
    // The launcher was removed and written as a new file, so the right to execute it has to be
    // given again.
    fs::permissions(m_folder.launcher(), fs::perms::owner_all);
    const platform::ProcessExit other = m_folder.run({});
    // If no record was printed, indexing the returned null yields a null member. The comparison
    // then fails and shows standard error, and the test goes on.
    EXPECT_EQ(start_up_record(other)["setup_helper_path"], text(helper_of(changed))) << other.stderr_text;
    EXPECT_EQ(test_support::read_file(helper_of(changed)), changed);
    // The earlier helper keeps both its bytes and its time: the new build neither replaces nor
    // touches it.
    EXPECT_EQ(test_support::read_file(helper), built);
    EXPECT_EQ(fs::last_write_time(helper), written);
}

// A plain test, because the fixture copies the usual launcher and this one needs the build that
// carries an oversized helper.
TEST(LauncherRunWithAnOversizedHelper, TheLauncherEndsWithOneAndNoMessage) {
    testing::LauncherFolder folder(ZVK_OVERSIZED_HELPER_LAUNCHER_PATH);
    const platform::ProcessExit exit = folder.run({});
    EXPECT_EQ(exit.exit_code, 1);
    EXPECT_EQ(exit.stderr_text, "");
    EXPECT_EQ(exit.stdout_text, "");
    // The size is refused before the helper's folder is made, so no partly written helper is left
    // in the profile.
    EXPECT_FALSE(fs::exists(folder.default_profile() / "frontend-helper"));
}

}  // namespace
}  // namespace zvk::launcher
