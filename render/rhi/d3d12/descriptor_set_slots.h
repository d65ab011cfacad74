#pragma once
// Descriptor sets as ranges of the device-wide view and sampler heaps: which heap slot each
// descriptor index writes. Pure bookkeeping, shared by the Windows descriptor set.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "render/rhi/d3d12/descriptor_range_allocator.h"
#include "render/rhi/rhi.h"

namespace rhi::d3d12 {

/// Where the descriptors of one set sit relative to the set's two heap ranges.
struct DescriptorSetSlots {
    std::vector<RenderDescriptorRangeType> descriptorTypes;  // per descriptor index
    std::vector<std::uint32_t> descriptorHeapIndices;        // position inside its range
    std::vector<bool> immutable;                              // immutable samplers: never written
    std::uint32_t descriptorTypeMaxIndex = 0;
    std::uint32_t viewCount = 0;
    std::uint32_t samplerCount = 0;
};

DescriptorSetSlots buildDescriptorSetSlots(const RenderDescriptorSetDesc& desc);

struct DescriptorAllocation {
    std::uint32_t offset = 0;
    std::uint32_t count = 0;  // 0: none, also after a failed allocation
};

struct DescriptorSetAllocation {
    DescriptorAllocation view;
    DescriptorAllocation sampler;
};

/// Takes the set's ranges; a full heap prints "Allocator was unable to find free space for the
/// set." (no line end) to `log`, and after a failed view range no sampler range is tried.
DescriptorSetAllocation allocateDescriptorSet(const DescriptorSetSlots& slots, DescriptorRangeAllocator& views,
                                              DescriptorRangeAllocator& samplers, std::FILE* log = stderr);
void freeDescriptorSet(DescriptorSetAllocation& allocation, DescriptorRangeAllocator& views,
                       DescriptorRangeAllocator& samplers);

struct DescriptorSlot {
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    bool samplerHeap = false;
    std::uint32_t slot = 0;  // index in the whole heap
};

/// The heap slot descriptor `index` writes. Indices past the last entry run on through the
/// boundless last range. Nothing for an empty set, an immutable sampler, a kind whose range is
/// missing (the allocation failed) or a slot past the set's range: such writes must land nowhere
/// rather than in another set's descriptors.
std::optional<DescriptorSlot> descriptorSlot(const DescriptorSetSlots& slots,
                                             const DescriptorSetAllocation& allocation, std::uint32_t index);

}  // namespace rhi::d3d12
