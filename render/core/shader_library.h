#pragma once
// The fixed pipelines the render targets and the framebuffer write-back draw and dispatch with,
// and the two sampler sets. `setupCommonShaders` builds the members that do not depend on the
// multisampling, `setupMultisamplingShaders` (again whenever the multisampling changes) the others.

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

class ShaderLibrary {
public:
    ShaderLibrary(bool usesHDR, bool usesHardwareResolve);
    ~ShaderLibrary();
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;

    void setupCommonShaders(const rhi::RenderInterface& renderInterface, rhi::RenderDevice& device);
    void setupMultisamplingShaders(const rhi::RenderInterface& renderInterface, rhi::RenderDevice& device,
                                   const rhi::RenderMultisampling& multisampling);

private:
    void setupVideoInterfaceShaders(rhi::RenderDevice& device, rhi::RenderShaderFormat format);

public:
    SamplerSet linearSamplers;
    SamplerSet nearestSamplers;
    bool usesHDR = false;              // render targets in the high-precision colour format
    bool usesHardwareResolve = false;  // read by the render targets

    // In declaration order of the library's members; the ones the write-back and the render
    // targets use.
    ShaderPipeline fbChangesDrawColor;  // multisampling
    ShaderPipeline fbChangesDrawDepth;  // multisampling
    ShaderPipeline fbReadAll;           // common
    ShaderPipeline fbWriteColor;        // common
    ShaderPipeline fbWriteDepth;        // common
    ShaderPipeline fbWriteDepthMS;      // common
    ShaderPipeline copyColorToDepth;    // multisampling
    ShaderPipeline copyDepthToColor;    // multisampling
    ShaderPipeline copyColorToDepthMS;  // multisampling, 2, 4 or 8 samples
    ShaderPipeline copyDepthToColorMS;  // multisampling, 2, 4 or 8 samples
    ShaderPipeline textureCopyResolve;  // multisampling, 2, 4 or 8 samples
    ShaderPipeline fbReinterpret;       // common: tile reinterpretation
    ShaderPipeline rspModify;           // common: screen overrides after the first vertex pass
    ShaderPipeline rspProcess;          // common: the first vertex pass
    ShaderPipeline rspWorld;            // common: the second vertex pass
    ShaderPipeline tileCopy;            // multisampling: framebuffer regions into tile textures
    ShaderPipeline drawAlphaComposite;  // multisampling: a draw-alpha group over its colour target
    ShaderPipeline textureDecode;       // common: TMEM images into the texture cache's RGBA8 textures
    // Common: the final draw into a B8G8R8A8_UNORM swap-chain image, by the user's filtering.
    ShaderPipeline videoInterfaceLinear;
    ShaderPipeline videoInterfaceNearest;
    ShaderPipeline videoInterfacePixelScaling;
    ShaderPipeline idle;  // common: the render thread's idle work
};

}  // namespace Kiln
