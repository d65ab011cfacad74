#pragma once
// Replacement image files built in memory for the tests: PNG files of any bit depth and colour
// type, DDS files from a header's fields, and low-mip cache entries.

#include <cstdint>
#include <string>
#include <vector>

namespace Kiln {

struct PngImage {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint8_t bitDepth = 8;
    std::uint8_t colorType = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    /// Rows of unfiltered samples as the bit depth and colour type lay them out (16-bit samples
    /// big-endian), without the filter bytes.
    std::string pixels;
    std::string palette;  // RGB triples, for colour type 3
};
std::string pngFile(const PngImage& image);
/// A PNG of one RGBA8 colour.
std::string solidPng(std::uint32_t width, std::uint32_t height, std::uint32_t rgba);

struct DdsHeader {
    std::uint32_t flags = 0x1007;  // caps, height, width, pixel format
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t depth = 0;
    std::uint32_t mipCount = 0;
    std::uint32_t pixelFlags = 0x4;
    std::string fourCC = "DXT1";
    std::uint32_t bitCount = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    std::uint32_t caps2 = 0;
    bool dx10 = false;
    std::uint32_t dxgiFormat = 0;
    std::uint32_t resourceDimension = 3;
    std::uint32_t miscFlags = 0;
    std::uint32_t arraySize = 1;
};
/// The header (128 bytes, 148 with the DX10 header) followed by `data`.
std::string ddsFile(const DdsHeader& header, const std::string& data);

struct LowMipEntry {
    std::uint32_t version = 3;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t dxgiFormat = 28;  // R8G8B8A8_UNORM
    std::string path;
    std::vector<std::string> levels;        // each level's data
    std::vector<std::uint32_t> rowPitches;  // one per level
    std::string magic = "LOMC";
};
/// Appends the entry to a low-mip cache file, each level at the next multiple of 512 of the file.
void appendLowMipEntry(std::string& file, const LowMipEntry& entry);

}  // namespace Kiln
