#pragma once
// What the harness's tests share: running the harness, a probe run's RAM capture of the test
// cartridge, and the lavapipe environment with the validation layer logging into a file.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "game/bindings/bindings.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/render_harness/render_harness.h"
#include "tools/test_support/test_support.h"

namespace zvk::render_harness::testing {

inline platform::ProcessExit harness(std::vector<std::string> args, test_support::Environment environment = {}) {
    return test_support::run_child(ZVK_RENDER_HARNESS_PATH, std::move(args), std::move(environment));
}

/// A 3-retrace probe run's RDRAM capture of the test cartridge into `capture`, with `environment`
/// added; the address of the display list bound as `list` (`bytes` long), or empty.
inline std::string captureCartridge(const test_support::TempFolder& folder, const std::filesystem::path& capture,
                                    const char* list = "render.testDisplayList", std::uint32_t bytes = 136,
                                    test_support::Environment environment = {}, const char* retraces = "3") {
    environment.insert(environment.end(), {{"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()},
                                           {"ZVK_SUPPORT_LOG", (folder / "support.log").string()},
                                           {"XDG_CONFIG_HOME", (folder / "config").string()}});
    const auto boot = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        {"--rom", cartridge::test_cartridge_path, "--probe-retraces", retraces, "--watchdog-ms", test_support::run_test_watchdog_ms},
        environment,
        {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE", "ZVK_PHASE9_GUEST_LEAF_PROBE",
         "ZVK_CONTROLLER_CONFIG"});
    if (boot.exit_code != 0) {
        ADD_FAILURE() << boot.stdout_text << boot.stderr_text;
        return {};
    }
    std::string ram = test_support::read_file(capture);
    if (ram.size() != rdramSize) return {};
    const game::GameMemoryContext memory({reinterpret_cast<std::uint8_t*>(ram.data()), ram.size()}, false);
    char address[16];
    std::snprintf(address, sizeof(address), "0x%08X", memory.range_address(list, 0, bytes, 8));
    return address;
}

/// The harness on lavapipe with the validation layer logging into `log`.
inline test_support::Environment vulkanEnvironment(const test_support::TempFolder& folder,
                                                   const std::filesystem::path& log) {
    const std::filesystem::path settings = folder / "vk_layer_settings.txt";
    test_support::write_file(settings, "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                                       "khronos_validation.report_flags = error,warn\n"
                                       "khronos_validation.log_filename = " +
                                           log.string() + "\n");
    test_support::write_file(log, "");
    return {{"VK_ICD_FILENAMES", ZVK_LAVAPIPE_ICD},
            {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
            {"VK_LAYER_SETTINGS_PATH", settings.string()},
            {"XDG_RUNTIME_DIR", folder.path().string()}};
}

/// The "--vi" option with the cartridge's 320 x 240 16-bit VI over `image` (NTSC timing).
inline std::vector<std::string> viWords(std::uint32_t image) {
    const std::uint32_t words[14] = {0x3206,     image + 640, 0x140,      2,     0,     0x03E52239, 0x20D,
                                     0xC15,      0x0C150C15,  0x006C02EC, 0x002501FF, 0x000E0204, 0x200, 0x400};
    std::vector<std::string> args{"--vi"};
    for (const std::uint32_t word : words) args.push_back(std::to_string(word));
    return args;
}

/// The big-endian 16-bit value at `at` of a capture in the console's byte order.
inline std::uint16_t consoleHalf(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) << 8 |
                                      static_cast<std::uint8_t>(bytes[at + 1]));
}

}  // namespace zvk::render_harness::testing
