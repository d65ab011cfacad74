/*
 * Lays a set's descriptors out as two independent runs, views and samplers, and turns a descriptor
 * index into a slot of the matching heap. The slot table comes from the set's description alone;
 * its two counts then size the ranges taken from the allocators, and a lookup adds the table's
 * relative position to the range's offset. Table and allocation must therefore belong to the same
 * set. Once a set is freed, lookups through its allocation find nothing.
 */
#include "render/rhi/d3d12/descriptor_set_slots.h"

#include <algorithm>

namespace rhi::d3d12 {

DescriptorSetSlots buildDescriptorSetSlots(const RenderDescriptorSetDesc& desc) {
    DescriptorSetSlots slots;
    const std::uint32_t rangeCount = desc.descriptorRanges != nullptr ? desc.descriptorRangesCount : 0;
    const bool boundless = desc.lastRangeIsBoundless && rangeCount > 0;
    const std::uint32_t boundedCount = boundless ? rangeCount - 1 : rangeCount;
    for (std::uint32_t r = 0; r < boundedCount; r++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[r];
        const bool isImmutable = range.immutableSampler != nullptr;
        // An immutable sampler keeps its descriptor index but takes no heap slot, so its entry
        // just records the view counter without advancing it. Ranges of 2 textures, 1 immutable
        // sampler, 3 samplers and 1 texture get positions 0 1, 2, 0 1 2 and 2, leaving both counts
        // at 3.
        std::uint32_t& counter = range.type == RenderDescriptorRangeType::SAMPLER && !isImmutable
                                     ? slots.samplerCount
                                     : slots.viewCount;
        for (std::uint32_t d = 0; d < range.count; d++) {
            slots.descriptorTypes.push_back(range.type);
            slots.descriptorHeapIndices.push_back(counter);
            slots.immutable.push_back(isImmutable);
            if (!isImmutable) {
                counter++;
            }
        }
    }
    if (boundless) {
        const RenderDescriptorRange& last = desc.descriptorRanges[rangeCount - 1];
        std::uint32_t& counter = last.type == RenderDescriptorRangeType::SAMPLER ? slots.samplerCount : slots.viewCount;
        // The boundless range adds a single table entry but reserves boundlessRangeSize slots; its
        // own count is not read.
        slots.descriptorTypes.push_back(last.type);
        slots.descriptorHeapIndices.push_back(counter);
        slots.immutable.push_back(false);
        counter += desc.boundlessRangeSize;
    }
    slots.descriptorTypeMaxIndex =
        slots.descriptorTypes.empty() ? 0 : static_cast<std::uint32_t>(slots.descriptorTypes.size() - 1);
    return slots;
}

DescriptorSetAllocation allocateDescriptorSet(const DescriptorSetSlots& slots, DescriptorRangeAllocator& views,
                                              DescriptorRangeAllocator& samplers, std::FILE* log) {
    DescriptorSetAllocation allocation;
    const auto take = [log](DescriptorRangeAllocator& allocator, std::uint32_t count, DescriptorAllocation& into) {
        const std::uint32_t offset = allocator.allocate(count);
        if (offset == DescriptorRangeAllocator::noRange) {
            std::fputs("Allocator was unable to find free space for the set.", log);
            return false;
        }
        into = {offset, count};
        return true;
    };
    if (slots.viewCount != 0 && !take(views, slots.viewCount, allocation.view)) {
        return allocation;
    }
    if (slots.samplerCount != 0) {
        // If this fails the view range is kept, so the set's views can still be written while
        // sampler lookups find a count of 0.
        take(samplers, slots.samplerCount, allocation.sampler);
    }
    return allocation;
}

void freeDescriptorSet(DescriptorSetAllocation& allocation, DescriptorRangeAllocator& views,
                       DescriptorRangeAllocator& samplers) {
    if (allocation.view.count != 0) {
        views.free(allocation.view.offset, allocation.view.count);
    }
    if (allocation.sampler.count != 0) {
        samplers.free(allocation.sampler.offset, allocation.sampler.count);
    }
    // Zeroed counts make a second free of the same allocation do nothing.
    allocation = {};
}

std::optional<DescriptorSlot> descriptorSlot(const DescriptorSetSlots& slots,
                                             const DescriptorSetAllocation& allocation, std::uint32_t index) {
    if (slots.descriptorTypes.empty()) {
        return std::nullopt;
    }
    const std::uint32_t j = std::min(index, slots.descriptorTypeMaxIndex);
    if (slots.immutable[j]) {
        return std::nullopt;
    }
    DescriptorSlot slot;
    slot.type = slots.descriptorTypes[j];
    slot.samplerHeap = slot.type == RenderDescriptorRangeType::SAMPLER;
    const DescriptorAllocation& range = slot.samplerHeap ? allocation.sampler : allocation.view;
    // With the last entry at index 3 and position 2, index 10 gives 2 + 7 = 9. The sum is 64-bit
    // so that a huge index cannot wrap round to a position inside the range.
    const std::uint64_t position = std::uint64_t{slots.descriptorHeapIndices[j]} + (index - j);
    if (range.count == 0 || position >= range.count) {
        return std::nullopt;
    }
    slot.slot = range.offset + static_cast<std::uint32_t>(position);
    return slot;
}

}  // namespace rhi::d3d12
