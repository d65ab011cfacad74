/*
 * Runs the helper extraction against a temporary profile and checks the key, the file it leaves
 * and the path it stores. Byte strings stand in for the resource, and folder_of works out the
 * expected folder with the same key function, whose values the first test pins to fixed numbers.
 * The cases then cover reuse, repair and refusal.
 */
#include "launcher/shell/setup_helper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/shell/launcher_state.h"
#include "tools/test_support/test_support.h"

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;

// The span only views the string, so the string must outlive it; a temporary passed within one
// call lasts until that call is over.
std::span<const std::byte> bytes_of(const std::string& text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(SetupHelper, TheKeyIsFnv1aFromItsOwnBasis) {
    EXPECT_EQ(SetupHelperKey({}), 1469598103934665603u) << "0x14650FB0739D0383";
    EXPECT_EQ(SetupHelperKey(bytes_of("a")), 4953267810257967366u);
    EXPECT_EQ(SetupHelperKey(bytes_of("ZVK-Setup")), 13381832368693820204u);
    std::string all;
    // Takes in the bytes from 128 up, which would change the key if they were sign-extended before
    // the XOR.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(SetupHelperKey(bytes_of(all)), 1644222598795158915u);
}

class SetupHelperExtraction : public ::testing::Test {
protected:
    // The profile folder is named but not made, so extraction has to create it, and a refusal can
    // be shown to leave nothing behind.
    SetupHelperExtraction() { m_state.profile_folder = m_folder / "profile"; }
    fs::path folder_of(const std::string& bytes) const {
        return m_state.profile_folder / "frontend-helper" / std::to_string(SetupHelperKey(bytes_of(bytes)));
    }
    test_support::TempFolder m_folder;
    LauncherState m_state;
};

TEST_F(SetupHelperExtraction, EqualBytesAreNeverWrittenAgainAndNewOnesGetAFolderOfTheirOwn) {
    const std::string first = "#!/bin/sh\nexit 0\n";
    EXPECT_EQ(ExtractSetupHelper(m_state, bytes_of(first)), std::nullopt);
    const fs::path helper = folder_of(first) / "ZVK-Setup";
    EXPECT_EQ(m_state.setup_helper_path, helper);
    EXPECT_EQ(test_support::read_file(helper), first);
    EXPECT_NE(fs::status(helper).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_FALSE(fs::exists(folder_of(first) / "ZVK-Setup.tmp"));

    // A day back, so that a second write would show in the file time however coarse the clock of
    // the file system is.
    const auto written = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(helper, written);
    // Cleared to show that the path is set again even when the file is kept.
    m_state.setup_helper_path.clear();
    EXPECT_EQ(ExtractSetupHelper(m_state, bytes_of(first)), std::nullopt);
    EXPECT_EQ(m_state.setup_helper_path, helper);
    EXPECT_EQ(fs::last_write_time(helper), written) << "not rewritten";

    const std::string second = first + "# another build\n";
    EXPECT_EQ(ExtractSetupHelper(m_state, bytes_of(second)), std::nullopt);
    EXPECT_EQ(m_state.setup_helper_path, folder_of(second) / "ZVK-Setup");
    EXPECT_EQ(test_support::read_file(folder_of(second) / "ZVK-Setup"), second);
    EXPECT_EQ(test_support::read_file(helper), first) << "the older folder stays";
}

TEST_F(SetupHelperExtraction, ADamagedOrUnrunnableHelperIsReplacedAndAStagingLinkIsNotFollowed) {
    const std::string bytes = "helper bytes";
    ASSERT_EQ(ExtractSetupHelper(m_state, bytes_of(bytes)), std::nullopt);
    const fs::path helper = m_state.setup_helper_path;
    // The same length as the right bytes, so only the comparison of the contents can find the
    // damage.
    test_support::write_file(helper, "helper byteZ");
    // A staging file left behind as a link to a file of someone else's.
    const fs::path outside = test_support::write_file(m_folder / "outside.txt", "keep me");
    fs::create_symlink(outside, helper.parent_path() / "ZVK-Setup.tmp");
    EXPECT_EQ(ExtractSetupHelper(m_state, bytes_of(bytes)), std::nullopt);
    EXPECT_EQ(test_support::read_file(helper), bytes);
    EXPECT_EQ(test_support::read_file(outside), "keep me");

    // The bytes are right this time; the missing run permission alone must bring about a new
    // write.
    fs::permissions(helper, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ExtractSetupHelper(m_state, bytes_of(bytes)), std::nullopt);
    EXPECT_NE(fs::status(helper).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(SetupHelperExtraction, AMissingResourceKeepsTheHelperBesideTheLauncherAndABadOneEndsTheLauncher) {
    // Stands for the path that start-up sets beside the launcher; with no resource it must
    // survive.
    m_state.setup_helper_path = "/launcher/ZVK-Setup";
    EXPECT_EQ(ExtractSetupHelper(m_state, std::nullopt), std::nullopt);
    EXPECT_EQ(m_state.setup_helper_path, "/launcher/ZVK-Setup");
    EXPECT_FALSE(fs::exists(m_state.profile_folder));

    // An empty resource is not the same as none: it is refused with exit code 1.
    EXPECT_EQ(ExtractSetupHelper(m_state, std::span<const std::byte>{}), 1);
    const std::string largest(max_setup_helper_bytes, 'z');
    // One byte past the limit, 4,194,305 in all.
    EXPECT_EQ(ExtractSetupHelper(m_state, bytes_of(largest + "z")), 1);
    EXPECT_FALSE(fs::exists(m_state.profile_folder)) << "refused before anything is written";
    EXPECT_EQ(ExtractSetupHelper(m_state, bytes_of(largest)), std::nullopt) << "4 MiB is the limit, not past it";
    EXPECT_EQ(fs::file_size(m_state.setup_helper_path), max_setup_helper_bytes);
}

}  // namespace
}  // namespace zvk::launcher
