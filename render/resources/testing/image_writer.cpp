/*
 * Builds PNG, DDS and low-mip data in memory as byte strings. Small helpers append numbers in a
 * fixed byte order, big-endian for PNG and little-endian for the rest, whatever the host uses. The
 * PNG path checks that the pixels fit the described size and throws otherwise, whereas the DDS and
 * low-mip paths write header fields and data as given, so a caller can produce files whose parts
 * disagree.
 */
#include "render/resources/testing/image_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace Kiln {
namespace {

// Lowest byte first: 124 is written as 7C 00 00 00.
void putLE32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

void putBE32(std::string& out, std::uint32_t value) {
    for (int i = 3; i >= 0; i--) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// The length counts the data alone, while the checksum covers the type and the data. type must
// have at least four characters, as exactly four are read.
void chunk(std::string& out, const char* type, const std::string& data) {
    putBE32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    putBE32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
}

std::uint32_t samplesPerPixel(std::uint8_t colorType) {
    switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    // Covers greyscale and palette images, and also lets an undefined colour type through as one
    // sample per pixel.
    default: return 1;
    }
}

}  // namespace

std::string pngFile(const PngImage& image) {
    // Rows are rounded up to whole bytes: three one-bit grey pixels take (3 + 7) / 8 = 1 byte.
    // Widening the width first keeps the product from overflowing 32 bits.
    const std::size_t rowBytes = (std::size_t{image.width} * samplesPerPixel(image.colorType) * image.bitDepth + 7) / 8;
    // Once this holds, each substr below yields a full row.
    if (image.pixels.size() != rowBytes * image.height) throw std::invalid_argument("PNG pixels of the wrong size");
    std::string filtered;
    for (std::uint32_t y = 0; y < image.height; y++) {
        filtered.push_back('\0');  // filter type none
        filtered += image.pixels.substr(y * rowBytes, rowBytes);
    }
    // Starts as the worst-case size for the buffer; compress2 replaces it with the size really
    // used, and the string is then cut to that.
    uLongf compressedSize = compressBound(static_cast<uLong>(filtered.size()));
    std::string compressed(compressedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize,
                  reinterpret_cast<const Bytef*>(filtered.data()), static_cast<uLong>(filtered.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib failed");
    }
    compressed.resize(compressedSize);
    std::string header;
    putBE32(header, image.width);
    putBE32(header, image.height);
    header.push_back(static_cast<char>(image.bitDepth));
    header.push_back(static_cast<char>(image.colorType));
    header.append(3, '\0');  // deflate, adaptive filtering, no interlace
    std::string file("\x89PNG\r\n\x1a\n", 8);
    chunk(file, "IHDR", header);
    // The palette has to come before the image data that refers to it.
    if (image.colorType == 3) chunk(file, "PLTE", image.palette);
    chunk(file, "IDAT", compressed);
    chunk(file, "IEND", {});
    return file;
}

std::string solidPng(std::uint32_t width, std::uint32_t height, std::uint32_t rgba) {
    PngImage image;
    image.width = width;
    image.height = height;
    for (std::uint32_t i = 0; i < width * height; i++) {
        // The highest byte goes first, so 0xFF000080 is stored as FF 00 00 80. The default format
        // of PngImage has to take four bytes per pixel, or pngFile throws.
        for (int c = 3; c >= 0; c--) image.pixels.push_back(static_cast<char>(rgba >> (8 * c) & 0xFF));
    }
    return pngFile(image);
}

std::string ddsFile(const DdsHeader& header, const std::string& data) {
    std::string file = "DDS ";
    putLE32(file, 124);
    putLE32(file, header.flags);
    putLE32(file, header.height);
    putLE32(file, header.width);
    putLE32(file, 0);  // pitch or linear size
    putLE32(file, header.depth);
    putLE32(file, header.mipCount);
    file.append(44, '\0');
    putLE32(file, 32);  // pixel format size
    putLE32(file, header.pixelFlags);
    // A DX10 header overrides the caller's code, because that code announces the extra 20 bytes
    // written below.
    const std::string code = header.dx10 ? std::string("DX10") : header.fourCC;
    // Padding and then cutting always gives four bytes: "AB" becomes A, B and two zeros.
    file += (code + std::string(4, '\0')).substr(0, 4);
    putLE32(file, header.bitCount);
    for (const std::uint32_t mask : header.masks) putLE32(file, mask);
    putLE32(file, 0x1000);  // caps: texture
    putLE32(file, header.caps2);
    file.append(12, '\0');
    if (header.dx10) {
        putLE32(file, header.dxgiFormat);
        putLE32(file, header.resourceDimension);
        putLE32(file, header.miscFlags);
        putLE32(file, header.arraySize);
        putLE32(file, 0);
    }
    return file + data;
}

// Appends to what is already there, so several entries can follow one another in a file. All sizes
// come before the path and the level data.
void appendLowMipEntry(std::string& file, const LowMipEntry& entry) {
    file += (entry.magic + std::string(4, '\0')).substr(0, 4);
    putLE32(file, entry.version);
    putLE32(file, entry.width);
    putLE32(file, entry.height);
    putLE32(file, entry.dxgiFormat);
    putLE32(file, static_cast<std::uint32_t>(entry.levels.size()));
    putLE32(file, static_cast<std::uint32_t>(entry.path.size()));
    for (const std::string& level : entry.levels) putLE32(file, static_cast<std::uint32_t>(level.size()));
    for (const std::uint32_t pitch : entry.rowPitches) putLE32(file, pitch);
    file += entry.path;
    for (const std::string& level : entry.levels) {
        // Rounds up to the next multiple of 512 from the start of the whole file, not of this
        // entry: 700 becomes 1024, and 1024 stays.
        file.resize((file.size() + 511) / 512 * 512, '\0');
        file += level;
    }
}

}  // namespace Kiln
