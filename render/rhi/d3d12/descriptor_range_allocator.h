#pragma once
// Hands out ranges of one descriptor heap. Best fit by count, first-inserted among equal
// counts; freed ranges merge with free neighbours so free space never fragments needlessly.
// Descriptor sets and framebuffers come and go on several threads, so it locks itself.

#include <cstdint>
#include <mutex>
#include <vector>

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
    // Heaps are small (at most 65,536 descriptors), so the free ranges are kept in flat tables
    // indexed by descriptor: O(1) neighbour lookup for merging, a FIFO list per exact count for
    // the first-inserted rule, and a two-level bitmap of non-empty counts for the best fit.
    static constexpr std::uint32_t none = 0xFFFFFFFF;
    void link(std::uint32_t offset, std::uint32_t count);    // a new free range, last of its count
    void unlink(std::uint32_t offset);                       // forgets a free range
    std::uint32_t smallestClassAtLeast(std::uint32_t count) const;
    void setClassBit(std::uint32_t count, bool set);

    std::uint32_t m_capacity;
    std::uint32_t m_freeCount = 0;
    std::size_t m_rangeCount = 0;
    std::vector<std::uint32_t> m_countAt;   // by first index: the free range's count, 0 when none starts here
    std::vector<std::uint32_t> m_startOf;   // by last index: the free range's first index, or none
    std::vector<std::uint32_t> m_next;      // by first index: the next range of the same count
    std::vector<std::uint32_t> m_previous;
    std::vector<std::uint32_t> m_head;      // by count: the oldest free range of that count
    std::vector<std::uint32_t> m_tail;
    std::vector<std::uint64_t> m_classBits;    // bit per count with a free range
    std::vector<std::uint64_t> m_classWords;   // bit per non-zero word of m_classBits
    mutable std::mutex m_mutex;
};

}  // namespace rhi::d3d12
