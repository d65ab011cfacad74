/*
 * Runs local_application_data_folder against a table of settings of XDG_DATA_HOME and HOME, and
 * compares each answer with the expected path or with nothing.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/test_environment.h"

namespace zvk::platform {
namespace {

TEST(KnownFolders, LocalApplicationDataFollowsTheDataHomeThenTheHomeFolder) {
    struct Case {
        const char* name;
        // Nothing and an empty text are separate inputs here: the table holds a row for each, and
        // both must fall through to the home folder.
        std::optional<std::string> dataHome, home;
        std::optional<std::filesystem::path> expected;
    };
    const Case cases[] = {
        {"data home", "/data", "/home/u", std::filesystem::path("/data")},
        {"home", std::nullopt, "/home/u", std::filesystem::path("/home/u/.local/share")},
        {"empty data home", "", "/home/u", std::filesystem::path("/home/u/.local/share")},
        {"relative data home", "data", "/home/u", std::filesystem::path("/home/u/.local/share")},
        {"relative home", std::nullopt, "home/u", std::nullopt},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The rows share one expectation, so the trace is what tells which row failed.
        SCOPED_TRACE(c.name);
        const ScopedVariables variables({{"XDG_DATA_HOME", c.dataHome}, {"HOME", c.home}});
        EXPECT_EQ(local_application_data_folder(), c.expected);
    }
}

}  // namespace
}  // namespace zvk::platform
