// The stream workers on lavapipe under validation (and ThreadSanitizer in the tsan build): the
// newest request is served first, the wait returns only once nothing is queued and every worker
// waits, the load statistics, and the budget over streamed images. A pack whose one file blocks
// until the test opens it stands in for a slow read.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/core/testing/texture_cache_fixture.h"
#include "render/resources/testing/image_writer.h"
#include "tools/test_support/test_support.h"

namespace Kiln {
namespace {

namespace fs = std::filesystem;
namespace test_support = zvk::test_support;
using nlohmann::json;

/// A pack that forwards to another and records the order of its loads; a load of `gated` blocks
/// until the test opens the gate.
class GatedPack final : public FileSystem {
public:
    GatedPack(std::unique_ptr<FileSystem> inner, std::string gated) : m_inner(std::move(inner)), m_gated(std::move(gated)) {}

    FileSystemIterator begin() const override { return m_inner->begin(); }
    FileSystemIterator end() const override { return m_inner->end(); }
    bool load(const std::string& path, std::uint8_t* buffer, std::size_t size) const override {
        std::unique_lock lock(m_mutex);
        m_loads.push_back(path);
        if (path == m_gated) {
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        }
        lock.unlock();
        return m_inner->load(path, buffer, size);
    }
    std::size_t getSize(const std::string& path) const override { return m_inner->getSize(path); }
    bool exists(const std::string& path) const override { return m_inner->exists(path); }
    std::string makeCanonical(const std::string& path) const override { return m_inner->makeCanonical(path); }

    void waitUntilEntered() const {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_entered; });
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    std::vector<std::string> loads() const {
        std::lock_guard lock(m_mutex);
        return m_loads;
    }

private:
    std::unique_ptr<FileSystem> m_inner;
    std::string m_gated;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable bool m_entered = false;
    bool m_open = false;
    mutable std::vector<std::string> m_loads;
};

/// A wait for the streaming on its own thread, telling whether it has returned.
class StreamingWait {
public:
    StreamingWait(TextureCache& cache, bool dropQueued)
        : m_thread([this, &cache, dropQueued] {
              cache.waitForReplacementStreaming(dropQueued);
              m_returned = true;
          }) {}
    ~StreamingWait() { join(); }
    bool returned() const { return m_returned; }
    void join() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::atomic<bool> m_returned = false;
    std::thread m_thread;
};

class ReplacementStreaming : public TextureCacheGpuTest {
protected:
    ReplacementStreaming() { streamThreads = 1; }

    /// A directory pack of red 16 x 16 images under the names, with the database's entries,
    /// loaded; its files then read through a gate on `gated`.
    GatedPack& loadGatedPack(const std::vector<std::string>& images, const json& textures, const std::string& gated) {
        for (const std::string& image : images) {
            test_support::write_file(folder / image, solidPng(16, 16, 0xFF0000FF));
        }
        test_support::write_file(folder / "kiln.json",
                                 json{{"configuration", {{"hashVersion", 5}}}, {"textures", textures}}.dump());
        EXPECT_TRUE(cache->loadReplacementDirectory(ReplacementDirectory{folder.path(), {}}));
        std::lock_guard lock(cache->packMutex);
        std::unique_ptr<FileSystem>& pack = cache->slotMap.replacementMap.packs.at(0).fileSystem;
        auto gatedPack = std::make_unique<GatedPack>(std::move(pack), gated);
        GatedPack& result = *gatedPack;
        pack = std::move(gatedPack);
        return result;
    }
    void request(const std::string& path) {
        {
            std::lock_guard lock(cache->streamMutex);
            cache->streamQueue.push_back({0, path, false});
        }
        cache->streamChanged.notify_all();
    }
    /// Everything the workers delivered so far has reached the slot table.
    void settle() {
        cache->queueGPUUploadTMEM(++m_settleHash, 0, nullptr, 0, 1, 1, 0, {}, false);
        cache->waitForUploads();
    }
    bool loaded(const std::string& path) {
        std::lock_guard lock(cache->textureMutex);
        return cache->slotMap.replacementMap.getFromRelativePath(0, path) != nullptr;
    }

    test_support::TempFolder folder;

private:
    std::uint64_t m_settleHash = 0xF0000000;
};

// With the one worker busy, A and then B are requested: B is served first. Every request counts
// in the statistics, which clearing the replacements resets.
TEST_F(ReplacementStreaming, TheNewestRequestIsServedFirst) {
    GatedPack& pack = loadGatedPack({"busy.png", "a.png", "b.png"}, json::array(), "busy.png");
    request("busy.png");
    pack.waitUntilEntered();
    request("a.png");
    request("b.png");
    StreamingWait wait(*cache, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_FALSE(wait.returned()) << "the worker is busy and two requests are queued";
    pack.open();
    wait.join();
    EXPECT_EQ(pack.loads(), (std::vector<std::string>{"busy.png", "b.png", "a.png"}));
    {
        std::lock_guard lock(cache->streamMutex);
        EXPECT_TRUE(cache->streamQueue.empty());
    }
    {
        std::lock_guard lock(cache->streamStatsMutex);
        EXPECT_EQ(cache->streamLoadCount, 3u);
        EXPECT_GE(cache->streamLoadTime, 3000u) << "the busy read alone took 3 ms";
    }
    EXPECT_GT(cache->averageStreamLoadTime(), 0u);
    settle();
    EXPECT_TRUE(loaded("a.png") && loaded("b.png") && loaded("busy.png"));

    cache->clearReplacements();
    EXPECT_EQ(cache->averageStreamLoadTime(), 0u);
}

// The wait returns at once with nothing queued and the workers idle; right after a push, with
// the worker not yet awake, it waits for the request to be served. A dropping wait discards
// what is queued: those images are never read.
TEST_F(ReplacementStreaming, TheWaitReturnsOnlyWhenNothingIsQueuedAndEveryWorkerWaits) {
    GatedPack& pack = loadGatedPack({"busy.png", "a.png", "b.png"}, json::array(), "busy.png");
    cache->waitForReplacementStreaming(false);
    ASSERT_TRUE(pack.loads().empty());

    request("busy.png");
    StreamingWait wait(*cache, false);
    pack.waitUntilEntered();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(wait.returned());
    request("a.png");
    request("b.png");
    StreamingWait dropping(*cache, true);
    for (bool queued = true; queued;) {
        std::this_thread::yield();
        std::lock_guard lock(cache->streamMutex);
        queued = !cache->streamQueue.empty();
    }
    EXPECT_FALSE(wait.returned());
    EXPECT_FALSE(dropping.returned()) << "the busy request is still being served";
    pack.open();
    wait.join();
    dropping.join();
    EXPECT_EQ(pack.loads(), std::vector<std::string>{"busy.png"});
    std::lock_guard lock(cache->streamStatsMutex);
    EXPECT_EQ(cache->streamLoadCount, 1u);
}

// Images that cannot be read still count, yield nothing, and the wait ends.
TEST_F(ReplacementStreaming, MissingPreloadImagesCompleteThePackLoad) {
    const json textures = json::array({{{"path", "gone"}, {"hashes", {{"kiln", "00000000000000a1"}}}, {"operation", "preload"}},
                                       {{"path", "kept"}, {"hashes", {{"kiln", "00000000000000a2"}}}, {"operation", "preload"}}});
    test_support::write_file(folder / "kept.png", "\x89PNG but not an image");
    test_support::write_file(folder / "kiln.json",
                             json{{"configuration", {{"hashVersion", 5}}}, {"textures", textures}}.dump());
    ASSERT_TRUE(cache->loadReplacementDirectory(ReplacementDirectory{folder.path(), {}}));
    {
        std::lock_guard lock(cache->streamStatsMutex);
        EXPECT_EQ(cache->streamLoadCount, 1u) << "only the found image was requested, and served";
    }
    settle();
    EXPECT_FALSE(loaded("kept.png"));
}

// Two streamed images and a preloaded one: once their slots go, the budget evicts the streamed
// images after the next batch, and the preloaded one stays.
TEST_F(ReplacementStreaming, TheBudgetEvictsUnusedStreamedImagesAndKeepsPreloadedOnes) {
    const auto entry = [](const char* path, std::uint64_t hash, const char* operation) {
        return json{{"path", path}, {"hashes", {{"kiln", ReplacementDatabase::hashToString(hash)}}},
                    {"operation", operation}};
    };
    GatedPack& pack = loadGatedPack({"s1.png", "s2.png", "p.png"},
                                    json::array({entry("s1", 0xA1, "stream"), entry("s2", 0xA2, "stream"),
                                                 entry("p", 0xA3, "preload")}),
                                    "");
    pack.open();
    for (const std::uint64_t hash : {0xA1u, 0xA2u}) cache->queueGPUUploadTMEM(hash, 1, nullptr, 0, 16, 16, 0, {}, false);
    settle();
    cache->waitForReplacementStreaming(false);
    settle();
    const std::uint64_t image = 16 * 256;  // a 16 x 16 RGBA8 image with rows of 256 bytes
    for (const std::uint64_t hash : {0xA1u, 0xA2u}) {
        TextureSlotMap::UseResult use;
        ASSERT_TRUE(cache->useTextureDetailed(hash, 1, use));
        EXPECT_TRUE(use.hasReplacement) << hash;
    }
    TextureCache::ReplacementMemoryCounters counters = cache->replacementMemoryCounters();
    EXPECT_EQ(counters.usedMemory, 3 * image);
    EXPECT_EQ(counters.cachedMemory, 3 * image);
    EXPECT_EQ(counters.cachedMemoryLimit, 512ull << 20);

    cache->setCachedMemoryLimit(image);
    std::vector<std::uint64_t> evicted;
    ASSERT_TRUE(cache->evict(400, evicted));
    settle();
    EXPECT_FALSE(loaded("s1.png"));
    EXPECT_FALSE(loaded("s2.png"));
    EXPECT_TRUE(loaded("p.png"));
    counters = cache->replacementMemoryCounters();
    EXPECT_EQ(counters.usedMemory, image);
    EXPECT_EQ(counters.cachedMemory, image);
    EXPECT_EQ(counters.cachedMemoryLimit, image);
}

}  // namespace
}  // namespace Kiln
