#pragma once
// Places allocations inside one block of device memory. Both back ends carve their large memory
// blocks with it; it only does the arithmetic and never touches memory itself. Not thread-safe:
// its owner locks.

#include <cstdint>
#include <map>
#include <optional>

namespace rhi {

/// What a placed range holds. Linear and optimal-tiling resources must not share a page of the
/// device's buffer-image granularity.
enum class SuballocationKind : std::uint8_t { LINEAR = 0, OPTIMAL = 1 };

class BlockSuballocator {
public:
    /// With `linear`, allocations stack up from the start and space is reclaimed only from the top
    /// (frame-style use); otherwise the smallest gap that fits is taken.
    BlockSuballocator(std::uint64_t size, bool linear);

    /// `alignment` and `granularity` are powers of two (0 counts as 1). The offset, or nothing
    /// when no gap fits.
    std::optional<std::uint64_t> allocate(std::uint64_t size, std::uint64_t alignment, std::uint64_t granularity,
                                          SuballocationKind kind);
    /// Offsets that were not handed out are ignored.
    void free(std::uint64_t offset);

    bool empty() const { return m_used.empty(); }
    std::uint64_t size() const { return m_size; }
    std::uint64_t usedBytes() const { return m_usedBytes; }
    std::size_t allocationCount() const { return m_used.size(); }

private:
    struct Range {
        std::uint64_t size;
        SuballocationKind kind;
    };
    std::optional<std::uint64_t> placeInGap(std::uint64_t gapBegin, std::uint64_t gapEnd, const Range* previous,
                                            std::uint64_t previousEnd, const Range* next,
                                            std::uint64_t nextOffset, std::uint64_t size, std::uint64_t alignment,
                                            std::uint64_t granularity, SuballocationKind kind) const;

    std::uint64_t m_size;
    bool m_linear;
    std::uint64_t m_usedBytes = 0;
    void addGap(std::uint64_t offset, std::uint64_t size);
    void removeGap(std::uint64_t offset);

    std::map<std::uint64_t, Range> m_used;  // by offset
    // Free gaps outside linear blocks, always merged with their neighbours: by offset, and by
    // size for the best fit.
    std::map<std::uint64_t, std::uint64_t> m_gapsByOffset;
    std::multimap<std::uint64_t, std::uint64_t> m_gapsBySize;
};

}  // namespace rhi
