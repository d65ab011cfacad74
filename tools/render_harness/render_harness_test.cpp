// The harness as a program: its bad-input lines, and the cartridge's display list taken from the
// RAM capture of a real game-program run.

#include "tools/render_harness/render_harness.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "render/core/testing/looping_lists.h"
#include "tools/cartridge/test_cartridge_frame.h"
#include "tools/render_harness/harness_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::render_harness {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using testing::captureCartridge;
using testing::consoleHalf;
using testing::harness;
using testing::vulkanEnvironment;
using testing::viWords;

TEST(RenderHarness, BadInputIsOneLineAndExitCodeTwo) {
    test_support::TempFolder folder;
    const std::string ram = test_support::write_file(folder / "ram.bin", std::string(rdramSize, '\0')).string();
    const std::string shortRam = test_support::write_file(folder / "short.bin", std::string(4096, '\0')).string();
    const std::string longRam = test_support::write_file(folder / "long.bin", std::string(rdramSize + 1, '\0')).string();
    const std::string missing = (folder / "missing.bin").string();
    const std::string cut = test_support::write_file(folder / "cut.json", "[1,").string();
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
        {{"--rdram", ram, "--display-list", "0x100", "--presets", missing}, "cannot read " + missing},
        {{"--rdram", ram, "--display-list", "0x100", "--presets", cut}, "bad presets file " + cut +
             ": [json.exception.parse_error.101] parse error at line 1, column 4: syntax error while parsing value - "
             "unexpected end of input; expected '[', '{', or a literal"},
        {{"--rdram", ram, "--display-list", "0x100", "--match", (folder / "m.json").string()},
         "nothing to match: --match needs two display lists that end in a full sync"},
        {{"--rdram", ram, "--display-list", "0x100", "--unload"}, "--unload needs --texture-pack <path>"},
        {{"--rdram", ram, "--display-list", "0x100", "--texture-pack"}, "--texture-pack needs a value"},
        {{"--rdram", ram, "--display-list", "0x100", "--application"}, "--application needs --vi <14 words>"},
        {{"--rdram", ram, "--display-list", "0x100", "--application", "--vi", "1", "2"}, "--vi needs 14 words"},
        {{"--rdram", ram, "--display-list", "0x100", "--application", "--vi", "1", "2", "3", "4", "5", "6", "7", "8",
          "9", "10", "11", "12", "13", "0xG"},
         "bad --vi word 0xG"},
        {{"--rdram", ram, "--display-list", "0x100", "--antialiasing", "2"}, "--antialiasing needs --application"},
        {{"--rdram", ram, "--display-list", "0x100", "--application", "--antialiasing", "4"},
         "bad --antialiasing value 4 (want 0 to 3)"},
        {{"--rdram", ram, "--display-list", "0x100", "--application", "--vi", "0", "0", "0", "0", "0", "0", "0",
          "0", "0", "0", "0", "0", "0", "0", "--present", "p.ppm"},
         "--present is not available with --application"},
        {{"--rdram", ram, "--display-list", "0x100", "--application", "--vi", "0", "0", "0", "0", "0", "0", "0",
          "0", "0", "0", "0", "0", "0", "0", "--presets", "p.json"},
         "--presets is not available with --application"},
        {{"--rdram", ram, "--display-list", "0x100", "--application", "--vi", "0", "0", "0", "0", "0", "0", "0",
          "0", "0", "0", "0", "0", "0", "0", "--texture-pack", "pack"},
         "--texture-pack is not available with --application"},
        {{"--rdram", ram, "--display-list", "0x100", "--application", "--vi", "0", "0", "0", "0", "0", "0", "0",
          "0", "0", "0", "0", "0", "0", "0", "--texture-dump", folder.path().string()},
         "--texture-dump is not available with --application"},
        {{"--rdram", ram, "--display-list", "0x100", "--texture-dump"}, "--texture-dump needs a value"},
        {{"--rdram", ram, "--display-list", "0x100", "--developer"}, "--developer needs --application"},
        {{"--rdram", ram, "--display-list", "0x100", "--application", "--vi", "0", "0", "0", "0", "0", "0", "0",
          "0", "0", "0", "0", "0", "0", "0", "--screens", folder.path().string()},
         "--screens needs --developer"},
        {{"--rdram", ram, "--display-list", "0x100", "--application", "--developer", "--vi", "0", "0", "0", "0", "0",
          "0", "0", "0", "0", "0", "0", "0", "0", "0", "--screens", missing},
         "--screens " + missing + " is not a folder"},
        {{"--rdram", ram, "--display-list", "0x100", "--stream-wait"},
         "--stream-wait needs --texture-pack <path> and no --unload"},
        {{"--rdram", ram, "--display-list", "0x100", "--texture-pack", "p", "--unload", "--stream-wait"},
         "--stream-wait needs --texture-pack <path> and no --unload"},
        {{"--rdram", ram, "--display-list", "0x100", "--target-rate", "0"}, "bad --target-rate value 0 (want 1 to 1000)"},
        {{"--rdram", ram, "--display-list", "0x100", "--target-rate", "1001"},
         "bad --target-rate value 1001 (want 1 to 1000)"},
        {{"--rdram", ram, "--display-list", "0x100", "--interpolate", (folder / "no" / "i.json").string()},
         "cannot write " + (folder / "no" / "i.json").string()},
        {{"--rdram", ram, "--display-list", "0x100", "--inspector-text", (folder / "no" / "i.txt").string()},
         "cannot write " + (folder / "no" / "i.txt").string()},
        {{"--rdram", ram, "--display-list", "0x100", "--inspector-text"}, "--inspector-text needs a value"},
        {{"--rdram", ram, "--display-list", "0x100", "--application", "--vi", "0", "0", "0", "0", "0", "0", "0",
          "0", "0", "0", "0", "0", "0", "0", "--inspector-text", "i.txt"},
         "--inspector-text is not available with --application"},
        {{"--rdram", ram, "--display-list", "0x100", "--view-draw-call", "3"}, "--developer needs --application"},
        {{"--rdram", ram, "--display-list", "0x100", "--application", "--vi", "0", "0", "0", "0", "0", "0", "0",
          "0", "0", "0", "0", "0", "0", "0", "--view-depth-buffer"},
         "the debugger's views need --developer"},
        {{"--rdram", ram, "--display-list", "0x100", "--view-framebuffer", "-2"},
         "bad --view-framebuffer value -2 (want -1 or more)"},
        {{"--rdram", ram, "--display-list", "0x100", "--interpolation-weight", "1.5"},
         "bad --interpolation-weight value 1.5 (want 0 to 1)"},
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

/// The harness over the RAM capture of a real game-program run on the test cartridge: `capture`
/// holds the RAM, `address` the test display list's address in it.
class RenderHarnessCapture : public ::testing::Test {
protected:
    void SetUp() override {
        address = captureCartridge(folder, capture);
        ASSERT_FALSE(address.empty());
    }

    test_support::TempFolder folder;
    const fs::path capture = folder / "rdram.bin";
    std::string address;
};

// The cartridge keeps its display list at "render.testDisplayList"; a probe run's capture holds it
// as the game built it.
TEST_F(RenderHarnessCapture, CartridgeDisplayListFromAProbeCapture) {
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
    EXPECT_EQ(pair["drawCount"], 5);
    // The fill rectangle, the three triangles of TRI1 and 0xB5, the texture rectangle: rectangles
    // in 10.2 screen coordinates. 0xB5's two triangles make the unit square, a rectangle of the
    // orthographic projection: each is a draw of its own after TRI1's.
    const json& projections = pair["projections"];
    ASSERT_EQ(projections.size(), 3u);
    EXPECT_EQ(projections[0]["kind"], 3);
    EXPECT_EQ(projections[0]["draws"][0]["rect"], json::array({0, 0, 1279, 959}));
    ASSERT_EQ(projections[1]["draws"].size(), 3u);
    for (const json& draw : projections[1]["draws"]) EXPECT_EQ(draw["triangleCount"], 1);
    EXPECT_EQ(projections[1]["draws"][0]["quadWords"], json::array({0, 0}));
    EXPECT_EQ(projections[1]["draws"][1]["quadWords"], json::array({1, 1}));
    EXPECT_EQ(projections[1]["draws"][2]["quadWords"], json::array({1, 0}));
    EXPECT_EQ(projections[2]["kind"], 3);
    EXPECT_EQ(projections[2]["draws"][0]["rect"], json::array({400, 400, 528, 528}));
    EXPECT_EQ(projections[2]["draws"][0]["textureOn"], 1);
    EXPECT_EQ(w["faceIndices"], json::array({0, 1, 2, 0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(w["drawDataLengths"]["positions"], 4);
    EXPECT_EQ(w["drawDataLengths"]["rdpPositions"], 12) << "two rectangles of six corners";
    // The viewport puts x 0 and 1 at 160 and 320 pixels.
    EXPECT_EQ(w["screenPositions"][1][0], 320.0);
}

// One draw-call preset in the State's library, keyed on the fill cycle type: the frame submission
// gives the cartridge's fill rectangle its material and leaves every other draw its defaults.
TEST_F(RenderHarnessCapture, CartridgeFillRectangleCarriesThePresetsMaterial) {
    const fs::path presets = test_support::write_file(folder / "presets.json", R"({
        "materialPresets": {"fill": {"description": {"roughnessFactor": 0.5, "selfLight": [0.25, 0.5, 0.75],
                                                     "enabledAttributes": 16400},
                                     "interpolationEnabled": false}},
        "drawCallPresets": {"fill-rectangles": {"enabled": true, "materialPresetName": "fill",
                                                "key": {"otherModeH": 3145728},
                                                "mask": {"otherModeH": 3145728, "attribute": 512}}}
    })");
    const fs::path plain = folder / "plain.json";
    const fs::path withPresets = folder / "presets-workload.json";
    auto exit = harness({"--rdram", capture.string(), "--display-list", address, "--workload", plain.string()});
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    exit = harness({"--rdram", capture.string(), "--display-list", address, "--presets", presets.string(),
                    "--workload", withPresets.string()});
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    const json before = json::parse(read_file(plain));
    const json after = json::parse(read_file(withPresets));

    const json& projections = after["pairs"][0]["projections"];
    ASSERT_EQ(projections.size(), 3u);
    const json& fill = projections[0]["draws"][0];
    EXPECT_EQ((fill["otherMode"].get<std::uint64_t>() >> 52) & 3, 3u) << "the fill rectangle";
    // Bits 4 (roughness) and 14 (self light) replace the defaults; the rest stay the draw's own.
    EXPECT_EQ(fill["material"]["roughnessFactor"], 0.5);
    EXPECT_EQ(fill["material"]["selfLight"], json::array({0.25, 0.5, 0.75}));
    EXPECT_EQ(fill["material"]["enabledAttributes"], 16400);
    EXPECT_EQ(fill["material"]["specularExponent"], 5.0);
    EXPECT_EQ(fill["interpolationEnabled"], 0);
    const json& defaults = before["pairs"][0]["projections"][0]["draws"][0];
    EXPECT_EQ(defaults["material"]["roughnessFactor"], 0.0);
    EXPECT_EQ(defaults["material"]["enabledAttributes"], 0);
    EXPECT_EQ(defaults["interpolationEnabled"], 1);
    // The triangles and the texture rectangle are drawn as without the preset.
    for (std::size_t p = 1; p < 3; p++) {
        EXPECT_EQ(projections[p]["draws"], before["pairs"][0]["projections"][p]["draws"]) << p;
    }

    // A preset the libraries refuse stops the run before any list.
    const fs::path bad = test_support::write_file(folder / "bad.json", R"({"materialPresets": {"m": {}}})");
    exit = harness({"--rdram", capture.string(), "--display-list", address, "--presets", bad.string()});
    EXPECT_EQ(exit.exit_code, 2);
    EXPECT_EQ(exit.stderr_text,
              "render harness: bad presets file " + bad.string() + ": material preset \"m\" has no \"description\"\n");
}

/// The harness with an empty pack that is unloaded after the first run (so every output is of the
/// second), on lavapipe with the validation layer logging into the folder; `args` come first.
platform::ProcessExit harnessUnloadingAPack(const test_support::TempFolder& folder, std::vector<std::string> args) {
    const fs::path pack = folder / "pack";
    fs::create_directories(pack);
    test_support::write_file(pack / "kiln.json", R"({"configuration": {"hashVersion": 5}, "textures": []})");
    args.insert(args.end(), {"--texture-pack", pack.string(), "--unload"});
    const fs::path log = folder / "validation.log";
    auto exit = harness(std::move(args), vulkanEnvironment(folder, log));
    EXPECT_EQ(read_file(log), "");
    return exit;
}

// The capture of a 3-retrace probe holds the list as the cartridge's two frames built it. Run
// twice, it makes two consecutive workloads, and the transform matching finds in the first the
// counterpart of every camera and world matrix of the second.
TEST_F(RenderHarnessCapture, CartridgeWorkloadsMatchEveryTransformOfTheFrameBefore) {
    const fs::path out = folder / "matching.json";
    const auto exit = harness(
        {"--rdram", capture.string(), "--display-list", address, "--display-list", address, "--match", out.string()});
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    const json m = json::parse(read_file(out));
    EXPECT_EQ(m["kind"], "zvk-render-matching");
    ASSERT_EQ(m["workloads"].size(), 2u);
    const json& first = m["workloads"][0];
    const json& second = m["workloads"][1];
    EXPECT_TRUE(first["previousWorkload"].is_null());
    EXPECT_EQ(second["previousWorkload"], first["workload"]);
    // The triangles' projection is the one matched group (the rectangles are not matched).
    EXPECT_EQ(second["projectionGroups"][0].get<int>() + second["projectionGroups"][1].get<int>(), 1);
    ASSERT_FALSE(second["worlds"].empty());
    for (std::size_t i = 0; i < second["worlds"].size(); ++i) {
        EXPECT_EQ(second["worlds"][i]["matched"], true) << i;
        EXPECT_EQ(second["worlds"][i]["previous"], i);
    }
    std::size_t shown = 0;
    for (const json& camera : second["cameras"]) {
        if (camera["shown"] != true) continue;
        ++shown;
        EXPECT_EQ(camera["matched"], true);
    }
    EXPECT_EQ(shown, 1u);

    // Unloading a pack runs the lists again, and the matching is of that second run alone.
    const fs::path again = folder / "matching-unloaded.json";
    const auto unloaded = harnessUnloadingAPack(folder, {"--rdram", capture.string(), "--display-list", address,
                                                         "--display-list", address, "--match", again.string()});
    ASSERT_EQ(unloaded.exit_code, 0) << unloaded.stderr_text;
    const json u = json::parse(read_file(again));
    ASSERT_EQ(u["workloads"].size(), 2u);
    EXPECT_TRUE(u["workloads"][0]["previousWorkload"].is_null());
    EXPECT_EQ(u["workloads"][1]["previousWorkload"], u["workloads"][0]["workload"]);
    EXPECT_EQ(u["workloads"][1]["worlds"], second["worlds"]);
    EXPECT_EQ(u["workloads"][1]["cameras"], second["cameras"]);
}

// The capture's frame submitted twice, each time with a history frame registered for it (a whole
// game frame of 1/30 s, the next game frame after the one before) and shown at 120 Hz: the render
// thread's path gives each workload four display frames, the first the workload's own and the
// last at weight 1, and traces the source interval of each.
TEST_F(RenderHarnessCapture, CartridgeWorkloadsGetFourDisplayFramesEachAt120Hz) {
    const fs::path out = folder / "interpolation.json";
    const fs::path trace = folder / "trace.tsv";
    const auto exit = test_support::run_child(ZVK_RENDER_HARNESS_PATH,
                                              {"--rdram", capture.string(), "--display-list", address,
                                               "--display-list", address, "--interpolate", out.string(),
                                               "--target-rate", "120"},
                                              {{"ZVK_KILN_INTERPOLATION_TRACE", trace.string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    const json r = json::parse(read_file(out));
    EXPECT_EQ(r["kind"], "zvk-render-interpolation");
    EXPECT_EQ(r["targetRate"], 120);
    ASSERT_EQ(r["workloads"].size(), 2u);
    for (const json& w : r["workloads"]) {
        EXPECT_EQ(w["planned"], 4) << read_file(trace);
        EXPECT_EQ(w["produced"], 3) << "one sample: the first frame is the workload's own, not published";
        const json& frames = w["displayFrames"];
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[0]["target"], -1);
        EXPECT_EQ(frames[0]["weight"], 0.25);
        EXPECT_EQ(frames[3]["weight"], 1.0);
        for (std::size_t u = 1; u < 4; ++u) EXPECT_GE(frames[u]["target"].get<int>(), 0) << u;
    }

    // "source-interval": the game frame, o 30, m 1, the target rate; "render": one per frame.
    const std::string lines = read_file(trace);
    const auto intervals = test_support::tsv_rows(lines, 0, "source-interval");
    ASSERT_EQ(intervals.size(), 2u) << lines;
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        ASSERT_EQ(intervals[i].size(), 10u);
        EXPECT_EQ(intervals[i][2], r["workloads"][i]["gameFrame"].dump());
        EXPECT_EQ(intervals[i][3], "30");
        EXPECT_EQ(intervals[i][4], "1");
        EXPECT_EQ(intervals[i][5], "120");
    }
    const auto rendered = test_support::tsv_rows(lines, 0, "render");
    EXPECT_EQ(rendered.size(), 8u) << lines;
    for (const auto& columns : rendered) {
        ASSERT_EQ(columns.size(), 10u);
        EXPECT_EQ(columns[3], "30");  // display frames a second over game frames a second
        EXPECT_EQ(columns[4], "120");
        EXPECT_EQ(columns[6], "4");
    }

    // With a pack unloaded after the first run, the display frames are of the second run alone.
    const fs::path again = folder / "interpolation-unloaded.json";
    const auto unloaded =
        harnessUnloadingAPack(folder, {"--rdram", capture.string(), "--display-list", address, "--display-list",
                                       address, "--interpolate", again.string(), "--target-rate", "120"});
    ASSERT_EQ(unloaded.exit_code, 0) << unloaded.stderr_text;
    const json u = json::parse(read_file(again));
    ASSERT_EQ(u["workloads"].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(u["workloads"][i]["submission"], r["workloads"][i]["submission"].get<std::uint64_t>() + 2) << i;
        EXPECT_EQ(u["workloads"][i]["planned"], 4) << i;
        EXPECT_EQ(u["workloads"][i]["displayFrames"], r["workloads"][i]["displayFrames"]) << i;
    }
}

// Rendered into RDRAM at the list's full sync with the uber raster pipelines: the fill's 0xF801 in
// every pixel the triangles and the texture rectangle leave, the triangles drawn over the fill,
// and the frame the same pixels.
TEST_F(RenderHarnessCapture, CartridgeFrameRenderedIntoRDRAM) {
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
            // Away from the edges the triangles cover every pixel; next to vertex 0, whose colour
            // is red, the shade may round to the fill's colour.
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
TEST_F(RenderHarnessCapture, CartridgeFramePresentedAsRenderedToRAM) {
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

/// A probe run's capture of the cartridge, with the address of its frame list and of the image the
/// list draws; the run's own frame in the capture holds the probes' colours.
struct FrameCapture {
    fs::path path;
    std::string list;
    std::uint32_t image = 0;
};
FrameCapture captureFrame(const test_support::TempFolder& folder) {
    FrameCapture capture;
    capture.path = folder / "rdram.bin";
    if (captureCartridge(folder, capture.path).empty()) return {};
    std::string bytes = read_file(capture.path);
    const game::GameMemoryContext memory({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, false);
    const std::uint32_t list = memory.range_address("render.frameDisplayList", 0, cartridge::frame::list_bytes, 8);
    char address[16];
    std::snprintf(address, sizeof(address), "0x%08X", list);
    capture.list = address;
    capture.image = test_support::captured_word(bytes, list + 4) & 0x00FF'FFFFu;
    for (const cartridge::frame::Probe& p : cartridge::frame::probes) {
        EXPECT_EQ(consoleHalf(bytes, capture.image + (p.y * cartridge::frame::width + p.x) * 2), p.color)
            << "the probe run's own frame: " << p.what;
    }
    return capture;
}

/// The application's report: the last line of standard output (set-up prints the device first).
json applicationReport(const std::string& out) {
    const std::size_t start = out.rfind("{\"kind\"");
    if (start == std::string::npos) {
        ADD_FAILURE() << "no report in " << out;
        return json::object();
    }
    return json::parse(out.substr(start));
}

/// A whole application over `args` (a capture and its lists) writes `line` on standard error,
/// under the validation layer without a message, and still reports its passes.
void expectApplicationLine(const test_support::TempFolder& folder, std::vector<std::string> args, const std::string& line) {
    const fs::path log = folder / "validation.log";
    test_support::Environment environment = vulkanEnvironment(folder, log);
    environment.push_back({"SDL_VIDEODRIVER", "dummy"});
    args.insert(args.begin(), "--application");
    const std::vector<std::string> vi = viWords(0x200000);
    args.insert(args.end(), vi.begin(), vi.end());
    const auto application = harness(args, environment);
    EXPECT_EQ(application.exit_code, 0) << application.stderr_text;
    EXPECT_EQ(test_support::without_surface_failure(application.stderr_text), line);
    EXPECT_EQ(applicationReport(application.stdout_text)["kind"], "zvk-render-application");
    EXPECT_EQ(read_file(log), "");
}

// A whole application over the probe run's capture: the frame drawn first with the uber
// pipelines, then with a specialised pipeline for every description, holds the same bytes and the
// probe run's colours; at MSAA 4X the probes away from the shapes' edges hold them too, and the
// triangles' slanted edges blend.
TEST(RenderHarness, CartridgeFrameThroughAnApplicationWithSpecialisedPipelines) {
    test_support::TempFolder folder;
    const FrameCapture capture = captureFrame(folder);
    ASSERT_FALSE(capture.list.empty());
    const fs::path log = folder / "validation.log";
    test_support::Environment environment = vulkanEnvironment(folder, log);
    environment.push_back({"SDL_VIDEODRIVER", "dummy"});
    struct Case {
        const char* antialiasing;
        std::uint32_t samples;
    };
    std::string single;
    for (const Case& c : {Case{"0", 1}, Case{"2", 4}}) {
        SCOPED_TRACE(::testing::Message() << "antialiasing " << c.antialiasing);
        const fs::path out = folder / "out.bin";
        std::vector<std::string> args = {"--application", "--antialiasing", c.antialiasing, "--rdram",
                                         capture.path.string(), "--display-list", capture.list, "--rdram-out",
                                         out.string(), "--game-hooks"};
        const std::vector<std::string> vi = viWords(capture.image);
        args.insert(args.end(), vi.begin(), vi.end());
        const auto exit = test_support::run_child(ZVK_RENDER_HARNESS_PATH, args, environment);
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        // The dummy driver's window has no surface; nothing else is reported.
        EXPECT_EQ(test_support::without_surface_failure(exit.stderr_text), "");
        EXPECT_EQ(read_file(log), "");
        const json report = applicationReport(exit.stdout_text);
        EXPECT_EQ(report["sampleCount"], c.samples);
        EXPECT_GE(report["descriptions"].get<std::uint64_t>(), 2u);
        EXPECT_EQ(report["shaderCount"], report["descriptions"]);
        EXPECT_EQ(report["differingBytes"], 0u);
        const std::string ram = read_file(out);
        ASSERT_EQ(ram.size(), rdramSize);
        for (const cartridge::frame::Probe& p : cartridge::frame::probes) {
            if (c.samples > 1 && p.edge) continue;
            EXPECT_EQ(consoleHalf(ram, capture.image + (p.y * cartridge::frame::width + p.x) * 2), p.color) << p.what;
        }
        const std::size_t bytes = cartridge::frame::width * cartridge::frame::height * 2;
        if (c.samples == 1) {
            single = ram.substr(capture.image, bytes);
        } else {
            std::size_t differing = 0;
            for (std::size_t i = 0; i < bytes; i += 2) differing += ram.compare(capture.image + i, 2, single, i, 2) != 0;
            EXPECT_GT(differing, 0u);
        }
    }
}

// The cartridge's frame list, in the game's dialect (matrix slots, 10-byte vertices, triangle
// tables), goes through the game's table without a refusal and draws its eight game triangles
// (three flat shapes, two with depth, a lit one and the moving quad's two) in triangle projections.
TEST(RenderHarness, TheCartridgesFrameListThroughTheGamesTableDrawsItsGameTriangles) {
    test_support::TempFolder folder;
    const FrameCapture capture = captureFrame(folder);
    ASSERT_FALSE(capture.list.empty());
    const fs::path game = folder / "game.json";
    const auto exit = harness(
        {"--rdram", capture.path.string(), "--display-list", capture.list, "--workload", game.string(), "--game-hooks"});
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    EXPECT_EQ(exit.stderr_text, "");
    const json w = json::parse(read_file(game));
    std::uint64_t triangles = 0;
    for (const json& pair : w["pairs"])
        for (const json& projection : pair["projections"])
            for (const json& draw : projection["draws"])
                if (projection["kind"] == 1 || projection["kind"] == 2) triangles += draw["triangleCount"].get<std::uint64_t>();
    EXPECT_EQ(triangles, 8u) << w.dump();
}

// The renderer debugger's window over the workload of the cartridge's frame list, every header
// open: its pair, its projections and the fill rectangle's state as the debugger shows them.
TEST(RenderHarness, TheDebuggerWindowShowsTheCartridgesFrameWorkload) {
    test_support::TempFolder folder;
    const FrameCapture capture = captureFrame(folder);
    ASSERT_FALSE(capture.list.empty());
    const fs::path text = folder / "inspector.txt";
    const fs::path workload = folder / "workload.json";
    const auto exit = harness({"--rdram", capture.path.string(), "--display-list", capture.list, "--inspector-text",
                               text.string(), "--workload", workload.string()});
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    const std::string shown = read_file(text);
    const json w = json::parse(read_file(workload));
    std::uint64_t draws = 0;
    for (const json& pair : w["pairs"])
        for (const json& projection : pair["projections"]) draws += projection["draws"].size();
    for (const std::string& line : {std::string("Frame stats"), "Draw calls: " + std::to_string(draws),
                                   std::string("Framebuffers #0"), std::string("Rectangle #"),
                                   std::string("Color format: G_IM_FMT_RGBA"), std::string("Pixel size: G_IM_SIZ_16b"),
                                   std::string("Width: 320"), std::string("Cycle type: G_CYC_FILL"),
                                   // The yellow fill rectangle (40, 150)-(119, 199), its lower right pixel
                                   // inclusive.
                                   std::string("Rect: 160 600 479 799 (40.00 150.00 119.75 199.75)"),
                                   std::string("Fill color: 1.000000 1.000000 0.000000 1.000000")}) {
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    }
}

// A command the game's table rejects ends its list there with one line; the next list runs.
TEST(RenderHarness, AListTheGamesTableRejectsSaysWhereAndTheRunGoesOn) {
    test_support::TempFolder folder;
    std::string bytes(rdramSize, '\0');
    // At 0x100: SETCIMG 320 wide at 0x200000, command 0xF1, ENDDL; at 0x200: SETCIMG, ENDDL.
    const std::string rejected("\xFF\x10\x01\x3F\x00\x20\x00\x00\xF1\x00\x00\x01\x12\x34\x56\x78"
                               "\xB8\x00\x00\x00\x00\x00\x00\x00",
                               24);
    bytes.replace(0x100, rejected.size(), rejected);
    const std::string fine("\xFF\x10\x01\x3F\x00\x20\x00\x00\xB8\x00\x00\x00\x00\x00\x00\x00", 16);
    bytes.replace(0x200, fine.size(), fine);
    const std::string ram = test_support::write_file(folder / "ram.bin", bytes).string();
    const fs::path out = folder / "w.json";
    const auto exit = harness({"--rdram", ram, "--display-list", "0x100", "--display-list", "0x200", "--game-hooks",
                               "--workload", out.string()});
    const std::string line = "render harness: display list 0x00000100 rejected by the game's command table at 0x000108 "
                             "(F1000001 12345678, code 0)\n";
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    EXPECT_EQ(exit.stderr_text, line);
    EXPECT_EQ(json::parse(read_file(out))["displayListCount"], 2);

    // A whole application says so too, and still reports its passes.
    expectApplicationLine(folder, {"--rdram", ram, "--display-list", "0x100", "--display-list", "0x200", "--game-hooks"},
                          line);
}

// The game's own frame list over the probe run's capture, with the images it draws blanked,
// rendered into RDRAM by the harness, is the frame the game wrote: every byte of the capture, the
// frame's image, its image of its own and that image's depth included; and the presentation
// side's recording of the list draws what the frame's PPM holds.
TEST(RenderHarness, CartridgeFrameRenderedIntoRDRAMIsTheGamesFrameByteForByte) {
    namespace scene = cartridge::frame::depth_scene;
    test_support::TempFolder folder;
    const FrameCapture capture = captureFrame(folder);
    ASSERT_FALSE(capture.list.empty());
    const std::string game = read_file(capture.path);
    std::string blank = game;
    blank.replace(capture.image, cartridge::frame::width * cartridge::frame::height * 2,
                  cartridge::frame::width * cartridge::frame::height * 2, '\0');
    for (const std::uint32_t image : {scene::color_image, scene::depth_image})
        blank.replace(image, scene::width * scene::height * 2, scene::width * scene::height * 2, '\0');
    const fs::path blanked = test_support::write_file(folder / "blank.bin", blank);
    const fs::path out = folder / "out.bin";
    const fs::path frame = folder / "frame.ppm";
    const fs::path presented = folder / "present.ppm";
    const fs::path log = folder / "validation.log";
    auto exit = test_support::run_child(ZVK_RENDER_HARNESS_PATH,
                                        {"--rdram", blanked.string(), "--display-list", capture.list,
                                         "--render-to-ram", "1", "--rdram-out", out.string(), "--frame",
                                         frame.string(), "--game-hooks"},
                                        vulkanEnvironment(folder, log));
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    exit = test_support::run_child(ZVK_RENDER_HARNESS_PATH,
                                   {"--rdram", blanked.string(), "--display-list", capture.list,
                                    "--render-to-ram", "0", "--present", presented.string(), "--game-hooks"},
                                   vulkanEnvironment(folder, log));
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    EXPECT_EQ(read_file(log), "");

    const std::string ram = read_file(out);
    ASSERT_EQ(ram.size(), game.size());
    std::size_t differing = 0;
    std::size_t first = ram.size();
    for (std::size_t i = 0; i < ram.size(); i++) {
        if (ram[i] == game[i]) continue;
        differing++;
        first = std::min(first, i);
    }
    EXPECT_EQ(differing, 0u) << "first at 0x" << std::hex << first;
    const std::string expected = read_file(frame);
    const std::string actual = read_file(presented);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(actual, expected);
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

/// A capture in the console's byte order whose list at 0x1000 is `loop`.
std::string loopingCapture(const test_support::TempFolder& folder, const Kiln::testing::LoopingList& loop) {
    std::vector<std::uint32_t> words;
    Kiln::testing::writeLoopingList(words, loop);
    std::string bytes(words.size() * 4, '\0');
    for (std::size_t i = 0; i < words.size(); i++)
        for (int b = 0; b < 4; b++) bytes[4 * i + b] = static_cast<char>(words[i] >> (24 - 8 * b));
    return test_support::write_file(folder / (std::string(loop.name) + ".bin"), bytes).string();
}

TEST(RenderHarness, ALoopingListIsAbandonedWithOneLineAndExitCodeTwo) {
    test_support::TempFolder folder;
    const fs::path log = folder / "validation.log";
    for (const Kiln::testing::LoopingList& loop : Kiln::testing::loopingLists()) {
        SCOPED_TRACE(loop.name);
        const std::string capture = loopingCapture(folder, loop);
        const std::string line = "render harness: display list 0x00001000 abandoned: " + loop.reason + "\n";
        // Recorded only, rendered into RAM on a device (a full sync then draws each frame), and
        // through a whole application.
        for (const char* mode : {"", "--render-to-ram", "--application"}) {
            SCOPED_TRACE(mode);
            const std::string how = mode;
            std::vector<std::string> args{"--rdram", capture, "--display-list", "0x1000"};
            if (how == "--render-to-ram") args.insert(args.end(), {"--render-to-ram", "1"});
            if (how == "--application") {
                args.insert(args.begin(), "--application");
                const std::vector<std::string> vi = viWords(0x200000);
                args.insert(args.end(), vi.begin(), vi.end());
            }
            test_support::Environment environment;
            if (!how.empty()) environment = vulkanEnvironment(folder, log);
            if (how == "--application") environment.push_back({"SDL_VIDEODRIVER", "dummy"});
            const auto exit = harness(args, environment);
            EXPECT_EQ(exit.exit_code, 2) << exit.stderr_text;
            EXPECT_EQ(test_support::without_surface_failure(exit.stderr_text), line);
            EXPECT_EQ(exit.stdout_text.find("{\"kind\""), std::string::npos) << "no report";
        }
    }
    EXPECT_EQ(read_file(log), "");
}

TEST(RenderHarness, AListRefusedForItsDepthSaysSoAndTheRunGoesOn) {
    test_support::TempFolder folder;
    std::string bytes(rdramSize, '\0');
    const std::uint8_t call[8] = {0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};  // DL: call itself
    std::copy(std::begin(call), std::end(call), bytes.begin() + 0x100);
    const std::string capture = test_support::write_file(folder / "deep.bin", bytes).string();
    const std::string line = "render harness: display list 0x00000100 refused: calls nest deeper than 64 lists\n";
    const auto exit = harness({"--rdram", capture, "--display-list", "0x100", "--workload", (folder / "w.json").string()});
    EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
    EXPECT_EQ(exit.stderr_text, line);
    EXPECT_TRUE(fs::exists(folder / "w.json"));

    // A whole application says so too, and still reports its passes.
    expectApplicationLine(folder, {"--rdram", capture, "--display-list", "0x100"}, line);
}

}  // namespace
}  // namespace zvk::render_harness
