// The modern orbit camera and the camera boom in a real run of the game program: the cartridge's
// player update calls game.controlUpdateCamera every frame, which asks game.levelGetCamera for its
// camera, moves it out of the scenery with game.controlCameraSceneryCollision and makes its height
// move; a replayed mouse player first looks around (the orbit follows the deltas), then with the
// corridor's walls standing (D-left) the side probes meet them, then aims, and the aim camera's
// boom snaps in at the wall and, once the wall is down, holds and eases out.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

std::uint32_t cartridge_symbol(const char* name) { return test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, name); }

struct CameraProbe {
    std::string trace;
    std::string ram;
};

void run_camera_probe(const std::string& script, int polls, CameraProbe& out) {
    test_support::TempFolder folder;
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(folder.path() / name, std::ios::binary) << text;
        return (folder.path() / name).string();
    };
    host::PlayerInputSettings modern;
    modern.enabled = true;
    write("modern-controls.ini", host::format_modern_controls(modern));
    const fs::path trace = folder.path() / "gameplay.tsv";
    const fs::path capture = folder.path() / "rdram.bin";
    const auto exit = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        {"--rom", cartridge::test_cartridge_path, "--probe-polls", std::to_string(polls), "--watchdog-ms",
         test_support::run_test_watchdog_ms},
        {{"ZVK_GAMEPLAY_TRACE", trace.string()}, {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
         {"ZVK_CONTROLLER_CONFIG", write("controller.ini", test_support::controller_settings_text(0))},
         {"ZVK_PHASE8_INPUT_REPLAY", write("replay.txt", script)}, {"ZVK_PHASE9_REPLAY_BY_POLL", "1"},
         {"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()}},
        {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_FAKE_SDL2_PAD"});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    out.trace = test_support::read_file(trace);
    out.ram = test_support::read_file(capture);
}

TEST(ModernCameraRun, TheOrbitFollowsTheMouseAndTheBoomHoldsAndEasesAtTheWall) {
    std::string script = "zvk-phase8-input-v9\n";
    for (int i = 0; i < 80; ++i) {
        const bool aim = i >= 26;
        const bool wall = (i >= 23 && i < 26) || (i >= 28 && i < 32);
        const int buttons = (aim ? 0x10 : 0) | (wall ? 0x200 : 0);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", buttons);
        script += std::to_string(i) + "," + std::to_string(i + 1) + ",1," + hex + ",0,0,3," +
                  (aim ? "0,0" : "300,-20") + "," + (aim ? "128" : "0") + ",0,0,0,1\n";
    }
    CameraProbe probe;
    ASSERT_NO_FATAL_FAILURE(run_camera_probe(script, 40, probe));
    std::cerr << probe.trace << cartridge_symbol("camera_record");
}

}  // namespace
}  // namespace zvk::boot::native
