// Texture packs end to end: a probe run of the game program on the test cartridge uploads the
// frame's texture through the texture cache (its trace shows the upload and the batch), and the
// harness, over that run's RAM capture, draws the frame with a pack that replaces the cartridge's
// 16 x 16 texture by a 32 x 32 blue image, and dumps that texture.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "render/resources/replacement_database.h"
#include "render/resources/testing/image_writer.h"
#include "render/resources/testing/zip_writer.h"
#include "tools/render_harness/harness_test_support.h"

namespace zvk::render_harness {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using testing::captureCartridge;
using testing::consoleHalf;
using testing::harness;
using testing::vulkanEnvironment;

constexpr std::uint32_t frameListBytes = 64;
constexpr std::size_t frameImage = 0x300000;  // the VI framebuffer the frame's list draws into
constexpr std::uint32_t frameWidth = 320;
constexpr std::uint32_t frameHeight = 240;
constexpr std::uint32_t blue = 0x003F;
// The rectangle that draws the 16 x 16 texture one texel per pixel.
constexpr std::uint32_t rectLeft = 136, rectTop = 36, rectSize = 16;

std::vector<std::vector<std::string>> traceEvents(const fs::path& trace) {
    std::vector<std::vector<std::string>> events;
    std::istringstream lines(read_file(trace));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> columns;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
        events.push_back(std::move(columns));
    }
    return events;
}

/// The hash under which the frame's list uploads its 16 x 16 texture, read from the workload the
/// harness records for it while rendering it.
std::uint64_t textureHash(const test_support::TempFolder& folder, const fs::path& capture, const std::string& list) {
    const fs::path workload = folder / "workload.json";
    const auto exit = harness({"--rdram", capture.string(), "--display-list", list, "--render-to-ram", "1",
                               "--workload", workload.string(), "--game-hooks"},
                              vulkanEnvironment(folder, folder / "workload.log"));
    EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
    const json recorded = json::parse(read_file(workload));
    for (const json& record : recorded["textureRecords"]) {
        if (record["width"] == 16 && record["height"] == 16) return record["hash"].get<std::uint64_t>();
    }
    ADD_FAILURE() << "no 16 x 16 texture record";
    return 0;
}

std::string database(std::uint64_t hash, const std::string& path, const char* operation);

/// kiln.json naming one image for the hash; the image is read by the upload worker itself.
std::string database(std::uint64_t hash, const std::string& path) {
    return database(hash, path, "stall");
}

std::string database(std::uint64_t hash, const std::string& path, const char* operation) {
    return json{{"configuration", {{"hashVersion", 5}, {"defaultOperation", operation}}},
                {"textures", json::array({{{"path", path}, {"hashes", {{"kiln", Kiln::ReplacementDatabase::hashToString(hash)}}}}})}}
        .dump();
}

/// The frame the harness renders into RDRAM with the extra arguments, as console-order bytes of
/// the RAM image; the validation layer's log must stay empty.
std::string renderFrame(const test_support::TempFolder& folder, const fs::path& capture, const std::string& list,
                        std::vector<std::string> extra, const std::string& name) {
    const fs::path out = folder / (name + ".bin");
    const fs::path log = folder / (name + ".log");
    // The frame's list speaks the game's dialect: the game's own table runs it.
    std::vector<std::string> args = {"--rdram",        capture.string(), "--display-list", list,
                                     "--render-to-ram", "1",             "--rdram-out",    out.string(),
                                     "--game-hooks"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto exit = harness(args, vulkanEnvironment(folder, log));
    EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
    EXPECT_EQ(read_file(log), "") << name;
    const std::string ram = read_file(out);
    return ram.size() == rdramSize ? ram.substr(frameImage, std::size_t{frameWidth} * frameHeight * 2) : std::string();
}

bool insideRectangle(std::uint32_t x, std::uint32_t y) {
    return x >= rectLeft && x < rectLeft + rectSize && y >= rectTop && y < rectTop + rectSize;
}

/// The replaced frame is `colour` inside the texture's rectangle and the original frame everywhere else.
void expectReplaced(const std::string& frame, const std::string& original, std::uint16_t colour = blue) {
    ASSERT_EQ(frame.size(), original.size());
    std::size_t differing = 0;
    for (std::uint32_t y = 0; y < frameHeight; y++) {
        for (std::uint32_t x = 0; x < frameWidth; x++) {
            const std::size_t at = (std::size_t{y} * frameWidth + x) * 2;
            if (insideRectangle(x, y)) {
                EXPECT_EQ(consoleHalf(frame, at), colour) << x << ", " << y;
            } else {
                differing += consoleHalf(frame, at) != consoleHalf(original, at) ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(differing, 0u);
}

/// A probe capture of the cartridge (with its interpolation trace), its frame's list and the hash
/// of its 16 x 16 texture.
class TexturePackRun : public ::testing::Test {
protected:
    void SetUp() override {
        list = captureCartridge(folder, capture, "render.frameDisplayList", frameListBytes,
                                {{"ZVK_KILN_INTERPOLATION_TRACE", trace.string()}});
        ASSERT_FALSE(list.empty());
        hash = textureHash(folder, capture, list);
        ASSERT_NE(hash, 0u);
    }

    test_support::TempFolder folder;
    const fs::path capture = folder / "rdram.bin";
    const fs::path trace = folder / "interpolation.tsv";
    std::string list;
    std::uint64_t hash = 0;
};

// The probe's trace names the frame's texture upload ("texture-new": size, format, decoding on,
// the hash) and the upload worker's batch; over its capture a directory pack turns the texture's
// rectangle blue and leaves every other pixel, and unloading it after the first frame brings the
// cartridge's texture back in the second.
TEST_F(TexturePackRun, ADirectoryPackReplacesTheCartridgeTextureUntilUnloaded) {

    std::size_t uploads = 0;
    std::size_t batches = 0;
    for (const auto& columns : traceEvents(trace)) {
        ASSERT_EQ(columns.size(), 10u);
        if (columns[0] == "texture-new" && columns[8] == std::to_string(hash)) {
            uploads++;
            EXPECT_EQ(columns[3], "16");  // width
            EXPECT_EQ(columns[4], "16");  // height
            EXPECT_EQ(columns[5], "0");   // RGBA
            EXPECT_EQ(columns[6], "2");   // 16 bits
            EXPECT_EQ(std::stod(columns[7]), 1.0);  // decoded on the GPU
        }
        if (columns[0] == "texture-batch") {
            batches++;
            EXPECT_GE(std::stoul(columns[3]), 1u) << "a batch uploads something";
        }
    }
    EXPECT_EQ(uploads, 1u) << "once per hash";
    EXPECT_GE(batches, 1u);

    const fs::path pack = folder / "pack";
    fs::create_directories(pack / "images");
    test_support::write_file(pack / "kiln.json", database(hash, "images/blue"));
    test_support::write_file(pack / "images" / "blue.png", Kiln::solidPng(32, 32, 0x0000FFFF));

    const std::string original = renderFrame(folder, capture, list, {}, "original");
    ASSERT_FALSE(original.empty());
    // The cartridge's texture in its first frame: four 8 x 8 quadrants, red, blue, white, yellow.
    for (std::uint32_t t = 0; t < rectSize; t++) {
        for (std::uint32_t s = 0; s < rectSize; s++) {
            const std::uint16_t texel = t < 8 ? (s < 8 ? 0xF801 : 0x003F) : (s < 8 ? 0xFFFF : 0xFFC1);
            ASSERT_EQ(consoleHalf(original, (std::size_t{rectTop + t} * frameWidth + rectLeft + s) * 2), texel)
                << s << ", " << t;
        }
    }
    const std::string replaced = renderFrame(folder, capture, list, {"--texture-pack", pack.string()}, "replaced");
    expectReplaced(replaced, original);
    const std::string unloaded =
        renderFrame(folder, capture, list, {"--texture-pack", pack.string(), "--unload"}, "unloaded");
    ASSERT_EQ(unloaded.size(), original.size());
    std::size_t differing = 0;
    for (std::size_t at = 0; at < unloaded.size(); at += 2) {
        if (consoleHalf(unloaded, at) != consoleHalf(original, at) && differing++ < 8) {
            ADD_FAILURE() << "pixel " << at / 2 % frameWidth << ", " << at / 2 / frameWidth << ": " << std::hex
                          << consoleHalf(unloaded, at) << " not " << consoleHalf(original, at);
        }
    }
    EXPECT_EQ(differing, 0u);
}

// The same pack as a zip archive, its database deflated and its image in Zstandard, listed after
// a directory pack that maps the hash to a red image: the later pack supplies the image. A list
// whose second path is missing loads nothing.
TEST_F(TexturePackRun, AZipPackWithDeflateAndZstandardEntriesReplacesTheTexture) {

    Kiln::ZipWriter zip;
    zip.add("kiln.json", database(hash, "blue.png"), 8);
    zip.add("blue.png", Kiln::solidPng(32, 32, 0x0000FFFF), 93);
    const fs::path archive = test_support::write_file(folder / "pack.zip", zip.finish());
    const fs::path earlier = folder / "earlier";
    fs::create_directories(earlier);
    test_support::write_file(earlier / "kiln.json", database(hash, "red"));
    test_support::write_file(earlier / "red.png", Kiln::solidPng(32, 32, 0xFF0000FF));

    const std::string original = renderFrame(folder, capture, list, {}, "original");
    ASSERT_FALSE(original.empty());
    const std::string replaced = renderFrame(
        folder, capture, list, {"--texture-pack", earlier.string(), "--texture-pack", archive.string()}, "zip");
    expectReplaced(replaced, original);

    const fs::path log = folder / "missing.log";
    const auto exit = harness({"--rdram", capture.string(), "--display-list", list, "--render-to-ram", "1",
                               "--texture-pack", archive.string(), "--texture-pack", (folder / "none").string()},
                              vulkanEnvironment(folder, log));
    EXPECT_EQ(exit.exit_code, 2);
    EXPECT_EQ(exit.stderr_text, "Failed to identify what type of filesystem the path is.\n"
                                "render harness: cannot load the texture packs\n");
}

// Over the probe's capture, --texture-dump writes the set of files of the cartridge's texture
// under its hash: its RDRAM bytes are the 16 x 16 RGBA16 image (512 bytes in the console's order),
// with the load's and the tile's parameters; it has no palette. A folder that does not exist is
// refused.
TEST_F(TexturePackRun, TheTextureDumpOfTheCartridgeFrameHoldsItsImage) {
    const fs::path dump = folder / "dump";
    fs::create_directories(dump);
    ASSERT_FALSE(renderFrame(folder, capture, list, {"--texture-dump", dump.string()}, "dumped").empty());

    char base[32];
    std::snprintf(base, sizeof base, "%016llx.v5", static_cast<unsigned long long>(hash));
    const std::string image = read_file(dump / (std::string(base) + ".rice.rdram"));
    ASSERT_EQ(image.size(), 512u);
    for (std::uint32_t t = 0; t < rectSize; t++) {
        for (std::uint32_t s = 0; s < rectSize; s++) {
            const std::uint16_t texel = t < 8 ? (s < 8 ? 0xF801 : 0x003F) : (s < 8 ? 0xFFFF : 0xFFC1);
            ASSERT_EQ(consoleHalf(image, (std::size_t{t} * rectSize + s) * 2), texel) << s << ", " << t;
        }
    }
    EXPECT_EQ(read_file(dump / (std::string(base) + ".tmem")).size(), 4096u);
    const json tile = json::parse(read_file(dump / (std::string(base) + ".tile.json")));
    EXPECT_EQ(tile["width"], 16);
    EXPECT_EQ(tile["height"], 16);
    EXPECT_EQ(tile["tlut"], "None");
    EXPECT_EQ(tile["tile"]["siz"], 2);
    const json load = json::parse(read_file(dump / (std::string(base) + ".rice.json")));
    EXPECT_EQ(load["texture"]["siz"], 2);
    EXPECT_FALSE(fs::exists(dump / (std::string(base) + ".rice.palette.json")));

    const auto exit = harness({"--rdram", capture.string(), "--display-list", list, "--render-to-ram", "1",
                               "--texture-dump", (folder / "none").string()},
                              vulkanEnvironment(folder, folder / "none.log"));
    EXPECT_EQ(exit.exit_code, 2);
    EXPECT_EQ(exit.stderr_text, "render harness: --texture-dump " + (folder / "none").string() + " is not a folder\n");
}

// A directory pack that streams the texture's image and has a 2 x 2 green image of it in its
// low-mip cache: while the stream is pending the frame shows the low-mip image (shown with an
// image the stream worker cannot decode, so it never arrives), and once the harness has waited
// for the streaming the frame shows the streamed blue image.
TEST_F(TexturePackRun, AStreamedImageShowsItsLowMipImageUntilItArrives) {
    Kiln::LowMipEntry lowMip;
    lowMip.path = "full.png";
    lowMip.width = 2;
    lowMip.height = 2;
    lowMip.levels = {std::string(512, '\0')};
    for (const std::size_t row : {0u, 256u}) {
        for (std::size_t i = row; i < row + 8; i += 4) lowMip.levels[0].replace(i, 4, std::string("\x00\xFF\x00\xFF", 4));
    }
    lowMip.rowPitches = {256};
    std::string lowMipFile;
    Kiln::appendLowMipEntry(lowMipFile, lowMip);
    const auto streamingPack = [&](const std::string& name, const std::string& image) {
        const fs::path pack = folder / name;
        fs::create_directories(pack);
        test_support::write_file(pack / "kiln.json", database(hash, "full", "stream"));
        test_support::write_file(pack / "kiln-low-mip-cache.bin", lowMipFile);
        test_support::write_file(pack / "full.png", image);
        return pack;
    };
    const fs::path pending = streamingPack("pending", "\x89PNG that never decodes");
    const fs::path streamed = streamingPack("streamed", Kiln::solidPng(32, 32, 0x0000FFFF));

    const std::string original = renderFrame(folder, capture, list, {}, "original");
    ASSERT_FALSE(original.empty());
    constexpr std::uint16_t green = 0x07C1;
    const std::string lowMipFrame =
        renderFrame(folder, capture, list, {"--texture-pack", pending.string(), "--stream-wait"}, "pending");
    expectReplaced(lowMipFrame, original, green);
    const std::string streamedFrame =
        renderFrame(folder, capture, list, {"--texture-pack", streamed.string(), "--stream-wait"}, "streamed");
    expectReplaced(streamedFrame, original, blue);
}

}  // namespace
}  // namespace zvk::render_harness
