#pragma once
// Pages of a mapped range written since the last look, whoever wrote them (this process's threads
// or the kernel on its behalf), read from the system's page tables without a fault per write.
// Linux: userfaultfd's asynchronous write protection and the pagemap scan; Windows would use
// GetWriteWatch over memory allocated with MEM_WRITE_WATCH.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zvk::platform {

/// [begin, end) byte offsets from the watched range's start, whole pages.
struct WrittenPages {
    std::size_t begin = 0;
    std::size_t end = 0;
};

class WriteWatch {
public:
    /// Watches `size` bytes at `base` (both page aligned, the range mapped read-write); every page
    /// counts as written at the first look. Null when the system refuses or lacks the facility:
    /// the caller must then treat every page as written, always.
    static std::unique_ptr<WriteWatch> open(void* base, std::size_t size) noexcept;
    ~WriteWatch();
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    /// Appends the pages written since the last call, in address order, and watches them again.
    /// False when the look failed (nothing reliable was learnt): every page must count as written.
    bool take_written(std::vector<WrittenPages>& out) noexcept;

private:
    WriteWatch(int watch, int pagemap, std::uintptr_t base, std::size_t size) noexcept;
    int m_watch;
    int m_pagemap;
    std::uintptr_t m_base;
    std::size_t m_size;
    bool m_first = true;
};

}  // namespace zvk::platform
