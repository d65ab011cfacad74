// The upload worker publishing while the display-list thread queues and the render thread looks
// textures up, evicts under a hold and waits for the uploads (ThreadSanitizer in the tsan build).

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "render/core/testing/texture_cache_fixture.h"

namespace Kiln {
namespace {

class TextureUploadWorkerConcurrency : public TextureCacheGpuTest {};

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

}  // namespace
}  // namespace Kiln
