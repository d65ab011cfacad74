/*
 * Holds the RDP's register state between commands and tells the owning State what changed through
 * dirty bits. Setters write either plain fields or the top entry of small stacks, which the push
 * and pop methods duplicate and discard. The colour and depth image setters mark no dirty bit;
 * they raise change flags that flushImageChanges() later turns into a new framebuffer pair.
 * checkLoadOverlap() raises the same flags when a memory range touches rows the current pair has
 * drawn. Scissor edges are worked out from the colour image width in force at the call, so the
 * image has to be set first.
 */
#include "render/core/rdp.h"

#include <algorithm>

#include "render/core/framebuffer_manager.h"
#include "render/core/state.h"

namespace Kiln {

namespace {

// Red sits in the top byte and alpha in the lowest, so 0xFF000080 becomes (1, 0, 0, about 0.502).
Vector4 colorFromRGBA(std::uint32_t rgba) {
    return {static_cast<float>((rgba >> 24) & 0xFF) / 255.0f, static_cast<float>((rgba >> 16) & 0xFF) / 255.0f,
            static_cast<float>((rgba >> 8) & 0xFF) / 255.0f, static_cast<float>(rgba & 0xFF) / 255.0f};
}

// Duplicates the top entry of each given stack, so that arrays sharing one depth stay in step. No
// dirty bit is needed because the current value stays the same. At capacity the push is ignored
// and the returned depth does not grow.
template <typename... Stacks>
std::int32_t pushStack(std::int32_t& depth, Stacks&... stacks) {
    if (depth < RDP::stackCapacity) {
        // depth is the index of the live entry, not one past it. A push from stackCapacity - 1
        // writes index stackCapacity, so each array needs at least stackCapacity + 1 slots.
        const auto top = static_cast<std::size_t>(depth);
        ((stacks[top + 1] = stacks[top]), ...);
        depth++;
    }
    return depth;
}

// The entry at index 1 is the base and cannot be popped; at that depth the call changes nothing
// and marks nothing. A real pop marks the bit even when the uncovered value equals the discarded
// one.
std::int32_t popStack(State& state, std::int32_t& depth, DirtyBit bit) {
    if (depth > 1) {
        depth--;
        state.markDirty(bit);
    }
    return depth;
}

}  // namespace

std::uint8_t rawCommandWordCount(std::uint32_t command) {
    if (command == 0x24 || command == 0x25) {
        return 2;
    }
    // The low three bits each add an optional block to a base of 4: 0x08 gives 4, 0x0A gives 4 + 8
    // = 12, and 0x0F gives 4 + 8 + 8 + 2 = 22.
    if (command >= 0x08 && command <= 0x0F) {
        return static_cast<std::uint8_t>(4 + ((command & 4) ? 8 : 0) + ((command & 2) ? 8 : 0) +
                                         ((command & 1) ? 2 : 0));
    }
    return 1;
}

// reset() works on this object's own members and makes no call through state, so the owner need
// not be fully built yet.
RDP::RDP(State& owner) : state(owner) { reset(); }

void RDP::reset() {
    tmem.fill(0);
    textureImage = TextureImage();
    tiles.fill(TileDescriptor());
    tileHashes.fill(0);
    colorImage = ColorImage();
    colorImageChanged = 0;
    depthImageAddress = 0;
    depthImageChanged = 0;
    rectAlign = AlignmentRecord();
    scissorAlign = AlignmentRecord();
    rectFlag = 0;
    extendedFlags = 0;
    partialCommand = PartialCommand();
    // Restores the default length of each command, discarding any other value the table held.
    for (std::uint32_t command = 0; command < commandWordCount.size(); command++) {
        commandWordCount[command] = rawCommandWordCount(command);
    }
    otherModeLow = 0;
    otherModeHigh = 0;
    combineStack.fill(0);
    envColorStack.fill({});
    primColorStack.fill({});
    primLODStack.fill({});
    blendColorStack.fill({});
    fogColorStack.fill({});
    primDepthStack.fill({});
    fillColorStack.fill(0);
    scissorStack.fill(IntRect(0, 0, 0, 0));
    scissorModes.fill(0);
    scissorLeftOrigins.fill(noOrigin);
    scissorRightOrigins.fill(noOrigin);
    // Depths start at 1 because they index the live entry directly; slot 0 is never the top.
    combineDepth = envColorDepth = primColorDepth = blendColorDepth = fogColorDepth = primDepthDepth =
        fillColorDepth = scissorDepth = 1;
    scissorStack[1] = IntRect(0, 0, 8192, 8192);
    convert.fill(0);
    keyCenter = {};
    keyScale = {};
    insertedTMEMRanges.clear();
    hookValue = 0.0f;
    hookIndex = 0;
}

// reset() leaves this record in place, so it does not have to be attached again afterwards.
void RDP::attachGBI(const GBI& record) { rdpGBI = record; }

namespace {

// With extended addressing on, an address with its top bit set loses just that bit, keeping 31
// bits; otherwise only the low 24 survive. For example, 0x81000000 becomes 0x01000000 in the first
// case and 0 in the second.
std::uint32_t imageAddress(const State& state, std::uint32_t address) {
    if (state.extendedAddressing != 0 && (address & 0x80000000u) != 0) {
        return address - 0x80000000u;
    }
    return address & 0xFFFFFF;
}

}  // namespace

void RDP::setColorImage(std::uint8_t format, std::uint8_t size, std::uint16_t width, std::uint32_t address) {
    const ColorImage image{imageAddress(state, address), format, size, width};
    // Compares the translated address, so sending the same image again does not split the
    // framebuffer pair. Once raised, the flag stays up until flushImageChanges(), even if a later
    // call restores the earlier image.
    if (image.address == colorImage.address && image.format == colorImage.format && image.size == colorImage.size &&
        image.width == colorImage.width) {
        return;
    }
    colorImage = image;
    colorImageChanged = 1;
}

void RDP::setDepthImage(std::uint32_t address) {
    const std::uint32_t stored = imageAddress(state, address);
    if (stored != depthImageAddress) {
        depthImageAddress = stored;
        depthImageChanged = 1;
    }
}

void RDP::setTextureImage(std::uint8_t format, std::uint8_t size, std::uint16_t width, std::uint32_t address) {
    textureImage = {imageAddress(state, address), format, size, width};
    state.markDirty(DirtyBit::Texture);
}

void RDP::setTile(std::uint8_t tile, std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmemAddress,
                  std::uint8_t palette, std::uint8_t cmt, std::uint8_t cms, std::uint8_t maskt, std::uint8_t masks,
                  std::uint8_t shiftt, std::uint8_t shifts) {
    // The index wraps to the eight descriptors, so tile 9 lands on tile 1. Mind the parameter
    // order: the t values come before the s values.
    TileDescriptor& t = tiles[tile & 7];
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.tmem = tmemAddress;
    t.palette = palette;
    t.cms = cms;
    t.cmt = cmt;
    t.masks = masks;
    t.maskt = maskt;
    t.shifts = shifts;
    t.shiftt = shiftt;
    state.markDirty(DirtyBit::Texture);
}

void RDP::setTileSize(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    TileDescriptor& t = tiles[tile & 7];
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    state.markDirty(DirtyBit::Texture);
}

void RDP::setTileHash(std::uint8_t tile, std::uint64_t hash) {
    tileHashes[tile & 7] = hash;
    state.markDirty(DirtyBit::Texture);
}

void RDP::setCombine(std::uint64_t value) {
    // Only the top entry is compared and replaced; the entries below keep their values for a later
    // pop.
    std::uint64_t& top = combineStack[static_cast<std::size_t>(combineDepth)];
    if (top != value) {
        top = value;
        state.markDirty(DirtyBit::Combine);
    }
}

void RDP::setOtherMode(std::uint32_t high, std::uint32_t low) {
    if (high != otherModeHigh || low != otherModeLow) {
        otherModeHigh = high;
        otherModeLow = low;
        state.markDirty(DirtyBit::OtherMode);
    }
}

void RDP::setFillColor(std::uint32_t word) {
    // Kept as the raw 32-bit word, unlike the other colours, which are converted to floats.
    fillColorStack[static_cast<std::size_t>(fillColorDepth)] = word;
    state.markDirty(DirtyBit::FillColor);
}

void RDP::setFogColor(std::uint32_t rgba) {
    fogColorStack[static_cast<std::size_t>(fogColorDepth)] = colorFromRGBA(rgba);
    state.markDirty(DirtyBit::FogColor);
}

void RDP::setBlendColor(std::uint32_t rgba) {
    blendColorStack[static_cast<std::size_t>(blendColorDepth)] = colorFromRGBA(rgba);
    state.markDirty(DirtyBit::BlendColor);
}

void RDP::setEnvColor(std::uint32_t rgba) {
    envColorStack[static_cast<std::size_t>(envColorDepth)] = colorFromRGBA(rgba);
    state.markDirty(DirtyBit::EnvColor);
}

void RDP::setPrimColor(std::uint8_t lodFraction, std::uint8_t minLevel, std::uint32_t rgba) {
    const auto top = static_cast<std::size_t>(primColorDepth);
    // The LOD values share primColorDepth with the colour, so both must be written at the same
    // index. The divisors are 256 and 32, so a fraction of 128 becomes 0.5 and 255 stays just
    // below 1.
    primLODStack[top] = {static_cast<float>(lodFraction) / 256.0f, static_cast<float>(minLevel) / 32.0f};
    primColorStack[top] = colorFromRGBA(rgba);
    state.markDirty(DirtyBit::PrimColor);
}

void RDP::setPrimDepth(std::uint16_t z, std::uint16_t deltaZ) {
    // Bit 15 of z is dropped before scaling, so 0x7FFF maps to 1.0 and 0x8000 to 0. deltaZ uses
    // its full 16 bits.
    primDepthStack[static_cast<std::size_t>(primDepthDepth)] = {static_cast<float>(z & 0x7FFF) * (1.0f / 32767.0f),
                                                                static_cast<float>(deltaZ) * (1.0f / 65535.0f)};
    state.markDirty(DirtyBit::PrimDepth);
}

void RDP::setConvert(const std::array<std::int32_t, 6>& k) {
    convert = k;
    state.markDirty(DirtyBit::Convert);
}

void RDP::setKeyR(std::uint32_t center, std::uint32_t scale, std::uint32_t /*width*/) {
    // Red is component 0; setKeyGB() fills components 1 and 2, and both mark the same dirty bit.
    keyCenter[0] = static_cast<float>(center) / 255.0f;
    keyScale[0] = static_cast<float>(scale) / 255.0f;
    state.markDirty(DirtyBit::Key);
}

void RDP::setKeyGB(std::uint32_t centerG, std::uint32_t scaleG, std::uint32_t /*widthG*/, std::uint32_t centerB,
                   std::uint32_t scaleB) {
    keyCenter[1] = static_cast<float>(centerG) / 255.0f;
    keyScale[1] = static_cast<float>(scaleG) / 255.0f;
    keyCenter[2] = static_cast<float>(centerB) / 255.0f;
    keyScale[2] = static_cast<float>(scaleB) / 255.0f;
    state.markDirty(DirtyBit::Key);
}

void RDP::setScissor(std::uint8_t mode, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    setScissorFrom(mode, left, top, right, bottom, scissorAlign);
}

// Stores a scissor after applying the record's offsets, origins and limits in that order. The
// limits come last so that they bound the final edge, whatever the shift.
void RDP::setScissorFrom(std::uint8_t mode, std::int32_t left, std::int32_t top, std::int32_t right,
                         std::int32_t bottom, const AlignmentRecord& record) {
    // Wide arithmetic: offsets and origins near the 32-bit limits saturate at the clamps.
    const auto clampTo = [](std::int64_t value, std::int32_t low, std::int32_t high) {
        // std::clamp requires low <= high. Raising the upper bound to low keeps that true for an
        // inverted record, where every value then collapses to low.
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, low, std::max(low, high)));
    };
    // An origin is a fraction of the colour image width in 1/1024 steps, and the factor 4 turns
    // pixels into quarter pixels. With width 320 and origin 512 the edge moves by 320 * 512 * 4 /
    // 1024 = 640, or 160 pixels. Values from noOrigin upward leave the edge alone.
    const auto origin = [this](std::int64_t x, std::uint16_t o) -> std::int64_t {
        return o >= noOrigin ? x : x + (static_cast<std::int64_t>(colorImage.width) * o * 4) / 1024;
    };
    const std::int32_t l = clampTo(origin(std::int64_t{left} + record.leftOffset, record.leftOrigin), record.minX, record.maxX);
    const std::int32_t r = clampTo(origin(std::int64_t{right} + record.rightOffset, record.rightOrigin), record.minX, record.maxX);
    const std::int32_t t = clampTo(std::int64_t{top} + record.topOffset, record.minY, record.maxY);
    const std::int32_t b = clampTo(std::int64_t{bottom} + record.bottomOffset, record.minY, record.maxY);
    // The four arrays share scissorDepth and are written together, so a pop brings back a
    // rectangle with its own mode and origins.
    const auto depth = static_cast<std::size_t>(scissorDepth);
    scissorStack[depth] = IntRect(l, t, r, b);
    scissorModes[depth] = mode;
    scissorLeftOrigins[depth] = record.leftOrigin;
    scissorRightOrigins[depth] = record.rightOrigin;
    state.markDirty(DirtyBit::Scissor);
}

void RDP::setExtendedFlags(std::uint32_t mask, std::uint32_t bits) {
    // Only bits selected by mask change. Flags 0101 with mask 0011 and bits 0010 become 0110.
    extendedFlags = (extendedFlags & ~mask) | (bits & mask);
    state.markDirty(DirtyBit::ExtendedRDPFlags);
}

void RDP::setHookValues(float value, std::uint32_t index) {
    if (value != hookValue || index != hookIndex) {
        hookValue = value;
        hookIndex = index;
        state.markDirty(DirtyBit::HookValues);
    }
}

// Clears the extended settings only; images, tiles, colours and the stored scissor rectangles keep
// their values.
void RDP::resetExtended() {
    rectAlign = AlignmentRecord();
    scissorAlign = AlignmentRecord();
    scissorLeftOrigins[1] = noOrigin;
    scissorRightOrigins[1] = noOrigin;
    extendedFlags = 0;
    rectFlag = 0;
}

std::int32_t RDP::pushCombine() { return pushStack(combineDepth, combineStack); }
std::int32_t RDP::popCombine() { return popStack(state, combineDepth, DirtyBit::Combine); }
std::int32_t RDP::pushEnvColor() { return pushStack(envColorDepth, envColorStack); }
std::int32_t RDP::popEnvColor() { return popStack(state, envColorDepth, DirtyBit::EnvColor); }
std::int32_t RDP::pushPrimColor() { return pushStack(primColorDepth, primColorStack, primLODStack); }
std::int32_t RDP::popPrimColor() { return popStack(state, primColorDepth, DirtyBit::PrimColor); }
std::int32_t RDP::pushBlendColor() { return pushStack(blendColorDepth, blendColorStack); }
std::int32_t RDP::popBlendColor() { return popStack(state, blendColorDepth, DirtyBit::BlendColor); }
std::int32_t RDP::pushFogColor() { return pushStack(fogColorDepth, fogColorStack); }
std::int32_t RDP::popFogColor() { return popStack(state, fogColorDepth, DirtyBit::FogColor); }
std::int32_t RDP::pushFillColor() { return pushStack(fillColorDepth, fillColorStack); }
std::int32_t RDP::popFillColor() { return popStack(state, fillColorDepth, DirtyBit::FillColor); }
std::int32_t RDP::pushScissor() {
    // Every array indexed by scissorDepth must be listed here, or the new top would expose a stale
    // entry.
    return pushStack(scissorDepth, scissorStack, scissorModes, scissorLeftOrigins, scissorRightOrigins);
}
std::int32_t RDP::popScissor() { return popStack(state, scissorDepth, DirtyBit::Scissor); }

std::int32_t RDP::applyOrigin(std::int32_t x, std::uint16_t origin) const {
    if (origin >= noOrigin) {
        return x;
    }
    // Same shift as in setScissorFrom(). The product is formed in 64 bits because two 16-bit
    // factors times 4 can exceed 32 bits; after the division it fits again.
    return x + static_cast<std::int32_t>((static_cast<std::int64_t>(colorImage.width) * origin * 4) / 1024);
}

// Starts a new framebuffer pair if either image flag is up, and does nothing otherwise. The flags
// may come from the image setters or from checkLoadOverlap(), in which case the new pair can carry
// the same images as before.
void RDP::flushImageChanges() {
    if (colorImageChanged == 0 && depthImageChanged == 0) {
        return;
    }
    // Pending draws must be flushed before the pair is finished, so that they land in the pair
    // they were issued for. When both images changed, the colour reason 3 wins over 4.
    state.flushDrawCall();
    state.finishFramebufferPair(colorImageChanged != 0 ? 3 : 4);
    if (state.workloadQueue != nullptr) {
        state.currentWorkload().addFramebufferPair(colorImage.address, colorImage.format, colorImage.size,
                                                   colorImage.width, depthImageAddress);
    }
    colorImageChanged = 0;
    depthImageChanged = 0;
    state.markDirty(DirtyBit::NewPair);
}

// Ends the current pair if the half-open byte range [start, end) touches memory it has drawn to.
// Colour rows are tested first, and depth rows only if those miss and the pair wrote depth. The
// raised flag makes the next flushImageChanges() open a new pair.
void RDP::checkLoadOverlap(std::uint32_t start, std::uint32_t end) {
    if (state.workloadQueue == nullptr) {
        return;
    }
    const FramebufferPair& pair = state.currentWorkload().currentPair();
    if (pair.drawnRect.isNull()) {
        return;
    }
    const auto intersects = [start, end](std::int64_t rowsStart, std::int64_t rowsEnd) {
        // Both ranges exclude their end, so ranges that merely touch do not count as overlapping.
        return rowsStart < std::int64_t{end} && std::int64_t{start} < rowsEnd;
    };
    const auto rows = [](const IntRect& rect) {
        // Rectangles are in quarter rows: the top rounds down and the bottom up, so partly covered
        // rows count. A top of 10 and a bottom of 41 give rows 2 up to, but not including, 11.
        return std::pair<std::int64_t, std::int64_t>{rect.top / 4, (std::int64_t{rect.bottom} + 3) / 4};
    };
    const auto [colorTop, colorBottom] = rows(pair.drawnRect);
    // Each size step doubles the bytes per pixel, starting from half a byte at size 0. Width 320
    // at size 2 gives (320 << 2) / 2 = 640 bytes. Whole rows are tested, whatever the left and
    // right edges.
    const std::int64_t colorRowBytes = (std::int64_t{pair.colorWidth} << (pair.colorSize & 3)) / 2;
    if (intersects(pair.colorAddress + colorTop * colorRowBytes, pair.colorAddress + colorBottom * colorRowBytes)) {
        colorImageChanged = 1;
    } else if (pair.depthWrite != 0 && !pair.depthWrittenRect.isNull()) {
        const auto [depthTop, depthBottom] = rows(pair.depthWrittenRect);
        // Depth takes two bytes per pixel and uses the colour image's width.
        const std::int64_t depthRowBytes = std::int64_t{pair.colorWidth} * 2;
        if (!intersects(pair.depthAddress + depthTop * depthRowBytes, pair.depthAddress + depthBottom * depthRowBytes)) {
            return;
        }
        depthImageChanged = 1;
    } else {
        return;
    }
    state.flushDrawCall();
    state.finishFramebufferPair(colorImageChanged != 0 ? 1 : 2);
}

// Recognises two exact combinations of other modes and combiner words that draw from a 320-wide
// framebuffer into a 320-wide colour image. All register values must match bit for bit, and the
// cheap comparisons run before the framebuffer lookup.
bool RDP::isCopyPattern() const {
    if (colorImage.format != 0 || colorImage.size != 2 || colorImage.width != 320 || textureImage.format != 0 ||
        textureImage.size != 2 || combineDepth < 1) {
        return false;
    }
    const std::uint64_t words = combine();
    const bool first = otherModeHigh == 0x00100C0F && otherModeLow == 0x03024000 &&
                       words == ((std::uint64_t{0xFFFFFC3E} << 32) | 0xFC11FEE5);
    const bool second = otherModeHigh == 0x00000C0F && otherModeLow == 0x0F0A4000 &&
                        words == ((std::uint64_t{0xFFFFFDFE} << 32) | 0xFC11FE23);
    if (!first && !second) {
        return false;
    }
    // Probes just the first two bytes at the texture address, which is enough to find the
    // framebuffer holding its start. The width test below is on that framebuffer, not on the
    // texture image.
    const Framebuffer* source =
        state.framebufferManager.findMostRecentOverlap(textureImage.address, textureImage.address + 2);
    return source != nullptr && source->lastDrawUsage == 1 && source->fmt == 0 && source->siz == 2 &&
           source->width == 320;
}

}  // namespace Kiln
