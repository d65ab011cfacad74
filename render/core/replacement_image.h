#pragma once
// Replacement images as texture packs store them: DDS files uploaded as they are (block-compressed
// formats and mip levels included), PNG files decoded into RGBA8, and the low-mip cache of
// GPU-ready images. Pack files are outside input: whatever their headers say, nothing is read past
// a file's end, and images the renderer cannot sample are refused.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "render/core/replacement_map.h"
#include "render/rhi/rhi.h"

namespace Kiln {

/// The largest side of a replacement image.
inline constexpr std::uint32_t maximumReplacementSide = 16384;

enum class DDSTextureType : std::uint32_t { Texture1D = 1, Texture2D = 2, Texture3D = 3, TextureCube = 4 };

/// What a DDS header says.
struct DDSDescriptor {
    std::uint32_t format = 0;  // DXGI format number; 0 when the pixel format is not recognised
    DDSTextureType type = DDSTextureType::Texture2D;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t depth = 1;
    std::uint32_t mipCount = 1;
    std::uint32_t arraySize = 1;
    std::uint32_t bitsPerPixelOrBlock = 0;
    std::uint32_t blockWidth = 1;
    std::uint32_t blockHeight = 1;
    std::uint32_t dataOffset = 128;  // 148 with the DX10 header
};

/// Empty for bytes without the "DDS " magic, too short for their headers, or a cube map without
/// all six faces.
std::optional<DDSDescriptor> decodeDDSHeader(const std::uint8_t* bytes, std::size_t size);

/// The render format of a DXGI format number; UNKNOWN where the renderer has none.
rhi::RenderFormat renderFormatOfDXGI(std::uint32_t dxgiFormat);

/// Where one mip level lies in an upload buffer: rows of `rowBytes` at a `pitch` (a multiple of
/// 256) from `offset` (a multiple of 512).
struct ReplacementUploadLevel {
    std::uint64_t offset = 0;
    std::uint32_t rowBytes = 0;
    std::uint32_t pitch = 0;
    std::uint32_t rows = 0;
};

/// The upload buffer's layout of a DDS image's levels, and its size (the image's memory size).
struct ReplacementUploadLayout {
    std::vector<ReplacementUploadLevel> levels;
    std::uint64_t size = 0;
};
ReplacementUploadLayout ddsUploadLayout(const DDSDescriptor& dds);

/// Creates the texture of a DDS file and records its upload (see `LoadedReplacement::setRGBA8`);
/// false, with nothing recorded, for a file refused.
bool loadTextureFromDDS(LoadedReplacement& texture, rhi::RenderDevice& device, rhi::RenderCommandList& list,
                        const std::uint8_t* bytes, std::size_t size, std::unique_ptr<rhi::RenderBuffer>& uploadBuffer);

}  // namespace Kiln
