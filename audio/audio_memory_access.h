#pragma once
// The audio program's only way into guest RAM: every DMA of a microcode run passes through it.

#include <cstdint>
#include <span>

namespace zvk::audio {

class AudioMemoryAccess {
public:
    virtual ~AudioMemoryAccess() = default;
    /// Space 0 is guest RAM; addresses are byte offsets into it, bytes in guest order.
    virtual bool read(std::uint32_t space, std::uint32_t address, std::span<std::uint8_t> bytes) = 0;
    virtual bool write(std::uint32_t space, std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;
    /// A copy of a DMA write that lies wholly inside the watched window, at its offset from the
    /// window base; false counts as a DMA fault.
    virtual bool write_watched(std::uint32_t offset, std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace zvk::audio
