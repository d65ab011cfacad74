/*
 * Checks the texture cache's eviction, slot reuse and deferred destruction on the CPU, with caches
 * that have no upload worker and no GPU device. Entries go in directly through addTexture, and
 * frame numbers are picked by hand, so ages are exact except in the threaded test. Lookups reorder
 * the LRU list, evict takes entries out of the table and queues them, and a release that brings
 * the hold count to zero destroys them. Results are read from the evicted hashes, the public slot
 * map and a counter raised by fake textures.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "render/core/texture_cache.h"

namespace {

using Kiln::TextureCache;
using Kiln::TextureEntry;

/// Records its destruction.
class FakeTexture : public rhi::RenderTexture {
public:
    // The counter is written from the destructor, which may run as late as the cache's own, so it
    // must be declared before the cache in a test.
    explicit FakeTexture(int* destroyed) : m_destroyed(destroyed) {}
    ~FakeTexture() override { ++*m_destroyed; }
    std::unique_ptr<rhi::RenderTextureView> createTextureView(const rhi::RenderTextureViewDesc&) override {
        return nullptr;
    }
    void setName(const std::string&) override {}

private:
    int* m_destroyed;
};

// Builds an entry with no GPU objects unless a counter is given. `decoded` sets decodedFromTile,
// which together with sides of at most keepMaximumSide (256) makes the entry eligible for the keep
// budget.
std::unique_ptr<TextureEntry> entry(std::uint32_t width, std::uint32_t height, bool decoded,
                                    int* destroyed = nullptr) {
    auto e = std::make_unique<TextureEntry>();
    e->width = width;
    e->height = height;
    e->decodedFromTile = decoded;
    if (destroyed != nullptr) {
        e->texture = std::make_unique<FakeTexture>(destroyed);
    }
    return e;
}

TEST(TextureSlotMap, UsedThisFrameStaysAndEndsTheWalk) {
    TextureCache cache;
    // At 512 a side and not tile-decoded, these entries fall outside the keep budget, so age alone
    // decides.
    cache.addTexture(1, 0, entry(512, 512, false));
    std::uint32_t slot = 99;
    ASSERT_TRUE(cache.useTexture(1, 50, slot));
    EXPECT_EQ(slot, 0u);
    cache.addTexture(2, 0, entry(512, 512, false));  // in front, aged 50, but behind the walk's end
    cache.addTexture(3, 0, entry(512, 512, false));
    // At frame 50 this entry is 40 frames old and entry 2 is 50, both past the minimum threshold
    // of 10, so their survival shows that the walk stopped at entry 1.
    ASSERT_TRUE(cache.useTexture(3, 10, slot));  // moved to the front
    // LRU from the back: 1 (used now) ends the walk before 2 and 3 are reached.
    std::vector<std::uint64_t> evicted;
    EXPECT_FALSE(cache.evict(50, evicted));
    EXPECT_TRUE(evicted.empty());
    EXPECT_TRUE(cache.useTexture(2, 50, slot));
    EXPECT_EQ(slot, 1u);
}

// An entry goes once its age since last use reaches its lifetime (last use minus creation),
// clamped to 10..160. Last used at 150 after an add at 100, it has a threshold of 50 and goes at
// 200; a lifetime of 300 is clamped to 160, so 400 gives 560.
TEST(TextureSlotMap, ThresholdsFollowTheLifetime) {
    struct Case {
        const char* name;
        std::uint64_t lastUse;  // 0: never looked up after the add at 100
        std::uint64_t keptAt;
        std::uint64_t evictedAt;
    };
    const Case cases[] = {
        {"never used", 0, 109, 110},
        {"used 5 frames after the add", 105, 114, 115},
        {"used 50 frames after the add", 150, 199, 200},
        {"used 300 frames after the add", 400, 559, 560},
    };
    for (const Case& c : cases) {
        for (const bool late : {false, true}) {
            // Each probe needs a fresh cache, because the lookup that verifies the result also
            // renews the entry's last use.
            TextureCache cache;
            cache.addTexture(7, 100, entry(512, 512, false));
            std::uint32_t slot = 0;
            if (c.lastUse != 0) {
                cache.useTexture(7, c.lastUse, slot);
            }
            std::vector<std::uint64_t> evicted;
            const std::uint64_t frame = late ? c.evictedAt : c.keptAt;
            EXPECT_EQ(cache.evict(frame, evicted), late) << c.name << " at " << frame;
            EXPECT_EQ(cache.useTexture(7, frame, slot), !late) << c.name;
        }
    }
}

TEST(TextureSlotMap, SmallTileTexturesKeptWithinTheBudget) {
    struct Case {
        std::uint32_t side;
        std::size_t count;
        std::size_t kept;
    };
    // The budget of 0x800000 bytes split over 64 one-texel textures is 131072 each, two
    // keepGranules, so the number kept is bounded even for tiny textures.
    for (const Case c : {Case{256, 30, 25}, Case{1, 70, 64}}) {
        TextureCache cache;
        for (std::size_t i = 0; i < c.count; i++) {
            cache.addTexture(1000 + i, 0, entry(c.side, c.side, true));
        }
        std::vector<std::uint64_t> evicted;
        // Age 10 just meets the minimum threshold, so every entry is due and survives solely
        // through the budget.
        EXPECT_TRUE(cache.evict(10, evicted));
        ASSERT_EQ(evicted.size(), c.count - c.kept) << c.side;
        // The walk meets the oldest first: those are kept.
        for (std::size_t i = 0; i < evicted.size(); i++) {
            EXPECT_EQ(evicted[i], 1000 + c.kept + i);
        }
        std::uint32_t slot = 0;
        // This lookup also moves the last use of 1000 to frame 10, which makes it exactly keepAge
        // (40) old at frame 50; the others are 50 old.
        EXPECT_TRUE(cache.useTexture(1000, 10, slot));
        // At age 40 nothing is kept any more.
        EXPECT_TRUE(cache.evict(40 + 10, evicted));
    }
}

TEST(TextureSlotMap, EvictedUnlessKeptForTheirKind) {
    int destroyed = 0;
    TextureCache cache;
    Kiln::LoadedReplacement replacement;
    replacement.width = 64;
    replacement.height = 32;
    replacement.mipLevels = 3;
    replacement.byteSize = 4096;
    cache.addTexture(1, 0, entry(16, 16, true));    // replaced
    cache.addTexture(2, 0, entry(257, 16, true));   // too wide
    cache.addTexture(3, 0, entry(16, 16, false));   // known hash or raw TMEM
    cache.addTexture(4, 0, entry(16, 16, true, &destroyed));  // kept
    cache.slotMap.setReplacement(0, &replacement, true);
    EXPECT_EQ(cache.slotMap.replacementResidency.bytesInUse, 4096u);

    Kiln::TextureSlotMap::UseResult use;
    ASSERT_TRUE(cache.useTextureDetailed(1, 0, use));
    EXPECT_TRUE(use.hasReplacement);
    // The scale is replacement size over original size: 64/16 and 32/16. The third element of
    // `sizes` is the mip count.
    EXPECT_EQ(use.scale, (std::array<float, 2>{4.0f, 2.0f}));
    EXPECT_EQ(use.sizes, (std::array<float, 3>{64.0f, 32.0f, 3.0f}));
    EXPECT_TRUE(use.replacementHasMips);
    EXPECT_TRUE(use.preloaded);
    // Switching replacements off leaves the assignment in place; the lookup just reports the
    // texture's own size and single mip.
    cache.slotMap.replacementsEnabled = false;
    ASSERT_TRUE(cache.useTextureDetailed(1, 0, use));
    EXPECT_FALSE(use.hasReplacement);
    EXPECT_EQ(use.sizes, (std::array<float, 3>{16.0f, 16.0f, 1.0f}));
    EXPECT_FALSE(cache.useTextureDetailed(99, 0, use));
    // Slot 0 is also a valid slot, here that of texture 1, so callers must go by the returned
    // bool.
    EXPECT_EQ(use.slot, 0u);

    std::vector<std::uint64_t> evicted;
    ASSERT_TRUE(cache.evict(10, evicted));
    // The lookups of hash 1 moved it to the front of the list, so the walk from the back meets 2,
    // 3, 4, 1 and passes over 4, which the budget keeps.
    EXPECT_EQ(evicted, (std::vector<std::uint64_t>{2, 3, 1}));
    EXPECT_EQ(cache.slotMap.replacementResidency.bytesInUse, 0u);
    EXPECT_EQ(cache.slotMap.replacementResidency.unused.size(), 1u);
    EXPECT_EQ(cache.getTexture(0), nullptr);
    // Freed slots are reused by the next add.
    EXPECT_EQ(cache.addTexture(5, 10, entry(8, 8, true)), 0u);
    // The slot's scale must return to 1 when it is freed, or the new texture would inherit the 4
    // by 2 of the replacement.
    EXPECT_EQ(cache.slotMap.replacementScales[0], (std::array<float, 2>{1.0f, 1.0f}));
    EXPECT_EQ(destroyed, 0);
}

TEST(TextureSlotMap, EvictedEntriesDieAtTheReleaseToZero) {
    int destroyed = 0;
    TextureCache cache;
    cache.addTexture(1, 0, entry(512, 512, false, &destroyed));
    std::vector<std::uint64_t> evicted;
    ASSERT_TRUE(cache.evict(10, evicted));  // hold count 0: only queued
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(cache.slotMap.pendingDeletion.size(), 1u);
    // Holds nest: the first release takes the count from 2 to 1 and must leave the queued entry
    // alive for the other holder.
    cache.holdTextures();
    cache.holdTextures();
    cache.releaseTextures();
    EXPECT_EQ(destroyed, 0);
    cache.releaseTextures();
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(cache.slotMap.pendingDeletion.empty());
}

TEST(TextureSlotMap, ConcurrentLookupsAddsAndEvictionUnderAHold) {
    TextureCache cache;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> frame{1};
    // The upload worker adds; a recording thread holds and reads slot textures; the display-list
    // thread looks up and evicts.
    std::thread worker([&] {
        // Odd hashes are added as not tile-decoded and even ones as tile-decoded, so eviction
        // meets both kinds while adds are running.
        for (std::uint64_t hash = 1; hash <= 2000; hash++) {
            cache.addTexture(hash, frame.load(), entry(8, 8, hash % 2 == 0));
        }
        stop = true;
    });
    std::thread recorder([&] {
        while (!stop) {
            cache.holdTextures();
            for (std::uint64_t hash = 1; hash < 64; hash++) {
                std::uint32_t slot = 0;
                if (cache.useTexture(hash, frame.load(), slot)) {
                    TextureEntry* texture = cache.getTexture(slot);
                    // Lookup and getTexture lock separately, so an eviction in between can free
                    // the slot and yield null. Once a pointer is returned, the hold keeps its
                    // entry alive even if it is evicted.
                    if (texture != nullptr) {
                        EXPECT_EQ(texture->width, 8u);  // alive while held
                    }
                }
            }
            cache.releaseTextures();
        }
    });
    std::vector<std::uint64_t> evicted;
    while (!stop) {
        // fetch_add returns the previous value, so 1 is added to get the frame just begun.
        const std::uint64_t now = frame.fetch_add(1) + 1;
        std::uint32_t slot = 0;
        cache.useTexture(now % 2000, now, slot);
        cache.evict(now, evicted);
    }
    worker.join();
    recorder.join();
    // The main loop may have evicted after the recorder's last release; with both threads joined,
    // one more hold and release empties the deletion list.
    cache.holdTextures();
    cache.releaseTextures();
    EXPECT_TRUE(cache.slotMap.pendingDeletion.empty());
}

// A cache built without an upload worker keeps what is queued (the core's tests read it there),
// and a frame waiting for the uploads does not wait for a worker that will never come.
TEST(TextureCacheUploads, AWaitWithoutAnUploadWorkerReturnsAndTheQueueKeepsItsUploads) {
    TextureCache cache;
    const std::array<std::uint8_t, 4096> bytes{};
    cache.queueGPUUploadTMEM(5, 1, bytes.data(), bytes.size(), 8, 8, 0, Kiln::TileDescriptor{}, true);
    cache.waitForUploads();
    // The queue is guarded by its own mutex, not by textureMutex.
    std::lock_guard lock(cache.uploadQueueMutex);
    ASSERT_EQ(cache.uploadQueue.size(), 1u);
    // The whole byte range is copied, however small the 8 by 8 texture is.
    EXPECT_EQ(cache.uploadQueue[0].bytes.size(), 4096u);
}

}  // namespace
