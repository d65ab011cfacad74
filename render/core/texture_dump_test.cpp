#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "render/core/rdp.h"
#include "render/core/state.h"
#include "render/core/texture_cache.h"
#include "render/core/texture_upload.h"
#include "tools/test_support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zvk::test_support::read_file;

/// A State over a small RAM image (host-order words) with the dump directory set.
struct DumpFixture {
    zvk::test_support::TempFolder folder;
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x10000);
    Kiln::State state{ram.data(), ram.size(), nullptr, {}};
    Kiln::TextureCache cache;
    Kiln::TileDescriptor tile;

    DumpFixture() {
        for (std::size_t i = 0; i < ram.size(); i++) ram[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
        state.textureCache = &cache;
        state.setTextureDumpDirectory(folder.path());
        tile.siz = 2;
        tile.line = 4;
        tile.tmem = 0;
    }
    /// A tile load of a 16 x 16 16-bit image at `address` into TMEM word 0.
    void loadTile(std::uint32_t address, std::uint16_t imageWidth = 16) {
        Kiln::LoadOperation& load = state.rdp->loadRecords[0];
        load = {};
        load.kind = 0;
        load.textureImage = {address, 0, 2, imageWidth};
        load.tile = tile;
        load.tile.lrs = 15 << 2;
        load.tile.lrt = 15 << 2;
    }
    void dump(std::uint64_t hash, std::uint32_t tlut = 0) {
        state.textureUploadTracker.dumpTexture(hash, state, tile, 16, 16, tlut);
    }
    fs::path file(std::uint64_t hash, const char* extension) const {
        return folder / (Kiln::TextureUploadTracker::dumpBaseName(hash) + extension);
    }
    /// The RAM image's bytes from `address` in the console's order.
    std::string consoleBytes(std::uint32_t address, std::size_t count) const {
        std::string bytes;
        for (std::size_t i = 0; i < count; i++) bytes.push_back(static_cast<char>(ram[(address + i) ^ 3]));
        return bytes;
    }
};

// The files of one image: its TMEM, the RDRAM bytes its tile load read (console order) with the
// load's parameters, and the tile; no palette files without a palette.
TEST(TextureDump, WritesTheImageItsLoadAndItsTile) {
    DumpFixture f;
    EXPECT_EQ(Kiln::TextureUploadTracker::dumpBaseName(0x1234), "0000000000001234.v5");
    for (std::size_t i = 0; i < f.state.rdp->tmem.size(); i++) f.state.rdp->tmem[i] = static_cast<std::uint8_t>(i);
    f.loadTile(0x1000);
    f.dump(0x1234);

    EXPECT_EQ(read_file(f.folder / "0000000000001234.v5.tmem"),
              std::string(reinterpret_cast<const char*>(f.state.rdp->tmem.data()), 4096));
    EXPECT_EQ(read_file(f.file(0x1234, ".rice.rdram")), f.consoleBytes(0x1000, 512));
    const json load = json::parse(read_file(f.file(0x1234, ".rice.json")));
    EXPECT_EQ(load["type"], "Tile");
    EXPECT_EQ(load["texture"], (json{{"address", 0x1000}, {"fmt", 0}, {"siz", 2}, {"width", 16}}));
    EXPECT_EQ(load["tile"]["lrs"], 60);
    const std::string tileText = read_file(f.file(0x1234, ".tile.json"));
    const json tile = json::parse(tileText);
    EXPECT_EQ(tileText, tile.dump(4) + "\n") << "pretty printed with an indent of 4";
    EXPECT_EQ(tile["tlut"], "None");
    EXPECT_EQ(tile["width"], 16);
    EXPECT_EQ(tile["height"], 16);
    EXPECT_EQ(tile["tile"]["line"], 4);
    EXPECT_FALSE(fs::exists(f.file(0x1234, ".rice.palette.json")));
    EXPECT_FALSE(fs::exists(f.file(0x1234, ".rice.palette.rdram")));
    f.dump(0x1235, 0x4000);
    EXPECT_EQ(json::parse(read_file(f.file(0x1235, ".tile.json")))["tlut"], "None") << "no palette mode";
}

// A palette texture also writes the TLUT load's bytes and parameters; its mode is named.
TEST(TextureDump, APaletteTextureWritesItsPaletteLoad) {
    DumpFixture f;
    f.tile.siz = 0;
    f.tile.palette = 2;
    f.loadTile(0x2000);
    Kiln::LoadOperation& palette = f.state.rdp->loadRecords[256 + 2 * 16];
    palette.kind = 2;
    palette.textureImage = {0x3000, 0, 2, 16};
    palette.tile.lrs = 15 << 2;  // 16 entries of one row
    f.dump(0x77, 0x8000);
    EXPECT_EQ(read_file(f.file(0x77, ".rice.palette.rdram")), f.consoleBytes(0x3000, 128));
    EXPECT_EQ(json::parse(read_file(f.file(0x77, ".rice.palette.json")))["type"], "TLUT");
    EXPECT_EQ(json::parse(read_file(f.file(0x77, ".tile.json")))["tlut"], "RGBA16");
    f.dump(0x78, 0xC000);
    EXPECT_EQ(json::parse(read_file(f.file(0x78, ".tile.json")))["tlut"], "IA16");
}

// An image uploaded twice is written once; after dumping starts again it is written again.
TEST(TextureDump, EachImageOnceBetweenTwoStarts) {
    DumpFixture f;
    f.loadTile(0x1000);
    Kiln::TextureRecord record{};
    record.tile = f.tile;
    const std::uint64_t hash = f.state.textureUploadTracker.uploadTMEM(f.state, record, f.cache, 1, 16, 16, 0);
    const fs::path tmem = f.file(hash, ".tmem");
    ASSERT_TRUE(fs::exists(tmem));
    fs::remove(tmem);
    EXPECT_EQ(f.state.textureUploadTracker.uploadTMEM(f.state, record, f.cache, 2, 16, 16, 0), hash);
    EXPECT_FALSE(fs::exists(tmem)) << "written once";
    EXPECT_TRUE(f.state.textureUploadTracker.dumpedHashes().contains(hash));

    f.state.setTextureDumpDirectory({});
    EXPECT_EQ(f.state.textureDumpEnabled, 0);
    f.state.textureUploadTracker.uploadTMEM(f.state, record, f.cache, 3, 16, 16, 0);
    EXPECT_FALSE(fs::exists(tmem)) << "stopped";
    EXPECT_TRUE(f.state.textureUploadTracker.dumpedHashes().contains(hash)) << "stopping keeps the set";

    f.state.setTextureDumpDirectory(f.folder.path());
    EXPECT_EQ(f.state.textureDumpEnabled, 1);
    f.state.textureUploadTracker.uploadTMEM(f.state, record, f.cache, 4, 16, 16, 0);
    EXPECT_TRUE(fs::exists(tmem)) << "written again after a new start";
}

// Load parameters are the game's: a range that leaves the RAM image, or a block whose end lies
// before its start, writes no bytes file (and reads nothing outside the image); the load's
// parameters are still written.
TEST(TextureDump, RangesOutsideTheRamImageWriteNoBytes) {
    DumpFixture f;
    f.loadTile(0x10000 - 256);  // 512 bytes from 256 before the end
    f.dump(1);
    EXPECT_FALSE(fs::exists(f.file(1, ".rice.rdram")));
    EXPECT_TRUE(fs::exists(f.file(1, ".rice.json")));
    EXPECT_TRUE(fs::exists(f.file(1, ".tmem")));

    f.loadTile(0xFFFFFF00);
    f.dump(2);
    EXPECT_FALSE(fs::exists(f.file(2, ".rice.rdram"))) << "an address that wraps";

    Kiln::LoadOperation& block = f.state.rdp->loadRecords[0];
    block = {};
    block.kind = 1;
    block.textureImage = {0x100, 0, 2, 16};
    block.tile.siz = 2;
    block.tile.uls = 40;
    block.tile.lrs = 8;
    f.dump(3);
    EXPECT_FALSE(fs::exists(f.file(3, ".rice.rdram")));
    EXPECT_EQ(json::parse(read_file(f.file(3, ".rice.json")))["type"], "Block");

    f.loadTile(0);
    f.state.rdp->loadRecords[256] = {};
    f.state.rdp->loadRecords[256].kind = 2;
    f.state.rdp->loadRecords[256].textureImage = {0x10000 - 8, 0, 2, 4};
    f.state.rdp->loadRecords[256].tile.lrs = 255 << 2;
    f.tile.siz = 2;
    f.dump(4, 0x8000);
    EXPECT_FALSE(fs::exists(f.file(4, ".rice.palette.rdram")));
    EXPECT_TRUE(fs::exists(f.file(4, ".rice.palette.json")));
    EXPECT_TRUE(fs::exists(f.file(4, ".rice.rdram")));
}

// A dump folder that cannot be written to writes nothing and fails nothing.
TEST(TextureDump, AMissingFolderIsSkippedSilently) {
    DumpFixture f;
    f.state.setTextureDumpDirectory(f.folder / "missing");
    f.loadTile(0x1000);
    f.dump(5);
    EXPECT_FALSE(fs::exists(f.folder / "missing"));
}

}  // namespace
