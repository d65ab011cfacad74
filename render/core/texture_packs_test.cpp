// Texture packs on a cache without an upload worker: which packs load, what their databases index,
// which pack a lookup finds, the checks and stream requests a load queues, and what unloading
// leaves; and the replacement map's budget over loaded images.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "render/core/texture_cache.h"
#include "render/core/texture_descs.h"
#include "render/core/texture_upload.h"
#include "render/resources/testing/zip_writer.h"
#include "tools/test_support/test_support.h"

namespace Kiln {
namespace {

namespace fs = std::filesystem;
namespace test_support = zvk::test_support;
using nlohmann::json;

// The operation key is left out unless one is given, so such an entry takes the pack's default.
// The hash goes in as the text hashToString makes, the form the database reads back.
json entry(const std::string& path, std::uint64_t hash, const char* operation = nullptr) {
    json e = {{"path", path}, {"hashes", {{"kiln", ReplacementDatabase::hashToString(hash)}}}};
    if (operation != nullptr) e["operation"] = operation;
    return e;
}

/// A directory pack with the database and the named (empty) files.
fs::path pack(const test_support::TempFolder& folder, const std::string& name, const json& database,
              const std::vector<std::string>& files) {
    const fs::path root = folder / name;
    fs::create_directories(root);
    // A null database writes no "kiln.json" at all, which is how a test makes a pack that has
    // images but no database.
    if (!database.is_null()) test_support::write_file(root / "kiln.json", database.dump());
    for (const std::string& file : files) {
        // Names may hold subfolders, such as "a/TEX#ABCD1234#x_all.png", and the file could not be
        // written before its folder exists.
        fs::create_directories((root / file).parent_path());
        // The content is plain text, not a picture. These tests have no upload worker and decode
        // no image, so the file's name and presence are what count.
        test_support::write_file(root / file, "image");
    }
    return root;
}

// `autoPath` picks the hash text, "kiln" or "rice", by which an entry without a path finds its
// file. No default operation or shift is written, so packs made here get the built-in ones, which
// the index test expects to be Stream and Half.
json database(const std::vector<json>& textures, std::uint32_t hashVersion = 5, const char* autoPath = "kiln") {
    return {{"configuration", {{"configurationVersion", 3}, {"hashVersion", hashVersion}, {"autoPath", autoPath}}},
            {"textures", json(textures)}};
}

/// What the packs supply for a texture known by `hash` alone.
std::vector<ReplacementCheck> lookUp(TextureCache& cache, std::uint64_t hash, std::uint64_t onlyHash = 0) {
    // The tile and the TMEM bytes are empty and the flag for them is false, so no hash of another
    // version can be computed and each pack is searched with `hash` as given. An `onlyHash` of 0
    // puts no limit on the search. The search runs with `packMutex` held.
    std::vector<ReplacementCheck> found;
    std::lock_guard lock(cache.packMutex);
    cache.findReplacement(hash, 16, 16, 0, {}, {}, false, found, onlyHash);
    return found;
}

/// Loads with standard error captured into `errors`.
bool load(TextureCache& cache, const std::vector<ReplacementDirectory>& list, std::string& errors) {
    ::testing::internal::CaptureStderr();
    // The load must finish before the captured text is taken. `errors` is overwritten, not
    // appended to, so after several loads it holds the messages of the last one.
    const bool loaded = cache.loadReplacementDirectory(list);
    errors = ::testing::internal::GetCapturedStderr();
    return loaded;
}

// A pack's index is its place in the list, and the search prefers the higher index. With {a, b},
// hash 0x1234 gives pack 1, "b.png"; with {b, a} it gives pack 1 again, but now "a.png".
TEST(TexturePackLoading, ALaterPackOverridesAnEarlierOneAndReloadingReversesThem) {
    test_support::TempFolder folder;
    const fs::path a = pack(folder, "a", database({entry("a", 0x1234)}), {"a.png"});
    const fs::path b = pack(folder, "b", database({entry("b", 0x1234), entry("only-b", 0x99)}), {"b.png", "only-b.dds"});
    TextureCache cache;
    std::string errors;
    ASSERT_TRUE(load(cache, {{a, {}}, {b, {}}}, errors));
    EXPECT_EQ(errors, "");
    auto found = lookUp(cache, 0x1234);
    // One result, although both packs list the hash: the overridden pack's match is not reported
    // beside the winner's.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].entry.packIndex, 1u);
    EXPECT_EQ(found[0].entry.path, "b.png");
    EXPECT_EQ(found[0].slotHash, 0x1234u);
    EXPECT_EQ(cache.slotMap.replacementMap.directories.size(), 2u);

    // The second load replaces the first instead of adding to it, so the indices are dealt out
    // anew: b becomes pack 0 and a becomes pack 1.
    ASSERT_TRUE(load(cache, {{b, {}}, {a, {}}}, errors));
    found = lookUp(cache, 0x1234);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].entry.path, "a.png");
    EXPECT_EQ(found[0].entry.packIndex, 1u);
    // A hash only the earlier pack lists still comes from it.
    found = lookUp(cache, 0x99);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].entry.packIndex, 0u);
    EXPECT_EQ(found[0].entry.path, "only-b.dds");
    EXPECT_TRUE(lookUp(cache, 0x5555).empty());
}

// An entry's path is a hint that is matched to the files really in the pack, and the index stores
// the path of the file found. An entry without a file gets no place in the index.
TEST(TexturePackLoading, ADatabaseIndexesTheImagesItsEntriesFind) {
    test_support::TempFolder folder;
    const fs::path root = pack(folder, "p",
                               database({entry("first", 1), entry("second", 1), entry("img.png", 2),
                                         entry("sub\\deep", 3), entry("missing", 4), entry("img.DDS", 5)}),
                               {"first.png", "second.png", "img.dds", "img.png", "sub/deep.png"});
    TextureCache cache;
    std::string errors;
    ASSERT_TRUE(load(cache, {{root, {}}}, errors));
    const ReplacementPackIndex& index = cache.slotMap.replacementMap.packs.at(0).index;
    EXPECT_EQ(index.at(1).path, "first.png") << "the first entry of a hash wins";
    EXPECT_EQ(index.at(2).path, "img.dds") << "a .dds beside the named .png is the one used";
    // The entry says "sub\\deep": the backslash becomes a slash and the missing extension is
    // filled in from the file that exists.
    EXPECT_EQ(index.at(3).path, "sub/deep.png");
    EXPECT_FALSE(index.contains(4)) << "an image found under neither extension";
    // The entry's extension is in upper case and the file's is not; the index holds the file's
    // spelling.
    EXPECT_EQ(index.at(5).path, "img.dds");
    EXPECT_EQ(index.at(1).resolvedOperation, ReplacementOperation::Stream) << "the default operation";
    EXPECT_EQ(index.at(1).resolvedShift, ReplacementShift::Half) << "the default shift";
    // The index keeps the entry's own operation, Auto, beside the resolved one, Stream. Both are
    // needed: a later change of the default must reach entries that are Auto and leave the others
    // alone.
    EXPECT_EQ(index.at(1).operation, ReplacementOperation::Auto);
}

TEST(TexturePackLoading, EntriesWithoutAPathFindTheirImagesByFileName) {
    test_support::TempFolder folder;
    // Each name tests one rule of the file name lookup. In "a_b#c.png" the last "_" comes before
    // the "#", so no text lies between them; "x#1_y.txt" would give the key "1" but has no image
    // extension.
    const std::vector<std::string> files = {"a/TEX#ABCD1234#x_all.png", "noHash_all.png", "a_b#c.png", "x#1_y.txt",
                                            "0123456789ABCDEF.extra.png", "other.png"};
    // These entries have no path, so the rice text has to find the file. The kiln text is read as
    // hexadecimal and becomes the index key: "11" is found under 0x11.
    const auto rice = [](const char* kiln, const char* text) { return json{{"hashes", {{"kiln", kiln}, {"rice", text}}}}; };
    const std::vector<json> riceEntries = {rice("11", "abcd1234#x"), rice("12", "ABCD1234#X"), rice("13", "c"),
                                           rice("14", "1")};
    TextureCache cache;
    std::string errors;
    ASSERT_TRUE(load(cache, {{pack(folder, "rice", database(riceEntries, 5, "rice"), files), {}}}, errors));
    // A pointer rather than a reference, because the next load replaces the packs. It has to be
    // fetched again after that load, as is done below.
    const ReplacementPackIndex* index = &cache.slotMap.replacementMap.packs.at(0).index;
    // The text between the first "#" and the last "_", in lower case.
    ASSERT_TRUE(index->contains(0x11));
    // From "TEX#ABCD1234#x_all" the text after the first "#" and before the last "_" is
    // "ABCD1234#x", in lower case "abcd1234#x". That is the first entry's text. The second entry
    // has the same text in upper case and misses, since an entry's own text is not lowered.
    EXPECT_EQ(index->at(0x11).path, "a/TEX#ABCD1234#x_all.png");
    EXPECT_FALSE(index->contains(0x12)) << "the table's keys are lower case";
    EXPECT_FALSE(index->contains(0x13)) << "the last \"_\" before the first \"#\"";
    EXPECT_FALSE(index->contains(0x14)) << "not an image";

    const auto kiln = [](const char* text) { return json{{"hashes", {{"kiln", text}}}}; };
    const std::vector<json> kilnEntries = {kiln("0123456789abcdef"), kiln("other")};
    ASSERT_TRUE(load(cache, {{pack(folder, "kiln", database(kilnEntries), files), {}}}, errors));
    index = &cache.slotMap.replacementMap.packs.at(0).index;
    ASSERT_TRUE(index->contains(0x0123456789abcdef));
    // The key is "0123456789abcdef": the file name's hash in lower case, without the ".extra" that
    // follows it.
    EXPECT_EQ(index->at(0x0123456789abcdef).path, "0123456789ABCDEF.extra.png");
    // "other" is no hexadecimal hash: the entry finds "other.png" and is indexed under 0.
    ASSERT_TRUE(index->contains(0));
    EXPECT_EQ(index->at(0).path, "other.png");
}

// The version-4 pack can be reached from a version-5 slot only by hashing the TMEM image again
// with version 4. The test makes one image with two different hashes and checks which of them
// finds the pack and which one the result carries.
TEST(TexturePackLoading, PacksOfHashVersionsFourAndFiveAreEachSearchedWithTheirOwnHash) {
    // A 4-bit colour-index image using two palette entries: version 5 hashes only those entries
    // of the palette, version 4 all of it.
    std::vector<std::uint8_t> tmem(tmemSize, 0x12);
    // The bytes from 2048 on serve as the palette and get varying values. The texels before them
    // are all 0x12, so they use entries 1 and 2 and leave the rest of the palette to tell the two
    // versions apart.
    for (std::size_t i = 2048; i < tmem.size(); i++) tmem[i] = static_cast<std::uint8_t>(i * 7);
    TileDescriptor tile;
    tile.fmt = 2;
    tile.siz = 0;
    // A row of 16 texels at 4 bits is 8 bytes, which is one 64-bit TMEM word.
    tile.line = 1;
    constexpr std::uint32_t tlut = 0x8000;
    const std::uint64_t version4 = hashTMEM(tmem.data(), tile, 16, 16, tlut, 4);
    const std::uint64_t version5 = hashTMEM(tmem.data(), tile, 16, 16, tlut, 5);
    // If the two hashes were equal, the version-4 pack would match the given hash directly and the
    // checks below would prove nothing.
    ASSERT_NE(version4, version5);

    test_support::TempFolder folder;
    const fs::path old = pack(folder, "v4", database({entry("old", version4)}, 4), {"old.png"});
    // This pack lists 0x77, which the test does not look for. It makes version 5 one of the
    // versions searched without ever supplying a match, so whatever is found comes from the
    // version-4 pack.
    const fs::path current = pack(folder, "v5", database({entry("current", 0x77)}, 5), {"current.png"});
    TextureCache cache;
    std::string errors;
    ASSERT_TRUE(load(cache, {{old, {}}, {current, {}}}, errors));
    EXPECT_EQ(cache.slotMap.replacementMap.hashVersions, (std::vector<std::uint32_t>{4, 5}));

    std::vector<ReplacementCheck> found;
    {
        std::lock_guard lock(cache.packMutex);
        cache.findReplacement(version5, 16, 16, tlut, tile, tmem, true, found, 0);
        // Without the TMEM image no older hash can be made: the version-4 pack is searched with the given one.
        cache.findReplacement(version5, 16, 16, tlut, tile, tmem, false, found, 0);
        // The limit is compared with the hash a pack is searched by, not with the slot's. Limiting
        // to `version5` finds nothing, because the pack's entry is under `version4`; the next call
        // limits to `version4` and finds it.
        cache.findReplacement(version5, 16, 16, tlut, tile, tmem, true, found, version5);
        cache.findReplacement(version5, 16, 16, tlut, tile, tmem, true, found, version4);
    }
    // The four calls append to one list. The first and the last add one match each, the second and
    // the third add none.
    ASSERT_EQ(found.size(), 2u);
    for (const ReplacementCheck& check : found) {
        EXPECT_EQ(check.entry.packIndex, 0u);
        EXPECT_EQ(check.entry.hash, version4);
        EXPECT_EQ(check.slotHash, version5) << "the check carries its slot's hash";
        EXPECT_EQ(check.entry.path, "old.png");
    }
}

// Four packs are unusable in different ways: JSON cut short, "textures" of the wrong type, hash
// version 6, and no database. None of them fails the load, and the good pack beside them still
// works.
TEST(TexturePackLoading, DatabasesThatCannotBeReadSupplyNothing) {
    test_support::TempFolder folder;
    const fs::path broken = folder / "broken";
    fs::create_directories(broken);
    test_support::write_file(broken / "kiln.json", "{\"textures\": [");
    test_support::write_file(broken / "a.png", "image");
    const fs::path typed = pack(folder, "typed", json{{"textures", 5}}, {"a.png"});
    const fs::path future = pack(folder, "future", database({entry("a", 1)}, 6), {"a.png"});
    const fs::path none = pack(folder, "none", nullptr, {"a.png"});
    const fs::path good = pack(folder, "good", database({entry("a", 2)}, 3), {"a.png"});

    TextureCache cache;
    std::string errors;
    ASSERT_TRUE(load(cache, {{good, {}}, {broken, {}}, {typed, {}}, {future, {}}, {none, {}}}, errors));
    // Packs are read from the last to the first.
    const std::string prefix = "JSON parsing error: ";
    // The text must start with the prefix, contain it once more at the start of a line, and end
    // with the newline of that second line. Four packs supply nothing but two lines are printed,
    // so an unusable pack is not necessarily reported.
    ASSERT_EQ(errors.rfind(prefix, 0), 0u) << errors;
    const std::size_t second = errors.find("\n" + prefix);
    ASSERT_NE(second, std::string::npos) << errors;
    EXPECT_EQ(errors.find("\n", second + 1), errors.size() - 1) << "two lines: " << errors;
    const ReplacementMap& map = cache.slotMap.replacementMap;
    // Unusable packs keep their places, so a pack's index still matches its position in the list.
    ASSERT_EQ(map.packs.size(), 5u);
    for (std::size_t i = 1; i < 5; i++) {
        EXPECT_TRUE(map.packs[i].index.empty()) << i;
        // A hash version of 0 marks a pack without a usable database. It is left out of
        // `hashVersions`, which holds just the good pack's 3.
        EXPECT_EQ(map.packs[i].hashVersion, 0u) << i;
    }
    EXPECT_EQ(map.packs[0].hashVersion, 3u);
    EXPECT_EQ(map.hashVersions, (std::vector<std::uint32_t>{3}));
    ASSERT_EQ(lookUp(cache, 2).size(), 1u);
    // Hash 1 is listed by the version-6 pack alone, so finding it would mean that pack had been
    // indexed after all.
    EXPECT_TRUE(lookUp(cache, 1).empty());
}

TEST(TexturePackLoading, APackThatCannotBeOpenedLoadsNoneOfTheList) {
    test_support::TempFolder folder;
    const fs::path good = pack(folder, "good", database({entry("a", 1)}), {"a.png"});
    const fs::path notZip = test_support::write_file(folder / "pack.zip", "not a zip archive at all");
    struct Case {
        const char* name;
        std::vector<ReplacementDirectory> list;
        std::string message;
    };
    // Both lists begin with a pack that opens, so the failure comes from the second path: one does
    // not exist, the other exists but is not an archive.
    const Case cases[] = {
        {"a missing second path", {{good, {}}, {folder / "missing", {}}},
         "Failed to identify what type of filesystem the path is.\n"},
        {"a file that is no zip archive", {{good, {}}, {notZip, {}}},
         "Failed to load file system as a pack for replacements.\n"},
    };
    for (const Case& c : cases) {
        // A fresh cache for each case, loaded once with success first, so that the failing load
        // has something to clear.
        TextureCache cache;
        std::string errors;
        ASSERT_TRUE(load(cache, {{good, {}}}, errors));
        EXPECT_FALSE(load(cache, c.list, errors)) << c.name;
        EXPECT_NE(errors.find(c.message), std::string::npos) << c.name << ": " << errors;
        // The message has to be the last thing printed: nothing may follow it once the load has
        // given up.
        EXPECT_EQ(errors.substr(errors.size() - c.message.size()), c.message) << c.name;
        const ReplacementMap& map = cache.slotMap.replacementMap;
        EXPECT_TRUE(map.packs.empty()) << c.name << ": the earlier load stays cleared";
        // The list that was asked for is kept although no pack of it is loaded, so `directories`
        // alone does not tell whether packs are present.
        EXPECT_EQ(map.directories.size(), 2u) << c.name;
        EXPECT_FALSE(map.directoryEditable) << c.name;
        EXPECT_TRUE(lookUp(cache, 1).empty()) << c.name;
    }
}

TEST(TexturePackLoading, OnlyASingleDirectoryIsEditableAndEachLoadStartsFresh) {
    test_support::TempFolder folder;
    const fs::path a = pack(folder, "a", database({entry("a", 1)}), {"a.png"});
    const fs::path b = pack(folder, "b", nullptr, {"b.png"});
    // The archive holds the same database and image name as directory a, so the container is the
    // one difference between the two loads.
    ZipWriter zip;
    zip.add("kiln.json", database({entry("a", 1)}).dump());
    zip.add("a.png", "image");
    const fs::path archive = test_support::write_file(folder / "a.zip", zip.finish());

    TextureCache cache;
    // This reference outlives all the loads below, because the map is a member of the cache and is
    // reset in place.
    const ReplacementMap& map = cache.slotMap.replacementMap;
    std::string errors;
    ASSERT_TRUE(load(cache, {{a, {}}}, errors));
    EXPECT_TRUE(map.directoryEditable);
    ASSERT_EQ(map.editableDatabase.textures.size(), 1u);
    EXPECT_EQ(map.editableDatabase.textures[0].path, "a");

    ASSERT_TRUE(load(cache, {{archive, {}}}, errors));
    EXPECT_FALSE(map.directoryEditable);
    ASSERT_EQ(lookUp(cache, 1).size(), 1u) << "the zip pack's own entry";
    // Two plain directories are not editable either, since an edit would not know which database
    // it belongs to.
    ASSERT_TRUE(load(cache, {{a, {}}, {b, {}}}, errors));
    EXPECT_FALSE(map.directoryEditable);

    ASSERT_TRUE(load(cache, {{a, {}}}, errors));
    // Pack b has no database. It is still editable, but starts from an empty one; entries left
    // from pack a would otherwise be saved into b's folder.
    ASSERT_TRUE(load(cache, {{b, {}}}, errors));
    EXPECT_TRUE(map.directoryEditable);
    EXPECT_TRUE(map.editableDatabase.textures.empty()) << "not the earlier pack's database";
}

TEST(TexturePackLoading, ALoadRequestsThePreloadImagesAndLooksTheCachedTexturesUp) {
    test_support::TempFolder folder;
    // One entry for each outcome: "early" is requested at once, "late" waits for its texture, and
    // "missing" has no file and so causes no request.
    const fs::path root = pack(folder, "p",
                               database({entry("early", 1, "preload"), entry("late", 2, "stall"),
                                         entry("missing", 3, "preload")}),
                               {"early.png", "late.png"});
    TextureCache cache;
    auto cached = std::make_unique<TextureEntry>();
    cached->width = 16;
    cached->height = 16;
    cache.addTexture(2, 0, std::move(cached));
    // Hash 9 is cached too but no entry lists it, so it must not add a check.
    cache.addTexture(9, 0, std::make_unique<TextureEntry>());
    std::string errors;
    ASSERT_TRUE(load(cache, {{root, {}}}, errors));

    const ReplacementPack& loaded = cache.slotMap.replacementMap.packs.at(0);
    // The path is noted as requested so that it is not asked for twice. "late.png" is absent
    // because a stalled image goes through the check queue.
    EXPECT_EQ(loaded.requestedPaths, (std::unordered_set<std::string>{"early.png"}));
    ASSERT_EQ(cache.streamQueue.size(), 1u) << "no stream workers: the request stays queued";
    EXPECT_EQ(cache.streamQueue[0].packIndex, 0u);
    EXPECT_EQ(cache.streamQueue[0].path, "early.png");
    EXPECT_TRUE(cache.streamQueue[0].preload);
    ASSERT_EQ(cache.replacementCheckQueue.size(), 1u) << "one cached texture has a replacement";
    EXPECT_EQ(cache.replacementCheckQueue[0].slotHash, 2u);
    EXPECT_EQ(cache.replacementCheckQueue[0].entry.path, "late.png");
    EXPECT_EQ(cache.replacementCheckQueue[0].entry.resolvedOperation, ReplacementOperation::Stall);

    // Looked up again for one hash only, without dropping what was queued.
    cache.rematchReplacements(false, 3);
    // Hash 3 has neither a cached texture nor an image, so the queue stays at one check.
    EXPECT_EQ(cache.replacementCheckQueue.size(), 1u);
    cache.rematchReplacements(false, 2);
    // Hash 2 is queued a second time. Repeated checks are not merged unless the caller asks for
    // the queue to be dropped first.
    EXPECT_EQ(cache.replacementCheckQueue.size(), 2u);
    cache.rematchReplacements(true, 0);
    // With true the two queued checks go first, and 0 then looks up all cached textures, which
    // leaves the single check for hash 2.
    EXPECT_EQ(cache.replacementCheckQueue.size(), 1u);
}

TEST(TexturePackLoading, UnloadingDropsThePacksTheirChecksAndTheirRequests) {
    test_support::TempFolder folder;
    const fs::path root = pack(folder, "p", database({entry("a", 2, "stream"), entry("b", 3, "preload")}),
                               {"a.png", "b.png"});
    TextureCache cache;
    cache.addTexture(2, 0, std::make_unique<TextureEntry>());
    std::string errors;
    ASSERT_TRUE(load(cache, {{root, {}}}, errors));
    // The stream entry gives a check for its cached texture and no stream request yet; the one
    // request is the preload's. Both queues are therefore filled before unloading.
    ASSERT_EQ(cache.replacementCheckQueue.size(), 1u);
    ASSERT_EQ(cache.streamQueue.size(), 1u);
    cache.clearReplacements();
    const ReplacementMap& map = cache.slotMap.replacementMap;
    EXPECT_TRUE(map.packs.empty());
    EXPECT_TRUE(map.hashVersions.empty());
    EXPECT_TRUE(map.directories.empty());
    EXPECT_TRUE(cache.replacementCheckQueue.empty());
    EXPECT_TRUE(cache.streamQueue.empty());
    // Nothing is searched any more, with whatever hash.
    EXPECT_TRUE(lookUp(cache, 2).empty());
    EXPECT_TRUE(lookUp(cache, 0).empty());
    // The texture with hash 2 is still cached, so an empty queue here shows that the packs are
    // gone, not the texture.
    cache.rematchReplacements(true, 0);
    EXPECT_TRUE(cache.replacementCheckQueue.empty());
}

/// A replacement image of `bytes` bytes, owned by the test until the map takes it.
std::unique_ptr<LoadedReplacement> image(std::uint64_t bytes) {
    // There is no GPU texture behind it. The budget counts `byteSize` and does not work it out
    // from the dimensions: a 32 x 32 image may count as 100 bytes here.
    auto texture = std::make_unique<LoadedReplacement>();
    texture->width = 32;
    texture->height = 32;
    texture->byteSize = bytes;
    return texture;
}

// The map tracks `cachedMemory`, the bytes of all loaded images, and `bytesInUse`, those of images
// that slots show or that were preloaded. Eviction takes from the unused list until the first
// total fits the limit or the list is empty. Images that leave the map are moved into `out`, so
// the caller decides when they are destroyed.
TEST(ReplacementBudget, UnusedImagesAreEvictedLeastRecentlyReleasedFirst) {
    TextureCache cache;
    TextureSlotMap& slots = cache.slotMap;
    ReplacementMap& map = slots.replacementMap;
    // Eviction removes the path from its pack's requested set, so pack 0 has to exist even though
    // nothing was loaded from disk.
    map.packs.resize(1);
    map.packs[0].requestedPaths = {"a", "b", "c", "d"};
    std::vector<std::unique_ptr<LoadedReplacement>> out;
    LoadedReplacement* a = map.add(image(100), 0, "a", true, out);
    LoadedReplacement* b = map.add(image(100), 0, "b", true, out);
    LoadedReplacement* c = map.add(image(100), 0, "c", true, out);
    LoadedReplacement* d = map.add(image(100), 0, "d", false, out);  // preloaded
    EXPECT_EQ(map.cachedMemory, 400u);
    // The 100 bytes are d's. A preloaded image counts as in use from the start, while a, b and c
    // are unused until a slot shows them.
    EXPECT_EQ(map.residency.bytesInUse, 100u);
    EXPECT_EQ(map.getFromRelativePath(0, "b"), b);
    // The pack index is part of the key: the same path under another pack is another image.
    EXPECT_EQ(map.getFromRelativePath(1, "b"), nullptr);

    // a and b are shown by slots, so only c is unused; releasing a later makes it the newest unused.
    slots.add(1, 0, new TextureEntry());
    slots.add(2, 0, new TextureEntry());
    slots.add(3, 0, new TextureEntry());
    slots.replace(1, a, false, true);
    slots.replace(2, b, false, true);
    slots.replace(3, d, false, false);
    // a and b add 100 each to d's 100. Showing d in a slot adds nothing, as it was already
    // counted.
    EXPECT_EQ(map.residency.bytesInUse, 300u);
    slots.replace(1, c, true, true);  // a is released: c in use, a unused
    // c left the list when slot 1 took it, and a entered it when slot 1 let go, so the bytes in
    // use do not change.
    EXPECT_EQ(map.residency.unused, (std::list<LoadedReplacement*>{a}));

    map.cachedMemoryLimit = 150;
    map.evict(out);
    ASSERT_EQ(out.size(), 1u) << "nothing else is unused: b, c and the preload d stay";
    EXPECT_EQ(out[0].get(), a);
    // 400 less a's 100. This is still above the limit of 150, so the limit can be exceeded while
    // the remaining images are in use.
    EXPECT_EQ(map.cachedMemory, 300u);
    EXPECT_EQ(map.getFromRelativePath(0, "a"), nullptr);
    EXPECT_FALSE(map.packs[0].requestedPaths.contains("a")) << "it may be streamed again";
    // Just the evicted path is forgotten. Dropping b's as well would allow a second request for an
    // image that is still loaded.
    EXPECT_TRUE(map.packs[0].requestedPaths.contains("b"));
}

TEST(ReplacementBudget, ASecondImageForOneKeyKeepsTheFirstAndClearingHandsEverythingOver) {
    TextureCache cache;
    ReplacementMap& map = cache.slotMap.replacementMap;
    map.packs.resize(1);
    std::vector<std::unique_ptr<LoadedReplacement>> out;
    LoadedReplacement* first = map.add(image(64), 0, "a", true, out);
    auto second = image(64);
    // The raw pointer is taken before the move, which leaves `second` empty; it identifies the
    // rejected image in `out` below.
    const LoadedReplacement* secondPointer = second.get();
    // The caller must use the returned pointer, not the image it passed in: slots may already show
    // the first one, so the newcomer is the one handed back through `out`.
    EXPECT_EQ(map.add(std::move(second), 0, "a", true, out), first);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].get(), secondPointer);
    EXPECT_EQ(map.cachedMemory, 64u);
    // Destroys the rejected image, so that the count after clearing covers just what clearing
    // hands over.
    out.clear();

    map.lowMipTextures["low"] = LowMipTexture{image(16), false};
    map.directories = {{"pack", {}}};
    map.hashVersions = {5};
    map.directoryEditable = true;
    map.clear(out);
    // The image kept under "a" and the low-mip image, which is held in a map of its own.
    EXPECT_EQ(out.size(), 2u);
    EXPECT_TRUE(map.loadedByKey.empty());
    EXPECT_TRUE(map.lowMipTextures.empty());
    EXPECT_TRUE(map.packs.empty());
    EXPECT_TRUE(map.residency.unused.empty());
    EXPECT_EQ(map.cachedMemory, 0u);
    EXPECT_EQ(map.residency.bytesInUse, 0u);
    EXPECT_FALSE(map.directoryEditable);
    // Clearing resets the totals but not the limit. None was set here, so it is the default of 512
    // MiB, 536,870,912 bytes.
    EXPECT_EQ(map.cachedMemoryLimit, 512ull << 20);
}

}  // namespace
}  // namespace Kiln

namespace Kiln {
namespace {

// Looks the entry up afresh on each call, so a test holds no pointer across an edit that may
// change the index. Null means the hash is not indexed; a pack must be loaded, or `at` throws.
const ReplacementEntry* indexed(TextureCache& cache, std::uint64_t hash) {
    const ReplacementPackIndex& index = cache.slotMap.replacementMap.packs.at(0).index;
    const auto found = index.find(hash);
    return found == index.end() ? nullptr : &found->second;
}

// The defaults and one entry's operation and shift change the database and the pack's index
// together; a hash without an entry is left alone.
TEST(TexturePackEditing, DefaultsAndEntriesChangeTheDatabaseAndTheIndexTogether) {
    test_support::TempFolder folder;
    const fs::path root = pack(folder, "pack", database({entry("a", 1), entry("b", 2, "stall")}), {"a.png", "b.png"});
    TextureCache cache;
    std::string errors;
    ASSERT_TRUE(load(cache, {{root, {}}}, errors));
    const ReplacementDatabase& db = cache.slotMap.replacementMap.editableDatabase;
    ASSERT_NE(indexed(cache, 1), nullptr);
    EXPECT_EQ(indexed(cache, 1)->resolvedOperation, ReplacementOperation::Stream) << "the default";

    cache.setReplacementDefaultOperation(ReplacementOperation::Preload);
    EXPECT_EQ(db.configuration.defaultOperation, ReplacementOperation::Preload);
    EXPECT_EQ(indexed(cache, 1)->resolvedOperation, ReplacementOperation::Preload);
    // A new default is resolved again for entries that are Auto. Entry 2 names stall itself and
    // keeps it.
    EXPECT_EQ(indexed(cache, 2)->resolvedOperation, ReplacementOperation::Stall) << "its own operation";
    cache.setReplacementDefaultShift(ReplacementShift::None);
    EXPECT_EQ(indexed(cache, 1)->resolvedShift, ReplacementShift::None);

    cache.setReplacementOperation(1, ReplacementOperation::Stall);
    // The default shift is None by now, so a resolved Half for entry 2 can come only from its own
    // setting.
    cache.setReplacementShift(2, ReplacementShift::Half);
    EXPECT_EQ(db.getReplacement(1).operation, ReplacementOperation::Stall);
    EXPECT_EQ(indexed(cache, 1)->operation, ReplacementOperation::Stall);
    EXPECT_EQ(indexed(cache, 1)->resolvedOperation, ReplacementOperation::Stall);
    EXPECT_EQ(db.getReplacement(2).shift, ReplacementShift::Half);
    EXPECT_EQ(indexed(cache, 2)->resolvedShift, ReplacementShift::Half);

    const std::size_t entries = db.textures.size();
    cache.setReplacementOperation(3, ReplacementOperation::Stall);
    EXPECT_EQ(db.textures.size(), entries) << "no entry made for a hash without one";
    EXPECT_EQ(indexed(cache, 3), nullptr);
}

// "Remove unused entries" keeps an entry whose explicit path names a missing file and one whose
// auto path found its image, and drops an auto-path entry whose image is missing.
TEST(TexturePackEditing, RemovingUnusedEntriesDropsOnlyAutoPathEntriesWithoutAnImage) {
    test_support::TempFolder folder;
    // Neither of these two has a path, so the kiln hash has to find the image by file name. The
    // pack holds a file for 0xB and none for 0xC.
    json found = {{"hashes", {{"kiln", ReplacementDatabase::hashToString(0xB)}}}};
    json missing = {{"hashes", {{"kiln", ReplacementDatabase::hashToString(0xC)}}}};
    const fs::path root = pack(folder, "pack", database({entry("gone", 0xA), found, missing}),
                               {ReplacementDatabase::hashToString(0xB) + ".png"});
    TextureCache cache;
    std::string errors;
    ASSERT_TRUE(load(cache, {{root, {}}}, errors));
    cache.removeUnusedReplacements();
    const ReplacementDatabase& db = cache.slotMap.replacementMap.editableDatabase;
    ASSERT_EQ(db.textures.size(), 2u);
    // "gone" has no image either, but its path was written explicitly, so it stays; the order of
    // the remaining entries is kept too.
    EXPECT_EQ(db.textures[0].path, "gone");
    EXPECT_EQ(db.textures[1].hashes.kiln, ReplacementDatabase::hashToString(0xB));
    EXPECT_FALSE(db.hashIndex.contains(0xC)) << "the database's index is rebuilt";
    EXPECT_TRUE(db.hashIndex.contains(0xB));
}

// Saving writes the database as "kiln.json" and keeps the one before as "kiln.json.old"; a
// save of a pack that is no single directory writes nothing; a final move that fails leaves the
// previous "kiln.json" in place.
TEST(TexturePackEditing, SavingKeepsTheDatabaseBeforeAndAlwaysLeavesAWholeDatabase) {
    test_support::TempFolder folder;
    const fs::path root = pack(folder, "pack", database({entry("a", 1)}), {"a.png"});
    // Written without indentation, while a save indents by 4 and adds a newline. The two texts
    // differ, so the comparison with "kiln.json.old" can tell them apart.
    const std::string original = test_support::read_file(root / "kiln.json");
    TextureCache cache;
    std::string errors;
    ASSERT_TRUE(load(cache, {{root, {}}}, errors));
    ASSERT_TRUE(cache.saveReplacementDatabase());
    const std::string first = test_support::read_file(root / "kiln.json");
    EXPECT_EQ(test_support::read_file(root / "kiln.json.old"), original);
    // The new text is first written under this name and then moved over "kiln.json", so the
    // temporary file is gone after a successful save.
    EXPECT_FALSE(fs::exists(root / "kiln.json.new"));
    EXPECT_EQ(first, cache.slotMap.replacementMap.editableDatabase.write().dump(4) + "\n");

    // Changes the content so that the second save differs from the first, which shows that the
    // backup is the database just before and not the original one.
    cache.setReplacementOperation(1, ReplacementOperation::Preload);
    ASSERT_TRUE(cache.saveReplacementDatabase());
    EXPECT_EQ(test_support::read_file(root / "kiln.json.old"), first) << "the first save";
    EXPECT_EQ(ReplacementDatabase::read(json::parse(test_support::read_file(root / "kiln.json"))).getReplacement(1).operation,
              ReplacementOperation::Preload);

    const std::string second = test_support::read_file(root / "kiln.json");
    cache.setReplacementOperation(1, ReplacementOperation::Stall);
    ::testing::internal::CaptureStderr();
    // The last argument stands in for the final move and reports failure, as a full or faulty disk
    // might, without touching a file.
    const bool saved = saveReplacementDatabaseFiles(
        cache.slotMap.replacementMap, root, [](const fs::path&, const fs::path&, std::string& error) {
            error = "rename failed: Input/output error";
            return false;
        });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "rename failed: Input/output error\n");
    EXPECT_FALSE(saved);
    EXPECT_EQ(test_support::read_file(root / "kiln.json"), second) << "the previous database stays whole";
    // The backup is made before the final move and leaves "kiln.json" where it is, so after the
    // failure both files hold the second save.
    EXPECT_EQ(test_support::read_file(root / "kiln.json.old"), second);

    ZipWriter zip;
    zip.add("kiln.json", database({entry("a", 1)}).dump());
    // The archive gets a folder of its own, so that any file written beside it shows up in the
    // count below.
    const fs::path zipFolder = folder / "zipped";
    fs::create_directories(zipFolder);
    const fs::path archive = test_support::write_file(zipFolder / "a.zip", zip.finish());
    ASSERT_TRUE(load(cache, {{archive, {}}}, errors));
    EXPECT_FALSE(cache.saveReplacementDatabase());
    // None of these edits may reach the disk for a pack that is not editable, and adding a
    // replacement is refused outright. The one file counted afterwards is the archive itself.
    cache.setReplacementDefaultOperation(ReplacementOperation::Stall);
    cache.removeUnusedReplacements();
    EXPECT_FALSE(cache.addReplacement(1, "a.png", ReplacementShift::None));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& file : fs::directory_iterator(zipFolder)) files++;
    EXPECT_EQ(files, 1u) << "nothing written beside the zip pack";
}

// A database that is no valid JSON text (a path that is not UTF-8) is refused before any file.
TEST(TexturePackEditing, ADatabaseThatCannotBeWrittenAsJsonWritesNoFile) {
    test_support::TempFolder folder;
    const fs::path root = pack(folder, "pack", database({entry("a", 1)}), {"a.png"});
    TextureCache cache;
    std::string errors;
    ASSERT_TRUE(load(cache, {{root, {}}}, errors));
    ReplacementTexture bad;
    // The bytes 0xFF and 0xFE do not occur in valid UTF-8. The database in memory accepts such a
    // path; the JSON library throws when it has to write it as text.
    bad.path = "\xFF\xFE";
    bad.hashes.kiln = ReplacementDatabase::hashToString(9);
    cache.updateReplacement(9, bad);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cache.saveReplacementDatabase());
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("JSON writing error: ", 0), 0u);
    // The text is made in full before a file is opened or the backup taken, so a failure at that
    // point leaves neither file behind.
    EXPECT_FALSE(fs::exists(root / "kiln.json.new"));
    EXPECT_FALSE(fs::exists(root / "kiln.json.old"));
}

}  // namespace
}  // namespace Kiln
