#pragma once
// Zip archives built in memory, byte by byte, so that tests can make both sound packs and every
// kind of damaged one without binary fixtures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kiln {

struct ZipWriterEntry {
    std::string name{};
    std::string contents{};     // the bytes before compression
    std::uint16_t method = 0;  // 0 stored, 8 raw deflate, 93 Zstandard; any other stores `contents` as is
    std::uint16_t flags = 0;
    std::uint32_t externalAttributes = 0;
    std::string localExtra{};             // the local header's extra field
    std::optional<std::string> data{};    // the stored data in place of the compressed contents
    std::optional<std::uint32_t> centralCompressedSize{};    // in place of the data's size
    std::optional<std::uint32_t> centralUncompressedSize{};  // in place of the contents' size
};

class ZipWriter {
public:
    /// Appends the entry's local header and data; the header's offset in the archive.
    std::uint32_t add(const ZipWriterEntry& entry);
    std::uint32_t add(std::string name, std::string contents, std::uint16_t method = 0);
    /// The archive: the entries, their central directory and its end record.
    std::string finish(std::string_view comment = {}) const;

private:
    std::string m_local;
    std::string m_central;
    std::uint16_t m_count = 0;
};

std::string deflateRaw(std::string_view bytes);
std::string compressZstd(std::string_view bytes);
/// Bytes that compress like an image's: runs and a slow gradient with some noise.
std::string imageLikeBytes(std::size_t size, std::uint32_t seed = 1);

}  // namespace Kiln
