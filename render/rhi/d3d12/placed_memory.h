#pragma once
// The memory layer of the Direct3D 12 back end: resources are placed in 64 MiB heaps carved by
// the block suballocator, or committed (their own memory) when asked or too large to share a
// heap. The native heap calls sit behind HeapBackend so the bookkeeping is tested anywhere.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "render/rhi/rhi.h"

namespace rhi::d3d12 {

inline constexpr std::uint64_t defaultHeapBlockSize = std::uint64_t{64} << 20;
inline constexpr std::uint64_t placementAlignment = 65536;
// Resource-heap tier 1 keeps buffers and textures in separate heaps; these flags say which.
inline constexpr std::uint32_t heapFlagsAllowOnlyNonTargetTextures = 0x84;

class HeapBackend {
public:
    virtual ~HeapBackend() = default;
    /// A native heap's handle, or nothing (the result code in `result`).
    virtual std::optional<std::uint64_t> createHeap(std::uint64_t size, std::uint32_t heapType, std::uint32_t heapFlags,
                                                    std::uint32_t& result) = 0;
    virtual void destroyHeap(std::uint64_t heap) = 0;
};

struct PoolSettings {
    std::uint32_t heapType = 1;
    std::uint32_t heapFlags = 0;
    bool linear = false;
    std::uint32_t minBlockCount = 0;
    std::uint32_t maxBlockCount = 0;  // 0: no limit
    std::uint64_t blockSize = defaultHeapBlockSize;
};

class HeapPool;

struct Placement {
    HeapPool* pool = nullptr;
    std::uint64_t heap = 0;
    std::uint64_t offset = 0;
    std::size_t block = 0;
};

/// Blocks of one heap type and flag set. Thread-safe.
class HeapPool {
public:
    HeapPool(HeapBackend& backend, const PoolSettings& settings);
    ~HeapPool();
    HeapPool(const HeapPool&) = delete;
    HeapPool& operator=(const HeapPool&) = delete;

    /// A place for `size` bytes, or nothing when no block has room and no block may be added
    /// (`result` then holds the heap creation's code, or E_OUTOFMEMORY at the block limit).
    std::optional<Placement> allocate(std::uint64_t size, std::uint64_t alignment, std::uint32_t& result);
    void free(const Placement& placement);

    const PoolSettings& settings() const { return m_settings; }
    std::size_t blockCount() const;
    /// The code of a failed heap creation while the minimum blocks were made, else 0.
    std::uint32_t creationResult() const { return m_creationResult; }

private:
    struct Block {
        std::uint64_t heap;
        BlockSuballocator ranges;
    };
    bool addBlock(std::uint32_t& result);
    std::optional<Placement> placeInBlocks(std::uint64_t size, std::uint64_t alignment);

    HeapBackend& m_backend;
    PoolSettings m_settings;
    std::uint32_t m_creationResult = 0;
    std::vector<std::unique_ptr<Block>> m_blocks;  // null: a returned block's free seat
    mutable std::mutex m_mutex;
};

inline constexpr std::uint32_t resultOutOfMemory = 0x8007000E;

/// The default pools, one per heap type and resource kind, made on first use.
class PlacedMemory {
public:
    explicit PlacedMemory(HeapBackend& backend) : m_backend(backend) {}

    /// Whether a resource should get its own memory rather than a place in a shared heap.
    static bool wantsCommitted(bool committedAsked, std::uint64_t size, bool renderOrDepthTarget);
    /// `heapType` 1 to 5; `buffer` picks the buffer or texture pool of that type.
    std::optional<Placement> allocate(std::uint32_t heapType, bool buffer, std::uint64_t size, std::uint32_t& result);

private:
    HeapBackend& m_backend;
    std::unique_ptr<HeapPool> m_pools[6][2];
    std::mutex m_mutex;
};

}  // namespace rhi::d3d12
