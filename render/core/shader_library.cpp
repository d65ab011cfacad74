/*
 * Builds the layouts and pipelines of the fixed compute and full-screen passes, along with the
 * nearest and linear sampler sets, and releases them. For a member, a reused builder describes
 * push constants and descriptor sets, the layout is created from it, and the pipeline is created
 * from that layout and a shader that is dropped afterwards. setupCommonShaders has to run first,
 * because descriptor sets in both setup calls take samplers or the library itself.
 * setupMultisamplingShaders builds the members tied to the targets' sample count and a few others,
 * and a later call replaces them. colorWrite picks among the finished pipelines.
 */
#include "render/core/shader_library.h"

#include <limits>

#include "render/core/descriptor_sets.h"
#include "render/core/pipeline_layout_builder.h"
#include "render/core/raster_shader_cache.h"
#include "render/core/render_target.h"
#include "render/shaders/shader_bytecode.h"

namespace Kiln {
namespace {

using rhi::RenderFormat;
using rhi::RenderShaderStageFlag::COMPUTE;
using rhi::RenderShaderStageFlag::PIXEL;

constexpr std::uint32_t textureDecodeConstantsSize = 32;  // TextureDecodeCB
constexpr std::uint32_t reinterpretConstantsSize = 52;    // FbReinterpretCB
constexpr std::uint32_t vertexPassConstantsSize = 16;     // RSPProcessCB and RSPWorldCB

// The caller owns the shader and must keep it until the pipeline has been created from it; the
// makers below hold it in a local that ends with them.
std::unique_ptr<rhi::RenderShader> makeShader(rhi::RenderDevice& device, rhi::RenderShaderFormat format, ShaderId id) {
    const ShaderBytecode code = shaderBytecode(id, format);
    return device.createShader(code.data, code.size, shaderEntryPoint(id), format);
}

/// The builder opened, given the member's push-constant range (when it has one) and its sets in
/// set order, and closed.
template <typename... Sets>
const PipelineLayoutBuilder& layout(PipelineLayoutBuilder& builder, std::uint32_t pushSize, std::uint32_t stages,
                                    const Sets&... sets) {
    // begin and end enclose one description, so the same builder can be filled again for the next
    // member.
    builder.begin();
    // A size of 0 adds no range and leaves `stages` unused, which is why graphics passes without
    // push constants hand in 0 for the stages too. The sets are then added in argument order,
    // which fixes their set numbers.
    if (pushSize > 0) builder.addPushConstant(0, 0, pushSize, stages);
    (builder.addDescriptorSet(sets), ...);
    builder.end();
    // This is the caller's own builder, not a copy: the layout must be created from it before the
    // next call here refills it.
    return builder;
}

void makeCompute(rhi::RenderDevice& device, rhi::RenderShaderFormat format, const PipelineLayoutBuilder& builder,
                 ShaderPipeline& member, ShaderId id) {
    // The layout comes first because the pipeline is created against it. Both end up in the
    // member, replacing what it held, while the shader is released on return.
    member.layout = builder.create(device);
    const auto shader = makeShader(device, format, id);
    member.pipeline = device.createComputePipeline({member.layout.get(), shader.get(), nullptr, 0});
}

// Full-screen vertex shader, triangle list, no culling, one target without blending.
rhi::RenderGraphicsPipelineDesc fullscreenDesc(const rhi::RenderShader* vertexShader, RenderFormat target) {
    rhi::RenderGraphicsPipelineDesc desc;
    // Stored as a bare pointer, so the shader has to outlive the creation of the pipeline and not
    // just this call.
    desc.vertexShader = vertexShader;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = target;
    desc.renderTargetBlend[0] = opaqueBlend;
    return desc;
}

// Replaces the whole blend entry, write mask included, so anything set for single fields of target
// 0 must come after it.
void alphaBlend(rhi::RenderGraphicsPipelineDesc& desc) { desc.renderTargetBlend[0] = sourceAlphaBlend; }

// The depth test is enabled because depth is written only with it on; ALWAYS lets each pixel
// through, so the pass overwrites whatever depth the target held.
void writeDepthAlways(rhi::RenderGraphicsPipelineDesc& desc) {
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.depthFunction = rhi::RenderComparisonFunction::ALWAYS;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT;
}

// Decides whether the two MS copy members and textureCopyResolve are built: yes for 2, 4 and 8
// samples, no for 1 or any other count.
bool multisampledVariants(std::uint32_t sampleCount) {
    return sampleCount == 2 || sampleCount == 4 || sampleCount == 8;
}

/// What a graphics member is made with: the device, the shader format, the full-screen vertex shader.
struct GraphicsMaker {
    rhi::RenderDevice& device;
    rhi::RenderShaderFormat format;
    const rhi::RenderShader* vertexShader;

    /// The member's layout from the builder, then its pipeline from the full-screen description of
    /// `target` that `finish` completes.
    template <typename Finish>
    void operator()(const PipelineLayoutBuilder& builder, ShaderPipeline& member, ShaderId pixel, RenderFormat target,
                    Finish finish) const {
        member.layout = builder.create(device);
        const auto shader = makeShader(device, format, pixel);
        auto desc = fullscreenDesc(vertexShader, target);
        desc.pipelineLayout = member.layout.get();
        desc.pixelShader = shader.get();
        // Runs last, so `finish` may override anything the full-screen description or the lines
        // above have set.
        finish(desc);
        member.pipeline = device.createGraphicsPipeline(desc);
    }
    void operator()(const PipelineLayoutBuilder& builder, ShaderPipeline& member, ShaderId pixel,
                    RenderFormat target) const {
        (*this)(builder, member, pixel, target, [](rhi::RenderGraphicsPipelineDesc&) {});
    }
};

}  // namespace

void SamplerSet::create(rhi::RenderDevice& device, rhi::RenderFilter filter, bool anisotropic) {
    using Mode = rhi::RenderTextureAddressMode;
    // The row is the sampler's index. With WRAP as 0, MIRROR as 1 and CLAMP as 2, the first nine
    // are 3 x U + V: MIRROR, CLAMP is 3 + 2 = 5. The border pair comes last, at 9. Code that picks
    // a sampler by index depends on this order.
    constexpr Mode modes[count][2] = {
        {Mode::WRAP, Mode::WRAP},     {Mode::WRAP, Mode::MIRROR},   {Mode::WRAP, Mode::CLAMP},
        {Mode::MIRROR, Mode::WRAP},   {Mode::MIRROR, Mode::MIRROR}, {Mode::MIRROR, Mode::CLAMP},
        {Mode::CLAMP, Mode::WRAP},    {Mode::CLAMP, Mode::MIRROR},  {Mode::CLAMP, Mode::CLAMP},
        {Mode::BORDER, Mode::BORDER},
    };
    for (std::size_t i = 0; i < count; ++i) {
        rhi::RenderSamplerDesc desc;
        desc.minFilter = filter;
        desc.magFilter = filter;
        // Blends between mip levels in both sets, the nearest one too; `filter` governs only the
        // sampling inside a level.
        desc.mipmapMode = rhi::RenderMipmapMode::LINEAR;
        desc.addressU = modes[i][0];
        desc.addressV = modes[i][1];
        desc.addressW = Mode::CLAMP;
        // A negative bias moves the choice a quarter of a level towards the larger, sharper mip.
        desc.mipLODBias = -0.25f;
        desc.maxAnisotropy = 16;
        desc.anisotropyEnabled = anisotropic;
        desc.comparisonFunc = rhi::RenderComparisonFunction::NEVER;
        desc.comparisonEnabled = false;
        // Matters for the BORDER row alone: a lookup outside the texture returns opaque black.
        desc.borderColor = rhi::RenderBorderColor::OPAQUE_BLACK;
        desc.minLOD = 0.0f;
        desc.maxLOD = std::numeric_limits<float>::max();
        desc.shaderVisibility = rhi::RenderShaderVisibility::ALL;
        samplers[i] = device.createSampler(desc);
    }
}

void SamplerSet::release() {
    // Testing before the decrement lets the unsigned index run from count - 1 down to 0 without
    // wrapping. Resetting an empty sampler does nothing, so release may come before create or be
    // called twice.
    for (std::size_t i = count; i-- > 0;) samplers[i].reset();
}

const std::array<ShaderLibrary::Member, ShaderLibrary::memberCount>& ShaderLibrary::members() {
    using L = ShaderLibrary;
    // Built once, on the first call. The destructor walks this table, so a new member needs a row
    // here and memberCount raised with it: a missing row would leave an entry with no member to
    // point to.
    static const std::array<Member, memberCount> table = {{
        {"bicubicScaling", &L::bicubicScaling},
        {"boxFilter", &L::boxFilter},
        {"compose", &L::compose},
        {"visualization", &L::visualization},
        {"fbChangesClear", &L::fbChangesClear},
        {"fbChangesDrawColor", &L::fbChangesDrawColor},
        {"fbChangesDrawDepth", &L::fbChangesDrawDepth},
        {"fbReadChanges", &L::fbReadChanges},
        {"fbReadAll", &L::fbReadAll},
        {"fbReinterpret", &L::fbReinterpret},
        {"fbWriteColor", &L::fbWriteColor},
        {"fbWriteColorPair", &L::fbWriteColorPair},
        {"fbWriteColorRandomDither", &L::fbWriteColorRandomDither},
        {"fbWriteColorPairRandomDither", &L::fbWriteColorPairRandomDither},
        {"fbWriteDepth", &L::fbWriteDepth},
        {"fbWriteDepthMS", &L::fbWriteDepthMS},
        {"textureFilter", &L::textureFilter},
        {"histogramAverage", &L::histogramAverage},
        {"histogramClear", &L::histogramClear},
        {"histogramSet", &L::histogramSet},
        {"idle", &L::idle},
        {"luminanceHistogram", &L::luminanceHistogram},
        {"postProcess", &L::postProcess},
        {"rspModify", &L::rspModify},
        {"rspProcess", &L::rspProcess},
        {"rspSmoothNormal", &L::rspSmoothNormal},
        {"rspVertexTestZ", &L::rspVertexTestZ},
        {"rspVertexTestZMS", &L::rspVertexTestZMS},
        {"rspWorld", &L::rspWorld},
        {"copyColorToDepth", &L::copyColorToDepth},
        {"copyDepthToColor", &L::copyDepthToColor},
        {"copyColorToDepthMS", &L::copyColorToDepthMS},
        {"copyDepthToColorMS", &L::copyDepthToColorMS},
        {"textureDecode", &L::textureDecode},
        {"textureCopy", &L::textureCopy},
        {"fade", &L::fade},
        {"textureCopyResolve", &L::textureCopyResolve},
        {"videoInterfaceLinear", &L::videoInterfaceLinear},
        {"videoInterfaceNearest", &L::videoInterfaceNearest},
        {"videoInterfacePixelScaling", &L::videoInterfacePixelScaling},
        {"tileCopy", &L::tileCopy},
        {"drawAlphaComposite", &L::drawAlphaComposite},
    }};
    return table;
}

const ShaderPipeline& ShaderLibrary::colorWrite(std::uint32_t fmt, std::uint32_t siz, std::uint32_t width,
                                                std::uint32_t ditherPattern) const {
    // Two independent choices give four pipelines. Pattern 2 selects random dither and every other
    // value the plain shaders. The four are built from one layout description, so a caller binds
    // the same sets and FramebufferConstants whichever comes back.
    const bool pairs = writesColorPairs(fmt, siz, width);
    if (ditherPattern == 2) return pairs ? fbWriteColorPairRandomDither : fbWriteColorRandomDither;
    return pairs ? fbWriteColorPair : fbWriteColor;
}

ShaderLibrary::ShaderLibrary(bool usesHDR_, bool usesHardwareResolve_)
    : usesHDR(usesHDR_), usesHardwareResolve(usesHardwareResolve_) {}

ShaderLibrary::~ShaderLibrary() {
    const auto& table = members();
    // Goes through the table backwards. Members that were never built, such as the MS copies at
    // one sample, are empty, and resetting them does nothing.
    for (std::size_t i = table.size(); i-- > 0;) {
        ShaderPipeline& member = this->*table[i].pipeline;
        member.layout.reset();
        member.pipeline.reset();
    }
    // The samplers go last because layouts released above were created with them: the video
    // interface layouts name one directly.
    nearestSamplers.release();
    linearSamplers.release();
}

void ShaderLibrary::setupCommonShaders(const rhi::RenderInterface& renderInterface, rhi::RenderDevice& device) {
    const rhi::RenderShaderFormat format = renderInterface.getCapabilities().shaderFormat;
    const auto vertexShader = makeShader(device, format, ShaderId::FullscreenVS);
    const GraphicsMaker makeGraphics{device, format, vertexShader.get()};
    // Created before any layout, since sets below take samplers from these two. Linear filtering
    // is paired with anisotropy, nearest is not.
    nearestSamplers.create(device, rhi::RenderFilter::NEAREST, false);
    linearSamplers.create(device, rhi::RenderFilter::LINEAR, true);
    PipelineLayoutBuilder builder;
    // Refills the one builder and returns a reference to it, so `compute(...)` can stand as an
    // argument of makeCompute, which creates the layout at once.
    const auto compute = [&](std::uint32_t pushSize, auto&&... sets) -> const PipelineLayoutBuilder& {
        return layout(builder, pushSize, COMPUTE, sets...);
    };

    makeCompute(device, format, compute(sizeof(BicubicConstants), TextureStorageSamplerDescriptorSet(*this)),
                bicubicScaling, ShaderId::BicubicScalingCS);
    makeCompute(device, format, compute(sizeof(BoxFilterConstants), TextureStorageDescriptorSet()), boxFilter,
                ShaderId::BoxFilterCS);
    makeGraphics(layout(builder, 0, 0, ComposeDescriptorSet(*this)), compose, ShaderId::ComposePS,
                 RenderFormat::R32G32B32A32_FLOAT, alphaBlend);
    makeCompute(device, format, compute(0), idle, ShaderId::IdleCS);
    makeCompute(device, format, compute(0, StorageBufferDescriptorSet()), fbChangesClear, ShaderId::FbChangesClearCS);

    // One description, two layouts: each makeCompute call creates its own from the builder, which
    // must not be refilled between them.
    compute(sizeof(FramebufferConstants), FormattedBufferDescriptorSet(), ThreeStorageTextureDescriptorSet());
    makeCompute(device, format, builder, fbReadChanges, ShaderId::FbReadChangesCS);
    makeCompute(device, format, builder, fbReadAll, ShaderId::FbReadAllCS);

    makeCompute(device, format, compute(reinterpretConstantsSize, TwoTextureStorageTextureDescriptorSet()),
                fbReinterpret, ShaderId::FbReinterpretCS);

    // Output: the console-format rows (binding 1); input: the render target (set 1, binding 0).
    compute(sizeof(FramebufferConstants), StorageFormattedBufferDescriptorSet(), TextureZeroDescriptorSet());
    makeCompute(device, format, builder, fbWriteColor, ShaderId::FbWriteColorCS);
    makeCompute(device, format, builder, fbWriteColorPair, ShaderId::FbWriteColorPairCS);
    makeCompute(device, format, builder, fbWriteColorRandomDither, ShaderId::FbWriteColorRandomDitherCS);
    makeCompute(device, format, builder, fbWriteColorPairRandomDither, ShaderId::FbWriteColorPairRandomDitherCS);
    makeCompute(device, format, builder, fbWriteDepth, ShaderId::FbWriteDepthCS);
    makeCompute(device, format, builder, fbWriteDepthMS, ShaderId::FbWriteDepthMSCS);

    makeCompute(device, format, compute(sizeof(TextureFilterConstants), TextureStorageSamplerDescriptorSet(*this)),
                textureFilter, ShaderId::TextureFilterCS);
    makeCompute(device, format, compute(sizeof(HistogramAverageConstants), HistogramAverageDescriptorSet()),
                histogramAverage, ShaderId::HistogramAverageCS);
    makeCompute(device, format, compute(0, HistogramClearDescriptorSet()), histogramClear, ShaderId::HistogramClearCS);
    makeCompute(device, format, compute(sizeof(float), HistogramSetDescriptorSet()), histogramSet,  // HistogramSetCB
                ShaderId::HistogramSetCS);
    makeCompute(device, format, compute(sizeof(LuminanceHistogramConstants), LuminanceHistogramDescriptorSet()),
                luminanceHistogram, ShaderId::LuminanceHistogramCS);
    makeCompute(device, format, compute(sizeof(std::uint32_t), RSPModifyDescriptorSet()), rspModify,  // RSPModifyCB
                ShaderId::RspModifyCS);
    makeCompute(device, format, compute(vertexPassConstantsSize, RSPProcessDescriptorSet()), rspProcess,
                ShaderId::RspProcessCS);
    makeCompute(device, format, compute(sizeof(SmoothNormalConstants), FourBufferDescriptorSet()), rspSmoothNormal,
                ShaderId::RspSmoothNormalCS);
    makeCompute(device, format, compute(vertexPassConstantsSize, RSPWorldDescriptorSet()), rspWorld,
                ShaderId::RspWorldCS);
    makeGraphics(layout(builder, sizeof(TextureCopyConstants), PIXEL, SingleTextureDescriptorSet()), textureCopy,
                 ShaderId::TextureCopyPS, colorTargetFormat(usesHDR));
    makeCompute(device, format, compute(textureDecodeConstantsSize, TextureStorageDescriptorSet()), textureDecode,
                ShaderId::TextureDecodeCS);

    // Both pixel shaders first; the nearest member has its own layout, the two linear ones share a pass.
    constexpr std::uint32_t videoInterfaceConstantsSize = 20;  // VideoInterfaceCB
    const auto plain = makeShader(device, format, ShaderId::VideoInterfacePS);
    const auto pixelScaling = makeShader(device, format, ShaderId::VideoInterfacePixelScalingPS);
    // Creates the layout from whatever the builder holds at the time, so the fitting layout call
    // has to come before it. The pixel shader is passed in ready-made because `plain` serves two
    // members.
    const auto makeVideoInterface = [&](ShaderPipeline& member, const rhi::RenderShader* pixel) {
        member.layout = builder.create(device);
        auto desc = fullscreenDesc(vertexShader.get(), RenderFormat::B8G8R8A8_UNORM);
        desc.pipelineLayout = member.layout.get();
        desc.pixelShader = pixel;
        member.pipeline = device.createGraphicsPipeline(desc);
    };
    // The sampler is part of the layout here, so nearest and linear differ in their layouts and
    // share the pixel shader. The border sampler makes lookups beyond the picture opaque black.
    layout(builder, videoInterfaceConstantsSize, PIXEL,
           SampledTextureDescriptorSet(nearestSamplers.at(SamplerSet::borderBorder)));
    makeVideoInterface(videoInterfaceNearest, plain.get());
    layout(builder, videoInterfaceConstantsSize, PIXEL,
           SampledTextureDescriptorSet(linearSamplers.at(SamplerSet::borderBorder)));
    makeVideoInterface(videoInterfaceLinear, plain.get());
    makeVideoInterface(videoInterfacePixelScaling, pixelScaling.get());
}

// Callable again when the multisampling changes: the members are assigned anew, and the three that
// exist only for 2, 4 or 8 samples are emptied if the new count has no use for them.
void ShaderLibrary::setupMultisamplingShaders(const rhi::RenderInterface& renderInterface, rhi::RenderDevice& device,
                                              const rhi::RenderMultisampling& multisampling) {
    const rhi::RenderShaderFormat format = renderInterface.getCapabilities().shaderFormat;
    const RenderFormat target = colorTargetFormat(usesHDR);
    const bool variants = multisampledVariants(multisampling.sampleCount);
    if (!variants) {
        // Built for samples the targets no longer have: nothing may draw with them.
        for (ShaderPipeline* member : {&copyDepthToColorMS, &copyColorToDepthMS, &textureCopyResolve}) {
            member->layout.reset();
            member->pipeline.reset();
        }
    }
    const auto vertexShader = makeShader(device, format, ShaderId::FullscreenVS);
    const auto shader = [&](ShaderId id) { return makeShader(device, format, id); };
    PipelineLayoutBuilder builder;

    layout(builder, 8, PIXEL, ThreeTextureDescriptorSet());  // FbChangesDrawCommonCB
    {
        fbChangesDrawColor.layout = builder.create(device);
        fbChangesDrawDepth.layout = builder.create(device);
        const auto colorShader = shader(ShaderId::FbChangesDrawColorPS);
        auto desc = fullscreenDesc(vertexShader.get(), target);
        desc.pipelineLayout = fbChangesDrawColor.layout.get();
        desc.pixelShader = colorShader.get();
        desc.multisampling = multisampling;
        fbChangesDrawColor.pipeline = device.createGraphicsPipeline(desc);
        const auto depthShader = shader(ShaderId::FbChangesDrawDepthPS);
        // The description is carried over from the colour pipeline, so target, blending and sample
        // count stay the same. Depth writing is added only after the colour pipeline exists, which
        // keeps it out of that one.
        desc.pipelineLayout = fbChangesDrawDepth.layout.get();
        desc.pixelShader = depthShader.get();
        writeDepthAlways(desc);
        fbChangesDrawDepth.pipeline = device.createGraphicsPipeline(desc);
    }

    layout(builder, 4, PIXEL, SingleTextureDescriptorSet());  // RenderTargetCopyCB
    {
        copyDepthToColor.layout = builder.create(device);
        if (variants) copyDepthToColorMS.layout = builder.create(device);
        copyColorToDepth.layout = builder.create(device);
        if (variants) copyColorToDepthMS.layout = builder.create(device);

        const auto depthToColor = shader(ShaderId::CopyDepthToColorPS);
        auto desc = fullscreenDesc(vertexShader.get(), target);
        desc.pipelineLayout = copyDepthToColor.layout.get();
        desc.pixelShader = depthToColor.get();
        copyDepthToColor.pipeline = device.createGraphicsPipeline(desc);
        if (variants) {
            const auto depthToColorMS = shader(ShaderId::CopyDepthToColorMSPS);
            desc.pixelShader = depthToColorMS.get();
            desc.multisampling = multisampling;
            copyDepthToColorMS.pipeline = device.createGraphicsPipeline(desc);
        }

        const auto colorToDepth = shader(ShaderId::CopyColorToDepthPS);
        // Starts from a fresh description: the branch above may have left the multisampling of the
        // MS pipeline in the old one, and this pipeline is single-sampled.
        desc = fullscreenDesc(vertexShader.get(), target);
        desc.pipelineLayout = copyColorToDepth.layout.get();
        desc.pixelShader = colorToDepth.get();
        writeDepthAlways(desc);
        copyColorToDepth.pipeline = device.createGraphicsPipeline(desc);
        if (variants) {
            const auto colorToDepthMS = shader(ShaderId::CopyColorToDepthMSPS);
            desc.pipelineLayout = copyColorToDepthMS.layout.get();
            desc.pixelShader = colorToDepthMS.get();
            desc.multisampling = multisampling;
            copyColorToDepthMS.pipeline = device.createGraphicsPipeline(desc);
        }
    }

    const GraphicsMaker makeGraphics{device, format, vertexShader.get()};
    // The graphics members over the current multisampling that blend by the source's alpha.
    const auto blendedOverSamples = [&](rhi::RenderGraphicsPipelineDesc& desc) {
        desc.multisampling = multisampling;
        alphaBlend(desc);
    };
    makeGraphics(layout(builder, 0, 0, PostProcessDescriptorSet(*this)), postProcess, ShaderId::PostProcessPS, target,
                 blendedOverSamples);

    // The raster sets are added by a helper that needs an open builder, so begin and end are
    // called here in place of layout().
    builder.begin();
    addRasterDescriptorSets(builder, device, *this);
    builder.end();
    makeGraphics(builder, visualization, ShaderId::VisualizationPS, target, blendedOverSamples);

    layout(builder, sizeof(VertexTestZConstants), COMPUTE, VertexTestDescriptorSet(), ConstantTwoTextureDescriptorSet());
    makeCompute(device, format, builder, rspVertexTestZ, ShaderId::RspVertexTestZCS);
    makeCompute(device, format, builder, rspVertexTestZMS, ShaderId::RspVertexTestZMSCS);

    // The target keeps its alpha: only red, green and blue are written.
    makeGraphics(layout(builder, sizeof(FadeConstants), PIXEL, SingleTextureDescriptorSet()), fade,
                 multisampling.sampleCount < 2 ? ShaderId::FadePS : ShaderId::FadeMSPS, target,
                 [&](rhi::RenderGraphicsPipelineDesc& desc) {
                     // The order matters: alphaBlend inside this call replaces the blend entry
                     // with its mask, so the narrower mask has to be written afterwards.
                     blendedOverSamples(desc);
                     using Write = rhi::RenderColorWriteEnable::Bits;
                     desc.renderTargetBlend[0].renderTargetWriteMask = Write::RED | Write::GREEN | Write::BLUE;
                 });

    if (variants) {
        // No `finish` is given, so the target is written without `multisampling`; the member is
        // built only while there are samples to resolve.
        makeGraphics(layout(builder, sizeof(TextureCopyConstants), PIXEL, SingleTextureDescriptorSet()),
                     textureCopyResolve, ShaderId::TextureCopyResolvePS, target);
    }

    // Tile textures are single-sampled whatever the targets are; the push block is the region's
    // left, top, width and height.
    makeGraphics(layout(builder, 16, PIXEL, SingleTextureDescriptorSet()), tileCopy, ShaderId::TileCopyPS, target);
    // The push block holds the group's alpha.
    makeGraphics(layout(builder, 16, PIXEL, SingleTextureDescriptorSet()), drawAlphaComposite,
                 ShaderId::DrawAlphaCompositePS, target, [&](rhi::RenderGraphicsPipelineDesc& desc) {
                     // Changes the colour factors of the opaque blend entry and leaves its other
                     // fields alone, where alphaBlend would replace the entry. With a source alpha
                     // of 0.25 the result is 0.25 of the source plus 0.75 of the target.
                     desc.multisampling = multisampling;
                     desc.renderTargetBlend[0].blendEnabled = true;
                     desc.renderTargetBlend[0].srcBlend = rhi::RenderBlend::SRC_ALPHA;
                     desc.renderTargetBlend[0].dstBlend = rhi::RenderBlend::INV_SRC_ALPHA;
                 });
}

}  // namespace Kiln
