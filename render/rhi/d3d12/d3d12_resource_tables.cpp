/*
 * Turns the renderer's API-neutral descriptions into plain plans and numeric constants for
 * Direct3D 12 buffers, textures, pools, views and samplers, and sorts result codes into fault
 * kinds. Nothing here calls Direct3D: each function computes from its arguments, except the
 * persistent map switch, which reads the environment once. The plan builders lean on the small
 * converters, so a changed mapping reaches each plan that uses it. Enum values without a case of
 * their own fall back to a default instead of failing.
 */
#include "render/rhi/d3d12/d3d12_resource_tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "render/rhi/d3d12/d3d12_formats.h"

namespace rhi::d3d12 {

// Used for buffers. Pools have their own mapping in poolPlan, because there a GPU upload heap may
// be swapped for a custom one.
std::uint32_t toHeapType(RenderHeapType type) {
    switch (type) {
    case RenderHeapType::UPLOAD: return heapUpload;
    case RenderHeapType::READBACK: return heapReadback;
    case RenderHeapType::GPU_UPLOAD: return heapGpuUpload;
    default: return heapDefault;
    }
}

ResourcePlan bufferPlan(const RenderBufferDesc& desc) {
    ResourcePlan plan;
    plan.dimension = dimensionBuffer;
    plan.width = desc.size;
    if ((desc.flags & RenderBufferFlag::CONSTANT) != 0) {
        // Rounds up to a whole number of alignment units, since constant buffer views must cover
        // aligned sizes. With an alignment of 256, 300 bytes become (300 + 255) / 256 * 256 = 512,
        // while 256 stays 256 and 0 stays 0.
        plan.width = (desc.size + constantBufferAlignment - 1) / constantBufferAlignment * constantBufferAlignment;
    }
    plan.format = dxgiFormatUnknown;
    plan.layout = layoutRowMajor;
    // Acceleration structures and their scratch memory are written through unordered access during
    // a build, so they need the flag even when the caller didn't ask for UNORDERED_ACCESS.
    constexpr std::uint32_t unorderedFlags = RenderBufferFlag::ACCELERATION_STRUCTURE |
                                             RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH |
                                             RenderBufferFlag::UNORDERED_ACCESS;
    if ((desc.flags & unorderedFlags) != 0) {
        plan.flags |= resourceAllowUnorderedAccess;
    }
    // Direct3D 12 fixes these starting states: upload heap resources live in generic read and
    // readback ones in copy dest. Other heap types keep the plan's default state.
    if (desc.heapType == RenderHeapType::UPLOAD) {
        plan.initialState = stateGenericRead;
    } else if (desc.heapType == RenderHeapType::READBACK) {
        plan.initialState = stateCopyDest;
    }
    // A buffer can't be transitioned into the acceleration structure state later, so it has to be
    // created in it.
    if ((desc.flags & RenderBufferFlag::ACCELERATION_STRUCTURE) != 0) {
        plan.initialState |= stateAccelerationStructure;
    }
    plan.heapType = toHeapType(desc.heapType);
    plan.committed = desc.committed;
    return plan;
}

ResourcePlan texturePlan(const RenderTextureDesc& desc) {
    ResourcePlan plan;
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D: plan.dimension = dimensionTexture1D; break;
    case RenderTextureDimension::TEXTURE_2D: plan.dimension = dimensionTexture2D; break;
    case RenderTextureDimension::TEXTURE_3D: plan.dimension = dimensionTexture3D; break;
    default: plan.dimension = dimensionUnknown; break;
    }
    // Direct3D 12 keeps depth and array size in one 16-bit field: a 3D texture uses its depth and
    // ignores arraySize, the others do the reverse. The cast keeps only the low 16 bits, so values
    // must not exceed 65535.
    plan.depthOrArraySize = static_cast<std::uint16_t>(
        desc.dimension == RenderTextureDimension::TEXTURE_3D ? desc.depth : desc.arraySize);
    plan.width = desc.width;
    plan.height = desc.height;
    plan.mipLevels = static_cast<std::uint16_t>(desc.mipLevels);
    plan.format = toDxgiFormat(desc.format);
    plan.sampleCount = desc.multisampling.sampleCount;
    // An unknown layout leaves the texel arrangement to the driver; row major is used only on
    // request.
    plan.layout = desc.textureArrangement == RenderTextureArrangement::ROW_MAJOR ? layoutRowMajor : layoutUnknown;
    if ((desc.flags & RenderTextureFlag::RENDER_TARGET) != 0) {
        plan.flags |= resourceAllowRenderTarget;
    }
    if ((desc.flags & RenderTextureFlag::DEPTH_TARGET) != 0) {
        plan.flags |= resourceAllowDepthStencil;
    }
    if ((desc.flags & RenderTextureFlag::UNORDERED_ACCESS) != 0) {
        plan.flags |= resourceAllowUnorderedAccess;
    }
    plan.heapType = heapDefault;
    // The starting state doesn't depend on the usage flags, so a render or depth target still has
    // to leave the common state before such use.
    plan.initialState = stateCommon;
    plan.committed = desc.committed;
    return plan;
}

PoolPlan poolPlan(const RenderPoolDesc& desc, bool gpuUploadHeapFallback) {
    PoolPlan plan;
    switch (desc.heapType) {
    case RenderHeapType::UPLOAD: plan.heapType = heapUpload; break;
    case RenderHeapType::READBACK: plan.heapType = heapReadback; break;
    // With the fallback the plan carries only the custom type. Direct3D 12 also wants an explicit
    // CPU page property and memory pool for such a heap, which whoever consumes the plan must
    // supply.
    case RenderHeapType::GPU_UPLOAD: plan.heapType = gpuUploadHeapFallback ? heapCustom : heapGpuUpload; break;
    default: plan.heapType = heapDefault; break;
    }
    plan.heapFlags = desc.allowOnlyBuffers ? heapFlagsAllowOnlyBuffers : 0;
    plan.linear = desc.useLinearAlgorithm;
    plan.minBlockCount = desc.minBlockCount;
    plan.maxBlockCount = desc.maxBlockCount;
    return plan;
}

// Only the exact string "1" enables it; an unset variable (null), "", "true" and "01" all leave it
// off.
bool persistentUploadMapEnabled(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool persistentUploadMapSwitch() {
    // The variable is read on the first call and the answer kept for the life of the process, so
    // later changes to the environment have no effect.
    static const bool enabled = persistentUploadMapEnabled(std::getenv("ZVK_DIAGNOSTIC_PERSISTENT_UPLOAD_MAP"));
    return enabled;
}

ViewRange clampViewRange(const RenderTextureViewDesc& view, std::uint32_t textureMipLevels,
                         std::uint32_t textureArraySize) {
    // A first mip or slice past the end leaves nothing rather than wrapping round.
    const std::uint32_t mipsLeft = textureMipLevels > view.mipSlice ? textureMipLevels - view.mipSlice : 0;
    const std::uint32_t slicesLeft = textureArraySize > view.arrayIndex ? textureArraySize - view.arrayIndex : 0;
    // The first mip and slice pass through unchanged and only the counts shrink. With 10 mips, a
    // view from mip 8 asking for 4 gets min(4, 10 - 8) = 2; one starting at mip 12 gets a count of
    // 0, which callers must expect.
    return {view.mipSlice, std::min(view.mipLevels, mipsLeft), view.arrayIndex, std::min(view.arraySize, slicesLeft)};
}

std::uint32_t srvDimension(RenderTextureViewDimension dimension, std::uint32_t arraySize, std::uint32_t sampleCount) {
    const bool array = arraySize >= 2;
    switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D: return array ? srvTexture1DArray : srvTexture1D;
    case RenderTextureViewDimension::TEXTURE_2D:
        if (sampleCount >= 2) {
            return array ? srvTexture2DMSArray : srvTexture2DMS;
        }
        return array ? srvTexture2DArray : srvTexture2D;
    case RenderTextureViewDimension::TEXTURE_3D: return srvTexture3D;
    // The array size counts faces here, so up to 6 is a single cube and 7 or more selects the cube
    // array form; 12 would be two cubes.
    case RenderTextureViewDimension::TEXTURE_CUBE: return arraySize < 7 ? srvTextureCube : srvTextureCubeArray;
    default: return viewDimensionNone;
    }
}

// Direct3D 12 has no cube form for unordered access, so a cube yields viewDimensionNone; its faces
// can be written through a 2D array view instead.
std::uint32_t uavDimension(RenderTextureViewDimension dimension, std::uint32_t arraySize) {
    const bool array = arraySize >= 2;
    switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D: return array ? uavTexture1DArray : uavTexture1D;
    case RenderTextureViewDimension::TEXTURE_2D: return array ? uavTexture2DArray : uavTexture2D;
    case RenderTextureViewDimension::TEXTURE_3D: return uavTexture3D;
    default: return viewDimensionNone;
    }
}

// Sample count matters only for 2D, where 2 or more picks the multisampled form. Cubes yield
// viewDimensionNone, as render target views have no cube form.
std::uint32_t rtvDimension(RenderTextureViewDimension dimension, std::uint32_t arraySize, std::uint32_t sampleCount) {
    const bool array = arraySize >= 2;
    switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D: return array ? rtvTexture1DArray : rtvTexture1D;
    case RenderTextureViewDimension::TEXTURE_2D:
        if (sampleCount >= 2) {
            return array ? rtvTexture2DMSArray : rtvTexture2DMS;
        }
        return array ? rtvTexture2DArray : rtvTexture2D;
    case RenderTextureViewDimension::TEXTURE_3D: return rtvTexture3D;
    default: return viewDimensionNone;
    }
}

// Follows rtvDimension but has no 3D case, because Direct3D 12 offers no depth view of a 3D
// texture.
std::uint32_t dsvDimension(RenderTextureViewDimension dimension, std::uint32_t arraySize, std::uint32_t sampleCount) {
    const bool array = arraySize >= 2;
    switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D: return array ? dsvTexture1DArray : dsvTexture1D;
    case RenderTextureViewDimension::TEXTURE_2D:
        if (sampleCount >= 2) {
            return array ? dsvTexture2DMSArray : dsvTexture2DMS;
        }
        return array ? dsvTexture2DArray : dsvTexture2D;
    default: return viewDimensionNone;
    }
}

std::uint32_t samplerFilter(const RenderSamplerDesc& desc) {
    // Anisotropic filtering replaces the separate min, mag and mip choices, so those settings are
    // ignored on this path.
    if (desc.anisotropyEnabled) {
        return desc.comparisonEnabled ? filterComparisonAnisotropic : filterAnisotropic;
    }
    // Zero means point filtering throughout, and each linear choice adds its own bit. In Direct3D
    // 12's encoding mip, mag and min are 0x1, 0x4 and 0x10, so all three linear give 0x15, and
    // comparison adds 0x80.
    std::uint32_t filter = 0;
    if (desc.mipmapMode == RenderMipmapMode::LINEAR) {
        filter |= filterMipLinear;
    }
    if (desc.magFilter == RenderFilter::LINEAR) {
        filter |= filterMagLinear;
    }
    if (desc.minFilter == RenderFilter::LINEAR) {
        filter |= filterMinLinear;
    }
    if (desc.comparisonEnabled) {
        filter |= filterComparison;
    }
    return filter;
}

// Passes the number straight through, so the enum must keep Direct3D 12's numbering from 1 (wrap)
// to 5 (mirror once). Anything outside, such as 0 or 6, becomes wrap.
std::uint32_t toAddressMode(RenderTextureAddressMode mode) {
    const auto value = static_cast<std::uint32_t>(mode);
    return value >= 1 && value <= 5 ? value : 1;
}

// Relies on matching numbering in the same way, from 1 (never) to 8 (always); values outside that
// range become never.
std::uint32_t toComparisonFunc(RenderComparisonFunction function) {
    const auto value = static_cast<std::uint32_t>(function);
    return value >= 1 && value <= 8 ? value : 1;
}

SamplerPlan samplerPlan(const RenderSamplerDesc& desc) {
    SamplerPlan plan;
    plan.filter = samplerFilter(desc);
    plan.addressU = toAddressMode(desc.addressU);
    plan.addressV = toAddressMode(desc.addressV);
    plan.addressW = toAddressMode(desc.addressW);
    plan.mipLODBias = desc.mipLODBias;
    plan.maxAnisotropy = desc.anisotropyEnabled ? desc.maxAnisotropy : 1;
    plan.comparisonFunc = desc.comparisonEnabled ? toComparisonFunc(desc.comparisonFunc) : 1;
    // Opaque black sets only alpha and the default case sets nothing, so both rely on the colour a
    // new SamplerPlan starts with.
    switch (desc.borderColor) {
    case RenderBorderColor::OPAQUE_BLACK: plan.borderColor[3] = 1.0f; break;
    case RenderBorderColor::OPAQUE_WHITE:
        std::fill(std::begin(plan.borderColor), std::end(plan.borderColor), 1.0f);
        break;
    default: break;
    }
    plan.minLOD = desc.minLOD;
    plan.maxLOD = desc.maxLOD;
    return plan;
}

// Static samplers take a fixed border colour choice rather than the four floats samplerPlan fills
// in.
std::uint32_t toStaticBorderColor(RenderBorderColor color) {
    switch (color) {
    case RenderBorderColor::OPAQUE_BLACK: return staticBorderOpaqueBlack;
    case RenderBorderColor::OPAQUE_WHITE: return staticBorderOpaqueWhite;
    default: return staticBorderTransparentBlack;
    }
}

std::uint32_t toShaderVisibility(RenderShaderVisibility visibility) {
    switch (visibility) {
    case RenderShaderVisibility::VERTEX: return visibilityVertex;
    case RenderShaderVisibility::GEOMETRY: return visibilityGeometry;
    case RenderShaderVisibility::PIXEL: return visibilityPixel;
    // Stages without a case become visible to all stages, which is also the setting compute uses.
    default: return visibilityAll;
    }
}

RenderFaultKind faultKindOf(std::uint32_t result) {
    constexpr std::uint32_t outOfMemory = 0x8007000E;     // E_OUTOFMEMORY
    constexpr std::uint32_t deviceRemoved = 0x887A0005;   // DXGI_ERROR_DEVICE_REMOVED
    constexpr std::uint32_t deviceHung = 0x887A0006;      // DXGI_ERROR_DEVICE_HUNG
    constexpr std::uint32_t deviceReset = 0x887A0007;     // DXGI_ERROR_DEVICE_RESET
    constexpr std::uint32_t driverInternal = 0x887A0020;  // DXGI_ERROR_DRIVER_INTERNAL_ERROR
    // The top bit of an HRESULT marks failure, so every success code, S_FALSE (1) included, stops
    // here. Without this test they would reach the default below and count as refused.
    if ((result & 0x80000000u) == 0) return RenderFaultKind::NONE;
    switch (result) {
    case outOfMemory: return RenderFaultKind::OUT_OF_MEMORY;
    // After any of these the device can't be used further and has to be created again, unlike a
    // refused call, which is the result for every other failure code.
    case deviceRemoved:
    case deviceHung:
    case deviceReset:
    case driverInternal: return RenderFaultKind::DEVICE_LOST;
    default: return RenderFaultKind::REFUSED;
    }
}

}  // namespace rhi::d3d12
