#pragma once
// The last step of a displayed frame: the source texture drawn into the bound swap-chain image,
// scaled to the window with its aspect kept, optionally cropped to the VI's active area, filtered
// by the user's choice and with the VI's gamma.

#include <array>
#include <cstdint>
#include <memory>

#include "render/core/user_configuration.h"
#include "render/core/vi_history.h"
#include "render/rhi/rhi.h"

namespace Kiln {

class ShaderLibrary;
struct SampledTextureDescriptorSet;
struct ShaderPipeline;

struct PresentDrawParameters {
    rhi::RenderDevice* device = nullptr;
    rhi::RenderCommandList* commandList = nullptr;
    const rhi::RenderTexture* texture = nullptr;  // in the shader-read layout
    std::uint32_t swapChainWidth = 0;
    std::uint32_t swapChainHeight = 0;
    const ShaderLibrary* shaderLibrary = nullptr;
    std::array<float, 4> resolutionScale{1.0f, 1.0f, 0.0f, 0.0f};
    std::uint32_t downsampleFactor = 1;
    std::uint32_t textureWidth = 0;  // the used area of the texture
    std::uint32_t textureHeight = 0;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;  // a value outside the enumeration: linear
    VI vi;
    bool removeBlackBorders = false;
};

/// What a caller needs to draw its own small texture over a viewport of the present: the nearest
/// video-interface pipeline with its layout and sampler. Its five push-constant floats are the
/// shown texels (2), the texture's size (2) and the gamma; texels and size equal and gamma 1.0
/// show the whole texture as it is.
struct OverlayPipeline {
    const rhi::RenderPipeline* pipeline = nullptr;
    const rhi::RenderPipelineLayout* layout = nullptr;
    const rhi::RenderSampler* sampler = nullptr;
};

struct PresentViewport {
    rhi::RenderViewport viewport;
    rhi::RenderRect scissor;
};

class PresentRenderer {
public:
    PresentRenderer();
    ~PresentRenderer();

    /// Returns the area it drew into: the one rectangle the game's image covers in the window.
    PresentViewport draw(const PresentDrawParameters& parameters);
    static PresentViewport computeViewport(std::uint32_t swapChainWidth, std::uint32_t swapChainHeight, const VI& vi,
                                           const std::array<float, 4>& resolutionScale,
                                           std::uint32_t downsampleFactor, bool removeBlackBorders);
    /// The push constants: video resolution (2), texture resolution (2), gamma.
    static std::array<float, 5> constants(const PresentDrawParameters& parameters);
    /// The library's video-interface pipeline of a filter.
    static const ShaderPipeline& pipeline(const ShaderLibrary& library, Filtering filtering);
    /// The library's overlay pipeline; its members are null before the library is set up.
    static OverlayPipeline overlayPipeline(const ShaderLibrary& library);

    std::unique_ptr<SampledTextureDescriptorSet> descriptorSet;
    const rhi::RenderSampler* descriptorSampler = nullptr;  // the sampler the set was made for
};

}  // namespace Kiln
