#include "render/rhi/d3d12/descriptor_range_allocator.h"

#include <iterator>

namespace rhi::d3d12 {

DescriptorRangeAllocator::DescriptorRangeAllocator(std::uint32_t capacity)
    : m_capacity(capacity), m_freeCount(capacity) {
    if (capacity > 0) {
        insertRange(0, capacity);
    }
}

void DescriptorRangeAllocator::insertRange(std::uint32_t offset, std::uint32_t count) {
    const auto bySize = m_bySize.emplace(count, offset);
    m_byOffset.emplace(offset, FreeRange{count, bySize});
}

std::uint32_t DescriptorRangeAllocator::allocate(std::uint32_t count) {
    std::lock_guard lock(m_mutex);
    if (m_freeCount < count || m_bySize.empty()) {
        return noRange;
    }
    const auto best = m_bySize.lower_bound(count);
    if (best == m_bySize.end()) {
        return noRange;
    }
    const std::uint32_t offset = best->second;
    const std::uint32_t length = best->first;
    m_bySize.erase(best);
    m_byOffset.erase(offset);
    if (length > count) {
        insertRange(offset + count, length - count);
    }
    m_freeCount -= count;
    return offset;
}

void DescriptorRangeAllocator::free(std::uint32_t offset, std::uint32_t count) {
    if (count == 0) {
        return;
    }
    std::lock_guard lock(m_mutex);
    m_freeCount += count;
    std::uint32_t first = offset;
    std::uint32_t length = count;
    auto next = m_byOffset.upper_bound(offset);
    if (next != m_byOffset.begin()) {
        const auto previous = std::prev(next);
        if (previous->first + previous->second.count == offset) {
            first = previous->first;
            length += previous->second.count;
            m_bySize.erase(previous->second.bySize);
            m_byOffset.erase(previous);
        }
    }
    if (next != m_byOffset.end() && next->first == first + length) {
        length += next->second.count;
        m_bySize.erase(next->second.bySize);
        m_byOffset.erase(next);
    }
    insertRange(first, length);
}

std::uint32_t DescriptorRangeAllocator::freeCount() const {
    std::lock_guard lock(m_mutex);
    return m_freeCount;
}

std::size_t DescriptorRangeAllocator::freeRangeCount() const {
    std::lock_guard lock(m_mutex);
    return m_byOffset.size();
}

}  // namespace rhi::d3d12
