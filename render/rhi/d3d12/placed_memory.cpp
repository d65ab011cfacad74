/*
 * Places resources in shared heaps, one pool per heap type and resource kind. A request picks or
 * creates its pool, the pool tries its live blocks in order, and only when none has room does it
 * create another heap and try again. Each placement carries its block's index, which is how a free
 * finds the block, so seats in the block list never move. Every pool guards its blocks with its
 * own mutex, separate from the one that guards the table of pools.
 */
#include "render/rhi/d3d12/placed_memory.h"

#include "render/rhi/d3d12/d3d12_resource_tables.h"

namespace rhi::d3d12 {

HeapPool::HeapPool(HeapBackend& backend, const PoolSettings& settings) : m_backend(backend), m_settings(settings) {
    for (std::uint32_t i = 0; i < settings.minBlockCount; i++) {
        // The first failure ends the loop and leaves its code in m_creationResult; the pool stays
        // usable and later allocations may add blocks.
        if (!addBlock(m_creationResult)) {
            break;
        }
    }
}

HeapPool::~HeapPool() {
    for (const std::unique_ptr<Block>& block : m_blocks) {
        if (block) {
            m_backend.destroyHeap(block->heap);
        }
    }
}

bool HeapPool::addBlock(std::uint32_t& result) {
    std::size_t live = 0;
    for (const std::unique_ptr<Block>& block : m_blocks) {
        // Null seats don't count towards the limit, so a returned block makes room for a new one.
        live += block ? 1 : 0;
    }
    if (m_settings.maxBlockCount != 0 && live >= m_settings.maxBlockCount) {
        result = resultOutOfMemory;
        return false;
    }
    const std::optional<std::uint64_t> heap =
        m_backend.createHeap(m_settings.blockSize, m_settings.heapType, m_settings.heapFlags, result);
    if (!heap) {
        return false;
    }
    auto block = std::make_unique<Block>(Block{*heap, BlockSuballocator(m_settings.blockSize, m_settings.linear)});
    // Filling a null seat before growing the list keeps the indices held by existing placements
    // valid.
    for (std::unique_ptr<Block>& seat : m_blocks) {
        if (!seat) {
            seat = std::move(block);
            return true;
        }
    }
    m_blocks.push_back(std::move(block));
    return true;
}

std::optional<Placement> HeapPool::placeInBlocks(std::uint64_t size, std::uint64_t alignment) {
    // A pool holds one kind of resource, so neighbours need no granularity between them.
    for (std::size_t i = 0; i < m_blocks.size(); i++) {
        if (!m_blocks[i]) {
            continue;
        }
        const std::optional<std::uint64_t> offset =
            m_blocks[i]->ranges.allocate(size, alignment, 1, SuballocationKind::LINEAR);
        if (offset) {
            return Placement{this, m_blocks[i]->heap, *offset, i};
        }
    }
    return std::nullopt;
}

std::optional<Placement> HeapPool::allocate(std::uint64_t size, std::uint64_t alignment, std::uint32_t& result) {
    std::lock_guard lock(m_mutex);
    // Refused before any heap is created, since even an empty block could not hold it.
    if (size > m_settings.blockSize) {
        result = resultOutOfMemory;
        return std::nullopt;
    }
    if (std::optional<Placement> placement = placeInBlocks(size, alignment)) {
        return placement;
    }
    if (!addBlock(result)) {
        return std::nullopt;
    }
    // Still under the same lock, so no other thread can take the new block's room first.
    return placeInBlocks(size, alignment);
}

void HeapPool::free(const Placement& placement) {
    std::lock_guard lock(m_mutex);
    if (placement.block >= m_blocks.size() || !m_blocks[placement.block]) {
        return;
    }
    Block& block = *m_blocks[placement.block];
    block.ranges.free(placement.offset);
    if (!block.ranges.empty()) {
        return;
    }
    // An emptied block goes back once another empty one remains, never below the minimum.
    std::size_t live = 0;
    bool otherEmpty = false;
    for (std::size_t i = 0; i < m_blocks.size(); i++) {
        if (m_blocks[i]) {
            live++;
            otherEmpty = otherEmpty || (i != placement.block && m_blocks[i]->ranges.empty());
        }
    }
    // With a minimum of 1 and two live blocks, the second to become empty is destroyed; keeping
    // one empty block avoids creating a heap again on the next request.
    if (otherEmpty && live > m_settings.minBlockCount) {
        m_backend.destroyHeap(block.heap);
        m_blocks[placement.block].reset();
    }
}

std::size_t HeapPool::blockCount() const {
    std::lock_guard lock(m_mutex);
    std::size_t live = 0;
    for (const std::unique_ptr<Block>& block : m_blocks) {
        live += block ? 1 : 0;
    }
    return live;
}

bool PlacedMemory::wantsCommitted(bool committedAsked, std::uint64_t size, bool renderOrDepthTarget) {
    // With 64 MiB blocks, a resource of exactly 32 MiB is still placed and one byte more is
    // committed.
    return committedAsked || renderOrDepthTarget || size > defaultHeapBlockSize / 2;
}

std::optional<Placement> PlacedMemory::allocate(std::uint32_t heapType, bool buffer, std::uint64_t size,
                                                std::uint32_t& result) {
    if (heapType == 0 || heapType > 5) {
        heapType = heapDefault;
    }
    HeapPool* pool = nullptr;
    {
        std::lock_guard lock(m_mutex);
        std::unique_ptr<HeapPool>& slot = m_pools[heapType][buffer ? 0 : 1];
        if (!slot) {
            PoolSettings settings;
            settings.heapType = heapType;
            settings.heapFlags = buffer ? heapFlagsAllowOnlyBuffers : heapFlagsAllowOnlyNonTargetTextures;
            slot = std::make_unique<HeapPool>(m_backend, settings);
        }
        pool = slot.get();
    }
    // The table lock is already released, so a slow heap creation in one pool doesn't hold up the
    // others. The pointer stays valid because pools are not removed while this object lives.
    return pool->allocate(size, placementAlignment, result);
}

}  // namespace rhi::d3d12
