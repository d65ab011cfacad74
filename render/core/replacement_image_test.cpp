// Replacement images on a host-memory device: what a DDS header says, how DDS, PNG and low-mip cache
// files become textures and the uploads recorded for them, and the files refused.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

#include "render/core/replacement_image.h"
#include "render/core/host_device_fixture.h"
#include "render/core/texture_cache.h"
#include "render/resources/testing/image_writer.h"

namespace Kiln {
namespace {

using rhi::RenderFormat;

// The descriptor holds plain numbers and no pointer into the bytes, so callers may pass a
// temporary string, as in decode(ddsFile(header, {})).
std::optional<DDSDescriptor> decode(const std::string& file) {
    return decodeDDSHeader(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
}

/// A host-memory device, a recording list and the upload buffer slot of one load.
struct Upload {
    test::HostDevice device;
    test::HostCommandList list;
    // Passed to the loader as its output slot. It is null until a load has made a buffer, so
    // bytes() may be called only after a load that succeeded.
    std::unique_ptr<rhi::RenderBuffer> buffer;

    // From a buffer of exactly the file's size, so that a read past its end meets the sanitizer.
    std::unique_ptr<LoadedReplacement> load(const std::string& file) {
        // This copy ends with the call. What a test checks afterwards is the upload buffer's own
        // memory, which must already hold the image when the loader returns.
        const std::vector<std::uint8_t> bytes(file.begin(), file.end());
        return TextureCache::loadTextureFromBytes(device, list, bytes.data(), bytes.size(), buffer);
    }
    // The downcast holds because the texture was made by this struct's HostDevice. The texture
    // must not be null, so tests assert the load's result first.
    const rhi::RenderTextureDesc& desc(const LoadedReplacement& texture) const {
        return static_cast<const test::HostTexture&>(*texture.texture).desc;
    }
    const std::vector<std::uint8_t>& bytes() const { return static_cast<const test::HostBuffer&>(*buffer).bytes; }
};

/// Distinct bytes, so that a level copied from the wrong place shows.
std::string pattern(std::size_t size, std::uint8_t seed) {
    // 31 is odd, so the values run through all 256 bytes before they repeat. Seed 1 gives 1, 32,
    // 63 and so on; another seed starts the same cycle elsewhere, so two levels of equal size
    // still differ from their first byte.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i++) bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return bytes;
}

// The default of 0 mips stands for a header that gives no count, which decodes as one level. An
// empty code is for callers that go on to set `dx10` or write the FourCC themselves.
DdsHeader fourCCHeader(const char* code, std::uint32_t width, std::uint32_t height, std::uint32_t mips = 0) {
    DdsHeader header;
    header.fourCC = code;
    header.width = width;
    header.height = height;
    header.mipCount = mips;
    return header;
}

// Describes an uncompressed pixel format by flag, bit count and channel masks in the order red,
// green, blue, alpha. The size stays at the DdsHeader defaults, which load as a 1 x 1 image in the
// upload test below.
DdsHeader maskHeader(std::uint32_t flag, std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                     std::uint32_t a) {
    DdsHeader header;
    header.pixelFlags = flag;
    // The length is given because a literal of zero characters would make an empty string instead
    // of four zero bytes.
    header.fourCC = std::string(4, '\0');
    header.bitCount = bits;
    header.masks[0] = r;
    header.masks[1] = g;
    header.masks[2] = b;
    header.masks[3] = a;
    return header;
}

// Runs one header per pixel format through the decoder. Where a format is not recognised the
// header still decodes, with format 0, 0 bits and a 1 x 1 block; refusing such a file is left to
// the loader.
TEST(DDSHeader, PixelFormatsSelectTheirDXGIFormats) {
    struct Case {
        const char* name;
        DdsHeader header;
        std::uint32_t format;
        // Bits of a texel for plain formats but of a whole block for compressed ones: DXT1's 64
        // bits are 8 bytes for 4 x 4 texels.
        std::uint32_t bits;
        // One number serves for both sides, since the blocks of these formats are square; 1 marks
        // an uncompressed format.
        std::uint32_t block;
    };
    DdsHeader numeric = fourCCHeader("", 4, 4);
    // The FourCC field can hold a number instead of letters, lowest byte first. The explicit
    // length keeps the three zero bytes, at which a plain C string would end.
    numeric.fourCC = std::string("\x71\0\0\0", 4);  // 113: A16B16G16R16F
    const Case cases[] = {
        {"DXT1", fourCCHeader("DXT1", 4, 4), 71, 64, 4},
        {"DXT3", fourCCHeader("DXT3", 4, 4), 74, 128, 4},
        {"DXT5", fourCCHeader("DXT5", 4, 4), 77, 128, 4},
        {"ATI1", fourCCHeader("ATI1", 4, 4), 80, 64, 4},
        {"BC4S", fourCCHeader("BC4S", 4, 4), 81, 64, 4},
        {"ATI2", fourCCHeader("ATI2", 4, 4), 83, 128, 4},
        {"BC5S", fourCCHeader("BC5S", 4, 4), 84, 128, 4},
        {"FourCC 113", numeric, 10, 64, 1},
        {"unknown FourCC", fourCCHeader("ABCD", 4, 4), 0, 0, 1},
        {"RGB 5551", maskHeader(0x40, 16, 0x7c00, 0x03e0, 0x001f, 0x8000), 86, 16, 1},
        {"RGB 565", maskHeader(0x40, 16, 0xf800, 0x07e0, 0x001f, 0), 85, 16, 1},
        {"RGB 24, alpha mask not compared", maskHeader(0x40, 24, 0xff0000, 0xff00, 0xff, 0x1234), 88, 32, 1},
        {"RGBA 32", maskHeader(0x40, 32, 0xff, 0xff00, 0xff0000, 0xff000000), 28, 32, 1},
        {"BGRA 32", maskHeader(0x40, 32, 0xff0000, 0xff00, 0xff, 0xff000000), 87, 32, 1},
        {"BGRX 32", maskHeader(0x40, 32, 0xff0000, 0xff00, 0xff, 0), 88, 32, 1},
        {"R16G16", maskHeader(0x40, 32, 0xffff, 0xffff0000, 0, 0), 35, 32, 1},
        {"R32 float", maskHeader(0x40, 32, 0xffffffff, 0, 0, 0), 41, 32, 1},
        {"RGB masks matching nothing", maskHeader(0x40, 32, 0xff, 0xff, 0xff, 0), 0, 0, 1},
        {"luminance 8", maskHeader(0x20000, 8, 0xff, 0, 0, 0), 61, 8, 1},
        {"luminance 16 with alpha", maskHeader(0x20000, 16, 0xff, 0, 0, 0xff00), 49, 16, 1},
        {"alpha 8, masks not compared", maskHeader(0x2, 8, 1, 2, 3, 4), 65, 8, 1},
        {"bump 32", maskHeader(0x80000, 32, 0xff, 0xff00, 0xff0000, 0xff000000), 31, 32, 1},
        {"bump 16", maskHeader(0x80000, 16, 0xff, 0xff00, 0, 0), 51, 16, 1},
        // The FourCC flag comes first: RGB masks are not looked at.
        {"FourCC before RGB", [] {
             // 0x44 sets the FourCC flag 0x4 and the RGB flag 0x40 together. The masks are those
             // of the "RGBA 32" case, so a decoder that tried RGB first would answer 28 instead of
             // 71.
             DdsHeader h = maskHeader(0x44, 32, 0xff, 0xff00, 0xff0000, 0xff000000);
             h.fourCC = "DXT1";
             return h;
         }(), 71, 64, 4},
    };
    for (const Case& c : cases) {
        // No image data follows the header. Decoding must succeed all the same, because whether
        // the data is complete is checked when the texture is loaded, not here.
        const auto dds = decode(ddsFile(c.header, {}));
        ASSERT_TRUE(dds) << c.name;
        EXPECT_EQ(dds->format, c.format) << c.name;
        EXPECT_EQ(dds->bitsPerPixelOrBlock, c.bits) << c.name;
        EXPECT_EQ(dds->blockWidth, c.block) << c.name;
        EXPECT_EQ(dds->blockHeight, c.block) << c.name;
        EXPECT_EQ(dds->dataOffset, 128u) << c.name;
    }
}

// Covers the rest of the header: zero sizes, the texture type from the DX10 header or from the
// older flag bits, and the shortest accepted lengths.
TEST(DDSHeader, TypesSizesAndTheDX10Header) {
    // Zero width, height and mip count must all decode as 1, so that later size calculations never
    // work with an empty image.
    DdsHeader zeros = fourCCHeader("DXT1", 0, 0, 0);
    auto dds = decode(ddsFile(zeros, {}));
    ASSERT_TRUE(dds);
    EXPECT_EQ(dds->width, 1u);
    EXPECT_EQ(dds->height, 1u);
    EXPECT_EQ(dds->depth, 1u);
    EXPECT_EQ(dds->mipCount, 1u) << "a mip map count of 0 is one level";
    EXPECT_EQ(dds->type, DDSTextureType::Texture2D);

    struct Case {
        const char* name;
        // The DX10 header's own numbering, 2 for 1D, 3 for 2D and 4 for 3D, which is one more than
        // the matching DDSTextureType value. A plain cast between the two would give the wrong
        // type.
        std::uint32_t dimension;
        std::uint32_t misc;
        DDSTextureType type;
        std::uint32_t depth;
        std::uint32_t arraySize;
    };
    for (const Case& c : {Case{"1D", 2, 0, DDSTextureType::Texture1D, 1, 6}, Case{"2D", 3, 0, DDSTextureType::Texture2D, 1, 6},
                          Case{"cube", 3, 2, DDSTextureType::TextureCube, 1, 6},
                          Case{"3D", 4, 0, DDSTextureType::Texture3D, 5, 1}}) {
        DdsHeader header = fourCCHeader("", 8, 8);
        header.dx10 = true;
        // Each case has depth 5 and array size 6 in its header, whatever its type. Only the 3D
        // case may keep the depth, and it alone must drop the array size to 1; the others do the
        // reverse.
        header.depth = 5;
        header.dxgiFormat = 98;
        header.resourceDimension = c.dimension;
        header.miscFlags = c.misc;
        header.arraySize = 6;
        dds = decode(ddsFile(header, {}));
        ASSERT_TRUE(dds) << c.name;
        EXPECT_EQ(dds->type, c.type) << c.name;
        EXPECT_EQ(dds->depth, c.depth) << c.name;
        EXPECT_EQ(dds->arraySize, c.arraySize) << c.name;
        EXPECT_EQ(dds->format, 98u) << c.name;
        // The DX10 header adds 20 bytes after the first 128, so the image data starts at 148.
        EXPECT_EQ(dds->dataOffset, 148u) << c.name;
    }

    DdsHeader volume = fourCCHeader("DXT1", 8, 8);
    // A volume can be marked in `caps2` or in `flags`, and either is enough. `caps2` is cleared
    // before the second check so that it rests on `flags` alone, whose other bits are kept by the
    // |=.
    volume.caps2 = 0x200000;
    EXPECT_EQ(decode(ddsFile(volume, {}))->type, DDSTextureType::Texture3D);
    volume.caps2 = 0;
    volume.flags |= 0x800000;
    EXPECT_EQ(decode(ddsFile(volume, {}))->type, DDSTextureType::Texture3D);
    DdsHeader cube = fourCCHeader("DXT1", 8, 8);
    // 0x200 marks a cube map and 0xfc00 holds six bits, one for each face. 0x7c00 below leaves out
    // the highest of them, so only five faces are present.
    cube.caps2 = 0x200 | 0xfc00;
    EXPECT_EQ(decode(ddsFile(cube, {}))->type, DDSTextureType::TextureCube);
    cube.caps2 = 0x200 | 0x7c00;
    EXPECT_FALSE(decode(ddsFile(cube, {}))) << "a cube map without all six faces";

    const std::string file = ddsFile(fourCCHeader("DXT1", 4, 4), {});
    // One byte under the 128 a plain header needs. The DX10 check at the end does the same with
    // 147 bytes of 148, where the first header is whole and only the second is cut.
    EXPECT_FALSE(decode(file.substr(0, 127))) << "shorter than the header";
    EXPECT_FALSE(decode("DDX " + file.substr(4)));
    DdsHeader dx10 = fourCCHeader("", 4, 4);
    dx10.dx10 = true;
    EXPECT_FALSE(decode(ddsFile(dx10, {}).substr(0, 147))) << "shorter than the DX10 header";
}

// Follows a full mip chain from the file, where levels lie directly after one another, to the
// upload buffer, where each starts at a multiple of 512 and each row at a multiple of the pitch.
TEST(DDSUpload, A64By64DXT1WithSevenLevelsUploadsEachLevelAtItsAlignedPlace) {
    // Levels of 64, 32, 16, 8, 4, 2 and 1 texels: 16 x 16 blocks down to one block, 8 bytes each.
    const std::size_t levelBytes[] = {2048, 512, 128, 32, 8, 8, 8};
    std::string data;
    std::vector<std::string> levels;
    for (std::size_t i = 0; i < 7; i++) {
        // The last three levels are 8 bytes each, so only their seeds tell them apart if the
        // loader mixes them up.
        levels.push_back(pattern(levelBytes[i], static_cast<std::uint8_t>(i)));
        data += levels.back();
    }
    Upload upload;
    const auto texture = upload.load(ddsFile(fourCCHeader("DXT1", 64, 64, 7), data));
    ASSERT_NE(texture, nullptr);
    const rhi::RenderTextureDesc& desc = upload.desc(*texture);
    EXPECT_EQ(desc.format, RenderFormat::BC1_UNORM);
    EXPECT_EQ(desc.dimension, rhi::RenderTextureDimension::TEXTURE_2D);
    EXPECT_EQ(desc.width, 64u);
    EXPECT_EQ(desc.height, 64u);
    EXPECT_EQ(desc.mipLevels, 7u);
    EXPECT_EQ(texture->mipLevels, 7u);
    EXPECT_EQ(texture->format, RenderFormat::BC1_UNORM);

    // The layout is worked out again from the header alone and then compared with what the load
    // wrote and recorded, so ddsUploadLayout and the loader have to agree.
    const ReplacementUploadLayout layout = ddsUploadLayout(*decode(ddsFile(fourCCHeader("DXT1", 64, 64, 7), data)));
    ASSERT_EQ(layout.levels.size(), 7u);
    // Rows of blocks, not of texels: a 64-texel side has 16 of them, and the levels of 2 and 1
    // texels still take one whole block.
    const std::uint32_t rows[] = {16, 8, 4, 2, 1, 1, 1};
    // Blocks across times 8 bytes: 64 / 4 * 8 = 128 for the largest level. No row exceeds 256
    // bytes, which is why every pitch is 256.
    const std::uint32_t rowBytes[] = {128, 64, 32, 16, 8, 8, 8};
    for (std::uint32_t i = 0; i < 7; i++) {
        const ReplacementUploadLevel& level = layout.levels[i];
        EXPECT_EQ(level.offset % 512, 0u) << i;
        EXPECT_EQ(level.pitch, 256u) << i;
        EXPECT_EQ(level.rows, rows[i]) << i;
        EXPECT_EQ(level.rowBytes, rowBytes[i]) << i;
        // Each row of the file's level at the pitch, the rest of the pitch zero.
        for (std::uint32_t row = 0; row < level.rows; row++) {
            const std::uint8_t* at = upload.bytes().data() + level.offset + std::uint64_t{row} * level.pitch;
            EXPECT_EQ(std::memcmp(at, levels[i].data() + row * level.rowBytes, level.rowBytes), 0) << i << " " << row;
            // Looks at the first padding byte after the row. It lies inside the buffer because the
            // longest row is 128 bytes of a 256-byte pitch.
            EXPECT_EQ(at[level.rowBytes], 0) << i;
        }
    }
    EXPECT_EQ(texture->byteSize, layout.size);
    // The last level counts with its full 256-byte pitch although its row has only 8 bytes, and
    // the end is not rounded up to 512.
    EXPECT_EQ(layout.size, layout.levels[6].offset + 256);
    EXPECT_EQ(upload.bytes().size(), layout.size);

    // A single barrier moves the whole texture to the copy layout, and the seven copies, one per
    // level, rely on it.
    ASSERT_EQ(upload.list.textureBarriers.size(), 1u);
    EXPECT_EQ(upload.list.textureBarriers[0].layout, rhi::RenderTextureLayout::COPY_DEST);
    EXPECT_EQ(upload.list.barrierStages[0], rhi::RenderBarrierStage::COPY);
    ASSERT_EQ(upload.list.copies.size(), 7u);
    for (std::uint32_t i = 0; i < 7; i++) {
        const test::HostCommandList::Copy& copy = upload.list.copies[i];
        EXPECT_EQ(copy.mipLevel, i);
        EXPECT_EQ(copy.footprint.format, RenderFormat::BC1_UNORM);
        // The copied width is the level's size in texels and is not rounded up to blocks, so the
        // last two levels stay 2 and 1 wide. The row width below comes from the pitch instead and
        // is 128 at every level.
        EXPECT_EQ(copy.footprint.width, std::max(1u, 64u >> i));
        EXPECT_EQ(copy.footprint.rowWidth, 128u) << "4 texels a block, 32 blocks in a 256-byte pitch";
        EXPECT_EQ(copy.footprint.offset, layout.levels[i].offset);
        EXPECT_EQ(copy.buffer, upload.buffer.get());
    }
}

// Compressed textures are created in whole blocks. The 30 x 30 image becomes 32 x 32, and both the
// texture and the LoadedReplacement report the rounded size.
TEST(DDSUpload, SizesAreRoundedToBlocksAndLevelsAreCounted) {
    struct Case {
        const char* name;
        DdsHeader header;
        // Exactly the bytes the image needs. For 30 x 30 DXT5 that is 8 x 8 blocks of 16 bytes,
        // 1024 in all, so a loader that asked for more would refuse the file.
        std::size_t dataBytes;
        RenderFormat format;
        std::uint32_t width, height, mips;
    };
    DdsHeader bc7 = fourCCHeader("", 16, 16);
    bc7.dx10 = true;
    bc7.dxgiFormat = 98;
    DdsHeader line = fourCCHeader("", 16, 1);
    line.dx10 = true;
    line.dxgiFormat = 28;
    line.resourceDimension = 2;
    const Case cases[] = {
        {"30 x 30 DXT5", fourCCHeader("DXT5", 30, 30), 8 * 8 * 16, RenderFormat::BC3_UNORM, 32, 32, 1},
        {"mip map count 0", fourCCHeader("DXT1", 8, 8, 0), 2 * 2 * 8, RenderFormat::BC1_UNORM, 8, 8, 1},
        {"BC7 through the DX10 header", bc7, 4 * 4 * 16, RenderFormat::BC7_UNORM, 16, 16, 1},
        {"RGBA 32", maskHeader(0x40, 32, 0xff, 0xff00, 0xff0000, 0xff000000), 4, RenderFormat::R8G8B8A8_UNORM, 1, 1, 1},
        // The renderer's texture array holds 2D images: a 1D image is one row high.
        {"1D", line, 64, RenderFormat::R8G8B8A8_UNORM, 16, 1, 1},
    };
    for (const Case& c : cases) {
        Upload upload;
        const auto texture = upload.load(ddsFile(c.header, pattern(c.dataBytes, 7)));
        ASSERT_NE(texture, nullptr) << c.name;
        const rhi::RenderTextureDesc& desc = upload.desc(*texture);
        EXPECT_EQ(desc.format, c.format) << c.name;
        EXPECT_EQ(desc.dimension, rhi::RenderTextureDimension::TEXTURE_2D) << c.name;
        EXPECT_EQ(desc.width, c.width) << c.name;
        EXPECT_EQ(desc.height, c.height) << c.name;
        EXPECT_EQ(desc.mipLevels, c.mips) << c.name;
        EXPECT_EQ(texture->width, c.width) << c.name;
        EXPECT_EQ(texture->height, c.height) << c.name;
    }
}

// Each file has one reason to be refused. The cases about type, format or width carry enough data,
// so a short file cannot be what stops them.
TEST(DDSUpload, RefusedFilesCreateNothing) {
    struct Case {
        const char* name;
        std::string file;
    };
    // The 32 bytes an 8 x 8 DXT1 image needs: 2 x 2 blocks of 8 bytes. Without its first byte, 31
    // remain and the file must be refused. The five-level case below has data to spare, but 8 x 8
    // ends after four levels: 8, 4, 2 and 1.
    const std::string dxt1 = pattern(2 * 2 * 8, 3);
    DdsHeader cube = fourCCHeader("DXT1", 8, 8);
    // All six faces are set so that the header itself decodes and the refusal has to come from the
    // loader.
    cube.caps2 = 0x200 | 0xfc00;
    DdsHeader volume = fourCCHeader("DXT1", 8, 8);
    volume.flags |= 0x800000;
    DdsHeader dx10Volume = fourCCHeader("", 8, 8);
    dx10Volume.dx10 = true;
    dx10Volume.dxgiFormat = 71;
    dx10Volume.resourceDimension = 4;
    DdsHeader rgb96 = fourCCHeader("", 1, 1);
    rgb96.dx10 = true;
    rgb96.dxgiFormat = 6;  // R32G32B32_FLOAT
    DdsHeader srgb = fourCCHeader("", 1, 1);
    srgb.dx10 = true;
    srgb.dxgiFormat = 29;  // R8G8B8A8_UNORM_SRGB
    // The next multiple of 4 above the 16384 limit. Format 61 takes one byte a texel, so the 16388
    // bytes given below are the complete image.
    DdsHeader wide = fourCCHeader("", 16388, 1);
    wide.dx10 = true;
    wide.dxgiFormat = 61;
    const Case cases[] = {
        {"a level short by one byte", ddsFile(fourCCHeader("DXT1", 8, 8), dxt1.substr(1))},
        {"no data at all", ddsFile(fourCCHeader("DXT1", 8, 8), {})},
        {"a mip chain past its last level", ddsFile(fourCCHeader("DXT1", 8, 8, 5), pattern(1024, 1))},
        {"a cube map", ddsFile(cube, pattern(4096, 1))},
        {"a volume", ddsFile(volume, pattern(4096, 1))},
        {"a DX10 volume", ddsFile(dx10Volume, pattern(4096, 1))},
        {"B5G6R5, which the renderer has no format for", ddsFile(fourCCHeader("\x17", 1, 1), pattern(64, 1))},
        {"an unrecognised pixel format", ddsFile(fourCCHeader("ABCD", 1, 1), pattern(64, 1))},
        {"96-bit texels", ddsFile(rgb96, pattern(64, 1))},
        {"an sRGB format", ddsFile(srgb, pattern(64, 1))},
        {"wider than 16,384", ddsFile(wide, pattern(16388, 1))},
        {"a header alone", ddsFile(fourCCHeader("DXT1", 4, 4), {}).substr(0, 100)},
    };
    for (const Case& c : cases) {
        Upload upload;
        EXPECT_EQ(upload.load(c.file), nullptr) << c.name;
        // Refusal must come before the texture is created, not only before its copy is recorded.
        EXPECT_EQ(upload.device.texturesCreated, 0) << c.name;
        EXPECT_TRUE(upload.list.copies.empty()) << c.name;
    }
}

TEST(PNGUpload, ImagesBecomeRGBA8RowsAtA256BytePitch) {
    // 100 x 10: rows of 400 bytes at a pitch of 512, copied row by row.
    std::string rgba;
    // Red and green hold the low and high byte of the texel's index. One byte would repeat after
    // 256 of the 1000 texels and could hide a row copied from the wrong place.
    for (std::uint32_t i = 0; i < 100 * 10; i++) rgba += std::string{char(i), char(i >> 8), char(7), char(200)};
    Upload upload;
    auto texture = upload.load(pngFile({100, 10, 8, 6, rgba, {}}));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->format, RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(texture->width, 100u);
    EXPECT_EQ(texture->height, 10u);
    EXPECT_EQ(texture->mipLevels, 1u);
    // 100 texels of 4 bytes make 400, rounded up to a pitch of 512; ten rows give 5120. The last
    // row counts in full, as with DDS files.
    EXPECT_EQ(texture->byteSize, 5120u);
    ASSERT_EQ(upload.bytes().size(), 5120u);
    for (std::uint32_t row = 0; row < 10; row++) {
        EXPECT_EQ(std::memcmp(upload.bytes().data() + row * 512, rgba.data() + row * 400, 400), 0) << row;
    }
    ASSERT_EQ(upload.list.copies.size(), 1u);
    // The row width is the pitch in texels, 512 / 4 = 128, while the copied width stays at the
    // image's 100.
    EXPECT_EQ(upload.list.copies[0].footprint.rowWidth, 128u);
    EXPECT_EQ(upload.list.copies[0].footprint.width, 100u);
    EXPECT_EQ(upload.list.copies[0].footprint.height, 10u);

    // 64 texels of 4 bytes fill 256 exactly, and the pitch must not grow to 512. Bytes 252 to 255
    // are the last texel, with the colour's highest byte 0x11 first as red and 0x44 last as alpha.
    Upload narrow;  // rows of exactly one pitch
    texture = narrow.load(solidPng(64, 1, 0x11223344));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->byteSize, 256u);
    EXPECT_EQ(narrow.bytes()[252], 0x11);
    EXPECT_EQ(narrow.bytes()[255], 0x44);
}

// Grey is repeated into red, green and blue, and images without alpha get 255. The paletted case
// uses index 1 before index 0, so reading the palette in order without looking at the indices
// would fail.
TEST(PNGUpload, OtherDepthsAndColourTypesAreExpandedToRGBA8) {
    struct Case {
        const char* name;
        PngImage image;
        std::vector<std::uint8_t> texels;  // two texels
    };
    const Case cases[] = {
        // 16-bit channels keep their upper byte.
        {"16-bit RGBA", {2, 1, 16, 6, std::string("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x01\x02\x03\x04\x05\x06\x07\x08", 16), {}},
         {0x12, 0x56, 0x9a, 0xde, 0x01, 0x03, 0x05, 0x07}},
        {"grey", {2, 1, 8, 0, std::string("\x40\xc0", 2), {}}, {0x40, 0x40, 0x40, 255, 0xc0, 0xc0, 0xc0, 255}},
        {"paletted", {2, 1, 8, 3, std::string("\x01\x00", 2), std::string("\x10\x20\x30\x40\x50\x60", 6)},
         {0x40, 0x50, 0x60, 255, 0x10, 0x20, 0x30, 255}},
    };
    for (const Case& c : cases) {
        Upload upload;
        const auto texture = upload.load(pngFile(c.image));
        ASSERT_NE(texture, nullptr) << c.name;
        EXPECT_EQ(texture->format, RenderFormat::R8G8B8A8_UNORM) << c.name;
        // Two RGBA8 texels are 8 bytes; the rest of the 256-byte row is padding and is left out of
        // the comparison.
        EXPECT_EQ(std::vector<std::uint8_t>(upload.bytes().begin(), upload.bytes().begin() + 8), c.texels) << c.name;
    }
}

TEST(PNGUpload, OtherSignaturesBrokenPNGsAndHugeOnesAreRefused) {
    // A real JPEG, which stb_image decodes, is still no replacement image.
    std::string jpeg;
    const unsigned char pixels[4 * 4 * 3] = {};
    // The writer hands over the JPEG in pieces, and the callback appends each one to the string
    // passed as its context.
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
        &jpeg, 4, 4, 3, pixels, 90);
    // Decoding the JPEG here first proves it intact, so the loader's refusal below can only come
    // from the file's type. The pixels are not needed and are freed at once.
    int w = 0, h = 0, n = 0;
    stbi_uc* decoded = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(jpeg.data()), static_cast<int>(jpeg.size()),
                                             &w, &h, &n, 4);
    ASSERT_NE(decoded, nullptr);
    stbi_image_free(decoded);

    // One texel over the largest side. Grey at 8 bits keeps the image data to a single byte per
    // texel.
    std::string huge = pngFile({16385, 1, 8, 0, std::string(16385, '\0'), {}});
    std::string broken = solidPng(8, 8, 0xFF00FFFF);
    // The closing chunk of a PNG takes 12 bytes, so removing 20 also cuts into the chunk before
    // it.
    broken.resize(broken.size() - 20);
    const std::string cases[] = {jpeg, huge, broken, std::string("\x89PN", 3), std::string()};
    for (const std::string& file : cases) {
        Upload upload;
        EXPECT_EQ(upload.load(file), nullptr) << file.size();
        EXPECT_EQ(upload.device.texturesCreated, 0);
    }
}

// Builds an entry with a full mip chain at a fixed pitch of 256 bytes, enough for 64 RGBA8 texels.
// A wider image gets a pitch too narrow for it, which the damaged-file test uses.
LowMipEntry rgbaEntry(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
    LowMipEntry entry;
    entry.path = path;
    entry.width = width;
    entry.height = height;
    // Both sides halve down to 1, and the exit test comes after the push so that the 1 x 1 level
    // is included. A 4 x 2 image gives 4 x 2, 2 x 1 and 1 x 1, with 512, 256 and 256 bytes.
    for (std::uint32_t w = width, h = height;; w = std::max(1u, w / 2), h = std::max(1u, h / 2)) {
        entry.levels.push_back(pattern(std::size_t{h} * 256, seed++));
        entry.rowPitches.push_back(256);
        if (w == 1 && h == 1) break;
    }
    return entry;
}

struct LowMipLoad {
    test::HostDevice device;
    test::HostCommandList list;
    std::unique_ptr<rhi::RenderBuffer> buffer;
    // The loader adds the level bytes of the textures it keeps, without headers or padding, and
    // leaves this untouched when it refuses a file.
    std::uint64_t counter = 0;

    // The map belongs to the caller, so several loads can fill the same one, as when one pack's
    // cache is loaded after another's.
    bool load(const std::string& file, LowMipTextures& textures) {
        const std::vector<std::uint8_t> bytes(file.begin(), file.end());
        return TextureCache::loadLowMipCache(device, list, bytes.data(), bytes.size(), buffer, textures, counter);
    }
};

TEST(LowMipCache, EntriesBecomeTexturesCopiedStraightFromTheFile) {
    std::string file;
    appendLowMipEntry(file, rgbaEntry("a\\b.png", 4, 2, 1));
    // Where the second entry begins, used below to check that its copy reads from behind this
    // point.
    const std::size_t second = file.size();
    LowMipEntry bc1;
    bc1.path = "c.dds";
    bc1.width = 8;
    bc1.height = 8;
    bc1.dxgiFormat = 71;
    // 8 x 8 texels are two rows of blocks, each at a 256-byte pitch, which makes 512 bytes.
    bc1.levels = {pattern(512, 9)};
    bc1.rowPitches = {256};
    appendLowMipEntry(file, bc1);

    LowMipTextures textures;
    LowMipLoad load;
    ASSERT_TRUE(load.load(file, textures));
    ASSERT_EQ(textures.size(), 2u);
    ASSERT_TRUE(textures.contains("a/b.png")) << "paths compare with forward slashes";
    const LowMipTexture& a = textures.at("a/b.png");
    EXPECT_FALSE(a.barrierDone);
    EXPECT_EQ(a.texture->format, RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(a.texture->mipLevels, 3u);
    EXPECT_EQ(a.texture->byteSize, 512u + 256 + 256);
    const LowMipTexture& c = textures.at("c.dds");
    EXPECT_EQ(c.texture->format, RenderFormat::BC1_UNORM);
    EXPECT_EQ(load.counter, 512u + 256 + 256 + 512);
    // The buffer holds the file as it is, headers included, and the copies read the levels at
    // their places in it. The 512-byte alignment checked below therefore has to exist in the file
    // already.
    EXPECT_EQ(static_cast<const test::HostBuffer&>(*load.buffer).bytes.size(), file.size());
    ASSERT_EQ(load.list.copies.size(), 4u);
    for (const test::HostCommandList::Copy& copy : load.list.copies) {
        EXPECT_EQ(copy.footprint.offset % 512, 0u);
        EXPECT_EQ(copy.buffer, load.buffer.get());
    }
    EXPECT_EQ(load.list.copies[0].footprint.rowWidth, 64u) << "a 256-byte pitch of 4-byte texels";
    // Copies follow the file's order: the first three are the levels of the 4 x 2 image, ending at
    // 1 x 1, and the fourth is the single level of the second entry.
    EXPECT_EQ(load.list.copies[2].footprint.width, 1u);
    EXPECT_EQ(load.list.copies[3].footprint.rowWidth, 128u) << "a 256-byte pitch of 8-byte blocks";
    EXPECT_GT(load.list.copies[3].footprint.offset, second);
    // One barrier for each texture, not for each of the four levels.
    EXPECT_EQ(load.list.textureBarriers.size(), 2u);
}

TEST(LowMipCache, PathsOfLaterPacksAreSkippedAndLaterDuplicatesReplace) {
    LowMipTextures textures;
    LowMipLoad later;
    std::string laterFile;
    appendLowMipEntry(laterFile, rgbaEntry("shared.png", 2, 2, 1));
    ASSERT_TRUE(later.load(laterFile, textures));
    // The address is kept to show that the second load leaves this very texture in place, and does
    // not swap in another one under the same path.
    const LoadedReplacement* kept = textures.at("shared.png").texture.get();

    std::string file;
    appendLowMipEntry(file, rgbaEntry("shared.png", 4, 4, 2));
    appendLowMipEntry(file, rgbaEntry("twice.png", 1, 1, 3));
    appendLowMipEntry(file, rgbaEntry("twice.png", 2, 1, 4));
    LowMipLoad earlier;
    ASSERT_TRUE(earlier.load(file, textures));
    EXPECT_EQ(textures.at("shared.png").texture.get(), kept);
    EXPECT_EQ(textures.at("twice.png").texture->width, 2u);
    EXPECT_EQ(earlier.counter, 256u + 256) << "only the later entry of the path counts";
    // The two copies are the levels of the 2 x 1 entry. Nothing is recorded for the 1 x 1 entry it
    // replaced or for the skipped path, so no copy refers to a texture that is not kept.
    ASSERT_EQ(earlier.list.copies.size(), 2u);
    EXPECT_EQ(earlier.list.copies[0].texture, textures.at("twice.png").texture->texture.get());
}

TEST(LowMipCache, DamagedFilesKeepNothing) {
    std::string good;
    appendLowMipEntry(good, rgbaEntry("a.png", 2, 2, 1));
    struct Case {
        const char* name;
        std::string file;
    };
    std::vector<Case> cases;
    LowMipEntry badMagic = rgbaEntry("b.png", 2, 2, 2);
    badMagic.magic = "LOMD";
    // The sound entry comes first, so an empty map afterwards shows that one bad entry discards
    // the whole file, including what was already read from it.
    cases.push_back({"a second entry with a bad magic", good});
    appendLowMipEntry(cases.back().file, badMagic);
    LowMipEntry version = rgbaEntry("b.png", 2, 2, 2);
    version.version = 4;
    cases.push_back({"version 4", good});
    appendLowMipEntry(cases.back().file, version);
    cases.push_back({"a level cut short", good.substr(0, good.size() - 1)});
    // Four bytes of a valid magic with nothing behind them: the reader must check that a whole
    // header remains before it reads the other fields.
    cases.push_back({"a header cut short", good + "LOMC"});
    LowMipEntry tightPitch = rgbaEntry("b.png", 128, 1, 2);
    tightPitch.rowPitches[0] = 256;  // 128 texels need 512 bytes a row
    cases.push_back({"a pitch narrower than the level", {}});
    appendLowMipEntry(cases.back().file, tightPitch);
    LowMipEntry noFormat = rgbaEntry("b.png", 1, 1, 2);
    noFormat.dxgiFormat = 85;  // B5G6R5
    cases.push_back({"a format without a render format", {}});
    appendLowMipEntry(cases.back().file, noFormat);
    LowMipEntry longPath = rgbaEntry("b.png", 1, 1, 2);
    cases.push_back({"a path longer than the file", {}});
    appendLowMipEntry(cases.back().file, longPath);
    // Overwrites the stored path length in the finished bytes. Two bytes of 0x7f make it at least
    // 32639, far more than this file with its one small level. The positions have to follow the
    // entry header's layout if that changes.
    cases.back().file[24] = '\x7f';
    cases.back().file[25] = '\x7f';
    for (const Case& c : cases) {
        LowMipTextures textures;
        LowMipLoad load;
        EXPECT_FALSE(load.load(c.file, textures)) << c.name;
        EXPECT_TRUE(textures.empty()) << c.name;
        EXPECT_EQ(load.counter, 0u) << c.name;
        // With no copy recorded even for files whose first entry is sound, the loader has to check
        // every entry before it records anything.
        EXPECT_TRUE(load.list.copies.empty()) << c.name;
    }
}

// A device that has stopped makes buffers without memory, which map to nothing: a DDS, a PNG and
// a low-mip cache loaded on it are refused, nothing written and nothing copied.
TEST(ReplacementUpload, BuffersWithoutMemoryRefuseTheImage) {
    // Both images are complete and would load on a working device, so the missing memory is the
    // only reason left to refuse them.
    const std::string images[] = {ddsFile(fourCCHeader("DXT1", 8, 8, 1), pattern(32, 1)),
                                  pngFile({4, 4, 8, 6, std::string(64, '\x7f'), {}})};
    for (const std::string& image : images) {
        Upload upload;
        // Must be set before the load, since the upload buffer is created during it.
        upload.device.buffersWithoutMemory = true;
        EXPECT_EQ(upload.load(image), nullptr) << image.substr(0, 4);
        EXPECT_TRUE(upload.list.copies.empty()) << image.substr(0, 4);
    }
    std::string file;
    appendLowMipEntry(file, rgbaEntry("a.png", 2, 2, 1));
    LowMipTextures textures;
    LowMipLoad load;
    load.device.buffersWithoutMemory = true;
    // The low-mip cache has its own loading path and is checked apart. It must notice the failed
    // mapping before it changes the map or the counter, which the caller goes on using.
    EXPECT_FALSE(load.load(file, textures));
    EXPECT_TRUE(textures.empty());
    EXPECT_EQ(load.counter, 0u);
    EXPECT_TRUE(load.list.copies.empty());
}

}  // namespace
}  // namespace Kiln
