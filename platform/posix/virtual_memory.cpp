#include "platform/virtual_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zvk::platform {
namespace {

int protection_of(PageAccess access) noexcept {
    switch (access) {
    case PageAccess::read_only:
        return PROT_READ;
    case PageAccess::read_write:
        return PROT_READ | PROT_WRITE;
    case PageAccess::none:
        break;
    }
    return PROT_NONE;
}

constexpr int reserve_flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

}  // namespace

std::size_t page_size() noexcept {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void* reserve_memory(std::size_t size) noexcept {
    void* memory = mmap(nullptr, size, PROT_NONE, reserve_flags, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

bool reserve_memory_at(void* address, std::size_t size) noexcept {
    void* memory = mmap(address, size, PROT_NONE, reserve_flags | MAP_FIXED_NOREPLACE, -1, 0);
    if (memory == MAP_FAILED) return false;
    if (memory != address) {  // a kernel without MAP_FIXED_NOREPLACE takes it as a hint
        munmap(memory, size);
        return false;
    }
    return true;
}

bool commit_memory_at(void* address, std::size_t size, PageAccess access) noexcept {
    void* memory = mmap(address, size, protection_of(access), MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    return memory == address;
}

bool decommit_memory(void* address, std::size_t size) noexcept {
    void* memory = mmap(address, size, PROT_NONE, reserve_flags | MAP_FIXED, -1, 0);
    return memory == address;
}

bool protect_memory(void* address, std::size_t size, PageAccess access) noexcept {
    return mprotect(address, size, protection_of(access)) == 0;
}

bool release_memory(void* address, std::size_t size) noexcept { return munmap(address, size) == 0; }

bool query_memory_region(std::uintptr_t address, MemoryRegion& region) noexcept {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return false;
    // The maps are sorted by address: the first mapping ending above `address` either holds it
    // or bounds the free gap that holds it.
    char line[512];
    std::uintptr_t gap_start = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        if (std::strchr(line, '\n') == nullptr) {  // an overlong path: skip the rest of the line
            int c;
            while ((c = std::fgetc(maps)) != EOF && c != '\n') {
            }
        }
        char* cursor = line;
        const std::uintptr_t start = std::strtoull(cursor, &cursor, 16);
        if (*cursor != '-') continue;
        const std::uintptr_t end = std::strtoull(cursor + 1, &cursor, 16);
        if (end <= address) {
            gap_start = end;
            continue;
        }
        if (start <= address) {
            while (*cursor == ' ') ++cursor;
            region = MemoryRegion{start, end, false, cursor[0] == 'r', cursor[0] != '\0' && cursor[1] == 'w'};
        } else {
            region = MemoryRegion{gap_start, start, true, false, false};
        }
        found = true;
        break;
    }
    const bool read_error = std::ferror(maps) != 0;
    std::fclose(maps);
    if (read_error) return false;
    if (!found) region = MemoryRegion{gap_start, UINTPTR_MAX, true, false, false};
    return true;
}

bool is_memory_readable(const void* address, std::size_t size) noexcept {
    // The kernel copies for us and reports an unreadable source instead of faulting.
    unsigned char scratch[64];
    auto cursor = reinterpret_cast<std::uintptr_t>(address);
    while (size > 0) {
        const std::size_t chunk = size < sizeof scratch ? size : sizeof scratch;
        iovec local{scratch, chunk};
        iovec remote{reinterpret_cast<void*>(cursor), chunk};
        if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(chunk)) return false;
        cursor += chunk;
        size -= chunk;
    }
    return true;
}

}  // namespace zvk::platform
