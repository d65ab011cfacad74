/*
 * Checks the launcher's variable table against the README and its two accessors against the
 * process's real environment. The tests prepare variables with ScopedEnvironment, then call an
 * accessor and check its answer, for the setter also through platform::get_environment. The README
 * is read from the source folder, so that folder must be there at run time.
 */
#include "launcher/shell/launcher_environment.h"

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "tools/test_support/test_support.h"

namespace zvk::launcher {
namespace {

TEST(LauncherEnvironment, EveryVariableOfTheTableIsListedInTheReadme) {
    const std::string readme = test_support::read_file(std::string(ZVK_SOURCE_DIR) + "/README.md");
    ASSERT_FALSE(readme.empty());
    // The backticks bound the name: a longer name that merely contains it does not count.
    for (const LauncherVariable& variable : launcher_variables)
        EXPECT_NE(readme.find("`" + std::string(variable.name) + "`"), std::string::npos) << variable.name;
}

TEST(LauncherEnvironment, SoftwareGraphicsAreAllowedByExactlyOne) {
    // The first entry spells out the pair's type, which the braced ones after it could not settle.
    for (const auto& [value, allowed] : {std::pair<std::optional<std::string>, bool>{"1", true},
                                         {"0", false}, {"", false}, {"1 ", false}, {"true", false},
                                         {std::nullopt, false}}) {
        const test_support::ScopedEnvironment scope("ZVK_LAUNCHER_SOFTWARE_GRAPHICS", value);
        EXPECT_EQ(SoftwareGraphicsAllowed(), allowed) << value.value_or("(unset)");
    }
}

TEST(LauncherEnvironment, OnlyTheTablesVariablesForChildrenAreSet) {
    // Both start unset, so a value read back below comes from SetChildVariable.
    const test_support::ScopedEnvironment root("ZVK_DATA_ROOT", std::nullopt);
    const test_support::ScopedEnvironment graphics("ZVK_LAUNCHER_SOFTWARE_GRAPHICS", std::nullopt);
    EXPECT_TRUE(SetChildVariable("ZVK_DATA_ROOT", "/data"));
    EXPECT_EQ(platform::get_environment("ZVK_DATA_ROOT"), "/data");
    EXPECT_FALSE(SetChildVariable("ZVK_LAUNCHER_SOFTWARE_GRAPHICS", "1")) << "read by the launcher, not set";
    EXPECT_FALSE(SetChildVariable("ZVK_UNLISTED", "1"));
    EXPECT_EQ(platform::get_environment("ZVK_LAUNCHER_SOFTWARE_GRAPHICS"), std::nullopt);
    EXPECT_EQ(platform::get_environment("ZVK_UNLISTED"), std::nullopt);
}

}  // namespace
}  // namespace zvk::launcher
