#pragma once
// Pooled textures that hold decoded RDRAM images for one frame: handed out by kind and size
// (rounded up to 32 pixels), all handed back at once when the frame's uses are over, and never
// freed while the pool lives.

#include <cstdint>
#include <map>
#include <memory>

#include "render/core/descriptor_sets.h"
#include "render/rhi/rhi.h"

namespace Kiln {

struct RenderWorker;

struct TemporaryTexture {
    enum Kind : std::uint32_t { color = 0, depth = 1 };

    std::uint64_t identifier = 0;
    std::uint32_t kind = color;
    std::uint32_t width = 0;  // multiples of 32
    std::uint32_t height = 0;
    std::unique_ptr<rhi::RenderTexture> changeTexture;  // the decoded colour or depth image
    std::unique_ptr<rhi::RenderTexture> changeMask;     // R8_UINT: 1 where a pixel was written
    std::unique_ptr<ThreeTextureDescriptorSet> readSet;          // 1, 2: changeTexture; 3: changeMask
    std::unique_ptr<ThreeStorageTextureDescriptorSet> writeSet;  // 0, 1: changeTexture; 2: changeMask
    bool inUse = false;
};

/// n rounded up to a multiple of 32; a multiple stays.
constexpr std::uint32_t roundUpTo32(std::uint32_t n) { return (n & ~31u) + ((n & 31u) != 0 ? 32u : 0u); }

class TemporaryTexturePool {
public:
    /// A free entry of the kind and rounded size, or a new one; marked in use.
    TemporaryTexture& acquire(RenderWorker& worker, std::uint32_t kind, std::uint32_t width, std::uint32_t height,
                              bool highPrecision);
    /// Every entry free again, in identifier order; the textures stay for later acquisitions.
    void releaseAll();
    TemporaryTexture* find(std::uint64_t identifier);
    std::size_t size() const { return m_textures.size(); }

private:
    std::uint64_t m_nextIdentifier = 1;
    std::map<std::uint64_t, TemporaryTexture> m_textures;
};

}  // namespace Kiln
