#pragma once
// The zip reader under a zip pack: the central directory read once into an index, and entries
// read straight from the archive's bytes. Both work on an immutable span and keep no state, so
// any number of threads may read entries at once. The archive is outside input: every range is
// checked against the span before it is read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Kiln {

enum class ZipCompression : std::int32_t {
    Stored = 0,   // zip method 0
    Deflate = 1,  // zip method 8
    Zstd = 2,     // zip method 93
};

struct ZipEntry {
    std::uint64_t localHeaderOffset = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t crc32 = 0;  // kept, never verified
    ZipCompression compression = ZipCompression::Stored;
};

using ZipIndex = std::unordered_map<std::string, ZipEntry>;

/// Entries larger than this once decompressed are left out of the index: no replacement image
/// comes near it, and a reader would have to allocate what the archive claims.
inline constexpr std::uint64_t zipEntrySizeLimit = std::uint64_t{1} << 30;

/// Fills `index` with the files of a single-disk archive without zip64 records, names with
/// forward slashes, only those under `prefix` (which is stripped), of the three methods above; a
/// repeated name keeps the later entry. False when the archive is none of that or a central
/// record cannot be read.
bool indexZipArchive(std::span<const std::uint8_t> archive, std::string_view prefix, ZipIndex& index);

/// Writes the entry's `uncompressedSize` bytes to `buffer`. False when `size` is too small (then
/// nothing is written), or when the local header, the data range or the decompression is not
/// sound: a stream must yield exactly `uncompressedSize` bytes.
bool readZipEntry(std::span<const std::uint8_t> archive, const ZipEntry& entry, std::uint8_t* buffer,
                  std::size_t size) noexcept;

}  // namespace Kiln
