/*
 * Checks the tables that turn render descriptions into plain Direct3D 12 and DXGI numbers, along
 * with the choice of adapter and its name conversion. The tests create no device: they pass values
 * to free functions and compare the results with literal numbers or the header's constants. Many
 * of them run a local array of cases through one function, so a new case is usually a new row.
 * Inputs outside the known enumerators are included to pin down the fallbacks.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "render/rhi/d3d12/adapter_choice.h"
#include "render/rhi/d3d12/d3d12_formats.h"
#include "render/rhi/d3d12/d3d12_resource_tables.h"

namespace rhi::d3d12 {
namespace {

// Builds a format from its raw number, so tests can also pass values that name no format, such as
// 0xFFFFFFFF.
RenderFormat format(std::uint32_t value) { return static_cast<RenderFormat>(value); }

TEST(D3D12Tables, Formats) {
    // Up to 18 the two numberings agree; the rows below cover values from 19 on, where they part.
    for (std::uint32_t value = 0; value <= 18; value++) {
        EXPECT_EQ(toDxgiFormat(format(value)), value);
    }
    // Pairs of render number and DXGI number. The last two have no DXGI format and give
    // 0xFFFFFFFF.
    const std::pair<std::uint32_t, std::uint32_t> rows[] = {
        {19, 27}, {20, 28}, {23, 32}, {24, 87}, {25, 33}, {30, 38}, {31, 39}, {32, 40}, {33, 19}, {34, 41},
        {36, 43}, {37, 48}, {41, 52}, {42, 53}, {44, 55}, {48, 59}, {49, 60}, {53, 64}, {54, 70}, {68, 84},
        {69, 94}, {72, 97}, {74, 99}, {75, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& [render, dxgi] : rows) {
        EXPECT_EQ(toDxgiFormat(format(render)), dxgi) << render;
    }
    // Every format maps somewhere distinct: no two render formats share a DXGI format.
    for (std::uint32_t a = 0; a < renderFormatCount; a++) {
        // Starting after a visits each pair once. Two formats without a mapping would fail here
        // too, both giving 0xFFFFFFFF.
        for (std::uint32_t b = a + 1; b < renderFormatCount; b++) {
            EXPECT_NE(toDxgiFormat(format(a)), toDxgiFormat(format(b))) << a << " " << b;
        }
    }
    // This function and the depth-stencil one take DXGI numbers, not render ones. Depth formats
    // cannot be read by shaders, so D32_FLOAT (40) becomes R32_FLOAT (41) and the typeless
    // depth-and-stencil format (19) its readable depth form (21); a colour format such as 28
    // passes through.
    EXPECT_EQ(toDxgiViewFormat(40), 41u);
    EXPECT_EQ(toDxgiViewFormat(19), 21u);
    EXPECT_EQ(toDxgiViewFormat(28), 28u);
    // The typeless format needs a typed one for its depth-stencil view, 20; 40 is typed already
    // and stays.
    EXPECT_EQ(toDxgiDepthStencilFormat(19), 20u);
    EXPECT_EQ(toDxgiDepthStencilFormat(40), 40u);
    // For a format without a mapping the query form gives 255, not the 0xFFFFFFFF of toDxgiFormat;
    // mapped formats agree in both.
    EXPECT_EQ(toDxgiQueryFormat(format(75)), 255u);
    EXPECT_EQ(toDxgiQueryFormat(format(20)), 28u);
}

TEST(D3D12Tables, FaultKinds) {
    EXPECT_EQ(faultKindOf(0), RenderFaultKind::NONE);
    EXPECT_EQ(faultKindOf(1), RenderFaultKind::NONE);  // S_FALSE succeeds
    EXPECT_EQ(faultKindOf(0x8007000E), RenderFaultKind::OUT_OF_MEMORY);
    // The DXGI codes for a removed, hung or reset device and for an internal driver error. The
    // swap chain raises a device fault after a present only for this kind.
    for (const std::uint32_t removed : {0x887A0005u, 0x887A0006u, 0x887A0007u, 0x887A0020u}) {
        EXPECT_EQ(faultKindOf(removed), RenderFaultKind::DEVICE_LOST) << removed;
    }
    EXPECT_EQ(faultKindOf(0x80070057), RenderFaultKind::REFUSED);  // E_INVALIDARG
}

TEST(D3D12Tables, ComponentMappings) {
    using S = RenderSwizzle;
    // Three bits per channel, with bit 12 set as Direct3D 12 requires: 0x1000 | 0 | 1 << 3 | 2 <<
    // 6 | 3 << 9 = 0x1688. An empty mapping is the identity.
    EXPECT_EQ(toComponentMapping({}), 0x1688u);
    EXPECT_EQ(toComponentMapping({S::R, S::G, S::B, S::A}), 0x1688u);
    // BGRA with a forced-one alpha: 2 | 1 << 3 | 0 << 6 | 5 << 9.
    EXPECT_EQ(toComponentMapping({S::B, S::G, S::R, S::ONE}), 0x1000u | 2u | 8u | (5u << 9));
    // Source 4 forces zero, as 5 forces one.
    EXPECT_EQ(toComponentMapping({S::ZERO, S::ZERO, S::ZERO, S::ZERO}),
              0x1000u | 4u | (4u << 3) | (4u << 6) | (4u << 9));
    // A value outside the enumeration falls back to the channel's own component, here red.
    EXPECT_EQ(toComponentMapping({static_cast<S>(9), S::IDENTITY, S::IDENTITY, S::IDENTITY}), 0x1688u);
}

TEST(D3D12Tables, Buffers) {
    struct Case {
        RenderBufferDesc desc;
        std::uint64_t width;
        std::uint32_t flags;
        std::uint32_t state;
        std::uint32_t heap;
    };
    // Constant buffers round up to 256 bytes: 100 gives 256, 256 stays and 257 gives 512, while a
    // vertex buffer keeps its 100. Direct3D 12 demands generic read for upload heaps and copy
    // destination for readback heaps. Only the acceleration structure itself starts in its own
    // state; its scratch buffer just gets the unordered-access flag, and STORAGE alone adds no
    // flag.
    const Case cases[] = {
        {{100, RenderHeapType::DEFAULT, RenderBufferFlag::CONSTANT}, 256, 0, stateCommon, heapDefault},
        {{256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT}, 256, 0, stateGenericRead, heapUpload},
        {{257, RenderHeapType::READBACK, RenderBufferFlag::CONSTANT}, 512, 0, stateCopyDest, heapReadback},
        {{100, RenderHeapType::GPU_UPLOAD, RenderBufferFlag::VERTEX}, 100, 0, stateCommon, heapGpuUpload},
        {{64, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE}, 64, 0x4, 0x400000, heapDefault},
        {{64, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH}, 64, 0x4, 0, heapDefault},
        {{64, RenderHeapType::DEFAULT, RenderBufferFlag::UNORDERED_ACCESS}, 64, 0x4, 0, heapDefault},
        {{64, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE}, 64, 0, 0, heapDefault},
        {{64, RenderHeapType::UNKNOWN, 0}, 64, 0, 0, heapDefault},
    };
    for (const Case& c : cases) {
        const ResourcePlan plan = bufferPlan(c.desc);
        EXPECT_EQ(plan.dimension, dimensionBuffer);
        EXPECT_EQ(plan.width, c.width) << c.desc.size;
        EXPECT_EQ(plan.flags, c.flags);
        EXPECT_EQ(plan.initialState, c.state);
        EXPECT_EQ(plan.heapType, c.heap);
        // Direct3D 12 accepts no other layout for a buffer.
        EXPECT_EQ(plan.layout, layoutRowMajor);
    }
}

TEST(D3D12Tables, Textures) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::UNKNOWN;
    // Array size and depth differ, so the result shows which of them was used.
    desc.arraySize = 6;
    desc.depth = 3;
    desc.format = RenderFormat::D32_FLOAT_S8_UINT;
    // Only the first three flags have native bits, 0x1 | 0x2 | 0x4 = 0x7; STORAGE and CUBE add
    // nothing.
    desc.flags = RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::DEPTH_TARGET |
                 RenderTextureFlag::UNORDERED_ACCESS | RenderTextureFlag::STORAGE | RenderTextureFlag::CUBE;
    ResourcePlan plan = texturePlan(desc);
    EXPECT_EQ(plan.dimension, dimensionUnknown);
    EXPECT_EQ(plan.depthOrArraySize, 6);  // UNKNOWN still takes the array size
    EXPECT_EQ(plan.format, 19u);
    EXPECT_EQ(plan.flags, 0x7u);
    EXPECT_EQ(plan.layout, layoutUnknown);
    // A 3D texture takes its depth of 3 where the other case took the array size of 6.
    desc.dimension = RenderTextureDimension::TEXTURE_3D;
    desc.textureArrangement = RenderTextureArrangement::ROW_MAJOR;
    plan = texturePlan(desc);
    EXPECT_EQ(plan.dimension, dimensionTexture3D);
    EXPECT_EQ(plan.depthOrArraySize, 3);
    EXPECT_EQ(plan.layout, layoutRowMajor);
}

TEST(D3D12Tables, ViewRanges) {
    RenderTextureViewDesc view;
    view.mipSlice = 2;
    view.mipLevels = 10;
    view.arrayIndex = 1;
    // Asks for far more slices than exist, so the clamp must give what is left: 6 - 1 = 5 slices,
    // and 4 - 2 = 2 of the 10 mips asked for.
    view.arraySize = 0xFFFFFFFF;
    ViewRange range = clampViewRange(view, 4, 6);
    EXPECT_EQ(range.mipLevels, 2u);
    EXPECT_EQ(range.arraySize, 5u);
    view.mipSlice = 5;  // past the end: nothing, not a wrapped-round count
    range = clampViewRange(view, 4, 6);
    EXPECT_EQ(range.mipLevels, 0u);
}

TEST(D3D12Tables, ViewDimensions) {
    using D = RenderTextureViewDimension;
    struct Case {
        D dimension;
        std::uint32_t arraySize, samples, srv, uav;
    };
    // Unordered-access views have no multisampled form here, so four samples still give
    // uavTexture2D. Six faces make one cube and twelve a cube array.
    const Case cases[] = {
        {D::TEXTURE_1D, 1, 1, srvTexture1D, uavTexture1D},
        {D::TEXTURE_1D, 2, 1, srvTexture1DArray, uavTexture1DArray},
        {D::TEXTURE_2D, 1, 1, srvTexture2D, uavTexture2D},
        {D::TEXTURE_2D, 4, 1, srvTexture2DArray, uavTexture2DArray},
        {D::TEXTURE_2D, 1, 4, srvTexture2DMS, uavTexture2D},
        {D::TEXTURE_2D, 3, 2, srvTexture2DMSArray, uavTexture2DArray},
        {D::TEXTURE_3D, 1, 1, srvTexture3D, uavTexture3D},
        {D::TEXTURE_CUBE, 6, 1, srvTextureCube, viewDimensionNone},
        {D::TEXTURE_CUBE, 12, 1, srvTextureCubeArray, viewDimensionNone},
        {D::UNKNOWN, 1, 1, viewDimensionNone, viewDimensionNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(srvDimension(c.dimension, c.arraySize, c.samples), c.srv);
        EXPECT_EQ(uavDimension(c.dimension, c.arraySize), c.uav);
    }
}

// Depth constants sit one below the render-target ones for the same shape, 3 against 4 for a plain
// 2D texture, so the two sets cannot be swapped. Two slices with four samples pick the form that
// is both multisampled and an array. Depth views of 3D and cube textures give viewDimensionNone.
TEST(D3D12Tables, AttachmentDimensions) {
    using D = RenderTextureViewDimension;
    EXPECT_EQ(rtvDimension(D::TEXTURE_2D, 1, 1), rtvTexture2D);
    EXPECT_EQ(rtvDimension(D::TEXTURE_2D, 2, 4), rtvTexture2DMSArray);
    EXPECT_EQ(rtvDimension(D::TEXTURE_1D, 3, 1), rtvTexture1DArray);
    EXPECT_EQ(rtvDimension(D::TEXTURE_3D, 1, 1), rtvTexture3D);
    EXPECT_EQ(dsvDimension(D::TEXTURE_2D, 1, 1), dsvTexture2D);
    EXPECT_EQ(dsvDimension(D::TEXTURE_2D, 1, 8), dsvTexture2DMS);
    EXPECT_EQ(dsvDimension(D::TEXTURE_1D, 2, 1), dsvTexture1DArray);
    EXPECT_EQ(dsvDimension(D::TEXTURE_3D, 1, 1), viewDimensionNone);
    EXPECT_EQ(dsvDimension(D::TEXTURE_CUBE, 6, 1), viewDimensionNone);
}

TEST(D3D12Tables, PersistentUploadMapSwitch) {
    EXPECT_TRUE(persistentUploadMapEnabled("1"));
    // Near misses that a numeric, prefix or trimming comparison could let through.
    for (const char* off : {"true", "11", "0", "", " 1"}) {
        EXPECT_FALSE(persistentUploadMapEnabled(off)) << off;
    }
    EXPECT_FALSE(persistentUploadMapEnabled(nullptr));
}

TEST(D3D12Tables, Pools) {
    RenderPoolDesc desc;
    desc.heapType = RenderHeapType::GPU_UPLOAD;
    desc.allowOnlyBuffers = true;
    desc.useLinearAlgorithm = true;
    desc.minBlockCount = 1;
    desc.maxBlockCount = 3;
    // The second argument says the GPU-upload heap is emulated, which turns the heap type into
    // custom; without it the same description keeps the native type.
    PoolPlan plan = poolPlan(desc, true);
    EXPECT_EQ(plan.heapType, heapCustom);
    EXPECT_EQ(plan.heapFlags, 0xC0u);
    EXPECT_TRUE(plan.linear);
    EXPECT_EQ(plan.maxBlockCount, 3u);
    EXPECT_EQ(poolPlan(desc, false).heapType, heapGpuUpload);
    // An unknown heap type falls back to the default heap, as it does for buffers.
    desc.heapType = RenderHeapType::UNKNOWN;
    EXPECT_EQ(poolPlan(desc, false).heapType, heapDefault);
}

TEST(D3D12Tables, Samplers) {
    struct Case {
        RenderFilter minFilter, magFilter;
        RenderMipmapMode mip;
        bool anisotropy, comparison;
        std::uint32_t filter;
    };
    using F = RenderFilter;
    using M = RenderMipmapMode;
    // The linear bits add up: 0x10 | 0x4 | 0x1 = 0x15, and comparison adds 0x80 for 0x95.
    // Anisotropy replaces the three filter choices, so even all NEAREST gives 0x55, or 0xD5 with
    // comparison.
    const Case cases[] = {
        {F::LINEAR, F::LINEAR, M::LINEAR, true, true, 0xD5},
        {F::NEAREST, F::NEAREST, M::NEAREST, true, false, 0x55},
        {F::LINEAR, F::LINEAR, M::LINEAR, false, false, 0x15},
        {F::LINEAR, F::LINEAR, M::LINEAR, false, true, 0x95},
        {F::NEAREST, F::NEAREST, M::NEAREST, false, false, 0x0},
        {F::NEAREST, F::NEAREST, M::NEAREST, false, true, 0x80},
        {F::LINEAR, F::NEAREST, M::NEAREST, false, false, 0x10},
        {F::NEAREST, F::LINEAR, M::NEAREST, false, false, 0x4},
        {F::NEAREST, F::NEAREST, M::LINEAR, false, false, 0x1},
    };
    for (const Case& c : cases) {
        RenderSamplerDesc desc;
        desc.minFilter = c.minFilter;
        desc.magFilter = c.magFilter;
        desc.mipmapMode = c.mip;
        desc.anisotropyEnabled = c.anisotropy;
        desc.comparisonEnabled = c.comparison;
        EXPECT_EQ(samplerFilter(desc), c.filter);
    }
    RenderSamplerDesc desc;
    desc.addressU = RenderTextureAddressMode::MIRROR_ONCE;
    desc.addressV = RenderTextureAddressMode::UNKNOWN;
    desc.addressW = static_cast<RenderTextureAddressMode>(9);
    // The anisotropy and comparison values are set while their switches are still off, to show
    // that the plan ignores them until the switches go on.
    desc.maxAnisotropy = 16;
    desc.comparisonFunc = RenderComparisonFunction::GREATER_EQUAL;
    desc.borderColor = RenderBorderColor::OPAQUE_BLACK;
    SamplerPlan plan = samplerPlan(desc);
    EXPECT_EQ(plan.addressU, 5u);
    EXPECT_EQ(plan.addressV, 1u);
    EXPECT_EQ(plan.addressW, 1u);
    EXPECT_EQ(plan.maxAnisotropy, 1u);  // anisotropy off
    EXPECT_EQ(plan.comparisonFunc, 1u);  // comparison off: never
    // Opaque black differs from transparent black only in its alpha.
    EXPECT_EQ(plan.borderColor[3], 1.0f);
    EXPECT_EQ(plan.borderColor[0], 0.0f);
    desc.anisotropyEnabled = true;
    desc.comparisonEnabled = true;
    desc.borderColor = RenderBorderColor::OPAQUE_WHITE;
    plan = samplerPlan(desc);
    EXPECT_EQ(plan.maxAnisotropy, 16u);
    EXPECT_EQ(plan.comparisonFunc, 7u);
    EXPECT_EQ(plan.borderColor[0], 1.0f);
    // With comparison on, an unknown function still becomes never (1).
    desc.comparisonFunc = RenderComparisonFunction::UNKNOWN;
    EXPECT_EQ(samplerPlan(desc).comparisonFunc, 1u);
    // Static samplers name their border by number instead of by four floats; unknown means
    // transparent black.
    EXPECT_EQ(toStaticBorderColor(RenderBorderColor::OPAQUE_WHITE), 2u);
    EXPECT_EQ(toStaticBorderColor(RenderBorderColor::UNKNOWN), 0u);
    EXPECT_EQ(toShaderVisibility(RenderShaderVisibility::PIXEL), 5u);
    EXPECT_EQ(toShaderVisibility(RenderShaderVisibility::GEOMETRY), 4u);
    // An unknown stage makes the parameter visible to all stages.
    EXPECT_EQ(toShaderVisibility(RenderShaderVisibility::UNKNOWN), 0u);
}

TEST(D3D12Tables, SampleCounts) {
    // Counts 1, 2, 4 and 8 pass, and each count is its own bit: 1 | 2 | 4 | 8 = 0xF.
    EXPECT_EQ(sampleCountsSupported([](std::uint32_t count) { return count <= 8 ? 1u : 0u; }), 0xFu);
    EXPECT_EQ(sampleCountsSupported([](std::uint32_t) { return 0u; }), 0u);
    // The number of quality levels does not matter, only that it is above zero; all seven counts
    // from 1 to 64 give 0x7F.
    EXPECT_EQ(sampleCountsSupported([](std::uint32_t) { return 3u; }), 0x7Fu);
}

TEST(D3D12Tables, AdapterChoice) {
    constexpr std::uint64_t mib = 1024 * 1024;
    struct Case {
        std::vector<AdapterRecord> adapters;
        std::string preferred;
        // An index into adapters, or -1 when none can be used.
        int chosen;
    };
    // A preferred name that matches nothing falls back to the choice by memory. A hardware adapter
    // reporting no memory still beats a software one with 4096 MiB, so zero memory must not rule
    // an adapter out.
    const Case cases[] = {
        {{{"A", 0, 512 * mib}, {"B", 0, 512 * mib}}, "", 0},              // equal memory keeps the first
        {{{"A", 0, 256 * mib}, {"B", 0, 512 * mib}}, "", 1},              // strictly more memory wins
        {{{"A", 0, 512 * mib}, {"B", 0, 256 * mib}, {"C", 0, 1024 * mib}}, "B", 1},  // preferred stops there
        {{{"A", 0, 512 * mib}, {"B", 0, 256 * mib}}, "nobody", 0},
        {{{"Soft", adapterFlagSoftware, 4096 * mib}, {"A", 0, 0}}, "", 1},
        {{{"Soft", adapterFlagSoftware, 0}}, "Soft", -1},                 // never chosen, even by name
        {{{"Remote", adapterFlagRemote, 0}}, "", -1},
        {{}, "", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseAdapter(c.adapters, c.preferred), c.chosen) << c.preferred;
    }
    // Software and remote adapters are left out of the listed names, just as they are never
    // chosen.
    const AdapterRecord listed[] = {{"Soft", adapterFlagSoftware, 0}, {"GPU", 0, 0}, {"Remote", adapterFlagRemote, 0}};
    EXPECT_EQ(listedAdapterNames(listed), std::vector<std::string>{"GPU"});
    // Covers two-byte and three-byte UTF-8 sequences; the next line has a surrogate pair that must
    // join into one four-byte sequence.
    EXPECT_EQ(utf8FromUtf16(u"GeForce \u00e9\u20ac"), "GeForce \xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(utf8FromUtf16(u"\U0001F600"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(utf8FromUtf16(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(D3D12Tables, ClearValuesNameTheFormatTheirClearsUse) {
    // The depth-and-stencil resource is typeless; its clears go through its depth-stencil view.
    EXPECT_EQ(toDxgiClearFormat(RenderFormat::D32_FLOAT_S8_UINT), 20u);
    // Formats that are already typed keep their own DXGI number; depth is not turned into its
    // readable form, as toDxgiViewFormat does with 40.
    EXPECT_EQ(toDxgiClearFormat(RenderFormat::D32_FLOAT), 40u);
    EXPECT_EQ(toDxgiClearFormat(RenderFormat::D16_UNORM), 55u);
    EXPECT_EQ(toDxgiClearFormat(RenderFormat::R8G8B8A8_UNORM), 28u);
    EXPECT_EQ(toDxgiClearFormat(RenderFormat::B8G8R8A8_UNORM), 87u);
}

}  // namespace
}  // namespace rhi::d3d12
