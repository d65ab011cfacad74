#include "render/core/shader_library.h"

#include <limits>

#include "render/core/descriptor_sets.h"
#include "render/core/pipeline_layout_builder.h"
#include "render/core/render_target.h"
#include "render/shaders/shader_bytecode.h"

namespace Kiln {
namespace {

using rhi::RenderFormat;
using rhi::RenderShaderStageFlag::COMPUTE;
using rhi::RenderShaderStageFlag::PIXEL;

constexpr std::uint32_t framebufferConstantsSize = 36;  // FbCommonCB
constexpr std::uint32_t textureDecodeConstantsSize = 32;  // TextureDecodeCB

std::unique_ptr<rhi::RenderShader> makeShader(rhi::RenderDevice& device, rhi::RenderShaderFormat format, ShaderId id) {
    const ShaderBytecode code = shaderBytecode(id, format);
    return device.createShader(code.data, code.size, shaderEntryPoint(id), format);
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

ShaderLibrary::ShaderLibrary(bool usesHDR_, bool usesHardwareResolve_)
    : usesHDR(usesHDR_), usesHardwareResolve(usesHardwareResolve_) {}

ShaderLibrary::~ShaderLibrary() {
    for (ShaderPipeline* member : {&textureDecode, &idle, &videoInterfacePixelScaling, &videoInterfaceNearest, &videoInterfaceLinear,
                                   &drawAlphaComposite, &tileCopy, &rspWorld, &rspProcess, &rspModify, &fbReinterpret, &textureCopyResolve,
                                   &copyDepthToColorMS, &copyColorToDepthMS, &copyDepthToColor,
                                   &copyColorToDepth, &fbWriteDepthMS, &fbWriteDepth, &fbWriteColor, &fbReadAll,
                                   &fbChangesDrawDepth, &fbChangesDrawColor}) {
        member->layout.reset();
        member->pipeline.reset();
    }
    nearestSamplers.release();
    linearSamplers.release();
}

void ShaderLibrary::setupCommonShaders(const rhi::RenderInterface& renderInterface, rhi::RenderDevice& device) {
    const rhi::RenderShaderFormat format = renderInterface.getCapabilities().shaderFormat;
    nearestSamplers.create(device, rhi::RenderFilter::NEAREST, false);
    linearSamplers.create(device, rhi::RenderFilter::LINEAR, true);

    PipelineLayoutBuilder builder;
    builder.begin();
    builder.addPushConstant(0, 0, framebufferConstantsSize, COMPUTE);
    builder.addDescriptorSet(FormattedBufferDescriptorSet());
    builder.addDescriptorSet(ThreeStorageTextureDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, fbReadAll, ShaderId::FbReadAllCS);

    // Output: the console-format rows (binding 1); input: the render target (set 1, binding 0).
    builder.begin();
    builder.addPushConstant(0, 0, framebufferConstantsSize, COMPUTE);
    builder.addDescriptorSet(StorageFormattedBufferDescriptorSet());
    builder.addDescriptorSet(TextureZeroDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, fbWriteColor, ShaderId::FbWriteColorCS);
    makeCompute(device, format, builder, fbWriteDepth, ShaderId::FbWriteDepthCS);
    makeCompute(device, format, builder, fbWriteDepthMS, ShaderId::FbWriteDepthMSCS);

    builder.begin();
    builder.addPushConstant(0, 0, 52, COMPUTE);
    builder.addDescriptorSet(TwoTextureStorageTextureDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, fbReinterpret, ShaderId::FbReinterpretCS);

    builder.begin();
    builder.addPushConstant(0, 0, 4, COMPUTE);
    builder.addDescriptorSet(RSPModifyDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, rspModify, ShaderId::RspModifyCS);

    builder.begin();
    builder.addPushConstant(0, 0, 16, COMPUTE);
    builder.addDescriptorSet(RSPProcessDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, rspProcess, ShaderId::RspProcessCS);

    builder.begin();
    builder.addPushConstant(0, 0, 16, COMPUTE);
    builder.addDescriptorSet(RSPWorldDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, rspWorld, ShaderId::RspWorldCS);

    builder.begin();
    builder.addPushConstant(0, 0, textureDecodeConstantsSize, COMPUTE);
    builder.addDescriptorSet(TextureStorageDescriptorSet());
    builder.end();
    makeCompute(device, format, builder, textureDecode, ShaderId::TextureDecodeCS);

    builder.begin();
    builder.end();
    makeCompute(device, format, builder, idle, ShaderId::IdleCS);

    setupVideoInterfaceShaders(device, format);
}

void ShaderLibrary::setupVideoInterfaceShaders(rhi::RenderDevice& device, rhi::RenderShaderFormat format) {
    constexpr std::uint32_t videoInterfaceConstantsSize = 20;  // VideoInterfaceCB
    const auto vertexShader = makeShader(device, format, ShaderId::FullscreenVS);
    const auto plain = makeShader(device, format, ShaderId::VideoInterfacePS);
    const auto pixelScaling = makeShader(device, format, ShaderId::VideoInterfacePixelScalingPS);
    const auto make = [&](ShaderPipeline& member, const rhi::RenderSampler* sampler, const rhi::RenderShader* pixel) {
        PipelineLayoutBuilder builder;
        builder.begin();
        builder.addPushConstant(0, 0, videoInterfaceConstantsSize, PIXEL);
        builder.addDescriptorSet(SampledTextureDescriptorSet(sampler));
        builder.end();
        member.layout = builder.create(device);
        auto desc = fullscreenDesc(vertexShader.get(), RenderFormat::B8G8R8A8_UNORM);
        desc.pipelineLayout = member.layout.get();
        desc.pixelShader = pixel;
        member.pipeline = device.createGraphicsPipeline(desc);
    };
    make(videoInterfaceNearest, nearestSamplers.at(SamplerSet::borderBorder), plain.get());
    make(videoInterfaceLinear, linearSamplers.at(SamplerSet::borderBorder), plain.get());
    make(videoInterfacePixelScaling, linearSamplers.at(SamplerSet::borderBorder), pixelScaling.get());
}

void ShaderLibrary::setupMultisamplingShaders(const rhi::RenderInterface& renderInterface, rhi::RenderDevice& device,
                                              const rhi::RenderMultisampling& multisampling) {
    const rhi::RenderShaderFormat format = renderInterface.getCapabilities().shaderFormat;
    const RenderFormat target = colorTargetFormat(usesHDR);
    const bool variants = multisampledVariants(multisampling.sampleCount);
    const auto vertexShader = makeShader(device, format, ShaderId::FullscreenVS);
    const auto shader = [&](ShaderId id) { return makeShader(device, format, id); };
    PipelineLayoutBuilder builder;

    builder.begin();
    builder.addPushConstant(0, 0, 8, PIXEL);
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

    builder.begin();
    builder.addPushConstant(0, 0, 4, PIXEL);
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

    builder.begin();
    builder.addPushConstant(0, 0, 16, PIXEL);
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

    builder.begin();
    builder.addPushConstant(0, 0, 16, PIXEL);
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

    if (variants) {
        builder.begin();
        builder.addPushConstant(0, 0, 16, PIXEL);
        builder.addDescriptorSet(SingleTextureDescriptorSet());
        builder.end();
        textureCopyResolve.layout = builder.create(device);
        const auto resolve = shader(ShaderId::TextureCopyResolvePS);
        auto desc = fullscreenDesc(vertexShader.get(), target);
        desc.pipelineLayout = textureCopyResolve.layout.get();
        desc.pixelShader = resolve.get();
        textureCopyResolve.pipeline = device.createGraphicsPipeline(desc);
    }
}

}  // namespace Kiln
