#pragma once
// The resource shapes the renderer creates over and over: plain 2D images, the byte arrays TMEM's
// contents live in, and plain buffers.

#include <cstdint>

#include "render/rhi/rhi.h"

namespace Kiln {

/// The bytes of one TMEM.
inline constexpr std::uint32_t tmemSize = 4096;

/// A single-sampled 2D image of one mip and one layer.
inline rhi::RenderTextureDesc texture2DDesc(std::uint32_t width, std::uint32_t height, rhi::RenderFormat format,
                                            std::uint32_t flags = rhi::RenderTextureFlag::NONE) {
    rhi::RenderTextureDesc desc;
    desc.dimension = rhi::RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

/// A one-dimensional R8_UINT image of `bytes` texels, as the shaders read TMEM bytes.
inline rhi::RenderTextureDesc byteTexture1DDesc(std::uint32_t bytes) {
    rhi::RenderTextureDesc desc;
    desc.dimension = rhi::RenderTextureDimension::TEXTURE_1D;
    desc.width = bytes;
    desc.height = 1;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = rhi::RenderFormat::R8_UINT;
    return desc;
}

/// A buffer of `size` bytes on `heap`.
inline rhi::RenderBufferDesc bufferDesc(std::uint64_t size, rhi::RenderHeapType heap, std::uint32_t flags = 0) {
    rhi::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = heap;
    desc.flags = flags;
    return desc;
}

}  // namespace Kiln
