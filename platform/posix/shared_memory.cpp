#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <utility>

namespace zvk::platform {

bool InheritableMemory::create(std::size_t size, InheritableMemory& out) noexcept {
    out.close();
    // Close-on-exec: the child start clears the flag for the children it is handed to, so no
    // other program started by this process sees the object.
    const int fd = ::memfd_create("zvk-child-token", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    // Numbers 0 to 2 are the standard streams a child start replaces; keep clear of them.
    int handle = fd;
    if (fd <= 2) {
        handle = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        if (handle < 0) return false;
    }
    if (::ftruncate(handle, static_cast<off_t>(size)) != 0) {
        ::close(handle);
        return false;
    }
    out.m_handle = handle;
    out.m_size = size;
    return true;
}

InheritableMemory::InheritableMemory(InheritableMemory&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_size(std::exchange(other.m_size, 0)) {}

InheritableMemory& InheritableMemory::operator=(InheritableMemory&& other) noexcept {
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, -1);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

InheritableMemory::~InheritableMemory() { close(); }

void InheritableMemory::close() noexcept {
    if (m_handle >= 0) ::close(m_handle);
    m_handle = -1;
    m_size = 0;
}

bool InheritableMemory::write(std::span<const std::uint8_t> bytes) noexcept {
    if (m_handle < 0 || bytes.size() > m_size || bytes.empty()) return false;
    void* view = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, m_handle, 0);
    if (view == MAP_FAILED) return false;
    std::memcpy(view, bytes.data(), bytes.size());
    ::munmap(view, bytes.size());
    return true;
}

bool read_inherited_memory(std::uint64_t handle, std::span<std::uint8_t> out) noexcept {
    if (handle == 0 || handle > static_cast<std::uint64_t>(INT_MAX) || out.empty()) return false;
    const int fd = static_cast<int>(handle);
    // Inherited means open here without close-on-exec: a descriptor the process opened for
    // itself carries the flag.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) != 0) return false;
    // Seals exist only on memory-backed objects, so a regular file or a pipe is refused.
    if (::fcntl(fd, F_GET_SEALS) < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) < out.size()) return false;
    void* view = ::mmap(nullptr, out.size(), PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return false;
    std::memcpy(out.data(), view, out.size());
    ::munmap(view, out.size());
    return true;
}

}  // namespace zvk::platform
