/*
 * Pins the translation from render descriptions to Vulkan values, using plain structs and no
 * device. The first three tests cover enum and format tables, buffer usage with heap memory
 * choices, and texture view shapes; the last covers sampler settings and the fixed-point
 * conversion of timestamp ticks. Expected values are written out instead of being computed by the
 * code under test, so a change to a mapping must be matched here.
 */
#include "render/rhi/vulkan/internal/vulkan_resources.h"

#include <gtest/gtest.h>

namespace rhi {
namespace {

TEST(VulkanResources, FormatRows) {
    // Pairs a raw format number with the expected Vulkan number. The mapping is not one to one: 19
    // and 20 share a result, as do 54 and 55, so it cannot be inverted. The last three rows pin 0
    // as the answer for numbers without a mapping, including ones far outside the table.
    const std::pair<std::uint32_t, int> rows[] = {
        {31, 100}, {34, 100}, {32, 126}, {33, 130}, {44, 124}, {24, 44}, {17, 101}, {18, 102},
        {54, 133}, {55, 133}, {56, 134}, {69, 143}, {70, 143}, {71, 144}, {57, 135}, {59, 136},
        {60, 137}, {62, 138}, {63, 139}, {65, 140}, {66, 141}, {68, 142}, {72, 145}, {74, 146},
        {1, VK_FORMAT_R32G32B32A32_SFLOAT}, {19, VK_FORMAT_R8G8B8A8_UNORM}, {20, VK_FORMAT_R8G8B8A8_UNORM},
        {25, VK_FORMAT_R16G16_SFLOAT}, {37, VK_FORMAT_R8G8_UNORM}, {42, VK_FORMAT_R16_SFLOAT},
        {49, VK_FORMAT_R8_UNORM}, {53, VK_FORMAT_R8_SINT}, {0, 0}, {75, 0}, {0xFFFFFFFF, 0},
    };
    for (const auto& [format, vk] : rows) {
        EXPECT_EQ(toVkFormat(static_cast<RenderFormat>(format)), vk) << format;
    }
    // The width is that of a compression block in texels: BC formats store 4 by 4 blocks, while an
    // uncompressed format counts as a block of 1.
    EXPECT_EQ(formatBlockWidth(RenderFormat::BC1_TYPELESS), 4u);
    EXPECT_EQ(formatBlockWidth(RenderFormat::BC7_UNORM_SRGB), 4u);
    EXPECT_EQ(formatBlockWidth(RenderFormat::R8_SINT), 1u);
    EXPECT_EQ(toVkCompareOp(RenderComparisonFunction::NEVER), VK_COMPARE_OP_NEVER);
    EXPECT_EQ(toVkCompareOp(RenderComparisonFunction::ALWAYS), VK_COMPARE_OP_ALWAYS);
    // An unmapped comparison gives a value outside the valid compare ops instead of a usable
    // default. The swizzle lookup below differs: an unknown input becomes identity.
    EXPECT_EQ(toVkCompareOp(RenderComparisonFunction::UNKNOWN), 0x7FFFFFFF);
    EXPECT_EQ(toVkComponentSwizzle(RenderSwizzle::A), VK_COMPONENT_SWIZZLE_A);
    EXPECT_EQ(toVkComponentSwizzle(static_cast<RenderSwizzle>(7)), VK_COMPONENT_SWIZZLE_IDENTITY);
}

TEST(VulkanResources, BufferUsageRows) {
    namespace F = RenderBufferFlag;
    constexpr VkBufferUsageFlags src = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    constexpr VkBufferUsageFlags dst = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    struct Row {
        RenderHeapType heap;
        std::uint32_t flags;
        // Passed as the second argument of bufferUsage. It permits the device address bit but does
        // not force it: the VERTEX and INDEX row sets it and still expects no such bit.
        bool address;
        VkBufferUsageFlags usage;
    };
    // The heap decides the transfer bits: DEFAULT and GPU_UPLOAD get both directions, UPLOAD can
    // only be a source, READBACK only a destination, and UNKNOWN gets neither. READBACK also drops
    // the bits its flags would otherwise bring, so UNORDERED_ACCESS leaves no storage usage.
    const Row rows[] = {
        {RenderHeapType::DEFAULT, F::VERTEX | F::INDEX, true,
         VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | src | dst},
        {RenderHeapType::DEFAULT, F::FORMATTED | F::STORAGE, false,
         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT |
             VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT | src | dst},
        {RenderHeapType::UPLOAD, F::CONSTANT, true,
         VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | src},
        {RenderHeapType::UPLOAD, F::CONSTANT, false, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | src},
        {RenderHeapType::READBACK, F::UNORDERED_ACCESS, true, dst},
        {RenderHeapType::UNKNOWN, F::ACCELERATION_STRUCTURE_SCRATCH, true,
         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT},
        {RenderHeapType::GPU_UPLOAD, F::SHADER_BINDING_TABLE, false,
         VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR | src | dst},
    };
    for (const Row& row : rows) {
        RenderBufferDesc desc;
        desc.heapType = row.heap;
        desc.flags = row.flags;
        EXPECT_EQ(bufferUsage(desc, row.address), row.usage) << row.flags;
    }
    // Device-local memory is checked as a preference for DEFAULT, but as a requirement for
    // GPU_UPLOAD, where the same memory must also be visible to the host.
    EXPECT_EQ(heapMemoryUsage(RenderHeapType::DEFAULT).preferred, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    EXPECT_EQ(heapMemoryUsage(RenderHeapType::GPU_UPLOAD).required,
              VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
    EXPECT_EQ(heapMemoryUsage(RenderHeapType::READBACK).hostAccess, HostAccess::RANDOM);
}

TEST(VulkanResources, TextureViewShapes) {
    RenderTextureDesc texture;
    texture.dimension = RenderTextureDimension::TEXTURE_2D;
    texture.mipLevels = 5;
    texture.arraySize = 1;
    RenderTextureViewDesc view;
    view.dimension = RenderTextureViewDimension::TEXTURE_2D;
    view.mipSlice = 2;
    // As a count, 0xFFFFFFFF means everything from the starting slice on. With 5 levels and slice
    // 2 that leaves 5 - 2 = 3.
    view.mipLevels = 0xFFFFFFFF;
    view.arraySize = 0xFFFFFFFF;
    TextureViewShape shape = textureViewShape(texture, view);
    EXPECT_EQ(shape.type, VK_IMAGE_VIEW_TYPE_2D);
    EXPECT_EQ(shape.range.baseMipLevel, 2u);
    EXPECT_EQ(shape.range.levelCount, 3u);  // levels 2 to 4
    EXPECT_EQ(shape.range.aspectMask, VK_IMAGE_ASPECT_COLOR_BIT);

    texture.flags = RenderTextureFlag::CUBE;
    texture.mipLevels = 1;
    texture.arraySize = 6;
    // Clears mip slice 2 from the first case, which would lie outside a texture with a single
    // level.
    view = {};
    view.dimension = RenderTextureViewDimension::TEXTURE_CUBE;
    view.mipLevels = 1;
    view.arraySize = 0xFFFFFFFF;
    EXPECT_EQ(textureViewShape(texture, view).type, VK_IMAGE_VIEW_TYPE_CUBE);
    // The view is unchanged; the texture's layer count alone turns it into an array. Six layers
    // make one cube, twelve make two.
    texture.arraySize = 12;
    EXPECT_EQ(textureViewShape(texture, view).type, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY);
    EXPECT_EQ(textureViewShape(texture, view).range.layerCount, 12u);

    texture = {};
    texture.flags = RenderTextureFlag::DEPTH_TARGET;
    texture.format = RenderFormat::D32_FLOAT_S8_UINT;
    texture.mipLevels = 1;
    texture.arraySize = 1;
    // The view left from the cube case is reused because just the aspect is checked. A view that
    // shaders sample may name depth or stencil but not both, so it takes depth, while the aspect
    // of the whole texture keeps both.
    EXPECT_EQ(textureViewShape(texture, view).range.aspectMask, VK_IMAGE_ASPECT_DEPTH_BIT);
    EXPECT_EQ(textureAspect(texture), VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
}

TEST(VulkanResources, SamplerAndTimestamps) {
    RenderSamplerDesc sampler;
    sampler.anisotropyEnabled = true;
    sampler.maxAnisotropy = 16;
    sampler.addressU = RenderTextureAddressMode::MIRROR_ONCE;
    sampler.borderColor = RenderBorderColor::OPAQUE_WHITE;
    const VkSamplerCreateInfo info = samplerCreateInfo(sampler);
    EXPECT_EQ(info.maxAnisotropy, 16.0f);
    EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE);
    // addressV was left at its default, which has no Vulkan mode, so the result is an invalid
    // value and not a silent choice of wrapping.
    EXPECT_EQ(info.addressModeV, 0x7FFFFFFF);
    EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE);

    // The factor is nanoseconds per tick, scaled by 65536 to keep 16 fractional bits. A period of
    // 1.5 gives 98304, and 1000 ticks give 1000 * 98304 / 65536 = 1500.
    EXPECT_EQ(timestampFactor(1.0f), 65536u);
    EXPECT_EQ(ticksToNanoseconds(1234, timestampFactor(1.0f)), 1234u);
    EXPECT_EQ(timestampFactor(1.5f), 98304u);
    EXPECT_EQ(ticksToNanoseconds(1000, 98304), 1500u);
    EXPECT_EQ(timestampFactor(52.08f), 3413115u);
    EXPECT_EQ(ticksToNanoseconds(1000, 3413115), 52080u);
    // The product is taken at 128 bits.
    EXPECT_EQ(ticksToNanoseconds(std::uint64_t{1} << 60, 98304), (std::uint64_t{1} << 60) + (std::uint64_t{1} << 59));
    EXPECT_EQ(ticksToNanoseconds(UINT64_MAX, std::uint64_t{1} << 16), UINT64_MAX);
    // A result too large for 64 bits keeps its low 64 bits and is not clamped: the product shifted
    // right by 16 is 2^112 - 2^49, whose low part is 2^64 - 2^49.
    EXPECT_EQ(ticksToNanoseconds(UINT64_MAX, UINT64_MAX), 0xFFFE000000000000u);
}

}  // namespace
}  // namespace rhi
