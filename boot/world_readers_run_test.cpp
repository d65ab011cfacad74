// The world readers over the guest RAM of a real probe run of the test cartridge: the run leaves
// its RDRAM capture, and the readers, over the program's linked binding tables, find the
// cartridge's level in it.

#include <gtest/gtest.h>

#include <bit>
#include <sstream>
#include <string>

#include "game/bindings/world_readers.h"
#include "runtime/execution/execution.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

using game::GameMemoryContext;

std::uint32_t symbol(const char* name) { return test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, name); }

float captured_float(const std::string& ram, std::uint32_t address) {
    return std::bit_cast<float>(test_support::captured_word(ram, address));
}

TEST(WorldReadersRun, TheCartridgeLevelInTheRamOfAProbeRun) {
    test_support::TempFolder folder;
    const auto capture = folder.path() / "rdram.bin";
    const auto exit = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        {"--rom", cartridge::test_cartridge_path, "--probe-retraces", "10", "--watchdog-ms",
         test_support::run_test_watchdog_ms},
        {{"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()}, {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()}},
        {"ZVK_SUPPORT_WER"});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    std::string ram = test_support::read_file(capture);
    ASSERT_EQ(ram.size(), execution::rdram_size);
    const auto memory = [&] {
        return GameMemoryContext({reinterpret_cast<std::uint8_t*>(ram.data()), ram.size()}, false);
    };
    const GameMemoryContext m = memory();

    // The object list: one actor of each kind the readers name, the key, and the doors.
    const game::GameObjectList objects = game::list_game_objects(m);
    const char* names[] = {"world_exit",       "world_squad",       "world_member", "world_bridge",
                           "world_health",     "world_ammo",        "world_npc",    "world_chest",
                           "world_token",      "world_key",         "world_key_door", "world_clear_door",
                           "world_target_door", "world_target",     "world_door_indicator", "player_actor",
                           "world_squad_112",  "world_member_112",  "world_squad_113", "world_member_113"};
    const std::int16_t types[] = {8, 23, 24, 55, 61, 66, 90, 98, 109, 1, 7, 7, 7, 111, 67, 0, 23, 24, 23, 24};
    ASSERT_EQ(objects.size(), 20u);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i].address, symbol(names[i])) << i;
        EXPECT_EQ(objects[i].type, types[i]) << i;
    }
    EXPECT_EQ(objects[7].position, (game::Vec3{60, 0, 0}));
    EXPECT_EQ(game::read_entity_name(m, symbol("world_key")), "Blue KEY");
    EXPECT_EQ(game::read_entity_name(m, symbol("world_token")), "Unnamed entity") << "a header of an empty name";

    // The exit to level 263 under condition 2, story flag 3, which the cartridge's save game holds.
    const std::vector<game::ExitRecord> exits = game::read_exit_controls(m, objects);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0], (game::ExitRecord{symbol("world_exit"), {-100, 0, 40}, {0, 1, 0}, -8, 30, 263, 2, -1}));
    const std::uint32_t player = symbol("player_actor");
    const game::NpcConditionContext progress = game::read_progress_counters(m, {true, false, 0, 0}, player);
    EXPECT_EQ(progress.valid, 1);
    EXPECT_EQ(progress.tokens, 7);
    EXPECT_EQ(progress.items[1], 1);
    EXPECT_EQ(game::npc_story_flag(progress, 3), 1);
    EXPECT_EQ(progress.race_state, static_cast<std::int32_t>(test_support::captured_word(ram, symbol("player_control") + 0x180) >> 24));
    EXPECT_EQ(game::evaluate_exit_condition(m, exits[0], progress, player), 1);

    // The markers: the pickups, the closed chest with its plasma shotgun, the token and key 3.
    const std::vector<game::MarkerRecord> markers = game::list_markers(m, objects);
    ASSERT_EQ(markers.size(), 5u);
    EXPECT_EQ(markers[0].kind, "health");
    EXPECT_EQ(markers[1].kind, "ammo");
    EXPECT_EQ(markers[2], (game::MarkerRecord{symbol("world_chest"), {60, 0, 0}, "weapon", "Chest: Plasma shotgun", 0, false}));
    EXPECT_EQ(markers[3].label, "Drath token");
    EXPECT_EQ(markers[4], (game::MarkerRecord{symbol("world_key"), {90, 0, 0}, "key", "Key", 3, false}));
    EXPECT_EQ(game::read_chest_approach(m, symbol("world_chest")), (game::ChestApproach{true, {60, 0, 10}, 24, 40, 0x1000}));

    // The track: three blocks of 4, 3 and 6 vertices and 2, 1 and 4 faces.
    const game::TriangleMesh mesh = game::export_track_mesh(m, m.read_resident_u32("globals.currentTrack", 0));
    EXPECT_EQ(mesh.blocks, 3u);
    ASSERT_EQ(mesh.vertices.size(), 13u);
    ASSERT_EQ(mesh.triangles.size(), 7u);
    EXPECT_EQ(mesh.triangles[2].vertex_a, 4u);
    EXPECT_EQ(mesh.triangles[2].flags, 0x33u);
    EXPECT_EQ(mesh.triangles[6].vertex_a, 10u);
    EXPECT_EQ(mesh.triangles[6].vertex_c, 12u);
    EXPECT_EQ(mesh.triangles[6].block, 2u);
    EXPECT_EQ(mesh.triangles[6].flags, 0x22u);
    EXPECT_EQ(mesh.vertices[12], (game::Vec3{200, 10, 100}));
    std::ostringstream json;
    diagnostics::write_mesh_json(json, mesh, 1, 1);
    EXPECT_EQ(json.str().back(), '\n') << "the mesh document takes the reader's mesh as it is";

    // The collision set: the one registered bridge, its quad under matrix 1 (x doubled, moved by
    // 50 and lifted by 5).
    const game::CollisionSurfaceSet collision = game::read_collision_surfaces(m, objects);
    EXPECT_TRUE(collision.known);
    EXPECT_EQ(collision.reason, "registered model bounds");
    ASSERT_EQ(collision.models.size(), 1u);
    const game::CollisionModel& bridge = collision.models[0];
    EXPECT_EQ(bridge.actor, symbol("world_bridge"));
    EXPECT_TRUE(bridge.enabled);
    EXPECT_EQ(bridge.lower, (game::Vec3{-10, -10, -10}));
    EXPECT_EQ(bridge.upper, (game::Vec3{110, 10, 110}));
    ASSERT_EQ(bridge.surface.vertices.size(), 4u);
    ASSERT_EQ(bridge.surface.triangles.size(), 2u);
    EXPECT_EQ(bridge.surface.vertices[2], (game::Vec3{70, 5, 10}));
    EXPECT_EQ(bridge.surface.triangles[1].normal, (game::Vec3{0, 1, 0}));

    // NPCs: the old mole at health -3 and the friendly squad's member.
    const std::vector<game::NpcDescription> npcs = game::describe_npc_actor(m, objects);
    ASSERT_EQ(npcs.size(), 3u) << "the hostile squad's member is none";
    EXPECT_EQ(npcs[0], (game::NpcDescription{symbol("world_member"), {30, 0, -20}, 300, 24, 285, "tomkin", "Tomkin"}));
    EXPECT_EQ(npcs[1], (game::NpcDescription{symbol("world_npc"), {40, 0, 0}, 489, 90, -1, "npc", "NPC: Old mole"}));
    EXPECT_EQ(npcs[2], (game::NpcDescription{symbol("world_member_112"), {150, 0, -20}, 301, 24, 112, "tomkin",
                                             "Tomkin: Lantern"}));

    // The player's motion as the run left it.
    const game::MotionState motion = game::read_ledge_hang_state(m, player);
    EXPECT_TRUE(motion.known);
    EXPECT_EQ(motion.movement, test_support::captured_word(ram, symbol("player_control") + 0x568) >> 24);
    EXPECT_EQ(motion.animation, test_support::captured_word(ram, player + 0x38) & 0xFF);
    EXPECT_EQ(motion.frame, captured_float(ram, player + 0x28));

    // The controlled camera: port 0's of the camera array, heading 0, where the cartridge's camera
    // update left it, 150 units behind the player and 60 above.
    const game::CameraObservation camera = game::read_controlled_camera(m);
    EXPECT_TRUE(camera.known);
    EXPECT_EQ(camera.yaw, 0);
    const game::Vec3 body = game::read_actor_position(m, player);
    EXPECT_EQ(camera.position, (game::Vec3{body[0], body[1] + 60, body[2] - 150}));
}

}  // namespace
}  // namespace zvk::boot::native
