#include "render/rhi/block_suballocator.h"

namespace rhi {

namespace {

// Nothing when rounding up would pass the end of the 64-bit range.
std::optional<std::uint64_t> alignUp(std::uint64_t value, std::uint64_t alignment) {
    const std::uint64_t mask = alignment - 1;
    if (value > UINT64_MAX - mask) {
        return std::nullopt;
    }
    return (value + mask) & ~mask;
}

bool samePage(std::uint64_t a, std::uint64_t b, std::uint64_t granularity) {
    return (a & ~(granularity - 1)) == (b & ~(granularity - 1));
}

}  // namespace

BlockSuballocator::BlockSuballocator(std::uint64_t size, bool linear) : m_size(size), m_linear(linear) {}

std::optional<std::uint64_t> BlockSuballocator::placeInGap(std::uint64_t gapBegin, std::uint64_t gapEnd,
                                                           const Range* previous, std::uint64_t previousEnd,
                                                           const Range* next, std::uint64_t nextOffset,
                                                           std::uint64_t size, std::uint64_t alignment,
                                                           std::uint64_t granularity,
                                                           SuballocationKind kind) const {
    std::optional<std::uint64_t> start = alignUp(gapBegin, alignment);
    if (!start) {
        return std::nullopt;
    }
    if (previous != nullptr && granularity > 1 && previous->kind != kind &&
        samePage(previousEnd - 1, *start, granularity)) {
        start = alignUp(*start, granularity);
        if (!start) {
            return std::nullopt;
        }
    }
    if (*start > gapEnd || gapEnd - *start < size) {
        return std::nullopt;
    }
    const std::uint64_t end = *start + size;
    if (next != nullptr && granularity > 1 && next->kind != kind && samePage(end - 1, nextOffset, granularity)) {
        return std::nullopt;
    }
    return start;
}

std::optional<std::uint64_t> BlockSuballocator::allocate(std::uint64_t size, std::uint64_t alignment,
                                                         std::uint64_t granularity, SuballocationKind kind) {
    size = size == 0 ? 1 : size;
    alignment = alignment == 0 ? 1 : alignment;
    granularity = granularity == 0 ? 1 : granularity;
    if (size > m_size) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> placed;
    if (m_linear || m_used.empty()) {
        const Range* last = m_used.empty() ? nullptr : &m_used.rbegin()->second;
        const std::uint64_t lastEnd = m_used.empty() ? 0 : m_used.rbegin()->first + last->size;
        placed = placeInGap(lastEnd, m_size, last, lastEnd, nullptr, 0, size, alignment, granularity, kind);
    } else {
        std::uint64_t gapBegin = 0;
        const Range* previous = nullptr;
        for (const auto& [offset, range] : m_used) {
            placed = placeInGap(gapBegin, offset, previous, gapBegin, &range, offset, size, alignment, granularity,
                                kind);
            if (placed) {
                break;
            }
            previous = &range;
            gapBegin = offset + range.size;
        }
        if (!placed) {
            placed = placeInGap(gapBegin, m_size, previous, gapBegin, nullptr, 0, size, alignment, granularity, kind);
        }
    }
    if (placed) {
        m_used.emplace(*placed, Range{size, kind});
        m_usedBytes += size;
    }
    return placed;
}

void BlockSuballocator::free(std::uint64_t offset) {
    const auto found = m_used.find(offset);
    if (found == m_used.end()) {
        return;
    }
    m_usedBytes -= found->second.size;
    m_used.erase(found);
}

}  // namespace rhi
