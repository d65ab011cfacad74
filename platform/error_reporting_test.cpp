#include "platform/error_reporting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>

#include "platform/environment.h"
#include "platform/settings_store.h"

namespace zvk::platform {
namespace {

// This process plays both sides: the reporting host and, over the channel it hands itself, the
// crashing process that waits for its answer.
TEST(ErrorReporting, ANoticeIsAnsweredAfterTheRegisteredModuleWasLookedFor) {
    ErrorReportingHost host;
    ASSERT_TRUE(ErrorReportingHost::create(host));
    set_environment(std::string(error_report_channel_variable), std::to_string(host.child_descriptor()));
    ASSERT_TRUE(prepare_error_reporting(0));
    unset_environment(std::string(error_report_channel_variable));

    // A registration whose module the user never allowed: nothing is loaded, the key goes.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zvk-error-reporting-" + std::to_string(::getpid()));
    SettingsStore store(folder);
    std::string error;
    const std::string key = std::string(runtime_exception_module_key) + std::to_string(::getpid());
    ASSERT_TRUE(store.set(key, (folder / "zvk-wer-capture.so").string() + ";0x1000", error));

    FatalExceptionNotice notice;
    notice.process_id = static_cast<std::uint32_t>(::getpid());
    notice.code = 0xC0000005u;
    std::future<bool> answered = std::async(std::launch::async, [&] { return report_fatal_exception(notice); });
    // The host's end becomes readable with the notice.
    while (!host.serve(::getpid(), &store)) ::usleep(1000);
    EXPECT_TRUE(answered.get());
    EXPECT_FALSE(store.get(key));
    EXPECT_FALSE(report_fatal_exception(notice)) << "one notice a process";
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zvk::platform
