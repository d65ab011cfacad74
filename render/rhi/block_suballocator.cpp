/*
 * Hands out offsets within one block and tracks which ranges are used; it works on numbers alone.
 * A non-linear block also keeps its free gaps in two maps, by size to find a fit and by offset to
 * merge neighbours, and both must change together. Allocation splits a gap and freeing joins it
 * with adjacent ones. A linear block keeps no gaps and places each range after the last used one.
 */
#include "render/rhi/block_suballocator.h"

namespace rhi {

namespace {

// Nothing when rounding up would pass the end of the 64-bit range.
std::optional<std::uint64_t> alignUp(std::uint64_t value, std::uint64_t alignment) {
    // The mask works only for a power-of-two alignment: 13 aligned to 8 gives (13 + 7) & ~7 = 16.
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

BlockSuballocator::BlockSuballocator(std::uint64_t size, bool linear) : m_size(size), m_linear(linear) {
    if (!m_linear && m_size > 0) {
        addGap(0, m_size);
    }
}

void BlockSuballocator::addGap(std::uint64_t offset, std::uint64_t size) {
    m_gapsByOffset.emplace(offset, size);
    m_gapsBySize.emplace(size, offset);
}

// `offset` must be the start of a recorded gap, as the lookup is used unchecked. Several gaps can
// share a size, so the matching entry is picked by offset.
void BlockSuballocator::removeGap(std::uint64_t offset) {
    const auto found = m_gapsByOffset.find(offset);
    auto [first, last] = m_gapsBySize.equal_range(found->second);
    for (auto it = first; it != last; ++it) {
        if (it->second == offset) {
            m_gapsBySize.erase(it);
            break;
        }
    }
    m_gapsByOffset.erase(found);
}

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
    // Ranges of different kinds must not share a granularity page. If the previous range ends at
    // 1000 and pages are 1024 bytes, a start at 1000 moves to 1024. The move happens only when the
    // start is not on a page boundary, so the alignment is smaller than a page and still holds.
    if (previous != nullptr && granularity > 1 && previous->kind != kind &&
        samePage(previousEnd - 1, *start, granularity)) {
        start = alignUp(*start, granularity);
        if (!start) {
            return std::nullopt;
        }
    }
    // Alignment can push the start past the gap's end, so that is tested before the subtraction.
    if (*start > gapEnd || gapEnd - *start < size) {
        return std::nullopt;
    }
    const std::uint64_t end = *start + size;
    // A clash with the next range refuses the gap, since moving the start later would only bring
    // the end closer to it.
    if (next != nullptr && granularity > 1 && next->kind != kind && samePage(end - 1, nextOffset, granularity)) {
        return std::nullopt;
    }
    return start;
}

std::optional<std::uint64_t> BlockSuballocator::allocate(std::uint64_t size, std::uint64_t alignment,
                                                         std::uint64_t granularity, SuballocationKind kind) {
    // A zero-sized request takes one byte, so that it has an offset of its own in `m_used`.
    size = size == 0 ? 1 : size;
    alignment = alignment == 0 ? 1 : alignment;
    granularity = granularity == 0 ? 1 : granularity;
    if (size > m_size) {
        return std::nullopt;
    }
    if (m_linear) {
        const Range* last = m_used.empty() ? nullptr : &m_used.rbegin()->second;
        // Space freed below the last used range stays unavailable. With ranges 0-100 and 100-200,
        // freeing the first still places the next at 200 or later; freeing the second allows 100
        // again.
        const std::uint64_t lastEnd = m_used.empty() ? 0 : m_used.rbegin()->first + last->size;
        const auto placed =
            placeInGap(lastEnd, m_size, last, lastEnd, nullptr, 0, size, alignment, granularity, kind);
        if (placed) {
            m_used.emplace(*placed, Range{size, kind});
            m_usedBytes += size;
        }
        return placed;
    }
    // Gaps are maximal, so what borders a gap is a used range or an end of the block.
    for (auto candidate = m_gapsBySize.lower_bound(size); candidate != m_gapsBySize.end(); ++candidate) {
        // Gaps come smallest first; a larger one is tried only when alignment or the page rule
        // rules this one out.
        const std::uint64_t gapBegin = candidate->second;
        const std::uint64_t gapEnd = gapBegin + candidate->first;
        const Range* previous = nullptr;
        if (auto before = m_used.lower_bound(gapBegin); before != m_used.begin()) {
            previous = &std::prev(before)->second;
        }
        const auto after = m_used.find(gapEnd);
        const Range* next = after != m_used.end() ? &after->second : nullptr;
        const auto placed =
            placeInGap(gapBegin, gapEnd, previous, gapBegin, next, gapEnd, size, alignment, granularity, kind);
        if (!placed) {
            continue;
        }
        // This invalidates `candidate`, so the code below uses the copied bounds and returns
        // without resuming the loop.
        removeGap(gapBegin);
        if (*placed > gapBegin) {
            addGap(gapBegin, *placed - gapBegin);
        }
        // What remains on either side becomes a gap again: 64 bytes aligned to 64 in the gap
        // 100-400 go to 128-192, leaving 100-128 and 192-400.
        if (*placed + size < gapEnd) {
            addGap(*placed + size, gapEnd - (*placed + size));
        }
        m_used.emplace(*placed, Range{size, kind});
        m_usedBytes += size;
        return placed;
    }
    return std::nullopt;
}

void BlockSuballocator::free(std::uint64_t offset) {
    const auto found = m_used.find(offset);
    // An offset that starts no used range is ignored.
    if (found == m_used.end()) {
        return;
    }
    std::uint64_t begin = offset;
    std::uint64_t end = offset + found->second.size;
    m_usedBytes -= found->second.size;
    m_used.erase(found);
    if (m_linear) {
        return;
    }
    // Merge with the free gaps on either side.
    if (auto after = m_gapsByOffset.find(end); after != m_gapsByOffset.end()) {
        end += after->second;
        removeGap(after->first);
    }
    if (auto before = m_gapsByOffset.lower_bound(begin); before != m_gapsByOffset.begin()) {
        --before;
        if (before->first + before->second == begin) {
            begin = before->first;
            removeGap(before->first);
        }
    }
    // Added once the touching neighbours are removed, so no two gaps ever touch, which allocate
    // relies on to find a gap's bordering ranges. Freeing 100-200 between gaps 0-100 and 200-300
    // leaves the single gap 0-300.
    addGap(begin, end - begin);
}

}  // namespace rhi
