/*
 * Builds descriptor-set holders without a device and checks what they then offer: the range
 * description, the recorded descriptor indices and a null set. A holder fills its ranges and index
 * members in its constructor, so each test constructs one and reads it back. Binding numbers and
 * descriptor indices are compared separately, because an index counts the descriptors placed
 * before a binding and shifts when numbering starts at 1 or skips a binding. Two tests walk tables
 * of expected type and binding pairs; the last covers the helper that destroys a group of holders.
 */
#include "render/core/descriptor_sets.h"

#include <gtest/gtest.h>

#include "render/core/shader_library.h"

namespace Kiln {
namespace {

using rhi::RenderDescriptorRangeType;

// Bindings 0, 1 and 2 hold one descriptor each, so index and binding coincide in this layout. They
// part in layouts that start at binding 1, where the first index is still 0.
TEST(DescriptorSetHolders, IndicesCountDescriptorsNotBindings) {
    const ConstantTwoTextureDescriptorSet set;
    EXPECT_EQ(set.constants, 0u);
    EXPECT_EQ(set.textures[0], 1u);
    EXPECT_EQ(set.textures[1], 2u);
    // ASSERT stops the test on a wrong count, since the lines below index into the range array and
    // could read past its end.
    ASSERT_EQ(set.description().descriptorRangesCount, 3u);
    EXPECT_EQ(set.description().descriptorRanges[0].type, RenderDescriptorRangeType::CONSTANT_BUFFER);
    EXPECT_EQ(set.description().descriptorRanges[2].binding, 2u);
    EXPECT_EQ(set.get(), nullptr);  // no device: a description only
    EXPECT_FALSE(set.isOpen());
}

// Two sizes are kept apart: the layout declares 8,192 descriptors, while the capacity of 300
// travels in boundlessRangeSize as the number a set reserves.
TEST(DescriptorSetHolders, TextureArrayIsOneBoundlessRangeReservingTheCapacity) {
    const TextureArrayDescriptorSet set(nullptr, 300);
    EXPECT_EQ(set.textures, 0u);
    EXPECT_EQ(set.capacity, 300u);
    ASSERT_EQ(set.description().descriptorRangesCount, 1u);
    EXPECT_EQ(set.description().descriptorRanges[0].count, 8192u);
    EXPECT_EQ(set.description().descriptorRanges[0].binding, 0u);
    EXPECT_TRUE(set.description().lastRangeIsBoundless);
    EXPECT_EQ(set.description().boundlessRangeSize, 300u);
    // The count follows the declared size, so it stays at 8,192 whatever the capacity.
    EXPECT_EQ(set.descriptorCount(), 8192u);
}

TEST(DescriptorSetHolders, RasterDrawSetHasTheAccelerationStructureOnlyWithRayTracing) {
    const SamplerSet linear, nearest;
    const RasterDrawDescriptorSet plain(linear, nearest, false);
    const RasterDrawDescriptorSet traced(linear, nearest, true);
    EXPECT_EQ(plain.description().descriptorRangesCount, 66u);
    EXPECT_EQ(traced.description().descriptorRangesCount, 67u);
    // 0 is also the valid index of binding 1, so a caller can't tell from the index alone that the
    // acceleration structure is absent.
    EXPECT_EQ(plain.indexOf(26), 0u);
    EXPECT_EQ(traced.indexOf(26), 25u);
    for (std::uint32_t binding = 1; binding <= 25; ++binding) {
        EXPECT_EQ(plain.indexOf(binding), binding - 1) << binding;
        EXPECT_EQ(traced.indexOf(binding), binding - 1) << binding;
    }
    // Past binding 26 the layout without ray tracing is one descriptor behind: binding 27 is index
    // 25 there and 26 with it, binding 67 is 65 and 66. Indices must therefore come from the
    // holder in use, not from arithmetic on the binding.
    for (std::uint32_t binding = 27; binding <= 67; ++binding) {
        EXPECT_EQ(plain.indexOf(binding) + 1, traced.indexOf(binding)) << binding;
    }
    // Samplers 7 to 24 are immutable, one each, in the two sets' order.
    const auto& range = traced.ranges()[6];
    EXPECT_EQ(range.type, RenderDescriptorRangeType::SAMPLER);
    EXPECT_EQ(range.binding, 7u);
    // The pointer leads to the holder's own copy of the sampler list, so it is set even though the
    // sampler sets here are only default-constructed.
    EXPECT_NE(range.immutableSampler, nullptr);
    EXPECT_EQ(traced.ranges()[25].type, RenderDescriptorRangeType::ACCELERATION_STRUCTURE);
    EXPECT_EQ(traced.ranges().back().type, RenderDescriptorRangeType::TEXTURE);
    EXPECT_EQ(traced.ranges().back().binding, 67u);
    EXPECT_EQ(plain.ranges()[44].type, RenderDescriptorRangeType::READ_WRITE_TEXTURE);  // binding 45
}

TEST(DescriptorSetHolders, EveryHolderDescribesItsBindingsInOrder) {
    struct Case {
        // Holders can't be copied, so the table refers to them; the named locals below have to
        // outlive it.
        const DescriptorSetBuilder& holder;
        std::vector<std::pair<RenderDescriptorRangeType, std::uint32_t>> ranges;
    };
    using T = RenderDescriptorRangeType;
    const SingleTextureDescriptorSet single;
    const TextureZeroDescriptorSet zero;
    const ThreeTextureDescriptorSet three;
    const ThreeStorageTextureDescriptorSet threeStorage;
    const TwoTextureStorageTextureDescriptorSet twoStorage;
    const StorageBufferDescriptorSet storage;
    const StorageFormattedBufferDescriptorSet storageFormatted;
    const FormattedBufferDescriptorSet formatted;
    const FourBufferDescriptorSet four;
    const VertexTestDescriptorSet vertexTest;
    const Case cases[] = {
        {single, {{T::TEXTURE, 1}}},
        {zero, {{T::TEXTURE, 0}}},
        {three, {{T::TEXTURE, 1}, {T::TEXTURE, 2}, {T::TEXTURE, 3}}},
        {threeStorage, {{T::READ_WRITE_TEXTURE, 0}, {T::READ_WRITE_TEXTURE, 1}, {T::READ_WRITE_TEXTURE, 2}}},
        {twoStorage, {{T::TEXTURE, 1}, {T::TEXTURE, 2}, {T::READ_WRITE_TEXTURE, 3}}},
        {storage, {{T::READ_WRITE_STRUCTURED_BUFFER, 0}}},
        {storageFormatted, {{T::READ_WRITE_FORMATTED_BUFFER, 1}}},
        {formatted, {{T::FORMATTED_BUFFER, 1}, {T::FORMATTED_BUFFER, 2}, {T::READ_WRITE_STRUCTURED_BUFFER, 3}}},
        {four, {{T::STRUCTURED_BUFFER, 1}, {T::STRUCTURED_BUFFER, 2}, {T::STRUCTURED_BUFFER, 3},
                {T::READ_WRITE_STRUCTURED_BUFFER, 4}}},
        {vertexTest, {{T::STRUCTURED_BUFFER, 1}, {T::STRUCTURED_BUFFER, 2}, {T::READ_WRITE_STRUCTURED_BUFFER, 3}}},
    };
    for (const Case& c : cases) {
        // A wrong count ends the whole test here, before the inner loop can index past the shorter
        // list; later cases are then not checked.
        ASSERT_EQ(c.holder.description().descriptorRangesCount, c.ranges.size());
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(c.holder.description().descriptorRanges[i].type, c.ranges[i].first) << i;
            EXPECT_EQ(c.holder.description().descriptorRanges[i].binding, c.ranges[i].second) << i;
            // With one descriptor per range, the position of a range is also its descriptor index.
            EXPECT_EQ(c.holder.description().descriptorRanges[i].count, 1u);
        }
        EXPECT_FALSE(c.holder.description().lastRangeIsBoundless);
        EXPECT_EQ(c.holder.get(), nullptr);
    }
}

TEST(DescriptorSetHolders, TheLibrarysOwnLayoutsHoldTheirBindingsAndImmutableSamplers) {
    struct Case {
        const DescriptorSetBuilder& holder;
        std::vector<std::pair<RenderDescriptorRangeType, std::uint32_t>> ranges;
    };
    using T = RenderDescriptorRangeType;
    // The library must be built before the holders that take it, as their constructors read its
    // samplers.
    const ShaderLibrary library(false, false);  // no device: samplers not made, the layouts still are
    const TextureStorageSamplerDescriptorSet sampled(library);
    const HistogramAverageDescriptorSet average;
    const HistogramClearDescriptorSet clear;
    const HistogramSetDescriptorSet set;
    const LuminanceHistogramDescriptorSet luminance;
    const PostProcessDescriptorSet post(library);
    const ComposeDescriptorSet compose(library);
    const Case cases[] = {
        {sampled, {{T::TEXTURE, 1}, {T::READ_WRITE_TEXTURE, 2}, {T::SAMPLER, 3}}},
        {average, {{T::BYTE_ADDRESS_BUFFER, 1}, {T::READ_WRITE_TEXTURE, 2}}},
        {clear, {{T::READ_WRITE_BYTE_ADDRESS_BUFFER, 0}}},
        {set, {{T::READ_WRITE_TEXTURE, 1}}},
        {luminance, {{T::TEXTURE, 1}, {T::READ_WRITE_BYTE_ADDRESS_BUFFER, 2}}},
        {post, {{T::CONSTANT_BUFFER, 0}, {T::TEXTURE, 1}, {T::TEXTURE, 2}, {T::TEXTURE, 3}, {T::SAMPLER, 4}}},
        {compose, {{T::SAMPLER, 0}, {T::TEXTURE, 1}, {T::TEXTURE, 2}, {T::TEXTURE, 3}, {T::TEXTURE, 4},
                   {T::TEXTURE, 5}, {T::TEXTURE, 6}, {T::TEXTURE, 7}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.holder.description().descriptorRangesCount, c.ranges.size());
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            // The sampler check below looks at the list pointer, not at the samplers in the list,
            // so it holds although none were made.
            const rhi::RenderDescriptorRange& range = c.holder.description().descriptorRanges[i];
            EXPECT_EQ(range.type, c.ranges[i].first) << i;
            EXPECT_EQ(range.binding, c.ranges[i].second) << i;
            EXPECT_EQ(range.count, 1u);
            // Only the sampler ranges carry a sampler list.
            EXPECT_EQ(range.immutableSampler != nullptr, range.type == T::SAMPLER) << i;
        }
        EXPECT_EQ(c.holder.get(), nullptr);
    }
    // The compose set's textures start after its sampler: binding 1 is descriptor 1.
    EXPECT_EQ(compose.textures[0], 1u);
    // Seven textures follow the single sampler, so the last, binding 7, is descriptor 7.
    EXPECT_EQ(compose.textures[6], 7u);
    EXPECT_EQ(post.textures[0], 1u);
    // Numbering starts at binding 1 here, so binding 2 is descriptor 1.
    EXPECT_EQ(sampled.storageTexture, 1u);
}

TEST(DescriptorSetHolders, RSPHoldersWithoutADeviceDescribeTheirSetsOnly) {
    // The null device is handed to a whole group at once, and each set inside it must stay
    // description-only.
    const RSPProcessingSets processing(nullptr);
    const RSPWorldSets world(nullptr);
    EXPECT_EQ(processing.process.get(), nullptr);
    EXPECT_EQ(processing.modify.get(), nullptr);
    EXPECT_EQ(world.world.get(), nullptr);
    EXPECT_EQ(processing.process.colorVelocities, 21u);  // binding 22 after the 21 others
    EXPECT_EQ(processing.modify.positions, 1u);
    // Four formatted views, three matrices and three outputs make ten descriptors; the last
    // output, binding 10, is index 9.
    EXPECT_EQ(world.world.outputs[2], 9u);
}

TEST(DescriptorSetHolders, DestroyingHoldersSkipsTheEmptyOnes) {
    // Slot 1 is left null on purpose, between two filled ones, so the helper has to pass over it
    // and still reach slot 2.
    std::unique_ptr<DescriptorSetBuilder> holders[3];
    holders[0] = std::make_unique<SingleTextureDescriptorSet>();
    holders[2] = std::make_unique<TextureZeroDescriptorSet>();
    // The plain array binds by reference, so the reset acts on these very pointers. Deleting
    // through the base type relies on its virtual destructor.
    destroyDescriptorSetHolders(holders);
    for (const auto& holder : holders) EXPECT_EQ(holder, nullptr);
}

}  // namespace
}  // namespace Kiln
