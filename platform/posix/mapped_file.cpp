#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zvk::platform {

int open_read_only(const std::filesystem::path& path, unsigned long& error) noexcept {
    int file = -1;
    do {
        file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (file < 0 && errno == EINTR);
    if (file < 0) {
        error = static_cast<unsigned long>(errno);
    }
    return file;
}

bool file_size(int file, std::int64_t& size, unsigned long& error) noexcept {
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        error = static_cast<unsigned long>(errno);
        return false;
    }
    size = static_cast<std::int64_t>(status.st_size);
    return true;
}

const std::uint8_t* map_read_only(int file, std::int64_t size, unsigned long& error) noexcept {
    if (size <= 0) {
        error = EINVAL;
        return nullptr;
    }
    void* view = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, file, 0);
    if (view == MAP_FAILED) {
        error = static_cast<unsigned long>(errno);
        return nullptr;
    }
    return static_cast<const std::uint8_t*>(view);
}

void unmap_read_only(const std::uint8_t* view, std::int64_t size) noexcept {
    if (view != nullptr) {
        ::munmap(const_cast<std::uint8_t*>(view), static_cast<std::size_t>(size));
    }
}

void close_file(int file) noexcept {
    if (file >= 0) {
        ::close(file);
    }
}

}  // namespace zvk::platform
