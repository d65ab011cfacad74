#pragma once
// A framebuffer operation the render side replays around a framebuffer pair's draws.

#include <cstdint>

namespace Kiln {

struct FramebufferOperation {
    enum Kind : std::uint32_t { RamWrite = 1, TileCopy = 2, Reinterpretation = 3 };

    std::uint32_t kind = RamWrite;
    std::uint32_t address = 0;    // the framebuffer's RDRAM address
    std::uint64_t textureId = 0;  // RAM write: the pooled texture holding the RDRAM bytes
};

}  // namespace Kiln
