#include "platform/file_mapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace zvk::platform {

bool SharedMemory::create(const char* name, std::size_t size, SharedMemory& out) noexcept {
    out.close();
    const int handle = memfd_create(name, MFD_CLOEXEC);
    if (handle < 0) return false;
    if (ftruncate(handle, static_cast<off_t>(size)) != 0) {
        ::close(handle);
        return false;
    }
    out.m_handle = handle;
    out.m_size = size;
    return true;
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_size(std::exchange(other.m_size, 0)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, -1);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SharedMemory::~SharedMemory() { close(); }

void SharedMemory::close() noexcept {
    if (m_handle >= 0) ::close(m_handle);
    m_handle = -1;
    m_size = 0;
}

bool SharedMemory::map_view_at(void* address, std::size_t size, PageAccess access) const noexcept {
    if (m_handle < 0 || size > m_size) return false;
    const int protection = access == PageAccess::read_write  ? PROT_READ | PROT_WRITE
                           : access == PageAccess::read_only ? PROT_READ
                                                             : PROT_NONE;
    void* view = mmap(address, size, protection, MAP_SHARED | MAP_FIXED, m_handle, 0);
    return view == address;
}

bool unmap_view(void* address, std::size_t size) noexcept { return decommit_memory(address, size); }

}  // namespace zvk::platform
