#pragma once
// Counts the program's allocations through replaced global new and delete, for benchmarks whose
// steady state must allocate nothing. Include it from one file of a benchmark program only: the
// replacements are that program's.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace zvk::bench {

inline std::atomic<std::uint64_t> allocations{0};

}  // namespace zvk::bench

// The replacements below are one matched pair over malloc and free, which GCC cannot see through
// at the call sites it inlines them into.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    zvk::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
