#pragma once
// What the modern-control run tests share: a probe run of zvk-native-boot on the default
// cartridge replaying a v9 input script by poll for player 1 with a modern-controls profile, and
// the cartridge's symbols. Test code only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::test_support::modern_run {

#ifdef ZVK_TEST_CARTRIDGE_ELF_PATH
inline std::uint32_t cartridge_symbol(const char* name) {
    return test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, name);
}
#endif

/// Player 1's input over polls `first` to `last`: the pad's buttons and stick, the look source
/// and its delta.
struct ModernPhase {
    int first, last, buttons, stick_x, stick_y, kind, x, y;
};

/// One v9 line a poll: player 1 on a game pad with modern actions (controller look at rest
/// outside the phases); the scope's cycle key (flags bit 0) on the polls in `cycles`.
inline std::string modern_script(const std::vector<ModernPhase>& phases, int polls, const std::vector<int>& cycles = {}) {
    std::string script = "zvk-phase8-input-v9\n";
    for (int i = 0; i < polls; ++i) {
        ModernPhase p{i, i, 0, 0, 0, 5, 0, 0};
        for (const ModernPhase& q : phases)
            if (i >= q.first && i <= q.last) p = q;
        const bool cycle = std::find(cycles.begin(), cycles.end(), i) != cycles.end();
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", p.buttons);
        script += std::to_string(i) + "," + std::to_string(i + 1) + ",1," + hex + "," + std::to_string(p.stick_x) +
                  "," + std::to_string(p.stick_y) + "," + std::to_string(p.kind) + "," + std::to_string(p.x) + "," +
                  std::to_string(p.y) + "," + (cycle ? "129" : "128") + ",0,0,0,1\n";
    }
    return script;
}

/// What a probe run left: its gameplay trace and its RDRAM capture.
struct ModernProbe {
    std::string trace;
    std::string ram;
};

/// The game program and the cartridge image a probe runs.
struct ModernCartridge {
    std::string program, rom;
};
inline ModernCartridge default_cartridge() { return {ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path}; }

/// A probe run of `polls` controller polls replaying `script` with the controls files of the
/// folder of `controller_config` (ZVK_CONTROLLER_CONFIG), with the gameplay trace and the RDRAM
/// capture; exit 0 is asserted.
inline void run_modern_probe_with(const std::filesystem::path& controller_config, const std::string& script, int polls,
                                  ModernProbe& out, const ModernCartridge& cartridge = default_cartridge()) {
    namespace fs = std::filesystem;
    test_support::TempFolder folder;
    const fs::path replay = test_support::write_file(folder.path() / "replay.txt", script);
    const fs::path trace = folder.path() / "gameplay.tsv";
    const fs::path capture = folder.path() / "rdram.bin";
    const auto exit = test_support::run_child(
        cartridge.program,
        {"--rom", cartridge.rom, "--probe-polls", std::to_string(polls), "--watchdog-ms",
         test_support::run_test_watchdog_ms},
        {{"ZVK_GAMEPLAY_TRACE", trace.string()}, {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder.path() / "config").string()}, {"ZVK_CONTROLLER_CONFIG", controller_config.string()},
         {"ZVK_PHASE8_INPUT_REPLAY", replay.string()}, {"ZVK_PHASE9_REPLAY_BY_POLL", "1"},
         {"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()}},
        {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_FAKE_SDL2_PAD"});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    out.trace = test_support::read_file(trace);
    out.ram = test_support::read_file(capture);
}

/// The same with a hand-written profile: modern controls on, everything else `modern`'s (the
/// defaults unless given).
inline void run_modern_probe(const std::string& script, int polls, ModernProbe& out,
                             host::PlayerInputSettings modern = {},
                             const ModernCartridge& cartridge = default_cartridge()) {
    test_support::TempFolder profile;
    modern.enabled = true;
    test_support::write_file(profile.path() / "modern-controls.ini", host::format_modern_controls(modern));
    run_modern_probe_with(test_support::write_file(profile.path() / "controller.ini", test_support::controller_settings_text(0)),
                          script, polls, out, cartridge);
}

}  // namespace zvk::test_support::modern_run
