// End to end: the cartridge whose frame draws a door indicator at opacity 128 and an "AnimCamera"
// object, and picks weapons by the D-pad through Mirv's weapon-select site before the HUD
// overlay's banner update, replayed from a script that plays a game pad. Each pick hides the
// banner's bits for its update, the HUD fills the strip from the shortcut slots and the icons of
// the game image, and every display list takes the overlay state; the draw fixes show in what the
// cartridge's draw routines saw during their calls, and the old values are back after them; the
// print and scope call traces count the routine the print calls.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "boot/graphics_run_probe_test_support.h"
#include "game/bindings/bindings.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::trace_records;

std::uint64_t hex(const std::string& text) { return std::stoull(text, nullptr, 16); }

constexpr std::uint64_t right_press = 20, up_press = 40;

struct HudRun {
    std::string trace;
    std::string ram;
};

/// A 60-retrace probe of the weapon_hud cartridge replaying the pad script, with or without the
/// weapon shortcuts.
HudRun hud_run(const test_support::TempFolder& folder, bool shortcuts) {
    const fs::path video = test_support::write_file(
        folder.path() / "video.ini",
        std::string("version=1\nmode=original\nfps=60\nvsync=1\nweapon_shortcuts=") + (shortcuts ? "1" : "0") + "\n");
    test_support::write_file(folder.path() / "game-settings.ini", "version=1\nactor_lod=high\n");
    const fs::path script = test_support::write_file(
        folder.path() / "script.txt",
        "zvk-phase8-input-v9\n"
        "0,20,1,0,0,0,0,0,0,0,0,0,0,1\n"
        "20,22,1,100,0,0,0,0,0,0,0,0,0,1\n"   // D-right: the weapon of slot 1
        "22,40,1,0,0,0,0,0,0,0,0,0,0,1\n"
        "40,42,1,800,0,0,0,0,0,0,0,0,0,1\n"   // D-up: slot 0
        "42,100,1,0,0,0,0,0,0,0,0,0,0,1\n");
    const fs::path gameplay = folder.path() / "gameplay.tsv";
    const fs::path capture = folder.path() / "rdram.bin";
    const platform::ProcessExit exit = graphics_run::run_probe(
        folder, false, capture, "60",
        {{"ZVK_VIDEO_CONFIG", video.string()},
         {"ZVK_GAMEPLAY_TRACE", gameplay.string()},
         {"ZVK_PHASE8_INPUT_REPLAY", script.string()},
         {"ZVK_DIAGNOSTIC_PRINT_TYPES", "47"},
         {"ZVK_DIAGNOSTIC_SCOPE_CALLS", "8000db94"},
         {"SDL_AUDIODRIVER", "dummy"}},
        ZVK_NATIVE_BOOT_WEAPON_HUD_PATH, ZVK_TEST_CARTRIDGE_WEAPON_HUD_PATH);
    EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    return {test_support::read_file(gameplay), test_support::read_file(capture)};
}

TEST(WeaponHudRun, ShortcutPicksHideTheBannerAndTheHudAndDrawFixesShow) {
    test_support::TempFolder folder;
    HudRun run = hud_run(folder, true);
    const std::string& trace = run.trace;

    // The HUD: slots 0, 1 and 3 of the owned weapons 0, 1 and 3, the banner fully in, the strip
    // opaque while it is new; each press's pick hides the banner's two bits for that frame's update.
    const auto hud = trace_records(trace, "weapon-shortcut-hud");
    ASSERT_GE(hud.size(), 30u) << trace.substr(0, 3000);
    std::set<std::uint64_t> hidden;
    std::vector<std::uint64_t> picked;   // the selected weapon at each hidden update
    for (const auto& v : hud) {
        ASSERT_EQ(v.size(), 10u);
        EXPECT_EQ(hex(v[1]), 255u) << "opacity";
        EXPECT_EQ(hex(v[4]), 0x000Bu) << "weapons";
        EXPECT_EQ((std::vector<std::string>{v[5], v[6], v[7], v[8]}), (std::vector<std::string>{"0", "1", "3", "ff"}));
        EXPECT_EQ(v[9], "42380000") << "the banner position, 46.0";
        if (hex(v[2]) != 0) {
            EXPECT_EQ(hex(v[2]), 0x30u);
            hidden.insert(hex(v[0]));
        }
        if (hex(v[2]) != 0) picked.push_back(hex(v[3]));
    }
    ASSERT_EQ(hidden.size(), 2u) << "one hidden update per pick";
    EXPECT_LE(*hidden.begin() - right_press, 2u);
    EXPECT_LE(*hidden.rbegin() - up_press, 2u);
    EXPECT_EQ(picked, (std::vector<std::uint64_t>{1, 0})) << "slot 1's weapon, then slot 0's";
    EXPECT_TRUE(trace_records(trace, "weapon-selector-stock").empty()) << "the script plays a game pad";

    // Each display list the game begins takes the overlay state with the strip.
    const auto deposits = trace_records(trace, "presentation-overlay-deposit");
    ASSERT_GE(deposits.size() + 1, hud.size()) << "the run may end between an update and its list";
    for (const auto& v : deposits) {
        EXPECT_EQ(hex(v[1]), hex(deposits.front()[1])) << "the cartridge's one list address";
        EXPECT_LT(hex(v[1]), 0x40'0000u);
        EXPECT_EQ(hex(v[4]), 255u);
        EXPECT_EQ(hex(v[5]), 0x000103FFu);
    }

    // The door indicator drawn opaque, then back to its opacity.
    const auto doors = trace_records(trace, "door-indicator-opacity-candidate");
    ASSERT_GE(doors.size(), 50u);
    for (const auto& v : doors) {
        EXPECT_EQ(hex(v[2]), 0x80u);
        EXPECT_EQ(hex(v[3]), 0xFFu);
    }
    // The print of the animated camera (type 47) and the scope of game.objPrintObject count the
    // custom object print inside it from its one return address.
    std::vector<std::uint64_t> print_counts, scope_counts;
    for (const auto& v : trace_records(trace, "print-call")) {
        EXPECT_EQ(hex(v[1]), 47u);
        EXPECT_EQ(hex(v[3]), 0x8000'AA34u);
        print_counts.push_back(hex(v[9]));
    }
    for (const auto& v : trace_records(trace, "scope-call")) {
        EXPECT_EQ(hex(v[1]), 0x8000'DB94u);
        EXPECT_EQ(hex(v[3]), 0x8000'AA34u);
        scope_counts.push_back(hex(v[9]));
    }
    EXPECT_EQ(print_counts, (std::vector<std::uint64_t>{1, 2, 3, 4, 8, 16, 32}));
    ASSERT_GE(scope_counts.size(), 32u);
    EXPECT_EQ(scope_counts[31], 32u);

    // What the draw routines saw during the calls, and the old values after them.
    std::string& ram = run.ram;
    ASSERT_EQ(ram.size(), execution::rdram_size);
    const game::GameMemoryContext memory({reinterpret_cast<std::uint8_t*>(ram.data()), ram.size()}, false);
    const std::uint32_t seen = memory.range_address("diagnostic.drawSeen", 0, 8, 4);
    EXPECT_EQ(memory.read_u8(seen), 255u) << "the door indicator drawn opaque";
    EXPECT_EQ(memory.read_u8(seen + 1) & 4u, 4u) << "the animated camera's flag bit 2";
    EXPECT_EQ(memory.read_u8(seen + 3), 0u) << "the render mode";
    EXPECT_EQ(memory.read_u32(seen + 4), 0u) << "the level-of-detail distance";
    const std::uint32_t door = static_cast<std::uint32_t>(hex(doors.front()[1]));
    EXPECT_EQ(memory.read_u8(door + 0x39), 0x80u);
    EXPECT_EQ(memory.read_u32(memory.read_u32(door + 0x40) + 0xCC), 0x4480'0000u) << "1024.0";
    EXPECT_EQ(memory.read_u8(0x800A'0A20), 3u);
    const std::uint32_t camera = static_cast<std::uint32_t>(hex(trace_records(trace, "print-call").front()[2]));
    EXPECT_EQ(memory.read_u8(camera + 6) & 4u, 0u);
}

// The frame's display list takes the HUD: the strip with the game image's icons is drawn into the
// game's framebuffer left of the middle, where a run without the shortcuts shows the game's own
// pixels; without them the stock selector is traced instead.
TEST(WeaponHudRun, TheFramesListDrawsTheStripWithTheIcons) {
    test_support::TempFolder with_folder, without_folder;
    const HudRun with = hud_run(with_folder, true);
    const HudRun without = hud_run(without_folder, false);
    ASSERT_EQ(with.ram.size(), execution::rdram_size);
    ASSERT_EQ(without.ram.size(), execution::rdram_size);
    EXPECT_TRUE(trace_records(without.trace, "weapon-shortcut-hud").empty());
    EXPECT_FALSE(trace_records(without.trace, "weapon-selector-stock").empty());
    EXPECT_TRUE(trace_records(without.trace, "presentation-overlay-deposit").empty());
    constexpr std::size_t framebuffer = 0x30'0000, width = 320;
    std::size_t changed = 0;
    for (std::size_t y = 80; y < 135; ++y)
        for (std::size_t x = 10; x < 100; ++x) {
            const std::size_t at = framebuffer + 2 * (y * width + x);
            if (with.ram.compare(at, 2, without.ram, at, 2) != 0) ++changed;
        }
    EXPECT_GE(changed, 100u) << "the D-pad and its three icons";
}

}  // namespace
}  // namespace zvk::boot::native
