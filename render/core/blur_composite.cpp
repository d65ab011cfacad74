// The render thread's blur composite pipeline, made once on the thread that composites.

#include "render/core/pair_recording.h"
#include "render/core/pipeline_layout_builder.h"
#include "render/core/shader_library.h"
#include "render/shaders/shader_bytecode.h"

namespace Kiln {

// Describes the two input textures of the composite and remembers the index each one got, so that
// install can hand the indices to the pass.
struct BlurCompositePipeline::TextureSet : DescriptorSetBuilder {
    // The device may be null: create passes such an instance to the layout builder. Running the
    // same constructor for both keeps the pipeline layout and the real descriptor set in
    // agreement.
    explicit TextureSet(rhi::RenderDevice* device) {
        begin();
        previous = addTextures(1);
        current = addTextures(2);
        end();
        create(device);
    }
    std::uint32_t previous = 0;
    std::uint32_t current = 0;
};

BlurCompositePipeline::BlurCompositePipeline() = default;
BlurCompositePipeline::~BlurCompositePipeline() = default;

bool BlurCompositePipeline::create(rhi::RenderDevice& device, rhi::RenderShaderFormat format,
                                   const ShaderLibrary& shaderLibrary) {
    const ShaderBytecode vertexCode = shaderBytecode(ShaderId::FullscreenVS, format);
    const ShaderBytecode pixelCode = shaderBytecode(ShaderId::BlurCompositePS, format);
    // Checked before any member is assigned, so a format without bytecode for either shader leaves
    // the object as it was.
    if (vertexCode.data == nullptr || pixelCode.data == nullptr) return false;
    m_set = std::make_unique<TextureSet>(&device);
    PipelineLayoutBuilder builder;
    builder.begin();
    builder.addPushConstant(0, 0, 16, rhi::RenderShaderStageFlag::PIXEL);  // Constants: alpha, padding
    builder.addDescriptorSet(TextureSet(nullptr));
    builder.end();
    m_layout = builder.create(device);
    // Both shaders are locals that must live until createGraphicsPipeline has run, as the
    // description holds only raw pointers to them. They are released on return.
    const auto vertexShader = device.createShader(vertexCode.data, vertexCode.size, "VSMain", format);
    const auto pixelShader = device.createShader(pixelCode.data, pixelCode.size, "PSMain", format);
    rhi::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = m_layout.get();
    desc.vertexShader = vertexShader.get();
    desc.pixelShader = pixelShader.get();
    desc.renderTargetCount = 1;
    // Has to match the format of the target that the pass draws into, which depends on the
    // library's HDR setting.
    desc.renderTargetFormat[0] = colorTargetFormat(shaderLibrary.usesHDR);
    desc.renderTargetBlend[0] = opaqueBlend;
    m_pipeline = device.createGraphicsPipeline(desc);
    return m_pipeline != nullptr;
}

void BlurCompositePipeline::release() {
    m_pipeline.reset();
    m_layout.reset();
    m_set.reset();
}

// Lends raw pointers while ownership stays here, so a pass must be installed again after release
// or another create. Before create the pointers are null and both indices 0.
void BlurCompositePipeline::install(BlurBlendPass& pass) const {
    pass.pipeline = m_pipeline.get();
    pass.layout = m_layout.get();
    pass.descriptorSet = m_set.get();
    pass.textureIndices = {m_set != nullptr ? m_set->previous : 0u, m_set != nullptr ? m_set->current : 0u};
}

BlurCompositePipeline& blurCompositePipeline() {
    // Every calling thread gets its own instance, so create, install and release must run on the
    // same thread to act on the same pipeline.
    thread_local BlurCompositePipeline pipeline;
    return pipeline;
}

}  // namespace Kiln
