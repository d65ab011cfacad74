/*
 * Exercises the per-session lock with real folders and lock files. Each fixture test works under
 * its own scratch root and takes locks through a helper that keeps the error text for its
 * messages. The tests follow a lock from acquisition through move and release, start a child while
 * it is held, and offer folders and files that must be refused. The last test needs no lock: it
 * sets environment variables for a scope and compares the folder chosen.
 */
#include "platform/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "platform/test_environment.h"

namespace zvk::platform {
namespace {

namespace fs = std::filesystem;
using Result = SingleInstance::Result;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time in separate
        // processes out of each other's folders.
        m_root = fs::temp_directory_path() / ("zvk-single-instance-test-" + std::to_string(current_process_id()) +
                                              "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override {
        std::error_code ignored;
        // Only one test makes this folder; elsewhere the call fails and the error code swallows
        // that instead of throwing.
        fs::permissions(m_root / "open", fs::perms::owner_all, ignored);
        fs::remove_all(m_root, ignored);
    }
    Result take(const fs::path& folder, SingleInstance& out) {
        m_error.clear();
        return SingleInstance::acquire(folder, "Program", out, m_error);
    }
    fs::path m_root;
    std::string m_error;
};

TEST_F(SingleInstanceTest, OneHolderAtATimeAndTheLockGoesWithItsHolder) {
    const fs::path folder = m_root / "zvk";
    SingleInstance first;
    ASSERT_EQ(take(folder, first), Result::acquired) << m_error;
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(fs::is_regular_file(folder / "Program.lock"));
    EXPECT_EQ(fs::status(folder).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
        << "a folder made for the lock is this user's alone";

    SingleInstance second;
    // The second attempt comes from the same process, so the lock must exclude by open file and
    // not by process.
    EXPECT_EQ(take(folder, second), Result::held_elsewhere) << m_error;
    EXPECT_FALSE(second.held());
    SingleInstance other_name;
    EXPECT_EQ(SingleInstance::acquire(folder, "Other", other_name, m_error), Result::acquired) << m_error;

    SingleInstance moved = std::move(first);
    EXPECT_EQ(take(folder, second), Result::held_elsewhere) << "a moved lock is still held";
    moved.release();
    EXPECT_EQ(take(folder, second), Result::acquired) << m_error;
}

TEST_F(SingleInstanceTest, AProgramStartedByTheHolderDoesNotKeepTheLock) {
    const fs::path folder = m_root / "zvk";
    SingleInstance holder;
    ASSERT_EQ(take(folder, holder), Result::acquired) << m_error;
    std::string error;
    // The child sleeps for 30 seconds, so it is still running when the lock is released and taken
    // again; an inherited descriptor would keep the lock held.
    std::optional<Process> child = Process::start({"/bin/sleep", {"30"}, {}, {}, {}}, error);
    ASSERT_TRUE(child) << error;
    holder.release();
    SingleInstance next;
    EXPECT_EQ(take(folder, next), Result::acquired) << "the child holds no copy of the lock: " << m_error;
    child->kill();
    child->wait(std::chrono::seconds(10));
}

TEST_F(SingleInstanceTest, FoldersAndLockFilesOthersCouldHandUsAreRefused) {
    struct Case {
        const char* name;
        fs::path folder;
    };
    fs::create_directories(m_root / "real");
    fs::create_symlink(m_root / "real", m_root / "linked");
    fs::create_directories(m_root / "open");
    fs::permissions(m_root / "open", fs::perms::all);
    fs::create_directories(m_root / "with-link");
    std::ofstream(m_root / "elsewhere.lock").put('x');
    // Links to a file that exists, so the refusal is due to the link and not to a missing target.
    fs::create_symlink(m_root / "elsewhere.lock", m_root / "with-link" / "Program.lock");
    std::ofstream(m_root / "file").put('x');
    // The last folder lacks its parent as well: only the final folder is created, not a chain.
    for (const Case& c : {Case{"a linked folder", m_root / "linked"}, Case{"a folder others may write", m_root / "open"},
                          Case{"a linked lock file", m_root / "with-link"}, Case{"a file", m_root / "file"},
                          Case{"no parent", m_root / "absent" / "zvk"}}) {
        SingleInstance instance;
        EXPECT_EQ(take(c.folder, instance), Result::failed) << c.name;
        EXPECT_FALSE(m_error.empty()) << c.name;
        EXPECT_FALSE(instance.held()) << c.name;
    }
}

TEST(SingleInstanceFolder, TheSessionRuntimeFolderElseAFolderOfTheUserInTheTemporaryFolder) {
    const std::string user = "zvk-" + std::to_string(::geteuid());
    struct Case {
        std::optional<std::string> runtime, temporary;
        fs::path expected;
    };
    // A relative or empty variable counts as unset: with a relative runtime folder and no TMPDIR
    // the answer falls through to /tmp.
    for (const Case& c : {Case{"/run/user/7", "/var/tmp", "/run/user/7/zvk"},
                          Case{std::nullopt, "/var/tmp", fs::path("/var/tmp") / user},
                          Case{"relative", std::nullopt, fs::path("/tmp") / user},
                          Case{"", "relative", fs::path("/tmp") / user}}) {
        const ScopedVariables variables({{"XDG_RUNTIME_DIR", c.runtime}, {"TMPDIR", c.temporary}});
        EXPECT_EQ(single_instance_folder(), c.expected) << c.runtime.value_or("(unset)");
    }
}

}  // namespace
}  // namespace zvk::platform
