#pragma once
// The framebuffers the renderer has drawn into in guest RDRAM, keyed by start address: their
// sizes and stamps, the TMEM regions last loaded from them, the tile copies that hold framebuffer
// regions as textures, and the detection of CPU writes into their bytes. One instance per side;
// neither locks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "render/core/framebuffer_changes.h"
#include "render/core/framebuffer_operation.h"
#include "render/core/hashing.h"
#include "render/core/ram_converter.h"
#include "render/core/ram_staging_buffer.h"
#include "render/core/rect.h"
#include "render/core/temporary_texture_pool.h"
#include "render/rhi/rhi.h"

namespace Kiln {

class RenderTarget;
class RenderTargetManager;
class ShaderLibrary;
class TextureCache;
struct RenderWorker;

struct Framebuffer {
    static constexpr std::uint8_t depthFormat = 5;  // fmt of a framebuffer registered as depth

    /// Tile-copy ids by descriptor hash, valid for one (epoch, modifiedStamp).
    struct TileCopyCache {
        std::unordered_map<std::uint64_t, std::uint64_t, FnvHash> ids;
        std::uint64_t epoch = 0;
        std::uint64_t stamp = 0;
    };

    std::uint32_t address = 0;
    std::uint32_t addressEnd = 0;
    std::uint8_t siz = 0;  // 0 = 4 bits, 1 = 8, 2 = 16, 3 = 32
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t workloadHeight = 0;  // largest height since the last workload reset
    std::uint32_t loadedHeight = 0;    // rows already loaded into the render target
    std::vector<std::uint32_t> ramWords;
    /// The RAM image as the GPU last wrote it back, until the next upload takes it as its
    /// comparison image. Kept in host order: most are never compared (no CPU write follows), so
    /// the first `gpuWrittenHostWords` words turn into console order only when one is.
    std::vector<std::uint32_t> gpuWrittenWords;
    std::size_t gpuWrittenHostWords = 0;
    bool gpuWrittenPending = false;
    FixedRect lastDrawRegion;
    std::uint8_t fmt = 0;  // 5: registered as a depth image
    std::uint32_t lastDrawUsage = 0;  // 0 none, 1 colour, 2 depth
    std::uint64_t modifiedStamp = 0;
    std::int32_t cpuChangedBytes = 0;
    std::uint32_t gpuWrittenBytes = 0;
    std::uint64_t ramHash = 0;
    std::uint8_t cpuModified = 0;  // the frame submission found CPU writes the GPU's copy lacks
    std::array<std::uint32_t, 4> ditherCounts{};
    TileCopyCache tileCopyCache;
    std::uint8_t widthChanged = 0;
    std::uint8_t sizChanged = 0;
    std::uint8_t overlapped = 0;
    std::uint8_t presentationMark = 0;
    std::uint8_t usedAsDepth = 0;
    std::uint8_t drawnFlag = 0;  // the presenter's: chosen for display from the last workload's candidates
    RamConverter storage;        // the way back into RDRAM
    FramebufferChanges changes;  // the way in: RAM images decoded into textures

    void addDitherCounts(const std::uint32_t counts[4]);
    /// The largest count's index, the first on ties.
    std::uint32_t dominantDitherIndex() const;
    void clearChangeFlags() { widthChanged = sizChanged = overlapped = 0; }
    bool changeFlags() const { return widthChanged != 0 || sizChanged != 0 || overlapped != 0; }
    void forgetLastDraw();
    /// Saturates instead of wrapping for widths no image has.
    std::uint32_t rowBytes(std::uint32_t pixels) const;
    /// 0 for 4-bit framebuffers.
    std::uint32_t bytesPerTexel() const { return (1u << (siz & 3)) / 2; }
    bool lastUsageDiffers(std::uint32_t usage) const { return lastDrawUsage != 0 && lastDrawUsage != usage; }
    /// Half open on both sides.
    bool overlaps(std::uint32_t start, std::uint32_t end) const { return address < end && start < addressEnd; }

    // RAM images into pooled textures (framebuffer_upload.cpp); `ramWords` is their scratch.
    /// `imageHeight` rows of this framebuffer's image from `ram` (host-order words from its
    /// address on; words past the span keep what the scratch held) into the texture, compared
    /// with the image uploaded before it unless `skipCompare`: the pixels decoded, or with the
    /// comparison those that changed.
    /// Keeps `ram` (host-order words from this framebuffer's address on) as the image the GPU
    /// just wrote back, for the next upload to compare with.
    void keepGPUWrittenImage(std::span<const std::uint8_t> ram);
    std::uint32_t uploadRAMChanges(RenderWorker& worker, TemporaryTexture& texture, std::span<const std::uint8_t> ram,
                                   std::uint32_t imageHeight, std::uint8_t format, bool skipCompare,
                                   const ShaderLibrary& shaderLibrary);
    /// `imageHeight` rows of this framebuffer's width already in the console's byte order (a
    /// short image ends in zeros), into a texture of the pool (depth for `usage` 2): the
    /// texture, or null when nothing was decoded.
    TemporaryTexture* uploadRAMImage(RenderWorker& worker, TemporaryTexturePool& pool, std::uint32_t usage,
                                     std::uint8_t format, std::span<const std::uint8_t> image,
                                     std::uint32_t imageHeight, const ShaderLibrary& shaderLibrary);

    // RDRAM rows on the GPU (framebuffer_readback.cpp).
    /// The staged rows [firstRow, firstRow + rowCount) of pair `tag` or earlier, decoded into a
    /// pooled texture; null when none were staged or nothing was written.
    TemporaryTexture* loadRAMRows(RenderWorker& worker, const RamStagingBuffer& staging, TemporaryTexturePool& pool,
                                  std::uint32_t usage, std::uint8_t format, std::uint32_t tag, std::uint32_t firstRow,
                                  std::uint32_t rowCount, const ShaderLibrary& shaderLibrary);
    /// Records the conversion of the target's rows [firstRow, endRow) into this framebuffer's
    /// pixel format.
    void recordReadback(RenderWorker& worker, RenderTarget& target, std::uint32_t width, std::uint32_t firstRow,
                        std::uint32_t endRow, std::uint8_t format, std::uint32_t readbackCounter,
                        const ShaderLibrary& shaderLibrary);
    /// After the worker's work has finished: the next recorded readback's rows into the RDRAM
    /// image of `rdramSize` bytes; bytes past the image are not written.
    void writeRowsToRDRAM(std::uint8_t* rdram, std::size_t rdramSize, std::uint32_t width, std::uint32_t firstRow,
                          std::uint32_t endRow);
};

struct TileCopy {
    std::uint64_t id = 0;
    std::uint32_t allocatedWidth = 0;  // multiples of 32, set when the texture is made
    std::uint32_t allocatedHeight = 0;
    std::uint32_t address = 0;  // source framebuffer
    std::uint32_t left = 0;     // render-target pixels at the copy's resolution scale
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t epoch = 0;  // when the id was last handed out
    std::uint8_t reinterpretParameter = 1;
    std::array<std::array<std::int32_t, 2>, 2> reinterpretPairs{{{0, 0}, {-1, -1}}};
    std::array<std::uint32_t, 2> scaledOrigin{};
    std::uint32_t ditherIndex = 0;
    float horizontalScale = 1.0f;
    std::uint8_t colourTargetResized = 0;
    std::uint8_t depthTargetResized = 0;
    std::uint8_t textureRecreated = 0;
    std::uint8_t sourceMissing = 0;
    std::unique_ptr<rhi::RenderTexture> texture;          // null until prepared
    std::unique_ptr<rhi::RenderFramebuffer> framebuffer;  // plain copies only
    std::uint64_t preparedAt = 0;  // the manager's recording count when last prepared
};

/// TMEM words [start, end) whose contents came from a framebuffer.
struct TmemRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    TileCopyDescriptor descriptor;
    std::uint64_t tileCopyId = 0;
    std::uint8_t overlapsFramebuffer = 0;
};

/// The render target of a framebuffer under one usage.
struct RenderTargetKey {
    std::uint32_t address = 0;
    std::uint32_t width = 0;
    std::uint32_t siz = 0;
    std::uint32_t usage = 0;  // 1 colour, 2 depth

    friend bool operator==(const RenderTargetKey&, const RenderTargetKey&) = default;
};
struct RenderTargetKeyHash {
    std::size_t operator()(const RenderTargetKey& key) const { return static_cast<std::size_t>(xxh3Hash(key)); }
};

/// A framebuffer region that holds a tile's TMEM contents; found when id is non-zero.
struct TMEMSource {
    std::uint64_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rowTexels = 0;
    std::uint8_t size = 0;
    std::uint8_t format = 0;
    std::uint8_t needsReinterpretation = 0;
    std::uint8_t overlap = 0;
};

/// XXH3 of the framebuffer's GPU-written bytes in the RDRAM image, as its `ramHash` holds them.
std::uint64_t hashFramebufferRAM(const std::uint8_t* rdram, std::size_t rdramSize, const Framebuffer& framebuffer);

class FramebufferManager {
public:
    /// A tile copy not handed out for this many epochs is dropped: more than the workloads and
    /// present slots that can still name it.
    static constexpr std::uint64_t tileCopyLifetime = 16;

    Framebuffer* find(std::uint32_t address);
    /// Registers a framebuffer as drawn, creating its record.
    Framebuffer& get(std::uint32_t address, std::uint8_t siz, std::uint32_t width, std::uint32_t height);
    /// Of the records overlapping [start, end), the one written last.
    Framebuffer* findMostRecentOverlap(std::uint32_t start, std::uint32_t end);
    std::uint64_t acquireTileCopyId(std::uint32_t width, std::uint32_t height);
    std::uint64_t getEpoch() const { return epoch; }
    std::uint64_t nextTimestamp() { return ++modificationCounter; }
    /// Once per full synchronisation: the reinterpretation cache is emptied and tile copies
    /// unused for tileCopyLifetime epochs are dropped.
    void advanceEpoch();
    /// The part of `framebuffer` that a load of RDRAM bytes [loadStart, loadEnd) reads; false
    /// when the load yields no tile copy. lineWidth 0: to the end of the row; rowCount 0: from
    /// the byte span.
    bool makeTileCopyDescriptor(const Framebuffer& framebuffer, std::uint32_t loadStart, std::uint32_t loadEnd,
                                std::uint32_t lineWidth, std::uint32_t rowCount, TileCopyDescriptor& out) const;
    /// The framebuffer's descriptor-hash cache, emptied first when the epoch or the
    /// framebuffer's stamp moved on.
    std::unordered_map<std::uint64_t, std::uint64_t, FnvHash>& tileCopyIds(Framebuffer& framebuffer);

    /// Records that TMEM words from (tmemAddress AND mask) now hold bytes of a framebuffer; with
    /// bothHalves the upper half 256 words on too. A range running past mask + 1 continues at 0.
    /// The new entries (newest first in the list) are also handed out for the caller to fill.
    void insertTMEMRanges(std::uint32_t framebufferAddress, std::uint32_t tmemAddress, std::uint32_t wordCount,
                          std::uint32_t tmemMask, bool bothHalves, bool overlapsFramebuffer,
                          std::vector<TmemRange*>* newEntries);
    /// Forgets the framebuffer origin of TMEM words that an ordinary load overwrote; cut entries
    /// lose their descriptor but keep their tile-copy id.
    void eraseTMEMRange(std::uint32_t tmemAddress, std::uint32_t wordCount, std::uint32_t tmemMask);
    void clearTMEMRangeFlags();
    /// tmemStart and tmemEnd in TMEM words, end exclusive.
    TMEMSource findTMEMSource(std::uint32_t tmemStart, std::uint32_t tmemEnd, std::uint32_t rowTexels,
                              std::uint8_t size, std::uint8_t format, std::uint16_t uls, bool tlut,
                              std::uint8_t palette) const;
    /// Flags every other framebuffer whose bytes overlap [start, end).
    void markOverlappingStale(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end);

    // The RDRAM operations read only inside the image of `rdramSize` bytes at `rdram`.
    void hashRAMContents(const std::uint8_t* rdram, std::size_t rdramSize);
    /// Lists the framebuffers whose GPU-written bytes no longer hash as stored.
    void collectChangedRAM(const std::uint8_t* rdram, std::size_t rdramSize, std::vector<Framebuffer*>& changed,
                           bool storeHashes);
    void stageRAMContents(RamStagingBuffer& staging, const std::uint8_t* rdram, std::size_t rdramSize,
                          std::uint32_t snapshotIndex) const;

    /// Decodes each changed framebuffer's RDRAM image (inside the image of `rdramSize` bytes)
    /// into a pooled texture on the worker's open list and counts its bytes as CPU-changed. With
    /// `discardAllowed`, one whose CPU-changed bytes reach a quarter of its GPU-written bytes is
    /// listed in `discarded`; every other gets a RAM-write operation appended after the
    /// operations already listed (framebuffer_upload.cpp).
    void uploadChangedFramebuffers(RenderWorker& worker, const std::vector<Framebuffer*>& changed,
                                   TemporaryTexturePool& pool, const std::uint8_t* rdram, std::size_t rdramSize,
                                   bool discardAllowed, std::vector<FramebufferOperation>& operations,
                                   std::vector<std::uint32_t>& discarded, const ShaderLibrary& shaderLibrary);

    void discard(const std::vector<std::uint32_t>& addresses);
    void resetWorkloadState();

    // The GPU work of framebuffer operations (framebuffer_operations.cpp). Preparing sizes the
    // tile textures and the source targets; recording records the RAM writes, copies and
    // reinterpretations into the worker's open list.
    void resetReinterpretDescriptorSets() { reinterpretDescriptorSetsUsed = 0; }
    void prepareOperations(RenderWorker& worker, const std::vector<FramebufferOperation>& operations,
                           const std::array<float, 4>& scale, RenderTargetManager& targets,
                           std::set<RenderTarget*>& resizedTargets);
    void prepareTileCopy(RenderWorker& worker, const FramebufferOperation& operation, const std::array<float, 4>& scale,
                         RenderTargetManager& targets, std::set<RenderTarget*>& resizedTargets);
    void prepareReinterpret(RenderWorker& worker, const FramebufferOperation& operation, bool highPrecision);
    /// `textures` holds the RAM writes' pooled textures; palettes are looked up in the texture
    /// cache (may be null) for frame `textureFrame`. A render-side tile copy not prepared in
    /// tileCopyLifetime recordings gives back its texture and framebuffer.
    void recordOperations(RenderWorker& worker, TemporaryTexturePool& textures, const RamStagingBuffer& staging,
                          const ShaderLibrary& shaderLibrary, TextureCache* textureCache,
                          const std::vector<FramebufferOperation>& operations, RenderTargetManager& targets,
                          const std::array<float, 4>& scale, std::uint32_t snapshotIndex, std::uint64_t textureFrame);
    void performOperations(RenderWorker& worker, TemporaryTexturePool& textures, const RamStagingBuffer& staging,
                           const ShaderLibrary& shaderLibrary, TextureCache* textureCache,
                           const std::vector<FramebufferOperation>& operations, RenderTargetManager& targets,
                           const std::array<float, 4>& scale, std::uint32_t snapshotIndex, std::uint64_t textureFrame,
                           std::set<RenderTarget*>& resizedTargets);

    std::unordered_map<std::uint32_t, Framebuffer, FnvHash> framebuffers;
    std::unordered_map<std::uint64_t, TileCopy, FnvHash> tileCopies;
    std::unordered_map<std::uint64_t, std::uint64_t, FnvHash> reinterpretCache;
    std::list<TmemRange> tmemRanges;  // newest first
    std::uint64_t epoch = 0;
    std::uint64_t modificationCounter = 0;
    std::unique_ptr<rhi::RenderTexture> dummyPaletteTexture;  // bound when a reinterpretation has no palette
    std::vector<std::unique_ptr<TwoTextureStorageTextureDescriptorSet>> reinterpretDescriptorSets;
    std::uint32_t reinterpretDescriptorSetsUsed = 0;
    TemporaryTexturePool texturePool;  // the RDRAM fills of resized source targets; released per epoch
    std::uint64_t recordings = 0;      // recordOperations calls so far

private:
    std::uint64_t m_lastTileCopyId = 0;  // never repeats, so a dropped copy's id never returns
};

}  // namespace Kiln
