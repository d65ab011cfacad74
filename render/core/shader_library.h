#pragma once
// Every fixed pipeline of the renderer and the two sampler sets. `setupCommonShaders` builds the
// members that do not depend on the multisampling, `setupMultisamplingShaders` (again whenever the
// multisampling changes) the others.
// The empty compute pipeline is named `idle` after its one user, the render thread's idle work.

#include <array>
#include <cstdint>
#include <memory>

#include "render/rhi/rhi.h"

namespace Kiln {

/// The blend of a pipeline that writes its colour as it is: source one, destination zero.
inline constexpr rhi::RenderBlendDesc opaqueBlend{false,
                                                  rhi::RenderBlend::ONE,
                                                  rhi::RenderBlend::ZERO,
                                                  rhi::RenderBlendOperation::ADD,
                                                  rhi::RenderBlend::ONE,
                                                  rhi::RenderBlend::ZERO,
                                                  rhi::RenderBlendOperation::ADD,
                                                  rhi::RenderColorWriteEnable::ALL};
/// Colour by the source's alpha over the destination; alpha added to the destination's remainder.
inline constexpr rhi::RenderBlendDesc sourceAlphaBlend{true,
                                                       rhi::RenderBlend::SRC_ALPHA,
                                                       rhi::RenderBlend::INV_SRC_ALPHA,
                                                       rhi::RenderBlendOperation::ADD,
                                                       rhi::RenderBlend::ONE,
                                                       rhi::RenderBlend::INV_SRC_ALPHA,
                                                       rhi::RenderBlendOperation::ADD,
                                                       rhi::RenderColorWriteEnable::ALL};

/// Ten samplers named by their address modes along U, then V.
struct SamplerSet {
    static constexpr std::size_t count = 10;
    enum Index : std::size_t {
        wrapWrap, wrapMirror, wrapClamp, mirrorWrap, mirrorMirror, mirrorClamp, clampWrap, clampMirror, clampClamp,
        borderBorder,
    };
    std::array<std::unique_ptr<rhi::RenderSampler>, count> samplers;

    const rhi::RenderSampler* at(std::size_t index) const { return samplers[index].get(); }
    void create(rhi::RenderDevice& device, rhi::RenderFilter filter, bool anisotropic);
    /// From borderBorder back to wrapWrap.
    void release();
};

struct ShaderPipeline {
    std::unique_ptr<rhi::RenderPipeline> pipeline;
    std::unique_ptr<rhi::RenderPipelineLayout> layout;
};

// The push-constant blocks of the members, byte for byte as the shaders declare them.

/// FbCommonCB: the framebuffer reads and writes.
struct FramebufferConstants {
    std::uint32_t offset[2];
    std::uint32_t resolution[2];
    std::uint32_t fmt;
    std::uint32_t siz;
    std::uint32_t ditherPattern;
    std::uint32_t ditherRandomSeed;
    std::uint32_t usesHDR;
};
static_assert(sizeof(FramebufferConstants) == 36);

struct BicubicConstants {
    std::uint32_t inputResolution[2];
    std::uint32_t outputResolution[2];
};
static_assert(sizeof(BicubicConstants) == 16);

struct BoxFilterConstants {
    std::int32_t resolution[2];  // of the input
    std::int32_t resolutionScale[2];
    std::int32_t misalignment[2];
};
static_assert(sizeof(BoxFilterConstants) == 24);

/// TextureCB of the texture filter.
struct TextureFilterConstants {
    std::uint32_t textureSize[2];
    float texelSize[2];
};
static_assert(sizeof(TextureFilterConstants) == 16);

struct HistogramAverageConstants {
    std::uint32_t pixelCount;
    float minLuminance;
    float luminanceRange;
    float timeDelta;
    float tau;
};
static_assert(sizeof(HistogramAverageConstants) == 20);

struct LuminanceHistogramConstants {
    std::uint32_t inputWidth;
    std::uint32_t inputHeight;
    float minLuminance;
    float oneOverLuminanceRange;
};
static_assert(sizeof(LuminanceHistogramConstants) == 16);

/// Bins of the luminance histogram: bin 0 black, then 63 steps over the luminance range.
inline constexpr std::uint32_t luminanceHistogramBins = 64;

struct SmoothNormalConstants {
    std::uint32_t indexStart;
    std::uint32_t indexCount;
};
static_assert(sizeof(SmoothNormalConstants) == 8);

struct VertexTestZConstants {
    float resolutionScale[2];
    std::uint32_t vertexIndex;
    std::uint32_t srcIndexStart;
    std::uint32_t dstIndexStart;
    std::uint32_t indexCount;
};
static_assert(sizeof(VertexTestZConstants) == 24);

struct TextureCopyConstants {
    float uvScroll[2];
    float uvScale[2];
};
static_assert(sizeof(TextureCopyConstants) == 16);

struct FadeConstants {
    float opacity;
    float padding[3];
};
static_assert(sizeof(FadeConstants) == 16);

/// RtParams: the constant buffer of the post-processing and the G-buffer visualization.
struct RaytracingParams {
    float resolution[4];  // width, height and their reciprocals
    std::uint32_t visualizationMode;
    std::uint32_t motionBlurSamples;
    float motionBlurStrength;
    float tonemapExposure;
    float tonemapWhite;
    float tonemapBlack;
    float padding[2];
};
static_assert(sizeof(RaytracingParams) == 48);

class ShaderLibrary {
public:
    ShaderLibrary(bool usesHDR, bool usesHardwareResolve);
    ~ShaderLibrary();
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;

    void setupCommonShaders(const rhi::RenderInterface& renderInterface, rhi::RenderDevice& device);
    /// Again at every multisampling change; the members only 2, 4 or 8 samples have are released
    /// for any other count.
    void setupMultisamplingShaders(const rhi::RenderInterface& renderInterface, rhi::RenderDevice& device,
                                   const rhi::RenderMultisampling& multisampling);

    struct Member {
        const char* name;
        ShaderPipeline ShaderLibrary::*pipeline;
    };
    static constexpr std::size_t memberCount = 42;
    /// Every member in declaration order.
    static const std::array<Member, memberCount>& members();

    /// The colour write-back of rows in format `fmt` and size `siz`, `width` pixels wide, with
    /// dither pattern `ditherPattern`.
    const ShaderPipeline& colorWrite(std::uint32_t fmt, std::uint32_t siz, std::uint32_t width,
                                     std::uint32_t ditherPattern) const;
    /// Whether that write-back goes two pixels a 32-bit word (16-bit colour rows of even width:
    /// the same bytes in half the invocations), each invocation writing up to four.
    static bool writesColorPairs(std::uint32_t fmt, std::uint32_t siz, std::uint32_t width) {
        return fmt == 0 && siz == 2 && width % 2 == 0;
    }

    SamplerSet linearSamplers;
    SamplerSet nearestSamplers;
    bool usesHDR = false;              // render targets in the high-precision colour format
    bool usesHardwareResolve = false;  // read by the render targets

    // Built by setupCommonShaders unless marked multisampling.
    ShaderPipeline bicubicScaling;
    ShaderPipeline boxFilter;           // the downsample of render targets
    ShaderPipeline compose;             // the G-buffer's lighting into one R32G32B32A32_FLOAT image
    ShaderPipeline visualization;       // multisampling: one G-buffer image over the frame
    ShaderPipeline fbChangesClear;      // zeroes the change count of fbReadChanges
    ShaderPipeline fbChangesDrawColor;  // multisampling
    ShaderPipeline fbChangesDrawDepth;  // multisampling
    ShaderPipeline fbReadChanges;       // decodes and counts the console pixels that changed
    ShaderPipeline fbReadAll;
    ShaderPipeline fbReinterpret;       // tile reinterpretation
    ShaderPipeline fbWriteColor;
    ShaderPipeline fbWriteColorPair;    // 16-bit colour rows of even width, two pixels a 32-bit word
    ShaderPipeline fbWriteColorRandomDither;      // the two above for dither pattern 2 alone, which
    ShaderPipeline fbWriteColorPairRandomDither;  // they leave out
    ShaderPipeline fbWriteDepth;
    ShaderPipeline fbWriteDepthMS;
    ShaderPipeline textureFilter;
    ShaderPipeline histogramAverage;    // adapts the average luminance towards the histogram's mean
    ShaderPipeline histogramClear;
    ShaderPipeline histogramSet;
    ShaderPipeline idle;                // the empty compute pipeline: the render thread's idle work
    ShaderPipeline luminanceHistogram;
    ShaderPipeline postProcess;         // multisampling: motion blur and tonemapping
    ShaderPipeline rspModify;           // screen overrides after the first vertex pass
    ShaderPipeline rspProcess;          // the first vertex pass
    ShaderPipeline rspSmoothNormal;
    ShaderPipeline rspVertexTestZ;      // multisampling
    ShaderPipeline rspVertexTestZMS;    // multisampling: the background depth multisampled
    ShaderPipeline rspWorld;            // the second vertex pass
    ShaderPipeline copyColorToDepth;    // multisampling
    ShaderPipeline copyDepthToColor;    // multisampling
    ShaderPipeline copyColorToDepthMS;  // multisampling, 2, 4 or 8 samples
    ShaderPipeline copyDepthToColorMS;  // multisampling, 2, 4 or 8 samples
    ShaderPipeline textureDecode;       // TMEM images into the texture cache's RGBA8 textures
    ShaderPipeline textureCopy;
    ShaderPipeline fade;                // multisampling: a layer over the frame by an opacity
    ShaderPipeline textureCopyResolve;  // multisampling, 2, 4 or 8 samples
    // The final draw into a B8G8R8A8_UNORM swap-chain image, by the user's filtering.
    ShaderPipeline videoInterfaceLinear;
    ShaderPipeline videoInterfaceNearest;
    ShaderPipeline videoInterfacePixelScaling;
    ShaderPipeline tileCopy;            // multisampling: framebuffer regions into tile textures
    ShaderPipeline drawAlphaComposite;  // multisampling: a draw-alpha group over its colour target
};

}  // namespace Kiln
