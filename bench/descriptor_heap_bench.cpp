// Descriptor set churn on the Direct3D 12 back end's view heap: 65,536 descriptors with 2,048
// live ranges of 1 to 16 descriptors, one freed and one taken per iteration, under the
// allocator's lock. Target: at most 150 ns per allocate and free pair.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "render/rhi/d3d12/descriptor_range_allocator.h"

namespace {

constexpr std::uint32_t heapSize = 65536;
constexpr std::size_t liveCount = 2048;

void descriptorRangeChurn(benchmark::State& state) {
    std::mt19937 random(11);
    std::vector<std::uint32_t> counts(4096);
    for (std::uint32_t& count : counts) {
        count = 1 + random() % 16;
    }
    rhi::d3d12::DescriptorRangeAllocator heap(heapSize);
    struct Range {
        std::uint32_t offset;
        std::uint32_t count;
    };
    std::vector<Range> live;
    for (std::size_t i = 0; i < liveCount; i++) {
        live.push_back({heap.allocate(counts[i]), counts[i]});
    }
    // Free in a scattered order so that merging, not just stacking, is timed.
    std::vector<std::size_t> order(liveCount);
    for (std::size_t i = 0; i < liveCount; i++) {
        order[i] = (i * 769) % liveCount;
    }
    std::size_t step = 0;
    for (auto _ : state) {
        Range& range = live[order[step % liveCount]];
        heap.free(range.offset, range.count);
        const std::uint32_t count = counts[step % counts.size()];
        range = {heap.allocate(count), count};
        benchmark::DoNotOptimize(range.offset);
        step++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(descriptorRangeChurn);

}  // namespace
