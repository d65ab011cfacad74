// The RDP's load tile, load block and load TLUT: recorded and checked against the framebuffers
// when the command arrives, copied into TMEM when the frame replays them.

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "render/core/framebuffer_manager.h"
#include "render/core/hashing.h"
#include "render/core/rdp.h"
#include "render/core/state.h"

namespace Kiln {

namespace {

// Mask for 64-bit word addresses: TMEM's 4096 bytes hold 512 words, but a 32-bit RGBA load
// addresses 256 in the low half and mirrors them in the high half.
constexpr std::uint32_t tmemMaskFor(bool rgba32) { return rgba32 ? 255u : 511u; }

bool isRGBA32(const TileDescriptor& tile) { return (tile.siz & 3) == 3 && tile.fmt == 0; }

// Shifting before halving keeps 4-bit texels exact: 64 texels of size 0 take 32 bytes, of size 2
// they take (64 << 2) / 2 = 128.
std::uint32_t imageRowBytes(const TextureImage& image) {
    return (std::uint32_t{image.width} << (image.size & 3)) / 2;
}

static_assert(std::endian::native == std::endian::little, "guest byte a is host byte a XOR 3");

/// Guest RAM holds host-order 32-bit words; bytes outside the image are not read.
class RdramReader {
public:
    RdramReader(const std::uint8_t* rdram, std::size_t size) : m_rdram(rdram), m_size(size) {}
    /// The host bytes of `size` bytes of whole guest words from a 4-aligned address wholly
    /// inside the image; null otherwise.
    const std::uint8_t* wordsAt(std::uint64_t address, std::uint64_t size) const {
        if (m_rdram == nullptr || (address & 3) != 0 || address + size > m_size) {
            return nullptr;
        }
        return m_rdram + address;
    }
    bool read(std::uint64_t address, std::uint8_t& out) const {
        // Within each host-order word the guest bytes lie reversed, so guest byte 0x100 is found
        // at host index 0x103. The range check has to use this swapped index, since that is the
        // byte read.
        const std::uint64_t index = address ^ 3;
        if (m_rdram == nullptr || index >= m_size) {
            return false;
        }
        out = m_rdram[index];
        return true;
    }

private:
    const std::uint8_t* m_rdram;
    std::size_t m_size;
};

// A source byte outside the image leaves the TMEM byte as it was instead of clearing it.
void storeByte(std::array<std::uint8_t, 4096>& tmem, std::uint32_t index, const RdramReader& ram,
               std::uint64_t address) {
    std::uint8_t value = 0;
    if (ram.read(address, value)) {
        tmem[index & 0xFFF] = value;
    }
}

/// One 64-bit source word at TMEM byte w with row swap v; gives the next w.
std::uint32_t copyWord(std::array<std::uint8_t, 4096>& tmem, std::uint32_t w, std::uint32_t v, const RdramReader& ram,
                       std::uint64_t a, bool rgba32) {
    if (!rgba32) {
        // w is a multiple of 8 here: the two guest words land whole, swapped on odd rows.
        const std::uint8_t* host = ram.wordsAt(a, 8);
        if (host != nullptr) {
            // Guest bytes 0 to 7 lie in the host as 3 2 1 0 7 6 5 4. The byte swap turns that into
            // 4 5 6 7 0 1 2 3, which is what an odd row stores; rotating by 32 bits gives 0 to 7
            // for an even row.
            std::uint64_t words = 0;
            std::memcpy(&words, host, 8);
            // Reversing the 8 host bytes gives both guest words in console order, swapped.
            words = __builtin_bswap64(words);
            if (v == 0) {
                words = std::rotl(words, 32);
            }
            std::memcpy(tmem.data() + w, &words, 8);
            return (w + 8) & 0xFFF;
        }
        // Unaligned sources and words that cross the end of the image go byte by byte, so the
        // readable part still lands. The XOR with v gives the same placement as the whole-word
        // path above.
        for (std::uint32_t j = 0; j < 8; j++) {
            storeByte(tmem, (w + j) ^ v, ram, a + j);
        }
        return (w + 8) & 0xFFF;
    }
    // Red and green of both texels in the low half, blue and alpha at the same offsets above it.
    static constexpr std::array<std::uint32_t, 4> low = {0, 1, 4, 5};
    static constexpr std::array<std::uint32_t, 4> high = {2, 3, 6, 7};
    // One source word fills only four bytes in each half, hence the step of 4 and the wrap at
    // 0x7FF below. The XOR with 4 stays inside the half, and bit 0x800 selects the upper one.
    for (std::uint32_t k = 0; k < 4; k++) {
        storeByte(tmem, (w + k) ^ v, ram, a + low[k]);
        storeByte(tmem, ((w + k) ^ v) | 0x800, ram, a + high[k]);
    }
    return (w + 4) & 0x7FF;
}

/// A row longer than this many words or entries wraps TMEM (or its half) and overwrites its own
/// start: only its last ones are copied.
constexpr std::uint64_t tmemRowLimit = 512;

std::uint32_t saturate32(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, UINT32_MAX));
}

/// Rows of a 10.2 rectangle; 0 when the bottom lies above the top.
std::uint32_t rowCount(std::uint16_t top, std::uint16_t bottom) {
    // The fraction bits are dropped before comparing, so a top of 7 and a bottom of 4 both lie in
    // row 1 and give one row.
    return bottom / 4 < top / 4 ? 0u : static_cast<std::uint32_t>(bottom / 4 - top / 4 + 1);
}

/// printf-style into a string of exactly the needed length.
__attribute__((format(printf, 1, 2))) std::string formatText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // Measuring consumes a va_list, so the first pass works on a copy and the second on the real
    // one.
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    // The size passed includes the terminator, which lands on the string's own closing null. A
    // failed measurement leaves an empty string.
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace

// The tile takes the new rectangle even when the load is refused. A bottom above the top is not
// refused here: it is recorded, and loadTileOperation then finds no rows and does nothing.
void RDP::loadTile(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    TileDescriptor& descriptor = tiles[tile & 7];
    descriptor.uls = uls;
    descriptor.ult = ult;
    descriptor.lrs = lrs;
    descriptor.lrt = lrt;
    if (lrs < uls) {
        return;
    }
    recordLoad(0, tile, uls, ult, lrs, lrt);
}

void RDP::loadBlock(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t dxt) {
    TileDescriptor& descriptor = tiles[tile & 7];
    descriptor.uls = uls;
    descriptor.ult = ult;
    descriptor.lrs = lrs;
    // The fourth argument of a block load is a line step, not a coordinate; it travels in the
    // tile's lrt, where loadBlockOperation picks it up again.
    descriptor.lrt = dxt;
    if (lrs < uls || lrs > 2047) {
        return;
    }
    recordLoad(1, tile, uls, ult, lrs, dxt);
}

// No coordinates are refused at this point; loadTLUTOperation skips an empty rectangle in both of
// its passes, though the load is still recorded.
void RDP::loadTLUT(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    TileDescriptor& descriptor = tiles[tile & 7];
    descriptor.uls = uls;
    descriptor.ult = ult;
    descriptor.lrs = lrs;
    descriptor.lrt = lrt;
    recordLoad(2, tile, uls, ult, lrs, lrt);
}

// Identifies what was last loaded at the tile's TMEM address in the current workload, as a hash of
// that load's image and coordinates. The result 0 is reserved for no match, so callers can tell it
// from a real hash.
std::uint32_t RDP::tileSourceWord(std::uint8_t tile) const {
    if (state.workloadQueue == nullptr) {
        return 0;
    }
    const std::uint16_t tmemAddress = tiles[tile & 7].tmem;
    const std::vector<LoadOperation>& loads = state.currentWorkload().drawData.loadOperations;
    // Newest first, because a later load to the same address replaces the earlier one's texels.
    for (auto load = loads.rbegin(); load != loads.rend(); ++load) {
        if (load->tile.tmem != tmemAddress) {
            continue;
        }
        const std::uint32_t words[] = {load->kind,
                                       load->textureImage.address,
                                       std::uint32_t{load->textureImage.format} << 24 |
                                           std::uint32_t{load->textureImage.size} << 16 | load->textureImage.width,
                                       std::uint32_t{load->uls} << 16 | load->ult,
                                       std::uint32_t{load->lrs} << 16 | load->lrt};
        const std::uint64_t hash = xxh3Hash(words, sizeof words);
        // The upper half is folded into the lower so that all 64 bits of the hash count, and
        // setting the lowest bit frees 0 for the no-match case.
        return static_cast<std::uint32_t>(hash ^ (hash >> 32)) | 1;  // never 0
    }
    return 0;
}

// Runs when the command arrives: reports mismatched sizes in developer mode, does the framebuffer
// bookkeeping through a check-only pass, then appends the load for replay. TMEM bytes are not
// written here.
void RDP::recordLoad(std::uint32_t kind, std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                     std::uint16_t fourth) {
    const TileDescriptor& descriptor = tiles[tile & 7];
    if (state.workloadQueue == nullptr) {
        return;  // nowhere to record the load, so nothing would replay it
    }
    Workload& workload = state.currentWorkload();
    // Taken before the push, so it is the position this load will have: with two loads recorded,
    // messages name #2.
    const auto index = static_cast<std::uint32_t>(workload.drawData.loadOperations.size());
    if (state.userConfiguration != nullptr && state.userConfiguration->developerMode) {
        const auto report = [&](std::string text) {
            workload.messages.push_back(DebugMessage{0, std::move(text), index, 0, 0});
        };
        const unsigned imageSize = textureImage.size;
        const unsigned tileNumber = tile;
        const unsigned tileSize = descriptor.siz;
        if (kind == 0 && descriptor.siz != textureImage.size) {
            report(formatText("Load Operation #%u: RDP::loadTile called with texture image siz %u and tile descriptor #%u with "
                   "siz %u. Pixel size mismatch might not work correctly.",
                   index, imageSize, tileNumber, tileSize));
        } else if (kind == 1 && descriptor.siz != textureImage.size) {
            report(formatText("Load Operation #%u: RDP::loadBlock called with texture image siz %u and tile descriptor #%u with "
                   "siz %u. Pixel size mismatch might not work correctly.",
                   index, imageSize, tileNumber, tileSize));
        } else if (kind == 2) {
            if (textureImage.size != 2) {
                report(formatText("Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz %u. Loading TLUTs "
                       "that don't use 16-bit formats might not work correctly.",
                       index, imageSize));
            }
            if (descriptor.siz != 0) {
                report(formatText("Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u with siz %u. "
                       "Loading TLUTs that don't use 4-bit formats as their tile size might not work correctly.",
                       index, tileNumber, tileSize));
            }
        }
    }
    // With checkOnly set, the operations touch the framebuffer manager's TMEM ranges but copy
    // nothing. The replay calls the same functions with false, so both passes derive their
    // addresses from one calculation.
    switch (kind) {
        case 0: loadTileOperation(descriptor, textureImage, true); break;
        case 1: loadBlockOperation(descriptor, textureImage, true); break;
        default: loadTLUTOperation(descriptor, textureImage, true); break;
    }
    workload.drawData.loadOperations.push_back(
        LoadOperation{kind, descriptor, textureImage, tile, uls, ult, lrs, fourth});
    state.markDirty(DirtyBit::Texture);
}

// Copies a rectangle row by row, or with checkOnly just works out the source and TMEM extents and
// passes them to the framebuffer checks. Coordinates are 10.2 fixed point and inclusive.
void RDP::loadTileOperation(const TileDescriptor& tile, const TextureImage& image, bool checkOnly) {
    const bool rgba32 = isRGBA32(tile);
    const std::uint32_t siz = tile.siz & 3;
    std::uint32_t rows = rowCount(tile.ult, tile.lrt);
    if (rows == 0 || tile.lrs < tile.uls) {
        return;
    }
    const std::uint64_t rowBytes = imageRowBytes(image);
    // Width in 64-bit words at the tile's texel size. For uls 0, lrs 252 and siz 2 that is (63 >>
    // 2) + 1 = 16 words; the source offset below uses the image's texel size instead.
    const std::uint64_t words = ((std::uint32_t{tile.lrs} / 4 - std::uint32_t{tile.uls} / 4) >> (4 - siz)) + 1;
    std::uint64_t src = (std::uint64_t{tile.ult} / 4) * rowBytes +
                        (((std::uint64_t{tile.uls} / 4) << (image.size & 3)) >> 1) + image.address;
    // One past the last byte read: the last row adds only its own words, not a full image row.
    // Eight rows of 16 words at 0x4000 with 128-byte rows end at 0x4400.
    const std::uint64_t end = src + (rows - 1) * rowBytes + words * 8;
    const std::uint32_t stride = std::uint32_t{tile.line} * 8;
    if (checkOnly) {
        checkLoadOverlap(saturate32(src), saturate32(end));
        // In the 32-bit case this counts words in one half, so a source word adds 4 bytes rather
        // than 8.
        const std::uint32_t tmemWords =
            saturate32(((rows - 1) * std::uint64_t{stride} + (words << (rgba32 ? 2 : 3))) >> 3);
        const std::uint32_t mask = tmemMaskFor(rgba32);
        // Old ranges must go before checkFramebufferLoad adds new ones; in the other order the
        // erase would remove what this load just inserted.
        state.framebufferManager.eraseTMEMRange(tile.tmem, tmemWords, mask);
        checkFramebufferLoad(tile.tmem, tmemWords, mask, saturate32(src), saturate32(end),
                             std::uint32_t{tile.line} << (4 + (rgba32 ? 1 : 0) - siz), rows, rgba32, true);
        return;
    }
    const RdramReader ram(state.rdram, state.rdramSize);
    const std::uint32_t wrap = rgba32 ? 0x7FF : 0xFFF;
    std::uint32_t u = (tile.tmem & (rgba32 ? 0xFF : 0x1FF)) * 8u;
    std::uint32_t v = 0;
    if (tile.line != 0 && stride >= words * (rgba32 ? 4 : 8)) {
        // Rows past what TMEM holds would be overwritten: only the last ones that fit are copied.
        const std::uint32_t fit = (stride + wrap) / stride;
        if (rows > fit) {
            const std::uint32_t skip = rows - fit;
            // Source, TMEM address and row swap must all end up as if the skipped rows had been
            // copied. With 40 rows and room for 32, eight are skipped: the swap stays even, and
            // both addresses move on by eight rows.
            v = (skip & 1) * 4;
            src += skip * rowBytes;
            u = static_cast<std::uint32_t>((u + std::uint64_t{skip} * stride) & wrap);
            rows = fit;
        }
    }
    // For a row of 1,024 words the first 512 are skipped. Source and target both advance past
    // them, so the rest land at the same wrapped addresses as in a full copy.
    const std::uint64_t skipped = words > tmemRowLimit ? words - tmemRowLimit : 0;
    for (std::uint32_t row = 0; row < rows; row++) {
        std::uint32_t w = static_cast<std::uint32_t>((u + skipped * (rgba32 ? 4 : 8)) & wrap);
        std::uint64_t a = src + skipped * 8;
        for (std::uint64_t word = skipped; word < words; word++) {
            w = copyWord(tmem, w, v, ram, a, rgba32);
            a += 8;
        }
        v ^= 4;
        src += rowBytes;
        u = (u + stride) & wrap;
    }
}

// Copies one unbroken run of words, using dxt to decide where a TMEM line ends. Unlike the other
// two loads, its coordinates are whole texels, so nothing is divided by 4.
void RDP::loadBlockOperation(const TileDescriptor& tile, const TextureImage& image, bool checkOnly) {
    const bool rgba32 = isRGBA32(tile);
    const std::uint32_t siz = tile.siz & 3;
    if (tile.lrs < tile.uls) {
        return;
    }
    const std::uint64_t count = ((std::uint32_t{tile.lrs} - tile.uls) >> (4 - siz)) + 1;
    const std::uint64_t src = imageRowBytes(image) * std::uint64_t{tile.ult} +
                              ((std::uint64_t{tile.uls} << (image.size & 3)) >> 1) + image.address;
    const std::uint64_t end = src + count * 8;
    if (checkOnly) {
        checkLoadOverlap(saturate32(src), saturate32(end));
        const std::uint32_t tmemWords = saturate32((count << (rgba32 ? 2 : 3)) >> 3);
        const std::uint32_t mask = tmemMaskFor(rgba32);
        // As in loadTileOperation, the erase comes before the insert. Width and row count go in as
        // 0, because a block has no rectangle.
        state.framebufferManager.eraseTMEMRange(tile.tmem, tmemWords, mask);
        checkFramebufferLoad(tile.tmem, tmemWords, mask, saturate32(src), saturate32(end), 0, 0, rgba32, true);
        return;
    }
    const RdramReader ram(state.rdram, state.rdramSize);
    const std::uint32_t dxt = tile.lrt;
    const std::uint32_t lineBytes = std::uint32_t{tile.line} * 8;
    std::uint32_t u = (tile.tmem & (rgba32 ? 0xFF : 0x1FF)) * 8u;
    std::uint32_t v = 0;
    std::uint32_t acc = 0;
    std::uint64_t a = src;
    for (std::uint64_t word = 0; word < count; word++) {
        // Each word adds dxt, and a line ends when the sum reaches 2048. With dxt 0x100 that is
        // after 8 words, so the swap flips every 64 bytes; with dxt 0 it never flips.
        acc += dxt;
        // copyWord already steps u by one word; with a power-of-two wrap the order of that step
        // and the line advance does not change the address.
        u = copyWord(tmem, u, v, ram, a, rgba32);
        // A loop rather than a test, since a dxt above 2048 can pass several lines in one word;
        // two of them cancel each other's swap.
        while (acc >= 2048) {
            u += lineBytes;
            acc -= 2048;
            v ^= 4;
        }
        // The line advance can leave the wrap range, and copyWord writes at its address unmasked
        // on the whole-word path, so it must be brought back before the next word.
        u &= rgba32 ? 0x7FF : 0xFFF;
        a += 8;
    }
}

// Expands 16-bit palette entries into TMEM, where one entry takes 8 bytes, or 4 in each half for a
// 32-bit RGBA tile. The check-only and copying passes divide the work as in loadTileOperation.
void RDP::loadTLUTOperation(const TileDescriptor& tile, const TextureImage& image, bool checkOnly) {
    const bool rgba32 = isRGBA32(tile);
    std::uint32_t rows = rowCount(tile.ult, tile.lrt);
    if (rows == 0 || tile.lrs / 4 < tile.uls / 4) {
        return;
    }
    const std::uint64_t rowBytes = imageRowBytes(image);
    const std::uint64_t entries = std::uint32_t{tile.lrs} / 4 - std::uint32_t{tile.uls} / 4 + 1;
    std::uint64_t src = (std::uint64_t{tile.ult} / 4) * rowBytes +
                        (((std::uint64_t{tile.uls} / 4) << (image.size & 3)) >> 1) + image.address;
    const std::uint32_t stride = std::uint32_t{tile.line} * 32;
    const std::uint64_t end = src + (rows - 1) * rowBytes + entries * 8;
    if (checkOnly) {
        checkLoadOverlap(saturate32(src), saturate32(end));
        const std::uint32_t tmemWords =
            saturate32(((rows - 1) * std::uint64_t{stride} + (rgba32 ? entries : entries * 2)) >> 3);
        const std::uint32_t mask = tmemMaskFor(rgba32);
        state.framebufferManager.eraseTMEMRange(tile.tmem, tmemWords, mask);
        // The final false asks for no tile copy, so a palette read from a framebuffer only has its
        // TMEM range marked.
        checkFramebufferLoad(tile.tmem, tmemWords, mask, saturate32(src), saturate32(end), 0, 0, rgba32, false);
        return;
    }
    const RdramReader ram(state.rdram, state.rdramSize);
    const std::uint32_t wrap = rgba32 ? 0x7FF : 0xFFF;
    std::uint32_t t = (tile.tmem & (rgba32 ? 0xFF : 0x1FF)) * 8u;
    std::uint32_t v = 0;
    // The same row skipping as in loadTileOperation, with the entry's expanded size as the row
    // width.
    if (tile.line != 0 && stride >= entries * (rgba32 ? 4 : 8)) {
        const std::uint32_t fit = (stride + wrap) / stride;
        if (rows > fit) {
            const std::uint32_t skip = rows - fit;
            v = (skip & 1) * 4;
            t = static_cast<std::uint32_t>((t + std::uint64_t{skip} * stride) & wrap);
            src += skip * rowBytes;
            rows = fit;
        }
    }
    // An entry fills 8 TMEM bytes, so 512 go once round. For 600 entries the first 88 are skipped:
    // 704 bytes in TMEM but 176 in the source.
    const std::uint64_t skipped = entries > tmemRowLimit ? entries - tmemRowLimit : 0;
    for (std::uint32_t row = 0; row < rows; row++) {
        std::uint32_t w = static_cast<std::uint32_t>((t + skipped * (rgba32 ? 4 : 8)) & wrap);
        std::uint64_t a = src + skipped * 2;
        for (std::uint64_t entry = skipped; entry < entries; entry++) {
            // Each 16-bit entry is stored four times.
            if (!rgba32) {
                for (std::uint32_t j = 0; j < 4; j++) {
                    storeByte(tmem, (w + 2 * j) ^ v, ram, a);
                    storeByte(tmem, (w + 2 * j + 1) ^ v, ram, a + 1);
                }
                w = (w + 8) & 0xFFF;
            } else {
                for (std::uint32_t k = 0; k < 4; k++) {
                    // The low bit of k picks the entry's first or second byte, so each half
                    // receives the entry twice.
                    storeByte(tmem, (w + k) ^ v, ram, a + (k & 1));
                    storeByte(tmem, ((w + k) ^ v) | 0x800, ram, a + (k & 1));
                }
                w = (w + 4) & 0x7FF;
            }
            a += 2;
        }
        v ^= 4;
        t = (t + stride) & wrap;
        src += rowBytes;
    }
}

// Links a load to the framebuffer its source overlaps: marks the TMEM words as coming from it and,
// if a copy is possible, ties them to a tile copy. An ordinary RAM source returns early and leaves
// no range.
void RDP::checkFramebufferLoad(std::uint32_t tmemStart, std::uint32_t tmemWords, std::uint32_t tmemMask,
                               std::uint32_t start, std::uint32_t end, std::uint32_t lineWidth, std::uint32_t rows,
                               bool rgba32, bool makeCopy) {
    FramebufferManager& manager = state.framebufferManager;
    Framebuffer* framebuffer = manager.findMostRecentOverlap(start, end);
    if (framebuffer == nullptr) {
        return;
    }
    // Without an emulator configuration, copying with the GPU counts as enabled.
    const bool copyWithGPU = state.emulatorConfig == nullptr || state.emulatorConfig->copyWithGPU != 0;
    if (!copyWithGPU && !isCopyPattern()) {
        return;
    }
    TileCopyDescriptor descriptor;
    // The descriptor has usable contents only when this is true; later uses all sit behind the
    // hasCopy test.
    const bool hasCopy = makeCopy && manager.makeTileCopyDescriptor(*framebuffer, start, end, lineWidth, rows, descriptor);
    // Computed in 64 bits so that a framebuffer near the top of the address space does not wrap to
    // a small end address.
    const std::uint64_t framebufferEnd =
        std::uint64_t{framebuffer->address} + std::uint64_t{framebuffer->rowBytes(framebuffer->width)} * framebuffer->height;
    const bool overlap = framebuffer->address < end && start < framebufferEnd;
    // TMEM has 512 words, so a longer load is capped there. The inserted ranges are collected only
    // when a tile copy will be attached to them below.
    manager.insertTMEMRanges(framebuffer->address, tmemStart, std::min<std::uint32_t>(tmemWords, 512), tmemMask, rgba32,
                             overlap, hasCopy ? &insertedTMEMRanges : nullptr);
    if (!hasCopy) {
        return;
    }
    auto& ids = manager.tileCopyIds(*framebuffer);
    // The descriptor's hash identifies the copied region within this framebuffer. A repeated load
    // finds its id here and reuses it, so the copy operation is queued once per id.
    const std::uint64_t key = descriptor.hash();
    auto found = ids.find(key);
    std::uint64_t id = 0;
    if (found != ids.end()) {
        id = found->second;
    } else {
        id = manager.acquireTileCopyId(descriptor.right - descriptor.left, descriptor.bottom - descriptor.top);
        state.pendingFramebufferOperations.push_back(makeTileCopyOperation(id, descriptor));
        ids.emplace(key, id);
    }
    // Several ranges can come from one load; all of them get the same copy.
    for (TmemRange* range : insertedTMEMRanges) {
        range->descriptor = descriptor;
        range->tileCopyId = id;
    }
}

}  // namespace Kiln
