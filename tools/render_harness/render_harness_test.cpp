// The harness as a program: its bad-input lines, and the cartridge's display list taken from the
// RAM capture of a real game-program run.

#include "tools/render_harness/render_harness.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "game/bindings/bindings.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::render_harness {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;

platform::ProcessExit harness(std::vector<std::string> args) {
    return test_support::run_child(ZVK_RENDER_HARNESS_PATH, std::move(args));
}

TEST(RenderHarness, BadInputIsOneLineAndExitCodeTwo) {
    test_support::TempFolder folder;
    const std::string ram = test_support::write_file(folder / "ram.bin", std::string(rdramSize, '\0')).string();
    const std::string shortRam = test_support::write_file(folder / "short.bin", std::string(4096, '\0')).string();
    const std::string longRam = test_support::write_file(folder / "long.bin", std::string(rdramSize + 1, '\0')).string();
    const std::string missing = (folder / "missing.bin").string();
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"--rdram", missing, "--display-list", "0x100"}, "cannot read " + missing},
        {{"--rdram", folder.path().string(), "--display-list", "0x100"}, "cannot read " + folder.path().string()},
        {{"--rdram", shortRam, "--display-list", "0x100"}, shortRam + " is not a 4 MiB RAM capture (4096 bytes)"},
        {{"--rdram", longRam, "--display-list", "0x100"}, longRam + " is not a 4 MiB RAM capture (it is longer)"},
        {{"--rdram", ram, "--display-list", "0x80400000"}, "display-list address 0x80400000 outside RAM"},
        {{"--rdram", ram, "--display-list", "0x3FFFFC"}, "display-list address 0x003FFFFC outside RAM"},
        {{"--rdram", ram, "--display-list", "0x104"}, "display-list address 0x00000104 not 8-byte aligned"},
        {{"--rdram", ram, "--display-list", "1x0"}, "bad display-list address 1x0"},
        {{"--rdram", ram, "--rdp", "0x100"}, "bad RDP range 0x100 (want <start>:<end>)"},
        {{"--rdram", ram, "--rdp", "0x100:0x400008"}, "RDP range 0x100:0x400008 outside RAM"},
        {{"--rdram", ram, "--rdp", "0x200:0x100"}, "RDP range 0x200:0x100 ends before it starts"},
        {{"--rdram", ram, "--frames", "out.ppm"}, "unknown option --frames"},
        {{"--rdram", ram, "--display-list", "0x100", "--render-to-ram", "2"}, "bad --render-to-ram value 2 (want 0 or 1)"},
        {{"--rdram", ram, "--display-list", "0x100", "--frame", "out.ppm"}, "--frame needs --render-to-ram 1"},
        {{"--rdram", ram, "--display-list", "0x100", "--rdram-out", (folder / "no" / "r.bin").string()},
         "cannot write " + (folder / "no" / "r.bin").string()},
        {{"--rdram", ram, "--display-list"}, "--display-list needs a value"},
        {{"--display-list", "0x100"}, "--rdram <file> is required"},
        {{"--rdram", ram}, "nothing to run: give --display-list <address> or --rdp <start>:<end>"},
        {{"--rdram", ram, "--display-list", "0x100", "--workload", (folder / "no" / "w.json").string()},
         "cannot write " + (folder / "no" / "w.json").string()},
    };
    for (const Case& c : cases) {
        const auto exit = harness(c.args);
        EXPECT_EQ(exit.exit_code, 2) << c.line;
        EXPECT_EQ(exit.stderr_text, "render harness: " + c.line + "\n");
    }
}

// The stream's rectangle lands in the image the list set before it.
TEST(RenderHarness, RunsListsAndStreamsInOrder) {
    test_support::TempFolder folder;
    std::string bytes(rdramSize, '\0');
    // At 0x100, big-endian: SETCIMG 320 wide at 0x200000, then ENDDL.
    const std::string list("\xFF\x10\x01\x3F\x00\x20\x00\x00\xB8\x00\x00\x00\x00\x00\x00\x00", 16);
    bytes.replace(0x100, list.size(), list);
    // At 0x200, a raw fill rectangle (0, 0)-(0x50, 0x28).
    const std::string raw("\x36\x05\x00\x28\x00\x00\x00\x00", 8);
    bytes.replace(0x200, raw.size(), raw);
    const std::string ram = test_support::write_file(folder / "ram.bin", bytes).string();
    const fs::path out = folder / "w.json";
    const auto exit = harness({"--rdram", ram, "--display-list", "0x80000100", "--rdp", "0x200:0x208", "--workload",
                               out.string()});
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    const json w = json::parse(read_file(out));
    EXPECT_EQ(w["kind"], "zvk-render-workload");
    EXPECT_EQ(w["displayListCount"], 2);
    ASSERT_EQ(w["pairs"].size(), 1u);
    EXPECT_EQ(w["pairs"][0]["colorAddress"], 0x200000);
    EXPECT_EQ(w["pairs"][0]["colorWidth"], 320);
    EXPECT_EQ(w["pairs"][0]["projections"][0]["draws"][0]["rect"], json::array({0, 0, 0x50, 0x28}));
}

/// A probe run's RDRAM capture of the test cartridge and the address of its display list.
std::string captureCartridge(const test_support::TempFolder& folder, const fs::path& capture) {
    const auto boot = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        {"--rom", cartridge::test_cartridge_path, "--probe-retraces", "3", "--watchdog-ms", test_support::run_test_watchdog_ms},
        {{"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()},
         {"ZVK_SUPPORT_LOG", (folder / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder / "config").string()}},
        {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE", "ZVK_PHASE9_GUEST_LEAF_PROBE",
         "ZVK_CONTROLLER_CONFIG"});
    EXPECT_EQ(boot.exit_code, 0) << boot.stdout_text << boot.stderr_text;
    std::string bytes = read_file(capture);
    if (bytes.size() != rdramSize) return {};
    const game::GameMemoryContext memory({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, false);
    const std::uint32_t list = memory.range_address("render.testDisplayList", 0, 136, 8);
    char address[16];
    std::snprintf(address, sizeof(address), "0x%08X", list);
    return address;
}

// The cartridge keeps its display list at "render.testDisplayList"; a probe run's capture holds it
// as the game built it.
TEST(RenderHarness, CartridgeDisplayListFromAProbeCapture) {
    test_support::TempFolder folder;
    const fs::path capture = folder / "rdram.bin";
    const std::string address = captureCartridge(folder, capture);
    ASSERT_FALSE(address.empty());

    const fs::path out = folder / "workload.json";
    const auto exit = harness({"--rdram", capture.string(), "--display-list", address, "--workload", out.string()});
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    const json w = json::parse(read_file(out));

    // The list ends with a full sync: the submitted Workload, its draws classified.
    ASSERT_EQ(w["pairs"].size(), 1u);
    const json& pair = w["pairs"][0];
    EXPECT_EQ(pair["colorAddress"], 0x100000);
    EXPECT_EQ(pair["colorWidth"], 320);
    EXPECT_EQ(pair["colorSize"], 2);
    EXPECT_EQ(pair["drawCount"], 3);
    // The fill rectangle, the three triangles of TRI1 and 0xB5, the texture rectangle: rectangles
    // in 10.2 screen coordinates.
    const json& projections = pair["projections"];
    ASSERT_EQ(projections.size(), 3u);
    EXPECT_EQ(projections[0]["kind"], 3);
    EXPECT_EQ(projections[0]["draws"][0]["rect"], json::array({0, 0, 1279, 959}));
    EXPECT_EQ(projections[1]["draws"][0]["triangleCount"], 3);
    EXPECT_EQ(projections[2]["kind"], 3);
    EXPECT_EQ(projections[2]["draws"][0]["rect"], json::array({400, 400, 528, 528}));
    EXPECT_EQ(projections[2]["draws"][0]["textureOn"], 1);
    EXPECT_EQ(w["faceIndices"], json::array({0, 1, 2, 0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(w["drawDataLengths"]["positions"], 4);
    EXPECT_EQ(w["drawDataLengths"]["rdpPositions"], 12) << "two rectangles of six corners";
    // The viewport puts x 0 and 1 at 160 and 320 pixels.
    EXPECT_EQ(w["screenPositions"][1][0], 320.0);
}

/// The harness on lavapipe with the validation layer logging into the folder.
test_support::Environment vulkanEnvironment(const test_support::TempFolder& folder, const fs::path& log) {
    const fs::path settings = folder / "vk_layer_settings.txt";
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

std::uint16_t consoleHalf(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) << 8 | static_cast<std::uint8_t>(bytes[at + 1]));
}

// Rendered into RDRAM at the list's full sync: the fill's 0xF801 in every pixel the triangles and
// the texture rectangle leave, the stand-in raster's shade colours under the triangles, and the
// frame the same pixels.
TEST(RenderHarness, CartridgeFrameRenderedIntoRDRAM) {
    test_support::TempFolder folder;
    const fs::path capture = folder / "rdram.bin";
    const std::string address = captureCartridge(folder, capture);
    ASSERT_FALSE(address.empty());
    const fs::path out = folder / "out.bin";
    const fs::path frame = folder / "frame.ppm";
    const fs::path log = folder / "validation.log";
    const auto exit = test_support::run_child(ZVK_RENDER_HARNESS_PATH,
                                              {"--rdram", capture.string(), "--display-list", address,
                                               "--render-to-ram", "1", "--rdram-out", out.string(), "--frame",
                                               frame.string()},
                                              vulkanEnvironment(folder, log));
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    EXPECT_EQ(read_file(log), "");

    const std::string ram = read_file(out);
    ASSERT_EQ(ram.size(), rdramSize);
    const std::string ppm = read_file(frame);
    const std::string header = "P6\n320 240\n255\n";
    ASSERT_EQ(ppm.substr(0, header.size()), header);
    ASSERT_EQ(ppm.size(), header.size() + 320 * 240 * 3);
    constexpr std::size_t image = 0x100000;
    std::size_t shaded = 0;
    for (std::uint32_t y = 0; y < 240; y++) {
        for (std::uint32_t x = 0; x < 320; x++) {
            const std::uint16_t pixel = consoleHalf(ram, image + (std::size_t{y} * 320 + x) * 2);
            const bool quad = x >= 160 && y < 120;
            const bool textureRectangle = x >= 100 && x < 132 && y >= 100 && y < 132;
            if (!quad && !textureRectangle) {
                ASSERT_EQ(pixel, 0xF801) << x << ", " << y;
            }
            // Away from the edges the triangles cover every pixel with their shade; next to vertex
            // 0, whose colour is red, the shade rounds to the fill's colour.
            const bool nearRedVertex = (x - 160) + (120 - y) < 10;
            if (x >= 162 && x < 318 && y >= 2 && y < 118 && !nearRedVertex) {
                EXPECT_NE(pixel, 0xF801) << x << ", " << y;
                shaded++;
            }
            const std::size_t at = header.size() + (std::size_t{y} * 320 + x) * 3;
            const auto r = static_cast<std::uint8_t>(ppm[at]);
            const auto g = static_cast<std::uint8_t>(ppm[at + 1]);
            const auto b = static_cast<std::uint8_t>(ppm[at + 2]);
            EXPECT_EQ(pixel & 0xFFFE, (r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1) << x << ", " << y;
        }
    }
    EXPECT_GT(shaded, 156u * 116u - 50u);
    // The capture's bytes outside the image are written back as they were.
    const std::string before = read_file(capture);
    EXPECT_EQ(ram.substr(0, image), before.substr(0, image));
    EXPECT_EQ(ram.substr(image + 320 * 240 * 2), before.substr(image + 320 * 240 * 2));
}

// The presentation side's recording of the submitted frame, with render to RAM off, draws the
// same pixels as the frame rendered into RDRAM.
TEST(RenderHarness, CartridgeFramePresentedAsRenderedToRAM) {
    test_support::TempFolder folder;
    const fs::path capture = folder / "rdram.bin";
    const std::string address = captureCartridge(folder, capture);
    ASSERT_FALSE(address.empty());
    const fs::path frame = folder / "frame.ppm";
    const fs::path presented = folder / "present.ppm";
    const fs::path log = folder / "validation.log";
    auto exit = test_support::run_child(ZVK_RENDER_HARNESS_PATH,
                                        {"--rdram", capture.string(), "--display-list", address, "--render-to-ram",
                                         "1", "--frame", frame.string()},
                                        vulkanEnvironment(folder, log));
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    exit = test_support::run_child(ZVK_RENDER_HARNESS_PATH,
                                   {"--rdram", capture.string(), "--display-list", address, "--render-to-ram", "0",
                                    "--present", presented.string()},
                                   vulkanEnvironment(folder, log));
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    EXPECT_EQ(read_file(log), "");
    const std::string expected = read_file(frame);
    const std::string actual = read_file(presented);
    ASSERT_EQ(actual.size(), expected.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < actual.size(); i++) differing += actual[i] != expected[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u);
}

TEST(RenderHarness, WithoutAVulkanDeviceExitsThree) {
    test_support::TempFolder folder;
    const std::string ram = test_support::write_file(folder / "ram.bin", std::string(rdramSize, '\0')).string();
    const auto exit = test_support::run_child(
        ZVK_RENDER_HARNESS_PATH, {"--rdram", ram, "--display-list", "0x100", "--render-to-ram", "1"},
        {{"VK_ICD_FILENAMES", (folder / "none.json").string()}},
        {"VK_INSTANCE_LAYERS"});
    EXPECT_EQ(exit.exit_code, 3);
    EXPECT_NE(exit.stderr_text.find("render harness: no Vulkan device\n"), std::string::npos) << exit.stderr_text;
}

}  // namespace
}  // namespace zvk::render_harness
