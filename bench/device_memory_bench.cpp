// Frame-style churn of the Vulkan back end's memory layer: 1,024 live buffer-sized allocations of
// 256 B to 64 KiB in shared 64 MiB blocks, one freed and one made per iteration, beside the same
// churn on a bare BlockSuballocator. The device calls are a host-memory stand-in, so only the
// layer's own bookkeeping is timed. Target: at most 2 us per allocate and free pair.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "render/rhi/rhi.h"
#include "render/rhi/vulkan/fake_memory_backend.h"
#include "render/rhi/vulkan/vulkan.h"

namespace {

constexpr std::size_t liveCount = 1024;

std::vector<std::uint64_t> churnSizes() {
    std::mt19937 random(5);
    std::vector<std::uint64_t> sizes(4096);
    for (std::uint64_t& size : sizes) {
        size = 256u << (random() % 9);
    }
    return sizes;
}

void suballocatorChurn(benchmark::State& state) {
    const std::vector<std::uint64_t> sizes = churnSizes();
    rhi::BlockSuballocator block(std::uint64_t{64} << 20, false);
    std::vector<std::uint64_t> live;
    for (std::size_t i = 0; i < liveCount; ++i) {
        live.push_back(*block.allocate(sizes[i], 256, 1024, rhi::SuballocationKind::LINEAR));
    }
    std::size_t step = 0;
    for (auto _ : state) {
        const std::size_t slot = step % liveCount;
        block.free(live[slot]);
        live[slot] = *block.allocate(sizes[step % sizes.size()], 256, 1024, rhi::SuballocationKind::LINEAR);
        ++step;
    }
}
BENCHMARK(suballocatorChurn);

void memoryLayerChurn(benchmark::State& state) {
    const std::vector<std::uint64_t> sizes = churnSizes();
    rhi::FakeMemoryState fake;
    rhi::VulkanMemory memory(rhi::fakeMemoryLimits(), std::make_unique<rhi::FakeMemoryBackend>(fake));
    auto request = [&](std::size_t i) {
        rhi::MemoryRequest r;
        r.requirements = {sizes[i % sizes.size()], 256, 0x7};
        return r;
    };
    std::vector<rhi::MemoryAllocation*> live(liveCount);
    for (std::size_t i = 0; i < liveCount; ++i) {
        memory.allocate(request(i), &live[i]);
    }
    std::size_t step = 0;
    for (auto _ : state) {
        const std::size_t slot = step % liveCount;
        memory.free(live[slot]);
        memory.allocate(request(step), &live[slot]);
        ++step;
    }
    for (rhi::MemoryAllocation* allocation : live) {
        memory.free(allocation);
    }
}
BENCHMARK(memoryLayerChurn);

}  // namespace
