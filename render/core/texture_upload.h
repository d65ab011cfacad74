#pragma once
// TMEM images identified by content hash and handed to the texture cache once per hash.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "render/core/draw_data.h"
#include "render/core/rdp_records.h"

namespace Kiln {

class State;
class TextureCache;

/// The hash under which a TMEM image is cached (and named in texture packs): the bytes the tile
/// reads, its palette and a trailer of the tile's parameters. Versions below 2 behave as 1.
std::uint64_t hashTMEM(const std::uint8_t* tmem, const TileDescriptor& tile, std::uint16_t width,
                       std::uint16_t height, std::uint32_t tlut, std::uint32_t version);

/// The hashes already handed to the texture cache (the frame forgets those the cache evicted), and
/// those already dumped. Used by the display-list thread only.
class TextureUploadTracker {
public:
    static constexpr std::uint32_t hashVersion = 5;

    /// The tile's TMEM image, queued with its parameters for decoding; dumped too while the
    /// state's texture dump directory is set.
    std::uint64_t uploadTMEM(State& state, const TextureRecord& record, TextureCache& cache, std::uint64_t frameId,
                             std::uint16_t width, std::uint16_t height, std::uint32_t tlut);
    /// A hash known in advance, queued without bytes so that the cache finds it elsewhere.
    std::uint64_t uploadKnownHash(State& state, TextureCache& cache, std::uint64_t frameId, std::uint16_t width,
                                  std::uint16_t height, std::uint64_t hash);
    /// Hashes byteCount TMEM bytes from offset (bytes past TMEM's end are not read) with the
    /// offset and count, and queues all 4,096 TMEM bytes under that hash.
    std::uint64_t uploadRawTMEM(State& state, const TextureRecord& record, TextureCache& cache,
                                std::uint64_t frameId, std::uint16_t offset, std::uint16_t byteCount,
                                std::uint16_t width, std::uint16_t height, std::uint32_t tlut);
    void forget(const std::vector<std::uint64_t>& hashes);
    bool contains(std::uint64_t hash) const { return m_uploadedHashes.contains(hash); }

    /// Writes the image's files into the state's dump directory once per hash: its TMEM bytes,
    /// the RDRAM bytes and parameters of the loads that filled its TMEM words and its palette,
    /// and the tile it was drawn with. A file that cannot be written is skipped; an RDRAM range
    /// not wholly inside the state's RAM image writes no bytes file.
    void dumpTexture(std::uint64_t hash, State& state, const TileDescriptor& tile, std::uint16_t width,
                     std::uint16_t height, std::uint32_t tlut);
    /// Every image is dumped again after this (a new start of dumping).
    void clearDumpedHashes() { m_dumpedHashes.clear(); }
    const std::set<std::uint64_t>& dumpedHashes() const { return m_dumpedHashes; }

    /// The name every dump file of the image begins with: "%016llx.v5".
    static std::string dumpBaseName(std::uint64_t hash);

private:
    std::set<std::uint64_t> m_uploadedHashes;
    std::set<std::uint64_t> m_dumpedHashes;
};

/// The reinterpretation-cache key of a framebuffer region read in another pixel format.
struct ReinterpretKey {
    std::uint64_t sourceId = 0;
    std::uint64_t paletteHash = 0;
    std::uint32_t offset = 0;
    std::uint32_t mask = 0;
    std::uint8_t sourceSize = 0;
    std::uint8_t sourceFormat = 0;
    std::uint8_t ulsFlag = 0;
    std::uint8_t constant = 1;
    std::uint32_t reserved = 0;

    std::uint64_t hash() const;
};

}  // namespace Kiln
