/*
 * Checks run-time library loading against the C library, and the program-folder lookup against the
 * process's own executable path.
 */
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace zvk::platform {
namespace {

TEST(SharedLibrary, OpensByPathAndFindsEntryPoints) {
    std::optional<SharedLibrary> libc = SharedLibrary::open("libc.so.6");
    ASSERT_TRUE(libc);
    EXPECT_NE(libc->symbol("strlen"), nullptr);
    EXPECT_EQ(libc->symbol("zvk_no_such_entry_point"), nullptr);
    // The handle moves along, so symbols still resolve through the new owner.
    SharedLibrary moved = std::move(*libc);
    EXPECT_NE(moved.symbol("strlen"), nullptr);
    EXPECT_FALSE(SharedLibrary::open("/nonexistent/libnothing.so"));
    // No separator here, so this goes through the system's search, unlike the path above.
    EXPECT_FALSE(SharedLibrary::open("xinput1_4.dll"));
}

TEST(SharedLibrary, ExecutableFolderIsTheProgramsOwn) {
    const std::string folder = executable_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '/');
    EXPECT_EQ(std::filesystem::path(folder), current_executable_path().parent_path());
}

}  // namespace
}  // namespace zvk::platform
