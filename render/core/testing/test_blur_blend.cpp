/*
 * Builds a blur blend pipeline, its layout and a two-texture descriptor set once, then lends them
 * to a pass. The constructor derives the layout from the same set type it later creates for real,
 * so bindings and layout agree. install hands out raw pointers and the two texture indices, so
 * this object must outlive the pass's use of them.
 */
#include "render/core/testing/test_blur_blend.h"

#include "render/core/core.h"
#include "shaders/testBlurBlendPS.h"
#include "shaders/testBlurBlendVS.h"

namespace Kiln {

TestBlurBlend::TextureSet::TextureSet(rhi::RenderDevice* device) {
    begin();
    first = addTextures(0);
    second = addTextures(1);
    end();
    create(device);
}

TestBlurBlend::TestBlurBlend(const rhi::RenderInterface& renderInterface, rhi::RenderDevice& device,
                             const ShaderLibrary& shaderLibrary) {
    PipelineLayoutBuilder builder;
    builder.begin();
    builder.addPushConstant(0, 0, 4, rhi::RenderShaderStageFlag::PIXEL);
    // A temporary set without a device is enough here, as only its binding description goes into
    // the layout.
    builder.addDescriptorSet(TextureSet());
    builder.end();
    m_layout = builder.create(device);
    const rhi::RenderShaderFormat format = renderInterface.getCapabilities().shaderFormat;
    const auto vertexShader =
        device.createShader(zvk::shaders::testBlurBlendVS, zvk::shaders::testBlurBlendVSSize, "VSMain", format);
    const auto pixelShader =
        device.createShader(zvk::shaders::testBlurBlendPS, zvk::shaders::testBlurBlendPSSize, "PSMain", format);
    rhi::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = m_layout.get();
    desc.vertexShader = vertexShader.get();
    desc.pixelShader = pixelShader.get();
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = colorTargetFormat(shaderLibrary.usesHDR);
    desc.renderTargetBlend[0] = opaqueBlend;
    m_pipeline = device.createGraphicsPipeline(desc);
    m_set = std::make_unique<TextureSet>(&device);
}

TestBlurBlend::~TestBlurBlend() = default;

// Ownership stays here, so it can fill several passes.
void TestBlurBlend::install(BlurBlendPass& pass) const {
    pass.pipeline = m_pipeline.get();
    pass.layout = m_layout.get();
    pass.descriptorSet = m_set.get();
    pass.textureIndices = {m_set->first, m_set->second};
}

}  // namespace Kiln
