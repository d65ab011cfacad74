#include "platform/write_watch.h"

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace zvk::platform {
namespace {

// Newer than the system headers this builds against (Linux 6.7's pagemap scan and 6.7's
// asynchronous write protection): the kernel's own values.
constexpr std::uint64_t feature_wp_unpopulated = 1u << 13;
constexpr std::uint64_t feature_wp_async = 1u << 15;
constexpr std::uint64_t page_is_written = 1u << 1;
constexpr std::uint64_t scan_wp_matching = 1u << 0;   // protect the pages it reports again
constexpr std::uint64_t scan_check_wp_async = 1u << 1;  // refuse ranges without asynchronous protection

struct PageRegion {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t categories;
};

struct ScanArgument {
    std::uint64_t size;
    std::uint64_t flags;
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t walk_end;
    std::uint64_t vec;
    std::uint64_t vec_len;
    std::uint64_t max_pages;
    std::uint64_t category_inverted;
    std::uint64_t category_mask;
    std::uint64_t category_anyof_mask;
    std::uint64_t return_mask;
};

constexpr unsigned long pagemap_scan = _IOWR('f', 16, ScanArgument);
constexpr std::size_t host_page = 4096;

bool page_aligned(std::uintptr_t value) noexcept { return value % host_page == 0; }

}  // namespace

WriteWatch::WriteWatch(int watch, int pagemap, std::uintptr_t base, std::size_t size) noexcept
    : m_watch(watch), m_pagemap(pagemap), m_base(base), m_size(size) {}

WriteWatch::~WriteWatch() {
    // Closing the descriptor ends the protection of every page it registered.
    ::close(m_pagemap);
    ::close(m_watch);
}

std::unique_ptr<WriteWatch> WriteWatch::open(void* base, std::size_t size) noexcept {
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    if (base == nullptr || size == 0 || !page_aligned(start) || !page_aligned(size)) return nullptr;
    // User-mode faults only: an unprivileged process may have no other kind. Asynchronous
    // protection never delivers a fault to us, and the kernel's own writes still mark pages.
    const int watch = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK | UFFD_USER_MODE_ONLY));
    if (watch < 0) return nullptr;
    uffdio_api api{};
    api.api = UFFD_API;
    api.features = feature_wp_async | feature_wp_unpopulated | UFFD_FEATURE_WP_HUGETLBFS_SHMEM;
    uffdio_register range{};
    range.range = {start, size};
    range.mode = UFFDIO_REGISTER_MODE_WP;
    uffdio_writeprotect protect{};
    protect.range = {start, size};
    protect.mode = UFFDIO_WRITEPROTECT_MODE_WP;
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0 || ::ioctl(watch, UFFDIO_API, &api) != 0 || ::ioctl(watch, UFFDIO_REGISTER, &range) != 0 ||
        ::ioctl(watch, UFFDIO_WRITEPROTECT, &protect) != 0) {
        if (pagemap >= 0) ::close(pagemap);
        ::close(watch);
        return nullptr;
    }
    return std::unique_ptr<WriteWatch>(new WriteWatch(watch, pagemap, start, size));
}

bool WriteWatch::take_written(std::vector<WrittenPages>& out) noexcept {
    const std::size_t kept = out.size();
    std::array<PageRegion, 64> regions{};
    std::uint64_t cursor = m_base;
    const std::uint64_t end = m_base + m_size;
    try {
        while (cursor < end) {
            ScanArgument scan{};
            scan.size = sizeof scan;
            scan.flags = scan_wp_matching | scan_check_wp_async;
            scan.start = cursor;
            scan.end = end;
            scan.vec = reinterpret_cast<std::uintptr_t>(regions.data());
            scan.vec_len = regions.size();
            scan.category_mask = page_is_written;
            scan.return_mask = page_is_written;
            const long found = ::ioctl(m_pagemap, pagemap_scan, &scan);
            if (found < 0 || scan.walk_end <= cursor || scan.walk_end > end) {
                out.resize(kept);
                return false;
            }
            for (long i = 0; i < found; ++i) {
                const PageRegion& r = regions[static_cast<std::size_t>(i)];
                if (r.start < cursor || r.end > scan.walk_end || r.start >= r.end) {
                    out.resize(kept);
                    return false;
                }
                out.push_back({static_cast<std::size_t>(r.start - m_base), static_cast<std::size_t>(r.end - m_base)});
            }
            cursor = scan.walk_end;
        }
    } catch (...) {
        out.resize(kept);
        return false;
    }
    if (m_first) {
        // The pages as they stood before the watch began are unknown to the caller.
        m_first = false;
        out.resize(kept);
        out.push_back({0, m_size});
    }
    return true;
}

}  // namespace zvk::platform
