/*
 * Pins the parts of the render interface that other code can depend on without naming them: the
 * numbers behind enumerators and flags, the values a freshly constructed description holds, and
 * the size reported for each format number. The tests construct descriptions and call one size
 * function, so they need no device and share no state. Checks use EXPECT, so one run reports every
 * mismatch instead of stopping at the first.
 */
#include "render/rhi/rhi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace {

using rhi::RenderFormat;

// Needed for the scoped enumerations, which do not convert to an integer by themselves; the flag
// constants in the table below convert without it.
template <typename E>
constexpr std::uint32_t number(E value) {
    return static_cast<std::uint32_t>(value);
}

TEST(RenderContract, StoredNumbers) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {number(RenderFormat::R16G16B16A16_UNORM), 11},
        {number(RenderFormat::R8G8B8A8_UNORM), 20},
        {number(RenderFormat::D32_FLOAT), 32},
        {number(RenderFormat::D32_FLOAT_S8_UINT), 33},
        {number(RenderFormat::D16_UNORM), 44},
        {number(RenderFormat::BC7_UNORM_SRGB), 74},
        {number(rhi::RenderBlend::INV_SRC1_ALPHA), 17},
        {number(rhi::RenderTextureLayout::PRESENT), 10},
        {rhi::RenderBufferFlag::UNORDERED_ACCESS, 0x200},
        {rhi::RenderTextureFlag::UNORDERED_ACCESS, 0x8},
        {rhi::RenderShaderStageFlag::CALLABLE, 0x200},
        {rhi::RenderColorWriteEnable::ALL, 0xF},
        {rhi::RenderSampleCount::COUNT_64, 64},
        {number(rhi::RenderResolveMode::AVERAGE), 2},
        {number(rhi::RenderSwizzle::A), 6},
    };
    // A failure prints only the two numbers, not the enumerator, so look the expected number up in
    // the table.
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(value, expected);
    }
}

TEST(RenderContract, GraphicsPipelineDefaults) {
    const rhi::RenderGraphicsPipelineDesc desc;
    // With NEVER, a pipeline that turns depth testing on without choosing a function passes no
    // fragment. The stencil faces below default to ALWAYS instead.
    EXPECT_EQ(desc.depthFunction, rhi::RenderComparisonFunction::NEVER);
    EXPECT_EQ(desc.stencilReadMask, 0xFFFFFFFFu);
    EXPECT_EQ(desc.stencilWriteMask, 0xFFFFFFFFu);
    EXPECT_EQ(desc.stencilReference, 0u);
    // The braced list holds copies of both faces, which live until the loop ends, so the reference
    // stays valid.
    for (const rhi::RenderStencilFaceDesc& face : {desc.stencilFrontFace, desc.stencilBackFace}) {
        EXPECT_EQ(face.passOp, rhi::RenderStencilOp::KEEP);
        EXPECT_EQ(face.failOp, rhi::RenderStencilOp::KEEP);
        EXPECT_EQ(face.depthFailOp, rhi::RenderStencilOp::KEEP);
        EXPECT_EQ(face.compareFunction, rhi::RenderComparisonFunction::ALWAYS);
    }
    EXPECT_EQ(desc.multisampling.sampleCount, 1u);
    EXPECT_FALSE(desc.multisampling.sampleLocationsEnabled);
    EXPECT_EQ(desc.primitiveTopology, rhi::RenderPrimitiveTopology::TRIANGLE_LIST);
    EXPECT_EQ(desc.cullMode, rhi::RenderCullMode::NONE);
    EXPECT_EQ(desc.frontFace, rhi::RenderFrontFace::CLOCKWISE);
    // Walks the whole array although renderTargetCount starts at 0: slots past the count must hold
    // defaults too.
    for (std::uint32_t i = 0; i < rhi::RenderGraphicsPipelineDesc::maxRenderTargets; i++) {
        EXPECT_EQ(desc.renderTargetFormat[i], RenderFormat::UNKNOWN);
        EXPECT_FALSE(desc.renderTargetBlend[i].blendEnabled);
        EXPECT_EQ(desc.renderTargetBlend[i].srcBlend, rhi::RenderBlend::UNKNOWN);
        EXPECT_EQ(desc.renderTargetBlend[i].blendOpAlpha, rhi::RenderBlendOperation::UNKNOWN);
        // 0xF is RenderColorWriteEnable::ALL, so a target whose mask is left alone writes all its
        // channels.
        EXPECT_EQ(desc.renderTargetBlend[i].renderTargetWriteMask, 0xF);
    }
    EXPECT_EQ(desc.renderTargetCount, 0u);
    EXPECT_FALSE(desc.logicOpEnabled);
    EXPECT_EQ(desc.logicOp, rhi::RenderLogicOperation::NOOP);
    EXPECT_EQ(desc.depthTargetFormat, RenderFormat::UNKNOWN);
    EXPECT_EQ(desc.inputSlots, nullptr);
    EXPECT_EQ(desc.specConstantsCount, 0u);
}

TEST(RenderContract, DeviceRecordsBeforeADeviceIsChosen) {
    const rhi::RenderDeviceDescription description;
    EXPECT_EQ(description.name, "Unknown");
    EXPECT_EQ(description.type, rhi::RenderDeviceType::UNKNOWN);
    const rhi::RenderDeviceCapabilities capabilities;
    EXPECT_FALSE(capabilities.raytracing);
    EXPECT_FALSE(capabilities.preferHDR);
    EXPECT_TRUE(capabilities.alwaysSupported);
}

TEST(RenderContract, FormatSizes) {
    struct Range {
        std::uint32_t first, last, size;
    };
    // Inclusive runs of format numbers sharing one size in bytes. R8G8B8A8_UNORM is 20, which
    // falls in 19 to 32 and gives 4; BC7_UNORM_SRGB is 74, where 16 is the size of a 4x4 block,
    // not of a texel.
    const Range ranges[] = {
        {0, 0, 1},    {1, 4, 16},   {5, 8, 12},   {9, 18, 8},   {19, 32, 4},  {33, 33, 8},
        {34, 36, 4},  {37, 48, 2},  {49, 53, 1},  {54, 56, 8},  {57, 62, 16}, {63, 65, 8},
        {66, 74, 16},
    };
    std::uint32_t covered = 0;
    for (const Range& range : ranges) {
        for (std::uint32_t format = range.first; format <= range.last; format++) {
            EXPECT_EQ(rhi::renderFormatSize(static_cast<RenderFormat>(format)), range.size) << "format " << format;
            covered++;
        }
    }
    // The runs add up to 75 formats. Adding a format raises renderFormatCount and fails here until
    // the table has a run for it.
    EXPECT_EQ(covered, rhi::renderFormatCount);
}

}  // namespace
