// The modern-control edits in a real run of the game program: the cartridge calls the Sarn update
// and the camera-movement update every frame, so both edits are reached on the translated-call
// path with the input poll's records of a replayed modern player.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"
#include "tools/translator/elf_image.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

std::uint32_t cartridge_symbol(const char* name) { return test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, name); }

// Player 1 with a modern profile, replayed holding R with modern actions and controller look on
// every poll: the input half of modern aim holds at each edit. No camera record is acquired in
// this build (that is the shoulder view's work at the game's player update), so the edits find
// no view owning the player and leave the game's memory alone: no edit record, the cartridge's
// camera and the player's heading untouched, the manual-aim routine never called.
TEST(ModernControlRun, AReplayedModernPlayerReachesBothEditsAndNoViewMeansNoWrite) {
    test_support::TempFolder folder;
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(folder.path() / name, std::ios::binary) << text;
        return (folder.path() / name).string();
    };
    const std::string controller = test_support::controller_settings_text(0);
    host::PlayerInputSettings modern;
    modern.enabled = true;
    write("modern-controls.ini", host::format_modern_controls(modern));
    // R, controller look (pointer kind 5) and the modern-actions flag, on a game pad.
    std::string script = "zvk-phase8-input-v9\n";
    for (int i = 0; i < 60; ++i) script += std::to_string(i) + "," + std::to_string(i + 1) + ",1,10,0,0,5,0,0,128,0,0,0,1\n";
    const fs::path trace = folder.path() / "gameplay.tsv";
    const fs::path capture = folder.path() / "rdram.bin";
    const auto exit = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        {"--rom", cartridge::test_cartridge_path, "--probe-polls", "40", "--watchdog-ms", "300000"},
        {{"ZVK_GAMEPLAY_TRACE", trace.string()}, {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
         {"ZVK_CONTROLLER_CONFIG", write("controller.ini", controller)},
         {"ZVK_PHASE8_INPUT_REPLAY", write("replay.txt", script)}, {"ZVK_PHASE9_REPLAY_BY_POLL", "1"},
         {"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()}},
        {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_FAKE_SDL2_PAD"});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string text = test_support::read_file(trace);

    const auto inputs = test_support::trace_records(text, "input");
    ASSERT_GE(inputs.size(), 30u) << text;
    for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(inputs[i][3], "10") << "R on poll " << i;
    for (const char* event : {"pc-shoulder-transition", "pc-air-takeoff", "pc-air-aim", "pc-aim-camera",
                              "pc-view-reset-cause"})
        EXPECT_TRUE(test_support::trace_records(text, event).empty()) << event;

    const std::string ram = test_support::read_file(capture);
    EXPECT_EQ(test_support::captured_word(ram, cartridge_symbol("camera_record")), 0u) << "the camera's yaw and pitch";
    EXPECT_EQ(test_support::captured_word(ram, cartridge_symbol("manual_aim_seen") + 44), 0u) << "manual-aim calls";
    EXPECT_EQ(test_support::captured_word(ram, cartridge_symbol("zoom_seen")), 0u);
}

}  // namespace
}  // namespace zvk::boot::native
