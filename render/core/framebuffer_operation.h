#pragma once
// A framebuffer operation the render side replays around a framebuffer pair's draws, and the
// description of a framebuffer region that a tile copy takes into a texture.

#include <array>
#include <cstdint>

namespace Kiln {

/// Coordinates are texels of the framebuffer; right and bottom are exclusive.
struct TileCopyDescriptor {
    std::uint32_t address = 0;  // the framebuffer's
    std::uint8_t siz = 0;
    std::uint8_t fmt = 0;
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
    std::uint32_t lineWidth = 0;  // texels per line of the load
    std::uint32_t ditherIndex = 0;

    bool isValid() const { return top < bottom && left < right; }
    /// XXH3-64 of the 32 bytes with the padding zeroed, so equal descriptors hash equal.
    std::uint64_t hash() const;

    friend bool operator==(const TileCopyDescriptor&, const TileCopyDescriptor&) = default;
};
static_assert(sizeof(TileCopyDescriptor) == 32);

/// The fields a kind does not use stay zero.
struct FramebufferOperation {
    enum Kind : std::uint32_t { RamWrite = 1, TileCopy = 2, Reinterpretation = 3 };

    std::uint32_t kind = RamWrite;
    // RAM write and tile copy
    std::uint32_t address = 0;     // the framebuffer written, or the tile copy's source
    std::uint64_t textureId = 0;   // RAM write: the pooled texture holding the RDRAM bytes
    std::uint64_t tileCopyId = 0;  // tile copy
    TileCopyDescriptor descriptor;
    // Reinterpretation
    std::uint64_t sourceId = 0;
    std::uint8_t sourceSiz = 0;
    std::uint8_t sourceFmt = 0;
    std::uint64_t destinationId = 0;
    std::uint8_t destinationSiz = 0;
    std::uint8_t destinationFmt = 0;
    std::uint8_t parameter = 0;
    std::uint8_t constant = 1;
    std::array<std::array<std::int32_t, 2>, 2> parameterPairs{};
    std::uint64_t paletteHash = 0;  // 0: no palette
    std::uint32_t paletteWord = 0;
};

FramebufferOperation makeTileCopyOperation(std::uint64_t id, const TileCopyDescriptor& descriptor);
/// Each parameter word holds a pair, its first value in the low half.
FramebufferOperation makeReinterpretOperation(std::uint64_t sourceId, std::uint8_t sourceSiz, std::uint8_t sourceFmt,
                                              std::uint64_t destinationId, std::uint8_t destinationSiz,
                                              std::uint8_t destinationFmt, std::uint8_t parameter,
                                              std::uint8_t constant, std::uint64_t firstPair,
                                              std::uint64_t secondPair, std::uint64_t paletteHash,
                                              std::uint32_t paletteWord);

}  // namespace Kiln
