// Whole runs of the game program whose controls or video settings file is no small regular file:
// a FIFO nobody writes, a folder, a device, a sparse giant. Each is refused at once with the line
// that names its setting, never waited on until the watchdog.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace
}  // namespace zvk::boot::native
