/*
 * Turns the textures a draw samples into 64-bit ids and queues GPU work the first time an id turns
 * up. State::uploadPairTextures replays TMEM loads and texture records in draw order, so TMEM
 * holds what a draw saw at the moment its texture is hashed. State::uploadDrawTexture then picks a
 * route: TMEM contents go through hashTMEM or a raw hash, while framebuffer sources that need
 * another format get a reinterpret operation. The chosen id is written back to record.hash.
 * TextureUploadTracker remembers queued hashes, and reinterpretCache does the same for
 * reinterpretations.
 */
#include "render/core/texture_upload.h"

#include <algorithm>
#include <array>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "render/core/framebuffer_manager.h"
#include "render/core/rdp.h"
#include "render/core/state.h"
#include "render/core/texture_cache.h"
#include "render/core/texture_descs.h"

namespace Kiln {

namespace {

/// One hashing run: XXH3 over the fed bytes and, for version 5 with a palette, the palette
/// indices those bytes use.
class TMEMHasher {
public:
    // Index marking costs a loop over every texel byte, so it runs only where the palette step
    // will read the mask: version 5 or later with a palette.
    TMEMHasher(std::uint32_t version, bool usesPalette, std::uint8_t siz)
        : m_marks(version >= 5 && usesPalette), m_siz(siz) {
        XXH3_64bits_reset(&m_state);
    }
    void update(const std::uint8_t* bytes, std::size_t count) {
        XXH3_64bits_update(&m_state, bytes, count);
        if (!m_marks) {
            return;
        }
        for (std::size_t i = 0; i < count; i++) {
            const std::uint8_t v = bytes[i];
            if (m_siz != 0) {
                // One bit per 8-bit index, 64 to a word: index 200 sets bit 8 of mask[3].
                mask[v / 64] |= std::uint64_t{1} << (v % 64);
            } else {
                // A byte holds two 4-bit indices, so 0xA3 sets bits 3 and 10. Only the low 16 bits
                // of mask[0] are ever used in this case.
                mask[0] |= (std::uint64_t{1} << (v & 15)) | (std::uint64_t{1} << (v >> 4));
            }
        }
    }
    /// Palette bytes never mark the mask.
    void updatePalette(const std::uint8_t* bytes, std::size_t count) { XXH3_64bits_update(&m_state, bytes, count); }
    std::uint64_t digest() { return XXH3_64bits_digest(&m_state); }

    // Complete only once all texel bytes have gone through update(); hashTMEM reads it after that
    // to choose palette entries.
    std::array<std::uint64_t, 4> mask{};

private:
    XXH3_state_t m_state;
    bool m_marks;
    std::uint8_t m_siz;
};

// Writes the lowest byte first whatever the host's byte order, so 0x0140 in two bytes becomes 40
// 01 and the hash stays the same across machines.
void putLE(std::uint8_t* out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; i++) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

// Hashes texel bytes, then palette bytes, then a trailer of tile properties. The TMEM address and
// palette number are left out of the trailer, so equal contents loaded elsewhere can share a hash.
// The version decides which bytes are fed, so hashes made with different versions must not be
// mixed.
std::uint64_t hashTMEM(const std::uint8_t* tmem, const TileDescriptor& tile, std::uint16_t width,
                       std::uint16_t height, std::uint32_t tlut, std::uint32_t version) {
    version = std::max<std::uint32_t>(version, 1);
    const bool isRGBA32 = tile.fmt == 0 && tile.siz == 3;
    const bool usesPalette = tlut != 0;
    // A 32-bit RGBA texel is split between the two halves of TMEM, and palettes occupy the upper
    // half, so in both cases texel addresses wrap within 2,048 bytes.
    const bool halfTMEM = isRGBA32 || (version >= 3 && usesPalette);
    const std::uint32_t regionSize = halfTMEM ? 2048 : 4096;
    const std::uint32_t regionMask = regionSize - 1;
    // Each half holds two of the four bytes of a 32-bit texel, so a row is measured as if it were
    // 16-bit.
    const std::uint32_t effSiz = isRGBA32 ? 2 : (tile.siz & 3);
    // Sizes 0 to 3 give half, 1, 2 and 4 bytes a texel: 20 texels of size 2 make (20 << 2) >> 1 =
    // 40 bytes. A single 4-bit texel would give 0, hence the minimum of 1.
    const std::uint32_t rowBytes = std::max<std::uint32_t>((std::uint32_t{width} << effSiz) >> 1, 1);
    const std::uint32_t stride = std::uint32_t{tile.line} * 8;
    const std::uint32_t start = (std::uint32_t{tile.tmem} * 8) & regionMask;
    const std::uint32_t totalBytes = (std::uint32_t{height} - 1) * stride + rowBytes;

    TMEMHasher hasher(version, usesPalette, tile.siz);
    std::uint32_t half = 0;  // 2,048 in the second pass of a 32-bit RGBA tile
    const auto feed = [&](std::uint32_t address, std::uint32_t count) {
        // OR acts as addition here: half is nonzero only for 32-bit RGBA, whose addresses stay
        // below 2,048.
        hasher.update(tmem + (address | half), count);
    };
    // Skips the padding between rows, so stale bytes there can't change the hash. With 40-byte
    // rows and a stride of 48, 8 bytes a row are left out; version 1 hashes them too.
    const bool rowMode = version >= 2 && stride > rowBytes;
    for (int pass = 0; pass < (isRGBA32 ? 2 : 1); pass++) {
        half = pass == 0 ? 0 : 2048;
        if (rowMode) {
            for (std::uint32_t i = 0; i < height; i++) {
                std::uint32_t rowStart = (i * stride + start) & regionMask;
                std::uint32_t n = rowBytes;
                // A row crossing the region's end continues at its start: in a 4,096-byte region,
                // 40 bytes from 4,080 are fed as 16 there and 24 from 0. Capping the second part
                // at rowStart keeps an overlong row from feeding the same bytes twice.
                if (std::uint64_t{rowStart} + rowBytes > regionSize) {
                    feed(rowStart, regionSize - rowStart);
                    n = std::min(rowBytes - (regionSize - rowStart), rowStart);
                    rowStart = 0;
                }
                if ((i & 1) != 0 && version >= 4) {
                    // Odd rows hold the two halves of each 64-bit word swapped.
                    const std::uint32_t k = n & ~7u;
                    // Whole words contain the same bytes swapped or not, so only the partial word
                    // at the end needs care.
                    if (k > 0) {
                        feed(rowStart, k);
                        rowStart += k;
                        n -= k;
                    }
                    // In a swapped word the row's first four bytes sit at +4. With 6 bytes left,
                    // bytes 0-1 and 4-7 are fed; with 3 left, bytes 4-6. Rows start on 8-byte
                    // boundaries, so this stays inside the region.
                    if (n > 4) {
                        feed(rowStart, n - 4);
                        feed(rowStart + 4, 4);
                    } else if (n >= 1) {
                        feed(rowStart + 4, n);
                    }
                } else {
                    feed(rowStart, n);
                }
            }
        } else if (std::uint64_t{start} + totalBytes > regionSize) {
            feed(start, regionSize - start);
            // The cap at start means the region is fed at most once, however tall the tile is.
            feed(0, std::min(totalBytes - (regionSize - start), start));
        } else {
            feed(start, totalBytes);
        }
    }

    if (usesPalette) {
        // A palette entry takes 8 bytes in TMEM, so a 16-entry palette spans 128: palette 3 starts
        // at 2,432. Other sizes use the entire upper half.
        const std::uint32_t paletteBase = 2048 + (tile.siz == 0 ? std::uint32_t{tile.palette & 15u} * 128 : 0);
        if (version < 5) {
            hasher.updatePalette(tmem + paletteBase, tile.siz == 0 ? 128 : 2048);
        } else if (tile.siz == 0 && hasher.mask[0] == 0xFFFF) {
            hasher.updatePalette(tmem + paletteBase, 128);
        } else {
            const std::uint32_t words = tile.siz == 0 ? 1 : 4;
            for (std::uint32_t w = 0; w < words; w++) {
                const std::uint64_t bits = hasher.mask[w];
                if (bits == ~std::uint64_t{0}) {
                    hasher.updatePalette(tmem + paletteBase + w * 512, 512);
                    continue;
                }
                for (std::uint32_t b = 0; b < 64; b++) {
                    if ((bits >> b & 1) != 0) {
                        // Only entries the texels use are hashed, so changing an unused color
                        // keeps the hash. Index 5 of palette 3 is read at 2,432 + 40 = 2,472.
                        hasher.updatePalette(tmem + paletteBase + (w * 64 + b) * 8, 8);
                    }
                }
            }
        }
    }

    // Separates textures whose bytes match but whose shape or format differs, such as 32x16 and
    // 16x32.
    std::uint8_t trailer[12];
    putLE(trailer, width, 2);
    putLE(trailer + 2, height, 2);
    putLE(trailer + 4, tlut, 4);
    putLE(trailer + 8, tile.line, 2);
    trailer[10] = tile.siz;
    trailer[11] = tile.fmt;
    hasher.updatePalette(trailer, sizeof(trailer));
    return hasher.digest();
}

std::uint64_t TextureUploadTracker::uploadTMEM(State& state, const TextureRecord& record, TextureCache& cache,
                                               std::uint64_t frameId, std::uint16_t width, std::uint16_t height,
                                               std::uint32_t tlut) {
    const std::uint8_t* tmem = state.rdp->tmem.data();
    const std::uint64_t hash = hashTMEM(tmem, record.tile, width, height, tlut, hashVersion);
    // insert() reports whether the hash is new, so a texture is queued once until forget() drops
    // it.
    if (m_uploadedHashes.insert(hash).second) {
        cache.queueGPUUploadTMEM(hash, frameId, tmem, tmemSize, width, height, tlut, record.tile, true);
    }
    if (!state.textureDumpDirectory.empty()) {
        dumpTexture(hash, state, record.tile, width, height, tlut);
    }
    return hash;
}

std::uint64_t TextureUploadTracker::uploadKnownHash(State&, TextureCache& cache, std::uint64_t frameId,
                                                    std::uint16_t width, std::uint16_t height, std::uint64_t hash) {
    // With the hash already known, TMEM isn't read: the request carries a null pointer and a size
    // of 0.
    if (m_uploadedHashes.insert(hash).second) {
        cache.queueGPUUploadTMEM(hash, frameId, nullptr, 0, width, height, 0, TileDescriptor{}, false);
    }
    return hash;
}

std::uint64_t TextureUploadTracker::uploadRawTMEM(State& state, const TextureRecord&, TextureCache& cache,
                                                  std::uint64_t frameId, std::uint16_t offset,
                                                  std::uint16_t byteCount, std::uint16_t width, std::uint16_t height,
                                                  std::uint32_t) {
    const std::uint8_t* tmem = state.rdp->tmem.data();
    // The last palettes of a 4-bit tile name bytes past TMEM's end: those are not read.
    const std::uint32_t first = std::min<std::uint32_t>(offset, tmemSize);
    // Palette 15 starts at 3,968 and asks for 256 bytes, of which 128 exist. An offset at or
    // beyond the end gives a count of 0.
    const std::uint32_t count = std::min<std::uint32_t>(byteCount, tmemSize - first);
    XXH3_state_t xxh;
    XXH3_64bits_reset(&xxh);
    XXH3_64bits_update(&xxh, tmem + first, count);
    // The requested offset and size are hashed unclipped, so equal bytes taken from two places get
    // different hashes.
    XXH3_64bits_update(&xxh, &offset, sizeof(offset));
    XXH3_64bits_update(&xxh, &byteCount, sizeof(byteCount));
    const std::uint64_t hash = XXH3_64bits_digest(&xxh);
    if (m_uploadedHashes.insert(hash).second) {
        cache.queueGPUUploadTMEM(hash, frameId, tmem, tmemSize, width, height, 0, TileDescriptor{}, false);
    }
    return hash;
}

void TextureUploadTracker::forget(const std::vector<std::uint64_t>& hashes) {
    for (std::uint64_t hash : hashes) {
        // The next upload with this hash is queued again.
        m_uploadedHashes.erase(hash);
    }
}

std::uint64_t ReinterpretKey::hash() const { return xxh3Hash(*this); }

// The cursors belong to the caller and only move forward, so successive pairs continue where the
// last one stopped. Pairs must be passed in recording order, or textures would be hashed against
// the wrong TMEM contents.
void State::uploadPairTextures(Workload& workload, FramebufferPair& pair, std::uint32_t& loadCursor,
                               std::uint32_t& textureCursor) {
    std::vector<LoadOperation>& loads = workload.drawData.loadOperations;
    const std::size_t textureCount = workload.drawData.textureRecords.size();
    for (std::uint32_t p = 0; p < pair.projectionCount && p < pair.projections.size(); p++) {
        const Projection& projection = pair.projections[p];
        for (std::uint32_t d = 0; d < projection.drawCallCount && d < projection.drawCalls.size(); d++) {
            const DrawCall& draw = projection.drawCalls[d];
            const std::uint64_t loadEnd = std::min<std::uint64_t>(
                std::uint64_t{draw.firstLoadOperation} + draw.loadOperationCount, loads.size());
            // A draw's loads run before its textures are hashed, since they fill the TMEM that
            // hashing reads. The end is summed in 64 bits to avoid wraparound and clipped to the
            // list.
            while (loadCursor < loadEnd) {
                const LoadOperation& operation = loads[loadCursor];
                // TMEM has 512 words of 64 bits, so the mask keeps the index within one record per
                // word. An operation of another kind is recorded but loads nothing.
                rdp->loadRecords[operation.tile.tmem & 511] = operation;
                switch (operation.kind) {
                    case 0: rdp->loadTileOperation(operation.tile, operation.textureImage, false); break;
                    case 1: rdp->loadBlockOperation(operation.tile, operation.textureImage, false); break;
                    case 2: rdp->loadTLUTOperation(operation.tile, operation.textureImage, false); break;
                    default: break;
                }
                loadCursor++;
            }
            const std::uint64_t textureEnd =
                std::min<std::uint64_t>(std::uint64_t{draw.firstTile} + draw.tileCount, textureCount);
            while (textureCursor < textureEnd) {
                uploadDrawTexture(workload, textureCursor, pair, draw);
                textureCursor++;
            }
        }
    }
}

void State::uploadDrawTexture(Workload& workload, std::uint32_t index, FramebufferPair& pair, const DrawCall& draw) {
    if (index >= workload.drawData.textureRecords.size() || textureCache == nullptr) {
        return;
    }
    TextureRecord& record = workload.drawData.textureRecords[index];
    if (record.inUse == 0) {
        return;
    }
    TextureCache& cache = *textureCache;
    if (record.fromFramebuffer == 0) {
        // Zero means not hashed yet. The branches below store their result in the record, so a
        // later pass over it takes this cheaper route.
        if (record.hash != 0) {
            textureUploadTracker.uploadKnownHash(*this, cache, textureFrame, record.width, record.height, record.hash);
        } else if (record.exceedsTMEM != 0) {
            record.hash = textureUploadTracker.uploadRawTMEM(*this, record, cache, textureFrame, 0, 4096, record.width,
                                                             record.height, record.tlutMode);
        } else {
            record.hash = textureUploadTracker.uploadTMEM(*this, record, cache, textureFrame, record.width,
                                                          record.height, record.tlutMode);
        }
        return;
    }
    if (record.needsReinterpretation == 0) {
        return;  // the hash is already the framebuffer's tile-copy id
    }
    const TileDescriptor& tile = record.tile;
    ReinterpretKey key;
    key.sourceId = record.hash;
    key.sourceSize = record.sourceSize;
    key.sourceFormat = record.sourceFormat;
    key.ulsFlag = 1;
    key.offset = 0;
    key.mask = 0xFFFFFFFF;
    // A rectangle stepping d whole texels a pixel from a texel-aligned start reads every d-th
    // texel of the wider source: the reinterpretation keeps only that phase.
    const std::int32_t step = draw.rectValues[0];
    const std::int32_t d = step >> 10;
    const bool rectangle = !draw.rect.isEmpty();
    // A step of 2,048 gives d = 2; with uls = 12, which is texel 3, the mask becomes 0xFFFFFFFE
    // and the offset 3 % 2 = 1. The mask can only clear low bits, so d must be a power of two.
    if (record.sourceSize > tile.siz && rectangle && step % 1024 == 0 && d > 1 && (d & (d - 1)) == 0 &&
        (tile.uls & 3) == 0) {
        key.mask = ~static_cast<std::uint32_t>(d - 1);
        key.offset = static_cast<std::uint32_t>((tile.uls / 4) % d);
        if (enhancementConfig != nullptr && enhancementConfig->reinterpretationFixULS) {
            // For a 16-bit source read as 8-bit the limit is 1 << 1 = 2 texels: uls = 12 sets the
            // flag, uls = 8 clears it.
            key.ulsFlag = (tile.uls / 4) > (1u << ((record.sourceSize - tile.siz) & 31)) ? 1 : 0;
        }
    }
    if (record.tlutMode != 0) {
        const bool fourBit = tile.siz == 0;
        const TextureRecord none{};
        // The palette's hash is part of the key, so the same framebuffer pixels under new colors
        // get a separate reinterpretation.
        key.paletteHash = textureUploadTracker.uploadRawTMEM(
            *this, none, cache, textureFrame,
            static_cast<std::uint16_t>(2048 + (fourBit ? std::uint32_t{tile.palette} * 128 : 0)),
            fourBit ? 256 : 2048, 0, 0, 0);
    }
    const std::uint64_t keyHash = key.hash();
    auto found = framebufferManager.reinterpretCache.find(keyHash);
    // An equal key reuses the earlier id and adds no second operation.
    if (found != framebufferManager.reinterpretCache.end()) {
        record.hash = found->second;
        return;
    }
    const std::uint64_t id = framebufferManager.acquireTileCopyId(record.sourceWidth, record.sourceHeight);
    // Offset and mask travel as signed pairs whose second (vertical) value is their sign: a
    // plain copy's (0, 0) and (-1, -1).
    const auto signExtended = [](std::uint32_t value) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
    };
    // For d = 2 the mask widens to the pair (-2, -1) and an offset of 1 to (1, 0). The operation
    // takes record.hash as its source, so it must be built before that field is replaced by the
    // new id.
    pair.operations.push_back(makeReinterpretOperation(record.hash, record.sourceSize, record.sourceFormat, id,
                                                       tile.siz, tile.fmt, key.ulsFlag, key.constant,
                                                       signExtended(key.offset), signExtended(key.mask),
                                                       key.paletteHash, record.tlutMode));
    framebufferManager.reinterpretCache.emplace(keyHash, id);
    record.hash = id;
}

}  // namespace Kiln
