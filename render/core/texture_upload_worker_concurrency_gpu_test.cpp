// The upload worker publishing while the display-list thread queues and the render thread looks
// textures up, evicts under a hold and waits for the uploads, and while texture packs are loaded
// and unloaded (ThreadSanitizer in the tsan build).

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/core/testing/texture_cache_fixture.h"
#include "render/resources/testing/image_writer.h"
#include "tools/test_support/test_support.h"

namespace Kiln {
namespace {

class TextureUploadWorkerConcurrency : public TextureCacheGpuTest {
protected:
    // Started and stopped with each cache, as the application's are.
    TextureUploadWorkerConcurrency() { streamThreads = 1; }
};

TEST_F(TextureUploadWorkerConcurrency, QueueingWhileTheWorkerPublishesLosesNothing) {
    constexpr std::uint64_t rounds = 12;
    constexpr std::uint64_t perRound = 6;
    TileDescriptor ia8;
    ia8.fmt = 3;
    ia8.siz = 1;
    ia8.line = 1;
    std::atomic<std::uint64_t> queuedRounds = 0;
    std::atomic<bool> done = false;

    // The display-list thread: batches of new hashes, a round at a time.
    std::thread producer([&] {
        std::array<std::uint8_t, 4096> bytes{};
        for (std::uint64_t round = 0; round < rounds; ++round) {
            bytes[0] = static_cast<std::uint8_t>(round);
            for (std::uint64_t i = 0; i < perRound; ++i) {
                const std::uint64_t hash = 1 + round * perRound + i;
                cache->queueGPUUploadTMEM(hash, round, bytes.data(), bytes.size(), 8, 8, 0, ia8, true);
            }
            queuedRounds = round + 1;
            std::this_thread::yield();
        }
        done = true;
    });

    // The render thread meanwhile: lookups, eviction under a hold, a snapshot of the slot table.
    std::uint64_t missing = 0;
    std::uint64_t frame = 0;
    std::set<std::uint64_t> evictedHashes;
    while (!done) {
        cache->holdTextures();
        std::uint32_t slot = 0;
        for (std::uint64_t hash = 1; hash <= rounds * perRound; ++hash) {
            if (cache->useTexture(hash, frame, slot) && cache->getTexture(slot) == nullptr) ++missing;
        }
        std::vector<std::uint64_t> evicted;
        cache->evict(frame, evicted);
        evictedHashes.insert(evicted.begin(), evicted.end());
        cache->releaseTextures();
        frame++;
    }
    producer.join();

    // Everything queued before the wait is in the slot table once it returns, unless evicted.
    cache->waitForUploads();
    std::uint32_t slot = 0;
    for (std::uint64_t hash = 1; hash <= rounds * perRound; ++hash) {
        if (evictedHashes.contains(hash)) continue;
        EXPECT_TRUE(cache->useTexture(hash, frame, slot)) << hash;
        const TextureEntry* entry = cache->getTexture(slot);
        ASSERT_NE(entry, nullptr) << hash;
        EXPECT_NE(entry->texture, nullptr) << hash;
    }
    EXPECT_EQ(missing, 0u);
    std::lock_guard lock(cache->uploadQueueMutex);
    EXPECT_TRUE(cache->uploadQueue.empty());
}

// Loads and unloads on a third thread meet neither a batch half done, nor the lookups, nor the
// stream worker reading the streamed image; after the last load every texture has its pack's image.
TEST_F(TextureUploadWorkerConcurrency, PacksLoadAndUnloadWhileTexturesArriveAndAreDrawn) {
    constexpr std::uint64_t textures = 48;
    zvk::test_support::TempFolder folder;
    nlohmann::json entries = nlohmann::json::array();
    for (std::uint64_t hash = 1; hash <= textures; ++hash) {
        entries.push_back({{"path", hash % 2 == 0 ? "even" : "odd"},
                           {"hashes", {{"kiln", ReplacementDatabase::hashToString(hash)}}},
                           {"operation", hash % 2 == 0 ? "stall" : "stream"}});
    }
    zvk::test_support::write_file(folder / "kiln.json", nlohmann::json{{"textures", entries}}.dump());
    zvk::test_support::write_file(folder / "even.png", solidPng(16, 16, 0x00FF00FF));
    zvk::test_support::write_file(folder / "odd.png", solidPng(32, 32, 0xFF0000FF));
    const ReplacementDirectory pack{folder.path(), {}};
    TileDescriptor ia8;
    ia8.fmt = 3;
    ia8.siz = 1;
    ia8.line = 1;
    std::atomic<bool> done = false;

    std::thread producer([&] {
        std::array<std::uint8_t, 4096> bytes{};
        for (std::uint64_t hash = 1; hash <= textures; ++hash) {
            cache->queueGPUUploadTMEM(hash, hash, bytes.data(), bytes.size(), 8, 8, 0, ia8, true);
            if (hash % 8 == 0) std::this_thread::yield();
        }
    });
    std::thread packs([&] {
        for (int round = 0; round < 6; ++round) {
            EXPECT_TRUE(cache->loadReplacementDirectory(pack));
            std::this_thread::yield();
            cache->clearReplacements();
        }
        done = true;
    });
    std::uint64_t frame = 0;
    while (!done) {
        cache->holdTextures();
        for (std::uint64_t hash = 1; hash <= textures; ++hash) {
            // As the frame's texture snapshot reads the slot table: one lookup under the lock.
            std::lock_guard lock(cache->textureMutex);
            TextureSlotMap::UseResult use;
            if (cache->slotMap.use(hash, frame, use) && use.hasReplacement) {
                const LoadedReplacement* replacement = cache->slotMap.replacementTextures.at(use.slot);
                EXPECT_TRUE(replacement != nullptr && replacement->texture != nullptr) << hash;
            }
        }
        cache->releaseTextures();
        frame++;
    }
    producer.join();
    packs.join();

    ASSERT_TRUE(cache->loadReplacementDirectory(pack));
    // The load's lookups request the streamed image in a batch; what the worker delivers is
    // published in a later one.
    cache->queueGPUUploadTMEM(textures + 1, frame, nullptr, 0, 1, 1, 0, {}, false);
    cache->waitForUploads();
    cache->waitForReplacementStreaming(false);
    cache->queueGPUUploadTMEM(textures + 2, frame, nullptr, 0, 1, 1, 0, {}, false);
    cache->waitForUploads();
    for (std::uint64_t hash = 1; hash <= textures; ++hash) {
        TextureSlotMap::UseResult use;
        ASSERT_TRUE(cache->useTextureDetailed(hash, frame, use)) << hash;
        EXPECT_TRUE(use.hasReplacement) << hash;
        EXPECT_EQ(use.sizes[0], hash % 2 == 0 ? 16.0f : 32.0f) << hash;
    }
    std::lock_guard lock(cache->packMutex);
    EXPECT_EQ(cache->slotMap.replacementMap.loadedByKey.size(), 2u) << "each image loaded once";
}

}  // namespace
}  // namespace Kiln
