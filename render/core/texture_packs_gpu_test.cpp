// Texture packs with the upload worker on lavapipe under validation: replacement images read by the
// worker or handed over as stream results reach the slots of the textures they replace, low-mip
// images stand in for streamed ones, the budget evicts what no slot uses, unloading brings the
// game's textures back; and DDS, PNG and low-mip images arrive on the GPU as their files hold them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "render/core/replacement_image.h"
#include "render/core/testing/texture_cache_fixture.h"
#include "render/core/texture_descs.h"
#include "render/core/texture_upload.h"
#include "render/resources/testing/image_writer.h"
#include "tools/test_support/test_support.h"

namespace Kiln {
namespace {

namespace fs = std::filesystem;
namespace test_support = zvk::test_support;
using nlohmann::json;

constexpr std::uint32_t red = 0xFF0000FF;
constexpr std::uint32_t green = 0x00FF00FF;

json entry(const std::string& path, std::uint64_t hash, const char* operation, const char* shift = "half") {
    return {{"path", path},
            {"hashes", {{"kiln", ReplacementDatabase::hashToString(hash)}}},
            {"operation", operation},
            {"shift", shift}};
}

/// A 16 x 16 16-bit RGBA TMEM image and the hash its upload goes under.
struct TmemImage {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(tmemSize);
    TileDescriptor tile;
    std::uint64_t hash = 0;

    explicit TmemImage(std::uint8_t seed) {
        for (std::size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
        tile.fmt = 0;
        tile.siz = 2;
        tile.line = 4;
        hash = hashTMEM(bytes.data(), tile, 16, 16, 0, TextureUploadTracker::hashVersion);
    }
};

class TexturePackGpuTest : public TextureCacheGpuTest {
protected:
    fs::path writePack(const std::string& name, const json& textures, std::uint32_t hashVersion = 5,
                       const char* defaultOperation = "stream") {
        const fs::path root = folder / name;
        fs::create_directories(root);
        const json configuration = {{"configurationVersion", 3},
                                    {"hashVersion", hashVersion},
                                    {"defaultOperation", defaultOperation}};
        test_support::write_file(root / "kiln.json",
                                 json{{"configuration", configuration}, {"textures", textures}}.dump());
        return root;
    }
    void upload(const TmemImage& image, std::uint64_t hash) {
        cache->queueGPUUploadTMEM(hash, 1, image.bytes.data(), image.bytes.size(), 16, 16, 0, image.tile, true);
    }
    /// Everything queued so far, checks and stream results included, has reached the slot table:
    /// they are taken with or before the batch of an upload queued after them.
    void settle() {
        cache->queueGPUUploadTMEM(++m_settleHash, 0, nullptr, 0, 1, 1, 0, {}, false);
        cache->waitForUploads();
    }
    TextureSlotMap::UseResult use(std::uint64_t hash) {
        TextureSlotMap::UseResult result;
        EXPECT_TRUE(cache->useTextureDetailed(hash, 1, result)) << hash;
        return result;
    }
    LoadedReplacement* replacementOf(std::uint64_t hash) {
        const TextureSlotMap::UseResult result = use(hash);
        std::lock_guard lock(cache->textureMutex);
        return cache->slotMap.replacementTextures.at(result.slot);
    }
    bool referenced(std::uint64_t hash) {
        const TextureSlotMap::UseResult result = use(hash);
        std::lock_guard lock(cache->textureMutex);
        return cache->slotMap.referencedReplacementBits.test(result.slot);
    }
    /// The first texel of a replacement's RGBA8 texture.
    std::uint32_t texel(LoadedReplacement* replacement) {
        const std::vector<std::uint8_t> rgba = readRGBA8(replacement->texture.get(), 1, 1);
        return std::uint32_t{rgba[0]} << 24 | std::uint32_t{rgba[1]} << 16 | std::uint32_t{rgba[2]} << 8 | rgba[3];
    }

    test_support::TempFolder folder;

private:
    std::uint64_t m_settleHash = 0x5E771E00;
};

// An image the worker reads itself, for a texture uploaded after the load and for one cached
// before it (found again by the load's lookup), and through a pack of hash version 4, whose hash
// differs from the slot's.
TEST_F(TexturePackGpuTest, StalledImagesReplaceTheSlotsOfTheirTextures) {
    const TmemImage before(1);
    const TmemImage after(2);
    upload(before, before.hash);
    cache->waitForUploads();

    // A colour-index image of two palette entries, whose version-4 hash is not the slot's.
    TmemImage indexed(3);
    std::fill(indexed.bytes.begin(), indexed.bytes.begin() + 2048, std::uint8_t{0x12});
    indexed.tile.fmt = 2;
    indexed.tile.siz = 0;
    indexed.tile.line = 1;
    const std::uint64_t indexedHash = hashTMEM(indexed.bytes.data(), indexed.tile, 16, 16, 0x8000, 5);
    const std::uint64_t version4 = hashTMEM(indexed.bytes.data(), indexed.tile, 16, 16, 0x8000, 4);
    ASSERT_NE(indexedHash, version4);

    // The default operation itself is auto: the worker reads such an image as it does a stall.
    const fs::path current = writePack("current",
                                       json::array({entry("red", before.hash, "stall", "none"),
                                                    entry("green", after.hash, "auto")}),
                                       5, "auto");
    test_support::write_file(current / "red.png", solidPng(32, 16, red));
    test_support::write_file(current / "green.png", solidPng(64, 64, green));
    const fs::path old = writePack("old", json::array({entry("old", version4, "stall")}), 4);
    test_support::write_file(old / "old.png", solidPng(16, 16, green));
    ASSERT_TRUE(cache->loadReplacementDirectory(std::vector<ReplacementDirectory>{{old, {}}, {current, {}}}));
    upload(after, after.hash);
    cache->queueGPUUploadTMEM(indexedHash, 1, indexed.bytes.data(), tmemSize, 16, 16, 0x8000, indexed.tile, true);
    settle();

    TextureSlotMap::UseResult result = use(before.hash);
    EXPECT_TRUE(result.hasReplacement);
    EXPECT_EQ(result.scale, (std::array<float, 2>{2.0f, 1.0f}));
    EXPECT_EQ(result.sizes, (std::array<float, 3>{32.0f, 16.0f, 1.0f}));
    EXPECT_FALSE(result.shifted);
    EXPECT_TRUE(referenced(before.hash));
    EXPECT_EQ(texel(replacementOf(before.hash)), red);

    result = use(after.hash);
    EXPECT_TRUE(result.hasReplacement) << "an auto operation is read like a stall";
    EXPECT_EQ(result.scale, (std::array<float, 2>{4.0f, 4.0f}));
    EXPECT_TRUE(result.shifted);
    EXPECT_EQ(texel(replacementOf(after.hash)), green);

    result = use(indexedHash);
    EXPECT_TRUE(result.hasReplacement) << "the version-4 match reaches the slot it was made for";
    EXPECT_EQ(texel(replacementOf(indexedHash)), green);

    const ReplacementMap& map = cache->slotMap.replacementMap;
    const std::uint64_t bytes = 16 * 256 + 64 * 256 + 16 * 256;
    EXPECT_EQ(map.cachedMemory, bytes);
    EXPECT_EQ(map.residency.bytesInUse, bytes);

    // Switched off, the slots show the game's textures; unloaded, they are the game's again.
    cache->toggleReplacementsEnabled();
    EXPECT_FALSE(use(before.hash).hasReplacement);
    cache->toggleReplacementsEnabled();
    cache->clearReplacements();
    EXPECT_FALSE(use(before.hash).hasReplacement);
    EXPECT_EQ(use(after.hash).scale, (std::array<float, 2>{1.0f, 1.0f}));
    {
        std::lock_guard lock(cache->textureMutex);
        EXPECT_EQ(cache->slotMap.pendingReplacementDeletion.size(), 3u) << "kept until no holder draws with them";
    }
    cache->holdTextures();
    cache->releaseTextures();
    std::lock_guard lock(cache->textureMutex);
    EXPECT_TRUE(cache->slotMap.pendingReplacementDeletion.empty());
}

/// A stream worker's result for the path, its image uploaded on the copy worker.
void deliver(TextureCache& cache, RenderWorker& copy, std::uint32_t packIndex, const std::string& path,
             const std::string& file, bool preload = false) {
    std::unique_ptr<rhi::RenderBuffer> buffer;
    std::unique_ptr<LoadedReplacement> texture;
    {
        const WorkerCommandScope scope(copy);
        texture = TextureCache::loadTextureFromBytes(*copy.device, *copy.commandList,
                                                     reinterpret_cast<const std::uint8_t*>(file.data()), file.size(),
                                                     buffer);
    }
    ASSERT_NE(texture, nullptr);
    {
        std::lock_guard lock(cache.uploadQueueMutex);
        cache.streamResultQueue.push_back({std::move(texture), packIndex, path, preload});
    }
    cache.uploadQueueChanged.notify_all();
}

// A streamed image is requested once for both textures that wait for it; until it arrives they
// show the pack's low-mip image, which counts as no use, and then both show the streamed one.
TEST_F(TexturePackGpuTest, StreamedImagesShowTheirLowMipImageUntilTheyArrive) {
    const TmemImage first(4);
    const TmemImage second(5);
    const fs::path root = writePack("stream", json::array({entry("shared", first.hash, "stream"),
                                                           entry("shared", second.hash, "stream")}));
    test_support::write_file(root / "shared.png", solidPng(32, 32, green));
    LowMipEntry lowMip;
    lowMip.path = "shared.png";
    lowMip.width = 2;
    lowMip.height = 2;
    lowMip.levels = {std::string(512, '\0'), std::string(256, '\0')};
    for (std::size_t i = 0; i < 8; i += 4) std::memcpy(lowMip.levels[0].data() + i, "\xFF\x00\x00\xFF", 4);
    for (std::size_t i = 256; i < 264; i += 4) std::memcpy(lowMip.levels[0].data() + i, "\xFF\x00\x00\xFF", 4);
    lowMip.rowPitches = {256, 256};
    std::string lowMipFile;
    appendLowMipEntry(lowMipFile, lowMip);
    test_support::write_file(root / "kiln-low-mip-cache.bin", lowMipFile);
    ASSERT_TRUE(cache->loadReplacementDirectory(ReplacementDirectory{root, {}}));
    EXPECT_EQ(cache->slotMap.replacementMap.cachedMemory, 768u) << "the low-mip image's levels";

    upload(first, first.hash);
    upload(second, second.hash);
    settle();
    for (const std::uint64_t hash : {first.hash, second.hash}) {
        const TextureSlotMap::UseResult result = use(hash);
        EXPECT_TRUE(result.hasReplacement);
        EXPECT_EQ(result.sizes, (std::array<float, 3>{2.0f, 2.0f, 2.0f}));
        EXPECT_TRUE(result.replacementHasMips);
        EXPECT_FALSE(referenced(hash));
    }
    EXPECT_EQ(texel(replacementOf(first.hash)), red) << "the low-mip cache's own texels";
    {
        std::lock_guard lock(cache->streamMutex);
        ASSERT_EQ(cache->streamQueue.size(), 1u);
        EXPECT_EQ(cache->streamQueue[0].path, "shared.png");
        EXPECT_FALSE(cache->streamQueue[0].preload);
    }
    {
        std::lock_guard lock(cache->packMutex);
        EXPECT_EQ(cache->slotMap.replacementMap.packs[0].waitingEntries.count("shared.png"), 2u);
    }

    deliver(*cache, *copyWorker, 0, "shared.png", solidPng(32, 32, green));
    settle();
    for (const std::uint64_t hash : {first.hash, second.hash}) {
        EXPECT_EQ(use(hash).sizes, (std::array<float, 3>{32.0f, 32.0f, 1.0f}));
        EXPECT_TRUE(referenced(hash));
    }
    EXPECT_EQ(replacementOf(first.hash), replacementOf(second.hash));
    EXPECT_EQ(texel(replacementOf(second.hash)), green);
    std::lock_guard lock(cache->packMutex);
    EXPECT_TRUE(cache->slotMap.replacementMap.packs[0].waitingEntries.empty());
}

// Images that no slot uses are evicted after a batch once the cached bytes pass the budget, the
// least recently released first; a preloaded image and the images in use stay.
TEST_F(TexturePackGpuTest, TheBudgetEvictsUnusedImagesAfterABatch) {
    const TmemImage a(6);
    const TmemImage b(7);
    const fs::path root = writePack("budget", json::array({entry("a", a.hash, "stall"), entry("b", b.hash, "stall"),
                                                           entry("p", 0x9999, "preload")}));
    for (const char* name : {"a.png", "b.png", "p.png"}) test_support::write_file(root / name, solidPng(16, 16, red));
    ASSERT_TRUE(cache->loadReplacementDirectory(ReplacementDirectory{root, {}}));
    {
        std::lock_guard lock(cache->streamMutex);
        ASSERT_EQ(cache->streamQueue.size(), 1u);
        cache->streamQueue.clear();  // served below as a stream worker would
    }
    deliver(*cache, *copyWorker, 0, "p.png", solidPng(16, 16, green), true);
    upload(a, a.hash);
    upload(b, b.hash);
    settle();
    ReplacementMap& map = cache->slotMap.replacementMap;
    {
        std::lock_guard lock(cache->textureMutex);
        EXPECT_EQ(map.cachedMemory, 3u * 16 * 256);
        EXPECT_EQ(map.residency.bytesInUse, 3u * 16 * 256);
        map.cachedMemoryLimit = 2 * 16 * 256;
    }
    // Both slots go unused long enough to be evicted, a's first: b was looked up later.
    TextureSlotMap::UseResult looked;
    cache->useTextureDetailed(b.hash, 5, looked);
    std::vector<std::uint64_t> evicted;
    ASSERT_TRUE(cache->evict(200, evicted));
    settle();
    std::lock_guard packLock(cache->packMutex);
    std::lock_guard lock(cache->textureMutex);
    EXPECT_EQ(map.getFromRelativePath(0, "a.png"), nullptr);
    EXPECT_NE(map.getFromRelativePath(0, "b.png"), nullptr) << "within the budget once a went";
    EXPECT_NE(map.getFromRelativePath(0, "p.png"), nullptr) << "a preloaded image is never evicted";
    EXPECT_EQ(map.cachedMemory, 2u * 16 * 256);
    EXPECT_EQ(map.residency.bytesInUse, 16u * 256);
    EXPECT_FALSE(map.packs[0].requestedPaths.contains("a.png")) << "it may be requested again";
    EXPECT_EQ(cache->slotMap.pendingReplacementDeletion.size(), 1u);
}

// An image that cannot be read or decoded leaves the slot as it was, and the next batch goes on.
TEST_F(TexturePackGpuTest, UndecodableImagesAreSkipped) {
    const TmemImage broken(8);
    const TmemImage good(9);
    const fs::path root = writePack("broken", json::array({entry("broken", broken.hash, "stall"),
                                                           entry("good", good.hash, "stall")}));
    test_support::write_file(root / "broken.png", "\x89PNG not really");
    test_support::write_file(root / "good.dds",
                             ddsFile([] {
                                 DdsHeader header;
                                 header.width = 8;
                                 header.height = 8;
                                 return header;
                             }(),
                                     std::string(32, '\x55')));
    ASSERT_TRUE(cache->loadReplacementDirectory(ReplacementDirectory{root, {}}));
    upload(broken, broken.hash);
    upload(good, good.hash);
    settle();
    EXPECT_FALSE(use(broken.hash).hasReplacement);
    const TextureSlotMap::UseResult result = use(good.hash);
    EXPECT_TRUE(result.hasReplacement);
    EXPECT_EQ(result.sizes, (std::array<float, 3>{8.0f, 8.0f, 1.0f}));
    EXPECT_EQ(replacementOf(good.hash)->format, rhi::RenderFormat::BC1_UNORM);
}

// A 64 x 64 DXT1 file's seven levels come back block for block, and a 100 x 10 PNG texel for texel.
TEST_F(TexturePackGpuTest, ImagesArriveOnTheGPUAsTheirFilesHoldThem) {
    std::string data;
    std::vector<std::string> levels;
    for (std::uint32_t i = 0, blocks = 16; i < 7; i++, blocks = std::max(1u, blocks / 2)) {
        std::string level(std::size_t{blocks} * blocks * 8, '\0');
        for (std::size_t k = 0; k < level.size(); k++) level[k] = static_cast<char>(k * 37 + i * 11);
        levels.push_back(level);
        data += level;
    }
    DdsHeader header;
    header.width = 64;
    header.height = 64;
    header.mipCount = 7;
    const std::string dds = ddsFile(header, data);
    std::unique_ptr<rhi::RenderBuffer> buffer;
    std::unique_ptr<LoadedReplacement> texture;
    {
        const WorkerCommandScope scope(*worker);
        texture = TextureCache::loadTextureFromBytes(*device, *worker->commandList,
                                                     reinterpret_cast<const std::uint8_t*>(dds.data()), dds.size(),
                                                     buffer);
    }
    ASSERT_NE(texture, nullptr);
    for (std::uint32_t i = 0, blocks = 16; i < 7; i++, blocks = std::max(1u, blocks / 2)) {
        const std::uint32_t side = std::max(1u, 64u >> i);
        const std::vector<std::uint8_t> read = readTextureLevel(*device, *worker, texture->texture.get(),
                                                                rhi::RenderFormat::BC1_UNORM, i, side, side, blocks * 4,
                                                                levels[i].size());
        EXPECT_EQ(std::memcmp(read.data(), levels[i].data(), levels[i].size()), 0) << "level " << i;
    }

    std::string rgba;
    for (std::uint32_t i = 0; i < 100 * 10; i++) rgba += std::string{char(i), char(i >> 3), char(i * 7), char(255)};
    const std::string png = pngFile({100, 10, 8, 6, rgba, {}});
    {
        const WorkerCommandScope scope(*worker);
        texture = TextureCache::loadTextureFromBytes(*device, *worker->commandList,
                                                     reinterpret_cast<const std::uint8_t*>(png.data()), png.size(),
                                                     buffer);
    }
    ASSERT_NE(texture, nullptr);
    const std::vector<std::uint8_t> texels = readRGBA8(texture->texture.get(), 100, 10);
    EXPECT_EQ(std::memcmp(texels.data(), rgba.data(), rgba.size()), 0);
}

// Choosing an image for a texture whose entry names another path overwrites the entry (path,
// hash text, auto operation, the given shift; the rice hash is lost) and the slot shows the new
// image; choosing an image already loaded for another texture shares it, without a second upload.
TEST_F(TexturePackGpuTest, AManualReplacementOverwritesTheEntryAndSharesLoadedImages) {
    const TmemImage first(10);
    const TmemImage second(11);
    json old = entry("old", first.hash, "stall");
    old["hashes"]["rice"] = "12345678";
    const fs::path root = writePack("edit", json::array({old, entry("other", second.hash, "stall")}));
    // A filter on the extension: the manual entry's path has none, so the default decides.
    json database = json::parse(test_support::read_file(root / "kiln.json"));
    database["operationFilters"] = json::array({{{"wildcard", "*.png"}, {"operation", "stall"}}});
    test_support::write_file(root / "kiln.json", database.dump());
    fs::create_directories(root / "new");
    test_support::write_file(root / "old.png", solidPng(16, 16, red));
    test_support::write_file(root / "other.png", solidPng(16, 16, red));
    test_support::write_file(root / "new" / "green.png", solidPng(32, 32, green));
    ASSERT_TRUE(cache->loadReplacementDirectory(ReplacementDirectory{root, {}}));
    upload(first, first.hash);
    upload(second, second.hash);
    settle();
    EXPECT_EQ(texel(replacementOf(first.hash)), red);

    ASSERT_TRUE(cache->addReplacement(first.hash, "new\\green.png", ReplacementShift::None));
    settle();
    {
        std::lock_guard lock(cache->textureMutex);
        const ReplacementDatabase& db = cache->slotMap.replacementMap.editableDatabase;
        const ReplacementTexture edited = db.getReplacement(first.hash);
        EXPECT_EQ(edited.path, "new/green");
        EXPECT_EQ(edited.hashes.kiln, ReplacementDatabase::hashToString(first.hash));
        EXPECT_EQ(edited.hashes.rice, "");
        EXPECT_EQ(edited.operation, ReplacementOperation::Auto);
        EXPECT_EQ(edited.shift, ReplacementShift::None);
        EXPECT_EQ(db.textures.size(), 2u) << "overwritten, not appended";
        const ReplacementEntry& indexed = cache->slotMap.replacementMap.packs.at(0).index.at(first.hash);
        EXPECT_EQ(indexed.path, "new/green.png");
        EXPECT_EQ(indexed.resolvedOperation, ReplacementOperation::Stream) << "the filters see no extension";
        EXPECT_EQ(indexed.resolvedShift, ReplacementShift::None);
    }
    EXPECT_EQ(texel(replacementOf(first.hash)), green);
    EXPECT_EQ(use(first.hash).sizes, (std::array<float, 3>{32.0f, 32.0f, 1.0f}));
    EXPECT_FALSE(use(first.hash).shifted);

    std::size_t loaded = 0;
    {
        std::lock_guard lock(cache->textureMutex);
        loaded = cache->slotMap.replacementMap.loadedByKey.size();
    }
    ASSERT_TRUE(cache->addReplacement(second.hash, "new/green.png", ReplacementShift::Half));
    settle();
    EXPECT_EQ(replacementOf(second.hash), replacementOf(first.hash)) << "the loaded image is shared";
    EXPECT_TRUE(use(second.hash).shifted);
    std::lock_guard lock(cache->textureMutex);
    EXPECT_EQ(cache->slotMap.replacementMap.loadedByKey.size(), loaded) << "no second upload";
}

// A file that is missing or no image changes nothing.
TEST_F(TexturePackGpuTest, AManualReplacementByAFileThatIsNoImageChangesNothing) {
    const TmemImage image(12);
    const fs::path root = writePack("refused", json::array({entry("old", image.hash, "stall")}));
    test_support::write_file(root / "old.png", solidPng(16, 16, red));
    test_support::write_file(root / "text.png", "not an image");
    ASSERT_TRUE(cache->loadReplacementDirectory(ReplacementDirectory{root, {}}));
    EXPECT_FALSE(cache->addReplacement(image.hash, "missing.png", ReplacementShift::None));
    EXPECT_FALSE(cache->addReplacement(image.hash, "text.png", ReplacementShift::None));
    std::lock_guard lock(cache->textureMutex);
    EXPECT_EQ(cache->slotMap.replacementMap.editableDatabase.getReplacement(image.hash).path, "old");
}

}  // namespace
}  // namespace Kiln
