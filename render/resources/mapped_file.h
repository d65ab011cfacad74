#pragma once
// A read-only view of a whole file, in which a texture pack's archive is read in place.

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace Kiln {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile() { close(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    /// Reports the first failing step on `errors` and leaves everything closed.
    bool open(const std::filesystem::path& path, std::FILE* errors = stderr);
    void close();
    std::int64_t size() const { return fileSize; }

    int fileHandle = -1;  // -1: none
    bool mapped = false;  // the mapping; on this system it is the view itself
    const std::uint8_t* view = nullptr;
    std::int64_t fileSize = 0;
};

}  // namespace Kiln
