// Arbitrary bytes as a pack's zip archive: the index must be built or refused, and every listed
// entry loaded or refused, never read outside the archive. The archive is read in place from an
// exactly sized heap copy, whose end the address sanitizer guards (a mapping would hide an
// over-read up to its page's end).
//
// The first byte chooses: bit 0, a base directory; bit 1, the rest is taken as raw archive bytes,
// else as a recipe for the test writer (entries with real deflate and Zstandard streams, false
// sizes and patched bytes), so that most inputs reach the entry records and the decompressors.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "render/resources/testing/zip_writer.h"
#include "render/resources/zip_reader.h"

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;

    bool empty() const { return size == 0; }
    std::uint32_t take(std::size_t bytes) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes && size > 0; i++, data++, size--) {
            value |= static_cast<std::uint32_t>(*data) << (8 * i);
        }
        return value;
    }
    std::string text(std::size_t length) {
        std::string out;
        while (length-- > 0 && size > 0) {
            out.push_back(static_cast<char>(take(1)));
        }
        return out;
    }
};

std::string recipeArchive(Input input) {
    Kiln::ZipWriter writer;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> patches;
    while (!input.empty()) {
        const std::uint32_t step = input.take(1);
        if ((step & 0x80) != 0) {
            const std::uint32_t at = input.take(2);
            patches.emplace_back(at, static_cast<std::uint8_t>(input.take(1)));
            continue;
        }
        Kiln::ZipWriterEntry entry;
        constexpr std::uint16_t methods[] = {0, 8, 93, 12};
        entry.method = methods[step & 3];
        entry.flags = (step & 0x20) != 0 ? 1 : 0;
        entry.externalAttributes = (step & 0x40) != 0 ? 0x10 : 0;
        const std::size_t nameLength = input.take(1) % 12;
        const std::size_t contentLength = input.take(2) % 8192;
        entry.name = (step & 0x10) != 0 ? "t/" + input.text(nameLength) : input.text(nameLength);
        entry.contents = input.text(contentLength);
        if ((step & 4) != 0) {
            entry.data = entry.contents;  // the bytes as the stream, whatever they are
        }
        if ((step & 8) != 0) {
            entry.centralUncompressedSize = input.take(4);
        }
        writer.add(entry);
    }
    std::string archive = writer.finish();
    for (const auto& [at, value] : patches) {
        if (!archive.empty()) {
            archive[at % archive.size()] = static_cast<char>(value);
        }
    }
    return archive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    std::vector<std::uint8_t> bytes;
    if ((mode & 2) != 0) {
        bytes.assign(data + 1, data + size);
    } else {
        const std::string archive = recipeArchive({data + 1, size - 1});
        bytes.assign(archive.begin(), archive.end());
    }
    const std::span<const std::uint8_t> archive(bytes);
    Kiln::ZipIndex index;
    if (!Kiln::indexZipArchive(archive, (mode & 1) != 0 ? "t/" : "", index)) {
        return 0;
    }
    std::vector<std::uint8_t> buffer;
    for (const auto& [name, entry] : index) {
        if (entry.uncompressedSize > Kiln::zipEntrySizeLimit || name.empty() || name.back() == '/') {
            __builtin_trap();
        }
        // A claim far beyond what the input could decompress to would only allocate.
        if (entry.uncompressedSize > std::uint64_t{8} << 20) {
            continue;
        }
        buffer.resize(entry.uncompressedSize);
        Kiln::readZipEntry(archive, entry, buffer.data(), buffer.size());
        if (!buffer.empty()) {
            Kiln::readZipEntry(archive, entry, buffer.data(), buffer.size() - 1);
        }
    }
    return 0;
}
