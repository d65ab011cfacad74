#pragma once
// The renderer's texture cache as the core sees it: the slot table that draws look textures up
// in, its once-per-frame eviction with the hold that keeps evicted textures alive while
// recordings run, and the queue of uploads that the upload worker turns into textures.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "render/core/hashing.h"
#include "render/core/rdp_records.h"
#include "render/rhi/rhi.h"

namespace Kiln {

/// A cached texture, owned by the slot table.
struct TextureEntry {
    /// What draws sample: the RGBA8 image the GPU decoded from TMEM; null for an upload that
    /// was not decoded, whose raw bytes stand in (see `sampled`).
    std::unique_ptr<rhi::RenderTexture> texture;
    std::unique_ptr<rhi::RenderTextureView> view;
    /// The uploaded TMEM bytes as a one-dimensional 8-bit texture (one texel without bytes).
    std::unique_ptr<rhi::RenderTexture> tmemTexture;
    std::vector<std::uint8_t> tmemBytes;
    rhi::RenderFormat format = rhi::RenderFormat::UNKNOWN;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mipLevels = 1;
    std::uint64_t byteSize = 0;
    std::uint64_t creationFrame = 0;
    std::uint32_t tlut = 0;
    TileDescriptor tile;
    /// Queued by the regular tile upload, which passes the tile's parameters.
    bool decodedFromTile = false;

    const rhi::RenderTexture* sampled() const { return texture ? texture.get() : tmemTexture.get(); }
};

/// A replacement texture of a pack; shared between the slots whose hashes it replaces.
struct LoadedReplacement {
    std::unique_ptr<rhi::RenderTexture> texture;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mipLevels = 1;
    std::uint64_t byteSize = 0;
};

/// Which loaded replacements the slots use: a use count each, the unused ones in the order they
/// became unused (for unloading), and the bytes of those in use.
struct ReplacementResidency {
    struct Record {
        std::uint32_t useCount = 0;
        bool listedUnused = false;
        std::list<LoadedReplacement*>::iterator unusedPosition;
    };
    std::unordered_map<LoadedReplacement*, Record, FnvHash> records;
    std::list<LoadedReplacement*> unused;
    std::uint64_t bytesInUse = 0;

    void addUse(LoadedReplacement* replacement);
    void releaseUse(LoadedReplacement* replacement);
};

/// One bit per slot in 32-bit words.
class SlotBits {
public:
    bool test(std::uint32_t slot) const {
        return slot / 32 < m_words.size() && (m_words[slot / 32] >> (slot % 32) & 1) != 0;
    }
    void set(std::uint32_t slot, bool value);

private:
    std::vector<std::uint32_t> m_words;
};

struct TextureSlotMap {
    struct LruNode {
        std::uint32_t slot = 0;
        std::uint64_t lastUseFrame = 0;
    };
    using LruList = std::list<LruNode>;
    struct UseResult {
        std::uint32_t slot = 0;
        std::array<float, 2> scale{1.0f, 1.0f};
        std::array<float, 3> sizes{};
        bool hasReplacement = false;
        bool replacementHasMips = false;
        bool preloaded = false;
    };

    // Eviction keeps small tile-decoded textures unused for fewer than keepAge frames within
    // keepBudget bytes a pass.
    static constexpr std::uint64_t minimumThreshold = 10;
    static constexpr std::uint64_t maximumThreshold = 160;
    static constexpr std::uint64_t keepAge = 40;
    static constexpr std::uint32_t keepMaximumSide = 256;
    static constexpr std::uint64_t keepBudget = 0x800000;
    static constexpr std::uint64_t keepGranule = 65536;

    /// The upload worker's add: a free slot (else a new one) takes the texture; gives the slot.
    std::uint32_t add(std::uint64_t hash, std::uint64_t creationFrame, TextureEntry* entry);
    /// The upload worker's replacement assignment; the slot owns no share of `replacement` (the
    /// replacement residency does).
    void setReplacement(std::uint32_t slot, LoadedReplacement* replacement, bool preload);
    /// Looks the hash up and makes its slot the most recently used; false (slot 0) when absent.
    bool use(std::uint64_t hash, std::uint64_t frame, UseResult& out);
    bool evict(std::uint64_t frame, std::vector<std::uint64_t>& evictedHashes);
    void releaseReplacement(LoadedReplacement* replacement);

    std::unordered_map<std::uint64_t, std::uint32_t, FnvHash> hashToSlot;
    std::vector<TextureEntry*> slotTextures;
    std::vector<std::array<float, 3>> textureSizes;
    std::vector<LoadedReplacement*> replacementTextures;
    std::vector<std::array<float, 3>> replacementSizes;
    SlotBits preloadedReplacementBits;
    SlotBits usedReplacementBits;
    std::vector<std::array<float, 2>> replacementScales;
    std::vector<std::uint64_t> slotHashes;
    std::vector<std::uint32_t> freeSlots;
    std::vector<std::uint32_t> slotVersions;
    std::vector<std::uint64_t> creationFrames;
    std::uint32_t version = 0;
    LruList lruList;
    std::vector<LruList::iterator> lruPositions;
    std::vector<TextureEntry*> pendingDeletion;
    ReplacementResidency replacementResidency;
    bool replacementsEnabled = true;
};

/// A texture waiting for the upload worker.
struct TextureUpload {
    std::uint64_t hash = 0;
    std::uint64_t creationFrame = 0;
    std::vector<std::uint8_t> bytes;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t tlut = 0;
    TileDescriptor tile;
    bool decodeTMEM = false;
};

struct RenderWorker;
class ShaderLibrary;
struct TextureStorageDescriptorSet;

class TextureCache {
public:
    /// A cache without an upload worker: uploads stay queued (the core's tests read them there).
    TextureCache();
    /// Starts the upload worker "Kiln Texture": it uploads the queued TMEM images on the copy
    /// worker's queue, decodes them with the library's decode pipeline on the direct worker's and
    /// publishes each batch in the slot table once the GPU is done with it. Neither worker nor
    /// the library is owned; all three outlive the cache. Texture packs and their stream workers
    /// are not part of this cache, so `streamThreadCount` starts none.
    TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, std::uint32_t streamThreadCount,
                 const ShaderLibrary* shaderLibrary);
    /// Stops the worker (a batch in progress is finished, later uploads are dropped), then
    /// destroys every texture entry of the table and of the deletion list.
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // Each takes textureMutex for its whole duration.
    void holdTextures();
    /// Destroys the evicted entries when the count falls to 0.
    void releaseTextures();
    bool evict(std::uint64_t frame, std::vector<std::uint64_t>& evictedHashes);
    /// The slot must be one a lookup returned; null for a freed slot.
    TextureEntry* getTexture(std::uint32_t slot);
    bool useTexture(std::uint64_t hash, std::uint64_t frame, std::uint32_t& slot);
    bool useTextureDetailed(std::uint64_t hash, std::uint64_t frame, TextureSlotMap::UseResult& out);
    /// The upload worker's add of a texture it made; the table owns the entry from here on.
    std::uint32_t addTexture(std::uint64_t hash, std::uint64_t creationFrame, std::unique_ptr<TextureEntry> entry);

    /// Queues an upload (the bytes are copied; none when null or count 0) and wakes the worker.
    /// Takes the queue's own lock.
    void queueGPUUploadTMEM(std::uint64_t hash, std::uint64_t frameId, const std::uint8_t* bytes,
                            std::size_t byteCount, std::uint16_t width, std::uint16_t height, std::uint32_t tlut,
                            const TileDescriptor& tile, bool decodedFromTile);
    /// Blocks until everything queued before the call is in the slot table; returns at once
    /// without a running worker, which is the only thing that empties the queue.
    void waitForUploads();

    std::mutex textureMutex;
    std::int32_t holdCount = 0;
    TextureSlotMap slotMap;
    std::mutex uploadQueueMutex;
    std::condition_variable uploadQueueChanged;
    std::condition_variable uploadQueueFinished;
    /// A batch's uploads stay here until it is published: waiters of uploadQueueFinished see
    /// the slot table hold everything queued before them.
    std::vector<TextureUpload> uploadQueue;

private:
    void destroyPending();
    void uploadLoop();
    /// Records, submits and waits for one batch; the new entries come back in batch order.
    void uploadBatch(const std::vector<TextureUpload>& batch,
                     std::vector<std::unique_ptr<TextureEntry>>& newEntries);
    void publish(const std::vector<TextureUpload>& batch, std::vector<std::unique_ptr<TextureEntry>>& newEntries);

    RenderWorker* m_directWorker = nullptr;
    RenderWorker* m_copyWorker = nullptr;
    const ShaderLibrary* m_shaderLibrary = nullptr;
    std::unique_ptr<rhi::RenderCommandSemaphore> m_copySemaphore;
    std::unique_ptr<rhi::RenderCommandFence> m_copyFence;
    std::unique_ptr<rhi::RenderPool> m_uploadPool;
    std::mutex m_uploadBufferMutex;
    // One of each per upload of the largest batch so far.
    std::vector<std::unique_ptr<rhi::RenderBuffer>> m_tmemUploadBuffers;
    std::vector<std::unique_ptr<TextureStorageDescriptorSet>> m_descriptorSets;
    std::atomic<bool> m_uploadThreadRunning = false;
    std::thread m_uploadThread;
};

}  // namespace Kiln
