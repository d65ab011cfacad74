/*
 * Puts the memory layer and the queue family under load from four threads and judges them by what
 * is left behind. In the first test the workers share one VulkanMemory and one pool, tag each
 * allocation with a byte pattern, and later verify and free it. The fake backend's records are
 * read only after the threads are joined. The second test pairs each attach with a detach, so the
 * queues must end up empty.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "render/rhi/vulkan/fake_memory_backend.h"
#include "render/rhi/vulkan/internal/vulkan_device.h"
#include "render/rhi/vulkan/vulkan_memory.h"

namespace rhi {
namespace {

// Several threads allocate, map, write, flush and free in shared blocks and a shared pool; each
// checks that its bytes survive the others' work.
TEST(VulkanMemoryConcurrency, ThreadsShareBlocksAndPools) {
    // Declared before the layer and therefore destroyed after it; the checks at the end still read
    // it once the layer is gone.
    FakeMemoryState state;
    auto owned = std::make_unique<VulkanMemory>(fakeMemoryLimits(), std::make_unique<FakeMemoryBackend>(state));
    VulkanMemory& memory = *owned;
    MemoryPool* pool = nullptr;
    // The pool uses memory type 2 and starts with one block. Its maximum of 0 is accepted beside a
    // minimum of 1, so it does not mean a cap of zero blocks.
    ASSERT_EQ(memory.createPool(2, false, 1, 0, 1 << 20, &pool), VK_SUCCESS);
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Seeding with the thread number makes each thread's choices repeatable; only the
            // interleaving differs between runs.
            std::mt19937 random(static_cast<unsigned>(t));
            std::vector<std::pair<MemoryAllocation*, std::uint8_t>> mine;
            for (int step = 0; step < 400; ++step) {
                if (mine.empty() || random() % 3 != 0) {
                    MemoryRequest r;
                    r.requirements = {64 + random() % 4000, 16, 0x7};
                    r.usage.hostAccess = HostAccess::RANDOM;
                    // About half the requests go to the shared pool and the rest to the default
                    // blocks, so both paths are contended.
                    r.pool = random() % 2 == 0 ? pool : nullptr;
                    MemoryAllocation* allocation = nullptr;
                    if (memory.allocate(r, &allocation) != VK_SUCCESS) {
                        ++failures;
                        continue;
                    }
                    void* data = nullptr;
                    if (memory.map(allocation, &data) != VK_SUCCESS) {
                        ++failures;
                        continue;
                    }
                    // The value wraps at 256: thread 3 at step 150 computes 300 and stores 44.
                    // Neighbouring threads mostly write different bytes, which makes an overlap
                    // show up.
                    const auto fill = static_cast<std::uint8_t>(t * 50 + step);
                    std::memset(data, fill, memory.info(allocation).size);
                    memory.flush(allocation, 0, VK_WHOLE_SIZE);
                    memory.unmap(allocation);
                    mine.emplace_back(allocation, fill);
                } else {
                    const std::size_t index = random() % mine.size();
                    // The pair is copied out, not referenced, because its element is erased below.
                    auto [allocation, fill] = mine[index];
                    void* data = nullptr;
                    memory.map(allocation, &data);
                    const auto* bytes = static_cast<const std::uint8_t*>(data);
                    for (VkDeviceSize i = 0; i < memory.info(allocation).size; ++i) {
                        if (bytes[i] != fill) {
                            ++failures;
                            break;
                        }
                    }
                    memory.unmap(allocation);
                    memory.free(allocation);
                    mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(index));
                }
            }
            // Whatever is still held must go back before the main thread destroys the pool.
            for (auto& [allocation, fill] : mine) {
                memory.free(allocation);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(state.mapped.empty());
    memory.destroyPool(pool);
    owned.reset();  // the kept empty blocks go with the layer
    EXPECT_TRUE(state.live.empty());
}

// Command queues are made and dropped on several threads; each lands on some queue and leaves it.
TEST(VulkanQueueFamilyConcurrency, AttachAndDetachFromThreads) {
    VulkanQueueFamily family;
    family.queues.resize(4);
    char tokens[4][64] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&family, &tokens, t] {
            for (int i = 0; i < 64; ++i) {
                // Only the address matters: 256 distinct chars stand for 256 distinct queues, and
                // there is no VulkanCommandQueue object behind the pointer to read from.
                const auto* queue = reinterpret_cast<const VulkanCommandQueue*>(&tokens[t][i]);
                const std::uint32_t index = family.attach(queue);
                family.detach(index, queue);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const VulkanQueue& queue : family.queues) {
        EXPECT_TRUE(queue.virtualQueues.empty());
    }
}

}  // namespace
}  // namespace rhi
