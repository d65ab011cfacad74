#pragma once
// Shared-memory objects and their views: the same memory seen at several fixed addresses.

#include <cstddef>

#include "platform/virtual_memory.h"

namespace zvk::platform {

/// An anonymous shared-memory object of fixed size, zero-filled; closed by its destructor.
/// Views stay valid after it is closed.
class SharedMemory {
public:
    /// False (and an empty object) when the system refuses; `name` labels it for diagnostics.
    static bool create(const char* name, std::size_t size, SharedMemory& out) noexcept;

    SharedMemory() noexcept = default;
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    bool is_open() const noexcept { return m_handle >= 0; }
    std::size_t size() const noexcept { return m_size; }
    void close() noexcept;

    /// Maps the object's first `size` bytes at exactly `address`, which must lie inside a
    /// reservation of the caller (the view replaces that part of it).
    bool map_view_at(void* address, std::size_t size, PageAccess access) const noexcept;

private:
    int m_handle = -1;
    std::size_t m_size = 0;
};

/// Gives a view (or committed memory) back to the reservation it was made in: the range stays
/// reserved without access.
bool unmap_view(void* address, std::size_t size) noexcept;

}  // namespace zvk::platform
