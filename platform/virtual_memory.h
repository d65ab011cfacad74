#pragma once
// Address-space reservations: ranges held without access, committed piece by piece, and the
// page protection of what is committed.

#include <cstddef>
#include <cstdint>

namespace zvk::platform {

enum class PageAccess : std::uint8_t {
    none = 0,
    read_only = 1,
    read_write = 2,
};

/// The host page size (4 KiB on every supported machine).
std::size_t page_size() noexcept;

/// Reserves `size` bytes without access at any address; null on failure.
void* reserve_memory(std::size_t size) noexcept;
/// Reserves `size` bytes without access exactly at `address`; false when anything is in the way.
bool reserve_memory_at(void* address, std::size_t size) noexcept;
/// Commits zeroed private memory at exactly `address`, which must lie inside a reservation of
/// the caller (the committed pages replace that part of it).
bool commit_memory_at(void* address, std::size_t size, PageAccess access) noexcept;
/// Gives committed pages back to the reservation: the range stays reserved without access.
bool decommit_memory(void* address, std::size_t size) noexcept;
/// Changes the protection of committed pages.
bool protect_memory(void* address, std::size_t size, PageAccess access) noexcept;
/// Gives a reserved, committed or mapped range back to the system.
bool release_memory(void* address, std::size_t size) noexcept;

/// One region of the address space as the walk over a range sees it.
struct MemoryRegion {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;  // one past the last byte
    bool free = false;       // nothing mapped or reserved there
    bool readable = false;
    bool writable = false;
};

/// The region holding `address`: a mapping, or the free gap up to the next one. False when the
/// process's map cannot be read.
bool query_memory_region(std::uintptr_t address, MemoryRegion& region) noexcept;

/// Whether `size` bytes at `address` can be read now (async-signal-safe; no fault is taken).
bool is_memory_readable(const void* address, std::size_t size) noexcept;

}  // namespace zvk::platform
