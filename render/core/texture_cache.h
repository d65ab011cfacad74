#pragma once
// The renderer's texture cache as the core sees it: the slot table that draws look textures up
// in, its once-per-frame eviction with the hold that keeps evicted textures alive while
// recordings run, the queue of uploads that the upload worker turns into textures, and the texture
// packs whose images replace them.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "render/core/hashing.h"
#include "render/core/rdp_records.h"
#include "render/core/replacement_map.h"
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
        bool shifted = false;  // the replacement is sampled half a texel over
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
    /// replacement map does), only a counted use when `referenced`.
    void setReplacement(std::uint32_t slot, LoadedReplacement* replacement, bool shifted, bool referenced);
    /// The same for the slot of `hash`; nothing when the hash has none.
    void replace(std::uint64_t hash, LoadedReplacement* replacement, bool shifted, bool referenced);
    /// Every slot shows its own texture again.
    void removeReplacements();
    /// Looks the hash up and makes its slot the most recently used; false (slot 0) when absent.
    bool use(std::uint64_t hash, std::uint64_t frame, UseResult& out);
    bool evict(std::uint64_t frame, std::vector<std::uint64_t>& evictedHashes);
    void releaseReplacement(LoadedReplacement* replacement);

    std::unordered_map<std::uint64_t, std::uint32_t, FnvHash> hashToSlot;
    std::vector<TextureEntry*> slotTextures;
    std::vector<std::array<float, 3>> textureSizes;
    std::vector<LoadedReplacement*> replacementTextures;
    std::vector<std::array<float, 3>> replacementSizes;
    SlotBits shiftedReplacementBits;
    SlotBits referencedReplacementBits;
    std::vector<std::array<float, 2>> replacementScales;
    std::vector<std::uint64_t> slotHashes;
    std::vector<std::uint32_t> freeSlots;
    std::vector<std::uint32_t> slotVersions;
    std::vector<std::uint64_t> creationFrames;
    std::uint32_t version = 0;
    LruList lruList;
    std::vector<LruList::iterator> lruPositions;
    std::vector<TextureEntry*> pendingDeletion;
    /// Replacement images unloaded or evicted by the budget, destroyed with the pending entries.
    std::vector<std::unique_ptr<LoadedReplacement>> pendingReplacementDeletion;
    ReplacementMap replacementMap;
    /// Whether draws sample the replacements; flipped by the developer key F4.
    std::atomic<bool> replacementsEnabled = true;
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
class TextureCache;

/// One of the threads that read, decode and upload the images of stream and preload entries on
/// their own copy queue, handing each finished image to the upload worker.
struct StreamWorker {
    /// Creates its render worker on a copy queue of `device` and starts its thread.
    StreamWorker(TextureCache* cache, rhi::RenderDevice* device);
    /// The owner clears `running`, wakes the workers and joins them first.
    ~StreamWorker();
    StreamWorker(const StreamWorker&) = delete;
    StreamWorker& operator=(const StreamWorker&) = delete;

    void threadLoop();

    std::unique_ptr<RenderWorker> worker;
    TextureCache* cache = nullptr;
    std::atomic<bool> running = true;
    std::unique_ptr<rhi::RenderBuffer> uploadBuffer;  // the last image's, replaced by the next
    std::thread thread;
};

class TextureCache {
public:
    /// A cache without an upload worker: uploads and replacement checks stay queued (the core's
    /// tests read them there), and packs are loaded without their low-mip caches.
    TextureCache();
    /// Starts the upload worker "Kiln Texture": it uploads the queued TMEM images on the copy
    /// worker's queue, decodes them with the library's decode pipeline on the direct worker's and
    /// publishes each batch in the slot table once the GPU is done with it. Neither worker nor
    /// the library is owned; all three outlive the cache. Also starts `streamThreadCount` stream
    /// workers "Kiln Stream" (the application starts at least one; without any, stream and
    /// preload requests stay queued).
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

    // Texture packs. Lock order: packMutex, textureMutex, uploadQueueMutex, streamMutex. The
    // upload worker holds packMutex through each batch, so the pack operations never meet one
    // half done.

    /// Replaces the loaded packs by the list's (a later pack overrides an earlier one) and looks
    /// the cached textures up again; false, with the message on standard error and nothing
    /// loaded, when a pack cannot be opened. Raises `std::filesystem::filesystem_error` when a
    /// path's type or existence cannot be queried.
    bool loadReplacementDirectory(const std::vector<ReplacementDirectory>& directories);
    bool loadReplacementDirectory(const ReplacementDirectory& directory);
    /// Unloads every pack and replacement image; the slots show their own textures again.
    void clearReplacements();
    /// Queues a lookup for every cached texture; with `onlyHash` not 0 only packs whose hash of a
    /// texture equals it match.
    void rematchReplacements(bool clearChecks, std::uint64_t onlyHash);
    /// Appends the first match of the packs, searched from the last loaded to the first, each with
    /// its own version of the texture's hash. Callers hold packMutex.
    void findReplacement(std::uint64_t hash, std::uint32_t width, std::uint32_t height, std::uint32_t tlut,
                         const TileDescriptor& tile, const std::vector<std::uint8_t>& bytes, bool decodeTMEM,
                         std::vector<ReplacementCheck>& output, std::uint64_t onlyHash) const;
    /// Optionally drops the queued stream requests, then returns once no request is queued and
    /// every stream worker waits (polled every millisecond); at once without stream workers.
    /// May be called with packMutex or textureMutex held: the stream workers take neither.
    void waitForReplacementStreaming(bool dropQueued);
    /// The replacement memory budget in bytes, applied at the upload worker's next eviction.
    void setCachedMemoryLimit(std::uint64_t bytes);
    /// Microseconds a stream request took to read on average; 0 before any.
    std::uint64_t averageStreamLoadTime();
    struct ReplacementMemoryCounters {
        std::uint64_t usedMemory = 0;    // replacement bytes the slots use, preloads included
        std::uint64_t cachedMemory = 0;  // every loaded replacement's bytes
        std::uint64_t cachedMemoryLimit = 0;
    };
    ReplacementMemoryCounters replacementMemoryCounters();
    /// The developer key's switch between replacements and the game's own textures.
    void toggleReplacementsEnabled();

    // Editing the loaded pack, while it is one directory (`directoryEditable`); otherwise each
    // does nothing (or answers false). Each takes packMutex and textureMutex for its duration.
    void setReplacementDefaultOperation(ReplacementOperation operation);
    void setReplacementDefaultShift(ReplacementShift shift);
    /// Nothing for a hash without a database entry.
    void setReplacementOperation(std::uint64_t hash, ReplacementOperation operation);
    void setReplacementShift(std::uint64_t hash, ReplacementShift shift);
    /// Stores the entry and, where the pack's index holds the hash, its operation and shift,
    /// and has the hash's textures looked up again.
    void updateReplacement(std::uint64_t hash, const ReplacementTexture& entry);
    /// Replaces the hash's texture by an image file of the pack (its path relative to the pack's
    /// root): a new entry {path without extension, hash, auto operation, `shift`}. Waits for the
    /// streaming and the uploads first. False, with nothing changed, for a file that is missing,
    /// unreadable or not an image.
    bool addReplacement(std::uint64_t hash, const std::string& relativePath, ReplacementShift shift);
    /// Drops the entries that rely on the auto path and found no image.
    void removeUnusedReplacements();
    /// Writes the database back as the directory's "kiln.json", the previous one kept as
    /// "kiln.json.old"; false with the reason on standard error.
    bool saveReplacementDatabase();

    /// A DDS or PNG image as a replacement texture, its upload recorded on `list` through a buffer
    /// made into `uploadBuffer`, which must outlive the list's execution; null, without a message,
    /// for bytes refused. The texture is left for copying; the consumer moves it to shader reads.
    static std::unique_ptr<LoadedReplacement> loadTextureFromBytes(rhi::RenderDevice& device,
                                                                   rhi::RenderCommandList& list,
                                                                   const std::uint8_t* bytes, std::size_t size,
                                                                   std::unique_ptr<rhi::RenderBuffer>& uploadBuffer);
    /// The images of a low-mip cache file into `lowMipTextures` (paths it holds already are
    /// skipped), their uploads recorded on `list` from one buffer made into `uploadBuffer`, and
    /// their bytes added to `byteCounter`; false, with nothing kept, for a file refused.
    static bool loadLowMipCache(rhi::RenderDevice& device, rhi::RenderCommandList& list, const std::uint8_t* bytes,
                                std::size_t size, std::unique_ptr<rhi::RenderBuffer>& uploadBuffer,
                                LowMipTextures& lowMipTextures, std::uint64_t& byteCounter);

    std::mutex packMutex;
    std::mutex textureMutex;
    std::int32_t holdCount = 0;
    TextureSlotMap slotMap;
    std::mutex uploadQueueMutex;
    std::condition_variable uploadQueueChanged;
    std::condition_variable uploadQueueFinished;
    /// A batch's uploads stay here until it is published: waiters of uploadQueueFinished see
    /// the slot table hold everything queued before them.
    std::vector<TextureUpload> uploadQueue;
    std::vector<ReplacementCheck> replacementCheckQueue;  // under uploadQueueMutex
    std::vector<StreamResult> streamResultQueue;          // under uploadQueueMutex
    /// Requests for the stream workers, served newest first.
    std::deque<StreamRequest> streamQueue;
    std::mutex streamMutex;
    std::condition_variable streamChanged;
    std::int32_t activeStreamThreads = 0;  // under streamMutex: the stream workers not waiting
    std::mutex streamStatsMutex;
    std::uint64_t streamLoadTime = 0;  // microseconds the stream workers spent reading files
    std::uint64_t streamLoadCount = 0;
    std::vector<std::unique_ptr<StreamWorker>> streamWorkers;

private:
    /// What a batch applies once its GPU work is done.
    struct ReplacementApply {
        std::uint64_t slotHash = 0;
        LoadedReplacement* texture = nullptr;
        bool shifted = false;
        bool referenced = false;
    };
    struct Batch;

    void destroyPending();
    void uploadLoop();
    /// Records, submits and waits for one batch, the replacement checks included.
    void uploadBatch(Batch& batch);
    /// The checks' images: found loaded, requested from the stream workers or read now.
    void checkReplacements(Batch& batch, rhi::RenderCommandList& copyList);
    void publish(Batch& batch);
    /// With packMutex and textureMutex held.
    void rematchLocked(bool clearChecks, std::uint64_t onlyHash);
    void updateReplacementLocked(std::uint64_t hash, const ReplacementTexture& entry);
    /// Runs an edit of the editable database's defaults and the pack's index while the pack is
    /// editable, then looks every cached texture up again.
    void editReplacementDefaults(const std::function<void(ReplacementDatabase&, ReplacementPackIndex&)>& edit);
    /// Runs an edit of the hash's entry, when it has one, and stores it as `updateReplacement` does.
    void editReplacementEntry(std::uint64_t hash, const std::function<void(ReplacementTexture&)>& edit);

    RenderWorker* m_directWorker = nullptr;
    RenderWorker* m_copyWorker = nullptr;
    const ShaderLibrary* m_shaderLibrary = nullptr;
    std::unique_ptr<rhi::RenderCommandSemaphore> m_copySemaphore;
    // The pack loader's list and fence on the copy worker's queue, for the low-mip caches.
    std::unique_ptr<rhi::RenderCommandList> m_loaderCommandList;
    std::unique_ptr<rhi::RenderCommandFence> m_copyFence;
    std::unique_ptr<rhi::RenderPool> m_uploadPool;
    std::mutex m_uploadBufferMutex;
    // One of each per upload of the largest batch so far.
    std::vector<std::unique_ptr<rhi::RenderBuffer>> m_tmemUploadBuffers;
    std::vector<std::unique_ptr<TextureStorageDescriptorSet>> m_descriptorSets;
    // The upload buffers of the images a batch reads itself, kept until its GPU work is done.
    std::vector<std::unique_ptr<rhi::RenderBuffer>> m_replacementUploadBuffers;
    std::atomic<bool> m_uploadThreadRunning = false;
    std::thread m_uploadThread;
};

}  // namespace Kiln
