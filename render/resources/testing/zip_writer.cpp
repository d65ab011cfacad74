/*
 * Builds a zip archive in two strings that grow side by side: adding an entry appends its local
 * header and data to one and its central record to the other. Finishing joins the two and appends
 * the end record, whose counts and offsets come from their sizes. The entry's overrides go in
 * unchecked, so the records may disagree with the data. Both compressors throw std::runtime_error
 * when their library reports a failure.
 */
#include "render/resources/testing/zip_writer.h"

#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace Kiln {
namespace {

void put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8 & 0xFF));
}

// The low half goes first, so 0x04034B50 comes out as the bytes 50 4B 03 04.
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::uint32_t crcOf(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

std::uint32_t ZipWriter::add(const ZipWriterEntry& entry) {
    std::string data;
    if (entry.data) {
        data = *entry.data;
    } else if (entry.method == 8) {
        data = deflateRaw(entry.contents);
    } else if (entry.method == 93) {
        data = compressZstd(entry.contents);
    } else {
        data = entry.contents;
    }
    // Taken before anything is appended, since the central record and the caller both need where
    // this header starts.
    const auto offset = static_cast<std::uint32_t>(m_local.size());
    // The checksum and uncompressed size describe `contents` even when `data` replaces the stream.
    const std::uint32_t crc = crcOf(entry.contents);
    const auto compressedSize = static_cast<std::uint32_t>(data.size());
    const auto uncompressedSize = static_cast<std::uint32_t>(entry.contents.size());
    const auto nameLength = static_cast<std::uint32_t>(entry.name.size());

    put32(m_local, 0x04034B50);
    put16(m_local, 20);  // version needed
    put16(m_local, entry.flags);
    put16(m_local, entry.method);
    put16(m_local, 0);       // time
    put16(m_local, 0x5821);  // date: 2024-01-01
    put32(m_local, crc);
    put32(m_local, compressedSize);
    put32(m_local, uncompressedSize);
    put16(m_local, nameLength);
    put16(m_local, static_cast<std::uint32_t>(entry.localExtra.size()));
    m_local += entry.name;
    m_local += entry.localExtra;
    m_local += data;

    put32(m_central, 0x02014B50);
    put16(m_central, 20);  // made by
    put16(m_central, 20);  // version needed
    put16(m_central, entry.flags);
    put16(m_central, entry.method);
    put16(m_central, 0);
    put16(m_central, 0x5821);
    put32(m_central, crc);
    // The overrides reach the central record alone; the local header above keeps the real sizes.
    put32(m_central, entry.centralCompressedSize.value_or(compressedSize));
    put32(m_central, entry.centralUncompressedSize.value_or(uncompressedSize));
    put16(m_central, nameLength);
    // `localExtra` is not repeated here, so the two headers of one entry can differ in length.
    put16(m_central, 0);  // extra
    put16(m_central, 0);  // comment
    put16(m_central, 0);  // start disk
    put16(m_central, 0);  // internal attributes
    put32(m_central, entry.externalAttributes);
    put32(m_central, offset);
    m_central += entry.name;
    m_count++;
    return offset;
}

std::uint32_t ZipWriter::add(std::string name, std::string contents, std::uint16_t method) {
    return add(ZipWriterEntry{.name = std::move(name), .contents = std::move(contents), .method = method});
}

std::string ZipWriter::finish(std::string_view comment) const {
    // Joining into a copy leaves the writer unchanged, so more entries can be added and the
    // archive finished again.
    std::string archive = m_local + m_central;
    put32(archive, 0x06054B50);
    put16(archive, 0);  // this disk
    put16(archive, 0);  // disk of the central directory
    put16(archive, m_count);
    put16(archive, m_count);
    put32(archive, static_cast<std::uint32_t>(m_central.size()));
    // The directory directly follows the local part. One stored 3-byte entry named "a" takes 30 +
    // 1 + 3 = 34 bytes, so its 47-byte directory starts at 34.
    put32(archive, static_cast<std::uint32_t>(m_local.size()));
    put16(archive, static_cast<std::uint32_t>(comment.size()));
    archive += comment;
    return archive;
}

std::string deflateRaw(std::string_view bytes) {
    z_stream stream{};
    // Negative window bits leave out zlib's header and trailer, as zip method 8 requires.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // With room for the worst case, the single Z_FINISH call below can complete the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Ending the stream before the status check frees its state on the throwing path too.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

std::string compressZstd(std::string_view bytes) {
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
    if (ZSTD_isError(size)) {
        throw std::runtime_error("ZSTD_compress failed");
    }
    out.resize(size);
    return out;
}

std::string imageLikeBytes(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; i++) {
        state = state * 1664525u + 1013904223u;
        const auto gradient = static_cast<std::uint32_t>(i / 64);
        // One 4096-byte block in three is flat; elsewhere the value rises by one every 64 bytes.
        // Noise of 0 to 3 comes from the state's high bits. Byte 5000 lies in block 1 with
        // gradient 78, giving 78 to 81.
        out[i] = static_cast<char>(((i / 4096) % 3 == 0 ? 0x40 : gradient) + ((state >> 28) & 3));
    }
    return out;
}

}  // namespace Kiln
