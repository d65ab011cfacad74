/*
 * Keeps the free ranges of a heap in tables indexed by descriptor and by count. allocate finds the
 * smallest sufficient count through the bitmap, unlinks the oldest range of that count and links
 * back what is left over; free unlinks the free neighbours and links one merged range. link and
 * unlink keep tables, lists, bitmap and range count in step, but leave m_freeCount to their
 * callers, who also hold the mutex.
 */
#include "render/rhi/d3d12/descriptor_range_allocator.h"

#include <bit>

namespace rhi::d3d12 {

DescriptorRangeAllocator::DescriptorRangeAllocator(std::uint32_t capacity)
    : m_capacity(capacity),
      m_countAt(capacity, 0),
      m_startOf(capacity, none),
      m_next(capacity, none),
      m_previous(capacity, none),
      m_head(std::size_t{capacity} + 1, none),
      m_tail(std::size_t{capacity} + 1, none),
      m_classBits((std::size_t{capacity} + 1 + 63) / 64, 0),
      m_classWords((m_classBits.size() + 63) / 64, 0) {
    // Counts run from 0 to capacity, hence the + 1 in the table sizes. An empty heap links
    // nothing, as link needs a count of at least 1 to find the last index.
    if (capacity > 0) {
        link(0, capacity);
        m_freeCount = capacity;
    }
}

void DescriptorRangeAllocator::setClassBit(std::uint32_t count, bool set) {
    const std::size_t word = count / 64;
    const std::uint64_t bit = std::uint64_t{1} << (count % 64);
    if (set) {
        m_classBits[word] |= bit;
        m_classWords[word / 64] |= std::uint64_t{1} << (word % 64);
    } else {
        m_classBits[word] &= ~bit;
        // The upper bit covers 64 counts, so it may go only when the last of them has no free
        // range.
        if (m_classBits[word] == 0) {
            m_classWords[word / 64] &= ~(std::uint64_t{1} << (word % 64));
        }
    }
}

void DescriptorRangeAllocator::link(std::uint32_t offset, std::uint32_t count) {
    m_countAt[offset] = count;
    // Only the two ends of a range are recorded, which is all that merging looks at.
    m_startOf[offset + count - 1] = offset;
    m_next[offset] = none;
    m_previous[offset] = m_tail[count];
    if (m_tail[count] == none) {
        m_head[count] = offset;
        setClassBit(count, true);
    } else {
        m_next[m_tail[count]] = offset;
    }
    m_tail[count] = offset;
    m_rangeCount++;
}

void DescriptorRangeAllocator::unlink(std::uint32_t offset) {
    // Read first, because the entry is cleared below and the list and the last index both depend
    // on it.
    const std::uint32_t count = m_countAt[offset];
    const std::uint32_t next = m_next[offset];
    const std::uint32_t previous = m_previous[offset];
    (previous == none ? m_head[count] : m_next[previous]) = next;
    (next == none ? m_tail[count] : m_previous[next]) = previous;
    if (m_head[count] == none) {
        setClassBit(count, false);
    }
    m_countAt[offset] = 0;
    m_startOf[offset + count - 1] = none;
    m_rangeCount--;
}

std::uint32_t DescriptorRangeAllocator::smallestClassAtLeast(std::uint32_t count) const {
    std::size_t word = count / 64;
    if (word >= m_classBits.size()) {
        return none;
    }
    // Masks off smaller counts. For 65 with only 1, 5000 and 60470 free, word 1 is empty; the
    // second level then finds word 78, whose bit 8 gives 78 * 64 + 8 = 5000.
    const std::uint64_t here = m_classBits[word] & (~std::uint64_t{0} << (count % 64));
    if (here != 0) {
        return static_cast<std::uint32_t>(word * 64 + std::countr_zero(here));
    }
    word++;
    for (std::size_t group = word / 64; group < m_classWords.size(); group++) {
        std::uint64_t words = m_classWords[group];
        if (group == word / 64) {
            words &= ~std::uint64_t{0} << (word % 64);
        }
        if (words != 0) {
            const std::size_t found = group * 64 + std::countr_zero(words);
            return static_cast<std::uint32_t>(found * 64 + std::countr_zero(m_classBits[found]));
        }
    }
    return none;
}

std::uint32_t DescriptorRangeAllocator::allocate(std::uint32_t count) {
    std::lock_guard lock(m_mutex);
    // With at least one free range, the search for class 1 below cannot come back empty.
    if (m_freeCount < count || m_rangeCount == 0) {
        return noRange;
    }
    if (count == 0) {
        return m_head[smallestClassAtLeast(1)];  // the best fit of nothing takes nothing from it
    }
    const std::uint32_t length = smallestClassAtLeast(count);
    if (length == none) {
        return noRange;
    }
    const std::uint32_t offset = m_head[length];
    unlink(offset);
    if (length > count) {
        // The front is handed out; the remainder joins the end of the list for its new count.
        link(offset + count, length - count);
    }
    m_freeCount -= count;
    return offset;
}

void DescriptorRangeAllocator::free(std::uint32_t offset, std::uint32_t count) {
    // Subtracting avoids the overflow that offset + count could have.
    if (count == 0 || offset >= m_capacity || count > m_capacity - offset) {
        return;  // not a range of this heap
    }
    std::lock_guard lock(m_mutex);
    m_freeCount += count;
    std::uint32_t first = offset;
    std::uint32_t length = count;
    // A free range ending just before this one is absorbed, then the one starting just after. Both
    // are unlinked before the merged range is linked, so no stale ends remain.
    if (offset > 0 && m_startOf[offset - 1] != none) {
        first = m_startOf[offset - 1];
        length += m_countAt[first];
        unlink(first);
    }
    const std::uint32_t end = offset + count;
    if (end < m_capacity && m_countAt[end] != 0) {
        length += m_countAt[end];
        unlink(end);
    }
    link(first, length);
}

std::uint32_t DescriptorRangeAllocator::freeCount() const {
    std::lock_guard lock(m_mutex);
    return m_freeCount;
}

std::size_t DescriptorRangeAllocator::freeRangeCount() const {
    std::lock_guard lock(m_mutex);
    return m_rangeCount;
}

}  // namespace rhi::d3d12
