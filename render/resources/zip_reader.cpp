/*
 * Turns a zip archive held in memory into an index of names, then extracts single entries on
 * request. Indexing finds the end record by searching backwards, checks that it describes a plain
 * single-disk archive and walks the central directory, dropping entries that cannot be served.
 * Reading starts from an entry's local header, locates the data behind it and copies or
 * decompresses it into the caller's buffer. The index holds offsets, not pointers, so a read needs
 * the same archive bytes that were indexed.
 */
#include "render/resources/zip_reader.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/byte_order.h"

namespace Kiln {
namespace {

constexpr std::uint32_t localHeaderSignature = 0x04034B50;
constexpr std::uint32_t centralHeaderSignature = 0x02014B50;
constexpr std::uint32_t endOfCentralSignature = 0x06054B50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064B50;
// These sizes cover only the fixed part of each record; names, extra fields and comments come on
// top.
constexpr std::size_t localHeaderSize = 30;
constexpr std::size_t centralHeaderSize = 46;
constexpr std::size_t endOfCentralSize = 22;
constexpr std::size_t zip64LocatorSize = 20;
constexpr std::size_t maxCommentSize = 0xFFFF;
constexpr std::uint16_t encryptedFlag = 0x0001;
constexpr std::uint32_t dosDirectoryAttribute = 0x10;

using zvk::platform::load_le16;
using zvk::platform::load_le32;

// Whether [offset, offset + length) lies inside the archive, without overflow.
bool inside(std::span<const std::uint8_t> archive, std::uint64_t offset, std::uint64_t length) {
    // The first test keeps the subtraction from wrapping. In a 100-byte archive, offset 90 with
    // length 20 fails because only 10 bytes remain.
    return offset <= archive.size() && length <= archive.size() - offset;
}

// The last end-of-central-directory record whose comment fits in the archive; npos when none.
std::size_t findEndOfCentral(std::span<const std::uint8_t> archive) {
    if (archive.size() < endOfCentralSize) {
        return std::string_view::npos;
    }
    const std::size_t last = archive.size() - endOfCentralSize;
    // The comment length is a 16-bit field, so the record cannot start further back than this, and
    // the scan stays bounded on large archives.
    const std::size_t first = last > maxCommentSize ? last - maxCommentSize : 0;
    // The test compares before it decrements, so the scan covers both `last` and `first` and stops
    // correctly when `first` is 0.
    for (std::size_t at = last + 1; at-- > first;) {
        const std::uint8_t* p = archive.data() + at;
        // A comment shorter than the remaining bytes is accepted, so data trailing the archive
        // does not hide the record.
        if (load_le32(p) == endOfCentralSignature && load_le16(p + 20) <= last - at) {
            return at;
        }
    }
    return std::string_view::npos;
}

// zlib's inflate state lives in this stack arena, so that a read allocates nothing beyond the
// caller's buffer; only a failing stream asks for its 32 KiB window, which goes to the heap.
struct InflateArena {
    alignas(std::max_align_t) unsigned char bytes[16384];
    std::size_t used = 0;

    static voidpf allocate(voidpf opaque, uInt items, uInt size) {
        auto* arena = static_cast<InflateArena*>(opaque);
        // Rounding up to a multiple of 16 keeps the next block aligned: a request for 40 bytes
        // uses 48.
        const std::size_t want = (static_cast<std::size_t>(items) * size + 15) & ~std::size_t{15};
        if (want <= sizeof(arena->bytes) - arena->used) {
            void* block = arena->bytes + arena->used;
            arena->used += want;
            return block;
        }
        return std::malloc(static_cast<std::size_t>(items) * size);
    }
    // The address tells where a block came from. Arena blocks are not reclaimed singly; they go
    // when the arena leaves scope, and only heap blocks are freed.
    static void release(voidpf opaque, voidpf block) {
        auto* arena = static_cast<InflateArena*>(opaque);
        const auto* at = static_cast<const unsigned char*>(block);
        if (at < arena->bytes || at >= arena->bytes + sizeof(arena->bytes)) {
            std::free(block);
        }
    }
};

bool inflateRaw(const std::uint8_t* input, std::uint64_t inputSize, std::uint8_t* output, std::uint64_t outputSize) {
    InflateArena arena;
    z_stream stream{};
    stream.zalloc = &InflateArena::allocate;
    stream.zfree = &InflateArena::release;
    stream.opaque = &arena;
    // Negative window bits select raw deflate, because zip entries carry no zlib header or
    // checksum.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return false;
    }
    // zlib refuses a null output even for none; the entry sizes are 32-bit in an archive
    // without zip64 records, so they fit zlib's counts.
    std::uint8_t none = 0;
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(inputSize);
    stream.next_out = outputSize == 0 ? &none : output;
    stream.avail_out = static_cast<uInt>(outputSize);
    const int status = inflate(&stream, Z_FINISH);
    // Both conditions are needed: a stream that ends early reaches its end with too few bytes, and
    // one that is too long fills the output without reaching its end.
    const bool complete = status == Z_STREAM_END && stream.total_out == outputSize;
    inflateEnd(&stream);
    return complete;
}

}  // namespace

bool indexZipArchive(std::span<const std::uint8_t> archive, std::string_view prefix, ZipIndex& index) {
    // Clearing first means that a refused archive leaves an empty index, not the entries of an
    // earlier one.
    index.clear();
    const std::size_t end = findEndOfCentral(archive);
    if (end == std::string_view::npos) {
        return false;
    }
    const std::uint8_t* record = archive.data() + end;
    const std::uint16_t disk = load_le16(record + 4);
    const std::uint16_t centralDisk = load_le16(record + 6);
    const std::uint16_t entriesHere = load_le16(record + 8);
    const std::uint16_t entryCount = load_le16(record + 10);
    const std::uint32_t centralSize = load_le32(record + 12);
    const std::uint32_t centralOffset = load_le32(record + 16);
    // Split archives and zip64 archives (saturated counts, or a zip64 locator before the record)
    // are not packs.
    if (disk != 0 || centralDisk != 0 || entriesHere != entryCount || entryCount == 0xFFFF ||
        centralSize == 0xFFFFFFFF || centralOffset == 0xFFFFFFFF) {
        return false;
    }
    // The locator would sit in the 20 bytes before the end record; the size test avoids reading
    // ahead of the archive's start.
    if (end >= zip64LocatorSize && load_le32(archive.data() + end - zip64LocatorSize) == zip64LocatorSignature) {
        return false;
    }
    // The directory must end before the end record and be large enough for its claimed entries:
    // three need at least 138 bytes. This also stops a false count from inflating the reservation
    // below.
    if (!inside(archive, centralOffset, centralSize) || std::uint64_t{centralOffset} + centralSize > end ||
        std::uint64_t{entryCount} * centralHeaderSize > centralSize) {
        return false;
    }
    index.reserve(entryCount);
    const std::span<const std::uint8_t> central = archive.subspan(centralOffset, centralSize);
    std::size_t at = 0;
    std::string name;
    for (std::uint32_t i = 0; i < entryCount; i++) {
        // `at` never passes the directory's end, because each record's full size is checked before
        // it is added, so the subtraction cannot wrap.
        if (central.size() - at < centralHeaderSize || load_le32(central.data() + at) != centralHeaderSignature) {
            index.clear();
            return false;
        }
        const std::uint8_t* header = central.data() + at;
        const std::uint16_t flags = load_le16(header + 8);
        const std::uint16_t method = load_le16(header + 10);
        const std::uint32_t crc = load_le32(header + 16);
        const std::uint32_t compressedSize = load_le32(header + 20);
        const std::uint32_t uncompressedSize = load_le32(header + 24);
        const std::size_t nameLength = load_le16(header + 28);
        const std::size_t extraLength = load_le16(header + 30);
        const std::size_t commentLength = load_le16(header + 32);
        const std::uint16_t startDisk = load_le16(header + 34);
        const std::uint32_t externalAttributes = load_le32(header + 38);
        const std::uint32_t localOffset = load_le32(header + 42);
        const std::size_t recordSize = centralHeaderSize + nameLength + extraLength + commentLength;
        // Saturated sizes or offsets mean that the real values are in a zip64 extra field, which
        // is not read here; the whole archive is refused.
        if (recordSize > central.size() - at || startDisk != 0 || compressedSize == 0xFFFFFFFF ||
            uncompressedSize == 0xFFFFFFFF || localOffset == 0xFFFFFFFF) {
            index.clear();
            return false;
        }
        // Advancing before the filters lets every `continue` below go on to the next record.
        at += recordSize;
        name.assign(reinterpret_cast<const char*>(header + centralHeaderSize), nameLength);
        // Slashes are unified before the directory and prefix tests, so "t\a.dds" still matches
        // the prefix "t/".
        std::replace(name.begin(), name.end(), '\\', '/');
        const bool directory = name.empty() || name.back() == '/' || (externalAttributes & dosDirectoryAttribute) != 0;
        // An encrypted entry cannot be read here: listing it would hand out its cipher text.
        if (directory || (flags & encryptedFlag) != 0 || uncompressedSize > zipEntrySizeLimit) {
            continue;
        }
        if (!prefix.empty()) {
            // A name equal to the prefix is dropped too, since stripping it would leave an empty
            // key. With prefix "t/", "t/a.dds" is listed as "a.dds".
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
                continue;
            }
            name.erase(0, prefix.size());
        }
        ZipCompression compression;
        switch (method) {
        case 0: compression = ZipCompression::Stored; break;
        case 8: compression = ZipCompression::Deflate; break;
        case 93: compression = ZipCompression::Zstd; break;
        default: continue;
        }
        // The local offset is stored unchecked; readZipEntry tests it before use.
        index.insert_or_assign(name, ZipEntry{localOffset, compressedSize, uncompressedSize, crc, compression});
    }
    return true;
}

bool readZipEntry(std::span<const std::uint8_t> archive, const ZipEntry& entry, std::uint8_t* buffer,
                  std::size_t size) noexcept {
    if (size < entry.uncompressedSize || !inside(archive, entry.localHeaderOffset, localHeaderSize)) {
        return false;
    }
    const std::uint8_t* header = archive.data() + entry.localHeaderOffset;
    if (load_le32(header) != localHeaderSignature) {
        return false;
    }
    // Only the name and extra lengths of the local header are read: the central record holds the rest.
    const std::uint64_t dataOffset =
        entry.localHeaderOffset + localHeaderSize + load_le16(header + 26) + load_le16(header + 28);
    // A header at 100 with a 5-byte name and a 4-byte extra field puts the data at 100 + 30 + 5 +
    // 4 = 139.
    if (!inside(archive, dataOffset, entry.compressedSize)) {
        return false;
    }
    const std::uint8_t* data = archive.data() + dataOffset;
    switch (entry.compression) {
    case ZipCompression::Stored:
        // The copy length is the uncompressed size, which the archive may state differently from
        // the compressed size checked above, so it needs its own range test.
        if (!inside(archive, dataOffset, entry.uncompressedSize)) {
            return false;
        }
        // An empty entry may come with a null buffer, which memcpy must not be given even for zero
        // bytes.
        if (entry.uncompressedSize != 0) {
            std::memcpy(buffer, data, entry.uncompressedSize);
        }
        return true;
    case ZipCompression::Deflate: return inflateRaw(data, entry.compressedSize, buffer, entry.uncompressedSize);
    case ZipCompression::Zstd: {
        std::uint8_t none = 0;
        const std::size_t produced = ZSTD_decompress(entry.uncompressedSize == 0 ? &none : buffer,
                                                     entry.uncompressedSize, data, entry.compressedSize);
        // A frame that would overrun the given size is an error, and one that yields less fails
        // the comparison.
        return !ZSTD_isError(produced) && produced == entry.uncompressedSize;
    }
    }
    // Reached only when `compression` holds a value outside the enumerators.
    return false;
}

}  // namespace Kiln
