// Whole runs of the game program whose controls or video settings file is no small regular file:
// a FIFO nobody writes, a folder, a device, a sparse giant. Each is refused at once with the line
// that names its setting, never waited on until the watchdog; the live tools' command files of
// that kind are simply not read.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

/// A file of `kind` at `path`: "fifo", "folder", "device" (a link to /dev/zero) or "sparse" (1 GiB).
void make_hostile_file(const fs::path& path, const std::string& kind) {
    if (kind == "fifo") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    if (kind == "folder") fs::create_directory(path);
    if (kind == "device") fs::create_symlink("/dev/zero", path);
    if (kind == "sparse") {
        std::ofstream(path) << "version=1\n";
        fs::resize_file(path, std::uintmax_t{1} << 30);
    }
}

TEST(HostileFilesRun, ControlsAndVideoFilesThatAreNoSmallRegularFileAreRefusedAtOnce) {
    struct Setting {
        const char* variable;
        int exit_code;
        std::string line;
    };
    const Setting settings[] = {
        {"ZVK_CONTROLLER_CONFIG", 2, "Invalid controller settings. Check the file ZVK_CONTROLLER_CONFIG names.\n"},
        {"ZVK_VIDEO_CONFIG", 3,
         "Invalid video settings. Check frame rate, VSync and graphics API in ZVK_VIDEO_CONFIG.\n"},
    };
    for (const Setting& setting : settings) {
        for (const std::string kind : {"fifo", "folder", "device", "sparse"}) {
            SCOPED_TRACE(std::string(setting.variable) + " " + kind);
            test_support::TempFolder folder;
            const fs::path file = folder.path() / "settings.ini";
            make_hostile_file(file, kind);
            // A watchdog far beyond a refusal: a run that waits on the file ends with exit 4 instead.
            const platform::ProcessExit exit = test_support::run_child(
                ZVK_NATIVE_BOOT_PATH,
                {"--rom", cartridge::test_cartridge_path, "--probe-retraces", "3", "--watchdog-ms",
                 test_support::run_test_watchdog_ms},
                {{setting.variable, file.string()},
                 {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
                 {"XDG_CONFIG_HOME", (folder.path() / "config").string()}},
                {"ZVK_SUPPORT_WER"});
            EXPECT_EQ(exit.exit_code, setting.exit_code) << exit.stdout_text << exit.stderr_text;
            EXPECT_NE(exit.stderr_text.find(setting.line), std::string::npos) << exit.stderr_text;
            EXPECT_EQ(exit.stdout_text, "");
        }
    }
}

TEST(HostileFilesRun, EachBadGameImageEndsTheRunWithALineThatNamesIt) {
    test_support::TempFolder folder;
    const fs::path fifo = folder.path() / "fifo.z64";
    make_hostile_file(fifo, "fifo");
    const fs::path small = test_support::write_file(folder.path() / "small.z64", std::string(1000, 'x'));
    const fs::path unknown = folder.path() / "unknown.z64";
    std::ofstream(unknown, std::ios::binary) << std::string(std::size_t{1} << 25, '\0');
    struct Case {
        fs::path rom;
        std::string line;
    };
    const auto named = [](const fs::path& rom, const char* why) {
        return "native boot setup failed: game image " + rom.string() + " " + why + "\n";
    };
    const Case cases[] = {
        {folder.path() / "missing.z64", named(folder.path() / "missing.z64", "does not exist")},
        {fifo, named(fifo, "is not a regular file")},
        {folder.path(), named(folder.path(), "is not a regular file")},
        {small, named(small, "is 1000 bytes, not 32 MiB")},
        {unknown, "native boot setup failed: ROM does not match the revision linked into this executable\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rom.string());
        const platform::ProcessExit exit = test_support::run_child(
            ZVK_NATIVE_BOOT_PATH,
            {"--rom", c.rom.string(), "--probe-retraces", "3", "--watchdog-ms", test_support::run_test_watchdog_ms},
            {{"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
             {"XDG_CONFIG_HOME", (folder.path() / "config").string()}},
            {"ZVK_SUPPORT_WER"});
        EXPECT_EQ(exit.exit_code, 2);
        EXPECT_EQ(exit.stderr_text, c.line);
        EXPECT_EQ(exit.stdout_text, "");
    }
}

// A disk that takes none of the trace's lines: the streamed trace says so as the buffered one does.
TEST(HostileFilesRun, AGameplayTraceOnAFullDiskEndsTheRunWithTheWriteFailure) {
    test_support::TempFolder folder;
    const platform::ProcessExit exit = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        {"--rom", cartridge::test_cartridge_path, "--probe-retraces", "3", "--watchdog-ms",
         test_support::run_test_watchdog_ms},
        {{"ZVK_GAMEPLAY_TRACE", "/dev/full"},
         {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder.path() / "config").string()}},
        {"ZVK_SUPPORT_WER", "ZVK_GAMEPLAY_TRACE_MEMORY"});
    const std::string failure = "gameplay memory trace: final write failed\n";
    EXPECT_NE(exit.stderr_text.find(failure), std::string::npos) << exit.stderr_text;
}

// Without DISPLAY and SDL_VIDEODRIVER the program chooses for itself: a probe run takes the
// windowless driver, a play run names the missing display.
TEST(HostileFilesRun, WithoutADisplayAProbeRunsAndAPlayRunNamesTheDisplay) {
    struct Case {
        std::vector<std::string> mode;
        int exit_code;
        std::string line;
    };
    const Case cases[] = {
        {{"--probe-retraces", "3"}, 0, ""},
        {{"--play"}, 3,
         "native boot setup failed: no display for the game window (DISPLAY is not set; set it, or "
         "SDL_VIDEODRIVER)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.front());
        test_support::TempFolder folder;
        std::vector<std::string> args{"--rom", cartridge::test_cartridge_path, "--watchdog-ms",
                                      test_support::run_test_watchdog_ms};
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        const platform::ProcessExit exit = test_support::run_child(
            ZVK_NATIVE_BOOT_PATH, args,
            {{"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
             {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
             {"XDG_DATA_HOME", (folder.path() / "data").string()}},
            {"ZVK_SUPPORT_WER", "DISPLAY", "SDL_VIDEODRIVER"});
        EXPECT_EQ(exit.exit_code, c.exit_code) << exit.stdout_text << exit.stderr_text;
        if (c.exit_code == 0) {
            EXPECT_NE(exit.stdout_text.find("\"status\":\"retrace-target\""), std::string::npos) << exit.stdout_text;
        } else {
            EXPECT_NE(exit.stderr_text.find(c.line), std::string::npos) << exit.stderr_text;
        }
    }
}

// The live tools' command files are read on the reader's worker: one that is a FIFO nobody writes,
// a device or a folder counts as unreadable, as a missing one does, and the run goes on.
TEST(HostileFilesRun, LiveCommandFilesThatAreNoRegularFileLeaveTheRunGoing) {
    test_support::TempFolder folder;
    const fs::path live = folder.path() / "live";
    fs::create_directory(live);
    make_hostile_file(live / "mods.txt", "fifo");
    make_hostile_file(live / "ai-command.txt", "device");
    make_hostile_file(live / "warp-exit.txt", "folder");
    const platform::ProcessExit exit = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        {"--rom", cartridge::test_cartridge_path, "--probe-retraces", "3", "--watchdog-ms",
         test_support::run_test_watchdog_ms},
        {{"ZVK_LIVE_OUTPUT", live.string()},
         {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder.path() / "config").string()}},
        {"ZVK_SUPPORT_WER", "ZVK_NAVIGATION_MOD", "ZVK_MOD_OUTPUT"});
    EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_NE(exit.stdout_text.find("\"status\":\"retrace-target\""), std::string::npos) << exit.stdout_text;
}

// SDL's disk driver opening a FIFO nobody reads blocks: the run ends with the audio device
// failure (exit 4), not at the watchdog.
TEST(HostileFilesRun, AnAudioDeviceThatBlocksEndsTheRunWithTheDeviceFailure) {
    test_support::TempFolder folder;
    const fs::path fifo = folder.path() / "audio.raw";
    make_hostile_file(fifo, "fifo");
    const platform::ProcessExit exit = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        {"--rom", cartridge::test_cartridge_path, "--probe-retraces", "3", "--watchdog-ms",
         test_support::run_test_watchdog_ms},
        {{"SDL_AUDIODRIVER", "disk"},
         {"SDL_DISKAUDIOFILE", fifo.string()},
         {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder.path() / "config").string()}},
        {"ZVK_SUPPORT_WER", "ZVK_PHASE9_NULL_AUDIO"});
    EXPECT_EQ(exit.exit_code, 4) << exit.stdout_text << exit.stderr_text;
    EXPECT_NE(exit.stdout_text.find("\"category\":\"audio\",\"guest_target\""), std::string::npos) << exit.stdout_text;
    EXPECT_NE(exit.stdout_text.find("\"operation\":\"host-device\""), std::string::npos) << exit.stdout_text;
    EXPECT_NE(exit.stderr_text.find("The audio device blocks: it did not open within 2 s.\n"), std::string::npos)
        << exit.stderr_text;
    const std::string log = test_support::read_file(folder.path() / "support.log");
    EXPECT_NE(log.find("audio=host-device-blocked\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace zvk::boot::native
