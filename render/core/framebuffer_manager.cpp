/*
 * Keeps the framebuffers found in console RAM, keyed by address, and works out which of them a
 * texture load or a TMEM read refers to. A load that falls inside a framebuffer becomes a
 * rectangle of its pixels, and the TMEM words it fills are recorded as ranges; a later lookup goes
 * from TMEM words through those ranges back to a tile copy. Epochs decide when tile copies may be
 * reused or dropped, while modification stamps invalidate the ids cached for one framebuffer.
 * Hashes of the bytes the GPU wrote show which images the CPU has changed since.
 */
#include "render/core/framebuffer_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Kiln {

namespace {

constexpr std::uint32_t saturate32(std::uint64_t value) {
    return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(value);
}

// The sum is made in 64 bits so that it cannot wrap near the top of the range. 33 becomes 64,
// while 32 stays 32.
constexpr std::uint32_t roundUp32(std::uint32_t value) { return saturate32((std::uint64_t{value} + 31) & ~std::uint64_t{31}); }

// The part of [address, address + length) inside the image, as an offset and a length.
struct ImageSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// An address at or past the end of RAM gives an empty span. That test comes first because
// rdramSize - address would otherwise wrap to a huge length.
ImageSpan clampToImage(std::uint32_t address, std::uint32_t length, std::size_t rdramSize) {
    if (address >= rdramSize) {
        return {};
    }
    return {address, std::min<std::size_t>(length, rdramSize - address)};
}

// Covers the bytes the GPU wrote, which may be fewer than the whole image. An empty span is hashed
// as null with length 0, so no pointer past RAM is formed.
std::uint64_t hashImageBytes(const std::uint8_t* rdram, std::size_t rdramSize, const Framebuffer& framebuffer) {
    const ImageSpan span = clampToImage(framebuffer.address, framebuffer.gpuWrittenBytes, rdramSize);
    return xxh3Hash(span.length == 0 ? nullptr : rdram + span.offset, span.length);
}

// Calls visit(start, end) for each piece of the masked range [address AND mask, + count): a
// range running past mask + 1 continues from 0. The count is capped at mask + 1, which already
// covers every masked address.
template <typename Visit>
void forEachMaskedPiece(std::uint32_t address, std::uint32_t count, std::uint32_t mask, Visit visit) {
    // Widened to 64 bits because a mask of 0xFFFFFFFF plus 1 would be 0 in 32 bits.
    const std::uint64_t limit = std::uint64_t{mask} + 1;
    std::uint64_t start = address & mask;
    std::uint64_t remaining = std::min<std::uint64_t>(count, limit);
    // Address 504 with count 16 and mask 511 gives [504, 512) and then [0, 8). The loop runs at
    // most once, as the capped count fits when starting from 0. A count of 0 still visits one
    // empty piece.
    while (start + remaining > limit) {
        visit(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(limit));
        remaining -= limit - start;
        start = 0;
    }
    visit(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start + remaining));
}

// Ends are exclusive, so ranges that only touch, such as [0, 8) and [8, 16), do not intersect.
bool rangesIntersect(std::uint32_t startA, std::uint32_t endA, std::uint32_t startB, std::uint32_t endB) {
    return startA < endB && startB < endA;
}

}  // namespace

std::uint64_t TileCopyDescriptor::hash() const {
    // Hashing the object itself would take in its padding bytes, which equal descriptors need not
    // share. Each listed field is copied to its own offset in a zeroed array instead, so equal
    // fields give equal hashes.
    std::uint8_t bytes[sizeof(TileCopyDescriptor)] = {};
    std::memcpy(bytes + offsetof(TileCopyDescriptor, address), &address, sizeof(address));
    bytes[offsetof(TileCopyDescriptor, siz)] = siz;
    bytes[offsetof(TileCopyDescriptor, fmt)] = fmt;
    std::memcpy(bytes + offsetof(TileCopyDescriptor, left), &left, sizeof(left));
    std::memcpy(bytes + offsetof(TileCopyDescriptor, top), &top, sizeof(top));
    std::memcpy(bytes + offsetof(TileCopyDescriptor, right), &right, sizeof(right));
    std::memcpy(bytes + offsetof(TileCopyDescriptor, bottom), &bottom, sizeof(bottom));
    std::memcpy(bytes + offsetof(TileCopyDescriptor, lineWidth), &lineWidth, sizeof(lineWidth));
    std::memcpy(bytes + offsetof(TileCopyDescriptor, ditherIndex), &ditherIndex, sizeof(ditherIndex));
    return xxh3Hash(bytes, sizeof(bytes));
}

FramebufferOperation makeTileCopyOperation(std::uint64_t id, const TileCopyDescriptor& descriptor) {
    FramebufferOperation operation;
    operation.kind = FramebufferOperation::TileCopy;
    operation.address = descriptor.address;
    operation.tileCopyId = id;
    operation.descriptor = descriptor;
    return operation;
}

FramebufferOperation makeReinterpretOperation(std::uint64_t sourceId, std::uint8_t sourceSiz, std::uint8_t sourceFmt,
                                              std::uint64_t destinationId, std::uint8_t destinationSiz,
                                              std::uint8_t destinationFmt, std::uint8_t parameter,
                                              std::uint8_t constant, std::uint64_t firstPair,
                                              std::uint64_t secondPair, std::uint64_t paletteHash,
                                              std::uint32_t paletteWord) {
    // Splits a 64-bit word with the low half first: 0x0000000200000001 becomes {1, 2}. The bits
    // are kept, so a half of 0xFFFFFFFF reads as -1.
    const auto pair = [](std::uint64_t word) {
        return std::array<std::int32_t, 2>{static_cast<std::int32_t>(static_cast<std::uint32_t>(word)),
                                           static_cast<std::int32_t>(static_cast<std::uint32_t>(word >> 32))};
    };
    FramebufferOperation operation;
    operation.kind = FramebufferOperation::Reinterpretation;
    operation.sourceId = sourceId;
    operation.sourceSiz = sourceSiz;
    operation.sourceFmt = sourceFmt;
    operation.destinationId = destinationId;
    operation.destinationSiz = destinationSiz;
    operation.destinationFmt = destinationFmt;
    operation.parameter = parameter;
    operation.constant = constant;
    operation.parameterPairs = {pair(firstPair), pair(secondPair)};
    operation.paletteHash = paletteHash;
    operation.paletteWord = paletteWord;
    return operation;
}

void Framebuffer::addDitherCounts(const std::uint32_t counts[4]) {
    for (std::size_t i = 0; i < ditherCounts.size(); i++) {
        ditherCounts[i] += counts[i];
    }
}

std::uint32_t Framebuffer::dominantDitherIndex() const {
    std::uint32_t best = 0;
    for (std::uint32_t i = 1; i < ditherCounts.size(); i++) {
        // The strict comparison gives ties to the lowest index: {3, 5, 5, 0} yields 1, and counts
        // that are all zero yield 0.
        if (ditherCounts[i] > ditherCounts[best]) {
            best = i;
        }
    }
    return best;
}

void Framebuffer::forgetLastDraw() {
    lastDrawUsage = 0;
    lastDrawRegion.resetEmpty();
}

// Pixel size code 0 is half a byte, and each step up doubles it, hence the shift followed by the
// halving. 320 pixels at code 2 take 640 bytes; 5 pixels at code 0 round down to 2.
std::uint32_t Framebuffer::rowBytes(std::uint32_t pixels) const {
    return saturate32((std::uint64_t{pixels} << (siz & 3)) / 2);
}

Framebuffer* FramebufferManager::find(std::uint32_t address) {
    const auto it = framebuffers.find(address);
    return it == framebuffers.end() ? nullptr : &it->second;
}

Framebuffer& FramebufferManager::get(std::uint32_t address, std::uint8_t siz, std::uint32_t width,
                                     std::uint32_t height) {
    // Creates the entry when the address is new. The change flags compare with the values from the
    // previous call, so they must be set before the fields below are overwritten.
    Framebuffer& framebuffer = framebuffers[address];
    framebuffer.widthChanged = width != framebuffer.width ? 1 : 0;
    framebuffer.sizChanged = siz != framebuffer.siz ? 1 : 0;
    std::uint32_t rows = height;
    if (framebuffer.widthChanged == 0 && framebuffer.sizChanged == 0) {
        // Within one workload an unchanged layout keeps the tallest height asked for: 240 rows and
        // then 100 stay 240. With another width or pixel size the old rows mean nothing, so the
        // new height is taken as it is and loadedHeight starts over.
        rows = std::max(framebuffer.workloadHeight, height);
    } else {
        framebuffer.loadedHeight = 0;
    }
    framebuffer.workloadHeight = rows;
    framebuffer.height = rows;
    framebuffer.siz = siz;
    framebuffer.width = width;
    framebuffer.address = address;
    // The end is exclusive and stops at the 32-bit maximum instead of wrapping to a low address,
    // which would break the overlap tests.
    framebuffer.addressEnd = saturate32(std::uint64_t{address} + std::uint64_t{framebuffer.rowBytes(width)} * rows);
    return framebuffer;
}

Framebuffer* FramebufferManager::findMostRecentOverlap(std::uint32_t start, std::uint32_t end) {
    Framebuffer* best = nullptr;
    for (auto& [address, framebuffer] : framebuffers) {
        // Equal stamps go to the framebuffer visited later, because of the >=.
        if (framebuffer.overlaps(start, end) && (best == nullptr || framebuffer.modifiedStamp >= best->modifiedStamp)) {
            best = &framebuffer;
        }
    }
    return best;
}

// Prefers an existing copy of the same rounded size over a new one. 100 x 30 asks for 128 x 32, so
// small changes of size can share an allocation.
std::uint64_t FramebufferManager::acquireTileCopyId(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t allocatedWidth = roundUp32(width);
    const std::uint32_t allocatedHeight = roundUp32(height);
    for (auto& [id, copy] : tileCopies) {
        // A copy already handed out in this epoch may still be in use, so only those from another
        // epoch are taken.
        if (copy.epoch != epoch && copy.allocatedWidth == allocatedWidth && copy.allocatedHeight == allocatedHeight) {
            copy.width = width;
            copy.height = height;
            copy.epoch = epoch;
            return id;
        }
    }
    // Ids come from a counter that only goes up, so the id of a dropped copy is not given to a new
    // one.
    const std::uint64_t id = ++m_lastTileCopyId;
    TileCopy& copy = tileCopies[id];
    copy.id = id;
    copy.width = width;
    copy.height = height;
    copy.epoch = epoch;
    return id;
}

// Once the epoch has moved on, the surviving tile copies count as free for acquireTileCopyId, and
// the per-framebuffer id caches go stale without being visited. Copies not acquired for
// tileCopyLifetime epochs are dropped.
void FramebufferManager::advanceEpoch() {
    epoch++;
    reinterpretCache.clear();
    texturePool.releaseAll();
    std::erase_if(tileCopies, [this](const auto& entry) { return epoch - entry.second.epoch >= tileCopyLifetime; });
}

// Turns the RAM range of a load into a pixel rectangle of the framebuffer, clipped to its size. A
// lineWidth or rowCount of 0 means unknown and is derived from the range. On false, out is left
// untouched.
bool FramebufferManager::makeTileCopyDescriptor(const Framebuffer& framebuffer, std::uint32_t loadStart,
                                                std::uint32_t loadEnd, std::uint32_t lineWidth,
                                                std::uint32_t rowCount, TileCopyDescriptor& out) const {
    // A 4-bit framebuffer has no whole bytes per texel to place a load by.
    const std::uint64_t bytesPerTexel = framebuffer.bytesPerTexel();
    const std::uint64_t rowBytes = framebuffer.rowBytes(framebuffer.width);
    if (bytesPerTexel == 0 || rowBytes == 0) {
        return false;
    }
    const std::uint64_t address = framebuffer.address;
    const std::uint64_t addressEnd = framebuffer.addressEnd;
    std::uint64_t start = loadStart;
    if (start < address) {
        // A load beginning above the framebuffer moves down by whole rows.
        start += (address - start + rowBytes - 1) / rowBytes * rowBytes;
    }
    if (start >= addressEnd) {
        return false;
    }
    const std::uint64_t end = std::min<std::uint64_t>(loadEnd, addressEnd);
    if (start >= end) {
        return false;
    }
    const std::uint64_t offset = start - address;
    // Counts the rows that the clipped load reaches, with a partly covered last row counted as a
    // full one.
    const std::uint64_t rowLimit = (end - address + rowBytes - 1) / rowBytes;
    // The start must fall on a texel: with 2 bytes per texel an odd offset has no column.
    if (offset % bytesPerTexel != 0) {
        return false;
    }
    // With 640 bytes per row and 2 per texel, offset 1300 is row 2 with 20 bytes left over, so
    // column 10. Without a lineWidth the rectangle then runs to the row's end: 10 + 620 / 2 = 320.
    const std::uint64_t top = offset / rowBytes;
    const std::uint64_t remainder = offset % rowBytes;
    const std::uint64_t left = remainder / bytesPerTexel;
    std::uint64_t right = left + (lineWidth != 0 ? lineWidth : (rowBytes - remainder) / bytesPerTexel);
    std::uint64_t bottom = 0;
    if (rowCount == 0) {
        // A load shorter than a row still counts as one row. The end is not clipped here; the
        // limits on bottom below see to that.
        const std::uint64_t rows = std::max<std::uint64_t>((loadEnd - start) / rowBytes, 1);
        if (rows > 1 && remainder != 0) {
            return false;  // a load of several rows must begin at a row start
        }
        bottom = top + rows;
    } else {
        bottom = top + rowCount;
    }
    right = std::min<std::uint64_t>(right, framebuffer.width);
    bottom = std::min({bottom, std::uint64_t{framebuffer.height}, rowLimit});
    if (top >= bottom || left >= right) {
        return false;
    }
    out = TileCopyDescriptor();
    out.address = framebuffer.address;
    out.siz = framebuffer.siz;
    out.fmt = framebuffer.fmt;
    out.left = static_cast<std::uint32_t>(left);
    out.top = static_cast<std::uint32_t>(top);
    out.right = static_cast<std::uint32_t>(right);
    out.bottom = static_cast<std::uint32_t>(bottom);
    // The width after clipping stands in for a missing line width, whereas a given one is kept
    // even where the rectangle was clipped. findTMEMSource compares this value with the tile's row
    // length.
    out.lineWidth = lineWidth != 0 ? lineWidth : out.right - out.left;
    out.ditherIndex = static_cast<std::uint32_t>(
        std::find(framebuffer.ditherCounts.begin(), framebuffer.ditherCounts.end(), 0u) -
        framebuffer.ditherCounts.begin());
    return true;
}

std::unordered_map<std::uint64_t, std::uint64_t, FnvHash>& FramebufferManager::tileCopyIds(Framebuffer& framebuffer) {
    Framebuffer::TileCopyCache& cache = framebuffer.tileCopyCache;
    // The ids hold for one epoch and one state of the framebuffer. After a new epoch the same id
    // may have been handed out again for other pixels, and after a modification the copied pixels
    // are out of date.
    if (cache.epoch != epoch || cache.stamp != framebuffer.modifiedStamp) {
        cache.ids.clear();
        cache.epoch = epoch;
        cache.stamp = framebuffer.modifiedStamp;
    }
    return cache.ids;
}

void FramebufferManager::insertTMEMRanges(std::uint32_t framebufferAddress, std::uint32_t tmemAddress,
                                          std::uint32_t wordCount, std::uint32_t tmemMask, bool bothHalves,
                                          bool overlapsFramebuffer, std::vector<TmemRange*>* newEntries) {
    if (newEntries != nullptr) {
        newEntries->clear();
    }
    // The second pass records the same words again 256 higher. Address 250, count 10 and mask 255
    // give [250, 256) and [0, 4), then [506, 512) and [256, 260).
    for (std::uint32_t half = 0; half < (bothHalves ? 2u : 1u); half++) {
        forEachMaskedPiece(tmemAddress, wordCount, tmemMask, [&](std::uint32_t start, std::uint32_t end) {
            TmemRange range;
            range.start = start + 256 * half;
            range.end = end + 256 * half;
            range.descriptor.address = framebufferAddress;
            range.overlapsFramebuffer = overlapsFramebuffer ? 1 : 0;
            // New ranges go to the front, so findTMEMSource meets the latest load first.
            tmemRanges.push_front(range);
            if (newEntries != nullptr) {
                // Points at the stored entry, not at the local copy, so changes made through it
                // reach the list. The pointers are in order of insertion, the reverse of the
                // list's order.
                newEntries->push_back(&tmemRanges.front());
            }
        });
    }
}

// Removes the masked words from the recorded ranges: covered ranges go, and partly covered ones
// are cut down to what is left.
void FramebufferManager::eraseTMEMRange(std::uint32_t tmemAddress, std::uint32_t wordCount, std::uint32_t tmemMask) {
    forEachMaskedPiece(tmemAddress, wordCount, tmemMask, [this](std::uint32_t start, std::uint32_t end) {
        for (auto it = tmemRanges.begin(); it != tmemRanges.end();) {
            TmemRange& range = *it;
            if (!rangesIntersect(range.start, range.end, start, end)) {
                ++it;
                continue;
            }
            if (start <= range.start && range.end <= end) {
                it = tmemRanges.erase(it);
                continue;
            }
            // What remains no longer holds the whole loaded region, so it must not serve as a
            // source for it. The overlap flag stays, since the remaining words still came from the
            // same load.
            range.descriptor = TileCopyDescriptor();
            if (range.start < start && end < range.end) {
                // Cutting [40, 60) out of [0, 100) leaves [0, 40) in place and adds [60, 100). The
                // copy is made after the descriptor reset, so both pieces lack a region. The push
                // happens during iteration, so the container must keep iterators and references
                // valid when something is added at its front.
                TmemRange right = range;
                right.start = end;
                tmemRanges.push_front(right);
                range.end = start;
            } else if (range.start < start) {
                range.end = start;
            } else {
                range.start = end;
            }
            ++it;
        }
    });
}

void FramebufferManager::clearTMEMRangeFlags() {
    for (TmemRange& range : tmemRanges) {
        range.overlapsFramebuffer = 0;
    }
}

// Finds the tile copy whose TMEM range holds the wanted words and checks that its rows match the
// tile's. When a check fails, the result names no copy but still carries the overlap flag found so
// far.
TMEMSource FramebufferManager::findTMEMSource(std::uint32_t tmemStart, std::uint32_t tmemEnd,
                                              std::uint32_t rowTexels, std::uint8_t size, std::uint8_t format,
                                              std::uint16_t /*uls*/, bool tlut, std::uint8_t palette) const {
    const bool rgba32 = size == 3 && format == 0;
    TMEMSource result;
    const TmemRange* candidate = nullptr;
    for (const TmemRange& range : tmemRanges) {
        if (result.overlap == 0 && range.overlapsFramebuffer != 0 &&
            rangesIntersect(tmemStart, tmemEnd, range.start, range.end)) {
            result.overlap = 1;
        }
        // The range must contain all the wanted words; partial cover only counts as overlap. The
        // first match ends the search, so older ranges behind it are not looked at.
        if (range.descriptor.isValid() && range.start <= tmemStart && tmemEnd <= range.end) {
            candidate = &range;
            break;
        }
    }
    if (candidate == nullptr) {
        // With no source for the texels, a palette in the upper half can still come from a
        // framebuffer. Size 0 uses 16 words per palette, so palette 2 is [288, 304); the other
        // sizes check the whole upper half, except the 32-bit case, which checks its own words 256
        // higher.
        if (tlut && result.overlap == 0) {
            std::uint32_t paletteStart = 0;
            std::uint32_t paletteEnd = 0;
            if (rgba32) {
                paletteStart = tmemStart + 256;
                paletteEnd = tmemEnd + 256;
            } else if (size != 0) {
                paletteStart = 256;
                paletteEnd = 512;
            } else {
                paletteStart = (palette + 16u) * 16u;
                paletteEnd = paletteStart + 16;
            }
            for (const TmemRange& range : tmemRanges) {
                if (range.overlapsFramebuffer != 0 &&
                    rangesIntersect(paletteStart, paletteEnd, range.start, range.end)) {
                    result.overlap = 1;
                    break;
                }
            }
        }
        return result;
    }

    const TileCopyDescriptor& region = candidate->descriptor;
    std::uint32_t width = region.right - region.left;
    std::uint32_t rowWidth = region.lineWidth;
    bool reinterpret = false;
    // Decides whether the copy's pixels can be used as they are. A region of size code 1 is always
    // converted; at 16 bits, formats 0 and 5 may stand for each other, and otherwise the formats
    // must be equal.
    if (region.siz == 1) {
        reinterpret = true;
    } else if (region.siz == 2 && size == 2) {
        const bool colourAndDepth = (format == 0 && region.fmt == 5) || (format == 5 && region.fmt == 0);
        reinterpret = !colourAndDepth && format != region.fmt;
    } else {
        reinterpret = format != region.fmt;
    }

    if (rowWidth == rowTexels) {
        if (region.siz != size) {
            return result;
        }
    } else if (rowWidth < rowTexels) {
        if (region.siz <= size) {
            return result;
        }
        // The region has larger texels than the tile, so one of them covers several of the tile's.
        // A region of size 3 with 80 texels per row matches a tile of size 2 with 160: the scale
        // is 2 and the width doubles.
        const std::uint32_t scale = 1u << ((region.siz - size) & 31);
        if (std::uint64_t{rowWidth} * scale != rowTexels) {
            return result;
        }
        width *= scale;
        rowWidth = rowTexels;
        reinterpret = true;
    } else {
        if (region.siz >= size) {
            return result;
        }
        // The opposite case: several region texels make one of the tile's. A region of size 1 with
        // 320 texels per row matches a tile of size 2 with 160, and the width is halved.
        const std::uint32_t scale = 1u << ((size - region.siz) & 31);
        if (std::uint64_t{rowTexels} * scale != rowWidth) {
            return result;
        }
        width /= scale;
        rowWidth /= scale;
        reinterpret = true;
    }

    if (rgba32) {
        // The upper TMEM half must hold the same region's other half.
        const bool upperHalf = std::any_of(tmemRanges.begin(), tmemRanges.end(), [&](const TmemRange& range) {
            // The twin has the same tile copy id and lies exactly 256 words higher at both ends,
            // the way insertTMEMRanges lays out ranges with bothHalves set.
            return &range != candidate && range.tileCopyId == candidate->tileCopyId &&
                   range.start == candidate->start + 256 && range.end == candidate->end + 256;
        });
        if (!upperHalf) {
            return result;
        }
    }

    result.id = candidate->tileCopyId;
    // Width and row length are in the tile's texels after the scaling above, while size and format
    // remain those of the region, so that a conversion knows what it starts from.
    result.width = width;
    result.height = region.bottom - region.top;
    result.rowTexels = rowWidth;
    result.size = region.siz;
    result.format = region.fmt;
    result.needsReinterpretation = reinterpret ? 1 : 0;
    return result;
}

// Flags the other framebuffers that share bytes with the range. The one passed in must be the
// stored object, not a copy, because it is left out by comparing addresses.
void FramebufferManager::markOverlappingStale(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end) {
    for (auto& [address, other] : framebuffers) {
        if (&other != &framebuffer && other.overlaps(start, end)) {
            other.overlapped = 1;
        }
    }
}

std::uint64_t hashFramebufferRAM(const std::uint8_t* rdram, std::size_t rdramSize, const Framebuffer& framebuffer) {
    return hashImageBytes(rdram, rdramSize, framebuffer);
}

void FramebufferManager::hashRAMContents(const std::uint8_t* rdram, std::size_t rdramSize) {
    for (auto& [address, framebuffer] : framebuffers) {
        // Limited to framebuffers used in this workload, so it has to run before
        // resetWorkloadState sets their workloadHeight to 0. The hash is the baseline that
        // collectChangedRAM compares with.
        if (framebuffer.workloadHeight != 0 && framebuffer.gpuWrittenBytes != 0) {
            framebuffer.ramHash = hashImageBytes(rdram, rdramSize, framebuffer);
            // Past the end of RAM the length in the span would wrap, so such an image is not kept.
            if (framebuffer.address < rdramSize)
                framebuffer.keepGPUWrittenImage(std::span(rdram + framebuffer.address, rdramSize - framebuffer.address));
        }
    }
}

// Lists the framebuffers whose written bytes no longer match their stored hash. With storeHashes a
// change is reported once; without it the same change shows up again on the next call. The
// pointers refer to the stored entries, so discarding one of those leaves its pointer dangling.
void FramebufferManager::collectChangedRAM(const std::uint8_t* rdram, std::size_t rdramSize,
                                           std::vector<Framebuffer*>& changed, bool storeHashes) {
    changed.clear();
    for (auto& [address, framebuffer] : framebuffers) {
        // Nothing the GPU wrote, nothing the CPU could have changed behind it.
        if (framebuffer.gpuWrittenBytes == 0) {
            continue;
        }
        const std::uint64_t hash = hashImageBytes(rdram, rdramSize, framebuffer);
        if (hash != framebuffer.ramHash) {
            changed.push_back(&framebuffer);
            if (storeHashes) {
                framebuffer.ramHash = hash;
            }
        }
    }
}

void FramebufferManager::stageRAMContents(RamStagingBuffer& staging, const std::uint8_t* rdram, std::size_t rdramSize,
                                          std::uint32_t snapshotIndex) const {
    for (const auto& [address, framebuffer] : framebuffers) {
        const ImageSpan span = clampToImage(framebuffer.address, framebuffer.gpuWrittenBytes, rdramSize);
        // A framebuffer without written bytes inside RAM is appended too, as null with length 0,
        // so the snapshot has one entry per framebuffer.
        staging.append(snapshotIndex, framebuffer.address, span.length == 0 ? nullptr : rdram + span.offset,
                       static_cast<std::uint32_t>(span.length));
    }
}

// Pointers and references obtained earlier from find or get for these addresses must not be used
// afterwards.
void FramebufferManager::discard(const std::vector<std::uint32_t>& addresses) {
    for (const std::uint32_t address : addresses) {
        framebuffers.erase(address);
    }
}

void FramebufferManager::resetWorkloadState() {
    for (auto& [address, framebuffer] : framebuffers) {
        // With this at 0, the next get can take a smaller height even if the layout is unchanged.
        // The height itself stays as it was until then.
        framebuffer.workloadHeight = 0;
        framebuffer.ditherCounts = {};
    }
}

}  // namespace Kiln
