/*
 * Checks, on plain data and without creating a device, how descriptor set descriptions become heap
 * slots and how pipeline layouts become root signature plans. The set tests follow one chain: a
 * description is turned into a heap index per descriptor, ranges are then reserved from a view and
 * a sampler allocator, and descriptorSlot combines both into a heap position or nothing. The
 * layout tests fill a RenderPipelineLayoutDesc by hand and inspect the RootSignaturePlan that
 * planRootSignature writes into.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "render/rhi/d3d12/descriptor_set_slots.h"
#include "render/rhi/d3d12/root_signature_plan.h"

namespace rhi::d3d12 {
namespace {

using T = RenderDescriptorRangeType;

RenderDescriptorSetDesc setDesc(const std::vector<RenderDescriptorRange>& ranges, bool boundless = false,
                                std::uint32_t boundlessSize = 0) {
    // The result points into `ranges` instead of copying it, so the vector must stay alive and
    // unresized while the description is in use.
    return {ranges.data(), static_cast<std::uint32_t>(ranges.size()), boundless, boundlessSize};
}

std::uint32_t slotOf(const DescriptorSetSlots& slots, const DescriptorSetAllocation& allocation, std::uint32_t i) {
    // An index without a slot turns into 0xFFFFFFFF, so a comparison fails as a normal expectation
    // instead of reading an empty optional.
    const auto slot = descriptorSlot(slots, allocation, i);
    return slot ? slot->slot : 0xFFFFFFFF;
}

// Each test builds its own pair, so offsets start at 0 and free counts are measured against 64 and
// 16.
struct Heaps {
    DescriptorRangeAllocator views{64};
    DescriptorRangeAllocator samplers{16};
};

TEST(D3D12DescriptorSets, SlotsPerKind) {
    // The entries are null: a non-null array pointer is enough to make the range immutable here.
    const RenderSampler* immutable[2] = {nullptr, nullptr};
    const std::vector<RenderDescriptorRange> ranges = {
        {T::CONSTANT_BUFFER, 2, 0, nullptr},
        {T::SAMPLER, 2, 0, nullptr},
        {T::SAMPLER, 2, 4, immutable},  // static samplers: no slot
        {T::TEXTURE, 1, 2, nullptr},
    };
    const DescriptorSetSlots slots = buildDescriptorSetSlots(setDesc(ranges));
    EXPECT_EQ(slots.viewCount, 3u);
    EXPECT_EQ(slots.samplerCount, 2u);
    EXPECT_EQ(slots.descriptorTypeMaxIndex, 6u);
    // Views and samplers are numbered separately: constant buffers 0 and 1, samplers 0 and 1, then
    // the texture as view 2. The 2s at indices 4 and 5 belong to the immutable samplers and lead
    // to no slot.
    EXPECT_EQ(slots.descriptorHeapIndices, (std::vector<std::uint32_t>{0, 1, 0, 1, 2, 2, 2}));

    Heaps heaps;
    ASSERT_EQ(heaps.views.allocate(5), 0u);  // the set lands at 5 in the view heap
    const DescriptorSetAllocation allocation = allocateDescriptorSet(slots, heaps.views, heaps.samplers);
    EXPECT_EQ(allocation.view.offset, 5u);
    EXPECT_EQ(allocation.view.count, 3u);
    EXPECT_EQ(allocation.sampler.count, 2u);
    // A slot is the range's offset plus the heap index: 5 + 0 here, 5 + 1 for the next, and 5 + 2
    // = 7 for the texture at index 6.
    EXPECT_EQ(slotOf(slots, allocation, 0), 5u);
    EXPECT_EQ(slotOf(slots, allocation, 1), 6u);
    // Index 3 is the second sampler, so it counts from the sampler range's offset 0 and not from
    // the view offset 5.
    EXPECT_EQ(slotOf(slots, allocation, 3), 1u);
    EXPECT_TRUE(descriptorSlot(slots, allocation, 3)->samplerHeap);
    EXPECT_FALSE(descriptorSlot(slots, allocation, 4).has_value());  // immutable
    EXPECT_EQ(slotOf(slots, allocation, 6), 7u);
    EXPECT_FALSE(descriptorSlot(slots, allocation, 7).has_value());  // past a bounded set's end
}

TEST(D3D12DescriptorSets, BoundlessLastRange) {
    const std::vector<RenderDescriptorRange> ranges = {{T::CONSTANT_BUFFER, 1, 0, nullptr},
                                                       {T::TEXTURE, 1, 1, nullptr}};
    const DescriptorSetSlots slots = buildDescriptorSetSlots(setDesc(ranges, true, 8));
    // The boundless size replaces the last range's own count of 1: 1 constant buffer + 8 textures
    // = 9 views.
    EXPECT_EQ(slots.viewCount, 9u);
    // For a boundless set this is the first index of the last range, not its end, so the loop
    // below counts up from it.
    EXPECT_EQ(slots.descriptorTypeMaxIndex, 1u);
    Heaps heaps;
    const DescriptorSetAllocation allocation = allocateDescriptorSet(slots, heaps.views, heaps.samplers);
    for (std::uint32_t k = 0; k < 8; k++) {
        const auto slot = descriptorSlot(slots, allocation, slots.descriptorTypeMaxIndex + k);
        ASSERT_TRUE(slot.has_value());
        EXPECT_EQ(slot->slot, 1 + k);
        EXPECT_EQ(slot->type, T::TEXTURE);
    }
    // Indices 1 to 8 are the textures; 9 is the first one past the boundless size.
    EXPECT_FALSE(descriptorSlot(slots, allocation, 9).has_value());
}

TEST(D3D12DescriptorSets, EmptySetAllocatesNothing) {
    const DescriptorSetSlots slots = buildDescriptorSetSlots({});
    // The maximum index is 0 even though no descriptor exists, which is why index 0 is checked for
    // having no slot below.
    EXPECT_EQ(slots.descriptorTypeMaxIndex, 0u);
    Heaps heaps;
    const DescriptorSetAllocation allocation = allocateDescriptorSet(slots, heaps.views, heaps.samplers);
    EXPECT_EQ(allocation.view.count, 0u);
    EXPECT_EQ(allocation.sampler.count, 0u);
    EXPECT_EQ(heaps.views.freeCount(), 64u);
    EXPECT_FALSE(descriptorSlot(slots, allocation, 0).has_value());
}

// A failed set must not write over the descriptors at offset 0, which belong to another set.
TEST(D3D12DescriptorSets, FullHeapPrintsAndIgnoresWrites) {
    Heaps heaps;
    // Leaves 4 of the 64 view slots, too few for the 8 textures, while the sampler heap could
    // still serve the set.
    ASSERT_EQ(heaps.views.allocate(60), 0u);
    const std::vector<RenderDescriptorRange> ranges = {{T::TEXTURE, 8, 0, nullptr}, {T::SAMPLER, 1, 0, nullptr}};
    const DescriptorSetSlots slots = buildDescriptorSetSlots(setDesc(ranges));
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    const DescriptorSetAllocation allocation = allocateDescriptorSet(slots, heaps.views, heaps.samplers, log);
    // The stream was just written, so it must be repositioned before it can be read, and the text
    // starts at the beginning.
    std::rewind(log);
    char text[128] = {};
    const std::size_t read = std::fread(text, 1, sizeof text - 1, log);
    std::fclose(log);
    // The string is built from the length read, so an extra newline or a second message would fail
    // the comparison too.
    EXPECT_EQ(std::string(text, read), "Allocator was unable to find free space for the set.");
    EXPECT_EQ(allocation.view.count, 0u);
    EXPECT_EQ(allocation.sampler.count, 0u);  // not tried after the view range failed
    EXPECT_EQ(heaps.samplers.freeCount(), 16u);
    // Indices 0 to 7 are the textures and 8 is the sampler; none may resolve once the set has
    // failed.
    for (std::uint32_t i = 0; i < 9; i++) {
        EXPECT_FALSE(descriptorSlot(slots, allocation, i).has_value()) << i;
    }
}

TEST(D3D12DescriptorSets, FreeGivesBothRangesBack) {
    Heaps heaps;
    const std::vector<RenderDescriptorRange> ranges = {{T::TEXTURE, 4, 0, nullptr}, {T::SAMPLER, 3, 0, nullptr}};
    const DescriptorSetSlots slots = buildDescriptorSetSlots(setDesc(ranges));
    DescriptorSetAllocation allocation = allocateDescriptorSet(slots, heaps.views, heaps.samplers);
    EXPECT_EQ(heaps.views.freeCount(), 60u);
    EXPECT_EQ(heaps.samplers.freeCount(), 13u);
    freeDescriptorSet(allocation, heaps.views, heaps.samplers);
    EXPECT_EQ(heaps.views.freeCount(), 64u);
    EXPECT_EQ(heaps.samplers.freeCount(), 16u);
}

TEST(D3D12PipelineLayouts, RootParameterOrder) {
    const RenderPushConstantRange pushes[] = {{0, 0, 0, 16, 0}, {1, 2, 0, 6, 0}};
    const std::vector<RenderDescriptorRange> samplersOnly = {{T::SAMPLER, 2, 0, nullptr}};
    const std::vector<RenderDescriptorRange> mixed = {
        {T::CONSTANT_BUFFER, 1, 0, nullptr}, {T::SAMPLER, 1, 0, nullptr}, {T::READ_WRITE_TEXTURE, 2, 1, nullptr},
        {T::TEXTURE, 4, 3, nullptr}};
    const RenderDescriptorSetDesc sets[] = {setDesc(samplersOnly), setDesc(mixed, true, 100)};
    const RenderRootDescriptorDesc roots[] = {{5, 0, RenderRootDescriptorType::SHADER_RESOURCE},
                                              {6, 1, RenderRootDescriptorType::UNORDERED_ACCESS}};
    RenderPipelineLayoutDesc desc;
    desc.pushConstantRanges = pushes;
    desc.pushConstantRangesCount = 2;
    desc.descriptorSetDescs = sets;
    desc.descriptorSetDescsCount = 2;
    desc.rootDescriptorDescs = roots;
    desc.rootDescriptorDescsCount = 2;
    desc.allowInputLayout = true;

    RootSignaturePlan plan;
    planRootSignature(desc, plan);
    // Push constants come first, then the tables set by set with views before samplers, then root
    // descriptors: 2 + 1 + 2 + 2 = 7.
    ASSERT_EQ(plan.rootCount, 7u);
    EXPECT_EQ(plan.parameters[0].type, parameterConstants);
    EXPECT_EQ(plan.parameters[0].valueCount, 4u);
    EXPECT_EQ(plan.parameters[1].valueCount, 2u);  // 6 bytes round up to two words
    EXPECT_EQ(plan.parameters[1].space, 2u);
    // Set 0 has samplers only: no view table, and both indices name its sampler table.
    EXPECT_EQ(plan.setViewRootIndices[0], 2u);
    EXPECT_EQ(plan.setSamplerRootIndices[0], 2u);
    EXPECT_TRUE(plan.parameters[2].samplerTable);
    EXPECT_EQ(plan.setViewRootIndices[1], 3u);
    EXPECT_FALSE(plan.parameters[3].samplerTable);
    // The set has four ranges, but its sampler range goes into the table at root index 4.
    EXPECT_EQ(plan.parameters[3].rangeCount, 3u);
    EXPECT_EQ(plan.setSamplerRootIndices[1], 4u);
    EXPECT_EQ(plan.parameters[5].type, parameterShaderResource);
    EXPECT_EQ(plan.parameters[6].type, parameterUnorderedAccess);
    EXPECT_EQ(plan.rootDescriptors[0].rootParameterIndex, 5u);
    EXPECT_EQ(plan.rootDescriptors[1].rootParameterIndex, 6u);
    EXPECT_EQ(plan.flags, rootFlagAllowInputLayout);

    ASSERT_EQ(plan.viewRanges.size(), 3u);
    EXPECT_EQ(plan.viewRanges[0].kind, rangeConstantBuffer);
    EXPECT_EQ(plan.viewRanges[1].kind, rangeUnorderedAccess);
    // Offsets add up the counts before them: one constant buffer puts this range at 1, and its own
    // 2 descriptors put the next at 3.
    EXPECT_EQ(plan.viewRanges[1].offsetInTable, 1u);
    EXPECT_EQ(plan.viewRanges[2].kind, rangeShaderResource);
    EXPECT_EQ(plan.viewRanges[2].offsetInTable, 3u);
    // The boundless range is planned as unbounded, whatever its own count (4) or the set's size
    // (100).
    EXPECT_EQ(plan.viewRanges[2].count, unboundedRange);
    EXPECT_EQ(plan.viewRanges[2].space, 1u);
    EXPECT_EQ(plan.samplerRanges[1].offsetInTable, 0u);  // offsets count within each set

    // The vectors are reused: a second, empty layout leaves nothing behind.
    planRootSignature({}, plan);
    EXPECT_EQ(plan.rootCount, 0u);
    EXPECT_TRUE(plan.setViewRootIndices.empty());
    EXPECT_TRUE(plan.viewRanges.empty());
}

TEST(D3D12PipelineLayouts, ImmutableSamplersBecomeStatic) {
    const RenderSampler* immutable[3] = {};
    const std::vector<RenderDescriptorRange> ranges = {{T::SAMPLER, 3, 4, immutable}};
    // The empty set in front gives the sampler set index 1, which is the register space expected
    // below.
    const RenderDescriptorSetDesc sets[] = {RenderDescriptorSetDesc{}, setDesc(ranges)};
    RenderPipelineLayoutDesc desc;
    desc.descriptorSetDescs = sets;
    desc.descriptorSetDescsCount = 2;
    desc.isLocal = true;
    RootSignaturePlan plan;
    planRootSignature(desc, plan);
    EXPECT_EQ(plan.rootCount, 0u);
    ASSERT_EQ(plan.staticSamplers.size(), 3u);
    // The range of 3 is split into single samplers at consecutive registers from binding 4, so the
    // last is 4 + 2 = 6.
    EXPECT_EQ(plan.staticSamplers[2].shaderRegister, 6u);
    EXPECT_EQ(plan.staticSamplers[2].space, 1u);
    // Sets without a sampler table still get an entry, 0. With a root count of 0 it names no
    // parameter, so the index alone does not show that a table exists.
    EXPECT_EQ(plan.setSamplerRootIndices, (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(plan.flags, rootFlagLocal);
}

}  // namespace
}  // namespace rhi::d3d12
