#pragma once
// How buffers, textures, views, pools and samplers are described to Direct3D 12, in its plain
// numbers. The Windows code copies these records into the native structures field by field.

#include <cstdint>
#include <string_view>

#include "render/rhi/rhi.h"

namespace rhi::d3d12 {

// Native heap types; 5 (GPU upload) is newer than the headers the cross build uses.
inline constexpr std::uint32_t heapDefault = 1;
inline constexpr std::uint32_t heapUpload = 2;
inline constexpr std::uint32_t heapReadback = 3;
inline constexpr std::uint32_t heapCustom = 4;
inline constexpr std::uint32_t heapGpuUpload = 5;

// Resource states.
inline constexpr std::uint32_t stateCommon = 0;
inline constexpr std::uint32_t stateGenericRead = 0xAC3;
inline constexpr std::uint32_t stateCopyDest = 0x400;
inline constexpr std::uint32_t stateAccelerationStructure = 0x400000;

// Resource flags, dimensions and layouts.
inline constexpr std::uint32_t resourceAllowRenderTarget = 0x1;
inline constexpr std::uint32_t resourceAllowDepthStencil = 0x2;
inline constexpr std::uint32_t resourceAllowUnorderedAccess = 0x4;
inline constexpr std::uint32_t dimensionUnknown = 0;
inline constexpr std::uint32_t dimensionBuffer = 1;
inline constexpr std::uint32_t dimensionTexture1D = 2;
inline constexpr std::uint32_t dimensionTexture2D = 3;
inline constexpr std::uint32_t dimensionTexture3D = 4;
inline constexpr std::uint32_t layoutUnknown = 0;
inline constexpr std::uint32_t layoutRowMajor = 1;
inline constexpr std::uint32_t heapFlagsAllowOnlyBuffers = 0xC0;

inline constexpr std::uint64_t constantBufferAlignment = 256;

/// A resource description, its heap and its first state, for one buffer or texture.
struct ResourcePlan {
    std::uint32_t dimension = dimensionUnknown;
    std::uint64_t width = 0;
    std::uint32_t height = 1;
    std::uint16_t depthOrArraySize = 1;
    std::uint16_t mipLevels = 1;
    std::uint32_t format = 0;
    std::uint32_t sampleCount = 1;
    std::uint32_t layout = layoutUnknown;
    std::uint32_t flags = 0;
    std::uint32_t heapType = heapDefault;
    std::uint32_t initialState = stateCommon;
    bool committed = false;
};

/// Constant buffers are 256-byte multiples in the resource; the description keeps the asked size.
ResourcePlan bufferPlan(const RenderBufferDesc& desc);
ResourcePlan texturePlan(const RenderTextureDesc& desc);

/// The heap type of a buffer (textures always live in the default heap).
std::uint32_t toHeapType(RenderHeapType type);

/// A pool's heap: GPU_UPLOAD takes the custom properties the device reports for upload memory
/// where the GPU-upload heap is emulated.
struct PoolPlan {
    std::uint32_t heapType = heapDefault;
    std::uint32_t heapFlags = 0;
    bool linear = false;
    std::uint32_t minBlockCount = 0;
    std::uint32_t maxBlockCount = 0;
};
PoolPlan poolPlan(const RenderPoolDesc& desc, bool gpuUploadHeapFallback);

/// The persistent mapping of upload buffers is on only for exactly "1" (null: unset).
bool persistentUploadMapEnabled(const char* value);
/// The process's switch, read from ZVK_DIAGNOSTIC_PERSISTENT_UPLOAD_MAP once.
bool persistentUploadMapSwitch();

/// A view's counts are clamped to what the texture has from its first mip and slice on.
struct ViewRange {
    std::uint32_t mipSlice = 0;
    std::uint32_t mipLevels = 0;
    std::uint32_t arrayIndex = 0;
    std::uint32_t arraySize = 0;
};
ViewRange clampViewRange(const RenderTextureViewDesc& view, std::uint32_t textureMipLevels,
                         std::uint32_t textureArraySize);

// View dimensions of shader-resource and unordered-access views.
inline constexpr std::uint32_t srvTexture1D = 2;
inline constexpr std::uint32_t srvTexture1DArray = 3;
inline constexpr std::uint32_t srvTexture2D = 4;
inline constexpr std::uint32_t srvTexture2DArray = 5;
inline constexpr std::uint32_t srvTexture2DMS = 6;
inline constexpr std::uint32_t srvTexture2DMSArray = 7;
inline constexpr std::uint32_t srvTexture3D = 8;
inline constexpr std::uint32_t srvTextureCube = 9;
inline constexpr std::uint32_t srvTextureCubeArray = 10;
inline constexpr std::uint32_t uavTexture1D = 2;
inline constexpr std::uint32_t uavTexture1DArray = 3;
inline constexpr std::uint32_t uavTexture2D = 4;
inline constexpr std::uint32_t uavTexture2DArray = 5;
inline constexpr std::uint32_t uavTexture3D = 8;
inline constexpr std::uint32_t viewDimensionNone = 0;

/// Arrays from two slices on, multisampled forms from two samples on, cube arrays from seven
/// faces on.
std::uint32_t srvDimension(RenderTextureViewDimension dimension, std::uint32_t arraySize, std::uint32_t sampleCount);
/// Cube textures get no read-write view dimension.
std::uint32_t uavDimension(RenderTextureViewDimension dimension, std::uint32_t arraySize);

// Render-target and depth-stencil view dimensions.
inline constexpr std::uint32_t rtvTexture1D = 2;
inline constexpr std::uint32_t rtvTexture1DArray = 3;
inline constexpr std::uint32_t rtvTexture2D = 4;
inline constexpr std::uint32_t rtvTexture2DArray = 5;
inline constexpr std::uint32_t rtvTexture2DMS = 6;
inline constexpr std::uint32_t rtvTexture2DMSArray = 7;
inline constexpr std::uint32_t rtvTexture3D = 8;
inline constexpr std::uint32_t dsvTexture1D = 1;
inline constexpr std::uint32_t dsvTexture1DArray = 2;
inline constexpr std::uint32_t dsvTexture2D = 3;
inline constexpr std::uint32_t dsvTexture2DArray = 4;
inline constexpr std::uint32_t dsvTexture2DMS = 5;
inline constexpr std::uint32_t dsvTexture2DMSArray = 6;
inline constexpr std::uint32_t dsvReadOnlyDepth = 0x1;

/// Framebuffer attachments: arrays and multisampled forms by the texture's array size and
/// samples; depth has no 3D form.
std::uint32_t rtvDimension(RenderTextureViewDimension dimension, std::uint32_t arraySize, std::uint32_t sampleCount);
std::uint32_t dsvDimension(RenderTextureViewDimension dimension, std::uint32_t arraySize, std::uint32_t sampleCount);

// Sampler filters.
inline constexpr std::uint32_t filterMipLinear = 0x1;
inline constexpr std::uint32_t filterMagLinear = 0x4;
inline constexpr std::uint32_t filterMinLinear = 0x10;
inline constexpr std::uint32_t filterComparison = 0x80;
inline constexpr std::uint32_t filterAnisotropic = 0x55;
inline constexpr std::uint32_t filterComparisonAnisotropic = 0xD5;

struct SamplerPlan {
    std::uint32_t filter = 0;
    std::uint32_t addressU = 1;
    std::uint32_t addressV = 1;
    std::uint32_t addressW = 1;
    float mipLODBias = 0.0f;
    std::uint32_t maxAnisotropy = 1;
    std::uint32_t comparisonFunc = 1;
    float borderColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float minLOD = 0.0f;
    float maxLOD = 0.0f;
};
SamplerPlan samplerPlan(const RenderSamplerDesc& desc);
std::uint32_t samplerFilter(const RenderSamplerDesc& desc);
/// WRAP to MIRROR_ONCE keep their numbers; anything else wraps.
std::uint32_t toAddressMode(RenderTextureAddressMode mode);
/// NEVER to ALWAYS keep their numbers (1 to 8); anything else never.
std::uint32_t toComparisonFunc(RenderComparisonFunction function);

// Static sampler border colours and shader visibilities of root signatures.
inline constexpr std::uint32_t staticBorderTransparentBlack = 0;
inline constexpr std::uint32_t staticBorderOpaqueBlack = 1;
inline constexpr std::uint32_t staticBorderOpaqueWhite = 2;
std::uint32_t toStaticBorderColor(RenderBorderColor color);

inline constexpr std::uint32_t visibilityAll = 0;
inline constexpr std::uint32_t visibilityVertex = 1;
inline constexpr std::uint32_t visibilityGeometry = 4;
inline constexpr std::uint32_t visibilityPixel = 5;
std::uint32_t toShaderVisibility(RenderShaderVisibility visibility);

/// The sample-count bits (0x1 to 0x40) whose multisample query reported a quality level;
/// `qualityLevels(count)` answers the query, 0 for a failed one.
template <typename Query>
std::uint32_t sampleCountsSupported(Query&& qualityLevels) {
    std::uint32_t bits = 0;
    for (std::uint32_t count = 1; count <= 64; count <<= 1) {
        if (qualityLevels(count) > 0) {
            bits |= count;
        }
    }
    return bits;
}

/// What a failed call leaves the device with: out of memory, removed (lost) or a refusal.
RenderFaultKind faultKindOf(std::uint32_t result);

}  // namespace rhi::d3d12
