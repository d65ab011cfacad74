// Enhanced shadows in a real run of the game program: with the video mode at a custom 60 frames a
// second and "shadow_quality=enhanced" beside the video settings, the frame matcher of every scene
// frame builds the enhanced-shadow frame, and the capture writes the last one as JSON at the end.
// The cartridge variant draws one face of a skinned actor, whose vertices become shadow casters,
// and its scene actor's flat shadow as one blob-shadow triangle on screen and once more into a
// 256-wide image off screen: the first becomes the actor's receiver, cast by its flat shadow's
// producer, the second stays the game's. The blob is drawn under a captured camera, so its vertices
// carry their receiver's keys.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "boot/graphics_run_probe_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

std::vector<float> numbers(const std::string& text) {
    std::vector<float> out;
    static const std::regex number(R"(-?[0-9.]+(e[-+]?[0-9]+)?)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it)
        out.push_back(std::stof(it->str()));
    return out;
}

/// The text of the JSON array under `key`, brackets included (the capture writes it compact).
std::string array_of(const std::string& json, const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\":[");
    if (at == std::string::npos) return {};
    const std::size_t open = json.find('[', at);
    int depth = 0;
    for (std::size_t i = open; i < json.size(); ++i) {
        depth += json[i] == '[' ? 1 : json[i] == ']' ? -1 : 0;
        if (depth == 0) return json.substr(open, i - open + 1);
    }
    return {};
}

platform::ProcessExit run(const test_support::TempFolder& folder, bool enhanced, const char* mode = "custom") {
    const fs::path video = test_support::write_file(folder.path() / "video.ini",
                                                    std::string("version=1\nmode=") + mode + "\nfps=60\nvsync=1\n");
    test_support::write_file(folder.path() / "shadows.ini",
                             enhanced ? "version=1\nshadow_quality=enhanced\n" : "version=1\nshadow_quality=original\n");
    return graphics_run::run_probe(folder, false, {}, "12",
                                   {{"ZVK_VIDEO_CONFIG", video.string()},
                                    {"ZVK_ENHANCED_SHADOW_CAPTURE", (folder.path() / "shadow.json").string()},
                                    {"ZVK_KILN_INTERPOLATION_TRACE", (folder.path() / "trace.tsv").string()}},
                                   ZVK_NATIVE_BOOT_ENHANCED_SHADOWS_PATH, ZVK_TEST_CARTRIDGE_ENHANCED_SHADOWS_PATH);
}

TEST(EnhancedShadowsRun, TheFlatShadowsBlobDrawBecomesItsActorsReceiver) {
    test_support::TempFolder folder;
    const auto exit = run(folder, true);
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    ASSERT_TRUE(fs::exists(folder.path() / "shadow.json"));
    const std::string json = test_support::read_file(folder.path() / "shadow.json");

    // One actor, cast by its flat shadow's producer (no caster vertices), with one receiver draw.
    const std::string actors = array_of(json, "actors");
    static const std::regex actor(
        R"(\{"actor":([0-9]+),"caster_start":([0-9]+),"caster_count":([0-9]+),"receiver_start":([0-9]+),)"
        R"("receiver_count":([0-9]+),"bounds":\[([^\]]*)\],"light":\[([^\]]*)\]\})");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(actors, m, std::regex(R"(\[(.*)\])"))) << json;
    const std::string inner = m[1].str();
    ASSERT_TRUE(std::regex_match(inner, m, actor)) << "exactly one actor: " << json;
    EXPECT_NE(m[1].str(), "0");
    EXPECT_EQ(m[3].str(), "0");
    EXPECT_EQ(m[5].str(), "3");
    const std::size_t receiver_start = std::stoul(m[4].str());
    const std::vector<float> bounds = numbers(m[6].str());
    ASSERT_EQ(bounds.size(), 4u);
    EXPECT_EQ(bounds[2], 128.0f);
    EXPECT_EQ(bounds[3], 1.0f / 128.0f);

    // Its receiver's vertices, as the light (straight down) projects them, lie inside its region.
    std::vector<std::vector<float>> vertices;
    const std::string list = array_of(json, "vertices");
    static const std::regex vertex(R"(\[([^\[\]]*)\])");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), vertex); it != std::sregex_iterator(); ++it)
        vertices.push_back(numbers((*it)[1].str()));
    ASSERT_GE(vertices.size(), receiver_start + 3);
    for (std::size_t v = receiver_start; v < receiver_start + 3; ++v) {
        ASSERT_EQ(vertices[v].size(), 8u);
        EXPECT_GE(vertices[v][0], bounds[0]);
        EXPECT_LE(vertices[v][0], bounds[0] + bounds[2]);
        EXPECT_GE(vertices[v][2], bounds[1]);
        EXPECT_LE(vertices[v][2], bounds[1] + bounds[2]);
    }
    // The on-screen draw only: actor 0, its three vertices.
    EXPECT_EQ(array_of(json, "draws"), "[[0,0,3]]") << json;

    // Every scene frame: one receiver and the off-screen draw as the one unresolved range, and no
    // receiver the frame could not resolve.
    // The skinned actor's face: its three vertices keyed as shadow casters every scene frame, each
    // found where it stood in the frame before from the second on.
    std::istringstream in(test_support::read_file(folder.path() / "trace.tsv"));
    int scenes = 0, motions = 0;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> columns;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
        if (columns.empty()) continue;
        EXPECT_NE(columns[0], "enhanced-shadow-missing") << line;
        if (columns[0] == "enhanced-caster-motion" && columns.size() >= 5) {
            EXPECT_EQ(columns[3], "3") << line;
            EXPECT_EQ(columns[4], motions == 0 ? "0" : "3") << line;
            motions += 1;
        }
        if (columns[0] != "enhanced-shadow-scene" || columns.size() < 5) continue;
        scenes += 1;
        EXPECT_EQ(columns[3], "1") << line;
        EXPECT_EQ(columns[4], "1") << line;
    }
    EXPECT_GE(scenes, 3);
    EXPECT_EQ(motions, scenes);
}

// The blob's three vertex records are keyed to their receiver: drawn under the shadows' captured
// camera, each scene frame's draw keys hold three 'SHAD' keys of the actor the shadow belongs to,
// each found where it stood in the frame before from the second frame on, and unmoved.
TEST(EnhancedShadowsRun, TheBlobsVerticesCarryTheirReceiversKeys) {
    test_support::TempFolder folder;
    const auto exit = run(folder, true);
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string json = test_support::read_file(folder.path() / "shadow.json");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(json, m, std::regex(R"("actor":([0-9]+))"))) << json;
    const std::string actor = m[1].str();

    const std::string trace = test_support::read_file(folder.path() / "trace.tsv");
    const auto rows = test_support::tsv_rows(trace, 0, "shadow-history");
    ASSERT_GE(rows.size(), 3u) << trace;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_GE(rows[i].size(), 7u);
        EXPECT_EQ(rows[i][3], actor) << "the receiver's object";
        EXPECT_EQ(rows[i][4], "3") << "its three vertex records";
        EXPECT_EQ(rows[i][5], i == 0 ? "0" : "3") << "with their transforms of the frame before";
        EXPECT_EQ(rows[i][6], "0") << "where they stood";
    }
}

// The renderer draws the frames' shadows: each display frame of a scene frame registers the
// actor's one receiver, and the game's blob draw is replaced by it. The interpolation trace makes
// every enhanced-shadow failure stop the run, so a clean end means none happened.
TEST(EnhancedShadowsRun, TheRendererDrawsEachFramesReceiverInPlaceOfTheBlob) {
    test_support::TempFolder folder;
    const auto exit = run(folder, true);
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_EQ(exit.stderr_text.find("Enhanced shadows:"), std::string::npos) << exit.stderr_text;
    EXPECT_EQ(test_support::read_file(folder.path() / "support.log").find("failure=enhanced-shadows"),
              std::string::npos);
    const std::string trace = test_support::read_file(folder.path() / "trace.tsv");
    const auto renders = test_support::tsv_rows(trace, 0, "enhanced-shadow-render");
    const auto draws = test_support::tsv_rows(trace, 0, "enhanced-shadow-draw");
    ASSERT_GE(renders.size(), 3u) << trace;
    for (const auto& row : renders) {
        ASSERT_GE(row.size(), 10u);
        EXPECT_EQ(row[3], "1");    // actors
        EXPECT_EQ(row[4], "1");    // receiver draws
        EXPECT_EQ(row[5], "512");  // mask size
    }
    ASSERT_GE(draws.size(), 3u) << trace;
    for (const auto& row : draws) {
        ASSERT_GE(row.size(), 10u);
        EXPECT_EQ(row[4], "3");  // the blob's one triangle
        EXPECT_EQ(row[5], "1");  // drawn inside its scissor
    }
}

TEST(EnhancedShadowsRun, WithoutInterpolationTheShadowsAloneAreCaptured) {
    test_support::TempFolder folder;
    const auto exit = run(folder, true, "original");
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    ASSERT_TRUE(fs::exists(folder.path() / "shadow.json"));
    EXPECT_EQ(array_of(test_support::read_file(folder.path() / "shadow.json"), "draws"), "[[0,0,3]]");
    const std::string trace = test_support::read_file(folder.path() / "trace.tsv");
    EXPECT_NE(trace.find("enhanced-caster-motion\t"), std::string::npos);
    EXPECT_EQ(trace.find("history-stage\t"), std::string::npos) << "no interpolation stage ran";
}

TEST(EnhancedShadowsRun, OriginalShadowsLeaveTheCaptureUnwritten) {
    test_support::TempFolder folder;
    const auto exit = run(folder, false);
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_FALSE(fs::exists(folder.path() / "shadow.json"));
    EXPECT_EQ(test_support::read_file(folder.path() / "trace.tsv").find("enhanced-shadow-scene"), std::string::npos);
}

}  // namespace
}  // namespace zvk::boot::native
