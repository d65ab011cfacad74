/*
 * Serves the files of a zip archive by name, straight from a mapping of the archive. Opening maps
 * the file, builds an index from entry names to entry records, and keeps both together for the
 * life of the pack. Lookups then go through the index alone, and only load returns to the mapped
 * bytes to decode an entry. The const methods change none of that state, and iterators are
 * positions in the same index, so they must not outlive the pack.
 */
#include <span>

#include "render/resources/file_system.h"
#include "render/resources/mapped_file.h"
#include "render/resources/zip_reader.h"

namespace Kiln {
namespace {

class FileSystemZipIterator final : public FileSystemIteratorImplementation {
public:
    explicit FileSystemZipIterator(ZipIndex::const_iterator position) : m_position(position) {}

    // Refers to the key inside the index, so the position must not be the end.
    const std::string& current() override { return m_position->first; }
    void advance() override { ++m_position; }
    bool equals(const FileSystemIteratorImplementation& other) const override {
        // An iterator of another kind of pack compares unequal. Two zip positions can be compared
        // only when they belong to the same index.
        const auto* zip = dynamic_cast<const FileSystemZipIterator*>(&other);
        return zip != nullptr && m_position == zip->m_position;
    }

private:
    ZipIndex::const_iterator m_position;
};

}  // namespace

struct FileSystemZip::Implementation {
    ZipIndex index;
    std::shared_ptr<FileSystemIteratorImplementation> end;
    std::filesystem::path archivePath;
    MappedFile file;
    // The slash keeps a base of "textures" from also matching "textures.png".
    std::string prefix;  // empty or ending in "/"
    bool valid = false;

    // Valid only while the file stays mapped.
    std::span<const std::uint8_t> archive() const {
        return {file.view, static_cast<std::size_t>(file.size())};
    }
};

FileSystemZip::FileSystemZip(std::unique_ptr<Implementation> implementation)
    : m_implementation(std::move(implementation)) {}

// Defaulted here, where Implementation is complete, as deleting it through a unique_ptr requires.
FileSystemZip::~FileSystemZip() = default;

std::unique_ptr<FileSystemZip> FileSystemZip::open(const std::filesystem::path& archive,
                                                   const std::string& baseDirectory, std::FILE* errors) {
    auto implementation = std::make_unique<Implementation>();
    implementation->archivePath = archive;
    // MappedFile has already reported this failure on `errors`; an archive that cannot be indexed
    // gives null with no message from here.
    if (!implementation->file.open(archive, errors)) {
        return nullptr;
    }
    implementation->prefix = baseDirectory.empty() ? std::string() : baseDirectory + "/";
    implementation->valid = indexZipArchive(implementation->archive(), implementation->prefix, implementation->index);
    if (!implementation->valid) {
        return nullptr;
    }
    // Made once the index is filled, as it is a position in it. Moving the unique_ptr below leaves
    // the index where it is, so the position stays valid.
    implementation->end = std::make_shared<FileSystemZipIterator>(implementation->index.cend());
    return std::unique_ptr<FileSystemZip>(new FileSystemZip(std::move(implementation)));
}

FileSystemIterator FileSystemZip::begin() const {
    // A new object for each call, because copies of a FileSystemIterator share the one they hold.
    return FileSystemIterator(std::make_shared<FileSystemZipIterator>(m_implementation->index.cbegin()));
}

FileSystemIterator FileSystemZip::end() const { return FileSystemIterator(m_implementation->end); }

bool FileSystemZip::load(const std::string& path, std::uint8_t* buffer, std::size_t size) const {
    const auto found = m_implementation->index.find(path);
    return found != m_implementation->index.end() &&
           readZipEntry(m_implementation->archive(), found->second, buffer, size);
}

// Zero means either an absent name or an empty file; exists tells them apart.
std::size_t FileSystemZip::getSize(const std::string& path) const {
    const auto found = m_implementation->index.find(path);
    return found == m_implementation->index.end() ? 0 : static_cast<std::size_t>(found->second.uncompressedSize);
}

bool FileSystemZip::exists(const std::string& path) const { return m_implementation->index.contains(path); }

// Index names are matched exactly, so the path comes back unchanged even when no entry has it.
std::string FileSystemZip::makeCanonical(const std::string& path) const { return path; }

}  // namespace Kiln
