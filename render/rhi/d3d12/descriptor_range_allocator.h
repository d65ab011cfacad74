#pragma once
// Hands out ranges of one descriptor heap. Best fit by count, first-inserted among equal
// counts; freed ranges merge with free neighbours so free space never fragments needlessly.
// Descriptor sets and framebuffers come and go on several threads, so it locks itself.

#include <cstdint>
#include <map>
#include <mutex>

namespace rhi::d3d12 {

class DescriptorRangeAllocator {
public:
    static constexpr std::uint32_t noRange = 0xFFFFFFFF;

    explicit DescriptorRangeAllocator(std::uint32_t capacity);

    /// The first index of `count` free descriptors, or noRange.
    std::uint32_t allocate(std::uint32_t count);
    /// Gives back a range that allocate handed out.
    void free(std::uint32_t offset, std::uint32_t count);

    std::uint32_t capacity() const { return m_capacity; }
    std::uint32_t freeCount() const;
    std::size_t freeRangeCount() const;

private:
    using SizeMap = std::multimap<std::uint32_t, std::uint32_t>;  // count -> first index
    struct FreeRange {
        std::uint32_t count;
        SizeMap::iterator bySize;
    };
    void insertRange(std::uint32_t offset, std::uint32_t count);

    std::uint32_t m_capacity;
    std::uint32_t m_freeCount;
    std::map<std::uint32_t, FreeRange> m_byOffset;
    // multimap insertion keeps equal keys in insertion order, which the best fit relies on.
    SizeMap m_bySize;
    mutable std::mutex m_mutex;
};

}  // namespace rhi::d3d12
