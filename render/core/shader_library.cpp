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

std::unique_ptr<rhi::RenderShader> makeShader(rhi::RenderDevice& device, rhi::RenderShaderFormat format, ShaderId id) {
    const ShaderBytecode code = shaderBytecode(id, format);
    return device.createShader(code.data, code.size, shaderEntryPoint(id), format);
}

/// Opens the builder with the member's push-constant range, when it has one.
void beginLayout(PipelineLayoutBuilder& builder, std::uint32_t pushSize = 0, std::uint32_t stages = COMPUTE) {
    builder.begin();
    if (pushSize > 0) builder.addPushConstant(0, 0, pushSize, stages);
}

void makeCompute(rhi::RenderDevice& device, rhi::RenderShaderFormat format, const PipelineLayoutBuilder& builder,
                 ShaderPipeline& member, ShaderId id) {
    member.layout = builder.create(device);
    const auto shader = makeShader(device, format, id);
    member.pipeline = device.createComputePipeline({member.layout.get(), shader.get(), nullptr, 0});
}

// Full-screen vertex shader, triangle list, no culling, one target without blending.
rhi::RenderGraphicsPipelineDesc fullscreenDesc(const rhi::RenderShader* vertexShader, RenderFormat target) {
    rhi::RenderGraphicsPipelineDesc desc;
    desc.vertexShader = vertexShader;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = target;
    desc.renderTargetBlend[0] = opaqueBlend;
    return desc;
}

/// Colour by the source's alpha over the destination; alpha added to the destination's remainder.
void alphaBlend(rhi::RenderGraphicsPipelineDesc& desc) {
    rhi::RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.srcBlend = rhi::RenderBlend::SRC_ALPHA;
    blend.dstBlend = rhi::RenderBlend::INV_SRC_ALPHA;
    blend.blendOp = rhi::RenderBlendOperation::ADD;
    blend.srcBlendAlpha = rhi::RenderBlend::ONE;
    blend.dstBlendAlpha = rhi::RenderBlend::INV_SRC_ALPHA;
    blend.blendOpAlpha = rhi::RenderBlendOperation::ADD;
}

void writeDepthAlways(rhi::RenderGraphicsPipelineDesc& desc) {
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.depthFunction = rhi::RenderComparisonFunction::ALWAYS;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT;
}

bool multisampledVariants(std::uint32_t sampleCount) {
    return sampleCount == 2 || sampleCount == 4 || sampleCount == 8;
}

}  // namespace

void SamplerSet::create(rhi::RenderDevice& device, rhi::RenderFilter filter, bool anisotropic) {
    using Mode = rhi::RenderTextureAddressMode;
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
        desc.mipmapMode = rhi::RenderMipmapMode::LINEAR;
        desc.addressU = modes[i][0];
        desc.addressV = modes[i][1];
        desc.addressW = Mode::CLAMP;
        desc.mipLODBias = -0.25f;
        desc.maxAnisotropy = 16;
        desc.anisotropyEnabled = anisotropic;
        desc.comparisonFunc = rhi::RenderComparisonFunction::NEVER;
        desc.comparisonEnabled = false;
        desc.borderColor = rhi::RenderBorderColor::OPAQUE_BLACK;
        desc.minLOD = 0.0f;
        desc.maxLOD = std::numeric_limits<float>::max();
        desc.shaderVisibility = rhi::RenderShaderVisibility::ALL;
        samplers[i] = device.createSampler(desc);
    }
}

void SamplerSet::release() {
    for (std::size_t i = count; i-- > 0;) samplers[i].reset();
}

const std::array<ShaderLibrary::Member, ShaderLibrary::memberCount>& ShaderLibrary::members() {
    using L = ShaderLibrary;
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

ShaderLibrary::ShaderLibrary(bool usesHDR_, bool usesHardwareResolve_)
    : usesHDR(usesHDR_), usesHardwareResolve(usesHardwareResolve_) {}

ShaderLibrary::~ShaderLibrary() {
    const auto& table = members();
    for (std::size_t i = table.size(); i-- > 0;) {
        ShaderPipeline& member = this->*table[i].pipeline;
        member.layout.reset();
        member.pipeline.reset();
    }
    nearestSamplers.release();
    linearSamplers.release();
}

void ShaderLibrary::setupCommonShaders(const rhi::RenderInterface& renderInterface, rhi::RenderDevice& device) {
    const rhi::RenderShaderFormat format = renderInterface.getCapabilities().shaderFormat;
    const auto vertexShader = makeShader(device, format, ShaderId::FullscreenVS);
    nearestSamplers.create(device, rhi::RenderFilter::NEAREST, false);
    linearSamplers.create(device, rhi::RenderFilter::LINEAR, true);
    PipelineLayoutBuilder builder;

    beginLayout(builder, sizeof(BicubicConstants));
    builder.addDescriptorSet(TextureStorageSamplerDescriptorSet(*this));
    builder.end();
    makeCompute(device, format, builder, bicubicScaling, ShaderId::BicubicScalingCS);

    beginLayout(builder, sizeof(BoxFilterConstants));
    builder.addDescriptorSet(TextureStorageDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, boxFilter, ShaderId::BoxFilterCS);

    beginLayout(builder);
    builder.addDescriptorSet(ComposeDescriptorSet(*this));
    builder.end();
    {
        compose.layout = builder.create(device);
        const auto pixel = makeShader(device, format, ShaderId::ComposePS);
        auto desc = fullscreenDesc(vertexShader.get(), RenderFormat::R32G32B32A32_FLOAT);
        desc.pipelineLayout = compose.layout.get();
        desc.pixelShader = pixel.get();
        alphaBlend(desc);
        compose.pipeline = device.createGraphicsPipeline(desc);
    }

    beginLayout(builder);
    builder.end();
    makeCompute(device, format, builder, idle, ShaderId::IdleCS);

    beginLayout(builder);
    builder.addDescriptorSet(StorageBufferDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, fbChangesClear, ShaderId::FbChangesClearCS);

    beginLayout(builder, sizeof(FramebufferConstants));
    builder.addDescriptorSet(FormattedBufferDescriptorSet());
    builder.addDescriptorSet(ThreeStorageTextureDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, fbReadChanges, ShaderId::FbReadChangesCS);
    makeCompute(device, format, builder, fbReadAll, ShaderId::FbReadAllCS);

    beginLayout(builder, reinterpretConstantsSize);
    builder.addDescriptorSet(TwoTextureStorageTextureDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, fbReinterpret, ShaderId::FbReinterpretCS);

    // Output: the console-format rows (binding 1); input: the render target (set 1, binding 0).
    beginLayout(builder, sizeof(FramebufferConstants));
    builder.addDescriptorSet(StorageFormattedBufferDescriptorSet());
    builder.addDescriptorSet(TextureZeroDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, fbWriteColor, ShaderId::FbWriteColorCS);
    makeCompute(device, format, builder, fbWriteDepth, ShaderId::FbWriteDepthCS);
    makeCompute(device, format, builder, fbWriteDepthMS, ShaderId::FbWriteDepthMSCS);

    beginLayout(builder, sizeof(TextureFilterConstants));
    builder.addDescriptorSet(TextureStorageSamplerDescriptorSet(*this));
    builder.end();
    makeCompute(device, format, builder, textureFilter, ShaderId::TextureFilterCS);

    beginLayout(builder, sizeof(HistogramAverageConstants));
    builder.addDescriptorSet(HistogramAverageDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, histogramAverage, ShaderId::HistogramAverageCS);

    beginLayout(builder);
    builder.addDescriptorSet(HistogramClearDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, histogramClear, ShaderId::HistogramClearCS);

    beginLayout(builder, sizeof(float));  // HistogramSetCB
    builder.addDescriptorSet(HistogramSetDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, histogramSet, ShaderId::HistogramSetCS);

    beginLayout(builder, sizeof(LuminanceHistogramConstants));
    builder.addDescriptorSet(LuminanceHistogramDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, luminanceHistogram, ShaderId::LuminanceHistogramCS);

    beginLayout(builder, sizeof(std::uint32_t));  // RSPModifyCB
    builder.addDescriptorSet(RSPModifyDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, rspModify, ShaderId::RspModifyCS);

    beginLayout(builder, vertexPassConstantsSize);
    builder.addDescriptorSet(RSPProcessDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, rspProcess, ShaderId::RspProcessCS);

    beginLayout(builder, sizeof(SmoothNormalConstants));
    builder.addDescriptorSet(FourBufferDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, rspSmoothNormal, ShaderId::RspSmoothNormalCS);

    beginLayout(builder, vertexPassConstantsSize);
    builder.addDescriptorSet(RSPWorldDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, rspWorld, ShaderId::RspWorldCS);

    beginLayout(builder, sizeof(TextureCopyConstants), PIXEL);
    builder.addDescriptorSet(SingleTextureDescriptorSet());
    builder.end();
    {
        textureCopy.layout = builder.create(device);
        const auto pixel = makeShader(device, format, ShaderId::TextureCopyPS);
        auto desc = fullscreenDesc(vertexShader.get(), colorTargetFormat(usesHDR));
        desc.pipelineLayout = textureCopy.layout.get();
        desc.pixelShader = pixel.get();
        textureCopy.pipeline = device.createGraphicsPipeline(desc);
    }

    beginLayout(builder, textureDecodeConstantsSize);
    builder.addDescriptorSet(TextureStorageDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, textureDecode, ShaderId::TextureDecodeCS);

    setupVideoInterfaceShaders(device, format, vertexShader.get());
}

void ShaderLibrary::setupVideoInterfaceShaders(rhi::RenderDevice& device, rhi::RenderShaderFormat format,
                                               const rhi::RenderShader* vertexShader) {
    constexpr std::uint32_t videoInterfaceConstantsSize = 20;  // VideoInterfaceCB
    const auto plain = makeShader(device, format, ShaderId::VideoInterfacePS);
    const auto pixelScaling = makeShader(device, format, ShaderId::VideoInterfacePixelScalingPS);
    const auto make = [&](ShaderPipeline& member, const rhi::RenderShader* pixel) {
        auto desc = fullscreenDesc(vertexShader, RenderFormat::B8G8R8A8_UNORM);
        desc.pipelineLayout = member.layout.get();
        desc.pixelShader = pixel;
        member.pipeline = device.createGraphicsPipeline(desc);
    };
    PipelineLayoutBuilder builder;
    beginLayout(builder, videoInterfaceConstantsSize, PIXEL);
    builder.addDescriptorSet(SampledTextureDescriptorSet(nearestSamplers.at(SamplerSet::borderBorder)));
    builder.end();
    videoInterfaceNearest.layout = builder.create(device);
    make(videoInterfaceNearest, plain.get());

    beginLayout(builder, videoInterfaceConstantsSize, PIXEL);
    builder.addDescriptorSet(SampledTextureDescriptorSet(linearSamplers.at(SamplerSet::borderBorder)));
    builder.end();
    videoInterfaceLinear.layout = builder.create(device);
    videoInterfacePixelScaling.layout = builder.create(device);
    make(videoInterfaceLinear, plain.get());
    make(videoInterfacePixelScaling, pixelScaling.get());
}

void ShaderLibrary::setupMultisamplingShaders(const rhi::RenderInterface& renderInterface, rhi::RenderDevice& device,
                                              const rhi::RenderMultisampling& multisampling) {
    const rhi::RenderShaderFormat format = renderInterface.getCapabilities().shaderFormat;
    const RenderFormat target = colorTargetFormat(usesHDR);
    const bool variants = multisampledVariants(multisampling.sampleCount);
    const auto vertexShader = makeShader(device, format, ShaderId::FullscreenVS);
    const auto shader = [&](ShaderId id) { return makeShader(device, format, id); };
    PipelineLayoutBuilder builder;

    beginLayout(builder, 8, PIXEL);  // FbChangesDrawCommonCB
    builder.addDescriptorSet(ThreeTextureDescriptorSet());
    builder.end();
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
        desc.pipelineLayout = fbChangesDrawDepth.layout.get();
        desc.pixelShader = depthShader.get();
        writeDepthAlways(desc);
        fbChangesDrawDepth.pipeline = device.createGraphicsPipeline(desc);
    }

    beginLayout(builder, 4, PIXEL);  // RenderTargetCopyCB
    builder.addDescriptorSet(SingleTextureDescriptorSet());
    builder.end();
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

    // The graphics members over the current multisampling that blend by the source's alpha.
    const auto makeBlended = [&](ShaderPipeline& member, ShaderId id,
                                 std::uint8_t writeMask = rhi::RenderColorWriteEnable::ALL) {
        member.layout = builder.create(device);
        const auto pixel = shader(id);
        auto desc = fullscreenDesc(vertexShader.get(), target);
        desc.pipelineLayout = member.layout.get();
        desc.pixelShader = pixel.get();
        desc.multisampling = multisampling;
        alphaBlend(desc);
        desc.renderTargetBlend[0].renderTargetWriteMask = writeMask;
        member.pipeline = device.createGraphicsPipeline(desc);
    };

    beginLayout(builder);
    builder.addDescriptorSet(PostProcessDescriptorSet(*this));
    builder.end();
    makeBlended(postProcess, ShaderId::PostProcessPS);

    beginLayout(builder);
    addRasterDescriptorSets(builder, device, *this);
    builder.end();
    makeBlended(visualization, ShaderId::VisualizationPS);

    beginLayout(builder, sizeof(VertexTestZConstants));
    builder.addDescriptorSet(VertexTestDescriptorSet());
    builder.addDescriptorSet(ConstantTwoTextureDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, rspVertexTestZ, ShaderId::RspVertexTestZCS);
    makeCompute(device, format, builder, rspVertexTestZMS, ShaderId::RspVertexTestZMSCS);

    beginLayout(builder, sizeof(FadeConstants), PIXEL);
    builder.addDescriptorSet(SingleTextureDescriptorSet());
    builder.end();
    // The target keeps its alpha: only red, green and blue are written.
    using Write = rhi::RenderColorWriteEnable::Bits;
    makeBlended(fade, multisampling.sampleCount < 2 ? ShaderId::FadePS : ShaderId::FadeMSPS,
                Write::RED | Write::GREEN | Write::BLUE);

    if (variants) {
        beginLayout(builder, sizeof(TextureCopyConstants), PIXEL);
        builder.addDescriptorSet(SingleTextureDescriptorSet());
        builder.end();
        textureCopyResolve.layout = builder.create(device);
        const auto resolve = shader(ShaderId::TextureCopyResolvePS);
        auto desc = fullscreenDesc(vertexShader.get(), target);
        desc.pipelineLayout = textureCopyResolve.layout.get();
        desc.pixelShader = resolve.get();
        textureCopyResolve.pipeline = device.createGraphicsPipeline(desc);
    }

    beginLayout(builder, 16, PIXEL);  // the region's left, top, width and height
    builder.addDescriptorSet(SingleTextureDescriptorSet());
    builder.end();
    {
        // Tile textures are single-sampled whatever the targets are.
        tileCopy.layout = builder.create(device);
        const auto copy = shader(ShaderId::TileCopyPS);
        auto desc = fullscreenDesc(vertexShader.get(), target);
        desc.pipelineLayout = tileCopy.layout.get();
        desc.pixelShader = copy.get();
        tileCopy.pipeline = device.createGraphicsPipeline(desc);
    }

    beginLayout(builder, 16, PIXEL);  // the group's alpha
    builder.addDescriptorSet(SingleTextureDescriptorSet());
    builder.end();
    {
        drawAlphaComposite.layout = builder.create(device);
        const auto composite = shader(ShaderId::DrawAlphaCompositePS);
        auto desc = fullscreenDesc(vertexShader.get(), target);
        desc.pipelineLayout = drawAlphaComposite.layout.get();
        desc.pixelShader = composite.get();
        desc.multisampling = multisampling;
        desc.renderTargetBlend[0].blendEnabled = true;
        desc.renderTargetBlend[0].srcBlend = rhi::RenderBlend::SRC_ALPHA;
        desc.renderTargetBlend[0].dstBlend = rhi::RenderBlend::INV_SRC_ALPHA;
        drawAlphaComposite.pipeline = device.createGraphicsPipeline(desc);
    }
}

}  // namespace Kiln
