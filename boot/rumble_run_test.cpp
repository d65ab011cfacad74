// The game's rumble routines in a real run of the game program: the cartridge starts a rumble
// every fourth frame and stops it two frames later.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "runtime/console/console.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

std::string hex(std::uint64_t v) {
    std::ostringstream out;
    out << std::hex << v;
    return out.str();
}

std::uint32_t routine_address(std::string_view name) {
    const console::LinkedGameData& data = console::linked_game_data();
    for (const console::SymbolBinding& symbol : data.bindings->symbols)
        if (symbol.name == name)
            if (const auto address = console::resolve_entry_address(*data.descriptor, symbol.reference)) return *address;
    ADD_FAILURE() << "no " << name;
    return 0;
}

TEST(RumbleRun, EachRumbleStartOfTheGameLeavesOneRequestRecord) {
    test_support::TempFolder folder;
    const fs::path trace = folder.path() / "gameplay.tsv";
    const auto exit = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        {"--rom", cartridge::test_cartridge_path, "--probe-retraces", "12", "--watchdog-ms", test_support::run_test_watchdog_ms},
        {{"ZVK_GAMEPLAY_TRACE", trace.string()}, {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder.path() / "config").string()}},
        {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_CONTROLLER_CONFIG"});
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    const std::string text = test_support::read_file(trace);
    const std::string start = hex(routine_address("game.rumbleStart"));
    const std::string stop = hex(routine_address("game.rumbleStop"));
    std::vector<std::uint64_t> start_retraces;
    std::size_t stops = 0;
    for (const auto& r : test_support::trace_records(text, "pc-rumble-request")) {
        ASSERT_EQ(r.size(), 8u);
        if (r[1] == stop) {
            stops += 1;
            continue;
        }
        ASSERT_EQ(r[1], start);
        // Player 0 at strength 70 for 0.5 s, rumble on, player 0 on port 0; the pause byte is the
        // game's own (its menu pages pause it on frames 5 to 19).
        EXPECT_EQ(std::vector<std::string>(r.begin() + 2, r.begin() + 6),
                  (std::vector<std::string>{"0", "46", "3f000000", "1"}));
        EXPECT_TRUE(r[6] == "0" || r[6] == "1") << r[6];
        EXPECT_EQ(r[7], "0");
        start_retraces.push_back(std::stoull(r[0], nullptr, 16));
    }
    ASSERT_GE(start_retraces.size(), 3u);
    for (std::size_t i = 1; i < start_retraces.size(); ++i)
        EXPECT_EQ(start_retraces[i] - start_retraces[i - 1], 4u) << "one start every fourth frame";
    EXPECT_GE(stops, 2u);
    EXPECT_TRUE(test_support::trace_records(text, "pc-rumble-envelope").empty()) << "a probe run never rumbles";
}

// An input replay rumbles on the guest clock without driving a motor: with player 1's modern
// profile at full rumble strength, every start of the cartridge runs an envelope for half a second
// at strength 70, traced as its level changes; each stop ends it. The run goes past the frames the
// game is paused on, where no rumble is allowed.
TEST(RumbleRun, AnInputReplayTracesTheEnvelopesOfTheGamesRumble) {
    test_support::TempFolder folder;
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(folder.path() / name, std::ios::binary) << text;
        return (folder.path() / name).string();
    };
    const std::string controller = test_support::controller_settings_text(-3);
    host::PlayerInputSettings modern;
    modern.enabled = true;
    modern.pc.rumble_strength = 100;
    write("modern-controls.ini", host::format_modern_controls(modern));
    std::string script = "zvk-phase8-input-v9\n";
    for (int i = 0; i < 80; ++i) script += "0,1,1,0,0,0,0,0,0,0,0,0,0,0\n";
    const fs::path trace = folder.path() / "gameplay.tsv";
    const auto exit = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        {"--rom", cartridge::test_cartridge_path, "--probe-retraces", "32", "--watchdog-ms", test_support::run_test_watchdog_ms},
        {{"ZVK_GAMEPLAY_TRACE", trace.string()}, {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
         {"ZVK_CONTROLLER_CONFIG", write("controller.ini", controller)},
         {"ZVK_PHASE8_INPUT_REPLAY", write("replay.txt", script)}, {"ZVK_PHASE9_REPLAY_BY_POLL", "1"}},
        {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING"});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const auto envelopes = test_support::trace_records(test_support::read_file(trace), "pc-rumble-envelope");
    ASSERT_GE(envelopes.size(), 4u) << test_support::read_file(trace);
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        ASSERT_EQ(envelopes[i].size(), 4u);
        // Port 0, full level then 0, player 1 on the keyboard (-3 + 3).
        EXPECT_EQ(envelopes[i][1], "0");
        EXPECT_EQ(envelopes[i][2], i % 2 == 0 ? "ffff" : "0");
        EXPECT_EQ(envelopes[i][3], "0");
    }
}

}  // namespace
}  // namespace zvk::boot::native
