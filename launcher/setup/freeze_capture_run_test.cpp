// The launcher's "Capture freeze" in a real play run: ZVK-Setup sees the request file while the
// game runs and writes the capture tool's hang record of the game's supervised child into the
// session folder.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include "launcher/setup/setup_run_test_support.h"
#include "tools/cartridge/test_cartridge.h"

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HelperFolder;

// Polls `ready` every 50 ms for at most the run tests' watchdog.
template <typename Ready>
bool wait_for(Ready ready) {
    // The watchdog is kept as text in milliseconds, hence the conversion. The steady clock keeps a
    // change of the system time from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(test_support::run_test_watchdog_ms));
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Returns the last entry the iteration yields, so it names the session only while the folder holds
// a single one. A folder that does not exist yet sets `ec` and gives an empty iteration, which
// reads as "not there yet" to the polling caller.
std::optional<fs::path> only_session(const fs::path& sessions) {
    std::error_code ec;
    std::optional<fs::path> found;
    for (const auto& entry : fs::directory_iterator(sessions, ec)) found = entry.path();
    return found;
}

TEST(FreezeCaptureRun, TheRequestGivesAHangRecordOfTheGameChild) {
    HelperFolder folder;
    // The import comes first because "play" needs a verified image in the profile.
    folder.write("frontend-rom-source.txt", std::string(cartridge::test_cartridge_path) + "\n");
    const platform::ProcessExit imported = folder.run("import-rom");
    ASSERT_EQ(imported.exit_code, 0) << imported.stderr_text;

    std::string error;
    // SDL's dummy video driver lets the game run on a machine without a display.
    std::optional<platform::Process> helper =
        platform::Process::start(folder.options("play", {}, 0, {{"SDL_VIDEODRIVER", "dummy"}}), error);
    ASSERT_TRUE(helper) << error;
    const fs::path sessions = folder.profile() / "sessions";
    fs::path session;
    // `session` is set as soon as the folder appears, but the wait goes on until the log reports
    // the game as running; a request written earlier could find no child to record.
    ASSERT_TRUE(wait_for([&] {
        const std::optional<fs::path> found = only_session(sessions);
        if (!found) return false;
        session = *found;
        return test_support::read_file(session / "support.log").find("native=running\n") != std::string::npos;
    })) << "the game runs";

    folder.write("frontend-capture.request", "1");
    const fs::path record = session / "freeze-1.txt";
    // Either closing line ends the wait, so a failed capture shows up at once in the checks below
    // instead of using up the watchdog.
    const bool ended = wait_for([&] {
        const std::string text = test_support::read_file(record);
        return text.find("capture=complete\n") != std::string::npos || text.find("capture=failed\n") != std::string::npos;
    });
    // Stopped before the assertion, which leaves the test when it fails and would skip these
    // calls.
    helper->kill();
    helper->wait();
    ASSERT_TRUE(ended) << test_support::read_file(record);
    std::istringstream lines(test_support::read_file(record));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "snapshot=hang-v1");
    std::getline(lines, line);
    EXPECT_EQ(line, "capture_scope=child") << "the game program's supervised child";
    // The two header lines are already consumed, so the loop sees only the rest. `last` ends as
    // the record's final line, which must be the success marker and not merely contain it
    // somewhere.
    unsigned frames = 0;
    std::string last;
    while (std::getline(lines, line)) {
        if (line.rfind("frame=", 0) == 0) ++frames;
        last = line;
    }
    EXPECT_GT(frames, 0u);
    EXPECT_LE(frames, 256u);
    EXPECT_EQ(last, "capture=complete");
    EXPECT_FALSE(fs::exists(folder.profile() / "frontend-capture.request")) << "the request is taken once";
}

}  // namespace
}  // namespace zvk::launcher
