#pragma once
// The renderer's texture cache as the core sees it: the slot table that draws look textures up
// in, its once-per-frame eviction with the hold that keeps evicted textures alive while
// recordings run, and the queue of uploads that the upload worker turns into textures.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "render/core/hashing.h"
#include "render/core/rdp_records.h"
#include "render/rhi/rhi.h"

namespace Kiln {

/// A cached texture, owned by the slot table.
struct TextureEntry {
    std::unique_ptr<rhi::RenderTexture> texture;
    std::unique_ptr<rhi::RenderTextureView> view;
    std::vector<std::uint8_t> tmemBytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mipLevels = 1;
    std::uint64_t byteSize = 0;
    /// Queued by the regular tile upload, which passes the tile's parameters.
    bool decodedFromTile = false;
};

/// A replacement texture of a pack; shared between the slots whose hashes it replaces.
struct ReplacementTexture {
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
        std::list<ReplacementTexture*>::iterator unusedPosition;
    };
    std::unordered_map<ReplacementTexture*, Record, FnvHash> records;
    std::list<ReplacementTexture*> unused;
    std::uint64_t bytesInUse = 0;

    void addUse(ReplacementTexture* replacement);
    void releaseUse(ReplacementTexture* replacement);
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
    void setReplacement(std::uint32_t slot, ReplacementTexture* replacement, bool preload);
    /// Looks the hash up and makes its slot the most recently used; false (slot 0) when absent.
    bool use(std::uint64_t hash, std::uint64_t frame, UseResult& out);
    bool evict(std::uint64_t frame, std::vector<std::uint64_t>& evictedHashes);
    void releaseReplacement(ReplacementTexture* replacement);

    std::unordered_map<std::uint64_t, std::uint32_t, FnvHash> hashToSlot;
    std::vector<TextureEntry*> slotTextures;
    std::vector<std::array<float, 3>> textureSizes;
    std::vector<ReplacementTexture*> replacementTextures;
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

class TextureCache {
public:
    TextureCache() = default;
    /// Destroys every texture entry of the table and of the deletion list.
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

    std::mutex textureMutex;
    std::int32_t holdCount = 0;
    TextureSlotMap slotMap;
    std::mutex uploadQueueMutex;
    std::condition_variable uploadQueueChanged;
    std::vector<TextureUpload> uploadQueue;

private:
    void destroyPending();
};

}  // namespace Kiln
