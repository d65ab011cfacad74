#pragma once
// What the graphics run tests share: one probe run of zvk-native-boot on the default cartridge,
// and readers for what it leaves behind. Test code only.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "game/bindings/bindings.h"
#include "runtime/execution/guest_memory.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native::graphics_run {

/// A probe of `retraces` retraces on the native OS or the game's own, with its support log and
/// config inside `folder` and no settings from this process's environment; a non-empty
/// `rdram_capture` receives guest RAM at the run's end. `extra` adds variables for the child;
/// `program` and `rom` name a cartridge variant's game program and image.
inline platform::ProcessExit run_probe(const test_support::TempFolder& folder, bool native_os,
                                       const std::filesystem::path& rdram_capture = {}, const char* retraces = "5",
                                       test_support::Environment extra = {}, const char* program = ZVK_NATIVE_BOOT_PATH,
                                       const char* rom = cartridge::test_cartridge_path) {
    test_support::Environment env{{"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
                                  {"XDG_CONFIG_HOME", (folder.path() / "config").string()}};
    std::vector<std::string> unset{"ZVK_SUPPORT_WER",       "ZVK_PHASE9_GUEST_OS_PROBE", "ZVK_PHASE9_GUEST_LEAF_PROBE",
                                   "ZVK_CONTROLLER_CONFIG", "ZVK_VIDEO_CONFIG",          "ZVK_PHASE8_FRAME_CAPTURE"};
    if (rdram_capture.empty()) {
        unset.push_back("ZVK_PHASE8_RDRAM_CAPTURE");
    } else {
        env.push_back({"ZVK_PHASE8_RDRAM_CAPTURE", rdram_capture.string()});
    }
    if (native_os) {
        env.push_back({"ZVK_ORIGINAL_TIMING", "0"});
    } else {
        unset.push_back("ZVK_ORIGINAL_TIMING");
    }
    for (const auto& [name, value] : extra) std::erase(unset, name);
    env.insert(env.end(), extra.begin(), extra.end());
    return test_support::run_child(
        program, {"--rom", rom, "--probe-retraces", retraces, "--watchdog-ms", test_support::run_test_watchdog_ms}, env,
        unset);
}

/// A probe run of twelve retraces in the custom video mode at 60 frames a second with the
/// interpolation trace into `trace`; `extra` adds variables for the child, `program` and `rom`
/// name a cartridge variant's.
inline platform::ProcessExit run_traced_custom_probe(const test_support::TempFolder& folder,
                                                     const std::filesystem::path& trace,
                                                     test_support::Environment extra = {},
                                                     const char* program = ZVK_NATIVE_BOOT_PATH,
                                                     const char* rom = cartridge::test_cartridge_path) {
    const std::filesystem::path video =
        test_support::write_file(folder.path() / "video.ini", "version=1\nmode=custom\nfps=60\nvsync=1\n");
    extra.push_back({"ZVK_VIDEO_CONFIG", video.string()});
    extra.push_back({"ZVK_KILN_INTERPOLATION_TRACE", trace.string()});
    return run_probe(folder, false, {}, "12", std::move(extra), program, rom);
}

/// The Khronos validation layer for a child run, its errors and warnings logged into
/// `<folder>/validation.log` (read it with `validation_messages`).
inline test_support::Environment validation_environment(const test_support::TempFolder& folder) {
    const std::filesystem::path settings = folder.path() / "vk_layer_settings.txt";
    test_support::write_file(settings, "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                                       "khronos_validation.report_flags = error,warn\n"
                                       "khronos_validation.log_filename = " +
                                           (folder.path() / "validation.log").string() + "\n");
    return {{"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"}, {"VK_LAYER_SETTINGS_PATH", settings.string()}};
}

/// What the layer reported in a run with `validation_environment` (empty when nothing).
inline std::string validation_messages(const test_support::TempFolder& folder) {
    const std::filesystem::path log = folder.path() / "validation.log";
    return std::filesystem::exists(log) ? test_support::read_file(log) : std::string();
}

/// A 5-retrace probe under the validation layer that must end cleanly (but for the dummy driver's
/// surface line), with nothing from the layer, and the RDRAM capture it leaves in `folder`; a fatal
/// failure where the run or the capture fails. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
inline void run_capturing_probe(const test_support::TempFolder& folder, bool native_os, platform::ProcessExit& exit,
                                std::string& capture) {
    const std::filesystem::path capture_path = folder.path() / "rdram.bin";
    exit = run_probe(folder, native_os, capture_path, "5", validation_environment(folder));
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_EQ(validation_messages(folder), "");
    // SDL's dummy driver makes windows without Vulkan: presentation stays off.
    EXPECT_EQ(test_support::without_surface_failure(exit.stderr_text), "");
    capture = test_support::read_file(capture_path);
    ASSERT_EQ(capture.size(), execution::rdram_size);
}

/// The address of the frame's display list of `list_bytes` that "render.frameDisplayList" names in
/// an RDRAM capture.
inline std::uint32_t frame_list_address(std::string& capture, std::uint32_t list_bytes) {
    const game::GameMemoryContext memory({reinterpret_cast<std::uint8_t*>(capture.data()), capture.size()}, false);
    return memory.range_address("render.frameDisplayList", 0, list_bytes, 8);
}

/// The 16-bit value at `address` of an RDRAM capture, in the console's byte order.
inline std::uint16_t captured_half(const std::string& capture, std::uint32_t address) {
    const std::size_t at = address & 0x1FFF'FFFFu;
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(capture[at]) << 8 |
                                      static_cast<std::uint8_t>(capture[at + 1]));
}

/// The unsigned number under `key` in a probe line or progress document; 0, with a test failure,
/// when absent.
inline std::uint64_t json_count(const std::string& text, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\"" + key + "\":([0-9]+)"))) {
        ADD_FAILURE() << "no " << key << " in " << text;
        return 0;
    }
    return std::stoull(m[1].str());
}

}  // namespace zvk::boot::native::graphics_run
