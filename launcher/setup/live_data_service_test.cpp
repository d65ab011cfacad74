// The live data service over a game output of fixtures: mesh.json made by the game's own mesh
// writer, the stream read back by the tools' reader, the relayed requests read by the game's.
#include "launcher/setup/live_data_service.h"

#include <gtest/gtest.h>

#include <sstream>

#include "game/bindings/navigation_state.h"
#include "launcher/protocol/live_stream.h"
#include "runtime/diagnostics/mesh_export.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::launcher::setup {
namespace {

namespace fs = std::filesystem;

// A clock that stands still: the first command relayed gets this value as its nonce and the
// following ones can rise only by the step of one in Relay.
constexpr std::int64_t wall = 1'800'000'000'000;

// A whole live.json for level 5, generation 12. The update number is how a test makes new content
// without changing what the map shows. The player and the actor Kai share an address on purpose,
// to exercise the removal of repeats.
std::string LiveJson(std::uint64_t update, bool warp = false) {
    return R"({"inventory_tracker":{"known":true,"current":2,"characters":[{"id":0,"weapons":3,"items":[true,false]},)"
           R"({"id":1,"weapons":0,"items":[]},{"id":2,"weapons":128,"items":[false,false,false,false,false,false,false,)"
           R"(false,false,true]}],"shared":[false,true]},"dialogue":{},"schema":1,"level":5,"generation":12,)"
           R"("timestamp_ms":1,"update":)" +
           std::to_string(update) + R"(,"mesh_ready":true,"mods_available":true,"give_tavro_available":true,)"
           R"("give_weapons_available":true,"mod_warp_exits":)" +
           (warp ? "true" : "false") +
           R"(,"mod_infinite_health":false,"mod_instant_kill":false,"navigation_enabled":false,)"
           R"("player":{"address":2149580800,"position":[10,4.5,-20],"yaw":0,"health":8},)"
           R"("exits":[{"address":2149581056,"position":[100,0,50],"destination_code":3}],)"
           R"("markers":[{"address":2149581312,"position":[5,0,5],"kind":"chest","label":"Chest","opened":false}],)"
           R"("npcs":[],"progression":{},"navigation_ai":{"state":"stopped"},)"
           R"("actors":[{"address":2149580800,"name":"Kai","hostile_known":true,"hostile":false,"position":[10,4.5,-20]},)"
           R"({"address":2149581568,"name":"Grunt","hostile_known":true,"hostile":true,"position":[-40,0,0]}]})"
           "\n";
}

// Two triangles for the slice tests: the first lies flat at height 0, the second has one corner at
// 300 and so a mean height of 100. Level and generation match those of LiveJson.
std::string MeshJson() {
    diagnostics::TrackMesh mesh;
    mesh.vertices = {{0, 0, 0}, {60, 0, 0}, {0, 0, 60}, {0, 300, 0}};
    mesh.triangles = {{0, 1, 2, 0, 0, {0, 1, 0}}, {1, 2, 3, 0, 0, {0, 1, 0}}};
    std::ostringstream out;
    diagnostics::write_mesh_json(out, mesh, 5, 12);
    return out.str();
}

// Lays out a profile in a temporary folder, with the game's folder, the window's folder and the
// record that links the service to the game.
class LiveDataServiceTest : public ::testing::Test {
protected:
    LiveDataServiceTest() {
        fs::create_directories(game);
        fs::create_directories(tool);
        // The service takes the first line of the record, so the line end does not become part of
        // the path.
        test_support::write_file(record, game.string() + "\n");
    }
    // Decodes the file as it stands on disk, so the checks cover the writing and renaming as well
    // as the snapshot itself.
    LiveSnapshot Stream() const {
        const std::vector<std::uint8_t> bytes = ReadLiveUpdateFile(tool / "snapshot.bin");
        LiveUpdateReader reader(bytes);
        LiveSnapshot s;
        ParseLiveUpdate(reader, s);
        return s;
    }
    void Command(const std::string& name, const std::string& text) { test_support::write_file(tool / name, text); }

    // Members are built in this order: the paths need the folder, and the service needs the paths,
    // so it has to stay last.
    test_support::TempFolder folder;
    fs::path game = folder / "session" / "live";
    fs::path tool = folder / "live-tool-5-7";
    fs::path record = folder / "frontend-live-output.txt";
    std::int64_t now = wall;
    // The lambda reads now through this at each call, so a test can move the clock after the
    // service is built.
    LiveDataService service{record, tool, [this] { return now; }};
};

TEST_F(LiveDataServiceTest, TheGameOutputBecomesAStreamTheToolsRead) {
    test_support::write_file(game / "live.json", LiveJson(6));
    test_support::write_file(game / "mesh.json", MeshJson());
    service.Step();
    EXPECT_FALSE(fs::exists(game / "mods.txt")) << "the mods stay the game's until the window sets them";
    const LiveSnapshot s = Stream();
    EXPECT_EQ(s.sequence, 1u);
    EXPECT_TRUE(s.connected && s.room_loaded);
    EXPECT_EQ(s.room_key, 5u);
    EXPECT_EQ(s.room_stamp, 12u);
    EXPECT_EQ(s.player_y, 4.5f);
    EXPECT_EQ(s.ai_state, "stopped");
    EXPECT_EQ(s.character, 2);
    EXPECT_TRUE(s.inventory_valid);
    EXPECT_EQ(s.weapons[0], 3u);
    EXPECT_EQ(s.keys[0], 1u);
    EXPECT_EQ(s.weapons[2], 128u);
    // The tenth entry of the third character's items is the one that is true, which is bit 9.
    EXPECT_EQ(s.keys[2], 1u << 9);
    EXPECT_EQ(s.ship_parts, 2u);
    // Just the two "give" keys are true in the fixture, and mods_available is true, so the
    // unavailable bit stays clear too.
    EXPECT_EQ(s.mod_flags, live_mod_flag::weapons_grant | live_mod_flag::companion_unlock);

    ASSERT_EQ(s.triangles.size(), 2u);
    EXPECT_EQ(s.triangles[0].x1, 60);
    EXPECT_EQ(s.triangles[0].z2, 60);
    struct Expected {
        std::uint32_t id;
        const char* category;
        const char* action;
    };
    // The order is that of reading: the player, then exits, markers and actors. Kai has the
    // player's address and so has no row here.
    const Expected expected[] = {{2149580800u, "player", ""},
                                 {2149581056u, "exit", ""},
                                 {2149581312u, "chest", "open_chest"},
                                 {2149581568u, "enemy", ""}};
    ASSERT_EQ(s.entities.size(), std::size(expected)) << "the player's own actor is not listed twice";
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(s.entities[i].id, expected[i].id);
        EXPECT_EQ(s.entities[i].category, expected[i].category);
        EXPECT_EQ(s.entities[i].action, expected[i].action);
    }
    // The frame joins both sources: -40 is the hostile actor, 100 the exit, -20 the player, and 60
    // comes from the mesh alone.
    EXPECT_EQ(s.min_x, -40);
    EXPECT_EQ(s.max_x, 100);
    EXPECT_EQ(s.min_z, -20);
    EXPECT_EQ(s.max_z, 60);
}

TEST_F(LiveDataServiceTest, ANewSequenceOnlyForNewContent) {
    test_support::write_file(game / "live.json", LiveJson(6));
    service.Step();
    // Same documents and same view, so the stream is left alone and keeps its number.
    service.Step();
    EXPECT_EQ(Stream().sequence, 1u);
    // The update number alone differs, which is enough, because the raw text of the document is
    // what gets compared.
    test_support::write_file(game / "live.json", LiveJson(12));
    service.Step();
    EXPECT_EQ(Stream().sequence, 2u);
    test_support::write_file(game / "live.json", "{\"inventory_tracker\":");
    service.Step();
    EXPECT_EQ(Stream().sequence, 2u) << "half a document is skipped";
    // live.json is still in its folder; without the record the service no longer knows where to
    // look and publishes the idle snapshot.
    fs::remove(record);
    service.Step();
    const LiveSnapshot idle = Stream();
    EXPECT_EQ(idle.sequence, 3u);
    EXPECT_FALSE(idle.connected);
    EXPECT_EQ(idle.status, "No game running");
}

TEST_F(LiveDataServiceTest, OutOfRangeValuesAreLeftOutNotConverted) {
    // One byte over the limit, so the name checked at the end must come back one byte shorter.
    const std::string long_name(1048577, 'n');
    // Each value fails in its own way: 1e20 and 1e30 are floats where integers are wanted, -3 is
    // below an unsigned field, 4294967296 is one past 32 bits, and 1e300 is a valid double that no
    // float can hold. Level falls back to 0, which still counts as a room, so the actors are read.
    test_support::write_file(game / "live.json",
                             R"({"inventory_tracker":{"known":true,"current":7,"characters":[{"id":1e30,"weapons":-1}]},)"
                             R"("level":1e20,"generation":-3,"actors":[{"address":1e20,"position":[0,0,0]},)"
                             R"({"address":5,"position":[1e300,0,0]},{"address":6,"position":[1,2,3],"name":")" +
                                 long_name + R"("},{"address":4294967296,"position":[0,0,0]}]})");
    // The triangle is sound, but its second vertex is out of range, and one such vertex discards
    // the whole mesh.
    test_support::write_file(game / "mesh.json", R"({"vertices":[[0,0,0],[1e40,0,0],[0,0,1]],"triangles":[{"v":[0,1,2]}]})");
    service.Step();
    const LiveSnapshot s = Stream();
    EXPECT_EQ(s.room_key, 0u);
    EXPECT_EQ(s.room_stamp, 0u);
    EXPECT_EQ(s.character, -1);
    EXPECT_TRUE(s.triangles.empty());
    ASSERT_EQ(s.entities.size(), 1u) << "only the actor with an address and a position the stream can carry";
    EXPECT_EQ(s.entities[0].id, 6u);
    EXPECT_EQ(s.entities[0].name.size(), 1048576u);
}

TEST_F(LiveDataServiceTest, TheFloorSliceCutsTheTrack) {
    test_support::write_file(game / "live.json", LiveJson(6));
    test_support::write_file(game / "mesh.json", MeshJson());
    // Sets the reference to the player's height of 4.5. The default slice of 64 then reaches 32 up
    // and down, and the raised triangle is 95.5 away.
    Command("command-10-1.txt", "mode 1");
    Command("command-10-2.txt", "other 0");
    // One step is enough, since commands are taken before the snapshot is made.
    service.Step();
    EXPECT_EQ(Stream().triangles.size(), 1u) << "the raised triangle is far above the player";
    // Neither document changes here, so a second triangle in the stream also shows that a change
    // of view alone is published.
    Command("command-11-3.txt", "other 1");
    service.Step();
    const LiveSnapshot s = Stream();
    ASSERT_EQ(s.triangles.size(), 2u);
    EXPECT_NE(s.triangles[0].colour, s.triangles[1].colour) << "dimmed, not left out";
}

TEST_F(LiveDataServiceTest, CommandsAreRelayedInTheirOrderAsTheGameReadsThem) {
    test_support::write_file(game / "live.json", LiveJson(6));
    // By number, not by name: sequence 10 comes after 2.
    Command("command-100-10.txt", "mods-off");
    // The right order is health on, warp on, everything off. Sorted by name, "100-10" would come
    // before "100-2" and leave mods switched on in the last file written.
    Command("command-100-2.txt", "warp-mod 1");
    Command("command-99-1.txt", "health-mod 1");
    Command("command-101-11.txt.tmp", "kill-mod 1");
    service.Step();
    game::NavigationState navigation;
    // Starts with two switches on, so the zero sum below proves that the file turned them off and
    // was not merely ignored.
    navigation.warp_exits = navigation.infinite_health = 1;
    std::istringstream mods(test_support::read_file(game / "mods.txt"));
    EXPECT_TRUE(game::read_mods_command(navigation, mods));
    EXPECT_EQ(navigation.warp_exits + navigation.infinite_health + navigation.instant_kill, 0);
    EXPECT_FALSE(fs::exists(tool / "command-100-10.txt"));
    EXPECT_TRUE(fs::exists(tool / "command-101-11.txt.tmp")) << "a command still being written waits";

    // Relayed in a second step, because the requests carry the level and generation that the first
    // step learned from live.json.
    Command("command-200-12.txt", "warp 2149581056");
    Command("command-200-13.txt", "give-weapons");
    Command("command-200-14.txt", "stop");
    service.Step();
    std::uint64_t nonce = 0;
    game::ModRequest request;
    std::istringstream warp(test_support::read_file(game / "warp-exit.txt"));
    // Read as if 10 ms after the request was written, in the same level 5 and generation 12.
    EXPECT_EQ(game::read_mod_request(nonce, warp, "ZVKWARP1", true, 5, 12, now + 10, request),
              game::ModRequestCheck::accepted);
    EXPECT_EQ(request.exit_actor, 2149581056u);
    std::istringstream weapons(test_support::read_file(game / "give-weapons.txt"));
    std::uint64_t weapons_nonce = 0;
    EXPECT_EQ(game::read_mod_request(weapons_nonce, weapons, "ZVKWEAPONS1", false, 5, 12, now + 10, request),
              game::ModRequestCheck::accepted);
    // The clock has not moved between the two requests, so the larger number comes from the
    // counting in Relay.
    EXPECT_GT(request.nonce, nonce) << "every request a nonce of its own";
    game::NavigationController controller;
    // A route is set running first; otherwise the stop would have nothing to change and the check
    // below would pass without it.
    controller.route_active = true;
    std::istringstream stop(test_support::read_file(game / "ai-command.txt"));
    EXPECT_TRUE(game::read_ai_command(controller, stop, 5, 12, now + 10));
    EXPECT_FALSE(controller.route_active);
    // Every finished command is gone after relaying, whatever it asked for.
    for (const fs::directory_entry& entry : fs::directory_iterator(tool)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "snapshot.bin" || name.ends_with(".tmp")) << name;
    }
}

// A real run: the test cartridge's room, exported by the game program, reaches the stream.
TEST_F(LiveDataServiceTest, TheCartridgeRoomFromARealRunReachesTheStream) {
    service.Step();  // the game is met first: it is told the mods are known
    // The game program writes into the same folder that the record names, so the service picks up
    // its files with no further setup.
    const platform::ProcessExit run = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        test_support::with_run_test_watchdog({"--rom", cartridge::test_cartridge_path, "--probe-retraces", "120"}),
        {{"ZVK_LIVE_OUTPUT", game.string()}, {"ZVK_SUPPORT_LOG", (folder / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder / "config").string()}},
        {"ZVK_SUPPORT_WER", "ZVK_NAVIGATION_MOD", "ZVK_MOD_OUTPUT"});
    ASSERT_EQ(run.exit_code, 0) << run.stdout_text << run.stderr_text;
    // The program has ended by now, but its last documents remain on disk and are read like those
    // of a running game.
    service.Step();
    const LiveSnapshot s = Stream();
    EXPECT_TRUE(s.connected);
    ASSERT_TRUE(s.room_loaded);
    EXPECT_EQ(s.room_key, 5u);
    // Counts by the category in the stream, which for entries with a "kind" is that kind, so names
    // outside the section table can turn up here.
    const auto count = [&](std::string_view category) {
        return std::count_if(s.entities.begin(), s.entities.end(),
                             [&](const LiveEntity& e) { return e.category == category; });
    };
    EXPECT_EQ(count("exit"), 1);
    EXPECT_EQ(count("tomkin"), 2);
    EXPECT_EQ(count("weapon"), 1);
    EXPECT_GE(count("enemy"), 1);
    EXPECT_LT(s.min_x, s.max_x);
}

}  // namespace
}  // namespace zvk::launcher::setup
