/*
 * Turns the bytes of a DDS or PNG image, or of a cache file of low mip levels, into GPU textures.
 * Each path decodes the headers, checks format and sizes, writes the pixels into a mapped upload
 * buffer and then records a barrier and the copies into the caller's list. Nothing here submits
 * that list, so the upload buffer goes back to the caller and must live until the list has
 * executed. Files carry DXGI format numbers, which renderFormatOfDXGI turns into the device's own.
 * Failures are met before the first command is recorded, so a refused image leaves the list as it
 * was.
 */
#include "render/core/replacement_image.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include <stb_image.h>

#include "render/core/texture_cache.h"
#include "render/core/texture_descs.h"

namespace Kiln {

namespace {

using rhi::RenderFormat;

// Puts the number together byte by byte, so it works at any alignment and on any host byte order.
// The caller must have checked that four bytes are there.
std::uint32_t loadLE32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// The array of five is four letters and the terminating null. The first letter goes into the
// lowest byte, as loadLE32 reads it from a file, so "DXT1" is 0x31545844. Being constexpr, the
// result can serve as a case label.
constexpr std::uint32_t fourCC(const char (&text)[5]) {
    return std::uint32_t{static_cast<std::uint8_t>(text[0])} | std::uint32_t{static_cast<std::uint8_t>(text[1])} << 8 |
           std::uint32_t{static_cast<std::uint8_t>(text[2])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(text[3])} << 24;
}

// A multiple stays as it is: with a granule of 256, 400 becomes 512 and 512 stays 512. divideUp
// counts the granules needed instead, so 5 texels in blocks of 4 take 2 blocks. Neither may be
// given a divisor of 0.
std::uint64_t roundUp(std::uint64_t value, std::uint64_t granule) { return (value + granule - 1) / granule * granule; }
std::uint64_t divideUp(std::uint64_t value, std::uint64_t divisor) { return (value + divisor - 1) / divisor; }

// DXGI format numbers named by the DDS tables.
namespace dxgi {
constexpr std::uint32_t r32g32b32a32_float = 2, r16g16b16a16_float = 10, r16g16b16a16_unorm = 11,
                        r16g16b16a16_snorm = 13, r32g32_float = 16, r10g10b10a2_unorm = 24, r8g8b8a8_unorm = 28,
                        r8g8b8a8_snorm = 31, r16g16_float = 34, r16g16_unorm = 35, r16g16_snorm = 37,
                        r32_float = 41, r8g8_unorm = 49, r8g8_snorm = 51, r16_float = 54, r16_unorm = 56,
                        r8_unorm = 61, a8_unorm = 65, r8g8_b8g8_unorm = 68, g8r8_g8b8_unorm = 69, bc1_unorm = 71,
                        bc2_unorm = 74, bc3_unorm = 77, bc4_unorm = 80, bc4_snorm = 81, bc5_unorm = 83,
                        bc5_snorm = 84, b5g6r5_unorm = 85, b5g5r5a1_unorm = 86, b8g8r8a8_unorm = 87,
                        b8g8r8x8_unorm = 88, yuy2 = 107, b4g4r4a4_unorm = 115;
}  // namespace dxgi

// BC1 to BC5 are 70 to 84, BC6H and BC7 are 94 to 99. The numbers 85 to 93 between them are
// uncompressed and must stay out.
bool isBlockCompressed(std::uint32_t format) { return (format >= 70 && format <= 84) || (format >= 94 && format <= 99); }

/// Bits of one texel, or of one 4 by 4 block of a block-compressed format; 0 when unknown.
std::uint32_t dxgiBitsPerPixelOrBlock(std::uint32_t format) {
    if ((format >= 70 && format <= 72) || (format >= 79 && format <= 81)) return 64;  // BC1, BC4
    // BC1 and BC4 were answered above with their 8-byte blocks, so this test has to come second;
    // what reaches it has 16-byte blocks.
    if (isBlockCompressed(format)) return 128;
    if (format >= 1 && format <= 4) return 128;
    if (format >= 5 && format <= 8) return 96;
    if (format >= 9 && format <= 22) return 64;
    if ((format >= 23 && format <= 47) || (format >= 67 && format <= 69) || (format >= 87 && format <= 93) ||
        (format >= 100 && format <= 101) || format == 107) {
        return 32;
    }
    if ((format >= 48 && format <= 59) || (format >= 85 && format <= 86) || format == 115) return 16;
    if (format >= 60 && format <= 65) return 8;
    if (format == 66) return 1;
    return 0;
}

// One way a DDS header can describe uncompressed pixels. The flag and bit count must match in each
// row, while the colour masks and the alpha mask count just where the row says so: the 24-bit row
// ignores alpha and the pixelAlpha row ignores all four masks.
struct MaskRow {
    std::uint32_t flag;
    std::uint32_t bits;
    std::uint32_t red, green, blue, alpha;
    bool masksCompared;
    bool alphaCompared;
    std::uint32_t format;
};

// Bits of the pixel format's flags word, which decodeDDSHeader reads at byte 80.
constexpr std::uint32_t pixelFourCC = 0x4, pixelRGB = 0x40, pixelLuminance = 0x20000, pixelAlpha = 0x2,
                        pixelBump = 0x80000;

// In table order: the rows of one flag are tried in turn, the first match wins.
constexpr MaskRow maskRows[] = {
    {pixelRGB, 16, 0x7c00, 0x03e0, 0x001f, 0x8000, true, true, dxgi::b5g5r5a1_unorm},
    {pixelRGB, 16, 0xf800, 0x07e0, 0x001f, 0, true, true, dxgi::b5g6r5_unorm},
    {pixelRGB, 16, 0x0f00, 0x00f0, 0x000f, 0xf000, true, true, dxgi::b4g4r4a4_unorm},
    {pixelRGB, 24, 0xff0000, 0xff00, 0xff, 0, true, false, dxgi::b8g8r8x8_unorm},
    {pixelRGB, 32, 0xff, 0xff00, 0xff0000, 0xff000000, true, true, dxgi::r8g8b8a8_unorm},
    {pixelRGB, 32, 0xff0000, 0xff00, 0xff, 0xff000000, true, true, dxgi::b8g8r8a8_unorm},
    {pixelRGB, 32, 0xff0000, 0xff00, 0xff, 0, true, true, dxgi::b8g8r8x8_unorm},
    {pixelRGB, 32, 0x3ff00000, 0xffc00, 0x3ff, 0xc0000000, true, true, dxgi::r10g10b10a2_unorm},
    {pixelRGB, 32, 0xffff, 0xffff0000, 0, 0, true, true, dxgi::r16g16_unorm},
    {pixelRGB, 32, 0xffffffff, 0, 0, 0, true, true, dxgi::r32_float},
    {pixelLuminance, 8, 0xff, 0, 0, 0, true, true, dxgi::r8_unorm},
    {pixelLuminance, 8, 0xff, 0, 0, 0xff00, true, true, dxgi::r8g8_unorm},
    {pixelLuminance, 16, 0xffff, 0, 0, 0, true, true, dxgi::r16_unorm},
    {pixelLuminance, 16, 0xff, 0, 0, 0xff00, true, true, dxgi::r8g8_unorm},
    {pixelAlpha, 8, 0, 0, 0, 0, false, false, dxgi::a8_unorm},
    {pixelBump, 32, 0xff, 0xff00, 0xff0000, 0xff000000, true, true, dxgi::r8g8b8a8_snorm},
    {pixelBump, 32, 0xffff, 0xffff0000, 0, 0, true, true, dxgi::r16g16_snorm},
    {pixelBump, 16, 0xff, 0xff00, 0, 0, true, true, dxgi::r8g8_snorm},
};

// The code is either a small number or four letters, and one switch serves both. DXT2 shares its
// block layout with DXT3, and DXT4 with DXT5. An unknown code gives 0, which later yields 0 bits
// per pixel and makes the loader refuse the image.
std::uint32_t formatOfFourCC(std::uint32_t code) {
    switch (code) {
    case 23: return dxgi::b5g6r5_unorm;
    case 25: return dxgi::b5g5r5a1_unorm;
    case 26: return dxgi::b4g4r4a4_unorm;
    case 28: return dxgi::r8_unorm;
    case 31: return dxgi::r10g10b10a2_unorm;
    case 36: return dxgi::r16g16b16a16_unorm;
    case 110: return dxgi::r16g16b16a16_snorm;
    case 111: return dxgi::r16_float;
    case 112: return dxgi::r16g16_float;
    case 113: return dxgi::r16g16b16a16_float;
    case 114: return dxgi::r32_float;
    case 115: return dxgi::r32g32_float;
    case 116: return dxgi::r32g32b32a32_float;
    case fourCC("DXT1"): return dxgi::bc1_unorm;
    case fourCC("DXT2"):
    case fourCC("DXT3"): return dxgi::bc2_unorm;
    case fourCC("DXT4"):
    case fourCC("DXT5"): return dxgi::bc3_unorm;
    case fourCC("ATI1"):
    case fourCC("BC4U"): return dxgi::bc4_unorm;
    case fourCC("BC4S"): return dxgi::bc4_snorm;
    case fourCC("ATI2"):
    case fourCC("BC5U"): return dxgi::bc5_unorm;
    case fourCC("BC5S"): return dxgi::bc5_snorm;
    case fourCC("YUY2"): return dxgi::yuy2;
    case fourCC("RGBG"): return dxgi::r8g8_b8g8_unorm;
    case fourCC("GRGB"): return dxgi::g8r8_g8b8_unorm;
    default: return 0;
    }
}

// Reads the bit count and the four masks from the fixed part of the header, so the caller must
// have checked its 128 bytes.
std::uint32_t formatOfMasks(std::uint32_t flags, const std::uint8_t* bytes) {
    const std::uint32_t bits = loadLE32(bytes + 88);
    const std::uint32_t red = loadLE32(bytes + 92);
    const std::uint32_t green = loadLE32(bytes + 96);
    const std::uint32_t blue = loadLE32(bytes + 100);
    const std::uint32_t alpha = loadLE32(bytes + 104);
    std::uint32_t table = 0;
    // The first flag found in this order chooses the rows, even when several are set: flags of
    // 0x20002 use the luminance rows and not the alpha one. With none set, table stays 0, which no
    // row carries, and the result is 0.
    for (const std::uint32_t flag : {pixelRGB, pixelLuminance, pixelAlpha, pixelBump}) {
        if ((flags & flag) != 0) {
            table = flag;
            break;
        }
    }
    // Example: RGB, 32 bits, masks 0xff0000, 0xff00, 0xff and alpha 0 agree with the b8g8r8a8 row
    // except in alpha, so the search moves on and the next row gives b8g8r8x8.
    for (const MaskRow& row : maskRows) {
        if (row.flag != table || row.bits != bits) continue;
        if (row.masksCompared && (row.red != red || row.green != green || row.blue != blue)) continue;
        if (row.alphaCompared && row.alpha != alpha) continue;
        return row.format;
    }
    return 0;
}

/// The most mip levels an image of this size can have.
std::uint32_t fullMipChain(std::uint32_t width, std::uint32_t height) {
    // The bit width counts the halvings down to 1: 320 needs 9 bits, and its levels are 320, 160,
    // 80, 40, 20, 10, 5, 2 and 1. The 1u keeps the result at 1 for an empty size.
    return static_cast<std::uint32_t>(std::bit_width(std::max({width, height, 1u})));
}

/// Whether the renderer can make, fill and sample a texture of the format. 96-bit texels are
/// refused: they cannot be copied from the 512-byte aligned levels of an upload image.
bool usableFormat(RenderFormat format) {
    return format != RenderFormat::UNKNOWN && rhi::renderFormatSize(format) != 12;
}

// Gives the texels along one side of a block, for width and height alike, and 1 for other formats.
// It relies on the block-compressed formats lying together in the enumeration, from BC1_TYPELESS
// to BC7_UNORM_SRGB.
std::uint32_t blockWidthOf(RenderFormat format) {
    const auto value = static_cast<std::uint32_t>(format);
    return value >= static_cast<std::uint32_t>(RenderFormat::BC1_TYPELESS) &&
                   value <= static_cast<std::uint32_t>(RenderFormat::BC7_UNORM_SRGB)
               ? 4
               : 1;
}

// Must be recorded ahead of the texture's copies, which need it in the COPY_DEST layout.
void recordCopyBarrier(rhi::RenderCommandList& list, rhi::RenderTexture* texture) {
    const rhi::RenderTextureBarrier barrier{texture, rhi::RenderTextureLayout::COPY_DEST};
    list.barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
}

void recordLevelCopy(rhi::RenderCommandList& list, const rhi::RenderTexture* texture, std::uint32_t level,
                     const rhi::RenderBuffer* buffer, const rhi::RenderPlacedFootprint& footprint) {
    rhi::RenderTextureCopyLocation destination;
    destination.texture = texture;
    destination.type = rhi::RenderTextureCopyType::SUBRESOURCE;
    destination.subresource = {level, 0};
    rhi::RenderTextureCopyLocation source;
    source.buffer = buffer;
    source.type = rhi::RenderTextureCopyType::PLACED_FOOTPRINT;
    source.placedFootprint = footprint;
    list.copyTextureRegion(destination, source);
}

std::unique_ptr<rhi::RenderTexture> createImage(rhi::RenderDevice& device, std::uint32_t width, std::uint32_t height,
                                                std::uint32_t mipLevels, RenderFormat format) {
    rhi::RenderTextureDesc desc = texture2DDesc(width, height, format);
    desc.mipLevels = mipLevels;
    return device.createTexture(desc);
}

std::unique_ptr<rhi::RenderBuffer> createUploadBuffer(rhi::RenderDevice& device, std::uint64_t size) {
    rhi::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = rhi::RenderHeapType::UPLOAD;
    return device.createBuffer(desc);
}

}  // namespace

// Not every format the DDS tables can name has a counterpart here: 24, 85, 86 and 88, for
// instance, give UNKNOWN, and usableFormat then refuses them.
rhi::RenderFormat renderFormatOfDXGI(std::uint32_t format) {
    if (format >= 1 && format <= 18) return static_cast<RenderFormat>(format);  // the same numbers
    switch (format) {
    case 27: return RenderFormat::R8G8B8A8_TYPELESS;
    case 28: return RenderFormat::R8G8B8A8_UNORM;
    case 30: return RenderFormat::R8G8B8A8_UINT;
    case 31: return RenderFormat::R8G8B8A8_SNORM;
    case 32: return RenderFormat::R8G8B8A8_SINT;
    case 87: return RenderFormat::B8G8R8A8_UNORM;
    case 39: return RenderFormat::R32_TYPELESS;
    case 40: return RenderFormat::D32_FLOAT;
    case 41: return RenderFormat::R32_FLOAT;
    case 42: return RenderFormat::R32_UINT;
    case 43: return RenderFormat::R32_SINT;
    default: break;
    }
    // Maps a run of DXGI numbers by its distance from the first: 35 lies 2 past 33 and so becomes
    // R16G16_TYPELESS + 2. This holds as long as both enumerations list the run in the same order.
    // The runs below do not overlap, so at most one of them answers.
    const auto range = [format](std::uint32_t first, std::uint32_t last, RenderFormat to) {
        return format >= first && format <= last
                   ? static_cast<RenderFormat>(static_cast<std::uint32_t>(to) + (format - first))
                   : RenderFormat::UNKNOWN;
    };
    for (const RenderFormat f : {range(33, 38, RenderFormat::R16G16_TYPELESS), range(48, 52, RenderFormat::R8G8_TYPELESS),
                                 range(53, 59, RenderFormat::R16_TYPELESS), range(60, 64, RenderFormat::R8_TYPELESS),
                                 range(70, 84, RenderFormat::BC1_TYPELESS), range(94, 99, RenderFormat::BC6H_TYPELESS)}) {
        if (f != RenderFormat::UNKNOWN) return f;
    }
    return RenderFormat::UNKNOWN;
}

// Reads the header without judging whether the renderer can use the image. An unknown format still
// gives a descriptor, with 0 bits per pixel, and a volume or cube map is reported as such;
// loadTextureFromDDS refuses them.
std::optional<DDSDescriptor> decodeDDSHeader(const std::uint8_t* bytes, std::size_t size) {
    constexpr std::size_t headerSize = 128;
    constexpr std::size_t dx10HeaderSize = 148;
    if (bytes == nullptr || size < headerSize || std::memcmp(bytes, "DDS ", 4) != 0) return std::nullopt;
    DDSDescriptor dds;
    // Writers may leave an unused field at 0. Counting it as 1 makes a missing mip count mean one
    // level and keeps the sizes from being empty.
    const auto orOne = [](std::uint32_t value) { return value == 0 ? 1u : value; };
    dds.height = orOne(loadLE32(bytes + 12));
    dds.width = orOne(loadLE32(bytes + 16));
    dds.depth = orOne(loadLE32(bytes + 24));
    dds.mipCount = orOne(loadLE32(bytes + 28));
    const std::uint32_t headerFlags = loadLE32(bytes + 8);
    const std::uint32_t pixelFlags = loadLE32(bytes + 80);
    const std::uint32_t code = loadLE32(bytes + 84);
    const std::uint32_t caps2 = loadLE32(bytes + 112);
    // The letters count just when the flag says that the field holds a code; otherwise the masks
    // describe the pixels.
    const bool dx10 = (pixelFlags & pixelFourCC) != 0 && code == fourCC("DX10");
    if (dx10) {
        // The extended header adds 20 bytes after the first 128, and they are read below, so the
        // length has to be checked again first.
        if (size < dx10HeaderSize) return std::nullopt;
        dds.format = loadLE32(bytes + 128);
        dds.arraySize = loadLE32(bytes + 140);
        const std::uint32_t dimension = loadLE32(bytes + 132);
        const std::uint32_t miscFlags = loadLE32(bytes + 136);
        if (dimension == 2) {
            dds.type = DDSTextureType::Texture1D;
            dds.depth = 1;
        } else if (dimension == 3) {
            dds.depth = 1;
            dds.type = (miscFlags & 2) != 0 ? DDSTextureType::TextureCube : DDSTextureType::Texture2D;
        } else if (dimension == 4) {
            dds.type = DDSTextureType::Texture3D;
            dds.arraySize = 1;
        }
        dds.dataOffset = dx10HeaderSize;
    } else {
        dds.format = (pixelFlags & pixelFourCC) != 0 ? formatOfFourCC(code) : formatOfMasks(pixelFlags, bytes);
        // Either mark is enough for a volume, the one in the header flags or the one in the second
        // capabilities word.
        if ((headerFlags & 0x800000) != 0 || (caps2 & 0x200000) != 0) {
            dds.type = DDSTextureType::Texture3D;
        } else if ((caps2 & 0x200) != 0) {
            // The six bits of 0xfc00 stand for the six faces; a cube map that lacks one is
            // refused.
            if ((caps2 & 0xfc00) != 0xfc00) return std::nullopt;
            dds.type = DDSTextureType::TextureCube;
            dds.depth = 1;
        }
        dds.dataOffset = headerSize;
    }
    dds.bitsPerPixelOrBlock = dxgiBitsPerPixelOrBlock(dds.format);
    if (isBlockCompressed(dds.format)) {
        dds.blockWidth = 4;
        dds.blockHeight = 4;
    }
    return dds;
}

// Places the levels in an upload buffer. An uncompressed image of 100 by 3 at 32 bits has rows of
// 400 bytes at a pitch of 512, so level 0 takes 1536 bytes. Level 1 is 50 by 1, starts at 1536 and
// takes one pitch of 256, ending at 1792, and level 2 is moved up to 2048.
ReplacementUploadLayout ddsUploadLayout(const DDSDescriptor& dds) {
    ReplacementUploadLayout layout;
    const std::uint64_t paddedHeight = roundUp(dds.height, dds.blockHeight);
    // The cap keeps the shifts below 32, whatever mip count the header claims. Callers that index
    // the levels by mip count must have limited it first, as loadTextureFromDDS does.
    for (std::uint32_t i = 0; i < dds.mipCount && i < 32; i++) {
        const std::uint64_t levelWidth = std::max<std::uint64_t>(1, dds.width >> i);
        const std::uint64_t levelHeight = std::max<std::uint64_t>(1, paddedHeight >> i);
        ReplacementUploadLevel level;
        // Direct3D 12 wants each level of a buffer-to-texture copy at a multiple of 512 bytes and
        // its rows at a multiple of 256.
        level.offset = roundUp(layout.size, 512);
        level.rowBytes = static_cast<std::uint32_t>(
            (std::uint64_t{dds.bitsPerPixelOrBlock} * divideUp(levelWidth, dds.blockWidth) + 7) / 8);
        level.pitch = static_cast<std::uint32_t>(roundUp(level.rowBytes, 256));
        level.rows = static_cast<std::uint32_t>(divideUp(levelHeight, dds.blockHeight));
        layout.size = level.offset + std::uint64_t{level.rows} * level.pitch;
        layout.levels.push_back(level);
    }
    return layout;
}

bool loadTextureFromDDS(LoadedReplacement& texture, rhi::RenderDevice& device, rhi::RenderCommandList& list,
                        const std::uint8_t* bytes, std::size_t size, std::unique_ptr<rhi::RenderBuffer>& uploadBuffer) {
    const std::optional<DDSDescriptor> header = decodeDDSHeader(bytes, size);
    if (!header) return false;
    const DDSDescriptor& dds = *header;
    const RenderFormat format = renderFormatOfDXGI(dds.format);
    // Volumes and cube maps have no place in the renderer's 2D texture array; a 1D image is made
    // as a 2D image one row high, which the array can hold.
    if (!usableFormat(format) || dds.bitsPerPixelOrBlock == 0 || dds.type == DDSTextureType::Texture3D ||
        dds.type == DDSTextureType::TextureCube) {
        return false;
    }
    const std::uint32_t blockWidth = blockWidthOf(format);
    // A block-compressed texture is made with whole blocks, so a width of 321 becomes 324.
    // Uncompressed sizes stay as they are.
    const auto paddedWidth = static_cast<std::uint32_t>(roundUp(dds.width, dds.blockWidth));
    const auto paddedHeight = static_cast<std::uint32_t>(roundUp(dds.height, dds.blockHeight));
    // A chain within the full length has at most 32 levels, so ddsUploadLayout produces an entry
    // for each one and the indexing below stays in range.
    if (paddedWidth > maximumReplacementSide || paddedHeight > maximumReplacementSide ||
        dds.mipCount > fullMipChain(paddedWidth, paddedHeight)) {
        return false;
    }
    const ReplacementUploadLayout layout = ddsUploadLayout(dds);

    // The levels lie tightly packed in the file, first level first; each copy reads its rows
    // from there, and none may reach past the file's end.
    std::vector<std::uint64_t> sources;
    std::uint64_t source = dds.dataOffset;
    for (std::uint32_t i = 0; i < dds.mipCount; i++) {
        const ReplacementUploadLevel& level = layout.levels[i];
        if (source + std::uint64_t{level.rows} * level.rowBytes > size) return false;
        sources.push_back(source);
        // The file has no padding between rows or levels, unlike the upload buffer. For BC1 at 320
        // by 240, level 0 is 80 by 60 blocks of 8 bytes, or 38400 bytes, so with the short header
        // level 1 starts at byte 38528.
        source += std::uint64_t{dds.bitsPerPixelOrBlock} *
                  divideUp(std::max<std::uint64_t>(1, dds.height >> i), dds.blockHeight) *
                  divideUp(std::max<std::uint64_t>(1, dds.width >> i), dds.blockWidth) / 8;
    }

    // Kept in a local until the buffer has been filled, so a failure on the way leaves the
    // caller's texture untouched.
    std::unique_ptr<rhi::RenderTexture> image = createImage(device, paddedWidth, paddedHeight, dds.mipCount, format);
    if (image == nullptr) return false;
    uploadBuffer = createUploadBuffer(device, layout.size);
    if (uploadBuffer == nullptr) return false;
    // A buffer without memory maps to nothing (its device has stopped): the image is refused.
    auto* mapped = static_cast<std::uint8_t*>(uploadBuffer->map());
    if (mapped == nullptr) return false;
    // Rows and levels are padded up to their alignment; clearing first gives those gaps a defined
    // content.
    std::memset(mapped, 0, layout.size);
    for (std::uint32_t i = 0; i < dds.mipCount; i++) {
        const ReplacementUploadLevel& level = layout.levels[i];
        // Rows that already fill the pitch, such as 64 texels of 4 bytes, lie in the file just as
        // the buffer needs them, so the level goes over in one copy. Other rows must be spread out
        // one by one.
        if (level.rowBytes == level.pitch) {
            std::memcpy(mapped + level.offset, bytes + sources[i], std::size_t{level.rows} * level.pitch);
            continue;
        }
        for (std::uint32_t row = 0; row < level.rows; row++) {
            std::memcpy(mapped + level.offset + std::uint64_t{row} * level.pitch,
                        bytes + sources[i] + std::uint64_t{row} * level.rowBytes, level.rowBytes);
        }
    }
    uploadBuffer->unmap();

    texture.texture = std::move(image);
    texture.format = format;
    texture.width = paddedWidth;
    texture.height = paddedHeight;
    texture.mipLevels = dds.mipCount;
    // Counts the upload layout with its padding, so it can be larger than the pixel data in the
    // file.
    texture.byteSize = layout.size;
    recordCopyBarrier(list, texture.texture.get());
    const std::uint32_t elementSize = rhi::renderFormatSize(format);
    for (std::uint32_t i = 0; i < dds.mipCount; i++) {
        const ReplacementUploadLevel& level = layout.levels[i];
        // The row length is given in texels and not in bytes: a BC1 pitch of 768 bytes holds 96
        // blocks of 8 bytes, which is 384 texels. The sizes come from the padded image, matching
        // the texture made above.
        const rhi::RenderPlacedFootprint footprint{format,
                                                   std::max(1u, paddedWidth >> i),
                                                   std::max(1u, paddedHeight >> i),
                                                   1,
                                                   blockWidth * static_cast<std::uint32_t>(
                                                                    divideUp(level.pitch, elementSize)),
                                                   level.offset};
        recordLevelCopy(list, texture.texture.get(), i, uploadBuffer.get(), footprint);
    }
    return true;
}

// Makes a texture of one level from pixels of 4 bytes, with rows rowBytes apart. Success shows in
// texture alone: the format and sizes are set first and remain after a failure, so a caller has to
// test the pointer, as loadTextureFromBytes does.
void LoadedReplacement::setRGBA8(rhi::RenderDevice& device, rhi::RenderCommandList& list, const std::uint8_t* pixels,
                                 std::uint32_t imageWidth, std::uint32_t imageHeight, std::uint32_t rowBytes,
                                 std::unique_ptr<rhi::RenderBuffer>& uploadBuffer) {
    format = RenderFormat::R8G8B8A8_UNORM;
    width = imageWidth;
    height = imageHeight;
    mipLevels = 1;
    texture = createImage(device, imageWidth, imageHeight, 1, format);
    if (texture == nullptr) return;
    // Example: 100 texels make rows of 400 bytes, which the buffer holds at a pitch of 512. The
    // copy below is then told a row length of 512 / 4 = 128 texels.
    const auto pitch = static_cast<std::uint32_t>(roundUp(rowBytes, 256));
    byteSize = std::uint64_t{imageHeight} * pitch;
    uploadBuffer = createUploadBuffer(device, byteSize);
    // A buffer that could not be made and one that cannot be mapped end in the same refusal.
    auto* mapped = uploadBuffer != nullptr ? static_cast<std::uint8_t*>(uploadBuffer->map()) : nullptr;
    if (mapped == nullptr) {
        texture.reset();  // no bytes reach it: refused, as an image the device cannot make
        return;
    }
    if (rowBytes == pitch) {
        std::memcpy(mapped, pixels, byteSize);
    } else {
        for (std::uint32_t row = 0; row < imageHeight; row++) {
            std::memcpy(mapped + std::uint64_t{row} * pitch, pixels + std::uint64_t{row} * rowBytes, rowBytes);
        }
    }
    uploadBuffer->unmap();
    recordCopyBarrier(list, texture.get());
    recordLevelCopy(list, texture.get(), 0, uploadBuffer.get(), {format, imageWidth, imageHeight, 1, pitch / 4, 0});
}

// Chooses the decoder by the first four bytes, whatever the file is called, and returns null for
// anything but DDS and PNG. On success the copies are recorded but not yet executed.
std::unique_ptr<LoadedReplacement> TextureCache::loadTextureFromBytes(rhi::RenderDevice& device,
                                                                      rhi::RenderCommandList& list,
                                                                      const std::uint8_t* bytes, std::size_t size,
                                                                      std::unique_ptr<rhi::RenderBuffer>& uploadBuffer) {
    auto texture = std::make_unique<LoadedReplacement>();
    if (bytes == nullptr || size < 4) return nullptr;
    if (std::memcmp(bytes, "DDS ", 4) == 0) {
        return loadTextureFromDDS(*texture, device, list, bytes, size, uploadBuffer) ? std::move(texture) : nullptr;
    }
    // The decoder takes its length as an int, so a larger file has to be turned away before the
    // cast.
    if (std::memcmp(bytes, "\x89PNG", 4) != 0 || size > static_cast<std::size_t>(INT_MAX)) return nullptr;
    // The size first: a PNG may declare a size far beyond anything it would be decoded into.
    int width = 0;
    int height = 0;
    int channels = 0;
    const auto length = static_cast<int>(size);
    if (stbi_info_from_memory(bytes, length, &width, &height, &channels) == 0 || width <= 0 || height <= 0 ||
        width > static_cast<int>(maximumReplacementSide) || height > static_cast<int>(maximumReplacementSide)) {
        return nullptr;
    }
    // The 4 asks for RGBA whatever the file holds, which is why each row is w * 4 bytes; channels
    // reports the file's own count and is not used.
    stbi_uc* pixels = stbi_load_from_memory(bytes, length, &width, &height, &channels, 4);
    if (pixels == nullptr) return nullptr;
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    texture->setRGBA8(device, list, pixels, w, h, w * 4, uploadBuffer);
    // setRGBA8 has copied the pixels into the upload buffer by now, or given up, so they can go
    // before the list is executed.
    stbi_image_free(pixels);
    return texture->texture != nullptr ? std::move(texture) : nullptr;
}

// Loads a whole cache file or nothing of it. Entries gather in local containers, and
// lowMipTextures and byteCounter change just at the end, so a broken entry late in the file
// discards the earlier ones too.
bool TextureCache::loadLowMipCache(rhi::RenderDevice& device, rhi::RenderCommandList& list, const std::uint8_t* bytes,
                                   std::size_t size, std::unique_ptr<rhi::RenderBuffer>& uploadBuffer,
                                   LowMipTextures& lowMipTextures, std::uint64_t& byteCounter) {
    struct Kept {
        std::string path;
        std::unique_ptr<LoadedReplacement> texture;
    };
    // A copy to be recorded once the whole file has been checked. The texture is owned by kept,
    // and the footprint's offset is a position in the file.
    struct NotedCopy {
        LoadedReplacement* texture;
        std::uint32_t level;
        rhi::RenderPlacedFootprint footprint;
    };
    std::vector<Kept> kept;
    std::vector<NotedCopy> copies;
    std::uint64_t counted = 0;
    if (bytes == nullptr || size == 0) return false;

    // The magic and six numbers of 4 bytes each. Behind them come the level sizes, the level
    // pitches and the path, then the level data, each level at the next multiple of 512 counted
    // from the file's start.
    constexpr std::uint64_t entryHeaderSize = 28;
    constexpr std::uint32_t maximumLevels = 15;  // a full chain of the largest side
    std::uint64_t position = 0;
    while (position < size) {
        if (position + entryHeaderSize > size) return false;
        const std::uint8_t* header = bytes + position;
        if (std::memcmp(header, "LOMC", 4) != 0 || loadLE32(header + 4) > 3) return false;
        const std::uint32_t width = loadLE32(header + 8);
        const std::uint32_t height = loadLE32(header + 12);
        const RenderFormat format = renderFormatOfDXGI(loadLE32(header + 16));
        const std::uint32_t levels = loadLE32(header + 20);
        const std::uint32_t pathLength = loadLE32(header + 24);
        // Must come before the size and pitch tables are read. The sum is taken in 64 bits, so a
        // huge path length cannot wrap round and pass.
        if (levels == 0 || levels > maximumLevels ||
            position + entryHeaderSize + 8ull * levels + pathLength > size) {
            return false;
        }
        const std::uint8_t* sizes = header + entryHeaderSize;
        const std::uint8_t* pitches = sizes + 4ull * levels;
        // The path becomes the key of lowMipTextures, so separators are unified before it is
        // looked up or stored.
        const std::string path = toForwardSlashes(
            std::string_view(reinterpret_cast<const char*>(pitches + 4ull * levels), pathLength));
        position += entryHeaderSize + 8ull * levels + pathLength;

        // What is already in the map wins, so the caller has to load later packs first. The
        // position must still move past the skipped levels, or the next header would be sought
        // inside their data.
        if (lowMipTextures.contains(path)) {
            // A pack later in the list has this image: its levels are skipped.
            for (std::uint32_t i = 0; i < levels; i++) position = roundUp(position, 512) + loadLE32(sizes + 4 * i);
            continue;
        }
        if (!usableFormat(format) || width == 0 || height == 0 || width > maximumReplacementSide ||
            height > maximumReplacementSide || levels > fullMipChain(width, height)) {
            return false;
        }
        auto texture = std::make_unique<LoadedReplacement>();
        texture->format = format;
        texture->width = width;
        texture->height = height;
        texture->mipLevels = levels;
        const std::uint32_t elementSize = rhi::renderFormatSize(format);
        const std::uint32_t blockWidth = blockWidthOf(format);
        for (std::uint32_t i = 0; i < levels; i++) {
            // The file is later copied unchanged to the start of the upload buffer, so a file
            // position aligned here is also the aligned buffer offset of the copy.
            position = roundUp(position, 512);
            const std::uint32_t levelSize = loadLE32(sizes + 4 * i);
            const std::uint32_t levelWidth = std::max(1u, width >> i);
            const std::uint32_t levelHeight = std::max(1u, height >> i);
            // Turns the pitch in bytes into a row length in texels, rounding up to whole elements.
            // A pitch of 510 with elements of 4 bytes becomes 128 texels, and gpuPitch below is
            // then 512, the distance the copy really uses.
            const std::uint64_t rowWidth = blockWidth * divideUp(loadLE32(pitches + 4 * i), elementSize);
            // What the GPU copy reads of the file: whole rows at the pitch it is given.
            const std::uint64_t rowBytes = divideUp(levelWidth, blockWidth) * elementSize;
            const std::uint64_t gpuPitch = rowWidth / blockWidth * elementSize;
            const std::uint64_t rows = divideUp(levelHeight, blockWidth);  // blocks are square
            // The row must hold the level's width and fit the footprint's 32-bit field, and the
            // level must end within the file. The last row needs just its own bytes and no
            // padding: 4 rows of 16 bytes at a pitch of 256 need 3 * 256 + 16 = 784.
            if (rowWidth < levelWidth || rowWidth > UINT32_MAX || position + levelSize > size ||
                (rows - 1) * gpuPitch + rowBytes > levelSize) {
                return false;
            }
            copies.push_back({texture.get(), i,
                              {format, levelWidth, levelHeight, 1, static_cast<std::uint32_t>(rowWidth), position}});
            texture->byteSize += levelSize;
            position += levelSize;
        }
        // Made after the entry's levels have passed their checks, so a malformed entry costs no
        // GPU texture.
        texture->texture = createImage(device, width, height, levels, format);
        if (texture->texture == nullptr) return false;
        counted += texture->byteSize;
        // A later entry of the same path in this file replaces the earlier one.
        const auto earlier = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.path == path; });
        if (earlier != kept.end()) {
            const LoadedReplacement* replaced = earlier->texture.get();
            // The noted copies point at the texture that the erase below destroys, so they have to
            // go first; left in, they would be recorded through a dangling pointer. Its bytes are
            // likewise taken off while it still exists.
            std::erase_if(copies, [replaced](const NotedCopy& copy) { return copy.texture == replaced; });
            counted -= replaced->byteSize;
            kept.erase(earlier);
        }
        // Moving the owner does not move the texture object, so the pointers in copies stay valid
        // even when kept grows.
        kept.push_back({path, std::move(texture)});
    }

    // When each entry was skipped because its path was already loaded, there is nothing to upload:
    // the caller's uploadBuffer is left alone and the call still succeeds.
    if (!kept.empty()) {
        // Takes the whole file, headers included, because the noted offsets count from its first
        // byte.
        uploadBuffer = createUploadBuffer(device, size);
        void* mapped = uploadBuffer != nullptr ? uploadBuffer->map() : nullptr;
        if (mapped == nullptr) return false;
        std::memcpy(mapped, bytes, size);
        uploadBuffer->unmap();
        std::vector<rhi::RenderTextureBarrier> barriers;
        // One barrier for each texture, issued together ahead of the copies.
        for (const Kept& k : kept) barriers.push_back({k.texture->texture.get(), rhi::RenderTextureLayout::COPY_DEST});
        list.barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, barriers.data(),
                      static_cast<std::uint32_t>(barriers.size()));
        for (const NotedCopy& copy : copies) {
            recordLevelCopy(list, copy.texture->texture.get(), copy.level, uploadBuffer.get(), copy.footprint);
        }
    }
    // The recorded copies refer to these textures, so the map now has to keep them until the list
    // has executed.
    for (Kept& k : kept) lowMipTextures[k.path] = LowMipTexture{std::move(k.texture), false};
    byteCounter += counted;
    return true;
}

}  // namespace Kiln
