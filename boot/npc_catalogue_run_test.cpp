// The navigation mod's NPC catalogue from the test cartridge's image, loaded as set-up loads it,
// and the game program's runs with the live output on: the cartridge's catalogue loads silently,
// the variant whose offset table is one byte short is refused with one line and the run goes on.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "boot/session_ports.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using detail::load_npc_catalogue;
using detail::NavigationState;
using game::NpcOffer;

// Loads the NPC catalogue straight from cartridge images and compares the offers derived from it
// with a fixed table, then checks that refused loads leave it empty. The second half starts the
// game program as a child process through a fixture and counts this exact line in its error
// output. Those runs must also exit with 0 and reach their retrace target, so a missing line
// cannot come from a run that ended early.
constexpr std::string_view catalogue_line = "navigation mod: NPC reward catalog unavailable; rewards remain unknown\n";

// Converts each char to an unsigned byte, so values above 0x7F keep their bits: a char of -1
// becomes 0xFF.
std::vector<std::uint8_t> read_image(const char* path) {
    const std::string bytes = test_support::read_file(path);
    return {bytes.begin(), bytes.end()};
}

// One offer as the catalogue should report it. The id is the path to it: "2:0/1:2/2:0" starts in
// group 2 at row 0, goes on to row 2 of choice table 1 and ends at row 0 of table 2.
struct ExpectedOffer {
    const char* id;
    const char* kind;
    const char* reward;
    // Numbered on through the choice tables, transitions left out at -1: table 0 has 0 to 3, table
    // 1 has 4 and 5, table 2 has 6 and 7, table 3 has 8 to 13, table 4 has 14 to 18. Two paths
    // into the same table therefore repeat its numbers, as 2:1 and 2:2 do.
    std::int32_t action;
};

// Every offer of the cartridge's 45 groups, in group and path order.
const ExpectedOffer cartridge_offers[] = {
    {"0:0/4:0", "music", "Music selection 1", 14},
    {"0:0/4:1", "music", "Music selection 2", 15},
    {"0:0/4:2", "music", "Music selection 3", 16},
    {"0:0/4:3", "music", "Music selection 4", 17},
    {"0:0/4:4", "ship_part", "Stabilizer", 18},
    {"0:1", "transition", "Scripted scene / level 300", -1},
    {"1:0", "transition", "Scripted scene / level 12", -1},
    {"2:0/1:0", "weapon", "Rocket launcher", 4},
    {"2:0/1:1", "item", "Crowbar", 5},
    {"2:0/1:2/2:0", "service", "Refill health", 6},
    {"2:0/1:2/2:1", "service", "Refill owned weapon ammo", 7},
    {"2:0/1:2/2:2/3:0", "ship_part", "Power cell", 8},
    {"2:0/1:2/2:2/3:1", "ship_part", "Radar dish", 9},
    {"2:0/1:2/2:2/3:2", "ship_part", "Fin", 10},
    {"2:0/1:2/2:2/3:3", "ship_part", "Cargo bay key", 11},
    {"2:0/1:2/2:2/3:4", "ship_part", "Deflector shield", 12},
    {"2:0/1:2/2:2/3:5", "item", "Night vision goggles", 13},
    {"2:0/1:3", "transition", "Scripted scene / level 21", -1},
    {"2:1/0:0", "item", "Red key", 0},
    {"2:1/0:1", "item", "Specialist magazine", 1},
    {"2:1/0:2", "item", "Mine key", 2},
    {"2:1/0:3", "weapon", "Rocket launcher", 3},
    {"2:2/0:0", "item", "Red key", 0},
    {"2:2/0:1", "item", "Specialist magazine", 1},
    {"2:2/0:2", "item", "Mine key", 2},
    {"2:2/0:3", "weapon", "Rocket launcher", 3},
    {"44:1", "transition", "Scripted scene / level 4095", -1},
};

// Derives the offers of all groups with an unknown context, as there is no save data, and compares
// them by position; a change of order fails just as a wrong reward does.
TEST(NpcCatalogueLoad, TheCartridgeImageHoldsFortyFiveGroupsAndTheirOffers) {
    const std::vector<std::uint8_t> image = read_image(cartridge::test_cartridge_path);
    NavigationState navigation;
    ASSERT_TRUE(load_npc_catalogue(navigation, image, "zvk-us-r0"));
    const game::NpcCatalogue& catalogue = navigation.npc_catalogue;
    EXPECT_TRUE(catalogue.is_loaded());
    // Tables 0 to 4, the ones named in the ids of the expected offers.
    EXPECT_EQ(catalogue.choice_table_count(), 5u);

    std::vector<NpcOffer> offers;
    for (std::int32_t g = 0; g < 45; ++g)
        for (NpcOffer& offer : game::derive_npc_offers(catalogue, g, game::unknown_npc_context()))
            offers.push_back(std::move(offer));
    // Stops the test on a different count, because the loop below uses one index for both lists.
    ASSERT_EQ(offers.size(), std::size(cartridge_offers));
    for (std::size_t i = 0; i < offers.size(); ++i) {
        const ExpectedOffer& e = cartridge_offers[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(offers[i].id, e.id);
        EXPECT_EQ(offers[i].kind, e.kind);
        EXPECT_EQ(offers[i].reward, e.reward);
        EXPECT_EQ(offers[i].action, e.action);
        // Only the lone row of group 1 is reached for certain without save data.
        EXPECT_EQ(offers[i].status, std::string_view(e.id) == "1:0" ? "available" : "unknown");
    }
    // The deepest offer carries the gates of every table on its way.
    EXPECT_EQ(offers[11].conditions,
              (std::vector<game::NpcCondition>{{"dialogue_row", "First-conversation branch", 0, -1},
                                               {"visibility", "Dialogue option visible", 7, -1},
                                               {"visibility", "Dialogue option visible", 5, -1},
                                               {"prerequisite", "Trade Ear plugs (current character)", 7, -1}}));
}

// The first two refusals each follow a successful load into the same state, so an empty catalogue
// afterwards shows that the old contents were dropped and not merely left unfilled.
TEST(NpcCatalogueLoad, RefusalsLeaveTheCatalogueEmpty) {
    NavigationState navigation;
    const std::vector<std::uint8_t> image = read_image(cartridge::test_cartridge_path);
    ASSERT_TRUE(load_npc_catalogue(navigation, image, "zvk-us-r0"));
    // The same image as the line above; only the version name differs, so the name alone causes
    // the refusal.
    EXPECT_FALSE(load_npc_catalogue(navigation, image, "zvk-jp-r0"));
    EXPECT_EQ(navigation.npc_catalogue.dialogue_group_count(), 0u);

    // Fills the catalogue again, so that the next refusal has something to clear.
    ASSERT_TRUE(load_npc_catalogue(navigation, image, "zvk-us-r0"));
    // Keeps the first 727,040 bytes under the accepted version name, so the missing rest is what
    // gets it refused.
    const std::vector<std::uint8_t> cut(image.begin(), image.begin() + 0xB1800);
    EXPECT_FALSE(load_npc_catalogue(navigation, cut, "zvk-us-r0"));
    EXPECT_FALSE(navigation.npc_catalogue.is_loaded());
    EXPECT_EQ(navigation.npc_catalogue.choice_table_count(), 0u);

    const std::vector<std::uint8_t> short_offsets = read_image(ZVK_TEST_CARTRIDGE_NPC_SHORT_PATH);
    EXPECT_FALSE(load_npc_catalogue(navigation, short_offsets, "zvk-us-r0"));
    EXPECT_EQ(navigation.npc_catalogue.dialogue_group_count(), 0u);
}

// Gives each test its own temporary folder for the child's support log, configuration and live
// output, so runs share no files between tests.
class NpcCatalogueRun : public ::testing::Test {
protected:
    // Takes the environment by value because it appends the log and configuration paths to it. The
    // three retraces asked for here are the number reached_probe_target() looks for; change both
    // together.
    platform::ProcessExit run_program(const char* program, const char* rom, test_support::Environment env) {
        env.emplace_back("ZVK_SUPPORT_LOG", (m_temp.path() / "support.log").string());
        env.emplace_back("XDG_CONFIG_HOME", (m_temp.path() / "config").string());
        return test_support::run_child(program,
                                       test_support::with_run_test_watchdog({"--rom", rom, "--probe-retraces", "3"}),
                                       std::move(env),
                                       {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE",
                                        "ZVK_PHASE9_GUEST_LEAF_PROBE", "ZVK_CONTROLLER_CONFIG", "ZVK_NAVIGATION_MOD",
                                        "ZVK_MOD_OUTPUT", "ZVK_LIVE_OUTPUT"});
    }
    std::string live() const { return (m_temp.path() / "live").string(); }

    // The status and the count must stand on one line of output, since the dot does not match a
    // line break. The comma after the 3 keeps a count such as 30 from matching.
    static bool reached_probe_target(const std::string& stdout_text) {
        return std::regex_search(stdout_text, std::regex("\"status\":\"retrace-target\".*\"vi_retraces\":3,"));
    }

private:
    test_support::TempFolder m_temp;
};

// Counts occurrences that do not overlap, going on behind each match. `line` must not be empty: an
// empty one matches everywhere and the search would not move on.
std::size_t count_of(const std::string& text, std::string_view line) {
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++count;
    return count;
}

// With live output on, a good cartridge must leave the error output free of the catalogue line and
// still run to its target.
TEST_F(NpcCatalogueRun, TheCartridgeCatalogueLoadsWithoutALine) {
    fs::create_directories(live());
    const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {{"ZVK_LIVE_OUTPUT", live()}});
    EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
    EXPECT_EQ(count_of(exit.stderr_text, catalogue_line), 0u) << exit.stderr_text;
    EXPECT_TRUE(reached_probe_target(exit.stdout_text)) << exit.stdout_text;
}

TEST_F(NpcCatalogueRun, AShortOffsetTableIsReportedOnceAndTheRunGoesOn) {
    fs::create_directories(live());
    const auto exit =
        run_program(ZVK_NATIVE_BOOT_NPC_SHORT_PATH, ZVK_TEST_CARTRIDGE_NPC_SHORT_PATH, {{"ZVK_LIVE_OUTPUT", live()}});
    EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
    // Exactly one, so a report repeated on later frames would fail as surely as a missing one.
    EXPECT_EQ(count_of(exit.stderr_text, catalogue_line), 1u) << exit.stderr_text;
    EXPECT_TRUE(reached_probe_target(exit.stdout_text)) << exit.stdout_text;

    // Without the live output or the mod nothing is loaded, so nothing is reported.
    const auto off = run_program(ZVK_NATIVE_BOOT_NPC_SHORT_PATH, ZVK_TEST_CARTRIDGE_NPC_SHORT_PATH, {});
    EXPECT_EQ(off.exit_code, 0) << off.stderr_text;
    // The same program and cartridge gave the line once above, so its absence here comes from the
    // live output being off.
    EXPECT_EQ(count_of(off.stderr_text, catalogue_line), 0u) << off.stderr_text;
}

}  // namespace
}  // namespace zvk::boot::native
