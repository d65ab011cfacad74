/*
 * Checks the identity line by running the real program, and the marker rules by calling the
 * functions on temporary folders. The marker text is written out by hand here, so a change of
 * format in the program shows up as a failure. The linked revision table supplies the rows, with
 * the first one as the expected revision.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "boot/program_identity.h"
#include "platform/process.h"
#include "runtime/console/console.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot {
namespace {

namespace fs = std::filesystem;

// The path is initialised from temp, so temp must stay declared before it.
struct Folder {
    test_support::TempFolder temp;
    fs::path path = temp.path();
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // a check reads it. Binary mode keeps line feeds as they are, which the exact comparison
    // needs.
    void marker(const std::string& content) const { std::ofstream(path / "rom-revision.txt", std::ios::binary) << content; }
};

std::string marker_for(const console::RevisionRow& row) {
    return "zvk-save-namespace-1\n" + std::string(row.revision_id) + "\n" + std::string(row.sha1_text) + "\n";
}

// regex_match must cover the whole output, so extra text, a missing newline or a changed field
// order fails.
TEST(ProgramIdentity, DescribePrintsOneLineInFieldOrder) {
    const auto exit = test_support::run_child({ZVK_NATIVE_BOOT_PATH, {"--describe"}, {}, {}, {}});
    EXPECT_EQ(exit.exit_code, 0);
    const std::regex line(
        "\\{\"schema_version\":2,\"kind\":\"zvk-native-program-identity\",\"revision_id\":\"zvk-us-r0\","
        "\"rom_sha1\":\"[0-9a-f]{40}\",\"rom_size\":33554432,\"descriptor_abi\":1,\"binding_abi\":3,"
        "\"program_model_sha256\":\"[0-9a-f]{64}\",\"generation_input_sha256\":\"[0-9a-f]{64}\","
        "\"initial_tv_mode\":1,\"qualification\":\"candidate\",\"build_identity\":\"[A-Za-z0-9_.+-]+\","
        "\"build\":\\{\"source_sha256\":\"[0-9a-f]{64}\",\"generated_sources_sha256\":\"[0-9a-f]{64}\","
        "\"descriptor_sha256\":\"[0-9a-f]{64}\",\"bindings_sha256\":\"[0-9a-f]{64}\",\"generator_sha256\":\"[0-9a-f]{64}\","
        "\"audio_sha256\":\"[0-9a-f]{64}\",\"dependencies_sha256\":\"[0-9a-f]{64}\","
        "\"configuration_sha256\":\"[0-9a-f]{64}\",\"build_sha256\":\"[0-9a-f]{64}\"\\}\\}\n");
    EXPECT_TRUE(std::regex_match(exit.stdout_text, line)) << exit.stdout_text;
    // The pattern accepts any 40 hex digits; this ties them to the first revision's hash.
    const auto& rows = console::linked_game_data().revisions;
    EXPECT_NE(exit.stdout_text.find("\"rom_sha1\":\"" + std::string(rows[0].sha1_text) + "\""), std::string::npos);
}

TEST(ProgramIdentity, DescribeRefusesInvalidData) {
    console::LinkedGameData broken = console::linked_game_data();
    // A local copy is changed and pointed to, which leaves the linked descriptor intact for the
    // other tests.
    console::GameDescriptor descriptor = *broken.descriptor;
    descriptor.descriptor_abi = 99;
    broken.descriptor = &descriptor;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(describe_program_identity(broken, out), 2);
    EXPECT_EQ(std::ftell(out), 0) << "nothing printed";
    std::fclose(out);
}

TEST(ProgramIdentity, MarkerOutcomes) {
    const auto& rows = console::linked_game_data().revisions;
    // The cases below need a second row to stand for another revision.
    ASSERT_EQ(rows.size(), 3u);
    const std::string ours = marker_for(rows[0]);
    std::string upper = ours;
    // Upper-cases just the hash line. The search starts before the final line feed and so finds
    // the one in front of the hash: in "A\nB\nabc\n" it finds index 3, and the loop starts at 4
    // and gives ABC.
    for (std::size_t i = upper.rfind('\n', upper.size() - 2) + 1; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    struct Case { std::string content; ProfileIdentity identity; };
    // The near misses differ from a good marker by a line ending, a blank line or letter case, to
    // show that nothing is trimmed or normalised. The 300 characters go over the 256-byte limit.
    const Case cases[] = {
        {ours, ProfileIdentity::matching},
        {marker_for(rows[1]), ProfileIdentity::other_revision},
        {ours.substr(0, ours.size() - 1), ProfileIdentity::invalid_marker},                 // no final LF
        {ours + "\n", ProfileIdentity::invalid_marker},                                     // trailing blank line
        {"zvk-save-namespace-1\r\n" + std::string(rows[0].revision_id) + "\r\n" + std::string(rows[0].sha1_text) + "\r\n",
         ProfileIdentity::invalid_marker},
        {upper, ProfileIdentity::invalid_marker},
        {std::string(300, 'x'), ProfileIdentity::invalid_marker},
    };
    for (const Case& c : cases) {
        // A new folder per case keeps one marker from affecting the next.
        Folder folder;
        folder.marker(c.content);
        EXPECT_EQ(check_profile_identity((folder.path / "zvk.flash").string(), rows[0], rows, true), c.identity)
            << c.content;
    }
    Folder unmarked;
    // The save file is never created; the check needs just its folder.
    const std::string save = (unmarked.path / "zvk.flash").string();
    EXPECT_EQ(check_profile_identity(save, rows[0], rows, true), ProfileIdentity::unmarked_allowed);
    EXPECT_EQ(check_profile_identity(save, rows[0], rows, false), ProfileIdentity::unmarked_refused);
    // Must come after the two unmarked checks, because from here on the marker's name exists, as a
    // folder.
    fs::create_directory(unmarked.path / "rom-revision.txt");
    EXPECT_EQ(check_profile_identity(save, rows[0], rows, true), ProfileIdentity::invalid_marker) << "a folder";
    EXPECT_EQ(check_profile_identity("", rows[0], rows, true), ProfileIdentity::invalid_marker);
}

TEST(ProgramIdentity, ProfileEnvironmentNamesTheRefusedVariable) {
    const auto& rows = console::linked_game_data().revisions;
    Folder good, other;
    // The save path is good at first, so the check must go on to the second variable to find the
    // refusal.
    good.marker(marker_for(rows[0]));
    other.marker(marker_for(rows[1]));
    native::MapEnvironment env{{"ZVK_PHASE8_SAVE_PATH", (good.path / "zvk.flash").string()},
                               {"ZVK_PHASE8_CONTROLLER_PAK_PATH", (other.path / "controller-1.pak").string()}};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(check_profile_environment(env));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "native boot setup failed: ZVK_PHASE8_CONTROLLER_PAK_PATH: profile belongs to another ROM revision\n");
    // Now both variables point to the wrong folder, and the exact match on stderr shows that the
    // save path alone is reported.
    env.set("ZVK_PHASE8_SAVE_PATH", (other.path / "zvk.flash").string());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(check_profile_environment(env));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "native boot setup failed: ZVK_PHASE8_SAVE_PATH: profile belongs to another ROM revision\n");
    // With the pak path empty and the save path good again, nothing is left to refuse.
    env.set("ZVK_PHASE8_CONTROLLER_PAK_PATH", "");
    env.set("ZVK_PHASE8_SAVE_PATH", (good.path / "zvk.flash").string());
    EXPECT_TRUE(check_profile_environment(env)) << "an empty variable is skipped";
}

}  // namespace
}  // namespace zvk::boot
