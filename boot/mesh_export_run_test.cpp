// End to end: a probe run with the live output on exports the cartridge's walkable track as
// mesh.json once its player control names the player, and live.json's collision section carries
// the bridge's surface in the same form. The cartridge's track has three blocks (a floor quad, a
// flagged triangle and a floor quad with a ramp) and its bridge one quad; every number of both
// documents is the writer's own formatting, the ramp's normal at six significant digits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

constexpr const char* track_vertices =
    "[[0,0,0],[100,0,0],[100,0,100],[0,0,100],[0,0,0],[100,0,0],[100,0,100],[0,0,0],[100,0,0],[100,0,100],"
    "[0,0,100],[200,10,0],[200,10,100]]";
constexpr const char* track_triangles =
    "[{\"v\":[0,1,2],\"flags\":17,\"block\":0,\"normal\":[0,1,0]},{\"v\":[0,2,3],\"flags\":17,\"block\":0,\"normal\":[0,1,0]},"
    "{\"v\":[4,5,6],\"flags\":51,\"block\":1,\"normal\":[0,1,0]},{\"v\":[7,8,9],\"flags\":17,\"block\":2,\"normal\":[0,1,0]},"
    "{\"v\":[7,9,10],\"flags\":17,\"block\":2,\"normal\":[0,1,0]},"
    "{\"v\":[9,10,11],\"flags\":34,\"block\":2,\"normal\":[0,0.707107,-0.707107]},"
    "{\"v\":[10,11,12],\"flags\":34,\"block\":2,\"normal\":[0,0.707107,-0.707107]}]";
constexpr const char* bridge_surface =
    "\"surface\":{\"schema\":1,\"level\":0,\"generation\":0,\"blocks\":0,\"vertices\":[[50,5,0],[70,5,0],[70,5,10],"
    "[50,5,10]],\"triangles\":[{\"v\":[0,1,2],\"flags\":64,\"block\":0,\"normal\":[0,1,0]},"
    "{\"v\":[0,2,3],\"flags\":64,\"block\":0,\"normal\":[0,1,0]}]}\n}";

TEST(MeshExportRun, TheLiveOutputExportsTheTrackMeshAndTheBridgeSurface) {
    test_support::TempFolder folder;
    const fs::path live = folder.path() / "live";
    const auto exit = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        test_support::with_run_test_watchdog({"--rom", cartridge::test_cartridge_path, "--probe-retraces", "14"}),
        {{"ZVK_LIVE_OUTPUT", live.string()}, {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder.path() / "config").string()}, {"SDL_AUDIODRIVER", "dummy"}},
        {"ZVK_SUPPORT_WER", "ZVK_NAVIGATION_MOD", "ZVK_MOD_OUTPUT"});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;

    const std::string state = test_support::read_file(live / "live.json");
    const auto document = nlohmann::json::parse(state);
    ASSERT_EQ(document["mesh_ready"], true) << state.substr(0, 400);
    // The mesh of the level and generation live.json reports, in one piece with its newline.
    const std::uint32_t level = document["level"];
    const std::uint64_t generation = document["generation"];
    EXPECT_EQ(test_support::read_file(live / "mesh.json"),
              "{\"schema\":1,\"level\":" + std::to_string(level) + ",\"generation\":" + std::to_string(generation) +
                  ",\"blocks\":3,\"vertices\":" + track_vertices + ",\"triangles\":" + track_triangles + "}\n");
    // The collision surface is written with level and generation 0 straight into live.json.
    const std::size_t collision = state.find("\"collision\"");
    EXPECT_NE(state.find(bridge_surface), std::string::npos)
        << (collision == std::string::npos ? state : state.substr(collision, 600));
}

}  // namespace
}  // namespace zvk::boot::native
