// Whole probe runs of the game program whose Vulkan device fails as a player's GPU can: a texture
// or a mapping gets no memory, or a submission finds the device lost. Each run refuses the frame
// that met the fault, writes the fault's renderer_result line once, says once why the renderer
// stopped and ends with the renderer trap (exit code 4), without a crash. A cartridge whose frame
// list passes the renderer's recording bounds (its draws, its full syncs) ends the same way.

#include <gtest/gtest.h>

#include <string>

#include "boot/graphics_run_probe_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) count++;
    return count;
}

TEST(RendererFaultRun, AFaultingDeviceEndsTheRunWithTheRendererTrap) {
    struct Case {
        const char* fault;
        const char* line;
        const char* operation;  // of the trap
        const char* message;
    };
    const Case cases[] = {
        {"texture", "renderer_result=vulkan/texture/0xfffffffe", "submit-19-",
         "The Kiln renderer stopped: the Vulkan device ran out of memory (texture, result 0xFFFFFFFE).\n"},
        {"map", "renderer_result=vulkan/map/0xfffffffb", "submit-19-",
         "The Kiln renderer stopped: the Vulkan device ran out of memory (map, result 0xFFFFFFFB).\n"},
        {"submit-lost", "renderer_result=vulkan/submit/0xfffffffc", "submit-18-",
         "The Kiln renderer stopped: the Vulkan device was lost (submit, result 0xFFFFFFFC).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        test_support::TempFolder folder;
        test_support::Environment env{{"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
                                      {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
                                      {"ZVK_TEST_RENDERER_FAULT", c.fault}};
        const platform::ProcessExit exit = test_support::run_child(
            ZVK_NATIVE_BOOT_FAULTING_DEVICE_PATH,
            {"--rom", cartridge::test_cartridge_path, "--probe-retraces", "5", "--watchdog-ms",
             test_support::run_test_watchdog_ms},
            env,
            {"ZVK_SUPPORT_WER", "ZVK_VIDEO_CONFIG", "ZVK_PHASE8_RDRAM_CAPTURE", "ZVK_PHASE8_FRAME_CAPTURE"});
        EXPECT_EQ(exit.exit_code, 4) << exit.stdout_text << exit.stderr_text;
        EXPECT_NE(exit.stdout_text.find("\"category\":\"renderer\""), std::string::npos) << exit.stdout_text;
        EXPECT_NE(exit.stdout_text.find(std::string("\"operation\":\"") + c.operation), std::string::npos)
            << exit.stdout_text;
        EXPECT_EQ(occurrences(exit.stderr_text, "The Kiln renderer stopped:"), 1u) << exit.stderr_text;
        EXPECT_EQ(occurrences(exit.stderr_text, c.message), 1u) << exit.stderr_text;
        EXPECT_EQ(exit.stderr_text.find("Sanitizer"), std::string::npos) << exit.stderr_text;
        EXPECT_EQ(exit.stderr_text.find("runtime error"), std::string::npos) << exit.stderr_text;

        const std::string log = test_support::read_file(folder.path() / "support.log");
        EXPECT_EQ(occurrences(log, "renderer_setup=ready\n"), 1u) << log;
        EXPECT_EQ(occurrences(log, "renderer_result="), 1u) << log;
        EXPECT_EQ(occurrences(log, std::string(c.line) + "\n"), 1u) << log;
        EXPECT_EQ(occurrences(log, std::string("failure=renderer/") + c.operation), 1u) << log;
        EXPECT_LT(log.find(c.line), log.find("failure=renderer/")) << log;
    }
}

TEST(RendererFaultRun, AFrameListPastTheRecordingBoundsEndsTheRunWithTheRendererTrap) {
    struct Case {
        const char* name;
        const char* program;
        const char* cartridge;
        const char* reason;
    };
    const Case cases[] = {
        {"fills", ZVK_NATIVE_BOOT_OVERLONG_LIST_PATH, ZVK_TEST_CARTRIDGE_OVERLONG_LIST_PATH,
         "it records more than 262144 vertices"},
        {"full syncs", ZVK_NATIVE_BOOT_MANY_SYNCS_PATH, ZVK_TEST_CARTRIDGE_MANY_SYNCS_PATH,
         "it runs more than 32 full syncs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempFolder folder;
        test_support::Environment env{{"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
                                      {"XDG_CONFIG_HOME", (folder.path() / "config").string()}};
        const platform::ProcessExit exit = test_support::run_child(
            c.program, {"--rom", c.cartridge, "--probe-retraces", "5", "--watchdog-ms", test_support::run_test_watchdog_ms},
            env, {"ZVK_SUPPORT_WER", "ZVK_VIDEO_CONFIG", "ZVK_PHASE8_RDRAM_CAPTURE", "ZVK_PHASE8_FRAME_CAPTURE"});
        EXPECT_EQ(exit.exit_code, 4) << exit.stdout_text << exit.stderr_text;
        EXPECT_NE(exit.stdout_text.find("\"category\":\"renderer\""), std::string::npos) << exit.stdout_text;
        EXPECT_NE(exit.stdout_text.find("\"operation\":\"submit-21-"), std::string::npos) << exit.stdout_text;
        EXPECT_EQ(occurrences(exit.stderr_text, "The Kiln renderer refused the display list at 0x"), 1u) << exit.stderr_text;
        EXPECT_EQ(occurrences(exit.stderr_text, std::string(": ") + c.reason + ".\n"), 1u) << exit.stderr_text;
        EXPECT_EQ(exit.stderr_text.find("Sanitizer"), std::string::npos) << exit.stderr_text;
    }
}

// On the native OS a task of data size 27 is drawn as soon as it is prepared; one whose colour
// image is the VI's framebuffer would be drawn ahead of the frame that shows it, and ends the run.
TEST(RendererFaultRun, AnImmediateTaskDrawingIntoTheViFramebufferEndsTheRun) {
    test_support::TempFolder folder;
    test_support::Environment env{{"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
                                  {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
                                  {"ZVK_ORIGINAL_TIMING", "0"}};
    const platform::ProcessExit exit = test_support::run_child(
        ZVK_NATIVE_BOOT_AUX_TARGET_PATH,
        {"--rom", ZVK_TEST_CARTRIDGE_AUX_TARGET_PATH, "--probe-retraces", "5", "--watchdog-ms", test_support::run_test_watchdog_ms},
        env, {"ZVK_SUPPORT_WER", "ZVK_VIDEO_CONFIG", "ZVK_PHASE8_RDRAM_CAPTURE", "ZVK_PHASE8_FRAME_CAPTURE"});
    EXPECT_EQ(exit.exit_code, 4) << exit.stdout_text << exit.stderr_text;
    EXPECT_NE(exit.stdout_text.find("\"category\":\"renderer\""), std::string::npos) << exit.stdout_text;
    EXPECT_NE(exit.stdout_text.find("\"operation\":\"auxiliary-target\""), std::string::npos) << exit.stdout_text;
    const std::string log = test_support::read_file(folder.path() / "support.log");
    EXPECT_EQ(occurrences(log, "failure=renderer/auxiliary-target\n"), 1u) << log;
}

}  // namespace
}  // namespace zvk::boot::native
