// The UI log the engine writes through the front end's system interface.
#include "launcher/backend/backend.h"
#include "launcher/frontend/testing/frontend_test_support.h"

namespace zvk::launcher {
namespace {

TEST(LogSystem, EachMessageIsOneLineWithItsTypeFirst) {
    const std::filesystem::path log = std::filesystem::temp_directory_path() / ("zvk-ui-log-" + std::to_string(::getpid()) + ".log");
    std::ofstream(log) << "an earlier run\n";
    SystemInterface_Win32 system;
    {
        LogSystem logs(system, log);
        EXPECT_EQ(testing::ReadText(log), "") << "the log starts empty";
        EXPECT_TRUE(logs.LogMessage(Rml::Log::LT_ERROR, "Cannot read document 'gone.rml'."));
        EXPECT_TRUE(logs.LogMessage(Rml::Log::LT_WARNING, "RCSS parse error at line 2: unknown property 'x'"));
        // Written at once: a reader sees each line while the log is open.
        EXPECT_EQ(testing::ReadText(log),
                  "1: Cannot read document 'gone.rml'.\n3: RCSS parse error at line 2: unknown property 'x'\n");
        EXPECT_GE(logs.GetElapsedTime(), 0.0);
    }
    std::filesystem::remove(log);
    // A log that cannot be opened loses its messages, and nothing else goes wrong.
    LogSystem lost(system, std::filesystem::temp_directory_path() / "no-such-folder" / "frontend-ui.log");
    EXPECT_TRUE(lost.LogMessage(Rml::Log::LT_ERROR, "lost"));
}

}  // namespace
}  // namespace zvk::launcher
