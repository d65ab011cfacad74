/*
 * Fits the displayed picture into the window and records the single draw that puts it there. draw
 * picks the pipeline and sampler for the filter, points a kept descriptor set at the source
 * texture, and passes the rectangle from computeViewport and the five floats from constants to the
 * command list. The geometry and constant helpers hold no state; between draws only the descriptor
 * set and the sampler it was built with remain. The caller must have begun the command list and
 * bound the framebuffer before draw.
 */
#include "render/app/present_renderer.h"

#include <cmath>

#include "render/core/descriptor_sets.h"
#include "render/core/shader_library.h"

namespace Kiln {

namespace {

constexpr std::uint32_t hStartRegister = 9;
constexpr std::uint32_t vStartRegister = 10;
constexpr std::uint32_t vSyncRegister = 6;

struct ActiveArea {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The picture's proportions from the VI's start and end fields: 6:5 half-lines for PAL, 1:1 for
// NTSC; none for ranges that make no picture.
ActiveArea activeArea(const VI& vi) {
    const std::uint32_t hStart = (vi.registers[hStartRegister] >> 16) & 0x3FF;
    const std::uint32_t hEnd = vi.registers[hStartRegister] & 0x3FF;
    const std::uint32_t vStart = (vi.registers[vStartRegister] >> 16) & 0x3FF;
    const std::uint32_t vEnd = vi.registers[vStartRegister] & 0x3FF;
    const std::uint32_t lines = vi.registers[vSyncRegister] & 0x3FF;
    // The sync line count tells the systems apart: 625 falls in the PAL range, 525 in the NTSC
    // one. A count in neither gives the empty area, and computeViewport then keeps the
    // framebuffer's own proportions.
    const bool pal = lines >= 600 && lines <= 650;
    const bool ntsc = lines >= 500 && lines <= 550;
    if (hStart == 0 || hEnd <= hStart || vEnd <= vStart || !(pal || ntsc)) return {};
    const std::uint32_t w = (hEnd - hStart) >> 1;
    // Halves the half-lines and settles on a multiple of four: a field from 37 to 511 gives 237,
    // plus 4 is 241, masked to 240.
    const std::uint32_t h = (((vEnd - vStart) >> 1) + 4) & ~3u;
    return pal ? ActiveArea{6 * w, 5 * h} : ActiveArea{w, h};
}

}  // namespace

PresentRenderer::PresentRenderer() = default;
PresentRenderer::~PresentRenderer() = default;

PresentViewport PresentRenderer::computeViewport(std::uint32_t swapChainWidth, std::uint32_t swapChainHeight,
                                                 const VI& vi, const std::array<float, 4>& scale,
                                                 std::uint32_t downsampleFactor, bool removeBlackBorders) {
    const auto dimensions = vi.fbDimensions();
    const float baseWidth = removeBlackBorders ? static_cast<float>(dimensions[0]) : 320.0f;
    const float baseHeight = removeBlackBorders ? static_cast<float>(dimensions[1]) : 240.0f;
    const float factor = static_cast<float>(downsampleFactor == 0 ? 1 : downsampleFactor);
    float sx = baseWidth * scale[0] / factor;
    const float sy = baseHeight * scale[1] / factor;
    const ActiveArea active = activeArea(vi);
    // Keeps the height and derives the width from the active area, so a 320 x 240 area with sy 480
    // gives sx 640. The ratio of the two scales keeps a horizontal stretch in the picture; the
    // tests guard the divisions.
    if (removeBlackBorders && active.width != 0 && active.height != 0 && scale[1] > 0.0f)
        sx = static_cast<float>(active.width) * sy / static_cast<float>(active.height) * (scale[0] / scale[1]);
    const float w = static_cast<float>(swapChainWidth);
    const float h = static_cast<float>(swapChainHeight);
    PresentViewport result;
    if (sx <= 0.0f || sy <= 0.0f) return result;
    // Takes the smaller of the two fits, so the whole picture stays inside the window. In a 1920 x
    // 1080 window a 320 x 240 picture is scaled by 4.5 to 1440 x 1080, which leaves 240 pixels on
    // either side.
    const float f = sx / sy < w / h ? h / sy : w / sx;
    rhi::RenderViewport& v = result.viewport;
    v.width = f * sx;
    v.height = f * sy;
    v.x = w / 2.0f - v.width / 2.0f;
    v.y = h / 2.0f - v.height / 2.0f;
    v.minDepth = 0.0f;
    v.maxDepth = 1.0f;
    result.scissor = {static_cast<std::int32_t>(std::lroundf(v.x)), static_cast<std::int32_t>(std::lroundf(v.y)),
                      static_cast<std::int32_t>(std::lroundf(v.x + v.width)),
                      static_cast<std::int32_t>(std::lroundf(v.y + v.height))};
    return result;
}

std::array<float, 5> PresentRenderer::constants(const PresentDrawParameters& p) {
    const auto dimensions = p.vi.fbDimensions();
    const float factor = static_cast<float>(p.downsampleFactor == 0 ? 1 : p.downsampleFactor);
    return {static_cast<float>(dimensions[0]) * p.resolutionScale[0] / factor,
            static_cast<float>(dimensions[1]) * p.resolutionScale[1] / factor, static_cast<float>(p.textureWidth),
            static_cast<float>(p.textureHeight), p.vi.gamma()};
}

const ShaderPipeline& PresentRenderer::pipeline(const ShaderLibrary& library, Filtering filtering) {
    switch (filtering) {
    case Filtering::Nearest: return library.videoInterfaceNearest;
    case Filtering::AntiAliasedPixelScaling: return library.videoInterfacePixelScaling;
    default: return library.videoInterfaceLinear;
    }
}

OverlayPipeline PresentRenderer::overlayPipeline(const ShaderLibrary& library) {
    const ShaderPipeline& member = library.videoInterfaceNearest;
    return {member.pipeline.get(), member.layout.get(), library.nearestSamplers.at(SamplerSet::borderBorder)};
}

PresentViewport PresentRenderer::draw(const PresentDrawParameters& p) {
    const ShaderLibrary& library = *p.shaderLibrary;
    const bool nearest = p.filtering == Filtering::Nearest;
    const ShaderPipeline& member = pipeline(library, p.filtering);
    const rhi::RenderSampler* sampler =
        (nearest ? library.nearestSamplers : library.linearSamplers).at(SamplerSet::borderBorder);
    // The sampler is fixed when the set is made, so a change of filter that changes the sampler
    // needs a new set. Replacing it, like setting the texture below, requires that the GPU has
    // finished the previous draw.
    if (descriptorSet == nullptr || descriptorSampler != sampler) {
        descriptorSet.reset();
        descriptorSet = std::make_unique<SampledTextureDescriptorSet>(sampler, p.device);
        descriptorSampler = sampler;
    }
    descriptorSet->get()->setTexture(descriptorSet->texture, p.texture, rhi::RenderTextureLayout::SHADER_READ);
    const PresentViewport area =
        computeViewport(p.swapChainWidth, p.swapChainHeight, p.vi, p.resolutionScale, p.downsampleFactor,
                        p.removeBlackBorders);
    rhi::RenderCommandList& list = *p.commandList;
    list.setViewports(&area.viewport, 1);
    list.setScissors(&area.scissor, 1);
    const std::array<float, 5> values = constants(p);
    list.setPipeline(member.pipeline.get());
    list.setGraphicsPipelineLayout(member.layout.get());
    list.setGraphicsDescriptorSet(descriptorSet->get(), 0);
    list.setGraphicsPushConstants(0, values.data(), 0, sizeof values);
    list.drawInstanced(3, 1, 0, 0);
    return area;
}

}  // namespace Kiln
