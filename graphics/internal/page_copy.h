#pragma once
// Page-granular compare-and-copy, the one way the graphics bridge brings one image up to another:
// an unchanged page costs a compare and no write.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zvk::graphics::internal {

inline constexpr std::size_t page_size = 4096;

/// Copies every page of `length` bytes (the last one may be shorter) that differs, and hands each
/// copied page's [begin, end) relative to the start to `on_copied`. Same memory copies nothing.
template <typename OnCopied>
void copy_differing_pages(const std::uint8_t* source, std::uint8_t* destination, std::size_t length,
                          OnCopied&& on_copied) {
    if (source == destination) return;
    for (std::size_t begin = 0; begin < length; begin += page_size) {
        const std::size_t size = std::min(page_size, length - begin);
        if (std::memcmp(source + begin, destination + begin, size) == 0) continue;
        std::memcpy(destination + begin, source + begin, size);
        on_copied(begin, begin + size);
    }
}

inline void copy_differing_pages(const std::uint8_t* source, std::uint8_t* destination, std::size_t length) {
    copy_differing_pages(source, destination, length, [](std::size_t, std::size_t) {});
}

}  // namespace zvk::graphics::internal
