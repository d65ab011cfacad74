// A probe run with the live output on: the navigation tick after every main update rewrites
// live.json every sixth tick with the cartridge's level, and writes no sample rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

TEST(LiveOutputRun, LiveJsonHoldsTheCartridgeLevel) {
    test_support::TempFolder folder;
    const fs::path live = folder.path() / "live";
    const auto exit = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        test_support::with_run_test_watchdog({"--rom", cartridge::test_cartridge_path, "--probe-retraces", "60"}),
        {{"ZVK_LIVE_OUTPUT", live.string()}, {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder.path() / "config").string()}},
        {"ZVK_SUPPORT_WER", "ZVK_NAVIGATION_MOD", "ZVK_MOD_OUTPUT"});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    // The session's snapshot writer has written its last set when the run ends.
    const std::string text = test_support::read_file(live / "live.json");
    ASSERT_TRUE(text.starts_with("{\"inventory_tracker\":")) << text;
    ASSERT_TRUE(text.ends_with("]}\n")) << text;
    const auto json = nlohmann::json::parse(text);
    const std::uint64_t update = json["update"];
    EXPECT_GE(update, 6u);
    EXPECT_EQ(update % 6, 0u);
    EXPECT_EQ(json["navigation_enabled"], false);
    EXPECT_EQ(json["actors"].size(), 20u);
    EXPECT_EQ(json["exits"].size(), 1u);
    EXPECT_EQ(json["exits"][0]["destination_code"], 263);
    EXPECT_FALSE(json["markers"].empty());
    EXPECT_EQ(json["npcs"].size(), 3u);
    EXPECT_EQ(json["collision"]["known"], true);
    EXPECT_EQ(json["progression"]["npc_catalog"]["known"], true);
    EXPECT_EQ(json["progression"]["npc_catalog"]["dialogue_groups"], 45);
    EXPECT_EQ(json["progression"]["npc_catalog"]["choice_tables"], 5);
    EXPECT_EQ(json["invalid_reads"], 0);
    // Live output alone, without a mods.txt: the game's player control names the player, and
    // neither mod acts, so the hostile squad member keeps its health.
    ASSERT_FALSE(json["player"].is_null());
    EXPECT_EQ(json["player"]["address"], test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "player_actor"));
    EXPECT_EQ(json["mod_infinite_health"], false);
    EXPECT_EQ(json["enemies_cleared"], 0);
    // The steering's camera is the game's controlled one: port 0's camera, heading 0, 150 units
    // behind the player and 60 above.
    const auto& camera = json["steering"];
    EXPECT_EQ(camera["camera_known"], true);
    EXPECT_EQ(camera["camera_yaw"], 0);
    const auto& body = json["player"]["position"];
    EXPECT_EQ(camera["camera_position"][0].get<float>(), body[0].get<float>());
    EXPECT_EQ(camera["camera_position"][1].get<float>(), body[1].get<float>() + 60.0f);
    EXPECT_EQ(camera["camera_position"][2].get<float>(), body[2].get<float>() - 150.0f);
    EXPECT_EQ(json["health_restores"], 0);
    bool hostile_seen = false;
    for (const auto& actor : json["actors"])
        if (actor["hostile"] == true) {
            hostile_seen = true;
            EXPECT_EQ(actor["health"], 40);
        }
    EXPECT_TRUE(hostile_seen);
    // What the player can do, by action and label, with the tracked player's inventory and save:
    // the key is not carried yet.
    std::vector<std::string> nodes;
    for (const auto& node : json["progression"]["nodes"])
        nodes.push_back(node["action"].get<std::string>() + " " + node["label"].get<std::string>() + " " +
                        node["status"].get<std::string>());
    const std::vector<std::string> expected = {
        "rescue Tomkin unknown",
        "talk NPC: Old mole: Stabilizer available",
        "rescue Tomkin: Lantern unknown",
        "collect Health present",
        "collect Ammo / capacity present",
        "open_chest Chest: Plasma shotgun unopened",
        "collect Key present",
        "pass_door Red key door key_missing",
        "pass_door Enemy-clear door enemies_remaining",
        "pass_door Target-controlled door target_required",
        "shoot_target Shooting target (door 6) needs_shooting",
        "door_indicator Indicator: Red key door key_missing",
        "enter_exit Exit 1: Red key door key_missing"};
    EXPECT_EQ(nodes, expected) << json["progression"].dump();
    // The exit stands by the red-key door and takes it as its door: the door's actor, id, key and
    // access.
    const auto& exit_node = json["progression"]["nodes"].back();
    ASSERT_EQ(exit_node["action"], "enter_exit");
    EXPECT_EQ(exit_node["address"], json["exits"][0]["address"]);
    EXPECT_EQ(exit_node["linked_actor"], test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "world_key_door"));
    EXPECT_EQ(exit_node["door_id"], 2);
    EXPECT_EQ(exit_node["required_item"], 1) << "the red key";
    EXPECT_EQ(exit_node["access_known"], true);
    EXPECT_EQ(exit_node["access_allowed"], false);
    EXPECT_EQ(exit_node["condition_met"], true) << "the exit's own condition holds";
    // Without the mod there are no sample files.
    EXPECT_FALSE(fs::exists(live / "movement-samples.csv"));
    EXPECT_FALSE(fs::exists(live / "jump-samples.csv"));
}

}  // namespace
}  // namespace zvk::boot::native
